/*
 * The DIO and ADC doubles write a line of text for each operation into an event log given by the
 * test, so the order across controllers and waits can be checked. The DIO double holds its 24
 * levels in one array and treats ports as windows onto it, so a port write shows in later bit
 * reads. The ADC double answers from values the test sets. The log and the levels have separate
 * mutexes that are never held together.
 */
#include "tests/support/recording_controllers.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <stdexcept>

namespace vantorel::testing {

void HwEventLog::add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
}

std::vector<std::string> HwEventLog::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void HwEventLog::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

// The recorder keeps a reference to the log, so the log must outlive this object.
HwWaitLog::HwWaitLog(HwEventLog& log)
    : recorder_([&log](double s) { log.add(fmt::format("wait {}", s)); }) {}

namespace {

// Index of the port's first level: A covers 0 to 7, B 8 to 15, CL 16 to 19 and CH 20 to 23. Mixed
// case such as "Cl" throws like an unknown name.
int port_base(std::string_view port) {
    if (port == "A" || port == "a") return 0;
    if (port == "B" || port == "b") return 8;
    if (port == "CL" || port == "cl") return 16;
    if (port == "CH" || port == "ch") return 20;
    throw std::invalid_argument(fmt::format("no port {}", port));
}

int port_width(std::string_view port) {
    return port_base(port) >= 16 ? 4 : 8;
}

}  // namespace

void RecordingDio::set_a_bit(int bit, int value) {
    // Checked before logging, so a rejected write leaves neither a line nor a changed level.
    if (bit < 0 || bit > 23) throw std::invalid_argument(fmt::format("no bit {}", bit));
    {
        std::lock_guard lock(mutex_);
        levels_[static_cast<std::size_t>(bit)] = value ? 1 : 0;
    }
    log_.add(fmt::format("bit {} = {}", bit, value));
}

void RecordingDio::set_a_port(std::string_view port, int value) {
    const int base = port_base(port), width = port_width(port);
    {
        std::lock_guard lock(mutex_);
        // Bit k goes to level base + k: 128 on port A sets level 7 and clears 0 to 6. Higher bits
        // than the port holds are dropped, though the log shows the whole value.
        for (int k = 0; k < width; ++k)
            levels_[static_cast<std::size_t>(base + k)] = (value >> k) & 1;
    }
    log_.add(fmt::format("port {} = {}", port, value));
}

int RecordingDio::read_a_bit(int bit) {
    log_.add(fmt::format("read bit {}", bit));
    return level(bit);
}

int RecordingDio::read_a_port(std::string_view port) {
    const int base = port_base(port), width = port_width(port);
    log_.add(fmt::format("read port {}", port));
    std::lock_guard lock(mutex_);
    int v = 0;
    for (int k = 0; k < width; ++k)
        v |= levels_[static_cast<std::size_t>(base + k)] << k;
    return v;
}

void RecordingDio::init_hardware(const std::string& board_name) {
    log_.add("init DIO '" + board_name + "'");
    // An empty name leaves the board uninitialized even when init_succeeds is true.
    initialized_ = !board_name.empty() && init_succeeds;
}

int RecordingDio::level(int bit) const {
    std::lock_guard lock(mutex_);
    return levels_.at(static_cast<std::size_t>(bit));
}

void RecordingDio::set_level(int bit, int value) {
    std::lock_guard lock(mutex_);
    levels_.at(static_cast<std::size_t>(bit)) = value;
}

BoardStatus RecordingAdc::init_hardware(const std::vector<std::string>& board_names, bool) {
    log_.add(fmt::format("init ADC [{}]", fmt::join(board_names, ", ")));
    BoardStatus status;
    for (const auto& name : board_names) {
        const auto it = configured.find(name);
        status[name] = it == configured.end() || it->second;
    }
    return status;
}

std::pair<int, int> RecordingAdc::get_instrument_numbers(bool) {
    log_.add("get_instrument_numbers");
    return instrument_numbers;
}

int RecordingAdc::bit(int b) {
    log_.add(fmt::format("input {}", b));
    // A set input_level function replaces the inputs map altogether; the map is not consulted as a
    // fallback.
    if (input_level) return input_level(b);
    const auto it = inputs.find(b);
    return it == inputs.end() ? 0 : it->second;
}

}  // namespace vantorel::testing
