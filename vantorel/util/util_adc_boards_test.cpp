#include "vantorel/util/util_adc_dt9816.h"
#include "vantorel/util/util_adc_usb201.h"
#include "vantorel/util/util_adc_usb2527.h"
#include "vantorel/util/util_adc_usb31xx.h"

#include "daq_wrapper/daq_mock/board_library.h"
#include "daq_wrapper/daq_mock/mock_instrument_model.h"
#include "daq_wrapper/daq_mock/ul.h"
#include "daq_wrapper/recorded_data.h"
#include "tests/support/recording_daq.h"
#include "vantorel/RefFiles.h"
#include "vantorel/util/console.h"
#include "vantorel/util_file_io_aux.h"
#include "vantorel/util/util_hw_params.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace vantorel {
namespace {

namespace hw = util_hw_params;
using daq_wrapper::MemHandle;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::RecordingDaqLibrary;
using testing::ScopedDaqLibrary;

// Member order matters: the library must exist before it is bound, and the binding must go before
// the library does.
struct Boards : ::testing::Test {
    RecordingDaqLibrary lib;
    ScopedDaqLibrary bound{lib};
    AdcBoardUSB2527 main{10, "USB-2527"};

    // A buffer of `rows` scan rows over `n` channels, each count from `count`.
    template <class F>
    MemHandle buffer(std::int64_t rows, int n, F count) {
        // Samples lie interleaved as a scan delivers them: channel c of row j is at j * n + c. The
        // formatting call frees the buffer, so tests ask for a new one each time.
        const MemHandle h = lib.boards().win_buf_alloc(rows * n);
        auto s = lib.boards().buffer_samples(h);
        for (std::int64_t j = 0; j < rows; ++j)
            for (int c = 0; c < n; ++c)
                s[static_cast<std::size_t>(j * n + c)] = count(j, c);
        return h;
    }
};

TEST_F(Boards, MainBoardConfigurationInOrderAndItsFailure) {
    console::Capture cap;
    main.config_hardware();
    EXPECT_TRUE(main.config_successful());
    // The three port calls cover ports A, B and CL (10, 11, 12). The channel count and the input
    // mode follow.
    EXPECT_THAT(lib.calls(), ElementsAre("d_config_port(0, 10, 2)", "d_config_port(0, 11, 2)",
                                         "d_config_port(0, 12, 2)", "set_config(1, 0, 0, 7, 16)",
                                         "a_input_mode(0, 0)"));
    EXPECT_THAT(cap.lines(), ElementsAre("\tUSB-2527 hardware configured successfully"));

    // A second library replaces the fixture's for the rest of the test, this one failing in the
    // middle of the configuration, after the ports.
    RecordingDaqLibrary failing;
    ScopedDaqLibrary rebound{failing};
    failing.fail("set_config");
    // The name only changes the printed text; the board number is looked up under a fixed name.
    AdcBoardUSB2527 other(10, "USB-2627");
    cap.clear();
    other.config_hardware();
    EXPECT_FALSE(other.config_successful());
    EXPECT_THAT(cap.lines(), ElementsAre("\tUSB-2627 - config_hardware() failed."));
    // The quiet call fails too but prints nothing, so the capture still holds the one line from
    // before.
    other.config_hardware(false);
    EXPECT_THAT(cap.lines(), ElementsAre("\tUSB-2627 - config_hardware() failed."));
}

TEST_F(Boards, SingleReadingsAndOutputsStopTheBoardsBackgroundFirst) {
    // Over -10 to 10 V, 32768 is half of the 65536 counts and gives 0 V, while 0 gives the lower
    // end. Writing 0.5 V goes the other way: 10.5 / 20 of the counts is about 34406.
    lib.script_a_in(0, 5, {32768, 0});
    EXPECT_DOUBLE_EQ(main.get_one_ad(5), 0.0);
    EXPECT_DOUBLE_EQ(main.get_one_ad(5), -10.0);
    main.output_da_value(1, 0.5);
    EXPECT_THAT(
        lib.calls(),
        ElementsAre("stop_background(0, 1)", "a_in(0, 5, 1)", "to_eng_units(0, 1, 32768)",
                    "stop_background(0, 1)", "a_in(0, 5, 1)", "to_eng_units(0, 1, 0)",
                    "stop_background(0, 2)", "from_eng_units(0, 1, 0.5)", "a_out(0, 1, 1, 34406)"));

    // Bits and ports of the main board; a name without a port fails in the library.
    lib.boards().create_daq_device(0, {});
    // 0x5A is 0101 1010 in binary. Bits are numbered on from port A, so 8 and 9 are the two lowest
    // bits of port B: 0 and 1.
    lib.boards().d_out(0, daq_wrapper::FIRSTPORTB, 0x5A);
    lib.clear_calls();
    EXPECT_EQ(main.read_a_port("b"), 0x5A);
    EXPECT_EQ(main.read_a_bit(9), 1);
    EXPECT_EQ(main.read_a_bit(8), 0);
    EXPECT_THAT(lib.calls(),
                ElementsAre("d_in(0, 11)", "d_bit_in(0, 10, 9)", "d_bit_in(0, 10, 8)"));
    EXPECT_EQ(AdcBoardUSB2527::translate_port_num("CH"), daq_wrapper::FIRSTPORTCH);
    EXPECT_EQ(AdcBoardUSB2527::translate_port_num("C"), std::nullopt);
    // The missing port becomes -1, and the exception comes from the library call, not from the
    // translation.
    EXPECT_THROW(main.read_a_port("C"), daq_wrapper::ULError);
}

TEST_F(Boards, ScanSetUpAveragesUpToTheBoardsRate) {
    // The expected values follow from 1000000 / n. One channel at 300000 Hz fits 3 whole times
    // into 1 MHz, so it scans at 900000 Hz and takes 3 * 1000 samples. Five channels at 1000 Hz
    // fit 200 times into 200000 Hz, giving 10 * 200 * 5 = 10000 samples.
    const struct {
        int low, high;
        double samples, rate;
        std::int64_t ratio, total;
        int scan_rate;
    } cases[] = {
        {5, 5, 200000, 200000.0, 5, 1000000, 1000000},  // one channel runs at 1 MHz
        {3, 7, 200000, 200000.0, 1, 1000000, 200000},   // five channels at 200 kHz
        {5, 5, 1000, 300000.0, 3, 3000, 900000},
        {3, 7, 10, 1000.0, 200, 10000, 200000},
    };
    for (const auto& c : cases) {
        lib.clear_calls();
        const ScanSetup s = main.start_data_scan(c.low, c.high, c.samples, c.rate);
        EXPECT_EQ(s.averaging_ratio, c.ratio);
        EXPECT_EQ(s.total_samples, c.total);
        EXPECT_THAT(lib.calls(),
                    ElementsAre(fmt::format("win_buf_alloc({})", c.total),
                                fmt::format("a_in_scan(0, {}, {}, {}, {}, 1, {}, 1)", c.low, c.high,
                                            c.total, c.scan_rate, s.handle)));
        // Nothing formats this scan, so the test has to free the buffer itself.
        lib.win_buf_free(s.handle);
    }

    // A rate the board cannot reach, or none, is refused before anything is allocated.
    lib.clear_calls();
    // 200001 is just above the limit for five channels. NaN is in the list because it compares
    // false with everything and would slip through a plain "rate <= 0" test.
    for (double bad : {200001.0, 0.0, -5.0, std::nan("")})
        EXPECT_THROW(main.start_data_scan(3, 7, 1000, bad), std::invalid_argument) << bad;
    // Reversed channels give a count of 7 to 3 = -3, which is refused before the rate is looked
    // at.
    EXPECT_THROW(main.start_data_scan(7, 3, 1000, 100.0), std::invalid_argument);
    EXPECT_TRUE(lib.calls().empty());
    lib.set_status({daq_wrapper::RUNNING, 40, 39});
    EXPECT_EQ(main.get_data_scan_stats(), (daq_wrapper::StatusResult{1, 40, 39}));
}

TEST_F(Boards, FormattingConvertsAveragesAndOrdersTheRows) {
    // Ratio 1 is a plain conversion; the range's ends.
    MemHandle h = buffer(3, 1, [](std::int64_t j, int) -> std::uint16_t {
        // The top count is one step short of 10 V: 65535 * 20 / 65536 - 10 = 9.99969.
        return j == 0 ? 0 : (j == 1 ? 65535 : 32768);
    });
    TraceMatrix m = main.format_scan_data(h, 3, 1, 1, 3);
    ASSERT_EQ(m.rows(), 1);
    EXPECT_EQ(m(0, 0), -10.0);
    EXPECT_NEAR(m(0, 1), 9.999694824, 1e-9);
    EXPECT_EQ(m(0, 1), 65535 * hw::adcvgain - 10.0);
    EXPECT_EQ(m(0, 2), 0.0);
    EXPECT_EQ(lib.boards().live_buffers(), 0u);

    // Block means over the ratio: groups of 4 counts.
    h = buffer(8, 1, [](std::int64_t j, int) { return static_cast<std::uint16_t>(100 + j); });
    // The counts run from 100 to 107, so the two groups average (100 + 101 + 102 + 103) / 4 =
    // 101.5 and 105.5.
    m = main.format_scan_data(h, 8, 1, 4, 2);
    EXPECT_EQ(m(0, 0), 101.5 * hw::adcvgain - 10.0);
    EXPECT_EQ(m(0, 1), 105.5 * hw::adcvgain - 10.0);

    // Channels 3 to 7: rows of channels 5, 3, 6, 7; channel 4 dropped; with a ratio.
    h = buffer(
        6, 5, [](std::int64_t j, int c) { return static_cast<std::uint16_t>(1000 * (c + 3) + j); });
    // Each count carries its channel in the thousands and its scan row in the units, so a mixed-up
    // channel or row shows in the value.
    m = main.format_scan_data(h, 6, 5, 2, 3);
    ASSERT_EQ(m.rows(), 4);
    ASSERT_EQ(m.cols(), 3);
    const int channels[4] = {5, 3, 6, 7};
    // Output j averages scan rows 2j and 2j + 1, hence 2j + 0.5. For r = 0 and j = 1 these are
    // 5002 and 5003, with mean 5002.5.
    for (int r = 0; r < 4; ++r)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(m(r, j), (1000.0 * channels[r] + 2 * j + 0.5) * hw::adcvgain - 10.0)
                << r << " " << j;
    EXPECT_EQ(lib.boards().live_buffers(), 0u);
}

TEST_F(Boards, FormattingRefusesScansItWouldReadPast) {
    // The sizes fit the buffer here, so only the channel count can cause the refusal; the message
    // check confirms it.
    for (int n : {2, 3, 4}) {
        const MemHandle h = buffer(10, n, [](std::int64_t, int) { return std::uint16_t{1}; });
        try {
            main.format_scan_data(h, 10, n, 1, 10);
            ADD_FAILURE() << n;
        } catch (const std::invalid_argument& e) {
            EXPECT_THAT(e.what(), HasSubstr(fmt::format("{} channels", n)));
        }
        // The buffer is gone although the call threw.
        EXPECT_EQ(lib.boards().live_buffers(), 0u) << n;
    }
    // Sizes that do not fit the buffer.
    MemHandle h = buffer(10, 1, [](std::int64_t, int) { return std::uint16_t{1}; });
    // Eleven rows are claimed of a buffer of ten.
    EXPECT_THROW(main.format_scan_data(h, 11, 1, 1, 11), std::invalid_argument);
    h = buffer(10, 1, [](std::int64_t, int) { return std::uint16_t{1}; });
    // Four groups of three need 12 samples, but each channel has 10.
    EXPECT_THROW(main.format_scan_data(h, 10, 1, 3, 4), std::invalid_argument);
    h = buffer(10, 1, [](std::int64_t, int) { return std::uint16_t{1}; });
    // A ratio of 0 is refused even though no output is asked for.
    EXPECT_THROW(main.format_scan_data(h, 10, 1, 0, 0), std::invalid_argument);
    EXPECT_EQ(lib.boards().live_buffers(), 0u);
}

TEST_F(Boards, PressureSensorAndOutputBoards) {
    console::Capture cap;
    AdcBoardUSB201 sensors(10, "USB-201");
    AdcBoardUSB31XX outputs(10, "USB-3104");
    sensors.config_hardware();
    outputs.config_hardware(false);
    EXPECT_TRUE(sensors.config_successful());
    EXPECT_TRUE(outputs.config_successful());
    EXPECT_THAT(cap.lines(), ElementsAre("\tUSB-201 hardware configured successfully"));
    lib.boards().create_daq_device(3, {});
    lib.boards().create_daq_device(2, {{}, 0, 1, "x", "", 0});
    // Both counts mean 5 V: 49152 is three quarters of -10 to 10 V, and 32768 is half of the
    // output board's range.
    lib.script_a_in(3, 2, {49152});
    lib.script_a_in(2, 0, {32768});
    EXPECT_DOUBLE_EQ(sensors.get_one_ad(2), 5.0);
    EXPECT_DOUBLE_EQ(outputs.get_one_ad(0), 5.0);
    outputs.output_da_value(2, 5.0);
    outputs.stop_background_analog_output();
    EXPECT_EQ(sensors.read_a_bit(0), 0);
    EXPECT_EQ(outputs.read_a_bit(0), 0);
    // Nothing of these stops a scan first.
    EXPECT_THAT(lib.calls(),
                ElementsAre("a_in(3, 2, 1)", "to_eng_units(3, 1, 49152)", "a_in(2, 0, 100)",
                            "to_eng_units(2, 100, 32768)", "from_eng_units(2, 100, 5)",
                            "a_out(2, 2, 100, 32768)", "stop_background(2, 2)",
                            "d_bit_in(3, 10, 0)", "d_bit_in(2, 10, 0)"));

    AdcBoardDT9816 placeholder(10, "DT9816");
    placeholder.config_hardware(false);
    EXPECT_EQ(placeholder.get_one_ad(1), std::nullopt);
    EXPECT_EQ(placeholder.get_data_scan_stats(), std::nullopt);
    placeholder.start_data_scan(3, 7, 10, 10);
    placeholder.format_scan_data(1, 1, 1, 1, 1);
    // Still the nine calls from above: the placeholder never reaches the library.
    EXPECT_EQ(lib.calls().size(), 9u);
}

// The main board's scan and formatting over the simulated instrument's replay
// of the build's recordings give the recorded rows exactly.
TEST(MainBoardOnTheSimulatedInstrument, FourAndOneChannelReplaysGiveTheRecordedRows) {
    using namespace daq_wrapper::daq_mock;
    const std::string folder = RefFiles::Paths().at("TestAcquireFileDir");
    const auto files = util_file_io::get_test_data_file_list(folder);
    // Both scans below index this list, so fewer than two files must end the test here.
    ASSERT_GE(files.size(), 2u);
    console::Capture cap;
    // The instrument and the library share these boards, which is why the buffer count at the end
    // covers both scans.
    BoardLibrary boards;
    MockInstrument instrument(boards, folder);
    ul::Library lib(instrument, boards);
    ScopedDaqLibrary bound{lib, true};
    AdcBoardUSB2527 main(10, "USB-2527");

    // Runs one acquisition from start to volts; n must equal high - low + 1, since it splits the
    // total into channels.
    auto scan = [&](int low, int high, std::int64_t samples, int n) {
        const ScanSetup s = main.start_data_scan(low, high, samples, hw::samprate);
        // The wait is bounded, so a scan that never finishes cannot hang the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (main.get_data_scan_stats().status == daq_wrapper::RUNNING &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // The scan has to be stopped before formatting, which frees the buffer the scan writes to.
        main.stop_background_analog_input();
        // This count still includes the averaging ratio; dividing by the ratio below gives the
        // number of output samples.
        const std::int64_t per_channel = s.total_samples / n;
        return main.format_scan_data(s.handle, per_channel, n, s.averaging_ratio,
                                     per_channel / s.averaging_ratio);
    };

    instrument.config(10, 4);
    // Five channels are scanned but four rows come back, because the second scanned position is
    // dropped.
    const TraceMatrix four = scan(hw::ad_fluor_1, hw::ad_fluor_3, 200000, 5);
    const TracesPtr first = daq_wrapper::recorded_data::get_samples_from_test_data(files[0]);
    ASSERT_EQ(four.rows(), 4);
    // The comparison is exact, so the conversion and averaging must reproduce the recorded doubles
    // without any rounding difference.
    EXPECT_TRUE(four == *first);

    instrument.config(10, 1);
    const TraceMatrix one = scan(hw::ad_sense_electrode, hw::ad_sense_electrode, 200000, 1);
    const TracesPtr second = daq_wrapper::recorded_data::get_samples_from_test_data(files[1]);
    ASSERT_EQ(one.rows(), 1);
    ASSERT_EQ(instrument.averaging_ratio(), 5);
    // A single-channel scan yields one row, so only the first recorded row is compared.
    EXPECT_TRUE(one.row(0) == second->row(0));
    EXPECT_EQ(boards.live_buffers(), 0u);
}

}  // namespace
}  // namespace vantorel
