/*
 * Turns board names into configured drivers and passes reads and writes on to them. The ADC
 * controller walks a list of names, keeps one driver for each board family and records a result
 * per name; the DIO controller holds a single driver and starts afresh at each initialisation.
 * Initialisation has to come first, since the bit and port calls throw without a driver. The ADC
 * controller keeps the hardware version it reads from the main board, while the DIO controller
 * asks for a version through a callback at the moment it builds a driver.
 */
#include "acquire/board_controllers.h"

#include "daq_wrapper/daq_mock/mock_instrument_model.h"
#include "daq_wrapper/daq_mock/ul.h"
#include "daq_wrapper/daq_wrapper.h"
#include "vantorel/util/console.h"
#include "vantorel/util/util_dio_advantech.h"
#include "vantorel/util/util_dio_mc.h"
#include "vantorel/util/util_hw_params.h"

#include <fmt/format.h>

#include <stdexcept>

namespace acquire {

namespace daqw = vantorel::daq_wrapper;
namespace hw = vantorel::util_hw_params;
using vantorel::console::print;

// The cast gives nullptr when another library is bound, so both "not simulated" and "nothing
// bound" reach the caller as nullptr. The instrument belongs to the library; callers must not
// delete it.
daqw::daq_mock::MockInstrument* simulated_instrument() {
    try {
        auto* lib = dynamic_cast<daqw::daq_mock::ul::Library*>(&daqw::daq());
        return lib ? &lib->instrument() : nullptr;
    } catch (const std::logic_error&) {
        return nullptr;  // no library chosen
    }
}

namespace {

bool is_main_board(std::string_view n) {
    return n == "USB-2527" || n == "USB-2627";
}
bool is_output_board(std::string_view n) {
    return n == "USB-3101" || n == "USB-3102" || n == "USB-3104";
}
bool is_mc_dio_board(std::string_view n) {
    return n == "USB-DIO24/37" || n == "USB-DIO24H/37";
}
bool is_dio_board(std::string_view n) {
    return is_mc_dio_board(n) || n == "USB-4751";
}

}  // namespace

// ---- ADC ----------------------------------------------------------------------------

vantorel::BoardStatus AdcController::init_hardware(const std::vector<std::string>& board_names,
                                                   bool verbose) {
    for (const std::string& name : board_names) {
        if (is_dio_board(name)) continue;
        // Stays false for a name without a driver, so that name still gets an entry in status_.
        bool ok = false;
        if (is_main_board(name)) {
            main_ = std::make_unique<vantorel::AdcBoardUSB2527>(hardware_version_, name);
            main_->config_hardware(verbose);
            // Set before the result is known: a main board that failed its configuration still has
            // a name here, and only main_board_connected() tells the two cases apart.
            main_board_name_ = name;
            ok = main_->config_successful();
        } else if (name == hw::PRESSURE_SENSORS_BOARD_NAME) {
            pressure_ = std::make_unique<vantorel::AdcBoardUSB201>(hardware_version_, name);
            pressure_->config_hardware(verbose);
            ok = pressure_->config_successful();
        } else if (is_output_board(name)) {
            output_ = std::make_unique<vantorel::AdcBoardUSB31XX>(hardware_version_, name);
            output_->config_hardware(verbose);
            ok = output_->config_successful();
        } else if (name == "DT9816") {
            dt_ = std::make_unique<vantorel::AdcBoardDT9816>(hardware_version_, name);
            dt_->config_hardware(verbose);
            ok = dt_->config_successful();
        } else {
            print(fmt::format("\t{}: no driver for this board, not connected.", name));
        }
        status_[name] = ok;
    }
    return status_;
}

bool AdcController::main_board_connected() const {
    return main_ && main_->config_successful();
}

// Looks the name up with find, so asking about an unknown board answers false and adds no entry to
// status_.
bool AdcController::board_configured(std::string_view board_name) const {
    const auto it = status_.find(std::string(board_name));
    return it != status_.end() && it->second;
}

// Both early returns leave hardware_version_ as it was, although the caller gets (0, 0). With 7 on
// port B and 3 on port CL the result is (7, 3) and hardware_version_ becomes 3.
std::pair<int, int> AdcController::get_instrument_numbers(bool verbose) {
    std::pair<int, int> numbers{0, 0};
    if (simulated_) {
        const auto* mock = simulated_instrument();
        // If the bound library turns out not to be the simulated one, the version already held is
        // kept.
        numbers = {0, mock ? mock->effective_hardware_version() : hardware_version_};
    } else if (!main_) {
        print("get_instrument_numbers: the main ADC board is not connected; using 0, 0.");
        return numbers;
    } else {
        try {
            // The pair is assigned only after both reads succeed, so a failure on CL cannot leave
            // a serial number without its version.
            numbers = {main_->read_a_port("B"), main_->read_a_port("CL")};
        } catch (const std::exception& e) {
            print(fmt::format(
                "get_instrument_numbers: the main ADC board could not be read ({}); using 0, 0.",
                e.what()));
            return numbers;
        }
    }
    hardware_version_ = numbers.second;
    if (verbose)
        print(fmt::format("\tInstrument serial number {}, hardware version {}", numbers.first,
                          numbers.second));
    return numbers;
}

// Shared by the six getters below. It checks that the driver exists, not that its configuration
// succeeded.
int AdcController::main_bit(int bit) {
    if (!main_) throw std::runtime_error("The main ADC board is not connected.");
    return main_->read_a_bit(bit);
}

int AdcController::get_fuse_status_bit_val() {
    return main_bit(hw::fuse_bitnum);
}
int AdcController::get_cartridge_in_bit_val() {
    return main_bit(hw::cartridge_in_bitnum);
}
int AdcController::get_upper_limit_bit_val() {
    return main_bit(hw::upper_limit_bitnum);
}
int AdcController::get_lower_limit_bit_val() {
    return main_bit(hw::lower_limit_bitnum);
}
int AdcController::get_enable_stage_motion_bit_val() {
    return main_bit(hw::enable_stage_motion_bitnum);
}
// Gives the raw level, not a yes or no: on the simulated instrument a closed hinge reads 0 and an
// open one 1.
int AdcController::get_hinge_closed_bit_val() {
    return main_bit(hw::hinge_closed_limit_switch_bitnum);
}

// ---- DIO ----------------------------------------------------------------------------

void DioController::init_hardware(const std::string& board_name) {
    // Everything is cleared before the name is looked at, so a second call that fails cannot leave
    // the previous board in use.
    initialized_ = false;
    driver_.reset();
    board_name_.clear();
    if (board_name.empty()) {
        print("\tNo DIO board found.");
        return;
    }
    // An empty std::function would throw when called, hence version 0 without a callback.
    const int version = hardware_version_ ? hardware_version_() : 0;
    bool ok = false;
    if (is_mc_dio_board(board_name)) {
        auto d = std::make_unique<vantorel::DioBoardMC>(version, board_name);
        ok = d->config_hardware();
        driver_ = std::move(d);
    } else if (board_name == "USB-4751") {
        auto d = std::make_unique<vantorel::DioBoardAdvantech>(version);
        ok = d->config_hardware();
        driver_ = std::move(d);
    } else {
        print(fmt::format("\t{}: not a DIO board, not connected.", board_name));
        return;
    }
    // After a failed configuration driver_ is still set, but initialized_ stays false and
    // board_name_ empty; board() therefore tests both the pointer and the flag.
    initialized_ = ok;
    if (ok) board_name_ = board_name;
}

vantorel::DigitalIO& DioController::board() {
    if (!driver_ || !initialized_) throw std::runtime_error("No DIO board is connected.");
    return *driver_;
}

void DioController::set_a_bit(int bit, int value) {
    board().set_a_bit(bit, value);
}
void DioController::set_a_port(std::string_view port, int value) {
    board().set_a_port(port, value);
}
int DioController::read_a_bit(int bit) {
    return board().read_a_bit(bit);
}
int DioController::read_a_port(std::string_view port) {
    return board().read_a_port(port);
}

}  // namespace acquire
