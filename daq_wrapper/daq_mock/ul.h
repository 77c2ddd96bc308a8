// The simulated board library: the library's operations answered by the
// simulated instrument (switch inputs, replayed acquisitions, port-signal
// sines), with buffers, port reads, the inventory, device creation and error
// texts handed on to the board library stand-in (board_library.h).
#pragma once

#include "daq_wrapper/daq_library.h"

namespace vantorel::daq_wrapper::daq_mock {
class BoardLibrary;
class MockInstrument;
}  // namespace vantorel::daq_wrapper::daq_mock

namespace vantorel::daq_wrapper::daq_mock::ul {

// Raised by d_bit_in for a bit that no switch answers.
inline constexpr const char* kNoMockParameters =
    "Couldn't find correct hardware parameters to mock";

class Library final : public DaqLibrary {
  public:
    // Both must outlive the library.
    Library(MockInstrument& instrument, BoardLibrary& boards);

    MockInstrument& instrument() { return instrument_; }
    BoardLibrary& boards() { return boards_; }

    void ignore_instacal() override;
    std::vector<DaqDeviceDescriptor> get_daq_device_inventory(int interface_type,
                                                              int number_of_devices) override;
    void create_daq_device(int board_num, const DaqDeviceDescriptor& descriptor) override;
    void set_config(int info_type, int board_num, int dev_num, int config_item,
                    int config_val) override;
    void a_input_mode(int board_num, int input_mode) override;
    void d_config_port(int board_num, int port, int direction) override;
    // The main board's port A bits come from the switches, by the instrument
    // kind (hardware version up to 2: tower, from 3: hinge); any other board
    // answers the level last written to it. A main-board bit without a switch
    // throws std::runtime_error(kNoMockParameters).
    int d_bit_in(int board_num, int port, int bit_num) override;
    void d_bit_out(int board_num, int port, int bit_num, int bit_value) override;
    int d_in(int board_num, int port) override;
    void d_out(int board_num, int port, int data_value) override;
    // 2048 for the sense electrode (channel 5) of the main board, else 0.
    int a_in(int board_num, int channel, int ul_range) override;
    double to_eng_units(int board_num, int ul_range, int data_value) override;  // always zero
    int from_eng_units(int board_num, int ul_range, double eng_units_value) override;  // 0
    void a_out(int board_num, int channel, int ul_range, int data_value) override;
    MemHandle win_buf_alloc(std::int64_t num_points) override;
    void win_buf_free(MemHandle memhandle) override;
    void win_array_to_buf(const std::uint16_t* data_array, MemHandle memhandle,
                          std::int64_t first_point, std::int64_t count) override;
    std::span<std::uint16_t> buffer_samples(MemHandle memhandle) override;
    // On the main board, the first case that matches acts:
    //   1. channel 5 alone, at least 200,000 points, BACKGROUND: an electrical acquisition;
    //   2. channels 3 to 7, at least 800,000 points, BACKGROUND: a fluorescence acquisition;
    //   3. channel ad_v3v alone: the port sine when da_vlo runs and M1 connects;
    //   4. channel 5 alone: the sense sine when da_vlo runs and M2 connects, or
    //      (da_vlo not running) when da_vhi runs and M4 connects;
    //   5. channel ad_v7v alone: the port sine when da_vhi runs and M3 connects,
    //      then over it when da_vlo runs and the leak P2-P7 connects.
    // A sine is 100 Hz at 5000 samples per second in counts, written to the
    // start of the buffer; otherwise the buffer keeps what it held. Returns `rate`.
    int a_in_scan(int board_num, int low_chan, int high_chan, std::int64_t num_points, int rate,
                  int ul_range, MemHandle memhandle, int options) override;
    // Output on da_vhi alone or da_vlo alone sets that port-signal flag (any
    // board); the buffer is not read. Returns `rate`.
    int a_out_scan(int board_num, int low_chan, int high_chan, std::int64_t num_points, int rate,
                   int ul_range, MemHandle memhandle, int options) override;
    // The replay's status for the main board's analog input, else IDLE.
    StatusResult get_status(int board_num, int function_type) override;
    // Whatever the board and function: ends a running replay without data
    // and clears both port-signal flags.
    void stop_background(int board_num, int function_type) override;
    std::string get_err_msg(int error_code) override;

  private:
    void write_sine(double amplitude, std::int64_t num_points, MemHandle memhandle);

    MockInstrument& instrument_;
    BoardLibrary& boards_;
};

// ---- the process's simulated library -------------------------------------------
// Made on first use: the one instrument `instrumentMock` (on the folder of
// recorded acquisitions), the board library stand-in, then a console line
// announcing the simulated mode. They live until the process ends.
Library& library();
MockInstrument& instrumentMock();
BoardLibrary& board_library();

}  // namespace vantorel::daq_wrapper::daq_mock::ul
