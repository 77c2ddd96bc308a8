#include "acquire/sub_controllers.h"

#include "vantorel/util/console.h"
#include "vantorel/util/util_hw_params.h"

#include <fmt/format.h>

namespace acquire {

using vantorel::console::print;

void stand_in_call(std::string_view controller, std::string_view method, int issue) {
    print(fmt::format("{}.{}: stand-in until issue {}", controller, method, issue));
}

// ---- bias ------------------------------------------------------------------------

SimpleBiasController::SimpleBiasController(bool simulated, double v_low, double v_high)
    : simulated_(simulated), v_low_(v_low), v_high_(v_high), biasON_(simulated) {}

void SimpleBiasController::set_voltages(double v_low, double v_high) {
    v_low_ = v_low;
    v_high_ = v_high;
}

void SimpleBiasController::set_bias() {
    if (!simulated_) {
        stand_in_call("bias_controller", "set_bias", 39);
        return;
    }
    biasON_ = true;
    print(fmt::format("Bias on: v_low {:.3f} V, v_high {:.3f} V", v_low_.load(), v_high_.load()));
}

void SimpleBiasController::stop_bias() {
    if (!simulated_) stand_in_call("bias_controller", "stop_bias", 39);
    biasON_ = false;
    if (simulated_) print("Bias off.");
}

// ---- stand-ins ---------------------------------------------------------------------

namespace {

class FluidPortsStandIn final : public FluidPortsController {
  public:
    explicit FluidPortsStandIn(bool simulated) : simulated_(simulated) {}
    void set_port_w_display_blocking(int) override { call("set_port_w_display_blocking"); }
    std::vector<double> pressureValues() override {
        call("pressureValues");
        return pressures_;
    }
    void set_measurement_pressures(const std::vector<double>& pressures) override {
        call("set_measurement_pressures");
        pressures_ = pressures;
    }
    void close_all_manifold_valves() override { call("close_all_manifold_valves"); }
    void close_all_pinch_valves() override { call("close_all_pinch_valves"); }
    double test_house_pressure() override {
        call("test_house_pressure");
        return simulated_ ? vantorel::util_hw_params::set_pressure_for_supply_test : 0.0;
    }

  private:
    static void call(std::string_view m) { stand_in_call("fluid_ports_controller", m, 39); }
    bool simulated_;
    std::vector<double> pressures_ = std::vector<double>(7, 0.0);
};

class SensorsStandIn final : public SensorsController {
  public:
    void start_measuring() override { stand_in_call("sensors_controller", "start_measuring", 39); }
    void stop_measuring() override { stand_in_call("sensors_controller", "stop_measuring", 39); }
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
    static void call(std::string_view m) { stand_in_call("pressure_sensors_controller", m, 39); }
};

class ApdSensorsStandIn final : public ApdSensorsController {
  public:
    void start_measuring() override {
        stand_in_call("apd_sensors_controller", "start_measuring", 40);
    }
    void stop_measuring() override {
        stand_in_call("apd_sensors_controller", "stop_measuring", 40);
    }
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
    static void call(std::string_view m) {
        stand_in_call("port_connection_monitor_controller", m, 41);
    }
};

class HwLockoutStandIn final : public HwLockoutController {
  public:
    explicit HwLockoutStandIn(bool simulated) : simulated_(simulated) {}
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
    static void call(std::string_view m) { stand_in_call("hw_lockout_controller", m, 39); }
    bool simulated_;
};

class IlluminationStandIn final : public IlluminationController {
  public:
    explicit IlluminationStandIn(int lasers) : lasers_(lasers) {}
    int number_of_lasers() const override { return lasers_; }
    void laser_off(int) override { call("laser_off"); }
    void top_illumination_off() override { call("top_illumination_off"); }
    void back_illumination_off() override { call("back_illumination_off"); }

  private:
    static void call(std::string_view m) { stand_in_call("illumination_controller", m, 40); }
    int lasers_;
};

class OptomechStandIn final : public OptomechController {
  public:
    void clean_up_optomech() override {
        stand_in_call("optomech_controller", "clean_up_optomech", 40);
    }
    std::array<int, 3> get_total_displacement() override {
        stand_in_call("optomech_controller", "get_total_displacement", 40);
        return {0, 0, 0};
    }
};

class ImageTemplateStandIn final : public ImageTemplateController {
  public:
    void set_up_for_template_this_cartridge() override {
        stand_in_call("image_template_controller", "set_up_for_template_this_cartridge", 41);
    }
};

class ApdStandIn final : public ApdController {
  public:
    void apd_set_bias(int, double) override { stand_in_call("apd_controller", "apd_set_bias", 40); }
    std::array<double, 3> get_apd_gains() override {
        stand_in_call("apd_controller", "get_apd_gains", 40);
        return {1.0, 1.0, 1.0};
    }
};

}  // namespace

SubControllers make_sub_controllers(bool simulated, int hardware_version, double v_low,
                                    double v_high) {
    SubControllers s;
    s.fluid_ports_controller = std::make_unique<FluidPortsStandIn>(simulated);
    s.bias_controller = std::make_unique<SimpleBiasController>(simulated, v_low, v_high);
    s.sensors_controller = std::make_unique<SensorsStandIn>();
    s.pressure_sensors_controller = std::make_unique<PressureSensorsStandIn>();
    s.apd_sensors_controller = std::make_unique<ApdSensorsStandIn>();
    s.port_connection_monitor_controller = std::make_unique<PortMonitorsStandIn>();
    s.hw_lockout_controller = std::make_unique<HwLockoutStandIn>(simulated);
    s.illumination_controller =
        std::make_unique<IlluminationStandIn>(hardware_version >= 10 ? 1 : 0);
    s.optomech_controller = std::make_unique<OptomechStandIn>();
    s.image_template_controller = std::make_unique<ImageTemplateStandIn>();
    s.apd_controller = std::make_unique<ApdStandIn>();
    s.barcode_controller = std::make_unique<NoScannerBarcodeController>();
    return s;
}

}  // namespace acquire
