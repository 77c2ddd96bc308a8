#include "vantorel/util_sig_processing.h"

#include "vantorel/data_keys.h"
#include "vantorel/util/fft_plan.h"
#include "vantorel/util/iir_filter.h"
#include "vantorel/util/pynum.h"
#include "vantorel/util/util_math.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

namespace vantorel::util_sig_processing {

namespace iir = iir_filter;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Blocks of a trace for the counting passes. Each block counts on its own and
// the counts are summed: integers, so the result does not depend on the split.
std::size_t count_blocks(std::size_t n) {
    return std::clamp<std::size_t>(n / (std::size_t{1} << 17), 1, 16);
}

template <class F>
void for_blocks(std::size_t n, std::size_t nblk, F f) {
    tbb::parallel_for(std::size_t{0}, nblk,
                      [&](std::size_t k) { f(k, n * k / nblk, n * (k + 1) / nblk); });
}

// Element-wise passes over a whole trace, in blocks on the pool's threads.
template <class F>
void for_each_index(std::size_t n, F f) {
    constexpr std::size_t kGrain = std::size_t{1} << 16;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kGrain),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i != r.end(); ++i)
                              f(i);
                      });
}

// The range of the non-zero samples of a trace (NaN noted, not counted in
// the range), gathered block by block: minima, maxima and counts combine the
// same whatever the split.
struct SampleRange {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    bool bad = false;
    std::size_t nonzero = 0;
    void add(double v) {
        if (v == 0.0) return;
        if (std::isnan(v)) bad = true;
        ++nonzero;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
};

SampleRange merge(const std::vector<SampleRange>& parts) {
    SampleRange r;
    for (const SampleRange& p : parts) {
        r.lo = std::min(r.lo, p.lo);
        r.hi = std::max(r.hi, p.hi);
        r.bad = r.bad || p.bad;
        r.nonzero += p.nonzero;
    }
    return r;
}

// `kept`, when given, holds the histogram's per-block counts from call to call
// (no fresh memory for them on every trace).
NoiseMeasure noise_from_range(std::span<const double> x, const SampleRange& r,
                              std::vector<std::int64_t>* kept = nullptr);

// The median of finite values, the same value as a selection over all of them:
// the values are counted into buckets ordered by value (a non-decreasing
// bucket function over [lo, hi], values outside clamped to the end buckets),
// and only the bucket(s) holding the middle ranks are copied and selected in.
double bucket_median(std::span<const double> x, double lo, double hi) {
    const std::size_t n = x.size();
    constexpr std::size_t kBuckets = 4096;
    const double scale = static_cast<double>(kBuckets) / (hi - lo);
    auto bucket = [&](double v) -> std::size_t {
        const double t = (v - lo) * scale;
        if (!(t > 0.0)) return 0;  // also a NaN from 0 * inf
        if (t >= static_cast<double>(kBuckets)) return kBuckets - 1;
        return static_cast<std::size_t>(t);
    };
    const std::size_t nblk = count_blocks(n);
    std::vector<std::size_t> block_counts(nblk * kBuckets, 0);
    for_blocks(n, nblk, [&](std::size_t k, std::size_t i0, std::size_t i1) {
        std::size_t* c = block_counts.data() + k * kBuckets;
        for (std::size_t i = i0; i < i1; ++i)
            ++c[bucket(x[i])];
    });
    std::vector<std::size_t> counts(kBuckets, 0);
    for (std::size_t k = 0; k < nblk; ++k)
        for (std::size_t j = 0; j < kBuckets; ++j)
            counts[j] += block_counts[k * kBuckets + j];
    // Ranks of the middle values (equal for odd n) and their buckets.
    const std::size_t k_hi = n / 2, k_lo = n % 2 == 1 ? k_hi : k_hi - 1;
    std::size_t before = 0, b = 0;
    while (before + counts[b] <= k_lo) {
        before += counts[b];
        ++b;
    }
    std::size_t b_hi = b, upto = before + counts[b];
    while (upto <= k_hi) {
        ++b_hi;
        upto += counts[b_hi];
    }
    // The values of those buckets, block by block, then side by side.
    std::vector<std::vector<double>> parts(nblk);
    for_blocks(n, nblk, [&](std::size_t k, std::size_t i0, std::size_t i1) {
        for (std::size_t i = i0; i < i1; ++i) {
            const std::size_t j = bucket(x[i]);
            if (j >= b && j <= b_hi) parts[k].push_back(x[i]);
        }
    });
    std::vector<double> buf;
    buf.reserve(upto - before);
    for (const auto& p : parts)
        buf.insert(buf.end(), p.begin(), p.end());
    const auto hi_pos = static_cast<std::ptrdiff_t>(k_hi - before);
    std::nth_element(buf.begin(), buf.begin() + hi_pos, buf.end());
    const double upper = buf[static_cast<std::size_t>(hi_pos)];
    if (n % 2 == 1) return upper;
    // The lower middle value: the largest of those before the upper one
    // (k_lo >= before, so hi_pos >= 1 here).
    const double lower = *std::max_element(buf.begin(), buf.begin() + hi_pos);
    return (lower + upper) / 2.0;
}

// The same median from the noise histogram already counted (`counts` of the
// non-zero samples over `edges`, bins [e_i, e_i+1), the last one closed) and
// the number of zero samples: the bins holding the middle ranks are found
// from the counts, and only their values are copied (an interval test, no
// bin computed per sample) and selected in. The zeros take their place by
// value. When the copy does not hold what the counts say (a value the
// binning placed differently), the bucket median is taken instead.
double histogram_median(std::span<const double> x, const std::vector<double>& edges,
                        const std::vector<std::int64_t>& counts, std::size_t zeros) {
    const std::size_t n = x.size();
    const std::size_t nb = counts.size();
    // Cells in value order: zeros below the range, the bins (zeros inside the
    // range counted in their bin), zeros above the range.
    const double lo = edges.front(), hi = edges.back();
    std::vector<std::size_t> cell(nb + 2, 0);
    for (std::size_t i = 0; i < nb; ++i)
        cell[i + 1] = static_cast<std::size_t>(counts[i]);
    std::size_t zero_cell;
    if (0.0 < lo) {
        zero_cell = 0;
    } else if (0.0 > hi) {
        zero_cell = nb + 1;
    } else {
        zero_cell = static_cast<std::size_t>(std::upper_bound(edges.begin(), edges.end(), 0.0) -
                                             edges.begin());
        zero_cell = std::clamp<std::size_t>(zero_cell, 1, nb);
    }
    cell[zero_cell] += zeros;
    const std::size_t k_hi = n / 2, k_lo = n % 2 == 1 ? k_hi : k_hi - 1;
    std::size_t before = 0, b = 0;
    while (before + cell[b] <= k_lo) {
        before += cell[b];
        ++b;
    }
    std::size_t b_hi = b, upto = before + cell[b];
    while (upto <= k_hi) {
        ++b_hi;
        upto += cell[b_hi];
    }
    // The values of cells b .. b_hi: bins b - 1 .. b_hi - 1 by their edges.
    const bool take_zeros = zero_cell >= b && zero_cell <= b_hi;
    const std::size_t first_bin = b == 0 ? 0 : b - 1;
    const std::size_t last_bin = b_hi == nb + 1 ? nb - 1 : b_hi - 1;
    const bool any_bin = b_hi >= 1 && b <= nb;
    const double from = edges[first_bin], to = edges[last_bin + 1];
    const bool closed = last_bin == nb - 1;
    const std::size_t nblk = count_blocks(n);
    std::vector<std::vector<double>> parts(nblk);
    for_blocks(n, nblk, [&](std::size_t k, std::size_t i0, std::size_t i1) {
        // Both bounds tested at once (about half the samples lie below the
        // lower one, in no order a branch could guess), on local copies of
        // the bounds that the appends cannot be changing.
        const double a = from, z = to;
        const bool zeros_in = take_zeros, bins_in = any_bin, last_closed = closed;
        std::vector<double> part;
        for (std::size_t i = i0; i < i1; ++i) {
            const double v = x[i];
            const bool in =
                v == 0.0 ? zeros_in : bins_in & (v >= a) & (last_closed ? v <= z : v < z);
            if (in) part.push_back(v);
        }
        parts[k] = std::move(part);
    });
    std::vector<double> buf;
    buf.reserve(upto - before);
    for (const auto& p : parts)
        buf.insert(buf.end(), p.begin(), p.end());
    if (buf.size() != upto - before) return bucket_median(x, lo, hi);
    const auto hi_pos = static_cast<std::ptrdiff_t>(k_hi - before);
    std::nth_element(buf.begin(), buf.begin() + hi_pos, buf.end());
    const double upper = buf[static_cast<std::size_t>(hi_pos)];
    if (n % 2 == 1) return upper;
    const double lower = *std::max_element(buf.begin(), buf.begin() + hi_pos);
    return (lower + upper) / 2.0;
}

}  // namespace

// ---- elementary steps -----------------------------------------------------------

void normalize(std::span<const double> x, double v_high, double v_low, double gain, bool invert,
               std::span<double> out) {
    if (out.size() != x.size()) throw std::invalid_argument("normalize: sizes differ");
    double bias = v_high - v_low;
    if (bias == 0) bias = 1.0;
    const double s = invert ? -1.0 : 1.0;
    const std::size_t n = x.size();
    for (std::size_t i = 0; i < n; ++i)
        out[i] = s * x[i] / bias / gain;
}

std::vector<double> normalize(std::span<const double> x, double v_high, double v_low, double gain,
                              bool invert) {
    std::vector<double> out(x.size());
    normalize(x, v_high, v_low, gain, invert, out);
    return out;
}

void highpass(std::span<const double> x, double samprate, double cutoff, std::span<double> out,
              std::vector<double>& work) {
    if (out.size() != x.size()) throw std::invalid_argument("highpass: sizes differ");
    const std::size_t n = x.size();
    if (out.data() == x.data()) {
        std::vector<double> lp(n);
        lowpass(x, samprate, cutoff, lp, work);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = x[i] - lp[i];
        return;
    }
    lowpass(x, samprate, cutoff, out, work);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = x[i] - out[i];
}

std::vector<double> highpass(std::span<const double> x, double samprate, double cutoff) {
    std::vector<double> out(x.size());
    std::vector<double> work;
    highpass(x, samprate, cutoff, out, work);
    return out;
}

void notch(std::span<const double> x, double centre, double width, double samprate,
           std::span<double> out) {
    if (out.size() != x.size()) throw std::invalid_argument("notch: sizes differ");
    const std::size_t n = x.size();
    if (n == 0) return;
    const auto& plan = fft_plan::RealPlan::get(n);
    fft_plan::ComplexBuffer spec(plan.bins());
    // Straight from x and into out when they are aligned as the plans want
    // (the plan copies otherwise); x is read in full before out is written.
    plan.forward(x.data(), spec.data());
    const double per_hz = static_cast<double>(n) / samprate;
    const auto bins = static_cast<long long>(plan.bins());
    // int() truncates toward zero; a slice clips its bounds to the array.
    auto clip = [&](double v) {
        auto k = static_cast<long long>(std::trunc(v));
        if (k < 0) k += bins;  // negative slice bounds count from the end
        return std::clamp<long long>(k, 0, bins);
    };
    const long long k1 = clip(per_hz * (centre - width / 2));
    const long long k2 = clip(per_hz * (centre + width / 2));
    for (long long k = k1; k < k2; ++k)
        spec[static_cast<std::size_t>(k)] = 0.0;
    plan.inverse_destructive(spec.data(), out.data());
    const double scale = 1.0 / static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] *= scale;
}

std::vector<double> notch(std::span<const double> x, double centre, double width, double samprate) {
    std::vector<double> out(x.size());
    notch(x, centre, width, samprate, out);
    return out;
}

NoiseMeasure get_noise_from_hist_no_fit(std::span<const double> x) {
    if (x.empty()) return {kNaN, kNaN};
    std::vector<SampleRange> parts(count_blocks(x.size()));
    for_blocks(x.size(), parts.size(), [&](std::size_t k, std::size_t i0, std::size_t i1) {
        SampleRange r;
        for (std::size_t i = i0; i < i1; ++i)
            r.add(x[i]);
        parts[k] = r;
    });
    return noise_from_range(x, merge(parts));
}

namespace {

NoiseMeasure noise_from_range(std::span<const double> x, const SampleRange& r,
                              std::vector<std::int64_t>* kept) {
    const std::size_t n = x.size();
    if (n == 0) return {kNaN, kNaN};
    double lo = r.lo, hi = r.hi;
    const bool bad = r.bad;
    const std::size_t nonzero = r.nonzero;
    if (bad || (nonzero > 0 && !(std::isfinite(lo) && std::isfinite(hi))))
        throw std::invalid_argument("autodetected range of histogram is not finite");
    if (nonzero == 0) {
        lo = 0.0;
        hi = 1.0;
    }
    if (lo == hi) {
        lo -= 0.5;
        hi += 0.5;
    }
    const std::vector<double> edges = pynum::linspace(lo, hi, kNoiseHistBins + 1);
    const double norm = static_cast<double>(kNoiseHistBins) / (hi - lo);
    const auto nb = static_cast<std::ptrdiff_t>(kNoiseHistBins);
    const std::size_t nblk = count_blocks(n);
    std::vector<std::int64_t> own;
    std::vector<std::int64_t>& block_counts = kept ? *kept : own;
    if (block_counts.size() < nblk * kNoiseHistBins) block_counts.resize(nblk * kNoiseHistBins);
    for_blocks(n, nblk, [&](std::size_t k, std::size_t i0, std::size_t i1) {
        std::int64_t* c = block_counts.data() + k * kNoiseHistBins;
        std::fill(c, c + kNoiseHistBins, std::int64_t{0});
        for (std::size_t i = i0; i < i1; ++i) {
            const double v = x[i];
            if (v == 0.0) continue;
            auto idx = static_cast<std::ptrdiff_t>((v - lo) * norm);
            if (idx == nb) --idx;
            if (v < edges[static_cast<std::size_t>(idx)]) --idx;
            if (v >= edges[static_cast<std::size_t>(idx) + 1] && idx != nb - 1) ++idx;
            ++c[static_cast<std::size_t>(idx)];
        }
    });
    std::vector<std::int64_t> counts(kNoiseHistBins, 0);
    for (std::size_t k = 0; k < nblk; ++k)
        for (std::size_t j = 0; j < kNoiseHistBins; ++j)
            counts[j] += block_counts[k * kNoiseHistBins + j];
    const double median = histogram_median(x, edges, counts, n - nonzero);

    const double total = static_cast<double>(n);
    std::int64_t cum = 0;
    for (std::size_t i = 0; i < kNoiseHistBins; ++i) {
        cum += counts[i];
        if (static_cast<double>(cum) / total >= kNoiseTailFraction) {
            return {median, std::fabs(edges[i + 1]) / 2};
        }
    }
    // Fewer than 2.5 % of the samples are non-zero: the lowest bin's right
    // edge, as a magnitude (a negative sigma would make every sample a
    // candidate above a negative threshold).
    return {median, std::fabs(edges[1])};
}

}  // namespace

// ---- conditioning -------------------------------------------------------------

ChannelScaling channel_scaling(const VantorelData& record, bool fluor, bool need_gains) {
    ChannelScaling sc;
    sc.samprate = record.real(keys::samprate);
    if (!need_gains) return sc;
    if (fluor) {
        sc.v_high = 0.0;
        sc.v_low = 0.0;
        sc.gain = record.real(keys::opampgain_fluor);
        sc.invert = false;
        return sc;
    }
    sc.v_high = record.real(keys::v_high);
    sc.v_low = record.real(keys::v_low);
    std::optional<double> g;
    if (const DataValue* v = record.find(keys::opampgain)) g = as_real(*v);
    sc.gain = (g && *g != 0.0) ? *g : record.real(keys::gain);
    sc.invert = true;
    return sc;
}

namespace {

// The padded buffer of conditioning: kLead values before the trace (its ends'
// padding, kEdge, inside them), the trace, kEdge after it.
constexpr std::size_t kEdge = 3 * (iir::kLowpassOrder + 1);
constexpr std::size_t kLead = 16;  // keeps the middle aligned like the buffer
static_assert(kLead >= kEdge);

}  // namespace

void prepare_condition_work(ConditionWork& work, std::size_t n, const SignalProcessingParameters& p,
                            double samprate) {
    if (n == 0) return;
    const bool notch = p.notch_f && p.notch_w;
    auto touch = [](auto& buffer, std::size_t size) {
        buffer.resize_uninitialized(size);
        auto* d = buffer.data();
        using T = std::remove_reference_t<decltype(*d)>;
        for_each_index(size, [&](std::size_t i) { d[i] = T{}; });
    };
    if (p.hpCut || p.lpCut || notch) touch(work.padded, n + kLead + kEdge);
    if (notch) touch(work.spectrum, n / 2 + 1);
    if (p.norm) {
        work.hist_counts.resize(count_blocks(n) * kNoiseHistBins);
        std::int64_t* h = work.hist_counts.data();
        for_each_index(work.hist_counts.size(), [&](std::size_t i) { h[i] = 0; });
    }
    for (const auto& cut : {p.hpCut, p.lpCut}) {
        if (!cut || !(*cut > 0.0 && *cut < samprate / 2)) continue;
        const auto c = iir::butter(iir::kLowpassOrder, *cut / (samprate / 2));
        if (iir::filtfilt_splits(c.b, c.a, n)) {
            touch(work.spare, n + kLead + kEdge);
            break;
        }
    }
}

namespace {

bool uses_buffer(const SignalProcessingParameters& p) {
    return p.hpCut || p.lpCut || (p.notch_f && p.notch_w);
}

// `parted`: x already holds the normalised trace and, when the filters run,
// work's buffer its copy (condition_part).
std::optional<NoiseMeasure> condition(std::span<const double> x, const ChannelScaling& sc,
                                      const SignalProcessingParameters& p, std::span<double> out,
                                      ConditionWork& work, bool parted,
                                      const std::function<void(std::size_t)>* ready = nullptr) {
    const std::size_t n = x.size();
    if (out.size() != n) throw std::invalid_argument("condition_trace: sizes differ");
    // The steps run in one padded buffer: the filters in place in it, the
    // notch's transforms out of and back into its middle, which is aligned as
    // the transforms want it. The input is read where a step needs it (the
    // normalised value is recomputed, the same number each time), and the
    // result is written to `out` by the last pass.
    double bias = sc.v_high - sc.v_low;
    if (bias == 0) bias = 1.0;
    const double sgn = sc.invert ? -1.0 : 1.0;
    const double gain = sc.gain;
    const bool norm = p.norm;
    const bool scale_input = norm && !parted;
    auto src = [&](std::size_t i) { return scale_input ? sgn * x[i] / bias / gain : x[i]; };

    const bool filters = p.hpCut || p.lpCut;
    double* mid = nullptr;
    if (uses_buffer(p)) {
        if (parted && filters && work.padded.size() != n + kLead + kEdge)
            throw std::invalid_argument("condition_parted_trace: the parts were of another trace");
        work.padded.resize_uninitialized(n + kLead + kEdge);
        mid = work.padded.data() + kLead;
    }
    const bool copied = parted && filters;  // mid holds the trace already
    auto design = [&](double cutoff) {
        return iir::butter(iir::kLowpassOrder, cutoff / (sc.samprate / 2));
    };
    if (ready && !(copied && p.hpCut)) {
        (*ready)(n);  // nothing to overlap with the parts' coming
        ready = nullptr;
    }
    const double* cur = nullptr;  // the trace as it is so far
    // The passes of a low-pass that splits them go out of place through the
    // spare buffer.
    const iir::Coefficients lp = p.lpCut ? design(*p.lpCut) : iir::Coefficients{};
    double* spare = nullptr;
    if (p.lpCut && iir::filtfilt_splits(lp.b, lp.a, n)) {
        work.spare.resize_uninitialized(n + kLead + kEdge);
        spare = work.spare.data() + kLead - kEdge;
    }
    // When the high-pass's last pass writes the trace itself, such a
    // low-pass's forward blocks follow that pass.
    std::optional<iir::SplitFollower> follower;
    if (p.hpCut) {
        const auto c = design(*p.hpCut);
        if (!copied) for_each_index(n, [&](std::size_t i) { mid[i] = src(i); });
        // x - lowpass(x): a parted trace (x holds it normalised) is
        // subtracted from by the filter's last pass itself.
        const double* minuend = parted ? x.data() : nullptr;
        std::function<void(std::size_t)> passed;
        if (minuend && spare) {
            follower.emplace(lp.b, lp.a, mid - kEdge, n, spare);
            passed = [&follower](std::size_t i) { follower->passed(i); };
        }
        const auto* passed_to = passed ? &passed : nullptr;
        if (ready)
            iir::filtfilt_padded_streamed(c.b, c.a, mid - kEdge, n, *ready, minuend, passed_to);
        else
            iir::filtfilt_padded(c.b, c.a, mid - kEdge, n, nullptr, minuend, passed_to);
        ready = nullptr;  // the whole trace is in
        if (!minuend) for_each_index(n, [&](std::size_t i) { mid[i] = src(i) - mid[i]; });
        cur = mid;
    }
    if (p.lpCut) {
        if (follower) {
            follower->finish();
        } else {
            if (!cur && !copied) for_each_index(n, [&](std::size_t i) { mid[i] = src(i); });
            iir::filtfilt_padded(lp.b, lp.a, mid - kEdge, n, spare);
        }
        cur = mid;
    }
    if (!cur) {
        if (scale_input) {
            for_each_index(n, [&](std::size_t i) { out[i] = src(i); });
            cur = out.data();
        } else {
            cur = x.data();
        }
    }
    double scale = 1.0;
    if (p.notch_f && p.notch_w && n > 0) {
        const auto& plan = fft_plan::RealPlan::get(n);
        work.spectrum.resize_uninitialized(plan.bins());
        auto* spec = work.spectrum.data();
        if (cur != mid) {
            const double* from = cur;
            for_each_index(n, [&](std::size_t i) { mid[i] = from[i]; });
        }
        plan.forward(mid, spec);
        const double per_hz = static_cast<double>(n) / sc.samprate;
        const auto bins = static_cast<long long>(plan.bins());
        // int() truncates toward zero; a slice clips its bounds to the array.
        auto clip = [&](double v) {
            auto k = static_cast<long long>(std::trunc(v));
            if (k < 0) k += bins;  // negative slice bounds count from the end
            return std::clamp<long long>(k, 0, bins);
        };
        const long long k1 = clip(per_hz * (*p.notch_f - *p.notch_w / 2));
        const long long k2 = clip(per_hz * (*p.notch_f + *p.notch_w / 2));
        for (long long k = k1; k < k2; ++k)
            spec[static_cast<std::size_t>(k)] = 0.0;
        plan.inverse_destructive(spec, mid);
        cur = mid;
        scale = 1.0 / static_cast<double>(n);
    }
    if (!norm) {
        if (scale != 1.0) {
            for_each_index(n, [&](std::size_t i) { out[i] = cur[i] * scale; });
        } else if (cur != out.data()) {
            for_each_index(n, [&](std::size_t i) { out[i] = cur[i]; });
        }
        return std::nullopt;
    }
    // The last pass writes the trace and gathers the range of the noise
    // measure.
    std::vector<SampleRange> parts(count_blocks(n));
    const bool scaled = scale != 1.0;
    for_blocks(n, parts.size(), [&](std::size_t k, std::size_t i0, std::size_t i1) {
        // Gathered in a local (kept in registers: the stores to `out` could
        // otherwise be writing to it) and stored once.
        SampleRange r;
        for (std::size_t i = i0; i < i1; ++i) {
            const double v = scaled ? cur[i] * scale : cur[i];
            out[i] = v;
            r.add(v);
        }
        parts[k] = r;
    });
    const auto [median, sigma] = noise_from_range(out, merge(parts), &work.hist_counts);
    for_each_index(n, [&](std::size_t i) { out[i] -= median; });
    return NoiseMeasure{0.0, sigma};
}

}  // namespace

std::optional<NoiseMeasure> condition_trace(std::span<const double> x, const ChannelScaling& sc,
                                            const SignalProcessingParameters& p,
                                            std::span<double> out, ConditionWork& work) {
    return condition(x, sc, p, out, work, false);
}

void begin_parts(ConditionWork& work, std::size_t n, const SignalProcessingParameters& p) {
    if (p.hpCut || p.lpCut) work.padded.resize_uninitialized(n + kLead + kEdge);
}

void condition_part(std::span<double> x, std::size_t first, std::size_t last,
                    const ChannelScaling& sc, const SignalProcessingParameters& p,
                    ConditionWork& work) {
    const std::size_t n = x.size();
    if (first > last || last > n) throw std::invalid_argument("condition_part: not a part");
    double bias = sc.v_high - sc.v_low;
    if (bias == 0) bias = 1.0;
    const double sgn = sc.invert ? -1.0 : 1.0;
    const double gain = sc.gain;
    if (p.norm)
        for (std::size_t i = first; i < last; ++i)
            x[i] = sgn * x[i] / bias / gain;
    if (p.hpCut || p.lpCut) {
        if (work.padded.size() != n + kLead + kEdge)
            throw std::invalid_argument("condition_part: begin_parts was not called for the trace");
        std::copy(x.begin() + static_cast<std::ptrdiff_t>(first),
                  x.begin() + static_cast<std::ptrdiff_t>(last),
                  work.padded.data() + kLead + first);
    }
}

std::optional<NoiseMeasure> condition_parted_trace(std::span<double> x, const ChannelScaling& sc,
                                                   const SignalProcessingParameters& p,
                                                   ConditionWork& work,
                                                   const std::function<void(std::size_t)>& ready) {
    return condition(x, sc, p, x, work, true, ready ? &ready : nullptr);
}

void plan_conditioning(std::vector<std::size_t> lengths, bool wait) {
    std::erase(lengths, std::size_t{0});
    if (lengths.empty()) return;
    auto plan = [lengths = std::move(lengths)] {
        for (const std::size_t n : lengths)
            fft_plan::RealPlan::get(n);
    };
    if (wait)
        plan();
    else
        tbb::this_task_arena::enqueue(std::move(plan));
}

std::pair<std::vector<double>, std::optional<NoiseMeasure>> apply_signal_processing(
    std::span<const double> samples, bool fluor, const VantorelData* record,
    const SignalProcessingParameters& p) {
    const bool filters = p.hpCut || p.lpCut || (p.notch_f && p.notch_w);
    ChannelScaling sc;
    if (p.norm || filters) {
        if (!record) throw std::invalid_argument("apply_signal_processing: a record is required");
        sc = channel_scaling(*record, fluor, p.norm);
    }
    std::vector<double> out(samples.size());
    ConditionWork work;
    auto noise = condition_trace(samples, sc, p, out, work);
    return {std::move(out), noise};
}

TracesPtr make_polished_samples_from_raw(const VantorelData& record,
                                         std::vector<NoiseMeasure>* noise) {
    const DataValue& v = record.at(keys::samples);
    const auto* tp = std::get_if<TracesPtr>(&v);
    if (!tp || !*tp) throw MissingKeyError(std::string(keys::samples));
    const TraceMatrix& raw = **tp;
    const auto rows = static_cast<std::size_t>(raw.rows());
    const auto cols = static_cast<std::size_t>(raw.cols());
    std::vector<ChannelScaling> sc(rows);
    for (std::size_t r = 0; r < rows; ++r)
        sc[r] = channel_scaling(record, r > 0);
    auto out = std::make_shared<TraceMatrix>(raw.rows(), raw.cols());
    std::vector<NoiseMeasure> nm(rows);
    tbb::parallel_for(std::size_t{0}, rows, [&](std::size_t r) {
        ConditionWork work;
        std::span<const double> in(raw.data() + r * cols, cols);
        std::span<double> o(out->data() + r * cols, cols);
        const auto& p = r == 0 ? signal_processing_parameters_polished
                               : signal_processing_parameters_polished_fluor;
        nm[r] = *condition_trace(in, sc[r], p, o, work);
    });
    if (noise) *noise = std::move(nm);
    return out;
}

// ---- noise spectrum, blockages --------------------------------------------------

std::pair<double, double> get_fft_noisemeasure(std::span<const double> x, double samprate,
                                               double f_min, double f_max) {
    const auto [f, p] = util_math::nps(x, samprate, 1.0);
    auto nearest = [&](double target) {
        std::size_t best = 0;
        double bd = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < f.size(); ++i) {
            const double d = std::fabs(f[i] - target);
            if (d < bd) {
                bd = d;
                best = i;
            }
        }
        return best;
    };
    const std::size_t i0 = nearest(f_min), i1 = nearest(f_max);
    double mean = kNaN;
    if (i1 > i0) mean = pynum::mean(std::span<const double>(p.data() + i0, i1 - i0));
    return {mean, f_max - f_min};
}

std::vector<std::int64_t> run_representatives(std::span<const std::int64_t> idx) {
    std::vector<std::int64_t> out;
    std::size_t i = 0;
    while (i < idx.size()) {
        std::size_t j = i + 1;
        while (j < idx.size() && idx[j] == idx[j - 1] + 1)
            ++j;
        const std::size_t len = j - i;
        const auto r = static_cast<std::ptrdiff_t>(pynum::round(static_cast<double>(len) / 2.0));
        // Element r - 1, counted from the run's end when negative.
        const std::ptrdiff_t k = r - 1 < 0 ? static_cast<std::ptrdiff_t>(len) + (r - 1) : r - 1;
        out.push_back(idx[i + static_cast<std::size_t>(k)]);
        i = j;
    }
    return out;
}

std::vector<std::int64_t> find_quick_peaks(std::span<const double> x, double stdcut) {
    const double cut = stdcut * pynum::std_dev(x);
    std::vector<std::int64_t> above;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i] > cut) above.push_back(static_cast<std::int64_t>(i));
    }
    return run_representatives(above);
}

std::vector<std::int64_t> get_clog_new(std::span<const double> x, const ClogSettings& s) {
    const double gradcut = s.gradcut.value_or(1e-06);
    const double samprate = s.samprate.value_or(200000.0);
    const double lpcut = s.lpcut.value_or(500);
    const double pk_std_cut = s.pk_std_cut.value_or(5);
    const double pk_halfwidth = s.pk_halfwidth.value_or(300);

    const std::vector<double> lp = lowpass(x, samprate, lpcut);
    const std::vector<double> g = pynum::gradient(lp);
    std::vector<std::int64_t> over;
    for (std::size_t i = 0; i < g.size(); ++i) {
        if (std::fabs(g[i]) > gradcut) over.push_back(static_cast<std::int64_t>(i));
    }
    std::vector<std::int64_t> blocks = run_representatives(over);
    const std::vector<std::int64_t> quick = find_quick_peaks(x, pk_std_cut);
    if (quick.empty()) return blocks;
    std::vector<std::int64_t> kept;
    for (const std::int64_t b : blocks) {
        bool far = true;
        for (const std::int64_t q : quick) {
            if (!(static_cast<double>(std::llabs(b - q)) > pk_halfwidth)) {
                far = false;
                break;
            }
        }
        if (far) kept.push_back(b);
    }
    return kept;
}

std::vector<std::int64_t> get_blockpos(std::span<const double> x, std::optional<double> gradcut,
                                       std::optional<double> samprate,
                                       std::optional<double> lpcut) {
    ClogSettings s;
    s.gradcut = gradcut;
    s.samprate = samprate;
    s.lpcut = lpcut;
    return get_clog_new(x, s);
}

}  // namespace vantorel::util_sig_processing
