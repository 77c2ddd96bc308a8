/*
 * Drives 24 digital outputs through an InstantDoCtrl, either the one passed in or a recording
 * control that logs calls and latches what was written. The driver turns a flat bit number or a
 * port letter into a port index, calls the control and then waits after a write. Read failures
 * become exceptions, while a failed port write becomes a console line. The recording control
 * guards its log and latches with one mutex, so its calls can come from several threads.
 */
#include "vantorel/util/util_dio_advantech.h"

#include "vantorel/util/console.h"
#include "vantorel/util/hw_wait.h"
#include "vantorel/util/util_hw_params.h"
#include "vantorel/util/util_pinch_valves.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <exception>
#include <stdexcept>

namespace vantorel {

namespace hw = util_hw_params;

// ---- the recording control ------------------------------------------------------

namespace bdaq {

void RecordingInstantDoCtrl::open(const std::string& device_description) {
    std::lock_guard lock(mutex_);
    device_ = device_description;
    calls_.push_back("open " + device_description);
}

bool RecordingInstantDoCtrl::valid(int port, int count) const {
    // The range must lie wholly inside the six latches: port 4 with count 2 passes (4 + 2 = 6),
    // port 5 with count 2 does not. No lock is taken here because the callers already hold mutex_,
    // which is not recursive.
    return port >= 0 && count >= 1 && port + count <= 6;
}

void RecordingInstantDoCtrl::set_direction(int port, DioPortDir direction) {
    std::lock_guard lock(mutex_);
    calls_.push_back(
        fmt::format("direction {} {}", port, direction == DioPortDir::Output ? "Output" : "Input"));
}

ErrorCode RecordingInstantDoCtrl::writeBit(int port, int bit, std::uint8_t value) {
    std::lock_guard lock(mutex_);
    // Logged before the range check, so calls() shows refused writes too.
    calls_.push_back(fmt::format("writeBit {} {} {}", port, bit, value));
    if (!valid(port) || bit < 0 || bit > 7) return ErrorParamOutOfRange;
    // A non-zero value sets the bit and zero clears it, leaving the other seven alone. On a zeroed
    // port, setting bit 5 and then bit 2 gives 0x20, then 0x24.
    if (value)
        latch_[port] = static_cast<std::uint8_t>(latch_[port] | (1u << bit));
    else
        latch_[port] = static_cast<std::uint8_t>(latch_[port] & ~(1u << bit));
    return Success;
}

ErrorCode RecordingInstantDoCtrl::writeAny(int first_port, int port_count,
                                           std::span<const std::uint8_t> values) {
    std::lock_guard lock(mutex_);
    calls_.push_back(
        fmt::format("writeAny {} {} [{}]", first_port, port_count, fmt::join(values, ", ")));
    // Checked before the first latch changes, so a refused call writes nothing. A span longer than
    // port_count is accepted and its surplus ignored.
    if (!valid(first_port, port_count) || values.size() < static_cast<std::size_t>(port_count))
        return ErrorParamOutOfRange;
    for (int i = 0; i < port_count; ++i)
        latch_[first_port + i] = values[static_cast<std::size_t>(i)];
    return Success;
}

std::pair<ErrorCode, std::uint8_t> RecordingInstantDoCtrl::readBit(int port, int bit) {
    std::lock_guard lock(mutex_);
    calls_.push_back(fmt::format("readBit {} {}", port, bit));
    if (!valid(port) || bit < 0 || bit > 7) return {ErrorParamOutOfRange, 0};
    return {Success, static_cast<std::uint8_t>((latch_[port] >> bit) & 1u)};
}

std::pair<ErrorCode, std::vector<std::uint8_t>> RecordingInstantDoCtrl::readAny(int first_port,
                                                                                int port_count) {
    std::lock_guard lock(mutex_);
    calls_.push_back(fmt::format("readAny {} {}", first_port, port_count));
    if (!valid(first_port, port_count)) return {ErrorParamOutOfRange, {}};
    return {Success,
            std::vector<std::uint8_t>(latch_ + first_port, latch_ + first_port + port_count)};
}

std::vector<std::string> RecordingInstantDoCtrl::calls() const {
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, so the caller can examine it while further calls are being
    // recorded.
    return calls_;
}

}  // namespace bdaq

// ---- the driver -------------------------------------------------------------------

namespace {

constexpr std::array<int, 3> kPorts{0, 1, 2};

}  // namespace

DioBoardAdvantech::DioBoardAdvantech(int hardware_version,
                                     std::shared_ptr<bdaq::InstantDoCtrl> control)
    : hardware_version_(hardware_version),
      control_(control ? std::move(control) : std::make_shared<bdaq::RecordingInstantDoCtrl>()) {
    // Whichever way it was filled, control_ is not null from here on, and the other methods use it
    // without checking.
    control_->open(kDeviceDescription);
}

bool DioBoardAdvantech::config_hardware() {
    try {
        config_all_ports_output();
        // Has to come before the valves: their bits 13 and 10 lie in port B, so zeroing B
        // afterwards would wipe out a closing level of 1.
        set_port_list_zero({"A", "B"});
        dio_copy_of_close_another_pinch(6);
        dio_copy_of_close_another_pinch(3);
        return true;
    } catch (const std::exception&) {
        console::print("MC DIO Board - config_hardware() failed.");
        return false;
    }
}

int DioBoardAdvantech::get_portnum_from_PORTA_bitnum(int bit) {
    // The check must precede the division: -1 / 8 truncates to 0 in C++ and would pick port 0. In
    // range, bit 13 gives 13 / 8 = 1.
    if (bit < 0 || bit > 23) throw std::out_of_range(fmt::format("no port for bit {}", bit));
    return kPorts[static_cast<std::size_t>(bit / 8)];
}

int DioBoardAdvantech::get_bitnum_from_PORTA_bitnum(int bit) {
    if (bit < 0 || bit > 23) throw std::out_of_range(fmt::format("no port for bit {}", bit));
    // Bit 13 gives 5, which together with port 1 addresses the same output as the flat number.
    return bit % 8;
}

std::optional<int> DioBoardAdvantech::translate_port_num(std::string_view port) {
    if (port == "A" || port == "a") return 0;
    if (port == "B" || port == "b") return 1;
    if (port == "C" || port == "c") return 2;
    // The port calls turn this into port -1, which the recording control refuses with an error
    // code.
    return std::nullopt;
}

void DioBoardAdvantech::config_all_ports_output() {
    for (int port : kPorts)
        control_->set_direction(port, bdaq::DioPortDir::Output);
}

void DioBoardAdvantech::set_port_list_zero(const std::vector<std::string>& ports) {
    for (const std::string& p : ports)
        set_a_port(p, 0);
}

void DioBoardAdvantech::show_dio_stat() {
    console::print("showing DIO status");
    for (const char* p : {"A", "B", "C"})
        console::print(fmt::format("{} {:08b}", p, read_a_port(p)));
}

void DioBoardAdvantech::set_a_bit(int bit, int value) {
    // A bit outside 0 to 23 throws while the arguments are worked out, so nothing is written and
    // no wait follows.
    control_->writeBit(get_portnum_from_PORTA_bitnum(bit), get_bitnum_from_PORTA_bitnum(bit),
                       static_cast<std::uint8_t>(value));
    hw_wait::sleep(hw::dioWaitTime);
}

void DioBoardAdvantech::set_a_port(std::string_view port, int value) {
    const std::uint8_t v[1] = {static_cast<std::uint8_t>(value)};
    // An unknown name is sent on as port -1, so it is reported in the same way as a write the
    // control itself refuses.
    const bdaq::ErrorCode code = control_->writeAny(translate_port_num(port).value_or(-1), 1, v);
    hw_wait::sleep(hw::dioWaitTime);
    if (bdaq::BioFailed(code)) console::print("DIO: set_a_port() failed");
}

int DioBoardAdvantech::read_a_bit(int bit) {
    const auto [code, value] =
        control_->readBit(get_portnum_from_PORTA_bitnum(bit), get_bitnum_from_PORTA_bitnum(bit));
    if (bdaq::BioFailed(code))
        throw std::runtime_error(fmt::format("DIO: read_a_bit({}) failed", bit));
    return value;
}

int DioBoardAdvantech::read_a_port(std::string_view port) {
    const auto [code, values] = control_->readAny(translate_port_num(port).value_or(-1), 1);
    // The empty check protects front() from a control that reports success but returns no values.
    if (bdaq::BioFailed(code) || values.empty())
        throw std::runtime_error(fmt::format("DIO: read_a_port({}) failed", port));
    return values.front();
}

void DioBoardAdvantech::dio_copy_of_close_another_pinch(int valve) {
    // The false asks for the closed level, which depends on the hardware version: bit 13 is
    // written as 1 on version 0.
    set_a_bit(util_pinch_valves::pinch_valve_bit(valve),
              util_pinch_valves::pinch_valve_level(hardware_version_, valve, false));
}

}  // namespace vantorel
