// Plain numeric helpers without state: cumulative fractions, the blanking of
// curves for logarithmic plots, dotted version comparison, the noise power
// spectral density, a matrix invertibility test, the photodiode gain curve, a
// plane fit, PCHIP interpolation and the insertion of axis limits into tick
// lists.
#pragma once

#include <Eigen/Dense>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel::util_math {

// (grid of n points from x1 to x2, both ends included; fraction of the values
// inside [x1, x2] that are at most each grid point). All fractions are 0 when
// no value is inside.
std::pair<std::vector<double>, std::vector<double>> get_cumulant_curve_from_values(
    std::span<const double> values, double x1, double x2, int n = 100);

// The fraction (0 to 1) of the values that are at most x; NaN for no values.
double cumulant_at_x(std::span<const double> values, double x);

// |a - b| <= max(rel_tol * max(|a|, |b|), abs_tol); equal values (also equal
// infinities) are close, NaN is close to nothing.
bool isclose(double a, double b, double rel_tol = 1e-09, double abs_tol = 0.0);

// A copy with every value at or below 0 replaced by NaN.
std::vector<double> zero_and_negative_to_nan(std::span<const double> values);

// A copy of the fine curve yy (at xx) with NaN over every stretch of the
// coarse points (x, y) that is not positive or holds an isolated positive
// point, from the coarse point before the stretch to the one after it.
// Throws std::invalid_argument for fewer than two coarse points or sizes that
// do not match.
std::vector<double> non_positive_and_isolated_ranges_to_nan(std::span<const double> xx,
                                                            std::span<const double> yy,
                                                            std::span<const double> x,
                                                            std::span<const double> y);

// 1 when the dotted version v is at least v0, 0 when it is older, -1 (with a
// console line) when a part reached by the comparison is not an integer. The
// shorter version counts as padded with zeros.
int compare_software_version(std::string_view v, std::string_view v0);

// c*x + b*x^a
double func_powerlaw2(double x, double a, double b, double c);
std::vector<double> func_powerlaw2(std::span<const double> x, double a, double b, double c);

// True when the 2-norm condition number of the square matrix m is below
// 1/DBL_EPSILON (2^52); false for a singular, non-square, empty or non-finite
// matrix.
bool check_matrix_invertible(const Eigen::MatrixXd& m);

// Welch's averaged periodogram (periodic Hann window, segments without
// overlap, no detrending, one-sided density in signal units^2/Hz) with a
// segment length of the largest power of two not above the signal length,
// or not above min(length, int(2*Fs/minfreq)) when minfreq is given. The 0 Hz
// element is dropped. Returns (frequencies in Hz, density). Throws
// std::invalid_argument for an empty signal or a minfreq that leaves no
// segment length.
std::pair<std::vector<double>, std::vector<double>> nps(std::span<const double> signal, double Fs,
                                                        std::optional<double> minfreq = {});

// Least-squares plane z = a*x + b*y + c through points (x, y, z), as (a, b, c)
// (the minimum-norm solution when the points do not fix a plane).
std::array<double, 3> fit_plane_to_points(std::span<const std::array<double, 3>> points);

// a*x + b*y + c rounded to the nearest integer, halves to even.
std::int64_t get_z_from_xy_and_plane_basis(std::array<double, 2> xy, std::array<double, 3> abc);

// Monotone cubic (shape-preserving, PCHIP) interpolation through (x, y), x
// ascending, at xnew; straight lines for two points, NaN for fewer. The end
// derivatives are the usual one-sided three-point ones, limited to keep the
// shape.
std::vector<double> pchip_interpolate(std::span<const double> x, std::span<const double> y,
                                      std::span<const double> xnew);

// The values at least |min_diff| from x, in their order, followed by x.
std::vector<double> add_to_list_with_min_diff(std::span<const double> values, double x,
                                              double min_diff);

}  // namespace vantorel::util_math
