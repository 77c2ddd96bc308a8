// The main ADC board's background scan as an acquisition uses it: the scan
// set-up (averaging ratio, scan rate, buffer size) and the formatting of the
// finished buffer into volts, one row per channel.
#pragma once

#include "daq_wrapper/daq_library.h"
#include "vantorel/data.h"

#include <cstdint>
#include <span>

namespace acquire {

// The board's total rate, shared by the channels of a scan.
inline constexpr int kMainBoardTotalRate = 1000000;

struct ScanSetup {
    int low_chan = 0;
    int high_chan = 0;
    int num_channels = 0;                      // high - low + 1
    std::int64_t averaging_ratio = 0;          // board samples per output sample
    int scan_rate = 0;                         // per channel, what the board runs at
    std::int64_t total_samples = 0;            // buffer size, all channels
    std::int64_t samples_per_channel = 0;      // total / channels
    std::int64_t samples_after_averaging = 0;  // per channel / ratio
};

// The scan of `output_samples_per_channel` samples at `requested_rate` per
// channel over channels low to high: the largest rate per channel is the
// board's total rate divided by the channel count; the averaging ratio is
// that over the requested rate, cut to a whole number.
ScanSetup scan_setup(int low_chan, int high_chan, std::int64_t output_samples_per_channel,
                     double requested_rate);

// The finished scan's counts (interleaved low to high, as the board stores
// them) as volts: each channel's counts averaged in consecutive groups of
// `averaging_ratio`, then count * adcvgain - 10 V. With more than one channel
// the rows come in the order of scanned positions 2, 0, 3, 4 (for channels 3
// to 7: the electrical channel 5, then FL1, FL2 and FL3), so such a scan
// needs at least five channels. Throws std::invalid_argument otherwise, or
// when the counts are fewer than the sizes say.
vantorel::TracesPtr format_scan_counts(std::span<const std::uint16_t> counts,
                                       std::int64_t samples_per_channel, int num_channels,
                                       std::int64_t averaging_ratio,
                                       std::int64_t samples_after_averaging);

// The same for a library buffer, which it frees in every case (the buffer
// belongs to the scan until it is formatted).
vantorel::TracesPtr format_scan_data(vantorel::daq_wrapper::MemHandle memhandle,
                                     std::int64_t samples_per_channel, int num_channels,
                                     std::int64_t averaging_ratio,
                                     std::int64_t samples_after_averaging);

}  // namespace acquire
