// The pulse model lives with the simulated instrument; tests keep reaching it
// under these names.
#pragma once

#include "daq_wrapper/daq_mock/synthetic_acquisition.h"

namespace vantorel::testing {

using daq_wrapper::daq_mock::make_synthetic_trace;
using daq_wrapper::daq_mock::SyntheticOptions;
using daq_wrapper::daq_mock::SyntheticTrace;
using daq_wrapper::daq_mock::SyntheticTruth;
using daq_wrapper::daq_mock::write_synthetic_acquisition;

}  // namespace vantorel::testing
