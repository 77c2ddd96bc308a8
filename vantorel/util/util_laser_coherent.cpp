/*
 * Turns the laser operations into text exchanges over the serial port and their replies into mW,
 * flags and identity. Queries go through ask_laser and commands through tell_laser, and each holds
 * the port's exchange mutex from the first flush to the reply, so that threads cannot take each
 * other's answers. The two differ on failure: a query lets a port error reach the caller, whereas
 * a command retries its write and ends in nothing. On a simulated port, queries are answered from
 * a fixed table and an emission flag that the ON and OFF commands change.
 */
#include "vantorel/util/util_laser_coherent.h"

#include "vantorel/util/console.h"
#include "vantorel/util/hw_wait.h"
#include "vantorel/util/pynum.h"
#include "vantorel/util/util_serial.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace vantorel {

namespace {

void pause() {
    hw_wait::sleep(util_laser_coherent::SLEEP_AFTER_SER_CALL);
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

// The keys include the "?" and the CR that ask_laser appends, so a lookup has to build the same
// full text.
const std::map<std::string, std::string>& obis_mock_dict() {
    static const std::map<std::string, std::string> table{
        {"SOUR:POW:LEV?\r", "0.010"},       {"SOUR:POW:LEV:IMM:AMPL?\r", "0.010"},
        {"SYST:INF:SNUM?\r", "12345"},      {"SYST:INF:WAV?\r", "488.0"},
        {"SOUR:POW:LIM:HIGH?\r", "0.2000"}, {"SOUR:POW:LIM:LOW?\r", "0.0010"},
    };
    return table;
}

// initialize() is called here and not in the base constructor, because virtual calls reach the
// overrides of this class only once its own construction has begun.
CoherentLaser::CoherentLaser(const LaserTuple& laser_tuple) : vtLaserABC(laser_tuple) {
    initialize();
    // Without a port the identity read returns early and chooses no settle time, so it is set
    // here.
    if (!has_port()) delay_time_after_set_power_ = 1.5;
}

// The bound is strict: 492.9 nm gives 1.0 s, while 493 nm, exactly 5 away, gives 1.5 s, as does a
// missing wavelength.
double CoherentLaser::settle_time_for(std::optional<double> wavelength) {
    return wavelength && std::abs(*wavelength - 488.0) < 5.0 ? 1.0 : 1.5;
}

std::optional<std::string> CoherentLaser::ask_laser(const std::string& query) {
    if (!has_port()) return std::nullopt;
    std::lock_guard lock(ser_->exchange_mutex());
    if (ser_->simulated()) {
        // The simulated laser switches on and off and is never locked out;
        // the rest comes from the canned table.
        if (query == "SOUR:AM:STAT") return std::string(simulated_emission_ ? "ON" : "OFF");
        if (query == "SYST:LOCK") return std::string("ON");
        const auto it = obis_mock_dict().find(query + "?\r");
        // An unknown query gives an empty reply, not a missing one, which stays reserved for a
        // laser without a port.
        return it == obis_mock_dict().end() ? std::string() : it->second;
    }
    // Both buffers are cleared before the write, so that a late reply to an earlier exchange is
    // not read as the answer to this query.
    ser_->reset_output_buffer();
    pause();
    ser_->reset_input_buffer();
    pause();
    ser_->write(query + "?\r");
    pause();
    std::string line = util_serial::vt_readline(*ser_);
    pause();
    return line;
}

std::optional<std::string> CoherentLaser::tell_laser(const std::string& cmd) {
    if (!has_port()) return std::nullopt;
    std::lock_guard lock(ser_->exchange_mutex());
    // A port that has gone away fails its flushes as well as its writes here;
    // the write attempts below report it, so the command ends in false.
    try {
        ser_->reset_output_buffer();
    } catch (const serial::SerialException&) {
    }
    pause();
    try {
        ser_->reset_input_buffer();
    } catch (const serial::SerialException&) {
    }
    pause();
    const std::string bytes = cmd + "\r";
    const std::string shown = laser_detail::bytes_repr(bytes);
    bool sent = false;
    // A write that throws leaves sent false and skips the pause, so the loop goes round again; the
    // first success ends it.
    for (int attempt = 1; attempt <= COHERENT_WRITE_ATTEMPTS && !sent; ++attempt) {
        if (attempt > 1)
            console::print(fmt::format(
                "\n**Trying again to send the command '{:s}' in utf-8 as '{}'", cmd, shown));
        try {
            ser_->write(bytes);
            pause();
            sent = true;
        } catch (const serial::SerialException& e) {
            console::print(fmt::format(
                "Sending this command to Coherent laser caused Serial Exception: '{:s}' in utf-8 "
                "as '{}'\nThe error was: {}",
                cmd, shown, e.what()));
        }
    }
    if (!sent) {
        console::print(fmt::format("Tried {} times to tell the laser '{}' without success.",
                                   COHERENT_WRITE_ATTEMPTS, cmd));
        return std::nullopt;
    }
    // The flag changes only after the write has gone through, so a command that failed leaves the
    // simulated emission as it was.
    if (ser_->simulated()) {
        if (cmd == "SOUR:AM:STAT ON") simulated_emission_ = true;
        if (cmd == "SOUR:AM:STAT OFF") simulated_emission_ = false;
    }
    // The read is outside the retry loop: a command that was written is not sent again because of
    // its reply.
    std::string line = util_serial::vt_readline(*ser_);
    pause();
    return line;
}

// A reply of "0.010" gives 10.0 mW. A timeout text is no number and gives 0.0, so callers cannot
// tell it from a dark laser by the value alone.
double CoherentLaser::read_power_mw(const std::string& query) {
    const std::string reply = ask_laser(query).value_or("");
    try {
        return 1000.0 * pynum::parse_python_float(reply);
    } catch (const std::invalid_argument&) {
        return 0.0;
    }
}

void CoherentLaser::init_hardware() {
    if (!has_port()) return;
    tell_laser("SYST:AUT OFF");
    turn_off_emission();
    tell_laser("SOUR:AM:INT CWP");
}

double CoherentLaser::get_emitting_power() {
    if (!has_port()) return 0.0;
    return read_power_mw("SOUR:POW:LEV");
}

double CoherentLaser::get_power_setpoint() {
    if (!has_port()) return 0.0;
    return read_power_mw("SOUR:POW:LEV:IMM:AMPL");
}

std::optional<bool> CoherentLaser::set_power_setpoint(double value) {
    if (!has_port()) return std::nullopt;
    if (value == 0.0) {
        // The set point stays as it was; what counts is that the laser went dark.
        turn_off_emission();
        return check_power_within_spec(0.0, get_emitting_power());
    }
    // Four decimals of a watt are steps of 0.1 mW: 12.5 mW is sent as 0.0125, and 12.34 mW as
    // 0.0123.
    tell_laser(fmt::format("SOUR:POW:LEV:IMM:AMPL {:.4f}", value / 1000.0));
    // The command's own reply is not looked at; a failed command shows only through the set point
    // read back.
    return check_power_within_spec(value, get_power_setpoint());
}

void CoherentLaser::turn_off_emission() {
    if (!has_port()) return;
    tell_laser("SOUR:AM:STAT OFF");
}

void CoherentLaser::turn_on_emission() {
    if (!has_port()) return;
    tell_laser("SOUR:AM:STAT ON");
}

std::optional<bool> CoherentLaser::is_emitting() {
    if (!has_port()) return std::nullopt;
    // "OFF" does not contain "ON", so a substring test is enough and the line end need not be
    // removed.
    return contains(ask_laser("SOUR:AM:STAT").value_or(""), "ON");
}

std::optional<bool> CoherentLaser::is_locked_out() {
    if (!has_port()) return std::nullopt;
    // The laser counts as unlocked only on a reply with "ON"; an empty or timed-out reply counts
    // as locked out.
    return !contains(ask_laser("SYST:LOCK").value_or(""), "ON");
}

void CoherentLaser::update_laser_info_from_laser() {
    if (!has_port()) return;
    {
        // The lock covers just this flush and is released before ask_laser locks the same mutex.
        std::lock_guard lock(ser_->exchange_mutex());
        ser_->reset_input_buffer();
    }
    std::string sn = ask_laser("SYST:INF:SNUM").value_or("");
    sn.erase(std::remove(sn.begin(), sn.end(), '\r'), sn.end());
    serial_number_ = sn;
    // Unlike a power reading, a wavelength or limit that is no number is not caught here: the
    // exception leaves the method, and the constructor when it runs from there.
    wavelength_ = pynum::parse_python_float(ask_laser("SYST:INF:WAV").value_or(""));
    delay_time_after_set_power_ = settle_time_for(wavelength_);
    // 1 mW is held back at the top, so 0.2000 W gives 199.0 mW; the lower limit is taken as
    // reported.
    max_commanded_power_ =
        1000.0 * pynum::parse_python_float(ask_laser("SOUR:POW:LIM:HIGH").value_or("")) - 1.0;
    min_commanded_power_ =
        1000.0 * pynum::parse_python_float(ask_laser("SOUR:POW:LIM:LOW").value_or(""));
}

}  // namespace vantorel
