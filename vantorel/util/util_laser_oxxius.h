// Oxxius LaserBoxx lasers: text commands ending in CR LF, powers in mW.
#pragma once

#include "vantorel/util/util_laser_abc.h"

#include <optional>
#include <string>

namespace vantorel {

namespace util_laser_oxxius {
inline constexpr double SLEEP_AFTER_SER_CALL = 0.02;  // s, after each step of an exchange
}  // namespace util_laser_oxxius
inline constexpr double OXXIUS_SETTLE_TIME = 1.5;  // s

class OxxiusLaser final : public vtLaserABC {
  public:
    // Talks to the laser at once: identity and limits, emission off.
    explicit OxxiusLaser(const LaserTuple& laser_tuple);

    void init_hardware() override;
    // The reply read as a number; a reply that is none throws std::invalid_argument.
    double get_emitting_power() override;
    double get_power_setpoint() override;
    std::optional<bool> set_power_setpoint(double value) override;
    void turn_off_emission() override;
    // Needed after an interruption such as an opened interlock.
    void reset_laser() override;
    void turn_on_emission() override;
    std::optional<bool> is_emitting() override;
    // "STA" holding "2": emitting means locked out, else no answer; else "3":
    // not locked out; else no answer.
    std::optional<bool> is_locked_out() override;
    void update_laser_info_from_laser() override;
    std::optional<double> get_laser_hours() override;
    // Query X: writes "?", X, CR and LF and returns the reply line.
    std::optional<std::string> ask_laser(const std::string& query) override;
    // Command X: writes X, CR and LF and returns the reply line.
    std::optional<std::string> tell_laser(const std::string& cmd) override;

  private:
    std::string exchange(const std::string& bytes, const char* not_understood);
};

}  // namespace vantorel
