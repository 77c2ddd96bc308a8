#include "vantorel/util/lm_fit.h"

#include "vantorel/util/pynum.h"

#include <cminpack-1/cminpack.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace vantorel::lm_fit {

void Workspace::resize(std::size_t m, std::size_t n) {
    if (m == m_ && n == n_) return;
    m_ = m;
    n_ = n;
    fvec.resize(m);
    fjac.resize(m * n);
    diag.resize(n);
    qtf.resize(n);
    wa1.resize(n);
    wa2.resize(n);
    wa3.resize(n);
    wa4.resize(m);
    ipvt.resize(n);
}

namespace {

int trampoline(void* p, int /*m*/, int /*n*/, const double* x, double* fvec, int /*iflag*/) {
    const ResidualFn& fn = *static_cast<const ResidualFn*>(p);
    return fn(x, fvec) ? 0 : -1;
}

}  // namespace

Result lmdif(ResidualFn fn, std::span<double> x, std::size_t m, const Settings& s, Workspace& ws) {
    const std::size_t n = x.size();
    if (n == 0 || m < n) throw std::invalid_argument("lmdif: needs 0 < n <= m");
    ws.resize(m, n);
    const int maxfev = s.maxfev > 0 ? s.maxfev : 200 * (static_cast<int>(n) + 1);
    Result r;
    r.info = ::lmdif(&trampoline, &fn, static_cast<int>(m), static_cast<int>(n), x.data(),
                     ws.fvec.data(), s.ftol, s.xtol, s.gtol, maxfev, s.epsfcn, ws.diag.data(),
                     /*mode=*/1, s.factor, /*nprint=*/0, &r.nfev, ws.fjac.data(),
                     static_cast<int>(m), ws.ipvt.data(), ws.qtf.data(), ws.wa1.data(),
                     ws.wa2.data(), ws.wa3.data(), ws.wa4.data());
    // Cost as the array sum of the squared residuals (pairwise summation).
    for (std::size_t i = 0; i < m; ++i)
        ws.wa4[i] = ws.fvec[i] * ws.fvec[i];
    r.cost = pynum::sum(std::span<const double>(ws.wa4.data(), m));
    return r;
}

bool covariance(const Workspace& ws, std::span<double> cov) {
    return covariance_from_factor(ws.fjac.data(), ws.m(), ws.ipvt.data(), ws.n(), cov);
}

bool covariance_from_factor(const double* fjac, std::size_t m, const int* ipvt, std::size_t n,
                            std::span<double> cov) {
    if (n == 0 || cov.size() < n * n) return false;
    // R is the upper n x n triangle of fjac (column-major, leading dimension m).
    // Invert it in place of a copy, column by column, as LAPACK's unblocked
    // triangular inverse does.
    constexpr std::size_t kMax = 16;
    double inv_small[kMax * kMax];
    std::vector<double> inv_big;
    double* a = inv_small;
    if (n > kMax) {
        inv_big.resize(n * n);
        a = inv_big.data();
    }
    auto A = [&](std::size_t i, std::size_t j) -> double& { return a[i + j * n]; };
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i)
            A(i, j) = i <= j ? fjac[i + j * m] : 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        if (A(j, j) == 0.0) return false;
    }
    for (std::size_t j = 0; j < n; ++j) {
        A(j, j) = 1.0 / A(j, j);
        const double ajj = -A(j, j);
        // x := T x for the leading j x j block (already inverted), x = column j.
        for (std::size_t jj = 0; jj < j; ++jj) {
            const double xj = A(jj, j);
            if (xj != 0.0) {
                for (std::size_t i = 0; i < jj; ++i)
                    A(i, j) += xj * A(i, jj);
                A(jj, j) *= A(jj, jj);
            }
        }
        for (std::size_t i = 0; i < j; ++i)
            A(i, j) *= ajj;
    }
    // Rows of R^-1 permuted back (row k goes to row ipvt[k] - 1), then P R^-1 (P R^-1)^T.
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t pi = static_cast<std::size_t>(ipvt[i] - 1);
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t pk = static_cast<std::size_t>(ipvt[k] - 1);
            double s = 0.0;
            for (std::size_t l = 0; l < n; ++l)
                s += A(i, l) * A(k, l);
            cov[pi * n + pk] = s;
        }
    }
    for (std::size_t i = 0; i < n * n; ++i) {
        if (!std::isfinite(cov[i])) return false;
    }
    return true;
}

bool scale_covariance(std::span<double> cov, double cost, std::size_t m, std::size_t n) {
    if (m <= n) {
        for (std::size_t i = 0; i < n * n; ++i)
            cov[i] = std::numeric_limits<double>::infinity();
        return false;
    }
    const double s_sq = cost / static_cast<double>(m - n);
    bool finite = true;
    for (std::size_t i = 0; i < n * n; ++i) {
        cov[i] *= s_sq;
        if (!std::isfinite(cov[i])) finite = false;
    }
    return finite;
}

}  // namespace vantorel::lm_fit
