// What every excitation laser driver has: identity, power limits, power
// calibration, and the arithmetic between the power the laser reports, the
// power delivered to the cartridge (as a power meter there reads it) and the
// power to command. The makers' drivers (util_laser_coherent,
// util_laser_oxxius) supply the wire exchanges.
//
// All powers are in mW. A laser without a port (an empty port) talks to
// nothing: its two power reads give 0 and every other operation gives
// nothing at once.
#pragma once

#include "vantorel/util/serial_port.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vantorel {

// (m, b) of a straight line; either may be missing until a calibration.
using LaserLine = std::pair<std::optional<double>, std::optional<double>>;

// (open port or none, maker name), as the laser discovery gives them.
using LaserTuple = std::pair<serial::PortPtr, std::string>;

// Why a requested power cannot be set: the range that applies and the same
// request on the other scale.
struct PowerRangeRecord {
    std::optional<double> wavelength;
    double power = 0.0;
    std::string power_type;
    std::optional<double> min_power;
    std::optional<double> max_power;
    double equivalent_power = 0.0;
    std::string equivalent_power_type;
    std::optional<double> min_equivalent_power;
    std::optional<double> max_equivalent_power;
    nlohmann::ordered_json to_json() const;
};

class vtLaserABC {
  public:
    virtual ~vtLaserABC() = default;
    vtLaserABC(const vtLaserABC&) = delete;
    vtLaserABC& operator=(const vtLaserABC&) = delete;

    // ---- maker operations -------------------------------------------------
    virtual void init_hardware() = 0;
    virtual double get_emitting_power() = 0;
    virtual double get_power_setpoint() = 0;
    // 0.0 switches emission off and judges the emitting power then read;
    // any other value is commanded and judged on the set point read back.
    // Nothing without a port.
    virtual std::optional<bool> set_power_setpoint(double value) = 0;
    // Target 0: the actual power is below 0.01 mW. Else the target lies above
    // the minimum commanded power, the actual power is at least 0.01 mW, and
    // within the target's own size of it (up to twice the target).
    virtual bool check_power_within_spec(double target, double actual) const;
    virtual void turn_off_emission() = 0;
    virtual void reset_laser() = 0;
    virtual void turn_on_emission() = 0;
    virtual std::optional<bool> is_emitting() = 0;
    virtual std::optional<bool> is_locked_out() = 0;
    virtual void update_laser_info_from_laser() = 0;
    virtual std::optional<double> get_laser_hours() = 0;
    virtual std::optional<std::string> ask_laser(const std::string& query) = 0;
    // The reply, or nothing when the command could not be sent.
    virtual std::optional<std::string> tell_laser(const std::string& cmd) = 0;

    // ---- common operations ------------------------------------------------
    // Waits the settle time.
    void equilibrate_after_set_power();
    // (in spec, emitting power) against set_power, or against the set point
    // read from the laser when none is given; nothing without a port.
    std::optional<std::pair<bool, double>> check_emitting_power(
        std::optional<double> set_power = std::nullopt);
    // Stores the calibration and the deliverable range (its top 1 mW below
    // the delivered power of the maximum commanded power).
    void update_laser_calibration(const nlohmann::json& power_cal_date,
                                  const LaserLine& new_mb_meter_vs_laser,
                                  const LaserLine& new_mb_commanded_vs_meter);
    const LaserLine& get_mb_meter_vs_laser() const { return mb_meter_vs_laser_; }
    const LaserLine& get_mb_commanded_vs_meter() const { return mb_commanded_vs_meter_; }
    // The override, or the laser's emitting power, and the delivered power of it.
    void update_laser_measured_power(
        std::optional<double> laser_measured_power_override = std::nullopt);
    // p x m + b for a p above 0 with a whole meter-vs-laser line, else 0.0;
    // p defaults to the stored laser-measured power.
    double get_delivered_power_from_laser_measured_power(
        std::optional<double> laser_measured_power = std::nullopt) const;
    // r x m + b for an r above 0 with a whole commanded-vs-meter line, else 0.0.
    double get_command_power_from_requested_delivered_power(double requested_delivered_power) const;
    // Nothing when the power (of type "commanded", or else delivered) is 0.0
    // or within its range (ends included); otherwise the range record.
    std::optional<PowerRangeRecord> check_power_in_range(double power,
                                                         std::string_view power_type) const;
    // Service sweeps (nothing without a port).
    void test_eq_time(double p_level = 10);
    void test_power_delta(double eq_time = 0.2);

    // ---- fields -------------------------------------------------------------
    bool has_port() const { return ser_ != nullptr; }
    const serial::PortPtr& ser() const { return ser_; }
    std::optional<double> delay_time_after_set_power() const { return delay_time_after_set_power_; }
    const std::string& manufacturer() const { return manufacturer_; }
    const std::optional<std::string>& serial_number() const { return serial_number_; }
    std::optional<double> wavelength() const { return wavelength_; }
    std::optional<double> min_commanded_power() const { return min_commanded_power_; }
    std::optional<double> max_commanded_power() const { return max_commanded_power_; }
    std::optional<double> laser_measured_power() const { return laser_measured_power_; }
    std::optional<double> calculated_delivered_power() const { return calculated_delivered_power_; }
    const nlohmann::json& power_cal_date() const { return power_cal_date_; }
    std::optional<double> min_deliverable_power() const { return min_deliverable_power_; }
    std::optional<double> max_deliverable_power() const { return max_deliverable_power_; }

  protected:
    // Stores the port and the maker; the maker's constructor then calls
    // initialize().
    explicit vtLaserABC(const LaserTuple& laser_tuple);
    // Reads identity and limits, clears the calibration, initialises the
    // hardware.
    void initialize();

    serial::PortPtr ser_;
    std::optional<double> delay_time_after_set_power_;
    std::string manufacturer_;
    std::optional<std::string> serial_number_;
    std::optional<double> wavelength_;
    std::optional<double> min_commanded_power_;
    std::optional<double> max_commanded_power_;
    std::optional<double> laser_measured_power_;
    std::optional<double> calculated_delivered_power_;
    nlohmann::json power_cal_date_;
    LaserLine mb_meter_vs_laser_;
    LaserLine mb_commanded_vs_meter_;
    std::optional<double> min_deliverable_power_;
    std::optional<double> max_deliverable_power_;
};

namespace laser_detail {
// Python's repr of bytes, as b'...' (the console lines show what was sent).
std::string bytes_repr(std::string_view bytes);
// The reply with its line end (CR, LF) removed.
std::string_view without_line_end(std::string_view reply);
}  // namespace laser_detail

}  // namespace vantorel
