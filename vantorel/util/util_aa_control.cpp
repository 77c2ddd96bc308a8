/*
 * Talks to the stepper board in short text commands, pausing after writes and reading one reply
 * line per query. Operations that need a clean start send a clear first and throw away what has
 * come in, so that the next line read belongs to the next query. The batch functions hold the
 * port's exchange lock throughout and call the single-parameter ones, which lock it again, so that
 * mutex must allow the same thread to take it repeatedly.
 */
#include "vantorel/util/util_aa_control.h"

#include "vantorel/util/console.h"
#include "vantorel/util/hw_wait.h"
#include "vantorel/util/util_hw_params.h"

#include <fmt/format.h>

#include <charconv>
#include <mutex>

namespace vantorel::util_aa_control {

namespace hw = util_hw_params;
using serial::SerialPort;

namespace {

constexpr const char* kEnd = "\r\n";
constexpr double kCommandWait = 0.1;
constexpr double kShortWait = 0.01;

// "@0!" CR LF, 0.1 s, pending input discarded.
void clear_and_discard(SerialPort& port) {
    // The order matters: the pause gives the board time to answer the clear, and the discard then
    // removes that answer before a query could mistake it for its own.
    port.write(std::string("@0!") + kEnd);
    hw_wait::sleep(kCommandWait);
    port.reset_input_buffer();
}

std::string without_line_end(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

}  // namespace

void aa_power_on(DigitalIO& dio) {
    dio.set_a_bit(hw::motor_power_bitnum, 1);
}

void aa_power_off(DigitalIO& dio) {
    dio.set_a_bit(hw::motor_power_bitnum, 0);
}

void set_aa_nsteps(SerialPort& port, long long n) {
    std::lock_guard lock(port.exchange_mutex());
    port.write(std::string("@0!") + kEnd);
    hw_wait::sleep(kShortWait);
    console::print(std::to_string(n));
    port.write(std::string("@0VN1") + kEnd);
    hw_wait::sleep(kShortWait);
    // The old value is only printed; the write below does not depend on it. With a silent board
    // this waits out the port's time-out and prints an empty value.
    const std::string line = without_line_end(serial::decode_utf8(port.readline()));
    console::print("N1string " + line);
    port.write(fmt::format("@0N1_{}{}", n, kEnd));
    hw_wait::sleep(kShortWait);
}

AaParams default_aa_pars(int hardware_version) {
    AaParams out;
    const auto& table = hardware_version == 1 ? hw::AA_PARAMS_HW_1 : hw::AA_PARAMS_HW_2;
    // The map keeps insertion order, so the table's order becomes the order of sending.
    for (const auto& [name, value] : table)
        out[std::string(name)] = std::string(value);
    return out;
}

void set_aa_pars_defaults(SerialPort& port, int hardware_version) {
    set_aa_pars(port, default_aa_pars(hardware_version));
}

void set_aa_pars(SerialPort& port, const AaParams& params) {
    if (params.empty()) return;
    // Held for the whole batch, so no other holder of the lock can slip a command in between the
    // clear and the last parameter.
    std::lock_guard lock(port.exchange_mutex());
    print_aa_pars(params);
    clear_and_discard(port);
    // Each write waits 0.1 s, so the five defaults take about 0.6 s with the clear.
    for (const auto& [name, value] : params)
        set_one_aa_parameter(port, name, value);
}

std::string get_one_aa_parameter(SerialPort& port, std::string_view parameter, bool flush) {
    if (parameter.empty()) return {};
    std::lock_guard lock(port.exchange_mutex());
    // Without the flush, a line still pending from an earlier command would be returned as this
    // reply.
    if (flush) clear_and_discard(port);
    port.write(fmt::format("@0V{}{}", parameter, kEnd));
    return without_line_end(serial::decode_utf8(port.readline()));
}

void set_one_aa_parameter(SerialPort& port, std::string_view parameter, std::string_view value,
                          bool flush) {
    if (parameter.empty()) return;
    std::lock_guard lock(port.exchange_mutex());
    if (flush) clear_and_discard(port);
    // R takes its value directly, as in "@0R8"; the others need the underscore, as in "@0N1_6800".
    if (parameter == "R")
        port.write(fmt::format("@0R{}{}", value, kEnd));
    else
        port.write(fmt::format("@0{}_{}{}", parameter, value, kEnd));
    hw_wait::sleep(kCommandWait);
}

AaParams get_aa_pars(SerialPort& port, const std::vector<std::string>& parameters) {
    std::lock_guard lock(port.exchange_mutex());
    clear_and_discard(port);
    AaParams out;
    // One clear serves the whole list. A reply that times out is stored as "", and a name listed
    // twice keeps one entry with the later reply.
    for (const std::string& p : parameters)
        out[p] = get_one_aa_parameter(port, p);
    print_aa_pars(out);
    return out;
}

std::string clear_aa_error(SerialPort& port) {
    std::lock_guard lock(port.exchange_mutex());
    port.write("@0!");
    port.write(kEnd);
    // Nothing is discarded beforehand, so a line already waiting is returned first.
    return without_line_end(serial::decode_utf8(port.readline()));
}

void print_aa_pars(const AaParams& params) {
    for (const auto& [name, value] : params)
        console::print(name + ": " + value);
}

std::optional<long long> aa_reply_integer(std::string_view reply) {
    std::size_t end = reply.size();
    // Searching from the end skips digits in an echoed name: "@0VN1 6800 " gives 6800, not the 1
    // of N1. A minus sign is not part of the run.
    while (end > 0 && !(reply[end - 1] >= '0' && reply[end - 1] <= '9'))
        --end;
    if (end == 0) return std::nullopt;
    std::size_t begin = end;
    while (begin > 0 && reply[begin - 1] >= '0' && reply[begin - 1] <= '9')
        --begin;
    long long value = 0;
    const auto [ptr, ec] = std::from_chars(reply.data() + begin, reply.data() + end, value);
    // A run of digits too long for a long long counts as no number.
    if (ec != std::errc()) return std::nullopt;
    return value;
}

}  // namespace vantorel::util_aa_control
