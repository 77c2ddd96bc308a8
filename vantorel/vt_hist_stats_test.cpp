// Range statistics: integral, Gaussian fit, D10/D50/D90.
#include "tests/support/test_support.h"
#include "vantorel/vt_hist_d10d50d90.h"
#include "vantorel/vt_hist_fit.h"
#include "vantorel/vt_hist_integral.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantorel {
namespace {

// The empty third constructor argument is the background list, so nothing is subtracted and the
// CSD comes from the values alone.
std::shared_ptr<const VantorelHist> hist(std::vector<double> vals, double vol,
                                         std::vector<double> edges = {}) {
    return std::make_shared<VantorelHist>(std::move(vals), vol, std::vector<double>{},
                                          std::move(edges));
}

TEST(HistIntegral, OrdersTheRangeAndLabels) {
    std::vector<double> v(1234, 150.0);
    // The limits go in reversed; the checks below need them stored in rising order.
    vantorelHistIntegral a(hist(v, 1.0e-6), 300, 100);
    EXPECT_EQ(a.fitx1, 100);
    EXPECT_EQ(a.fitx2, 300);
    // 1234 values in a volume of 1e-6 give 1234 / 1e-6 = 1.234e9.
    EXPECT_DOUBLE_EQ(a.int_CSD(), 1.234e9);
    EXPECT_EQ(a.int_CSD_N(), 1234);
    // The error of this count is its square root: sqrt(1234) = 35.1, and 35.1 / 1234 = 2.8 %.
    EXPECT_EQ(a.label_text(), "1.2E+09 /mL +/- 2.8%  (N = 1234)");

    // A difference has no count: no parenthesis.
    auto h = hist(v, 1.0e-6);
    // Subtracting an empty CSD is enough to lose the count: the subtraction itself decides, not
    // how much it takes away.
    auto d = std::make_shared<VantorelHist>(vt_hist::subtractCSD(*h, *hist({}, 1.0e-6)));
    vantorelHistIntegral b(d, 100, 300);
    EXPECT_EQ(b.label_text().find("N ="), std::string::npos);
}

TEST(HistIntegral, VolumeWeightedUnit) {
    // The factor for volume weighting applies before formatting: 2e16 * 1e-19 = 2e-3.
    EXPECT_EQ(vt_hist_integral::conc_text(2e16, {0, 0}, true), "2.0E-03 % (v/v) +/- 0.0%");
    EXPECT_EQ(vt_hist_integral::relative_error(0, {1, 1}), 0);
}

TEST(HistFit, MatchesTheReferenceFit) {
    const auto g = testing::load_golden_json("vt_hist_fit.json");
    auto h = hist(g["values"].get<std::vector<double>>(), g["volume"].get<double>(),
                  g["edges"].get<std::vector<double>>());
    for (const auto& c : g["fits"]) {
        SCOPED_TRACE(c.dump().substr(0, 60));
        vantorelHistFit f(h, c["x1"], c["x2"], c["vnorm"]);
        EXPECT_EQ(f.binInd1, c["binInd1"].get<std::size_t>());
        EXPECT_EQ(f.binInd2, c["binInd2"].get<std::size_t>());
        for (int i = 0; i < 3; ++i) {
            // Both tolerances scale with the parameter, so large and small ones are held to the
            // same relative accuracy; the start values are held tighter than the fitted ones.
            EXPECT_NEAR(f.p0[i], c["p0"][i].get<double>(), 1e-9 * std::abs(f.p0[i]));
            EXPECT_NEAR(f.fitpars[i], c["fitpars"][i].get<double>(),
                        1e-6 * std::abs(c["fitpars"][i].get<double>()));
        }
        EXPECT_NEAR(f.pcv, c["pcv"].get<double>(), 1e-5);
        // The drawn curve gets ten points per data point but at least 50: 4 data points give 50, 8
        // give 80.
        EXPECT_EQ(f.fitFuncX.size(), std::max<std::size_t>(50, 10 * f.xdata.size()));
        // Exact equality: the curve has to start and end on the limits themselves, without
        // rounding from the steps between.
        EXPECT_EQ(f.fitFuncX.front(), f.fitx1);
        EXPECT_EQ(f.fitFuncX.back(), f.fitx2);
    }
}

TEST(HistFit, LabelAndFailures) {
    // Decimals shrink as the mean grows: three for 0.5, two for 5.25, one for 125.6.
    EXPECT_EQ(vt_hist_fit::mean_text(0.5), "0.500");
    EXPECT_EQ(vt_hist_fit::mean_text(5.25), "5.25");
    EXPECT_EQ(vt_hist_fit::mean_text(125.6), "125.6");

    const auto g = testing::load_golden_json("vt_hist_fit.json");
    auto h = hist(g["values"].get<std::vector<double>>(), g["volume"].get<double>(),
                  g["edges"].get<std::vector<double>>());
    vantorelHistFit f(h, 100, 210);
    const std::string text = f.label_text("a_ss01.h5");
    // The file name has nine characters, so ten include the line break after it.
    EXPECT_EQ(text.substr(0, 10), "a_ss01.h5\n");
    EXPECT_NE(text.find("\nMean: 150.2\nCV: 19.1 %\nN: "), std::string::npos) << text;
    // Too few points in the range.
    EXPECT_THROW(vantorelHistFit(h, 150, 151), std::runtime_error);
}

TEST(D10D50D90, TenValues) {
    std::vector<double> v{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    vantorelHistD10D50D90 d(hist(v, 1.0), 0, 20);
    // Percentiles interpolate between the sorted values: D10 lies at position 0.1 * 9 = 0.9,
    // between 1 and 2, which gives 1.9.
    EXPECT_NEAR(*d.d10, 1.9, 1e-12);
    EXPECT_NEAR(*d.d50, 5.5, 1e-12);
    EXPECT_NEAR(*d.d90, 9.1, 1e-12);
    // The dimer size is D50 times the cube root of 2, 5.5 * 1.26 = 6.93. Four of the ten values (7
    // to 10) lie above it, so agg_pct is the fraction 0.4, not 40.
    EXPECT_NEAR(*d.d_dimer, 6.93, 0.005);
    EXPECT_NEAR(*d.agg_pct, 0.4, 1e-12);
    EXPECT_EQ(d.fine_x_grid.size(), 101u);
    EXPECT_EQ(d.label_text("f.h5"),
              "f.h5\nConc.: 1.0E+01 /mL +/- 31.6% \nD10: 1.9\nD50: 5.5\nD90: 9.1\nN: 10");
    // No value in the range: no D values.
    vantorelHistD10D50D90 e(hist(v, 1.0), 50, 60);
    EXPECT_FALSE(e.d50);
    EXPECT_NE(e.label_text().find("D50: N/A"), std::string::npos);
}

TEST(D10D50D90, MatchesTheReference) {
    const auto g = testing::load_golden_json("vt_hist_fit.json");
    const auto edges = g["edges"].get<std::vector<double>>();
    const double vol = g["volume"];
    auto h = hist(g["values"].get<std::vector<double>>(), vol, edges);
    // Dereferences every D value, so the range of a reference case must hold data.
    auto check = [](const vantorelHistD10D50D90& d, const nlohmann::json& c) {
        EXPECT_NEAR(*d.d10, c["d10"].get<double>(), 1e-9);
        EXPECT_NEAR(*d.d50, c["d50"].get<double>(), 1e-9);
        EXPECT_NEAR(*d.d90, c["d90"].get<double>(), 1e-9);
        EXPECT_NEAR(*d.d_dimer, c["d_dimer"].get<double>(), 1e-9);
        EXPECT_NEAR(*d.agg_pct, c["agg_pct"].get<double>(), 1e-12);
    };
    for (const auto& c : g["d_values"])
        check(vantorelHistD10D50D90(h, c["x1"], c["x2"]), c);
    auto b = hist(g["background"].get<std::vector<double>>(), vol, edges);
    auto diff = std::make_shared<VantorelHist>(vt_hist::subtractCSD(*h, *b));
    for (const auto& c : g["d_difference"]) {
        vantorelHistD10D50D90 d(diff, c["x1"], c["x2"]);
        check(d, c);
        // A difference can have negative bins, so the rising order of the D values is checked on
        // its own.
        EXPECT_LE(*d.d10, *d.d50);
        EXPECT_LE(*d.d50, *d.d90);
        EXPECT_EQ(d.fine_x_grid.size(), 1001u);
        EXPECT_EQ(d.label_text().find("N:"), std::string::npos);
    }
}

}  // namespace
}  // namespace vantorel
