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
// (b + m d) + A / (1 + v (1/L or 1/R)). Each run is one pass over its points,
// a packet of the processor's vector width at a time (the operations of a
// packet are those of each of its values alone).
//
// A perturbed parameter changes only some terms of each point, so the
// Jacobian shares the others, and every perturbed residual is computed with
// the same operations, in the same order, as a separate evaluation at the
// perturbed parameters would use. The terms that do not depend on b and m are
// kept from the last evaluation, at whose parameters the solver asks for the
// Jacobian.
class Lorenz2Fit {
  public:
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
        centre_terms<Out::model>(q, 0.0, nullptr, out);
    }

    // The residuals r = inv * (model - y), in the same operations as the
    // model followed by (1 / sigma) * (model - y).
    void residuals(const double* q, double inv, const double* yp, double* out) {
        centre_terms<Out::residuals>(q, inv, yp, out);
    }

    // fjac(i, j) = (r_i(q + h_j e_j) - r_i(q)) / h_j with r = inv * (model - y).
    // The solver asks for it at the parameters of its last evaluation, whose
    // terms are still at hand.
    void jacobian_of_residuals(const double* q, const double* h, double inv, const double* yp,
                               double* fjac) {
        if (!terms_of(q)) centre_terms<Out::none>(q);
        const double c = q[2];
        Jac j;
        j.b = q[0];
        j.m = q[1];
        j.A = q[3];
        j.bh = j.b + h[0];
        j.mh = j.m + h[1];
        j.ch = c + h[2];
        j.Ah = j.A + h[3];
        const double Lh = q[4] + h[4], Rh = q[5] + h[5];
        // Each difference is scaled by 1 / h_j (divisions are the cost of the
        // model; the quotients differ from lmdif's by at most a unit in the
        // last place, far inside the differences' own error).
        for (int k = 0; k < 6; ++k)
            j.ih[k] = 1.0 / h[k];
        j.iL = 1.0 / q[4];
        j.iR = 1.0 / q[5];
        j.iLh = 1.0 / Lh;
        j.iRh = 1.0 / Rh;
        j.inv = inv;
        j.x = xs_;
        j.y = yp;
        j.d = terms_;
        j.v = terms_ + M_;
        j.den = terms_ + 2 * M_;
        j.qa = terms_ + 3 * M_;
        for (int k = 0; k < 6; ++k)
            j.col[k] = fjac + k * M_;
        // Runs on which both the centre and the moved centre keep their side:
        // before both, between them, after both.
        const Index kc = before(j.ch);
        const Index lo = std::min(k_, kc), hi = std::max(k_, kc);
        jacobian_run<true, true>(j, 0, lo);
        if (k_ < kc)
            jacobian_run<false, true>(j, lo, hi);
        else
            jacobian_run<true, false>(j, lo, hi);
        jacobian_run<false, false>(j, hi, M_);
    }

  private:
    static constexpr std::size_t kTerms = 4;

    // What the Jacobian's points share: the parameters, their perturbed
    // values and reciprocals, and the arrays.
    struct Jac {
        double b, m, A, bh, mh, ch, Ah, iL, iR, iLh, iRh, inv;
        double ih[6];
        const double *x, *y, *d, *v, *den, *qa;
        double* col[6];
    };

    // The six columns on the points from .. to - 1, where the centre's side
    // is `rising` (x < c) and the moved centre's `rising_c` (x < c + h),
    // point by point in one pass: the residual at q and its perturbations.
    template <bool rising, bool rising_c>
    static void jacobian_run(const Jac& j, Index from, Index to) {
        for_packets(from, to,
                    [&j]<class T>(Index i) { jacobian_point<T, rising, rising_c>(j, i); });
    }

    // f.template operator()<T>(i) on the points from .. to - 1: a packet of
    // the processor's vector width (T = Packet) at a time, the rest one by
    // one (T = double).
    template <class F>
    static void for_packets(Index from, Index to, F&& f) {
        using Packet = Eigen::internal::packet_traits<double>::type;
        constexpr Index P = Eigen::internal::packet_traits<double>::size;
        Index i = from;
        for (; i + P <= to; i += P)
            f.template operator()<Packet>(i);
        for (; i < to; ++i)
            f.template operator()<double>(i);
    }

    // The side term at x for the centre c, with d = c - x: d^1.5 (as
    // d * sqrt(d)) before the centre, (x - c)^2 from it on.
    template <class T, bool rising>
    static T side_term(const T& x, const T& d, const T& c) {
        namespace ei = Eigen::internal;
        if constexpr (rising) {
            return ei::pmul(d, ei::psqrt(d));
        } else {
            const T e = ei::psub(x, c);
            return ei::pmul(e, e);
        }
    }

    // jacobian_run's values at the points i .. i + n - 1 for a packet of n
    // values (or a single value, T = double).
    template <class T, bool rising, bool rising_c>
    static void jacobian_point(const Jac& j, Index i) {
        namespace ei = Eigen::internal;
        const auto ld = [&](const double* a) { return ei::ploadu<T>(a + i); };
        const auto k = [](double c) { return ei::pset1<T>(c); };
        const auto add = [](const T& a, const T& b) { return ei::padd(a, b); };
        const auto sub = [](const T& a, const T& b) { return ei::psub(a, b); };
        const auto mul = [](const T& a, const T& b) { return ei::pmul(a, b); };
        const auto div = [](const T& a, const T& b) { return ei::pdiv(a, b); };
        const T inv = k(j.inv), one = k(1.0), b = k(j.b), m = k(j.m), A = k(j.A);
        const T x = ld(j.x), y = ld(j.y), d = ld(j.d), qa = ld(j.qa);
        // The residual at q and the differences of the perturbed ones from it.
        const T base = add(b, mul(m, d));
        const T f0 = mul(inv, sub(add(base, qa), y));
        const auto diff = [&](const T& model, double ih) {
            return mul(sub(mul(inv, sub(model, y)), f0), k(ih));
        };
        ei::pstoreu(j.col[0] + i, diff(add(add(k(j.bh), mul(m, d)), qa), j.ih[0]));
        ei::pstoreu(j.col[1] + i, diff(add(add(b, mul(k(j.mh), d)), qa), j.ih[1]));
        // The centre moved: its own distance and side term.
        const T dc = sub(k(j.ch), x);
        const T vc = side_term<T, rising_c>(x, dc, k(j.ch));
        const T denc = add(one, mul(vc, k(rising_c ? j.iL : j.iR)));
        ei::pstoreu(j.col[2] + i, diff(add(add(b, mul(m, dc)), div(A, denc)), j.ih[2]));
        ei::pstoreu(j.col[3] + i, diff(add(base, div(k(j.Ah), ld(j.den))), j.ih[3]));
        // A width moves only its own side's residuals; on the other side the
        // perturbed residual is the unperturbed one.
        const T denw = add(one, mul(ld(j.v), k(rising ? j.iLh : j.iRh)));
        const T moved = diff(add(base, div(A, denw)), rising ? j.ih[4] : j.ih[5]);
        const T same = mul(sub(f0, f0), k(rising ? j.ih[5] : j.ih[4]));
        ei::pstoreu(j.col[4] + i, rising ? moved : same);
        ei::pstoreu(j.col[5] + i, rising ? same : moved);
    }

    // What the model's output is: none (the terms alone), the model values,
    // or the residuals inv * (model - y).
    enum class Out { none, model, residuals };

    // The terms of the parameters q that do not depend on b and m: the
    // distances d = c - x, the side terms v (d^1.5 before the centre,
    // (x - c)^2 from it on), the denominators 1 + v (1/L or 1/R) and the
    // pulse A / denominator, remembered with q; with them the model values
    // (b + m d) + pulse or the residuals into `out`.
    template <Out out_kind>
    void centre_terms(const double* q, double inv = 0.0, const double* yp = nullptr,
                      double* out = nullptr) {
        Terms t;
        t.b = q[0];
        t.m = q[1];
        t.c = q[2];
        t.A = q[3];
        t.iL = 1.0 / q[4];
        t.iR = 1.0 / q[5];
        t.inv = inv;
        t.x = xs_;
        t.y = yp;
        t.d = terms_;
        t.v = terms_ + M_;
        t.den = terms_ + 2 * M_;
        t.qa = terms_ + 3 * M_;
        t.out = out;
        k_ = before(t.c);
        terms_run<true, out_kind>(t, 0, k_);
        terms_run<false, out_kind>(t, k_, M_);
        std::copy(q, q + 6, q_.begin());
        have_terms_ = true;
    }

    struct Terms {
        double b, m, c, A, iL, iR, inv;
        const double *x, *y;
        double *d, *v, *den, *qa, *out;
    };

    template <bool rising, Out out_kind>
    static void terms_run(const Terms& t, Index from, Index to) {
        for_packets(from, to, [&t]<class T>(Index i) { terms_point<T, rising, out_kind>(t, i); });
    }

    template <class T, bool rising, Out out_kind>
    static void terms_point(const Terms& t, Index i) {
        namespace ei = Eigen::internal;
        const auto k = [](double c) { return ei::pset1<T>(c); };
        const T x = ei::ploadu<T>(t.x + i);
        const T d = ei::psub(k(t.c), x);
        const T v = side_term<T, rising>(x, d, k(t.c));
        const T den = ei::padd(k(1.0), ei::pmul(v, k(rising ? t.iL : t.iR)));
        const T qa = ei::pdiv(k(t.A), den);
        ei::pstoreu(t.d + i, d);
        ei::pstoreu(t.v + i, v);
        ei::pstoreu(t.den + i, den);
        ei::pstoreu(t.qa + i, qa);
        if constexpr (out_kind != Out::none) {
            const T model = ei::padd(ei::padd(k(t.b), ei::pmul(k(t.m), d)), qa);
            if constexpr (out_kind == Out::model)
                ei::pstoreu(t.out + i, model);
            else
                ei::pstoreu(t.out + i, ei::pmul(k(t.inv), ei::psub(model, ei::ploadu<T>(t.y + i))));
        }
    }

    bool terms_of(const double* q) const {
        return have_terms_ && std::memcmp(q, q_.data(), sizeof q_) == 0;
    }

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
