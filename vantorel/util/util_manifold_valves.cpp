/*
 * Switches manifold valves through single DIO bits, or closes them together with one masked write
 * to port A.
 */
#include "vantorel/util/util_manifold_valves.h"

namespace vantorel::util_manifold_valves {

void open_manifold_valve(DigitalIO& dio, int valve, int) {
    dio.set_a_bit(valve - 1, 1);
}

void close_manifold_valve(DigitalIO& dio, int valve, int) {
    dio.set_a_bit(valve - 1, 0);
}

void close_all_manifold_valves(DigitalIO& dio, int) {
    constexpr int kBit7 = 1 << 7;
    // For example, 0b10100101 is written back as 0b10000000.
    dio.set_a_port("A", dio.read_a_port("A") & kBit7);
}

}  // namespace vantorel::util_manifold_valves
