// The simulated board library on an instrument of the test's own (the
// build's recorded acquisitions, or a folder the test names), bound as the
// process's library for the life of the rig.
#pragma once

#include "daq_wrapper/daq_mock/board_library.h"
#include "daq_wrapper/daq_mock/mock_instrument_model.h"
#include "daq_wrapper/daq_mock/ul.h"
#include "daq_wrapper/daq_wrapper.h"

#include <string>

namespace vantorel::testing {

struct SimulatedRig {
    explicit SimulatedRig(const std::string& recordings = "")
        : instrument(boards, recordings), lib(instrument, boards) {
        daq_wrapper::use_daq_library_for_tests(&lib, true);
    }
    ~SimulatedRig() {
        instrument.stop_acquisition();
        instrument.wait_for_acquisition();
        daq_wrapper::use_daq_library_for_tests(nullptr, false);
    }
    SimulatedRig(const SimulatedRig&) = delete;
    SimulatedRig& operator=(const SimulatedRig&) = delete;

    daq_wrapper::daq_mock::BoardLibrary boards;
    daq_wrapper::daq_mock::MockInstrument instrument;
    daq_wrapper::daq_mock::ul::Library lib;
};

}  // namespace vantorel::testing
