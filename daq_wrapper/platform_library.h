// The platform's board library. No board library exists on this platform:
// every operation raises ULError (LIBRARYNOTAVAILABLE, "board library not
// available on this platform"), so a start without "-f" finds no boards.
#pragma once

#include "daq_wrapper/daq_library.h"

namespace vantorel::daq_wrapper {

// Has no data members, so one instance can serve the whole process through a DaqLibrary reference.
// Marking each operation override makes a signature changed in DaqLibrary fail to compile here
// instead of silently leaving an unrelated method behind.
class PlatformLibrary final : public DaqLibrary {
  public:
    void ignore_instacal() override;
    // Throws instead of returning an empty vector, so an enumeration that wants to carry on
    // without boards has to catch ULError.
    std::vector<DaqDeviceDescriptor> get_daq_device_inventory(int interface_type,
                                                              int number_of_devices) override;
    void create_daq_device(int board_num, const DaqDeviceDescriptor& descriptor) override;
    void set_config(int info_type, int board_num, int dev_num, int config_item,
                    int config_val) override;
    void a_input_mode(int board_num, int input_mode) override;
    void d_config_port(int board_num, int port, int direction) override;
    // Neither 0 nor 1 comes back, so an absent library cannot be mistaken for a low input.
    int d_bit_in(int board_num, int port, int bit_num) override;
    void d_bit_out(int board_num, int port, int bit_num, int bit_value) override;
    int d_in(int board_num, int port) override;
    void d_out(int board_num, int port, int data_value) override;
    int a_in(int board_num, int channel, int ul_range) override;
    double to_eng_units(int board_num, int ul_range, int data_value) override;
    int from_eng_units(int board_num, int ul_range, double eng_units_value) override;
    void a_out(int board_num, int channel, int ul_range, int data_value) override;
    MemHandle win_buf_alloc(std::int64_t num_points) override;
    void win_buf_free(MemHandle memhandle) override;
    void win_array_to_buf(const std::uint16_t* data_array, MemHandle memhandle,
                          std::int64_t first_point, std::int64_t count) override;
    std::span<std::uint16_t> buffer_samples(MemHandle memhandle) override;
    int a_in_scan(int board_num, int low_chan, int high_chan, std::int64_t num_points, int rate,
                  int ul_range, MemHandle memhandle, int options) override;
    int a_out_scan(int board_num, int low_chan, int high_chan, std::int64_t num_points, int rate,
                   int ul_range, MemHandle memhandle, int options) override;
    // A loop that polls for the end of a scan leaves by exception at its first call; it never sees
    // an idle or a running status.
    StatusResult get_status(int board_num, int function_type) override;
    // Throws even though no scan can have been started, so cleanup code that calls it must expect
    // ULError, above all in a destructor, where an escaping exception normally ends the program.
    void stop_background(int board_num, int function_type) override;
    std::string get_err_msg(int error_code) override;
};

}  // namespace vantorel::daq_wrapper
