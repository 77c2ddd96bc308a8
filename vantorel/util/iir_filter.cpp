#include "vantorel/util/iir_filter.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vantorel::iir_filter {

namespace {

// Complex numbers with the arithmetic spelled out, so that the design rounds
// exactly as the common numerical libraries do (Smith's division).
struct Cx {
    double re = 0.0;
    double im = 0.0;
};

Cx mul(Cx x, Cx y) {
    return {x.re * y.re - x.im * y.im, x.re * y.im + x.im * y.re};
}

Cx div(Cx x, Cx y) {
    const double ar = std::fabs(y.re);
    const double ai = std::fabs(y.im);
    if (ar >= ai) {
        if (ar == 0.0 && ai == 0.0) return {x.re / ar, x.im / ar};
        const double rat = y.im / y.re;
        const double scl = 1.0 / (y.re + y.im * rat);
        return {(x.re + x.im * rat) * scl, (x.im - x.re * rat) * scl};
    }
    const double rat = y.re / y.im;
    const double scl = 1.0 / (y.im + y.re * rat);
    return {(x.re * rat + x.im) * scl, (x.im * rat - x.re) * scl};
}

// Coefficients normalised so that a[0] == 1, both padded with zeros to ntaps.
struct Normalised {
    std::vector<double> b;
    std::vector<double> a;
};

Normalised normalise(std::span<const double> b, std::span<const double> a) {
    if (b.empty() || a.empty())
        throw std::invalid_argument("filter coefficients must not be empty");
    if (a[0] == 0.0) throw std::invalid_argument("filter coefficient a[0] must not be 0");
    const std::size_t n = std::max(a.size(), b.size());
    Normalised r{std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)};
    const double a0 = a[0];
    for (std::size_t i = 0; i < b.size(); ++i)
        r.b[i] = a0 == 1.0 ? b[i] : b[i] / a0;
    for (std::size_t i = 0; i < a.size(); ++i)
        r.a[i] = a0 == 1.0 ? a[i] : a[i] / a0;
    return r;
}

// Transposed direct form II over `len` samples read from x and written to y,
// both stepping by `step` (+1 forward, -1 backward); x and y may alias.
// N is the tap count; the state lives in registers for the small orders.
// Without Write only the state is carried (y is not touched): the same
// arithmetic, so the same final state as a run that writes. With a minuend m
// (stepping as y does), m - output is written instead of the output.
template <std::size_t N, bool Write, bool Complement = false>
void df2t_fixed(const double* b, const double* a, const double* x, double* y, std::size_t len,
                std::ptrdiff_t step, double* zio, const double* m = nullptr) {
    static_assert(N >= 2);
    std::array<double, N> bb{};
    std::array<double, N> aa{};
    std::array<double, N - 1> z{};
    for (std::size_t i = 0; i < N; ++i) {
        bb[i] = b[i];
        aa[i] = a[i];
    }
    for (std::size_t i = 0; i + 1 < N; ++i)
        z[i] = zio[i];
    for (std::size_t t = 0; t < len; ++t) {
        const double xn = *x;
        const double yn = z[0] + bb[0] * xn;
        for (std::size_t k = 0; k + 2 < N; ++k)
            z[k] = z[k + 1] + xn * bb[k + 1] - yn * aa[k + 1];
        z[N - 2] = xn * bb[N - 1] - yn * aa[N - 1];
        if constexpr (Complement) {
            *y = *m - yn;
            y += step;
            m += step;
        } else if constexpr (Write) {
            *y = yn;
            y += step;
        }
        x += step;
    }
    for (std::size_t i = 0; i + 1 < N; ++i)
        zio[i] = z[i];
}

template <bool Write>
void df2t_generic(const double* b, const double* a, std::size_t n, const double* x, double* y,
                  std::size_t len, std::ptrdiff_t step, double* z) {
    for (std::size_t t = 0; t < len; ++t) {
        const double xn = *x;
        const double yn = z[0] + b[0] * xn;
        for (std::size_t k = 0; k + 2 < n; ++k)
            z[k] = z[k + 1] + xn * b[k + 1] - yn * a[k + 1];
        z[n - 2] = xn * b[n - 1] - yn * a[n - 1];
        if constexpr (Write) {
            *y = yn;
            y += step;
        }
        x += step;
    }
}

template <bool Write>
void run_as(const Normalised& c, const double* x, double* y, std::size_t len, std::ptrdiff_t step,
            double* z) {
    const std::size_t n = c.b.size();
    const double* b = c.b.data();
    const double* a = c.a.data();
    switch (n) {
        case 1:
            if constexpr (Write)
                for (std::size_t t = 0; t < len; ++t) {
                    *y = *x * b[0];
                    x += step;
                    y += step;
                }
            return;
        case 2:
            return df2t_fixed<2, Write>(b, a, x, y, len, step, z);
        case 3:
            return df2t_fixed<3, Write>(b, a, x, y, len, step, z);
        case 4:
            return df2t_fixed<4, Write>(b, a, x, y, len, step, z);
        case 5:
            return df2t_fixed<5, Write>(b, a, x, y, len, step, z);
        case 6:
            return df2t_fixed<6, Write>(b, a, x, y, len, step, z);
        case 7:
            return df2t_fixed<7, Write>(b, a, x, y, len, step, z);
        case 8:
            return df2t_fixed<8, Write>(b, a, x, y, len, step, z);
        case 9:
            return df2t_fixed<9, Write>(b, a, x, y, len, step, z);
        default:
            return df2t_generic<Write>(b, a, n, x, y, len, step, z);
    }
}

// Runs the normalised filter; z holds ntaps - 1 values (in: initial, out: final).
void run(const Normalised& c, const double* x, double* y, std::size_t len, std::ptrdiff_t step,
         double* z) {
    run_as<true>(c, x, y, len, step, z);
}

// A run writing m - output (m stepping as y does).
void run_complement(const Normalised& c, const double* x, double* y, const double* m,
                    std::size_t len, std::ptrdiff_t step, double* z) {
    const double* b = c.b.data();
    const double* a = c.a.data();
    switch (c.b.size()) {
        case 4:
            return df2t_fixed<4, true, true>(b, a, x, y, len, step, z, m);
        default:
            // Other orders: the output, then the complement.
            run(c, x, y, len, step, z);
            for (std::size_t t = 0; t < len; ++t) {
                *y = *m - *y;
                y += step;
                m += step;
            }
    }
}

// The state only: where a run from z over these samples ends.
void carry(const Normalised& c, const double* x, std::size_t len, std::ptrdiff_t step, double* z) {
    run_as<false>(c, x, nullptr, len, step, z);
}

// Samples each block of a split pass first runs through from rest, and the
// shortest block worth a task of its own.
constexpr std::size_t kSplitWarmup = 1024;
constexpr std::size_t kSplitMinBlock = std::size_t{1} << 15;
// Blocks per thread of the pool: small blocks even out the threads' shares
// when some of them are busy elsewhere.
constexpr std::size_t kSplitBlocksPerThread = 4;

// Whether the filter forgets its state within the warm-up: from a unit state
// and no input, every state value has fallen below 1e-30 after kSplitWarmup
// samples. A split pass of a filter that does not would have to re-run every
// block, so such filters (low cut-offs: poles near the unit circle) are run
// in one piece.
bool forgets_state(const Normalised& c) {
    const std::size_t m = c.b.size() - 1;
    if (m == 0) return true;
    std::vector<double> z(m, 1.0);
    const std::vector<double> zeros(kSplitWarmup, 0.0);
    carry(c, zeros.data(), kSplitWarmup, 1, z.data());
    return std::all_of(z.begin(), z.end(), [](double v) { return std::fabs(v) < 1e-30; });
}

bool same_state(const double* a, const double* b, std::size_t m) {
    return std::memcmp(a, b, m * sizeof(double)) == 0;
}

// The guessed state s (m values) at sample b0 of a split pass: a run from rest
// through the `warmup` samples before it.
void guess_start(const Normalised& c, const double* src, std::size_t b0, std::ptrdiff_t step,
                 std::size_t warmup, double* s) {
    const std::size_t w0 = b0 > warmup ? b0 - warmup : 0;
    std::fill(s, s + c.b.size() - 1, 0.0);
    carry(c, src + static_cast<std::ptrdiff_t>(w0) * step, b0 - w0, step, s);
}

// The check of a split pass's guesses: block k > 0 whose guessed start (in
// start) differs from where block k - 1 ends (in end) gets the true start and
// is run again by through(k), each in turn, so that a chain of misses ends on
// true states. Returns the number of blocks missed.
template <class Through>
std::size_t rerun_misses(std::vector<double>& start, const std::vector<double>& end, std::size_t m,
                         std::size_t blocks, Through&& through) {
    std::size_t misses = 0;
    for (std::size_t k = 1; k < blocks; ++k) {
        const double* true_start = end.data() + (k - 1) * m;
        double* s = start.data() + k * m;
        if (same_state(s, true_start, m)) continue;
        ++misses;
        std::copy(true_start, true_start + m, s);
        through(k);
    }
    return misses;
}

// One pass over len samples read from `src` and written to `dst` (stepping by
// `step`; the same array or two that do not overlap), starting from state z
// (final state on return), in `blocks` blocks side by side with the same
// numbers as one sequential run. Block k > 0 finds its starting state by
// running from rest through the `warmup` samples before it; for a filter that
// forgets its state, that state becomes, after rounding, exactly the one the
// sequential run reaches there. That is checked, not assumed: a block whose
// guessed start differs from where the block before it ends is run again
// from the true start (each in turn, so a chain of misses ends on true
// states).
//
// Out of place, every block runs once, writing, and only a missed block runs
// again (its input is still there). In place, a block's input is gone once it
// is written, so every block first carries its state to its end without
// writing, the misses are carried again, and only then is every block run,
// writing, from its true start. Returns the number of blocks missed.
std::size_t run_split(const Normalised& c, const double* src, double* dst, std::size_t len,
                      std::ptrdiff_t step, double* z, std::size_t blocks, std::size_t warmup) {
    const std::size_t m = c.b.size() - 1;
    const bool in_place = src == dst;
    blocks = std::clamp<std::size_t>(blocks, 1, std::max<std::size_t>(len, 1));
    auto in = [&](std::size_t p) { return src + static_cast<std::ptrdiff_t>(p) * step; };
    auto out = [&](std::size_t p) { return dst + static_cast<std::ptrdiff_t>(p) * step; };
    auto begin = [&](std::size_t k) { return len * k / blocks; };
    // start[k]: the state at block k's first sample; end[k]: after its last.
    std::vector<double> start(blocks * m, 0.0), end(blocks * m, 0.0);
    std::copy(z, z + m, start.begin());
    auto through = [&](std::size_t k) {
        double* e = end.data() + k * m;
        std::copy(start.data() + k * m, start.data() + (k + 1) * m, e);
        const std::size_t b0 = begin(k), b1 = begin(k + 1);
        if (in_place)
            carry(c, in(b0), b1 - b0, step, e);
        else
            run(c, in(b0), out(b0), b1 - b0, step, e);
    };
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t k) {
        if (k > 0) guess_start(c, src, begin(k), step, warmup, start.data() + k * m);
        through(k);
    });
    const std::size_t misses = rerun_misses(start, end, m, blocks, through);
    if (in_place)
        tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t k) {
            std::vector<double> s(start.begin() + static_cast<std::ptrdiff_t>(k * m),
                                  start.begin() + static_cast<std::ptrdiff_t>((k + 1) * m));
            const std::size_t b0 = begin(k), b1 = begin(k + 1);
            run(c, in(b0), out(b0), b1 - b0, step, s.data());
        });
    std::copy(end.end() - static_cast<std::ptrdiff_t>(m), end.end(), z);
    return misses;
}

// The blocks a pass of len samples of this filter is split into: 1 for a
// filter that does not forget its state or a trace too short to share.
std::size_t split_blocks(const Normalised& c, std::size_t len) {
    const auto threads =
        static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
    const std::size_t blocks = std::min(kSplitBlocksPerThread * threads, len / kSplitMinBlock);
    if (threads < 2 || blocks < 2 || !forgets_state(c)) return 1;
    return blocks;
}

// A pass from src to dst (the same array or two apart), split when that pays
// (the same numbers either way).
void run_pass(const Normalised& c, const double* src, double* dst, std::size_t len,
              std::ptrdiff_t step, double* z, std::size_t blocks) {
    if (blocks <= 1)
        run(c, src, dst, len, step, z);
    else
        run_split(c, src, dst, len, step, z, blocks, kSplitWarmup);
}

// Expands the product of (x - r) over the roots into polynomial coefficients,
// highest power first, by repeated convolution with [1, -r].
std::vector<Cx> poly(const std::vector<Cx>& roots) {
    std::vector<Cx> c{Cx{1.0, 0.0}};
    for (const Cx& r : roots) {
        const Cx neg{-r.re, -r.im};
        std::vector<Cx> next(c.size() + 1);
        next[0] = c[0];
        for (std::size_t i = 1; i < c.size(); ++i) {
            const Cx p = mul(c[i - 1], neg);
            next[i] = {c[i].re + p.re, c[i].im + p.im};
        }
        next[c.size()] = mul(c.back(), neg);
        c = std::move(next);
    }
    return c;
}

std::vector<double> poly_real(const std::vector<double>& roots) {
    std::vector<double> c{1.0};
    for (double r : roots) {
        std::vector<double> next(c.size() + 1);
        next[0] = c[0];
        for (std::size_t i = 1; i < c.size(); ++i)
            next[i] = c[i] + c[i - 1] * -r;
        next[c.size()] = c.back() * -r;
        c = std::move(next);
    }
    return c;
}

}  // namespace

Coefficients butter(int order, double Wn, BType btype) {
    if (order < 0) throw std::invalid_argument("Filter order must be a nonnegative integer");
    if (!(Wn > 0.0 && Wn < 1.0)) {
        throw std::invalid_argument("Digital filter critical frequencies must be 0 < Wn < 1");
    }
    const int N = order;

    // Analog prototype: no zeros, poles on the left half of the unit circle,
    // the middle one exactly real for odd orders, gain 1.
    std::vector<Cx> p;
    p.reserve(static_cast<std::size_t>(N));
    for (int m = -N + 1; m < N; m += 2) {
        const double theta = (M_PI * m) / (2 * N);
        p.push_back({-std::cos(theta), -std::sin(theta)});
    }
    std::vector<double> z;  // prototype zeros: none
    double k = 1.0;

    // Pre-warped critical frequency for the bilinear transform with fs = 2.
    const double fs = 2.0;
    const double warped = 2 * fs * std::tan(M_PI * Wn / fs);

    if (btype == BType::lowpass) {
        for (Cx& pi : p)
            pi = {warped * pi.re, warped * pi.im};
        k = k * std::pow(warped, static_cast<double>(N));
    } else {
        Cx prod_neg_p{1.0, 0.0};
        for (std::size_t i = 0; i < p.size(); ++i) {
            const Cx np{-p[i].re, -p[i].im};
            prod_neg_p = i == 0 ? np : mul(prod_neg_p, np);
        }
        for (Cx& pi : p)
            pi = div(Cx{warped, 0.0}, pi);
        z.assign(p.size(), 0.0);  // zeros at infinity move to the origin
        k = k * div(Cx{1.0, 0.0}, prod_neg_p).re;
    }

    // Bilinear transform.
    const double fs2 = 2.0 * fs;
    Cx prod_den{1.0, 0.0};
    double prod_num = 1.0;
    for (std::size_t i = 0; i < z.size(); ++i) {
        prod_num = i == 0 ? fs2 - z[i] : prod_num * (fs2 - z[i]);
    }
    for (std::size_t i = 0; i < p.size(); ++i) {
        const Cx d{fs2 - p[i].re, -p[i].im};
        prod_den = i == 0 ? d : mul(prod_den, d);
    }
    std::vector<double> zz;
    zz.reserve(p.size());
    for (double zi : z)
        zz.push_back((fs2 + zi) / (fs2 - zi));
    for (std::size_t i = z.size(); i < p.size(); ++i)
        zz.push_back(-1.0);
    std::vector<Cx> pz;
    pz.reserve(p.size());
    for (const Cx& pi : p)
        pz.push_back(div(Cx{fs2 + pi.re, pi.im}, Cx{fs2 - pi.re, -pi.im}));
    const double kz = k * div(Cx{prod_num, 0.0}, prod_den).re;

    // Zeros, poles and gain to transfer-function coefficients; the poles come
    // in conjugate pairs, so the denominator is real.
    Coefficients out;
    const std::vector<double> bz = poly_real(zz);
    out.b.resize(bz.size());
    for (std::size_t i = 0; i < bz.size(); ++i)
        out.b[i] = kz * bz[i];
    const std::vector<Cx> ac = poly(pz);
    out.a.resize(ac.size());
    for (std::size_t i = 0; i < ac.size(); ++i)
        out.a[i] = ac[i].re;
    return out;
}

std::size_t ntaps(std::span<const double> b, std::span<const double> a) {
    return std::max(a.size(), b.size());
}

void lfilter(std::span<const double> b, std::span<const double> a, std::span<const double> x,
             std::span<double> y, std::span<double> zi) {
    const Normalised c = normalise(b, a);
    const std::size_t n = c.b.size();
    if (x.size() != y.size()) throw std::invalid_argument("lfilter: x and y differ in length");
    if (!zi.empty() && zi.size() != n - 1) {
        throw std::invalid_argument("lfilter: initial state must hold " + std::to_string(n - 1) +
                                    " values");
    }
    std::vector<double> rest;
    double* z = zi.data();
    if (zi.empty()) {
        rest.assign(n > 0 ? n - 1 : 0, 0.0);
        z = rest.data();
    }
    run(c, x.data(), y.data(), x.size(), 1, z);
}

std::size_t lfilter_split(std::span<const double> b, std::span<const double> a,
                          std::span<const double> x, std::span<double> y, std::span<double> zi,
                          std::size_t blocks, std::size_t warmup) {
    const Normalised c = normalise(b, a);
    const std::size_t n = c.b.size();
    if (zi.size() != n - 1) {
        throw std::invalid_argument("lfilter_split: the state must hold " + std::to_string(n - 1) +
                                    " values");
    }
    if (x.size() != y.size())
        throw std::invalid_argument("lfilter_split: x and y differ in length");
    if (x.empty()) return 0;
    const bool apart = x.data() + x.size() <= y.data() || y.data() + y.size() <= x.data();
    if (x.data() != y.data() && !apart)
        throw std::invalid_argument("lfilter_split: x and y overlap");
    return run_split(c, x.data(), y.data(), x.size(), 1, zi.data(), blocks, warmup);
}

std::vector<double> lfilter(std::span<const double> b, std::span<const double> a,
                            std::span<const double> x) {
    std::vector<double> y(x.size());
    lfilter(b, a, x, y);
    return y;
}

std::vector<double> lfilter_zi(std::span<const double> b, std::span<const double> a) {
    while (a.size() > 1 && a[0] == 0.0)
        a = a.subspan(1);
    if (a.empty() || a[0] == 0.0) {
        throw std::invalid_argument("There must be at least one nonzero `a` coefficient.");
    }
    if (b.empty()) throw std::invalid_argument("filter coefficients must not be empty");
    const Normalised c = normalise(b, a);
    const std::size_t n = c.b.size();
    const Eigen::Index m = static_cast<Eigen::Index>(n - 1);
    if (m == 0) return {};
    // (I - A) zi = B with A the transposed companion matrix of a.
    Eigen::MatrixXd iminus_a = Eigen::MatrixXd::Identity(m, m);
    for (Eigen::Index i = 0; i < m; ++i) {
        iminus_a(i, 0) -= -c.a[static_cast<std::size_t>(i) + 1];
        if (i + 1 < m) iminus_a(i, i + 1) -= 1.0;
    }
    Eigen::VectorXd rhs(m);
    for (Eigen::Index i = 0; i < m; ++i) {
        const std::size_t j = static_cast<std::size_t>(i) + 1;
        rhs(i) = c.b[j] - c.a[j] * c.b[0];
    }
    const Eigen::VectorXd zi = iminus_a.partialPivLu().solve(rhs);
    return std::vector<double>(zi.data(), zi.data() + m);
}

namespace {

void check_padded_length(std::size_t n, std::size_t edge) {
    if (n <= edge) {
        throw std::invalid_argument(
            "The length of the input vector x must be greater than padlen, which is " +
            std::to_string(edge) + ".");
    }
}

// The odd extensions of the trace x = w + edge of n samples: about its first
// sample into w[0, edge), about its last into w[edge + n, n + 2 * edge).
void extend_left(double* w, std::size_t edge) {
    const double* x = w + edge;
    const double left = x[0];
    for (std::size_t i = 0; i < edge; ++i)
        w[i] = 2 * left - x[edge - i];
}
void extend_right(double* w, std::size_t edge, std::size_t n) {
    const double* x = w + edge;
    const double right = x[n - 1];
    for (std::size_t j = 0; j < edge; ++j)
        w[edge + n + j] = 2 * right - x[n - 2 - j];
}

// A filter state of m values, on the stack for the usual orders.
class State {
  public:
    explicit State(std::size_t m) {
        if (m > small_.size()) big_.resize(m);
    }
    double* data() { return big_.empty() ? small_.data() : big_.data(); }

  private:
    std::array<double, 16> small_{};
    std::vector<double> big_;
};

// Both passes of filtfilt in w (n + 2 * padlen values, the trace from
// w[padlen]); `ready`, when given, is called before the forward pass reads
// further into the trace.
void filtfilt_in(std::span<const double> b, std::span<const double> a, double* w, std::size_t n,
                 const std::function<void(std::size_t)>* ready, double* spare,
                 const double* minuend, const std::function<void(std::size_t)>* passed) {
    const std::size_t edge = padlen(b, a);
    check_padded_length(n, edge);
    const Normalised c = normalise(b, a);
    const std::vector<double> zi = lfilter_zi(b, a);
    const std::size_t len = n + 2 * edge;
    State state(zi.size());
    double* z = state.data();
    // Odd extension about the first sample.
    if (ready) (*ready)(edge + 1);
    extend_left(w, edge);
    // A filter that forgets its state quickly runs each pass in blocks side
    // by side (the same numbers as one sequential run).
    const std::size_t blocks = split_blocks(c, len);
    // Forward pass, in place, from the steady state of the first sample: on a
    // trace still arriving, piece by piece as it comes (the state carried
    // over, the same numbers as one run).
    // The odd extension about the last sample is made from the trace before
    // the forward pass overwrites its end.
    for (std::size_t i = 0; i < zi.size(); ++i)
        z[i] = zi[i] * w[0];
    if (ready) {
        constexpr std::size_t kPiece = std::size_t{1} << 14;
        run(c, w, w, edge, 1, z);
        bool extended = false;
        for (std::size_t from = 0; from < n; from += kPiece) {
            const std::size_t to = std::min(n, from + kPiece);
            if (!extended && to > n - 1 - edge) {
                (*ready)(n);
                extend_right(w, edge, n);
                extended = true;
            } else {
                (*ready)(to);
            }
            run(c, w + edge + from, w + edge + from, to - from, 1, z);
        }
        run(c, w + edge + n, w + edge + n, edge, 1, z);
        spare = nullptr;
    } else {
        extend_right(w, edge, n);
    }
    // Split passes go out of place into the spare buffer and back when there
    // is one (each block then runs once), in place otherwise.
    if (blocks <= 1) spare = nullptr;
    double* fwd = spare ? spare : w;
    if (!ready) run_pass(c, w, fwd, len, 1, z, blocks);
    // Backward pass, from the steady state of the last output.
    for (std::size_t i = 0; i < zi.size(); ++i)
        z[i] = zi[i] * fwd[len - 1];
    if (!minuend) {
        run_pass(c, fwd + len - 1, w + len - 1, len, -1, z, blocks);
    } else if (blocks > 1) {
        run_pass(c, fwd + len - 1, w + len - 1, len, -1, z, blocks);
        double* mid = w + edge;
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kSplitMinBlock),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t i = r.begin(); i != r.end(); ++i)
                                  mid[i] = minuend[i] - mid[i];
                          });
    } else {
        // The trace's part of the pass writes the complement as it goes (the
        // pass reads each sample before writing it, so this changes nothing
        // it reads); the padding's parts write the output. A follower hears
        // of it piece by piece (the state carried over: the same numbers).
        run(c, fwd + len - 1, w + len - 1, edge, -1, z);
        constexpr std::size_t kPiece = std::size_t{1} << 14;
        for (std::size_t to = n; to > 0;) {
            const std::size_t from = passed && to > kPiece ? to - kPiece : 0;
            run_complement(c, fwd + edge + to - 1, w + edge + to - 1, minuend + to - 1, to - from,
                           -1, z);
            to = from;
            if (passed && to > 0) (*passed)(edge + to);
        }
        run(c, fwd + edge - 1, w + edge - 1, edge, -1, z);
    }
}

}  // namespace

void filtfilt_padded(std::span<const double> b, std::span<const double> a, double* w, std::size_t n,
                     double* spare, const double* minuend,
                     const std::function<void(std::size_t)>* passed) {
    filtfilt_in(b, a, w, n, nullptr, spare, minuend, passed);
}

bool filtfilt_splits(std::span<const double> b, std::span<const double> a, std::size_t n) {
    return split_blocks(normalise(b, a), n + 2 * padlen(b, a)) > 1;
}

void filtfilt_padded_streamed(std::span<const double> b, std::span<const double> a, double* w,
                              std::size_t n, const std::function<void(std::size_t)>& ready,
                              const double* minuend,
                              const std::function<void(std::size_t)>* passed) {
    filtfilt_in(b, a, w, n, &ready, nullptr, minuend, passed);
}

struct SplitFollower::Impl {
    Normalised c;
    std::vector<double> zi;
    double* w;
    std::size_t n, edge, len, m, blocks;
    double* spare;
    // start[k]: block k's state at its first sample (guessed from rest
    // through the warm-up before it); end[k]: after its last.
    std::vector<double> start, end;
    std::size_t next;  // blocks next, ..., blocks - 1 have been handed on
    bool extended = false;
    tbb::task_group tasks;

    std::size_t begin(std::size_t k) const { return len * k / blocks; }
    // Block k from its start state, out of place into spare.
    void through(std::size_t k) {
        double* e = end.data() + k * m;
        std::copy(start.data() + k * m, start.data() + (k + 1) * m, e);
        run(c, w + begin(k), spare + begin(k), begin(k + 1) - begin(k), 1, e);
    }
    void guess_and_run(std::size_t k) {
        guess_start(c, w, begin(k), 1, kSplitWarmup, start.data() + k * m);
        through(k);
    }
};

SplitFollower::SplitFollower(std::span<const double> b, std::span<const double> a, double* w,
                             std::size_t n, double* spare)
    : impl_(std::make_unique<Impl>()) {
    Impl& f = *impl_;
    f.edge = padlen(b, a);
    check_padded_length(n, f.edge);
    f.c = normalise(b, a);
    f.zi = lfilter_zi(b, a);
    f.w = w;
    f.n = n;
    f.len = n + 2 * f.edge;
    f.m = f.zi.size();
    f.blocks = split_blocks(f.c, f.len);
    if (f.blocks <= 1 || !spare || f.m == 0)
        throw std::invalid_argument("SplitFollower: the filter's passes do not split");
    f.spare = spare;
    f.start.assign(f.blocks * f.m, 0.0);
    f.end.assign(f.blocks * f.m, 0.0);
    f.next = f.blocks;
}

SplitFollower::~SplitFollower() {
    // Blocks still running read and write the buffers: they end first.
    if (impl_) impl_->tasks.wait();
}

void SplitFollower::passed(std::size_t i) {
    Impl& f = *impl_;
    // The odd extension about the last sample, once those samples are final
    // (the other pass is done with the padding by then).
    if (!f.extended) {
        if (i > f.n - 1) return;  // x[n - 1 - edge] is w[n - 1]
        extend_right(f.w, f.edge, f.n);
        f.extended = true;
    }
    // Blocks after the first whose warm-up and samples are all final.
    while (f.next > 1) {
        const std::size_t k = f.next - 1;
        const std::size_t b0 = f.begin(k);
        if ((b0 > kSplitWarmup ? b0 - kSplitWarmup : 0) < i) break;
        f.tasks.run([&f, k] { f.guess_and_run(k); });
        f.next = k;
    }
}

std::size_t SplitFollower::blocks() const {
    return impl_->blocks;
}

std::size_t SplitFollower::finish() {
    Impl& f = *impl_;
    passed(0);
    extend_left(f.w, f.edge);
    // The first block from the steady state of the first sample, as the
    // sequential pass starts.
    for (std::size_t i = 0; i < f.m; ++i)
        f.start[i] = f.zi[i] * f.w[0];
    f.through(0);
    f.tasks.wait();
    // A guess that missed the state the block before ends in: that block is
    // run again from the true start, as run_split does.
    const std::size_t misses =
        rerun_misses(f.start, f.end, f.m, f.blocks, [&f](std::size_t k) { f.through(k); });
    // Backward pass, from the steady state of the last output, as
    // filtfilt_padded runs it.
    State state(f.m);
    double* z = state.data();
    for (std::size_t i = 0; i < f.m; ++i)
        z[i] = f.zi[i] * f.spare[f.len - 1];
    run_pass(f.c, f.spare + f.len - 1, f.w + f.len - 1, f.len, -1, z, f.blocks);
    return misses;
}

void filtfilt(std::span<const double> b, std::span<const double> a, std::span<const double> x,
              std::span<double> out, std::vector<double>& work) {
    const std::size_t edge = padlen(b, a);
    const std::size_t n = x.size();
    if (n <= edge) {
        throw std::invalid_argument(
            "The length of the input vector x must be greater than padlen, which is " +
            std::to_string(edge) + ".");
    }
    if (out.size() != n) throw std::invalid_argument("filtfilt: x and out differ in length");
    work.resize(n + 2 * edge);
    std::copy(x.begin(), x.end(), work.data() + edge);
    filtfilt_padded(b, a, work.data(), n);
    std::copy(work.data() + edge, work.data() + edge + n, out.begin());
}

std::vector<double> filtfilt(std::span<const double> b, std::span<const double> a,
                             std::span<const double> x) {
    std::vector<double> out(x.size());
    std::vector<double> work;
    filtfilt(b, a, x, out, work);
    return out;
}

void lowpass(std::span<const double> d, double samprate, double cutoff, std::span<double> out,
             std::vector<double>& work) {
    const auto c = butter(kLowpassOrder, cutoff / (samprate / 2));
    filtfilt(c.b, c.a, d, out, work);
}

std::vector<double> lowpass(std::span<const double> d, double samprate, double cutoff) {
    std::vector<double> out(d.size());
    std::vector<double> work;
    lowpass(d, samprate, cutoff, out, work);
    return out;
}

}  // namespace vantorel::iir_filter
