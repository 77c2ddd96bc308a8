/*
 * Answers serial traffic in memory, with device models in place of hardware. A write hands its
 * bytes straight to the port's device and queues the answer, which later reads take from the
 * queue. Devices belong to the listing and are shared with each opened port, so a set point or a
 * half-sent command carries over to the next opening, while unread answers are dropped on close.
 * The laser's device comes from a process-wide factory and is made when its port is first opened.
 */
#include "vantorel/util/serial_sim.h"

#include "daq_wrapper/daq_mock/mock_instrument_model.h"
#include "daq_wrapper/daq_mock/ul.h"
#include "daq_wrapper/daq_wrapper.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace vantorel::serial {

namespace {

constexpr double kFullScalePsi = 15.0;
constexpr double kFullScaleCounts = 64000.0;

std::string trimmed(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return std::string(s.substr(b, e - b));
}

// Function-local statics are built on first use, so a factory can be registered even while other
// source files are still initialising their globals.
std::mutex& laser_mutex() {
    static std::mutex m;
    return m;
}

SimulatedDeviceFactory& laser_factory() {
    static SimulatedDeviceFactory f;
    return f;
}

}  // namespace

// ---- devices ------------------------------------------------------------------------

std::string SimulatedPressureController::receive(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    // Commands may arrive in pieces: "A32" followed by "000" CR is joined here and acted on only
    // once the CR is in. One write with several commands has them handled in turn.
    pending_.append(bytes);
    std::string reply;
    std::size_t cr;
    while ((cr = pending_.find('\r')) != std::string::npos) {
        // The command is copied out before the erase, which would leave a view into pending_
        // dangling. Trimming also drops the LF that a CR LF sender leaves at the head of the next
        // command.
        const std::string command = trimmed(std::string_view(pending_).substr(0, cr));
        pending_.erase(0, cr + 1);
        if (command == "A") {
            // Both figures are the set point, so a caller comparing pressure with set point finds
            // them equal on the first poll.
            reply += fmt::format("A {:.2f} {:.2f}\r", set_point_, set_point_);
        } else if (command.size() > 1 && command[0] == 'A' &&
                   std::all_of(command.begin() + 1, command.end(),
                               [](char c) { return c >= '0' && c <= '9'; })) {
            // Only digits get here; a sign or a decimal point leaves the set point as it was.
            // Counts become PSI: "A32000" gives 32000 / 64000 * 15 = 7.5. Nothing is answered.
            set_point_ = std::stod(command.substr(1)) / kFullScaleCounts * kFullScalePsi;
        }
    }
    return reply;
}

double SimulatedPressureController::set_point() const {
    std::lock_guard lock(mutex_);
    return set_point_;
}

std::string SimulatedStepperBoard::receive(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    pending_.append(bytes);
    std::string reply;
    std::size_t lf;
    while ((lf = pending_.find('\n')) != std::string::npos) {
        const std::string command = trimmed(std::string_view(pending_).substr(0, lf));
        pending_.erase(0, lf + 1);
        if (command == "@0$") reply += "SMSI10";
    }
    return reply;
}

void set_simulated_laser_device(SimulatedDeviceFactory factory) {
    std::lock_guard lock(laser_mutex());
    // A laser device already made stays in its listing, so a new factory matters only to listings
    // whose laser port has not been opened yet.
    laser_factory() = std::move(factory);
}

// ---- the port ------------------------------------------------------------------------

SimulatedSerialPort::SimulatedSerialPort(std::string name, double timeout,
                                         std::shared_ptr<SimulatedDevice> device, PortClaim claim)
    : SerialPort(std::move(name), timeout), device_(std::move(device)), claim_(std::move(claim)) {}

SimulatedSerialPort::~SimulatedSerialPort() {
    close();
}

bool SimulatedSerialPort::is_open() const {
    std::lock_guard lock(mutex_);
    return open_;
}

// The caller must hold mutex_. It is not recursive, so locking here or calling is_open() would
// deadlock.
void SimulatedSerialPort::check_open() const {
    if (!open_) throw SerialException("Attempting to use a port that is not open");
}

int SimulatedSerialPort::baudrate() const {
    std::lock_guard lock(mutex_);
    return baud_;
}

void SimulatedSerialPort::set_baudrate(int baud) {
    std::lock_guard lock(mutex_);
    check_open();
    baud_ = baud;
}

std::string SimulatedSerialPort::read(std::size_t n) {
    std::lock_guard lock(mutex_);
    check_open();
    // There is no waiting, whatever the time-out: with 3 bytes queued, read(10) returns those 3 at
    // once.
    const std::size_t k = std::min(n, input_.size());
    std::string out = input_.substr(0, k);
    input_.erase(0, k);
    return out;
}

std::string SimulatedSerialPort::readline() {
    std::lock_guard lock(mutex_);
    check_open();
    const std::size_t lf = input_.find('\n');
    // The LF stays on the returned line. Without one the whole queue is returned, which is how a
    // pressure reply, ending in CR, comes back.
    const std::size_t k = lf == std::string::npos ? input_.size() : lf + 1;
    std::string out = input_.substr(0, k);
    input_.erase(0, k);
    return out;
}

void SimulatedSerialPort::write(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    check_open();
    input_ += device_->receive(bytes);
}

void SimulatedSerialPort::close() {
    std::lock_guard lock(mutex_);
    open_ = false;
    input_.clear();
    claim_.release();
}

// ---- the listing ----------------------------------------------------------------------

SimulatedSerialPorts::SimulatedSerialPorts(std::function<int()> hardware_version)
    : hardware_version_(std::move(hardware_version)),
      pressure_(std::make_shared<SimulatedPressureController>()) {
    if (!hardware_version_)
        hardware_version_ = [] {
            // The instrument of the simulated library in force (a test may bind
            // its own), else the program's.
            try {
                // The pointer form of the cast yields null for a library of another type, and
                // control then falls through to the program's own instrument.
                if (auto* lib =
                        dynamic_cast<daq_wrapper::daq_mock::ul::Library*>(&daq_wrapper::daq()))
                    return lib->instrument().effective_hardware_version();
            } catch (const std::logic_error&) {
            }
            return daq_wrapper::daq_mock::ul::instrumentMock().effective_hardware_version();
        };
    // The map and pressure_ share one object, so pressure_controller() shows the set point that
    // was sent through the port.
    devices_[kPressurePort] = pressure_;
    devices_[kStepperPort] = std::make_shared<SimulatedStepperBoard>();
}

std::vector<PortInfo> SimulatedSerialPorts::comports() {
    // Asked afresh on each listing. Versions 3 to 9 show the pressure port alone.
    const int version = hardware_version_();
    std::vector<PortInfo> out;
    out.push_back({kPressurePort, "Simulated pressure controller", Transport::usb, "", "", {}});
    if (version <= 2)
        out.push_back({kStepperPort, "Simulated stepper board", Transport::usb, "", "", {}});
    if (version >= 10)
        out.push_back({kLaserPort, "Simulated Coherent laser", Transport::usb, "", "", {}});
    return out;
}

std::shared_ptr<SimulatedDevice> SimulatedSerialPorts::device_for(const std::string& name) {
    std::lock_guard lock(mutex_);
    const auto it = devices_.find(name);
    if (it != devices_.end()) return it->second;
    if (name == kLaserPort) {
        std::shared_ptr<SimulatedDevice> laser;
        {
            // The factory runs with both this lock and the listing's held, so it must not call
            // set_simulated_laser_device or open a port of this listing.
            std::lock_guard l(laser_mutex());
            if (laser_factory()) laser = laser_factory()();
        }
        // No factory and a factory that returns null end the same way: a silent device, kept for
        // later openings too.
        if (!laser) laser = std::make_shared<SilentDevice>();
        devices_[name] = laser;
        return laser;
    }
    return nullptr;
}

PortPtr SimulatedSerialPorts::open(const std::string& device, double timeout) {
    auto dev = device_for(device);
    if (!dev)
        throw SerialException(
            fmt::format("could not open port {}: [Errno 2] No such file or directory", device));
    PortClaim claim(device);
    return std::make_shared<SimulatedSerialPort>(device, timeout, std::move(dev), std::move(claim));
}

std::shared_ptr<SimulatedPressureController> SimulatedSerialPorts::pressure_controller() const {
    return pressure_;
}

}  // namespace vantorel::serial
