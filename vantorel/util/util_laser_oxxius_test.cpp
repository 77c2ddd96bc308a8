// The Oxxius wire on a pseudo-terminal (a device thread plays the laser).
#include "vantorel/util/util_laser_oxxius.h"

#include "tests/support/pty_device.h"
#include "vantorel/util/console.h"
#include "vantorel/util/hw_wait.h"
#include "vantorel/util/serial_termios.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace vantorel {
namespace {

using testing::PtyDevice;

// An Oxxius laser: "?X" CR LF queries and "X" CR LF commands, each answered
// with one CR LF line; what it does not know it answers "????".
class OxxiusModel {
  public:
    // Called through the device callback with one whole line; the mutex keeps two calls from
    // interleaving.
    std::string respond(const std::string& command) {
        std::lock_guard lock(mutex_);
        // An empty reply leaves the reader waiting until the port's 0.3 s timeout runs out.
        if (silent) return {};
        // Relies on the line ending in both CR and LF; a shorter command would make the length
        // wrap around.
        const std::string c = command.substr(0, command.size() - 2);  // without CR LF
        if (!c.empty() && c[0] == '?') {
            const std::string q = c.substr(1);
            // The emitted power follows the on flag while the set point does not, so tests can
            // tell a dark laser from one set to zero.
            if (q == "P") return fmt::format("{:.1f}\r\n", on ? set_point : 0.0);
            if (q == "SP") return fmt::format("{:.1f}\r\n", set_point);
            if (q == "L") return on ? "1\r\n" : "0\r\n";
            const auto it = answers.find(q);
            return (it == answers.end() ? std::string("????") : it->second) + "\r\n";
        }
        if (c == "L 1") on = true;
        if (c == "L 0") on = false;
        if (c.rfind("PM ", 0) == 0) set_point = std::stod(c.substr(3));
        if (c == "NOPE") return "????\r\n";
        return "OK\r\n";
    }

    std::map<std::string, std::string> answers{
        {"HID", "LBX-OX40123-488,488.0,CW"}, {"MAXLP", "100"}, {"STA", "3"}, {"HH", "1234.5"}};
    // Starts out emitting, so that the switch-off during construction has a visible effect.
    bool on = true;
    double set_point = 5.0;
    bool silent = false;

  private:
    std::mutex mutex_;
};

// The member order matters: the device callback uses the model, and the port needs the device's
// path. Destruction runs in reverse, so the fixture drops its port before the device goes, and the
// device before the model.
struct OxxiusWire : ::testing::Test {
    OxxiusModel model;
    PtyDevice dev{[this](const std::string& c) { return model.respond(c); }, '\n'};
    serial::PortPtr port = std::make_shared<serial::TermiosPort>(dev.path(), 0.3);
    hw_wait::Recorder waits;
    console::Capture out;

    std::unique_ptr<OxxiusLaser> make() {
        return std::make_unique<OxxiusLaser>(LaserTuple{port, "Oxxius"});
    }
};

TEST_F(OxxiusWire, ConstructionReadsIdentityAndLimitsAndSwitchesOff) {
    const auto laser = make();
    // The limits are read before emission goes off, and the later wait count rests on these three
    // exchanges.
    EXPECT_EQ(dev.commands(), (std::vector<std::string>{"?HID\r\n", "?MAXLP\r\n", "L 0\r\n"}));
    EXPECT_EQ(laser->serial_number(), "OX40123");
    EXPECT_EQ(laser->wavelength(), 488.0);
    EXPECT_EQ(laser->min_commanded_power(), 0.0);
    EXPECT_EQ(laser->max_commanded_power(), 99.0);
    EXPECT_EQ(laser->delay_time_after_set_power(), 1.5);
    EXPECT_FALSE(model.on);
    // Three exchanges with four pauses apiece make twelve waits of 0.02 s.
    EXPECT_EQ(waits.waits(), std::vector<double>(3 * 4, 0.02));
    EXPECT_EQ(laser->get_laser_hours(), 1234.5);
}

TEST_F(OxxiusWire, SetPointIsSentInMilliwattsWithOneDecimal) {
    const auto laser = make();
    // Marks where the construction traffic ends, so that the comparison below sees just the
    // commands of the power change.
    const size_t first = dev.commands().size();
    EXPECT_EQ(laser->set_power_setpoint(12.46), true);
    const auto all = dev.commands();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(first), all.end()),
              (std::vector<std::string>{"PM 12.5\r\n", "?SP\r\n"}));
    EXPECT_EQ(laser->get_power_setpoint(), 12.5);

    laser->turn_on_emission();
    EXPECT_EQ(laser->is_emitting(), true);
    // Zero sends "L 0" and then checks the emitted power, which the model reports as 0.0 once it
    // is off; the set point of 12.5 survives, as the last read shows.
    EXPECT_EQ(laser->set_power_setpoint(0.0), true);  // off, and dark
    EXPECT_EQ(laser->is_emitting(), false);
    EXPECT_EQ(laser->get_power_setpoint(), 12.5);
    laser->reset_laser();
    EXPECT_EQ(dev.commands().back(), "DL 0\r\n");
}

TEST_F(OxxiusWire, NotUnderstoodLinesAreReported) {
    const auto laser = make();
    // Drops whatever construction printed, so the captured lines come from the requests below.
    out.clear();
    // The line reader stops at the CR; the next exchange's flush takes the LF.
    EXPECT_EQ(laser->ask_laser("XYZ"), "????\r");
    EXPECT_EQ(laser->tell_laser("NOPE"), "????\r");
    EXPECT_EQ(laser->tell_laser("L 0"), "OK\r");
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"Oxxius did not understand query",
                                                     "Oxxius did not understand command"}));
    // A power reply that is no number fails the read.
    model.answers.erase("HH");
    EXPECT_THROW(laser->get_laser_hours(), std::invalid_argument);
}

TEST_F(OxxiusWire, LockOutFromTheStatusReply) {
    const auto laser = make();
    struct Case {
        const char* sta;
        bool emitting;
        std::optional<bool> locked_out;
    };
    // "23" and "32" show that the 2 is looked for first: with emission off, "32" gives no answer
    // although it also holds a 3. "1" holds neither digit and gives no answer even while emitting.
    for (const Case& c :
         {Case{"2", true, true}, Case{"2", false, std::nullopt}, Case{"3", true, false},
          Case{"23", true, true}, Case{"32", false, std::nullopt}, Case{"1", true, std::nullopt}}) {
        SCOPED_TRACE(c.sta);
        model.answers["STA"] = c.sta;
        // Sets the model directly instead of sending a command, so the emission state is
        // independent of the driver.
        model.on = c.emitting;
        EXPECT_EQ(laser->is_locked_out(), c.locked_out);
    }
}

TEST_F(OxxiusWire, ATimedOutReplyReadsEmitting) {
    const auto laser = make();
    model.silent = true;
    // This text holds no "0", "2" or "3" and is not a number, which explains the three results
    // that follow: emitting, no lock-out answer, and a throw.
    EXPECT_EQ(laser->ask_laser("L"), " - timeout");
    EXPECT_EQ(laser->is_emitting(), true);
    EXPECT_EQ(laser->is_locked_out(), std::nullopt);
    EXPECT_THROW(laser->get_emitting_power(), std::invalid_argument);
}

TEST_F(OxxiusWire, IdentityThatIsNoNumberFailsConstruction) {
    // The identity line still parses here; the failure comes from the power limit, and the
    // exception leaves through the constructor.
    model.answers["MAXLP"] = "????";
    EXPECT_THROW(make(), std::invalid_argument);
}

}  // namespace
}  // namespace vantorel
