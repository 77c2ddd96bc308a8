// The plot controller of the analysis window: between the window's records
// (the active record and the loaded list) and the CSD windows and tools of
// vantorel/gui. One per window, in both modes; the pages bind its values and
// call it through the window.
//
// CSD plots: the CSD over diameter or FL1-FL3 brightness in the three plot
// modes (brightness CSDs get a threshold tool, placed at the threshold when
// asked), the multichannel "Diff CSD", the custom CSD, the baseline CSDs and
// the subtraction of two records. The last CSD drawn is the active CSD; it
// stays active until its own window closes (closing another CSD window
// changes nothing). Every drawing is done by the windows of
// vantorel/gui/csd_windows.h on the Qt-free plot model; no CSD is computed
// here.
//
// Range tools (plot_controller_ranges.cpp): a range on the active CSD,
// dragged out or typed on the Quantification page, then its concentration, a
// Gaussian fit or D10/D50/D90. A measurement uses the active CSD as it was
// drawn: its plot mode and the CSDs of its curves (not the mode switch of the
// moment, nor a record's CSD drawn elsewhere since). Results are stored with
// the record whose curve was measured (combined mode: with the controller), a
// result remembers where it was stored, and deleting a drawn measurement
// (Delete or Backspace on its picked label) removes exactly it there. A fit or
// D10/D50/D90 that cannot be made is a console line: nothing is drawn or
// stored and the range is used up all the same.
//
// Page updates caused by plots (a CSD opened or closed, a range placed or
// used) are posted to the window's task queue, in stand-alone mode only.
// Figures, axes and range windows are held by guarded pointers: a window the
// user closed or cleared leaves nothing dangling.
#pragma once

#include "derazid/controller/custom_CSD_controller.h"
#include "derazid/gui/live_scatter.h"
#include "derazid/gui/plot_commands.h"
#include "vantorel/csd_builder.h"
#include "vantorel/data.h"
#include "vantorel/gui/csd_windows.h"
#include "vantorel/gui/custom_plotting_tools.h"
#include "vantorel/gui/plot_routines_scatter.h"
#include "vantorel/gui/range_stat_labels.h"
#include "vantorel/gui/range_windows.h"
#include "vantorel/gui/record_views.h"
#include "vantorel/task_queue.h"
#include "vantorel/view/bool_var.h"
#include "vantorel/view/int_var.h"
#include "vantorel/vt_hist_fit.h"

#include <QColor>
#include <QObject>
#include <QPointer>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace derazid {

class DataViewWindow;

// True unless the list holds more than one mold ID (raw records included);
// then the box "Multiple Mold IDs" and false. An empty list is true.
bool are_mold_ids_the_same(const std::vector<vantorel::DataPtr>& data_list);

// The diameter CSD of the record's filtered events over the default bins and
// a number-weighted Gaussian fit over [x1, x2]; a fit that cannot be made
// throws (std::runtime_error).
std::shared_ptr<vantorel::vantorelHistFit> auto_fit_diameter_csd(const vantorel::DataPtr& dd,
                                                                 double x1, double x2);
// The number-weighted concentration of the same CSD over [x1, x2] (0 when x1
// is above x2).
double auto_conc_diameter_csd(const vantorel::DataPtr& dd, double x1, double x2);

// A range given by the caller instead of the placed range window.
struct UiBypass {
    double x1 = 0;
    double x2 = 0;
    std::optional<double> label_y;
};

// What plot_csd is asked beyond the records.
struct CsdPlotOptions {
    std::optional<std::string> title_override;
    bool fl1 = false, fl2 = false, fl3 = false;
    std::optional<bool> mesf;  // none: the window's ERF setting
    bool scatter = false;
    std::optional<int> plot_mode;  // none: the mode switch
    bool context_actions = false;
    vantorel::plot_routines::CsdRightClickCallback context_callback;
    bool show_threshold = false;
    std::optional<std::array<double, 3>> flx_thresholds;
};

class PlotController : public QObject {
    Q_OBJECT
  public:
    PlotController(DataViewWindow& controller, vantorel::TaskQueue& queue,
                   CustomCSDParameters& custom_CSD_parameters);
    ~PlotController() override;

    DataViewWindow& controller;
    vantorel::TaskQueue& task_queue;
    CustomCSDParameters& custom_CSD_parameters;

    // ---- the switches the pages bind ---------------------------------------------
    // 0 single, 1 multi, 2 combined.
    vantorel::view::IntVar plot_controller_plot_mode_var{0};
    vantorel::view::BoolVar plot_controller_plot_custom_var{false};
    vantorel::view::BoolVar plot_controller_csd_log_y_var{false};
    vantorel::view::BoolVar plot_controller_plot_raw_var{false};
    vantorel::view::BoolVar plot_controller_plot_polished_var{false};
    vantorel::view::BoolVar plot_controller_show_original_blockpos_var{true};
    vantorel::view::BoolVar plot_controller_show_rnd_blockpos_var{false};

    // The fluorescence compensation switch of plotted values: when set, this
    // function; otherwise the spill-matrix controller's switch (off without
    // one).
    std::function<bool()> show_compensated_data;

    // ---- state ------------------------------------------------------------------------
    QPointer<vantorel::gui::FigureWindow> active_csd_fig;
    QPointer<QCPAxisRect> histAx;
    std::shared_ptr<vantorel::VantorelHist> pkhist;
    std::optional<QColor> plotColor;
    bool active_csd_is_subtracted = false;
    std::array<std::shared_ptr<vantorel::VantorelHist>, 3> subtracted_csd_trio;
    std::vector<QColor> subtracted_csd_color_trio;
    std::vector<std::shared_ptr<vantorel::VantorelHist>> diff_csd_list;
    std::vector<QColor> diff_csd_color_list;
    // Every threshold tool attached to a CSD or scatter, newest last; tools
    // whose window is gone are dropped when a CSD window closes.
    std::vector<vantorel::custom_plotting::ThresholdToolPtr> qlines_list;

    // Range tools.
    int range_selection_mode = 0;
    std::shared_ptr<vantorel::gui::RangeVertices> hFitBounds;
    // The placed (draggable) range, or the one being dragged out.
    vantorel::gui::DraggableXWindow* placed_range() const { return draggable_.get(); }
    vantorel::gui::ExtendableXWindow* drawn_range() const { return extendable_.get(); }
    // Combined-mode results.
    vantorel::gui::RecordView combined_results;
    std::shared_ptr<vantorel::gui::HistStatPlot> selected_integral, selected_fit, selected_d105090;

    // ---- CSD plots -------------------------------------------------------------------
    void plot_csd(const vantorel::DataPtr& data, const std::vector<vantorel::DataPtr>& data_list,
                  const CsdPlotOptions& options = {});
    // `filter_key` "size": channel N counts events with range N's bounds
    // strictly around their FLN brightness.
    void plot_diff_csd(const vantorel::DataPtr& data,
                       const std::vector<vantorel::DataPtr>& data_list,
                       const std::string& filter_key, std::pair<double, double> fl1_range,
                       std::pair<double, double> fl2_range, std::pair<double, double> fl3_range,
                       bool fl1 = true, bool fl2 = true, bool fl3 = true, bool mesf = false);
    // Failures reach the caller.
    void plot_custom_csd(const vantorel::DataPtr& data,
                         const std::vector<vantorel::DataPtr>& dataList, bool mesf = false,
                         bool scatter = false);
    void plot_baseline_noise_csds(const vantorel::DataPtr& data,
                                  const std::vector<vantorel::DataPtr>& data_list,
                                  bool mesf = false);
    void plot_subtracted_csd(const vantorel::DataPtr& dd1, const vantorel::DataPtr& dd2);
    void close_csd_plot_event(vantorel::gui::FigureWindow* figure);
    void close_csd_plot();
    void annotate_csd_for_replot();

    // ---- range tools -------------------------------------------------------------------
    void set_hist_window(const vantorel::DataPtr& data = nullptr);
    void window_generated_event();
    void linear_bounds_modified() {}
    // The measurements; the records given are those the window names (the
    // CSD measured is the active CSD's, see the file comment). `plot_mode`
    // none: the mode the active CSD was drawn in.
    void integrate_hist_window(const vantorel::DataPtr& active_data,
                               const std::vector<vantorel::DataPtr>& loaded_stats_list,
                               bool vnorm = false, std::optional<UiBypass> ui_bypass_dict = {},
                               std::optional<int> plot_mode = {});
    void integrate_hist_window_csd_list(
        const std::vector<std::shared_ptr<vantorel::VantorelHist>>& csd_list,
        const std::vector<QColor>& color_list, bool vnorm = false,
        std::optional<UiBypass> ui_bypass_dict = {});
    void fit_hist_window(const vantorel::DataPtr& data, bool vnorm = false,
                         std::optional<UiBypass> ui_bypass_dict = {});
    void fit_hist_window_subtracted(const std::shared_ptr<vantorel::VantorelHist>& csd,
                                    const QColor& col, bool vnorm = false,
                                    std::optional<UiBypass> ui_bypass_dict = {});
    void d105090_hist_window(const vantorel::DataPtr& data, bool vnorm = false,
                             std::optional<UiBypass> ui_bypass_dict = {});
    void d105090_hist_window_subtracted(const std::shared_ptr<vantorel::VantorelHist>& csd,
                                        const QColor& col, bool vnorm = false,
                                        std::optional<UiBypass> ui_bypass_dict = {});
    // Deletions (posted by the drawn measurements' key handlers).
    void delete_int_hist_callback(const std::shared_ptr<vantorel::gui::HistStatPlot>& obj);
    void delete_fit_callback(const std::shared_ptr<vantorel::gui::HistStatPlot>& obj);
    void delete_d105090_callback(const std::shared_ptr<vantorel::gui::HistStatPlot>& obj);
    // Picks: one memory per kind.
    void select_int_hist_window(const std::shared_ptr<vantorel::gui::HistStatPlot>& obj);
    void select_fit_window(const std::shared_ptr<vantorel::gui::HistStatPlot>& obj);
    void select_d105090_window(const std::shared_ptr<vantorel::gui::HistStatPlot>& obj);

    // ---- the active CSD as it was drawn ------------------------------------------
    struct DrawnCurve {
        std::weak_ptr<vantorel::VantorelData> record;
        std::shared_ptr<vantorel::VantorelHist> csd;
        QColor color;
        std::string fname;  // the record's statsfname
    };
    enum class CsdKind { plain, custom, diff, subtracted };
    struct ActiveCsd {
        CsdKind kind = CsdKind::plain;
        int plot_mode = 0;
        // The records' curves, in drawing order (empty in combined mode).
        std::vector<DrawnCurve> curves;
        // The window's own CSD: the pooled one (combined), the all-particle
        // CSD (Diff CSD), A - B (subtraction), else the last curve's.
        std::shared_ptr<vantorel::VantorelHist> csd;
        QColor color;
    };
    const std::optional<ActiveCsd>& active_csd() const { return active_; }

    // Where a drawn measurement's result was stored: nothing when it is
    // stored nowhere (CSD lists, subtractions).
    struct Home {
        bool combined = false;
        std::weak_ptr<vantorel::VantorelData> record;
    };
    std::optional<Home> home_of(const vantorel::gui::HistStatPlot* obj) const;

    // ---- traces and scatter plots (plot_controller_traces.cpp,
    //      plot_controller_scatter.cpp, plot_controller_live.cpp) -------------------
    // The raw or polished trace of a raw record (stand-alone only): the same
    // record with the same options is drawn once until its window closes,
    // unless forced.
    void rawDataPlotting(const vantorel::DataPtr& data, bool force_update = false);
    void close_raw_plot_event() { raw_trace.close_raw_plot_event(); }
    plot_commands::RawTracePlotter raw_trace;
    // The Raw Data page's channel checks (all on until the page offers them).
    std::array<bool, 3> raw_trace_channels() const;

    // Scatter of two attributes of the active record or the list (none: the
    // window's); nothing for a raw record or mixed mold IDs in combined mode.
    vantorel::gui::FigureWindow* plot_scatter(
        const vantorel::DataPtr& data, const std::vector<vantorel::DataPtr>* loaded_data_list,
        const std::string& x_attr, const std::string& x_attr_label, const std::string& y_attr,
        const std::string& y_attr_label, bool log_x = false, bool log_y = false, bool mesf = false,
        bool quadrant_analysis = false,
        std::optional<vantorel::plot_routines::FlxThresholds> flx_thresholds_for_qlines = {},
        bool hide_legend = false);
    vantorel::plot_routines::DataListForPlotting get_data_list_for_plotting(
        const vantorel::DataPtr& data, const std::vector<vantorel::DataPtr>& loaded_data_list,
        int plot_mode, const std::string& x_attr, const std::string& y_attr, bool mesf,
        bool use_compensation);
    // The quick view of a filter type (the Peak Filtering page's selector).
    void quick_view_filter_button_callback(const std::string& filter_type, bool log_x, bool log_y,
                                           bool quad_plot = true);
    // "Plot\nXY" of the Data Visualization page's parameter selector.
    void fluor_xy_scatter_button_callback();
    void controller_plot_flx_vs_diameter(
        const vantorel::DataPtr& data = nullptr,
        const std::vector<vantorel::DataPtr>* loaded_data_list = nullptr, bool fl1 = true,
        bool fl2 = true, bool fl3 = true, bool mesf = false, bool quadrant_analysis = false,
        std::optional<vantorel::plot_routines::FlxThresholds> flx_thresholds_for_qlines = {});
    void controller_plot_flx_vs_fly(
        const vantorel::DataPtr& data = nullptr,
        const std::vector<vantorel::DataPtr>* loaded_data_list = nullptr, bool mesf = false,
        bool fl1 = true, bool fl2 = true, bool fl3 = true, bool quadrant_analysis = false,
        std::optional<vantorel::plot_routines::FlxThresholds> flx_thresholds_for_qlines = {});
    void plot_controller_make_report_plot(const vantorel::DataPtr& data,
                                          const std::vector<vantorel::DataPtr>* loaded_data_list,
                                          int plot_mode, std::pair<double, double> fl1_range,
                                          std::pair<double, double> fl2_range,
                                          std::pair<double, double> fl3_range, bool fl1 = true,
                                          bool fl2 = true, bool fl3 = true, bool mesf = true);
    // The R+D page's parametric plot of the chosen parameter.
    void plot_parametric_button_callback(const std::string& selected_parameter);
    plot_commands::ParametricPressures get_parametric_pressures() const;
    plot_commands::ParametricXY get_parametric_xy(const std::string& selected_parameter) const;
    void plot_asd(const vantorel::DataPtrList& data_list, int chan);
    void fit_and_plot_z_stack(const std::string& fname, const std::vector<double>& x_pos,
                              const std::vector<double>& y_pos, const std::vector<double>& z_pos,
                              std::array<double, 2> xy_0);
    void plot_voltage_histo(const vantorel::DataPtrList& dataList);
    // The R+D page's parameter descriptors: the record key and value function
    // of a chooser label (unset: the label is the key, the value as stored).
    std::function<std::pair<std::string, plot_commands::ParameterValue>(const std::string&)>
        value_of_parameter;

    QPointer<vantorel::gui::FigureWindow> plot_xy_attr_figure;
    QPointer<QCPAxisRect> plot_xy_attr_ax;
    QPointer<vantorel::gui::FigureWindow> flx_vs_diameter_fig, flx_vs_fly_fig;
    std::vector<QPointer<QCPAxisRect>> flx_vs_diameter_ax_list, flx_vs_fly_ax_list;
    std::vector<vantorel::custom_plotting::ThresholdToolPtr> flx_vs_diameter_qlines_list,
        flx_vs_fly_qlines_list;

    // The back end's live scatter panels (the window icon is filled in).
    live_scatter::LiveResult rt_plot_scatter(live_scatter::LiveArgs args);
    live_scatter::LiveResult rt_plot_flx_fly_scatter(live_scatter::LiveArgs args);

  private:
    enum class Kind { integral, fit, d105090 };
    struct Range {
        double x1 = 0, x2 = 0;
        std::optional<double> label_y;
        bool show_hline = true;  // integrals only
    };

    // Reads and uses up the placed range, or the bypass; nothing without one.
    std::optional<Range> take_range(const std::optional<UiBypass>& bypass);
    void range_used(const std::optional<UiBypass>& bypass);
    // Label heights of `n` stacked labels, the first highest.
    std::vector<double> stacked_heights(std::size_t n, std::optional<double> label_y) const;
    // The curve a fit or D10/D50/D90 measures for `data`.
    const DrawnCurve* curve_for(const vantorel::DataPtr& data) const;
    vantorel::gui::RecordView* store_of(const Home& home) const;
    void keep(Kind kind, const std::shared_ptr<vantorel::gui::HistStatPlot>& obj,
              std::optional<Home> home, double conc);
    vantorel::gui::StatPlotOptions callbacks(
        Kind kind, const std::shared_ptr<vantorel::gui::HistStatPlot>& obj);
    void delete_measurement(Kind kind, const std::shared_ptr<vantorel::gui::HistStatPlot>& obj);
    void select_measurement(std::shared_ptr<vantorel::gui::HistStatPlot>& memory,
                            const std::shared_ptr<vantorel::gui::HistStatPlot>& obj);
    void measure_one(Kind kind, const std::shared_ptr<vantorel::VantorelHist>& csd,
                     const QColor& color, const std::string& fname, bool vnorm, const Range& r,
                     std::optional<Home> home, bool print_fit);
    // A fit or D10/D50/D90 over the placed range: on the active CSD (its
    // curve for `data` in the modes that draw one per record), or on a
    // subtracted CSD given by the caller.
    // The brightness panels of `plot_type` ("flx_vs_diameter" or "flx_vs_fly")
    // for `data_in` (else the active record) and the list (else the loaded
    // one). Nothing for a raw record, mixed molds in combined mode or no
    // channel to show; an empty result when fewer than `min_channels` are shown.
    std::optional<vantorel::plot_routines::PanelScatterResult> flx_panels(
        const char* plot_type, const vantorel::DataPtr& data_in,
        const std::vector<vantorel::DataPtr>* loaded_data_list, std::array<bool, 3> channels,
        bool mesf, bool quadrant_analysis,
        std::optional<vantorel::plot_routines::FlxThresholds> flx_thresholds_for_qlines,
        int min_channels);
    void measure_active(Kind kind, const vantorel::DataPtr& data, bool vnorm,
                        const std::optional<UiBypass>& ui_bypass_dict);
    void measure_subtracted(Kind kind, const std::shared_ptr<vantorel::VantorelHist>& csd,
                            const QColor& col, bool vnorm,
                            const std::optional<UiBypass>& ui_bypass_dict);

    // Drawing helpers.
    bool stand_alone() const;
    bool background_subtract() const;
    bool show_auto_lod() const;
    bool fl_compensation() const;
    bool mesf_units() const;
    void became_active(vantorel::gui::FigureWindow* fig, QCPAxisRect* ax, ActiveCsd csd);
    void watch_close(vantorel::gui::FigureWindow* fig);
    void post_csd_plot_open();
    void post_csd_close();
    void post_range_generated();
    void post_range_closed();
    void drop_range_windows();
    static DrawnCurve curve_of(const vantorel::DataPtr& dd);

    std::optional<ActiveCsd> active_;
    std::vector<QPointer<vantorel::gui::FigureWindow>> watched_;
    std::unique_ptr<vantorel::gui::ExtendableXWindow> extendable_;
    std::unique_ptr<vantorel::gui::DraggableXWindow> draggable_;
    QPointer<QCPAxisRect> range_axes_;
    // Range windows no longer current that stay drawn and draggable, with
    // their axes.
    std::vector<std::pair<std::unique_ptr<vantorel::gui::DraggableXWindow>, QPointer<QCPAxisRect>>>
        old_ranges_;
    // Drawn measurements stored nowhere, kept so that they stay pickable.
    std::vector<std::shared_ptr<vantorel::gui::HistStatPlot>> unstored_;
    std::vector<std::pair<const vantorel::gui::HistStatPlot*, Home>> homes_;
};

}  // namespace derazid
