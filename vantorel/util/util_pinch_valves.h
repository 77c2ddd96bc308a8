// The pinch valves 1 to 6 on the fluid lines, on DIO bits 8 to 13 (valve N on
// bit N + 7). A normally closed valve ("NC") opens at 1; a normally open one
// ("NO") opens at 0; the types come from the hardware version
// (util_hw_params::get_pValve_types). Input valves 1, 2, 4, 5; output valves 3, 6.
//
// Every operation takes the DIO controller (or a digital board's driver) first;
// each write waits as the driver does.
#pragma once

#include "vantorel/util/hw_interfaces.h"

namespace vantorel::util_pinch_valves {

// The level that opens (or closes) the valve on that hardware version. Throws
// std::out_of_range for a valve outside 1 to 6 or a version without types.
int pinch_valve_level(int hardware_version, int valve, bool open);
// The valve's bit.
int pinch_valve_bit(int valve);

void open_another_pinch(DigitalIO& dio, int valve, int hardware_version);
void close_another_pinch(DigitalIO& dio, int valve, int hardware_version);
// Valves 1 to 6, in that order.
void close_all_pinch(DigitalIO& dio, int hardware_version);
// Valves 1, 2, 4, 5, in that order.
void close_all_input_pinch(DigitalIO& dio, int hardware_version);
// Valves 3 and 6, in that order.
void open_all_output_pinch(DigitalIO& dio, int hardware_version);

}  // namespace vantorel::util_pinch_valves
