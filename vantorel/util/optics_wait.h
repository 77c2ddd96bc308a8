// Fixed waits of the optics drivers (settle times, move delays, status polls).
// Tests put a recorder in place of the real wait.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

namespace vantorel::optics_wait {

// Waits `seconds` (nothing for 0 or less), or hands them to the function in force.
void sleep(double seconds);

using SleepFunction = std::function<void(double seconds)>;
// Returns the function that was in force; an empty function waits for real.
SleepFunction set_sleep_function(SleepFunction f);

// Records every wait while it lives, without waiting.
class Recorder {
  public:
    Recorder();
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    std::vector<double> waits() const;
    double total() const;

  private:
    mutable std::mutex mutex_;
    std::vector<double> waits_;
    SleepFunction previous_;
};

}  // namespace vantorel::optics_wait
