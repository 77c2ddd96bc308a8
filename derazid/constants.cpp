/*
 * Finds event attributes by scanning PEAK_PARAMETERS; the label lookup builds on the row lookup
 * and turns a missing row into an exception.
 */
#include "derazid/constants.h"

#include <stdexcept>
#include <string>

namespace derazid::constants {

std::optional<PeakParameter> get_peak_parameter_tuple_from_par(std::string_view par) {
    for (const auto& row : PEAK_PARAMETERS) {
        if (row.attribute == par) return row;
    }
    return std::nullopt;
}

std::pair<std::string_view, std::string_view> get_attr_display_label_and_units(
    std::string_view attr) {
    const auto row = get_peak_parameter_tuple_from_par(attr);
    if (!row) {
        throw std::out_of_range("Unknown peak parameter attribute: " + std::string(attr));
    }
    // The views refer to string literals, so they outlive the local row.
    return {row->label, row->units};
}

}  // namespace derazid::constants
