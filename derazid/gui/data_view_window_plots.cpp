// The analysis window's trace switches, scatter and R+D plot commands, and
// the two right-click menus (component removal, components of a combined
// record).
#include "derazid/controller/back_end/back_end_controller.h"
#include "derazid/gui/data_view_window.h"
#include "derazid/gui/plot_controller.h"
#include "derazid/view/file_lists.h"
#include "derazid/view/main_view.h"
#include "derazid/view/placeholder_page.h"
#include "derazid/view/plotting_frame.h"
#include "derazid/view/quantification_frame.h"
#include "derazid/view/r_d_frame.h"
#include "vantorel/data_keys.h"
#include "vantorel/gui/plot_routines.h"
#include "vantorel/gui/plot_routines_traces.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/gui/range_windows.h"
#include "vantorel/util/console.h"
#include "vantorel/view/channel_select_frame.h"

#include <fmt/format.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace derazid {

namespace console = vantorel::console;
namespace keys = vantorel::keys;
using vantorel::DataPtr;

namespace {

// Copies the list's pointers into the vector form that the controller's plot calls take. Callers
// that pass the copy's address keep it in a local, so that address is good only for the duration
// of the call.
std::vector<DataPtr> as_list(const vantorel::VantorelDataList& list) {
    return std::vector<DataPtr>(list.begin(), list.end());
}

// Closes whatever FigureWindow::all() lists, with no filter by kind, so unticking a trace box
// closes other listed figures as well.
void close_all_plot_windows() {
    for (vantorel::gui::FigureWindow* f : vantorel::gui::FigureWindow::all())
        vantorel::plot_routines::close_fig(f);
}

// Fixed upper end of the three fluorescence ranges in make_report_plot; only the lower ends come
// from the entries.
constexpr double kUpper = 1000000;

}  // namespace

// ---- trace switches ----------------------------------------------------------------

void DataViewWindow::plot_raw_check_callback(bool on) {
    if (!plot_controller_) return;
    if (on) {
        // The two trace kinds exclude each other, so the other switch is cleared before drawing.
        // Clearing it unticks the bound box, but QCheckBox::clicked fires only on user clicks, so
        // the other callback does not run and close the windows.
        plot_controller_->plot_controller_plot_polished_var.set(false);
        plot_controller_->rawDataPlotting(active_data_);
    } else {
        close_all_plot_windows();
    }
}

void DataViewWindow::plot_polished_check_callback(bool on) {
    if (!plot_controller_) return;
    if (on) {
        plot_controller_->plot_controller_plot_raw_var.set(false);
        plot_controller_->rawDataPlotting(active_data_);
    } else {
        close_all_plot_windows();
    }
}

// Redraws only when a trace switch is on, so ticking a marker box alone plots nothing. The marker
// switch itself is already set through bind_box by the time this runs.
void DataViewWindow::show_orig_blockpos_check_callback() {
    if (!plot_controller_) return;
    if (plot_controller_->plot_controller_plot_raw_var.get() ||
        plot_controller_->plot_controller_plot_polished_var.get())
        plot_controller_->rawDataPlotting(active_data_, true);
}

// Both marker boxes can share one redraw because each has its own bound switch in the controller;
// nothing about the box needs to be passed on.
void DataViewWindow::show_rnd_blockpos_check_callback() {
    show_orig_blockpos_check_callback();
}

void DataViewWindow::plot_parameters_channel_select_change_callback() {
    if (plot_controller_) plot_controller_->rawDataPlotting(active_data_);
}

// Draws the record handed in, not active_data_, and does nothing while both trace switches are
// off, so a refresh does not bring up a trace nobody asked for.
void DataViewWindow::plot_raw_trace_for_refresh(const DataPtr& record) {
    if (!plot_controller_) return;
    if (plot_controller_->plot_controller_plot_raw_var.get() ||
        plot_controller_->plot_controller_plot_polished_var.get())
        plot_controller_->rawDataPlotting(record);
}

// ---- scatter commands ----------------------------------------------------------------

void DataViewWindow::scatter_callback_y_vs_x(
    const std::string& x_attr, const std::string& x_label, const std::string& y_attr,
    const std::string& y_label, bool log_x, bool log_y, bool mesf,
    std::optional<std::array<std::optional<double>, 3>> thresholds) {
    if (!plot_controller_) return;
    // The scaling entries are written into the active record first, so that the record already
    // holds them when the plot call receives it.
    if (view_ && view_->quantification_frame)
        view_->quantification_frame->store_auto_scaling_entries_in_datad(active_data_);
    const auto list = as_list(loaded_data_list_);
    plot_controller_->plot_scatter(active_data_, &list, x_attr, x_label, y_attr, y_label, log_x,
                                   log_y, mesf, true, thresholds);
}

namespace {

// The thresholds of the scatter panels: the entries when "Show Thresholds" is
// ticked (nothing drawn when they do not read), else none.
bool panel_thresholds(DataViewWindow& w, View* v,
                      std::optional<vantorel::plot_routines::FlxThresholds>& out) {
    // True with out left empty means "plot without thresholds"; false means the caller must give
    // up the plot. Callers therefore test the return value, not out.
    if (!v || !v->plotting_frame || !v->plotting_frame->show_thresholds_var.get()) return true;
    const auto t = w.get_fl_min_thresholds_from_entries();
    if (!t) return false;
    out = vantorel::plot_routines::FlxThresholds{(*t)[0], (*t)[1], (*t)[2]};
    return true;
}

}  // namespace

// Both arguments may be null: the record then falls back to active_data_ and the list to
// loaded_data_list_. The page button relies on this and calls it without arguments.
void DataViewWindow::plot_flx_vs_diameter(const DataPtr& active_data,
                                          const vantorel::VantorelDataList* loaded_data_list) {
    if (!plot_controller_) return;
    if (view_ && view_->quantification_frame)
        view_->quantification_frame->store_auto_scaling_entries_in_datad(active_data_);
    const DataPtr data = active_data ? active_data : active_data_;
    const auto list = as_list(loaded_data_list ? *loaded_data_list : loaded_data_list_);
    std::optional<vantorel::plot_routines::FlxThresholds> th;
    // This check comes after the scaling entries are stored, so unreadable thresholds cancel the
    // plot but not the storing.
    if (!panel_thresholds(*this, view_.get(), th)) return;
    const auto fl = channels_by_rule();
    plot_controller_->controller_plot_flx_vs_diameter(data, &list, fl[0], fl[1], fl[2],
                                                      mesf_units_var, true, th);
}

// Follows the same steps and fallbacks as plot_flx_vs_diameter. The controller call differs in
// argument order: here the unit flag comes before the three channels, there after them.
void DataViewWindow::plot_flx_vs_fly(const DataPtr& active_data,
                                     const vantorel::VantorelDataList* loaded_data_list) {
    if (!plot_controller_) return;
    if (view_ && view_->quantification_frame)
        view_->quantification_frame->store_auto_scaling_entries_in_datad(active_data_);
    const DataPtr data = active_data ? active_data : active_data_;
    const auto list = as_list(loaded_data_list ? *loaded_data_list : loaded_data_list_);
    std::optional<vantorel::plot_routines::FlxThresholds> th;
    if (!panel_thresholds(*this, view_.get(), th)) return;
    const auto fl = channels_by_rule();
    plot_controller_->controller_plot_flx_vs_fly(data, &list, mesf_units_var, fl[0], fl[1], fl[2],
                                                 true, th);
}

void DataViewWindow::plot_scatter_intensity() {
    if (!plot_controller_) return;
    if (view_ && view_->quantification_frame)
        view_->quantification_frame->store_auto_scaling_entries_in_datad(active_data_);
    const auto list = as_list(loaded_data_list_);
    if (plot_controller_->plot_controller_plot_custom_var.get()) {
        // This runs from a button click, and Qt does not support exceptions leaving a slot, so a
        // failing custom plot is turned into an error prompt.
        try {
            plot_controller_->plot_custom_csd(active_data_, list, false, true);
        } catch (const std::exception& e) {
            vantorel::gui::app_prompts().show_error("Error plotting custom CSD", e.what());
        }
    } else {
        CsdPlotOptions o;
        o.scatter = true;
        plot_controller_->plot_csd(active_data_, list, o);
    }
}

void DataViewWindow::plot_baseline_noise_csds() {
    if (plot_controller_)
        plot_controller_->plot_baseline_noise_csds(active_data_, as_list(loaded_data_list_),
                                                   mesf_units_var);
}

void DataViewWindow::plot_voltage_histo() {
    if (plot_controller_) plot_controller_->plot_voltage_histo(as_list(loaded_data_list_));
}

// chan is the button's index from connect_plot_buttons, 0 for VUZU up to 3 for FL3, and goes to
// the controller unchanged.
void DataViewWindow::plot_asd_button_callback(int chan) {
    if (!plot_controller_) return;
    vantorel::DataPtrList raw;
    // Null entries and records that are not raw are skipped; the rest keep their loading order.
    for (const auto& d : loaded_data_list_)
        if (d && d->is_raw()) raw.push_back(d);
    if (raw.empty()) {
        console::print("\nLoad at least one raw file before plotting ASD.");
        return;
    }
    plot_controller_->plot_asd(raw, chan);
}

void DataViewWindow::make_report_plot() {
    if (!plot_controller_) return;
    if (view_ && view_->quantification_frame)
        view_->quantification_frame->store_auto_scaling_entries_in_datad(active_data_);
    // The report needs thresholds whether or not "Show Thresholds" is ticked, so it reads the
    // entries directly instead of through panel_thresholds, and unreadable entries end the
    // command.
    const auto t = get_fl_min_thresholds_from_entries();
    if (!t) return;
    const auto fl = channels_by_rule();
    const auto list = as_list(loaded_data_list_);
    // Each threshold becomes the lower end of a range: an entry of 50 gives {50, 1000000}.
    plot_controller_->plot_controller_make_report_plot(
        active_data_, &list, plot_mode(), {(*t)[0], kUpper}, {(*t)[1], kUpper}, {(*t)[2], kUpper},
        fl[0], fl[1], fl[2], mesf_units_var);
}

void DataViewWindow::plot_peaks() {
    // Calls the plot routine directly, so unlike the other commands it needs an active record but
    // no plot controller.
    if (!active_data_) return;
    // The manual scaling's diameter refinement; an empty text or one that is
    // not a number counts as 1.0.
    double refine = 1.0;
    if (view_ && view_->quantification_frame) {
        QString text;
        // The object of this name may be a label or an edit field. findChild also matches on type,
        // so a failed label lookup leads on to the edit field, and if neither exists the text
        // stays empty.
        if (auto* l = view_->quantification_frame->findChild<QLabel*>("dsRefineLabel"))
            text = l->text();
        else if (auto* e = view_->quantification_frame->findChild<QLineEdit*>("dsRefineLabel"))
            text = e->text();
        bool ok = false;
        const double v = text.trimmed().toDouble(&ok);
        if (ok) refine = v;
    }
    const bool bkd =
        view_ && view_->plotting_frame && view_->plotting_frame->backgroundsubtractVar.get();
    const auto fl = channels_by_rule();
    // The display is kept in a member so that it outlives this call; a new plot replaces the
    // previous one. The result can be null, hence the test before connect().
    peakDisplay_ =
        vantorel::plot_routines::plot_peaks(*active_data_, refine, bkd, fl[0], fl[1], fl[2]);
    if (peakDisplay_) peakDisplay_->connect();
}

// ---- right-click menus ---------------------------------------------------------------

void DataViewWindow::show_components_plot() {
    // Only a combined record has components to show. The delete callback also ends here, so this
    // test covers a record that no longer counts as combined after a removal.
    if (!plot_controller_ || !active_data_ || !active_data_->is_comb()) return;
    const auto* name = active_data_->find(keys::statsfname);
    // A missing name, or one not stored as text, becomes an empty string, so the title then ends
    // after "of ".
    const std::string fname =
        name && std::holds_alternative<std::string>(*name) ? std::get<std::string>(*name) : "";
    std::string title = fmt::format("Components of {:s}", fname);
    if (active_data_->flag(keys::modified)) title += " *";
    CsdPlotOptions o;
    o.title_override = title;
    o.plot_mode = 1;
    o.context_actions = true;
    // A right-click in the plot comes back through here with its position, the menu label and the
    // component's file name, which leads to the menu and from there to the delete callback. The
    // lambda holds this, so the window must outlive the plot's use of it.
    o.context_callback = [this](int x, int y, const QString& label, const std::string& f) {
        csd_context_menu_update_and_show(x, y, label, f);
    };
    const auto& comps = active_data_->components();
    plot_controller_->plot_csd(active_data_, std::vector<DataPtr>(comps.begin(), comps.end()), o);
}

void DataViewWindow::csd_context_menu_update_and_show(int x, int y, const QString& new_label,
                                                      const std::string& fname) {
    QWidget* master = nullptr;
    if (plot_controller_ && plot_controller_->histAx)
        master = plot_controller_->histAx->parentPlot();
    // An existing menu is reused while it still has its master widget; otherwise a new one is
    // built on the current histogram plot. With neither a usable menu nor a plot, nothing pops up.
    if (!csd_context_menu_ || !csd_context_menu_->master()) {
        if (!master) return;
        csd_context_menu_ = std::make_unique<vantorel::gui::CSDContextMenu>(master);
    }
    // The file name is captured by value because the action runs later, when the caller's string
    // may be gone.
    csd_context_menu_->update_and_popup(x, y, 0, new_label,
                                        [this, fname] { csd_context_menu_delete_callback(fname); });
}

// Removes one component in one of two ways: from the back end's active stats list while
// run_back_end_ is set, otherwise from the active combined record, followed by a redraw of the
// components plot.
void DataViewWindow::csd_context_menu_delete_callback(const std::string& fname) {
    if (run_back_end_) {
        if (!back_end_controller_) return;
        BackEndController& b = *back_end_controller_;
        b.remove_file_from_active_stats_list(fname);
        // fname refers to the string captured by the menu's action, so its last use has to come
        // before the menu is dropped. The next right-click builds a fresh menu on the plot then
        // current.
        csd_context_menu_.reset();
        update_flx_threshold_entries(b.active_stats_single, b.active_stats_list);
        // Removing the last file leaves nothing to draw, so the data is cleared; otherwise the
        // component view and the live plots are refreshed from the shortened list.
        if (b.active_stats_list.empty()) {
            b.clear_data();
        } else {
            b.component_view_button_callback();
            b.update_live_csd_plot();
            b.update_live_parametric_plots(false);
        }
        return;
    }
    console::print("Excluding selected file: " + fname + "...");
    if (active_data_) active_data_->remove_component_stats_file(fname);
    // The window is updated after the removal and before the redraw, so both work from the
    // shortened component list.
    updateGUI(active_data_, &loaded_data_list_);
    csd_context_menu_.reset();
    show_components_plot();
}

void DataViewWindow::currently_loaded_context_menu_update_and_show(int x, int y) {
    if (!active_data_ || !active_data_->is_comb() || !view_) return;
    // Created on first use and then kept, since its master is a frame of the view and not a plot
    // that gets redrawn. Only the label and action change per popup.
    if (!currently_loaded_context_menu_) {
        QWidget* master = view_->currently_loaded_select_frame;
        if (!master) return;
        currently_loaded_context_menu_ = std::make_unique<vantorel::gui::CSDContextMenu>(master);
    }
    const auto* name = active_data_->find(keys::statsfname);
    std::string fname =
        name && std::holds_alternative<std::string>(*name) ? std::get<std::string>(*name) : "";
    // Keeps the end of a long name, where similar names tend to differ: "run_combined_2_stats.csv"
    // becomes "ined_2_stats.csv". Names of up to 16 are left whole.
    if (fname.size() > 16) fname = fname.substr(fname.size() - 16);
    currently_loaded_context_menu_->update_and_popup(
        x, y, 0, QString::fromStdString(fmt::format("View/Edit components of {:s}...", fname)),
        [this] { currently_loaded_context_menu_view_callback(); });
}

void DataViewWindow::currently_loaded_context_menu_view_callback() {
    show_components_plot();
}

// ---- page buttons ----------------------------------------------------------------------

namespace {

// Finds buttons by their exact text and connects every match. A text that matches nothing is
// passed over silently, so renaming a button on the page means changing it here too.
void on_click(QWidget* page, const QString& text, std::function<void()> fn) {
    if (!page) return;
    for (QPushButton* b : page->findChildren<QPushButton*>())
        if (b->text() == text) QObject::connect(b, &QPushButton::clicked, b, fn);
}

// Uses clicked rather than toggled, so the callback runs for user clicks only and not when a bound
// switch changes the box from code.
void on_toggle(QWidget* page, const QString& text, std::function<void(bool)> fn) {
    if (!page) return;
    for (QCheckBox* b : page->findChildren<QCheckBox*>())
        if (b->text() == text) QObject::connect(b, &QCheckBox::clicked, b, fn);
}

// The page's check box shows the controller's switch and sets it: a switch
// the controller turns off (one trace kind turning the other off) unticks
// its box.
void bind_box(QWidget* page, const QString& text, vantorel::view::BoolVar& var) {
    if (!page) return;
    for (QCheckBox* b : page->findChildren<QCheckBox*>())
        if (b->text() == text) var.bind(b);
}

}  // namespace

// Needs the view and the plot controller to exist already. It should run once per set of pages:
// every call adds connections, and a second would make each click act twice.
void DataViewWindow::connect_plot_buttons() {
    if (!view_ || !plot_controller_) return;
    // The click handlers keep this raw pointer and do not test it, so the controller must live as
    // long as the buttons can be clicked.
    PlotController* pc = plot_controller_.get();
    if (PlottingFrame* p = view_->plotting_frame) {
        const auto connect = [](QPushButton* b, std::function<void()> fn) {
            if (b) QObject::connect(b, &QPushButton::clicked, b, std::move(fn));
        };
        connect(p->diameter_vs_transit_time_button, [this, pc] {
            // mesf_units_var is read through this at click time, so the plot follows the unit
            // setting of that moment, not the one at connection.
            pc->plot_scatter(nullptr, nullptr, "pk_width", "Transit Time (us)", "pk_arbdia",
                             "Diameter (nm)", false, false, mesf_units_var, true);
        });
        connect(p->sn_vs_diameter_button, [this, pc] {
            pc->plot_scatter(nullptr, nullptr, "pk_arbdia", "Diameter (nm)", "pk_sn", "S/N", false,
                             false, mesf_units_var, true);
        });
        connect(p->flx_vs_diameter_button, [this] { plot_flx_vs_diameter(); });
        connect(p->flx_vs_fly_button, [this] { plot_flx_vs_fly(); });
        connect(p->peaks_in_raw_data_button, [this] { plot_peaks(); });
        on_click(p, QStringLiteral("Plot\nXY"), [pc] { pc->fluor_xy_scatter_button_callback(); });
    }
    // The Raw Data and R+D pages, by their controls' texts.
    QWidget* raw = view_->raw_data_frame_page;
    QWidget* rnd = view_->r_and_d_frame;
    bind_box(raw, QStringLiteral("Raw"), pc->plot_controller_plot_raw_var);
    bind_box(raw, QStringLiteral("Polished"), pc->plot_controller_plot_polished_var);
    bind_box(raw, QStringLiteral("Mark blockages detected at acquisition"),
             pc->plot_controller_show_original_blockpos_var);
    bind_box(rnd, QStringLiteral("Show R&D blockages"), pc->plot_controller_show_rnd_blockpos_var);
    // The boxes set the switches (on toggled) before their clicks run these.
    on_toggle(raw, QStringLiteral("Raw"), [this](bool on) { plot_raw_check_callback(on); });
    on_toggle(raw, QStringLiteral("Polished"),
              [this](bool on) { plot_polished_check_callback(on); });
    on_toggle(raw, QStringLiteral("Mark blockages detected at acquisition"),
              [this](bool) { show_orig_blockpos_check_callback(); });
    // Every check box inside the raw page's channel selectors triggers the same redraw; the
    // handler is not told which one changed.
    if (raw)
        for (auto* frame : raw->findChildren<vantorel::view::ChannelSelectFrame*>())
            for (QCheckBox* c : frame->findChildren<QCheckBox*>())
                QObject::connect(c, &QCheckBox::clicked, c,
                                 [this] { plot_parameters_channel_select_change_callback(); });
    on_toggle(rnd, QStringLiteral("Show R&D blockages"),
              [this](bool) { show_rnd_blockpos_check_callback(); });
    // Update shares the marker box's callback, so it too redraws only while a trace switch is on.
    on_click(rnd, QStringLiteral("Update"), [this] { show_rnd_blockpos_check_callback(); });
    on_click(rnd, QStringLiteral("Voltage Histos"), [this] { plot_voltage_histo(); });
    on_click(rnd, QStringLiteral("Scatter Intensity"), [this] { plot_scatter_intensity(); });
    on_click(rnd, QStringLiteral("Baseline CSDs"), [this] { plot_baseline_noise_csds(); });
    // The position in this array is the channel number passed to plot_asd_button_callback, so the
    // order matters: "FL2" sends 2.
    const char* asd[] = {"VUZU", "FL1", "FL2", "FL3"};
    for (int ch = 0; ch < 4; ++ch)
        on_click(rnd, QString::fromUtf8(asd[ch]), [this, ch] { plot_asd_button_callback(ch); });
    on_click(rnd, QStringLiteral("Report Plot"), [this] { make_report_plot(); });
    on_click(rnd, QStringLiteral("F-VUZU..."), [this] { run_speed_test(false); });
    on_click(rnd, QStringLiteral("VUZU Only..."), [this] { run_speed_test(true); });
    on_click(rnd, QStringLiteral("Measure..."), [this] { measure_z_stack_button_callback(); });
    on_click(rnd, QStringLiteral("Test"), [this] { viewer_test_button_callback(); });
    // The parametric plot's parameters: the page's descriptors.
    pc->value_of_parameter =
        [](const std::string& label) -> std::pair<std::string, plot_commands::ParameterValue> {
        using Pick = RDFrame::ParameterDescriptor::Pick;
        for (const auto& d : RDFrame::parameter_descriptors()) {
            if (d.label != label) continue;
            // Copied out because the returned function outlives the loop's reference to the
            // descriptor.
            const Pick pick = d.pick;
            return {std::string(d.key), [pick](const vantorel::DataValue& v) {
                        if (pick == Pick::as_stored) return vantorel::as_real(v).value();
                        const auto r = vantorel::as_reals(v).value();
                        // For a stored pair {3.0, 7.0}, Pick::first reads 3.0 and the remaining
                        // choice reads 7.0. at() throws if the value has too few elements.
                        return r.at(pick == Pick::first ? 0 : 1);
                    }};
        }
        // An unknown label is handed back as its own key with an empty reader.
        return {label, {}};
    };
    if (rnd)
        if (auto* b = rnd->findChild<QPushButton*>(QStringLiteral("plot_parametric_button")))
            QObject::connect(b, &QPushButton::clicked, b, [this, pc, rnd] {
                // The parameter comes from the first combo box found on the page, read at click
                // time, so placing another one ahead of it would change what is plotted. Without a
                // combo box the click does nothing.
                const auto boxes = rnd->findChildren<QComboBox*>();
                if (!boxes.isEmpty())
                    pc->plot_parametric_button_callback(boxes.front()->currentText().toStdString());
            });
}

}  // namespace derazid
