#include "acquire/sub_controllers.h"

#include "acquire/optics_controllers.h"

#include "vantorel/mold_id.h"
#include "vantorel/util/console.h"
#include "vantorel/util/util_hw_params.h"
#include "vantorel/util/util_manifold_valves.h"
#include "vantorel/util/util_pinch_valves.h"
#include "vantorel/util/util_pressure_control.h"
#include "vantorel/util/util_serial.h"

#include <fmt/format.h>

#include <regex>

namespace acquire {

using vantorel::console::print;

void stand_in_call(std::string_view controller, std::string_view method) {
    print(fmt::format("{}.{}: stand-in", controller, method));
}

// ---- bias ------------------------------------------------------------------------

SimpleBiasController::SimpleBiasController(bool simulated, double v_low, double v_high)
    : simulated_(simulated), v_low_(v_low), v_high_(v_high), biasON_(simulated) {}

// Only stores the values; nothing is switched or printed until the next set_bias.
void SimpleBiasController::set_voltages(double v_low, double v_high) {
    v_low_ = v_low;
    v_high_ = v_high;
}

// Without simulation this returns before biasON_ is touched, so the flag does not claim a bias
// that was never applied.
void SimpleBiasController::set_bias() {
    if (!simulated_) {
        stand_in_call("bias_controller", "set_bias");
        return;
    }
    biasON_ = true;
    print(fmt::format("Bias on: v_low {:.3f} V, v_high {:.3f} V", v_low_.load(), v_high_.load()));
}

void SimpleBiasController::stop_bias() {
    if (!simulated_) stand_in_call("bias_controller", "stop_bias");
    biasON_ = false;
    if (simulated_) print("Bias off.");
}

// ---- barcode scanner ---------------------------------------------------------------

std::string barcode_kind(const std::string& code) {
    namespace m = vantorel::mold_id;
    // The patterns are static because building a std::regex is costly; they are compiled on the
    // first call and reused for later scans.
    static const std::regex mold_old{std::string(m::MOLDID_REGEX_COMPLETE)};
    static const std::regex mold_new{std::string(m::NEW_MOLDID_REGEX_COMPLETE)};
    static const std::regex box_date{std::string(m::CARTRIDGE_BOX_DATE_REGEX_COMPLETE)};
    // regex_match needs the whole code to fit, so a valid mold ID with extra characters around it
    // is not accepted as one. Mold patterns are tried first, so a code that fits both a mold and
    // the box date pattern is reported as "Mold ID".
    if (std::regex_match(code, mold_new) || std::regex_match(code, mold_old)) return "Mold ID";
    if (std::regex_match(code, box_date)) return "Box Date";
    return "Other";
}

std::optional<std::string> SerialBarcodeController::barcode_ser() const {
    if (!port_) return std::nullopt;
    return port_->name();
}

BarcodeRead SerialBarcodeController::check_and_parse_barcode_scanner() {
    const auto text = vantorel::util_serial::read_barcode(port_.get());
    // No text and empty text both give a default BarcodeRead, so an idle scanner is not reported
    // as a code of kind "Other".
    if (!text || text->empty()) return {};
    return {barcode_kind(*text), *text};
}

// ---- fluid ports ---------------------------------------------------------------------

DriverFluidPortsController::DriverFluidPortsController(vantorel::DioControllerInterface& dio,
                                                       int hardware_version,
                                                       vantorel::serial::PortPtr alicat_ser)
    : dio_(dio), hardware_version_(hardware_version), alicat_ser_(std::move(alicat_ser)) {}

void DriverFluidPortsController::set_port_w_display_blocking(int) {
    stand_in_call("fluid_ports_controller", "set_port_w_display_blocking");
}

// Returns a copy, taken under the lock, of what set_measurement_pressures last stored. These are
// the requested values, not readings from a sensor.
std::vector<double> DriverFluidPortsController::pressureValues() {
    stand_in_call("fluid_ports_controller", "pressureValues");
    std::lock_guard lock(mutex_);
    return pressures_;
}

// Stores the values for pressureValues to hand back; no pressure is driven from here. The lock
// keeps a reader on another thread from copying the vector while it is replaced.
void DriverFluidPortsController::set_measurement_pressures(const std::vector<double>& pressures) {
    stand_in_call("fluid_ports_controller", "set_measurement_pressures");
    std::lock_guard lock(mutex_);
    pressures_ = pressures;
}

// Neither a missing board nor a std::exception from the driver reaches the caller; both end as a
// console line. A normal return is therefore no proof that the valves have closed.
void DriverFluidPortsController::close_all_manifold_valves() {
    if (!dio_.initialized()) {
        print("close_all_manifold_valves: no DIO board, nothing switched.");
        return;
    }
    try {
        vantorel::util_manifold_valves::close_all_manifold_valves(dio_, hardware_version_);
    } catch (const std::exception& e) {
        vantorel::console::aa_error(fmt::format("close_all_manifold_valves: {}", e.what()));
    }
}

// Follows the same rules as close_all_manifold_valves, so a failure in one does not keep a caller
// from going on to the other.
void DriverFluidPortsController::close_all_pinch_valves() {
    if (!dio_.initialized()) {
        print("close_all_pinch_valves: no DIO board, nothing switched.");
        return;
    }
    try {
        vantorel::util_pinch_valves::close_all_pinch(dio_, hardware_version_);
    } catch (const std::exception& e) {
        vantorel::console::aa_error(fmt::format("close_all_pinch_valves: {}", e.what()));
    }
}

// Needs both the DIO board and the pressure controller's port. With either missing it returns 0.0,
// which a caller cannot tell from a measured zero except by the console line.
double DriverFluidPortsController::test_house_pressure() {
    if (!dio_.initialized() || !alicat_ser_) {
        // When both are missing, the message names only the pressure controller.
        print(fmt::format("test_house_pressure: no {}; no pressure measured.",
                          !alicat_ser_ ? "pressure controller" : "DIO board"));
        return 0.0;
    }
    // No try block here, unlike the valve methods: an exception from the measurement goes on to
    // the caller.
    return vantorel::util_pressure_control::test_house_pressure(dio_, *alicat_ser_);
}

// ---- stand-ins ---------------------------------------------------------------------

namespace {

class SensorsStandIn final : public SensorsController {
  public:
    void start_measuring() override { stand_in_call("sensors_controller", "start_measuring"); }
    void stop_measuring() override { stand_in_call("sensors_controller", "stop_measuring"); }
};

class PressureSensorsStandIn final : public PressureSensorsController {
  public:
    bool pressure_sensing_enabled() const override { return false; }
    void start_measuring() override { call("start_measuring"); }
    void stop_measuring() override { call("stop_measuring"); }
    void plot_pressure_sensing_vectors() override { call("plot_pressure_sensing_vectors"); }
    void reset_reference_pressure_snapshot() override { call("reset_reference_pressure_snapshot"); }
    void update_reference_pressure_snapshot() override {
        call("update_reference_pressure_snapshot");
    }

  private:
    static void call(std::string_view m) { stand_in_call("pressure_sensors_controller", m); }
};

class ApdSensorsStandIn final : public ApdSensorsController {
  public:
    void start_measuring() override { stand_in_call("apd_sensors_controller", "start_measuring"); }
    void stop_measuring() override { stand_in_call("apd_sensors_controller", "stop_measuring"); }
};

class PortMonitorsStandIn final : public PortConnectionMonitorController {
  public:
    // The stand-in never raises an alarm.
    void start_port_connection_monitors(bool, bool) override {
        call("start_port_connection_monitors");
    }
    void stop_port_connection_monitors(bool) override { call("stop_port_connection_monitors"); }
    void pause_port_connection_monitors(bool) override { call("pause_port_connection_monitors"); }
    void snapshot_port_connection_monitors() override { call("snapshot_port_connection_monitors"); }

  private:
    static void call(std::string_view m) { stand_in_call("port_connection_monitor_controller", m); }
};

// Answers the interlock questions by mode: in simulation both checks pass with an empty reason, on
// an instrument both refuse with a text that says why. Refusing is the cautious answer, because
// nothing here reads the real interlocks.
class HwLockoutStandIn final : public HwLockoutController {
  public:
    explicit HwLockoutStandIn(bool simulated) : simulated_(simulated) {}
    // The argument is ignored, so the answer is the same for each cartridge interface asked about.
    Check is_fluid_safe(const std::optional<std::string>&) override {
        call("is_fluid_safe");
        if (simulated_) return {true, ""};
        return {false, "The cartridge interface cannot be checked on this instrument yet."};
    }
    Check is_laser_safe() override {
        call("is_laser_safe");
        if (simulated_) return {true, ""};
        return {false, "The laser interlock cannot be checked on this instrument yet."};
    }
    void start_lockout_status_checker() override { call("start_lockout_status_checker"); }
    void disable_motor_power() override { call("disable_motor_power"); }

  private:
    static void call(std::string_view m) { stand_in_call("hw_lockout_controller", m); }
    bool simulated_;
};

}  // namespace

// Fills the set for one instrument. Only the bias controller, the lockout controller and the
// camera choice depend on simulated; the fluid ports controller gets the same hardware in both
// modes and checks for itself what is present.
SubControllers make_sub_controllers(bool simulated, int hardware_version, double v_low,
                                    double v_high, const InstrumentHardware& hardware) {
    SubControllers s;
    s.fluid_ports_controller = std::make_unique<DriverFluidPortsController>(
        hardware.dio, hardware_version, hardware.alicat_ser);
    s.bias_controller = std::make_unique<SimpleBiasController>(simulated, v_low, v_high);
    s.sensors_controller = std::make_unique<SensorsStandIn>();
    s.pressure_sensors_controller = std::make_unique<PressureSensorsStandIn>();
    s.apd_sensors_controller = std::make_unique<ApdSensorsStandIn>();
    s.port_connection_monitor_controller = std::make_unique<PortMonitorsStandIn>();
    s.hw_lockout_controller = std::make_unique<HwLockoutStandIn>(simulated);
    // A camera is opened only from hardware version 10 on: version 9 passes an empty pointer,
    // version 10 passes the result of open_camera. Without hardware.optics, a default
    // OpticsHardware is used instead.
    auto optics = make_optics_controllers(
        hardware.number_of_lasers,
        hardware_version >= 10 ? open_camera(simulated) : std::shared_ptr<vantorel::FluorCam>(), 1,
        hardware.optics ? *hardware.optics : OpticsHardware{});
    // The four optics controllers are built by one call and then moved out one by one, so the
    // local optics must not be used for them afterwards.
    s.illumination_controller = std::move(optics.illumination_controller);
    s.optomech_controller = std::move(optics.optomech_controller);
    s.image_template_controller = std::move(optics.image_template_controller);
    s.apd_controller = std::move(optics.apd_controller);
    s.barcode_controller = std::make_unique<SerialBarcodeController>(hardware.barcode_ser);
    return s;
}

}  // namespace acquire
