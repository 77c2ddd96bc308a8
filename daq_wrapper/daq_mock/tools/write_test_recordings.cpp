// Build step: writes the simulated instrument's recordings.
//
//   vt_write_test_recordings FOLDER
#include "daq_wrapper/daq_mock/test_recordings.h"
#include "vantorel/util/console.h"

#include <exception>
#include <string>

// The exit code reports the result: 0 when written, 1 when an exception stopped the work, 2 for a
// wrong argument count. Paths are printed after the last file is written, since they come back as
// one list.
int main(int argc, char** argv) {
    namespace console = vantorel::console;
    if (argc != 2) {
        console::print("usage: vt_write_test_recordings FOLDER");
        return 2;
    }
    try {
        for (const std::string& path :
             vantorel::daq_wrapper::daq_mock::write_test_recordings(argv[1]))
            console::print(path);
        return 0;
    } catch (const std::exception& e) {
        console::print(std::string("Recordings not written: ") + e.what());
        return 1;
    }
}
