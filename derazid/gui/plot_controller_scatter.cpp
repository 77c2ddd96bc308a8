// The plot controller's scatter windows: two attributes, the brightness
// panels, the report composite and the parametric plot of the R+D page.
#include "derazid/gui/data_view_window.h"
#include "derazid/gui/plot_controller.h"
#include "derazid/view/main_view.h"
#include "derazid/view/plotting_frame.h"
#include "vantorel/gui/csd_windows.h"
#include "vantorel/gui/plot_routines.h"
#include "vantorel/gui/plot_routines_service.h"
#include "vantorel/util/console.h"
#include "vantorel/view/peak_parameters_select_canvas.h"

#include <QComboBox>

namespace derazid {

namespace pr = vantorel::plot_routines;
namespace console = vantorel::console;
using vantorel::DataPtr;

namespace {

// The scatter windows' view of the window's custom CSD options.
class CustomOptionsView : public pr::CustomPlotOptions {
  public:
    // Keeps a reference, not a copy: the parameters must outlive this view, and later changes to
    // them show through it.
    explicit CustomOptionsView(vantorel::CustomCSDParameters& p) : p_(p) {}
    std::vector<std::string> make_label_list(std::size_t n) override {
        return p_.make_label_list(n);
    }
    std::vector<std::string> colorList() const override { return p_.colorList; }
    std::vector<double> xlim() const override { return p_.xlim; }
    std::vector<double> xticks() const override { return p_.xticks; }

  private:
    vantorel::CustomCSDParameters& p_;
};

// Copies the window's list into a vector, so the plot works on its own list of shared pointers.
std::vector<DataPtr> loaded_of(DataViewWindow& w) {
    return std::vector<DataPtr>(w.loaded_data_list().begin(), w.loaded_data_list().end());
}

}  // namespace

// Passes the data set on as a raw pointer, so the caller's shared pointer has to stay alive during
// the call.
pr::DataListForPlotting PlotController::get_data_list_for_plotting(
    const DataPtr& data, const std::vector<DataPtr>& loaded_data_list, int plot_mode,
    const std::string& x_attr, const std::string& y_attr, bool mesf, bool use_compensation) {
    return pr::pr_get_data_list_for_plotting(data.get(), loaded_data_list, plot_mode, x_attr,
                                             y_attr, mesf, use_compensation);
}

// Draws one attribute against another and remembers the resulting figure, axes and threshold tool.
// A null result means nothing was drawn: an attribute name is empty, there is no usable active
// data set, the data is still raw, or mode 2 was asked for with differing mold IDs.
vantorel::gui::FigureWindow* PlotController::plot_scatter(
    const DataPtr& data_in, const std::vector<DataPtr>* loaded_data_list, const std::string& x_attr,
    const std::string& x_attr_label, const std::string& y_attr, const std::string& y_attr_label,
    bool log_x, bool log_y, bool mesf, bool quadrant_analysis,
    std::optional<pr::FlxThresholds> flx_thresholds_for_qlines, bool hide_legend) {
    if (x_attr.empty() || y_attr.empty()) return nullptr;
    const DataPtr data = data_in ? data_in : controller.active_data();
    if (!data || data->is_raw()) return nullptr;
    // Only a null pointer stands for the loaded data sets; an empty list that is passed in stays
    // empty.
    const std::vector<DataPtr> list = loaded_data_list ? *loaded_data_list : loaded_of(controller);
    const int mode = plot_controller_plot_mode_var.get();
    if (mode == 2 && !are_mold_ids_the_same(list)) return nullptr;
    // Declared at function level because the plot arguments hold a pointer to it, which has to be
    // valid until plot_xy() returns.
    std::optional<CustomOptionsView> custom;
    if (plot_controller_plot_custom_var.get()) {
        // Read from the input fields first, so that the plot uses what they show now.
        custom_CSD_parameters.get_updated_values_from_GUI();
        custom.emplace(custom_CSD_parameters);
    }
    pr::PlotXYArgs a;
    a.data = data.get();
    a.loaded_data_list = list;
    a.x_attr = x_attr;
    a.y_attr = y_attr;
    a.use_fl_compensation = fl_compensation();
    a.plot_mode = mode;
    a.x_attr_label = x_attr_label;
    a.y_attr_label = y_attr_label;
    a.bksubtract = background_subtract();
    a.custom_csd_parameters = custom ? &*custom : nullptr;
    a.log_x = log_x;
    a.log_y = log_y;
    a.mesf = mesf;
    a.flx_thresholds_for_qlines = flx_thresholds_for_qlines;
    a.quadrant_analysis = quadrant_analysis;
    a.hide_legend = hide_legend;
    const pr::ScatterResult r = pr::plot_xy(a);
    plot_xy_attr_figure = r.figure;
    plot_xy_attr_ax = r.axes;
    // Tools are added to those of earlier plots, not put in their place; plots without one add
    // nothing.
    if (r.tool) qlines_list.push_back(r.tool);
    return r.figure;
}

void PlotController::quick_view_filter_button_callback(const std::string& filter_type, bool log_x,
                                                       bool log_y, bool quad_plot) {
    // No result means there are no axes for this filter type, and nothing is drawn.
    const auto c = plot_commands::quick_view_axes(filter_type, log_x, log_y, mesf_units());
    if (!c) return;
    // The two null arguments choose the active data set and the loaded list.
    plot_scatter(nullptr, nullptr, c->x_attr, c->x_label, c->y_attr, c->y_label, c->log_x, c->log_y,
                 mesf_units(), quad_plot);
}

void PlotController::fluor_xy_scatter_button_callback() {
    View* v = controller.view();
    if (!v || !v->plotting_frame || !v->plotting_frame->peak_parameters_select_canvas) return;
    const bool mesf = mesf_units();
    std::optional<pr::FlxThresholds> thresholds;
    // Thresholds are read only if they are to be shown. If the entries give no valid set, the
    // whole plot is dropped rather than drawn without its lines.
    if (v->plotting_frame->show_thresholds_var.get()) {
        const auto t = controller.get_fl_min_thresholds_from_entries();
        if (!t) return;
        thresholds = pr::FlxThresholds{(*t)[0], (*t)[1], (*t)[2]};
    }
    const auto sel = v->plotting_frame->peak_parameters_select_canvas->get_par12_logxy_tuple();
    const auto c = plot_commands::xy_scatter_axes(sel.par1, sel.par2, sel.log_x, sel.log_y, mesf,
                                                  v->scatter_par_labels_list);
    if (!c) return;
    // Goes through the window's callback instead of calling plot_scatter() here.
    controller.scatter_callback_y_vs_x(c->x_attr, c->x_label, c->y_attr, c->y_label, c->log_x,
                                       c->log_y, mesf, thresholds);
}

// Common path of the two brightness panel plots. An empty optional means the request could not be
// met and callers keep what they have; an empty PanelScatterResult means too few channels, and
// callers overwrite their figure, axes and tools with it.
std::optional<pr::PanelScatterResult> PlotController::flx_panels(
    const char* plot_type, const DataPtr& data_in, const std::vector<DataPtr>* loaded_data_list,
    std::array<bool, 3> channels, bool mesf, bool quadrant_analysis,
    std::optional<pr::FlxThresholds> flx_thresholds_for_qlines, int min_channels) {
    const DataPtr data = data_in ? data_in : controller.active_data();
    if (!data || data->is_raw()) return std::nullopt;
    const std::vector<DataPtr> list = loaded_data_list ? *loaded_data_list : loaded_of(controller);
    const int mode = plot_controller_plot_mode_var.get();
    std::optional<CustomOptionsView> custom;
    if (plot_controller_plot_custom_var.get()) {
        custom_CSD_parameters.get_updated_values_from_GUI();
        custom.emplace(custom_CSD_parameters);
    }
    if (mode == 2 && !are_mold_ids_the_same(list)) {
        console::print("Cannot combine data from different mold IDs.");
        return std::nullopt;
    }
    // The requested channels go in together with the data and the mode; the answer, not the
    // request, decides which panels are drawn.
    const auto shown = plot_commands::flx_channels_to_show(data.get(), list, mode, channels);
    if (!shown) return std::nullopt;
    // Counts the channels shown: {true, false, true} gives 2 and meets a minimum of 2, while
    // {true, false, false} gives 1 and does not.
    const int n = int((*shown)[0]) + int((*shown)[1]) + int((*shown)[2]);
    if (n < min_channels) return pr::PanelScatterResult{};
    pr::PanelScatterArgs a;
    a.data = data.get();
    a.loaded_data_list = list;
    a.plot_type = plot_type;
    a.plot_mode = mode;
    a.fl1 = (*shown)[0];
    a.fl2 = (*shown)[1];
    a.fl3 = (*shown)[2];
    a.mesf = mesf;
    a.custom_csd_parameters = custom ? &*custom : nullptr;
    a.apply_fl_compensation = fl_compensation();
    a.flx_thresholds_for_qlines = flx_thresholds_for_qlines;
    a.quadrant_analysis = quadrant_analysis;
    a.bksubtract = background_subtract();
    return pr::pr_3_panel_scatter(a);
}

void PlotController::controller_plot_flx_vs_diameter(
    const DataPtr& data_in, const std::vector<DataPtr>* loaded_data_list, bool fl1, bool fl2,
    bool fl3, bool mesf, bool quadrant_analysis,
    std::optional<pr::FlxThresholds> flx_thresholds_for_qlines) {
    // The minimum of 0 never stops the plot, since a single channel can be drawn against diameter.
    const auto r = flx_panels("flx_vs_diameter", data_in, loaded_data_list, {fl1, fl2, fl3}, mesf,
                              quadrant_analysis, flx_thresholds_for_qlines, 0);
    // The members below keep the previous figure if no plot was possible.
    if (!r) return;
    flx_vs_diameter_fig = r->figure;
    flx_vs_diameter_ax_list.assign(r->axes.begin(), r->axes.end());
    flx_vs_diameter_qlines_list = r->tools;
}

// Here mesf comes before the channel flags, while controller_plot_flx_vs_diameter() takes it after
// them. All are bool, so arguments in the wrong order would compile without a warning.
void PlotController::controller_plot_flx_vs_fly(
    const DataPtr& data_in, const std::vector<DataPtr>* loaded_data_list, bool mesf, bool fl1,
    bool fl2, bool fl3, bool quadrant_analysis,
    std::optional<pr::FlxThresholds> flx_thresholds_for_qlines) {
    // Brightness against brightness needs two channels; with fewer the
    // figure is forgotten and nothing is drawn.
    const auto r = flx_panels("flx_vs_fly", data_in, loaded_data_list, {fl1, fl2, fl3}, mesf,
                              quadrant_analysis, flx_thresholds_for_qlines, 2);
    if (!r) return;
    flx_vs_fly_fig = r->figure;
    flx_vs_fly_ax_list.assign(r->axes.begin(), r->axes.end());
    flx_vs_fly_qlines_list = r->tools;
}

// Collects scatter data per channel and a callback for the CSD panels, then has both drawn as one
// report. The mode comes from the caller, not from the window's plot mode variable that the other
// scatter plots use.
void PlotController::plot_controller_make_report_plot(
    const DataPtr& data_in, const std::vector<DataPtr>* loaded_data_list, int plot_mode,
    std::pair<double, double> fl1_range, std::pair<double, double> fl2_range,
    std::pair<double, double> fl3_range, bool fl1, bool fl2, bool fl3, bool mesf) {
    const DataPtr data = data_in ? data_in : controller.active_data();
    if (!data || data->is_raw()) return;
    const std::vector<DataPtr> list = loaded_data_list ? *loaded_data_list : loaded_of(controller);
    const bool comp = fl_compensation();
    const bool plot_custom = plot_controller_plot_custom_var.get();
    const bool log_y = plot_controller_csd_log_y_var.get();
    const bool bks = background_subtract();
    std::optional<CustomOptionsView> custom;
    if (plot_custom) custom.emplace(custom_CSD_parameters);
    if (plot_mode == 1)
        console::print(
            "Diff CSD only supports single and combined plotting mode.  Only the selected file "
            "will be plotted.");
    // Without a channel there is no panel layout: the report draws nothing.
    if (!fl1 && !fl2 && !fl3) {
        console::print("No channels selected for plotting.");
        return;
    }
    pr::ReportPlotArgs a;
    a.data = data.get();
    a.data_list = list;
    a.fl1 = fl1;
    a.fl2 = fl2;
    a.fl3 = fl3;
    a.ranges = {fl1_range, fl2_range, fl3_range};
    a.plot_custom = plot_custom;
    a.custom_CSD_parameters = custom ? &*custom : nullptr;
    const std::array<bool, 3> on{fl1, fl2, fl3};
    for (int c = 0; c < 3; ++c) {
        // Channels that are off add no entry, so a position in the two lists is not a channel
        // number: with the first and third on, the second entry belongs to "fl3_size".
        if (!on[static_cast<std::size_t>(c)]) continue;
        const auto dl = get_data_list_for_plotting(
            data, list, plot_mode, "pk_arbdia", "fl" + std::to_string(c + 1) + "_size", mesf, comp);
        a.data_list_for_plotting_list.push_back(dl.dicts);
        a.measured_volume_list_list.push_back(dl.volumes);
    }
    a.plot_mode = plot_mode;
    a.dotsize = pr::DOT_SIZE;
    a.mesf = mesf;
    a.bksubtract = bks;
    a.apply_fl_compensation = comp;
    a.log_y_override = log_y;
    vantorel::CustomCSDParameters* params = plot_custom ? &custom_CSD_parameters : nullptr;
    // Mode 1 has no counterpart in the CSD panels: they get the selected data set alone and mode
    // 0. Mode 2 keeps the full list and stays 2. The scatter panels still receive plot_mode
    // unchanged.
    const std::vector<DataPtr> csd_list = plot_mode == 1 ? std::vector<DataPtr>{data} : list;
    const int csd_mode = plot_mode == 1 ? 0 : plot_mode;
    // The data set and the list are captured by value, so the callback shares ownership of them.
    // params points to a member of this controller and is valid only as long as the controller
    // exists.
    a.csd_drawer = [data, csd_list, csd_mode, params](const pr::ReportCsdPanel& p) {
        pr::DiffCsdArgs d;
        for (std::size_t c = 0; c < 3; ++c) {
            const auto& [attr, lo, hi] = p.filter_params[c];
            d.fl_filter_pars[c] = pr::TempFilter{attr, lo, hi};
        }
        d.x_attr = p.x_attr;
        d.x_label = p.x_label;
        d.plot_mode = csd_mode;
        // The figure is looked up from the panel's axes, so that the CSD is drawn into the report
        // itself.
        d.fig = vantorel::gui::figure_of_axes(p.ax);
        d.ax = p.ax;
        d.bkdsubtract = p.bksubtract;
        d.title = p.title;
        d.custom_csd_parameters = params;
        d.fl = p.flx;
        d.mesf = p.mesf;
        d.apply_fl_compensation = p.apply_fl_compensation;
        d.log_y_override = p.log_y_override;
        pr::plot_diff_csd_general_x_multichan(data, csd_list, d);
    };
    const auto r = pr::pr_report_plot(a);
    // Replaces the tools that controller_plot_flx_vs_diameter() stored, as both use the same
    // member.
    flx_vs_diameter_qlines_list = r.tools;
}

// ---- parametric plot ----------------------------------------------------------------

plot_commands::ParametricPressures PlotController::get_parametric_pressures() const {
    return plot_commands::get_parametric_pressures(loaded_of(controller));
}

plot_commands::ParametricXY PlotController::get_parametric_xy(
    const std::string& selected_parameter) const {
    std::string key = selected_parameter;
    plot_commands::ParameterValue value;
    // The lookup function is optional. If set, it supplies the key and value for the selected
    // name; without it the name itself is the key and the value stays default-constructed.
    if (value_of_parameter) {
        auto found = value_of_parameter(selected_parameter);
        key = found.first;
        value = found.second;
    }
    return plot_commands::get_parametric_xy(loaded_of(controller), selected_parameter, key, value);
}

void PlotController::plot_parametric_button_callback(const std::string& selected_parameter) {
    if (selected_parameter.empty()) return;
    // This one entry is not a parameter to plot against but asks for the pressure readings, which
    // have their own plot. Without any rows nothing is drawn.
    if (selected_parameter == "Measured Ps") {
        const auto p = get_parametric_pressures();
        if (p.rows.empty()) return;
        auto [series, labels] = plot_commands::pressure_series(p.rows);
        pr::plot_pressure_measurements(p.numbers, p.supply_v, series, labels, std::nullopt, false,
                                       std::string("Pressure readings from currently loaded"),
                                       std::string("File Extension"));
        return;
    }
    const auto xy = get_parametric_xy(selected_parameter);
    pr::plot_parametric(xy.x, xy.x_label, xy.y, xy.y_label);
}

}  // namespace derazid
