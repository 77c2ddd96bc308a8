// The Coherent wire on a pseudo-terminal (a device thread plays the laser)
// and the simulated instrument's laser.
#include "vantorel/util/util_laser_coherent.h"

#include "tests/support/pty_device.h"
#include "vantorel/util/console.h"
#include "vantorel/util/hw_wait.h"
#include "vantorel/util/serial_sim.h"
#include "vantorel/util/serial_termios.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace vantorel {
namespace {

using testing::PtyDevice;

// A Coherent laser: queries "X?" CR answer "value" CR, commands answer "OK" CR.
// The emitting power follows the set point while emission is on.
class CoherentModel {
  public:
    // Runs on the device thread for each command received. Queries are told apart by a trailing
    // "?", state changes are made before the reply is returned, and the caller of the driver can
    // therefore rely on them once the reply has arrived.
    std::string respond(const std::string& command) {
        std::lock_guard lock(mutex_);
        const std::string c = command.substr(0, command.size() - 1);  // without the CR
        // Silence is checked first, so that neither queries nor commands get a reply or change the
        // state.
        if (silent) return {};
        if (!c.empty() && c.back() == '?') {
            const std::string q = c.substr(0, c.size() - 1);
            // The emitting power is 0 while emission is off, but the set point query below still
            // gives the stored value; the tests use this difference to see which of the two a
            // method read.
            if (q == "SOUR:POW:LEV") return fmt::format("{:.4f}\r", on ? set_point_w : 0.0);
            if (q == "SOUR:POW:LEV:IMM:AMPL") return fmt::format("{:.4f}\r", set_point_w);
            if (q == "SOUR:AM:STAT") return on ? "ON\r" : "OFF\r";
            const auto it = answers.find(q);
            // An unknown query gets a text that is no number, whereas an unknown command still
            // gets "OK".
            return (it == answers.end() ? std::string("ERR-100") : it->second) + "\r";
        }
        if (c == "SOUR:AM:STAT ON") on = true;
        // When stuck_on is set, the command is acknowledged but has no effect, as from a laser
        // that does not go dark.
        if (c == "SOUR:AM:STAT OFF" && !stuck_on) on = false;
        // The prefix with its space is 22 characters long, so the number in W starts at index 22.
        if (c.rfind("SOUR:POW:LEV:IMM:AMPL ", 0) == 0) set_point_w = std::stod(c.substr(22));
        return "OK\r";
    }

    std::map<std::string, std::string> answers{{"SYST:INF:SNUM", "A1B2C"},
                                               {"SYST:INF:WAV", "488.0"},
                                               {"SOUR:POW:LIM:HIGH", "0.2000"},
                                               {"SOUR:POW:LIM:LOW", "0.0010"},
                                               {"SYST:LOCK", "ON"}};
    bool on = true;  // until the driver switches it off
    double set_point_w = 0.010;
    bool silent = false;
    bool stuck_on = false;

  private:
    std::mutex mutex_;
};

// The member order matters: the device calls into the model, the port opens the device's path, and
// the recorder and capture exist before a test calls make(). Destruction runs the other way, so
// the device goes before the model it uses.
struct CoherentWire : ::testing::Test {
    CoherentModel model;
    // Input is cut at each CR, and the model is given the command with its CR. The pointer lets a
    // test destroy the device early to play a hang-up.
    std::unique_ptr<PtyDevice> dev = std::make_unique<PtyDevice>(
        [this](const std::string& c) { return model.respond(c); }, '\r');
    // The 0.3 s read timeout keeps tests with a silent laser short.
    serial::PortPtr port = std::make_shared<serial::TermiosPort>(dev->path(), 0.3);
    hw_wait::Recorder waits;
    console::Capture out;

    std::unique_ptr<CoherentLaser> make() {
        return std::make_unique<CoherentLaser>(LaserTuple{port, "Coherent"});
    }
    // Gives the commands received after the first ones, which separates a step's traffic from that
    // of construction. The start is capped at the list's size, so a count that is too large gives
    // an empty list.
    std::vector<std::string> commands_since(size_t first) const {
        const auto all = dev->commands();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end()};
    }
};

TEST_F(CoherentWire, ConstructionReadsIdentityAndLimitsAndSwitchesOff) {
    const auto laser = make();
    // Identity and limits are read before anything is changed, and emission is switched off before
    // the last mode command. Seven exchanges in all, which the count of waits below relies on.
    EXPECT_EQ(dev->commands(), (std::vector<std::string>{
                                   "SYST:INF:SNUM?\r", "SYST:INF:WAV?\r", "SOUR:POW:LIM:HIGH?\r",
                                   "SOUR:POW:LIM:LOW?\r", "SYST:AUT OFF\r", "SOUR:AM:STAT OFF\r",
                                   "SOUR:AM:INT CWP\r"}));
    EXPECT_EQ(laser->manufacturer(), "Coherent");
    EXPECT_EQ(laser->serial_number(), "A1B2C");
    EXPECT_EQ(laser->wavelength(), 488.0);
    EXPECT_EQ(laser->min_commanded_power(), 1.0);
    EXPECT_EQ(laser->max_commanded_power(), 199.0);
    EXPECT_EQ(laser->delay_time_after_set_power(), 1.0);
    EXPECT_EQ(laser->get_mb_meter_vs_laser(), LaserLine{});
    // Four fixed waits of 0.02 s in every exchange.
    EXPECT_EQ(waits.waits(), std::vector<double>(7 * 4, 0.02));
    // The model starts lit, so a false here comes from the OFF command sent at construction.
    EXPECT_FALSE(*laser->is_emitting());
    EXPECT_FALSE(*laser->is_locked_out());
}

TEST_F(CoherentWire, SettleTimeByWavelengthWithAStrictFiveNanometreBound) {
    struct Case {
        double nm, settle;
    };
    // Both sides of 488 nm are tried: 484 is 4 away and gets 1.0 s, while 483 and 493 are exactly
    // 5 away and get 1.5 s.
    for (const Case& c : {Case{484, 1.0}, Case{483, 1.5}, Case{492.9, 1.0}, Case{493, 1.5},
                          Case{405, 1.5}, Case{488, 1.0}})
        EXPECT_EQ(CoherentLaser::settle_time_for(c.nm), c.settle) << c.nm;
    // The same bound through the wire: the reply is parsed as a number, with or without decimals.
    model.answers["SYST:INF:WAV"] = "484";
    EXPECT_EQ(make()->delay_time_after_set_power(), 1.0);
    model.answers["SYST:INF:WAV"] = "483.0";
    const auto laser = make();
    EXPECT_EQ(laser->delay_time_after_set_power(), 1.5);
    // Reading the identity again chooses it again.
    model.answers["SYST:INF:WAV"] = "487.5";
    laser->update_laser_info_from_laser();
    EXPECT_EQ(laser->delay_time_after_set_power(), 1.0);
}

TEST_F(CoherentWire, IdentityOrLimitsThatAreNoNumbersFailConstruction) {
    // "ERR" cannot be parsed, and the limit read does not replace it by 0.0 as a power read does;
    // a laser with an unknown range is thus never constructed.
    model.answers["SOUR:POW:LIM:HIGH"] = "ERR";
    EXPECT_THROW(make(), std::invalid_argument);
}

TEST_F(CoherentWire, SetPointIsSentInWattsWithFourDecimals) {
    const auto laser = make();
    const size_t first = dev->commands().size();
    EXPECT_EQ(laser->set_power_setpoint(12.5), true);
    // One command and one query: the result comes from the set point read back, not from the "OK"
    // of the command.
    EXPECT_EQ(commands_since(first), (std::vector<std::string>{"SOUR:POW:LEV:IMM:AMPL 0.0125\r",
                                                               "SOUR:POW:LEV:IMM:AMPL?\r"}));
    EXPECT_DOUBLE_EQ(laser->get_power_setpoint(), 12.5);
    // The laser takes 0.0005 W and reads back 0.5 mW, an exact match, yet the result is false
    // because a target other than 0 must lie above 1.0 mW.
    EXPECT_EQ(laser->set_power_setpoint(0.5), false);  // below the minimum commanded power
}

TEST_F(CoherentWire, SettingZeroSwitchesOffAndJudgesTheEmittingPower) {
    const auto laser = make();
    laser->set_power_setpoint(10.0);
    laser->turn_on_emission();
    // With no argument the target is the set point read from the laser, 10.0 mW here, and the
    // emitting power is compared with it.
    const auto emitting = laser->check_emitting_power();
    ASSERT_TRUE(emitting.has_value());
    EXPECT_TRUE(emitting->first);
    EXPECT_DOUBLE_EQ(emitting->second, 10.0);

    const size_t first = dev->commands().size();
    EXPECT_EQ(laser->set_power_setpoint(0.0), true);
    // The query is the one for the emitting power, not the set point, which would still read 10 mW
    // and fail the check.
    EXPECT_EQ(commands_since(first),
              (std::vector<std::string>{"SOUR:AM:STAT OFF\r", "SOUR:POW:LEV?\r"}));
    EXPECT_DOUBLE_EQ(model.set_point_w, 0.010);  // the set point was left alone
    // A laser that stays lit is reported.
    laser->turn_on_emission();
    model.stuck_on = true;
    // The laser still emits 10 mW after the OFF command, well above the 0.01 mW that counts as
    // dark.
    EXPECT_EQ(laser->set_power_setpoint(0.0), false);
}

TEST_F(CoherentWire, AnUnparsablePowerReadsZero) {
    const auto laser = make();
    // The device keeps receiving but sends nothing back, so each read runs into the port's
    // timeout.
    model.silent = true;  // every read ends in " - timeout"
    EXPECT_EQ(laser->get_emitting_power(), 0.0);
    EXPECT_EQ(laser->get_power_setpoint(), 0.0);
    EXPECT_EQ(laser->ask_laser("SOUR:POW:LEV"), " - timeout");
    // A timed-out reply reads not emitting and locked out.
    EXPECT_EQ(laser->is_emitting(), false);
    EXPECT_EQ(laser->is_locked_out(), true);
    model.silent = false;
    model.answers["SYST:LOCK"] = "OFF";
    // Any reply without "ON" counts as locked out, and so does a plain "OFF".
    EXPECT_EQ(laser->is_locked_out(), true);
}

// A port whose writes fail, as a peer that refuses them does.
class RefusingPort final : public serial::SerialPort {
  public:
    // The base part is initialised before inner_, so the name and the timeout are read while the
    // argument still holds the port; only then is it moved.
    explicit RefusingPort(serial::PortPtr inner)
        : SerialPort(inner->name() + " (refusing)", inner->timeout()), inner_(std::move(inner)) {}
    // Reporting a real port keeps the driver on its wire path and away from the canned replies.
    bool simulated() const override { return false; }
    bool is_open() const override { return inner_->is_open(); }
    int baudrate() const override { return inner_->baudrate(); }
    void set_baudrate(int baud) override { inner_->set_baudrate(baud); }
    std::string read(std::size_t n) override { return inner_->read(n); }
    std::string readline() override { return inner_->readline(); }
    void write(std::string_view bytes) override {
        // Counted before the refusal, so that failed attempts are included.
        ++writes;
        if (refuse) throw serial::SerialException("write failed: Input/output error");
        inner_->write(bytes);
    }
    void reset_input_buffer() override { inner_->reset_input_buffer(); }
    void reset_output_buffer() override { inner_->reset_output_buffer(); }
    void close() override { inner_->close(); }
    bool refuse = false;
    int writes = 0;

  private:
    serial::PortPtr inner_;
};

TEST_F(CoherentWire, ACommandIsTriedThreeTimesThenReportedAsFailed) {
    auto refusing = std::make_shared<RefusingPort>(port);
    CoherentLaser laser(LaserTuple{refusing, "Coherent"});
    // Refusal starts only after construction, whose queries have no retry and would throw. The
    // counter and the console are then cleared to leave just the traffic of one command.
    refusing->refuse = true;
    refusing->writes = 0;
    out.clear();
    EXPECT_FALSE(laser.tell_laser("SOUR:AM:STAT ON").has_value());
    EXPECT_EQ(refusing->writes, 3);
    const std::string sent = "'SOUR:AM:STAT ON' in utf-8 as 'b'SOUR:AM:STAT ON\\r''";
    const std::string failure =
        "Sending this command to Coherent laser caused Serial Exception: " + sent +
        "\nThe error was: write failed: Input/output error";
    // Three attempts print three failures, with a retry notice before the second and third, then
    // one closing line: 3 + 2 + 1 = 6.
    EXPECT_EQ(out.lines(), (std::vector<std::string>{
                               failure, "\n**Trying again to send the command " + sent, failure,
                               "\n**Trying again to send the command " + sent, failure,
                               "Tried 3 times to tell the laser 'SOUR:AM:STAT ON' "
                               "without success."}));

    // A write that goes through on the second attempt gets its reply.
    refusing->writes = 0;
    refusing->refuse = false;
    EXPECT_EQ(laser.tell_laser("SOUR:AM:STAT ON"), "OK\r");
    EXPECT_TRUE(model.on);
}

TEST_F(CoherentWire, AClosedPeerFailsCommandsAndQueries) {
    const auto laser = make();
    // The port object stays open on this side, so errors come from its use and not from a missing
    // port.
    dev.reset();  // the device hangs up
    out.clear();
    EXPECT_FALSE(laser->tell_laser("SOUR:AM:STAT ON").has_value());
    const auto lines = out.lines();
    // Six lines are the same as for refused writes: the flushes that fail beforehand are swallowed
    // and print nothing.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(
        lines[0].rfind("Sending this command to Coherent laser caused Serial Exception: "
                       "'SOUR:AM:STAT ON' in utf-8 as 'b'SOUR:AM:STAT ON\\r''\nThe error was: ",
                       0),
        0u);
    EXPECT_EQ(lines[5], "Tried 3 times to tell the laser 'SOUR:AM:STAT ON' without success.");
    // Switching on and off go through the same path and do not throw.
    laser->turn_on_emission();
    // A query has no retry: the port's error reaches the caller.
    EXPECT_THROW(laser->ask_laser("SOUR:AM:STAT"), serial::SerialException);
}

TEST_F(CoherentWire, ServiceSweeps) {
    const auto laser = make();
    out.clear();
    // The default level of 10 mW is used. The model follows a set point at once, so every delay in
    // the sweep finds the laser in spec.
    laser->test_eq_time();
    ASSERT_EQ(out.lines().size(), 8u);
    EXPECT_EQ(out.lines()[0], "Delay = 0.2 s:  10.0 mW, True");
    EXPECT_EQ(out.lines()[7], "Delay = 2.0 s:  10.0 mW, True");
    // The sweep leaves the laser dark when it ends.
    EXPECT_FALSE(model.on);
    const auto w = waits.waits();
    // The pauses of 0.02 s in each exchange are in the same record, so one delay of the sweep is
    // counted instead of comparing the whole list.
    EXPECT_EQ(std::count(w.begin(), w.end(), 1.75), 1);

    out.clear();
    laser->test_power_delta(0.3);
    // Set points from 0.5 to 10.0 mW in steps of 0.5 make 20 lines.
    ASSERT_EQ(out.lines().size(), 20u);
    EXPECT_EQ(out.lines()[0], "Setpoint = 0.5 mW:  0.5 mW, False");  // below 1.0 mW
    EXPECT_EQ(out.lines()[19], "Setpoint = 10.0 mW:  10.0 mW, True");
    EXPECT_FALSE(model.on);
}

TEST(SimulatedCoherent, AnswersFromTheTableAndSwitchesOnAndOff) {
    hw_wait::Recorder waits;
    console::Capture out;
    serial::SimulatedSerialPorts ports([] { return 10; });
    CoherentLaser laser(
        LaserTuple{ports.open(serial::SimulatedSerialPorts::kLaserPort, 2.0), "Coherent"});
    EXPECT_EQ(laser.serial_number(), "12345");
    EXPECT_EQ(laser.wavelength(), 488.0);
    EXPECT_EQ(laser.delay_time_after_set_power(), 1.0);
    EXPECT_EQ(laser.min_commanded_power(), 1.0);
    EXPECT_EQ(laser.max_commanded_power(), 199.0);
    // The power replies are fixed: they read 10.0 mW although emission was switched off at
    // construction, and only is_emitting follows the ON and OFF commands.
    EXPECT_EQ(laser.get_emitting_power(), 10.0);
    EXPECT_EQ(laser.get_power_setpoint(), 10.0);
    EXPECT_EQ(laser.ask_laser("SOUR:POW:LEV"), "0.010");
    EXPECT_EQ(laser.ask_laser("SYST:INF:NOSUCH"), "");
    EXPECT_EQ(obis_mock_dict().size(), 6u);

    EXPECT_EQ(laser.is_emitting(), false);  // switched off at construction
    EXPECT_EQ(laser.is_locked_out(), false);
    laser.turn_on_emission();
    EXPECT_EQ(laser.is_emitting(), true);
    // The canned set point does not follow commands. 10.0 passes because it matches the table,
    // whereas 4.0 would fail: the reading of 10 is 6 away, more than the target.
    EXPECT_EQ(laser.set_power_setpoint(10.0), true);
    // The write goes through but the simulated port has no line to return, so the reply is empty
    // and still counts as sent.
    EXPECT_EQ(laser.tell_laser("SOUR:POW:LEV:IMM:AMPL 0.0100"), "");
    const auto emitting = laser.check_emitting_power();
    EXPECT_EQ(emitting, (std::pair<bool, double>{true, 10.0}));
    laser.equilibrate_after_set_power();
    laser.turn_off_emission();
    EXPECT_EQ(laser.is_emitting(), false);
    // Failed writes are what the driver prints about, so an empty capture shows that each command
    // went out at the first attempt.
    EXPECT_TRUE(out.lines().empty());
}

}  // namespace
}  // namespace vantorel
