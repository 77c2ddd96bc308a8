// Coherent OBIS lasers: SCPI-style text commands ending in CR, powers on the
// wire in W. A laser on the simulated instrument's port answers its queries
// from obis_mock_dict without touching the port.
#pragma once

#include "vantorel/util/util_laser_abc.h"

#include <map>
#include <optional>
#include <string>

namespace vantorel {

namespace util_laser_coherent {
inline constexpr double SLEEP_AFTER_SER_CALL = 0.02;  // s, after each step of an exchange
}  // namespace util_laser_coherent
inline constexpr int COHERENT_WRITE_ATTEMPTS = 3;

// The simulated laser's canned replies, by the query as written.
const std::map<std::string, std::string>& obis_mock_dict();

class CoherentLaser final : public vtLaserABC {
  public:
    // Talks to the laser at once: identity and limits, emission off.
    explicit CoherentLaser(const LaserTuple& laser_tuple);

    void init_hardware() override;
    double get_emitting_power() override;
    double get_power_setpoint() override;
    std::optional<bool> set_power_setpoint(double value) override;
    void turn_off_emission() override;
    void reset_laser() override {}
    void turn_on_emission() override;
    std::optional<bool> is_emitting() override;
    std::optional<bool> is_locked_out() override;
    void update_laser_info_from_laser() override;
    std::optional<double> get_laser_hours() override { return std::nullopt; }
    // Query X: writes X, "?" and CR and returns the reply line (line end kept).
    std::optional<std::string> ask_laser(const std::string& query) override;
    // Command X: up to three writes of X and CR; the reply line, or nothing
    // after three failed writes.
    std::optional<std::string> tell_laser(const std::string& cmd) override;

    // Settle time by wavelength: 1.0 s within 5 nm of 488 nm, else 1.5 s.
    static double settle_time_for(std::optional<double> wavelength);

  private:
    // A power query in mW: 1000 x the reply in W, 0.0 when it is no number.
    double read_power_mw(const std::string& query);
    // The simulated laser's emission state, from the last ON or OFF command.
    bool simulated_emission_ = false;
};

}  // namespace vantorel
