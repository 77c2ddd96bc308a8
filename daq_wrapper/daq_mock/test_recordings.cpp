/*
 * Makes the options of six recordings and has the pulse model write them in order, after removing
 * the test files already listed in the folder.
 */
#include "daq_wrapper/daq_mock/test_recordings.h"

#include "vantorel/util_file_io_aux.h"

#include <filesystem>
#include <stdexcept>

namespace vantorel::daq_wrapper::daq_mock {

SyntheticOptions test_recording_options(int k) {
    if (k < 1 || k > kTestRecordingCount) throw std::out_of_range("recordings are numbered 1 to 6");
    SyntheticOptions o;
    o.date = "20231120";
    o.number = k;
    o.channels = 4;
    o.samples = 200000;
    o.samprate = 200000.0;
    o.pulses = 400;
    // The product is 202311200, so the seeds run from 202311201 to 202311206 and stay inside a
    // 32-bit int before the cast.
    o.seed = static_cast<std::uint64_t>(20231120 * 10 + k);
    // Electrical sizes of about 117 to 318 nm through mold "042F"'s scaling,
    // pulses at least 1 ms apart.
    o.amp_min = 2e-4;
    o.amp_max = 4e-3;
    // 400 centres at least 200 samples apart need about 80,000 of the 200,000 samples, so they
    // fit.
    o.min_gap = 200;
    o.tail = 2000;
    o.mold_id = "042F";
    o.cartridge_box_date = 231115;
    o.hardware_version = 10;
    o.count_grid = true;
    return o;
}

std::vector<std::string> write_test_recordings(const std::string& folder) {
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    for (const std::string& old : util_file_io::get_test_data_file_list(folder))
        fs::remove(old);
    std::vector<std::string> out;
    for (int k = 1; k <= kTestRecordingCount; ++k)
        out.push_back(write_synthetic_acquisition(folder, test_recording_options(k)).path);
    return out;
}

}  // namespace vantorel::daq_wrapper::daq_mock
