/*
 * Holds what the range statistics share: an ordered range, the CSD and its integral, computed once
 * in the base constructor before a derived constructor body runs. The text helpers scale and
 * format that integral for the labels.
 */
#include "vantorel/vt_hist_integral.h"

#include "vantorel/util/pyformat.h"

#include <algorithm>
#include <stdexcept>

namespace vantorel {

namespace vt_hist_integral {

const char* unit_of(bool vnorm) {
    return vnorm ? "% (v/v)" : "/mL";
}

// Applied only when text is made; the stored integral stays unscaled. It must switch together with
// unit_of.
double factor_of(bool vnorm) {
    return vnorm ? 1e-19 : 1.0;
}

double relative_error(double integral, const vt_hist::ErrPair& err) {
    return integral != 0 ? (err[0] + err[1]) / 2.0 / integral : 0.0;
}

// The error needs no factor because it is a ratio. An integral of 2e9 with errors 1e8 and 3e8
// reads 2.0E+09 /mL +/- 10.0%.
std::string conc_text(double integral, const vt_hist::ErrPair& err, bool vnorm) {
    return pyformat::format("0.1E", integral * factor_of(vnorm)) + " " + unit_of(vnorm) + " +/- " +
           pyformat::format("0.1%", relative_error(integral, err));
}

}  // namespace vt_hist_integral

HistRangeBase::HistRangeBase(std::shared_ptr<const VantorelHist> hist, double x1, double x2,
                             bool vnorm_)
    : sphist(std::move(hist)), fitx1(std::min(x1, x2)), fitx2(std::max(x1, x2)), vnorm(vnorm_) {
    // Checked before the first dereference below.
    if (!sphist) throw std::invalid_argument("a range statistic needs a CSD");
    integral = sphist->integrateCSD({fitx1, fitx2}, vnorm);
}

vantorelHistIntegral::vantorelHistIntegral(std::shared_ptr<const VantorelHist> hist, double x1,
                                           double x2, bool vnorm_)
    : HistRangeBase(std::move(hist), x1, x2, vnorm_) {}

std::string vantorelHistIntegral::label_text(const std::string&) const {
    std::string s = vt_hist_integral::conc_text(integral.value, integral.err, vnorm) + " ";
    if (integral.count) s += " (N = " + std::to_string(*integral.count) + ")";
    return s;
}

}  // namespace vantorel
