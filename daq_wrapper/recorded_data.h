// Recorded raw files as the simulated instrument replays them: their sample
// rows, the main ADC board's counts that a scan of them would have given, and
// their metadata as a record.
#pragma once

#include "vantorel/data.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vantorel::daq_wrapper::recorded_data {

// The counts a scan of the main board would put into its buffer for these
// sample rows (volts), each value repeated `averaging_ratio` times:
//   one channel: row 0;
//   four channels (exactly four rows: electrical, FL1, FL2, FL3): five rows
//     interleaved value by value as the board scans channels 3 to 7, i.e.
//     FL1, zeros, electrical, FL2, FL3;
//   any other channel count: zeros, as many as values times the ratio.
// A count is (volts + 10) / adcvgain with the fraction dropped, held to the
// 16-bit range, so volts stored as count * adcvgain - 10 give that count back.
// Throws std::invalid_argument for four channels without four rows, or a
// one-channel call without rows.
std::vector<std::uint16_t> get_ad_data_from_samples(const TraceMatrix& rows, int num_channels,
                                                    std::int64_t averaging_ratio);

// The sample rows of a recorded file, as the raw-file reader gives them.
TracesPtr get_samples_from_test_data(const std::string& file_path);

// Loads a recorded file of `folder` (the folder of recorded acquisitions by
// default; an absolute name is used as it is) into `record`: every root
// attribute under its own name; every root data set but "samples" as one
// number when it holds a single number, else as its array; then, each only
// when missing, "acqtime" = n_samp / samprate, "moldID" = "cartridgeLotID"
// and "user_marked_good_data" false. Throws h5::Error naming the file.
void get_datad_from_test_data(const std::string& file_name, VantorelData& record,
                              const std::string& folder = "");

}  // namespace vantorel::daq_wrapper::recorded_data
