// Models of the instrument's serial devices for pseudo-terminal tests
// (PtyDevice responders): a pressure controller with its set point and
// registers, and a stepper board with its parameters.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace vantorel::testing {

// Commands end with CR. A poll answers "A +PPP.PP SSS.SS +024.00" CR (the
// pressure is the set point); "*R n" answers "A   n = value" CR, or "A ?" CR
// for a register it lacks; "*W n=v" stores v; "A" count sets the set point.
class PressureModel {
  public:
    std::string respond(const std::string& command);
    double set_point() const;
    std::map<int, std::string> registers;  // guarded by the model's mutex while running

  private:
    mutable std::mutex mutex_;
    double set_point_ = 0.0;
};

// Commands end with CR LF. "@0$" answers identity (default "SMSI10" CR LF),
// "@0V" p answers the parameter's value CR LF; writes store the value.
class StepperModel {
  public:
    StepperModel();
    std::string respond(const std::string& command);
    std::string parameter(const std::string& name) const;
    std::string identity = "SMSI10\r\n";

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> params_;
};

}  // namespace vantorel::testing
