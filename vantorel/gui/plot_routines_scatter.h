// Scatter windows of event attributes, the brightness panels, the report
// composite, and the toolbar hooks that keep threshold tools up to date after
// zooms, pans and view-history steps.
#pragma once

#include "vantorel/data.h"
#include "vantorel/gui/custom_plotting_tools.h"
#include "vantorel/gui/figure_window.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::plot_routines {

using custom_plotting::PlotDict;
using custom_plotting::ThresholdToolPtr;

// ---- toolbar hooks ---------------------------------------------------------

// Calls update_lines_and_label of every tool in list order.
std::function<void()> multi_element_update_wrapper(std::vector<ThresholdToolPtr> q_lines_list);

// An operation that runs `default_update_function` with its arguments, then
// `additional_function`, and gives the first one's result. A failure in either
// prints "exception in new_update_function" and gives an empty result.
template <class R, class... Args>
std::function<std::optional<R>(Args...)> plot_update_decorator(
    std::function<R(Args...)> default_update_function, std::function<void()> additional_function);
template <class... Args>
std::function<void(Args...)> plot_update_decorator(
    std::function<void(Args...)> default_update_function,
    std::function<void()> additional_function);

// Hooks the toolbar's view restore, zoom end and pan end so that they update
// the tools of the list (after the standard step). Attaching again replaces
// the earlier hooks; nothing happens without a toolbar.
void connect_all_toolbar_methods_to_custom_methods(gui::NavigationToolbar* toolbar,
                                                   std::vector<ThresholdToolPtr> q_lines_list);

void print_update_failure();

// ---- options of the analysis window ------------------------------------------

// What the scatter windows read of the custom CSD options.
class CustomPlotOptions {
  public:
    virtual ~CustomPlotOptions() = default;
    // The labels, padded with empty ones to at least `n`.
    virtual std::vector<std::string> make_label_list(std::size_t n) = 0;
    virtual std::vector<std::string> colorList() const = 0;
    virtual std::vector<double> xlim() const = 0;
    virtual std::vector<double> xticks() const = 0;
};

// Three fluorescence thresholds (FL1..FL3), any of them unknown.
using FlxThresholds = std::array<std::optional<double>, 3>;

// True for an attribute that contains "size"; its channel is the first of 1, 2,
// 3 that the key contains (nothing without one).
bool is_brightness_attr(std::string_view attr);
std::optional<int> brightness_channel(std::string_view attr);

// The label with every "(...)" removed (surrounding spaces kept).
std::string strip_parenthesised(const std::string& label);

struct DataListForPlotting {
    std::vector<PlotDict> dicts;
    std::vector<double> volumes;
};

DataListForPlotting pr_get_data_list_for_plotting(const VantorelData* data,
                                                  const std::vector<DataPtr>& loaded_data_list,
                                                  int plot_mode, const std::string& x_attr,
                                                  const std::string& y_attr, bool mesf,
                                                  bool use_compensation);

// Draws the dots of a data list on `ax`. Throws std::invalid_argument for a
// list of other than one dictionary in plot modes 0 and 2.
void plot_xy_core(QCPAxisRect* ax, const std::vector<PlotDict>& data_list_for_plotting,
                  const std::vector<std::string>& labelList, int plotMode, double dotsize,
                  bool bksubtract, const std::vector<named_colors::ColorSpec>& color_list = {},
                  const std::vector<double>& auto_lod_list = {});

struct ScatterResult {
    gui::FigureWindow* figure = nullptr;
    QCPAxisRect* axes = nullptr;
    ThresholdToolPtr tool;
};

struct PlotXYArgs {
    const VantorelData* data = nullptr;
    std::vector<DataPtr> loaded_data_list;
    std::string x_attr, y_attr;
    bool use_fl_compensation = false;
    int plot_mode = 0;
    std::string x_attr_label, y_attr_label;
    bool bksubtract = false;
    CustomPlotOptions* custom_csd_parameters = nullptr;
    bool log_x = false, log_y = false, mesf = false;
    std::optional<FlxThresholds> flx_thresholds_for_qlines;
    bool quadrant_analysis = false;
    std::vector<double> auto_lod_list;
    bool hide_legend = false;
};
ScatterResult plot_xy(const PlotXYArgs& args);

struct PanelLists {
    std::vector<std::vector<PlotDict>> data_lists;
    std::vector<std::vector<double>> volume_lists;
    std::vector<std::string> x_labels, y_labels;
    std::vector<std::pair<std::optional<double>, std::optional<double>>> threshold_pairs;
    // The attribute pair of each panel (x, y).
    std::vector<std::pair<std::string, std::string>> attrs;
    std::size_t size() const { return data_lists.size(); }
};

PanelLists get_scatter_lists_for_flx_vs_diameter(
    const VantorelData* data, const std::vector<DataPtr>& loaded_data_list,
    std::array<bool, 3> flx_bools, int plot_mode, bool mesf, bool apply_fl_compensation,
    const std::optional<FlxThresholds>& flx_thresholds_for_qlines = std::nullopt);
PanelLists get_scatter_lists_for_flx_vs_fly(
    const VantorelData* data, const std::vector<DataPtr>& loaded_data_list,
    std::array<bool, 3> flx_bools, int plot_mode, bool mesf, bool apply_fl_compensation,
    const std::optional<FlxThresholds>& flx_thresholds_for_qlines = std::nullopt);

struct PanelScatterResult {
    gui::FigureWindow* figure = nullptr;
    std::vector<QCPAxisRect*> axes;
    std::vector<std::string> titles;
    std::vector<ThresholdToolPtr> tools;
    // The placed tools' own stats tables.
    std::vector<std::shared_ptr<custom_plotting::StatsTable>> stats;
};

struct PanelScatterArgs {
    const VantorelData* data = nullptr;
    std::vector<DataPtr> loaded_data_list;
    std::string plot_type;  // "flx_vs_diameter" or "flx_vs_fly"
    int plot_mode = 0;
    bool fl1 = true, fl2 = true, fl3 = true;
    bool mesf = false;
    CustomPlotOptions* custom_csd_parameters = nullptr;
    bool apply_fl_compensation = true;
    std::optional<FlxThresholds> flx_thresholds_for_qlines;
    bool quadrant_analysis = false;
    bool bksubtract = false;
};
PanelScatterResult pr_3_panel_scatter(const PanelScatterArgs& args);

// The CSD panel of the report composite (drawn by the CSD windows' multichannel
// routine, handed in by the caller).
struct ReportCsdPanel {
    QCPAxisRect* ax = nullptr;
    std::string x_attr = "pk_arbdia";
    std::string x_label = "Particle Diameter (nm)";
    // [brightness key, lower, upper] per channel
    std::array<std::tuple<std::string, double, double>, 3> filter_params;
    std::optional<int> plot_mode;
    bool bksubtract = false;
    std::string title = "CSD all particles and subpopulations";
    CustomPlotOptions* custom = nullptr;
    std::array<bool, 3> flx{};
    bool mesf = true;
    bool apply_fl_compensation = true;
    bool apply_elec_compensation = false;
    bool log_y_override = false;
};
using ReportCsdDrawer = std::function<void(const ReportCsdPanel&)>;

struct ReportPlotArgs {
    const VantorelData* data = nullptr;
    std::vector<DataPtr> data_list;
    bool fl1 = true, fl2 = true, fl3 = true;
    std::array<std::pair<double, double>, 3> ranges{};  // (lower, upper) per channel
    bool plot_custom = false;
    CustomPlotOptions* custom_CSD_parameters = nullptr;
    // One data list and volume list per shown channel, in channel order.
    std::vector<std::vector<PlotDict>> data_list_for_plotting_list;
    std::vector<std::vector<double>> measured_volume_list_list;
    std::optional<int> plot_mode;
    double dotsize = 4;
    bool mesf = true;
    bool quadrant_analysis = true;
    bool bksubtract = false;
    bool apply_fl_compensation = true;
    bool log_y_override = false;
    std::vector<double> auto_lod_list;
    ReportCsdDrawer csd_drawer;
};
struct ReportPlotResult {
    gui::FigureWindow* figure = nullptr;
    std::vector<QCPAxisRect*> axes;  // the CSD panel first
    std::vector<ThresholdToolPtr> tools;
};
// Needs at least one shown channel (std::invalid_argument otherwise).
ReportPlotResult pr_report_plot(const ReportPlotArgs& args);

// ---- template definitions ------------------------------------------------------

template <class R, class... Args>
std::function<std::optional<R>(Args...)> plot_update_decorator(
    std::function<R(Args...)> default_update_function, std::function<void()> additional_function) {
    return [=](Args... args) -> std::optional<R> {
        try {
            R r = default_update_function(args...);
            additional_function();
            return r;
        } catch (...) {
            print_update_failure();
            return std::nullopt;
        }
    };
}

template <class... Args>
std::function<void(Args...)> plot_update_decorator(
    std::function<void(Args...)> default_update_function,
    std::function<void()> additional_function) {
    return [=](Args... args) {
        try {
            default_update_function(args...);
            additional_function();
        } catch (...) {
            print_update_failure();
        }
    };
}

}  // namespace vantorel::plot_routines
