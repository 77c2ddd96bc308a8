/*
 * Builds a starting set of peak filters from the limits in a mold's calibration data. Each pair of
 * limits becomes a two-vertex linear filter whose name carries the mold's identity, and the name
 * is adjusted if the library already uses it for a different filter. The library is only read; the
 * new filters are returned to the caller.
 */
#include "derazid/controller/mold_default_filters.h"

#include <fmt/format.h>

#include <algorithm>

namespace derazid {

using vantorel::FilterList;
using vantorel::PeakFilter;
using vantorel::Vertex;

namespace {

bool holds(const FilterList& library, const PeakFilter& f) {
    return std::any_of(library.begin(), library.end(), [&](const PeakFilter& l) { return l == f; });
}

bool name_taken(const FilterList& library, const std::string& name) {
    return std::any_of(library.begin(), library.end(),
                       [&](const PeakFilter& l) { return l.name == name; });
}

// Leaves f alone when the library already holds an equal filter or does not use its name. If
// different filters are stored as "a" and "a_01", a new "a" becomes "a_02". The search also stops
// at a taken name once f equals a library filter, so that filter is matched instead of duplicated.
void name_against_library(PeakFilter& f, const FilterList& library) {
    if (holds(library, f) || !name_taken(library, f.name)) return;
    const std::string base = f.name;
    int n = 1;
    f.name = fmt::format("{}_{:02d}", base, n);
    while (name_taken(library, f.name) && !holds(library, f))
        f.name = fmt::format("{}_{:02d}", base, ++n);
}

}  // namespace

FilterList get_default_filters_from_mold_cal_data(const vantorel::SiMold& m,
                                                  const FilterList& library) {
    // A missing hardware version or date counts as 0, so a mold "M1" without either gets the
    // suffix "M1_0_0".
    const std::string suffix = fmt::format("{}_{}_{}", m.MoldID, m.mold_cal_hw_version.value_or(0),
                                           m.mold_cal_date.value_or(0));
    FilterList out;
    auto add = [&](const char* prefix, const char* par_1, std::optional<double> lo,
                   std::optional<double> hi, bool both_coordinates) {
        // Both limits are needed, so a pair with one missing yields no filter and the result can
        // hold fewer than four, or none.
        if (!lo || !hi) return;
        // With both_coordinates set, limits 100 and 300 give the vertices (100, 100) and (300,
        // 300); otherwise the second coordinate stays empty.
        std::vector<Vertex> v{{lo, both_coordinates ? lo : std::nullopt},
                              {hi, both_coordinates ? hi : std::nullopt}};
        PeakFilter f(prefix + suffix, par_1, "pk_arbdia", std::move(v), std::string("Linear"));
        // Each filter is compared with the library only, not with those already in out; the
        // differing prefixes keep the base names apart.
        name_against_library(f, library);
        out.push_back(std::move(f));
    };
    add("def_TT_", "pk_width", m.tt_min, m.tt_max, false);
    add("def_dia_", "pk_arbdia", m.dia_min, m.dia_max, true);
    add("def_sn_", "pk_sn", m.sn_min, m.sn_max, false);
    add("def_sym_", "pk_sym", m.sym_min, m.sym_max, false);
    return out;
}

}  // namespace derazid
