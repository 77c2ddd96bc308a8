/*
 * Turns the acquisition library's inventory into numbered devices, then lets the ADC and DIO
 * controllers set up what was found. enumerate_and_configure_hardware runs the whole sequence and
 * stops before touching a controller when enumeration reports a non-zero status. Each device is
 * created on a worker thread that the calling thread polls, so creations run one after another and
 * a stuck one can be abandoned. The ADC side is initialised first because the instrument numbers
 * are read through it; the DIO board follows, and its flag is added to the status the ADC side
 * returned.
 */
#include "vantorel/util/util_hw.h"

#include "daq_wrapper/daq_wrapper.h"
#include "vantorel/util/console.h"
#include "vantorel/util/util_hw_params.h"
#include "vantorel/vt_thread.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <tuple>

namespace vantorel::util_hw {

namespace hw = util_hw_params;
using daq_wrapper::daq;

namespace {

// Matches the whole name exactly. The exception for an unknown name is caught in
// enumerate_mc_hardware, which turns it into kFailed.
int board_number_of(const std::string& name) {
    for (const auto& b : hw::BOARD_NUMBERS)
        if (b.name == name) return b.number;
    throw std::out_of_range(fmt::format("board '{}' is not in the board table", name));
}

// What a creation thread works on. Shared with the thread, so a creation that
// returns after the enumeration gave up on it touches only this.
struct Creation {
    int board_num;
    std::string board_name;
    daq_wrapper::DaqDeviceDescriptor item;
    std::atomic<bool> created{false};
};

}  // namespace

bool create_daq_device_thread_target(int board_num, const std::string& board_name,
                                     const daq_wrapper::DaqDeviceDescriptor& inventory_item) {
    // A failed creation ends here as false, so the enumerating thread does not see the exception
    // and its own handler does not run.
    try {
        daq().create_daq_device(board_num, inventory_item);
        return true;
    } catch (const std::exception&) {
        console::print(
            fmt::format("create_daq_device_thread_target Exception for board {}", board_name));
        return false;
    }
}

McEnumeration enumerate_mc_hardware(bool verbose, const TimeoutCallback& timeout_callback) {
    using Clock = std::chrono::steady_clock;
    McEnumeration result;
    try {
        // Comes before the inventory and the creations, so that board numbers are assigned at run
        // time and not taken from the InstaCal configuration.
        daq().ignore_instacal();
        std::vector<daq_wrapper::DaqDeviceDescriptor> kept;
        for (auto& d : daq().get_daq_device_inventory(daq_wrapper::INTERFACE_ANY, 100))
            if (!d.dev_string.empty()) kept.push_back(std::move(d));
        if (verbose) {
            console::print("\nThese MC boards detected:");
            for (const auto& d : kept)
                console::print("\t" + d.dev_string);
            console::print("\nConnecting MC boards:");
        }
        for (const auto& d : kept) {
            const std::string& name = d.dev_string;
            // Holds copies, because `kept` and its descriptors are destroyed when this function
            // returns, possibly while an abandoned thread is still creating the device.
            auto creation = std::make_shared<Creation>();
            // An unknown name throws before its thread exists. Boards handled earlier in the loop
            // have already been created in the library, yet the caller gets an empty map.
            creation->board_num = board_number_of(name);
            creation->board_name = name;
            creation->item = d;
            VantorelThread thread(name + "_init_thread", [creation] {
                creation->created = create_daq_device_thread_target(
                    creation->board_num, creation->board_name, creation->item);
            });
            const auto start = Clock::now();
            thread.start();
            bool timed_out = false;
            // Waits in slices of 100 ms, so a hang is noticed at the first slice that ends more
            // than 3 seconds after the start, at roughly 3.1 seconds. A thread that finishes
            // within a slice counts as on time.
            while (!thread.join_for(std::chrono::milliseconds(100))) {
                if (Clock::now() - start > std::chrono::seconds(ENUMERATE_TIMEOUT)) {
                    timed_out = true;
                    break;
                }
            }
            if (timed_out) {
                console::print(fmt::format(
                    "\n{} enumeration timed out.  Try Instacal registry updater", name));
                // Runs on the calling thread and inside the try block: a std::exception thrown by
                // the callback changes the result from kTimedOut to kFailed.
                if (timeout_callback) timeout_callback(name);
                return {McEnumeration::kTimedOut, {}};
            }
            // Two devices with the same name share one entry and one board number, so the map can
            // be smaller than the inventory.
            result.boards[name] = creation->board_num;
            if (verbose)
                console::print(
                    fmt::format("\t{:s} connected, board number {:d}.", name, creation->board_num));
        }
    } catch (const std::exception& e) {
        console::print(std::string("enumerate_mc_hardware Exception: ") + e.what());
        return {McEnumeration::kFailed, {}};
    }
    return result;
}

BoardNumbers enumerate_dt_hardware() {
    return {};
}

ConfiguredHardware enumerate_and_configure_hardware(DioControllerInterface& dio_controller,
                                                    AdcControllerInterface& adc_controller,
                                                    const TimeoutCallback& timeout_callback,
                                                    bool verbose) {
    int serial_number = DEFAULT_INSTRUMENT_SERIAL_NUMBER;
    int hardware_version = DEFAULT_HW_VERSION_NUMBER;
    const McEnumeration mc = enumerate_mc_hardware(verbose, timeout_callback);
    if (!mc.ok()) return {};
    const BoardNumbers dt = enumerate_dt_hardware();

    std::vector<std::string> boards;
    // Walks the table and not the maps, so the inventory order has no influence: USB-2527 followed
    // by USB-201 is handed on as USB-201, USB-2527.
    for (const auto& b : hw::BOARD_NUMBERS) {
        const std::string name(b.name);
        if (mc.boards.find(name) != mc.boards.end() || dt.find(name) != dt.end())
            boards.push_back(name);
    }
    if (verbose) console::print("\nInitialize ADC system:");
    BoardStatus status = adc_controller.init_hardware(boards, verbose);
    if (adc_controller.adc_USB2527() != nullptr)
        std::tie(serial_number, hardware_version) = adc_controller.get_instrument_numbers(false);

    auto found = [&](const char* name) {
        return mc.boards.find(name) != mc.boards.end() || dt.find(name) != dt.end();
    };
    std::string dio_board;
    // The order is the priority. "USB-4751" has no row in the board table, so an inventory
    // containing it already ends as kFailed.
    for (const char* name : {"USB-DIO24/37", "USB-DIO24H/37", "USB-4751"})
        if (found(name)) {
            dio_board = name;
            break;
        }
    dio_controller.init_hardware(dio_board);
    // Replaces the value if the ADC side already entered this name, otherwise adds an entry.
    status[dio_board] = dio_controller.initialized();
    return {serial_number, hardware_version, std::move(status)};
}

}  // namespace vantorel::util_hw
