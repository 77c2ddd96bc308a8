/*
 * Checks the scan arithmetic and the formatting against hand-worked numbers. The set-up and count
 * tests need only plain values and vectors, while the buffer test takes its library from a
 * simulated rig and counts the buffers still allocated at the end.
 */
#include "acquire/scan_format.h"

#include "daq_wrapper/daq_mock/board_library.h"
#include "tests/support/simulated_rig.h"
#include "vantorel/util/util_hw_params.h"

#include <gtest/gtest.h>

#include <vector>

namespace acquire {
namespace {

namespace hw = vantorel::util_hw_params;

// Runs the set-up with a fixed 200000 output samples per channel, so the expected totals follow
// from the ratio: 200000 * 3 * 1 = 600000 in the third case.
TEST(ScanSetup, RatioRateAndBufferByChannelCount) {
    struct Case {
        int low, high;
        double rate;
        std::int64_t ratio;
        int scan_rate;
        std::int64_t total;
    };
    // 1 s at 200 kHz: the electrical channel alone runs at 1 MHz with ratio 5;
    // channels 3 to 7 share the board at 200 kHz each; too fast gives nothing.
    const Case cases[] = {
        {5, 5, 200000.0, 5, 1000000, 1000000},
        {3, 7, 200000.0, 1, 200000, 1000000},
        {5, 5, 300000.0, 3, 900000, 600000},
        {3, 7, 250000.0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const ScanSetup s = scan_setup(c.low, c.high, 200000, c.rate);
        SCOPED_TRACE(testing::Message() << c.low << "-" << c.high << " at " << c.rate);
        EXPECT_EQ(s.num_channels, c.high - c.low + 1);
        EXPECT_EQ(s.averaging_ratio, c.ratio);
        EXPECT_EQ(s.scan_rate, c.scan_rate);
        EXPECT_EQ(s.total_samples, c.total);
        EXPECT_EQ(s.samples_per_channel * s.num_channels, s.total_samples);
        // The output length stays as requested even when the ratio is 0.
        EXPECT_EQ(s.samples_after_averaging, 200000);
    }
}

TEST(FormatScanCounts, OneChannelAveragesBlocksIntoVolts) {
    // Ratio 2: blocks (0, 0), (65535, 65535), (100, 102), (32768, 32769).
    const std::vector<std::uint16_t> counts{0, 0, 65535, 65535, 100, 102, 32768, 32769};
    const auto out = format_scan_counts(counts, 8, 1, 2, 4);
    ASSERT_EQ(out->rows(), 1);
    ASSERT_EQ(out->cols(), 4);
    EXPECT_DOUBLE_EQ((*out)(0, 0), -10.0);
    // The top count lands one step, 20 / 65536 V, short of 10 V.
    EXPECT_NEAR((*out)(0, 1), 9.999694824, 1e-9);
    EXPECT_DOUBLE_EQ((*out)(0, 2), 101 * hw::adcvgain - 10.0);
    EXPECT_DOUBLE_EQ((*out)(0, 3), 32768.5 * hw::adcvgain - 10.0);
}

// The counts encode their own position and sample, so a swapped row or a wrong stride shows in the
// value: position 2 of sample 1 holds 3001.
TEST(FormatScanCounts, FiveChannelsComeBackElectricalThenFluorescence) {
    // Interleaved channels 3..7: position p of sample k holds 1000 * (p + 1) + k.
    const int n = 5, samples = 3;
    std::vector<std::uint16_t> counts;
    for (int k = 0; k < samples; ++k)
        for (int p = 0; p < n; ++p)
            counts.push_back(static_cast<std::uint16_t>(1000 * (p + 1) + k));
    const auto out = format_scan_counts(counts, samples, n, 1, samples);
    ASSERT_EQ(out->rows(), 4);
    const int positions[4] = {2, 0, 3, 4};  // channel 5, 3, 6, 7; channel 4 dropped
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < samples; ++k)
            EXPECT_DOUBLE_EQ((*out)(r, k), (1000 * (positions[r] + 1) + k) * hw::adcvgain - 10.0);
}

// Two to four channels need at most 40 counts, which the vector has, so the channel count alone
// causes those throws. Five channels need 50 and fail on size.
TEST(FormatScanCounts, RefusesScansItCannotOrder) {
    const std::vector<std::uint16_t> counts(40, 0);
    for (int channels : {2, 3, 4})
        EXPECT_THROW(format_scan_counts(counts, 10, channels, 1, 10), std::invalid_argument);
    // Fewer counts than the scan's size.
    EXPECT_THROW(format_scan_counts(counts, 10, 5, 1, 10), std::invalid_argument);
}

TEST(FormatScanData, FreesTheBufferAlsoWhenItRefuses) {
    vantorel::testing::SimulatedRig rig;
    auto& lib = rig.lib;
    const auto ok = lib.win_buf_alloc(10);
    EXPECT_EQ(format_scan_data(ok, 10, 1, 1, 10)->cols(), 10);
    const auto bad = lib.win_buf_alloc(30);
    // Three channels of 10 samples fit the 30 counts, so the refusal comes from the channel count.
    EXPECT_THROW(format_scan_data(bad, 10, 3, 1, 10), std::invalid_argument);
    EXPECT_EQ(rig.boards.live_buffers(), 0u);
}

}  // namespace
}  // namespace acquire
