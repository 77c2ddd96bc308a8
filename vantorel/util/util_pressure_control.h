// The pressure controller on its serial port (19200 baud, 1 s read time-out):
// polls, set points, the house-pressure test, the pressure sweep, and the
// manifold-valve combinations that route its output.
//
// Wire format (ASCII, every command ends with CR, the controller is unit "A"):
// a poll "A" is answered with blank-separated fields, "A" then the pressure
// in PSI; a set point is CR, then "A" and the count (15 PSI is 64000).
// Each exchange holds the port's exchange lock.
#pragma once

#include "vantorel/util/hw_interfaces.h"
#include "vantorel/util/serial_port.h"

#include <string>
#include <utility>
#include <vector>

namespace vantorel::util_pressure_control {

inline constexpr double kFullScalePsi = 15.0;
inline constexpr int kFullScaleCount = 64000;
inline const std::vector<double> DEFAULT_SET_PS_LIST{5, 10, 2};  // PSI

// The set-point count: the integer part of psi / 15 * 64000. Throws
// std::invalid_argument outside 0 to 15 PSI.
int set_point_count(double psi);

// Discards pending input, polls, reads 16 bytes and prints the reply; the
// pressure is its second blank-separated field. A reply with fewer than two
// fields prints "reading pressure value failed, returning zero" and gives
// 0.0; a field that is not a number (std::invalid_argument) or bytes that are
// not UTF-8 (serial::SerialDecodeError) reach the caller.
double get_pressure_value(serial::SerialPort& port);
// Discards pending output and input, sends CR, then "A" and the count, CR.
// Throws std::invalid_argument, sending nothing, outside 0 to 15 PSI.
void set_pressure_value(serial::SerialPort& port, double psi);
// Closes all manifold valves, sets the pressure, opens `valve` (the set point
// is checked first: a refused one changes nothing).
void set_valve_pressure(DigitalIO& dio, serial::SerialPort& port, int valve, double psi);
// "\n{title}\nPort Number:\t" each port and a tab, "\nPress (PSI):\t" each
// pressure and a tab.
std::string make_port_pressure_list_str(const std::string& title, const std::vector<int>& ports,
                                        const std::vector<double>& pressures);
// The gas-supply check: all manifold valves closed, 15 PSI, 1 s, read, 0 PSI,
// 0.5 s; the reading. The valves stay closed.
double test_house_pressure(DigitalIO& dio, serial::SerialPort& port);
// Opens manifold valve 5 / closes all manifold valves.
void set_250ml_volume(DigitalIO& dio);
void set_2r5ml_volume(DigitalIO& dio);
// For each set point in order: set it, then `reads` times: 0.1 s, read; the
// set points and readings, one pair per reading.
std::pair<std::vector<double>, std::vector<double>> set_and_measure_pressure(
    serial::SerialPort& port, const std::vector<double>& set_points = DEFAULT_SET_PS_LIST,
    int reads = 10);

}  // namespace vantorel::util_pressure_control
