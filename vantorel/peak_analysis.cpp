/*
 * Finds pulses in sampled traces and turns each into a VantorelPeak by a curve fit. The pool entry
 * point splits long traces into chunks; in each chunk, samples above a threshold become
 * candidates, which are fitted on channel 0 and then on the other channels, and the chunks' events
 * are merged in order. A start offset travels with each chunk, so event indices refer to the whole
 * trace. SearchWork holds reused buffers and must not serve two fits at once. Transit-time
 * estimation runs the same search sequentially, and the stride cut works on finished event lists.
 */
#include "vantorel/peak_analysis.h"

#include "vantorel/analysis_defaults.h"
#include "vantorel/data.h"
#include "vantorel/pulse_fit.h"
#include "vantorel/util/console.h"
#include "vantorel/util/pynum.h"
#include "vantorel/util_sig_processing.h"
#include "vantorel/vt_thread.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace vantorel::peak_analysis {

namespace sp = util_sig_processing;

namespace {

bool all_finite(std::span<const double> v) {
    for (const double x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

// The part of `t` from `start`, shortened at the end of the trace and empty when it starts beyond
// it. A channel shorter than channel 0 thus yields short or empty pieces instead of an
// out-of-range view.
std::span<const double> sub(std::span<const double> t, std::size_t start, std::size_t len) {
    if (start >= t.size()) return {};
    return t.subspan(start, std::min(len, t.size() - start));
}

}  // namespace

// ---- pulse fit -----------------------------------------------------------------

std::optional<VantorelPeak> get_vt_ac2(std::span<const double> w, double sigma,
                                       std::int64_t pk_index, double u, SearchWork& work) {
    // Fits the window `w` and converts the result from samples to microseconds, `u` being the
    // microseconds per sample. Nothing is returned for a window with fewer points than the six
    // parameters, a failed or non-finite fit, a non-positive height or side parameter, or a width
    // below the minimum.
    const std::size_t M = w.size();
    if (M < 6) return std::nullopt;
    // The first guess for the centre. Callers pass 2 * hf samples around their index, and ceil((2
    // * hf - 1) / 2) is hf, exactly where that index lies: 150 samples give 75. That is why c - xs
    // later is the shift from the index.
    const double xs = std::ceil(static_cast<double>(M - 1) / 2);
    std::array<double, 6> p = {0.0, 0.0, xs, 1.0, 1.0, 1.0};
    std::array<double, 36> cov{};
    // The buffers keep their capacity between calls, so repeated fits of similar windows do not
    // allocate. `g` receives the fitted curve and `t` is scratch for the sums below.
    work.model.resize(M);
    work.tmp.resize(M);
    double* g = work.model.data();
    double* t = work.tmp.data();
    if (!pulse_fit::fit_lorenz2(w, sigma, kFitFtol, p, cov, g, work.fit) || !all_finite(p))
        return std::nullopt;
    std::array<double, 6> perr;
    // One standard error per parameter, from the diagonal of the 6 x 6 covariance matrix stored
    // row by row (elements 0, 7, 14 and so on).
    for (std::size_t i = 0; i < 6; ++i)
        perr[i] = std::sqrt(std::fabs(cov[i * 6 + i]));
    const double b = p[0], m = p[1], c = p[2], A = p[3], L = p[4], R = p[5];
    // perr[3] is the divisor of the signal-to-noise ratio below, and L and R are raised to
    // fractional powers, so all of them must be ruled out here.
    if (A <= 0 || perr[3] == 0 || L <= 0 || R <= 0) return std::nullopt;

    const double wmean = pynum::mean(w);
    for (std::size_t i = 0; i < M; ++i) {
        const double v = (w[i] - wmean) / sigma;
        t[i] = v * v;
    }
    // The squared scatter of the data about its own mean, in units of sigma. The same sum over the
    // residuals follows, and the drop from one to the other is stored as diffchis: 500 before and
    // 140 after give 360.
    const double chi0 = pynum::sum(std::span<const double>(t, M));
    for (std::size_t i = 0; i < M; ++i)
        t[i] = w[i] - g[i];
    const double rmean = pynum::mean(std::span<const double>(t, M));
    for (std::size_t i = 0; i < M; ++i) {
        const double v = (t[i] - rmean) / sigma;
        t[i] = v * v;
    }
    const double chi = pynum::sum(std::span<const double>(t, M));
    const double g0 = g[0];

    const double m_us = m / u;
    const double c_us = (c - xs) * u;
    // The powers of u match the ones taken for the widths, so both widths scale with u and come
    // out in microseconds. With u = 2, L = 8 gives L_us of about 22.6 and w1 of about 8.0; R = 9
    // gives R_us = 36 and w2 = 6, a width of about 14.
    const double L_us = L * std::pow(u, 1.5);
    const double R_us = R * std::pow(u, 2.0);
    const double sn = A / perr[3];
    const double w1 = std::pow(L_us, 0.667);
    const double w2 = std::pow(R_us, 0.5);
    const double width = w1 + w2;
    if (width < analysis_defaults::DEFAULT_MIN_FITWIDTH) return std::nullopt;
    for (std::size_t i = 0; i < M; ++i)
        t[i] = w[i] - (g0 - m * static_cast<double>(i));
    const double integral = pynum::sum(std::span<const double>(t, M)) * u;

    PeakChannel ch;
    ch.set_fit_form(kFitFormName);
    ch.position = c_us;
    ch.index = static_cast<std::int32_t>(pk_index);
    ch.width = width;
    ch.width1 = w1;
    ch.width2 = w2;
    ch.size = A;
    ch.integral = integral;
    // Close to a cube root: a height of 1000 gives about 9.98.
    ch.arbdia_raw = std::pow(A, 0.333);
    ch.sn = sn;
    ch.diffchis = chi0 - chi;
    const double params[6] = {b, m_us, c_us, A, L_us, R_us};
    ch.set_params(params);
    ch.update_sym();
    return VantorelPeak(ch);
}

// ---- single and multi-channel events ------------------------------------------------

std::optional<VantorelPeak> get_single_channel_peak(std::span<const double> t, std::size_t x,
                                                    std::size_t hs, std::size_t hf, double sigma,
                                                    std::int64_t offset, double u, bool move,
                                                    double max_width, double lin,
                                                    SearchWork& work) {
    // Looks for the maximum in the half-open window from x - hs to x + hs, then fits 2 * hf
    // samples around it. The end test allows x + hs to equal the size because that sample is not
    // read.
    if (x < hs || x + hs > t.size() || hs == 0) return std::nullopt;
    const double* seg = t.data() + (x - hs);
    const std::size_t seg_len = 2 * hs;
    const std::size_t imax = static_cast<std::size_t>(std::max_element(seg, seg + seg_len) - seg);
    // With `move`, the fit is centred on the maximum: x = 100, hs = 10 and a maximum at position
    // 13 of the window give x = 103. Without it, x must itself be as high as the maximum, which
    // drops candidates on the flank of a larger pulse.
    if (move) {
        x = x - hs + imax;
    } else if (t[x] < seg[imax]) {
        return std::nullopt;
    }
    // Checked after the move, since x may have shifted and the fit window can be wider than the
    // search window.
    if (x < hf || x + hf > t.size()) return std::nullopt;
    auto rec = get_vt_ac2(t.subspan(x - hf, 2 * hf), sigma, static_cast<std::int64_t>(x) + offset,
                          u, work);
    if (!rec || rec->pk().width > max_width) return std::nullopt;
    rec->pk().linearizing_s = lin;
    return rec;
}

// Derives all window sizes, in samples, from the fit widths in microseconds. At 500,000 samples
// per second u is 2, so widths of 301 and 5000 on channels 0 and 1 give 150 and 2500 points,
// unless kMinFitPoints is larger. Channels without a trace keep 0 points.
SearchGeometry search_geometry(const Traces& chunk, const PerChannel& fw, double samprate) {
    const double u = 1000000.0 / samprate;
    std::array<std::size_t, 4> pts{};
    SearchGeometry g;
    for (std::size_t c = 0; c < 4; ++c) {
        if (!chunk[c]) continue;
        const auto k = static_cast<long long>(std::trunc(fw[c] / u));
        pts[c] = static_cast<std::size_t>(std::max<long long>(k, kMinFitPoints));
        g.half_fit[c] = pts[c] / 2;
    }
    g.half_search[0] = g.half_fit[0];
    // The other channels are searched over a tenth of their half fit window but never less than
    // channel 0. In the example above that is max(125, 75) = 125 samples to either side.
    for (std::size_t c = 1; c < 4; ++c)
        g.half_search[c] = std::max(g.half_fit[c] / 10, g.half_fit[0]);
    // The separation also takes a tenth of the other channels' points, so the example gives
    // max(150, 250) = 250. The end guard takes the full largest window, 2500, so that a candidate
    // has room for the fit on every channel.
    g.separation = std::max({pts[0], pts[1] / 10, pts[2] / 10, pts[3] / 10});
    g.end_guard = *std::max_element(pts.begin(), pts.end());
    return g;
}

std::optional<VantorelPeak> get_multichannel_peak(const Traces& chunk, std::size_t x,
                                                  std::int64_t offset, double samprate,
                                                  const SearchGeometry& g, const PerChannel& sigmas,
                                                  const PerChannel& lins, bool move_elec,
                                                  bool need_all, SearchWork& work) {
    // Channel 0 decides whether there is an event at all; the others only add to it. They search
    // around the original x, not around the place channel 0 may have moved to.
    if (!chunk[0]) return std::nullopt;
    const double u = 1000000.0 / samprate;
    auto ev =
        get_single_channel_peak(*chunk[0], x, g.half_search[0], g.half_fit[0], sigmas[0], offset, u,
                                move_elec, analysis_defaults::DEFAULT_MAX_FITWIDTH, lins[0], work);
    if (!ev) return std::nullopt;
    for (int c = 1; c < 4; ++c) {
        const auto ci = static_cast<std::size_t>(c);
        if (!chunk[ci]) continue;
        auto r = get_single_channel_peak(
            *chunk[ci], x, g.half_search[ci], g.half_fit[ci], sigmas[ci], offset, u, true,
            analysis_defaults::DEFAULT_MAX_FITWIDTH_FL, lins[ci], work);
        if (!r) {
            // With `need_all`, one channel that is present but has no acceptable fit discards the
            // event. Otherwise that channel is just left without data.
            if (need_all) return std::nullopt;
            continue;
        }
        ev->add_peak_data(c, *r);
    }
    return ev;
}

// ---- candidates -------------------------------------------------------------------

void get_indices_to_fit_by_size(std::span<const double> t, double thr, std::size_t S, std::size_t E,
                                SearchWork& work, std::vector<std::size_t>& out) {
    // Picks the samples above `thr` from the highest down, each blocking its neighbours up to S
    // samples away. With S = 5 and heights 5, 4 and 3 at 20, 23 and 30, sample 20 blocks 15 to 25,
    // so 20 and 30 remain. The result is in order of height, not of position.
    out.clear();
    const std::size_t n = t.size();
    auto& above = work.above;
    above.clear();
    for (std::size_t i = 0; i < n; ++i)
        if (t[i] > thr) above.push_back(static_cast<std::uint32_t>(i));
    if (above.empty()) return;
    // Equal heights are ordered by index, so that the result does not depend on how the sort
    // treats ties. NaN samples cannot get here, since they fail the comparison with `thr`.
    std::sort(above.begin(), above.end(), [&](std::uint32_t a, std::uint32_t b) {
        return t[a] > t[b] || (t[a] == t[b] && a < b);
    });
    auto& blocked = work.blocked;
    blocked.assign(n, 0);
    for (const std::uint32_t i : above) {
        if (blocked[i]) continue;
        out.push_back(i);
        const std::size_t lo = i > S ? i - S : 0;
        const std::size_t hi = std::min(n, static_cast<std::size_t>(i) + S + 1);
        std::fill(blocked.begin() + static_cast<std::ptrdiff_t>(lo),
                  blocked.begin() + static_cast<std::ptrdiff_t>(hi), std::uint8_t{1});
    }
    // The end guard is applied only now, so a high sample near an end still blocks its neighbours
    // although it is not returned itself. The list is compacted in place.
    std::size_t k = 0;
    for (const std::size_t i : out)
        if (i > E && i + E < n) out[k++] = i;
    out.resize(k);
}

// Convenience form with buffers of its own, for callers that have no SearchWork to reuse.
std::vector<std::size_t> get_indices_to_fit_by_size(std::span<const double> t, double thr,
                                                    std::size_t S, std::size_t E) {
    SearchWork work;
    std::vector<std::size_t> out;
    get_indices_to_fit_by_size(t, thr, S, E, work, out);
    return out;
}

// ---- chunk search -------------------------------------------------------------------

namespace {

// Per-thread buffers of the fits of one pool run.
using FitWork = tbb::enumerable_thread_specific<SearchWork>;

// The chunk search; with `fit_work`, the candidates of a pass are fitted in
// parallel (each fit with its thread's buffers) and kept in candidate order,
// so the events are those of the sequential search. The stop request of the
// running VantorelThread is a thread-local, so it is only honoured
// sequentially.
Events search_chunk(const Traces& chunk, const SearchParams& prm, std::optional<int> n_baseline,
                    std::int64_t start, SearchWork& work, bool honour_thread_stop,
                    FitWork* fit_work) {
    Events ev;
    if (!chunk[0]) return ev;
    const SearchGeometry g = search_geometry(chunk, prm.fit_widths, prm.samprate);
    const std::span<const double> t0 = *chunk[0];
    const std::size_t n = t0.size();
    // Without `fit_work` or with the thread's stop honoured, the fits run one after the other on
    // the calling thread.
    const bool parallel = fit_work && !honour_thread_stop;
    auto stop_now = [&] { return honour_thread_stop && VantorelThread::current_stopped(); };
    // The candidate list lives in `work` and is overwritten by each pass, so a pass must finish
    // its fits before the next selection.
    std::vector<std::size_t>& cand = work.accepted;

    // False when stopped.
    auto fit_pass = [&](const Traces& tr, std::vector<VantorelPeak>& dst) {
        if (parallel) {
            auto& slots = work.slots;
            // One empty slot per candidate lets the threads write without a lock, as each index
            // belongs to one task. Reading the slots in order afterwards restores the candidate
            // order.
            slots.assign(cand.size(), std::nullopt);
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, cand.size()),
                              [&](const tbb::blocked_range<std::size_t>& r) {
                                  // The fits use this thread's own buffers and not `work`, which
                                  // is shared by all of them here and still holds the candidates
                                  // and the slots.
                                  SearchWork& w = fit_work->local();
                                  for (std::size_t i = r.begin(); i != r.end(); ++i)
                                      slots[i] = get_multichannel_peak(
                                          tr, cand[i], start, prm.samprate, g, prm.sigmas,
                                          prm.lin_scale, false, false, w);
                              });
            for (auto& e : slots)
                if (e) dst.push_back(std::move(*e));
            slots.clear();
            return true;
        }
        for (const std::size_t x : cand) {
            auto e = get_multichannel_peak(tr, x, start, prm.samprate, g, prm.sigmas, prm.lin_scale,
                                           false, false, work);
            if (e) dst.push_back(*e);
            if (stop_now()) return false;
        }
        return true;
    };

    if (prm.passes.pos) {
        get_indices_to_fit_by_size(t0, prm.threshold, g.separation, g.end_guard, work, cand);
        // A stop discards everything found in this chunk, including the events of earlier passes,
        // so no caller sees a half-searched chunk.
        if (!fit_pass(chunk, ev.pos)) return {};
    }
    if (prm.passes.neg) {
        work.neg.resize(n);
        // Downward pulses are found by the same search on the negated trace. Only channel 0 is
        // passed on, so these events carry no data of the other channels.
        for (std::size_t i = 0; i < n; ++i)
            work.neg[i] = -t0[i];
        const Traces only_e = {std::span<const double>(work.neg.data(), n), std::nullopt,
                               std::nullopt, std::nullopt};
        get_indices_to_fit_by_size(only_e[0].value(), prm.threshold, g.separation, g.end_guard,
                                   work, cand);
        if (!fit_pass(only_e, ev.neg)) return {};
    }
    // Tries evenly spaced positions, ten for each event wanted, until b events are found. No
    // threshold applies; instead the channel 0 window may move to its maximum and every present
    // channel must give a fit.
    if (prm.passes.base && n_baseline && *n_baseline > 0) {
        const int b = *n_baseline;
        const auto pos =
            pynum::linspace(0.0, static_cast<double>(n), static_cast<std::size_t>(10 * b));
        int found = 0;
        for (const double pf : pos) {
            const auto p = static_cast<std::size_t>(pf);
            // linspace starts at 0, where no fit window has room, so positions inside the end
            // guard are skipped.
            if (!(p > g.end_guard && p + g.end_guard < n)) continue;
            auto e = get_multichannel_peak(chunk, p, start, prm.samprate, g, prm.sigmas,
                                           prm.lin_scale, true, true, work);
            if (e) {
                ev.base.push_back(*e);
                ++found;
            }
            if (stop_now()) return {};
            if (found >= b) break;
        }
    }
    return ev;
}

}  // namespace

// The sequential search of one chunk. `start` is added to the indices, and with
// `honour_thread_stop` the stop request is looked at after each fit.
Events gather_peaks_pos_neg_index(const Traces& chunk, const SearchParams& prm,
                                  std::optional<int> n_baseline, std::int64_t start,
                                  SearchWork& work, bool honour_thread_stop) {
    return search_chunk(chunk, prm, n_baseline, start, work, honour_thread_stop, nullptr);
}

// ---- the pool ---------------------------------------------------------------------------

namespace {

// Appends the events of the `merged`-th of n chunks to a list. A list that
// must grow is given room for the count its chunks so far project for all n
// (and an eighth more), so that a file's events are copied once or twice
// rather than through a doubling series, each copy into freshly faulted
// pages.
void append_projected(std::vector<VantorelPeak>& to, const std::vector<VantorelPeak>& from,
                      std::size_t merged, std::size_t n) {
    // After 1 of 8 chunks with 100 events, need is 100 and the room reserved is 800 + 12 = 812.
    // `merged` counts from 1, as it is a divisor.
    const std::size_t need = to.size() + from.size();
    if (need > to.capacity()) {
        const std::size_t projected = need * n / merged + need / 8;
        to.reserve(std::max(need, projected));
    }
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

// Splits N samples into 1 + N / kChunkLen chunks that touch without overlap and differ in length
// by at most one sample. With N = 10 and three chunks, the lengths are 4, 3, 3 and the starts 0,
// 4, 7. An empty trace still gives one chunk, of length 0.
Chunking make_chunks(std::size_t N) {
    Chunking ch;
    const std::size_t n = 1 + N / kChunkLen;
    const std::size_t q = N / n, r = N % n;
    std::size_t s = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t len = q + (k < r ? 1 : 0);
        ch.starts.push_back(s);
        ch.lengths.push_back(len);
        s += len;
    }
    // Shares out about 100 baseline events: 3 chunks get 33 each, and from 101 chunks on the
    // division gives 0 and each gets 1.
    ch.baseline_per_chunk = std::max(static_cast<int>(100 / n), 1);
    return ch;
}

Events loop_on_sub_tois(const Traces& traces, const Chunking& chunks, int workers,
                        const SearchParams& prm, const ProgressFn& progress,
                        const CancelFn& cancel) {
    // Workers and the calling thread draw chunk numbers from one counter and put the events into
    // that chunk's slot; the calling thread alone merges. When cancelled, it returns the events of
    // the chunks merged so far.
    const std::size_t n = chunks.starts.size();
    Events total;
    if (n == 0) return total;
    // Written once, by the thread that searched the chunk, with `done` set under the mutex. After
    // seeing `done`, the merging thread may use the slot without the lock.
    struct Slot {
        Events ev;
        std::exception_ptr err;
        bool done = false;
    };
    std::vector<Slot> slots(n);
    std::mutex mu;
    std::condition_variable cv;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    // At most one thread per chunk and no more than the thread pool and the
    // calling thread hold; the calling thread is one of them.
    const auto pool_limit = static_cast<std::size_t>(std::max(1, tbb::info::default_concurrency()));
    const int nw =
        static_cast<int>(std::min({static_cast<std::size_t>(std::max(workers, 1)), n, pool_limit}));
    // The number of enqueued worker loops that have not ended yet. The calling thread is not
    // counted, so with nw = 1 there is nothing to wait for.
    int live = nw - 1;

    FitWork fit_work;
    // Searches chunk k into its slot; false when there was none left to take.
    auto take_chunk = [&](SearchWork& work) {
        // The atomic increment hands each chunk to exactly one thread, in ascending order, so the
        // chunks that are merged first are also started first.
        const std::size_t k = next.fetch_add(1);
        if (k >= n) return false;
        Events ev;
        std::exception_ptr err;
        try {
            Traces ct;
            for (std::size_t c = 0; c < 4; ++c)
                if (traces[c]) ct[c] = sub(*traces[c], chunks.starts[k], chunks.lengths[k]);
            ev = search_chunk(ct, prm, chunks.baseline_per_chunk,
                              static_cast<std::int64_t>(chunks.starts[k]), work,
                              /*honour_thread_stop=*/false, &fit_work);
        } catch (...) {
            // An exception is kept in the slot instead of leaving the worker. The merge rethrows
            // it in chunk order, so of several failures the one with the lowest chunk number is
            // reported.
            err = std::current_exception();
        }
        std::lock_guard<std::mutex> lk(mu);
        slots[k].ev = std::move(ev);
        slots[k].err = err;
        slots[k].done = true;
        cv.notify_all();
        return true;
    };

    // The arena keeps one place for the calling thread.
    tbb::task_arena arena(nw, 1);  // the process-wide limit applies beyond it
    for (int w = 1; w < nw; ++w) {
        arena.enqueue([&] {
            SearchWork work;
            while (!stop.load(std::memory_order_relaxed) && take_chunk(work)) {
            }
            std::lock_guard<std::mutex> lk(mu);
            --live;
            cv.notify_all();
        });
    }
    // Whatever happens below, the workers are stopped and waited for before the
    // shared state goes away.
    struct Join {
        std::atomic<bool>& stop;
        std::mutex& mu;
        std::condition_variable& cv;
        int& live;
        // Runs on a normal return, a cancel and an exception alike. Workers finish the chunk in
        // hand, then see `stop`. The object is declared after everything the workers refer to, so
        // it is destroyed before any of that.
        ~Join() {
            stop = true;
            std::unique_lock<std::mutex> lk(mu);
            cv.wait(lk, [&] { return live == 0; });
        }
    } join{stop, mu, cv, live};

    // The calling thread merges the chunks in order as they are done and, while
    // the next one to merge is not, searches chunks itself.
    arena.execute([&] {
        SearchWork work;
        bool more = true;
        for (std::size_t k = 0; k < n; ++k) {
            while (true) {
                {
                    std::unique_lock<std::mutex> lk(mu);
                    if (slots[k].done) break;
                    // No chunk is left to take, so chunk k is already in another thread's hands
                    // and waiting for it is enough.
                    if (!more) {
                        cv.wait(lk, [&] { return slots[k].done; });
                        break;
                    }
                }
                // Isolated, so that waiting for its fits it takes no whole
                // worker's loop and comes back to merging after one chunk.
                tbb::this_task_arena::isolate([&] { more = take_chunk(work); });
            }
            // Asked before the error is looked at, so a cancelled run returns quietly even if
            // chunk k failed. Neither callback is called with the mutex held.
            if (cancel && cancel()) return;
            // The fraction is that of the chunks already merged: with four chunks it reports 0,
            // 0.25, 0.5 and 0.75, and never 1.
            if (progress) progress(static_cast<double>(k) / static_cast<double>(n));
            if (slots[k].err) std::rethrow_exception(slots[k].err);
            Events& e = slots[k].ev;
            append_projected(total.pos, e.pos, k + 1, n);
            append_projected(total.neg, e.neg, k + 1, n);
            append_projected(total.base, e.base, k + 1, n);
            // Frees the chunk's events at once, so that they do not stay in memory twice until the
            // end.
            e = Events{};
        }
    });
    return total;
}

Events process_pool_gather_stats(const Traces& traces, int workers, const SearchParams& params,
                                 const ProgressFn& progress, const CancelFn& cancel) {
    // Channel 0 is required because its length sets the chunks, which are then applied to all
    // channels.
    if (!traces[0]) throw std::invalid_argument("process_pool_gather_stats: no electrical trace");
    const auto t0 = std::chrono::steady_clock::now();
    const Chunking chunks = make_chunks(traces[0]->size());
    Events ev = loop_on_sub_tois(traces, chunks, workers, params, progress, cancel);
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    console::print(fmt::format("Time to process: {:.3f} s", secs));
    return ev;
}

// ---- automatic transit time -----------------------------------------------------------

std::array<TransitTime, 4> autott(
    const Traces& traces, double samprate,
    const std::array<std::optional<std::pair<double, double>>, 4>& noise, double thresh_factor,
    double fit_width, double sub_len, int min_events) {
    // Searches the trace piece by piece, L samples at a time, until at least `min_events` events
    // are found, then gives their number and the mean and spread of the widths per channel. When
    // the trace ends first, the entries stay at their defaults.
    std::array<TransitTime, 4> out{};
    if (!traces[0]) return out;
    const std::size_t N = traces[0]->size();
    const auto L = static_cast<std::size_t>(sub_len);
    if (L == 0) return out;
    std::array<std::optional<std::pair<double, double>>, 4> nm = noise;
    SearchParams prm;
    prm.samprate = samprate;
    prm.passes = {true, false, false};
    prm.fit_widths = {fit_width, fit_width, fit_width, fit_width};
    std::vector<VantorelPeak> found;
    SearchWork work;
    for (std::size_t j = 0; j * L < N; ++j) {
        Traces st;
        for (std::size_t c = 0; c < 4; ++c)
            if (traces[c]) st[c] = sub(*traces[c], j * L, L);
        if (j == 0) {
            // Noise that the caller did not supply is estimated once, from the first piece, and
            // kept for all later ones.
            for (std::size_t c = 0; c < 4; ++c)
                if (traces[c] && !nm[c]) nm[c] = sp::get_noise_from_hist_no_fit(*st[c]);
        }
        prm.threshold = nm[0]->first + thresh_factor * nm[0]->second;
        // NaN marks a channel without noise figures.
        for (std::size_t c = 0; c < 4; ++c)
            prm.sigmas[c] = nm[c] ? nm[c]->second : std::numeric_limits<double>::quiet_NaN();
        // The offset j * L keeps indices relative to the whole trace. The thread's stop request is
        // honoured here, which makes the search sequential.
        Events ev = gather_peaks_pos_neg_index(st, prm, std::nullopt,
                                               static_cast<std::int64_t>(j * L), work, true);
        found.insert(found.end(), ev.pos.begin(), ev.pos.end());
        if (found.size() >= static_cast<std::size_t>(min_events)) {
            // One buffer serves all four channels in turn. Every event of the last piece is
            // included, so the count can exceed `min_events`.
            std::vector<double> w(found.size());
            for (std::size_t c = 0; c < 4; ++c) {
                for (std::size_t i = 0; i < found.size(); ++i)
                    w[i] = found[i].ch[c].width;
                out[c] = {static_cast<double>(found.size()), pynum::mean(w), pynum::std_dev(w)};
            }
            return out;
        }
    }
    return out;
}

// ---- raw-trace characterisation ------------------------------------------------------------

RawAnalysis raw_data_analysis(const std::vector<std::span<const double>>& samples, int n_fluor,
                              const VantorelData& record, std::optional<double> lpcut,
                              std::optional<double> gradcut) {
    // Sample 0 is the electrical trace and 1 to 3 are the fluorescence traces. Each is polished
    // first, and noise, blockage positions and transit times are taken from the polished data,
    // while the FFT noise measure uses the raw samples.
    if (samples.empty()) throw std::invalid_argument("raw_data_analysis: no samples");
    RawAnalysis ra;
    const double fs = record.real(keys::samprate);
    const auto [fm, span] = sp::get_fft_noisemeasure(samples[0], fs);
    ra.fft_noise = fm;
    ra.fft_span = span;
    auto [pe, ne] = sp::apply_signal_processing(samples[0], false, &record,
                                                sp::signal_processing_parameters_polished);
    ra.noise[0] = ne;
    ra.blockage.positions = sp::get_blockpos(pe, gradcut, fs, lpcut);
    ra.blockage.gradcut = gradcut;
    ra.blockage.lpcut = lpcut;
    std::array<std::vector<double>, 4> pol;
    // Moved only after the blockage search above has used it.
    pol[0] = std::move(pe);
    for (int k = 1; k <= 3; ++k) {
        const auto ki = static_cast<std::size_t>(k);
        // Skipped channels leave `pol` empty, and that emptiness is what the steps below test.
        if (k > n_fluor || ki >= samples.size()) continue;
        ra.fft_fl[ki - 1] = sp::get_fft_noisemeasure(samples[ki], fs);
        auto [pf, nf] = sp::apply_signal_processing(
            samples[ki], true, &record, sp::signal_processing_parameters_polished_fluor);
        pol[ki] = std::move(pf);
        ra.noise[ki] = nf;
    }
    Traces tr;
    // These are views into `pol`, which must therefore stay unchanged until autott is done.
    for (std::size_t c = 0; c < 4; ++c)
        if (!pol[c].empty()) tr[c] = std::span<const double>(pol[c]);
    ra.tt = autott(tr, fs, ra.noise);
    ra.polished.push_back(pol[0]);
    // With fluorescence the list always has four entries, so that a position equals its channel
    // number: the polished trace, else the raw samples, else zeros of the electrical trace's
    // length.
    if (n_fluor > 0) {
        for (std::size_t c = 1; c < 4; ++c) {
            if (!pol[c].empty())
                ra.polished.push_back(pol[c]);
            else if (c < samples.size())
                ra.polished.emplace_back(samples[c].begin(), samples[c].end());
            else
                ra.polished.emplace_back(samples[0].size(), 0.0);  // channel not recorded
        }
    }
    return ra;
}

// ---- stride cut -----------------------------------------------------------------------------

std::vector<std::int64_t> get_pk_indices(std::span<const VantorelPeak> peaks) {
    std::vector<std::int64_t> out;
    out.reserve(peaks.size());
    for (const auto& p : peaks)
        out.push_back(p.pk().index);
    return out;
}

// `sorted` must be in ascending order, as it is searched by bisection. With a stride of 100 and a
// width of 5, an event at 1000 matches partners strictly between 1095 and 1105 or between 895 and
// 905.
bool pk_in_stride(const VantorelPeak& pk, std::span<const std::int64_t> sorted, double stride,
                  double width) {
    const auto x = static_cast<std::int64_t>(pk.pk().index);
    // Indices y with stride - width < |y - x| < stride + width, on either side.
    auto any_in = [&](double lo, double hi) {  // open interval of y
        // Finds the first index strictly above `lo`; if even that one is not below `hi`, the
        // interval is empty.
        auto it = std::upper_bound(sorted.begin(), sorted.end(), lo, [](double v, std::int64_t e) {
            return v < static_cast<double>(e);
        });
        return it != sorted.end() && static_cast<double>(*it) < hi;
    };
    const double xd = static_cast<double>(x);
    return any_in(xd + stride - width, xd + stride + width) ||
           any_in(xd - stride - width, xd - stride + width);
}

std::pair<std::vector<VantorelPeak>, std::vector<VantorelPeak>> cut_spurious_60hz_strides_n(
    std::span<const VantorelPeak> pos, std::span<const VantorelPeak> neg) {
    // The stride is learned from the negative events alone and then applied to both lists, each
    // being tested only against its own events.
    std::vector<std::int64_t> idx = get_pk_indices(neg);
    std::sort(idx.begin(), idx.end());
    std::vector<double> spacings;
    std::vector<std::int64_t> starts;
    // Compares each event with those up to kStrideNeighbours - 1 places later, so a periodic pair
    // is also seen when other events lie between the two.
    for (int s = 0; s < kStrideNeighbours; ++s) {
        for (std::size_t i = 0; i + static_cast<std::size_t>(s) < idx.size(); ++i) {
            const auto d = static_cast<double>(idx[i + static_cast<std::size_t>(s)] - idx[i]);
            if (d > kStride60 - kStrideTol && d < kStride60 + kStrideTol) {
                spacings.push_back(d);
                starts.push_back(idx[i]);
            }
        }
    }
    std::sort(starts.begin(), starts.end());
    // Counts distinct first events, not pairs: an event with two partners in range adds two
    // spacings but one start. Below kStrideMinEvents both lists come back unchanged.
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    std::vector<VantorelPeak> p(pos.begin(), pos.end()), q(neg.begin(), neg.end());
    if (starts.size() < kStrideMinEvents) return {std::move(p), std::move(q)};
    // The most frequent spacing serves as the stride, so a few chance pairs do not shift it as
    // they would a mean.
    const double stride = pynum::mode(spacings);
    console::print(fmt::format("Eliminating spurious 60 Hz peaks using stride = {} and width = {}.",
                               static_cast<long long>(stride),
                               static_cast<long long>(kStrideWidth)));
    std::vector<std::int64_t> pidx = get_pk_indices(pos);
    std::sort(pidx.begin(), pidx.end());
    std::vector<VantorelPeak> p2, q2;
    // All partners are looked up in the full index list, not in the shrinking result, so both
    // members of a pair are removed whatever their order.
    for (const auto& e : pos)
        if (!pk_in_stride(e, pidx, stride, kStrideWidth)) p2.push_back(e);
    for (const auto& e : neg)
        if (!pk_in_stride(e, idx, stride, kStrideWidth)) q2.push_back(e);
    return {std::move(p2), std::move(q2)};
}

std::pair<std::vector<VantorelPeak>, std::vector<VantorelPeak>> cut_spurious_100hz_strides_n(
    std::span<const VantorelPeak> pos, std::span<const VantorelPeak> neg) {
    return {std::vector<VantorelPeak>(pos.begin(), pos.end()),
            std::vector<VantorelPeak>(neg.begin(), neg.end())};
}

}  // namespace vantorel::peak_analysis
