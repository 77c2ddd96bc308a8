// The package's two board controllers. At connection each board of the
// library's inventory is created under its family's fixed board number
// (BOARD_NUMBERS): the analog boards by the ADC controller, the digital I/O
// board by the DIO controller. The hardware drivers receive these
// controllers as their first argument.
#pragma once

#include "daq_wrapper/daq_library.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace acquire {

// The fixed board number of a board name; nothing for a name the table lacks.
std::optional<int> board_number_of(std::string_view board_name);
// True for the digital I/O family (board number 1).
bool is_dio_board(std::string_view board_name);

// The devices of the library's inventory with a device string, in inventory
// order (the library ignores its stored configuration from then on). Verbose
// prints their names. Library failures throw ULError.
std::vector<vantorel::daq_wrapper::DaqDeviceDescriptor> list_inventory_boards(bool verbose);

class AdcController {
  public:
    explicit AdcController(int hardware_version = 0) : hardware_version_(hardware_version) {}

    // Creates each board under its fixed number and gives board name ->
    // created. A board the table lacks, or whose creation fails, is entered
    // as not created, with a console line.
    std::map<std::string, bool> init_hardware(
        const std::vector<vantorel::daq_wrapper::DaqDeviceDescriptor>& boards, bool verbose = true);

    // The main ADC board's name ("USB-2527" or "USB-2627") once created.
    const std::optional<std::string>& main_board_name() const { return main_board_; }
    bool main_board_connected() const { return main_board_.has_value(); }
    bool board_connected(int board_number) const;
    const std::map<std::string, bool>& board_status() const { return status_; }

    // (serial number, hardware version) as the instrument reports them. The
    // main board's reading comes with the board drivers; until then (0, 0).
    std::pair<int, int> get_instrument_numbers(bool verbose = false) const;

    int hardware_version() const { return hardware_version_; }
    void set_hardware_version(int v) { hardware_version_ = v; }

  private:
    int hardware_version_;
    std::optional<std::string> main_board_;
    std::map<std::string, bool> status_;
    std::vector<int> created_numbers_;
};

class DioController {
  public:
    explicit DioController(int hardware_version = 0) : hardware_version_(hardware_version) {}

    // Creates the digital I/O board under its fixed number; nothing to create
    // (no board found) leaves the controller uninitialised.
    void init_hardware(const std::optional<vantorel::daq_wrapper::DaqDeviceDescriptor>& board,
                       bool verbose = true);

    bool initialized() const { return initialized_; }
    // The board's name, empty without one.
    const std::string& board_name() const { return board_name_; }
    int hardware_version() const { return hardware_version_; }
    void set_hardware_version(int v) { hardware_version_ = v; }

  private:
    int hardware_version_;
    bool initialized_ = false;
    std::string board_name_;
};

}  // namespace acquire
