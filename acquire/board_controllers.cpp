#include "acquire/board_controllers.h"

#include "daq_wrapper/daq_wrapper.h"
#include "vantorel/util/console.h"
#include "vantorel/util/util_hw_params.h"

#include <fmt/format.h>

#include <algorithm>

namespace acquire {

namespace daqw = vantorel::daq_wrapper;
namespace hw = vantorel::util_hw_params;
using vantorel::console::print;

std::optional<int> board_number_of(std::string_view board_name) {
    for (const auto& b : hw::BOARD_NUMBERS)
        if (b.name == board_name) return b.number;
    return std::nullopt;
}

bool is_dio_board(std::string_view board_name) {
    return board_number_of(board_name) == hw::dioBoardNum;
}

std::vector<daqw::DaqDeviceDescriptor> list_inventory_boards(bool verbose) {
    daqw::DaqLibrary& lib = daqw::daq();
    lib.ignore_instacal();
    std::vector<daqw::DaqDeviceDescriptor> boards;
    for (auto& d : lib.get_daq_device_inventory(daqw::INTERFACE_ANY, 100))
        if (!d.dev_string.empty()) boards.push_back(std::move(d));
    if (verbose) {
        print("\nThese MC boards detected:");
        for (const auto& d : boards)
            print("\t" + d.dev_string);
        print("\nConnecting MC boards:");
    }
    return boards;
}

namespace {

// Creates the board under its number; false (with a console line) when the
// name is not in the table or the library refuses.
bool create_board(const daqw::DaqDeviceDescriptor& d, bool verbose, int* number_out) {
    const auto number = board_number_of(d.dev_string);
    if (!number) {
        print(fmt::format("\t{:s}: unknown board, not connected.", d.dev_string));
        return false;
    }
    try {
        daqw::daq().create_daq_device(*number, d);
    } catch (const std::exception& e) {
        print(fmt::format("create_daq_device Exception for board {:s}: {:s}", d.dev_string,
                          e.what()));
        return false;
    }
    if (verbose) print(fmt::format("\t{:s} connected, board number {:d}.", d.dev_string, *number));
    if (number_out) *number_out = *number;
    return true;
}

}  // namespace

std::map<std::string, bool> AdcController::init_hardware(
    const std::vector<daqw::DaqDeviceDescriptor>& boards, bool verbose) {
    for (const auto& d : boards) {
        int number = -1;
        const bool ok = create_board(d, verbose, &number);
        status_[d.dev_string] = ok;
        if (!ok) continue;
        created_numbers_.push_back(number);
        if (number == hw::adcBoardNum) main_board_ = d.dev_string;
    }
    return status_;
}

bool AdcController::board_connected(int board_number) const {
    return std::find(created_numbers_.begin(), created_numbers_.end(), board_number) !=
           created_numbers_.end();
}

std::pair<int, int> AdcController::get_instrument_numbers(bool verbose) const {
    // Placeholder until the board drivers (issue 39) read them from the main board.
    if (verbose)
        print(
            "get_instrument_numbers: read from the main board by the board drivers (issue 39); "
            "using 0, 0.");
    return {0, 0};
}

void DioController::init_hardware(const std::optional<daqw::DaqDeviceDescriptor>& board,
                                  bool verbose) {
    initialized_ = false;
    board_name_ = board ? board->dev_string : std::string();
    if (!board) {
        if (verbose) print("\tNo DIO board found.");
        return;
    }
    initialized_ = create_board(*board, verbose, nullptr);
}

}  // namespace acquire
