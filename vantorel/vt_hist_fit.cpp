/*
 * Fits a Gaussian to the part of a CSD that the range selects, all within the constructor. It
 * picks the bins, copies their points, derives starting values from them, runs the least-squares
 * fit and then samples the fitted curve for display. A failure at any stage throws, so an existing
 * object always holds a converged fit.
 */
#include "vantorel/vt_hist_fit.h"

#include "vantorel/peak_functional_forms.h"
#include "vantorel/util/lm_fit.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pynum.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace vantorel {

namespace vt_hist_fit {

// The limits are tested before rounding, so 9.996 prints as 10.00, and a negative mean takes the
// three-decimal form.
std::string mean_text(double mean) {
    if (mean < 1) return pyformat::format("0.3f", mean);
    if (mean < 10) return pyformat::format("0.2f", mean);
    return pyformat::format("0.1f", mean);
}

}  // namespace vt_hist_fit

vantorelHistFit::vantorelHistFit(std::shared_ptr<const VantorelHist> hist, double x1, double x2,
                                 bool vnorm_)
    : HistRangeBase(std::move(hist), x1, x2, vnorm_) {
    const auto& xg = sphist->xGrid;
    if (xg.empty()) throw std::runtime_error("The CSD has no bins to fit.");
    const std::size_t n = xg.size();
    // With increasing centres this ends on the last one below the range, or on bin 0 if there is
    // none. For centres 10, 20, 30, 40, 50 and the range 15 to 45, binInd1 is 0 and binInd2 is 4.
    binInd1 = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (xg[i] < fitx1) binInd1 = i;
    binInd2 = n - 1;
    for (std::size_t i = 0; i < n; ++i)
        if (xg[i] > fitx2) {
            binInd2 = i;
            break;
        }
    binVal1 = xg[binInd1];
    binVal2 = xg[binInd2];

    std::vector<double> yall;
    if (vnorm)
        yall = sphist->return_transformed_CSD_values(true, false, false).y;
    else
        yall = sphist->CSD;
    // binInd2 itself is excluded, so the example above fits the points 10, 20, 30 and 40.
    for (std::size_t i = binInd1; i < binInd2; ++i) {
        xdata.push_back(xg[i]);
        ydata.push_back(yall[i]);
    }
    // This must come before the starting values, which dereference the maximum and divide by the
    // number of points.
    if (xdata.size() < 3)
        throw std::runtime_error("Improper input: the range holds " + std::to_string(xdata.size()) +
                                 " points, fewer than the 3 parameters of the fit.");

    p0[0] = *std::max_element(ydata.begin(), ydata.end());
    p0[1] = std::accumulate(xdata.begin(), xdata.end(), 0.0) / static_cast<double>(xdata.size());
    // A quarter of the span between the two bins: 10 to 50 starts with a width of 10.
    p0[2] = (binVal2 - binVal1) / 4.0;

    auto model = [this](const double* p, double* out) {
        for (std::size_t i = 0; i < xdata.size(); ++i)
            out[i] = peak_functional_forms::gaussian_zerobaseline(xdata[i], p[0], p[1], p[2]);
    };
    // The fit works on a copy, so p0 keeps the starting values.
    std::array<double, 3> p = p0;
    std::array<double, 9> cov{};
    const std::array<double, 1> sigma{1.0};
    lm_fit::Settings settings;
    settings.ftol = 1e-4;
    lm_fit::Workspace ws;
    const auto fit = lm_fit::curve_fit(model, ydata, sigma, p, cov, settings, ws);
    if (!fit.fit.converged())
        throw std::runtime_error(
            "Optimal parameters not found: the Gaussian fit did not converge.");
    fitpars = p;

    // Ten curve points per fitted point but at least 50: 4 points give 50, 8 give 80. The curve
    // spans the requested range, not the bins used.
    const std::size_t nfit = std::max<std::size_t>(50, 10 * xdata.size());
    fitFuncX = pynum::linspace(fitx1, fitx2, nfit);
    fitFuncY.resize(nfit);
    for (std::size_t i = 0; i < nfit; ++i)
        fitFuncY[i] = peak_functional_forms::gaussian_zerobaseline(fitFuncX[i], p[0], p[1], p[2]);
    pcv = fitpars[2] / fitpars[1] * 100.0;
}

std::string vantorelHistFit::label_text(const std::string& file_name) const {
    std::string s = file_name + "\n";
    s += "Conc.: " + vt_hist_integral::conc_text(integral.value, integral.err, vnorm) + "\n";
    s += "Mean: " + vt_hist_fit::mean_text(fitpars[1]) + "\n";
    s += "CV: " + pyformat::format("0.1f", pcv) + " %";
    if (integral.count) s += "\nN: " + std::to_string(*integral.count);
    return s;
}

}  // namespace vantorel
