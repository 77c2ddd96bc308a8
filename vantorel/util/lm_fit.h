// Levenberg-Marquardt least squares on MINPACK's lmdif (forward-difference
// Jacobian), with the settings and the parameter covariance of the usual
// numerical-library curve fit ("lm" method):
//
//   ftol as asked, xtol 1.49012e-8, gtol 0, at most 200 (n + 1) evaluations,
//   step bound factor 100, epsfcn 0 (machine precision), variables scaled
//   internally (mode 1).
//
// The covariance is (R^T R)^-1 from the triangular factor and the column
// pivoting that lmdif leaves behind (not MINPACK's rank-truncating covar); a
// singular factor means no covariance. `curve_fit` scales it by the residual
// cost over M - N (sigmas taken as relative weights).
//
// A `Workspace` holds every array lmdif needs; reusing one per thread makes
// repeated fits allocation-free.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace vantorel::lm_fit {

inline constexpr double kDefaultTol = 1.49012e-8;

struct Settings {
    double ftol = kDefaultTol;
    double xtol = kDefaultTol;
    double gtol = 0.0;
    int maxfev = 0;  // 0: 200 * (n + 1)
    double epsfcn = 0.0;
    double factor = 100.0;
};

// A non-owning callable: fills the m residuals for the n parameters.
// Returning false stops the fit (reported as info < 0).
class ResidualFn {
  public:
    template <class F>
    ResidualFn(F& f)  // NOLINT: implicit on purpose
        : obj_(&f), call_([](void* o, const double* p, double* r) {
              return static_cast<bool>((*static_cast<F*>(o))(p, r));
          }) {}
    bool operator()(const double* p, double* r) const { return call_(obj_, p, r); }

  private:
    void* obj_;
    bool (*call_)(void*, const double*, double*);
};

class Workspace {
  public:
    void resize(std::size_t m, std::size_t n);
    std::size_t m() const { return m_; }
    std::size_t n() const { return n_; }

    std::vector<double> fvec, fjac, diag, qtf, wa1, wa2, wa3, wa4;
    std::vector<int> ipvt;

  private:
    std::size_t m_ = 0, n_ = 0;
};

struct Result {
    int info = 0;     // lmdif's info; 1-4 converged
    int nfev = 0;     // function evaluations
    double cost = 0;  // sum of the squared residuals at the solution
    bool converged() const { return info >= 1 && info <= 4; }
};

// Minimises the sum of squares of the m residuals over x (in/out, n values).
// Throws std::invalid_argument for n == 0 or m < n. The residuals at the
// solution, the factor and the pivots stay in `ws`.
Result lmdif(ResidualFn fn, std::span<double> x, std::size_t m, const Settings& settings,
             Workspace& ws);

// (R^T R)^-1 after a converged lmdif on `ws`, row-major n x n into cov.
// False when the factor is singular or the result is not finite.
bool covariance(const Workspace& ws, std::span<double> cov);

// The same from an upper triangular factor R (the top n x n of a column-major
// array with leading dimension ld) and lmdif's 1-based column pivots.
bool covariance_from_factor(const double* fjac, std::size_t ld, const int* ipvt, std::size_t n,
                            std::span<double> cov);

// Curve fit of y(x) = model(x, p) with per-point sigmas as relative weights.
// `model` fills the m model values for parameters p: model(p, out).
struct CurveFit {
    Result fit;
    bool has_cov = false;  // a finite covariance was formed
};

// Fits p (start values in, solution out) and, when converged, writes the
// scaled covariance into cov (n x n). `sigma` holds one value for all points
// or one per point.
template <class Model>
CurveFit curve_fit(Model& model, std::span<const double> y, std::span<const double> sigma,
                   std::span<double> p, std::span<double> cov, const Settings& settings,
                   Workspace& ws);

// Scales an unscaled covariance by cost / (m - n) as the relative-sigma fit does;
// false (and every entry infinite) when m <= n.
bool scale_covariance(std::span<double> cov, double cost, std::size_t m, std::size_t n);

// ---- template implementation ------------------------------------------------

template <class Model>
CurveFit curve_fit(Model& model, std::span<const double> y, std::span<const double> sigma,
                   std::span<double> p, std::span<double> cov, const Settings& settings,
                   Workspace& ws) {
    const std::size_t m = y.size();
    const bool one_sigma = sigma.size() == 1;
    // Residual = (1 / sigma) * (model - y), in that order of operations.
    const double inv0 = one_sigma ? 1.0 / sigma[0] : 0.0;
    auto resid = [&](const double* par, double* r) {
        model(par, r);
        if (one_sigma) {
            for (std::size_t i = 0; i < m; ++i)
                r[i] = inv0 * (r[i] - y[i]);
        } else {
            for (std::size_t i = 0; i < m; ++i)
                r[i] = (1.0 / sigma[i]) * (r[i] - y[i]);
        }
        return true;
    };
    CurveFit out;
    out.fit = lmdif(ResidualFn(resid), p, m, settings, ws);
    if (!out.fit.converged()) return out;
    if (!covariance(ws, cov)) return out;
    out.has_cov = scale_covariance(cov, out.fit.cost, m, p.size());
    return out;
}

}  // namespace vantorel::lm_fit
