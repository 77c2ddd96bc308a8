/*
 * Checks trace conditioning against stored reference results and against traces made in the tests.
 * The golden tests load sig_processing.json and compare noise and samples within small tolerances;
 * the others build their input here and pin exact values, errors and edge cases. Conditioning is
 * run whole through condition_trace, and in pieces through begin_parts, condition_part and
 * condition_parted_trace, in that order on one ConditionWork. The whole run then serves as the
 * expected result for the pieces.
 */
#include "vantorel/util_sig_processing.h"

#include "tests/support/test_support.h"
#include "vantorel/util/pynum.h"

#include <gtest/gtest.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>

#include <cmath>
#include <memory>

namespace vantorel::util_sig_processing {
namespace {

using vantorel::testing::load_golden_json;

std::vector<double> vec(const nlohmann::json& j) {
    return j.get<std::vector<double>>();
}

// The tolerance is relative to the largest magnitude in `want`, not to each sample, so values near
// zero are judged against the size of the whole trace. With peak 2.0 and rel 1e-9, every sample
// may differ by 2e-9. An all-zero `want` gives tolerance 0 and demands equality. ASSERT_* leaves
// only this helper: the calling test goes on after a failure.
void expect_close(const std::vector<double>& got, const std::vector<double>& want, double rel) {
    ASSERT_EQ(got.size(), want.size());
    double scale = 0;
    for (double w : want)
        scale = std::max(scale, std::fabs(w));
    for (std::size_t i = 0; i < want.size(); ++i)
        ASSERT_NEAR(got[i], want[i], rel * scale) << "at " << i;
}

std::shared_ptr<VantorelData> record(const nlohmann::json& g) {
    auto r = std::make_shared<VantorelData>();
    r->set("samprate", g["samprate"].get<double>());
    r->set("v_high", g["v_high"].get<double>());
    r->set("v_low", g["v_low"].get<double>());
    r->set("opampgain", 0.0);  // zero: the gain rule falls back to "gain"
    r->set("gain", g["gain"].get<double>());
    r->set("opampgain_fluor", g["opampgain_fluor"].get<double>());
    return r;
}

TEST(SigProcessingGolden, PolishedElectricalAndFluorescenceMatchReference) {
    const auto g = load_golden_json("sig_processing.json");
    const auto rec = record(g);
    const auto raw = vec(g["raw"]);
    // The bool picks the channel: false is electrical, true is fluorescence, which has its own
    // preset and gain key. The noise is an optional pair of median and sigma, so it must be
    // checked before it is dereferenced.
    const auto [pol, noise] =
        apply_signal_processing(raw, false, rec.get(), signal_processing_parameters_polished);
    ASSERT_TRUE(noise);
    EXPECT_EQ(noise->first, 0.0);
    // The bound is a fraction of the expected sigma, which therefore has to be positive.
    EXPECT_NEAR(noise->second, g["noise"][1].get<double>(), 1e-9 * g["noise"][1].get<double>());
    expect_close(pol, vec(g["polished"]), 1e-9);

    const auto fl = vec(g["fl_raw"]);
    const auto [fpol, fnoise] =
        apply_signal_processing(fl, true, rec.get(), signal_processing_parameters_polished_fluor);
    ASSERT_TRUE(fnoise);
    EXPECT_NEAR(fnoise->second, g["fl_noise"][1].get<double>(),
                1e-9 * g["fl_noise"][1].get<double>());
    expect_close(fpol, vec(g["fl_polished"]), 1e-9);

    // One filter step alone on the raw trace, held to a tighter bound than the full conditioning
    // above.
    expect_close(lowpass(raw, 200000.0, 500), vec(g["lowpass_500"]), 1e-12);
}

TEST(SigProcessingGolden, AlmostAllZeroTraceGetsMagnitudeOfLowestEdge) {
    const auto g = load_golden_json("sig_processing.json");
    const auto [median, sigma] = get_noise_from_hist_no_fit(vec(g["sparse"]));
    EXPECT_EQ(median, 0.0);
    ASSERT_LT(g["sparse_raw_edge"].get<double>(), 0.0);  // the unmended value would be negative
    // The raw edge in the reference is negative while sigma has to come out positive, so passing
    // the edge through with its sign fails here. The bound is absolute, not scaled by the expected
    // value.
    EXPECT_NEAR(sigma, g["sparse_noise"][1].get<double>(), 1e-15);
    EXPECT_GT(sigma, 0.0);
    EXPECT_TRUE(noise_usable(sigma));
}

TEST(SigProcessing, RawPresetLeavesTraceAndGivesNoNoise) {
    const std::vector<double> x = {1.0, -2.0, 3.5, 0.0};
    for (const auto* p :
         {&signal_processing_parameters_raw, &signal_processing_parameters_raw_fluor}) {
        // The record is null: a raw preset has to work without one. The samples are compared
        // without any tolerance.
        const auto [y, noise] = apply_signal_processing(x, false, nullptr, *p);
        EXPECT_EQ(y, x);
        EXPECT_FALSE(noise);
    }
}

TEST(SigProcessing, NormalisationRules) {
    VantorelData r;
    r.set("samprate", 200000.0);
    r.set("v_high", 0.25);
    r.set("v_low", 0.25);  // equal: bias 1.0
    r.set("gain", 4.0);
    r.set("opampgain_fluor", 2.0);
    const auto e = channel_scaling(r, false);
    EXPECT_EQ(e.gain, 4.0);  // opampgain missing
    EXPECT_TRUE(e.invert);
    const std::vector<double> x = {2.0, -8.0};
    // The bias is 1.0 and the gain 4.0, so 2.0 becomes 2.0 / 4.0 = 0.5 and inversion makes it
    // -0.5; -8.0 becomes 2.0 the same way.
    EXPECT_EQ(normalize(x, e.v_high, e.v_low, e.gain, e.invert), (std::vector<double>{-0.5, 2.0}));
    r.set("opampgain", 8.0);
    // A nonzero "opampgain" wins over "gain", which still holds 4.0.
    EXPECT_EQ(channel_scaling(r, false).gain, 8.0);
    const auto f = channel_scaling(r, true);
    EXPECT_FALSE(f.invert);  // fluorescence keeps its sign
    // Fluorescence divides by "opampgain_fluor", 2.0, and does not invert: 2.0 gives 1.0 and -8.0
    // gives -4.0.
    EXPECT_EQ(normalize(x, f.v_high, f.v_low, f.gain, f.invert), (std::vector<double>{1.0, -4.0}));
    VantorelData bare;
    bare.set("samprate", 200000.0);
    // A record with only the sampling rate must be refused for both channels, not scaled with
    // default values.
    EXPECT_THROW(channel_scaling(bare, true), MissingKeyError);
    EXPECT_THROW(channel_scaling(bare, false), MissingKeyError);
}

TEST(SigProcessing, PolishedTraceHasZeroMedianAndNotchKeepsOddLength) {
    std::vector<double> x(2001);
    // A sine of amplitude 1e-3 on an offset of 0.2: the offset has to be gone from the output for
    // its median to be zero.
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = std::sin(0.37 * i) * 1e-3 + 0.2;
    ChannelScaling sc;
    sc.samprate = 200000.0;
    sc.invert = true;
    // The caller sizes the output to the input's length before the call.
    std::vector<double> out(x.size());
    ConditionWork work;
    const auto nm = condition_trace(x, sc, signal_processing_parameters_polished, out, work);
    ASSERT_TRUE(nm);
    EXPECT_EQ(nm->first, 0.0);
    EXPECT_NEAR(pynum::median(out), 0.0, 1e-18);
    // 2001 is odd, so an implementation that rounds the length to an even number would return a
    // different size.
    EXPECT_EQ(notch(x, 32300, 500, 200000).size(), x.size());
}

// A trace conditioned part by part as it is read (parts in any order, on
// several threads, normalised in place) gives exactly condition_trace's trace
// and noise measure, for every preset.
TEST(SigProcessing, TraceConditionedInPartsIsTheWholeTraceConditioned) {
    std::vector<double> raw(300'001);
    std::uint64_t state = 99;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Unsigned arithmetic wraps modulo 2^64, so the fixed seed gives the same trace on every
        // run. The shift keeps 53 bits and the division by 2^53 maps them to [0, 1). Each sample
        // gets noise within 5e-5 of 0.3, a sine, and a 2e-3 pulse on the first 12 of every 4001
        // samples.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        raw[i] = 0.3 + 1e-4 * (static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5) +
                 (i % 4001 < 12 ? 2e-3 : 0.0) + 1e-3 * std::sin(static_cast<double>(i) * 1.01);
    }
    ChannelScaling sc;
    sc.samprate = 200000.0;
    sc.v_high = 0.7;
    sc.v_low = 0.2;
    sc.gain = 3.3;
    sc.invert = true;
    const SignalProcessingParameters notch_only{true, {}, {}, 32300.0, 500.0};
    const std::vector<std::pair<const char*, const SignalProcessingParameters*>> presets{
        {"polished", &signal_processing_parameters_polished},
        {"polished fluorescence", &signal_processing_parameters_polished_fluor},
        {"raw", &signal_processing_parameters_raw},
        {"notch only", &notch_only},
    };
    for (const auto& [name, p] : presets) {
        SCOPED_TRACE(name);
        std::vector<double> want(raw.size());
        ConditionWork whole;
        const auto want_noise = condition_trace(raw, sc, *p, want, whole);

        // condition_part overwrites its samples, so each run starts from a fresh copy of `raw`.
        std::vector<double> x = raw;
        ConditionWork work;
        // Ties the work to the full length and the preset before any part is handed in; a trace of
        // another length is refused, as the end of this test checks.
        begin_parts(work, x.size(), *p);
        // Parts of uneven sizes, the later ones first, two at a time.
        std::vector<std::pair<std::size_t, std::size_t>> parts;
        // The parts cover the trace without gap or overlap: [0, 7000), then [7000, 15997) because
        // 7000 % 5003 = 1997, and so on, with the last one cut at the end of the trace.
        for (std::size_t first = 0; first < x.size();) {
            const std::size_t last = std::min(x.size(), first + 7000 + first % 5003);
            parts.emplace_back(first, last);
            first = last;
        }
        std::reverse(parts.begin(), parts.end());
        // The threads share `work` but write separate ranges of `x`. parallel_for returns only
        // when all parts are done, which the following call relies on since it has no callback to
        // wait with.
        tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t k) {
            condition_part(x, parts[k].first, parts[k].second, sc, *p, work);
        });
        const auto noise = condition_parted_trace(x, sc, *p, work);
        EXPECT_EQ(noise, want_noise);
        // Comparing bytes allows no rounding difference at all and even tells 0.0 from -0.0.
        EXPECT_TRUE(std::memcmp(x.data(), want.data(), x.size() * sizeof(double)) == 0);

        // Parts that come only when asked for, in order: conditioning starts
        // before they are all in and reads nothing before it asked.
        std::vector<double> y(raw.size(), std::nan(""));
        ConditionWork streamed;
        begin_parts(streamed, y.size(), *p);
        std::size_t arrived = 0;
        bool in_order = true;
        // `k` is the number of samples from the start that must be ready when the callback
        // returns. Delivery may run ahead: a request for 100 at the start brings in 9000, and a
        // later request for 5000 then adds nothing.
        const auto streamed_noise = condition_parted_trace(y, sc, *p, streamed, [&](std::size_t k) {
            // Requests may not fall behind what has arrived or go past the end of the trace.
            if (k < arrived || k > y.size()) in_order = false;
            for (; arrived < k;) {
                const std::size_t last = std::min(y.size(), std::max(k, arrived + 9000));
                std::copy(raw.begin() + static_cast<std::ptrdiff_t>(arrived),
                          raw.begin() + static_cast<std::ptrdiff_t>(last),
                          y.begin() + static_cast<std::ptrdiff_t>(arrived));
                condition_part(y, arrived, last, sc, *p, streamed);
                arrived = last;
            }
        });
        EXPECT_TRUE(in_order);
        // By the end the whole trace has been asked for, with the raw preset too.
        EXPECT_EQ(arrived, y.size());
        EXPECT_EQ(streamed_noise, want_noise);
        EXPECT_TRUE(std::memcmp(y.data(), want.data(), y.size() * sizeof(double)) == 0);
    }
    ConditionWork other;
    std::vector<double> x = raw;
    // The work is begun for 1000 samples but `x` has 300001, so both the part call and the final
    // call must throw.
    begin_parts(other, 1000, signal_processing_parameters_polished);
    EXPECT_THROW(condition_part(x, 0, 10, sc, signal_processing_parameters_polished, other),
                 std::invalid_argument);
    EXPECT_THROW(condition_parted_trace(x, sc, signal_processing_parameters_polished, other),
                 std::invalid_argument);
}

TEST(SigProcessing, NoiseEdgeCases) {
    // No samples is not an error: sigma is NaN, which noise_usable rejects below. A NaN among the
    // samples does throw.
    EXPECT_TRUE(std::isnan(get_noise_from_hist_no_fit({}).second));
    const std::vector<double> bad = {1.0, std::nan(""), 2.0};
    EXPECT_THROW(get_noise_from_hist_no_fit(bad), std::invalid_argument);
    EXPECT_FALSE(noise_usable(0.0));
    EXPECT_FALSE(noise_usable(std::nan("")));
    EXPECT_FALSE(noise_usable(INFINITY));
}

// The noise measure's median is the exact median of all samples (zeros
// included), whatever the spread of the values: ties, middle ranks in
// different value ranges, a few far outliers that squeeze the rest together.
TEST(SigProcessing, NoiseMedianIsTheExactMedian) {
    // For an even count the median is the mean of the two middle values: {2, -1} gives 0.5, and
    // the last list gives 2.5e-9, the mean of 2e-9 and 3e-9, despite the outliers at 1e12 either
    // side.
    std::vector<std::vector<double>> cases = {
        {3.0},
        {2.0, -1.0},
        {0.0, 0.0, 5.0},
        {0.0, 0.0, 0.0, 7.0},
        {1.0, 1.0, 1.0, 1.0, 2.0, 2.0},
        {-1e-300, 1e-300, 0.0, 4e-300},
        {1e12, -1e12, 1e-9, 2e-9, 3e-9, 4e-9},
    };
    // Pseudo-random noise with rare large excursions, odd and even lengths.
    std::uint64_t state = 12345;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
    };
    for (const std::size_t n : {1001u, 1000u, 20000u}) {
        // Every 97th value reaches up to 5e5 in magnitude, other multiples of 5 are exact zeros
        // and the rest stay within 5e-6. Index 485 divides by both and counts as an outlier.
        std::vector<double> v(n);
        for (std::size_t i = 0; i < n; ++i)
            v[i] = i % 97 == 0 ? 1e6 * next() : (i % 5 == 0 ? 0.0 : next() * 1e-5);
        cases.push_back(v);
    }
    for (const auto& c : cases)
        EXPECT_EQ(get_noise_from_hist_no_fit(c).first, pynum::median(c)) << c.size();
}

TEST(SigProcessing, CutOffAtNyquistFails) {
    std::vector<double> x(100, 1.0);
    // Half of 200000 is 100000: the cut-off must lie strictly below it.
    EXPECT_THROW(lowpass(x, 200000.0, 100000.0), std::invalid_argument);
}

TEST(SigProcessing, RunRepresentatives) {
    struct Case {
        std::vector<std::int64_t> in, out;
    };
    // A run ends where the next value is not one higher. Runs of three or more here give their
    // second value, shorter ones their first: 1 to 4 gives 2, 9 stands alone, and 20, 21 gives 20.
    const std::vector<Case> cases = {
        {{7}, {7}},
        {{4, 5}, {4}},                 // two: the first
        {{4, 5, 6}, {5}},              // three: the middle
        {{10, 11, 12, 13, 14}, {11}},  // five: the second
        {{1, 2, 3, 4, 9, 20, 21}, {2, 9, 20}},
        {{}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_representatives(c.in), c.out);
}

TEST(SigProcessing, ClogDropsBlockagesNearQuickPeaks) {
    // A step (blockage) at 3000 of a trace that is otherwise flat.
    std::vector<double> plain(8000, 0.0);
    for (std::size_t i = 3000; i < plain.size(); ++i)
        plain[i] = 1e-3;
    const auto b0 = get_clog_new(plain);
    ASSERT_EQ(b0.size(), 1u);  // no quick peak: the blockage stays
    EXPECT_NEAR(static_cast<double>(b0[0]), 3000.0, 3.0);
    // A one-sample spike (a quick peak, too small to step the low-passed trace).
    for (const auto& [dist, kept] : {std::pair{299, false}, std::pair{310, true}}) {
        std::vector<double> x = plain;
        const auto spike = static_cast<std::size_t>(b0[0] + dist);
        x[spike] += 3e-3;
        const auto q = find_quick_peaks(x, 5);
        // The spike must be the only quick peak, with the step itself not counted, or the check
        // below would not be testing the distance.
        ASSERT_EQ(q, (std::vector<std::int64_t>{static_cast<std::int64_t>(spike)}));
        EXPECT_EQ(get_clog_new(x).size(), kept ? 1u : 0u) << dist;
    }
}

}  // namespace
}  // namespace vantorel::util_sig_processing
