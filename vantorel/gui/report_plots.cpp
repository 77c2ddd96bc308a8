/*
 * Draws the plots of a report and returns them as PNG bytes. The image methods copy a request into
 * the arguments of a plotting routine, which hands back a figure window; fig_to_img_data() then
 * takes the picture and closes that window, so a figure lasts no longer than the call that made
 * it.
 */
#include "vantorel/gui/report_plots.h"

#include "vantorel/gui/csd_windows.h"
#include "vantorel/gui/plot_routines.h"
#include "vantorel/gui/plot_routines_scatter.h"

#include <QCoreApplication>
#include <QEvent>

#include <stdexcept>

namespace vantorel::plot_routines {

namespace {

// The scatter windows' view of the report's CSD options.
class ParamsPlotOptions : public CustomPlotOptions {
  public:
    // Keeps a bare pointer, so the parameters must outlive this object. It may be null: the plot
    // then gets n empty labels and empty lists for colours, limits and ticks.
    explicit ParamsPlotOptions(CustomCSDParameters* p) : p_(p) {}
    std::vector<std::string> make_label_list(std::size_t n) override {
        return p_ ? p_->make_label_list(n) : std::vector<std::string>(n);
    }
    std::vector<std::string> colorList() const override {
        return p_ ? p_->colorList : std::vector<std::string>{};
    }
    std::vector<double> xlim() const override { return p_ ? p_->xlim : std::vector<double>{}; }
    std::vector<double> xticks() const override { return p_ ? p_->xticks : std::vector<double>{}; }

  private:
    CustomCSDParameters* p_;
};

}  // namespace

std::vector<std::uint8_t> fig_to_img_data(gui::FigureWindow* figure) {
    if (!figure) return {};
    // The image has to be taken before the window is closed.
    std::vector<std::uint8_t> png = figure->png_data();
    close_fig(figure);
    // Closed windows are deleted later by the event loop; a report run needs
    // their memory back now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return png;
}

std::vector<std::uint8_t> QtReportPlots::csd_image(const data_export::ReportCsdImage& r) {
    DiffCsdArgs a;
    a.x_attr = "pk_arbdia";
    a.x_label = "Particle Diameter (nm)";
    a.plot_mode = 0;
    a.fl_filter_pars = r.fl_filters;
    a.bkdsubtract = r.background_subtraction;
    a.show_auto_LOD = false;
    a.custom_csd_parameters = r.params;
    a.fl = r.shown;
    a.mesf = r.mesf;
    a.apply_fl_compensation = true;
    a.apply_elec_compensation = false;
    const auto res = plot_diff_csd_general_x_multichan(r.data, {r.data}, a);
    // A missing result is an error here, while the panel and scatter images come back as empty
    // bytes when there is no figure.
    if (!res) throw std::invalid_argument("the size distribution could not be drawn");
    return fig_to_img_data(res->fig);
}

std::vector<std::uint8_t> QtReportPlots::panel_image(const data_export::ReportPanelImage& r) {
    // Must stay in scope until the plotting call returns, because the arguments hold its address.
    ParamsPlotOptions options(r.params);
    PanelScatterArgs a;
    a.data = r.data.get();
    a.loaded_data_list = {r.data};
    a.plot_type = r.plot_type;
    a.plot_mode = 0;
    a.fl1 = r.shown[0];
    a.fl2 = r.shown[1];
    a.fl3 = r.shown[2];
    a.mesf = r.mesf;
    a.custom_csd_parameters = &options;
    a.apply_fl_compensation = true;
    a.flx_thresholds_for_qlines = FlxThresholds{r.thresholds[0], r.thresholds[1], r.thresholds[2]};
    a.quadrant_analysis = true;
    a.bksubtract = r.background_subtraction;
    const PanelScatterResult res = pr_3_panel_scatter(a);
    return fig_to_img_data(res.figure);
}

std::vector<std::uint8_t> QtReportPlots::scatter_image(const data_export::ReportScatterImage& r) {
    ParamsPlotOptions options(r.params);
    PlotXYArgs a;
    a.data = r.data.get();
    a.loaded_data_list = {r.data};
    a.x_attr = r.x_attr;
    a.y_attr = r.y_attr;
    a.use_fl_compensation = true;
    a.plot_mode = 0;
    a.x_attr_label = r.x_label;
    a.y_attr_label = r.y_label;
    a.bksubtract = r.background_subtraction;
    a.custom_csd_parameters = &options;
    a.log_x = r.log_x;
    a.log_y = r.log_y;
    a.mesf = r.mesf;
    a.quadrant_analysis = false;
    a.hide_legend = true;
    const ScatterResult res = plot_xy(a);
    return fig_to_img_data(res.figure);
}

}  // namespace vantorel::plot_routines
