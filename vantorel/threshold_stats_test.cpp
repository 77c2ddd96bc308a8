/*
 * Checks region counts, fractions, concentrations, medians and label texts against small data sets
 * that can be worked out by hand. The counting cases pass x and y values through region_stats or
 * region_median with a threshold, while the text cases give fixed numbers straight to the
 * formatters. Thresholds and volumes are picked so that the expected values follow from a simple
 * division.
 */
#include "vantorel/threshold_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace ts = vantorel::threshold_stats;
using ts::ToolKind;

namespace {
// NaN compares unequal even to itself, so a NaN result is tested with std::isnan and not with an
// equality check.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

TEST(ThresholdToolStats, QuadrantWorkedCase) {
    // 100 included events: 12 upper right, 30 upper left, 40 lower left, 18 lower right.
    std::vector<double> x, y;
    // Pushing to both vectors keeps them equally long, so index i is the same event in x and y.
    auto add = [&](int n, double xv, double yv) {
        for (int i = 0; i < n; ++i) {
            x.push_back(xv);
            y.push_back(yv);
        }
    };
    add(12, 5, 5);
    add(30, 1, 5);
    add(40, 1, 1);
    add(18, 5, 1);
    const auto s = ts::region_stats(ToolKind::Quadrant, x, y, 2.0, 2.0, 1e-6);
    ASSERT_EQ(s.size(), 4u);
    // 12 events in 1e-6 mL give 12 / 1e-6 = 1.2e7 per mL, and 12 of 100 events give the fraction
    // 0.12.
    EXPECT_DOUBLE_EQ(s[0].concentration, 1.2e7);
    EXPECT_DOUBLE_EQ(s[0].fraction, 0.12);
    EXPECT_EQ(ts::region_label(s[0]), "1.2E+07/mL (12.0%)");
    EXPECT_EQ(s[1].count, 30);
    EXPECT_EQ(s[2].count, 40);
    EXPECT_EQ(s[3].count, 18);
}

TEST(ThresholdToolStats, EventsOnALineOrNotANumberLieInNoRegion) {
    struct Case {
        ToolKind kind;
        double x, y;
        int region;
    };
    const Case cases[] = {
        {ToolKind::Quadrant, 2.0, 3.0, -1},   {ToolKind::Quadrant, 3.0, 2.0, -1},
        {ToolKind::Quadrant, kNaN, 3.0, -1},  {ToolKind::Quadrant, 3.0, 3.0, 0},
        {ToolKind::Quadrant, 1.0, 3.0, 1},    {ToolKind::Quadrant, 1.0, 1.0, 2},
        {ToolKind::Quadrant, 3.0, 1.0, 3},    {ToolKind::OverUnder, 0.0, 2.0, -1},
        {ToolKind::OverUnder, kNaN, 2.5, 0},  {ToolKind::OverUnder, 0.0, 1.5, 1},
        {ToolKind::OverUnder, 0.0, kNaN, -1}, {ToolKind::LeftRight, 2.0, 0.0, -1},
        {ToolKind::LeftRight, 2.5, kNaN, 0},  {ToolKind::LeftRight, 1.5, 0.0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ts::region_of(c.kind, c.x, c.y, 2.0, 2.0), c.region) << c.x << "," << c.y;

    // Counts need not sum to the number of included events; the fraction's
    // denominator stays the number of included events.
    const std::vector<double> y{1.0, 2.0, 3.0, kNaN};
    // Over-under reads y alone, so x may be empty and X = 0 plays no part. Of the four values 3.0
    // is over, 1.0 is under, 2.0 lies on the line and NaN is in no region: fraction 1 / 4,
    // concentration 1 / 2e-6 = 5e5.
    const auto s = ts::region_stats(ToolKind::OverUnder, {}, y, 0, 2.0, 2e-6);
    EXPECT_EQ(s[0].count, 1);
    EXPECT_EQ(s[1].count, 1);
    EXPECT_DOUBLE_EQ(s[0].fraction, 0.25);
    EXPECT_DOUBLE_EQ(s[0].concentration, 5e5);
}

TEST(ThresholdToolStats, EmptyDataSetAndMissingVolume) {
    // Without events the fraction would be 0 / 0, so a plain 0 is expected instead; the
    // concentration is 0 because the volume is valid.
    const auto empty = ts::region_stats(ToolKind::Quadrant, {}, {}, 1, 1, 1e-6);
    for (const auto& s : empty) {
        EXPECT_EQ(s.count, 0);
        EXPECT_EQ(s.fraction, 0.0);
        EXPECT_EQ(s.concentration, 0.0);
    }
    EXPECT_TRUE(std::isnan(ts::make_stat(3, 10, 0.0).concentration));
    EXPECT_TRUE(std::isnan(ts::make_stat(3, 10, kNaN).concentration));
}

TEST(ThresholdToolStats, Texts) {
    struct Case {
        double v;
        const char* text;
    };
    const Case cases[] = {
        {0.5, "0.500"}, {12, "12.0"}, {1234, "1.23e+03"}, {0.0000123, "1.23e-05"}};
    for (const auto& c : cases)
        EXPECT_EQ(ts::format_threshold(c.v), c.text);
    EXPECT_EQ(ts::quadrant_vertical_text(0.5, "V"), " 0.500 V\n FL+");
    EXPECT_EQ(ts::quadrant_horizontal_text(12, "ERF"), "FL+\n12.0 ERF");
    // Empty units still leave the space that follows the number.
    EXPECT_EQ(ts::quadrant_vertical_text(0.5, ""), " 0.500 \n FL+");
    EXPECT_EQ(ts::over_under_text(3, "V"), "3.00 V");
    EXPECT_EQ(ts::left_right_text(3, "V"), " FL+\n 3.00 V");

    const std::vector<double> x{1, 2, 5, 7, 9, 11};
    // Right of 4: 5, 7, 9, 11 -> median 8; nothing left of 0.5.
    EXPECT_DOUBLE_EQ(*ts::region_median(ToolKind::LeftRight, 0, x, {}, 4, 0), 8.0);
    // Left of 6 lie 1, 2 and 5, so the median is the middle value itself; the even case above
    // averages 7 and 9.
    EXPECT_DOUBLE_EQ(*ts::region_median(ToolKind::LeftRight, 1, x, {}, 6, 0), 2.0);
    EXPECT_FALSE(ts::region_median(ToolKind::LeftRight, 1, x, {}, 0.5, 0));
    const auto st = ts::make_stat(4, 6, 1e-6);
    EXPECT_EQ(ts::mfi_region_label(st, 8.0, "V"), "4.0E+06/mL (66.7%), MFI=8.00 V");
    // Without a median the units are left out too, although "V" is passed.
    EXPECT_EQ(ts::mfi_region_label(ts::make_stat(0, 6, 1e-6), std::nullopt, "V"),
              "0.0E+00/mL (0.0%), MFI=N/A");
}
