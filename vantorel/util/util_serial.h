// Discovery of the instrument's serial devices among the listed ports
// (serial::serial_ports()), the pressure controller's control registers, the
// stepper board's start-up defaults, and the byte-wise line reader.
//
// A port's text (description, USB manufacturer and product) identifies the
// lasers and the barcode scanner; the pressure controller and the stepper
// board answer a probe. Bluetooth ports (by text or transport) are never
// probed. A port another device already holds cannot be opened again, so each
// search skips the ports taken before it; ports a probe rejects are closed
// again with their old baud rate. Each exchange holds the port's lock.
#pragma once

#include "vantorel/util/hw_interfaces.h"
#include "vantorel/util/serial_port.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::util_serial {

inline constexpr double SER_READ_TIMEOUT = 1.0;  // seconds, line reader
inline constexpr const char* kNoPressurePort = "No pressure controller port found. ";

// (open port, "Coherent" or "Oxxius").
using LaserPorts = std::vector<std::pair<serial::PortPtr, std::string>>;
// The pressure controller's registers: "serial", "p", "i", "d", "servotype",
// "valveoffset", "deadband".
using PressureControllerSettings = nlohmann::ordered_map<std::string, long long>;

// "These COM ports detected:" and each listed port after a tab.
void print_comports_to_terminal();
// The first listed port, opened with openport; nullptr when there is none or
// it cannot be opened.
serial::PortPtr check_serial_connection();
// Below hardware version 10 none. Every "Coherent" port (9600 baud, 2 s) in
// list order, and the first "Oxxius" port (19200 baud, 2 s), which ends the search.
LaserPorts get_laser_ports(int hardware_version, bool verbose = true);
// (port, "") for the first port that answers the pressure controller's probe
// (19200 baud, 1 s), or (nullptr, "No pressure controller port found. ").
// Above version 0 with the DIO board configured, first the brake is engaged
// (version 2 and up, then 0.1 s) and the stepper board's power switched off.
std::pair<serial::PortPtr, std::string> get_alicat_port(DioControllerInterface& dio,
                                                        int hardware_version, bool verbose = true);
// The first port whose text names a USB-serial adapter of the scanner
// ("USB-SERIAL CH340", "Prolific", or USB ids 1a86:7523, 067b:2303), opened
// with time-out 0 at 19200 baud; nullptr when none or it cannot be opened.
serial::PortPtr get_barcode_port(bool verbose = true);
// What the port holds up to its first line end, without waiting, stripped;
// none for no port.
std::optional<std::string> read_barcode(serial::SerialPort* port);
// Probes. The pressure controller answers "*@=A" CR, "A" CR with exactly three
// blank-separated fields, the first "A"; the stepper board answers "@0$" with
// exactly "SMSI10". A reply that is not UTF-8 text is no answer.
bool is_alicat(serial::SerialPort& port, bool verbose = false);
bool is_anaheim(serial::SerialPort& port);
// Stepper power on, brake released (version 2 and up, then 0.1 s), stage LED
// on; then the first port (38400 baud, 1 s) that answers the stepper board's
// probe, or nullptr.
serial::PortPtr get_AA_port(DioControllerInterface& dio, int hardware_version);
// Opens the device at 19200 baud with a 2 s read time-out; throws
// serial::SerialException when it cannot.
serial::PortPtr openport(const std::string& device = "com6");
void closeport(serial::SerialPort& port);

// Reads the registers in the order 76, 21, 23, 22, 85, 53, 58. Servo type and
// deadband are 0 when their reply holds no integer (older controllers); for
// the others such a reply reaches the caller (std::invalid_argument).
PressureControllerSettings read_current_alicat_settings(serial::SerialPort& port,
                                                        bool verbose = true);
// Writes the registers 21, 22, 23, 53, 58, 85 (never the serial number);
// replies are not read.
void set_alicat_settings(serial::SerialPort& port, const PressureControllerSettings& settings);
// The hardware version's stepper defaults written, then all five read back and printed.
void init_AA(serial::SerialPort& port, int hardware_version);
// One line read a byte at a time: ends after a CR or LF (kept in the line),
// or with " - timeout" appended when a read takes longer than
// SER_READ_TIMEOUT or brings nothing. A simulated port gives "" at once.
std::string vt_readline(serial::SerialPort& port, bool verbose = false);

}  // namespace vantorel::util_serial
