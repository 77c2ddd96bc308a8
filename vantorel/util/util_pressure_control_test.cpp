// The pressure controller on a pseudo-terminal: exact bytes on the wire.
#include "vantorel/util/util_pressure_control.h"

#include "tests/support/pty_device.h"
#include "tests/support/recording_controllers.h"
#include "tests/support/serial_device_models.h"
#include "vantorel/util/console.h"
#include "vantorel/util/serial_termios.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace vantorel::util_pressure_control {
namespace {

using ::testing::ElementsAre;
using testing::PressureModel;
using testing::PtyDevice;

// The pseudo-terminal hands each CR-ended command to the model and sends back its answer. Member
// order matters: dev's callback uses model, port opens dev's path, and waits and dio share log, so
// waits and output writes appear in one sequence.
struct Pressure : ::testing::Test {
    PressureModel model;
    PtyDevice dev{[this](const std::string& c) { return model.respond(c); }, '\r'};
    serial::TermiosPort port{dev.path(), 1.0};
    testing::HwEventLog log;
    testing::HwWaitLog waits{log};
    testing::RecordingDio dio{log};
};

// 1 PSI is 4266.67 counts and would be sent as 4267 if rounded, so that case tells cutting from
// rounding.
TEST_F(Pressure, SetPointsAreCutNotRoundedAndOutOfRangeSendsNothing) {
    const struct {
        double psi;
        const char* sent;
    } cases[] = {{15, "\rA64000\r"},
                 {1, "\rA4266\r"},
                 {0, "\rA0\r"},
                 {7.5, "\rA32000\r"},
                 {14.99, "\rA63957\r"}};
    std::string all;
    for (const auto& c : cases) {
        set_pressure_value(port, c.psi);
        all += c.sent;
        // Each set point first discards unsent output: let the device take this one.
        dev.wait_for_bytes(all.size());
    }
    EXPECT_EQ(dev.received(), all);
    for (double bad : {-0.5, 15.01, 100.0, std::nan("")})
        EXPECT_THROW(set_pressure_value(port, bad), std::invalid_argument) << bad;
    EXPECT_THROW(set_valve_pressure(dio, port, 3, 16.0), std::invalid_argument);
    // Bytes that should not come cannot be waited for by count, so a short pause lets stray ones
    // arrive before the comparison.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(dev.received(), all);
    // No output or wait was logged, so the refused set_valve_pressure left the valves alone.
    EXPECT_TRUE(log.events().empty());
}

// 4.5 PSI is 19200 counts. The model's reply fills the 16 bytes read, and its second field
// "+004.50" parses to 4.5.
TEST_F(Pressure, PollsReadTheSecondField) {
    set_pressure_value(port, 4.5);
    console::Capture cap;
    EXPECT_DOUBLE_EQ(get_pressure_value(port), 4.5);
    EXPECT_THAT(cap.lines(), ElementsAre("A +004.50 004.50"));
    const std::string want = "\rA19200\rA\r";
    dev.wait_for_bytes(want.size());
    EXPECT_EQ(dev.received(), want);
}

// The callback holds reply by reference, so each assignment changes what the next poll gets. The
// 16-byte read cuts the first reply to "ERROR-NO-DATA-AV", which has no blank and hence one field.
TEST(PressureReplies, OneFieldGivesZeroOtherFaultsReachTheCaller) {
    std::string reply;
    PtyDevice dev([&](const std::string&) { return reply; }, '\r');
    serial::TermiosPort port{dev.path(), 0.3};
    console::Capture cap;
    reply = "ERROR-NO-DATA-AVAILABLE\r";
    EXPECT_EQ(get_pressure_value(port), 0.0);
    EXPECT_THAT(cap.lines(),
                ElementsAre("ERROR-NO-DATA-AV", "reading pressure value failed, returning zero"));
    reply = "A xx.yy +000.00 +024.00\r";
    EXPECT_THROW(get_pressure_value(port), std::invalid_argument);
    reply = "A \xff\xfe\xfd\xfc 00.00 +024.00\r";
    EXPECT_THROW(get_pressure_value(port), serial::SerialDecodeError);
}

TEST_F(Pressure, HouseTestValvesClosedFifteenThenZero) {
    // Bit 7 must survive the closing while bit 3 is cleared: one read and one write of port A
    // leave 128.
    dio.set_level(7, 1);
    dio.set_level(3, 1);
    EXPECT_DOUBLE_EQ(test_house_pressure(dio, port), 15.0);
    const std::string want = "\rA64000\rA\r\rA0\r";
    dev.wait_for_bytes(want.size());
    EXPECT_EQ(dev.received(), want);
    EXPECT_THAT(log.events(), ElementsAre("read port A", "port A = 128", "wait 1", "wait 0.5"));
    EXPECT_EQ(model.set_point(), 0.0);
    EXPECT_EQ(dio.level(3), 0);
}

TEST_F(Pressure, SweepValvePressureAndVolumes) {
    // Ten readings per default set point put 5 PSI at indices 0 to 9, 10 PSI at 10 to 19 and 2 PSI
    // at 20 to 29.
    const auto [set, measured] = set_and_measure_pressure(port);
    ASSERT_EQ(set.size(), 30u);
    ASSERT_EQ(measured.size(), 30u);
    EXPECT_EQ(set[0], 5.0);
    EXPECT_EQ(set[10], 10.0);
    EXPECT_EQ(set[29], 2.0);
    EXPECT_NEAR(measured[0], 5.0, 0.01);
    EXPECT_NEAR(measured[15], 10.0, 0.01);
    EXPECT_NEAR(measured[29], 2.0, 0.01);
    const auto events = log.events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "wait 0.1"), 30);

    log.clear();
    set_valve_pressure(dio, port, 3, 5.0);
    set_250ml_volume(dio);
    set_2r5ml_volume(dio);
    // Valve 3 is bit 2 and valve 5 is bit 4. The volume calls touch only valves, so the 5 PSI set
    // point still stands in the reading below.
    EXPECT_THAT(log.events(), ElementsAre("read port A", "port A = 0", "bit 2 = 1", "bit 4 = 1",
                                          "read port A", "port A = 0"));
    EXPECT_NEAR(get_pressure_value(port), 5.0, 0.01);
}

TEST(PressureText, PortPressureList) {
    EXPECT_EQ(make_port_pressure_list_str("Leak test", {1, 2, 7}, {5.0, 2.5, 0.1}),
              "\nLeak test\nPort Number:\t1\t2\t7\t\nPress (PSI):\t5.0\t2.5\t0.1\t");
    EXPECT_EQ(set_point_count(1.0), 4266);
}

}  // namespace
}  // namespace vantorel::util_pressure_control
