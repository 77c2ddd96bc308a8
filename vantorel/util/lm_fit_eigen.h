// The fit of lm_fit.h on Eigen's template port of MINPACK's lmdif (the
// NonLinearOptimization module), for hot loops: the residual function is a
// template parameter and is inlined into the solver, and the residuals may
// supply their own forward-difference Jacobian (the same differences as
// lmdif's, computed in one pass that shares the work of the six columns).
//
// Settings and results are those of lm_fit.h: ftol as asked, xtol 1.49012e-8,
// gtol 0, at most 200 (n + 1) evaluations (the Jacobian's n included, as lmdif
// counts them), factor 100, epsfcn 0, internal scaling; info 1-4 converged.
// The covariance is formed from the last factor and its pivoting exactly as
// lm_fit::covariance does.
//
// The port computes the same iteration as lmdif; its QR factor and norms are
// Eigen's, so results agree with the library's to rounding.
#pragma once

#include "vantorel/util/lm_fit.h"
#include "vantorel/util/pynum.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>

namespace vantorel::lm_fit {

// What a residual function may offer besides operator()(p, r): its forward
// differences. jacobian(p, h, fjac) fills the m x n column-major fjac with
// (r(p + h_j e_j) - r(p)) / h_j for every column j, each value computed as the
// separate evaluations would compute it.
template <class R>
concept HasJacobian = requires(R& r, const double* p, const double* h, double* fjac) {
    { r.jacobian(p, h, fjac) } -> std::convertible_to<bool>;
};

namespace detail {

// Solves R^T-side least squares of the port's qrsolv: s holds R in its upper
// triangle (top n x n used), ipvt the column pivots (0-based).
template <class SMat, class Vec, class Ind>
void qrsolv(SMat& s, const Ind& ipvt, const Vec& diag, const Vec& qtb, Vec& x, Vec& sdiag) {
    using Index = Eigen::Index;
    const Index n = s.cols();
    Vec wa = qtb;
    Eigen::JacobiRotation<double> givens;
    // Copy r and (q transpose) b to preserve input and initialise s; save the
    // diagonal elements of r in x.
    x = s.diagonal();
    s.topLeftCorner(n, n).template triangularView<Eigen::StrictlyLower>() =
        s.topLeftCorner(n, n).transpose();
    // Eliminate the diagonal matrix d using Givens rotations.
    for (Index j = 0; j < n; ++j) {
        const Index l = ipvt[j];
        if (diag[l] == 0.) break;
        sdiag.tail(n - j).setZero();
        sdiag[j] = diag[l];
        double qtbpj = 0.;
        for (Index k = j; k < n; ++k) {
            givens.makeGivens(-s(k, k), sdiag[k]);
            s(k, k) = givens.c() * s(k, k) + givens.s() * sdiag[k];
            const double temp = givens.c() * wa[k] + givens.s() * qtbpj;
            qtbpj = -givens.s() * wa[k] + givens.c() * qtbpj;
            wa[k] = temp;
            for (Index i = k + 1; i < n; ++i) {
                const double t2 = givens.c() * s(i, k) + givens.s() * sdiag[i];
                sdiag[i] = -givens.s() * s(i, k) + givens.c() * sdiag[i];
                s(i, k) = t2;
            }
        }
    }
    // Solve the triangular system for z; singular: a least squares solution.
    Index nsing = 0;
    while (nsing < n && sdiag[nsing] != 0)
        ++nsing;
    wa.tail(n - nsing).setZero();
    s.topLeftCorner(nsing, nsing)
        .transpose()
        .template triangularView<Eigen::Upper>()
        .solveInPlace(wa.head(nsing));
    sdiag = s.diagonal();
    s.diagonal() = x;
    for (Index j = 0; j < n; ++j)
        x[ipvt[j]] = wa[j];
}

// The Levenberg-Marquardt parameter of the port's lmpar2.
template <class QR, class Vec, class SMat>
void lmpar2(const QR& qr, const Vec& diag, const Vec& qtb, double delta, double& par, Vec& x,
            SMat& s, Vec& wa1, Vec& wa2, Vec& sdiag) {
    using Index = Eigen::Index;
    const double dwarf = std::numeric_limits<double>::min();
    const Index n = qr.matrixQR().cols();
    // The Gauss-Newton direction; rank-deficient Jacobian: a least squares
    // solution.
    const Index rank = qr.rank();
    wa1 = qtb;
    wa1.tail(n - rank).setZero();
    qr.matrixQR()
        .topLeftCorner(rank, rank)
        .template triangularView<Eigen::Upper>()
        .solveInPlace(wa1.head(rank));
    x = qr.colsPermutation() * wa1;
    // Evaluate the function at the origin and test for acceptance of the
    // Gauss-Newton direction.
    Index iter = 0;
    wa2 = diag.cwiseProduct(x);
    double dxnorm = wa2.norm();
    double fp = dxnorm - delta;
    if (fp <= 0.1 * delta) {
        par = 0;
        return;
    }
    // Not rank deficient: the Newton step gives a lower bound parl.
    double parl = 0.;
    double temp;
    if (rank == n) {
        wa1 = qr.colsPermutation().inverse() * diag.cwiseProduct(wa2) / dxnorm;
        qr.matrixQR()
            .topLeftCorner(n, n)
            .transpose()
            .template triangularView<Eigen::Lower>()
            .solveInPlace(wa1);
        temp = wa1.norm();
        parl = fp / delta / temp / temp;
    }
    // An upper bound paru.
    for (Index j = 0; j < n; ++j)
        wa1[j] = qr.matrixQR().col(j).head(j + 1).dot(qtb.head(j + 1)) /
                 diag[qr.colsPermutation().indices()(j)];
    const double gnorm = wa1.norm();
    double paru = gnorm / delta;
    if (paru == 0.) paru = dwarf / std::min(delta, 0.1);
    par = std::max(par, parl);
    par = std::min(par, paru);
    if (par == 0.) par = gnorm / dxnorm;
    s = qr.matrixQR().topRows(n);
    while (true) {
        ++iter;
        if (par == 0.) par = std::max(dwarf, .001 * paru);
        wa1 = std::sqrt(par) * diag;
        qrsolv(s, qr.colsPermutation().indices(), wa1, qtb, x, sdiag);
        wa2 = diag.cwiseProduct(x);
        dxnorm = wa2.norm();
        temp = fp;
        fp = dxnorm - delta;
        // Small enough, or the exceptional cases, or 10 iterations.
        if (std::abs(fp) <= 0.1 * delta || (parl == 0. && fp <= temp && temp < 0.) || iter == 10)
            break;
        // The Newton correction.
        wa1 = qr.colsPermutation().inverse() * diag.cwiseProduct(wa2 / dxnorm);
        for (Index j = 0; j < n; ++j) {
            wa1[j] /= sdiag[j];
            temp = wa1[j];
            for (Index i = j + 1; i < n; ++i)
                wa1[i] -= s(i, j) * temp;
        }
        temp = wa1.norm();
        const double parc = fp / delta / temp / temp;
        if (fp > 0.) parl = std::max(parl, par);
        if (fp < 0.) paru = std::min(paru, par);
        par = std::max(parl, par + parc);
    }
    if (iter == 0) par = 0.;
}

}  // namespace detail

// Householder QR with column pivoting of an m x N matrix, N fixed: the
// algorithm of Eigen's ColPivHouseholderQR (the same pivot choice, Householder
// vectors and norm downdating, LAPACK's xGEQP3 scheme) on contiguous columns,
// whose dot products and updates are vectorised whole-column loops rather
// than the general block-expression code a dynamic-size factorisation runs
// (and the Householder vector scaled by a reciprocal, not divided row by
// row). Offers what the solver reads of the factorisation.
template <int N>
class PivotedQR {
  public:
    using Matrix = Eigen::Matrix<double, Eigen::Dynamic, N>;
    using Permutation = Eigen::PermutationMatrix<N, N>;

    void compute(const Matrix& a) {
        qr_ = a;
        double norms[N];
        for (int k = 0; k < N; ++k)
            norms[k] = qr_.col(k).norm();
        compute_in_place(norms);
    }

    // The matrix to factorise, to be filled by the caller (rows x N) before
    // compute_in_place.
    Matrix& storage(Eigen::Index rows) {
        qr_.resize(rows, N);
        return qr_;
    }

    // Factorises storage(); `norms` holds the norms of its columns.
    void compute_in_place(const double* norms) {
        using Index = Eigen::Index;
        const Index rows = qr_.rows();
        const double eps = std::numeric_limits<double>::epsilon();
        double direct[N], updated[N];
        for (int k = 0; k < N; ++k)
            direct[k] = updated[k] = norms[k];
        double maxnorm = 0;
        for (int k = 0; k < N; ++k)
            maxnorm = std::max(maxnorm, updated[k]);
        const double threshold_helper = (maxnorm * eps) * (maxnorm * eps) / double(rows);
        const double norm_downdate_threshold = std::sqrt(eps);
        nonzero_pivots_ = N;
        maxpivot_ = 0;
        int transpositions[N];
        for (int k = 0; k < N; ++k) {
            // The column of the biggest norm (the first of equal ones).
            int big = k;
            for (int j = k + 1; j < N; ++j)
                if (updated[j] > updated[big]) big = j;
            const double big_sq = updated[big] * updated[big];
            if (nonzero_pivots_ == N && big_sq < threshold_helper * double(rows - k))
                nonzero_pivots_ = k;
            transpositions[k] = big;
            if (k != big) {
                qr_.col(k).swap(qr_.col(big));
                std::swap(updated[k], updated[big]);
                std::swap(direct[k], direct[big]);
            }
            // The Householder vector of column k, below the diagonal.
            const Index len = rows - k;
            double* ck = qr_.col(k).data() + k;
            Eigen::Map<Eigen::VectorXd> ess(ck + 1, len - 1);
            const double tail_sq = len == 1 ? 0.0 : ess.squaredNorm();
            const double c0 = ck[0];
            double beta, tau;
            if (tail_sq <= std::numeric_limits<double>::min()) {
                tau = 0;
                beta = c0;
                ess.setZero();
            } else {
                beta = std::sqrt(c0 * c0 + tail_sq);
                if (c0 >= 0) beta = -beta;
                ess *= 1.0 / (c0 - beta);  // a product, not a quotient per row
                tau = (beta - c0) / beta;
            }
            hcoeffs_[k] = tau;
            ck[0] = beta;
            maxpivot_ = std::max(maxpivot_, std::abs(beta));
            // The reflection applied to the columns right of k.
            for (int j = k + 1; j < N; ++j) {
                double* cj = qr_.col(j).data() + k;
                if (len == 1) {
                    cj[0] *= (1 - tau);
                } else if (tau != 0) {
                    Eigen::Map<Eigen::VectorXd> bottom(cj + 1, len - 1);
                    const double t = ess.dot(bottom) + cj[0];
                    cj[0] -= tau * t;
                    bottom -= ess * (tau * t);
                }
            }
            // The column norms, downdated or recomputed.
            for (int j = k + 1; j < N; ++j) {
                if (updated[j] == 0) continue;
                double temp = std::abs(qr_(k, j)) / updated[j];
                temp = (1 + temp) * (1 - temp);
                temp = temp < 0 ? 0 : temp;
                const double r = updated[j] / direct[j];
                const double temp2 = temp * (r * r);
                if (temp2 <= norm_downdate_threshold) {
                    direct[j] = qr_.col(j).tail(rows - k - 1).norm();
                    updated[j] = direct[j];
                } else {
                    updated[j] *= std::sqrt(temp);
                }
            }
        }
        perm_.setIdentity();
        for (int k = 0; k < N; ++k)
            perm_.applyTranspositionOnTheRight(k, transpositions[k]);
    }

    const Matrix& matrixQR() const { return qr_; }
    const Permutation& colsPermutation() const { return perm_; }

    // Eigen's rank: pivots above |max pivot| * eps * N.
    Eigen::Index rank() const {
        const double thr = std::abs(maxpivot_) * std::numeric_limits<double>::epsilon() * N;
        Eigen::Index r = 0;
        for (int i = 0; i < nonzero_pivots_; ++i)
            r += std::abs(qr_(i, i)) > thr;
        return r;
    }

    // v := Q^T v.
    void apply_qt(Eigen::VectorXd& v) const {
        const Eigen::Index rows = qr_.rows();
        for (int k = 0; k < N; ++k) {
            const Eigen::Index len = rows - k;
            const double tau = hcoeffs_[k];
            double* vk = v.data() + k;
            if (len == 1) {
                vk[0] *= (1 - tau);
                continue;
            }
            if (tau == 0) continue;
            Eigen::Map<const Eigen::VectorXd> ess(qr_.col(k).data() + k + 1, len - 1);
            Eigen::Map<Eigen::VectorXd> bottom(vk + 1, len - 1);
            const double t = ess.dot(bottom) + vk[0];
            vk[0] -= tau * t;
            bottom -= ess * (tau * t);
        }
    }

  private:
    Matrix qr_;
    Permutation perm_;
    double hcoeffs_[N] = {};
    int nonzero_pivots_ = N;
    double maxpivot_ = 0;
};

// Solver state of one thread for residuals of type Residuals and N
// parameters: Eigen's port of lmdif (its minimizeInit / minimizeOneStep, its
// lmpar2 and qrsolv) with N fixed at compile time, its factorisation on
// contiguous columns (PivotedQR), Euclidean norms in place of the port's
// overflow-safe ones (the residuals of a fit are far from overflow), and
// every array kept from fit to fit, so that repeated fits of one size do not
// allocate.
//
// Derived from Eigen's unsupported NonLinearOptimization module
// (LevenbergMarquardt.h, lmpar.h, qrsolv.h; Copyright (C) 2009 Thomas
// Capricelli; Mozilla Public License v. 2.0), itself a port of MINPACK.
template <class Residuals, int N = 6>
class EigenWorkspace {
  public:
    using JacobianType = Eigen::Matrix<double, Eigen::Dynamic, N>;
    using VecN = Eigen::Matrix<double, N, 1>;
    using SquareN = Eigen::Matrix<double, N, N>;

    // Minimises the sum of squares of the m residuals over x (N values, in/out).
    Result lmdif(Residuals& res, std::span<double> x_io, std::size_t m_in, const Settings& s) {
        using Index = Eigen::Index;
        if (x_io.size() != static_cast<std::size_t>(N) || m_in < x_io.size())
            throw std::invalid_argument("lmdif: needs 0 < n <= m");
        const Index m = static_cast<Index>(m_in), n = N;
        const double epsmch = std::numeric_limits<double>::epsilon();
        const Index maxfev = s.maxfev > 0 ? s.maxfev : 200 * (n + 1);
        fvec_.resize(m);
        wa4_.resize(m);
        h_.resize(m);
        VecN x;
        for (Index j = 0; j < n; ++j)
            x[j] = x_io[static_cast<std::size_t>(j)];
        Result r;
        m_ = m_in;
        auto finish = [&](int info) {
            for (Index j = 0; j < n; ++j)
                x_io[static_cast<std::size_t>(j)] = x[j];
            r.info = info;
            r.nfev = static_cast<int>(nfev_);
            sq_.resize(m);
            for (Index i = 0; i < m; ++i)
                sq_[i] = fvec_[i] * fvec_[i];
            r.cost = pynum::sum(std::span<const double>(sq_.data(), m_in));
            return r;
        };
        if (s.ftol < 0. || s.xtol < 0. || s.gtol < 0. || maxfev <= 0 || s.factor <= 0.)
            return finish(0);

        // Evaluate the function at the starting point and calculate its norm.
        nfev_ = 1;
        if (!res(x.data(), fvec_.data())) return finish(-1);
        double fnorm = fvec_.norm();
        double par = 0.;
        Index iter = 1;
        double xnorm = 0., delta = 0.;
        VecN diag, qtf, wa1, wa2, wa3;
        factored_ = false;

        while (true) {
            // The Jacobian by forward differences.
            {
                const double eps = std::sqrt(std::max(s.epsfcn, epsmch));
                double hs[N];
                for (Index j = 0; j < n; ++j) {
                    double hj = eps * std::fabs(x[j]);
                    if (hj == 0.0) hj = eps;
                    hs[j] = hj;
                }
                JacobianType& fjac = qr_.storage(m);
                if constexpr (HasJacobian<Residuals>) {
                    if (!res.jacobian(x.data(), hs, fjac.data())) return finish(-1);
                } else {
                    VecN xp = x;
                    for (Index j = 0; j < n; ++j) {
                        const double temp = xp[j];
                        xp[j] = temp + hs[j];
                        if (!res(xp.data(), h_.data())) return finish(-1);
                        xp[j] = temp;
                        fjac.col(j) = (h_ - fvec_) / hs[j];
                    }
                }
                nfev_ += n;
            }

            // The QR factorisation of the Jacobian, in place.
            for (Index j = 0; j < n; ++j)
                wa2[j] = qr_.matrixQR().col(j).norm();
            qr_.compute_in_place(wa2.data());
            factored_ = true;
            const auto& R = qr_.matrixQR();
            const auto& perm = qr_.colsPermutation();

            // First iteration: scale by the column norms of the initial
            // Jacobian, the norm of the scaled x, the initial step bound.
            if (iter == 1) {
                for (Index j = 0; j < n; ++j)
                    diag[j] = (wa2[j] == 0.) ? 1. : wa2[j];
                xnorm = diag.cwiseProduct(x).norm();
                delta = s.factor * xnorm;
                if (delta == 0.) delta = s.factor;
            }

            // (q transpose) fvec, its first n components in qtf.
            wa4_ = fvec_;
            qr_.apply_qt(wa4_);
            qtf = wa4_.head(n);

            // The norm of the scaled gradient.
            double gnorm = 0.;
            if (fnorm != 0.)
                for (Index j = 0; j < n; ++j)
                    if (wa2[perm.indices()[j]] != 0.)
                        gnorm = std::max(
                            gnorm, std::abs(R.col(j).head(j + 1).dot(qtf.head(j + 1) / fnorm) /
                                            wa2[perm.indices()[j]]));
            if (gnorm <= s.gtol) return finish(4);

            // Rescale if necessary.
            diag = diag.cwiseMax(wa2);

            double ratio = 0.;
            do {
                // The Levenberg-Marquardt parameter.
                detail::lmpar2(qr_, diag, qtf, delta, par, wa1, s_, lp1_, lp2_, sdiag_);
                // The direction p and x + p; the norm of p.
                wa1 = -wa1;
                wa2 = x + wa1;
                const double pnorm = diag.cwiseProduct(wa1).norm();
                if (iter == 1) delta = std::min(delta, pnorm);
                // The function at x + p and its norm.
                if (!res(wa2.data(), wa4_.data())) return finish(-1);
                ++nfev_;
                const double fnorm1 = wa4_.norm();
                // The scaled actual reduction.
                double actred = -1.;
                if (0.1 * fnorm1 < fnorm) actred = 1. - numext_abs2(fnorm1 / fnorm);
                // The scaled predicted reduction and directional derivative.
                wa3 = R.topRows(n).template triangularView<Eigen::Upper>() * (perm.inverse() * wa1);
                const double temp1 = numext_abs2(wa3.norm() / fnorm);
                const double temp2 = numext_abs2(std::sqrt(par) * pnorm / fnorm);
                const double prered = temp1 + temp2 / 0.5;
                const double dirder = -(temp1 + temp2);
                ratio = 0.;
                if (prered != 0.) ratio = actred / prered;
                // Update the step bound.
                if (ratio <= 0.25) {
                    double temp = 0.5;
                    if (actred < 0.) temp = 0.5 * dirder / (dirder + 0.5 * actred);
                    if (0.1 * fnorm1 >= fnorm || temp < 0.1) temp = 0.1;
                    delta = temp * std::min(delta, pnorm / 0.1);
                    par /= temp;
                } else if (!(par != 0. && ratio < 0.75)) {
                    delta = pnorm / 0.5;
                    par = 0.5 * par;
                }
                // A successful iteration: update x, fvec and their norms.
                if (ratio >= 1e-4) {
                    x = wa2;
                    wa2 = diag.cwiseProduct(x);
                    fvec_.swap(wa4_);
                    xnorm = wa2.norm();
                    fnorm = fnorm1;
                    ++iter;
                }
                // Tests for convergence.
                const bool f_small =
                    std::abs(actred) <= s.ftol && prered <= s.ftol && 0.5 * ratio <= 1.;
                const bool x_small = delta <= s.xtol * xnorm;
                if (f_small && x_small) return finish(3);
                if (f_small) return finish(1);
                if (x_small) return finish(2);
                // Tests for termination and stringent tolerances.
                if (nfev_ >= maxfev) return finish(5);
                if (std::abs(actred) <= epsmch && prered <= epsmch && 0.5 * ratio <= 1.)
                    return finish(6);
                if (delta <= epsmch * xnorm) return finish(7);
                if (gnorm <= epsmch) return finish(8);
            } while (ratio < 1e-4);
        }
    }

    // (R^T R)^-1 from the last factor, as lm_fit::covariance.
    bool covariance(std::span<double> cov) const {
        if (!factored_) return false;
        int ipvt[N];
        const auto& idx = qr_.colsPermutation().indices();
        for (int j = 0; j < N; ++j)
            ipvt[j] = idx[j] + 1;
        return covariance_from_factor(qr_.matrixQR().data(), m_, ipvt, N, cov);
    }

    // The residuals at the solution.
    const double* fvec() const { return fvec_.data(); }

  private:
    static double numext_abs2(double v) { return v * v; }

    PivotedQR<N> qr_;
    Eigen::VectorXd fvec_, wa4_, h_, sq_;
    SquareN s_;
    VecN lp1_, lp2_, sdiag_;
    Eigen::Index nfev_ = 0;
    std::size_t m_ = 0;
    bool factored_ = false;
};

// curve_fit of lm_fit.h with one sigma for every point, on the Eigen port.
// `model` fills the m model values for parameters p (model(p, out)) and may
// offer jacobian_of_residuals(p, h, inv_sigma, y, fjac): the forward
// differences of the residuals (1 / sigma) * (model - y).
template <class M>
concept ModelWithJacobian = requires(M& mo, const double* p, const double* h, double inv,
                                     const double* y, double* fjac) {
    mo.jacobian_of_residuals(p, h, inv, y, fjac);
};

// A model may also offer residuals(p, inv_sigma, y, r): the residuals in one
// pass, computed as the model values followed by (1 / sigma) * (model - y).
template <class M>
concept ModelWithResiduals = requires(M& mo, const double* p, double inv, const double* y,
                                      double* r) { mo.residuals(p, inv, y, r); };

template <class Model>
struct SigmaResiduals {
    Model* model = nullptr;
    const double* y = nullptr;
    std::size_t m = 0;
    double inv = 1.0;

    bool operator()(const double* p, double* r) {
        if constexpr (ModelWithResiduals<Model>) {
            model->residuals(p, inv, y, r);
        } else {
            (*model)(p, r);
            for (std::size_t i = 0; i < m; ++i)
                r[i] = inv * (r[i] - y[i]);
        }
        return true;
    }
    bool jacobian(const double* p, const double* h,
                  double* fjac) requires ModelWithJacobian<Model> {
        model->jacobian_of_residuals(p, h, inv, y, fjac);
        return true;
    }
};

template <class Model>
CurveFit curve_fit_eigen(Model& model, std::span<const double> y, double sigma, std::span<double> p,
                         std::span<double> cov, const Settings& settings,
                         EigenWorkspace<SigmaResiduals<Model>>& ws) {
    SigmaResiduals<Model> res{&model, y.data(), y.size(), 1.0 / sigma};
    CurveFit out;
    out.fit = ws.lmdif(res, p, y.size(), settings);
    if (!out.fit.converged()) return out;
    if (!ws.covariance(cov)) return out;
    out.has_cov = scale_covariance(cov, out.fit.cost, y.size(), p.size());
    return out;
}

}  // namespace vantorel::lm_fit
