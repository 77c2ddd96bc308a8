// NumPy and Python number semantics that the analysis code relies on, written
// once so that every module gets the same results as the reference tools:
// sums, means and standard deviations with NumPy's pairwise summation,
// histograms with the last bin closed, linear-interpolation percentiles,
// medians, evenly spaced values, gradients, Python's rounding and Python's
// floor division and modulo.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vantorel::pynum {

// numpy.sum of a contiguous float64 array (pairwise summation, same order of
// additions, so the same bits). 0 for no values.
double sum(std::span<const double> a);

// numpy.mean; NaN for no values.
double mean(std::span<const double> a);

// numpy.std with ddof 0 (population); NaN for no values.
double std_dev(std::span<const double> a);

// numpy.histogram. `counts` has one entry per bin; `edges` one more. A value
// equal to the last edge falls in the last bin; every other bin is half open.
struct Histogram {
    std::vector<double> counts;
    std::vector<double> edges;
};

// `bins` equal-width bins over [min, max] of the data; an all-equal range is
// widened to [v - 0.5, v + 0.5], no data gives [0, 1]. Throws
// std::invalid_argument for bins == 0 or a range that is not finite (NaN or
// infinite values).
Histogram histogram(std::span<const double> data, std::size_t bins);

// Bins on the given edges (non-decreasing, at least one). Values outside the
// edges and NaN are not counted. Throws std::invalid_argument for no edges or
// decreasing edges.
Histogram histogram(std::span<const double> data, std::span<const double> edges);

// The counts of histogram(data, edges), the same values bit for bit, found
// through a table over the leading bits of the value instead of a search per
// value. Build once per set of edges; count() may run on several threads.
class EdgeBinner {
  public:
    // Throws std::invalid_argument as histogram(data, edges) does.
    explicit EdgeBinner(std::span<const double> edges);
    std::size_t nbins() const { return edges_.empty() ? 0 : edges_.size() - 1; }
    // Adds the counts of `data` to `counts` (nbins() entries).
    void add_counts(std::span<const double> data, std::span<double> counts) const;
    std::vector<double> counts(std::span<const double> data) const;

  private:
    std::size_t bin_of(double v) const;
    std::vector<double> edges_;
    std::vector<std::uint32_t> table_;  // per key from key_lo_: bin at the key's smallest value
    std::uint64_t key_lo_ = 0;
    double table_lo_ = 0;  // values from here up to the last edge use the table
};

// histogram(data, edges).counts through an EdgeBinner.
std::vector<double> histogram_counts(std::span<const double> data, std::span<const double> edges);

// numpy.quantile / numpy.percentile with the default "linear" method. q in
// [0, 1] (quantile) or [0, 100] (percentile); NaN in the data gives NaN.
// Throw std::invalid_argument for no data or q out of range.
double quantile(std::span<const double> a, double q);
std::vector<double> quantile(std::span<const double> a, std::span<const double> qs);
double percentile(std::span<const double> a, double q);
std::vector<double> percentile(std::span<const double> a, std::span<const double> qs);

// numpy.median (by selection, not by a full sort); NaN for no values or when
// a value is NaN.
double median(std::span<const double> a);

// numpy.linspace(start, stop, num) with both ends included.
std::vector<double> linspace(double start, double stop, std::size_t num);

// numpy.gradient(f, dx): central differences inside, first differences at the
// ends. Throws std::invalid_argument for fewer than two values.
std::vector<double> gradient(std::span<const double> f, double dx = 1.0);

// The most frequent value, the smallest of them on a tie (scipy.stats.mode);
// NaN for no values or when a value is NaN.
double mode(std::span<const double> a);

// Python round(x): the nearest integer, halves to even, as a double (never
// -0.0; infinite and NaN values come back unchanged).
double round(double x);

// Python round(x, ndigits): x rounded to ndigits decimal places (negative
// ndigits round to tens, hundreds, ...), correctly rounded on x's exact value
// with halves to even, so round(2.675, 2) is 2.67.
double round(double x, int ndigits);

// Python's // and % (the result of % has the sign of the divisor). Throw
// std::domain_error on division by zero.
double floordiv(double a, double b);
double mod(double a, double b);

// Integers: computed in the common type, made signed when either operand is
// signed (as in Python, -7 // 2u is -4).
template <std::integral A, std::integral B>
using DivType =
    std::conditional_t<std::is_signed_v<A> || std::is_signed_v<B>,
                       std::make_signed_t<std::common_type_t<A, B>>, std::common_type_t<A, B>>;

template <std::integral A, std::integral B>
DivType<A, B> floordiv(A a, B b) {
    using T = DivType<A, B>;
    const T x = static_cast<T>(a), y = static_cast<T>(b);
    if (y == 0) throw std::domain_error("integer division or modulo by zero");
    T q = x / y;
    if constexpr (std::is_signed_v<T>) {
        if ((x % y != 0) && ((x < 0) != (y < 0))) --q;
    }
    return q;
}

template <std::integral A, std::integral B>
DivType<A, B> mod(A a, B b) {
    using T = DivType<A, B>;
    const T x = static_cast<T>(a), y = static_cast<T>(b);
    if (y == 0) throw std::domain_error("integer division or modulo by zero");
    T r = x % y;
    if constexpr (std::is_signed_v<T>) {
        if (r != 0 && ((r < 0) != (y < 0))) r += y;
    }
    return r;
}

// Python float() of a text (blanks around it, signs, "1e-4", "1_000.5",
// "inf", "nan"); std::invalid_argument when it is not a number.
double parse_python_float(std::string_view text);

// Python int() of a text in base 10 (blanks around it, a sign, single
// underscores between digits); std::invalid_argument when it is not an
// integer, std::out_of_range beyond 64 bits.
long long parse_python_int(std::string_view text);

}  // namespace vantorel::pynum
