// The concentration of a CSD over a range, its error and the particle count,
// with the label text the CSD windows show for it; also the number formats
// shared by the three range statistics (integral, Gaussian fit, D10/D50/D90).
// The drawn labels are in vantorel/gui/range_stat_labels.h.
#pragma once

#include "vantorel/vt_hist.h"

#include <memory>
#include <optional>
#include <string>

namespace vantorel {

namespace vt_hist_integral {

inline constexpr double LABEL_FONT_SIZE = 8;
inline constexpr double SELECTED_LABEL_FONT_SIZE = 14;

// "/mL" with factor 1.0, or with volume weighting "% (v/v)" with 1e-19 (nm^3
// per mL to percent by volume).
const char* unit_of(bool vnorm);
double factor_of(bool vnorm);
// Mean of the two errors over the integral; 0 for an integral of 0.
double relative_error(double integral, const vt_hist::ErrPair& err);
// "1.2E+09 /mL +/- 2.8%": concentration, unit and relative error.
std::string conc_text(double integral, const vt_hist::ErrPair& err, bool vnorm);

}  // namespace vt_hist_integral

// Shared by the three range statistics: the CSD, the ordered range and the
// integral over it.
struct HistRangeBase {
    HistRangeBase(std::shared_ptr<const VantorelHist> hist, double x1, double x2, bool vnorm);
    virtual ~HistRangeBase() = default;

    std::shared_ptr<const VantorelHist> sphist;
    double fitx1 = 0, fitx2 = 0;
    bool vnorm = false;
    VantorelHist::Integral integral;

    // The label text (file name first where the kind has one).
    virtual std::string label_text(const std::string& file_name = {}) const = 0;
};

class vantorelHistIntegral : public HistRangeBase {
  public:
    vantorelHistIntegral(std::shared_ptr<const VantorelHist> hist, double x1, double x2,
                         bool vnorm = false);

    double int_CSD() const { return integral.value; }
    const vt_hist::ErrPair& int_CSD_err() const { return integral.err; }
    std::optional<long long> int_CSD_N() const { return integral.count; }

    // One line; the file name is not shown.
    std::string label_text(const std::string& file_name = {}) const override;
};

}  // namespace vantorel
