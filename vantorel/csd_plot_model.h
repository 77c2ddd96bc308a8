// What a size-distribution (CSD) window shows, computed without Qt: its
// curves (the CSD each comes from, the points and line it is drawn with and
// their (lower, upper) errors, its legend text and colour), the
// limit-of-detection lines, titles, axis labels, scales and limits, in the
// background-subtracted, overlaid and summed forms of the plot modes. The
// windows of vantorel/gui/csd_windows.h only draw a model; exports, the run
// report and the live view read the same numbers from here.
#pragma once

#include "vantorel/csd_builder.h"
#include "vantorel/csd_options.h"
#include "vantorel/data.h"
#include "vantorel/named_colors.h"
#include "vantorel/vt_hist.h"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::plot_routines {

// How a curve's values are shown.
struct CsdCurveForm {
    bool vnorm = false;     // volume-weighted
    bool absolute = false;  // per bin, drawn as steps, instead of per unit of x
    bool scatter = false;   // scatter units (two more bins shown at the top end)
    bool logy = false;      // on a log y axis: values it cannot show are left out
};

// The points one curve is drawn with: per shown bin (the first to the last
// non-empty one) its centre, value and (lower, upper) error; the same values
// without those a log axis cannot show (the markers); and the line: PCHIP
// through the points at ten per bin, or in absolute units the bins' steps.
struct CsdCurvePoints {
    std::vector<double> x, y, marker_y;
    vt_hist::ErrArray err;
    std::vector<double> line_x, line_y;
    bool logy = false;  // the y axis is logarithmic
};
CsdCurvePoints csd_curve_points(const VantorelHist& hist, const CsdCurveForm& form);

// One curve of a window, in drawing order.
struct CsdCurve {
    std::shared_ptr<VantorelHist> csd;
    std::string label;  // legend text; empty or starting with "_": no legend entry
    std::string gid;    // the curve's name for hover labels and removal; empty: none
    std::optional<named_colors::ColorSpec> color;  // nothing: the next of the figure's cycle
    double linewidth = 2;
    bool err_bars = false;  // vertical error bars
    bool markers = true;    // a marker per bin (not in absolute units)
    // The records this curve is the drawn CSD of (the windows' view entries).
    std::vector<DataPtr> records;
};

// A dashed limit-of-detection line, drawn after curve `after_curve`. Without
// value the window only reports that there is none.
struct CsdLodLine {
    std::optional<double> value;
    std::string units;  // "nm", "V" or "ERF"
    // Nothing: the colour curve `after_curve` was drawn in.
    std::optional<named_colors::ColorSpec> color = named_colors::ColorSpec{std::string("grey")};
    bool annotate = true;
    std::size_t after_curve = 0;
};

struct CsdPlotModel {
    std::vector<CsdCurve> curves;
    std::vector<CsdLodLine> lod_lines;
    std::size_t result = 0;  // the curve the window stands for (its CSD and colour)
    CsdCurveForm form;
    std::string title;
    std::string x_label;  // units included
    std::string y_label;
    bool logx = false, logy = false;
    std::vector<double> xlim, xticks, ylim, yticks;
    bool show_legend = true;
    int legend_position = 0;    // 0 inside, 1 outside right
    bool hover_labels = false;  // overlaid curves name themselves under the pointer
};

// The general CSD window (single, overlay, combined). Nothing for a missing or
// raw active record, an empty list, or no CSD to draw.
struct CsdPlotRequest {
    std::string x_attr = "pk_arbdia";
    std::string x_label = "Diameter";
    std::string x_units_str = " (nm)";
    int plot_mode = 0;
    bool bkd_subtract = false;
    std::optional<std::string> title_override;
    // Read as they are (the caller refreshes them from their window first).
    CustomCSDParameters* custom_csd_parameters = nullptr;
    bool show_auto_LOD = false;
    bool mesf = false;
    bool apply_fl_compensation = false;
    bool apply_elec_compensation = false;
    bool scatter = false;
    bool log_y_override = false;
};
std::optional<CsdPlotModel> build_csd_plot(const DataPtr& data,
                                           const std::vector<DataPtr>& data_list,
                                           const CsdPlotRequest& request);

// The multichannel CSD: all particles and each shown fluorescence-positive
// subpopulation (its temporary filter). Nothing for a missing or raw active
// record, or when it gives no CSD.
struct DiffCsdRequest {
    std::string x_attr = "pk_arbdia";
    std::string x_label = "Diameter (nm)";
    int plot_mode = 0;
    std::array<std::optional<TempFilter>, 3> fl_filter_pars;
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
std::optional<CsdPlotModel> build_diff_csd_plot(const DataPtr& data,
                                                const std::vector<DataPtr>& data_list,
                                                const DiffCsdRequest& request);

// Curves A, B and A - B of two records (`indx_dd1`, `indx_dd2` their places
// in the loaded list, for labels and colours). Nothing when either gives no
// CSD.
std::optional<CsdPlotModel> build_subtracted_csd_plot(const DataPtr& dd1, const DataPtr& dd2,
                                                      std::size_t indx_dd1, std::size_t indx_dd2,
                                                      bool bkdsubtract, CustomCSDParameters& c);

// The live CSD of a run of records: per record the CSD of all particles and
// of the three fluorescence-positive subpopulations, and their sums. With
// history each record's curves come first (the latest in full colour and
// with error bars), then the sums. Nothing for a list without a CSD.
struct LiveCsdRequest {
    std::string x_attr = "pk_arbdia";
    std::string x_label = "Diameter (nm)";
    std::array<std::optional<TempFilter>, 3> fl_filter_pars;
    bool logy = false;
    bool show_history = false;
    bool show_auto_lod = false;
    std::array<bool, 3> fl{true, true, true};
    bool mesf = false;
    bool apply_fl_compensation = false;
    bool apply_elec_compensation = false;
    // The per-record CSDs are kept from one build to the next, for the same
    // record, event list and values. With `check_later` the kept CSDs of a
    // record are used at once and its events are checked on the pool's
    // threads meanwhile: the model's `check` then tells whether they were all
    // unchanged (when not, the changed records are dropped and the caller
    // builds again).
    bool check_later = false;
};
// The running check of a model's kept CSDs (see LiveCsdRequest::check_later).
class LiveCsdCheck {
  public:
    virtual ~LiveCsdCheck() = default;
    // Waits for the check: true when every record's events were as kept.
    virtual bool passed() = 0;
};
struct LiveCsdModel {
    CsdPlotModel plot;
    // The sums: all particles, FL1+, FL2+, FL3+ (nullptr where there is none).
    std::array<std::shared_ptr<VantorelHist>, 4> sums;
    std::array<bool, 4> shown{};  // drawn channels that have a sum
    std::array<named_colors::ColorSpec, 4> channel_colors;
    // With LiveCsdRequest::check_later and kept CSDs used: their check.
    std::shared_ptr<LiveCsdCheck> check;
};
std::optional<LiveCsdModel> build_live_csd(const std::vector<DataPtr>& data_list,
                                           const LiveCsdRequest& request);

// The concentration table of the live CSD over `int_xrange`: the header row,
// then one row per shown channel, with the text colour of each row; and the
// integral of all particles.
struct LiveCsdTable {
    std::vector<std::array<std::string, 5>> rows;
    std::vector<named_colors::ColorSpec> row_colors;
    VantorelHist::Integral all;
};
LiveCsdTable live_csd_table(const LiveCsdModel& model, std::pair<double, double> int_xrange);

// Plot-library markup as plain text ("nm$^{3}$" becomes "nm" + superscript 3).
std::string plain_text(std::string text);

}  // namespace vantorel::plot_routines
