// The board-library switch. A program that drives the instrument calls
// select_daq_library first in its main, with its command line; from then on
// every board driver, the board enumeration, the port signalling and the
// shell reach the library only through daq(), and every other device seam
// (serial ports, stage, camera, power meter, second digital I/O board) asks
// simulated_mode() whether to use its simulation.
//
//   int main(int argc, char** argv) {
//       vantorel::daq_wrapper::select_daq_library(argc, argv);
//       ...
//   }
#pragma once

#include "daq_wrapper/daq_library.h"

namespace vantorel::daq_wrapper {

// "-f" among argv[1] .. argv[argc - 1] binds the simulated library (making the
// simulated instrument, daq_mock::ul::instrumentMock); otherwise the platform's
// library. The choice holds for the life of the process: calling again gives
// the same answer, and a call whose arguments would change it throws
// std::logic_error. Returns simulated_mode().
bool select_daq_library(int argc, const char* const* argv);

// The library chosen. Throws std::logic_error before select_daq_library.
DaqLibrary& daq();

// True when "-f" chose the simulated library. Throws std::logic_error before
// select_daq_library.
bool simulated_mode();

// Tests only: binds `library` (nullptr: back to no choice at all) as if it
// had been selected, with the given mode.
void use_daq_library_for_tests(DaqLibrary* library, bool simulated);

}  // namespace vantorel::daq_wrapper
