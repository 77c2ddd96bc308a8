// Counting of the included events of a data set in the regions of a threshold
// tool (quadrant crosshair, over-under line, left-right line), the region
// statistics the tools keep, and the texts they write. Everything is computed
// from the events themselves, never from what a plot shows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::threshold_stats {

inline constexpr std::size_t TOO_MANY_DATASETS_THR = 6;
inline constexpr const char* TOO_MANY_DATASETS_STR = "Overlay < 6 datasets to see metrics...";

enum class ToolKind { Quadrant, OverUnder, LeftRight };

// 4 for the quadrant tool, 2 for the others.
std::size_t region_count(ToolKind kind);

// The region of one event for the threshold (X, Y), or -1 when it lies on a
// line or a value it needs is not a number. Quadrant: 0 upper right, 1 upper
// left, 2 lower left, 3 lower right; over-under: 0 over, 1 under (y only);
// left-right: 0 right, 1 left (x only). Comparisons are strict.
int region_of(ToolKind kind, double x, double y, double X, double Y);

// Events per region in one pass; `x` and `y` are the included events' values
// (a tool that reads only one of them may get an empty span for the other).
std::vector<std::int64_t> count_regions(ToolKind kind, std::span<const double> x,
                                        std::span<const double> y, double X, double Y);

// One region of one data set.
struct RegionStat {
    double concentration = 0.0;  // events per mL
    double fraction = 0.0;       // of the data set's included events, 0..1
    std::int64_t count = 0;
};

// count / volume and count / n_included. A data set without included events
// has fraction 0; a volume that is not above 0 (or not a number) gives a
// concentration that is not a number.
RegionStat make_stat(std::int64_t count, std::size_t n_included, double measured_volume);

// All regions of one data set.
std::vector<RegionStat> region_stats(ToolKind kind, std::span<const double> x,
                                     std::span<const double> y, double X, double Y,
                                     double measured_volume);

// The median of the values of one region (x for left-right, y for
// over-under); nothing for an empty region.
std::optional<double> region_median(ToolKind kind, int region, std::span<const double> x,
                                    std::span<const double> y, double X, double Y);

// ---- texts ----------------------------------------------------------------

// General format, three significant digits, trailing zeros kept: 0.500, 12.0,
// 1.23e+03.
std::string format_threshold(double value);
// "1.2E+07/mL (12.0%)"
std::string region_label(const RegionStat& stat);
// "1.2E+07/mL (12.0%), MFI=0.500 V", MFI "N/A" for an empty region.
std::string mfi_region_label(const RegionStat& stat, std::optional<double> median,
                             std::string_view units);

// The value labels of the lines. The quadrant tool has two: the vertical
// line's (" X unit\n FL+") and the horizontal line's ("FL+\nY unit").
std::string quadrant_vertical_text(double X, std::string_view units);
std::string quadrant_horizontal_text(double Y, std::string_view units);
std::string over_under_text(double Y, std::string_view units);
std::string left_right_text(double X, std::string_view units);

}  // namespace vantorel::threshold_stats
