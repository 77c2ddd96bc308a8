// The instrument controller: connection to the boards, the hardware
// configuration, the twelve sub-controllers, the routines and the simulated
// instrument's settings. The shell builds it and calls its start-up steps in
// this order:
//   initiate_instrument_connections_and_configure_boards, load_hw_config_file,
//   init_sw_tools, init_hardware_controllers, check_hardware_initialization,
//   initialize_for_connected_instrument, print_hardware_initialization_report,
//   print_instrument_info, init_routines, then initialize_instrument_hardware_state
//   (instrument connected) or missing_hw_list (not connected).
// Everything here runs on the GUI thread unless said otherwise; the state is
// fixed once start-up is over and may then be read from any thread.
#pragma once

#include "acquire/board_controllers.h"
#include "acquire/lumo_host.h"
#include "acquire/routines.h"
#include "acquire/sub_controllers.h"
#include "vantorel/mold_id.h"
#include "vantorel/util/serial_port.h"
#include "vantorel/util/util_serial.h"
#include "vantorel/util_file_io_hw_config.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace acquire {

class AcquisitionController;

// Hardware version of the simulated instrument unless "--mock-hw N" asks for another.
inline constexpr int kDefaultMockHardwareVersion = 10;

// The hardware configuration cannot be used: the box's title and message.
class HwConfigFileError : public std::runtime_error {
  public:
    HwConfigFileError(std::string title, std::string message)
        : std::runtime_error(message), title_(std::move(title)), message_(std::move(message)) {}
    const std::string& title() const { return title_; }
    const std::string& message() const { return message_; }

  private:
    std::string title_;
    std::string message_;
};

// N of "--mock-hw N" (or "--mock-hw=N") on the command line; nothing when
// absent or not a whole number (with a console line for the latter).
std::optional<int> mock_hw_version_from_args(const std::vector<std::string>& exec_args);

// The fault names of a loaded configuration for the instrument, in the order
// the shell shows them: "Laser Calibration Error" (fluorescence instruments
// without a complete laser calibration), "Optical Config Error" (without
// filter or dichroic sets), "APD Calibration Error" (a photodiode without
// calibration, or with the reader's placeholder fit), "Instrument Number
// Mismatch" (the file names another instrument).
std::vector<std::string> hw_config_faults(const vantorel::util_file_io::HwConfig& config,
                                          int hardware_version, int instrument_number);

// The committed configuration of the simulated instrument (instrument 0).
std::string simulated_hw_config_source();

class InstrumentController {
  public:
    InstrumentController(LumoHost& host, bool simulated);
    ~InstrumentController();
    InstrumentController(const InstrumentController&) = delete;
    InstrumentController& operator=(const InstrumentController&) = delete;

    // ---- start-up ----------------------------------------------------------------
    // Connects the instrument: with the simulated instrument it is first
    // configured for hardware version 10 (or "--mock-hw N") and instrument 0;
    // then the boards are enumerated and configured
    // (util_hw::enumerate_and_configure_hardware, the host's time-out
    // callback), which also reads serial number and hardware version; then
    // the serial devices are found: the pressure controller, the stepper
    // board up to version 2 (with its start-up defaults), the lasers and the
    // barcode scanner. Gives 0, or -1 when the enumeration failed (a board
    // timed out, a library error, an unknown board): the instrument cannot
    // be used and the shell closes. A platform without the board library
    // leaves it not connected (0) and looks for no serial device.
    int initiate_instrument_connections_and_configure_boards(
        bool verbose, const std::vector<std::string>& exec_args);
    // Loads the instrument's hardware configuration (with the simulated
    // instrument, its committed one is first copied into the reference files
    // when none is found) and gives the fault names. Throws HwConfigFileError
    // when no file is found or it cannot be read.
    std::vector<std::string> load_hw_config_file(bool first_time, bool verbose);
    // The shell's queue and locks, as the tools of the package use them.
    void init_sw_tools();
    // Builds the sub-controllers; the bias takes the mold's voltages.
    void init_hardware_controllers(const std::optional<vantorel::SiMold>& mold, bool verbose);
    void check_hardware_initialization(bool verbose);
    void initialize_for_connected_instrument();
    void print_hardware_initialization_report();
    void print_instrument_info();
    // Builds the routines; they start acquisitions through `acquisition`,
    // which must outlive them.
    void init_routines(AcquisitionController& acquisition);
    // (ignore laser safety, cartridge engaged).
    std::pair<bool, bool> initialize_instrument_hardware_state();
    // The required hardware that is missing, one per line; empty when none is.
    std::string missing_hw_list() const;

    // ---- state -------------------------------------------------------------------
    bool simulated() const { return simulated_; }
    int hardware_version() const { return hardware_version_; }
    bool instrument_connected() const { return instrument_connected_; }
    int instrument_number() const { return instrument_number_; }
    // One flag per fluorescence channel FL1 to FL3.
    const std::array<bool, 3>& fluor_config() const { return fluor_config_; }
    const std::map<std::string, bool>& hardware_init_list() const { return hardware_init_list_; }
    // A copy of the loaded configuration (any thread).
    vantorel::util_file_io::HwConfig hw_config_dict() const;
    // Replaces the configuration in memory (after an edit that was saved).
    void set_hw_config_dict(vantorel::util_file_io::HwConfig config);
    const std::string& hw_config_filename() const { return hw_config_filename_; }

    AdcController adc_controller;
    DioController dio_controller;

    // ---- serial devices found at connection (fixed afterwards) --------------------
    // The pressure controller's port, or nothing (then alicat_port_message
    // says why).
    const vantorel::serial::PortPtr& alicat_ser() const { return alicat_ser_; }
    const std::string& alicat_port_message() const { return alicat_port_message_; }
    // The stepper board's port (hardware version 2 and below), or nothing.
    const vantorel::serial::PortPtr& AA_ser() const { return AA_ser_; }
    // The lasers' ports with their makers (hardware version 10 and up).
    const vantorel::util_serial::LaserPorts& lasers() const { return lasers_; }

    // ---- sub-controllers (after init_hardware_controllers; throw std::logic_error before)
    FluidPortsController& fluid_ports_controller() const;
    BiasController& bias_controller() const;
    BiasController& bias() const { return bias_controller(); }
    SensorsController& sensors_controller() const;
    PressureSensorsController& pressure_sensors_controller() const;
    ApdSensorsController& apd_sensors_controller() const;
    PortConnectionMonitorController& port_connection_monitor_controller() const;
    HwLockoutController& hw_lockout_controller() const;
    IlluminationController& illumination_controller() const;
    OptomechController& optomech_controller() const;
    ImageTemplateController& image_template_controller() const;
    ApdController& apd_controller() const;
    BarcodeController& barcode_controller() const;
    // Puts other optics controllers in (tests: scripted ones); after
    // init_hardware_controllers.
    void replace_optics_controllers(std::unique_ptr<IlluminationController> illumination,
                                    std::unique_ptr<OptomechController> optomech,
                                    std::unique_ptr<ImageTemplateController> image_template,
                                    std::unique_ptr<ApdController> apd);

    // ---- routines (after init_routines; throw std::logic_error before) ----------
    Routines& routines() const;
    CartridgePrimeRoutine& cartridge_prime_routine() const;
    EndRunRoutine& end_run_routine() const;
    // Interrupts every running routine, waits a short while for each, and
    // drops them. The shell calls it before it destroys the acquisition
    // controller that the routines use (the destructor does it too).
    void end_routines();
    // Cancels every running routine; with `cancel_with_end_run`, a cancelled
    // routine is followed by the end of the run.
    void autoCancel(bool cancel_with_end_run = true);

    // The simulated instrument's hardware version and scanned channel count
    // (4 in fluorescence mode, else 1); nothing without the simulated library.
    void configure_mock_instrument(int hardware_version, int num_channels);

    // The pressure controller's serial settings as last read from it (empty
    // before the first read). GUI thread.
    vantorel::util_serial::PressureControllerSettings alicat_params_dict;

    // The fill routine of the running run, as recorded in the database.
    // GUI thread only (set and read by the routines' database steps).
    std::optional<std::int64_t> current_fill_routine_id;

    LumoHost& host() const { return host_; }
    // The sub-controllers themselves, for tests that put doubles in their place.
    SubControllers& sub_controllers_for_tests() { return controllers_; }

    // ---- DC baseline against laser power (service calibration) ------------
    // The DC levels per delivered laser power (rows: VUZU, FL1 to FL3) and
    // the powers (mW), with `acq_time` seconds per measurement. Stand-ins:
    // a console line and no data.
    using DcVsLaser = std::pair<std::vector<std::vector<double>>, std::vector<double>>;
    DcVsLaser collect_measured_dc_vs_laser_power(const std::string& folder, double acq_time,
                                                 const std::string& file_prefix);
    void process_dc_baseline_data(const std::string& folder, bool remove_transits,
                                  const DcVsLaser& data, const std::string& file_prefix, bool plot);

  private:
    template <class T>
    T& need(const std::unique_ptr<T>& p, const char* name) const;
    void find_serial_devices(bool verbose);
    // The stage, lasers and light outputs of a fluorescence instrument.
    OpticsHardware make_optics_hardware();

    LumoHost& host_;
    const bool simulated_;
    int hardware_version_ = 0;
    int instrument_number_ = 0;
    int serial_number_ = 0;
    bool instrument_connected_ = false;
    std::array<bool, 3> fluor_config_{false, false, false};
    std::map<std::string, bool> hardware_init_list_;
    std::string connection_error_;
    vantorel::serial::PortPtr alicat_ser_;
    std::string alicat_port_message_;
    vantorel::serial::PortPtr AA_ser_;
    vantorel::util_serial::LaserPorts lasers_;
    vantorel::serial::PortPtr barcode_ser_;
    mutable std::mutex hw_config_mutex_;
    vantorel::util_file_io::HwConfig hw_config_dict_ = vantorel::util_file_io::HwConfig::object();
    std::string hw_config_filename_;
    bool sw_tools_ready_ = false;
    SubControllers controllers_;
    std::unique_ptr<Routines> routines_;
};

}  // namespace acquire
