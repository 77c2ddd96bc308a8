/*
 * Turns raw baseline samples into a noise centre and width, and pools such statistics over
 * records. The values pass the interquartile fences, then a first histogram over their full range,
 * whose peak and spread set the range of a second one; that histogram's centres and values are the
 * input for the least-squares Gaussian fit. Pooling stands apart from this path and works on
 * per-record counts, means and standard deviations. The functions share no state, and input that
 * cannot give a histogram or a fit ends in BaselineFitError.
 */
#include "vantorel/util/util_math_baseline.h"

#include <cminpack-1/cminpack.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantorel::util_math {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// NumPy's linear interpolation between neighbours (exact at both ends).
double lerp(double a, double b, double t) {
    const double diff = b - a;
    // Each half starts from its nearer end: at t = 1 the first form gives b itself, while a + (b -
    // a) can miss b by a rounding error.
    return t >= 0.5 ? b - diff * (1.0 - t) : a + diff * t;
}

// Linear percentile of sorted values, q in [0, 1].
double sorted_quantile(const std::vector<double>& sorted, double q) {
    // The caller must rule out an empty vector, for which size() - 1 would wrap around. With six
    // values and q = 0.25, idx is 1.25: a quarter of the way from sorted[1] to sorted[2].
    const double idx = q * static_cast<double>(sorted.size() - 1);
    const auto lo = static_cast<std::size_t>(std::floor(idx));
    // At q = 1, lo is already the last index, so the upper neighbour is held there.
    const std::size_t hi = std::min(lo + 1, sorted.size() - 1);
    return lerp(sorted[lo], sorted[hi], idx - static_cast<double>(lo));
}

// Equal-width bin edges over [lo, hi], as numpy.linspace makes them.
std::vector<double> equal_edges(double lo, double hi, int nbins) {
    std::vector<double> edges(static_cast<std::size_t>(nbins) + 1);
    const double step = (hi - lo) / nbins;
    for (int i = 0; i <= nbins; ++i)
        edges[static_cast<std::size_t>(i)] = i * step + lo;
    // nbins * step + lo can round to just below hi, and the largest value would then fall outside
    // the last bin.
    edges.back() = hi;
    return edges;
}

// Counts of `values` in the equal bins `edges` (last bin closed, values outside
// left out), with NumPy's correction of the computed index against the edges.
std::vector<double> equal_bin_counts(std::span<const double> values,
                                     const std::vector<double>& edges) {
    const std::size_t nbins = edges.size() - 1;
    std::vector<double> counts(nbins, 0.0);
    const double first = edges.front();
    const double last = edges.back();
    const double norm = static_cast<double>(nbins) / (last - first);
    for (double v : values) {
        // Written as a negation so that NaN, which fails both comparisons, is skipped too.
        if (!(v >= first && v <= last)) continue;
        auto idx = static_cast<std::ptrdiff_t>((v - first) * norm);
        // v == last computes idx = nbins, one past the end; this puts it in the last bin. With
        // edges 0, 1, 2, 3 the value 3 gives 3 and becomes 2.
        if (idx >= static_cast<std::ptrdiff_t>(nbins)) idx = static_cast<std::ptrdiff_t>(nbins) - 1;
        // The scaled index can land one bin off through rounding, so the edges themselves decide.
        // A value on an inner edge belongs to the bin above it. The step down cannot go below 0,
        // because v >= edges[0] holds here.
        if (v < edges[static_cast<std::size_t>(idx)]) --idx;
        if (idx + 1 < static_cast<std::ptrdiff_t>(nbins) &&
            v >= edges[static_cast<std::size_t>(idx) + 1])
            ++idx;
        counts[static_cast<std::size_t>(idx)] += 1.0;
    }
    return counts;
}

std::vector<double> centers_of(const std::vector<double>& edges) {
    std::vector<double> c(edges.size() - 1);
    for (std::size_t i = 0; i + 1 < edges.size(); ++i)
        c[i] = (edges[i] + edges[i + 1]) / 2.0;
    return c;
}

// The exponent has no factor 1/2, so w is sqrt(2) times the standard deviation of the curve.
double gaussian(double x, double h, double c, double w) {
    const double z = (x - c) / w;
    return h * std::exp(-(z * z));
}

// Carries the data through lmdif's untyped user pointer. The spans do not own their points, which
// must outlive the lmdif call.
struct FitData {
    std::span<const double> x;
    std::span<const double> y;
};

// Callback in the form lmdif expects, with par holding height, centre and width in that order.
// Returning 0 lets the iteration go on; a negative value would stop it.
int gaussian_residuals(void* p, int m, int /*n*/, const double* par, double* fvec, int /*iflag*/) {
    const auto* d = static_cast<const FitData*>(p);
    for (int i = 0; i < m; ++i) {
        const auto k = static_cast<std::size_t>(i);
        fvec[i] = gaussian(d->x[k], par[0], par[1], par[2]) - d->y[k];
    }
    return 0;
}

}  // namespace

std::vector<double> remove_outliers_iqr(std::span<const double> values, double multiplier) {
    if (values.empty()) return {};
    // The quartiles need sorted data, but the result keeps the input order, so a copy is sorted.
    std::vector<double> sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end());
    const double q1 = sorted_quantile(sorted, 0.25);
    const double q3 = sorted_quantile(sorted, 0.75);
    const double iqr = q3 - q1;
    const double lo = q1 - multiplier * iqr;
    const double hi = q3 + multiplier * iqr;
    std::vector<double> kept;
    kept.reserve(values.size());
    for (double v : values)
        if (v >= lo && v <= hi) kept.push_back(v);
    return kept;
}

// Bins twice: the first pass finds where the peak lies and how wide the data is, the second
// spreads the same number of bins around that peak.
CenteredHisto get_centered_histo_gaussian(std::span<const double> yvals, int nbins,
                                          bool normalize) {
    if (nbins < 1) throw BaselineFitError("histogram needs at least one bin");
    const std::vector<double> kept = remove_outliers_iqr(yvals, 1.5);
    if (kept.empty()) throw BaselineFitError("no values to histogram");
    const auto [mn, mx] = std::minmax_element(kept.begin(), kept.end());
    // Also reached by data whose IQR is 0: for 1, 1, 1, 1, 1, 2 both quartiles are 1, so the
    // fences drop the 2 and leave equal values.
    if (!(*mx > *mn)) throw BaselineFitError("all values are equal");

    const std::vector<double> edges1 = equal_edges(*mn, *mx, nbins);
    const std::vector<double> counts1 = equal_bin_counts(kept, edges1);
    const std::vector<double> centers1 = centers_of(edges1);

    // Mean and spread come from bin centres weighted by counts, not from the values. The edges run
    // from the smallest to the largest kept value, so finite data gives a wsum equal to the number
    // of kept values.
    double wsum = 0.0, wx = 0.0;
    for (std::size_t i = 0; i < counts1.size(); ++i) {
        wsum += counts1[i];
        wx += counts1[i] * centers1[i];
    }
    const double mean = wx / wsum;
    double wvar = 0.0;
    for (std::size_t i = 0; i < counts1.size(); ++i) {
        const double d = centers1[i] - mean;
        wvar += counts1[i] * d * d;
    }
    const double stdev = std::sqrt(wvar / wsum);
    // For equally high bins, max_element returns the first, so the lowest one wins.
    const auto peak_bin = static_cast<std::size_t>(
        std::max_element(counts1.begin(), counts1.end()) - counts1.begin());
    const double peak = centers1[peak_bin];

    const double lo = peak - 3.0 * stdev;
    const double hi = peak + 3.0 * stdev;
    // Happens with a single bin: 1.0 and 2.0 share the centre 1.5, which is also the mean, so
    // stdev is 0 and lo equals hi.
    if (!(hi > lo)) throw BaselineFitError("histogram range has zero width");
    const std::vector<double> edges2 = equal_edges(lo, hi, nbins);
    CenteredHisto out;
    out.values = equal_bin_counts(kept, edges2);
    out.centers = centers_of(edges2);
    // The total covers the values inside the second range, not all kept ones, so the densities
    // times the bin width sum to 1. Counts 1, 2, 1 in bins of width 0.5 become 0.5, 1.0, 0.5.
    if (normalize) {
        double total = 0.0;
        for (double c : out.values)
            total += c;
        for (std::size_t i = 0; i < out.values.size(); ++i)
            out.values[i] = out.values[i] / (edges2[i + 1] - edges2[i]) / total;
    }
    return out;
}

GaussianFitAtMax fit_to_gaussian_at_max(std::span<const double> data_x,
                                        std::span<const double> data_y) {
    const std::size_t m = std::min(data_x.size(), data_y.size());
    constexpr int n = 3;
    // lmdif requires at least as many residuals as parameters.
    if (m < static_cast<std::size_t>(n)) throw BaselineFitError("fewer points than fit parameters");
    data_x = data_x.first(m);
    data_y = data_y.first(m);

    const auto imax =
        static_cast<std::size_t>(std::max_element(data_y.begin(), data_y.end()) - data_y.begin());
    double ysum = 0.0, xy = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        ysum += data_y[i];
        xy += data_x[i] * data_y[i];
    }
    const double xmean = xy / ysum;
    double var = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        const double d = data_x[i] - xmean;
        var += data_y[i] * d * d;
    }
    // Start values: the highest point's height and position, and the standard deviation weighted
    // by data_y.
    std::array<double, n> par{data_y[imax], data_x[imax], std::sqrt(var / ysum)};

    FitData fd{data_x, data_y};
    const int mi = static_cast<int>(m);
    std::vector<double> fvec(m), fjac(m * n), wa4(m);
    std::array<double, n> diag{}, qtf{}, wa1{}, wa2{}, wa3{};
    std::array<int, n> ipvt{};
    int nfev = 0;
    // The relative tolerance on the sum of squares is 1e-4 and on the parameters 1.49012e-8; the
    // gradient test is off. At most 800 evaluations are allowed, the derivatives are forward
    // differences with a machine-precision step, and lmdif scales the variables itself. fjac holds
    // m * n elements by columns, and wa4 needs m elements, unlike the other work arrays.
    const int info =
        lmdif(gaussian_residuals, &fd, mi, n, par.data(), fvec.data(), 1e-4, 1.49012e-8, 0.0,
              200 * (n + 1), 0.0, diag.data(), 1, 100.0, 0, &nfev, fjac.data(), mi, ipvt.data(),
              qtf.data(), wa1.data(), wa2.data(), wa3.data(), wa4.data());
    // Codes 1 to 4 report convergence; 0 means improper input, 5 the evaluation limit, and higher
    // ones tolerances that cannot be met.
    if (info < 1 || info > 4) throw BaselineFitError("Gaussian fit did not converge");

    GaussianFitAtMax out;
    const auto [xmin, xmax] = std::minmax_element(data_x.begin(), data_x.end());
    const std::size_t npts = 10 * m;
    out.fit_x.resize(npts);
    out.fit_y.resize(npts);
    const double step = (*xmax - *xmin) / static_cast<double>(npts - 1);
    for (std::size_t i = 0; i < npts; ++i)
        out.fit_x[i] = static_cast<double>(i) * step + *xmin;
    // Sets the end exactly, free of the rounding in i * step.
    out.fit_x.back() = *xmax;
    for (std::size_t i = 0; i < npts; ++i)
        out.fit_y[i] = gaussian(out.fit_x[i], par[0], par[1], par[2]);
    out.mean = par[1];
    out.width = par[2];
    return out;
}

std::pair<std::array<double, 4>, std::array<double, 4>> combine_baseline_stats(
    std::span<const BaselineStatsTuple> stats) {
    std::array<double, 4> means{}, stds{};
    // Channels are pooled independently, so a record can count for one and be skipped for another.
    for (std::size_t ch = 0; ch < 4; ++ch) {
        double total = 0.0, wm = 0.0;
        for (const auto& t : stats) {
            if (std::isnan(t.means[ch])) continue;
            total += t.count;
            wm += t.count * t.means[ch];
        }
        bool any = false;
        for (const auto& t : stats)
            any = any || !std::isnan(t.means[ch]);
        // Without a usable record both sums are 0, and the division below would be 0/0.
        if (!any) {
            means[ch] = kNaN;
            stds[ch] = kNaN;
            continue;
        }
        const double mean = wm / total;
        double var = 0.0;
        for (const auto& t : stats) {
            if (std::isnan(t.means[ch])) continue;
            const double d = t.means[ch] - mean;
            // Each record adds its own variance plus the squared distance of its mean from the
            // pooled mean. Two records of equal count with means 0 and 2 and stds of 1 pool to
            // mean 1 and variance 1 + 1 = 2.
            var += t.count * (t.stds[ch] * t.stds[ch] + d * d);
        }
        means[ch] = mean;
        stds[ch] = std::sqrt(var / total);
    }
    return {means, stds};
}

}  // namespace vantorel::util_math
