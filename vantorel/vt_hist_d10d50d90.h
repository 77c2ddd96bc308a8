// D10, D50 and D90 of a CSD over a range: the diameters below which 10, 50 and
// 90 % of the particles of the range lie, the dimer diameter 2^(1/3) x D50 and
// the fraction of aggregates above it, with the cumulative curve.
#pragma once

#include "vantorel/vt_hist_integral.h"

#include <vector>

namespace vantorel {

namespace vt_hist_d10d50d90 {
inline constexpr double DIMER_FACTOR = 1.2599210498948732;  // 2^(1/3)
// numpy.interp: straight lines between the points, 0 outside them.
std::vector<double> interp_zero_outside(std::span<const double> x, std::span<const double> xp,
                                        std::span<const double> fp);
}  // namespace vt_hist_d10d50d90

class vantorelHistD10D50D90 : public HistRangeBase {
  public:
    vantorelHistD10D50D90(std::shared_ptr<const VantorelHist> hist, double x1, double x2,
                          bool vnorm = false);

    double int_CSD() const { return integral.value; }
    const vt_hist::ErrPair& int_CSD_err() const { return integral.err; }
    std::optional<long long> int_CSD_N() const { return integral.count; }

    // Without particle values in the range (or a cumulative curve that never
    // rises above 0) there are no D values, dimer diameter or fraction.
    std::optional<double> d10, d50, d90, d_dimer, agg_pct;
    std::size_t fine_x_grid_n = 0;
    std::vector<double> fine_x_grid;
    std::vector<double> norm_cum_vals;  // 0..1 on fine_x_grid
    std::vector<double> interp_CSD;     // difference CSDs only

    // D values without value read "N/A".
    std::string label_text(const std::string& file_name = {}) const override;
};

}  // namespace vantorel
