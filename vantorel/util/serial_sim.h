// The simulated instrument's serial ports ("-f"): the pressure controller, a
// Coherent laser (hardware version 10 and up) and the stepper board (up to
// version 2), by the simulated instrument's hardware version; no barcode
// scanner. A port answers through its device model at once: reads give what
// the device has answered and not yet been read, "" when nothing; flushes do
// nothing.
//   - the pressure controller answers a poll ("A" CR) with "A", the last set
//     point and the set point (PSI), so probes and the house test pass;
//   - the stepper board answers "@0$" CR LF with "SMSI10";
//   - the laser answers what set_simulated_laser_device's model answers
//     (nothing until one is set).
#pragma once

#include "vantorel/util/serial_port.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vantorel::serial {

class SimulatedDevice {
  public:
    virtual ~SimulatedDevice() = default;
    // Takes bytes written to the port; returns the bytes the device answers.
    virtual std::string receive(std::string_view bytes) = 0;
};

// The simulated pressure controller: commands end with CR.
class SimulatedPressureController final : public SimulatedDevice {
  public:
    std::string receive(std::string_view bytes) override;
    double set_point() const;

  private:
    mutable std::mutex mutex_;
    std::string pending_;
    double set_point_ = 0.0;  // PSI
};

// The simulated stepper board: commands end with LF.
class SimulatedStepperBoard final : public SimulatedDevice {
  public:
    std::string receive(std::string_view bytes) override;

  private:
    std::mutex mutex_;
    std::string pending_;
};

// A device that never answers.
class SilentDevice final : public SimulatedDevice {
  public:
    std::string receive(std::string_view) override { return {}; }
};

class SimulatedSerialPort final : public SerialPort {
  public:
    SimulatedSerialPort(std::string name, double timeout, std::shared_ptr<SimulatedDevice> device,
                        PortClaim claim);
    ~SimulatedSerialPort() override;

    bool simulated() const override { return true; }
    bool is_open() const override;
    int baudrate() const override;
    void set_baudrate(int baud) override;
    std::string read(std::size_t n) override;
    std::string readline() override;
    void write(std::string_view bytes) override;
    void reset_input_buffer() override {}
    void reset_output_buffer() override {}
    void close() override;

  private:
    void check_open() const;
    std::shared_ptr<SimulatedDevice> device_;
    PortClaim claim_;
    mutable std::mutex mutex_;
    bool open_ = true;
    int baud_ = 9600;
    std::string input_;
};

// Where a simulated laser's answers come from: makes the laser port's device.
using SimulatedDeviceFactory = std::function<std::shared_ptr<SimulatedDevice>()>;
// Set by the laser drivers' simulation before the laser port is first opened
// (the device is made then); nullptr: a laser that answers nothing.
void set_simulated_laser_device(SimulatedDeviceFactory factory);

class SimulatedSerialPorts final : public SerialPorts {
  public:
    static constexpr const char* kPressurePort = "SIM-PRESSURE";
    static constexpr const char* kStepperPort = "SIM-STEPPER";
    static constexpr const char* kLaserPort = "SIM-LASER";

    // `hardware_version` (nullptr: the simulated instrument's) decides which
    // ports are listed.
    explicit SimulatedSerialPorts(std::function<int()> hardware_version = nullptr);

    std::vector<PortInfo> comports() override;
    // Any listed name; a device keeps its state from one opening to the next.
    PortPtr open(const std::string& device, double timeout) override;

    std::shared_ptr<SimulatedPressureController> pressure_controller() const;

  private:
    std::shared_ptr<SimulatedDevice> device_for(const std::string& name);
    std::function<int()> hardware_version_;
    mutable std::mutex mutex_;
    std::shared_ptr<SimulatedPressureController> pressure_;
    std::map<std::string, std::shared_ptr<SimulatedDevice>> devices_;
};

}  // namespace vantorel::serial
