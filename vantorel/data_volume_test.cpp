/*
 * Checks the chain from transit time through concentration scaling to measured volume, and the
 * path from baseline statistics to noise thresholds, for single records and for lists. Each test
 * builds records from event specifications with known widths, signal-to-noise values and
 * diameters, so the expected numbers can be worked out by hand. Filters or stored keys are then
 * changed and the matching update or query is called. Statistics from simulated baseline events
 * are compared with a tolerance, while the thresholds worked out by hand are not.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "tests/support/data_fixtures.h"
#include "vantorel/data.h"
#include "vantorel/util/console.h"

namespace vantorel {
namespace {

using testing::linear_filter;
using testing::make_comb_record;
using testing::make_stats_record;
using testing::PeakSpec;

// Stands for a channel without usable statistics.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Events of signal-to-noise `sn` and widths start, start+1, ...
std::vector<PeakSpec> events(int n, double sn, double start, double arbdia = 100) {
    // Consecutive widths make the mean easy to predict: eleven events from 30 run up to 40 and
    // average 35.
    std::vector<PeakSpec> out;
    for (int i = 0; i < n; ++i)
        out.push_back({.width = start + i, .sn = sn, .arbdia = arbdia});
    return out;
}

TEST(DataVolume, TransitTimeMethods) {
    struct Case {
        const char* what;
        int inside, outside;  // events passing / failing the filters, sn 12
        double sn_inside;
        std::int64_t method;
        double mean;
        std::int64_t n;
    };
    // Filtered events have widths 30.. and diameter 100; the others diameter 10
    // and widths 70.. .
    const std::vector<Case> cases{
        {"11 filtered", 11, 5, 12, 3, 35.0, 11},
        {"10 filtered: all events", 10, 5, 12, 2, (30 * 10 + 45 + 70 * 5 + 10) / 15.0, 15},
        {"sn exactly 10 is not counted", 11, 11, 10, 2, 75.0, 11},
        {"too few anywhere", 6, 4, 12, 1, 40.0, 0},
    };
    for (const auto& c : cases) {
        auto ev = events(c.inside, c.sn_inside, 30);
        for (const auto& e : events(c.outside, 12, 70, 10))
            ev.push_back(e);
        auto r = make_stats_record("20240105_003_ss00.h5", ev);
        r->add_peak_filter(linear_filter("dia", "pk_arbdia", 50, 1000), false);
        // Lets all events pass, since their widths lie between 30 and 80. Only the diameter filter
        // separates the two groups.
        r->add_peak_filter(linear_filter("tt", "pk_width", 0, 1000));
        EXPECT_EQ(r->integer(keys::tt_method), c.method) << c.what;
        EXPECT_DOUBLE_EQ(r->real(keys::csMeanTT), c.mean) << c.what;
        EXPECT_EQ(r->integer(keys::csN), c.n) << c.what;
        if (c.method == 1) {
            EXPECT_DOUBLE_EQ(r->real(keys::csStdTT), 1.0);
        }
        if (c.method == 3) {
            // Widths 30 to 40 have squared deviations of 110 in total, and 110 / 11 = 10.
            EXPECT_DOUBLE_EQ(r->real(keys::csStdTT), std::sqrt(10.0));
            EXPECT_DOUBLE_EQ(r->real(keys::csCV), std::sqrt(10.0) / 35.0);
        }
    }
}

TEST(DataVolume, OldSoftwareMethodKeepsStoredTransitTime) {
    auto r = make_stats_record("20240105_003_ss00.h5", events(20, 12, 30));
    r->set(keys::tt_method, std::int64_t{0});
    r->set(keys::csMeanTT, 55.5);
    // Would change the result if the time were recomputed: at most six events pass, so all 20
    // would be used, with a mean of 39.5. Neither that nor the default 40 can be mistaken for
    // 55.5.
    r->add_peak_filter(linear_filter("tt", "pk_width", 0, 35));
    EXPECT_DOUBLE_EQ(r->real(keys::csMeanTT), 55.5);
    EXPECT_EQ(r->integer(keys::tt_method), 0);
}

TEST(DataVolume, ConcentrationScalingAndVolume) {
    auto r = make_stats_record("20240105_003_ss00.h5", events(5, 12, 30));
    ASSERT_EQ(r->integer(keys::tt_method), 1);  // 40 us
    EXPECT_DOUBLE_EQ(r->real(keys::concScalingFactor), 40.0 / (2e-06 * 60.0));
    // The reciprocal of the line above: 2e-06 * 60 / 40.
    EXPECT_NEAR(r->real(keys::measured_volume), 3.0e-06, 1e-18);

    // Components of 3 nL and 5 nL, csRefine 2: 4 nL.
    auto a = make_stats_record("20240105_003_ss00.h5", events(5, 12, 30));
    auto b = make_stats_record("20240105_004_ss00.h5", events(5, 12, 30));
    // Gives 2e-06 * 100 / 40, or 5 nL. It has to be set before the comb record is built, because
    // update_measured_volume works from the stored scaling factors and doesn't recompute them.
    b->set(keys::acqtime, 100.0);
    auto c = make_comb_record("20240105_cc01.h5", {a, b});
    c->set(keys::csRefine, 2.0);
    c->update_measured_volume();
    EXPECT_NEAR(c->real(keys::measured_volume), 4.0e-06, 1e-18);
}

TEST(DataVolume, MissingConcentrationCalibrationGivesUnknownVolume) {
    // Zero and "no value" must take the same path, with a warning and not an infinite or failed
    // result.
    for (const DataValue& bad : {DataValue{0.0}, DataValue{std::monostate{}}}) {
        auto r = make_stats_record("20240105_003_ss00.h5", events(5, 12, 30));
        r->set(keys::csA, bad);
        // Starts after the record is built, so that only the output of the one update below is
        // counted.
        console::Capture cap;
        r->update_concScalingFactor();
        EXPECT_TRUE(std::isnan(r->real(keys::measured_volume)));
        ASSERT_EQ(cap.lines().size(), 1u);
        // rfind with position 0 can match only at the start of the line, which makes this a prefix
        // test.
        EXPECT_EQ(cap.lines()[0].rfind("AA Warning: 20240105_003_ss00.h5", 0), 0u);
    }
}

TEST(DataVolume, AutomaticAndUserThresholds) {
    auto r = make_stats_record("20240105_003_ss00.h5", events(5, 12, 30));
    r->set(keys::dsRefine, 1.5);
    r->set(keys::baseline_means, RealArray{60, 0.02, nan, nan});
    r->set(keys::baseline_stds, RealArray{5, 0.01, nan, nan});
    const auto t = *util_data::get_baseline_thresholds_from_data_list(r.get(), {r}, 0, 0, false);
    // (60 + 2 * 5) * 1.5 = 105. The first fluorescence channel gives 0.02 + 2 * 0.01, and the two
    // NaN channels fall back to 0.1.
    EXPECT_DOUBLE_EQ(t[0], 70 * 1.5);
    EXPECT_DOUBLE_EQ(t[1], 0.04);
    EXPECT_DOUBLE_EQ(t[2], 0.1);
    EXPECT_DOUBLE_EQ(t[3], 0.1);

    // FL factors of 20, 30, 40: thresholds 2, 3, 4 ERF are 0.1 V each.
    r->set(keys::mesf_scaling_factors, RealArray{1000, 1500, 2000});
    ASSERT_DOUBLE_EQ(r->get_mesf_scaling(1), 30.0);
    r->set_modified(false);
    r->set_user_thresholds({2.0, 3.0, 4.0}, true);
    EXPECT_TRUE(r->flag(keys::modified));
    // std::get also checks the type: a known size minimum is stored in a plain RealArray, not in
    // the form with optional entries.
    const auto stored = std::get<RealArray>(r->at(keys::user_thresholds_v));
    EXPECT_EQ(stored, (RealArray{40.0, 0.1, 0.1, 0.1}));
    const auto back = r->get_user_thresholds(false);
    // The diameter entry is stored as 40 and scaled by dsRefine only when it is read.
    EXPECT_DOUBLE_EQ(back[0], 40 * 1.5);
    EXPECT_DOUBLE_EQ(back[2], 0.1);
    EXPECT_DOUBLE_EQ(r->get_user_thresholds(true)[3], 4.0);

    // No baseline: size minimum and defaults; custom mode gives nothing.
    r->set(keys::baseline_means, std::monostate{});
    // The means alone are gone, yet the remaining deviations are ignored and all four values come
    // from the defaults, here in ERF.
    const auto d = *r->get_scaled_baseline_noise_thresholds(0, true);
    EXPECT_EQ(d, (std::array<double, 4>{40.0, 30, 2.5, 3.5}));
    EXPECT_FALSE(r->get_scaled_baseline_noise_thresholds(2, false).has_value());
}

TEST(DataVolume, ThresholdsOfSeveralRecords) {
    // 100 and 300 baseline events give the records weights of 1 to 3 when pooled. Their own values
    // play no part, as the statistics are set by hand below.
    auto a = make_stats_record("20240105_003_ss00.h5", events(5, 12, 30), {}, events(100, 1, 0));
    auto b = make_stats_record("20240105_004_ss00.h5", events(5, 12, 30), {}, events(300, 1, 0));
    a->set(keys::baseline_means, RealArray{10, 0.02, nan, 1.0});
    a->set(keys::baseline_stds, RealArray{1, 0.01, nan, 0.5});
    b->set(keys::baseline_means, RealArray{14, nan, nan, 2.0});
    b->set(keys::baseline_stds, RealArray{1, nan, nan, 0.5});
    const std::vector<DataPtr> list{a, b};

    // Overlaid: element-wise maximum, NaN ignored, still-NaN channels defaulted.
    const auto over =
        *util_data::get_baseline_thresholds_from_data_list(a.get(), list, 1, 0, false);
    // Diameters 12 and 16 give 16. Channel 1 exists only in the first record, channel 2 in
    // neither, and channel 3 has 2.0 and 3.0.
    EXPECT_EQ(over, (std::array<double, 4>{16, 0.04, 0.1, 3.0}));

    // Combined: pooled means + 2 pooled stds. Diameter: mean 13, std 2.
    const auto pooled = *util_data::get_combined_baseline_mean_std_from_data_list(list, false);
    // (100 * 10 + 300 * 14) / 400 = 13. The variance is 1 within the records plus 0.25 * 9 + 0.75
    // * 1 = 3 between them, so the deviation is 2.
    EXPECT_DOUBLE_EQ(pooled.first[0], 13.0);
    EXPECT_DOUBLE_EQ(pooled.second[0], 2.0);
    EXPECT_DOUBLE_EQ(pooled.first[1], 0.02);
    const auto comb =
        *util_data::get_baseline_thresholds_from_data_list(a.get(), list, 2, 0, false);
    // 13 + 2 * 2, above both single thresholds of 12 and 16.
    EXPECT_DOUBLE_EQ(comb[0], 17.0);
    EXPECT_DOUBLE_EQ(comb[2], 0.1);

    // User thresholds: the element-wise mean.
    a->set(keys::user_thresholds_v, RealArray{50, 0.2, 0.2, 0.2});
    b->set(keys::user_thresholds_v, RealArray{70, 0.4, 0.4, 0.4});
    const auto user =
        *util_data::get_baseline_thresholds_from_data_list(b.get(), list, 2, 1, false);
    EXPECT_DOUBLE_EQ(user[0], 60);
    EXPECT_DOUBLE_EQ(user[3], 0.3);

    VantorelData raw;
    raw.set(keys::datatype, std::string("raw"));
    EXPECT_FALSE(util_data::get_baseline_thresholds_from_data_list(&raw, list, 0, 0, false));
    EXPECT_FALSE(util_data::get_baseline_thresholds_from_data_list(nullptr, list, 0, 0, false));
}

TEST(DataVolume, BaselineStatisticsFromBaselineEvents) {
    // A fixed seed makes the numbers repeat from run to run. Different standard libraries may
    // still turn them into other normal values, hence the tolerances below.
    std::mt19937 gen(7);
    std::normal_distribution<double> dia(60.0, 5.0), fl1(0.02, 0.01);
    std::vector<PeakSpec> base;
    // Channel 1 gets a real distribution, channel 2 only zeros and channel 3 one constant, to
    // reach the fitted, the silent and the reported outcome in a single run.
    for (int i = 0; i < 2000; ++i)
        base.push_back({.arbdia = dia(gen), .fl = {fl1(gen), 0.0, 0.5}});
    auto r = make_stats_record("20240105_003_ss00.h5", events(5, 12, 30), {}, base);
    console::Capture cap;
    const auto res = r->calculate_baseline_means_and_stds_from_peaks();
    ASSERT_TRUE(res.has_value());
    const auto& [means, stds] = *res;
    EXPECT_NEAR(means[0], 60.0, 1.0);
    // The fitted width has no factor 1/2: sqrt(2) times the standard deviation.
    EXPECT_NEAR(stds[0], 5.0 * std::sqrt(2.0), 1.0);
    EXPECT_NEAR(means[1], 0.02, 0.002);
    EXPECT_TRUE(std::isnan(means[2]));  // all zero: no statistics, no message
    EXPECT_TRUE(std::isnan(means[3]));  // all equal: skipped with the message
    EXPECT_EQ(cap.lines(),
              (std::vector<std::string>{"could not fit histogram, skipping attribue: fl3_size."}));

    const auto one = r->calculate_one_baseline_mean_and_std_from_peaks("pk_arbdia");
    // 2000 events at four per bin; the fitted curve is returned on a grid ten times finer.
    EXPECT_EQ(one.hist_x.size(), 500u);
    EXPECT_EQ(one.fit_x.size(), 5000u);

    // Without baseline events the answer is "none" and not a set of NaN values.
    auto empty = make_stats_record("20240105_004_ss00.h5", events(5, 12, 30));
    EXPECT_FALSE(empty->calculate_baseline_means_and_stds_from_peaks().has_value());
}

}  // namespace
}  // namespace vantorel
