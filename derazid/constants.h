// Constants of the analysis program: start-up defaults of the analysis window,
// the tables of filterable and plottable event attributes and the live-view
// parameter lists.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace derazid::constants {

inline constexpr bool RUN_BACK_END_MODE_DEFAULT = false;
inline constexpr int DATAVIEWER_HARDWARE_VERSION_DEFAULT = 1;
inline constexpr std::string_view WINDOW_TITLE = "Derazid";

// One choice of the filter-type selector: the two event attributes a filter of
// that type tests. In a scatter of the type, par_1 is on the vertical axis.
struct FilterType {
    std::string_view label;
    std::string_view par_1;
    std::string_view par_2;
};

inline constexpr std::array<FilterType, 11> FILTER_TYPES_ALL{{
    {"VUZU Transit time", "pk_width", "pk_arbdia"},
    {"VUZU Diameter", "pk_arbdia", "pk_arbdia"},
    {"VUZU S/N", "pk_sn", "pk_arbdia"},
    {"VUZU Symmetry", "pk_sym", "pk_arbdia"},
    {"VUZU DiffChi", "pk_diffchis", "pk_arbdia"},
    {"FL1 Brightness", "fl1_size", "pk_arbdia"},
    {"FL2 Brightness", "fl2_size", "pk_arbdia"},
    {"FL3 Brightness", "fl3_size", "pk_arbdia"},
    {"FL1 vs. FL2", "fl1_size", "fl2_size"},
    {"FL2 vs. FL3", "fl2_size", "fl3_size"},
    {"FL3 vs. FL1", "fl3_size", "fl1_size"},
}};

// The rows of FILTER_TYPES_ALL whose label names the VUZU channel, in order.
inline constexpr std::array<FilterType, 5> FILTER_TYPES_VUZU{{
    FILTER_TYPES_ALL[0],
    FILTER_TYPES_ALL[1],
    FILTER_TYPES_ALL[2],
    FILTER_TYPES_ALL[3],
    FILTER_TYPES_ALL[4],
}};

// An event attribute that views, filters and reports offer: its label, the
// attribute (a field name of the event record), its units text and whether its
// axis is logarithmic by default.
struct PeakParameter {
    std::string_view label;
    std::string_view attribute;
    std::string_view units;
    bool log_axis;
};

inline constexpr std::array<PeakParameter, 15> PEAK_PARAMETERS{{
    {"VUZU Transit time", "pk_width", "(us)", false},
    {"VUZU Diameter", "pk_arbdia", "(nm)", false},
    {"VUZU Int", "pk_int", "(V-us)", false},
    {"VUZU S/N", "pk_sn", "", false},
    {"VUZU Symmetry", "pk_sym", "", false},
    {"VUZU DiffChi", "pk_diffchis", "", false},
    {"FL1 Brightness", "fl1_size", "(V)", true},
    {"FL2 Brightness", "fl2_size", "(V)", true},
    {"FL3 Brightness", "fl3_size", "(V)", true},
    {"FL1 Int", "fl1_int", "(V-us)", true},
    {"FL2 Int", "fl2_int", "(V-us)", true},
    {"FL3 Int", "fl3_int", "(V-us)", true},
    {"FL1 Transit time", "fl1_width", "(us)", false},
    {"FL2 Transit time", "fl2_width", "(us)", false},
    {"FL3 Transit time", "fl3_width", "(us)", false},
}};

// The rows of PEAK_PARAMETERS whose label names the VUZU channel, in order.
inline constexpr std::array<PeakParameter, 6> PEAK_PARAMETERS_VUZU{{
    PEAK_PARAMETERS[0],
    PEAK_PARAMETERS[1],
    PEAK_PARAMETERS[2],
    PEAK_PARAMETERS[3],
    PEAK_PARAMETERS[4],
    PEAK_PARAMETERS[5],
}};

// The back end's live scatter choices: parallel lists of equal length.
inline constexpr std::array<std::string_view, 5> LIVE_PAR_TYPES{"flx_size", "flx_fly", "pk_width",
                                                                "pk_sym", "pk_sn"};
inline constexpr std::array<std::string_view, 5> LIVE_PAR_TYPES_DISPLAY_NAMES{
    "FLx Brightness", "Flx vs. Fly", "Transit time", "Symmetry", "VUZU S/N"};
inline constexpr std::array<std::string_view, 5> LIVE_PAR_TYPES_DISPLAY_NAMES_UNITS{"(V)", "(V)",
                                                                                    "(us)", "", ""};
inline constexpr std::array<std::string_view, 3> LIVE_PAR_TYPES_VUZU_ONLY{"pk_width", "pk_sym",
                                                                          "pk_sn"};
inline constexpr std::array<std::string_view, 3> LIVE_PAR_TYPES_DISPLAY_NAMES_VUZU_ONLY{
    "Transit time", "Symmetry", "VUZU S/N"};
inline constexpr std::array<std::string_view, 3> LIVE_PAR_TYPES_DISPLAY_NAMES_UNITS_VUZU_ONLY{
    "(us)", "", ""};

// The first PEAK_PARAMETERS row, in table order, whose attribute is `par`; no
// value when no row has it.
std::optional<PeakParameter> get_peak_parameter_tuple_from_par(std::string_view par);

// (label, units) of the PEAK_PARAMETERS row of `attr`. Throws std::out_of_range
// for an attribute that is not in the table.
std::pair<std::string_view, std::string_view> get_attr_display_label_and_units(
    std::string_view attr);

}  // namespace derazid::constants
