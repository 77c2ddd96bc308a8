/*
 * Turns calls on the stage and laser drivers into pairs of success and message, mapping error
 * codes and exceptions to text. A stage target becomes a difference from the driver's current
 * displacement and then goes through the relative move. A laser request is checked against the
 * laser's range, converted to commanded power if it was given as delivered, and handed to one
 * shared switch-on sequence. The conversion uses the laser's calibration, so apply_calibrations
 * belongs before the first delivered-power request. Stage moves and laser switching hold their
 * class's mutex, and the private switch-on and switch-off helpers rely on it being held already.
 */
#include "acquire/optics_hardware.h"

#include "vantorel/util/console.h"
#include "vantorel/util/util_hw_params.h"
#include "vantorel/util/util_laser_abc.h"
#include "vantorel/util/util_mclmd.h"

#include <fmt/format.h>

#include <cmath>

namespace acquire {

using vantorel::console::print;

Check run_output(const char* subject, const std::function<void()>& fn) {
    // Tested first because calling an empty std::function throws std::bad_function_call, whose
    // text would tell the caller less.
    if (!fn) return {false, fmt::format("{}: no output on this instrument.", subject)};
    try {
        fn();
    } catch (const std::exception& e) {
        return {false, fmt::format("{} failed: {}", subject, e.what())};
    }
    return {true, ""};
}

// ---- stage ---------------------------------------------------------------------------

StageDrive::StageDrive(std::shared_ptr<vantorel::MclMicrodrive> stage) : stage_(std::move(stage)) {}

bool StageDrive::connected() const {
    return stage_ && stage_->has_dll();
}

Check StageDrive::result(int error, const char* what) const {
    if (error == 0) return {true, ""};
    // Homing has its own code for a run that ended away from home; other nonzero codes are shown
    // as bare numbers.
    if (error == vantorel::MCL_HOMING_NOT_REACHED)
        return {false, fmt::format("{} failed: the stage did not reach home.", what)};
    return {false, fmt::format("{} failed (stage error {}).", what, error)};
}

Check StageDrive::move_by(std::array<int, 3> d) {
    if (!connected()) return {false, "No stage connected."};
    std::lock_guard lock(mutex_);
    try {
        const int err = stage_->move_xyz({double(d[0]), double(d[1]), double(d[2])},
                                         stage_->verbose_reporting());
        return result(err, "Stage move");
    } catch (const std::exception& e) {
        return {false, fmt::format("Stage move failed: {}", e.what())};
    }
}

Check StageDrive::move_to(std::array<int, 3> xyz) {
    if (!connected()) return {false, "No stage connected."};
    std::array<int, 3> d{};
    {
        // The block ends the lock before move_by takes it again; std::mutex is not recursive, so
        // holding it across that call would deadlock.
        std::lock_guard lock(mutex_);
        const auto now = stage_->get_total_displacement();
        // Truncation toward zero matches total_displacement, so a target is measured from the
        // position callers are shown. From (10, -5, 3) to (4, 4, 4) the move is (-6, 9, 1).
        for (int i = 0; i < 3; ++i)
            d[i] = xyz[i] - static_cast<int>(std::trunc(now[i]));
    }
    return move_by(d);
}

Check StageDrive::go_home() {
    if (!connected()) return {false, "No stage connected."};
    std::lock_guard lock(mutex_);
    try {
        return result(stage_->go_home(), "Stage homing");
    } catch (const std::exception& e) {
        return {false, fmt::format("Stage homing failed: {}", e.what())};
    }
}

std::array<int, 3> StageDrive::total_displacement() const {
    if (!connected()) return {0, 0, 0};
    std::lock_guard lock(mutex_);
    const auto d = stage_->get_total_displacement();
    return {static_cast<int>(std::trunc(d[0])), static_cast<int>(std::trunc(d[1])),
            static_cast<int>(std::trunc(d[2]))};
}

void StageDrive::set_verbose(bool on) {
    if (!connected()) return;
    std::lock_guard lock(mutex_);
    if (on)
        stage_->turn_on_verbose_reporting();
    else
        stage_->turn_off_verbose_reporting();
}

// Rounds after scaling, so a fractional STEPS_PER_PIXEL costs at most half a step per axis. From
// (522, 300) to (512, 300), x gets -10 pixels' worth of steps and y gets 0.
std::array<int, 3> stage_move_for_pixels(std::array<int, 2> from, std::array<int, 2> to) {
    namespace hw = vantorel::util_hw_params;
    return {static_cast<int>(std::lround((to[0] - from[0]) * hw::STEPS_PER_PIXEL)),
            static_cast<int>(std::lround((to[1] - from[1]) * hw::STEPS_PER_PIXEL)), 0};
}

// ---- lasers ----------------------------------------------------------------------------

LaserBank::LaserBank(std::vector<std::shared_ptr<vantorel::vtLaserABC>> lasers,
                     std::function<void(const HwConfigJson&)> power_out_of_range,
                     std::function<void(const HwConfigJson&)> power_out_of_spec)
    : lasers_(std::move(lasers)),
      power_out_of_range_(std::move(power_out_of_range)),
      power_out_of_spec_(std::move(power_out_of_spec)) {}

// Writes `why` only when it returns null. The pointer stays owned by lasers_, so callers must not
// delete it.
vantorel::vtLaserABC* LaserBank::laser(int i, std::string& why) const {
    if (i < 0 || i >= size() || !lasers_[i]) {
        why = fmt::format("Laser {} is not connected.", i);
        return nullptr;
    }
    return lasers_[i].get();
}

std::optional<double> LaserBank::wavelength(int i) const {
    std::string why;
    auto* l = laser(i, why);
    return l ? l->wavelength() : std::nullopt;
}

namespace {

// Anything but an array of exactly two numbers gives a default LaserLine, so a malformed record
// does not throw here.
vantorel::LaserLine line_of(const HwConfigJson& v) {
    if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number()) return {};
    return {v[0].get<double>(), v[1].get<double>()};
}

}  // namespace

void LaserBank::apply_calibrations(const HwConfigJson& config) {
    const auto cals = config.find("LASER_CALS");
    std::lock_guard lock(mutex_);
    for (const auto& l : lasers_) {
        if (!l) continue;
        const HwConfigJson* match = nullptr;
        if (cals != config.end() && cals->is_array()) {
            // No break here: if several records carry this serial number, the last one wins.
            for (const auto& cal : *cals)
                if (cal.is_object() && l->serial_number() &&
                    cal.value("laser_serial_number", std::string()) == *l->serial_number())
                    match = &cal;
            // The wavelength is tried only after the whole list failed on serial number, so an
            // exact match wins wherever it stands. Here the first hit wins.
            if (!match)
                for (const auto& cal : *cals) {
                    const auto nm = cal.is_object() ? cal.find("laser_wavelength") : cal.end();
                    // The limit is exclusive: a 488.0 nm laser takes a record at 488.9 but not one
                    // at 489.0.
                    if (nm != cal.end() && nm->is_number() && l->wavelength() &&
                        std::abs(nm->get<double>() - *l->wavelength()) < 1.0) {
                        match = &cal;
                        break;
                    }
                }
        }
        // The laser is skipped without touching whatever calibration it already holds.
        if (!match) {
            print(fmt::format("No power calibration for the {:0.1f} nm laser.",
                              l->wavelength().value_or(0.0)));
            continue;
        }
        l->update_laser_calibration(
            match->value("time_stamp", HwConfigJson()),
            line_of(match->value("m_b_meter_vs_laser", HwConfigJson())),
            line_of(match->value("m_b_commanded_vs_meter", HwConfigJson())));
    }
}

// Runs while the caller holds mutex_, so the handler must not call back into a LaserBank method
// that locks it.
Check LaserBank::refused_power(const vantorel::PowerRangeRecord& record) const {
    if (power_out_of_range_) {
        power_out_of_range_(record.to_json());
        return {false, ""};  // the window shows the range
    }
    return {false, fmt::format("Requested {} power {:0.2f} mW is outside the laser's range.",
                               record.power_type, record.power)};
}

Check LaserBank::turn_on_delivered(int i, double delivered_mw) {
    std::lock_guard lock(mutex_);
    std::string why;
    auto* l = laser(i, why);
    if (!l) return {false, why};
    if (const auto refused = l->check_power_in_range(delivered_mw, "delivered")) {
        return refused_power(*refused);
    }
    // The range was checked on the delivered value; only now is it converted. With a
    // commanded-vs-meter line of [1.02, -0.04], 10 mW delivered becomes 1.02 * 10 - 0.04 = 10.16
    // mW commanded.
    return turn_on(i, l->get_command_power_from_requested_delivered_power(delivered_mw));
}

Check LaserBank::turn_on_commanded(int i, double commanded_mw) {
    std::lock_guard lock(mutex_);
    std::string why;
    auto* l = laser(i, why);
    if (!l) return {false, why};
    if (const auto refused = l->check_power_in_range(commanded_mw, "commanded")) {
        return refused_power(*refused);
    }
    return turn_on(i, commanded_mw);
}

// Expects mutex_ to be held and the range to be checked by the caller.
Check LaserBank::turn_on(int i, double commanded_mw) {
    std::string why;
    auto* l = laser(i, why);
    if (!l) return {false, why};
    // Zero or negative power switches emission off and counts as a failure, so the caller does not
    // record the laser as on.
    if (commanded_mw <= 0.0) {
        turn_off_locked(*l);
        return {false, fmt::format("Laser {}: no power to command (0.0 mW); left off.", i)};
    }
    try {
        // The setpoint goes in before emission starts, so the laser does not come on at an earlier
        // power.
        if (!l->set_power_setpoint(commanded_mw))
            return {false, fmt::format("Laser {} does not answer.", i)};
        l->turn_on_emission();
        l->equilibrate_after_set_power();
        // Read after the equilibration wait. The pair holds whether the power is in spec and the
        // measured value; an out-of-spec reading is reported, yet the call still succeeds. The
        // handler runs under mutex_.
        if (const auto emitting = l->check_emitting_power(commanded_mw); emitting) {
            l->update_laser_measured_power(emitting->second);
            if (!emitting->first && power_out_of_spec_)
                power_out_of_spec_({{"requested_commanded_power", commanded_mw},
                                    {"laser_measured_power", emitting->second}});
        }
    } catch (const std::exception& e) {
        return {false, fmt::format("Laser {} failed: {}", i, e.what())};
    }
    return {true, ""};
}

Check LaserBank::turn_off(int i) {
    std::lock_guard lock(mutex_);
    std::string why;
    auto* l = laser(i, why);
    if (!l) return {false, why};
    if (!turn_off_locked(*l)) return {false, fmt::format("Laser {} did not turn off.", i)};
    return {true, ""};
}

// Needs mutex_ held, and takes no lock itself because turn_on calls it in the middle of its own
// sequence. The reason for a failure goes to the console, since the result is only a bool.
bool LaserBank::turn_off_locked(vantorel::vtLaserABC& l) {
    try {
        l.turn_off_emission();
        return true;
    } catch (const std::exception& e) {
        print(fmt::format("Laser off failed: {}", e.what()));
        return false;
    }
}

}  // namespace acquire
