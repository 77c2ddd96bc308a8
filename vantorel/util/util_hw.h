// Board enumeration: finds the connected data-acquisition boards, gives each
// its fixed board number (util_hw_params::BOARD_NUMBERS) with a time-out per
// board, then has the instrument-control package's ADC and DIO controllers
// configure them and read the instrument's serial number and hardware version.
// The boards are reached only through daq_wrapper::daq().
#pragma once

#include "daq_wrapper/daq_library.h"
#include "vantorel/util/hw_interfaces.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace vantorel::util_hw {

inline constexpr int VERSION_00 = 0;
inline constexpr int VERSION_01 = 1;
inline constexpr int VERSION_02 = 2;
inline constexpr int VERSION_03 = 3;
inline constexpr int VERSION_10 = 10;
inline constexpr int DEFAULT_INSTRUMENT_SERIAL_NUMBER = 0;
inline constexpr int DEFAULT_HW_VERSION_NUMBER = 0;
inline constexpr int ENUMERATE_TIMEOUT = 3;  // seconds per board creation

// Called with the board name when that board's creation did not finish in time.
using TimeoutCallback = std::function<void(const std::string& board_name)>;

// Board name -> board number, in inventory order.
using BoardNumbers = nlohmann::ordered_map<std::string, int>;

// What enumerate_mc_hardware found: the boards, or a failure code.
struct McEnumeration {
    static constexpr int kTimedOut = -1;  // a board's creation did not finish in time
    static constexpr int kFailed = -2;    // a library error or an unknown board name
    int status = 0;
    BoardNumbers boards;
    bool ok() const { return status == 0; }
};

// Creates the library device under `board_num`: true when it was created; a
// failure prints "create_daq_device_thread_target Exception for board
// {board_name}" and gives false. The body of each board's creation thread.
bool create_daq_device_thread_target(int board_num, const std::string& board_name,
                                     const daq_wrapper::DaqDeviceDescriptor& inventory_item);

// The library's inventory (devices with an empty device string skipped), each
// created under its fixed number on its own worker thread
// "{board_name}_init_thread". A creation still running ENUMERATE_TIMEOUT
// seconds after its start: a console line, `timeout_callback` with the board
// name, and kTimedOut at once (later boards are not tried; the thread is left
// to itself and touches only its own state when it returns). A library error
// or a board name outside the table: "enumerate_mc_hardware Exception: ..."
// and kFailed. A creation that fails inside its thread still enters the board.
McEnumeration enumerate_mc_hardware(bool verbose = true,
                                    const TimeoutCallback& timeout_callback = {});

// No board of the "DT9816" family is ever found: always empty.
BoardNumbers enumerate_dt_hardware();

// (instrument serial number, hardware version, board status), all three
// missing when enumeration failed (then no controller is touched).
struct ConfiguredHardware {
    std::optional<int> serial_number;
    std::optional<int> hardware_version;
    std::optional<BoardStatus> board_status;
    bool failed() const { return !board_status.has_value(); }
};

// Enumerates, hands the boards found (in the table's order) to the ADC
// controller, reads the instrument numbers when the main board is there, and
// configures the DIO board: "USB-DIO24/37" when found, else "USB-DIO24H/37",
// else "USB-4751" (never found), else "" (entered in the board status under
// that name with the DIO controller's initialized flag). Serial number and
// version stay 0 without the main board.
ConfiguredHardware enumerate_and_configure_hardware(DioControllerInterface& dio_controller,
                                                    AdcControllerInterface& adc_controller,
                                                    const TimeoutCallback& timeout_callback = {},
                                                    bool verbose = true);

}  // namespace vantorel::util_hw
