// The pulse model of the simulated instrument and of the tests: raw
// acquisitions in the raw layout with pulses of known size and position, any
// channel count and length, as traces or as raw files.
//
// Signal model (normalised units, then converted back to recorded volts):
//   electrical = sum of "ac_lorentz2" pulses + white noise + a sine at the
//                notch frequency + slow drift;  raw = -norm * bias * gain + dc
//   FL channel = sum of wider pulses at the same centres + noise + drift;
//                raw = (norm + offset) * gain_fluor
// With `count_grid` every value is then rounded to the nearest count of the
// main board's +-10 V converter (count * adcvgain - 10 V), so a replay through
// the board's counts gives the traces back exactly.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/data.h"

namespace vantorel::daq_wrapper::daq_mock {

struct SyntheticOptions {
    std::string date = "20240131";  // YYYYMMDD, file name and "date"
    int number = 5;                 // daily number: 20240131_005.h5
    int channels = 1;               // 1 electrical only, up to 4 (FL1-FL3)
    std::int64_t samples = 2000000;
    double samprate = 200000.0;
    int pulses = 5000;
    std::uint64_t seed = 1;
    double min_gap = 100.0;  // minimum centre spacing, samples
    double amp_min = 1e-4, amp_max = 1e-3;
    double width_us = 20.0;  // electrical half width each side
    double noise = 2.5e-5;
    double mains_amp = 5e-5, mains_freq = 32300.0;
    double drift_amp = 1e-3, drift_freq = 1.0;
    double dc_offset = 1.5;
    double fl_width_us = 60.0;
    double fl_noise = 1e-3;
    double fl_amp_min = 5e-3, fl_amp_max = 5e-2;
    double fl_drift_amp = 2e-2, fl_drift_freq = 0.7;
    double fl_offset = 0.05;
    double v_high = 0.5, v_low = -0.5;
    double opampgain = 10.0, opampgain_fluor = 1.0;
    int tail = 10000;  // samples evaluated each side of a pulse centre
    std::string mold_id = "042F";
    std::int64_t cartridge_box_date = 231115;
    std::optional<std::int64_t> hardware_version;  // default 3 (1 channel) or 10
    bool user_marked_good_data = true;
    std::optional<std::vector<bool>> fluor_config;  // default: all on with FL rows
    bool count_grid = false;
};

struct SyntheticTruth {
    std::string path;               // the raw file written
    std::vector<double> positions;  // pulse centres, samples
    std::vector<double> amplitudes;
    std::vector<std::array<double, 3>> fl_amplitudes;
};

// The traces (one row per channel, recorded volts) and the truth, without a
// file. Throws std::runtime_error when the pulses do not fit.
struct SyntheticTrace {
    TracesPtr samples;
    SyntheticTruth truth;  // path empty
};
SyntheticTrace make_synthetic_trace(const SyntheticOptions& o);

// Writes "<date>_<number:03d>.h5" into `folder` (created when missing).
// Throws std::runtime_error when the pulses do not fit or the file cannot be
// written.
SyntheticTruth write_synthetic_acquisition(const std::string& folder, const SyntheticOptions& o);

}  // namespace vantorel::daq_wrapper::daq_mock
