#include "vantorel/pulse_fit.h"

#include "vantorel/util/lm_fit_eigen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace vantorel::pulse_fit {
namespace {

// A window as the search cuts it: an asymmetric pulse of height A at `centre`
// (rise width L, fall width R in samples), a sloped baseline and white noise.
std::vector<double> window(std::size_t M, double A, double centre, double L, double R, double noise,
                           unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> n(0.0, noise);
    std::vector<double> w(M);
    for (std::size_t i = 0; i < M; ++i) {
        const double x = static_cast<double>(i);
        const double d = centre - x;
        const double v =
            x < centre ? std::pow(std::fabs(d), 1.5) / L : (x - centre) * (x - centre) / R;
        w[i] = 1e-5 + 1e-8 * x + A / (1.0 + v) + n(rng);
    }
    return w;
}

struct Case {
    std::string name;
    std::size_t M;
    double A, centre, L, R, noise;
};

const std::vector<Case> kCases = {
    {"electrical", 80, 2e-3, 40.0, 30.0, 60.0, 1e-4},
    {"electrical, off centre", 80, 1e-3, 33.0, 12.0, 200.0, 1e-4},
    {"electrical, weak", 80, 3e-4, 41.0, 20.0, 40.0, 1e-4},
    {"fluorescence", 240, 5e-2, 120.0, 200.0, 900.0, 2e-3},
    {"fluorescence, narrow", 240, 2e-2, 118.0, 15.0, 30.0, 2e-3},
    {"noise only", 80, 0.0, 40.0, 1.0, 1.0, 1e-4},
};

struct Outcome {
    bool ok = false;
    std::array<double, 6> p{};
    std::array<double, 36> cov{};
    std::vector<double> model;
};

template <class Fit>
Outcome run(Fit fit, const Case& c, Work& work) {
    const auto w = window(c.M, c.A, c.centre, c.L, c.R, c.noise, 7);
    Outcome o;
    o.p = {0.0, 0.0, std::ceil((static_cast<double>(c.M) - 1) / 2), 1.0, 1.0, 1.0};
    o.model.assign(c.M, 0.0);
    o.ok = fit(w, c.noise, 1e-4, o.p, o.cov, o.model.data(), work);
    return o;
}

// The fits stop where an iteration improves the sum of squares by less than
// ftol, so a rounding difference may stop one a step earlier or later: the
// builds agree far inside the fit's own tolerance, not to the last digit.
void expect_close(const Outcome& a, const Outcome& b, const std::string& what) {
    ASSERT_EQ(a.ok, b.ok) << what;
    if (!a.ok) return;
    // The size and the centre: within 1e-6 of each other.
    EXPECT_NEAR(a.p[3], b.p[3], 1e-6 * std::fabs(a.p[3])) << what << " size";
    EXPECT_NEAR(a.p[2], b.p[2], 1e-6 * std::fabs(a.p[2])) << what << " centre";
    // Every parameter: within a thousandth of its own standard error.
    for (int j = 0; j < 6; ++j)
        EXPECT_NEAR(a.p[j], b.p[j], 1e-3 * std::sqrt(std::fabs(a.cov[j * 7]))) << what << " p" << j;
    double top = 0;
    for (const double v : a.model)
        top = std::max(top, std::fabs(v));
    for (std::size_t i = 0; i < a.model.size(); ++i)
        EXPECT_NEAR(a.model[i], b.model[i], 1e-6 * top) << what << " model " << i;
    for (int k = 0; k < 36; ++k)
        EXPECT_NEAR(a.cov[k], b.cov[k], 1e-3 * (std::fabs(a.cov[k]) + 1e-30)) << what << " cov";
}

// The two builds of the fit land on the same parameters, model and
// covariance (to rounding: the wider vectors sum in another order), and the
// dispatching entry gives one of them.
TEST(PulseFit, TheTwoBuildsAgree) {
    if (!avx2_available()) GTEST_SKIP() << "no AVX2 fit on this processor or build";
    for (const Case& c : kCases) {
        Work wg, wa, wd;
        const Outcome g = run(fit_lorenz2_generic, c, wg);
        const Outcome a = run(fit_lorenz2_avx2, c, wa);
        const Outcome d = run(fit_lorenz2, c, wd);
        // Noise alone is no pulse: where such a fit stops is rounding.
        if (c.A == 0) continue;
        expect_close(g, a, c.name);
        expect_close(a, d, c.name + " (dispatched)");
        EXPECT_TRUE(g.ok) << c.name;
        EXPECT_NEAR(g.p[3], c.A, 0.2 * c.A) << c.name;
    }
}

// One thread's buffers serve both builds and windows of several lengths in
// any order: each fit gives what it gives with fresh buffers.
TEST(PulseFit, SharedBuffersGiveWhatFreshOnesGive) {
    Work shared;
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : kCases) {
            for (auto fit : {fit_lorenz2_generic, fit_lorenz2_avx2, fit_lorenz2}) {
                if (fit != fit_lorenz2_generic && !avx2_available()) continue;
                Work fresh;
                const Outcome f = run(fit, c, fresh);
                const Outcome s = run(fit, c, shared);
                ASSERT_EQ(f.ok, s.ok) << c.name;
                EXPECT_EQ(f.p, s.p) << c.name;
                EXPECT_EQ(f.model, s.model) << c.name;
            }
        }
    }
}

// The model point by point as written down, and its forward differences as
// six separate evaluations at the perturbed parameters, each difference
// scaled by the reciprocal of its step.
struct PlainLorenz2 {
    std::size_t M;
    void operator()(const double* q, double* out) const {
        const double b = q[0], m = q[1], c = q[2], A = q[3], iL = 1.0 / q[4], iR = 1.0 / q[5];
        for (std::size_t i = 0; i < M; ++i) {
            const double x = static_cast<double>(i), d = c - x;
            const double v = x < c ? d * std::sqrt(d) : (x - c) * (x - c);
            out[i] = (b + m * d) + A / (1.0 + v * (x < c ? iL : iR));
        }
    }
    void jacobian_of_residuals(const double* q, const double* h, double inv, const double* y,
                               double* fjac) const {
        std::vector<double> f0(M), f1(M);
        (*this)(q, f0.data());
        for (int j = 0; j < 6; ++j) {
            double qj[6];
            std::copy(q, q + 6, qj);
            qj[j] = q[j] + h[j];
            (*this)(qj, f1.data());
            const double ih = 1.0 / h[j];
            for (std::size_t i = 0; i < M; ++i)
                fjac[static_cast<std::size_t>(j) * M + i] =
                    (inv * (f1[i] - y[i]) - inv * (f0[i] - y[i])) * ih;
        }
    }
};

// The fit shares terms between the model and its differences, splits the
// window at the centre and runs in vectors; none of that changes a bit of
// what the solver sees: the fit is the plain model's, parameters, covariance
// and model values alike.
TEST(PulseFit, TheFitIsThePlainModelsBitForBit) {
    for (const Case& c : kCases) {
        Work work;
        const Outcome o = run(fit_lorenz2_generic, c, work);
        const auto w = window(c.M, c.A, c.centre, c.L, c.R, c.noise, 7);
        PlainLorenz2 plain{c.M};
        lm_fit::EigenWorkspace<lm_fit::SigmaResiduals<PlainLorenz2>> ws;
        lm_fit::Settings settings;
        settings.ftol = 1e-4;
        std::array<double, 6> p = {0.0, 0.0, std::ceil((static_cast<double>(c.M) - 1) / 2),
                                   1.0, 1.0, 1.0};
        std::array<double, 36> cov{};
        const auto cf = lm_fit::curve_fit_eigen(plain, w, c.noise, p, cov, settings, ws);
        ASSERT_EQ(o.ok, cf.fit.converged() && cf.has_cov) << c.name;
        if (!o.ok) continue;
        EXPECT_EQ(o.p, p) << c.name;
        EXPECT_EQ(o.cov, cov) << c.name;
        std::vector<double> model(c.M);
        plain(p.data(), model.data());
        EXPECT_EQ(o.model, model) << c.name;
    }
}

TEST(PulseFit, TooShortAWindowIsNoFit) {
    Work w;
    std::array<double, 6> p{0, 0, 2, 1, 1, 1};
    std::array<double, 36> cov{};
    std::vector<double> y(5, 1.0), model(5);
    EXPECT_FALSE(fit_lorenz2(y, 1.0, 1e-4, p, cov, model.data(), w));
}

}  // namespace
}  // namespace vantorel::pulse_fit
