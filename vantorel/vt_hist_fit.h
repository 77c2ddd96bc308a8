// A Gaussian without baseline fitted to a CSD over a range, with its mean, CV
// and the concentration of the range.
#pragma once

#include "vantorel/vt_hist_integral.h"

#include <array>
#include <cstddef>
#include <vector>

namespace vantorel {

namespace vt_hist_fit {
// The fitted mean: 3 decimals below 1, 2 below 10, else 1.
std::string mean_text(double mean);
}  // namespace vt_hist_fit

class vantorelHistFit : public HistRangeBase {
  public:
    // Throws std::runtime_error when fewer than three points lie in the range or
    // the fit does not converge.
    vantorelHistFit(std::shared_ptr<const VantorelHist> hist, double x1, double x2,
                    bool vnorm = false);

    std::size_t binInd1 = 0, binInd2 = 0;
    double binVal1 = 0, binVal2 = 0;
    std::vector<double> xdata, ydata;
    std::array<double, 3> p0{};
    std::array<double, 3> fitpars{};  // height, mean, width
    std::vector<double> fitFuncX, fitFuncY;
    double pcv = 0;  // percent

    double intCSD() const { return integral.value; }
    const vt_hist::ErrPair& intCSDerr() const { return integral.err; }
    std::optional<long long> intCSDN() const { return integral.count; }

    std::string label_text(const std::string& file_name = {}) const override;
};

}  // namespace vantorel
