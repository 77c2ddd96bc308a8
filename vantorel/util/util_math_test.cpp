/*
 * Exercises the numeric helpers with stored reference results and with small inputs whose answers
 * can be worked out by hand. The spectral tests build their input from a seeded generator, so the
 * reference file needs to hold just the signal's parameters and selected output elements. Version
 * comparison is run under a console capture, since its message is part of the behaviour checked.
 * The tests share no state and can run in any order.
 */
#include "vantorel/util/util_math.h"

#include "tests/support/test_support.h"
#include "vantorel/util/console.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace um = vantorel::util_math;
using vantorel::testing::load_golden_json;

namespace {

// The golden script's test signal: uniform LCG noise plus a sine.
std::vector<double> lcg_signal(std::size_t n, double fs, double f0, double amp,
                               std::uint64_t seed) {
    // The sequence must stay the same number for number, or the stored spectra no longer fit. s
    // stays below 2^32, so the product fits in 64 bits; dividing by 2^32 and subtracting 0.5 gives
    // noise in [-0.5, 0.5). The seed is advanced before its first use.
    std::vector<double> out(n);
    std::uint64_t s = seed;
    for (std::size_t i = 0; i < n; ++i) {
        s = (1664525 * s + 1013904223) % 4294967296ULL;
        out[i] = static_cast<double>(s) / 4294967296.0 - 0.5 +
                 amp * std::sin(2.0 * std::numbers::pi * f0 * static_cast<double>(i) / fs);
    }
    return out;
}

// The bound scales with the expected value, so an expected 0 demands an exact match. A NaN result
// fails, as its comparison is false.
void expect_rel(double expected, double actual, double rel, const std::string& what) {
    EXPECT_LE(std::fabs(actual - expected), rel * std::fabs(expected))
        << what << ": " << actual << " vs " << expected;
}

// True for an empty vector as well.
bool all_nan(const std::vector<double>& v) {
    for (double x : v)
        if (!std::isnan(x)) return false;
    return true;
}

}  // namespace

TEST(UtilMath, CompareSoftwareVersion) {
    struct Case {
        const char* v;
        const char* v0;
        int expected;
    };
    // The parts compare as numbers, not as text: 3.10 is newer than 3.9, and 3.07 equals 3.7.
    const Case cases[] = {
        {"3.7.1", "3.7.1", 1},    {"3.7.0", "3.7.1", 0},     {"3.10", "3.9", 1},
        {"3.7.1.10", "3.7.1", 1}, {"3.7", "3.7.1", 0},  // the shorter version counts as 3.7.0
        {"3.7", "3.7.0", 1},      {"4.x", "3.7", 1},    // decided before "x" is read
        {"2.9.9", "3", 0},        {"10", "9.99", 1},         {"3.07", "3.7", 1},
        {"3.8.dev", "3.7.1", 1},  {"3.7.1.dev", "3.7.1", 1},  // parts beyond the minimum are never
                                                              // read
    };
    for (const auto& c : cases) {
        // A fresh capture for each case keeps its console lines apart from those of the others. A
        // comparison that succeeds must print nothing.
        vantorel::console::Capture cap;
        EXPECT_EQ(um::compare_software_version(c.v, c.v0), c.expected) << c.v << " vs " << c.v0;
        EXPECT_TRUE(cap.lines().empty()) << c.v << " vs " << c.v0;
    }
    // Here the bad part is reached, because the parts before it are equal or there are none. An
    // empty string and the gap in 3..1 count as parts that are not integers, and the minimum
    // version is checked as well as the given one.
    for (const auto& [v, v0] :
         {std::pair{"3.x", "3.7"}, {"3.7", "3.y"}, {"", "3.7"}, {"3..1", "3.0.1"}}) {
        vantorel::console::Capture cap;
        EXPECT_EQ(um::compare_software_version(v, v0), -1) << v << " vs " << v0;
        EXPECT_EQ(cap.lines(),
                  std::vector<std::string>{
                      "Version comparison:  Non-integer version number found; using dev code?"});
    }
}

TEST(UtilMath, NpsMatchesWelchGoldens) {
    const auto golden = load_golden_json("util_math.json");
    for (const auto& c : golden["nps"]) {
        const auto x = lcg_signal(c["n"], c["fs"], c["f0"], c["amp"], c["seed"]);
        std::optional<double> minfreq;
        // A null in the reference file stands for a call without a minimum frequency.
        if (!c["minfreq"].is_null()) minfreq = c["minfreq"].get<double>();
        const auto [f, p] = um::nps(x, c["fs"], minfreq);
        ASSERT_EQ(f.size(), c["count"].get<std::size_t>());
        ASSERT_EQ(p.size(), f.size());
        // Just the listed elements are stored, while the full length is checked through the count
        // above.
        const auto idx = c["index"].get<std::vector<std::size_t>>();
        for (std::size_t j = 0; j < idx.size(); ++j) {
            const std::string what =
                "n=" + std::to_string(c["n"].get<int>()) + " k=" + std::to_string(idx[j]);
            // The frequencies take a few operations and get a tight bound; the density sums many
            // rounded terms and gets a looser one.
            expect_rel(c["freqs"][j], f[idx[j]], 1e-12, what + " freq");
            expect_rel(c["psd"][j], p[idx[j]], 1e-9, what + " psd");
        }
    }
}

TEST(UtilMath, NpsSegmentLength) {
    // 100000 samples at 100 kHz: 65536-sample segments with and without a
    // 1 Hz minimum (2*Fs/minfreq = 200000 is above the length).
    const auto x = lcg_signal(100000, 100000.0, 1000.0, 0.1, 9);
    for (const std::optional<double> minfreq :
         {std::optional<double>{1.0}, std::optional<double>{}}) {
        const auto [f, p] = um::nps(x, 100000.0, minfreq);
        // A real segment of 65536 samples has 32769 frequencies from 0 Hz to Fs/2; without the 0
        // Hz element 32768 remain.
        ASSERT_EQ(f.size(), 32768u);
        EXPECT_DOUBLE_EQ(f.front(), 100000.0 / 65536.0);  // no 0 Hz element
        EXPECT_DOUBLE_EQ(f.back(), 50000.0);
    }
    // A higher minimum shortens the segments: int(2*1e5/1000) = 200 -> 128.
    EXPECT_EQ(um::nps(x, 100000.0, 1000.0).first.size(), 64u);
    // An empty signal leaves nothing to divide into segments.
    EXPECT_THROW(um::nps({}, 1000.0), std::invalid_argument);
    // A minimum of 0 gives no finite segment length.
    EXPECT_THROW(um::nps(x, 1000.0, 0.0), std::invalid_argument);
    EXPECT_THROW(um::nps(x, 1000.0, 5000.0), std::invalid_argument);  // int(0.4) = 0
    // One sample makes a segment of length 1, whose single frequency is 0 Hz. Dropping it leaves
    // an empty result, not an exception.
    const std::vector<double> one{1.0};
    EXPECT_TRUE(um::nps(one, 1000.0).first.empty());
}

TEST(UtilMath, NpsOfWhiteNoiseIntegratesToVariance) {
    // Parseval: the density summed over frequency gives the mean power.
    const auto x = lcg_signal(1 << 16, 2000.0, 1.0, 0.0, 4);
    // The length is 2^16, a power of two, so a single segment covers the whole signal.
    const auto [f, p] = um::nps(x, 2000.0);
    double power = 0.0;
    for (double v : p)
        power += v * (f[1] - f[0]);
    // Uniform noise of width 1 has variance 1/12. The amplitude of 0 removes the sine, and the
    // tolerance leaves room for the window, which weights the samples of this one random record
    // unevenly.
    EXPECT_NEAR(power, 1.0 / 12.0, 0.01);
}

TEST(UtilMath, CheckMatrixInvertible) {
    const auto golden = load_golden_json("util_math.json");
    for (const auto& c : golden["matrices"]) {
        const auto rows = c["m"].get<std::vector<std::vector<double>>>();
        Eigen::MatrixXd m(rows.size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            for (std::size_t j = 0; j < rows.size(); ++j)
                m(i, j) = rows[i][j];
        EXPECT_EQ(um::check_matrix_invertible(m), c["invertible"].get<bool>()) << m;
    }
    // The zero matrix is singular; the next two have no elements or are not square. These must
    // give false without an exception.
    EXPECT_FALSE(um::check_matrix_invertible(Eigen::MatrixXd::Zero(3, 3)));
    EXPECT_FALSE(um::check_matrix_invertible(Eigen::MatrixXd(0, 0)));
    EXPECT_FALSE(um::check_matrix_invertible(Eigen::MatrixXd::Ones(2, 3)));
    Eigen::MatrixXd bad = Eigen::MatrixXd::Identity(2, 2);
    // A single NaN off the diagonal is enough to refuse a matrix that would otherwise be the
    // identity.
    bad(0, 1) = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(um::check_matrix_invertible(bad));
}

TEST(UtilMath, CumulantCurveAndFraction) {
    const auto golden = load_golden_json("util_math.json")["cumulant"];
    const auto values = golden["values"].get<std::vector<double>>();
    // Leaves out n, so this also fixes the default of 100 grid points.
    const auto [grid, frac] =
        um::get_cumulant_curve_from_values(values, golden["x1"], golden["x2"]);
    const auto eg = golden["grid"].get<std::vector<double>>();
    const auto ef = golden["fraction"].get<std::vector<double>>();
    ASSERT_EQ(grid.size(), 100u);
    for (std::size_t i = 0; i < grid.size(); ++i) {
        // Grid and fractions are compared without a tolerance, so even a reordering of the
        // arithmetic that changes the last bit shows up here.
        EXPECT_EQ(grid[i], eg[i]) << i;
        EXPECT_EQ(frac[i], ef[i]) << i;
    }
    // The last grid point is x2 and the fractions count just the values inside the range, so the
    // curve must end at exactly 1.
    EXPECT_EQ(frac.back(), 1.0);
    for (const auto& t : golden["at_x"])
        EXPECT_EQ(um::cumulant_at_x(values, t[0]), t[1].get<double>());

    // Nothing inside the range: zeros over the full grid.
    const std::vector<double> outside{1.0, 2.0, 50.0};
    const auto [g2, f2] = um::get_cumulant_curve_from_values(outside, 10.0, 20.0, 5);
    EXPECT_EQ(g2, (std::vector<double>{10.0, 12.5, 15.0, 17.5, 20.0}));
    // The fractions are 0 and not NaN, although there is no value to divide by.
    EXPECT_EQ(f2, std::vector<double>(5, 0.0));
    // Both ends of the range are inside.
    const std::vector<double> ends{10.0, 20.0};
    // The grid is 10, 15, 20. The value 10 counts from the first point on, giving 1/2 at 10 and
    // 15, and 20 joins at the last.
    EXPECT_EQ(um::get_cumulant_curve_from_values(ends, 10.0, 20.0, 3).second,
              (std::vector<double>{0.5, 0.5, 1.0}));
}

TEST(UtilMath, NonPositiveAndIsolatedRangesToNan) {
    // Coarse points at 0, 1, 2, (3); the fine curve every 0.25 over the same span.
    auto fine = [](double last) {
        // Steps of 0.25 are exact in binary, so the fine grid hits the coarse points exactly and
        // the comparisons below need no tolerance.
        std::vector<double> xx;
        for (double v = 0.0; v <= last + 1e-12; v += 0.25)
            xx.push_back(v);
        return xx;
    };
    {
        // The point at 0 is positive but has no positive neighbour, so it joins the zero at 1 in
        // one stretch. Nothing lies before it, so the blank starts at 0 and runs to the next
        // coarse point, 2.
        const std::vector<double> x{0, 1, 2, 3}, y{1, 0, 2, 3};
        const auto xx = fine(3.0);
        const std::vector<double> yy(xx.size(), 1.0);
        const auto out = um::non_positive_and_isolated_ranges_to_nan(xx, yy, x, y);
        for (std::size_t j = 0; j < xx.size(); ++j)
            EXPECT_EQ(std::isnan(out[j]), xx[j] <= 2.0) << xx[j];  // first to third point
    }
    {
        // The middle point is positive yet isolated between two zeros, so the whole curve goes
        // blank.
        const std::vector<double> x{0, 1, 2}, y{0, 5, 0};
        const auto xx = fine(2.0);
        EXPECT_TRUE(all_nan(um::non_positive_and_isolated_ranges_to_nan(
            xx, std::vector<double>(xx.size(), 2.0), x, y)));
    }
    {
        // With all coarse points positive, the fine curve must come back unchanged.
        const std::vector<double> x{0, 1, 2}, y{1, 2, 3};
        const auto xx = fine(2.0);
        const std::vector<double> yy(xx.size(), 3.0);
        EXPECT_EQ(um::non_positive_and_isolated_ranges_to_nan(xx, yy, x, y), yy);
    }
    {
        // A blank run inside: values 2, 3, -1, 4, 5 blank from x=1 to x=3.
        const std::vector<double> x{0, 1, 2, 3, 4}, y{2, 3, -1, 4, 5};
        const auto xx = fine(4.0);
        const auto out = um::non_positive_and_isolated_ranges_to_nan(
            xx, std::vector<double>(xx.size(), 1.0), x, y);
        for (std::size_t j = 0; j < xx.size(); ++j)
            EXPECT_EQ(std::isnan(out[j]), xx[j] >= 1.0 && xx[j] <= 3.0) << xx[j];
    }
    // One coarse point is too few, even though the sizes match.
    const std::vector<double> one{1.0};
    EXPECT_THROW(um::non_positive_and_isolated_ranges_to_nan(one, one, one, one),
                 std::invalid_argument);
}

TEST(UtilMath, SmallHelpers) {
    // 20 lies 1 from 19, closer than 2, so it is dropped; 19 goes to the end. The negative
    // difference in the next check must act like its absolute value.
    EXPECT_EQ(um::add_to_list_with_min_diff(std::vector<double>{0, 10, 20}, 19, 2),
              (std::vector<double>{0, 10, 19}));
    EXPECT_EQ(um::add_to_list_with_min_diff(std::vector<double>{0, 10, 20}, 19, -2),
              (std::vector<double>{0, 10, 19}));
    // Both values lie exactly 1 from 6, and a distance equal to the minimum is kept. The new value
    // is appended, not sorted in.
    EXPECT_EQ(um::add_to_list_with_min_diff(std::vector<double>{5, 7}, 6, 1),
              (std::vector<double>{5, 7, 6}));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Negative zero compares equal to 0, so it must be blanked too.
    const auto z = um::zero_and_negative_to_nan(std::vector<double>{1.0, 0.0, -2.0, 3.0, -0.0});
    EXPECT_EQ(z[0], 1.0);
    EXPECT_TRUE(std::isnan(z[1]) && std::isnan(z[2]) && std::isnan(z[4]));
    EXPECT_EQ(z[3], 3.0);

    EXPECT_TRUE(um::isclose(1.0, 1.0 + 1e-10));
    EXPECT_FALSE(um::isclose(1.0, 1.0 + 1e-8));
    // A relative tolerance alone cannot make 0 close to a nonzero number, since the bound shrinks
    // with that number. This passes through abs_tol, and the next check fails without it.
    EXPECT_TRUE(um::isclose(0.0, 1e-12, 1e-9, 1e-11));
    EXPECT_FALSE(um::isclose(0.0, 1e-300));
    EXPECT_TRUE(um::isclose(inf, inf));
    // The formula alone would accept this pair, as an infinite difference is not above an infinite
    // bound; unequal infinities need their own rule.
    EXPECT_FALSE(um::isclose(inf, -inf));
    EXPECT_FALSE(um::isclose(nan, nan));
    EXPECT_FALSE(um::isclose(nan, 1.0));

    // The linear term gives 2 * 4 = 8 and the power term 3 * sqrt(4) = 6, 14 together.
    EXPECT_DOUBLE_EQ(um::func_powerlaw2(4.0, 0.5, 3.0, 2.0), 2.0 * 4.0 + 3.0 * 2.0);
    EXPECT_EQ(um::func_powerlaw2(std::vector<double>{1.0, 9.0}, 0.5, 1.0, 0.0),
              (std::vector<double>{1.0, 3.0}));

    EXPECT_EQ(um::get_z_from_xy_and_plane_basis({1.0, 1.0}, {1.0, 1.0, 0.5}), 2);    // 2.5 -> 2
    EXPECT_EQ(um::get_z_from_xy_and_plane_basis({1.0, 1.0}, {1.0, 1.0, 1.5}), 4);    // 3.5 -> 4
    EXPECT_EQ(um::get_z_from_xy_and_plane_basis({-1.0, 0.0}, {2.5, 0.0, 0.0}), -2);  // -2.5 -> -2
}

TEST(UtilMath, FitPlaneToPoints) {
    const auto golden = load_golden_json("util_math.json")["plane"];
    std::vector<std::array<double, 3>> pts;
    for (const auto& p : golden["points"])
        pts.push_back({p[0], p[1], p[2]});
    const auto abc = um::fit_plane_to_points(pts);
    // Slopes per step near 1e-2 over coordinates near 1e3: compare absolutely.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(abc[i], golden["abc"][i].get<double>(), 1e-9) << i;
    // Exact plane through three points.
    const std::vector<std::array<double, 3>> tri{{{0, 0, 1}, {1, 0, 3}, {0, 1, 0}}};
    const auto e = um::fit_plane_to_points(tri);
    // The point (0, 0) gives c = 1; the step along x raises z from 1 to 3, so a = 2, and the step
    // along y lowers it from 1 to 0, so b = -1.
    EXPECT_NEAR(e[0], 2.0, 1e-12);
    EXPECT_NEAR(e[1], -1.0, 1e-12);
    EXPECT_NEAR(e[2], 1.0, 1e-12);
}

TEST(UtilMath, PchipKeepsTheShapeOfTheData) {
    // The data rises, stays flat, rises again and then falls, so it holds both a plateau and a
    // peak, where an ordinary cubic spline tends to overshoot.
    const std::vector<double> x{0, 1, 2, 3, 4}, y{0, 1, 1, 3, 2};
    std::vector<double> xs;
    for (int i = 0; i <= 40; ++i)
        xs.push_back(0.1 * i);
    const auto ys = um::pchip_interpolate(x, y, xs);
    // The samples are 0.1 apart, so every tenth one falls on a data point.
    for (std::size_t k = 0; k < x.size(); ++k)
        EXPECT_NEAR(ys[10 * k], y[k], 1e-12);  // through the points
    // Equal neighbours must give slope 0 at both ends of the interval, or the curve would bulge
    // between them.
    for (int i = 10; i <= 20; ++i)
        EXPECT_NEAR(ys[static_cast<std::size_t>(i)], 1.0, 1e-12);  // flat where the data is flat
    for (int i = 20; i < 30; ++i)
        EXPECT_LE(ys[static_cast<std::size_t>(i)],
                  ys[static_cast<std::size_t>(i) + 1]);  // no overshoot
    // The highest data point is 3, so the curve must not rise above it around the peak.
    for (double v : ys)
        EXPECT_LE(v, 3.0 + 1e-12);
    // Two points: the straight line; fewer: nothing.
    EXPECT_NEAR(um::pchip_interpolate(std::vector<double>{0, 2}, std::vector<double>{1, 5},
                                      std::vector<double>{0.5})[0],
                2.0, 1e-12);
    // A single point defines no interval, so even at that very point the result is NaN.
    EXPECT_TRUE(std::isnan(um::pchip_interpolate(std::vector<double>{1}, std::vector<double>{1},
                                                 std::vector<double>{1})[0]));
}
