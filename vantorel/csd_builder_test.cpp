/*
 * Checks how the event lists of a measurement record turn into concentration histograms, using
 * small hand-made records whose bins, filters and totals can be worked out on paper. The two
 * helpers build those records; the tests then call the builders and compare values, edges,
 * integrals or formatted texts. One test takes the single-filter builder as the reference for the
 * builder of several filters at once, so the two have to change together. The later tests cover
 * pooling over records, titles, table cells, axis labels and database rows.
 */
#include "vantorel/csd_builder.h"

#include "tests/support/data_fixtures.h"
#include "vantorel/data_keys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace vantorel {
namespace {

using plot_routines::CsdOptions;
using plot_routines::get_csd_general;
using plot_routines::TempFilter;
using testing::make_stats_record;
using testing::PeakSpec;

// The measured volume divides the event counts, so tests choose it to get round concentrations: 4
// events in 0.001 come out as 4000.
DataPtr record(const std::vector<PeakSpec>& pks, double volume,
               const std::vector<PeakSpec>& neg = {},
               const std::string& name = "20240105_0012_ss01.h5") {
    auto r = make_stats_record(name, pks, neg);
    // Without filters the filtered lists are the full lists.
    r->set(keys::filteredPeaks, r->peaks(keys::pks));
    r->set(keys::filteredNegPeaks, r->peaks(keys::negpks));
    r->set(keys::measured_volume, volume);
    return r;
}

// Events that differ only in diameter; the other PeakSpec fields keep their defaults.
std::vector<PeakSpec> dias(std::initializer_list<double> d) {
    std::vector<PeakSpec> out;
    for (double v : d)
        out.push_back({.arbdia = v});
    return out;
}

TEST(CsdBuilder, TrimsTheLowestBinToTheSmallestValue) {
    auto r = record(dias({55, 60, 60, 300}), 0.001);
    auto h = get_csd_general(*r);
    ASSERT_TRUE(h);
    const auto defaults = vt_hist::get_bin_edges();
    ASSERT_EQ(h->binEdges.size(), defaults.size());
    // The trim moves the first edge above the smallest value down onto that value. upper_bound
    // finds this edge in the untrimmed list, and the number of edges stays the same, so one index
    // serves both lists.
    auto it = std::upper_bound(defaults.begin(), defaults.end(), 55.0);
    const std::size_t k = static_cast<std::size_t>(it - defaults.begin());
    EXPECT_EQ(h->binEdges[k], 55.0);
    const auto integral = h->integrateCSD({h->xGrid.front(), h->xGrid.back()});
    // All 4 events over the volume 0.001: the trimmed bin must still hold the event at 55, which
    // lies exactly on its lower edge.
    EXPECT_DOUBLE_EQ(integral.value, 4000.0);
    EXPECT_EQ(integral.count, 4);

    // trim: exact edge, no values, value above every edge: unchanged
    const std::vector<double> e{0, 10, 20, 30};
    const std::vector<double> none;
    for (const std::vector<double>& v :
         {std::vector<double>{10, 25}, none, std::vector<double>{31}})
        EXPECT_EQ(plot_routines::trim_bin_edges(e, v), e);
    // The smallest value is 12 and the first edge above it is 20, so 20 becomes 12. The bin from
    // 10 to 12 is then empty and the one from 12 to 30 takes both values.
    EXPECT_EQ(plot_routines::trim_bin_edges(e, std::vector<double>{12, 25}),
              (std::vector<double>{0, 10, 12, 30}));
}

TEST(CsdBuilder, FiltersAndBrightnessRules) {
    // FL1 brightness 0.05 fails the strict filter, 0.0501 passes; brightness 0
    // is dropped for a size attribute but kept for the diameter.
    std::vector<PeakSpec> ev{{.arbdia = 100, .fl = {0.05, 0, 0}},
                             {.arbdia = 120, .fl = {0.0501, 0, 0}},
                             {.arbdia = 140, .fl = {0.0, 0, 0}},
                             {.arbdia = 160, .fl = {-0.2, 0, 0}}};
    auto r = record(ev, 1.0);
    CsdOptions o;
    // The lower limit is exclusive: 0.05 is not above 0.05, so of the four events just the one at
    // diameter 120 is left.
    o.temp_filter_tuple = TempFilter{"fl1_size", 0.05, 1000000};
    auto h = get_csd_general(*r, o);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->vals, (std::vector<double>{120}));

    CsdOptions fl;
    fl.x_attr = "fl1_size";
    auto hf = get_csd_general(*r, fl);
    ASSERT_TRUE(hf);
    // With a brightness on the x axis the events at 0.0 and -0.2 are dropped. No filter is set
    // here, so 0.05 stays.
    EXPECT_EQ(hf->vals, (std::vector<double>{0.05, 0.0501}));
    // Trimming works on the low end, so the last edge must equal the last default edge for the
    // same attribute.
    EXPECT_EQ(hf->binEdges.back(),
              vt_hist::get_bin_edges(std::nullopt, std::nullopt, "fl1_size").back());
    EXPECT_EQ(get_csd_general(*r)->vals.size(), 4u);

    CsdOptions bad;
    // A list name the record does not have gives an empty result, not an exception.
    bad.pk_key = "somePeaks";
    EXPECT_FALSE(get_csd_general(*r, bad));
}

TEST(CsdBuilder, BackgroundTakesTheSameTemporaryFilter) {
    std::vector<PeakSpec> neg{{.arbdia = 100, .fl = {0.01, 0, 0}},
                              {.arbdia = 200, .fl = {0.5, 0, 0}}};
    auto r = record({{.arbdia = 100, .fl = {0.5, 0, 0}}}, 1.0, neg);
    CsdOptions o;
    o.bkd_sub = true;
    // The background event with brightness 0.01 fails the limit of 0.02 and the one with 0.5
    // passes, which leaves the diameter 200.
    o.temp_filter_tuple = TempFilter{"fl1_size", 0.02, 1000000};
    auto h = get_csd_general(*r, o);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->bkd_vals, (std::vector<double>{200}));
    // Asking for the background here stores its values beside the CSD; the CSD itself is not
    // marked as a difference.
    EXPECT_FALSE(h->subtracted_CSD);
    o.pk_key = "pks";
    EXPECT_EQ(plot_routines::background_list_of("pks"), "negpks");
    EXPECT_EQ(plot_routines::background_list_of("baseline_peaks"), "filteredNegPeaks");
}

// The CSDs of several filters built at once equal the one-by-one CSDs, field
// for field: no filter, filters on each channel, a filter nothing passes, a
// size attribute (its non-positive values dropped), with and without the
// background, and a list or record that gives no CSD.
TEST(CsdBuilder, SeveralFiltersAtOnceEqualOneByOne) {
    std::vector<PeakSpec> ev, neg;
    for (int i = 0; i < 60; ++i) {
        // Runs from -0.01 to 0.05 in a cycle of seven, so the first channel has events on both
        // sides of the 0.02 limit as well as non-positive ones, and none reaches the filter from 5
        // to 6.
        const double f = 0.01 * (i % 7) - 0.01;
        ev.push_back({.arbdia = 40.0 + 7.5 * i, .fl = {f, 0.2 - f, (i % 3) * 0.03}});
        if (i % 4 == 0) neg.push_back({.arbdia = 45.0 + 5 * i, .fl = {f, f, f}});
    }
    auto r = record(ev, 0.002, neg);
    const std::vector<std::optional<TempFilter>> filters{
        std::nullopt,
        TempFilter{"fl1_size", 0.02, 1e6},
        TempFilter{"fl2_size", 0.02, 1e6},
        TempFilter{"fl3_size", 0.02, 1e6},
        TempFilter{"fl1_size", 5, 6},
        TempFilter{"pk_arbdia", 100, 300},
    };
    // The values are compared exactly, without a tolerance: both ways have to do the same
    // arithmetic in the same order. A failed ASSERT leaves just this lambda, so the remaining
    // combinations still run.
    auto same = [](const std::optional<VantorelHist>& a, const std::optional<VantorelHist>& b) {
        ASSERT_EQ(a.has_value(), b.has_value());
        // Both are empty at this point, which counts as equal, and there is nothing to
        // dereference.
        if (!a) return;
        EXPECT_EQ(a->vals, b->vals);
        EXPECT_EQ(a->bkd_vals, b->bkd_vals);
        EXPECT_EQ(a->binEdges, b->binEdges);
        EXPECT_EQ(a->CSD, b->CSD);
        EXPECT_EQ(a->CSDerr, b->CSDerr);
        EXPECT_EQ(a->volume, b->volume);
    };
    for (const std::string x_attr : {"pk_arbdia", "fl2_size"})
        for (const bool bkd : {false, true})
            for (const std::string list : {"filteredPeaks", "pks", "somePeaks"}) {
                SCOPED_TRACE(x_attr + (bkd ? " with background " : " ") + list);
                CsdOptions o;
                o.x_attr = x_attr;
                o.bkd_sub = bkd;
                o.pk_key = list;
                // The options carry no filter of their own in this call; the loop below sets one
                // only afterwards, for the one-by-one builds.
                const auto all = plot_routines::get_csd_general_filtered(*r, o, filters);
                ASSERT_EQ(all.size(), filters.size());
                for (std::size_t k = 0; k < filters.size(); ++k) {
                    o.temp_filter_tuple = filters[k];
                    same(all[k], get_csd_general(*r, o));
                }
            }
    // A raw record still yields one entry per filter, each of them empty.
    VantorelData raw;
    raw.set(keys::datatype, std::string("raw"));
    for (const auto& h : plot_routines::get_csd_general_filtered(raw, CsdOptions{}, filters))
        EXPECT_FALSE(h);
}

TEST(CsdBuilder, PlotModesPoolOrSubtract) {
    auto a = record(dias({100, 110}), 1.0, dias({100}));
    auto b = record(dias({100, 120, 130}), 3.0);
    plot_routines::CsdForPlotOptions o;
    o.bin_edges = vt_hist::get_bin_edges();
    const std::vector<DataPtr> list{a, b};
    // Mode 0 looks at the given record alone (2 events), while mode 2 pools the list: 2 + 3 = 5
    // events over a volume of 1 + 3 = 4.
    auto single = plot_routines::get_csd_general_for_plot(a.get(), list, 0, o);
    EXPECT_EQ(single.vals.size(), 2u);
    auto pooled = plot_routines::get_csd_general_for_plot(a.get(), list, 2, o);
    EXPECT_EQ(pooled.vals.size(), 5u);
    EXPECT_DOUBLE_EQ(pooled.volume, 4.0);
    o.bkd_sub = true;
    auto diff = plot_routines::get_csd_general_for_plot(a.get(), list, 2, o);
    EXPECT_TRUE(diff.subtracted_CSD);
    // A difference of two CSDs has no event count, so the integral must leave the count unset
    // rather than report a number.
    EXPECT_FALSE(diff.integrateCSD({50, 200}).count);
}

TEST(CsdBuilder, TitleAndConcentrationTexts) {
    auto a = record(dias({100}), 1.0);
    EXPECT_EQ(plot_routines::make_CSD_plot_titlestr(a.get(), 0, false), "20240105_0012_ss01.h5");
    EXPECT_EQ(plot_routines::make_CSD_plot_titlestr(a.get(), 1, true),
              "Multi-mode CSD; Background Subtracted");
    EXPECT_EQ(plot_routines::make_CSD_plot_titlestr(a.get(), 2, false), "Combined CSD");
    // An unknown mode gives an empty title.
    EXPECT_EQ(plot_routines::make_CSD_plot_titlestr(a.get(), 5, false), "");

    // The counting error of 1234 events in a volume of 1e-6: sqrt(1234) / 1234 is 0.02847, shown
    // as 2.8%.
    const double s = std::sqrt(1234.0) / 1e-6;
    EXPECT_EQ(plot_routines::conc_str(1.234e9, {s, s}, 1234, false),
              "1.2E+09 /mL +/- 2.8% (N = 1234)");
    // A zero concentration must not be used as a divisor: the relative error is printed as 0.0%,
    // and the N part is absent.
    EXPECT_EQ(plot_routines::conc_str(0, {0, 0.5}, 0, true), "0.0E+00 /mL +/- 0.0%");

    const auto row = plot_routines::get_conc_table_row_list("FL1+", 0.25, 1.234e9, {s, s}, 1234);
    EXPECT_EQ(row, (std::array<std::string, 5>{"FL1+", "25.0%", "1.2E+09", "2.8%", "1234"}));
    // In the table, unlike in the text above, a zero concentration shows N/A as its uncertainty; a
    // missing fraction shows N/A too.
    const auto zero =
        plot_routines::get_conc_table_row_list("All (VUZU)", std::nullopt, 0, {0, 1}, 0);
    EXPECT_EQ(zero, (std::array<std::string, 5>{"All (VUZU)", "N/A", "0.0E+00", "N/A", "0"}));
    // With the last argument set, the count cell reads N/A even though a count of 3 is given.
    EXPECT_EQ(plot_routines::get_conc_table_row_list("x", 1.0, 5, {1, 1}, 3, true)[4], "N/A");
}

TEST(CsdBuilder, YLabels) {
    EXPECT_EQ(vt_hist::get_ylabel_str(), "Concentration\n(Particles/mL/nm)");
    EXPECT_EQ(vt_hist::get_ylabel_str(true), "Concentration\n(Particles/mL)");
    // The exponent keeps its markup in this text; the plot model replaces it by a plain character.
    EXPECT_EQ(vt_hist::get_ylabel_str(false, true), "Particle Volume\n(nm$^{3}$/mL/nm)");
    EXPECT_EQ(vt_hist::get_ylabel_str(false, false, true),
              "Calculated Scattering Intensity (A.U.)");
}

TEST(CsdBuilder, DatabaseRowsOfTheFilteredEvents) {
    auto r = record(dias({100, 100, 200}), 0.5);
    auto builder = plot_routines::make_db_csd_builder();
    const CsdRows rows = builder(*r);
    // One row per bin, hence one fewer than there are edges.
    ASSERT_EQ(rows.diameter.size(), vt_hist::get_bin_edges().size() - 1);
    double total = 0;
    for (std::size_t i = 0; i < rows.csd_value.size(); ++i)
        total += rows.csd_value[i] * rows.bin_width[i];
    // The rows hold densities per unit of width, so value times width summed over the bins gives
    // back 3 events / 0.5 = 6. The tolerance covers the rounding of dividing and multiplying
    // again.
    EXPECT_NEAR(total, 6.0, 1e-9);
    EXPECT_EQ(rows.neg_err.size(), rows.pos_err.size());
}

}  // namespace
}  // namespace vantorel
