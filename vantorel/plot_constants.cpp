/*
 * Builds the colour list for the channels, the tick list that holds the axis limits, and the value
 * ranges of a set of lines. Both colour overloads start from the same four default entries and
 * overwrite those whose band centre can be read, so a caller gets a full list even after a
 * failure. The range functions share one filter for values that cannot be drawn, but data_extents
 * works line by line while data_quantile_thresholds pools the lines first. No state is kept
 * between calls; the only side effect is the printed failure line.
 */
#include "vantorel/plot_constants.h"

#include "vantorel/data.h"
#include "vantorel/data_keys.h"
#include "vantorel/styles.h"
#include "vantorel/util/console.h"
#include "vantorel/util/util_math.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vantorel::plot_routines {

namespace nc = named_colors;

namespace {

// Gives four entries: the events colour at index 0, then one per default wavelength. Callers write
// to colors[k + 1] for k up to 2 without a bounds check, so the list must keep this length.
std::vector<nc::ColorSpec> default_channel_colors() {
    std::vector<nc::ColorSpec> out;
    out.emplace_back(std::string(INCLUDED_EVENTS_COLOR));
    for (double w : DEFAULT_CHANNEL_BAND_WAVELENGTHS)
        out.emplace_back(styles::wavelength_to_rgb_rich2(w));
    return out;
}

struct ConversionFailure {};

}  // namespace

std::vector<nc::ColorSpec> get_channel_plot_colors(const std::optional<ChannelBands>& bands) {
    auto colors = default_channel_colors();
    if (!bands) return colors;
    // The cap keeps k inside the three centres and k + 1 inside the four colours; n_channels = 5
    // still gives n = 3.
    const std::size_t n = std::min<std::size_t>(bands->n_channels, 3);
    for (std::size_t k = 0; k < n; ++k) {
        const auto& c = bands->centers[k];
        if (!c) continue;
        if (!std::isfinite(*c)) {
            console::print(kBandWavelengthFailure);
            return colors;
        }
        colors[k + 1] = styles::wavelength_to_rgb_rich2(*c);
    }
    return colors;
}

std::vector<nc::ColorSpec> get_channel_plot_colors(
    const VantorelData* data, std::span<const std::shared_ptr<VantorelData>> list) {
    // A null first element leaves data null, and the next line then gives the defaults.
    if (!data && !list.empty()) data = list.front().get();
    if (!data) return get_channel_plot_colors(std::nullopt);

    ChannelBands bands;
    if (const DataValue* fc = data->find(keys::fluor_config)) {
        if (auto vals = as_reals(*fc)) {
            // Only the number of set entries matters, not their positions: it decides how many of
            // the centre keys, from the first on, are read. NaN needs its own test because it
            // compares unequal to 0.
            for (double v : *vals)
                if (v != 0.0 && !std::isnan(v)) ++bands.n_channels;
        }
    }
    const std::string_view center_keys[3] = {keys::fl1_center, keys::fl2_center, keys::fl3_center};
    // Centres are read in channel order; a centre that cannot be read stops the
    // list there, so the entries before it keep their record colour.
    auto colors = default_channel_colors();
    const std::size_t n = std::min<std::size_t>(bands.n_channels, 3);
    for (std::size_t k = 0; k < n; ++k) {
        const DataValue* v = data->find(center_keys[k]);
        // A missing or empty centre is no failure: the entry keeps its default and the loop goes
        // on.
        if (!v || is_none(*v)) continue;
        const auto w = as_real(*v);
        // A stored bool is refused by its type, whether or not as_real yields a number for it.
        if (!w || !std::isfinite(*w) || std::holds_alternative<bool>(*v)) {
            console::print(kBandWavelengthFailure);
            return colors;
        }
        colors[k + 1] = styles::wavelength_to_rgb_rich2(*w);
    }
    return colors;
}

std::vector<double> get_ticks_for_custom_plotting(std::array<double, 2> limits,
                                                  std::span<const double> ticks) {
    auto has = [&](double v) { return std::find(ticks.begin(), ticks.end(), v) != ticks.end(); };
    std::vector<double> out(ticks.begin(), ticks.end());
    // With both limits present the ticks go back as given, in their own order; sorting happens
    // only after a limit was added.
    if (has(limits[0]) && has(limits[1])) return out;
    // For limits 50 and 950 this is 90, so a tick at 0, 50 away, gives way to 50, while 200 stays.
    const double d = 0.1 * (limits[1] - limits[0]);
    if (!has(limits[0])) out = util_math::add_to_list_with_min_diff(out, limits[0], d);
    if (!has(limits[1])) out = util_math::add_to_list_with_min_diff(out, limits[1], d);
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

// Drops NaN in either mode, which the min, max and nth_element calls on the result rely on. With
// include_zero, negative values pass as well, not just 0.
std::vector<double> kept(std::span<const double> v, bool include_zero) {
    std::vector<double> out;
    out.reserve(v.size());
    for (double a : v) {
        if (std::isnan(a)) continue;  // not drawn
        if (include_zero || a > 0.0) out.push_back(a);
    }
    return out;
}

}  // namespace

std::pair<Range, Range> data_extents(std::span<const LineData> lines, bool include_zero_x,
                                     bool include_zero_y, std::pair<Range, Range> current) {
    if (lines.empty()) return current;
    bool any = false;
    Range xr{0.0, 0.0}, yr{0.0, 0.0};
    for (const auto& line : lines) {
        const auto xs = kept(line.x, include_zero_x);
        const auto ys = kept(line.y, include_zero_y);
        if (xs.empty() || ys.empty()) continue;
        const auto [xmin, xmax] = std::minmax_element(xs.begin(), xs.end());
        const auto [ymin, ymax] = std::minmax_element(ys.begin(), ys.end());
        // The first usable line sets the ranges outright; merging it into the initial zeros would
        // pull 0 into every result.
        if (!any) {
            xr = {*xmin, *xmax};
            yr = {*ymin, *ymax};
            any = true;
        } else {
            xr = {std::min(xr[0], *xmin), std::max(xr[1], *xmax)};
            yr = {std::min(yr[0], *ymin), std::max(yr[1], *ymax)};
        }
    }
    return {xr, yr};
}

// Takes its values by copy because nth_element reorders them. They must hold no NaN, and q must
// lie in 0..1 or the index leaves the array.
double quantile(std::vector<double> values, double q) {
    if (values.empty()) throw std::invalid_argument("quantile of no values");
    // For 1, 2, 3, 4 and q = 0.5, pos is 1.5, so lo = 1, hi = 2, frac = 0.5 and the result is 2.5.
    const double pos = q * static_cast<double>(values.size() - 1);
    const auto lo = static_cast<std::size_t>(std::floor(pos));
    const std::size_t hi = std::min(lo + 1, values.size() - 1);
    const double frac = pos - static_cast<double>(lo);
    // The two order statistics of the sorted values, without sorting them all.
    const auto at_lo = values.begin() + static_cast<std::ptrdiff_t>(lo);
    std::nth_element(values.begin(), at_lo, values.end());
    const double v_lo = *at_lo;
    // After nth_element nothing behind at_lo is smaller than it, so the smallest value there is
    // the next in order. When lo is the last index, hi equals lo and the empty tail is not
    // searched.
    const double v_hi = hi == lo ? v_lo : *std::min_element(at_lo + 1, values.end());
    return v_lo + (v_hi - v_lo) * frac;
}

std::pair<Range, Range> data_quantile_thresholds(std::span<const LineData> lines,
                                                 double quantile_percent, bool include_zero_x,
                                                 bool include_zero_y,
                                                 std::pair<Range, Range> current) {
    if (lines.empty()) return current;
    // 0.98 gives q0 = 0.01 and q1 = 0.99, leaving out one percent at each end.
    const double q0 = (1.0 - quantile_percent) / 2.0;
    const double q1 = 1.0 - q0;
    std::vector<double> xs, ys;
    for (const auto& line : lines) {
        if (line.x.empty() || line.y.empty()) continue;
        xs.insert(xs.end(), line.x.begin(), line.x.end());
        ys.insert(ys.end(), line.y.begin(), line.y.end());
    }
    // Filters each axis on its own after pooling, so a line whose y values all drop out still
    // counts for x, unlike in data_extents.
    auto range_of = [&](const std::vector<double>& all, bool include_zero) -> Range {
        const auto k = kept(all, include_zero);
        if (!k.empty()) return {quantile(k, q0), quantile(k, q1)};
        // When no value is above 0, the plain minimum and maximum of the non-NaN values stand in
        // for quantiles.
        const auto finite = kept(all, true);
        if (!finite.empty()) {
            const auto [mn, mx] = std::minmax_element(finite.begin(), finite.end());
            return {*mn, *mx};
        }
        return {0.0, 1.0};
    };
    return {range_of(xs, include_zero_x), range_of(ys, include_zero_y)};
}

}  // namespace vantorel::plot_routines
