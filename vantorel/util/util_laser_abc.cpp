/*
 * Holds the laser logic that does not depend on a model: power checks, calibration and conversion
 * between commanded, measured and delivered power. Two straight lines, each an optional slope and
 * intercept, do the converting; until update_laser_calibration supplies them, conversions give
 * 0.0. A reading taken from the laser is stored and turned into delivered power through the first
 * line, while the second turns a requested delivered power into a command. The text helpers at the
 * end prepare device replies for display.
 */
#include "vantorel/util/util_laser_abc.h"

#include "vantorel/util/console.h"
#include "vantorel/util/hw_wait.h"

#include <fmt/format.h>

#include <cmath>

namespace vantorel {

namespace {

const char* py_bool(bool b) {
    return b ? "True" : "False";
}

// A missing value becomes JSON null, so the key is still present in the record.
nlohmann::ordered_json opt(const std::optional<double>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
}

}  // namespace

nlohmann::ordered_json PowerRangeRecord::to_json() const {
    return {{"wavelength", opt(wavelength)},
            {"power", power},
            {"power_type", power_type},
            {"min_power", opt(min_power)},
            {"max_power", opt(max_power)},
            {"equivalent_power", equivalent_power},
            {"equivalent_power_type", equivalent_power_type},
            {"min_equivalent_power", opt(min_equivalent_power)},
            {"max_equivalent_power", opt(max_equivalent_power)}};
}

vtLaserABC::vtLaserABC(const LaserTuple& laser_tuple)
    : ser_(laser_tuple.first), manufacturer_(laser_tuple.second) {}

// Clears readings and calibration between the two device steps, so update_laser_calibration has to
// be called again after each initialize before conversions give anything but 0.0.
void vtLaserABC::initialize() {
    update_laser_info_from_laser();
    laser_measured_power_.reset();
    calculated_delivered_power_.reset();
    power_cal_date_ = nullptr;
    mb_meter_vs_laser_ = {};
    mb_commanded_vs_meter_ = {};
    min_deliverable_power_.reset();
    max_deliverable_power_.reset();
    init_hardware();
}

// A target of 0 passes only below 0.01 in magnitude. Any other target must lie strictly above the
// commanded minimum, and the reading may be off by as much as the target itself: for 50, readings
// from 0.01 to 100 pass. An unset minimum fails every nonzero target.
bool vtLaserABC::check_power_within_spec(double target, double actual) const {
    if (target == 0) return std::abs(actual) < 0.01;
    // A dark laser (0 mW) lies exactly on the relative bound; it never passes.
    return min_commanded_power_ && target > *min_commanded_power_ && actual >= 0.01 &&
           std::abs(target - actual) / target <= 1.0;
}

void vtLaserABC::equilibrate_after_set_power() {
    hw_wait::sleep(delay_time_after_set_power_.value_or(0.0));
}

// Gives nothing without a port, otherwise the verdict and the reading. Presence decides, not
// value: a set_power of 0 is a real target, and only an absent one is replaced by the laser's
// current setpoint.
std::optional<std::pair<bool, double>> vtLaserABC::check_emitting_power(
    std::optional<double> set_power) {
    if (!has_port()) return std::nullopt;
    const double target = set_power ? *set_power : get_power_setpoint();
    const double measured = get_emitting_power();
    return std::pair{check_power_within_spec(target, measured), measured};
}

void vtLaserABC::update_laser_calibration(const nlohmann::json& power_cal_date,
                                          const LaserLine& new_mb_meter_vs_laser,
                                          const LaserLine& new_mb_commanded_vs_meter) {
    power_cal_date_ = power_cal_date;
    mb_meter_vs_laser_ = new_mb_meter_vs_laser;
    mb_commanded_vs_meter_ = new_mb_commanded_vs_meter;
    // The lines must be stored before this point, because the conversions below read them from the
    // members. The stored reading is converted again, so the delivered power follows the new
    // calibration at once.
    calculated_delivered_power_ = get_delivered_power_from_laser_measured_power();
    min_deliverable_power_ = get_delivered_power_from_laser_measured_power(min_commanded_power_);
    max_deliverable_power_ =
        get_delivered_power_from_laser_measured_power(max_commanded_power_) - 1.0;
}

// An override, even 0.0, is stored in place of a reading and the laser is not queried.
void vtLaserABC::update_laser_measured_power(std::optional<double> laser_measured_power_override) {
    laser_measured_power_ =
        laser_measured_power_override ? *laser_measured_power_override : get_emitting_power();
    calculated_delivered_power_ = get_delivered_power_from_laser_measured_power();
}

// An empty argument falls back to the last stored reading. With slope 0.8 and intercept 1.5, a
// power of 10 gives 10 * 0.8 + 1.5 = 9.5. Zero or negative power gives 0.0 and not the intercept,
// so a dark laser delivers nothing.
double vtLaserABC::get_delivered_power_from_laser_measured_power(
    std::optional<double> laser_measured_power) const {
    const std::optional<double> p =
        laser_measured_power ? laser_measured_power : laser_measured_power_;
    const auto& [m, b] = mb_meter_vs_laser_;
    if (p && *p > 0.0 && m && b) return *p * *m + *b;
    return 0.0;
}

// Uses its own fitted line rather than inverting the other one, so a round trip through both need
// not return the exact starting value.
double vtLaserABC::get_command_power_from_requested_delivered_power(
    double requested_delivered_power) const {
    const auto& [m, b] = mb_commanded_vs_meter_;
    if (requested_delivered_power > 0.0 && m && b) return requested_delivered_power * *m + *b;
    return 0.0;
}

// An empty result means the power is acceptable; a record describes a refused one, with the limits
// in its own scale and the equivalent values in the other. Every power_type other than "commanded"
// is handled as delivered.
std::optional<PowerRangeRecord> vtLaserABC::check_power_in_range(
    double power, std::string_view power_type) const {
    const double lower = get_delivered_power_from_laser_measured_power(min_commanded_power_);
    // This is the full converted maximum, without the 1.0 that update_laser_calibration takes off
    // max_deliverable_power_.
    const double upper = get_delivered_power_from_laser_measured_power(max_commanded_power_);
    PowerRangeRecord r;
    r.wavelength = wavelength_;
    r.power = power;
    r.power_type = std::string(power_type);
    if (power_type == "commanded") {
        r.min_power = min_commanded_power_;
        r.max_power = max_commanded_power_;
        r.equivalent_power = get_delivered_power_from_laser_measured_power(power);
        r.equivalent_power_type = "delivered";
        r.min_equivalent_power = lower;
        r.max_equivalent_power = upper;
    } else {
        r.min_power = lower;
        r.max_power = upper;
        r.equivalent_power = get_command_power_from_requested_delivered_power(power);
        r.equivalent_power_type = "commanded";
        r.min_equivalent_power = min_commanded_power_;
        r.max_equivalent_power = max_commanded_power_;
    }
    // Zero means off and is accepted even when it lies below the minimum.
    if (power == 0.0) return std::nullopt;
    // Both limits are inclusive. If either is unset, a nonzero power is reported.
    if (r.min_power && r.max_power && *r.min_power <= power && power <= *r.max_power)
        return std::nullopt;
    return r;
}

// Tries delays from 0.25 to 2.0 s at one power level. Emission is switched off at the start of
// each pass, so every delay is timed from a dark laser.
void vtLaserABC::test_eq_time(double p_level) {
    if (!has_port()) return;
    for (int k = 1; k <= 8; ++k) {
        const double t = 0.25 * k;
        turn_off_emission();
        set_power_setpoint(p_level);
        turn_on_emission();
        hw_wait::sleep(t);
        // Dereferencing relies on the has_port() check above, since an absent port is the one case
        // that gives no result.
        const auto [success, measured_power] = *check_emitting_power(p_level);
        console::print(
            fmt::format("Delay = {:0.1f} s:  {:0.1f} mW, {}", t, measured_power, py_bool(success)));
    }
    turn_off_emission();
}

// Steps the setpoint from 0.5 to 10.0 mW with a fixed wait. Setpoints at or below the commanded
// minimum print False whatever is measured.
void vtLaserABC::test_power_delta(double eq_time) {
    if (!has_port()) return;
    for (int k = 1; k <= 20; ++k) {
        const double set_point = 0.5 * k;
        turn_off_emission();
        set_power_setpoint(set_point);
        turn_on_emission();
        hw_wait::sleep(eq_time);
        const auto [success, measured_power] = *check_emitting_power(set_point);
        console::print(fmt::format("Setpoint = {:0.1f} mW:  {:0.1f} mW, {}", set_point,
                                   measured_power, py_bool(success)));
    }
    turn_off_emission();
}

namespace laser_detail {

// Writes bytes the way Python shows a bytes literal. Double quotes are used only when the text
// holds a single quote and no double quote: it's becomes b"it's". With both kinds present, single
// quotes enclose it and inner ones are escaped.
std::string bytes_repr(std::string_view bytes) {
    const bool single =
        bytes.find('\'') == std::string_view::npos || bytes.find('"') != std::string_view::npos;
    const char quote = single ? '\'' : '"';
    std::string out = "b";
    out += quote;
    for (const char ch : bytes) {
        // Plain char may be signed; without the cast, bytes from 0x80 up could turn negative and
        // be formatted wrongly.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == static_cast<unsigned char>(quote)) {
            out += '\\';
            out += ch;
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c >= 0x7f) {
            out += fmt::format("\\x{:02x}", c);
        } else {
            out += ch;
        }
    }
    out += quote;
    return out;
}

// Strips every trailing CR and LF in any order, so "OK\r\n" gives "OK" and a bare line end gives
// an empty view; line ends inside the text stay. The result points into the caller's buffer, which
// must outlive it.
std::string_view without_line_end(std::string_view reply) {
    while (!reply.empty() && (reply.back() == '\r' || reply.back() == '\n'))
        reply.remove_suffix(1);
    return reply;
}

}  // namespace laser_detail

}  // namespace vantorel
