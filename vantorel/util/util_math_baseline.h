// Statistics of the baseline noise: the interquartile outlier fences, a
// histogram centred on its peak, the zero-baseline Gaussian fit of that
// histogram, and the pooling of per-record baseline statistics.
#pragma once

#include <array>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vantorel::util_math {

// Raised when a baseline histogram cannot be made (no values, or a range of
// zero width) or its Gaussian fit does not converge.
class BaselineFitError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The values v with q1 - multiplier*IQR <= v <= q3 + multiplier*IQR, in their
// order (q1, q3: linearly interpolated 25th and 75th percentiles).
std::vector<double> remove_outliers_iqr(std::span<const double> values, double multiplier = 1.5);

struct CenteredHisto {
    std::vector<double> centers;
    std::vector<double> values;  // counts, or densities when normalised
};

// Histogram of `yvals` (outliers removed) re-binned over the peak bin's centre
// +/- 3 count-weighted standard deviations of the first histogram's centres.
// Throws BaselineFitError when either range has zero width or nbins < 1.
CenteredHisto get_centered_histo_gaussian(std::span<const double> yvals, int nbins,
                                          bool normalize = false);

struct GaussianFitAtMax {
    std::vector<double> fit_x;  // 10 x number of points, min..max of x
    std::vector<double> fit_y;  // the fitted model at fit_x
    double mean = 0.0;          // fitted centre
    double width = 0.0;         // fitted width (no factor 1/2 in the exponent)
};

// Least-squares fit of y = h * exp(-((x - c) / w)^2). Throws BaselineFitError
// when the fit does not converge (or has fewer points than parameters).
GaussianFitAtMax fit_to_gaussian_at_max(std::span<const double> data_x,
                                        std::span<const double> data_y);

// One record's baseline statistics: the number of baseline events and the
// means and standard deviations of diameter, FL1, FL2, FL3.
struct BaselineStatsTuple {
    double count = 0.0;
    std::array<double, 4> means{};
    std::array<double, 4> stds{};
};

// Pooled (means, stds) per channel over the tuples whose mean of that channel
// is a number; NaN for a channel that no tuple has.
std::pair<std::array<double, 4>, std::array<double, 4>> combine_baseline_stats(
    std::span<const BaselineStatsTuple> stats);

}  // namespace vantorel::util_math
