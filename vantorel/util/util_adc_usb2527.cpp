/*
 * Drives the main board through the shared library, from configuration and single readings to
 * background scans. An acquisition starts a scan, polls its status, stops it and passes the buffer
 * to the formatting, which averages, converts and reorders the samples. Ownership of the buffer
 * travels with the handle: the start hands it to the caller, and the formatting frees it even when
 * it throws. The sizes given to the formatting must match those the start returned.
 */
#include "vantorel/util/util_adc_usb2527.h"

#include "daq_wrapper/daq_wrapper.h"
#include "vantorel/util/console.h"
#include "vantorel/util/util_hw_params.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <array>
#include <stdexcept>

namespace vantorel {

namespace hw = util_hw_params;
using daq_wrapper::daq;

namespace {

constexpr int kTotalRate = 1000000;  // the board's rate over all channels

// Throws for an unknown name; during configuration that counts as a failure like any library
// error.
int board_number_of(std::string_view name) {
    for (const auto& b : hw::BOARD_NUMBERS)
        if (b.name == name) return b.number;
    throw std::out_of_range(fmt::format("no board number for '{}'", name));
}

// Frees a library buffer when it goes, whatever happened.
struct BufferRelease {
    daq_wrapper::MemHandle handle;
    ~BufferRelease() {
        // The destructor may run while another exception is unwinding, and one escaping from here
        // would end the program, so a failed release is only printed.
        try {
            daq().win_buf_free(handle);
        } catch (const std::exception& e) {
            console::print(
                fmt::format("format_scan_data: freeing the scan buffer failed: {}", e.what()));
        }
    }
};

}  // namespace

AdcBoardUSB2527::AdcBoardUSB2527(int hardware_version, std::string board_name)
    : hardware_version_(hardware_version),
      board_name_(std::move(board_name)),
      board_num_(hw::adcBoardNum),
      range_(daq_wrapper::BIP10VOLTS) {}

void AdcBoardUSB2527::config_hardware(bool verbose) {
    try {
        config_all_dio_ports_input();
        daq().set_config(daq_wrapper::BOARDINFO, board_number_of("USB-2527"), 0,
                         daq_wrapper::NUMADCHANS, 16);
        daq().a_input_mode(board_num_, daq_wrapper::DIFFERENTIAL);
        // Reached only when each call above has returned; an exception skips it.
        config_successful_ = true;
        if (verbose) console::print("\t" + board_name_ + " hardware configured successfully");
    } catch (const std::exception&) {
        if (verbose) console::print("\t" + board_name_ + " - config_hardware() failed.");
    }
}

void AdcBoardUSB2527::config_all_dio_ports_input() {
    for (int port : {daq_wrapper::FIRSTPORTA, daq_wrapper::FIRSTPORTB, daq_wrapper::FIRSTPORTCL})
        daq().d_config_port(board_num_, port, daq_wrapper::DIGITALIN);
}

// Only these exact spellings match: "Cl" or a bare "C" gives no port, which read_a_port turns into
// -1.
std::optional<int> AdcBoardUSB2527::translate_port_num(std::string_view port) {
    if (port == "A" || port == "a") return daq_wrapper::FIRSTPORTA;
    if (port == "B" || port == "b") return daq_wrapper::FIRSTPORTB;
    if (port == "CL" || port == "cl") return daq_wrapper::FIRSTPORTCL;
    if (port == "CH" || port == "ch") return daq_wrapper::FIRSTPORTCH;
    return std::nullopt;
}

void AdcBoardUSB2527::output_da_value(int channel, double volts) {
    stop_background_analog_output();
    // The same range must be used for converting and for writing, since a count stands for a
    // voltage only within its range.
    const int count = daq().from_eng_units(board_num_, range_, volts);
    daq().a_out(board_num_, channel, range_, count);
}

double AdcBoardUSB2527::get_one_ad(int channel) {
    stop_background_analog_input();
    const int count = daq().a_in(board_num_, channel, range_);
    return daq().to_eng_units(board_num_, range_, count);
}

int AdcBoardUSB2527::read_a_bit(int bit) {
    // Bits are numbered on from port A across the ports, so bit 8 is the lowest bit of port B.
    return daq().d_bit_in(board_num_, daq_wrapper::FIRSTPORTA, bit);
}

int AdcBoardUSB2527::read_a_port(std::string_view port) {
    // A name without a port gives an invalid port, which the library refuses.
    return daq().d_in(board_num_, translate_port_num(port).value_or(-1));
}

ScanSetup AdcBoardUSB2527::start_data_scan(int low_chan, int high_chan, double samples_per_channel,
                                           double rate) {
    // Both ends are included: channels 3 to 7 are five.
    const int n = high_chan - low_chan + 1;
    if (n < 1)
        throw std::invalid_argument(
            fmt::format("start_data_scan: no channels from {} to {}", low_chan, high_chan));
    // Integer division rounds down, so three channels get 333333 Hz each and the total stays
    // within the board's rate.
    const int max_scan_rate = kTotalRate / n;
    // Written as a negation so that NaN is refused as well.
    if (!(rate > 0) || rate > max_scan_rate)
        throw std::invalid_argument(fmt::format(
            "start_data_scan: a rate of {} Hz per channel is outside 0 to {} Hz for {} channels",
            rate, max_scan_rate, n));
    ScanSetup s;
    // Rounds down, and is at least 1 because the rate is not above the maximum. One channel at
    // 300000 Hz gives 3 and a scan rate of 900000 Hz.
    s.averaging_ratio = static_cast<std::int64_t>(max_scan_rate / rate);
    const auto scan_rate = static_cast<int>(static_cast<double>(s.averaging_ratio) * rate);
    // Counts all channels together: 10 samples at ratio 200 over five channels make 10000.
    s.total_samples =
        static_cast<std::int64_t>(samples_per_channel * static_cast<double>(s.averaging_ratio) * n);
    s.handle = daq().win_buf_alloc(s.total_samples);
    try {
        // Returns while the board is still filling the buffer, so the caller must wait for the
        // scan or stop it before using the samples.
        daq().a_in_scan(board_num_, low_chan, high_chan, s.total_samples, scan_rate, range_,
                        s.handle, daq_wrapper::BACKGROUND);
    } catch (...) {
        // The caller never receives the handle when the start fails, so the buffer would leak
        // without this.
        daq().win_buf_free(s.handle);
        throw;
    }
    return s;
}

void AdcBoardUSB2527::stop_background_analog_input() {
    daq().stop_background(board_num_, daq_wrapper::AIFUNCTION);
}

void AdcBoardUSB2527::stop_background_analog_output() {
    daq().stop_background(board_num_, daq_wrapper::AOFUNCTION);
}

daq_wrapper::StatusResult AdcBoardUSB2527::get_data_scan_stats() {
    return daq().get_status(board_num_, daq_wrapper::AIFUNCTION);
}

TraceMatrix AdcBoardUSB2527::format_scan_data(daq_wrapper::MemHandle handle,
                                              std::int64_t samples_per_channel, int num_channels,
                                              std::int64_t averaging_ratio,
                                              std::int64_t samples_after_averaging) {
    // Comes before the checks so that a refused call frees the buffer too. It is released on
    // return, after the results have been copied out, and the handle must not be used again.
    const BufferRelease release{handle};
    // The row order reads position 4, which needs five channels; with fewer, the index would run
    // into the next scan row and, at the end, past the buffer.
    if (num_channels < 1 || (num_channels >= 2 && num_channels <= 4))
        throw std::invalid_argument(fmt::format(
            "format_scan_data: a scan of {} channels cannot be formatted (one channel, or five "
            "and more)",
            num_channels));
    const std::span<const std::uint16_t> buf = daq().buffer_samples(handle);
    const std::int64_t n = num_channels;
    // These bounds keep each index in the loops below inside the buffer. Samples left over after
    // the last group are ignored: 10 samples in 3 groups of 3 leave one unused.
    if (averaging_ratio < 1 || samples_per_channel < 0 || samples_after_averaging < 0 ||
        samples_after_averaging * averaging_ratio > samples_per_channel ||
        samples_per_channel * n > static_cast<std::int64_t>(buf.size()))
        throw std::invalid_argument(fmt::format(
            "format_scan_data: {} samples of {} channels averaged over {} into {} do not fit a "
            "buffer of {} samples",
            samples_per_channel, num_channels, averaging_ratio, samples_after_averaging,
            buf.size()));

    // Output row r takes scanned position kOrder[r]; position 1 and any above 4 are left out.
    static constexpr std::array<int, 4> kOrder{2, 0, 3, 4};  // electrical, FL1, FL2, FL3
    static constexpr std::array<int, 1> kSingle{0};
    const std::span<const int> order =
        num_channels == 1 ? std::span<const int>(kSingle) : std::span<const int>(kOrder);
    const auto rows = static_cast<Eigen::Index>(order.size());
    TraceMatrix out(rows, static_cast<Eigen::Index>(samples_after_averaging));
    const std::uint16_t* const data = buf.data();
    const std::int64_t ratio = averaging_ratio;
    // Volts per count only; the averaging ratio is divided out separately below.
    const double inv_ratio_scale = hw::adcvgain;

    // Blocks of output samples in parallel; every value is written once.
    tbb::parallel_for(
        tbb::blocked_range<std::int64_t>(0, samples_after_averaging, 1 << 16),
        [&](const tbb::blocked_range<std::int64_t>& r) {
            // Each task fills all rows, but only for its own range of columns, so no two tasks
            // write the same element and no lock is needed. Ranges of up to 65536 samples are not
            // split.
            for (Eigen::Index row = 0; row < rows; ++row) {
                const std::int64_t pos = order[static_cast<std::size_t>(row)];
                // Indexing along the row by j relies on the matrix storing each row contiguously.
                double* const dst = out.row(row).data();
                if (ratio == 1) {
                    for (std::int64_t j = r.begin(); j < r.end(); ++j)
                        dst[j] = static_cast<double>(data[j * n + pos]) * inv_ratio_scale - 10.0;
                } else {
                    for (std::int64_t j = r.begin(); j < r.end(); ++j) {
                        // Start of group j: with 5 channels, ratio 2 and position 2, group 1
                        // begins at 1 * 2 * 5 + 2 = 12, and its next sample is 5 further on.
                        const std::uint16_t* p = data + j * ratio * n + pos;
                        // Summing integers keeps the total exact, so rounding enters only with the
                        // division and the conversion.
                        std::uint64_t sum = 0;
                        for (std::int64_t k = 0; k < ratio; ++k, p += n)
                            sum += *p;
                        const double mean = static_cast<double>(sum) / static_cast<double>(ratio);
                        dst[j] = mean * inv_ratio_scale - 10.0;
                    }
                }
            }
        });
    return out;
}

}  // namespace vantorel
