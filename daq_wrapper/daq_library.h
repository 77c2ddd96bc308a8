// The data-acquisition board library as the drivers see it: its operations
// (one virtual function each, under the library's own names), its constants,
// the device-descriptor record, the scan-status triple and the library error.
//
// Two implementations exist: the platform's library (platform_library.h),
// and the simulated instrument's (daq_mock/ul.h), which "-f" selects
// (daq_wrapper.h).
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantorel::daq_wrapper {

// ---- Constants (the library's own values) ----------------------------------

// Scan options.
inline constexpr int FOREGROUND = 0;
inline constexpr int BACKGROUND = 1;
inline constexpr int CONTINUOUS = 2;
// Scan functions of get_status and stop_background.
inline constexpr int AIFUNCTION = 1;
inline constexpr int AOFUNCTION = 2;
// Scan status.
inline constexpr int IDLE = 0;
inline constexpr int RUNNING = 1;
// Digital ports. Bit numbers given with FIRSTPORTA run on through the
// following ports: 0-7 A, 8-15 B, 16-19 CL, 20-23 CH.
inline constexpr int FIRSTPORTA = 10;
inline constexpr int FIRSTPORTB = 11;
inline constexpr int FIRSTPORTCL = 12;
inline constexpr int FIRSTPORTCH = 13;
// Digital port directions.
inline constexpr int DIGITALOUT = 1;
inline constexpr int DIGITALIN = 2;
// Analog ranges.
inline constexpr int BIP10VOLTS = 1;    // -10 V to 10 V
inline constexpr int UNI10VOLTS = 100;  // 0 V to 10 V
// Configuration items of set_config.
inline constexpr int BOARDINFO = 1;
inline constexpr int NUMADCHANS = 7;
// Analog input modes.
inline constexpr int DIFFERENTIAL = 0;
inline constexpr int SINGLE_ENDED = 1;
// Interfaces searched by the device inventory.
inline constexpr int INTERFACE_USB = 1;
inline constexpr int INTERFACE_ANY = 7;

// ---- Error codes and their texts ---------------------------------------------

inline constexpr int NOERRORS = 0;
inline constexpr int BADBOARD = 1;  // no board created under that number
inline constexpr int BADPORTNUM = 2;
inline constexpr int BADBITNUMBER = 3;
inline constexpr int BADMEMHANDLE = 4;
inline constexpr int BADCOUNT = 5;  // a point count or a buffer range
inline constexpr int BADRATE = 6;
inline constexpr int BOARDNUMINUSE = 7;  // another device holds that number
inline constexpr int DEVICECREATIONFAILED = 8;
inline constexpr int ALREADYACTIVE = 9;  // a background scan is running already
inline constexpr int LIBRARYNOTAVAILABLE = 10;

// The library's text for an error code (what get_err_msg gives).
std::string error_text(int error_code);

// A failing library call: the error code and the library's message for it
// (at most 256 characters). what() is "Error <code>: <message>".
class ULError : public std::runtime_error {
  public:
    ULError(int errorcode, std::string message);
    // The error with the library's own text for the code.
    explicit ULError(int errorcode);

    int errorcode() const { return errorcode_; }
    const std::string& message() const { return message_; }

  private:
    int errorcode_;
    std::string message_;
};

// ---- Records -------------------------------------------------------------------

// One device of the library's inventory. The device string is the board name;
// an empty one means no usable device.
struct DaqDeviceDescriptor {
    std::string product_name;
    std::int64_t product_id = 0;
    int interface_type = INTERFACE_USB;
    std::string dev_string;
    std::string unique_id;
    std::uint64_t nuid = 0;

    bool operator==(const DaqDeviceDescriptor&) const = default;
};

// What get_status answers: the status (IDLE or RUNNING), the points
// transferred so far and the current buffer index.
struct StatusResult {
    int status = IDLE;
    std::int64_t cur_count = 0;
    std::int64_t cur_index = 0;

    bool operator==(const StatusResult&) const = default;
};

// A library buffer; 0 is no buffer.
using MemHandle = std::int64_t;

// ---- The library's operations ------------------------------------------------
//
// Every failing call throws ULError. Board numbers are the program's own fixed
// numbers; a board exists only once create_daq_device has made it.
class DaqLibrary {
  public:
    virtual ~DaqLibrary() = default;

    // Boards are made only by create_daq_device; the stored configuration is not used.
    virtual void ignore_instacal() = 0;
    // Up to `number_of_devices` devices found on the interface.
    virtual std::vector<DaqDeviceDescriptor> get_daq_device_inventory(
        int interface_type, int number_of_devices = 100) = 0;
    // The device answers to `board_num` from now on.
    virtual void create_daq_device(int board_num, const DaqDeviceDescriptor& descriptor) = 0;
    virtual void set_config(int info_type, int board_num, int dev_num, int config_item,
                            int config_val) = 0;
    virtual void a_input_mode(int board_num, int input_mode) = 0;
    virtual void d_config_port(int board_num, int port, int direction) = 0;
    // One bit, 0 or 1; see FIRSTPORTA for the bit numbers.
    virtual int d_bit_in(int board_num, int port, int bit_num) = 0;
    virtual void d_bit_out(int board_num, int port, int bit_num, int bit_value) = 0;
    // The value of a whole port.
    virtual int d_in(int board_num, int port) = 0;
    virtual void d_out(int board_num, int port, int data_value) = 0;
    // One 16-bit count of an analog input, and its conversion to volts.
    virtual int a_in(int board_num, int channel, int ul_range) = 0;
    virtual double to_eng_units(int board_num, int ul_range, int data_value) = 0;
    virtual int from_eng_units(int board_num, int ul_range, double eng_units_value) = 0;
    virtual void a_out(int board_num, int channel, int ul_range, int data_value) = 0;
    // A buffer of `num_points` unsigned 16-bit samples, and its release.
    virtual MemHandle win_buf_alloc(std::int64_t num_points) = 0;
    virtual void win_buf_free(MemHandle memhandle) = 0;
    // Copies `count` values of `data_array` into the buffer from `first_point` on.
    virtual void win_array_to_buf(const std::uint16_t* data_array, MemHandle memhandle,
                                  std::int64_t first_point, std::int64_t count) = 0;
    // The buffer's memory, read and written as unsigned 16-bit samples.
    virtual std::span<std::uint16_t> buffer_samples(MemHandle memhandle) = 0;
    // Scans channels low to high into the buffer, `num_points` samples in all
    // (interleaved low to high) at `rate` per channel. BACKGROUND returns at
    // once, FOREGROUND when done. Returns the rate the scan runs at.
    virtual int a_in_scan(int board_num, int low_chan, int high_chan, std::int64_t num_points,
                          int rate, int ul_range, MemHandle memhandle, int options) = 0;
    // Outputs the buffer; with BACKGROUND and CONTINUOUS it repeats until stopped.
    virtual int a_out_scan(int board_num, int low_chan, int high_chan, std::int64_t num_points,
                           int rate, int ul_range, MemHandle memhandle, int options) = 0;
    virtual StatusResult get_status(int board_num, int function_type) = 0;
    virtual void stop_background(int board_num, int function_type) = 0;
    virtual std::string get_err_msg(int error_code) = 0;
};

}  // namespace vantorel::daq_wrapper
