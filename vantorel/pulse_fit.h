// The fit of one pulse window to "ac_lorentz2": MINPACK's Levenberg-Marquardt
// (lm_fit_eigen.h) with SciPy's curve_fit settings, the start the event search
// gives it, and the model at the fitted parameters.
//
// The solver and the model are built twice: for any x86-64 processor and for
// processors with AVX2 (four doubles a vector in place of two). fit_lorenz2
// takes the AVX2 build where the processor has it. Both compute the same
// iteration; the wider vectors sum some norms and products in another order,
// so the two agree to rounding, not bit for bit.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace vantorel::pulse_fit {

// One thread's buffers and solvers, kept from fit to fit (windows of a few
// lengths, electrical and fluorescence, alternate without reallocating).
struct Work {
    std::vector<double> xs, terms;  // sample positions and model terms
    std::shared_ptr<void> solvers;  // made on first use by the build that uses them
    bool solvers_avx2 = false;      // which build made them
};

// Fits the window w (at least 6 samples) with the noise sigma and tolerance
// ftol, starting from p (in: the start, out: the fit). True when the fit
// converged and its covariance (row-major 6 x 6, scaled as curve_fit's with
// absolute_sigma false) is finite where it was formed; `model` then holds the
// model at p, w.size() values.
bool fit_lorenz2(std::span<const double> w, double sigma, double ftol, std::array<double, 6>& p,
                 std::array<double, 36>& cov, double* model, Work& work);

// The two builds, for tests; fit_lorenz2_avx2 may run only where
// avx2_available() is true.
bool fit_lorenz2_generic(std::span<const double> w, double sigma, double ftol,
                         std::array<double, 6>& p, std::array<double, 36>& cov, double* model,
                         Work& work);
bool fit_lorenz2_avx2(std::span<const double> w, double sigma, double ftol,
                      std::array<double, 6>& p, std::array<double, 36>& cov, double* model,
                      Work& work);
// Whether this build holds the AVX2 fit and the processor runs it.
bool avx2_available();

}  // namespace vantorel::pulse_fit
