/*
 * Checks the file-name patterns and the constant tables against literal expectations. type_of
 * gives a name the type whose pattern hits first, and a table of sample names drives it. The other
 * tests walk the full filter and peak tables beside their VUZU subsets, compare the lengths of
 * parallel lists at compile time, and look up peak parameters by attribute. The tests share no
 * mutable state, so their order does not matter.
 */
#include "derazid/constants.h"
#include "vantorel/util_file_io.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>

namespace c = derazid::constants;
namespace ufio = vantorel::util_file_io;

namespace {

// The type a name gets when the patterns are tried in the program's order.
std::string type_of(const std::string& name) {
    // The patterns are compiled once, on the first call. The first hit wins, so a name that two
    // patterns accept takes the type tried earlier.
    static const std::regex stats(ufio::stats_regex), comb(ufio::comb_regex), raw(ufio::raw_regex);
    if (std::regex_search(name, stats)) return "stats";
    if (std::regex_search(name, comb)) return "comb";
    if (std::regex_search(name, raw)) return "raw";
    return "none";
}

}  // namespace

TEST(Constants, FileNamePatternsTypeNames) {
    const struct {
        const char* name;
        const char* type;
    } cases[] = {
        {"20240131_007.h5", "raw"},
        {"20240131_0123.h5", "raw"},
        {"20240131_012_0003.h5", "raw"},
        {"prefix_20240131_007.h5", "raw"},  // searched, not matched from the start
        {"20240131_07.h5", "none"},         // acquisition number too short
        {"20240131_007xh5", "none"},        // the raw pattern escapes its dot
        {"20240131_007.h5.bak", "none"},    // anchored at the end
        {"20240131_007_ss01.h5", "stats"},
        {"20240131_0007_ss12.h5", "stats"},
        {"20240131_007_ss01xh5", "stats"},  // unescaped dot matches any character
        {"20240131_007_ss01.pkl", "stats"},
        {"20240131_007_ss01.pkl.old", "stats"},  // the pickle branch is not anchored
        {"20240131_cc01.h5", "comb"},
        {"20240131_cc123.h5", "comb"},
        {"20240131_cc01.pkl", "comb"},
        {"20240131_cc1.h5", "none"},
        {"notes.txt", "none"},
    };
    for (const auto& tc : cases)
        EXPECT_EQ(type_of(tc.name), tc.type) << tc.name;
}

TEST(Constants, VuzuSubsetsAreTheVuzuRowsInOrder) {
    // k is the next subset row expected. It moves on only when the full table yields a VUZU row,
    // so a missing, extra or reordered label shows up.
    std::size_t k = 0;
    for (const auto& row : c::FILTER_TYPES_ALL) {
        if (row.label.find("VUZU") == std::string_view::npos) continue;
        // ASSERT leaves the test when the subset is too short, before k could index past its end.
        ASSERT_LT(k, c::FILTER_TYPES_VUZU.size());
        EXPECT_EQ(c::FILTER_TYPES_VUZU[k].label, row.label);
        EXPECT_EQ(c::FILTER_TYPES_VUZU[k].par_1, row.par_1);
        ++k;
    }
    EXPECT_EQ(k, c::FILTER_TYPES_VUZU.size());

    k = 0;
    for (const auto& row : c::PEAK_PARAMETERS) {
        if (row.label.find("VUZU") == std::string_view::npos) continue;
        ASSERT_LT(k, c::PEAK_PARAMETERS_VUZU.size());
        EXPECT_EQ(c::PEAK_PARAMETERS_VUZU[k].attribute, row.attribute);
        ++k;
    }
    EXPECT_EQ(k, c::PEAK_PARAMETERS_VUZU.size());

    // A length mismatch stops the build. Only lengths are compared, not which name stands beside
    // which type.
    static_assert(c::LIVE_PAR_TYPES.size() == c::LIVE_PAR_TYPES_DISPLAY_NAMES.size());
    static_assert(c::LIVE_PAR_TYPES.size() == c::LIVE_PAR_TYPES_DISPLAY_NAMES_UNITS.size());
    static_assert(c::LIVE_PAR_TYPES_VUZU_ONLY.size() ==
                  c::LIVE_PAR_TYPES_DISPLAY_NAMES_VUZU_ONLY.size());
    static_assert(c::LIVE_PAR_TYPES_VUZU_ONLY.size() ==
                  c::LIVE_PAR_TYPES_DISPLAY_NAMES_UNITS_VUZU_ONLY.size());
}

TEST(Constants, PeakParameterLookups) {
    EXPECT_EQ(c::get_attr_display_label_and_units("pk_arbdia"),
              (std::pair<std::string_view, std::string_view>{"VUZU Diameter", "(nm)"}));
    EXPECT_EQ(c::get_attr_display_label_and_units("pk_sn"),
              (std::pair<std::string_view, std::string_view>{"VUZU S/N", ""}));
    // The two lookups report an unknown attribute differently: this one throws, the tuple lookup
    // returns an empty optional.
    EXPECT_THROW(c::get_attr_display_label_and_units("pk_nope"), std::out_of_range);

    const auto fl2 = c::get_peak_parameter_tuple_from_par("fl2_int");
    ASSERT_TRUE(fl2.has_value());
    EXPECT_EQ(fl2->label, "FL2 Int");
    EXPECT_EQ(fl2->units, "(V-us)");
    EXPECT_TRUE(fl2->log_axis);
    EXPECT_FALSE(c::get_peak_parameter_tuple_from_par("fl3_width")->log_axis);
    EXPECT_FALSE(c::get_peak_parameter_tuple_from_par("flx_size").has_value());
}
