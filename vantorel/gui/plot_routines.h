// The window side of the plot routines: a clean figure by its title, the
// outside legend, data extents and quantile ranges of the lines on an axes,
// tick and limit formatting, closing a figure and the parametric line window.
// The constants and the Qt-free rules are in vantorel/plot_constants.h.
#pragma once

#include "vantorel/gui/figure_window.h"
#include "vantorel/gui/tick_labels.h"
#include "vantorel/plot_constants.h"

#include <QString>

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::plot_routines {

// The figure of this title by the window conventions: reused or made, with its
// icon, and cleared.
gui::FigureWindow* get_clean_figure(const QString& title, FigSize size = DEFAULT_FIG_SIZE,
                                    int dpi = DEFAULT_DPI);

// The drawn lines (graphs and curves) of an axes.
std::vector<QCPAbstractPlottable*> lines_of(QCPAxisRect* ax);

// Extra legend options.
struct LegendOptions {
    std::optional<double> fontsize;     // default 10
    std::optional<double> markerscale;  // scales the entries' markers
    std::optional<QString> font_family;
};

// Shrinks `ax` to 0.75 of its width (left edge, bottom and height kept;
// narrower still when the legend needs the room to stay inside the figure) and
// puts the legend of the figure's current axes at `loc`, anchored at
// (1.05 + x_offset, 0.5) in axes fractions; laid out again at every replot. Without handles, every
// plottable of the current axes whose name is not empty and does not start with "_"; with handles,
// those with `labels` (or their names). Returns the legend, or none after printing "making the
// legend failed".
QCPLegend* addLegend(
    QCPAxisRect* ax, double x_offset = 0.0,
    const std::optional<std::vector<QCPAbstractPlottable*>>& handles = std::nullopt,
    const std::optional<std::vector<QString>>& labels = std::nullopt,
    const QString& loc = "center left", const LegendOptions& kw_args = {});

std::pair<Range, Range> get_data_extents_from_ax(QCPAxisRect* ax, bool include_zero_x = false,
                                                 bool include_zero_y = false);
std::pair<Range, Range> get_data_quantile_thresholds_from_ax(QCPAxisRect* ax,
                                                             double quantile_percent = 0.95,
                                                             bool include_zero_x = false,
                                                             bool include_zero_y = false);

// Custom ticks and limits on the bottom (x) or left (y) axis of `ax`; either
// may be empty. Limits are (lower, upper).
void format_x_ticks_and_lim(QCPAxisRect* ax, std::span<const double> ticks,
                            std::span<const double> lim);
void format_y_ticks_and_lim(QCPAxisRect* ax, std::span<const double> ticks,
                            std::span<const double> lim);
void format_ticks_and_lim(QCPAxis* axis, std::span<const double> ticks,
                          std::span<const double> lim);

// A ticker that places exactly the given ticks, labelled as the axis's own
// ticks are (plain, with one power-of-ten factor, or logarithmic).
class ListTicker : public gui::ScalarTicker {
  public:
    explicit ListTicker(QVector<double> ticks, QCPAxis* axis = nullptr,
                        gui::TickNotation notation = gui::TickNotation::Plain)
        : gui::ScalarTicker(axis, notation), ticks_(std::move(ticks)) {}
    // The ticker for `axis` that keeps the notation of the axis's present one.
    static QSharedPointer<ListTicker> for_axis(QCPAxis* axis, QVector<double> ticks);
    const QVector<double>& ticks() const { return ticks_; }

  protected:
    QVector<double> createTickVector(double tickStep, const QCPRange& range) override;
    int getSubTickCount(double tickStep) override;

  private:
    QVector<double> ticks_;
};

// The ticks an axis shows for its present range (its ticker's choice, with one
// tick beyond each end).
std::vector<double> axis_ticks(QCPAxis* axis);

// Closes the window; failures are ignored.
void close_fig(gui::FigureWindow* figure) noexcept;

// "Parametric plot: " + y_label: y against x as a blue line with circle
// markers. Not brought to the front.
gui::FigureWindow* plot_parametric(std::span<const double> x, const std::string& x_label,
                                   std::span<const double> y, const std::string& y_label);

}  // namespace vantorel::plot_routines
