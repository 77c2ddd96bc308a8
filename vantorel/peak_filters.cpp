/*
 * Builds interval filters on single peak parameters and pairs each with the wafer identifiers it
 * applies to. Wafer lists are put together from shared groups, so a wafer added to a group gains
 * every filter bound to that group. Each accessor builds its list once, on the first call, and
 * hands out a reference that stays valid until the program exits.
 */
#include "vantorel/peak_filters.h"

namespace vantorel::peak_filters {

namespace {

// A limit on one side still needs both vertices: "def_TT < 60 us" becomes 0 to 60, and "def_SN >
// 10" becomes 10 to 100000.
PeakFilter linear(const char* name, const char* par_1, double lower, double upper) {
    return PeakFilter(name, par_1, "pk_arbdia",
                      std::vector<Vertex>{Vertex(lower, std::nullopt), Vertex(upper, std::nullopt)},
                      std::string("Linear"));
}

// Wafer groups: the wafers of one cartridge generation share their defaults.
const std::vector<std::string> kGroup1 = {"C1", "C2", "C3"};
const std::vector<std::string> kGroup2 = {"D1"};
const std::vector<std::string> kGroup3 = {"E1", "E2"};
const std::vector<std::string> kGroup4 = {"F1"};
const std::vector<std::string> kGroup5 = {"G1"};
const std::vector<std::string> kGroup6 = {"H1"};

// Keeps the order of the groups and drops no duplicates; groups that shared a wafer would list it
// twice.
std::vector<std::string> join(std::initializer_list<const std::vector<std::string>*> groups) {
    std::vector<std::string> out;
    for (const auto* g : groups)
        out.insert(out.end(), g->begin(), g->end());
    return out;
}

}  // namespace

const std::vector<FilterBinding>& pre_defined_wafer_filters() {
    static const std::vector<FilterBinding> seeds = {
        {linear("def_SN > 10", "pk_sn", 10, 100000),
         join({&kGroup1, &kGroup2, &kGroup3, &kGroup4, &kGroup5})},
        {linear("def_TT < 60 us", "pk_width", 0, 60), join({&kGroup2, &kGroup3, &kGroup4})},
        {linear("def_TT < 70 us", "pk_width", 0, 70), kGroup1},
        {linear("def_TT < 80 us", "pk_width", 0, 80), kGroup5},
        {linear("def_Diameter > 50 nm", "pk_arbdia", 50, 100000), kGroup1},
        {linear("def_Diameter > 65 nm", "pk_arbdia", 65, 100000), kGroup3},
        {linear("def_Diameter > 80 nm", "pk_arbdia", 80, 100000), kGroup2},
        {linear("def_Diameter > 130 nm", "pk_arbdia", 130, 100000), kGroup4},
        {linear("def_Diameter > 250 nm", "pk_arbdia", 250, 100000), kGroup5},
        {linear("def_Diameter > 1500 nm", "pk_arbdia", 1500, 100000), kGroup6},
    };
    return seeds;
}

const std::vector<FilterBinding>& pre_defined_mold_filters() {
    static const std::vector<FilterBinding> seeds;
    return seeds;
}

}  // namespace vantorel::peak_filters
