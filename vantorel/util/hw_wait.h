// The one sleep of the hardware layer. Every fixed wait of the drivers (after
// a digital write, between stepper-board commands, while the pressure settles)
// goes through hw_wait::sleep, so a test can record the waits instead of
// spending them.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

namespace vantorel::hw_wait {

// Waits `seconds` (nothing for 0 or less), or hands them to the function in force.
void sleep(double seconds);

// What sleep calls instead of waiting; an empty function waits for real.
// Returns the function that was in force, so callers can put it back.
using SleepFunction = std::function<void(double seconds)>;
SleepFunction set_sleep_function(SleepFunction f);

// Records every wait while it lives, without waiting, then puts back the
// function that was in force. Thread-safe.
class Recorder {
  public:
    // `also` (optional) is called with each wait too, for tests that keep one
    // log of writes and waits.
    explicit Recorder(std::function<void(double)> also = {});
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    std::vector<double> waits() const;
    double total() const;
    void clear();

  private:
    mutable std::mutex mutex_;
    std::vector<double> waits_;
    std::function<void(double)> also_;
    SleepFunction previous_;
};

}  // namespace vantorel::hw_wait
