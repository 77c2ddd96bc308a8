/*
 * Provides numeric helpers that work on their arguments and return new values: distribution
 * curves, tolerant comparison, blanking of curve points, version checks, spectra, plane fits and
 * shape-preserving interpolation. They are largely independent of one another, apart from small
 * local helpers for version parsing and for end slopes. Unusable input is treated differently from
 * function to function: some throw std::invalid_argument, while others answer with NaN, zeros,
 * false or an empty result, so callers must know which one applies.
 */
#include "vantorel/util/util_math.h"

#include "vantorel/util/console.h"
#include "vantorel/util/fft_plan.h"
#include "vantorel/util/pynum.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

namespace vantorel::util_math {

// Gives, for n grid points from x1 to x2, the share of the values inside that range which lie at
// or below the point. Values outside are dropped before counting, so the curve reaches 1 at x2.
// Values 1, 2, 3, 9 on the grid 0 to 4 with n = 5 give 0, 1/3, 2/3, 1, 1.
std::pair<std::vector<double>, std::vector<double>> get_cumulant_curve_from_values(
    std::span<const double> values, double x1, double x2, int n) {
    if (n < 0) throw std::invalid_argument("number of grid points must not be negative");
    std::vector<double> kept;
    for (const double v : values) {
        // NaN fails both comparisons and is dropped here, which matters because it would break the
        // ordering that the sort and the binary search need.
        if (x1 <= v && v <= x2) kept.push_back(v);
    }
    std::sort(kept.begin(), kept.end());
    std::vector<double> grid = pynum::linspace(x1, x2, static_cast<std::size_t>(n));
    std::vector<double> fraction(grid.size(), 0.0);
    // With nothing kept the fractions stay at 0 instead of becoming 0/0.
    if (!kept.empty()) {
        const double count = static_cast<double>(kept.size());
        for (std::size_t i = 0; i < grid.size(); ++i) {
            const auto at_most = std::upper_bound(kept.begin(), kept.end(), grid[i]) - kept.begin();
            fraction[i] = static_cast<double>(at_most) / count;
        }
    }
    return {std::move(grid), std::move(fraction)};
}

// Divides by the full number of values, so a NaN among them lowers the result: it is never at or
// below x but still counts in the total.
double cumulant_at_x(std::span<const double> values, double x) {
    if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
    const auto at_most =
        std::count_if(values.begin(), values.end(), [x](double v) { return v <= x; });
    return static_cast<double>(at_most) / static_cast<double>(values.size());
}

bool isclose(double a, double b, double rel_tol, double abs_tol) {
    if (a == b) return true;  // also equal infinities, whose difference is NaN
    // Without this test an infinite and a finite number would pass for a positive rel_tol, because
    // the tolerance itself becomes infinite.
    if (std::isinf(a) || std::isinf(b)) return false;
    // The relative tolerance scales with the larger magnitude, so swapping a and b changes
    // nothing. 100 and 101 are close at rel_tol 0.01, as 1 <= 1.01. A NaN makes the comparison
    // false.
    return std::fabs(a - b) <= std::max(rel_tol * std::max(std::fabs(a), std::fabs(b)), abs_tol);
}

std::vector<double> zero_and_negative_to_nan(std::span<const double> values) {
    std::vector<double> out(values.begin(), values.end());
    for (double& v : out) {
        if (v <= 0.0) v = std::numeric_limits<double>::quiet_NaN();
    }
    return out;
}

// Marks coarse points as blank, then sets the fine curve to NaN around each run of blanks. A point
// is blank if it is not positive or if its neighbours are both not positive; an end point has one
// neighbour to consult. With x = 0, 1, 2, 3 and y = 1, 0, 2, 3, points 0 and 1 are blank, and fine
// samples from 0 to 2 become NaN.
std::vector<double> non_positive_and_isolated_ranges_to_nan(std::span<const double> xx,
                                                            std::span<const double> yy,
                                                            std::span<const double> x,
                                                            std::span<const double> y) {
    const std::size_t n = y.size();
    // Two points are the minimum because the end points read y[1] and y[n - 2].
    if (n < 2 || x.size() != n)
        throw std::invalid_argument("need at least two coarse points of x and y");
    if (xx.size() != yy.size())
        throw std::invalid_argument("fine curve xx and yy differ in length");

    std::vector<bool> blank(n);
    for (std::size_t i = 0; i < n; ++i) {
        bool b = y[i] <= 0.0;
        if (i == 0)
            b = b || y[1] <= 0.0;
        else if (i == n - 1)
            b = b || y[n - 2] <= 0.0;
        else
            b = b || (y[i - 1] <= 0.0 && y[i + 1] <= 0.0);
        blank[i] = b;
    }

    std::vector<double> out(yy.begin(), yy.end());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t a = 0; a < n;) {
        if (!blank[a]) {
            ++a;
            continue;
        }
        std::size_t b = a;
        while (b + 1 < n && blank[b + 1])
            ++b;
        // The blanked span reaches out to the coarse points on either side of the run, both
        // included, since the fine curve between them depends on a blank point. At the ends of the
        // data it stops at the run itself.
        const double lo = x[a == 0 ? 0 : a - 1];
        const double hi = x[b == n - 1 ? n - 1 : b + 1];
        for (std::size_t j = 0; j < xx.size(); ++j) {
            if (xx[j] >= lo && xx[j] <= hi) out[j] = nan;
        }
        a = b + 1;
    }
    return out;
}

namespace {

// A version part read as a base-10 integer the way Python's int() reads text:
// optional blanks, an optional sign, digits (single underscores allowed
// between them). Kept as sign and digits without leading zeros, so that parts
// of any length compare exactly.
struct VersionPart {
    bool ok = false;
    bool negative = false;
    std::string digits;  // "" for zero
};

// Returns with ok false as soon as the text breaks the format; the other fields then mean nothing.
VersionPart parse_part(std::string_view s) {
    VersionPart p;
    auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        p.negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return p;
    std::string digits;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            // Accepts "1_0" as 10 but refuses "_1", "1_" and "1__0".
            digits.push_back(c);
        } else if (c == '_' && i > 0 && i + 1 < s.size() && s[i - 1] != '_' && s[i + 1] >= '0' &&
                   s[i + 1] <= '9') {
            continue;
        } else {
            return p;
        }
    }
    const auto nz = digits.find_first_not_of('0');
    p.digits = nz == std::string::npos ? std::string() : digits.substr(nz);
    // Makes "-0" equal to "0", since parts are compared by sign first.
    if (p.digits.empty()) p.negative = false;
    p.ok = true;
    return p;
}

// -1, 0, 1 as a < b, a == b, a > b.
int compare_parts(const VersionPart& a, const VersionPart& b) {
    if (a.negative != b.negative) return a.negative ? -1 : 1;
    int mag = 0;
    // Without leading zeros the longer number is the larger one, so 10 beats 9; at equal length,
    // text order is numeric order.
    if (a.digits.size() != b.digits.size())
        mag = a.digits.size() < b.digits.size() ? -1 : 1;
    else
        mag = a.digits.compare(b.digits) < 0 ? -1 : (a.digits == b.digits ? 0 : 1);
    return a.negative ? -mag : mag;
}

// Empty parts are kept, so "" gives one part and "3..1" three; an empty part later fails to parse
// as a number.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            break;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
    return parts;
}

}  // namespace

// Returns 1 if v is at least v0, 0 if it is below, and -1 if a part that had to be compared is not
// an integer. The first unequal part decides: "3.10" passes "3.9", and "4.dev" passes "3.7"
// without its second part being read.
int compare_software_version(std::string_view v, std::string_view v0) {
    const auto a = split_dots(v);
    const auto b = split_dots(v0);
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // The minimum has no part left and every earlier part was equal: the
        // version is at least the minimum, whatever its further parts say
        // (3.7.1.dev passes 3.7.1).
        if (i >= b.size()) return 1;
        // A missing part of the shorter version counts as 0 (3.7 is below 3.7.1).
        const VersionPart pa = i < a.size() ? parse_part(a[i]) : VersionPart{true, false, {}};
        const VersionPart pb = i < b.size() ? parse_part(b[i]) : VersionPart{true, false, {}};
        if (!pa.ok || !pb.ok) {
            console::print(
                "Version comparison:  Non-integer version number found; using dev code?");
            return -1;
        }
        const int c = compare_parts(pa, pb);
        if (c > 0) return 1;
        if (c < 0) return 0;
    }
    return 1;
}

// A negative x with a fractional exponent a gives NaN, as std::pow does.
double func_powerlaw2(double x, double a, double b, double c) {
    return c * x + b * std::pow(x, a);
}

std::vector<double> func_powerlaw2(std::span<const double> x, double a, double b, double c) {
    std::vector<double> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        out[i] = func_powerlaw2(x[i], a, b, c);
    return out;
}

bool check_matrix_invertible(const Eigen::MatrixXd& m) {
    if (m.rows() == 0 || m.rows() != m.cols() || !m.allFinite()) return false;
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(m);
    const auto& s = svd.singularValues();
    // Eigen sorts singular values in decreasing order, so this is the largest over the smallest. A
    // zero matrix gives 0/0, and the NaN fails the comparison below.
    const double cond = s(0) / s(s.size() - 1);  // inf for a singular matrix
    return cond < 1.0 / DBL_EPSILON;
}

// Estimates a one-sided power spectral density by averaging the spectra of Hann-windowed segments.
// The segment length L is the largest power of two within the limit from minfreq and the signal
// length. With 1000 samples, Fs = 1000 and minfreq = 10, the limit is 200 and L is 128; seven
// segments are averaged, 104 samples are dropped, and bins lie 7.8125 apart.
std::pair<std::vector<double>, std::vector<double>> nps(std::span<const double> signal, double Fs,
                                                        std::optional<double> minfreq) {
    const std::size_t len = signal.size();
    if (len == 0) throw std::invalid_argument("nps: empty signal");
    std::size_t limit = len;
    if (minfreq) {
        // Written as a negated comparison so that NaN is refused too; the same holds for r below.
        if (!(*minfreq > 0.0)) throw std::invalid_argument("nps: minfreq must be positive");
        const double r = std::trunc(2.0 * Fs / *minfreq);
        if (!(r >= 1.0)) throw std::invalid_argument("nps: minfreq leaves no segment length");
        // Compared as doubles before the cast, because a tiny minfreq can give an r too large for
        // size_t.
        if (r < static_cast<double>(len)) limit = static_cast<std::size_t>(r);
    }
    const std::size_t L = std::bit_floor(limit);
    if (L < 2) return {};  // the one-sample spectrum holds only 0 Hz

    // Periodic Hann window, computed like SciPy: 0.5 + 0.5*cos over
    // linspace(-pi, pi, L + 1) without the last point.
    const std::vector<double> fac = pynum::linspace(-std::numbers::pi, std::numbers::pi, L + 1);
    std::vector<double> window(L);
    double wsum2 = 0.0;
    for (std::size_t i = 0; i < L; ++i) {
        window[i] = 0.5 + 0.5 * std::cos(fac[i]);
        wsum2 += window[i] * window[i];
    }

    const fft_plan::RealPlan& plan = fft_plan::RealPlan::get(L);
    const std::size_t nbins = plan.bins();
    fft_plan::RealBuffer seg(L);
    fft_plan::ComplexBuffer spec(nbins);
    std::vector<double> acc(nbins, 0.0);
    const std::size_t nseg = len / L;  // segments without overlap; the tail is dropped
    for (std::size_t s = 0; s < nseg; ++s) {
        const double* x = signal.data() + s * L;
        for (std::size_t i = 0; i < L; ++i)
            seg[i] = x[i] * window[i];
        plan.forward(seg.data(), spec.data());
        for (std::size_t k = 0; k < nbins; ++k)
            acc[k] += std::norm(spec[k]);
    }

    // Dividing by the window's summed squares undoes the power the window removes, and dividing by
    // Fs turns power into a density.
    const double scale = 1.0 / (Fs * wsum2);
    const double per_seg = scale / static_cast<double>(nseg);
    const double df = 1.0 / (static_cast<double>(L) * (1.0 / Fs));
    std::vector<double> freqs(nbins - 1), psd(nbins - 1);
    for (std::size_t k = 1; k < nbins; ++k) {
        // One-sided: every bin but 0 Hz and (L even) the Nyquist bin counts twice.
        const double factor = (k == nbins - 1 && L % 2 == 0) ? 1.0 : 2.0;
        freqs[k - 1] = static_cast<double>(k) * df;
        psd[k - 1] = acc[k] * per_seg * factor;
    }
    return {std::move(freqs), std::move(psd)};
}

// Fits z = a*x + b*y + c by least squares and returns a, b, c. The SVD also copes with too few or
// collinear points, where it picks the solution of smallest norm: the single point (0, 0, 5) gives
// 0, 0, 5.
std::array<double, 3> fit_plane_to_points(std::span<const std::array<double, 3>> points) {
    const auto n = static_cast<Eigen::Index>(points.size());
    if (n == 0) return {0.0, 0.0, 0.0};
    Eigen::MatrixXd A(n, 3);
    Eigen::VectorXd z(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        const auto& p = points[static_cast<std::size_t>(i)];
        A(i, 0) = p[0];
        A(i, 1) = p[1];
        A(i, 2) = 1.0;
        z(i) = p[2];
    }
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeThinU | Eigen::ComputeThinV);
    const Eigen::Vector3d abc = svd.solve(z);
    return {abc(0), abc(1), abc(2)};
}

// Expects abc in the order fit_plane_to_points returns it: abc = (0.5, 0, 10) at xy = (4, 7) gives
// 12. The height must be finite and fit in 64 bits, or the cast is undefined.
std::int64_t get_z_from_xy_and_plane_basis(std::array<double, 2> xy, std::array<double, 3> abc) {
    return static_cast<std::int64_t>(pynum::round(abc[0] * xy[0] + abc[1] * xy[1] + abc[2]));
}

// Removes values closer to x than min_diff and then appends x, so the result is not sorted. From
// 1, 2, 5 with x = 2.5 and min_diff = 1 comes 1, 5, 2.5. A value exactly min_diff away stays.
std::vector<double> add_to_list_with_min_diff(std::span<const double> values, double x,
                                              double min_diff) {
    const double d = std::fabs(min_diff);
    std::vector<double> out;
    out.reserve(values.size() + 1);
    for (const double v : values) {
        if (std::fabs(v - x) >= d) out.push_back(v);
    }
    out.push_back(x);
    return out;
}

namespace {

// Estimates the slope at an end point from the two nearest intervals, h0 and m0 being those of the
// outermost. The limits below prevent overshoot: with unit widths, slopes 1 and 5 give -1, which
// is replaced by 0, and slopes 1 and -5 give 4, which is cut to 3.
double edge_derivative(double h0, double h1, double m0, double m1) {
    double d = ((2 * h0 + h1) * m0 - h0 * m1) / (h0 + h1);
    auto sgn = [](double v) { return (v > 0) - (v < 0); };
    if (sgn(d) != sgn(m0))
        d = 0;
    else if (sgn(m0) != sgn(m1) && std::abs(d) > 3 * std::abs(m0))
        d = 3 * m0;
    return d;
}

}  // namespace

// Interpolates with piecewise cubics whose slopes are chosen to keep the shape of the data. x must
// be strictly increasing, since interval widths are divisors and the lookup is a binary search,
// and y needs a value for each x. Fewer than two points give NaN throughout.
std::vector<double> pchip_interpolate(std::span<const double> x, std::span<const double> y,
                                      std::span<const double> xnew) {
    const std::size_t n = x.size();
    std::vector<double> out(xnew.size(), std::nan(""));
    if (n < 2) return out;
    std::vector<double> h(n - 1), m(n - 1), d(n, 0.0);
    for (std::size_t k = 0; k + 1 < n; ++k) {
        h[k] = x[k + 1] - x[k];
        m[k] = (y[k + 1] - y[k]) / h[k];
    }
    if (n == 2) {
        d[0] = d[1] = m[0];
    } else {
        for (std::size_t k = 1; k + 1 < n; ++k) {
            // A peak, a valley or a flat interval gets slope 0, so the curve does not overshoot
            // there; this also keeps zero slopes out of the divisions below.
            if (m[k - 1] * m[k] <= 0) {
                d[k] = 0;
            } else {
                const double w1 = 2 * h[k] + h[k - 1], w2 = h[k] + 2 * h[k - 1];
                // A weighted harmonic mean, which leans towards the smaller slope: unit widths
                // with slopes 1 and 3 give 6 / (3 + 1) = 1.5.
                d[k] = (w1 + w2) / (w1 / m[k - 1] + w2 / m[k]);
            }
        }
        d[0] = edge_derivative(h[0], h[1], m[0], m[1]);
        // The intervals are passed from the end inwards, mirroring the call for the first point.
        d[n - 1] = edge_derivative(h[n - 2], h[n - 3], m[n - 2], m[n - 3]);
    }
    for (std::size_t i = 0; i < xnew.size(); ++i) {
        const double v = xnew[i];
        std::size_t k =
            static_cast<std::size_t>(std::upper_bound(x.begin(), x.end(), v) - x.begin());
        // Clamps to a valid interval, so the last point is evaluated at t = 1 of the final one,
        // and positions outside the data extend the nearest end cubic.
        k = k == 0 ? 0 : std::min(k - 1, n - 2);
        const double t = (v - x[k]) / h[k];
        const double t2 = t * t, t3 = t2 * t;
        // At t = 0 this is y[k] and at t = 1 it is y[k + 1], so the curve passes through the data.
        // Slopes are multiplied by h[k] because t runs over a unit interval.
        out[i] = (2 * t3 - 3 * t2 + 1) * y[k] + (t3 - 2 * t2 + t) * h[k] * d[k] +
                 (-2 * t3 + 3 * t2) * y[k + 1] + (t3 - t2) * h[k] * d[k + 1];
    }
    return out;
}

}  // namespace vantorel::util_math
