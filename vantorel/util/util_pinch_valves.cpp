/*
 * Turns an open or close request for a numbered valve into one DIO bit write. Each operation ends
 * in open_another_pinch or close_another_pinch, which pair the bit from pinch_valve_bit with the
 * level from pinch_valve_level. Both values are worked out before set_a_bit is called, so a
 * request that throws writes nothing for that valve.
 */
#include "vantorel/util/util_pinch_valves.h"

#include "vantorel/util/util_hw_params.h"

#include <fmt/format.h>

#include <stdexcept>
#include <string>

namespace vantorel::util_pinch_valves {

int pinch_valve_level(int hardware_version, int valve, bool open) {
    const auto types = util_hw_params::get_pValve_types(hardware_version);
    if (!types)
        throw std::out_of_range(
            fmt::format("no pinch-valve types for hardware version {}", hardware_version));
    const auto it = types->find(std::to_string(valve));
    if (it == types->end()) throw std::out_of_range(fmt::format("no pinch valve {}", valve));
    const bool normally_closed = it->second == "NC";
    // A type other than "NC" counts as normally open. Opening an NC valve compares true with true
    // and gives 1; opening an NO valve compares true with false and gives 0.
    return open == normally_closed ? 1 : 0;
}

int pinch_valve_bit(int valve) {
    return valve + 7;
}

void open_another_pinch(DigitalIO& dio, int valve, int hardware_version) {
    dio.set_a_bit(pinch_valve_bit(valve), pinch_valve_level(hardware_version, valve, true));
}

void close_another_pinch(DigitalIO& dio, int valve, int hardware_version) {
    dio.set_a_bit(pinch_valve_bit(valve), pinch_valve_level(hardware_version, valve, false));
}

void close_all_pinch(DigitalIO& dio, int hardware_version) {
    for (int valve : {1, 2, 3, 4, 5, 6})
        close_another_pinch(dio, valve, hardware_version);
}

void close_all_input_pinch(DigitalIO& dio, int hardware_version) {
    for (int valve : {1, 2, 4, 5})
        close_another_pinch(dio, valve, hardware_version);
}

void open_all_output_pinch(DigitalIO& dio, int hardware_version) {
    for (int valve : {3, 6})
        open_another_pinch(dio, valve, hardware_version);
}

}  // namespace vantorel::util_pinch_valves
