/*
 * Decides whether an entry may hold a text, by parsing it and checking the number's range.
 */
#include "vantorel/util/util_tk.h"

#include "vantorel/util/pynum.h"

#include <cmath>
#include <stdexcept>

namespace vantorel::util_tk {

bool validate_positive_float(std::string_view P) {
    if (P.empty()) return true;
    double v;
    try {
        v = pynum::parse_python_float(P);
    } catch (const std::invalid_argument&) {
        return false;
    }
    // Minus zero passes, as it compares equal to zero.
    return std::isfinite(v) && v >= 0.0;
}

}  // namespace vantorel::util_tk
