// The plot constants and the Qt-free part of the plot routines: figure sizes,
// resolution, default band-pass wavelengths, event colours, the per-channel
// colour list, tick lists holding the axis limits, and the data extents and
// quantile ranges over the lines of an axes. The window side is in
// vantorel/gui/plot_routines.h (same namespace).
#pragma once

#include "vantorel/named_colors.h"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vantorel {
class VantorelData;
}

namespace vantorel::plot_routines {

inline constexpr int DEFAULT_DPI = 100;
inline constexpr double DEFAULT_FIGX = 9.0;
inline constexpr double DEFAULT_FIGY = 5.2;

// Width and height in inches.
struct FigSize {
    double width = DEFAULT_FIGX;
    double height = DEFAULT_FIGY;
};
inline constexpr FigSize DEFAULT_FIG_SIZE{DEFAULT_FIGX, DEFAULT_FIGY};
inline constexpr FigSize LIVE_RAW_FIG_SIZE{7.0, 4.0};
inline constexpr FigSize LIVE_CSD_FIG_SIZE{7.0, 5.0};

// Marker size of the event scatters.
inline constexpr int DOT_SIZE = 4;

inline constexpr std::array<double, 3> DEFAULT_CHANNEL_BAND_WAVELENGTHS{525.0, 575.0, 695.0};

inline constexpr const char* INCLUDED_EVENTS_COLOR = "b";
inline constexpr const char* EXCLUDED_EVENTS_COLOR = "gray";
inline constexpr const char* INCLUDED_BACKGROUND_COLOR = "lightgreen";
inline constexpr const char* EXCLUDED_BACKGROUND_COLOR = "green";
inline constexpr const char* INCLUDED_EVENTS_COLOR_LIGHT = "steelblue";
inline constexpr const char* EXCLUDED_EVENTS_COLOR_LIGHT = "lightgrey";
inline constexpr const char* INCLUDED_BACKGROUND_COLOR_LIGHT = "paleturquoise";
inline constexpr const char* EXCLUDED_BACKGROUND_COLOR_LIGHT = "darkseagreen";

// Process-wide plot defaults that both programs set at start-up.
inline constexpr std::size_t PATH_CHUNK_SIZE = 20000;  // points per drawn path chunk

inline constexpr const char* kBandWavelengthFailure =
    "Could not get band pass wavelengths from this dataset, using defaults.";

// What the per-channel colours read of a record: how many channels it has
// (true entries of fluor_config) and the band centre of FL1..FL3 in nm (a
// channel without value keeps its default colour).
struct ChannelBands {
    std::size_t n_channels = 0;
    std::array<std::optional<double>, 3> centers{};
};

// Entry 0 "b" for the electrical channel, entries 1..3 the colours of FL1..FL3.
// Without bands, the colours of the default wavelengths. A centre that is not a
// finite number prints the failure line and ends the list as far as it was
// filled.
std::vector<named_colors::ColorSpec> get_channel_plot_colors(
    const std::optional<ChannelBands>& bands = std::nullopt);
// The same for a record, or the first of `list` when there is none.
std::vector<named_colors::ColorSpec> get_channel_plot_colors(
    const VantorelData* data, std::span<const std::shared_ptr<VantorelData>> list = {});

// The tick list holding both limits (lower, upper): ticks closer than a tenth
// of the span to a limit that is not a tick give way to it; sorted ascending.
std::vector<double> get_ticks_for_custom_plotting(std::array<double, 2> limits,
                                                  std::span<const double> ticks);

// The x and y values of one drawn line.
struct LineData {
    std::span<const double> x;
    std::span<const double> y;
};
using Range = std::array<double, 2>;

// ([x min, x max], [y min, y max]) over the lines, each axis keeping only values
// above 0 unless zero is included for it; a line with nothing left on either
// axis is passed over; [0, 0] for an axis when no line gave values. Without
// lines, `current` (the axes' limits).
std::pair<Range, Range> data_extents(std::span<const LineData> lines, bool include_zero_x,
                                     bool include_zero_y, std::pair<Range, Range> current);

// Quantile ranges (linear interpolation) of the lines' x and y values from
// (1 - quantile_percent) / 2 to its complement; see the window side for the rules.
std::pair<Range, Range> data_quantile_thresholds(std::span<const LineData> lines,
                                                 double quantile_percent, bool include_zero_x,
                                                 bool include_zero_y,
                                                 std::pair<Range, Range> current);

// The q-quantile (0..1) of the values by linear interpolation between ordered
// values. Throws std::invalid_argument for no values.
double quantile(std::vector<double> values, double q);

}  // namespace vantorel::plot_routines
