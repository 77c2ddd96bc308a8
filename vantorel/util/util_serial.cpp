/*
 * Finds and opens the instrument's devices by walking the listed ports, and reads and writes the
 * pressure controller's registers. A search either matches the port's text or opens the port and
 * asks through probe_port, then hands the open port to the caller. Two searches also switch
 * outputs: get_alicat_port can cut the stepper power that get_AA_port turns on, so a pressure
 * search run after the stepper search can leave that board unpowered. Register replies pass
 * through vt_readline and register_value, where a time-out text fails to parse as a number.
 */
#include "vantorel/util/util_serial.h"

#include "vantorel/util/console.h"
#include "vantorel/util/hw_wait.h"
#include "vantorel/util/pynum.h"
#include "vantorel/util/util_aa_control.h"
#include "vantorel/util/util_hw_params.h"
#include "vantorel/util/util_new_tower.h"

#include <fmt/format.h>

#include <cctype>
#include <chrono>
#include <exception>
#include <mutex>
#include <stdexcept>

namespace vantorel::util_serial {

namespace hw = util_hw_params;
using serial::PortInfo;
using serial::PortPtr;
using serial::serial_ports;
using serial::SerialPort;

namespace {

bool contains(const std::string& text, std::string_view what) {
    return text.find(what) != std::string::npos;
}

// Python's str.split(): runs of white space, none at either end.
std::vector<std::string> split_whitespace(std::string_view s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        // The cast is needed because std::isspace is undefined for negative values, which bytes
        // above 127 give where char is signed.
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
            ++i;
        std::size_t j = i;
        while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j])))
            ++j;
        if (j > i) out.emplace_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

std::string strip(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return std::string(s.substr(b, e - b));
}

bool is_scanner_adapter(const PortInfo& p) {
    const std::string text = p.match_text();
    if (contains(text, "USB-SERIAL CH340") || contains(text, "Prolific")) return true;
    // The ids are a second route for ports whose text lacks these names. A port without USB ids is
    // turned down here before usb_id is dereferenced.
    return p.usb_id &&
           (*p.usb_id == std::pair{0x1a86, 0x7523} || *p.usb_id == std::pair{0x067b, 0x2303});
}

// The probe's reply as text; none when it is not UTF-8 (another device).
std::optional<std::string> reply_text(const std::string& bytes) {
    try {
        return serial::decode_utf8(bytes);
    } catch (const serial::SerialDecodeError&) {
        return std::nullopt;
    }
}

// Opens, sets the probe's baud rate and probes; a rejected port gets its old
// baud rate back and is closed.
template <class Probe>
PortPtr probe_port(const PortPtr& port, int baud, Probe probe) {
    const int old_baud = port->baudrate();
    port->set_baudrate(baud);
    if (probe(*port)) return port;
    port->set_baudrate(old_baud);
    port->close();
    return nullptr;
}

// The last white-space token of a register reply as an integer.
long long register_value(const std::string& line) {
    const std::vector<std::string> tokens = split_whitespace(line);
    // A simulated port's empty line has no last token to take. A time-out line does have one,
    // "timeout", which is then rejected as a number.
    if (tokens.empty())
        throw std::invalid_argument("no register value in the reply '" + line + "'");
    return pynum::parse_python_int(tokens.back());
}

}  // namespace

void print_comports_to_terminal() {
    console::print("These COM ports detected:");
    for (const PortInfo& p : serial_ports().comports())
        console::print("\t" + p.str());
}

PortPtr check_serial_connection() {
    const auto ports = serial_ports().comports();
    if (ports.empty()) return nullptr;
    try {
        // Only the first listed port is tried and nothing is asked of the device, so a non-null
        // result shows that the port opens, not what is attached to it.
        return openport(ports.front().device);
    } catch (const std::exception& e) {
        console::print(std::string("check_serial_connection: ") + e.what());
        return nullptr;
    }
}

LaserPorts get_laser_ports(int hardware_version, bool verbose) {
    LaserPorts lasers;
    if (hardware_version < 10) return lasers;
    if (verbose) console::print("\nFinding serial port for laser...");
    const auto ports = serial_ports().comports();
    for (const PortInfo& p : ports) {
        const std::string text = p.match_text();
        if (contains(text, "Coherent")) {
            if (verbose) console::print("\tCoherent laser detected.");
            try {
                PortPtr port = serial_ports().open(p.device, 2.0);
                port->set_baudrate(9600);
                lasers.emplace_back(std::move(port), "Coherent");
                if (verbose) console::print("\tCoherent laser connected.");
            } catch (const std::exception& e) {
                console::print("\tCoherent COM port found but received serial exception: " +
                               p.device + " (" + e.what() + ")");
            }
        } else if (contains(text, "Oxxius")) {
            if (verbose) console::print("\tOxxius laser detected");
            try {
                PortPtr port = serial_ports().open(p.device, 2.0);
                port->set_baudrate(19200);
                lasers.emplace_back(std::move(port), "Oxxius");
                if (verbose) console::print("\tOxxius laser connected.");
                // Reached only when the port opened; a failed one lets the search go on. The break
                // also leaves out Coherent ports listed after this one.
                break;
            } catch (const std::exception& e) {
                console::print("\tOxxius com port found but received serial exception: " +
                               p.device + " (" + e.what() + ")");
            }
        }
    }
    if (!ports.empty() && lasers.empty()) console::print("\tNo laser found in com ports");
    return lasers;
}

std::pair<PortPtr, std::string> get_alicat_port(DioControllerInterface& dio, int hardware_version,
                                                bool verbose) {
    if (hardware_version > 0 && dio.initialized()) {
        if (hardware_version >= 2) {
            // The brake needs its time to engage before the power goes, since an unpowered motor
            // no longer drives against the stage's load.
            util_new_tower::brake(dio);
            hw_wait::sleep(hw::brake_wait_time);
        }
        util_aa_control::aa_power_off(dio);
    }
    if (verbose) console::print("\nFinding serial port for pressure controller...");
    const auto ports = serial_ports().comports();
    for (const PortInfo& p : ports) {
        if (p.is_bluetooth()) continue;
        PortPtr port;
        try {
            port = serial_ports().open(p.device, 1.0);
        } catch (const std::exception&) {
            if (verbose)
                console::print("COM port found but already open, serial exception (" + p.device +
                               "), check next");
            continue;
        }
        if (probe_port(port, 19200, [&](SerialPort& s) { return is_alicat(s, verbose); })) {
            if (verbose) console::print("\tPressure controller ok");
            return {port, ""};
        }
    }
    if (ports.empty() && verbose)
        console::print("Pressure controller init: No serial ports found, some functions disabled.");
    return {nullptr, kNoPressurePort};
}

PortPtr get_barcode_port(bool verbose) {
    if (verbose) console::print("Finding serial port for barcode scanner...");
    for (const PortInfo& p : serial_ports().comports()) {
        if (!is_scanner_adapter(p)) continue;
        try {
            // With time-out 0 a read returns at once with what has arrived, so read_barcode can be
            // polled without blocking.
            PortPtr port = serial_ports().open(p.device, 0.0);
            port->set_baudrate(19200);
            if (verbose) console::print("\tBarcode scanner connected on " + p.device);
            return port;
        } catch (const std::exception& e) {
            if (verbose)
                console::print("\tScanner COM port found but received serial exception: " +
                               p.device + " (" + e.what() + ")");
            // The first matching adapter decides: if it fails, later matches are not tried.
            return nullptr;
        }
    }
    return nullptr;
}

std::optional<std::string> read_barcode(SerialPort* port) {
    // No port gives none, whereas a port with nothing to read gives an empty string, so callers
    // can tell the two apart.
    if (port == nullptr) return std::nullopt;
    std::lock_guard lock(port->exchange_mutex());
    return strip(serial::decode_utf8(port->readline()));
}

bool is_alicat(SerialPort& port, bool verbose) {
    std::string bytes;
    {
        std::lock_guard lock(port.exchange_mutex());
        port.reset_input_buffer();
        port.write("*@=A\r");
        port.write("A\r");
        // Sixteen bytes hold a reply such as "A +004.50 004.50", which is three tokens; a longer
        // reply is cut here, before the tokens are counted.
        bytes = port.read(16);
    }
    if (bytes.empty()) return false;
    const auto reply = reply_text(bytes);
    if (!reply) return false;
    if (verbose) console::print(*reply);
    const std::vector<std::string> tokens = split_whitespace(*reply);
    return tokens.size() == 3 && tokens[0] == "A";
}

bool is_anaheim(SerialPort& port) {
    std::string bytes;
    {
        std::lock_guard lock(port.exchange_mutex());
        port.write("@0!");
        port.write("\r\n");
        hw_wait::sleep(0.1);
        // The wait lets an answer to "@0!" arrive so that it can be discarded; left in the buffer,
        // it would be taken for part of the six-byte reply to "@0$".
        port.reset_input_buffer();
        port.write("@0$");
        port.write("\r\n");
        bytes = port.read(6);
    }
    if (bytes.empty()) return false;
    const auto reply = reply_text(bytes);
    if (!reply) return false;
    console::print(*reply);
    return *reply == "SMSI10";
}

PortPtr get_AA_port(DioControllerInterface& dio, int hardware_version) {
    // The board must have power to answer the probe, and the motor is powered before the brake
    // lets go, the reverse of the order in get_alicat_port.
    util_aa_control::aa_power_on(dio);
    if (hardware_version >= 2) {
        util_new_tower::un_brake(dio);
        hw_wait::sleep(hw::brake_wait_time);
    }
    util_new_tower::turn_on_stage_enabled_LED(dio);

    console::print("Finding serial port for AA board...");
    const auto ports = serial_ports().comports();
    for (const PortInfo& p : ports) {
        console::print(p.device);
        if (p.is_bluetooth()) {
            console::print("Skipping Bluetooth port: " + p.description);
            continue;
        }
        PortPtr port;
        try {
            port = serial_ports().open(p.device, 1.0);
            console::print("seem to have opened the comport OK");
        } catch (const std::exception&) {
            console::print(
                "com port found but already open (maybe another component), will try next one (" +
                p.device + ")");
            continue;
        }
        if (probe_port(port, 38400, [](SerialPort& s) { return is_anaheim(s); })) {
            console::print("anaheim automation ok");
            return port;
        }
        console::print("not Anaheim Board, trying another");
    }
    if (ports.empty()) console::print("AA init:  No serial ports found, some functions disabled.");
    return nullptr;
}

PortPtr openport(const std::string& device) {
    PortPtr port = serial_ports().open(device, 2.0);
    port->set_baudrate(19200);
    return port;
}

void closeport(SerialPort& port) {
    port.close();
}

PressureControllerSettings read_current_alicat_settings(SerialPort& port, bool verbose) {
    struct Register {
        int number;
        const char* key;
        const char* label;
        // True turns a reply without an integer into 0; false lets the exception end the whole
        // read, so the caller gets no partial settings.
        bool zero_when_missing;
    };
    static constexpr Register kRead[] = {
        {76, "serial", "\tSerial number: ", false},
        {21, "p", "\tP: ", false},
        {23, "i", "\tI: ", false},
        {22, "d", "\tD: ", false},
        {85, "servotype", "\tServo type (0 if no response, old type?): ", true},
        {53, "valveoffset", "\tValve offset: ", false},
        {58, "deadband", "\tDeadband setpoint (0 if no response, old type?): ", true},
    };
    // Held across all registers so that no other exchange falls between a request and its reply.
    // vt_readline takes the same lock again, which needs a recursive mutex.
    std::lock_guard lock(port.exchange_mutex());
    port.write("\r");
    port.write("*@=A\r");
    hw_wait::sleep(0.1);
    if (verbose) console::print("\nPressure controller parameters: ");
    PressureControllerSettings settings;
    for (const Register& r : kRead) {
        // Drops leftovers, such as an LF after the CR that ended the last line, so the next line
        // belongs to this request.
        port.reset_input_buffer();
        port.write(fmt::format("*R{}\r", r.number));
        hw_wait::sleep(0.1);
        const std::string line = vt_readline(port);
        long long value = 0;
        try {
            value = register_value(line);
        } catch (const std::invalid_argument&) {
            if (!r.zero_when_missing) throw;
            value = 0;
        }
        settings[r.key] = value;
        if (verbose) console::print(r.label + std::to_string(value));
    }
    return settings;
}

void set_alicat_settings(SerialPort& port, const PressureControllerSettings& settings) {
    static constexpr std::pair<int, const char*> kWrite[] = {
        {21, "p"}, {22, "d"}, {23, "i"}, {53, "valveoffset"}, {58, "deadband"}, {85, "servotype"},
    };
    // All commands are built before the first byte is sent: a missing key makes at() throw
    // std::out_of_range and leaves the controller untouched. A p of 300 becomes "*W21=300" and CR.
    std::vector<std::string> commands;
    for (const auto& [number, key] : kWrite)
        commands.push_back(fmt::format("*W{}={}\r", number, settings.at(key)));
    std::lock_guard lock(port.exchange_mutex());
    port.write("\r");
    port.write("*@=A\r");
    hw_wait::sleep(0.1);
    port.reset_input_buffer();
    for (const std::string& c : commands) {
        port.write(c);
        // Nothing is read back, so this pause is the only pacing between writes. Any replies stay
        // in the input buffer until a later exchange clears it.
        hw_wait::sleep(0.1);
    }
}

void init_AA(SerialPort& port, int hardware_version) {
    // One lock over both steps keeps another exchange from coming between writing the defaults and
    // reading them back.
    std::lock_guard lock(port.exchange_mutex());
    util_aa_control::set_aa_pars_defaults(port, hardware_version);
    util_aa_control::get_aa_pars(port);
}

std::string vt_readline(SerialPort& port, bool verbose) {
    using Clock = std::chrono::steady_clock;
    std::string line;
    if (!port.simulated()) {
        std::lock_guard lock(port.exchange_mutex());
        for (;;) {
            // Timed per byte, not per line, so a whole line may take longer than SER_READ_TIMEOUT.
            const auto start = Clock::now();
            const std::string byte = port.read(1);
            const double took = std::chrono::duration<double>(Clock::now() - start).count();
            // A byte that comes too late is dropped: on a port opened with a 2 s time-out, one
            // arriving after 1.5 s ends the line as a time-out.
            if (took > SER_READ_TIMEOUT || byte.empty()) {
                line += " - timeout";
                break;
            }
            // Each byte is decoded alone, so one above 127 is not valid UTF-8 and throws
            // serial::SerialDecodeError; lines must be ASCII.
            line += serial::decode_utf8(byte);
            // A CR LF pair ends the line at the CR. The LF waits in the input and would make the
            // next call return just that LF unless the buffer is cleared first.
            if (byte == "\r" || byte == "\n") break;
        }
    }
    if (verbose) console::print("vt_readline() returning this: " + line);
    return line;
}

}  // namespace vantorel::util_serial
