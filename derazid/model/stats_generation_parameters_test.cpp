/*
 * Checks the starting values, the threshold setters, the number parser and the fit-width rule.
 * Doubles are compared exactly, because the expected values are either the same literals or
 * products without rounding. The width tests look at both the returned array and the stored
 * fields, since one call must set both alike.
 */
#include "derazid/model/stats_generation_parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using derazid::FitWidthInputs;
using derazid::StatsGenerationParameters;
using Widths = std::array<double, 4>;

TEST(StatsGenerationParameters, InitialValues) {
    const StatsGenerationParameters p;
    EXPECT_EQ(p.minSigma(), 3.0);
    EXPECT_EQ(p.absThreshold(), 7.5e-05);
    EXPECT_EQ(p.absNegThreshold(), 7.5e-05);
    EXPECT_EQ(p.currentNoiseMeasurement(), std::make_pair(0.0, 0.0));
    EXPECT_EQ(p.currentAutoTT(), std::make_pair(0.0, 0.0));
    EXPECT_EQ(p._fit_width, 0.0);
    EXPECT_EQ(p._fit_width_fl3, 0.0);
    EXPECT_TRUE(p._use_default_fit_width);
    EXPECT_TRUE(p.applyDefaultPeakFilters());
}

TEST(StatsGenerationParameters, ThresholdSettersTakeNumbersAndText) {
    StatsGenerationParameters p;
    // The text overload must reach both thresholds, just as the numeric one does.
    p.set_absThreshold("1.5e-4");
    EXPECT_EQ(p.absThreshold(), 0.00015);
    EXPECT_EQ(p.absNegThreshold(), 0.00015);
    p.set_absThreshold(2e-4);
    EXPECT_EQ(p.absNegThreshold(), 2e-4);
    // The negative threshold alone leaves the positive one.
    p.set_absNegThreshold(5e-5);
    EXPECT_EQ(p.absThreshold(), 2e-4);
    EXPECT_EQ(p.absNegThreshold(), 5e-5);

    p.set_minSigma(" 4.5\n");
    EXPECT_EQ(p.minSigma(), 4.5);
    // The int converts to double, so this takes the numeric overload and no parsing is involved.
    p.set_minSigma(5);
    EXPECT_EQ(p.minSigma(), 5.0);

    // Refused text leaves both thresholds as they were.
    EXPECT_THROW(p.set_absThreshold("1.5e-4x"), std::invalid_argument);
    // The two thresholds differ at this point, so a refused text that still wrote one value to
    // both would show up here.
    EXPECT_EQ(p.absThreshold(), 2e-4);
    EXPECT_EQ(p.absNegThreshold(), 5e-5);
    EXPECT_THROW(p.set_minSigma(""), std::invalid_argument);
    EXPECT_EQ(p.minSigma(), 5.0);
}

TEST(StatsGenerationParameters, TextIsReadLikePythonFloat) {
    const double inf = std::numeric_limits<double>::infinity();
    // Out-of-range exponents are not errors: 1e400 becomes infinity and 1e-400 becomes 0.
    // Underscores may separate digits in the exponent as well, so 1_0e1_0 is 10 times 10 to the
    // 10th, or 1e11.
    const struct {
        const char* text;
        double value;
    } good[] = {
        {"3", 3.0},     {"  -2.5  ", -2.5},  {"+.5", 0.5},        {"5.", 5.0},
        {"1e-4", 1e-4}, {"1E+3", 1000.0},    {"1_000.5", 1000.5}, {"\t7\r\n", 7.0},
        {"inf", inf},   {"-Infinity", -inf}, {"1e400", inf},      {"1e-400", 0.0},
        {"007", 7.0},   {"1_0e1_0", 1e11},
    };
    for (const auto& g : good)
        EXPECT_EQ(derazid::parse_python_float(g.text), g.value) << g.text;
    // NaN is unequal even to itself, so these two cannot go into the table above, which compares
    // with EXPECT_EQ.
    EXPECT_TRUE(std::isnan(derazid::parse_python_float("NaN")));
    EXPECT_TRUE(std::isnan(derazid::parse_python_float(" -nan ")));

    // C's strtod would accept 0x10 and nan(1), and would stop quietly after the valid start of 1,5
    // or infx. Python's float refuses them, as it does an underscore that is not between two
    // digits.
    for (const char* bad : {"", "   ", ".", "e5", "1e", "1e+", "abc", "1,5", "0x10", "1__0", "_1",
                            "1_", "1._5", "nan(1)", "infx", "1 2", "--1", "+"}) {
        EXPECT_THROW(derazid::parse_python_float(bad), std::invalid_argument) << bad;
    }
}

TEST(StatsGenerationParameters, FitWidthsFromRecordEstimates) {
    // A VUZU mean of 12.5 gives 4 * 12.5 = 50, and the fluorescence means 20, 30 and 40 give ten
    // times their value. The means differ by channel, so a mix-up of channels would change the
    // result. The remaining cases have no usable mean and fall back to 400 and 1200.
    const struct {
        const char* what;
        FitWidthInputs in;
        Widths expected;
    } cases[] = {
        {"VUZU estimate only",
         {"raw", std::vector<double>{1000, 12.5, 3}, {}, {}, {}},
         {50.0, 1200.0, 1200.0, 1200.0}},
        {"all estimates",
         {"raw", std::vector<double>{1000, 12.5, 3}, std::vector<double>{10, 20.0, 1},
          std::vector<double>{10, 30.0, 1}, std::vector<double>{10, 40.0, 1}},
         {50.0, 200.0, 300.0, 400.0}},
        {"mean of 0",
         {"raw", std::vector<double>{1000, 0.0, 3}, {}, {}, {}},
         {400.0, 1200.0, 1200.0, 1200.0}},
        {"negative and too short",
         {"raw", std::vector<double>{5}, std::vector<double>{1, -3.0}, {}, {}},
         {400.0, 1200.0, 1200.0, 1200.0}},
        {"NaN mean",
         {"raw", std::vector<double>{1, std::nan("")}, {}, {}, {}},
         {400.0, 1200.0, 1200.0, 1200.0}},
    };
    for (const auto& c : cases) {
        // A fresh object for each case, because the call stores its widths and would carry them
        // into the next one.
        StatsGenerationParameters p;
        const auto w = p.get_fit_width_from_data(c.in);
        ASSERT_TRUE(w.has_value()) << c.what;
        EXPECT_EQ(*w, c.expected) << c.what;
        EXPECT_EQ((Widths{p._fit_width, p._fit_width_fluor, p._fit_width_fl2, p._fit_width_fl3}),
                  c.expected)
            << c.what;
    }
}

TEST(StatsGenerationParameters, FitWidthsWithoutDefaultsOrRawRecord) {
    StatsGenerationParameters p;
    p._use_default_fit_width = false;
    p._fit_width = 80.0;
    // The record has a usable mean that would give 50 with defaults on, so a result of 80 shows
    // that the estimate was ignored.
    const FitWidthInputs raw{"raw", std::vector<double>{1000, 12.5, 3}, {}, {}, {}};
    EXPECT_EQ(p.get_fit_width_from_data(raw), (Widths{80.0, 80.0, 80.0, 80.0}));
    EXPECT_EQ(p._fit_width_fl2, 80.0);

    // Four different widths, so that overwriting or swapping any of them would be noticed.
    StatsGenerationParameters q;
    q._fit_width = 1.0;
    q._fit_width_fluor = 2.0;
    q._fit_width_fl2 = 3.0;
    q._fit_width_fl3 = 4.0;
    for (const char* type : {"stats", "comb", ""}) {
        const FitWidthInputs in{type, std::vector<double>{1000, 12.5, 3}, {}, {}, {}};
        EXPECT_FALSE(q.get_fit_width_from_data(in).has_value()) << type;
        EXPECT_EQ((Widths{q._fit_width, q._fit_width_fluor, q._fit_width_fl2, q._fit_width_fl3}),
                  (Widths{1.0, 2.0, 3.0, 4.0}));
    }
}
