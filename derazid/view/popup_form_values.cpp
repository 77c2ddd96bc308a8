/*
 * Reads one JSON value as a bool, an integer or display text by switching on the type the value
 * holds. Parsing of number texts and printing of floats are left to the shared Python-style
 * helpers. Nothing is kept between calls, so they may come in any order. A null is accepted by the
 * truth and text readings but makes the integer reading throw.
 */
#include "derazid/view/popup_form_values.h"

#include "vantorel/util/py_json.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pynum.h"

#include <cmath>
#include <stdexcept>

namespace derazid::form_values {

bool truth(const FormDict& v) {
    switch (v.type()) {
        case FormDict::value_t::null:
            return false;
        case FormDict::value_t::boolean:
            return v.get<bool>();
        case FormDict::value_t::number_integer:
            return v.get<long long>() != 0;
        case FormDict::value_t::number_unsigned:
            return v.get<unsigned long long>() != 0;
        case FormDict::value_t::number_float:
            return v.get<double>() != 0.0;
        case FormDict::value_t::string:
            // Only emptiness counts, so the texts "0" and "False" are both true.
            return !v.get_ref<const std::string&>().empty();
        case FormDict::value_t::array:
        case FormDict::value_t::object:
            // The elements are not looked at: [0] is true although 0 alone is false.
            return !v.empty();
        default:
            return false;
    }
}

long long to_int(const FormDict& v) {
    switch (v.type()) {
        case FormDict::value_t::boolean:
            return v.get<bool>() ? 1 : 0;
        case FormDict::value_t::number_integer:
        case FormDict::value_t::number_unsigned:
            return v.get<long long>();
        case FormDict::value_t::number_float: {
            const double d = v.get<double>();
            // NaN and the infinities have no integer value, and casting them would be undefined
            // behaviour, so they are refused before the cast.
            if (!std::isfinite(d)) throw std::invalid_argument("cannot convert float to integer");
            // Cutting goes towards zero on both sides: 2.7 gives 2 and -2.7 gives -2.
            return static_cast<long long>(std::trunc(d));
        }
        case FormDict::value_t::string:
            return vantorel::pynum::parse_python_int(v.get_ref<const std::string&>());
        default:
            throw std::invalid_argument("int() argument must be a string or a number, not " +
                                        std::string(v.type_name()));
    }
}

std::string text(const FormDict& v) {
    switch (v.type()) {
        case FormDict::value_t::null:
            return {};
        case FormDict::value_t::boolean:
            return v.get<bool>() ? "True" : "False";
        case FormDict::value_t::number_integer:
        case FormDict::value_t::number_unsigned:
            return std::to_string(v.get<long long>());
        case FormDict::value_t::number_float:
            return vantorel::pyformat::repr(v.get<double>());
        case FormDict::value_t::string:
            return v.get<std::string>();
        default:
            return vantorel::py_json::repr(v);
    }
}

double entry_number(const std::string& t) {
    return vantorel::pynum::parse_python_float(t);
}

}  // namespace derazid::form_values
