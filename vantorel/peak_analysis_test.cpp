/*
 * Checks the event search in two ways: against reference fits stored in a golden JSON file, and on
 * small synthetic traces whose answers can be worked out by hand. The golden trace is searched
 * directly as one chunk, then repeated end to end to drive the pool, its merge order and its
 * cancel hook. Further tests cover chunk cutting, candidate selection, single-channel fits,
 * transit-time estimation under a stop request and the stride cut. Fitted sizes are mostly
 * compared by tolerance, while indices, counts and pool-versus-direct sizes must match exactly.
 */
#include "vantorel/peak_analysis.h"

#include "tests/support/test_support.h"
#include "vantorel/peak_functional_forms.h"
#include "vantorel/util/console.h"
#include "vantorel/vt_thread.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantorel::peak_analysis {
namespace {

using vantorel::testing::load_golden_json;

// Holds the input trace, the search settings and the expected events from one JSON document. The
// spans from traces() view e and f, so the object must outlive every search that uses them.
struct GoldenChunk {
    nlohmann::json g;
    std::vector<double> e, f;
    SearchParams p;
    Traces traces() const {
        return {std::span<const double>(e), std::span<const double>(f), {}, {}};
    }
};

// Channels 2 and 3 are absent from the traces, so their sigmas stay 0. The first fluorescence
// channel gets a fit width of 1200 against 400 for the others, so the geometry is derived from
// unequal widths.
GoldenChunk golden() {
    GoldenChunk c;
    c.g = load_golden_json("peak_analysis.json");
    c.e = c.g["electrical"].get<std::vector<double>>();
    c.f = c.g["fl1"].get<std::vector<double>>();
    c.p.samprate = c.g["samprate"].get<double>();
    c.p.threshold = c.g["threshold"].get<double>();
    c.p.fit_widths = {400.0, 1200.0, 400.0, 400.0};
    c.p.sigmas = {c.g["sigmas"][0].get<double>(), c.g["sigmas"][1].get<double>(), 0, 0};
    return c;
}

// Same events (index by index) as the reference; returns the share whose
// electrical size agrees within `rel`. Fits that end on the relative tolerance
// of the sum of squares can stop one step apart on noise-like windows, so
// sizes are compared as a share.
double same_events(const std::vector<VantorelPeak>& got, const nlohmann::json& want, bool fl,
                   double rel) {
    EXPECT_EQ(got.size(), want.size());
    // Stops before indexing want with positions it may not have. Two empty lists count as full
    // agreement (1.0), which also avoids dividing by zero at the end.
    if (got.size() != want.size() || got.empty()) return got.size() == want.size() ? 1.0 : 0.0;
    std::size_t close = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const auto& w = want[i]["pk"];
        const auto& pk = got[i].pk();
        EXPECT_EQ(pk.index, w["index"].get<int>()) << i;
        EXPECT_EQ(pk.fit_form_text(), "ac_lorentz2");
        const double ws = w["size"].get<double>();
        // The allowance is relative to the reference: with rel 1e-6 and a size of 1e-3, a
        // difference up to 1e-9 counts as close. A miss only lowers the share, whereas a wrong
        // index fails the test outright.
        if (std::fabs(pk.size - ws) <= rel * ws) ++close;
        if (!fl) continue;
        // A null reference means the event was kept although fluorescence gave no fit. The channel
        // then has size 0 but still carries the electrical index.
        if (want[i]["fl1"].is_null()) {
            EXPECT_EQ(got[i].fl1().size, 0.0);  // default fields kept
            EXPECT_EQ(got[i].fl1().index, pk.index);
        } else {
            EXPECT_EQ(got[i].fl1().index, want[i]["fl1"]["index"].get<int>());
            EXPECT_NEAR(got[i].fl1().size, want[i]["fl1"]["size"].get<double>(),
                        1e-3 * want[i]["fl1"]["size"].get<double>());
        }
    }
    return static_cast<double>(close) / static_cast<double>(got.size());
}

TEST(PeakAnalysisGolden, ChunkSearchMatchesReferenceFits) {
    const auto c = golden();
    const auto g = search_geometry(c.traces(), c.p.fit_widths, c.p.samprate);
    EXPECT_EQ(g.separation, c.g["separation"].get<std::size_t>());
    EXPECT_EQ(g.end_guard, c.g["end_guard"].get<std::size_t>());
    SearchWork work;
    // With start 0 the reported indices equal positions in the golden trace, which is what the
    // reference lists hold.
    const Events ev = gather_peaks_pos_neg_index(c.traces(), c.p, 100, 0, work);
    // Pulses: the same sizes; a clean pulse also the same width and integral.
    EXPECT_GE(same_events(ev.pos, c.g["pos"], true, 1e-6), 0.85);
    // Events keep candidate order, highest first, so entry 0 is the tallest pulse that gave an
    // event and its width, noise ratio and integral can be held to tight tolerances.
    const auto& p1 = c.g["pos"][0]["pk"];
    EXPECT_NEAR(ev.pos[0].pk().width, p1["width"].get<double>(), 1e-5 * p1["width"].get<double>());
    EXPECT_NEAR(ev.pos[0].pk().sn, p1["sn"].get<double>(), 1e-4 * p1["sn"].get<double>());
    EXPECT_NEAR(ev.pos[0].pk().integral, p1["int"].get<double>(),
                1e-5 * std::fabs(p1["int"].get<double>()));
    // Negative events carry no fluorescence fit even though that trace is present, so the
    // comparison skips it; the empty form text is checked below.
    EXPECT_GE(same_events(ev.neg, c.g["neg"], false, 1e-3), 0.5);
    for (const auto& n : ev.neg)
        EXPECT_GT(n.pk().size, 0.0);  // fitted on the negated trace
    for (const auto& n : ev.neg)
        EXPECT_EQ(n.fl1().fit_form_text(), "");
    EXPECT_GE(same_events(ev.base, c.g["base"], true, 1e-2), 0.8);
}

TEST(PeakAnalysisGolden, PoolGivesChunkOrderAndSameEventsAsDirectSearch) {
    const auto c = golden();
    // Three chunks of the golden trace, as the pool cuts them.
    std::vector<double> e3, f3;
    for (int k = 0; k < 3; ++k) {
        e3.insert(e3.end(), c.e.begin(), c.e.end());
        f3.insert(f3.end(), c.f.begin(), c.f.end());
    }
    const Traces t = {std::span<const double>(e3), std::span<const double>(f3), {}, {}};
    const Chunking ch = make_chunks(e3.size());
    // The chunk count is 1 + N / 20000, so two chunks means the tripled trace has between 20000
    // and 39999 samples.
    ASSERT_EQ(ch.starts.size(), 2u);
    std::vector<double> progress;
    console::Capture cap;
    const Events pool =
        process_pool_gather_stats(t, 4, c.p, [&](double v) { progress.push_back(v); });
    // Progress is k / n, reported before chunk k is merged: 0/2 and 1/2. It therefore never
    // reaches 1.0.
    EXPECT_EQ(progress, (std::vector<double>{0.0, 0.5}));
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].rfind("Time to process: ", 0), 0u);
    SearchWork work;
    Events direct;
    // Repeats the pool's work on one thread: each chunk is a view into the trace, its start is
    // passed so indices refer to the whole trace, and results are appended in chunk order.
    for (std::size_t k = 0; k < ch.starts.size(); ++k) {
        Traces ct = {t[0]->subspan(ch.starts[k], ch.lengths[k]),
                     t[1]->subspan(ch.starts[k], ch.lengths[k]),
                     {},
                     {}};
        auto ev = gather_peaks_pos_neg_index(ct, c.p, ch.baseline_per_chunk,
                                             static_cast<std::int64_t>(ch.starts[k]), work);
        direct.pos.insert(direct.pos.end(), ev.pos.begin(), ev.pos.end());
        direct.neg.insert(direct.neg.end(), ev.neg.begin(), ev.neg.end());
        direct.base.insert(direct.base.end(), ev.base.begin(), ev.base.end());
    }
    ASSERT_EQ(pool.pos.size(), direct.pos.size());
    for (std::size_t i = 0; i < pool.pos.size(); ++i) {
        EXPECT_EQ(pool.pos[i].pk().index, direct.pos[i].pk().index);
        // Exact equality is intended: a fit must not depend on which thread ran it or on what an
        // earlier fit left in the reused workspace.
        EXPECT_EQ(pool.pos[i].pk().size, direct.pos[i].pk().size);
    }
    EXPECT_EQ(pool.neg.size(), direct.neg.size());
    EXPECT_EQ(pool.base.size(), direct.base.size());
}

TEST(PeakAnalysis, CancelStopsBeforeMergingThatChunk) {
    const auto c = golden();
    std::vector<double> e3;
    for (int k = 0; k < 5; ++k)
        e3.insert(e3.end(), c.e.begin(), c.e.end());
    const Traces t = {std::span<const double>(e3), {}, {}, {}};
    int calls = 0;
    console::Capture cap;
    // The hook is asked once before each merge, so returning true on the second call stops before
    // chunk 1 and leaves only the events of chunk 0. The empty progress function must be accepted.
    const Events ev = process_pool_gather_stats(t, 3, c.p, {}, [&] { return ++calls == 2; });
    const Chunking ch = make_chunks(e3.size());
    for (const auto& p : ev.pos)
        EXPECT_LT(p.pk().index, static_cast<int>(ch.starts[1]));
    EXPECT_FALSE(ev.pos.empty());
}

TEST(PeakAnalysis, ChunkingTable) {
    struct Case {
        std::size_t n, chunks, first_len;
        int baseline;
    };
    // 19999 / 20000 is 0, giving one chunk, while 20000 gives two of 10000. An odd 20001 puts the
    // extra sample in the first chunk. The baseline count follows 100 / chunks but stays at least
    // 1, as with 101 chunks.
    for (const auto& c : {Case{19999, 1, 19999, 100}, Case{20000, 2, 10000, 50},
                          Case{2000000, 101, 19802, 1}, Case{20001, 2, 10001, 50}}) {
        const Chunking ch = make_chunks(c.n);
        EXPECT_EQ(ch.starts.size(), c.chunks) << c.n;
        EXPECT_EQ(ch.lengths[0], c.first_len) << c.n;
        EXPECT_EQ(ch.baseline_per_chunk, c.baseline) << c.n;
        EXPECT_EQ(ch.starts.back() + ch.lengths.back(), c.n);
    }
}

TEST(PeakAnalysis, CandidatesByHeightWithExclusionThenEndGuard) {
    std::vector<double> t(100, 0.0);
    t[50] = 5;
    t[53] = 4;  // within S of 50: suppressed
    t[60] = 3;  // kept
    t[60 + 0] = 3;
    t[95] = 9;  // highest, near the end: suppresses 92 and is then dropped
    t[92] = 8;
    t[30] = 3;  // tie with 60: equal heights in index order
    // The result is ordered by height, not position: 50 (height 5) comes before the tied 30 and 60
    // (height 3). The end guard keeps only indices between 10 and 90.
    EXPECT_EQ(get_indices_to_fit_by_size(t, 1.0, 5, 10), (std::vector<std::size_t>{50, 30, 60}));
    EXPECT_TRUE(get_indices_to_fit_by_size(t, 10.0, 5, 10).empty());
}

TEST(PeakAnalysis, SingleChannelRules) {
    // A clean pulse: fits; a candidate off the maximum is rejected unless moved.
    const double u = 5.0;
    // The pulse is centred at 100.2, so sample 100 is the highest. The added ripple is a
    // thousandth of the pulse height.
    std::vector<double> t(200, 0.0);
    for (std::size_t i = 0; i < t.size(); ++i)
        t[i] = peak_functional_forms::lorenzfunc2(static_cast<double>(i), 0, 0, 100.2, 1e-3,
                                                  std::pow(4.0, 1.5), 16.0) +
               1e-6 * std::sin(1.7 * i);
    SearchWork w;
    // The offset 1000 is added to the window position 100, giving index 1100, and the linearizing
    // factor 0.25 is stored unchanged.
    auto ok = get_single_channel_peak(t, 100, 40, 40, 1e-5, 1000, u, false, 500, 0.25, w);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->pk().index, 1100);
    EXPECT_EQ(ok->pk().linearizing_s, 0.25);
    EXPECT_NEAR(ok->pk().size, 1e-3, 2e-5);
    EXPECT_FALSE(get_single_channel_peak(t, 97, 40, 40, 1e-5, 0, u, false, 500, 0, w));
    // With moving allowed, the candidate shifts from 97 to the local maximum at 100, which lies
    // within the half search range of 40.
    auto moved = get_single_channel_peak(t, 97, 40, 40, 1e-5, 0, u, true, 500, 0, w);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->pk().index, 100);
    // Widest accepted width: just below the fitted width rejects.
    EXPECT_FALSE(
        get_single_channel_peak(t, 100, 40, 40, 1e-5, 0, u, false, ok->pk().width * 0.999, 0, w));
    // A limit equal to the fitted width is accepted, so the bound is inclusive.
    EXPECT_TRUE(get_single_channel_peak(t, 100, 40, 40, 1e-5, 0, u, false, ok->pk().width, 0, w));
    // A flat window: no record, or (where the last step's rounding leaves a
    // positive amplitude) one whose size is rounding, not a pulse.
    std::vector<double> flat(80, 0.0);
    if (auto none = get_vt_ac2(flat, 1e-5, 0, u, w)) {
        EXPECT_LT(std::fabs(none->pk().size), 1e-15);
    }
}

TEST(PeakAnalysis, StopFlagEmptiesAutottSearch) {
    const auto c = golden();
    std::array<TransitTime, 4> res{};
    // The preset -1 shows that autott really returned and overwrote the result with a count of 0.
    // The stop is set from inside the thread, before the search starts, and join makes the result
    // readable afterwards.
    res[0].count = -1;
    VantorelThread th("tt", [&] {
        VantorelThread::current()->stop();
        res = autott({std::span<const double>(c.e), {}, {}, {}}, 200000.0, {});
    });
    th.start();
    th.join();
    for (const auto& r : res)
        EXPECT_EQ(r.count, 0.0);
    // Without the flag the 7 pulses are too few for the 20 events asked.
    const auto few = autott({std::span<const double>(c.e), {}, {}, {}}, 200000.0, {}, 3.0);
    EXPECT_EQ(few[0].count, 0.0);
    // The last argument lowers the required number of events from 20 to 5, so the same pulses now
    // yield a transit time.
    const auto enough =
        autott({std::span<const double>(c.e), {}, {}, {}}, 200000.0, {}, 3.0, 400, 200000, 5);
    EXPECT_GE(enough[0].count, 5.0);
    EXPECT_NEAR(enough[0].mean, 40.0, 4.0);
}

// Builds an event with only its index set, which is all the stride cut looks at here.
VantorelPeak at(int idx) {
    PeakChannel ch;
    ch.index = idx;
    return VantorelPeak(ch);
}

TEST(PeakAnalysis, StrideCutNeedsHundredIndices) {
    for (const auto& [n, cut] : {std::pair{99, false}, std::pair{100, true}}) {
        std::vector<VantorelPeak> neg, pos;
        // The loop makes n + 1 events: 100 events with 99 spacings are left alone, and 101 events
        // with 100 spacings are cut.
        for (int i = 0; i <= n; ++i)
            neg.push_back(at(1000 + 4050 * i));  // n spacings
        // Positive events 10 and 4060 are 4050 apart and remove each other, as neither is a stride
        // from any negative event. 200000 is kept: its closest distances to a stride, 3500 and
        // 4600, miss 4050 by 550, far beyond the width of 20.
        pos = {at(10), at(10 + 4050), at(200000)};
        console::Capture cap;
        const auto [p, q] = cut_spurious_60hz_strides_n(pos, neg);
        if (!cut) {
            EXPECT_EQ(q.size(), neg.size());
            EXPECT_EQ(p.size(), pos.size());
            EXPECT_TRUE(cap.lines().empty());
        } else {
            EXPECT_TRUE(q.empty());
            ASSERT_EQ(p.size(), 1u);
            EXPECT_EQ(p[0].pk().index, 200000);
            ASSERT_EQ(cap.lines().size(), 1u);
            EXPECT_EQ(cap.lines()[0],
                      "Eliminating spurious 60 Hz peaks using stride = 4050 and width = 20.");
        }
    }
    // With too few events the list comes back unchanged, and an empty negative list is accepted.
    const auto [p2, q2] = cut_spurious_100hz_strides_n(std::vector<VantorelPeak>{at(1)}, {});
    EXPECT_EQ(p2.size(), 1u);
}

}  // namespace
}  // namespace vantorel::peak_analysis
