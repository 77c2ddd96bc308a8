// The live scatter panels of the back end: every live statistics record pooled
// into one point set, optionally with the newest acquisition drawn over the
// earlier ones ("history"), one attribute against diameter or time (or the
// brightness of each channel in its own panel), and the colocalization view of
// one brightness against another. The figure is reused from call to call, and
// its axis limits held when asked. Nothing is kept here: the caller keeps the
// result and hands figure and panels back at the next call.
#pragma once

#include "vantorel/data.h"
#include "vantorel/gui/custom_plotting_tools.h"
#include "vantorel/gui/figure_window.h"

#include <QPointer>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace derazid::live_scatter {

using vantorel::custom_plotting::ThresholdToolPtr;

struct LiveResult {
    QPointer<vantorel::gui::FigureWindow> figure;
    std::vector<QPointer<QCPAxisRect>> axes;
    std::vector<ThresholdToolPtr> tools;
    bool empty() const { return figure.isNull(); }
};

struct LiveArgs {
    vantorel::DataPtrList data_list;
    // The previous call's figure and panels.
    QPointer<vantorel::gui::FigureWindow> fig;
    std::optional<std::pair<int, int>> fig_xy;
    std::optional<std::string> fig_title;
    std::optional<std::vector<QPointer<QCPAxisRect>>> old_ax_list;
    std::string x_attr, x_attr_label, y_attr, y_attr_label;
    bool bkdsubtract = true;
    bool show_history = false;
    bool hold_plot_limits = false;
    bool mesf = false;
    bool show_auto_lod = false;
    std::optional<std::array<double, 3>> all_fl_thresholds;
    bool fl1 = false, fl2 = false, fl3 = false;
    bool log_x = false, log_y = false;
    bool apply_fl_compensation = false, apply_elec_compensation = false;
    // The window icon of new figures.
    std::string corner_icon;
};

// One attribute against another; with a y attribute containing "flx" one
// panel per channel asked. Empty without data or attributes, and (the given
// figure closed) without a channel for the brightness type.
LiveResult rt_plot_scatter(const LiveArgs& args);
// "Live Scatter: Colocalization": brightness against brightness for the
// channels asked and present (log axes by default: set log_x and log_y).
// Empty (the given figure closed) with fewer than two channels.
LiveResult rt_plot_flx_fly_scatter(const LiveArgs& args);

// "Acquisitions a - b, n total": the smallest and largest acquisition number
// of the list and its length.
std::string acquisitions_title(const vantorel::DataPtrList& data_list);

}  // namespace derazid::live_scatter
