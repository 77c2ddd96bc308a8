// What the optics controllers drive: the XYZ stage, the excitation lasers and
// the two light outputs (the top light's analog output, the back light's
// digital output), and what they report back to the acquisition program
// (laser-power errors, writes into the hardware configuration).
//
// Every operation gives (success, message): a missing device or a driver
// that refuses is a failure with a message the caller can show, never an
// exception. A refused laser power that went to `power_out_of_range` (the
// window's box) is a failure without a message. The stage keeps its position as the driver's total
// displacement (the global frame, zeroed at each homing).
#pragma once

#include "acquire/sub_controllers.h"

#include <nlohmann/json.hpp>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantorel {
class MclMicrodrive;
class vtLaserABC;
struct PowerRangeRecord;
}  // namespace vantorel

namespace acquire {

using HwConfigJson = nlohmann::json;

struct OpticsHardware {
    // Null: no stage (every move fails with "No stage connected.").
    std::shared_ptr<vantorel::MclMicrodrive> stage;
    // Laser 0 first; a null entry is a laser whose driver could not start.
    std::vector<std::shared_ptr<vantorel::vtLaserABC>> lasers;
    // The top light's output voltage; empty: no output. May throw.
    std::function<void(double volts)> top_illumination_output;
    // The back light's output; empty: no output. May throw.
    std::function<void(bool on)> back_illumination_output;
    // The range record of a refused laser power, and the commanded and
    // measured powers of a laser out of spec ("requested_commanded_power",
    // "laser_measured_power"). Empty: nothing reported.
    std::function<void(const HwConfigJson& err_dict)> power_out_of_range;
    std::function<void(const HwConfigJson& err_dict)> power_out_of_spec;
    // The hardware configuration as it stands, and a merge of entries into it
    // that is saved to its file. Empty: nothing read, nothing written.
    std::function<HwConfigJson()> config;
    std::function<void(const HwConfigJson& new_entries)> update_config;
    // Asked when a feature search runs long: true to go on. Empty: go on.
    std::function<bool()> confirm_extended_search;
};

// The stage through its driver; thread-safe (one move at a time).
class StageDrive {
  public:
    explicit StageDrive(std::shared_ptr<vantorel::MclMicrodrive> stage);
    bool connected() const;
    // Relative move, microsteps per axis.
    Check move_by(std::array<int, 3> dxyz);
    // To a position of the global frame.
    Check move_to(std::array<int, 3> xyz);
    // The homing run; the displacement is zero afterwards.
    Check go_home();
    // The driver's total displacement (0, 0, 0 without a stage).
    std::array<int, 3> total_displacement() const;
    // The driver's console lines of each move.
    void set_verbose(bool on);

  private:
    Check result(int error, const char* what) const;
    mutable std::mutex mutex_;
    std::shared_ptr<vantorel::MclMicrodrive> stage_;
};

// The excitation lasers through their drivers.
class LaserBank {
  public:
    LaserBank(std::vector<std::shared_ptr<vantorel::vtLaserABC>> lasers,
              std::function<void(const HwConfigJson&)> power_out_of_range,
              std::function<void(const HwConfigJson&)> power_out_of_spec);
    int size() const { return static_cast<int>(lasers_.size()); }
    // The driver's wavelength, nothing without a driver.
    std::optional<double> wavelength(int laser_index) const;
    // Applies the configuration's LASER_CALS record of each laser (matched by
    // serial number, else by wavelength within 1 nm); console line for a
    // laser without one.
    void apply_calibrations(const HwConfigJson& config);
    // Emission on at a delivered power (mW, through the laser's calibration)
    // or a commanded power; a power outside the laser's range is refused and
    // reported, a measured power out of spec is reported (the laser stays on).
    Check turn_on_delivered(int laser_index, double delivered_mw);
    Check turn_on_commanded(int laser_index, double commanded_mw);
    Check turn_off(int laser_index);

  private:
    Check turn_on(int laser_index, double commanded_mw);
    static bool turn_off_locked(vantorel::vtLaserABC& l);
    Check refused_power(const vantorel::PowerRangeRecord& record) const;
    vantorel::vtLaserABC* laser(int laser_index, std::string& why) const;
    std::vector<std::shared_ptr<vantorel::vtLaserABC>> lasers_;
    std::function<void(const HwConfigJson&)> power_out_of_range_;
    std::function<void(const HwConfigJson&)> power_out_of_spec_;
    mutable std::mutex mutex_;
};

// A stage move that carries the feature at image pixel `from` to pixel `to`
// (x and y, microsteps; z 0).
std::array<int, 3> stage_move_for_pixels(std::array<int, 2> from, std::array<int, 2> to);

// Runs an output function, turning an exception into a failure with the
// given subject ("Top illumination", ...).
Check run_output(const char* subject, const std::function<void()>& fn);

}  // namespace acquire
