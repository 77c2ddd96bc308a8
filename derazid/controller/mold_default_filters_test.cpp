/*
 * Checks how the default filters of a calibration row are built and named, starting from one fixed
 * row. The first test covers order, names, parameters and vertices, and what a missing limit does;
 * the second pairs the row with small libraries in which the transit-time name is taken. Both
 * tests read results by position, so they rely on transit time coming first and diameter second.
 */
#include "derazid/controller/mold_default_filters.h"

#include <gtest/gtest.h>

using vantorel::FilterList;
using vantorel::PeakFilter;
using vantorel::SiMold;
using vantorel::Vertex;

namespace {

SiMold mold() {
    SiMold m;
    m.MoldID = "042F";
    m.mold_cal_hw_version = 1;
    m.mold_cal_date = 20240115;
    m.tt_min = 10.0;
    m.tt_max = 100.0;
    m.dia_min = 50.0;
    m.dia_max = 400.0;
    m.sn_min = 5.0;
    m.sn_max = 1000.0;
    m.sym_min = 0.2;
    m.sym_max = 5.0;
    return m;
}

std::vector<std::string> names(const FilterList& l) {
    std::vector<std::string> out;
    for (const auto& f : l)
        out.push_back(f.name);
    return out;
}

}  // namespace

TEST(MoldDefaultFilters, OneLinearFilterPerLimitedParameterNamedAfterTheRow) {
    const FilterList got = derazid::get_default_filters_from_mold_cal_data(mold(), {});
    EXPECT_EQ(names(got),
              (std::vector<std::string>{"def_TT_042F_1_20240115", "def_dia_042F_1_20240115",
                                        "def_sn_042F_1_20240115", "def_sym_042F_1_20240115"}));
    for (const auto& f : got) {
        EXPECT_EQ(f.type, std::string("Linear"));
        EXPECT_EQ(f.par_2, "pk_arbdia");
        EXPECT_FALSE(f.log_p1);
        EXPECT_FALSE(f.log_p2);
    }
    EXPECT_EQ(got[0].par_1, "pk_width");
    EXPECT_EQ(*got[0].vertices, (std::vector<Vertex>{{10.0, std::nullopt}, {100.0, std::nullopt}}));
    // The diameter limits stand in both coordinates of each vertex, unlike transit time, whose
    // second coordinate stays empty.
    EXPECT_EQ(*got[1].vertices, (std::vector<Vertex>{{50.0, 50.0}, {400.0, 400.0}}));
    EXPECT_EQ(got[3].par_1, "pk_sym");

    SiMold open = mold();
    // One missing limit is enough: sn_min is still 5.0, yet signal-to-noise gets no filter and
    // four become three.
    open.sn_max.reset();
    EXPECT_EQ(names(derazid::get_default_filters_from_mold_cal_data(open, {})).size(), 3u);
}

TEST(MoldDefaultFilters, NamesTakenInTheLibraryGetANumber) {
    const FilterList plain = derazid::get_default_filters_from_mold_cal_data(mold(), {});
    auto linear = [](std::string name, double lo, double hi) {
        return PeakFilter(std::move(name), "pk_width", "pk_arbdia",
                          std::vector<Vertex>{{lo, std::nullopt}, {hi, std::nullopt}},
                          std::string("Linear"));
    };
    // The same filter in the library keeps its name; another one under the
    // name pushes the default to the first free number, or to the number
    // under which the library already holds it.
    const std::string tt = "def_TT_042F_1_20240115";
    struct Case {
        FilterList library;
        std::string expected;
    };
    // The row's transit range is 10 to 100. In the last library "_01" spans just that, so the
    // search stops there; in the one before it "_01" spans 0 to 70, a different filter, and the
    // search moves on to "_02".
    const std::vector<Case> cases{
        {{plain[0]}, tt},
        {{linear(tt, 0, 60)}, tt + "_01"},
        {{linear(tt, 0, 60), linear(tt + "_01", 0, 70)}, tt + "_02"},
        {{linear(tt, 0, 60), linear(tt + "_01", 10, 100)}, tt + "_01"},
    };
    for (const auto& c : cases) {
        const FilterList got = derazid::get_default_filters_from_mold_cal_data(mold(), c.library);
        EXPECT_EQ(got[0].name, c.expected);
        // Numbering is per filter: a taken transit-time name leaves the diameter name as it was.
        EXPECT_EQ(got[1].name, plain[1].name);
    }
}
