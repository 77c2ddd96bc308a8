/*
 * Plans a board scan and turns the finished scan's raw counts into averaged volts. scan_setup
 * fixes the averaging ratio first and derives the rate and buffer sizes from it; the same ratio
 * and sizes are later needed to format the buffer. format_scan_data borrows the library's buffer,
 * hands its samples to format_scan_counts and frees it on the way out. format_scan_counts does the
 * arithmetic on a plain span, so it runs without the library.
 */
#include "acquire/scan_format.h"

#include "daq_wrapper/daq_wrapper.h"
#include "vantorel/util/util_hw_params.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <stdexcept>

namespace acquire {

namespace daqw = vantorel::daq_wrapper;
using vantorel::TraceMatrix;
using vantorel::TracesPtr;

ScanSetup scan_setup(int low_chan, int high_chan, std::int64_t output_samples_per_channel,
                     double requested_rate) {
    ScanSetup s;
    s.low_chan = low_chan;
    s.high_chan = high_chan;
    s.num_channels = high_chan - low_chan + 1;
    if (s.num_channels < 1 || requested_rate <= 0)
        throw std::invalid_argument("a scan needs at least one channel and a positive rate");
    // Whole-number division: three channels get 333333 each.
    const int largest_rate = kMainBoardTotalRate / s.num_channels;
    // Cutting the ratio keeps the scan within the board's rate. One channel at 300000 gives
    // 1000000 / 300000 = 3.33, so ratio 3 and a scan rate of 900000. A request above the largest
    // rate gives ratio 0, which format_scan_counts refuses.
    s.averaging_ratio = static_cast<std::int64_t>(std::trunc(largest_rate / requested_rate));
    s.scan_rate = static_cast<int>(static_cast<double>(s.averaging_ratio) * requested_rate);
    s.samples_per_channel = output_samples_per_channel * s.averaging_ratio;
    s.total_samples = s.samples_per_channel * s.num_channels;
    s.samples_after_averaging = output_samples_per_channel;
    return s;
}

TracesPtr format_scan_counts(std::span<const std::uint16_t> counts,
                             std::int64_t samples_per_channel, int num_channels,
                             std::int64_t averaging_ratio, std::int64_t samples_after_averaging) {
    if (num_channels != 1 && num_channels < 5)
        throw std::invalid_argument(fmt::format(
            "a scan of {} channels cannot be formatted (1, or at least 5)", num_channels));
    // Samples beyond the last full output group are allowed and ignored.
    if (averaging_ratio < 1 || samples_after_averaging < 0 ||
        samples_after_averaging * averaging_ratio > samples_per_channel)
        throw std::invalid_argument("averaging does not fit the samples per channel");
    const auto n = static_cast<std::int64_t>(num_channels);
    if (static_cast<std::int64_t>(counts.size()) < samples_per_channel * n)
        throw std::invalid_argument(fmt::format("the buffer holds {} counts, the scan {}",
                                                counts.size(), samples_per_channel * n));

    // Positions in the scan of the rows handed out.
    static constexpr std::array<int, 4> kReorder{2, 0, 3, 4};
    const int rows = num_channels == 1 ? 1 : static_cast<int>(kReorder.size());
    auto out = std::make_shared<TraceMatrix>(rows, samples_after_averaging);
    const double r = static_cast<double>(averaging_ratio);
    for (int row = 0; row < rows; ++row) {
        const std::int64_t chan = num_channels == 1 ? 0 : kReorder[static_cast<size_t>(row)];
        for (std::int64_t k = 0; k < samples_after_averaging; ++k) {
            double sum = 0.0;
            const std::int64_t first = k * averaging_ratio;
            // Steps through one channel of the interleaved counts. With 5 channels, ratio 2, k = 1
            // and scan position 2, it reads indices 12 and 17.
            for (std::int64_t j = 0; j < averaging_ratio; ++j)
                sum += counts[static_cast<size_t>((first + j) * n + chan)];
            (*out)(row, k) = sum / r * vantorel::util_hw_params::adcvgain - 10.0;
        }
    }
    return out;
}

TracesPtr format_scan_data(daqw::MemHandle memhandle, std::int64_t samples_per_channel,
                           int num_channels, std::int64_t averaging_ratio,
                           std::int64_t samples_after_averaging) {
    daqw::DaqLibrary& lib = daqw::daq();
    // Declared before buffer_samples is called, so a throw there or in the formatting still frees
    // the buffer. The destructor swallows exceptions because one leaving it would end the program.
    struct FreeBuffer {
        daqw::DaqLibrary& lib;
        daqw::MemHandle h;
        ~FreeBuffer() {
            try {
                lib.win_buf_free(h);
            } catch (const std::exception&) {
            }
        }
    } release{lib, memhandle};
    const std::span<std::uint16_t> samples = lib.buffer_samples(memhandle);
    return format_scan_counts(samples, samples_per_channel, num_channels, averaging_ratio,
                              samples_after_averaging);
}

}  // namespace acquire
