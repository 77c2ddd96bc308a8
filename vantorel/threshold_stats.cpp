/*
 * Sorts events into the regions that a threshold tool forms around X and Y, and turns them into
 * counts, concentrations, fractions, medians and label texts. region_stats counts with
 * count_regions and passes each count to make_stat, while region_median selects its events through
 * region_of. Both paths must therefore keep the same region numbers and the same strict
 * comparisons, or a median would be shown beside the count of another region. The text functions
 * only format values they are given.
 */
#include "vantorel/threshold_stats.h"

#include "vantorel/util/pyformat.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantorel::threshold_stats {

std::size_t region_count(ToolKind kind) {
    return kind == ToolKind::Quadrant ? 4 : 2;
}

// Quadrants are numbered counterclockwise from the upper right: 0 upper right, 1 upper left, 2
// lower left, 3 lower right. An event exactly on a threshold that the tool uses, or with NaN
// there, belongs to no region and gives -1. With X = 5 and Y = 5, the point (7, 3) gives 3 and (5,
// 9) gives -1.
int region_of(ToolKind kind, double x, double y, double X, double Y) {
    switch (kind) {
        case ToolKind::Quadrant:
            if (x > X) {
                if (y > Y) return 0;
                if (y < Y) return 3;
            } else if (x < X) {
                if (y > Y) return 1;
                if (y < Y) return 2;
            }
            return -1;
        case ToolKind::OverUnder:
            if (y > Y) return 0;
            if (y < Y) return 1;
            return -1;
        case ToolKind::LeftRight:
            if (x > X) return 0;
            if (x < X) return 1;
            return -1;
    }
    return -1;
}

// Repeats the rules of region_of in one loop for each tool, adding the comparisons as 0 or 1; the
// order of the returned counts is the region number. A change to the rules has to be made in both
// functions.
std::vector<std::int64_t> count_regions(ToolKind kind, std::span<const double> x,
                                        std::span<const double> y, double X, double Y) {
    std::vector<std::int64_t> counts(region_count(kind), 0);
    switch (kind) {
        case ToolKind::Quadrant: {
            // Only events with both coordinates can be placed in a quadrant, so the surplus of a
            // longer list is ignored.
            const std::size_t n = std::min(x.size(), y.size());
            std::int64_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const double xi = x[i], yi = y[i];
                // On a line both tests of that axis are false and nothing is added, so the four
                // counts can sum to less than n.
                const bool right = xi > X, left = xi<X, up = yi> Y, down = yi < Y;
                c0 += right && up;
                c1 += left && up;
                c2 += left && down;
                c3 += right && down;
            }
            counts = {c0, c1, c2, c3};
            break;
        }
        case ToolKind::OverUnder: {
            std::int64_t over = 0, under = 0;
            // Reads y alone, which is why region_stats can accept an empty x for this tool.
            for (double v : y) {
                over += v > Y;
                under += v < Y;
            }
            counts = {over, under};
            break;
        }
        case ToolKind::LeftRight: {
            std::int64_t right = 0, left = 0;
            for (double v : x) {
                right += v > X;
                left += v < X;
            }
            counts = {right, left};
            break;
        }
    }
    return counts;
}

RegionStat make_stat(std::int64_t count, std::size_t n_included, double measured_volume) {
    RegionStat s;
    s.count = count;
    // A volume of zero, below zero or NaN gives a NaN concentration instead of infinity or a
    // negative number. With 50 events in a volume of 0.002 the result is 25000.
    s.concentration = measured_volume > 0.0 ? static_cast<double>(count) / measured_volume
                                            : std::numeric_limits<double>::quiet_NaN();
    s.fraction =
        n_included > 0 ? static_cast<double>(count) / static_cast<double>(n_included) : 0.0;
    return s;
}

std::vector<RegionStat> region_stats(ToolKind kind, std::span<const double> x,
                                     std::span<const double> y, double X, double Y,
                                     double measured_volume) {
    // Fractions refer to all included events, not to the sum of the regions: with 10 events, one
    // of them on the threshold, they add up to 0.9.
    const auto counts = count_regions(kind, x, y, X, Y);
    // The number of included events is the length of the x list.
    const std::size_t n = kind == ToolKind::OverUnder && x.empty() ? y.size() : x.size();
    std::vector<RegionStat> out;
    out.reserve(counts.size());
    for (auto c : counts)
        out.push_back(make_stat(c, n, measured_volume));
    return out;
}

// Takes the median along one axis only: x for LeftRight, y for the other two tools, Quadrant
// included. A region without events gives no value.
std::optional<double> region_median(ToolKind kind, int region, std::span<const double> x,
                                    std::span<const double> y, double X, double Y) {
    std::vector<double> values;
    const bool use_x = kind == ToolKind::LeftRight;
    const std::span<const double> src = use_x ? x : y;
    for (std::size_t i = 0; i < src.size(); ++i) {
        // For OverUnder and LeftRight, region_of ignores the other coordinate, so the 0.0 that
        // fills in for a short list has no effect there.
        const double xi = use_x ? src[i] : (i < x.size() ? x[i] : 0.0);
        const double yi = use_x ? (i < y.size() ? y[i] : 0.0) : src[i];
        if (region_of(kind, xi, yi, X, Y) == region) values.push_back(src[i]);
    }
    if (values.empty()) return std::nullopt;
    const std::size_t mid = values.size() / 2;
    // Only a partial sort is needed: the element at mid lands in its sorted place with nothing
    // larger before it. For an even count the lower middle value is thus the maximum of the front
    // part. {4, 1, 3, 2} has mid = 2, hi = 3 and lo = 2, which gives 2.5.
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid),
                     values.end());
    const double hi = values[mid];
    if (values.size() % 2 == 1) return hi;
    const double lo =
        *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
    return (lo + hi) / 2.0;
}

std::string format_threshold(double value) {
    // Read as a Python format, this keeps three significant digits and, through "#", trailing
    // zeros: 5 becomes "5.00".
    return pyformat::format("#.3g", value);
}

std::string region_label(const RegionStat& stat) {
    // The text says per mL without converting, so the volume given to make_stat must be in mL. A
    // fraction of 0.25 reads "25.0%".
    return pyformat::format("0.1E", stat.concentration) + "/mL (" +
           pyformat::format("0.1%", stat.fraction) + ")";
}

std::string mfi_region_label(const RegionStat& stat, std::optional<double> median,
                             std::string_view units) {
    // An empty region has no median and shows "N/A" without units.
    const std::string mfi =
        median ? format_threshold(*median) + " " + std::string(units) : std::string("N/A");
    return region_label(stat) + ", MFI=" + mfi;
}

std::string quadrant_vertical_text(double X, std::string_view units) {
    // The threshold stands above "FL+" here; left_right_text puts "FL+" on top. Both start each
    // line with a space, unlike quadrant_horizontal_text.
    return " " + format_threshold(X) + " " + std::string(units) + "\n FL+";
}

std::string quadrant_horizontal_text(double Y, std::string_view units) {
    return "FL+\n" + format_threshold(Y) + " " + std::string(units);
}

std::string over_under_text(double Y, std::string_view units) {
    return format_threshold(Y) + " " + std::string(units);
}

std::string left_right_text(double X, std::string_view units) {
    return " FL+\n " + format_threshold(X) + " " + std::string(units);
}

}  // namespace vantorel::threshold_stats
