// The stepper board on a pseudo-terminal: exact bytes on the wire.
#include "vantorel/util/util_aa_control.h"
#include "vantorel/util/util_new_tower.h"
#include "vantorel/util/util_serial.h"

#include "tests/support/pty_device.h"
#include "tests/support/recording_controllers.h"
#include "tests/support/serial_device_models.h"
#include "vantorel/util/console.h"
#include "vantorel/util/serial_termios.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantorel::util_aa_control {
namespace {

using ::testing::ElementsAre;
using testing::PtyDevice;
using testing::StepperModel;

// Joins a board model, a pseudo-terminal and a real TermiosPort, and logs waits and DIO bits in
// one sequence. Member order matters: the model comes before the device whose callback uses it,
// the log before the recorders that refer to it, and the port after the device, so it closes
// first.
struct Stepper : ::testing::Test {
    StepperModel model;
    PtyDevice dev{[this](const std::string& c) { return model.respond(c); }, '\n'};
    serial::TermiosPort port{dev.path(), 1.0};
    testing::HwEventLog log;
    testing::HwWaitLog waits{log};
    testing::RecordingDio dio{log};

    // The count is a total since the fixture began, not since the last call, so tests with several
    // steps add up their expected bytes.
    std::string received_after(std::size_t n) {
        dev.wait_for_bytes(n);
        return dev.received();
    }
};

TEST_F(Stepper, DefaultsAreWrittenInOrderWithoutUnderscoreForR) {
    console::Capture cap;
    set_aa_pars_defaults(port, 2);
    const std::string v2 = "@0!\r\n@0B1_10\r\n@0M1_2800\r\n@0N1_6800\r\n@0A1_2800\r\n@0R8\r\n";
    EXPECT_EQ(received_after(v2.size()), v2);
    // One wait follows the clear and one each of the five parameters.
    EXPECT_THAT(log.events(), ElementsAre("wait 0.1", "wait 0.1", "wait 0.1", "wait 0.1",
                                          "wait 0.1", "wait 0.1"));
    EXPECT_THAT(cap.lines(), ElementsAre("B1: 10", "M1: 2800", "N1: 6800", "A1: 2800", "R: 8"));

    set_aa_pars_defaults(port, 1);
    const std::string v1 = "@0!\r\n@0B1_5000\r\n@0M1_45000\r\n@0N1_27200\r\n@0A1_20000\r\n@0R8\r\n";
    // Both batches are compared, as received() still holds the first one.
    EXPECT_EQ(received_after(v2.size() + v1.size()), v2 + v1);
    EXPECT_EQ(model.parameter("N1"), "27200");
    EXPECT_EQ(model.parameter("R"), "8");
}

TEST_F(Stepper, AnEmptyMapOrNoParameterSendsNothing) {
    console::Capture cap;
    set_aa_pars(port, {});
    set_aa_pars(port);
    EXPECT_EQ(get_one_aa_parameter(port, ""), "");
    set_one_aa_parameter(port, "", "5");
    // Something afterwards shows that nothing came before it.
    set_one_aa_parameter(port, "R", "4");
    // "@0R4" and its line end make 6 bytes. Had an empty call sent anything, it would stand in
    // front of them.
    EXPECT_EQ(received_after(6), "@0R4\r\n");
    EXPECT_TRUE(cap.lines().empty());
    // The single wait belongs to the R write, so the empty calls did not pause either.
    EXPECT_THAT(log.events(), ElementsAre("wait 0.1"));
}

TEST_F(Stepper, ReadsWritesAndTheClear) {
    // Nothing has been written yet, so 2800 is the model's starting value.
    EXPECT_EQ(get_one_aa_parameter(port, "M1", true), "2800");
    set_one_aa_parameter(port, "A1", "20000", true);
    std::string want = "@0!\r\n@0VM1\r\n@0!\r\n@0A1_20000\r\n";
    EXPECT_EQ(received_after(want.size()), want);

    console::Capture cap;
    const AaParams all = get_aa_pars(port);
    // Compared as a sequence of pairs, so the order counts too. A1 shows the 20000 written above;
    // the others still have their starting values.
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>(all.begin(), all.end())),
              (std::vector<std::pair<std::string, std::string>>{
                  {"B1", "10"}, {"M1", "2800"}, {"N1", "6800"}, {"A1", "20000"}, {"R", "8"}}));
    want += "@0!\r\n@0VB1\r\n@0VM1\r\n@0VN1\r\n@0VA1\r\n@0VR\r\n";
    EXPECT_EQ(received_after(want.size()), want);

    cap.clear();
    // Drops the earlier 0.1 s waits, so that the three short ones can be matched alone.
    log.clear();
    set_aa_nsteps(port, 500);
    want += "@0!\r\n@0VN1\r\n@0N1_500\r\n";
    EXPECT_EQ(received_after(want.size()), want);
    EXPECT_THAT(log.events(), ElementsAre("wait 0.01", "wait 0.01", "wait 0.01"));
    // The new count is printed before N1 is read, and the value read is still the old 6800.
    EXPECT_THAT(cap.lines(), ElementsAre("500", "N1string 6800"));
    EXPECT_EQ(model.parameter("N1"), "500");

    // Sent ahead of the clear; the test relies on clear_aa_error discarding no pending input.
    dev.send("E0\r\n");
    EXPECT_EQ(clear_aa_error(port), "E0");
}

TEST_F(Stepper, CountedMoveRestoresTheStoredSteps) {
    set_aa_pars_defaults(port, 1);
    // Length of the set-up traffic, cut off below so that only the bytes of the move are compared.
    const std::size_t before =
        received_after(
            std::string("@0!\r\n@0B1_5000\r\n@0M1_45000\r\n@0N1_27200\r\n@0A1_20000\r\n@0R8\r\n")
                .size())
            .size();
    log.clear();
    console::Capture cap;
    util_new_tower::move_stage_up_n_steps(dio, port, 1234, 1);
    // Reading N1, writing 1234 and restoring 27200 each begin with their own clear, hence three of
    // them.
    const std::string move = "@0!\r\n@0VN1\r\n@0!\r\n@0N1_1234\r\n@0!\r\n@0N1_27200\r\n";
    EXPECT_EQ(received_after(before + move.size()).substr(before), move);
    EXPECT_EQ(model.parameter("N1"), "27200");
    // The restoring waits must come after "wait 1"; earlier, the stored count would be back before
    // the move had its time.
    EXPECT_THAT(log.events(),
                ElementsAre("bit 7 = 0", "bit 22 = 1", "bit 14 = 1",  // enable, LED, up
                            "wait 0.1",                               // N1 read
                            "wait 0.1", "wait 0.1",                   // N1 = 1234
                            "bit 15 = 1", "bit 15 = 0", "wait 1",     // the move
                            "wait 0.1", "wait 0.1"));                 // N1 restored
}

TEST_F(Stepper, ReplyIntegers) {
    // The rows with a name in front check that the last run of digits wins, so "N1=6800" is not
    // read as 1. The rows without digits must give no value, not zero.
    const struct {
        const char* reply;
        std::optional<long long> value;
    } cases[] = {{"27200", 27200},
                 {"N1=6800", 6800},
                 {"@0VN1 6800 ", 6800},
                 {"", std::nullopt},
                 {" - timeout", std::nullopt},
                 {"?", std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(aa_reply_integer(c.reply), c.value) << c.reply;
}

TEST(SilentStepper, CountedMoveFallsBackToTheVersionsDefault) {
    PtyDevice dev;  // answers nothing
    // The short time-out keeps the unanswered N1 query from holding the test up for long.
    serial::TermiosPort port{dev.path(), 0.2};
    testing::HwEventLog log;
    testing::HwWaitLog waits{log};
    testing::RecordingDio dio{log};
    console::Capture cap;
    util_new_tower::turn_motor_n_steps(dio, port, 100, 2);
    // With no reply to restore from, the last write must carry 6800, the N1 default of version 2.
    const std::string want = "@0!\r\n@0VN1\r\n@0!\r\n@0N1_100\r\n@0!\r\n@0N1_6800\r\n";
    dev.wait_for_bytes(want.size());
    EXPECT_EQ(dev.received(), want);
    EXPECT_TRUE(cap.contains("restoring the default 6800"));
}

TEST_F(Stepper, InitWritesTheDefaultsAndReadsThemBack) {
    console::Capture cap;
    util_serial::init_AA(port, 1);
    const std::string want =
        "@0!\r\n@0B1_5000\r\n@0M1_45000\r\n@0N1_27200\r\n@0A1_20000\r\n@0R8\r\n"
        "@0!\r\n@0VB1\r\n@0VM1\r\n@0VN1\r\n@0VA1\r\n@0VR\r\n";
    EXPECT_EQ(received_after(want.size()), want);
    const auto lines = cap.lines();
    // Five lines come from writing and five from reading back. Index 7 is the third line read
    // back, after B1 at 5 and M1 at 6, so it shows the board's own N1.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[7], "N1: 27200");
}

}  // namespace
}  // namespace vantorel::util_aa_control
