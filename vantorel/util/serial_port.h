// Serial ports of the instrument's devices (pressure controller, stepper
// board, lasers, barcode scanner).
//
//   - SerialPort: an open port (device name, baud rate, read time-out), with
//     reads of n bytes or of a line, writes, input and output flushes, and
//     the exchange lock that every exchange with the device holds from its
//     first flush to its last read (routines and buttons share ports).
//   - The registry of open ports: a port held by one device is refused to
//     the next (SerialException), whichever process part asks.
//   - SerialPorts: the listing and opening of ports. serial_ports() gives the
//     simulated instrument's ports under "-f" (serial_sim.h), else the
//     system's: listed by libserialport, opened as TermiosPort
//     (serial_termios.h).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel::serial {

class SerialException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Bytes from a device that are not UTF-8 text.
class SerialDecodeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The bytes as UTF-8 text; throws SerialDecodeError when they are not.
std::string decode_utf8(std::string_view bytes);

enum class Transport { native, usb, bluetooth };

// A listed port.
struct PortInfo {
    std::string device;  // what open() takes, e.g. "/dev/ttyUSB0"
    std::string description;
    Transport transport = Transport::native;
    std::string manufacturer;  // USB ports only
    std::string product;
    std::optional<std::pair<int, int>> usb_id;  // (vendor, product)

    // The text that discovery matches: description, manufacturer and product.
    std::string match_text() const;
    bool is_bluetooth() const;
    // "{device} - {description}".
    std::string str() const;
};

class SerialPort {
  public:
    virtual ~SerialPort() = default;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    const std::string& name() const { return name_; }
    // Read time-out in seconds; 0 returns at once with what has arrived.
    double timeout() const { return timeout_; }
    // A port of the simulated instrument.
    virtual bool simulated() const = 0;
    virtual bool is_open() const = 0;

    virtual int baudrate() const = 0;
    virtual void set_baudrate(int baud) = 0;
    // Up to `n` bytes: returns once `n` have arrived or the read time-out has passed.
    virtual std::string read(std::size_t n) = 0;
    // Bytes up to and including the first LF, or what arrived within the time-out.
    virtual std::string readline() = 0;
    virtual void write(std::string_view bytes) = 0;
    // Discards what has arrived and not been read / what is still to be sent.
    virtual void reset_input_buffer() = 0;
    virtual void reset_output_buffer() = 0;
    virtual void close() = 0;

    // Held by each exchange with the device (recursive: an exchange may be
    // made of others).
    std::recursive_mutex& exchange_mutex() { return exchange_mutex_; }

  protected:
    SerialPort(std::string name, double timeout) : name_(std::move(name)), timeout_(timeout) {}

  private:
    std::string name_;
    double timeout_;
    std::recursive_mutex exchange_mutex_;
};

using PortPtr = std::shared_ptr<SerialPort>;

// A port held in the registry of open ports; released when the claim goes.
class PortClaim {
  public:
    PortClaim() = default;
    // Throws SerialException ("... is already open") when `key` is held.
    explicit PortClaim(std::string key);
    ~PortClaim();
    PortClaim(PortClaim&& other) noexcept;
    PortClaim& operator=(PortClaim&& other) noexcept;
    PortClaim(const PortClaim&) = delete;
    PortClaim& operator=(const PortClaim&) = delete;
    void release();
    bool held() const { return !key_.empty(); }

  private:
    std::string key_;
};
// True while some port holds `key`.
bool port_is_held(const std::string& key);

// Lists ports (libserialport on the system; a table in tests).
class PortLister {
  public:
    virtual ~PortLister() = default;
    virtual std::vector<PortInfo> list() = 0;
};

// The system's ports through libserialport: name, description, transport,
// and for USB ports manufacturer, product and ids.
class LibSerialPortLister final : public PortLister {
  public:
    std::vector<PortInfo> list() override;
};

class SerialPorts {
  public:
    virtual ~SerialPorts() = default;
    virtual std::vector<PortInfo> comports() = 0;
    // Opens the device (at the default 9600 baud) with the read time-out.
    // Throws SerialException when it cannot, a port already held included.
    virtual PortPtr open(const std::string& device, double timeout) = 0;
};

// Ports listed by a lister and opened as TermiosPort.
class SystemSerialPorts final : public SerialPorts {
  public:
    // `lister` nullptr: libserialport.
    explicit SystemSerialPorts(std::unique_ptr<PortLister> lister = nullptr);
    std::vector<PortInfo> comports() override;
    PortPtr open(const std::string& device, double timeout) override;

  private:
    std::unique_ptr<PortLister> lister_;
};

// Under "-f" the simulated instrument's ports, else the system's. Throws
// std::logic_error before the board library has been selected.
SerialPorts& serial_ports();
// Tests: binds `ports` (nullptr: back to the choice by mode). Must outlive its use.
void use_serial_ports_for_tests(SerialPorts* ports);

}  // namespace vantorel::serial
