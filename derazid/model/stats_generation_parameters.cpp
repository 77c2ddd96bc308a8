#include "derazid/model/stats_generation_parameters.h"

#include "vantorel/analysis_defaults.h"
#include "vantorel/data.h"

#include <locale.h>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace derazid {

namespace ad = vantorel::analysis_defaults;

namespace {

// Python's str.isspace() over the ASCII range.
bool is_py_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

// Reads digits with single underscores between them from s[i]; appends the
// digits to out. False when there is no digit or an underscore is misplaced.
bool take_digits(std::string_view s, std::size_t& i, std::string& out) {
    if (i >= s.size() || !is_digit(s[i])) return false;
    while (i < s.size()) {
        if (is_digit(s[i])) {
            out.push_back(s[i++]);
        } else if (s[i] == '_' && i + 1 < s.size() && is_digit(s[i + 1])) {
            ++i;
        } else {
            break;
        }
    }
    return true;
}

// Decimal text to double, independent of the process's locale.
double c_locale_strtod(const std::string& text) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(text.c_str(), nullptr, c_locale);
}

[[noreturn]] void refuse(std::string_view text) {
    throw std::invalid_argument("could not convert string to float: '" + std::string(text) + "'");
}

}  // namespace

double parse_python_float(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && is_py_space(text[b]))
        ++b;
    while (e > b && is_py_space(text[e - 1]))
        --e;
    const std::string_view s = text.substr(b, e - b);

    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const std::string_view word = s.substr(i);
    if (iequals(word, "inf") || iequals(word, "infinity")) {
        const double inf = std::numeric_limits<double>::infinity();
        return negative ? -inf : inf;
    }
    if (iequals(word, "nan")) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return negative ? -nan : nan;
    }

    std::string clean;
    bool have_int = take_digits(s, i, clean);
    bool have_frac = false;
    if (i < s.size() && s[i] == '.') {
        clean.push_back('.');
        ++i;
        have_frac = take_digits(s, i, clean);
    }
    if (!have_int && !have_frac) refuse(text);
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        clean.push_back('e');
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean.push_back(s[i++]);
        if (!take_digits(s, i, clean)) refuse(text);
    }
    if (i != s.size()) refuse(text);
    const double value = c_locale_strtod(clean);
    return negative ? -value : value;
}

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
