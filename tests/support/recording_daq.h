// A board library for driver tests: every call recorded as a line of text
// ("d_config_port(0, 10, 2)"), on top of the simulated board library's
// settable inventory, holdable or failing creation, port latches and
// buffers; analog readings and scan status scripted; any operation can be
// made to fail. Bind it with ScopedDaqLibrary.
#pragma once

#include "daq_wrapper/daq_library.h"
#include "daq_wrapper/daq_mock/board_library.h"

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::testing {

class RecordingDaqLibrary final : public daq_wrapper::DaqLibrary {
  public:
    daq_wrapper::daq_mock::BoardLibrary& boards() { return boards_; }

    std::vector<std::string> calls() const;
    void clear_calls();
    // Every later call of the operation (by its name, e.g. "set_config")
    // throws ULError(BADBOARD).
    void fail(const std::string& operation);
    // Successive counts a_in gives for the board and channel; the last repeats.
    void script_a_in(int board_num, int channel, std::vector<int> counts);
    void set_status(daq_wrapper::StatusResult status);

    void ignore_instacal() override;
    std::vector<daq_wrapper::DaqDeviceDescriptor> get_daq_device_inventory(
        int interface_type, int number_of_devices) override;
    void create_daq_device(int board_num,
                           const daq_wrapper::DaqDeviceDescriptor& descriptor) override;
    void set_config(int info_type, int board_num, int dev_num, int config_item,
                    int config_val) override;
    void a_input_mode(int board_num, int input_mode) override;
    void d_config_port(int board_num, int port, int direction) override;
    int d_bit_in(int board_num, int port, int bit_num) override;
    void d_bit_out(int board_num, int port, int bit_num, int bit_value) override;
    int d_in(int board_num, int port) override;
    void d_out(int board_num, int port, int data_value) override;
    int a_in(int board_num, int channel, int ul_range) override;
    // Counts of the +-10 V range (count * 20 / 65536 - 10), else of 0 to 10 V.
    double to_eng_units(int board_num, int ul_range, int data_value) override;
    int from_eng_units(int board_num, int ul_range, double eng_units_value) override;
    void a_out(int board_num, int channel, int ul_range, int data_value) override;
    daq_wrapper::MemHandle win_buf_alloc(std::int64_t num_points) override;
    void win_buf_free(daq_wrapper::MemHandle memhandle) override;
    void win_array_to_buf(const std::uint16_t* data_array, daq_wrapper::MemHandle memhandle,
                          std::int64_t first_point, std::int64_t count) override;
    std::span<std::uint16_t> buffer_samples(daq_wrapper::MemHandle memhandle) override;
    int a_in_scan(int board_num, int low_chan, int high_chan, std::int64_t num_points, int rate,
                  int ul_range, daq_wrapper::MemHandle memhandle, int options) override;
    int a_out_scan(int board_num, int low_chan, int high_chan, std::int64_t num_points, int rate,
                   int ul_range, daq_wrapper::MemHandle memhandle, int options) override;
    daq_wrapper::StatusResult get_status(int board_num, int function_type) override;
    void stop_background(int board_num, int function_type) override;
    std::string get_err_msg(int error_code) override;

  private:
    void record(const std::string& operation, const std::string& args);

    daq_wrapper::daq_mock::BoardLibrary boards_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::set<std::string> failing_;
    std::map<std::pair<int, int>, std::deque<int>> a_in_;
    daq_wrapper::StatusResult status_;
};

// Binds a library to daq() (and the mode to simulated_mode()) for its life.
class ScopedDaqLibrary {
  public:
    explicit ScopedDaqLibrary(daq_wrapper::DaqLibrary& library, bool simulated = false);
    ~ScopedDaqLibrary();
    ScopedDaqLibrary(const ScopedDaqLibrary&) = delete;
    ScopedDaqLibrary& operator=(const ScopedDaqLibrary&) = delete;
};

}  // namespace vantorel::testing
