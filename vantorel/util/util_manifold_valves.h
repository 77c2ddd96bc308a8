// The manifold valves that connect the pressure controller's output to the
// fluid ports: valve N on DIO bit N - 1 (port A), 1 open, 0 closed. The
// hardware version is accepted and ignored. Valve numbers are not checked:
// callers pass the valves of their fluid ports.
#pragma once

#include "vantorel/util/hw_interfaces.h"

namespace vantorel::util_manifold_valves {

void open_manifold_valve(DigitalIO& dio, int valve, int hardware_version = 0);
void close_manifold_valve(DigitalIO& dio, int valve, int hardware_version = 0);
// Closes valves 1 to 7 in one write: port A is read and written back with its
// bits 0 to 6 cleared, so bit 7 (stage motion enable on a tower instrument,
// servo direction on a hinge instrument) keeps its level.
void close_all_manifold_valves(DigitalIO& dio, int hardware_version = 0);

}  // namespace vantorel::util_manifold_valves
