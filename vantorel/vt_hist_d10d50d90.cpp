/*
 * Computes the D values and the aggregate fraction in one constructor, from the range, CSD and
 * integral that the base class has already set up. For a plain CSD they are quantiles of the
 * particle values in the range. For a subtracted CSD the binned curve is interpolated on a fine
 * grid, summed up and read where it comes closest to 10, 50 and 90 %. The label prints whatever
 * was found.
 */
#include "vantorel/vt_hist_d10d50d90.h"

#include "vantorel/util/pyformat.h"
#include "vantorel/util/pynum.h"
#include "vantorel/util/util_math.h"

#include <algorithm>
#include <cmath>

namespace vantorel {

namespace vt_hist_d10d50d90 {

// xp must increase and fp must be as long as xp. upper_bound gives xp[k] <= v < xp[j], so the
// slope does not divide by zero. With xp {10, 20}, fp {0, 4} and v = 15 the slope is 0.4 and the
// result 2.
std::vector<double> interp_zero_outside(std::span<const double> x, std::span<const double> xp,
                                        std::span<const double> fp) {
    std::vector<double> out(x.size(), 0.0);
    if (xp.empty()) return out;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double v = x[i];
        if (v < xp.front() || v > xp.back()) continue;
        auto it = std::upper_bound(xp.begin(), xp.end(), v);
        std::size_t j = static_cast<std::size_t>(it - xp.begin());
        // A v equal to the last point has no right neighbour, and fp[j] would lie past the end.
        if (j >= xp.size()) {
            out[i] = fp.back();
            continue;
        }
        const std::size_t k = j - 1;
        const double slope = (fp[j] - fp[k]) / (xp[j] - xp[k]);
        out[i] = slope * (v - xp[k]) + fp[k];
    }
    return out;
}

namespace {

// The first index of the smallest |a[i] - target|.
std::size_t nearest_index(std::span<const double> a, double target) {
    std::size_t best = 0;
    double best_d = std::abs(a[0] - target);
    for (std::size_t i = 1; i < a.size(); ++i) {
        const double d = std::abs(a[i] - target);
        if (d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

}  // namespace

}  // namespace vt_hist_d10d50d90

vantorelHistD10D50D90::vantorelHistD10D50D90(std::shared_ptr<const VantorelHist> hist, double x1,
                                             double x2, bool vnorm_)
    : HistRangeBase(std::move(hist), x1, x2, vnorm_) {
    using namespace vt_hist_d10d50d90;
    if (!sphist->subtracted_CSD) {
        std::vector<double> vals;
        for (double v : sphist->vals)
            if (fitx1 <= v && v <= fitx2) vals.push_back(v);
        fine_x_grid_n = 101;
        auto [grid, cum] = util_math::get_cumulant_curve_from_values(
            vals, fitx1, fitx2, static_cast<int>(fine_x_grid_n));
        fine_x_grid = std::move(grid);
        norm_cum_vals = std::move(cum);
        // The curve is stored before this return, so only the D values, dimer diameter and
        // fraction stay unset.
        if (vals.empty()) return;
        d10 = pynum::quantile(vals, 0.1);
        d50 = pynum::quantile(vals, 0.5);
        d90 = pynum::quantile(vals, 0.9);
        d_dimer = DIMER_FACTOR * *d50;
        agg_pct = 1.0 - util_math::cumulant_at_x(vals, *d_dimer);
        return;
    }
    fine_x_grid_n = 1001;
    fine_x_grid = pynum::linspace(fitx1, fitx2, fine_x_grid_n);
    const std::vector<double> y =
        vnorm ? sphist->return_transformed_CSD_values(true, false, false).y : sphist->CSD;
    interp_CSD = interp_zero_outside(fine_x_grid, sphist->xGrid, y);
    norm_cum_vals.assign(fine_x_grid_n, 0.0);
    // Entry i sums the points before it, so the curve starts at 0. The constant grid step is left
    // out because it cancels in the division by the maximum.
    double run = 0.0;
    for (std::size_t i = 1; i < fine_x_grid_n; ++i) {
        run += interp_CSD[i - 1];
        norm_cum_vals[i] = run;
    }
    // A difference can be negative, so the curve may fall again and its last entry need not be the
    // largest.
    const double top = *std::max_element(norm_cum_vals.begin(), norm_cum_vals.end());
    if (!(top > 0)) return;
    for (double& c : norm_cum_vals)
        c /= top;
    d10 = fine_x_grid[nearest_index(norm_cum_vals, 0.1)];
    d50 = fine_x_grid[nearest_index(norm_cum_vals, 0.5)];
    d90 = fine_x_grid[nearest_index(norm_cum_vals, 0.9)];
    // The dimer diameter snaps to the grid: over 0 to 100 with a D50 of 90, the target 113.4
    // becomes the last point, 100.
    const std::size_t k = nearest_index(fine_x_grid, DIMER_FACTOR * *d50);
    d_dimer = fine_x_grid[k];
    agg_pct = 1.0 - norm_cum_vals[k];
}

std::string vantorelHistD10D50D90::label_text(const std::string& file_name) const {
    auto d = [](const std::optional<double>& v) {
        return v ? pyformat::format("0.1f", *v) : std::string("N/A");
    };
    std::string s = file_name + "\n";
    s += "Conc.: " + vt_hist_integral::conc_text(integral.value, integral.err, vnorm) + " \n";
    s += "D10: " + d(d10) + "\n";
    s += "D50: " + d(d50) + "\n";
    s += "D90: " + d(d90);
    if (integral.count) s += "\nN: " + std::to_string(*integral.count);
    return s;
}

}  // namespace vantorel
