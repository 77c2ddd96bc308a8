// The instrument controller's twelve sub-controllers, each an interface with
// the operations the shell's commands call. Built here: the bias controller,
// the barcode controller (on the scanner's serial port) and the fluid ports'
// valve closing and house-pressure test (on the DIO board and the pressure
// controller's port). The rest are stand-ins that print one line per call and
// answer harmlessly; the issue named on each fills it:
//   issue 39 (boards, valves, stage, serial devices, pressure controller):
//     port selection and pressures of the fluid ports, sensors, pressure
//     sensors, hardware lockout;
//   issue 40 (lasers, photodiodes, stage, camera): APD sensors, illumination,
//     optomech, APD;
//   issue 41 (image processing, port signalling and lock-in): port-connection
//     monitors, image templates.
// Checks give (passed, message).
#pragma once

#include "vantorel/util/hw_interfaces.h"
#include "vantorel/util/serial_port.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace acquire {

using Check = std::pair<bool, std::string>;

// ---- interfaces ------------------------------------------------------------------

class FluidPortsController {
  public:
    virtual ~FluidPortsController() = default;
    // Sets the fluid port and returns once it is set (with its display).
    virtual void set_port_w_display_blocking(int port) = 0;
    // The set pressures of the ports, PSI (port 1 first).
    virtual std::vector<double> pressureValues() = 0;
    virtual void set_measurement_pressures(const std::vector<double>& pressures) = 0;
    virtual void close_all_manifold_valves() = 0;
    virtual void close_all_pinch_valves() = 0;
    // The house supply's pressure, PSI, measured at the test set point.
    virtual double test_house_pressure() = 0;
};

class BiasController {
  public:
    virtual ~BiasController() = default;
    virtual bool biasON() const = 0;
    // The voltages the next set_bias applies, V.
    virtual void set_voltages(double v_low, double v_high) = 0;
    virtual double v_low() const = 0;
    virtual double v_high() const = 0;
    virtual void set_bias() = 0;
    virtual void stop_bias() = 0;
};

class SensorsController {
  public:
    virtual ~SensorsController() = default;
    virtual void start_measuring() = 0;
    virtual void stop_measuring() = 0;
};

class PressureSensorsController {
  public:
    virtual ~PressureSensorsController() = default;
    virtual bool pressure_sensing_enabled() const = 0;
    virtual void start_measuring() = 0;
    virtual void stop_measuring() = 0;
    virtual void plot_pressure_sensing_vectors() = 0;
    virtual void reset_reference_pressure_snapshot() = 0;
    virtual void update_reference_pressure_snapshot() = 0;
};

class ApdSensorsController {
  public:
    virtual ~ApdSensorsController() = default;
    virtual void start_measuring() = 0;
    virtual void stop_measuring() = 0;
};

class PortConnectionMonitorController {
  public:
    virtual ~PortConnectionMonitorController() = default;
    virtual void start_port_connection_monitors(bool show_status, bool debounce) = 0;
    virtual void stop_port_connection_monitors(bool show_status) = 0;
    virtual void pause_port_connection_monitors(bool show_status) = 0;
    virtual void snapshot_port_connection_monitors() = 0;
    // A top-of-cartridge leak was reported (cleared to report the next one).
    std::atomic<bool> top_leak_reported{false};
};

class HwLockoutController {
  public:
    virtual ~HwLockoutController() = default;
    virtual Check is_fluid_safe(const std::optional<std::string>& cartridge_type_str) = 0;
    virtual Check is_laser_safe() = 0;
    virtual void start_lockout_status_checker() = 0;
    virtual void disable_motor_power() = 0;
};

class IlluminationController {
  public:
    virtual ~IlluminationController() = default;
    virtual int number_of_lasers() const = 0;
    virtual void laser_off(int laser_index) = 0;
    virtual void top_illumination_off() = 0;
    virtual void back_illumination_off() = 0;
};

class OptomechController {
  public:
    virtual ~OptomechController() = default;
    virtual void clean_up_optomech() = 0;
    // The stage's displacement from home, microsteps per axis (x, y, z).
    virtual std::array<int, 3> get_total_displacement() = 0;
};

class ImageTemplateController {
  public:
    virtual ~ImageTemplateController() = default;
    virtual void set_up_for_template_this_cartridge() = 0;
};

class ApdController {
  public:
    virtual ~ApdController() = default;
    virtual void apd_set_bias(int da_chan, double volts) = 0;
    // The photodiodes' gains, FL1 to FL3.
    virtual std::array<double, 3> get_apd_gains() = 0;
};

// What a barcode read gives: a kind ("Mold ID", "Box Date", "Other") and the
// text, or no kind when no code was read.
struct BarcodeRead {
    std::optional<std::string> kind;
    std::string text;
};

class BarcodeController {
  public:
    virtual ~BarcodeController() = default;
    // The scanner's serial port, or nothing without a scanner.
    virtual std::optional<std::string> barcode_ser() const = 0;
    // Returns at once. A serial-port failure reaches the caller.
    virtual BarcodeRead check_and_parse_barcode_scanner() = 0;
    // Forgets the scanner's port (after a serial-port failure): barcode_ser
    // is nothing from then on.
    virtual void drop_barcode_ser() = 0;
};

// ---- built here ----------------------------------------------------------------

// The electrode bias. On the simulated instrument the bias counts as on from
// the start, and set_bias / stop_bias switch it; on an instrument the analog
// outputs come with the board drivers (issue 39) and the bias stays off.
class SimpleBiasController final : public BiasController {
  public:
    SimpleBiasController(bool simulated, double v_low, double v_high);
    bool biasON() const override { return biasON_; }
    void set_voltages(double v_low, double v_high) override;
    double v_low() const override { return v_low_; }
    double v_high() const override { return v_high_; }
    void set_bias() override;
    void stop_bias() override;

  private:
    bool simulated_;
    std::atomic<double> v_low_;
    std::atomic<double> v_high_;
    std::atomic<bool> biasON_;
};

// The kind of a scanned code: "Mold ID" (a mold ID of either form), "Box
// Date" (six digits, YYMMDD) or "Other".
std::string barcode_kind(const std::string& code);

// The scanner on its serial port (none: an instrument without scanner, which
// never reads a code).
class SerialBarcodeController final : public BarcodeController {
  public:
    explicit SerialBarcodeController(vantorel::serial::PortPtr port) : port_(std::move(port)) {}
    std::optional<std::string> barcode_ser() const override;
    // What the port holds up to its first line end, with its kind; no kind
    // when nothing complete has arrived.
    BarcodeRead check_and_parse_barcode_scanner() override;
    void drop_barcode_ser() override { port_.reset(); }

  private:
    vantorel::serial::PortPtr port_;
};

// The fluid ports on the DIO board and the pressure controller: closing the
// manifold and pinch valves, and the house-pressure test. Port selection and
// the measurement pressures are stand-ins until issue 39's fluidics.
class DriverFluidPortsController final : public FluidPortsController {
  public:
    // `dio` must outlive the controller; `alicat_ser` may be empty.
    DriverFluidPortsController(vantorel::DioControllerInterface& dio, int hardware_version,
                               vantorel::serial::PortPtr alicat_ser);
    void set_port_w_display_blocking(int port) override;
    std::vector<double> pressureValues() override;
    void set_measurement_pressures(const std::vector<double>& pressures) override;
    // Without a DIO board nothing is switched (console line); a failure is an
    // "AA Error" line.
    void close_all_manifold_valves() override;
    void close_all_pinch_valves() override;
    // 0.0 (console line) without a DIO board or pressure controller.
    double test_house_pressure() override;

  private:
    vantorel::DioControllerInterface& dio_;
    int hardware_version_;
    vantorel::serial::PortPtr alicat_ser_;
    std::mutex mutex_;
    std::vector<double> pressures_ = std::vector<double>(7, 0.0);
};

// ---- the stand-ins ---------------------------------------------------------------

// Console line of a stand-in's call: "<controller>.<method>: stand-in until issue <n>".
void stand_in_call(std::string_view controller, std::string_view method, int issue);

// What the sub-controllers are built on: the DIO board and the serial devices
// found at connection.
struct InstrumentHardware {
    vantorel::DioControllerInterface& dio;
    vantorel::serial::PortPtr alicat_ser;
    vantorel::serial::PortPtr barcode_ser;
    int number_of_lasers = 0;
};

// The twelve, the stand-ins where nothing is built yet. `simulated` makes the
// stand-ins' answers those of the simulated instrument (cartridge loaded,
// interface closed); otherwise the safety checks refuse.
struct SubControllers {
    std::unique_ptr<FluidPortsController> fluid_ports_controller;
    std::unique_ptr<BiasController> bias_controller;
    std::unique_ptr<SensorsController> sensors_controller;
    std::unique_ptr<PressureSensorsController> pressure_sensors_controller;
    std::unique_ptr<ApdSensorsController> apd_sensors_controller;
    std::unique_ptr<PortConnectionMonitorController> port_connection_monitor_controller;
    std::unique_ptr<HwLockoutController> hw_lockout_controller;
    std::unique_ptr<IlluminationController> illumination_controller;
    std::unique_ptr<OptomechController> optomech_controller;
    std::unique_ptr<ImageTemplateController> image_template_controller;
    std::unique_ptr<ApdController> apd_controller;
    std::unique_ptr<BarcodeController> barcode_controller;
};
SubControllers make_sub_controllers(bool simulated, int hardware_version, double v_low,
                                    double v_high, const InstrumentHardware& hardware);

}  // namespace acquire
