/*
 * Checks how values become a concentration density over size bins (CSD) with count errors, and how
 * such CSDs are integrated, subtracted, added and transformed. The tests use small edge lists and
 * counts whose results can be worked out by hand. A sum can be made by counting the pooled values
 * again or from counts already taken per record; both ways are held to bit-equal results, so those
 * checks use exact equality instead of a tolerance. Value lists may hold NaN and are then compared
 * with a predicate that treats two NaNs as equal.
 */
#include "vantorel/vt_hist.h"

#include "vantorel/util/pynum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

namespace vantorel {
namespace {

using namespace vt_hist;

TEST(VtHist, DefaultAndAttributeEdges) {
    const auto e = get_bin_edges();
    // One edge at 0, then 367 edges from 10 upwards, each 1.01 / 0.99 times the one before: 10 *
    // 1.0202^366 is about 15105.7.
    ASSERT_EQ(e.size(), 368u);
    EXPECT_EQ(e[0], 0.0);
    EXPECT_EQ(e[1], 10.0);
    EXPECT_NEAR(e[2], 10.0 * 1.01 / 0.99, 1e-12);
    EXPECT_NEAR(e.back(), 15105.73, 0.01);
    const auto fl = get_bin_edges(std::nullopt, std::nullopt, "fl1_size");
    EXPECT_EQ(fl[1], 0.001);
    // The last edge is the first one to reach the limit of 100, so the edge before it must still
    // lie below.
    EXPECT_GE(fl.back(), 100.0);
    EXPECT_LT(fl[fl.size() - 2], 100.0);
    // The fourth argument raises the limit for the same attribute from 100 to 1e7.
    const auto mesf = get_bin_edges(std::nullopt, std::nullopt, "fl1_size", true);
    EXPECT_GE(mesf.back(), 1e7);
    EXPECT_LT(mesf[mesf.size() - 2], 1e7);
    EXPECT_GE(get_bin_edges(std::nullopt, std::nullopt, "pk_int").back(), 1e6);
    const auto eq = get_bin_edges(std::nullopt, 5.0);
    // 15000 / 5 = 3000 bins need 3001 edges.
    ASSERT_EQ(eq.size(), 3001u);
    EXPECT_EQ(eq[1], 5.0);
    EXPECT_EQ(eq.back(), 15000.0);
    // A width that does not divide the range: 15000 / 7 = 2142.9, so 2142 whole bins and 2143
    // edges.
    EXPECT_EQ(get_binEdges_equal(7, 15000.0).size(), 2143u);
}

TEST(VtHist, CountsCsdAndErrors) {
    const VantorelHist h({12, 12, 5000, 15105.73 * 2}, 0.5);
    const auto& e = h.binEdges;
    // A bin includes its lower edge, so the bin of 12 starts at the last edge not above 12, one
    // before what upper_bound finds.
    const std::size_t k =
        static_cast<std::size_t>(std::upper_bound(e.begin(), e.end(), 12.0) - e.begin()) - 1;
    const double w = e[k + 1] - e[k];
    // CSD is count / volume / bin width, here for the two values of 12; the errors scale in the
    // same way from the count error 1.57.
    EXPECT_DOUBLE_EQ(h.CSD[k], 2 / 0.5 / w);
    EXPECT_DOUBLE_EQ(h.CSDerr[k][0], 1.57 / 0.5 / w);
    EXPECT_DOUBLE_EQ(h.CSDerr[k][1], 1.57 / 0.5 / w);
    const double w0 = e[1] - e[0];
    EXPECT_EQ(h.CSD[0], 0.0);
    EXPECT_EQ(h.CSDerr[0][0], 0.0);
    // An empty bin still has an upper error, because a count of 0 has the error pair 0 and 1.148.
    EXPECT_DOUBLE_EQ(h.CSDerr[0][1], 1.148 / 0.5 / w0);
    // A value on the last edge is in the last bin; one beyond is not counted
    // but the count-based integral sees it.
    const VantorelHist last({e.back(), 1e9}, 1.0);
    EXPECT_GT(last.CSD.back(), 0.0);
    EXPECT_EQ(last.integrateCSD({0, 2e9}).count, 2);
}

TEST(VtHist, CountErrorTable) {
    // Counts of 0 to 3 have their own error pairs, lower first; 4 and 9 have the plain square root
    // on both sides.
    const std::vector<std::pair<double, ErrPair>> table = {{0, {0, 1.148}},   {1, {1, 1.36}},
                                                           {2, {1.57, 1.57}}, {3, {1.84, 1.84}},
                                                           {4, {2, 2}},       {9, {3, 3}}};
    for (const auto& [n, err] : table)
        EXPECT_EQ(nerr_of(n), err) << n;
}

TEST(VtHist, IntegralsByCountAndByBins) {
    const VantorelHist h({100.0}, 2.0);
    const auto one = h.integrateCSD({50, 150});
    EXPECT_DOUBLE_EQ(one.value, 0.5);
    // The pair for one count is 1 and 1.36; divided by the volume 2 it gives 0.5 and 0.68.
    EXPECT_DOUBLE_EQ(one.err[0], 0.5);
    EXPECT_DOUBLE_EQ(one.err[1], 0.68);
    EXPECT_EQ(one.count, 1);
    const auto none = h.integrateCSD({200, 300});
    EXPECT_EQ(none.value, 0.0);
    // No count in the range gives the value 0 but keeps an upper error of 1.148 / 2 = 0.574.
    EXPECT_DOUBLE_EQ(none.err[1], 0.574);
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(h.integrateCSD({150, 50}).count, 0);  // reversed range counts nothing

    // Bins: half of bin 2 adds half its value but its whole error.
    const std::vector<double> edges = {0, 1, 2, 3, 4};
    const std::vector<double> csd = {1, 2, 4, 8}, lo = {0.1, 0.2, 0.4, 0.8}, hi = lo;
    auto r = integrateCSD_from_components({1.0, 2.5}, edges, csd, lo, hi);
    EXPECT_DOUBLE_EQ(r[0], 2 + 4 * 0.5);
    // Bin errors add in quadrature: sqrt(0.04 + 0.16) = 0.447.
    EXPECT_DOUBLE_EQ(r[1], std::sqrt(0.2 * 0.2 + 0.4 * 0.4));
    // The bin that starts at 2.0 is not entered, so neither its value nor its error of 0.4 may
    // show up.
    r = integrateCSD_from_components({1.5, 2.0}, edges, csd, lo, hi);  // ends on the upper edge
    EXPECT_DOUBLE_EQ(r[0], 2 * 0.5);
    EXPECT_DOUBLE_EQ(r[1], 0.2);
    // Unlike the count-based integral above, this one puts reversed limits in order: half of bin
    // 0, then bins 1 and 2, gives 6.5.
    r = integrateCSD_from_components({3.0, 0.5}, edges, csd, lo, hi);  // swapped
    EXPECT_DOUBLE_EQ(r[0], 0.5 + 2 + 4);
    // A range beyond the edges and one of zero width give zero errors too, not the upper error of
    // an empty count.
    for (const auto& rg : {std::pair{5.0, 9.0}, std::pair{2.0, 2.0}}) {
        const auto z = integrateCSD_from_components(rg, edges, csd, lo, hi);
        EXPECT_EQ(z, (std::array<double, 3>{0, 0, 0}));
    }
}

TEST(VtHist, BackgroundSumsAndDifferences) {
    const std::vector<double> edges = {0, 10, 20, 30};
    const VantorelHist a({5, 15, 15, 25}, 1.0, {}, edges);
    // The same values as above, with one background value in the middle bin.
    const VantorelHist bg({5, 15, 15, 25}, 1.0, {15}, edges);
    // A background given to the constructor does not mark the CSD as subtracted, so its integral
    // below keeps a count.
    EXPECT_FALSE(bg.subtracted_CSD);
    EXPECT_DOUBLE_EQ(bg.CSD[1], 0.1);  // 2 - 1 counts over width 10
    // Count errors of sample and background add in quadrature: 1.57 for two counts and 1.36 for
    // one give 2.08, over the width 10.
    EXPECT_DOUBLE_EQ(bg.CSDerr[1][1], std::sqrt(1.57 * 1.57 + 1.36 * 1.36) / 10);
    EXPECT_EQ(bg.integrateCSD({0, 30}).count, 4);  // positive values counted

    const VantorelHist* self[2] = {&a, &a};
    const VantorelHist d = subtractCSD(a, a);
    EXPECT_TRUE(d.subtracted_CSD);
    EXPECT_EQ(d.volume, 1.0);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(d.CSD[i], 0.0);
        // The values cancel but the errors do not: two equal errors in quadrature give sqrt(2)
        // times one of them.
        EXPECT_DOUBLE_EQ(d.CSDerr[i][1], std::sqrt(2.0) * a.CSDerr[i][1]);
    }
    // With values cancelled bin by bin there is no list left to count or average, so count and
    // mean are both empty.
    EXPECT_FALSE(d.integrateCSD({0, 30}).count);
    EXPECT_FALSE(d.get_mean_csd({0, 30}));

    const VantorelHist b({1, 2, 3, 22}, 3.0, {}, edges);
    const VantorelHist* two[2] = {&a, &b};
    const VantorelHist s = addCSD(std::span<const VantorelHist* const>(two, 2));
    // Adding CSDs equals one CSD of all values in the summed volume: bin 0 holds 1 + 3 values, and
    // 4 / 4 / 10 = 0.1.
    const VantorelHist pooled({5, 15, 15, 25, 1, 2, 3, 22}, 4.0, {}, edges);
    EXPECT_EQ(s.CSD, pooled.CSD);
    EXPECT_EQ(s.volume, 4.0);
    const VantorelHist* mixed[2] = {&d, &a};
    const VantorelHist m = addCSD(std::span<const VantorelHist* const>(mixed, 2));
    EXPECT_TRUE(m.subtracted_CSD);
    // Once a subtracted CSD takes part, the densities are averaged instead of the values
    // recounted. Both volumes are 1, so the result is (0 + 0.1) / 2 = 0.05.
    EXPECT_DOUBLE_EQ(m.CSD[0], (0 + a.CSD[0]) / 2.0);
    (void)self;
}

// Many values are counted in blocks on several threads: the counts are those
// of one pass (values on edges, outside the edges, NaN, at the block seams),
// and a pooled sum of many records holds every value in record order.
TEST(VtHist, ManyValuesCountedInBlocksAsInOnePass) {
    const std::vector<double> edges = {1, 2, 4, 8, 16, 32};
    std::vector<double> vals;
    for (std::size_t i = 0; i < 300000; ++i) {
        const double v = static_cast<double>((i * 7919) % 4001) / 100.0;  // 0 .. 40
        // The NaN test comes first, so index 0, which meets both conditions, is NaN. Values below
        // 1 and above 32 fall outside the edges.
        vals.push_back(i % 997 == 0 ? std::nan("") : (i % 1013 == 0 ? edges[i % 6] : v));
    }
    const std::vector<double> one_pass = pynum::histogram_counts(vals, edges);
    EXPECT_EQ(count_in_bins(vals, edges), one_pass);
    // Lengths just around 65536 and one and a half times it, each compared with a single pass over
    // the same leading values.
    for (const std::size_t n : {65535u, 65536u, 65537u, 98304u}) {
        const std::span<const double> part(vals.data(), n);
        EXPECT_EQ(count_in_bins(part, edges), pynum::histogram_counts(part, edges)) << n;
    }

    std::vector<VantorelHist> records;
    std::vector<const VantorelHist*> ptrs;
    // Six slices of 50000 values cover the whole list in order, with volumes 0.5 to 5.5.
    for (std::size_t r = 0; r < 6; ++r)
        records.emplace_back(std::vector<double>(vals.begin() + static_cast<long>(r * 50000),
                                                 vals.begin() + static_cast<long>((r + 1) * 50000)),
                             0.5 + static_cast<double>(r), std::vector<double>{}, edges);
    // Pointers are taken only after the last record is in, since a growing vector moves its
    // elements.
    for (const auto& h : records)
        ptrs.push_back(&h);
    const VantorelHist sum = addCSD(ptrs);
    // The volumes are halves, which add up to 18 without rounding, so the densities can be
    // compared exactly.
    const VantorelHist pooled(vals, 0.5 + 1.5 + 2.5 + 3.5 + 4.5 + 5.5, {}, edges);
    EXPECT_EQ(sum.vals.size(), vals.size());
    EXPECT_TRUE(std::equal(sum.vals.begin(), sum.vals.end(), vals.begin(), vals.end(),
                           [](double a, double b) { return a == b || (a != a && b != b); }));
    EXPECT_EQ(sum.CSD, pooled.CSD);
    EXPECT_EQ(sum.CSDerr, pooled.CSDerr);

    // The same sum from each record's counts: the very same CSD, errors and
    // values, without counting the pooled values again.
    std::vector<BinCounts> counts;
    // Counts travel with the edges they were taken over, so that the sum can tell whether they
    // fit.
    for (const auto& h : records)
        counts.push_back({h.binEdges, count_in_bins(h.vals, h.binEdges)});
    std::vector<const BinCounts*> count_ptrs;
    for (const auto& c : counts)
        count_ptrs.push_back(&c);
    const VantorelHist counted = addCSD(ptrs, count_ptrs);
    EXPECT_EQ(counted.CSD, pooled.CSD);
    EXPECT_EQ(counted.CSDerr, pooled.CSDerr);
    EXPECT_EQ(counted.volume, pooled.volume);
    EXPECT_EQ(counted.xGrid, pooled.xGrid);
    EXPECT_FALSE(counted.subtracted_CSD);
    EXPECT_TRUE(std::equal(counted.vals.begin(), counted.vals.end(), vals.begin(), vals.end(),
                           [](double a, double b) { return a == b || (a != a && b != b); }));
}

// A sum from counts is the sum of the pooled values, counted over the first
// CSD's edges, also for CSDs whose edges differ from those (a record's edge
// moved to its smallest value), with counts over either edges, and when the
// counts cannot stand for a recount.
TEST(VtHist, SumFromCountsAsFromThePooledValues) {
    const std::vector<double> edges = {0, 10, 20, 30};
    const VantorelHist a({5, 15, 15, 25}, 1.0, {}, edges);
    // The value 40 is in this CSD's last bin but beyond a's last edge of 30, so a sum over a's
    // edges must leave it out.
    const VantorelHist b({1, 2, 3, 22, 40}, 3.0, {}, {0, 10, 20, 40});
    // Over its own edges this counts 0, 5, 2; over a's edges 7, 8 and 9.5 move down a bin, which
    // gives 3, 2, 2. NaN and 31 fall in no bin.
    const VantorelHist t({7, 8, 12, 10, 20, 30, std::nan(""), 9.5, 31}, 2.0, {}, {0, 7, 20, 30});
    const VantorelHist u({3, 3.5, 29, 30}, 0.5, {}, {3, 10, 20, 30});
    const VantorelHist d = subtractCSD(a, a);
    auto own = [](const VantorelHist& h) {
        return BinCounts{h.binEdges, count_in_bins(h.vals, h.binEdges)};
    };
    const BinCounts ca = own(a), cb = own(b), ct = own(t), cu = own(u);
    // t's and u's values over a's edges, as the sums keep them.
    const BinCounts ta{edges, counts_over_edges(edges, t, ct.counts)};
    const BinCounts ua{edges, counts_over_edges(edges, u, cu.counts)};
    EXPECT_EQ(ta.counts, count_in_bins(t.vals, edges));
    EXPECT_EQ(ua.counts, count_in_bins(u.vals, edges));
    // Counts that must not be used: too few for the edges, and the right number but over different
    // edges.
    const BinCounts short_counts{edges, {1, 2}};
    const BinCounts other_edges{{0, 1, 2, 3}, ca.counts};
    struct Case {
        const char* name;
        std::vector<const VantorelHist*> hists;
        std::vector<const BinCounts*> counts;
    };
    const std::vector<Case> cases = {
        {"same edges", {&a, &a}, {&ca, &ca}},
        {"a last edge moved", {&a, &b}, {&ca, &cb}},
        {"an inner edge moved", {&a, &t, &u}, {&ca, &ct, &cu}},
        {"counts over the first's edges", {&a, &t, &u}, {&ca, &ta, &ua}},
        {"the first CSD's edge moved", {&t, &a, &u}, {&ct, &ca, &cu}},
        {"background-subtracted", {&d, &a}, {&ca, &ca}},
        {"counts of another length", {&a, &a}, {&ca, &short_counts}},
        {"counts over other edges", {&a, &a}, {&ca, &other_edges}},
        {"a count missing", {&a, &a}, {&ca}},
        {"no counts", {&a, &a}, {&ca, nullptr}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sum without counts is the reference: usable counts may save work, unusable ones must
        // be passed over, and neither may change the result.
        const VantorelHist want = addCSD(c.hists);
        const VantorelHist got = addCSD(c.hists, c.counts);
        EXPECT_EQ(got.CSD, want.CSD);
        EXPECT_EQ(got.CSDerr, want.CSDerr);
        EXPECT_EQ(got.binEdges, want.binEdges);
        EXPECT_EQ(got.volume, want.volume);
        EXPECT_EQ(got.subtracted_CSD, want.subtracted_CSD);
        // The size has to match before the comparison below, which gets no end for the second list
        // and would read past it.
        ASSERT_EQ(got.vals.size(), want.vals.size());
        EXPECT_TRUE(std::equal(got.vals.begin(), got.vals.end(), want.vals.begin(),
                               [](double x, double y) { return x == y || (x != x && y != y); }));
    }
}

TEST(VtHist, MeanPlotExtentAndTransforms) {
    const std::vector<double> edges = {0, 10, 20, 30};
    const VantorelHist h({5, 15, 15, 25}, 1.0, {}, edges);
    const auto ms = h.get_mean_csd({0, 30});
    ASSERT_TRUE(ms);
    // The mean is that of the values themselves: (5 + 15 + 15 + 25) / 4 = 15.
    EXPECT_DOUBLE_EQ(ms->mean, 15.0);
    EXPECT_FALSE(h.get_mean_csd({0, 30}, true));
    EXPECT_FALSE(h.get_mean_csd({100, 200}));

    VantorelHist::FullDef def;
    def.binEdges = get_bin_edges();
    // 368 edges bound 367 bins, so the last bin has index 366.
    def.CSD.assign(367, 0.0);
    // With no filled bin the plot extent falls back to bin 58.
    EXPECT_EQ(VantorelHist(def).get_last_nonzero_bin(), 58u);
    def.CSD[99] = 1;
    // The extent is one past the last filled bin, except that it stops at 366 when the last bin
    // itself is filled, as below.
    EXPECT_EQ(VantorelHist(def).get_last_nonzero_bin(), 100u);
    EXPECT_EQ(VantorelHist(def).get_first_nonzero_bin(), 99u);
    def.CSD[366] = 1;
    EXPECT_EQ(VantorelHist(def).get_last_nonzero_bin(), 366u);

    const auto t = h.return_transformed_CSD_values(false, true);
    EXPECT_DOUBLE_EQ(t.y[1], 2.0);  // concentration per bin
    const auto sc = h.return_transformed_CSD_values(false, false, true);
    EXPECT_DOUBLE_EQ(*std::max_element(sc.y.begin(), sc.y.end()), 1.0);
    const auto v = h.return_transformed_CSD_values(true);
    // The weight is the sphere volume averaged over the bin, not taken at its middle: 4/3 pi (10^4
    // - 0^4) / 10 / 32, so d^3 / 8 averages 31.25 where the middle, 5, would give 15.6.
    EXPECT_DOUBLE_EQ(v.y[0], h.CSD[0] * 4.0 / 3.0 * M_PI * 1e4 / 10 / 32);
    EXPECT_EQ(h.CSD[0], 0.1);  // unchanged
}

TEST(VtHist, MakeValsFromCounts) {
    const std::vector<double> edges = {0, 10, 20};
    // Each count becomes that many copies of its bin's middle: two of 5 and one of 15.
    EXPECT_EQ(*make_vals_from_N(edges, std::vector<double>{2, 1}), (std::vector<double>{5, 5, 15}));
    // One count for two bins gives no list at all rather than a partial one.
    EXPECT_FALSE(make_vals_from_N(edges, std::vector<double>{1}));
}

}  // namespace
}  // namespace vantorel
