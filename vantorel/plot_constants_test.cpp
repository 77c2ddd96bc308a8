/*
 * Checks the plot constants, the channel colours, the tick lists and the axis ranges against
 * worked values. The colour test feeds records and plain bands through both overloads and counts
 * the console lines a capture object collects, so its steps depend on their order. The tick test
 * runs a table of cases, and the last test sets the quantile ranges and the extents side by side
 * on the same small inputs, where their rules for empty and all-zero data differ.
 */
#include "vantorel/plot_constants.h"

#include "vantorel/data.h"
#include "vantorel/data_keys.h"
#include "vantorel/styles.h"
#include "vantorel/util/console.h"

#include <gtest/gtest.h>

#include <numeric>

namespace pr = vantorel::plot_routines;
namespace nc = vantorel::named_colors;
using vantorel::VantorelData;

namespace {

nc::RGB rgb_of(const nc::ColorSpec& c) {
    return nc::to_rgb(c);
}

// Expects three wavelengths in FL1..FL3 order. The ASSERT macros leave only this helper, so a
// calling test goes on after a failure here.
void expect_colors(const std::vector<nc::ColorSpec>& got, const std::vector<double>& wavelengths) {
    ASSERT_EQ(got.size(), 4u);
    ASSERT_TRUE(std::holds_alternative<std::string>(got[0]));
    EXPECT_EQ(std::get<std::string>(got[0]), "b");
    for (std::size_t k = 0; k < 3; ++k) {
        ASSERT_TRUE(std::holds_alternative<nc::RGB>(got[k + 1])) << k;
        EXPECT_EQ(rgb_of(got[k + 1]), vantorel::styles::wavelength_to_rgb_rich2(wavelengths[k]))
            << "entry " << k + 1;
    }
}

}  // namespace

TEST(PlotConventions, Constants) {
    EXPECT_EQ(pr::DEFAULT_DPI, 100);
    EXPECT_DOUBLE_EQ(pr::DEFAULT_FIG_SIZE.width, 9.0);
    EXPECT_DOUBLE_EQ(pr::DEFAULT_FIG_SIZE.height, 5.2);
    EXPECT_DOUBLE_EQ(pr::LIVE_CSD_FIG_SIZE.width, 7.0);
    EXPECT_DOUBLE_EQ(pr::LIVE_RAW_FIG_SIZE.height, 4.0);
    // These names are plain strings, so a misspelt one would compile; this loop is what catches
    // it.
    for (const char* c : {pr::INCLUDED_EVENTS_COLOR, pr::EXCLUDED_EVENTS_COLOR,
                          pr::INCLUDED_BACKGROUND_COLOR, pr::EXCLUDED_BACKGROUND_COLOR,
                          pr::INCLUDED_EVENTS_COLOR_LIGHT, pr::EXCLUDED_EVENTS_COLOR_LIGHT,
                          pr::INCLUDED_BACKGROUND_COLOR_LIGHT, pr::EXCLUDED_BACKGROUND_COLOR_LIGHT})
        EXPECT_TRUE(nc::is_color_like(c)) << c;
}

TEST(PlotConventions, ChannelColours) {
    // Collects console lines for the whole test. The counts below are running totals, so a new
    // failing call in between shifts the later ones.
    vantorel::console::Capture cap;
    // Neither record nor list, and an empty list.
    expect_colors(pr::get_channel_plot_colors(), {525, 575, 695});
    expect_colors(pr::get_channel_plot_colors(nullptr, {}), {525, 575, 695});

    // Two channels on; FL1 has a centre, FL2 none; FL3 is off, so its centre is not read.
    auto rec = std::make_shared<VantorelData>();
    rec->set(vantorel::keys::fluor_config, vantorel::BoolArray{true, true, false});
    rec->set(vantorel::keys::fl1_center, 488.0);
    rec->set(vantorel::keys::fl2_center, vantorel::DataValue{});
    rec->set(vantorel::keys::fl3_center, 640.0);
    expect_colors(pr::get_channel_plot_colors(rec.get()), {488, 575, 695});
    // The first record of the list stands in for a missing record.
    std::vector<std::shared_ptr<VantorelData>> list{rec};
    expect_colors(pr::get_channel_plot_colors(nullptr, list), {488, 575, 695});
    // A record without fluor_config has no channels.
    auto bare = std::make_shared<VantorelData>();
    bare->set(vantorel::keys::fl1_center, 488.0);
    expect_colors(pr::get_channel_plot_colors(bare.get()), {525, 575, 695});
    // Empty centres, absent channels and a missing record all count as normal, so nothing has been
    // printed up to here.
    EXPECT_TRUE(cap.lines().empty());

    // A centre that cannot be read: the line, and the list as filled so far.
    rec->set(vantorel::keys::fl1_center, std::string("abc"));
    // The failure at FL1 ends the loop before FL2 is read, so all three defaults remain.
    expect_colors(pr::get_channel_plot_colors(rec.get()), {525, 575, 695});
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0],
              "Could not get band pass wavelengths from this dataset, using defaults.");
    rec->set(vantorel::keys::fl1_center, 488.0);
    rec->set(vantorel::keys::fl2_center, std::string("n/a"));
    // With FL1 readable again the failure moves to FL2, and the 488 colour set before it survives.
    expect_colors(pr::get_channel_plot_colors(rec.get()), {488, 575, 695});
    EXPECT_EQ(cap.lines().size(), 2u);

    // The plain form.
    pr::ChannelBands bands{3, {std::nullopt, 561.0, std::numeric_limits<double>::quiet_NaN()}};
    // The missing first centre keeps 525, 561 replaces 575, and the NaN prints the third line and
    // leaves 695 in place.
    expect_colors(pr::get_channel_plot_colors(bands), {525, 561, 695});
    EXPECT_EQ(cap.lines().size(), 3u);
}

TEST(PlotConventions, TicksHoldingTheLimits) {
    struct Case {
        std::array<double, 2> limits;
        std::vector<double> ticks, want;
    };
    const std::vector<double> hundreds = {0, 200, 400, 600, 800, 1000};
    // The distance within which a tick gives way is a tenth of the span: 95 for 0..950, so only
    // 1000 goes; 120 for -100..1100, so 0 and 1000 go, each 100 away from a limit; 8 for 10..90,
    // so 20 and 80 stay, each 10 away.
    const std::vector<Case> cases = {
        {{0, 1000}, hundreds, hundreds},
        {{50, 950}, hundreds, {50, 200, 400, 600, 800, 950}},
        {{0, 950}, hundreds, {0, 200, 400, 600, 800, 950}},
        {{-100, 1100}, hundreds, {-100, 200, 400, 600, 800, 1100}},
        {{50, 950}, {}, {50, 950}},
        // Unsorted ticks come back sorted once a limit is added.
        {{10, 90}, {80, 20, 50}, {10, 20, 50, 80, 90}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pr::get_ticks_for_custom_plotting(c.limits, c.ticks), c.want)
            << c.limits[0] << ".." << c.limits[1];
}

TEST(PlotConventions, ExtentsAndQuantiles) {
    // Differs from every computed range below, so a result equal to it can only be the passed-in
    // limits.
    const std::pair<pr::Range, pr::Range> current{{-1, 7}, {3, 9}};
    // With 101 values the quantile position is q * 100, so 0.01 and 0.99 fall on indexes 1 and 99
    // and no interpolation blurs the expected 2 and 100.
    std::vector<double> ramp(101);
    std::iota(ramp.begin(), ramp.end(), 1.0);  // 1 .. 101
    const std::vector<double> zeros(5, 0.0), mixed = {-2, 0, 3, 5}, none;

    // Quantiles: 0.98 on 1..101 gives 2 and 100.
    {
        const pr::LineData l{ramp, ramp};
        const auto [x, y] = pr::data_quantile_thresholds({&l, 1}, 0.98, false, false, current);
        // Compared with a tolerance because (1 - 0.98) / 2 is not exact in binary and the position
        // may miss the whole index slightly.
        EXPECT_NEAR(x[0], 2.0, 1e-9);
        EXPECT_NEAR(x[1], 100.0, 1e-9);
        EXPECT_NEAR(y[0], 2.0, 1e-9);
    }
    {
        const pr::LineData l{zeros, zeros};
        const auto [x, y] = pr::data_quantile_thresholds({&l, 1}, 0.95, false, false, current);
        // The filter drops every zero, so the range comes from the unfiltered minimum and maximum.
        EXPECT_EQ(x, (pr::Range{0, 0}));
        EXPECT_EQ(y, (pr::Range{0, 0}));
    }
    {
        const pr::LineData l{none, none};
        const auto [x, y] = pr::data_quantile_thresholds({&l, 1}, 0.95, false, false, current);
        // A line without values gives the fixed range 0..1, whereas an empty list of lines,
        // checked below, returns the current limits.
        EXPECT_EQ(x, (pr::Range{0, 1}));
        EXPECT_EQ(y, (pr::Range{0, 1}));
        EXPECT_EQ(pr::data_quantile_thresholds({}, 0.95, false, false, current), current);
    }
    {
        // Zero included on x only: x keeps -2 and 0.
        const pr::LineData l{mixed, mixed};
        // A share of 1.0 puts the quantiles at 0 and 1, the minimum and maximum, and so also
        // covers the case with no value after the upper index.
        const auto [x, y] = pr::data_quantile_thresholds({&l, 1}, 1.0, true, false, current);
        EXPECT_EQ(x, (pr::Range{-2, 5}));
        EXPECT_EQ(y, (pr::Range{3, 5}));
    }

    // Extents: a line with nothing left on one axis is passed over entirely.
    {
        const std::vector<double> x2 = {10, 20}, y2 = {0, 0};
        const pr::LineData lines[] = {{mixed, mixed}, {x2, y2}};
        const auto [x, y] = pr::data_extents(lines, false, false, current);
        // The second line loses both y values, so its 10 and 20 must not widen x either.
        EXPECT_EQ(x, (pr::Range{3, 5}));
        EXPECT_EQ(y, (pr::Range{3, 5}));
        const auto [xz, yz] = pr::data_extents(lines, true, true, current);
        // Once zero is included the second line counts: x reaches 20, and y starts at -2 because
        // negative values are kept too.
        EXPECT_EQ(xz, (pr::Range{-2, 20}));
        EXPECT_EQ(yz, (pr::Range{-2, 5}));
        const pr::LineData only_zero[] = {{zeros, zeros}};
        // Lines that yield nothing give zeros here, not the current limits, which are returned
        // only for an empty list.
        EXPECT_EQ(pr::data_extents(only_zero, false, false, current),
                  (std::pair<pr::Range, pr::Range>{{0, 0}, {0, 0}}));
        EXPECT_EQ(pr::data_extents({}, false, false, current), current);
    }
}
