#include "vantorel/util/iir_filter.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

namespace iir = vantorel::iir_filter;
using vantorel::testing::load_golden_json;

namespace {

std::vector<double> vec(const nlohmann::json& j) {
    return j.get<std::vector<double>>();
}

iir::BType btype_of(const nlohmann::json& j) {
    return j.get<std::string>() == "highpass" ? iir::BType::highpass : iir::BType::lowpass;
}

// Largest difference relative to the largest magnitude of the expected values.
double rel_err(const std::vector<double>& got, const std::vector<double>& want) {
    EXPECT_EQ(got.size(), want.size());
    double scale = 0.0;
    double diff = 0.0;
    for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        scale = std::max(scale, std::fabs(want[i]));
        diff = std::max(diff, std::fabs(got[i] - want[i]));
    }
    return scale > 0.0 ? diff / scale : diff;
}

}  // namespace

TEST(IirFilter, ButterMatchesReferenceDesigns) {
    const auto golden = load_golden_json("iir_filter.json");
    ASSERT_FALSE(golden["designs"].empty());
    for (const auto& d : golden["designs"]) {
        SCOPED_TRACE(d.dump().substr(0, 60));
        const auto c =
            iir::butter(d["order"].get<int>(), d["Wn"].get<double>(), btype_of(d["btype"]));
        EXPECT_LT(rel_err(c.b, vec(d["b"])), 1e-12);
        EXPECT_LT(rel_err(c.a, vec(d["a"])), 1e-12);
        // The steady state solves a linear system that is badly conditioned for
        // high orders at low cut-offs; agreement is bounded by its condition.
        const double zi_tol = std::max(1e-11, 100 * d["zi_cond"].get<double>() * 2.2e-16);
        EXPECT_LT(rel_err(iir::lfilter_zi(c.b, c.a), vec(d["zi"])), zi_tol);
    }
}

TEST(IirFilter, FiltfiltMatchesReference) {
    const auto golden = load_golden_json("iir_filter.json");
    std::vector<double> work;
    for (const auto& cs : golden["cases"]) {
        SCOPED_TRACE(cs["order"].dump() + " " + cs["Wn"].dump() +
                     " n=" + std::to_string(cs["x"].size()));
        const auto c =
            iir::butter(cs["order"].get<int>(), cs["Wn"].get<double>(), btype_of(cs["btype"]));
        const auto x = vec(cs["x"]);
        const auto want = vec(cs["filtfilt"]);
        EXPECT_LT(rel_err(iir::filtfilt(c, x), want), 1e-9);

        // Reused work buffer and in-place output give the same result.
        std::vector<double> y = x;
        iir::filtfilt(c.b, c.a, y, y, work);
        EXPECT_LT(rel_err(y, want), 1e-9);
    }
}

TEST(IirFilter, LfilterWithStateAndUnnormalisedDenominator) {
    const auto g = load_golden_json("iir_filter.json")["general"];
    const auto b = vec(g["b"]);
    const auto a = vec(g["a"]);
    const auto x = vec(g["x"]);
    std::vector<double> zi = vec(g["zi"]);
    std::vector<double> y(x.size());
    iir::lfilter(b, a, x, y, zi);
    EXPECT_LT(rel_err(y, vec(g["y"])), 1e-13);
    EXPECT_LT(rel_err(zi, vec(g["zf"])), 1e-13);
    EXPECT_LT(rel_err(iir::lfilter_zi(b, a), vec(g["lfilter_zi"])), 1e-13);
}

TEST(IirFilter, SteadyStateAndZeroPhaseProperties) {
    // A constant passes a low-pass unchanged, and the steady state means no
    // start-up transient at all.
    const auto c = iir::butter(3, 0.1);
    std::vector<double> x(100, 2.5);
    for (double v : iir::filtfilt(c, x))
        EXPECT_NEAR(v, 2.5, 1e-12);
    auto zi = iir::lfilter_zi(c.b, c.a);
    for (double& z : zi)
        z *= 2.5;
    std::vector<double> y(x.size());
    iir::lfilter(c.b, c.a, x, y, zi);
    for (double v : y)
        EXPECT_NEAR(v, 2.5, 1e-12);

    // A symmetric pulse stays centred (zero phase); a high-pass removes a constant.
    std::vector<double> pulse(201);
    for (std::size_t i = 0; i < pulse.size(); ++i) {
        pulse[i] = std::exp(-std::pow((static_cast<double>(i) - 100.0) / 5.0, 2));
    }
    const auto f = iir::filtfilt(iir::butter(3, 0.2), pulse);
    EXPECT_EQ(std::max_element(f.begin(), f.end()) - f.begin(), 100);
    for (std::size_t i = 0; i < 100; ++i)
        EXPECT_NEAR(f[100 - i], f[100 + i], 1e-12);
    for (double v : iir::filtfilt(iir::butter(2, 0.1, iir::BType::highpass), x)) {
        EXPECT_NEAR(v, 0.0, 1e-12);
    }
}

TEST(IirFilter, InvalidArguments) {
    for (double wn : {0.0, 1.0, -0.1, 1.5, std::nan("")}) {
        EXPECT_THROW(iir::butter(3, wn), std::invalid_argument) << wn;
    }
    EXPECT_THROW(iir::butter(-1, 0.5), std::invalid_argument);

    // Order 3 pads 12 samples at each end: 12 samples are too few, 13 suffice.
    const auto c = iir::butter(3, 0.5);
    EXPECT_THROW(iir::filtfilt(c, std::vector<double>(12, 1.0)), std::invalid_argument);
    EXPECT_EQ(iir::filtfilt(c, std::vector<double>(13, 1.0)).size(), 13u);

    const std::vector<double> b{1.0};
    const std::vector<double> a0{0.0, 1.0};
    const std::vector<double> x(5, 1.0);
    EXPECT_THROW(iir::lfilter(b, a0, x), std::invalid_argument);
    std::vector<double> y(4);
    EXPECT_THROW(iir::lfilter(c.b, c.a, x, y), std::invalid_argument);
    std::vector<double> y5(5), bad_zi(2);
    EXPECT_THROW(iir::lfilter(c.b, c.a, x, y5, bad_zi), std::invalid_argument);
}

namespace {

// Noise with a slow drift, steps and narrow pulses: the kinds of input whose
// state a split pass has to carry across block edges.
std::vector<double> rough_trace(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> noise(0.0, 1e-3);
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i);
        x[i] = noise(rng) + 0.2 * std::sin(t / 5000.0) + (i / 7919 % 2 == 0 ? 0.0 : 0.05);
        if (i % 3001 < 20)
            x[i] += 0.5 * std::exp(-std::pow((static_cast<double>(i % 3001) - 10.0) / 3.0, 2));
    }
    return x;
}

bool bitwise_equal(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

}  // namespace

// A pass split into blocks gives exactly the sequential run's samples and
// final state, whether the blocks' warm-ups find the true states (a filter
// that forgets quickly) or miss them (no warm-up, or poles near the unit
// circle), which only costs the missed blocks a second run.
TEST(IirFilter, SplitPassIsTheSequentialPass) {
    struct Case {
        const char* name;
        iir::Coefficients c;
        std::size_t blocks, warmup;
        bool expect_misses;
    };
    const std::vector<Case> cases{
        {"near Nyquist, warmed up", iir::butter(3, 0.49999), 7, 1024, false},
        {"mid band, warmed up", iir::butter(3, 0.3), 5, 1024, false},
        {"high-pass order 5, warmed up", iir::butter(5, 0.6, iir::BType::highpass), 4, 1024, false},
        {"near Nyquist, no warm-up", iir::butter(3, 0.49999), 7, 0, true},
        {"low cut-off, short warm-up", iir::butter(3, 0.001), 6, 64, true},
        {"one block", iir::butter(3, 0.49999), 1, 1024, false},
        {"more blocks than samples", iir::butter(2, 0.4), 100000, 16, true},
    };
    const std::vector<double> x = rough_trace(60'000, 5);
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        std::vector<double> zi = iir::lfilter_zi(cs.c.b, cs.c.a);
        for (double& z : zi)
            z *= x[0];
        std::vector<double> want(x.size()), want_z = zi;
        iir::lfilter(cs.c.b, cs.c.a, x, want, want_z);

        for (const bool in_place : {true, false}) {
            SCOPED_TRACE(in_place ? "in place" : "out of place");
            std::vector<double> got = in_place ? x : std::vector<double>(x.size(), 0.0);
            std::vector<double> got_z = zi;
            const std::size_t misses = iir::lfilter_split(cs.c.b, cs.c.a, in_place ? got : x, got,
                                                          got_z, cs.blocks, cs.warmup);
            EXPECT_TRUE(bitwise_equal(got, want));
            EXPECT_TRUE(bitwise_equal(got_z, want_z));
            if (cs.expect_misses)
                EXPECT_GT(misses, 0u);
            else
                EXPECT_EQ(misses, 0u);
        }
    }
    std::vector<double> empty, z(3, 0.0), bad_z(2, 0.0), v(10, 1.0), short_y(9);
    const auto c = iir::butter(3, 0.5);
    EXPECT_EQ(iir::lfilter_split(c.b, c.a, empty, empty, z, 4, 16), 0u);
    EXPECT_THROW(iir::lfilter_split(c.b, c.a, empty, empty, bad_z, 4, 16), std::invalid_argument);
    EXPECT_THROW(iir::lfilter_split(c.b, c.a, v, short_y, z, 4, 16), std::invalid_argument);
    EXPECT_THROW(iir::lfilter_split(c.b, c.a, std::span<const double>(v).first(9),
                                    std::span<double>(v).last(9), z, 4, 16),
                 std::invalid_argument);
}

// filtfilt of a long trace (long enough for its passes to be split when the
// filter allows) gives exactly the numbers of the plain definition: odd
// extension, forward and backward sequential passes from the steady states.
TEST(IirFilter, LongFiltfiltIsBitForBitTheSequentialOne) {
    const std::vector<double> x = rough_trace(700'000, 9);
    for (const double wn : {0.49999, 0.25, 0.001}) {
        SCOPED_TRACE(wn);
        const auto c = iir::butter(3, wn);
        const std::size_t edge = iir::padlen(c.b, c.a), n = x.size();
        std::vector<double> ext(n + 2 * edge);
        for (std::size_t i = 0; i < edge; ++i) {
            ext[i] = 2 * x[0] - x[edge - i];
            ext[edge + n + i] = 2 * x[n - 1] - x[n - 2 - i];
        }
        std::copy(x.begin(), x.end(), ext.begin() + static_cast<std::ptrdiff_t>(edge));
        const std::vector<double> zi = iir::lfilter_zi(c.b, c.a);
        auto pass = [&](std::vector<double>& v) {
            std::vector<double> z = zi;
            for (double& s : z)
                s *= v[0];
            std::vector<double> y(v.size());
            iir::lfilter(c.b, c.a, v, y, z);
            v = std::move(y);
        };
        pass(ext);
        std::reverse(ext.begin(), ext.end());
        pass(ext);
        std::reverse(ext.begin(), ext.end());
        const std::vector<double> want(ext.begin() + static_cast<std::ptrdiff_t>(edge),
                                       ext.begin() + static_cast<std::ptrdiff_t>(edge + n));
        EXPECT_TRUE(bitwise_equal(iir::filtfilt(c, x), want));
        // In a caller's padded buffer, with and without a spare one.
        std::vector<double> w(n + 2 * edge), spare(n + 2 * edge);
        std::copy(x.begin(), x.end(), w.begin() + static_cast<std::ptrdiff_t>(edge));
        iir::filtfilt_padded(c.b, c.a, w.data(), n, spare.data());
        auto middle = [&] {
            return std::vector<double>(w.begin() + static_cast<std::ptrdiff_t>(edge),
                                       w.begin() + static_cast<std::ptrdiff_t>(edge + n));
        };
        EXPECT_TRUE(bitwise_equal(middle(), want));
        // The complement x - filtfilt(x), as subtracting afterwards gives it.
        std::vector<double> complement(n);
        for (std::size_t i = 0; i < n; ++i)
            complement[i] = x[i] - want[i];
        for (const bool with_spare : {false, true}) {
            std::copy(x.begin(), x.end(), w.begin() + static_cast<std::ptrdiff_t>(edge));
            iir::filtfilt_padded(c.b, c.a, w.data(), n, with_spare ? spare.data() : nullptr,
                                 x.data());
            EXPECT_TRUE(bitwise_equal(middle(), complement)) << with_spare;
        }
    }
}

// A trace filtered while it arrives gives filtfilt's numbers, and the filter
// reads no sample before it was announced as there.
TEST(IirFilter, StreamedFiltfiltReadsOnlyWhatHasArrived) {
    for (const std::size_t n : {13u, 40u, 16'397u, 70'001u}) {
        SCOPED_TRACE(n);
        const std::vector<double> x = rough_trace(n, 11);
        for (const double wn : {0.001, 0.49999}) {
            const auto c = iir::butter(3, wn);
            const std::size_t edge = iir::padlen(c.b, c.a);
            std::vector<double> w(n + 2 * edge, std::nan(""));
            std::size_t arrived = 0;
            bool in_order = true;
            iir::filtfilt_padded_streamed(c.b, c.a, w.data(), n, [&](std::size_t k) {
                if (k < arrived || k > n) in_order = false;
                // The samples arrive now; until then the buffer holds NaN, so
                // an early read would show in the result.
                for (; arrived < k; ++arrived)
                    w[edge + arrived] = x[arrived];
            });
            EXPECT_TRUE(in_order);
            EXPECT_EQ(arrived, n);
            const std::vector<double> got(w.begin() + static_cast<std::ptrdiff_t>(edge),
                                          w.begin() + static_cast<std::ptrdiff_t>(edge + n));
            const std::vector<double> want = iir::filtfilt(c, x);
            EXPECT_TRUE(bitwise_equal(got, want)) << wn;

            // The complement, from the same arriving samples.
            std::fill(w.begin(), w.end(), std::nan(""));
            arrived = 0;
            iir::filtfilt_padded_streamed(
                c.b, c.a, w.data(), n,
                [&](std::size_t k) {
                    for (; arrived < k; ++arrived)
                        w[edge + arrived] = x[arrived];
                },
                x.data());
            for (std::size_t i = 0; i < n; ++i)
                if (w[edge + i] != x[i] - want[i]) {
                    ADD_FAILURE() << "complement at " << i << " (" << wn << ")";
                    break;
                }
        }
    }
}

// A split filter following another pass that writes the buffer last samples
// first gives filtfilt_padded's numbers and reads nothing before it was
// passed on as final (the rest holds NaN until then, the padding too). Its
// blocks' guesses are checked: a trace that is zero through the blocks'
// warm-ups and not before them leaves every block a state (of about 1e-240)
// its warm-up from rest does not find, which costs only a second run.
TEST(IirFilter, SplitFollowerIsFiltfiltOfTheFinishedBuffer) {
    const auto c = iir::butter(3, 0.49999);
    const std::size_t edge = iir::padlen(c.b, c.a);
    const std::size_t n = 300'007, len = n + 2 * edge;
    if (!iir::filtfilt_splits(c.b, c.a, n)) GTEST_SKIP() << "one thread: passes do not split";
    for (const bool quiet_warmups : {false, true}) {
        SCOPED_TRACE(quiet_warmups ? "quiet warm-ups" : "rough trace");
        std::vector<double> w(len, std::nan("")), spare(len, std::nan(""));
        iir::SplitFollower follower(c.b, c.a, w.data(), n, spare.data());
        std::vector<double> x = rough_trace(n, 31);
        const std::size_t blocks = follower.blocks();
        if (quiet_warmups)
            for (std::size_t k = 1; k < blocks; ++k) {
                const std::size_t b0 = len * k / blocks;  // padded index
                for (std::size_t i = b0 - 1100; i < b0; ++i)
                    x[i - edge] = 0.0;
            }
        std::vector<double> want(len), want_spare(len);
        std::copy(x.begin(), x.end(), want.begin() + static_cast<std::ptrdiff_t>(edge));
        iir::filtfilt_padded(c.b, c.a, want.data(), n, want_spare.data());

        // The other pass: its padding first, then the trace from its end.
        std::fill(w.begin() + static_cast<std::ptrdiff_t>(edge + n), w.end(), -7.0);
        follower.passed(edge + n);
        for (std::size_t to = n; to > 0;) {
            const std::size_t from = to > 7919 ? to - 7919 : 0;
            std::copy(x.begin() + static_cast<std::ptrdiff_t>(from),
                      x.begin() + static_cast<std::ptrdiff_t>(to),
                      w.begin() + static_cast<std::ptrdiff_t>(edge + from));
            to = from;
            if (to > 0) follower.passed(edge + to);
        }
        std::fill(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(edge), -7.0);
        const std::size_t misses = follower.finish();
        EXPECT_TRUE(std::memcmp(w.data() + edge, want.data() + edge, n * sizeof(double)) == 0);
        if (quiet_warmups)
            EXPECT_EQ(misses, blocks - 1);
        else
            EXPECT_EQ(misses, 0u);
    }
}
