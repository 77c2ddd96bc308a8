// Small state controllers of the acquisition program: the entry validation
// and lockout state, and the data-quality checks.
#pragma once

#include <atomic>

namespace acquire {

// Read from any thread.
class ValidationController {
  public:
    // True while the window's user or acquisition lockout holds (the last
    // lockout call wins).
    std::atomic<bool> user_lockout_state{false};
    // The entered mold ID was found in the calibration table.
    std::atomic<bool> moldID_validated{false};
};

// The data-quality checks of acquisitions. None is part of this instrument's
// software yet; the controller exists so the window can hold it.
class DataQualityController {};

}  // namespace acquire
