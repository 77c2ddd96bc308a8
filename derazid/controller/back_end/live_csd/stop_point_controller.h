// The acquisition stop point of the live back end: a target for the live
// size distribution, either a relative error of the integrated concentration
// (mode 0) or a number of particles in the integration range (mode 1). Each
// live redraw that integrates hands its result to compare_stop_point_callback;
// once the target is reached the back end sends "ACQUIRE_CMD:STOP_ACQUISITION"
// to the acquisition program and an "Acquisition Stopped" box is put on the
// task queue, so that it opens after the redraw and not inside it.
//
// The two targets are coupled: N = 1/p^2, the count whose counting error
// 1/sqrt(N) equals p. Nothing latches: while the stop point is on and
// reached, every redraw sends the command and posts its box again.
//
// Everything here runs on the GUI thread.
#pragma once

#include "vantorel/vt_hist.h"

#include <optional>
#include <string>

namespace vantorel::view {
class KeyValidator;
}

namespace derazid {

class DataViewWindow;
class StopPointCanvas;

class StopPointController {
  public:
    static constexpr double DEFAULT_STOP_PERCENT_ERROR = 0.1;
    static constexpr int DEFAULT_STOP_MODE = 0;
    // The largest count target (and so the smallest error target) accepted.
    static constexpr double kMaxCount = 2147483647.0;
    static constexpr const char* kStopCommand = "ACQUIRE_CMD:STOP_ACQUISITION";
    static constexpr const char* kStoppedTitle = "Acquisition Stopped";

    // Binds the canvas and sets the start values (p 0.1, mode 0, off).
    StopPointController(DataViewWindow& controller, StopPointCanvas& stop_point_canvas);
    StopPointController(const StopPointController&) = delete;
    StopPointController& operator=(const StopPointController&) = delete;

    DataViewWindow& controller;
    StopPointCanvas& stop_point_canvas;

    double current_percent_error_threshold() const { return percent_error_threshold_; }
    double current_number_of_particles_threshold() const { return number_of_particles_threshold_; }
    // p := value, N := 1/p^2, the count entry refreshed. False, and nothing
    // changed, when 1/p^2 is not finite or above kMaxCount.
    bool set_current_percent_error_threshold(double value);
    // N := value, p := 1/sqrt(N), the percent entry refreshed. False, and
    // nothing changed, for a count of 0 or below.
    bool set_current_number_of_particles_threshold(double value);

    // 0 percent error, 1 number of particles.
    int acquisition_stop_point_method() const;
    bool set_acquisition_stop_point_bool() const;

    // The entries' and radio buttons' states for the switch and the mode.
    void configure_gui();
    // Key validation of the two entries (the text after the key stroke).
    bool validate_percent_error_entry(const std::string& proposed);
    bool validate_number_of_particles_entry(const std::string& proposed);

    // The comparison of one live result: integrated concentration, its error
    // pair (lower, upper) and the count in the integration range.
    void compare_stop_point_callback(double intCSD, const vantorel::vt_hist::ErrPair& intCSDerr,
                                     std::optional<long long> intCSDN);

    // The box texts.
    static std::string error_message(double measured, double threshold);
    static std::string count_message(long long measured, double threshold);

  private:
    void init_canvas();
    void refresh_count_entry();
    void refresh_percent_entry();
    void stop(const std::string& message);

    double percent_error_threshold_ = DEFAULT_STOP_PERCENT_ERROR;
    double number_of_particles_threshold_ =
        1.0 / (DEFAULT_STOP_PERCENT_ERROR * DEFAULT_STOP_PERCENT_ERROR);
    vantorel::view::KeyValidator* percent_validator_ = nullptr;
    vantorel::view::KeyValidator* count_validator_ = nullptr;
};

}  // namespace derazid
