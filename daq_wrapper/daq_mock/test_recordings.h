// The recorded acquisitions that the simulated instrument replays, made by
// the pulse model at build time into the folder of recorded acquisitions:
// six four-row files (electrical, FL1, FL2, FL3), 200,000 samples at
// 200 kHz, about 400 pulses each with diameters inside mold "042F"'s range,
// every value on the main board's count grid so that replays are exact.
#pragma once

#include "daq_wrapper/daq_mock/synthetic_acquisition.h"

#include <string>
#include <vector>

namespace vantorel::daq_wrapper::daq_mock {

inline constexpr int kTestRecordingCount = 6;

// The model's options of recording `k` (1 to kTestRecordingCount); each has
// its own seed.
SyntheticOptions test_recording_options(int k);

// Writes every recording into `folder` (made when missing), replacing the
// folder's ".h5" files, and returns their paths in order. Throws
// std::runtime_error when one cannot be written.
std::vector<std::string> write_test_recordings(const std::string& folder);

}  // namespace vantorel::daq_wrapper::daq_mock
