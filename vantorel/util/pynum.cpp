/*
 * Reproduces NumPy and Python arithmetic by following the same order of operations, since
 * regrouping floating-point steps would change the last bits. Sums, means and deviations all run
 * through one blocked pairwise summation. Quantiles and medians copy their input and reorder the
 * copy by selection, with percentiles scaled and handed on to the quantile code. Histograms locate
 * a bin by scaling, by binary search, or through EdgeBinner, whose constructor builds a lookup
 * table that later calls just read. The text parsers first check and clean the input by Python's
 * grammar, then leave the conversion to a library routine.
 */
#include "vantorel/util/pynum.h"

#include <fmt/format.h>

#include <locale.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantorel::pynum {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// NumPy's pairwise summation of f(a[i]) (8 accumulators, blocks of 128).
template <class F>
double pairwise(const double* a, std::size_t n, F f) {
    if (n < 8) {
        double res = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            res += f(a[i]);
        return res;
    }
    // Each of the eight accumulators takes every eighth element, and the rest is added to the
    // combined result. With n = 20, elements 8 to 15 go through the block loop and 16 to 19
    // through the tail loop.
    if (n <= 128) {
        double r[8];
        for (int j = 0; j < 8; ++j)
            r[j] = f(a[j]);
        std::size_t i = 8;
        for (; i < n - (n % 8); i += 8) {
            for (int j = 0; j < 8; ++j)
                r[j] += f(a[i + j]);
        }
        // The parentheses fix the order of the additions; another grouping can round differently.
        double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i)
            res += f(a[i]);
        return res;
    }
    // The left part is a multiple of 8, so only the rightmost block can have a tail. For n = 200
    // the half 100 drops to 96, leaving 104 on the right. As n is above 128 here, n2 is at least
    // 64 and the recursion ends.
    std::size_t n2 = n / 2;
    n2 -= n2 % 8;
    return pairwise(a, n2, f) + pairwise(a + n2, n - n2, f);
}

// NumPy's reductions hand the inner loop at most one buffer of 8192 elements
// at a time and add the partial sums in order.
template <class F>
double numpy_sum(std::span<const double> a, F f) {
    constexpr std::size_t kBuffer = 8192;
    double res = 0.0;
    for (std::size_t i = 0; i < a.size(); i += kBuffer) {
        // The last chunk may be short: 10000 values are summed as 8192 and then 1808.
        const std::size_t m = std::min(kBuffer, a.size() - i);
        res += pairwise(a.data() + i, m, f);
    }
    return res;
}

// Callers test this before sorting or selecting, because NaN breaks the ordering those algorithms
// require.
bool has_nan(std::span<const double> a) {
    return std::any_of(a.begin(), a.end(), [](double v) { return std::isnan(v); });
}

// numpy's _lerp: a + (b - a) * t, computed from b for t >= 0.5.
double lerp(double a, double b, double t) {
    const double diff = b - a;
    // Starting from the nearer end makes t = 1 give exactly b and t = 0 exactly a for finite
    // values.
    return t >= 0.5 ? b - diff * (1.0 - t) : a + diff * t;
}

void check_quantile(double q) {
    // Written as a negation so that a NaN q, which fails both comparisons, is refused too.
    if (!(q >= 0.0 && q <= 1.0))
        throw std::invalid_argument("Quantiles must be in the range [0, 1]");
}

// The k-th smallest value of buf (reorders buf).
double select(std::vector<double>& buf, std::size_t k) {
    // Besides placing rank k, this leaves nothing larger before it and nothing smaller after it.
    // quantile_of and median rely on that to find the neighbouring rank by a plain scan. k must be
    // below buf.size().
    std::nth_element(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(k), buf.end());
    return buf[k];
}

// Linear quantile of a NaN-free buffer; `sorted` says buf is fully sorted.
double quantile_of(std::vector<double>& buf, double q, bool sorted) {
    const std::size_t n = buf.size();
    // The buffer must not be empty, or n - 1 would wrap. With n = 5 and q = 0.3, vi is 1.2, so
    // ranks 1 and 2 are blended with gamma 0.2.
    const double vi = static_cast<double>(n - 1) * q;
    std::size_t prev, next;
    double gamma;
    // Handles q = 1, where prev + 1 would lie past the end. lo and hi are then the same element,
    // so for finite values the size of gamma has no effect.
    if (vi >= static_cast<double>(n - 1)) {
        prev = next = n - 1;
        gamma = vi + 1.0;  // numpy takes the last element twice with index -1
    } else {
        const double f = std::floor(vi);
        prev = static_cast<std::size_t>(f);
        next = prev + 1;
        gamma = vi - f;
    }
    double lo, hi;
    if (sorted) {
        lo = buf[prev];
        hi = buf[next];
    } else {
        lo = select(buf, prev);
        // After the selection, the smallest element to the right of prev is the next rank, so no
        // second selection is needed.
        hi = next == prev
                 ? lo
                 : *std::min_element(buf.begin() + static_cast<std::ptrdiff_t>(next), buf.end());
    }
    return lerp(lo, hi, gamma);
}

}  // namespace

double sum(std::span<const double> a) {
    return numpy_sum(a, [](double v) { return v; });
}

double mean(std::span<const double> a) {
    if (a.empty()) return kNaN;
    return sum(a) / static_cast<double>(a.size());
}

double std_dev(std::span<const double> a) {
    if (a.empty()) return kNaN;
    const double m = mean(a);
    // The second pass over the data, taking squared deviations from the finished mean, uses the
    // same chunked summation as the mean itself.
    const double ss = numpy_sum(a, [m](double v) {
        const double d = v - m;
        return d * d;
    });
    return std::sqrt(ss / static_cast<double>(a.size()));
}

Histogram histogram(std::span<const double> data, std::size_t bins) {
    if (bins == 0) throw std::invalid_argument("`bins` must be positive, when an integer");
    double first = 0.0, last = 1.0;
    if (!data.empty()) {
        const auto [lo, hi] = std::minmax_element(data.begin(), data.end());
        first = *lo;
        last = *hi;
        if (has_nan(data) || !std::isfinite(first) || !std::isfinite(last))
            throw std::invalid_argument("autodetected range of histogram is not finite");
    }
    // A zero-width range would make norm a division by zero. Data that is all 3 gets the range 2.5
    // to 3.5.
    if (first == last) {
        first -= 0.5;
        last += 0.5;
    }
    Histogram h;
    h.edges = linspace(first, last, bins + 1);
    h.counts.assign(bins, 0.0);
    const double norm = static_cast<double>(bins) / (last - first);
    const auto nb = static_cast<std::ptrdiff_t>(bins);
    const double* edges = h.edges.data();
    for (const double v : data) {
        if (!(v >= first && v <= last)) continue;
        // For a range of 0 to 10 in 5 bins norm is 0.5: v = 7 scales to 3.5 and lands in bin 3,
        // while v = 10 scales to 5 and is moved back to bin 4.
        auto idx = static_cast<std::ptrdiff_t>((v - first) * norm);
        if (idx == nb) --idx;
        // The scaled index can be one off within an ulp of an edge.
        if (v < edges[idx]) --idx;
        // The stored edges have the final say over the scaled index. The last bin is exempt
        // because it is closed: a value on the last edge passes the first test, yet must stay.
        if (v >= edges[idx + 1] && idx != nb - 1) ++idx;
        h.counts[static_cast<std::size_t>(idx)] += 1.0;
    }
    return h;
}

Histogram histogram(std::span<const double> data, std::span<const double> edges) {
    if (edges.empty()) throw std::invalid_argument("histogram needs at least one bin edge");
    for (std::size_t i = 1; i < edges.size(); ++i) {
        // The negated test also refuses a NaN among two or more edges. Equal neighbours are
        // accepted and form a bin of zero width.
        if (!(edges[i - 1] <= edges[i]))
            throw std::invalid_argument("`bins` must increase monotonically, when an array");
    }
    Histogram h;
    h.edges.assign(edges.begin(), edges.end());
    const std::size_t nbins = edges.size() - 1;
    h.counts.assign(nbins, 0.0);
    // A single edge makes no bin, and nbins - 1 below would wrap.
    if (nbins == 0) return h;
    const double lo = edges.front(), hi = edges.back();
    for (const double v : data) {
        // Drops NaN as well as outliers. With v at or above the first edge, upper_bound is at
        // least one past the start, so subtracting 1 cannot wrap.
        if (!(v >= lo && v <= hi)) continue;
        // The bin whose left edge is the last one at or below v; v on the last
        // edge belongs to the last bin.
        auto idx = static_cast<std::size_t>(std::upper_bound(edges.begin(), edges.end(), v) -
                                            edges.begin()) -
                   1;
        // Reached when v equals the last edge. With edges 0, 1, 1, 2 a value of 1 goes to bin 2,
        // past the zero-width bin.
        if (idx >= nbins) idx = nbins - 1;
        h.counts[idx] += 1.0;
    }
    return h;
}

namespace {

// Leading mantissa bits in a table key: cells of 1/1024 of an octave.
constexpr int kKeyMantissaBits = 10;
// The shift is 42 and keeps the sign, the 11 exponent bits and the top 10 mantissa bits.
constexpr int kKeyShift = 52 - kKeyMantissaBits;
// At 1024 cells per octave this allows 256 octaves, which is 1 MiB of 32-bit entries.
constexpr std::size_t kMaxTableSize = std::size_t{1} << 18;

// For positive finite doubles the bit pattern orders as the value does, so
// the top bits give a non-decreasing key.
std::uint64_t key_of(double v) {
    // The key of 1.0 is 1023 * 1024 = 1047552 and that of 2.0 is 1048576, so one octave spans 1024
    // keys. Negative values would break the order, hence the table covers positive values alone.
    return std::bit_cast<std::uint64_t>(v) >> kKeyShift;
}

}  // namespace

EdgeBinner::EdgeBinner(std::span<const double> edges) {
    if (edges.empty()) throw std::invalid_argument("histogram needs at least one bin edge");
    for (std::size_t i = 1; i < edges.size(); ++i) {
        if (!(edges[i - 1] <= edges[i]))
            throw std::invalid_argument("`bins` must increase monotonically, when an array");
    }
    edges_.assign(edges.begin(), edges.end());
    const std::size_t nb = nbins();
    const double hi = edges_.back();
    // Leaving table_ empty is a valid state: bin_of then does a binary search for every value.
    // Past this point hi is positive, so the upper_bound below finds an edge above zero and may be
    // dereferenced.
    if (nb == 0 || !(hi > 0) || !std::isfinite(hi)) return;
    // The table starts at the first edge, or at the smallest positive edge
    // when the edges reach down to zero or below.
    const double lo = *std::upper_bound(edges_.begin(), edges_.end(), 0.0);
    if (!std::isfinite(lo)) return;
    const std::uint64_t k0 = key_of(lo), k1 = key_of(hi);
    // Edges from 1e-90 to 1 span about 299 octaves, too many for the table, so they stay with the
    // binary search.
    if (k1 - k0 + 1 > kMaxTableSize) return;
    table_.resize(static_cast<std::size_t>(k1 - k0 + 1));
    // Cell starts and edges both ascend, so j carries over from cell to cell and the build costs
    // one pass over each.
    std::size_t j = 0;  // edges at or below the cell's smallest value
    for (std::uint64_t k = k0; k <= k1; ++k) {
        const double s = std::bit_cast<double>(k << kKeyShift);
        while (j < edges_.size() && edges_[j] <= s)
            ++j;
        // The first cell can start below the first edge; j is then 0, and bin 0 is stored instead
        // of letting j - 1 wrap. A cell starting at the last edge stores nb, which bin_of folds
        // into the last bin.
        table_[static_cast<std::size_t>(k - k0)] =
            static_cast<std::uint32_t>(std::min(j == 0 ? 0 : j - 1, nb));
    }
    key_lo_ = k0;
    table_lo_ = lo;
}

// Needs at least one bin and v between the first and last edge, as add_counts ensures. Outside
// that range the table index could run out of bounds or the subtraction of 1 could wrap.
std::size_t EdgeBinner::bin_of(double v) const {
    const std::size_t nb = nbins();
    std::size_t idx;
    if (!table_.empty() && v >= table_lo_) {
        // Start at the bin of the cell's smallest value and step over the
        // edges inside the cell: the last edge at or below v.
        idx = table_[static_cast<std::size_t>(key_of(v) - key_lo_)];
        // With edges 1, 1.0001 and 2, the value 1.0005 shares the first cell, which starts at 1:
        // the table says bin 0 and one step leads to bin 1. The idx < nb test keeps edges_[idx +
        // 1] inside the array.
        while (idx < nb && v >= edges_[idx + 1])
            ++idx;
    } else {
        // Used when there is no table, and for values below the smallest positive edge when edges
        // reach zero or lower.
        idx = static_cast<std::size_t>(std::upper_bound(edges_.begin(), edges_.end(), v) -
                                       edges_.begin()) -
              1;
    }
    // v on the last edge belongs to the last bin.
    return idx >= nb ? nb - 1 : idx;
}

void EdgeBinner::add_counts(std::span<const double> data, std::span<double> counts) const {
    const std::size_t nb = nbins();
    // With no bins there is nothing to add, and this return comes before the size check, so counts
    // may then have any size.
    if (nb == 0) return;
    if (counts.size() != nb) throw std::invalid_argument("EdgeBinner: counts of a wrong size");
    const double lo = edges_.front(), hi = edges_.back();
    for (const double v : data) {
        if (!(v >= lo && v <= hi)) continue;
        // Adds to what counts already holds, so data can be fed in pieces. Concurrent calls need
        // separate counts arrays, as these increments are not synchronized.
        counts[bin_of(v)] += 1.0;
    }
}

std::vector<double> EdgeBinner::counts(std::span<const double> data) const {
    std::vector<double> c(nbins(), 0.0);
    add_counts(data, c);
    return c;
}

std::vector<double> histogram_counts(std::span<const double> data, std::span<const double> edges) {
    // The table is built and dropped on every call; keep an EdgeBinner when the same edges serve
    // many data sets.
    return EdgeBinner(edges).counts(data);
}

double quantile(std::span<const double> a, double q) {
    check_quantile(q);
    if (a.empty()) throw std::invalid_argument("quantile of an empty array");
    if (has_nan(a)) return kNaN;
    // Selection reorders its buffer, so it works on a copy and the caller's data stays as it is.
    std::vector<double> buf(a.begin(), a.end());
    return quantile_of(buf, q, false);
}

std::vector<double> quantile(std::span<const double> a, std::span<const double> qs) {
    for (const double q : qs)
        check_quantile(q);
    if (a.empty()) throw std::invalid_argument("quantile of an empty array");
    // The NaN fill is the finished answer for data with a NaN; with no qs the result is simply
    // empty.
    std::vector<double> out(qs.size(), kNaN);
    if (has_nan(a) || qs.empty()) return out;
    std::vector<double> buf(a.begin(), a.end());
    // A few selections are cheaper than a sort; many are not.
    const bool sort_all = qs.size() > 8;
    if (sort_all) std::sort(buf.begin(), buf.end());
    // Without the sort, each call shuffles the same buffer further. That does no harm, since a
    // rank depends on the contents and not on their order.
    for (std::size_t i = 0; i < qs.size(); ++i)
        out[i] = quantile_of(buf, qs[i], sort_all);
    return out;
}

double percentile(std::span<const double> a, double q) {
    const double f = q / 100.0;
    // Checked here, ahead of the quantile call, so that the message speaks of percentiles. NaN
    // fails the test as well.
    if (!(f >= 0.0 && f <= 1.0))
        throw std::invalid_argument("Percentiles must be in the range [0, 100]");
    return quantile(a, f);
}

std::vector<double> percentile(std::span<const double> a, std::span<const double> qs) {
    std::vector<double> fs(qs.size());
    for (std::size_t i = 0; i < qs.size(); ++i) {
        fs[i] = qs[i] / 100.0;
        if (!(fs[i] >= 0.0 && fs[i] <= 1.0))
            throw std::invalid_argument("Percentiles must be in the range [0, 100]");
    }
    return quantile(a, fs);
}

double median(std::span<const double> a) {
    if (a.empty() || has_nan(a)) return kNaN;
    std::vector<double> buf(a.begin(), a.end());
    const std::size_t n = buf.size();
    const double upper = select(buf, n / 2);
    if (n % 2 == 1) return upper;
    // For an even count the lower middle value is the largest of the left half. Of the values 1,
    // 2, 3, 4, upper is 3 and lower is 2, giving 2.5.
    const double lower =
        *std::max_element(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n / 2));
    return (lower + upper) / 2.0;
}

std::vector<double> linspace(double start, double stop, std::size_t num) {
    std::vector<double> y(num);
    if (num == 0) return y;
    const double delta = stop - start;
    if (num == 1) {
        // A single point would make div zero. Multiplying delta by 0.0 still lets an infinite or
        // NaN delta show up as NaN in the result.
        y[0] = 0.0 * delta + start;
        return y;
    }
    const double div = static_cast<double>(num - 1);
    const double step = delta / div;
    for (std::size_t i = 0; i < num; ++i) {
        const double k = static_cast<double>(i);
        // When delta is so small that the step underflows to zero, k * step would put every point
        // on start. Scaling by k / div first keeps the spread.
        y[i] = (step == 0.0 ? (k / div) * delta : k * step) + start;
    }
    // k * step + start can miss stop by a rounding error. histogram needs the last edge to be
    // exactly the data's maximum.
    y[num - 1] = stop;
    return y;
}

std::vector<double> gradient(std::span<const double> f, double dx) {
    const std::size_t n = f.size();
    if (n < 2)
        throw std::invalid_argument(
            "Shape of array too small to calculate a numerical gradient, at least 2 elements are "
            "required.");
    std::vector<double> out(n);
    const double two_dx = 2.0 * dx;
    // With two values this loop does not run and both ends get the same difference. For 1, 4, 9
    // and dx = 1 the result is 3, 4, 5.
    for (std::size_t i = 1; i + 1 < n; ++i)
        out[i] = (f[i + 1] - f[i - 1]) / two_dx;
    out[0] = (f[1] - f[0]) / dx;
    out[n - 1] = (f[n - 1] - f[n - 2]) / dx;
    return out;
}

double mode(std::span<const double> a) {
    if (a.empty()) return kNaN;
    std::vector<double> buf(a.begin(), a.end());
    // NaN counts as one value, above every number.
    auto nan_end = std::partition(buf.begin(), buf.end(), [](double v) { return !std::isnan(v); });
    // Sorting the numbers alone makes equal values adjacent and keeps NaN out of the comparisons.
    std::sort(buf.begin(), nan_end);
    double best = kNaN;
    std::ptrdiff_t best_count = 0;
    for (auto it = buf.begin(); it != nan_end;) {
        auto run_end = std::upper_bound(it, nan_end, *it);
        // Runs come in ascending order, so the strict comparison keeps the smallest value on a
        // tie.
        if (run_end - it > best_count) {
            best_count = run_end - it;
            best = *it;
        }
        it = run_end;
    }
    // NaN wins only if it is strictly more frequent than the best number: 1, NaN gives 1, while 1,
    // NaN, NaN gives NaN.
    if (buf.end() - nan_end > best_count) best = kNaN;
    return best;
}

double round(double x) {
    double r = std::round(x);
    // std::round takes halves away from zero, so an exact half is redone on x / 2. For 2.5,
    // round(1.25) is 1 and the result 2; for 3.5, round(1.75) is 2 and the result 4.
    if (std::fabs(x - r) == 0.5) r = 2.0 * std::round(x / 2.0);
    return r + 0.0;  // an integer has no sign: -0.0 becomes 0.0
}

double round(double x, int ndigits) {
    // The limits beyond which every double is left alone or goes to zero.
    constexpr int kMaxDigits = 323;
    constexpr int kMinDigits = -308;
    if (!std::isfinite(x) || x == 0.0) return x;
    if (ndigits > kMaxDigits) return x;
    // The product is a zero that keeps the sign of x.
    if (ndigits < kMinDigits) return 0.0 * x;
    if (ndigits >= 0) {
        // Fixed-point output is exact and rounds exact halves to even.
        const std::string s = fmt::format("{:.{}f}", x, ndigits);
        return std::strtod(s.c_str(), nullptr);
    }
    // Round |x| to a multiple of 10^k on its exact decimal value.
    const std::size_t k = static_cast<std::size_t>(-ndigits);
    const double ax = std::fabs(x);
    const double ip = std::floor(ax);
    const bool has_fraction = ax != ip;
    std::string digits = fmt::format("{:.0f}", ip);
    std::string kept, tail;
    // Splits the integer digits at the rounding place. For 1250 and k = 2, kept is "12" and tail
    // "50".
    if (digits.size() > k) {
        kept = digits.substr(0, digits.size() - k);
        tail = digits.substr(digits.size() - k);
    } else {
        kept = "0";
        // Padding to k digits makes the text comparison with half a numeric one: 7 with k = 3
        // becomes "007" against "500".
        tail = std::string(k - digits.size(), '0') + digits;
    }
    const std::string half = "5" + std::string(k - 1, '0');
    const int cmp = tail.compare(half);
    bool up = cmp > 0 || (cmp == 0 && has_fraction);
    // An exact tie goes to the even neighbour: 1250 stays at 1200 and 1350 rises to 1400. With a
    // fraction it is no tie, so 1250.5 goes up to 1300.
    if (cmp == 0 && !has_fraction) up = (kept.back() - '0') % 2 == 1;
    if (up) {
        // Adds one in decimal, turning trailing nines to zeros. For 9960 and k = 2, "99" becomes
        // "00", gains a leading 1, and the result is 10000.
        std::size_t i = kept.size();
        while (i > 0 && kept[i - 1] == '9')
            kept[--i] = '0';
        if (i == 0)
            kept.insert(kept.begin(), '1');
        else
            ++kept[i - 1];
    }
    const double r = std::strtod((kept + std::string(k, '0')).c_str(), nullptr);
    // The work was done on |x|, so the sign returns here, even on zero: -3 rounded to tens is
    // -0.0.
    return std::copysign(r, x);
}

double floordiv(double a, double b) {
    if (b == 0.0) throw std::domain_error("float floor division by zero");
    double m = std::fmod(a, b);
    // Removing the remainder first makes the quotient nearly whole. For -7 and 2, m is -1 and div
    // -3; the signs of m and b differ, so div drops to -4.
    double div = (a - m) / b;
    if (m != 0.0) {
        if ((b < 0) != (m < 0)) div -= 1.0;
    }
    if (div != 0.0) {
        double fd = std::floor(div);
        // Division can round to just below a whole number, and floor alone would then be one too
        // low.
        if (div - fd > 0.5) fd += 1.0;
        return fd;
    }
    // A zero quotient takes its sign from a / b, so -0.0 over 2 stays -0.0.
    return std::copysign(0.0, a / b);
}

double mod(double a, double b) {
    if (b == 0.0) throw std::domain_error("float modulo by zero");
    double m = std::fmod(a, b);
    if (m != 0.0) {
        // fmod takes the sign of a, so -7 and 2 give -1, shifted here to 1. The sum can round to b
        // itself: -1e-20 and 1 give 1.
        if ((b < 0) != (m < 0)) m += b;
    } else {
        m = std::copysign(0.0, b);
    }
    return m;
}

namespace {

// Python's str.isspace() over the ASCII range.
bool is_py_space(char c) {
    // Tab to carriage return are contiguous, as are the four separator codes from 0x1c to 0x1f.
    // Bytes beyond ASCII do not match, whether char is signed or not.
    return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Folds the case of a alone, so b must be given in lower case.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

// Reads digits with single underscores between them from s[i]; appends the
// digits to out. False when there is no digit or an underscore is misplaced.
bool take_digits(std::string_view s, std::size_t& i, std::string& out) {
    if (i >= s.size() || !is_digit(s[i])) return false;
    while (i < s.size()) {
        if (is_digit(s[i])) {
            out.push_back(s[i++]);
        } else if (s[i] == '_' && i + 1 < s.size() && is_digit(s[i + 1])) {
            ++i;
        } else {
            // A doubled or trailing underscore ends the scan with i on it. The function still
            // returns true, and callers catch the leftover by checking that i reached the end.
            break;
        }
    }
    return true;
}

// Decimal text to double, independent of the process's locale.
double c_locale_strtod(const std::string& text) {
    // Created on first use and kept for the life of the process; initialization of a local static
    // is thread-safe.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(text.c_str(), nullptr, c_locale);
}

[[noreturn]] void refuse(std::string_view text) {
    throw std::invalid_argument("could not convert string to float: '" + std::string(text) + "'");
}

}  // namespace

double parse_python_float(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && is_py_space(text[b]))
        ++b;
    while (e > b && is_py_space(text[e - 1]))
        --e;
    const std::string_view s = text.substr(b, e - b);

    std::size_t i = 0;
    bool negative = false;
    // The sign stays out of the cleaned text and is applied last, which makes "-0" come out as
    // -0.0.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const std::string_view word = s.substr(i);
    if (iequals(word, "inf") || iequals(word, "infinity")) {
        const double inf = std::numeric_limits<double>::infinity();
        return negative ? -inf : inf;
    }
    if (iequals(word, "nan")) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return negative ? -nan : nan;
    }

    std::string clean;
    bool have_int = take_digits(s, i, clean);
    bool have_frac = false;
    if (i < s.size() && s[i] == '.') {
        clean.push_back('.');
        ++i;
        have_frac = take_digits(s, i, clean);
    }
    // Digits on one side of the point are enough: "5." and ".5" pass, a lone "." does not.
    if (!have_int && !have_frac) refuse(text);
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        clean.push_back('e');
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean.push_back(s[i++]);
        if (!take_digits(s, i, clean)) refuse(text);
    }
    if (i != s.size()) refuse(text);
    // By now clean holds a complete unsigned number: "1_000.5e-3" has become "1000.5e-3". A huge
    // exponent such as "1e999" yields infinity, as in Python.
    const double value = c_locale_strtod(clean);
    return negative ? -value : value;
}

long long parse_python_int(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && is_py_space(text[b]))
        ++b;
    while (e > b && is_py_space(text[e - 1]))
        --e;
    const std::string_view s = text.substr(b, e - b);
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::string digits;
    // Text such as "12.5" or "1__0" leaves i short of the end and is refused.
    if (!take_digits(s, i, digits) || i != s.size())
        throw std::invalid_argument("invalid literal for int() with base 10: '" +
                                    std::string(text) + "'");
    long long value = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
    // digits holds nothing but digits, so an error here means overflow, which from_chars reports
    // instead of wrapping.
    if (ec != std::errc() || ptr != digits.data() + digits.size())
        throw std::out_of_range("integer out of range: '" + std::string(text) + "'");
    return negative ? -value : value;
}

}  // namespace vantorel::pynum
