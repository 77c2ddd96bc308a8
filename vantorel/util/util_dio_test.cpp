/*
 * Checks both digital board drivers against recording substitutes for the hardware: a fake daq
 * library for one and the recording control for the other. The tests compare the exact sequence of
 * calls, the recorded waits and the console lines. Because the substitutes keep written values,
 * later reads also show that bit numbers and port names reach the same outputs.
 */
#include "vantorel/util/util_dio_advantech.h"
#include "vantorel/util/util_dio_mc.h"

#include "tests/support/recording_daq.h"
#include "vantorel/util/console.h"
#include "vantorel/util/hw_wait.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantorel {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::RecordingDaqLibrary;
using testing::ScopedDaqLibrary;

// Members are built in this order and destroyed in reverse, so the binding to lib ends before lib
// itself goes away.
struct McDio : ::testing::Test {
    RecordingDaqLibrary lib;
    ScopedDaqLibrary bound{lib};
    hw_wait::Recorder waits;
    // The device is created as number 1, the board number the driver passes in its calls.
    McDio() { lib.boards().create_daq_device(1, {}); }
};

TEST_F(McDio, ConfigurationOutputsZeroesAndClosesTheOutputPinchValves) {
    // Pinch valves 6 and 3 (bits 13 and 10) close at 1 where they are
    // normally open (version 0), at 0 otherwise.
    for (const auto& [version, level] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{10, 0}}) {
        // Calls and waits are cleared for each version, so the exact lists below cover one
        // configuration only.
        lib.clear_calls();
        waits.clear();
        DioBoardMC dio(version, "USB-DIO24/37");
        EXPECT_TRUE(dio.config_hardware());
        // Library ports 10 to 13 are A, B, CL and CH. Both valve bits are given relative to port
        // 10 even though they lie in B.
        EXPECT_THAT(lib.calls(), ElementsAre("d_config_port(1, 10, 1)", "d_config_port(1, 11, 1)",
                                             "d_config_port(1, 12, 1)", "d_config_port(1, 13, 1)",
                                             "d_out(1, 10, 0)", "d_out(1, 11, 0)",
                                             fmt::format("d_bit_out(1, 10, 13, {})", level),
                                             fmt::format("d_bit_out(1, 10, 10, {})", level)))
            << version;
        // Every write waits 0.2 s: at least 0.8 s in all.
        EXPECT_THAT(waits.waits(), ElementsAre(0.2, 0.2, 0.2, 0.2));
    }

    // A second library is bound over the one of the fixture, so the driver built below meets the
    // failure at its first step.
    RecordingDaqLibrary failing;
    ScopedDaqLibrary rebound{failing};
    failing.fail("d_config_port");
    console::Capture cap;
    DioBoardMC dio(1, "USB-DIO24/37");
    EXPECT_FALSE(dio.config_hardware());
    EXPECT_THAT(cap.lines(), ElementsAre("MC DIO Board - config_hardware() failed."));
}

TEST_F(McDio, WritesWaitReadsDoNotAndStatusIsShownInBinary) {
    DioBoardMC dio(10, "USB-DIO24/37");
    dio.set_a_bit(21, 1);
    dio.set_a_port("cl", 0x5);
    dio.set_a_port("B", 0x81);
    EXPECT_EQ(dio.read_a_bit(21), 1);
    EXPECT_EQ(dio.read_a_bit(20), 0);
    EXPECT_EQ(dio.read_a_port("b"), 0x81);
    // Three writes give three waits; the three reads before this line add none.
    EXPECT_THAT(waits.waits(), ElementsAre(0.2, 0.2, 0.2));
    EXPECT_THAT(lib.calls(),
                ElementsAre("d_bit_out(1, 10, 21, 1)", "d_out(1, 12, 5)", "d_out(1, 11, 129)",
                            "d_bit_in(1, 10, 21)", "d_bit_in(1, 10, 20)", "d_in(1, 11)"));
    console::Capture cap;
    dio.show_dio_stat();
    // Bit 21 is the second bit of CH, since CH starts at bit 20, so it shows as 0010. The 0x81
    // written to B shows as 10000001 and the 5 in CL as 0101.
    EXPECT_THAT(cap.lines(), ElementsAre("showing DIO status", "A 00000000", "B 10000001",
                                         "CL 0101", "CH 0010"));
    // A name without a port: the library refuses it.
    EXPECT_THROW(dio.set_a_port("C", 1), daq_wrapper::ULError);
}

TEST(AdvantechDio, BitSplitPortsAndTheRecordingControl) {
    // The table holds the first and last bit of the range, both sides of the step from port 0 to
    // port 1, and valve bit 13.
    const struct {
        int bit, port, in_port;
    } split[] = {{0, 0, 0}, {7, 0, 7}, {8, 1, 0}, {13, 1, 5}, {16, 2, 0}, {23, 2, 7}};
    for (const auto& s : split) {
        EXPECT_EQ(DioBoardAdvantech::get_portnum_from_PORTA_bitnum(s.bit), s.port) << s.bit;
        EXPECT_EQ(DioBoardAdvantech::get_bitnum_from_PORTA_bitnum(s.bit), s.in_port) << s.bit;
    }
    EXPECT_THROW(DioBoardAdvantech::get_portnum_from_PORTA_bitnum(24), std::out_of_range);
    EXPECT_THROW(DioBoardAdvantech::get_portnum_from_PORTA_bitnum(-1), std::out_of_range);
    EXPECT_EQ(DioBoardAdvantech::translate_port_num("c"), 2);
    // The half ports exist only on the other board; here C is one port of eight bits.
    EXPECT_EQ(DioBoardAdvantech::translate_port_num("CL"), std::nullopt);
    EXPECT_EQ(DioBoardAdvantech::translate_port_num("CH"), std::nullopt);

    hw_wait::Recorder waits;
    auto control = std::make_shared<bdaq::RecordingInstantDoCtrl>();
    DioBoardAdvantech dio(0, control);
    EXPECT_EQ(dio.board_type(), "advantech");
    EXPECT_EQ(control->device(), "USB-4751,BID#0");
    EXPECT_TRUE(dio.config_hardware());
    // Version 0 closes its valves at 1. Valve 6 on bit 13 becomes port 1 bit 5, and valve 3 on bit
    // 10 becomes port 1 bit 2.
    EXPECT_THAT(control->calls(),
                ElementsAre("open USB-4751,BID#0", "direction 0 Output", "direction 1 Output",
                            "direction 2 Output", "writeAny 0 1 [0]", "writeAny 1 1 [0]",
                            "writeBit 1 5 1", "writeBit 1 2 1"));
    // Bits 5 and 2 together are 0x20 + 0x04 = 0x24, which also shows that zeroing port B came
    // before the valves.
    EXPECT_EQ(dio.read_a_port("B"), 0x24);
    EXPECT_EQ(dio.read_a_bit(13), 1);
    // Two port writes and two valve writes wait; setting directions and reading do not.
    EXPECT_EQ(waits.waits().size(), 4u);

    // A half port is no port: the write fails, after its wait.
    console::Capture cap;
    waits.clear();
    dio.set_a_port("CH", 3);
    EXPECT_THAT(waits.waits(), ElementsAre(0.2));
    EXPECT_THAT(cap.lines(), ElementsAre("DIO: set_a_port() failed"));
    EXPECT_THROW(dio.read_a_port("CL"), std::runtime_error);
    cap.clear();
    dio.set_a_port("c", 0xF0);
    dio.show_dio_stat();
    // Port B still holds the 0x24 from the configuration, as the refused write to CH changed no
    // latch.
    EXPECT_THAT(cap.lines(),
                ElementsAre("showing DIO status", "A 00000000", "B 00100100", "C 11110000"));
}

}  // namespace
}  // namespace vantorel
