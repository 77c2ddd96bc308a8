// Driver of the main ADC board (USB-2527 family, board number 0, +-10 V):
// single analog readings and outputs, its digital input ports, and the
// background scans of the acquisitions with their averaging, conversion to
// volts and channel order.
//
// The driver takes no locks. A single reading stops any background input of
// the board (a running scan ends) and a single output stops any background
// output (a running port signal ends): callers hold the board lock around
// scans that must finish.
#pragma once

#include "daq_wrapper/daq_library.h"
#include "vantorel/data.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

// What start_data_scan started: the library buffer (the caller must format or
// free it), the averaging ratio and the total samples of all channels.
struct ScanSetup {
    daq_wrapper::MemHandle handle = 0;
    std::int64_t averaging_ratio = 0;
    std::int64_t total_samples = 0;
};

class AdcBoardUSB2527 {
  public:
    AdcBoardUSB2527(int hardware_version, std::string board_name);

    int hardware_version() const { return hardware_version_; }
    const std::string& board_name() const { return board_name_; }
    int board_num() const { return board_num_; }
    int range() const { return range_; }
    // False until config_hardware has succeeded.
    bool config_successful() const { return config_successful_; }

    // Ports A, B and CL as inputs, 16 analog input channels, differential
    // inputs. Prints the outcome when verbose; a failure leaves
    // config_successful false.
    void config_hardware(bool verbose = true);
    void config_all_dio_ports_input();
    // "A"/"a", "B"/"b", "CL"/"cl", "CH"/"ch" -> the library's port; any other
    // name has none.
    static std::optional<int> translate_port_num(std::string_view port);

    // Stops any background analog output of the board first.
    void output_da_value(int channel, double volts);
    // Stops any background analog input of the board first.
    double get_one_ad(int channel);
    int read_a_bit(int bit);
    int read_a_port(std::string_view port);

    // A background scan of channels low to high: the board's total rate is
    // 1 MHz, so a channel runs at most at 1000000 div n (n channels); the
    // scan runs at the largest whole multiple (the averaging ratio) of `rate`
    // not above it, with that many times the samples. Throws
    // std::invalid_argument, before anything is allocated, for no channels or
    // a rate not above 0 or above 1000000 div n.
    ScanSetup start_data_scan(int low_chan, int high_chan, double samples_per_channel, double rate);
    void stop_background_analog_input();
    void stop_background_analog_output();
    // (status, count, index) of the input scan; status RUNNING while it runs.
    daq_wrapper::StatusResult get_data_scan_stats();

    // The scan's buffer as volts, one row per channel, and the buffer freed.
    // The buffer holds `samples_per_channel` rows of one count per scanned
    // channel; each channel's counts are averaged in consecutive groups of
    // `averaging_ratio` (`samples_after_averaging` groups) and converted
    // (count * adcvgain - 10 V). One channel gives its row; five or more give
    // the rows of scanned positions 2, 0, 3, 4 (for channels 3 to 7:
    // electrical, FL1, FL2, FL3). Throws std::invalid_argument for 2 to 4
    // channels, or sizes that do not fit the buffer; the buffer is freed in
    // every case.
    TraceMatrix format_scan_data(daq_wrapper::MemHandle handle, std::int64_t samples_per_channel,
                                 int num_channels, std::int64_t averaging_ratio,
                                 std::int64_t samples_after_averaging);

  private:
    int hardware_version_;
    std::string board_name_;
    int board_num_;
    int range_;
    bool config_successful_ = false;
};

}  // namespace vantorel
