/*
 * Turns threshold text into numbers and derives the four fit widths of a raw record, either from
 * its transit-time estimates or from the current VUZU width, storing them as it returns them.
 */
#include "derazid/model/stats_generation_parameters.h"

#include "derazid/constants.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace derazid {

void StatsGenerationParameters::set_minSigma(std::string_view text) {
    _minSigma = parse_python_float(text);
}

void StatsGenerationParameters::set_absThreshold(double value) {
    _absThreshold = value;
    _absNegThreshold = value;
}

void StatsGenerationParameters::set_absThreshold(std::string_view text) {
    // Parsing finishes before either threshold is written, so a throw cannot leave the two out of
    // step.
    set_absThreshold(parse_python_float(text));
}

std::optional<std::array<double, 4>> StatsGenerationParameters::get_fit_width_from_data(
    const FitWidthInputs& in) {
    if (in.datatype != "raw") return std::nullopt;
    if (_use_default_fit_width) {
        // The multiple of the estimate's mean transit time when there is one.
        auto width = [](const std::optional<std::vector<double>>& autott, int multiple,
                        double fallback) {
            // The size test guards the read of element 1. A NaN mean fails the comparison with 0
            // and so takes the fallback too.
            if (autott && autott->size() > 1 && (*autott)[1] > 0.0) {
                return multiple * (*autott)[1];
            }
            return fallback;
        };
        _fit_width = width(in.autott, constants::DEFAULT_N_AUTO_TT, 400.0);
        _fit_width_fluor = width(in.autott_fluor, constants::DEFAULT_N_AUTO_TT_FLUOR, 1200.0);
        _fit_width_fl2 = width(in.autott_fl2, constants::DEFAULT_N_AUTO_TT_FLUOR, 1200.0);
        _fit_width_fl3 = width(in.autott_fl3, constants::DEFAULT_N_AUTO_TT_FLUOR, 1200.0);
    } else {
        // _fit_width is the input here and is not changed; if defaults were on before, it still
        // holds the width derived last.
        _fit_width_fluor = _fit_width;
        _fit_width_fl2 = _fit_width;
        _fit_width_fl3 = _fit_width;
    }
    return std::array<double, 4>{_fit_width, _fit_width_fluor, _fit_width_fl2, _fit_width_fl3};
}

}  // namespace derazid
