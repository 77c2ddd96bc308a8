/*
 * Drives the digital outputs through the shared daq library, which reports refused calls by
 * throwing. Single bits are addressed by one flat number counted from port A, whereas whole ports
 * are addressed by name through translate_port_num. Writes end in a fixed wait, and configuration
 * is built from these same writes, so it takes four waits in all.
 */
#include "vantorel/util/util_dio_mc.h"

#include "daq_wrapper/daq_wrapper.h"
#include "vantorel/util/console.h"
#include "vantorel/util/hw_wait.h"
#include "vantorel/util/util_hw_params.h"
#include "vantorel/util/util_pinch_valves.h"

#include <fmt/format.h>

#include <exception>

namespace vantorel {

namespace hw = util_hw_params;
using daq_wrapper::daq;

DioBoardMC::DioBoardMC(int hardware_version, std::string board_name)
    : hardware_version_(hardware_version),
      board_name_(std::move(board_name)),
      board_num_(hw::dioBoardNum) {}

bool DioBoardMC::config_hardware() {
    try {
        config_all_ports_output();
        // Has to come before the valves: their bits 13 and 10 belong to port B, so a later zero
        // would undo a closing level of 1.
        set_port_list_zero({"A", "B"});
        dio_copy_of_close_another_pinch(6);
        dio_copy_of_close_another_pinch(3);
        return true;
    } catch (const std::exception&) {
        // A library error in one step skips the remaining ones, so the outputs may be only partly
        // configured when false is returned.
        console::print("MC DIO Board - config_hardware() failed.");
        return false;
    }
}

std::optional<int> DioBoardMC::translate_port_num(std::string_view port) {
    if (port == "A" || port == "a") return daq_wrapper::FIRSTPORTA;
    if (port == "B" || port == "b") return daq_wrapper::FIRSTPORTB;
    if (port == "CL" || port == "cl") return daq_wrapper::FIRSTPORTCL;
    if (port == "CH" || port == "ch") return daq_wrapper::FIRSTPORTCH;
    return std::nullopt;
}

void DioBoardMC::config_all_ports_output() {
    for (int port : {daq_wrapper::FIRSTPORTA, daq_wrapper::FIRSTPORTB, daq_wrapper::FIRSTPORTCL,
                     daq_wrapper::FIRSTPORTCH})
        daq().d_config_port(board_num_, port, daq_wrapper::DIGITALOUT);
}

void DioBoardMC::set_port_list_zero(const std::vector<std::string>& ports) {
    for (const std::string& p : ports)
        set_a_port(p, 0);
}

void DioBoardMC::show_dio_stat() {
    console::print("showing DIO status");
    for (const char* p : {"A", "B"})
        console::print(fmt::format("{} {:08b}", p, read_a_port(p)));
    // CL and CH are halves of four bits each, hence the shorter format.
    for (const char* p : {"CL", "CH"})
        console::print(fmt::format("{} {:04b}", p, read_a_port(p)));
}

void DioBoardMC::set_a_bit(int bit, int value) {
    // The library counts bits on across the ports, so no split is needed: bit 21 given with
    // FIRSTPORTA lands in CH, which starts at bit 20.
    daq().d_bit_out(board_num_, daq_wrapper::FIRSTPORTA, bit, value);
    hw_wait::sleep(hw::dioWaitTime);
}

void DioBoardMC::set_a_port(std::string_view port, int value) {
    // A name without a port gives an invalid port, which the library refuses.
    daq().d_out(board_num_, translate_port_num(port).value_or(-1), value);
    hw_wait::sleep(hw::dioWaitTime);
}

int DioBoardMC::read_a_bit(int bit) {
    return daq().d_bit_in(board_num_, daq_wrapper::FIRSTPORTA, bit);
}

int DioBoardMC::read_a_port(std::string_view port) {
    // An unknown name becomes port -1 here as well, leaving the refusal to the library.
    return daq().d_in(board_num_, translate_port_num(port).value_or(-1));
}

void DioBoardMC::dio_copy_of_close_another_pinch(int valve) {
    set_a_bit(util_pinch_valves::pinch_valve_bit(valve),
              util_pinch_valves::pinch_valve_level(hardware_version_, valve, false));
}

}  // namespace vantorel
