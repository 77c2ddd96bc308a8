// What the simulated library hands on to the board maker's library: the
// device inventory, device creation, library buffers, digital port reads and
// error texts. Here they are simulated too:
//   - the inventory is settable (by default the four boards of a hardware
//     version 10 instrument);
//   - creation records the board number; tests can make it hang or fail;
//   - each created board keeps a latch per digital port: d_out and d_bit_out
//     write it, d_in and d_bit_in read the level last written (0 at first);
//   - buffers are plain memory of unsigned 16-bit samples.
// Every operation is thread-safe; a buffer's memory is shared without a lock,
// as the real library's is.
#pragma once

#include "daq_wrapper/daq_library.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace vantorel::daq_wrapper::daq_mock {

class BoardLibrary {
  public:
    BoardLibrary();
    ~BoardLibrary();
    BoardLibrary(const BoardLibrary&) = delete;
    BoardLibrary& operator=(const BoardLibrary&) = delete;

    // The boards of a hardware version 10 instrument: the pressure-sensor
    // board, the analog-output board, the digital I/O board and the main ADC
    // board, in that order.
    static std::vector<DaqDeviceDescriptor> default_inventory();

    // ---- the library's side --------------------------------------------------
    // At most `number_of_devices` of the inventory (any interface matches
    // INTERFACE_ANY; otherwise the descriptor's interface must be the one asked).
    std::vector<DaqDeviceDescriptor> get_daq_device_inventory(int interface_type,
                                                              int number_of_devices);
    // Makes the board answer to `board_num`. Creating the same device again
    // under its number is harmless; another device under a taken number gives
    // BOARDNUMINUSE. Blocks while creation is held.
    void create_daq_device(int board_num, const DaqDeviceDescriptor& descriptor);
    int d_bit_in(int board_num, int port, int bit_num);
    void d_bit_out(int board_num, int port, int bit_num, int bit_value);
    int d_in(int board_num, int port);
    void d_out(int board_num, int port, int data_value);
    MemHandle win_buf_alloc(std::int64_t num_points);
    void win_buf_free(MemHandle memhandle);
    void win_array_to_buf(const std::uint16_t* data_array, MemHandle memhandle,
                          std::int64_t first_point, std::int64_t count);
    std::span<std::uint16_t> buffer_samples(MemHandle memhandle);
    std::string get_err_msg(int error_code);

    // ---- what tests and the simulated instrument set ---------------------------
    void set_inventory(std::vector<DaqDeviceDescriptor> devices);
    // While held, create_daq_device waits (a board whose creation hangs);
    // releasing lets every waiting creation finish.
    void hold_creation(bool held);
    // Creation of devices with this device string fails with DEVICECREATIONFAILED.
    void fail_creation_of(const std::string& dev_string);
    // Forgets created boards, latches, holds and failures; keeps the inventory
    // and the buffers.
    void reset_boards();
    // Board numbers created so far, ascending.
    std::vector<int> created_boards() const;
    // Buffers not yet freed.
    std::size_t live_buffers() const;

  private:
    struct Board {
        DaqDeviceDescriptor descriptor;
        std::array<int, 4> ports{};  // A, B, CL, CH
    };
    Board& board_locked(int board_num);

    mutable std::mutex mutex_;
    std::condition_variable creation_cv_;
    bool creation_held_ = false;
    int waiting_ = 0;  // creations waiting for the hold to end
    std::set<std::string> failing_;
    std::vector<DaqDeviceDescriptor> inventory_;
    std::map<int, Board> boards_;
    std::map<MemHandle, std::vector<std::uint16_t>> buffers_;
    MemHandle next_handle_ = 1;
};

}  // namespace vantorel::daq_wrapper::daq_mock
