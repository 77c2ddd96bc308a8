/*
 * Checks the baseline statistics against stored reference results and against small cases worked
 * out by hand. The reference test follows the production path, feeding the normalised histogram
 * into the Gaussian fit, so an error in an early stage also shows in the later ones. The other
 * tests cover the inclusive fences, the inputs that must be refused and the pooling of records.
 */
#include "vantorel/util/util_math_baseline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/test_support.h"

namespace vantorel::util_math {
namespace {

std::vector<double> as_vector(const nlohmann::json& j) {
    return j.get<std::vector<double>>();
}

// The tolerance is relative for expected values above 1 in size and absolute below, so entries
// near 0 do not demand exact equality. A size mismatch returns from this helper before any element
// is read, but the calling test goes on.
void expect_close(const std::vector<double>& got, const std::vector<double>& want, double rel,
                  const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], rel * std::max(1.0, std::abs(want[i])))
            << what << "[" << i << "]";
}

TEST(UtilMathBaseline, MatchesSciPyGoldens) {
    const auto golden = testing::load_golden_json("data_baseline.json");
    for (const auto& c : golden["cases"]) {
        const std::string name = c["name"];
        const auto values = as_vector(c["values"]);
        const int nbins = c["nbins"];

        // Compared exactly, because the kept values are copies of the input and not computed.
        EXPECT_EQ(remove_outliers_iqr(values), as_vector(c["kept"])) << name;

        const auto counts = get_centered_histo_gaussian(values, nbins, false);
        // Counts are whole numbers stored as doubles, so they must match exactly as well.
        EXPECT_EQ(counts.values, as_vector(c["counts"])) << name;
        const auto dens = get_centered_histo_gaussian(values, nbins, true);
        expect_close(dens.centers, as_vector(c["centers"]), 1e-12, name + " centers");
        expect_close(dens.values, as_vector(c["density"]), 1e-12, name + " density");

        const auto fit = fit_to_gaussian_at_max(dens.centers, dens.values);
        const double mean = c["mean"], width = c["width"];
        // The loose tolerance on the sum of squares stops the fit early, so
        // rounding differences in exp() show at the 1e-9 level.
        EXPECT_NEAR(fit.mean, mean, 1e-8 * std::max(1.0, std::abs(mean))) << name;
        // The absolute value keeps the tolerance positive whatever the sign of the stored width.
        EXPECT_NEAR(fit.width, width, 1e-8 * std::abs(width)) << name;
        expect_close(fit.fit_x, as_vector(c["fit_x"]), 1e-12, name + " fit_x");
        const auto fy = as_vector(c["fit_y"]);
        ASSERT_EQ(fit.fit_y.size(), fy.size());
        // The curve's tails are close to 0, where a relative tolerance would be too strict, so the
        // error is measured against the peak height.
        double peak = 0.0;
        for (double v : fy)
            peak = std::max(peak, v);
        for (std::size_t i = 0; i < fy.size(); ++i)
            EXPECT_NEAR(fit.fit_y[i], fy[i], 1e-8 * peak) << name << " fit_y[" << i << "]";
    }
}

TEST(UtilMathBaseline, OutlierFencesAreInclusiveAndKeepOrder) {
    // q1 = 2, q3 = 4, IQR = 2: fences at -1 and 7, both kept.
    const std::vector<double> on_fence{7.0, 2.0, 2.0, 2.0, 3.0, 4.0, 4.0, 4.0, -1.0};
    EXPECT_EQ(remove_outliers_iqr(on_fence), on_fence);
    // Moving the extremes outward leaves the quartiles at 2 and 4, so the fences stay and both
    // ends drop out.
    const std::vector<double> outside{7.5, 2.0, 2.0, 2.0, 3.0, 4.0, 4.0, 4.0, -1.5};
    EXPECT_EQ(remove_outliers_iqr(outside),
              (std::vector<double>{2.0, 2.0, 2.0, 3.0, 4.0, 4.0, 4.0}));
    EXPECT_TRUE(remove_outliers_iqr(std::vector<double>{}).empty());
}

TEST(UtilMathBaseline, ZeroWidthRangesAreRefusedNotDividedBy) {
    // All values equal: no bin width to divide by.
    EXPECT_THROW(get_centered_histo_gaussian(std::vector<double>(12, 0.5), 3, true),
                 BaselineFitError);
    // Every value (after the fences) in one bin of the first histogram:
    // the centred range has zero width.
    EXPECT_THROW(get_centered_histo_gaussian(std::vector<double>{1.0, 1.0, 1.0, 1.0, 1.0, 2.0}, 1),
                 BaselineFitError);
    // The bin count is checked before the data, so valid values do not help.
    EXPECT_THROW(get_centered_histo_gaussian(std::vector<double>{1.0, 2.0}, 0), BaselineFitError);
}

TEST(UtilMathBaseline, FitNeedsAsManyPointsAsParameters) {
    EXPECT_THROW(
        fit_to_gaussian_at_max(std::vector<double>{1.0, 2.0}, std::vector<double>{1.0, 2.0}),
        BaselineFitError);
}

TEST(UtilMathBaseline, PoolingWeightsByCountAndSkipsNaNChannels) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<BaselineStatsTuple> stats{
        {100.0, {10.0, 1.0, nan, nan}, {1.0, 0.5, nan, nan}},
        {300.0, {14.0, nan, 2.0, nan}, {1.0, nan, 0.25, nan}},
    };
    const auto [means, stds] = combine_baseline_stats(stats);
    // Mean: (100 * 10 + 300 * 14) / 400 = 13. Variance: (100 * (1 + 9) + 300 * (1 + 1)) / 400 = 4,
    // so the std is 2.
    EXPECT_DOUBLE_EQ(means[0], 13.0);
    EXPECT_DOUBLE_EQ(stds[0], 2.0);
    // Just one record has a number in this channel, so its statistics come back unchanged.
    EXPECT_DOUBLE_EQ(means[1], 1.0);
    EXPECT_DOUBLE_EQ(stds[1], 0.5);
    EXPECT_DOUBLE_EQ(means[2], 2.0);
    EXPECT_DOUBLE_EQ(stds[2], 0.25);
    // No record has a number here, so the result is NaN.
    EXPECT_TRUE(std::isnan(means[3]));
    EXPECT_TRUE(std::isnan(stds[3]));
}

}  // namespace
}  // namespace vantorel::util_math
