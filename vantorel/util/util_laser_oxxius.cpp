/*
 * Drives the laser by text lines over a serial port. Queries and commands both pass through one
 * exchange routine, which sends a line and reads one reply while it holds the port's mutex. The
 * methods test for a port before they dereference a reply, so without one they give nullopt, 0.0
 * or no action. Power changes are judged by a reading taken back from the laser.
 */
#include "vantorel/util/util_laser_oxxius.h"

#include "vantorel/util/console.h"
#include "vantorel/util/hw_wait.h"
#include "vantorel/util/pynum.h"
#include "vantorel/util/util_serial.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace vantorel {

namespace {

void pause() {
    hw_wait::sleep(util_laser_oxxius::SLEEP_AFTER_SER_CALL);
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Keeps empty fields and returns at least one part, so the caller may read element 0 even for an
// empty reply: "a,,b" gives "a", "" and "b".
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(sep, start);
        parts.push_back(
            text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

}  // namespace

OxxiusLaser::OxxiusLaser(const LaserTuple& laser_tuple) : vtLaserABC(laser_tuple) {
    // Called from this constructor's body because a virtual call made while the base is under
    // construction would not reach the overrides of this class.
    initialize();
    delay_time_after_set_power_ = OXXIUS_SETTLE_TIME;
}

std::string OxxiusLaser::exchange(const std::string& bytes, const char* not_understood) {
    // Held from the flush to the reply, so another exchange under the same mutex cannot take this
    // answer.
    std::lock_guard lock(ser_->exchange_mutex());
    ser_->reset_output_buffer();
    pause();
    ser_->reset_input_buffer();
    pause();
    ser_->write(bytes);
    pause();
    std::string line = util_serial::vt_readline(*ser_);
    pause();
    // The line is returned even when the laser rejects the request, so a numeric getter then
    // throws while parsing it.
    if (laser_detail::without_line_end(line) == "????") console::print(not_understood);
    return line;
}

std::optional<std::string> OxxiusLaser::ask_laser(const std::string& query) {
    if (!has_port()) return std::nullopt;
    return exchange("?" + query + "\r\n", "Oxxius did not understand query");
}

std::optional<std::string> OxxiusLaser::tell_laser(const std::string& cmd) {
    if (!has_port()) return std::nullopt;
    return exchange(cmd + "\r\n", "Oxxius did not understand command");
}

void OxxiusLaser::init_hardware() {
    if (!has_port()) return;
    turn_off_emission();
}

double OxxiusLaser::get_emitting_power() {
    if (!has_port()) return 0.0;
    return pynum::parse_python_float(*ask_laser("P"));
}

double OxxiusLaser::get_power_setpoint() {
    if (!has_port()) return 0.0;
    return pynum::parse_python_float(*ask_laser("SP"));
}

std::optional<bool> OxxiusLaser::set_power_setpoint(double value) {
    if (!has_port()) return std::nullopt;
    if (value == 0.0) {
        // The set point stays as it was; what counts is that the laser went dark.
        turn_off_emission();
        return check_power_within_spec(0.0, get_emitting_power());
    }
    // One decimal goes out, so 12.46 is sent as 12.5 and the set point read back may differ from
    // the request by about 0.05 mW.
    tell_laser(fmt::format("PM {:.1f}", value));
    return check_power_within_spec(value, get_power_setpoint());
}

void OxxiusLaser::turn_off_emission() {
    if (has_port()) tell_laser("L 0");
}

void OxxiusLaser::turn_on_emission() {
    if (has_port()) tell_laser("L 1");
}

void OxxiusLaser::reset_laser() {
    if (has_port()) tell_laser("DL 0");
}

std::optional<bool> OxxiusLaser::is_emitting() {
    if (!has_port()) return std::nullopt;
    // A reply without a "0" counts as emitting, which includes the text of a timed-out read.
    return !contains(*ask_laser("L"), "0");
}

std::optional<bool> OxxiusLaser::is_locked_out() {
    if (!has_port()) return std::nullopt;
    const std::string reply = *ask_laser("STA");
    if (contains(reply, "2")) {
        if (is_emitting().value_or(false)) return true;
        return std::nullopt;
    }
    if (contains(reply, "3")) return false;
    return std::nullopt;
}

void OxxiusLaser::update_laser_info_from_laser() {
    if (!has_port()) return;
    // "LBX-OX40123-488,488.0,CW" yields serial number "OX40123" and wavelength 488.0.
    const std::vector<std::string> pieces = split(*ask_laser("HID"), ',');
    const std::vector<std::string> dashed = split(pieces[0], '-');
    if (dashed.size() < 2)
        throw std::invalid_argument("Oxxius identity reply without a serial number: " + pieces[0]);
    serial_number_ = dashed[1];
    if (pieces.size() < 2)
        throw std::invalid_argument("Oxxius identity reply without a wavelength: " + pieces[0]);
    std::string wav = pieces[1];
    // When the wavelength is the last field, it still carries the CR of the reply line.
    wav.erase(std::remove(wav.begin(), wav.end(), '\r'), wav.end());
    wavelength_ = pynum::parse_python_float(wav);
    // Keeps commands 1 mW below the reported maximum: a reply of 100 gives a limit of 99.
    max_commanded_power_ = pynum::parse_python_float(*ask_laser("MAXLP")) - 1.0;
    min_commanded_power_ = 0.0;
}

std::optional<double> OxxiusLaser::get_laser_hours() {
    if (!has_port()) return std::nullopt;
    return pynum::parse_python_float(*ask_laser("HH"));
}

}  // namespace vantorel
