#include "derazid/model/stats_generation_parameters.h"

#include "vantorel/analysis_defaults.h"
#include "vantorel/data.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace derazid {

namespace ad = vantorel::analysis_defaults;

void StatsGenerationParameters::set_minSigma(std::string_view text) {
    _minSigma = parse_python_float(text);
}

void StatsGenerationParameters::set_absThreshold(double value) {
    _absThreshold = value;
    _absNegThreshold = value;
}

void StatsGenerationParameters::set_absThreshold(std::string_view text) {
    set_absThreshold(parse_python_float(text));
}

std::optional<std::array<double, 4>> StatsGenerationParameters::get_fit_width_from_data(
    const FitWidthInputs& in) {
    if (in.datatype != "raw") return std::nullopt;
    if (_use_default_fit_width) {
        // The multiple of the estimate's mean transit time when there is one.
        auto width = [](const std::optional<std::vector<double>>& autott, int multiple,
                        double fallback) {
            if (autott && autott->size() > 1 && (*autott)[1] > 0.0) {
                return multiple * (*autott)[1];
            }
            return fallback;
        };
        _fit_width = width(in.autott, ad::DEFAULT_N_AUTO_TT, ad::DEFAULT_FIT_WIDTH);
        _fit_width_fluor =
            width(in.autott_fluor, ad::DEFAULT_N_AUTO_TT_FLUOR, ad::DEFAULT_FIT_WIDTH_FLUOR);
        _fit_width_fl2 =
            width(in.autott_fl2, ad::DEFAULT_N_AUTO_TT_FLUOR, ad::DEFAULT_FIT_WIDTH_FLUOR);
        _fit_width_fl3 =
            width(in.autott_fl3, ad::DEFAULT_N_AUTO_TT_FLUOR, ad::DEFAULT_FIT_WIDTH_FLUOR);
    } else {
        _fit_width_fluor = _fit_width;
        _fit_width_fl2 = _fit_width;
        _fit_width_fl3 = _fit_width;
    }
    return std::array<double, 4>{_fit_width, _fit_width_fluor, _fit_width_fl2, _fit_width_fl3};
}

FitWidthInputs fit_width_inputs_from(const vantorel::VantorelData& rec) {
    FitWidthInputs in;
    in.datatype = std::string(rec.kind());
    auto list = [&](std::string_view key) -> std::optional<std::vector<double>> {
        const vantorel::DataValue* v = rec.find(key);
        if (!v || vantorel::is_none(*v)) return std::nullopt;
        return vantorel::as_reals(*v);
    };
    in.autott = list(vantorel::keys::autott);
    in.autott_fluor = list(vantorel::keys::autott_fluor);
    in.autott_fl2 = list(vantorel::keys::autott_fl2);
    in.autott_fl3 = list(vantorel::keys::autott_fl3);
    return in;
}

}  // namespace derazid
