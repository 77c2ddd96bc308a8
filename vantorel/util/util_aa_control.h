// The stepper-motor board that moves the cartridge tower's stage, on a serial
// line (38400 baud, 1 s read time-out), with its power on DIO bit 21.
//
// Every command starts with "@0" (the board's address) and ends with CR LF:
// "@0!" clears, "@0$" identifies, "@0V" p reads parameter p, "@0" p "_" v
// writes it ("@0R" v for the microstep resolution R, without underscore).
// Parameters: B1 start/stop speed, M1 running speed, N1 steps per move, A1
// acceleration, R microstep resolution, as decimal text.
//
// Each operation holds the port's exchange lock while it talks to the board.
#pragma once

#include "vantorel/util/hw_interfaces.h"
#include "vantorel/util/serial_port.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::util_aa_control {

// Parameter name -> value (or reply line), in the order they are sent.
using AaParams = nlohmann::ordered_map<std::string, std::string>;

inline const std::vector<std::string> kAllAaParameters{"B1", "M1", "N1", "A1", "R"};

// Stepper board power (DIO bit 21) on or off.
void aa_power_on(DigitalIO& dio);
void aa_power_off(DigitalIO& dio);

// Clears, reads N1 (printed as "N1string"), writes N1 = n; 10 ms after each command.
void set_aa_nsteps(serial::SerialPort& port, long long n);
// The hardware version's defaults: AA_PARAMS_HW_1 for version 1, else AA_PARAMS_HW_2.
AaParams default_aa_pars(int hardware_version);
void set_aa_pars_defaults(serial::SerialPort& port, int hardware_version);
// Nothing at all for an empty map; else prints it, clears, waits 0.1 s,
// discards pending input and writes each parameter in map order.
void set_aa_pars(serial::SerialPort& port, const AaParams& params = {});
// The board's reply line to a parameter read (without its line end); "" and
// no traffic when no parameter is named. With `flush`, clears first (0.1 s,
// pending input discarded).
std::string get_one_aa_parameter(serial::SerialPort& port, std::string_view parameter,
                                 bool flush = false);
// Writes one parameter, then waits 0.1 s; nothing when no parameter is named.
void set_one_aa_parameter(serial::SerialPort& port, std::string_view parameter,
                          std::string_view value, bool flush = false);
// Clears, waits 0.1 s, discards pending input, reads each parameter in list
// order; prints and returns the replies.
AaParams get_aa_pars(serial::SerialPort& port,
                     const std::vector<std::string>& parameters = kAllAaParameters);
// The board's reply line to a clear (sent as "@0!" and CR LF in two writes).
std::string clear_aa_error(serial::SerialPort& port);
// One console line per entry: the name, ": " and the value.
void print_aa_pars(const AaParams& params);

// The whole number a parameter reply holds (its last run of digits); none
// for a reply without one (empty, timed out).
std::optional<long long> aa_reply_integer(std::string_view reply);

}  // namespace vantorel::util_aa_control
