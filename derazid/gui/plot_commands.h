// The parts of the analysis window's trace and scatter commands that do not
// need the window: the raw-trace memory and drawing, axis labels of the scatter
// selectors, acquisition numbers, the parametric values of the loaded list and
// the channel checks of the brightness panels. The plot controller's
// operations (plot_controller_traces.cpp, plot_controller_scatter.cpp) read
// the pages and call these.
#pragma once

#include "derazid/constants.h"
#include "vantorel/data.h"
#include "vantorel/gui/figure_window.h"
#include "vantorel/gui/plot_routines_traces.h"

#include <QPointer>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace derazid::plot_commands {

// ---- acquisition numbers -------------------------------------------------------

// The acquisition number a file name carries: the number group of a raw name
// ("20240101_0012.h5", "20240101_012.h5"; of "date_NNN_NNN.h5" the last group)
// or the group before "_ssNN" of a statistics name; nothing for any other name
// (a combined file's, say).
std::optional<int> acquisition_number_of_name(std::string_view name);
// The record's number: from `filename` for a raw record, else from
// `statsfname`; a name without one gives the list position `index` + 1.
int acquisition_number(const vantorel::VantorelData& record, std::size_t index);

// ---- raw trace -----------------------------------------------------------------

struct TraceOptions {
    bool polished = false;
    std::array<bool, 3> fl{};  // channels ticked
    bool show_original_blockpos = true;
    bool show_rnd_blockpos = false;
    // The R+D page's blockage cuts as typed.
    std::string grad_cut_text, lp_cut_text;
    double minSigma = 2.5;
};

// (gradient cut, low-pass cut) read in that order; a text that does not read
// keeps its default and every later one too, with the console warning.
std::pair<double, double> read_blockpos_cuts(const std::string& grad_cut_text,
                                             const std::string& lp_cut_text);

// The "Raw Data" window of the active raw record and what it shows, so that
// the same record with the same options is not drawn twice.
class RawTracePlotter {
  public:
    vantorel::plot_routines::RawSamplesReader reader =
        vantorel::plot_routines::default_raw_samples_reader();
    // Called after each drawing (the window raises itself).
    std::function<void()> after_draw;

    // True when the trace was drawn. Nothing for no record or one that is not
    // raw, and nothing for the record on screen with unchanged options
    // unless forced.
    bool plot(const vantorel::DataPtr& data, const TraceOptions& options,
              bool force_update = false);
    // The trace window closed: the next request draws again.
    void close_raw_plot_event() { raw_data_plotted.reset(); }

    QPointer<vantorel::gui::FigureWindow> raw_data_figure;
    vantorel::DataPtr raw_data_plotted;
    bool plot_polished_bool = false;
    std::array<bool, 3> raw_data_plotting_fl{};
    // Drawings made (for the speed of a repeated request).
    int draw_count = 0;
};

// ---- scatter axes ----------------------------------------------------------------

struct AxisChoice {
    std::string x_attr, x_label, y_attr, y_label;
    bool log_x = false, log_y = false;
};

// "<display name> <units>" of an attribute (a parameter without units keeps
// the blank), the units in ERF when asked (only the units token changes).
std::string attr_label(std::string_view attr, bool mesf);
// The quick view of a filter type: transit time on x when it is the type's
// first attribute, else the second attribute on x and the first on y.
std::optional<AxisChoice> quick_view_axes(std::string_view filter_type_label, bool log_x,
                                          bool log_y, bool mesf);
// The parameter selector's choice: parameter 1 on y, parameter 2 on x, by
// display name in `table`; nothing when either is not in it.
std::optional<AxisChoice> xy_scatter_axes(std::string_view par1, std::string_view par2, bool log_x,
                                          bool log_y, bool mesf,
                                          const std::vector<constants::PeakParameter>& table);

// ---- parametric plot ----------------------------------------------------------------

struct ParametricXY {
    std::vector<double> x;
    std::string x_label;
    std::vector<double> y;
    std::string y_label;
};
// The value of one loaded record's stored entry; throws when it cannot be
// computed.
using ParameterValue = std::function<double(const vantorel::DataValue&)>;
// x: the list position (from 1) when any record is combined ("Index in Loaded
// List"), else the acquisition number ("File Extension"); y: `value` of the
// record's entry under `key`, 0 without it or when it fails (with a console
// line).
ParametricXY get_parametric_xy(const vantorel::DataPtrList& list, const std::string& selected,
                               const std::string& key, const ParameterValue& value);

struct ParametricPressures {
    std::vector<double> numbers, supply_v;
    std::vector<std::vector<double>> rows;  // seven pressures per record
};
// The records that carry pressure readings, in list order; the others are
// skipped with a console line.
ParametricPressures get_parametric_pressures(const vantorel::DataPtrList& list);
// The seven pressure series in legend order (ports 1, 5, 3, 2, 4 as "Port 7",
// 6, supply) with their labels.
std::pair<std::vector<std::vector<double>>, std::vector<std::string>> pressure_series(
    const std::vector<std::vector<double>>& rows);

// ---- brightness panels ----------------------------------------------------------

// The channels to draw of those asked: present in the active record (single
// mode) or in the first record of the list; nothing, with its console line,
// when none is present or none is asked.
std::optional<std::array<bool, 3>> flx_channels_to_show(const vantorel::VantorelData* data,
                                                        const vantorel::DataPtrList& list,
                                                        int plot_mode, std::array<bool, 3> asked);

// The record's fluor_config (three flags; missing entries false).
std::array<bool, 3> fluor_config_of(const vantorel::VantorelData& record);

}  // namespace derazid::plot_commands
