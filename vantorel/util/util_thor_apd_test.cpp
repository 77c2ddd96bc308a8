/*
 * Runs the photodiode model against an output that only records, and compares the channel and
 * voltages sent with those of a known fit. Each test builds its own recorder and photodiode; since
 * the constructor already sends a voltage, tests of a later setter clear the recorder first. The
 * captured console lines are checked along with the values, because a held bias or an absent
 * photodiode is reported there.
 */
#include "vantorel/util/util_thor_apd.h"

#include "vantorel/util/console.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace vantorel {
namespace {

// Keeps the calls in order, so a test sees how many voltages went out as well as their values.
struct BiasRecorder final : ApdBiasOutput {
    std::vector<std::pair<int, double>> sent;
    void apd_set_bias(int chan, double val) override { sent.emplace_back(chan, val); }
};

// Bias 0.1 g + 2 g^1.5 (a = 1.5, b = 2, c = 0.1): 2.1 V at g = 1, about 64.25 V at 10.
nlohmann::json record(double bias_max = 70.0) {
    // Pairs that begin with a string make this a JSON object, while the three bare numbers of the
    // fit become an array. The minimum of 1 V lies below the fit's lowest value, so only the
    // maximum can cut a fitted bias.
    return {{"fl_chan", 2},      {"serial", "A1234"},
            {"bias_v_min", 1.0}, {"bias_v_max", bias_max},
            {"da_chan", 1},      {"gain_min", 5},
            {"gain_max", 50},    {"gain_to_voltage_fit_params", {1.5, 2.0, 0.1}}};
}

// Written out again here, so the expected voltages do not come from the class under test.
double fit(double g) {
    return 0.1 * g + 2.0 * std::pow(g, 1.5);
}

TEST(ThorAPD, TakesTheRecordAndStartsAtTheMinimumBias) {
    console::Capture out;
    BiasRecorder rec;
    ThorAPD apd(&rec, record());
    EXPECT_TRUE(apd.present());
    EXPECT_EQ(apd.fl_chan(), 2);
    EXPECT_EQ(apd.serial(), "A1234");
    EXPECT_EQ(apd.da_chan(), 1);
    EXPECT_EQ(apd.gain_to_voltage_fit_params(), (std::array<double, 3>{1.5, 2.0, 0.1}));
    // The default arguments ask for no start gain, so the minimum bias is the one voltage sent.
    EXPECT_EQ(rec.sent, (std::vector<std::pair<int, double>>{{1, 1.0}}));
    EXPECT_EQ(apd.get_bias_v(), 1.0);
    EXPECT_EQ(apd.get_relative_gain(), 1.0);
    EXPECT_FALSE(apd.get_gain().has_value());  // a direct bias sets no gain
    EXPECT_EQ(out.lines(), std::vector<std::string>{
                               "\tAPD2 voltage set directly to: 1.000 (Relative gain = 1.0)"});
}

TEST(ThorAPD, StartGain) {
    struct Case {
        std::optional<double> startup;
        double relative;
    };
    // A gain of 4 is taken as given and sends 16.4 V; 0 and no value both mean 10.
    for (const Case& c : {Case{4.0, 4.0}, Case{0.0, 10.0}, Case{std::nullopt, 10.0}}) {
        console::Capture out;
        BiasRecorder rec;
        ThorAPD apd(&rec, record(), true, c.startup);
        EXPECT_EQ(apd.get_relative_gain(), c.relative);
        // Exactly one voltage: the minimum bias is not sent ahead of the start gain.
        ASSERT_EQ(rec.sent.size(), 1u);
        EXPECT_DOUBLE_EQ(rec.sent[0].second, fit(c.relative));
    }
}

TEST(ThorAPD, RelativeGainIsClampedToOneToTen) {
    struct Case {
        double asked, relative, gain;
    };
    // Asked for 12, the model holds 10 and so a gain of 50; 0.5 becomes 1 and a gain of 5.
    for (const Case& c :
         {Case{12, 10, 50}, Case{0.5, 1, 5}, Case{3.2, 3.2, 16}, Case{10, 10, 50}}) {
        SCOPED_TRACE(c.asked);
        console::Capture out;
        BiasRecorder rec;
        ThorAPD apd(&rec, record());
        // Drops the minimum bias that the constructor sent.
        rec.sent.clear();
        apd.set_relative_gain(c.asked);
        EXPECT_EQ(apd.get_relative_gain(), c.relative);
        EXPECT_DOUBLE_EQ(*apd.get_gain(), c.gain);
        ASSERT_EQ(rec.sent.size(), 1u);
        EXPECT_EQ(rec.sent[0].first, 1);
        EXPECT_DOUBLE_EQ(rec.sent[0].second, fit(c.relative));
        EXPECT_DOUBLE_EQ(*apd.get_bias_v(), fit(c.relative));
        EXPECT_TRUE(out.contains(
            fmt::format("\tAPD2 gain: {:0.1f} (Vbias = {:0.3f})", c.relative, fit(c.relative))));
    }
}

TEST(ThorAPD, DirectBiasIsClampedAndResetsTheRelativeGain) {
    struct Case {
        double asked, sent;
    };
    for (const Case& c : {Case{0.2, 1.0}, Case{95.0, 70.0}, Case{33.3, 33.3}}) {
        SCOPED_TRACE(c.asked);
        console::Capture out;
        BiasRecorder rec;
        ThorAPD apd(&rec, record());
        // Sets a gain of 5 x 6 = 30, which must outlast the direct bias below.
        apd.set_relative_gain(6.0);
        rec.sent.clear();
        apd.set_bias_voltage(c.asked);
        EXPECT_EQ(rec.sent, (std::vector<std::pair<int, double>>{{1, c.sent}}));
        EXPECT_EQ(apd.get_relative_gain(), 1.0);
        EXPECT_EQ(apd.get_gain(), 30.0);  // the gain keeps its last value
    }
}

TEST(ThorAPD, AFittedBiasAboveTheMaximumIsHeldAtIt) {
    console::Capture out;
    BiasRecorder rec;
    // A maximum of 40 V lies below the fit at g = 10, which is 1 + 2 x 31.623 = 64.246 V.
    ThorAPD apd(&rec, record(40.0));
    rec.sent.clear();
    apd.set_relative_gain(10.0);  // the fit asks for 64.25 V
    EXPECT_EQ(rec.sent, (std::vector<std::pair<int, double>>{{1, 40.0}}));
    EXPECT_EQ(apd.get_bias_v(), 40.0);
    EXPECT_EQ(apd.get_relative_gain(), 10.0);
    EXPECT_TRUE(
        out.contains("\tAPD2 bias from the gain fit (64.246 V) lies outside 1.000 to "
                     "40.000 V; using 40.000 V."));
    EXPECT_TRUE(out.contains("\tAPD2 gain: 10.0 (Vbias = 40.000)"));
}

TEST(ThorAPD, AnAbsentPhotodiodeSendsNothing) {
    console::Capture out;
    BiasRecorder rec;
    // A null record and an empty object both mean absent, even with a start gain asked for.
    for (const nlohmann::json& none : {nlohmann::json(), nlohmann::json::object()}) {
        ThorAPD apd(&rec, none, true, 5.0);
        EXPECT_FALSE(apd.present());
        apd.set_relative_gain(3);
        apd.set_bias_voltage(30);
        EXPECT_EQ(apd.get_gain(), 1.0);
        EXPECT_EQ(apd.get_relative_gain(), 1.0);
        EXPECT_EQ(apd.get_bias_v(), 0.0);
        EXPECT_EQ(apd.get_bias_voltage_from_relative_gain(5), 0.0);
    }
    EXPECT_TRUE(rec.sent.empty());
    // Three lines for each of the two records: one from the constructor, one from each setter. The
    // getters and the fit print nothing.
    EXPECT_EQ(out.lines(), (std::vector<std::string>{
                               "APD not found in hardware config file, cannot set relative gain.",
                               "APD not found in hardware config file, cannot set relative gain.",
                               "APD not found in hardware config file, cannot set bias voltage.",
                               "APD not found in hardware config file, cannot set relative gain.",
                               "APD not found in hardware config file, cannot set relative gain.",
                               "APD not found in hardware config file, cannot set bias voltage."}));
}

TEST(ThorAPD, AnIncompleteRecordIsRefused) {
    BiasRecorder rec;
    nlohmann::json r = record();
    r.erase("da_chan");
    EXPECT_THROW(ThorAPD(&rec, r), std::invalid_argument);
    r = record();
    // An array of numbers, but two instead of three.
    r["gain_to_voltage_fit_params"] = {1, 2};
    EXPECT_THROW(ThorAPD(&rec, r), std::invalid_argument);
    // The record is complete here; the missing output alone is the reason.
    EXPECT_THROW(ThorAPD(nullptr, record()), std::invalid_argument);
    // The checks come before the first voltage, so none of the refused records reached the output.
    EXPECT_TRUE(rec.sent.empty());
}

}  // namespace
}  // namespace vantorel
