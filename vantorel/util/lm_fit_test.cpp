/*
 * Checks curve_fit, lmdif and scale_covariance on small problems whose outcome is known
 * beforehand. The fitting tests pass a start point and a covariance buffer by vector, then read
 * the solution and the covariance back from those same vectors. A one-element sigma span serves
 * for all the points.
 */
#include "vantorel/util/lm_fit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantorel::lm_fit {
namespace {

// y = a exp(-b x) + c with known noise-free data: the solution is exact and the
// covariance scales with the (tiny) residual cost.
TEST(LmFit, RecoversExponentialAndFormsCovariance) {
    std::vector<double> x(30), y(30);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = 0.1 * i;
        // The 1e-3 ripple leaves a residual at the solution, so the cost, and with it the
        // covariance diagonal tested below, stays above zero.
        y[i] = 2.5 * std::exp(-1.3 * x[i]) + 0.5 + 1e-3 * std::sin(7.0 * i);
    }
    auto model = [&](const double* p, double* out) {
        for (std::size_t i = 0; i < x.size(); ++i)
            out[i] = p[0] * std::exp(-p[1] * x[i]) + p[2];
    };
    std::vector<double> p = {1.0, 1.0, 0.0};
    std::vector<double> cov(9);
    Workspace ws;
    const double sigma[1] = {0.01};
    const auto r = curve_fit(model, y, std::span<const double>(sigma, 1), p, cov, Settings{}, ws);
    ASSERT_TRUE(r.fit.converged());
    ASSERT_TRUE(r.has_cov);
    EXPECT_NEAR(p[0], 2.5, 5e-3);
    EXPECT_NEAR(p[1], 1.3, 5e-3);
    EXPECT_NEAR(p[2], 0.5, 5e-3);
    for (int i = 0; i < 3; ++i)
        EXPECT_GT(cov[i * 3 + i], 0.0);
    EXPECT_DOUBLE_EQ(cov[1], cov[3]);  // symmetric
    // Relative sigmas: scaling every sigma leaves the covariance unchanged.
    std::vector<double> p2 = {1.0, 1.0, 0.0}, cov2(9);
    const double sigma2[1] = {1.0};
    // The fit overwrote p, so this one begins from a fresh start vector; the workspace is reused.
    curve_fit(model, y, std::span<const double>(sigma2, 1), p2, cov2, Settings{}, ws);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(cov2[i], cov[i], 1e-6 * std::fabs(cov[i]) + 1e-18);
}

TEST(LmFit, ParameterWithoutEffectGivesNoCovariance) {
    std::vector<double> y = {1, 2, 3, 4, 5, 6};
    auto model = [&](const double* p, double* out) {
        // The factor 0.0 makes the column of differences for p[1] zero, so the normal matrix is
        // singular and cannot be inverted.
        for (std::size_t i = 0; i < y.size(); ++i)
            out[i] = p[0] * static_cast<double>(i) + 0.0 * p[1];
    };
    std::vector<double> p = {0.5, 1.0}, cov(4);
    Workspace ws;
    const double s[1] = {1.0};
    const auto r = curve_fit(model, y, std::span<const double>(s, 1), p, cov, Settings{}, ws);
    EXPECT_FALSE(r.has_cov);
}

TEST(LmFit, RejectsBadSizesAndFewerPointsThanParameters) {
    Workspace ws;
    auto f = [](const double*, double*) { return true; };
    std::vector<double> x = {1, 2, 3};
    EXPECT_THROW(lmdif(ResidualFn(f), x, 2, Settings{}, ws), std::invalid_argument);
    std::vector<double> cov(9);
    // Three points less three parameters leave no degrees of freedom to divide the cost by.
    EXPECT_FALSE(scale_covariance(cov, 1.0, 3, 3));
    EXPECT_TRUE(std::isinf(cov[0]));
}

}  // namespace
}  // namespace vantorel::lm_fit
