#include "vantorel/util/lm_fit_eigen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vantorel::lm_fit {
namespace {

// y = a exp(-b x) + c + d x + e sin(f x) over a noisy sample: a fit that takes
// several steps. The Eigen-port solver and the library's lmdif take as many
// evaluations and land on the same solution and covariance to rounding (the
// factorisations round differently; the problem's conditioning magnifies
// that to about 1e-9), with and without supplied differences.
struct Problem {
    std::vector<double> x, y;
    Problem() {
        for (int i = 0; i < 80; ++i) {
            x.push_back(0.05 * i);
            y.push_back(2.5 * std::exp(-1.3 * x.back()) + 0.5 + 0.1 * x.back() +
                        0.2 * std::sin(2.1 * x.back()) + 1e-3 * std::sin(7.0 * i));
        }
    }
    void operator()(const double* p, double* out) const {
        for (std::size_t i = 0; i < x.size(); ++i)
            out[i] =
                p[0] * std::exp(-p[1] * x[i]) + p[2] + p[3] * x[i] + p[4] * std::sin(p[5] * x[i]);
    }
};

// The same model with its forward differences supplied, computed as the
// solver would compute them.
struct WithJacobian : Problem {
    void jacobian_of_residuals(const double* p, const double* h, double inv, const double* y,
                               double* fjac) const {
        const std::size_t m = x.size();
        std::vector<double> f0(m), f1(m);
        (*this)(p, f0.data());
        for (int j = 0; j < 6; ++j) {
            double q[6];
            std::copy(p, p + 6, q);
            q[j] = p[j] + h[j];
            (*this)(q, f1.data());
            for (std::size_t i = 0; i < m; ++i)
                fjac[j * m + i] = (inv * (f1[i] - y[i]) - inv * (f0[i] - y[i])) / h[j];
        }
    }
};

template <class Model>
void expect_as_library(Model& model) {
    const std::vector<double> start = {1.0, 1.0, 0.0, 0.0, 0.1, 2.0};
    Settings s;
    s.ftol = 1e-10;
    const double sigma = 0.01;
    std::vector<double> p_lib = start, cov_lib(36);
    Workspace ws;
    const double sig[1] = {sigma};
    const auto lib =
        curve_fit(model, model.y, std::span<const double>(sig, 1), p_lib, cov_lib, s, ws);
    std::vector<double> p = start, cov(36);
    EigenWorkspace<SigmaResiduals<Model>> ews;
    const auto ours = curve_fit_eigen(model, model.y, sigma, p, cov, s, ews);
    ASSERT_TRUE(lib.fit.converged());
    ASSERT_TRUE(ours.fit.converged());
    EXPECT_EQ(ours.fit.nfev, lib.fit.nfev);
    ASSERT_TRUE(ours.has_cov);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(p[i], p_lib[i], 1e-7 * std::fabs(p_lib[i]) + 1e-12) << i;
    for (int i = 0; i < 36; ++i)
        EXPECT_NEAR(cov[i], cov_lib[i], 1e-5 * std::fabs(cov_lib[i]) + 1e-15) << i;
    EXPECT_NEAR(ours.fit.cost, lib.fit.cost, 1e-9 * lib.fit.cost);
}

TEST(LmFitEigen, SameEvaluationsAndSolutionAsTheLibrary) {
    Problem plain;
    expect_as_library(plain);
    WithJacobian supplied;
    expect_as_library(supplied);
}

TEST(LmFitEigen, RefusesFewerPointsThanParameters) {
    struct Small {
        bool operator()(const double*, double*) { return true; }
    } f;
    EigenWorkspace<Small> ws;
    std::vector<double> x(6, 1.0);
    EXPECT_THROW(ws.lmdif(f, x, 5, Settings{}), std::invalid_argument);
}

}  // namespace
}  // namespace vantorel::lm_fit
