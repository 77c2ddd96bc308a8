// The CSD windows: the quick CSD drawing, the general CSD window (single,
// overlay and combined), the limit-of-detection line, the hover labels and
// right-click removal of overlay curves, and the live CSD window with its
// integration range and stop-point hand-over.
#pragma once

#include "vantorel/csd_builder.h"
#include "vantorel/csd_options.h"
#include "vantorel/gui/figure_window.h"

#include <QColor>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::plot_routines {

struct QuickPlotOptions {
    bool show_vertical_err_bars = false;
    bool show_horizontal_err_bars = false;
    bool vnorm = false;
    bool show_markers = false;
    bool absolute = false;
    bool logy = false;
    bool scatter = false;
    double alpha = 0.5;
    std::optional<QColor> color;
    double linewidth = 2;
    QString label;
    QString gid;  // group id: the data set's file name
};
struct QuickPlotResult {
    QColor color;
    QCPGraph* line = nullptr;
    QCPGraph* markers = nullptr;
    QCPErrorBars* err_bars = nullptr;
};
// Draws the CSD on `ax` of `fig`; without axes into the cleared figure
// "quickplotCSD".
QuickPlotResult quickPlotCSD(const VantorelHist& hist, gui::FigureWindow* fig = nullptr,
                             QCPAxisRect* ax = nullptr, const QuickPlotOptions& opts = {});

// A title line above the axes (replaced when set again).
void set_axes_title(QCPAxisRect* ax, const QString& title);
QString axes_title(QCPAxisRect* ax);

// The dashed limit-of-detection line; without value the console line "Auto
// LOD is None, cannot add to plot." and nothing drawn.
void add_auto_lod_to_axes(QCPAxisRect* ax, std::optional<double> lod,
                          const std::string& x_units_str, const std::string& col = "grey",
                          bool annotate = true, bool horizontal_line = false);

// Screen position of a figure point (figure y counts upward from the bottom).
std::pair<int, int> screen_xy_from_figure_xy(gui::FigureWindow* fig, double x, double y);

// The right-click callback of the overlay window: screen x, y, the menu text
// and the clicked curve's file name.
using CsdRightClickCallback =
    std::function<void(int x, int y, const QString& new_label, const std::string& fname)>;

struct CsdGeneralArgs {
    std::string x_attr = "pk_arbdia";
    std::string x_label = "Diameter";
    std::string x_units_str = " (nm)";
    int plot_mode = 0;
    bool bkd_subtract = false;
    std::optional<std::string> title_override;
    CustomCSDParameters* custom_csd_parameters = nullptr;
    bool show_auto_LOD = false;
    bool mesf = false;
    bool apply_fl_compensation = false;
    bool apply_elec_compensation = false;
    bool scatter = false;
    bool log_y_override = false;
    bool enable_context_actions = false;
    CsdRightClickCallback on_right_button_press_callback;
};
struct CsdPlotResult {
    gui::FigureWindow* fig = nullptr;
    std::shared_ptr<VantorelHist> csd;
    QCPAxisRect* ax = nullptr;
    QColor color;
};
// The window "CSD - " + x_attr; nothing for a missing or raw active record or
// an empty list.
std::optional<CsdPlotResult> plot_csd_general_x(const DataPtr& data,
                                                const std::vector<DataPtr>& data_list,
                                                const CsdGeneralArgs& args);

// The CSD and axes a window drew for a record (its entries of
// vantorel/gui/record_views.h).
std::shared_ptr<VantorelHist> record_pkhist(const VantorelData& dd);
QCPAxisRect* record_histAx(const VantorelData& dd);

// The mold row's plot limits and ticks of the live window.
struct LiveMoldData {
    std::optional<double> plot_xlim_min, plot_xlim_max;
    std::vector<double> plot_xticks;
};
using StopPointCallback =
    std::function<void(double integral, const vt_hist::ErrPair& err, std::optional<long long> n)>;
struct LiveCsdArgs {
    std::string x_attr = "pk_arbdia";
    std::string x_label = "Diameter (nm)";
    std::array<std::optional<TempFilter>, 3> fl_filter_pars;
    gui::FigureWindow* fig = nullptr;
    QCPAxisRect* ax = nullptr;
    bool logy = false;
    std::optional<std::pair<double, double>> int_xrange;
    bool show_history = false;
    bool show_auto_lod = false;
    StopPointCallback comparison_callback;
    std::optional<LiveMoldData> mold_data;
    std::array<bool, 3> fl{true, true, true};
    bool mesf = false;
    bool apply_fl_compensation = false;
    bool apply_elec_compensation = false;
};
struct LiveCsdResult {
    gui::FigureWindow* fig = nullptr;
    std::shared_ptr<VantorelHist> csd;
    QCPAxisRect* ax = nullptr;
    QColor color;
    std::pair<double, double> int_xrange;
    // The concentration table: header and one row per shown channel (empty
    // when there was no visible value).
    std::vector<std::array<std::string, 5>> table;
};
// The window "Live Results"; nothing for an empty list.
std::optional<LiveCsdResult> plot_live_diff_csd(const std::vector<DataPtr>& data_list,
                                                const LiveCsdArgs& args);

// The multichannel window "Diff CSD": the CSD of all particles and of each
// shown fluorescence-positive subpopulation (its temporary filter). With `fig`
// and no `ax` a new axes in that figure; with both, drawn into them.
struct DiffCsdArgs {
    std::string x_attr = "pk_arbdia";
    std::string x_label = "Diameter (nm)";
    int plot_mode = 0;
    // FL1..FL3 filters; a shown channel without filter is not drawn.
    std::array<std::optional<TempFilter>, 3> fl_filter_pars;
    gui::FigureWindow* fig = nullptr;
    QCPAxisRect* ax = nullptr;
    bool bkdsubtract = false;
    bool show_auto_LOD = false;
    std::optional<std::string> title;
    CustomCSDParameters* custom_csd_parameters = nullptr;
    std::array<bool, 3> fl{true, true, true};
    bool mesf = false;
    bool apply_fl_compensation = false;
    bool apply_elec_compensation = false;
    bool log_y_override = false;
};
struct DiffCsdResult {
    gui::FigureWindow* fig = nullptr;
    // All particles first, then the drawn FL channels in order.
    std::vector<std::shared_ptr<VantorelHist>> csds;
    QCPAxisRect* ax = nullptr;
    std::vector<QColor> colors;
};
// Nothing for a missing or raw active record, or when it gives no CSD.
std::optional<DiffCsdResult> plot_diff_csd_general_x_multichan(
    const DataPtr& data, const std::vector<DataPtr>& data_list, const DiffCsdArgs& args);

// The window "CSD" drawn with the custom options: the diameter CSD in single,
// overlay (hover labels, no removal) or combined mode. Nothing for a missing
// or raw active record or an empty list.
std::optional<CsdPlotResult> plot_custom_CSD(const DataPtr& data,
                                             const std::vector<DataPtr>& data_list, int plotMode,
                                             bool bkdsubtract,
                                             CustomCSDParameters& custom_CSD_parameters,
                                             bool show_auto_LOD = false, bool mesf = false,
                                             bool scatter = false);

struct SubtractedCsdResult {
    gui::FigureWindow* fig = nullptr;
    std::shared_ptr<VantorelHist> csd;  // A - B
    QCPAxisRect* ax = nullptr;
    QColor color;  // of the A - B curve
    // Curve A, curve B, A - B.
    std::array<std::shared_ptr<VantorelHist>, 3> csds;
    // A's, B's and black, then the colours the three curves were drawn in.
    std::vector<QColor> colors;
};
// The window "CSD" with the diameter CSDs of A and B and their difference;
// `indx_dd1`, `indx_dd2` are their positions in the loaded list. Nothing when
// either record gives no CSD (missing, raw or without events).
std::optional<SubtractedCsdResult> plot_subtracted_CSD(const DataPtr& dd1, const DataPtr& dd2,
                                                       std::size_t indx_dd1, std::size_t indx_dd2,
                                                       bool bkdsubtract,
                                                       CustomCSDParameters& custom_CSD_parameters);

// The window "Baseline CSDs": per channel each record's baseline histogram,
// its Gaussian fit and the mean + 2 standard deviations line. Closed again
// when no record could be drawn.
void plot_baseline_noise_csds(const DataPtr& data, const std::vector<DataPtr>& data_list,
                              int plot_mode, bool mesf = false);

}  // namespace vantorel::plot_routines
