// Built twice from this file: as it stands, for any x86-64 processor, and with
// VANTOREL_PULSE_FIT_AVX2 (AVX2 code, every symbol hidden and then made local
// to its object, so that none of its inline and template code can stand in
// for the other build's). The first build holds the choice between them.
#include "vantorel/pulse_fit.h"

#include "vantorel/util/lm_fit_eigen.h"

#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>

#if defined(VANTOREL_PULSE_FIT_AVX2)
#define VANTOREL_PULSE_FIT_ENTRY fit_lorenz2_avx2
#else
#define VANTOREL_PULSE_FIT_ENTRY fit_lorenz2_generic
#endif

namespace vantorel::pulse_fit {

namespace {

#if defined(VANTOREL_PULSE_FIT_AVX2)
constexpr bool kAvx2 = true;
#else
constexpr bool kAvx2 = false;
#endif

// "ac_lorentz2" over the samples 0 .. M - 1 of one fit window, and the
// forward differences of its residuals in one pass over the window.
//
// The 1.5 power of the distance before the centre is taken as d * sqrt(d),
// which differs from pow(d, 1.5) by at most a unit in the last place and is
// what lets the model vectorise; the widths divide as multiplications by their
// reciprocals (divisions are what the model costs). The samples before the
// centre (x < c, a leading run of the window since x rises) and those from it
// on are computed as two runs, each with its own side's terms only, element
// by element the same operations as the scalar form
// (b + m d) + A / (1 + v (1/L or 1/R)).
//
// A perturbed parameter changes only some terms of each point, so the
// Jacobian shares the others, and every perturbed residual is computed with
// the same operations, in the same order, as a separate evaluation at the
// perturbed parameters would use. The terms that do not depend on b and m are
// kept from the last evaluation, at whose parameters the solver asks for the
// Jacobian.
class Lorenz2Fit {
  public:
    using Arr = Eigen::Array<double, Eigen::Dynamic, 1>;
    using CMap = Eigen::Map<const Arr>;
    using Map = Eigen::Map<Arr>;
    using Index = Eigen::Index;

    Lorenz2Fit(std::size_t M, Work& work) : M_(static_cast<Index>(M)) {
        if (work.xs.size() < M) {
            const std::size_t old = work.xs.size();
            work.xs.resize(M);
            for (std::size_t i = old; i < M; ++i)
                work.xs[i] = static_cast<double>(i);
        }
        if (work.terms.size() < kTerms * M) work.terms.resize(kTerms * M);
        xs_ = work.xs.data();
        terms_ = work.terms.data();
    }

    void operator()(const double* q, double* out) {
        centre_terms(q);
        const double b = q[0], m = q[1];
        Map(out, M_) = (b + m * term(0, 0, M_)) + term(3, 0, M_);
    }

    // fjac(i, j) = (r_i(q + h_j e_j) - r_i(q)) / h_j with r = inv * (model - y).
    // The solver asks for it at the parameters of its last evaluation, whose
    // terms are still at hand.
    void jacobian_of_residuals(const double* q, const double* h, double inv, const double* yp,
                               double* fjac) {
        if (!terms_of(q)) centre_terms(q);
        const double b = q[0], m = q[1], c = q[2], A = q[3], L = q[4], R = q[5];
        const double bh = b + h[0], mh = m + h[1], ch = c + h[2], Ah = A + h[3], Lh = L + h[4],
                     Rh = R + h[5];
        // Each difference is scaled by 1 / h_j (divisions are the cost of the
        // model; the quotients differ from lmdif's by at most a unit in the
        // last place, far inside the differences' own error).
        double ih[6];
        for (int j = 0; j < 6; ++j)
            ih[j] = 1.0 / h[j];
        const double iL = 1.0 / L, iR = 1.0 / R, iLh = 1.0 / Lh, iRh = 1.0 / Rh;
        auto col = [&](int j, Index from, Index len) { return Map(fjac + j * M_ + from, len); };
        // The columns of b, m, A and the widths, run by run of the centre c.
        auto run = [&](Index from, Index len, bool rising) {
            const CMap y(yp + from, len);
            const Map d = term(0, from, len), v = term(1, from, len), den = term(2, from, len),
                      qa = term(3, from, len);
            Map base = term(4, from, len), f0 = term(5, from, len);
            base = b + m * d;
            f0 = inv * ((base + qa) - y);
            col(0, from, len) = (inv * (((bh + m * d) + qa) - y) - f0) * ih[0];
            col(1, from, len) = (inv * (((b + mh * d) + qa) - y) - f0) * ih[1];
            col(3, from, len) = (inv * ((base + Ah / den) - y) - f0) * ih[3];
            // A width moves only its own side's residuals; on the other side
            // the perturbed residual is the unperturbed one.
            if (rising) {
                col(4, from, len) = (inv * ((base + A / (1.0 + v * iLh)) - y) - f0) * ih[4];
                col(5, from, len) = (f0 - f0) * ih[5];
            } else {
                col(4, from, len) = (f0 - f0) * ih[4];
                col(5, from, len) = (inv * ((base + A / (1.0 + v * iRh)) - y) - f0) * ih[5];
            }
        };
        run(0, k_, true);
        run(k_, M_ - k_, false);
        // The centre moved: its own distances, sides and runs.
        const Index kc = before(ch);
        auto run_c = [&](Index from, Index len, bool rising) {
            const auto x = xs(from, len);
            const CMap y(yp + from, len);
            const Map f0 = term(5, from, len);
            Map dc = term(6, from, len), vc = term(7, from, len);
            dc = ch - x;
            if (rising)
                vc = dc * dc.sqrt();
            else
                vc = (x - ch).square();
            col(2, from, len) =
                (inv * (((b + m * dc) + A / (1.0 + vc * (rising ? iL : iR))) - y) - f0) * ih[2];
        };
        run_c(0, kc, true);
        run_c(kc, M_ - kc, false);
    }

  private:
    static constexpr std::size_t kTerms = 8;

    // The terms of the parameters q that do not depend on b and m: the
    // distances d = c - x, the side terms v (d^1.5 before the centre,
    // (x - c)^2 from it on), the denominators 1 + v (1/L or 1/R) and the
    // pulse A / denominator; remembered with q.
    void centre_terms(const double* q) {
        const double c = q[2], A = q[3], iL = 1.0 / q[4], iR = 1.0 / q[5];
        k_ = before(c);
        auto run = [&](Index from, Index len, bool rising) {
            const auto x = xs(from, len);
            Map d = term(0, from, len), v = term(1, from, len), den = term(2, from, len),
                qa = term(3, from, len);
            d = c - x;
            if (rising)
                v = d * d.sqrt();
            else
                v = (x - c).square();
            den = 1.0 + v * (rising ? iL : iR);
            qa = A / den;
        };
        run(0, k_, true);
        run(k_, M_ - k_, false);
        std::copy(q, q + 6, q_.begin());
        have_terms_ = true;
    }
    bool terms_of(const double* q) const {
        return have_terms_ && std::memcmp(q, q_.data(), sizeof q_) == 0;
    }

    Map term(std::size_t k, Index from, Index len) const {
        return Map(terms_ + k * static_cast<std::size_t>(M_) + from, len);
    }
    CMap xs(Index from, Index len) const { return CMap(xs_ + from, len); }

    // The number of samples before the centre c: the x with x < c (none for
    // a c that is not a number).
    Index before(double c) const {
        return std::partition_point(xs_, xs_ + M_, [c](double x) { return x < c; }) - xs_;
    }

    Index M_;
    const double* xs_ = nullptr;
    double* terms_ = nullptr;
    std::array<double, 6> q_{};  // the parameters of the terms held
    Index k_ = 0;                // their samples before the centre
    bool have_terms_ = false;
};

using PulseSolver = lm_fit::EigenWorkspace<lm_fit::SigmaResiduals<Lorenz2Fit>>;

// A thread's solvers by window length (electrical and fluorescence windows
// differ), so that switching between them does not reallocate.
struct PulseSolvers {
    static constexpr std::size_t kSlots = 4;
    std::array<std::size_t, kSlots> length{};
    std::array<std::unique_ptr<PulseSolver>, kSlots> solver;
    std::size_t next = 0;
};

PulseSolver& pulse_solver(Work& work, std::size_t M) {
    if (!work.solvers || work.solvers_avx2 != kAvx2) {
        work.solvers = std::make_shared<PulseSolvers>();
        work.solvers_avx2 = kAvx2;
    }
    auto& s = *static_cast<PulseSolvers*>(work.solvers.get());
    for (std::size_t k = 0; k < PulseSolvers::kSlots; ++k)
        if (s.solver[k] && s.length[k] == M) return *s.solver[k];
    const std::size_t k = s.next;
    s.next = (s.next + 1) % PulseSolvers::kSlots;
    s.length[k] = M;
    s.solver[k] = std::make_unique<PulseSolver>();
    return *s.solver[k];
}

}  // namespace

#if defined(VANTOREL_PULSE_FIT_AVX2)
#pragma GCC visibility push(default)
#endif
bool VANTOREL_PULSE_FIT_ENTRY(std::span<const double> w, double sigma, double ftol,
                              std::array<double, 6>& p, std::array<double, 36>& cov, double* model,
                              Work& work) {
    const std::size_t M = w.size();
    if (M < 6) return false;
    Lorenz2Fit f(M, work);
    lm_fit::Settings s;
    s.ftol = ftol;
    const auto cf = lm_fit::curve_fit_eigen(f, w, sigma, p, cov, s, pulse_solver(work, M));
    if (!cf.fit.converged() || !cf.has_cov) return false;
    f(p.data(), model);
    return true;
}
#if defined(VANTOREL_PULSE_FIT_AVX2)
#pragma GCC visibility pop
#endif

#if !defined(VANTOREL_PULSE_FIT_AVX2)

bool avx2_available() {
#if defined(VANTOREL_HAVE_AVX2_FIT)
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
#else
    return false;
#endif
}

#if !defined(VANTOREL_HAVE_AVX2_FIT)
// A build without the AVX2 object: the generic fit under both names.
bool fit_lorenz2_avx2(std::span<const double> w, double sigma, double ftol,
                      std::array<double, 6>& p, std::array<double, 36>& cov, double* model,
                      Work& work) {
    return fit_lorenz2_generic(w, sigma, ftol, p, cov, model, work);
}
#endif

bool fit_lorenz2(std::span<const double> w, double sigma, double ftol, std::array<double, 6>& p,
                 std::array<double, 36>& cov, double* model, Work& work) {
    return avx2_available() ? fit_lorenz2_avx2(w, sigma, ftol, p, cov, model, work)
                            : fit_lorenz2_generic(w, sigma, ftol, p, cov, model, work);
}

#endif

}  // namespace vantorel::pulse_fit
