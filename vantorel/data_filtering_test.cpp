/*
 * Checks how peak filters, unit scalings and spill matrices act on a measurement record. Small
 * records are built from hand-written events; a test then sets scaling keys, adds or removes
 * filters, and reads back the filtered lists or attribute arrays. In many tests an event's width
 * doubles as its label, so an expected result is a plain ordered list. Scaling enters between the
 * stored value and the filter's bounds, so the expected numbers depend on the record's factors as
 * well as on the filter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "tests/support/data_fixtures.h"
#include "vantorel/data.h"
#include "vantorel/util/console.h"

namespace vantorel {
namespace {

using testing::linear_filter;
using testing::make_comb_record;
using testing::make_stats_record;
using testing::PeakSpec;
using vantorel::PeakFilter;
using vantorel::Vertex;

// Keeps list order, so comparing two results checks both which events survived and how they are
// ordered. The pointer must not be null, since it is dereferenced straight away.
std::vector<double> widths(const PeakListPtr& l) {
    std::vector<double> w;
    for (const auto& p : *l)
        w.push_back(p.ch[0].width);
    return w;
}

TEST(DataFiltering, LinearFilterBounds) {
    struct Case {
        const char* what;
        PeakFilter filter;
        double ds_factor, ds_refine;
        std::vector<PeakSpec> events;
        std::vector<double> kept_widths;
    };
    // In the diameter case the bounds apply to arbdia x 2.0 x 1.5: 17 gives 51 and passes the
    // lower bound of 50, 16 gives 48 and is dropped. With either factor left out, both events
    // would fall below 50.
    const std::vector<Case> cases{
        {"width bounds inclusive",
         linear_filter("tt", "pk_width", 0, 60),
         1.0,
         1.0,
         {{.width = 0}, {.width = 60}, {.width = 60.0001}, {.width = -0.5}},
         {0, 60}},
        {"diameter in nm",
         linear_filter("dia", "pk_arbdia", 50, 100000),
         2.0,
         1.5,
         {{.width = 1, .arbdia = 17}, {.width = 2, .arbdia = 16}},
         {1}},
        {"unknown attribute changes nothing",
         linear_filter("x", "no_such_attr", 0, 1),
         1.0,
         1.0,
         {{.width = 5}, {.width = 6}},
         {5, 6}},
    };
    for (const auto& c : cases) {
        // The same events go in as positive and as negative peaks, so one expected list serves
        // both filtered lists.
        auto r = make_stats_record("20240105_003_ss00.h5", c.events, c.events);
        r->set(keys::diameterScalingFactor, c.ds_factor);
        r->set(keys::dsRefine, c.ds_refine);
        r->add_peak_filter(c.filter);
        EXPECT_EQ(widths(r->peaks(keys::filteredPeaks)), c.kept_widths) << c.what;
        EXPECT_EQ(widths(r->peaks(keys::filteredNegPeaks)), c.kept_widths) << c.what;
        EXPECT_EQ(r->peaks(keys::pks)->size(), c.events.size()) << c.what;
    }
}

TEST(DataFiltering, FiltersNarrowInListOrderAndShareWhenNothingIsDropped) {
    std::vector<PeakSpec> ev;
    for (int i = 0; i < 10; ++i)
        ev.push_back({.width = double(i), .arbdia = 40.0 + 10 * i});
    auto r = make_stats_record("20240105_003_ss00.h5", ev);
    r->add_peak_filter(linear_filter("all", "pk_width", -1, 100));
    // Compares the list pointers, not the contents: a filter that drops nothing hands back the
    // very same list.
    EXPECT_EQ(r->peaks(keys::filteredPeaks), r->peaks(keys::pks));
    r->add_peak_filter(linear_filter("tt", "pk_width", 2, 7));
    // The diameter is 40 + 10i, so 75 is first passed at i = 4 with 80; the width filter ends at
    // 7, which leaves 4 to 7.
    r->add_peak_filter(linear_filter("dia", "pk_arbdia", 75, 1000));
    EXPECT_EQ(widths(r->peaks(keys::filteredPeaks)), (std::vector<double>{4, 5, 6, 7}));
    r->add_peak_filter(linear_filter("tt", "pk_width", 2, 7));  // already there
    EXPECT_EQ(r->filters()->size(), 3u);
    // The filter is matched by value against a newly built one. Without the diameter bound, widths
    // 2 and 3 come back.
    r->remove_peak_filter(linear_filter("dia", "pk_arbdia", 75, 1000));
    EXPECT_EQ(widths(r->peaks(keys::filteredPeaks)), (std::vector<double>{2, 3, 4, 5, 6, 7}));
    r->remove_peak_filter(linear_filter("never", "pk_width", 0, 1));  // silent
    EXPECT_EQ(r->filters()->size(), 2u);
}

TEST(DataFiltering, RawRecordsTakeNoFilters) {
    VantorelData raw;
    raw.set(keys::datatype, std::string("raw"));
    raw.add_peak_filter(linear_filter("tt", "pk_width", 0, 60));
    EXPECT_FALSE(raw.contains(keys::peak_filters));
    EXPECT_FALSE(raw.get_attribute_all_peaks("pk_width", keys::pks).has_value());
}

// The record's prepared polygon must agree with the filter's own test, on
// linear and log axes, for every point of a grid.
TEST(DataFiltering, PolygonAgreesWithTheFiltersOwnTest) {
    // The grid below runs from -10 to 220 in diameter and from -15 to 330 in width, so it
    // surrounds the polygon and hits some vertices exactly, such as (200, 30) at i = 40, j = 4.
    // Its zero and negative points have no logarithm, which exercises the log axes there too.
    const std::vector<Vertex> verts{{10.0, 20.0}, {200.0, 30.0}, {150.0, 300.0}, {30.0, 150.0}};
    for (const auto& [lx, ly] : {std::pair{false, false}, {true, false}, {true, true}}) {
        PeakFilter f("poly", "pk_arbdia", "pk_width", verts, std::string("Polygon"), lx, ly);
        std::vector<PeakSpec> ev;
        for (int i = -2; i < 45; ++i)
            for (int j = -2; j < 45; ++j)
                ev.push_back({.width = j * 7.5, .arbdia = i * 5.0});
        auto r = make_stats_record("20240105_003_ss00.h5", ev);
        r->add_peak_filter(f);
        std::vector<std::pair<double, double>> expect, got;
        for (const auto& s : ev)
            if (f.point_inside_polygon(s.arbdia, s.width)) expect.emplace_back(s.arbdia, s.width);
        for (const auto& p : *r->peaks(keys::filteredPeaks))
            got.emplace_back(p.pk_arbdia(), p.ch[0].width);
        EXPECT_EQ(got, expect) << lx << ly;
        // Two empty lists would also agree, so the polygon must be shown to select something.
        EXPECT_FALSE(got.empty());
    }
}

TEST(DataFiltering, ErfFluorescenceFilterAppliesTheRefinementOnce) {
    // Events with FL1 of 1..20 V; record scaling: mesf 70.66 x refine 2 / gain 50.
    std::vector<PeakSpec> ev;
    for (int i = 1; i <= 20; ++i)
        ev.push_back({.width = double(i), .arbdia = 100, .fl = {double(i), 0, 0}});
    auto r = make_stats_record("20240105_003_ss00.h5", ev);
    r->set(keys::mesf_refine, RealArray{2.0, 1.0, 1.0});
    const double k = r->get_mesf_scaling(0);
    EXPECT_DOUBLE_EQ(k, 70.66 * 2.0 / 50.0);
    // ERF bounds selecting 5..10 V once the scaling is applied once.
    auto gate = [&](const std::string& name) {
        // The x edges lie half a volt from the nearest events, so rounding cannot move an event
        // across. The y range holds the common arbdia of 100, which leaves fl1_size to decide.
        return PeakFilter(name, "fl1_size", "pk_arbdia",
                          std::vector<Vertex>{
                              {4.5 * k, 0.0}, {10.5 * k, 0.0}, {10.5 * k, 200.0}, {4.5 * k, 200.0}},
                          std::string("Polygon"));
    };
    r->add_peak_filter(gate("FL1 ERF gate"));
    // Applying the refinement twice would select 3 to 5 V, and leaving it out would select from
    // about 9 V upwards, so either mistake shows here.
    EXPECT_EQ(widths(r->peaks(keys::filteredPeaks)), (std::vector<double>{5, 6, 7, 8, 9, 10}));
    // A capital V makes the same vertices V-defined: 12.7 to 29.7 V.
    r->remove_peak_filter(gate("FL1 ERF gate"));
    // The first gate has to be gone by now: filters narrow together, and 5 to 10 V shares no event
    // with 13 to 20 V.
    r->add_peak_filter(gate("FL1 ERF V gate"));
    EXPECT_EQ(widths(r->peaks(keys::filteredPeaks)),
              (std::vector<double>{13, 14, 15, 16, 17, 18, 19, 20}));
}

TEST(DataFiltering, CombinedRecordFiltersEachComponentWithItsOwnScaling) {
    auto a = make_stats_record("20240105_003_ss00.h5",
                               {{.width = 1, .arbdia = 40}, {.width = 2, .arbdia = 60}});
    auto b = make_stats_record("20240105_004_ss00.h5",
                               {{.width = 3, .arbdia = 40}, {.width = 4, .arbdia = 60}});
    b->set(keys::diameterScalingFactor, 2.0);
    auto c = make_comb_record("20240105_cc01.h5", {a, b});
    c->set(keys::dsRefine, 1.25);
    // The bound of 70 tells two ways of scaling apart. With its own factor, the first event of a
    // is 40 x 1.25 = 50 nm and drops out; with the averaged factor of 1.875 it would be 75 nm and
    // stay.
    c->add_peak_filter(linear_filter("dia", "pk_arbdia", 70, 1000));
    // a: 50, 75 nm; b: 100, 150 nm.
    EXPECT_EQ(widths(c->peaks(keys::filteredPeaks)), (std::vector<double>{2, 3, 4}));
    EXPECT_EQ(*c->get_attribute_all_peaks("pk_arbdia", keys::filteredPeaks),
              (std::vector<double>{60 * 1.25, 80 * 1.25, 120 * 1.25}));
    EXPECT_DOUBLE_EQ(c->get_diameter_scaling(), (1.0 + 2.0) / 2 * 1.25);
}

TEST(DataFiltering, Attributes) {
    auto r = make_stats_record("20240105_003_ss00.h5",
                               {{.width = 7, .arbdia = 10, .fl = {1, 2, 3}, .index = 1000}});
    EXPECT_EQ(*r->get_attribute_all_peaks("fl2_size", keys::pks), (std::vector<double>{2}));
    EXPECT_EQ(*r->get_attribute_all_peaks("pk_size", keys::pks), (std::vector<double>{1}));
    EXPECT_EQ(*r->get_attribute_all_peaks("pk_width", keys::filteredPeaks),
              (std::vector<double>{7}));
    // An unknown attribute throws here, although a filter on one is ignored; an unknown list key
    // gives an empty optional in the next check.
    EXPECT_THROW(r->get_attribute_all_peaks("bogus", keys::pks), std::invalid_argument);
    EXPECT_FALSE(r->get_peak_flx_array("nope").has_value());

    std::tm tm{};
    tm.tm_year = 124;
    tm.tm_mon = 0;
    tm.tm_mday = 5;
    tm.tm_hour = 14;
    tm.tm_min = 3;
    tm.tm_sec = 27;
    tm.tm_isdst = -1;
    // mktime reads the fields as local time and returns whole seconds, so the fraction is added
    // afterwards. Index 1000 is expected 0.001 s later, one microsecond per index step.
    const double t0 = static_cast<double>(std::mktime(&tm)) + 0.512;
    EXPECT_NEAR((*r->get_attribute_all_peaks("time", keys::pks))[0], t0 + 0.001, 1e-6);

    const double k = r->get_mesf_scaling(2);
    EXPECT_DOUBLE_EQ((*r->get_attribute_all_peaks("fl3_size", keys::pks, true))[0], 3 * k);

    const auto sc = r->get_scatter_data_items("pk_width", "fl1_size");
    EXPECT_EQ(sc.x_filt, (std::vector<double>{7}));
    EXPECT_EQ(sc.y_raw, (std::vector<double>{1}));
    EXPECT_TRUE(sc.x_neg.empty());
    EXPECT_EQ(sc.name, "20240105_003_ss00.h5");
}

TEST(DataFiltering, LaserPowerFactors) {
    auto r = make_stats_record("20240105_003_ss00.h5", {{}});
    r->set(keys::calculated_delivered_power, 10.0);
    for (double f : r->get_laser_power_factors())
        EXPECT_DOUBLE_EQ(f, 10.0);
    // Zero power is a special case with a neutral factor of 1; the curve below would give about
    // 0.84 at 0.
    r->set(keys::calculated_delivered_power, 0.0);
    for (double f : r->get_laser_power_factors())
        EXPECT_DOUBLE_EQ(f, 1.0);
    r->set(keys::calculated_delivered_power, 20.0);
    const double c1 = 0.0029684, c2 = 0.00016676, c3 = 0.10485369;
    auto f = [&](double x) { return c1 - (c1 - c2) * std::exp(-c3 * x); };
    // Doubling the power from 10 to 20 raises the factor only from 10 to about 13.2, because the
    // curve levels off.
    EXPECT_DOUBLE_EQ(r->get_laser_power_factors()[1], 10 * f(20) / f(10));
    EXPECT_DOUBLE_EQ(r->get_mesf_scaling(1), 3.29 / 50.0 / (10 * f(20) / f(10)));
}

TEST(DataFiltering, SpillMatricesAndCompensation) {
    auto a = make_stats_record("20240105_003_ss00.h5", {{.fl = {1, 2, 3}}});
    auto c = make_comb_record("20240105_cc01.h5", {a});
    Matrix3 spill;
    spill << 1.0, 0.18, 0.04, 0.009, 1.0, 0.213, 0.005, 0.029, 1.0;
    c->set_new_fl_s_matrix(spill);
    EXPECT_TRUE(a->matrix(keys::fl_s_matrix)->isApprox(spill));
    EXPECT_TRUE((*a->matrix(keys::fl_c_matrix) * spill).isIdentity(1e-12));

    // Compensation undoes the spill: spilled brightness comes back to the true one.
    const Eigen::RowVector3d truth(1.0, 2.0, 3.0);
    // An event is a row and the matrix multiplies from the right, so the first channel reads 1 + 2
    // x 0.009 + 3 x 0.005 = 1.033.
    const Eigen::RowVector3d spilled = truth * spill;
    auto b =
        make_stats_record("20240105_004_ss00.h5", {{.fl = {spilled(0), spilled(1), spilled(2)}}});
    b->set_new_fl_s_matrix(spill);
    const auto rows = *b->get_peak_flx_array(keys::pks, true, false);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(rows[0][static_cast<std::size_t>(i)], truth(i), 1e-12);

    Matrix3 singular;
    singular << 1, 2, 3, 1, 2, 3, 0, 0, 1;
    console::Capture cap;
    c->set_new_fl_s_matrix(singular);
    EXPECT_TRUE(cap.contains("AA Error: new_fl_s_matrix not invertible!"));
    // The fallback covers the inverse and the rejected matrix itself, on the component too, so
    // compensation then leaves values unchanged.
    EXPECT_TRUE(c->matrix(keys::fl_c_matrix)->isIdentity());
    EXPECT_TRUE(a->matrix(keys::fl_s_matrix)->isIdentity());
    // Without this, the earlier message would make the final check for no output fail.
    cap.clear();
    b->set_new_elec_s_matrix(singular);  // falls back silently
    EXPECT_TRUE(b->matrix(keys::elec_c_matrix)->isIdentity());
    EXPECT_TRUE(cap.lines().empty());
}

}  // namespace
}  // namespace vantorel
