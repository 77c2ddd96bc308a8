// The instrument controller's twelve sub-controllers, each an interface with
// the operations the shell's commands call. Built here: the bias controller,
// the barcode controller (on the scanner's serial port) and the fluid ports'
// valve closing and house-pressure test (on the DIO board and the pressure
// controller's port); the illumination, optomech, image-template and APD
// controllers are built in optics_controllers.h. The rest (port selection
// and pressures of the fluid ports, sensors, pressure sensors, APD sensors,
// hardware lockout, port-connection monitors) are stand-ins that print one
// line per call and answer harmlessly.
// Checks give (passed, message). A failure whose message is empty has been
// shown to the operator already (its own box); callers show the others.
#pragma once

#include "vantorel/util/h5.h"
#include "vantorel/util/hw_interfaces.h"
#include "vantorel/util/serial_port.h"

#include <array>
#include <atomic>
#include <map>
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
    // The stops of the safety paths (EM stop, close, mode change); a failure
    // throws std::runtime_error with its message.
    virtual void laser_off(int laser_index) = 0;
    virtual void top_illumination_off() = 0;
    virtual void back_illumination_off() = 0;

    // ---- camera, light and laser commands (see optics_controllers.h) --------
    // The defaults answer as an instrument without lights or lasers would.
    // Switching gives (success, message); a failure leaves the state as it was.
    // "ON" or "OFF".
    virtual std::string top_illumination_state() { return "OFF"; }
    virtual std::string excitation_illumination_state(int /*laser_index*/) { return "OFF"; }
    virtual double laser_wavelength(int laser_index) {
        return laser_index == 1 ? 561.0 : laser_index == 2 ? 637.0 : 488.0;
    }
    virtual Check top_illumination_turn_on_set() { return {true, ""}; }
    virtual Check top_illumination_turn_on_set_with_value(double /*volts*/) { return {true, ""}; }
    virtual Check top_illumination_turn_off() {
        top_illumination_off();
        return {true, ""};
    }
    virtual Check back_illumination_on() { return {true, ""}; }
    virtual Check back_illumination_turn_off() {
        back_illumination_off();
        return {true, ""};
    }
    // The set voltage of the top light (its entry), V.
    virtual double top_illumination_voltage_entry_float() { return 0.0; }
    virtual void set_top_illumination_voltage_entry_float(double /*volts*/) {}
    virtual Check excitation_illumination_turn_on_set_commanded(int /*laser_index*/) {
        return {true, ""};
    }
    virtual Check excitation_illumination_turn_on_set_delivered_to_entry_value(
        int /*laser_index*/) {
        return {true, ""};
    }
    // Off, with its controls updated.
    virtual Check excitation_illumination_turn_off_update_ui(int laser_index) {
        laser_off(laser_index);
        return {true, ""};
    }
    // The lasers' delivered-power entries (mW), laser 0 first.
    virtual std::vector<double> laser_power_entries() { return {}; }
    virtual void set_laser_power_entries(const std::vector<double>& /*mw*/) {}
    virtual void configure_for_default_imaging(bool /*include_top_illumination*/) {}
    virtual void configure_for_laser_on_nc() {}
    virtual void run_power_calibration(int /*laser_index*/) {}
    virtual void measure_laser_eq_time() {}
};

class OptomechController {
  public:
    virtual ~OptomechController() = default;
    virtual void clean_up_optomech() = 0;
    // The stage's displacement from home, microsteps per axis (x, y, z).
    virtual std::array<int, 3> get_total_displacement() = 0;

    // ---- camera, stage and alignment (see optics_controllers.h) ------------
    // Long operations take the sequence's cancel flag (may be null) and may
    // end early when it is set. Results are (success, message).
    struct Focus {
        bool success = false;
        std::string message;
        double dz = 0.0;
    };
    struct LaserSpot {
        bool success = false;
        std::string message;
        std::array<double, 2> xy{0.0, 0.0};
    };
    using Cancel = const std::atomic<bool>*;

    // A new image (taken with `exposure_us`, or the controller's exposure),
    // kept as the current image; nothing when the camera gives none.
    virtual std::optional<vantorel::h5::NDArray> get_image_wrapper(
        std::optional<int> exposure_us = std::nullopt) = 0;
    virtual std::optional<vantorel::h5::NDArray> current_image_data() = 0;
    virtual void set_current_image_data(const vantorel::h5::NDArray& image) = 0;
    virtual std::optional<int> get_color_channel_from_wavelength(double nm) = 0;
    // Exposure of ordinary images, microseconds.
    virtual double camera_int_time_float() = 0;
    virtual void set_camera_int_time_float(double us) = 0;
    // The camera's shortest and longest exposure, microseconds.
    virtual std::pair<int, int> exposure_time_range() = 0;
    virtual void reset_camera_connection() = 0;
    virtual void set_verbose(bool on) = 0;

    virtual std::array<int, 2> excitation_xy() = 0;
    virtual void update_excitation_xy(std::array<int, 2> xy) = 0;
    virtual void hw_config_file_update_excitation_XY() = 0;
    virtual void copy_last_centroid_to_excitation_xy() = 0;
    // The detection XY (image pixels), set only from a measured laser
    // centroid; nothing before the first copy.
    virtual std::optional<std::array<int, 2>> detection_xy() = 0;
    virtual void copy_last_centroid_to_detection_xy() = 0;
    virtual std::array<int, 2> electrode_excitation_xy() = 0;
    virtual void set_electrode_excitation_xy(std::array<int, 2> xy) = 0;
    virtual void set_electrode_excitation_xy_list(const std::vector<std::array<int, 2>>& xys) = 0;
    virtual std::array<int, 3> electrode_center_position() = 0;
    virtual void update_electrode_center_position_global() = 0;

    virtual Focus find_focus(bool coarse, bool medium, bool fine, bool use_roi,
                             bool change_illumination, Cancel cancel) = 0;
    virtual Check move_up_to_find_electrode_edge(Cancel cancel) = 0;
    virtual Check find_electrode_reference_here_and_center() = 0;
    virtual Check spiral_find_electrode_reference_and_center(Cancel cancel) = 0;
    virtual void move_nc_to_electrode_reference(bool move_y, bool force_z_override) = 0;
    virtual void move_electrode_reference_to_electrode_center() = 0;
    virtual void map_focus_plane_from_electrode_reference() = 0;
    // True when the plane was mapped.
    virtual bool map_focus_plane_from_centered_electrode_reference() = 0;
    virtual void jump_to_focus_plane_this_xy() = 0;
    virtual Check move_to_last_saved_electrode_position() = 0;
    virtual void move_nc_to_image_center() = 0;
    virtual void go_nc_from_electrode() = 0;
    virtual void go_down_from_electrode_before_nc_finding() = 0;
    virtual Check move_nc_to_excitation_xy(Cancel cancel) = 0;
    // Stage moves give (success, message).
    virtual Check move_last_pick_xy_to_excitation_xy(std::array<int, 2> pick_xy) = 0;
    virtual Check move_xyz_wrapper(std::array<int, 3> dxyz_requested) = 0;
    virtual Check move_to_xyz_wrt_global(std::array<int, 3> xyz, bool force_z_override) = 0;
    virtual Check go_mcl_home() = 0;
    virtual Check go_mcl_ship_position() = 0;
    virtual Check go_nc_from_home_rough() = 0;
    virtual void check_each_laser_position_and_average() = 0;
    virtual void check_laser_position_near_nc() = 0;
    virtual LaserSpot check_one_laser_position(int laser_index) = 0;
    virtual void collect_z_stack(int laser_index) = 0;
    virtual void beamsize_quantification(int laser_index, bool show_plots, bool save_plots,
                                         bool verbose) = 0;
    // Automatic z correction within the mapped focal plane.
    std::atomic<bool> stay_in_focus_plane_bool{false};
};

class ImageTemplateController {
  public:
    virtual ~ImageTemplateController() = default;
    virtual void set_up_for_template_this_cartridge() = 0;

    // ---- constriction templates (see optics_controllers.h) ------------------
    virtual vantorel::h5::NDArray load_nc_template(const std::string& path) = 0;
    // The current template and its file (nothing: held only in memory).
    virtual void update_nc_template(const vantorel::h5::NDArray& tmpl,
                                    const std::optional<std::string>& fname) = 0;
    virtual std::optional<vantorel::h5::NDArray> nc_template() = 0;
    virtual std::optional<std::string> nc_template_fname() = 0;
    virtual vantorel::h5::NDArray make_nc_template_from_image(const vantorel::h5::NDArray& image,
                                                              std::array<int, 2> xy) = 0;
    virtual void save_NC_template(const vantorel::h5::NDArray& tmpl, const std::string& fname,
                                  const std::optional<std::string>& mold_id) = 0;
    // Loads the mold's template as the current one and gives its file, or
    // nothing when the mold has none.
    virtual std::optional<std::string> load_nc_template_from_moldID(const std::string& mold_id) = 0;
    // The constriction's (x, y) and correlation in the image.
    virtual std::array<double, 3> get_nc_xycc_from_image(const vantorel::h5::NDArray& image) = 0;
    virtual bool put_nc_in_image(const std::atomic<bool>* cancel) = 0;
    std::atomic<bool> do_planar_mapping_bool{false};
};

class ApdController {
  public:
    virtual ~ApdController() = default;
    virtual void apd_set_bias(int da_chan, double volts) = 0;
    // The photodiodes' gains, FL1 to FL3.
    virtual std::array<double, 3> get_apd_gains() = 0;

    // ---- service calibrations (see optics_controllers.h) ---------------------
    // The scan as (key, value) pairs, in the order they are written.
    virtual std::vector<std::pair<std::string, vantorel::h5::Value>> run_apd_gain_scan() = 0;
    // One row of fit parameters per channel.
    virtual std::vector<std::vector<double>> fit_and_plot_apd_dict(
        const std::vector<std::pair<std::string, vantorel::h5::Value>>& scan) = 0;
    // Photodiode 1 to 3.
    virtual double relative_gain_max(int apd) = 0;
    virtual void apdx_gain_set(int channel, double gain) = 0;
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
// outputs are not driven yet and the bias stays off.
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
// the measurement pressures are stand-ins.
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

// Console line of a stand-in's call: "<controller>.<method>: stand-in".
void stand_in_call(std::string_view controller, std::string_view method);

// What the sub-controllers are built on: the DIO board and the serial devices
// found at connection.
struct OpticsHardware;  // optics_hardware.h
struct InstrumentHardware {
    vantorel::DioControllerInterface& dio;
    vantorel::serial::PortPtr alicat_ser;
    vantorel::serial::PortPtr barcode_ser;
    int number_of_lasers = 0;
    // The stage, lasers and light outputs (nothing: none of them).
    const OpticsHardware* optics = nullptr;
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
