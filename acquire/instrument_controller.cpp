/*
 * Brings an instrument up and holds what drives it. Connecting finds the boards and serial devices
 * and settles the hardware version and instrument number; the configuration file is chosen by that
 * number, and the sub-controllers and routines are built from the results. The steps therefore
 * have to run in this order, and an accessor throws until the step that makes its object has run.
 * What was found is collected in hardware_init_list_, which feeds the reports and the
 * missing-hardware text. A simulated instrument takes the same path, with its version read from
 * the command line and a mock model answering for the hardware.
 */
#include "acquire/instrument_controller.h"

#include "acquire/acquisition_controller.h"
#include "acquire/constants.h"
#include "acquire/optics_hardware.h"
#include "daq_wrapper/daq_mock/mock_instrument_model.h"
#include "daq_wrapper/daq_wrapper.h"
#include "vantorel/RefFiles.h"
#include "vantorel/controller/vt_db_controller.h"
#include "vantorel/util/console.h"
#include "vantorel/util/util_hw.h"
#include "vantorel/util/util_hw_params.h"
#include "vantorel/util/util_laser_coherent.h"
#include "vantorel/util/util_laser_oxxius.h"
#include "vantorel/util/util_mclmd.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace acquire {

namespace fs = std::filesystem;
namespace daqw = vantorel::daq_wrapper;
namespace hw = vantorel::util_hw_params;
namespace io = vantorel::util_file_io;
using io::HwConfig;
using vantorel::console::print;

// ---- helpers ---------------------------------------------------------------------------

std::optional<int> mock_hw_version_from_args(const std::vector<std::string>& exec_args) {
    // Accepts both "--mock-hw 10" and "--mock-hw=10". The first occurrence decides: whether its
    // value is good or bad, later ones are not looked at.
    constexpr std::string_view flag = "--mock-hw";
    for (size_t i = 0; i < exec_args.size(); ++i) {
        std::string value;
        const std::string& a = exec_args[i];
        if (a == flag) {
            if (i + 1 >= exec_args.size()) {
                print("--mock-hw needs a hardware version; using the default.");
                return std::nullopt;
            }
            value = exec_args[i + 1];
        } else if (a.rfind(std::string(flag) + "=", 0) == 0) {
            // Skips the flag and the equals sign, so "--mock-hw=10" leaves "10". With nothing
            // after the sign the value is empty, stoi throws, and the message below is printed.
            value = a.substr(flag.size() + 1);
        } else {
            continue;
        }
        try {
            size_t used = 0;
            const int v = std::stoi(value, &used);
            // stoi stops at the first character it cannot use: "10x" gives 10 with used at 2 while
            // the size is 3, so it is refused. A bad or negative number ends at the message below
            // too.
            if (used == value.size() && v >= 0) return v;
        } catch (const std::exception&) {
        }
        print(fmt::format("--mock-hw {}: not a hardware version; using the default.", value));
        return std::nullopt;
    }
    return std::nullopt;
}

namespace {

bool is_pair_of_numbers(const HwConfig& v) {
    // The size is tested before the elements are read. A missing key arrives here as a null value
    // and fails the first test.
    return v.is_array() && v.size() == 2 && v[0].is_number() && v[1].is_number();
}

// One entry with a non-empty name is enough; entries without a name do not count against the
// table.
bool names_a_filter(const HwConfig& defs) {
    if (!defs.is_object()) return false;
    for (const auto& item : defs.items())
        if (item.value().is_object() && !item.value().value("name", std::string()).empty())
            return true;
    return false;
}

}  // namespace

// Returns one text per fault, and an empty list when the configuration fits. The texts are more
// than display: load_hw_config_file searches the result for "APD Calibration Error", so a changed
// wording has to be changed there as well. Below version 10 the instrument number is the sole
// check.
std::vector<std::string> hw_config_faults(const HwConfig& config, int hardware_version,
                                          int instrument_number) {
    std::vector<std::string> faults;
    const bool fluorescence = hardware_version >= 10;
    if (fluorescence) {
        const auto cals = config.find("LASER_CALS");
        // An empty list of calibrations counts as incomplete, since the loop below would otherwise
        // find nothing wrong with it.
        bool complete = cals != config.end() && cals->is_array() && !cals->empty();
        if (complete) {
            for (const auto& cal : *cals) {
                // The flag is only ever and-ed, so one bad laser entry is enough and a good one
                // after it cannot repair the result.
                complete = complete && cal.is_object() &&
                           is_pair_of_numbers(cal.value("m_b_meter_vs_laser", HwConfig())) &&
                           is_pair_of_numbers(cal.value("m_b_commanded_vs_meter", HwConfig()));
            }
        }
        if (!complete) faults.emplace_back("Laser Calibration Error");

        const auto flx = config.find("FLX_CHANNEL_DEFS");
        const auto dichro = config.find("DICHRO_DEFS");
        if (flx == config.end() || dichro == config.end() || !names_a_filter(*flx) ||
            !names_a_filter(*dichro))
            faults.emplace_back("Optical Config Error");

        // The reader's placeholder fits are [1, 1, 1], [2, 2, 2] and [3, 3, 3].
        bool apd_ok = true;
        // Each record is compared with its own placeholder: [2, 2, 2] is refused for APD2 but
        // would pass for APD1. All failures together give a single fault text.
        for (int k = 1; k <= 3; ++k) {
            const auto rec = config.find(fmt::format("APD{}_PARAMS_DICT", k));
            if (rec == config.end() || !rec->is_object()) {
                // Skips the rest of the turn, because there is no record to read the fit from.
                apd_ok = false;
                continue;
            }
            const HwConfig fit = rec->value("gain_to_voltage_fit_params", HwConfig());
            if (!fit.is_array() || fit.size() != 3 || fit == HwConfig::array({k, k, k}))
                apd_ok = false;
        }
        if (!apd_ok) faults.emplace_back("APD Calibration Error");
    }
    // Checked for every version. The type test comes before get<int>, so a number stored as text
    // is reported as a mismatch and never converted.
    const auto number = config.find("INSTRUMENT_NUMBER");
    if (number == config.end() || !number->is_number_integer() ||
        number->get<int>() != instrument_number)
        faults.emplace_back("Instrument Number Mismatch");
    return faults;
}

std::string simulated_hw_config_source() {
    // Number 0 is the one a simulated instrument gets when it connects, so this file's name
    // matches what load_hw_config_file looks for.
    return vantorel::RefFiles::resource_path("test/data/mock_instrument/" +
                                             io::get_hw_config_file_name(0));
}

// ---- construction --------------------------------------------------------------------

InstrumentController::InstrumentController(LumoHost& host, bool simulated)
    : adc_controller(0, simulated),
      dio_controller([this] { return adc_controller.hardware_version(); }),
      host_(host),
      simulated_(simulated) {}

InstrumentController::~InstrumentController() {
    end_routines();  // their threads end while the controllers still exist
}

// May be called early or repeatedly, as resetting an empty pointer does nothing. Afterwards
// routines() throws until init_routines is called again.
void InstrumentController::end_routines() {
    routines_.reset();
}

template <class T>
T& InstrumentController::need(const std::unique_ptr<T>& p, const char* name) const {
    // A logic_error, because reaching this means the start-up steps ran in the wrong order, not
    // that hardware is absent. The name is used in the message alone.
    if (!p) throw std::logic_error(fmt::format("{} is used before it was made", name));
    return *p;
}

// ---- connection ----------------------------------------------------------------------

namespace {

// False (with the library's text) when this platform has no board library at
// all, as opposed to a library that fails while it enumerates.
bool board_library_available(std::string& error) {
    try {
        daqw::daq().ignore_instacal();
        return true;
    } catch (const daqw::ULError& e) {
        // Any other error code shows that the library is there and answering, so the enumeration
        // goes ahead and reports its own failure.
        if (e.errorcode() != daqw::LIBRARYNOTAVAILABLE) return true;
        error = e.what();
        return false;
    }
}

}  // namespace

// Returns -1 only when the enumeration fails. Absent boards, or an absent board library, still
// give 0; callers learn of those from instrument_connected_ and missing_hw_list().
int InstrumentController::initiate_instrument_connections_and_configure_boards(
    bool verbose, const std::vector<std::string>& exec_args) {
    // Otherwise a second attempt that succeeds would still carry the first one's error into
    // missing_hw_list().
    connection_error_.clear();
    if (simulated_) {
        hardware_version_ =
            mock_hw_version_from_args(exec_args).value_or(kDefaultMockHardwareVersion);
        // Zero selects the simulated instrument's configuration file.
        instrument_number_ = 0;
        // The simulated boards and serial devices answer as this version.
        configure_mock_instrument(hardware_version_, hardware_version_ >= 10 ? 4 : 1);
    }
    // dio_controller asks adc_controller for the version through the callback given in the
    // constructor, so setting it here serves both during the enumeration.
    adc_controller.set_hardware_version(hardware_version_);

    const bool library = board_library_available(connection_error_);
    if (!library) {
        print(fmt::format("Board inventory failed: {}", connection_error_));
    } else {
        LumoHost& host = host_;
        const auto configured = vantorel::util_hw::enumerate_and_configure_hardware(
            dio_controller, adc_controller,
            [&host](const std::string& board_name) {
                host.mc_board_enumeration_timout_callback(board_name);
            },
            verbose);
        // Leaves before hardware_init_list_ is filled. missing_hw_list() treats an absent entry as
        // not found, so its text is still right after a first attempt that ends here.
        if (configured.failed()) {
            connection_error_ = "board enumeration failed";
            print("Instrument connection failed: the boards could not be enumerated.");
            return -1;
        }
        // On a real instrument the serial number doubles as the instrument number and so picks the
        // configuration file. Values the boards do not supply become 0. A simulated instrument
        // keeps what was set above.
        if (!simulated_) {
            serial_number_ = configured.serial_number.value_or(0);
            instrument_number_ = serial_number_;
            hardware_version_ = configured.hardware_version.value_or(0);
        }
    }
    // Set a second time because a real instrument's version is known only after the enumeration.
    // Without this both board controllers would go on with the earlier value.
    adc_controller.set_hardware_version(hardware_version_);

    // Any one of the three models serves as the analog output board, and the report has a single
    // entry for them.
    bool output_board = false;
    for (const char* name : {"USB-3101", "USB-3102", "USB-3104"})
        output_board = output_board || adc_controller.board_configured(name);
    hardware_init_list_[std::string(kAdcBoardName)] = adc_controller.main_board_connected();
    hardware_init_list_[std::string(kDioBoardName)] = dio_controller.initialized();
    hardware_init_list_[std::string(kAnalogOutputBoardName)] = output_board;
    hardware_init_list_[std::string(kPressureSensorBoardName)] =
        adc_controller.board_configured(hw::PRESSURE_SENSORS_BOARD_NAME);

    // From version 10 all three fluorescence channels are present, below that only the first.
    fluor_config_ = hardware_version_ >= 10 ? std::array<bool, 3>{true, true, true}
                                            : std::array<bool, 3>{true, false, false};
    if (simulated_) {
        // The mock model's own flag decides here, so a simulated instrument can report itself
        // unconnected even though its boards answered.
        const auto* mock = simulated_instrument();
        instrument_connected_ = mock ? mock->instrument_connected.load() : false;
    } else {
        instrument_connected_ =
            adc_controller.main_board_connected() && dio_controller.initialized();
    }
    // Comes last because the searches use the version and dio_controller, both of which are
    // settled above. Without the board library the serial devices are not looked for at all.
    if (library) find_serial_devices(verbose);
    return 0;
}

// Each device has its own try block, so a search that throws costs that one device and the others
// are still looked for.
void InstrumentController::find_serial_devices(bool verbose) {
    namespace us = vantorel::util_serial;
    try {
        auto [port, message] = us::get_alicat_port(dio_controller, hardware_version_, verbose);
        alicat_ser_ = std::move(port);
        // Kept on success as well as on failure, where the exception's text takes its place.
        alicat_port_message_ = std::move(message);
    } catch (const std::exception& e) {
        alicat_port_message_ = e.what();
        print(fmt::format("Pressure controller search failed: {}", e.what()));
    }
    hardware_init_list_[std::string(kPressureControllerName)] = alicat_ser_ != nullptr;

    // The stepper board belongs to versions up to 2. Later versions get no entry for it, so their
    // report does not list it as missing.
    if (hardware_version_ <= 2) {
        if (dio_controller.initialized()) {
            try {
                AA_ser_ = us::get_AA_port(dio_controller, hardware_version_);
                if (AA_ser_) us::init_AA(*AA_ser_, hardware_version_);
            } catch (const std::exception& e) {
                print(fmt::format("Stepper board start-up failed: {}", e.what()));
            }
        } else {
            print("No DIO board: the stepper board is not looked for.");
        }
        hardware_init_list_[std::string(kStepperBoardName)] = AA_ser_ != nullptr;
    }

    try {
        lasers_ = us::get_laser_ports(hardware_version_, verbose);
    } catch (const std::exception& e) {
        print(fmt::format("Laser search failed: {}", e.what()));
    }
    // Entered from version 10 on only, though the search above runs for all versions.
    if (hardware_version_ >= 10) hardware_init_list_[std::string(kLaserName)] = !lasers_.empty();

    try {
        // No report entry is made here. init_hardware_controllers adds it once the barcode
        // controller exists and can tell whether it has a scanner.
        barcode_ser_ = us::get_barcode_port(verbose);
    } catch (const std::exception& e) {
        print(fmt::format("Barcode scanner search failed: {}", e.what()));
    }
}

// The connection step asks for four channels from version 10 on and for one below that.
void InstrumentController::configure_mock_instrument(int hardware_version, int num_channels) {
    auto* mock = simulated_instrument();
    // Without a mock model there is nothing to set up, and nothing is printed.
    if (!mock) return;
    mock->config(hardware_version, num_channels);
    print(fmt::format("Simulated instrument: hardware version {}, {} channel{} scanned.",
                      hardware_version, num_channels, num_channels == 1 ? "" : "s"));
}

// ---- hardware configuration --------------------------------------------------------------

std::vector<std::string> InstrumentController::load_hw_config_file(bool first_time, bool verbose) {
    // The name is built from the instrument number, so the connection step has to come first.
    const std::string file_name = io::get_hw_config_file_name(instrument_number_);
    // A simulated instrument without a configuration file gets a copy of the sample. One that is
    // already there is used as it stands, so changes made to it survive the next start.
    if (simulated_ && !io::find_hw_config_file(file_name, false)) {
        const fs::path target = fs::path(vantorel::RefFiles::REFS_DIR()) / file_name;
        const fs::path source = simulated_hw_config_source();
        // With an error code these calls report failure instead of throwing. If the folder cannot
        // be made, the copy fails as well, and its result is what ec holds when it is tested. A
        // failed copy is just printed, as the load below throws if there is still no file.
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        fs::copy_file(source, target, fs::copy_options::skip_existing, ec);
        if (ec) {
            print(fmt::format("Could not copy the simulated instrument's configuration {}: {}",
                              source.string(), ec.message()));
        } else {
            print(fmt::format("Simulated instrument's hardware configuration copied to {}",
                              target.string()));
        }
    }

    const io::HwConfigLoad load =
        io::load_hw_config_file(instrument_number_, std::nullopt, verbose,
                                [](const std::string& message) { print(message); });
    // No path means that the file was not found; a path without a configuration means that it was
    // found but could not be read. The two throw different titles so that the user knows which to
    // look into.
    if (!load.path) {
        throw HwConfigFileError(
            "Hardware Config File Not Found",
            fmt::format("Hardware configuration file {} was not found on the instrument's "
                        "on-board drive or in {}.",
                        file_name, vantorel::RefFiles::REFS_DIR()));
    }
    if (!load.config) {
        throw HwConfigFileError(
            "Hardware Config File Error",
            fmt::format("Hardware configuration file {} could not be read.", *load.path));
    }
    // Stored before the checks, so a configuration with faults is in use all the same. What to do
    // about the faults is left to the caller, who gets the list.
    set_hw_config_dict(*load.config);
    hw_config_filename_ = *load.path;

    const auto faults = hw_config_faults(*load.config, hardware_version_, instrument_number_);
    // The first load decides the host's flag, setting it to true or false. Reloading a corrected
    // or worsened file later leaves it alone.
    if (first_time) {
        const bool apd_default =
            std::find(faults.begin(), faults.end(), "APD Calibration Error") != faults.end();
        host_.flags().apd_default_calibration_detected = apd_default;
    }
    if (verbose)
        for (const auto& f : faults)
            print("\tHardware configuration: " + f);
    return faults;
}

HwConfig InstrumentController::hw_config_dict() const {
    // The copy is made under the lock, so the caller can read it at leisure while another thread
    // stores a new configuration.
    std::lock_guard lock(hw_config_mutex_);
    return hw_config_dict_;
}

void InstrumentController::set_hw_config_dict(HwConfig config) {
    std::lock_guard lock(hw_config_mutex_);
    // The argument was copied before the lock was taken, so the lock is held just for the move.
    hw_config_dict_ = std::move(config);
}

// ---- tools and controllers -----------------------------------------------------------

void InstrumentController::init_sw_tools() {
    // The tools reach the shell's queue and locks through the host; nothing
    // else to hand over.
    sw_tools_ready_ = true;
}

// Builds a new set of sub-controllers and drops the old one, so references obtained earlier from
// the accessors must not be used after this call. It needs the ports and lasers that the
// connection step found.
void InstrumentController::init_hardware_controllers(const std::optional<vantorel::SiMold>& mold,
                                                     bool verbose) {
    // Without a mold, or with one that lacks the value, the voltage is 0.0.
    const double v_low = mold && mold->v_low ? *mold->v_low : 0.0;
    const double v_high = mold && mold->v_high ? *mold->v_high : 0.0;
    // A local whose address goes into the call below, so that pointer must not be kept beyond this
    // function.
    const OpticsHardware optics = make_optics_hardware();
    controllers_ = make_sub_controllers(
        simulated_, hardware_version_, v_low, v_high,
        {dio_controller, alicat_ser_, barcode_ser_, static_cast<int>(lasers_.size()), &optics});
    hardware_init_list_[std::string(kBarcodeScannerName)] =
        controllers_.barcode_controller->barcode_ser().has_value();
    if (verbose) print("Hardware controllers initialized.");
}

namespace {

// The main board's lock, waited for at most a second: a light switched while
// a scan holds the board fails instead of stalling its caller.
std::unique_lock<std::mutex> board_lock(std::mutex& m) {
    std::unique_lock lock(m, std::defer_lock);
    // Up to 100 tries with a sleep of 10 ms after each failed one, which makes the second. Once
    // the lock is held, the condition ends the loop without another sleep.
    for (int i = 0; i < 100 && !lock.try_lock(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!lock.owns_lock()) throw std::runtime_error("the data-acquisition board is busy.");
    return lock;
}

}  // namespace

// Gathers the devices and callbacks for the optics controllers. The callbacks refer to this object
// or to the host, so neither may go away while the result or a copy of it is in use.
OpticsHardware InstrumentController::make_optics_hardware() {
    OpticsHardware o;
    // Older versions get the empty value, with no stage, lasers or callbacks set.
    if (hardware_version_ < 10) return o;
    o.stage = simulated_ ? std::make_shared<vantorel::MclMicrodriveMock>()
                         : std::make_shared<vantorel::MclMicrodrive>();
    for (const auto& [port, maker] : lasers_) {
        try {
            // Every maker other than Oxxius is driven as a Coherent laser.
            if (maker == "Oxxius")
                o.lasers.push_back(
                    std::make_shared<vantorel::OxxiusLaser>(vantorel::LaserTuple{port, maker}));
            else
                o.lasers.push_back(
                    std::make_shared<vantorel::CoherentLaser>(vantorel::LaserTuple{port, maker}));
        } catch (const std::exception& e) {
            print(fmt::format("{} laser did not start: {}", maker, e.what()));
            // The empty place keeps the list as long as lasers_, whose size is passed on as the
            // laser count. Leaving it out would move the next laser to the failed one's position.
            o.lasers.push_back(nullptr);
        }
    }
    o.top_illumination_output = [this](double volts) {
        auto* board = adc_controller.adc_USB2527();
        if (!board) throw std::runtime_error("no data-acquisition board.");
        // Held until the output has been written, so the write cannot fall into a scan that holds
        // the same lock.
        const auto lock = board_lock(host_.daqLock());
        board->output_da_value(hw::da_top_illumination, volts);
    };
    o.back_illumination_output = [this](bool on) {
        if (!dio_controller.initialized()) throw std::runtime_error("no DIO board.");
        dio_controller.set_a_bit(hw::back_illumination_bitnum, on ? 1 : 0);
    };
    LumoHost& host = host_;
    o.power_out_of_range = [&host](const HwConfig& e) {
        host.requested_laser_power_out_of_range_callback(e);
    };
    o.power_out_of_spec = [&host](const HwConfig& e) { host.laser_power_out_of_spec_callback(e); };
    // A function rather than a copy, so the optics see a configuration that was stored after they
    // were made.
    o.config = [this] { return hw_config_dict(); };
    o.update_config = [&host](const HwConfig& e) { host.update_hw_config_dict_and_file(e); };
    o.confirm_extended_search = [&host] { return host.confirm_extended_search(); };
    return o;
}

void InstrumentController::check_hardware_initialization(bool verbose) {
    if (simulated_) {
        const auto* mock = simulated_instrument();
        instrument_connected_ = mock ? mock->instrument_connected.load() : false;
    } else {
        // The index operator adds a missing name as false, so calling this before the connection
        // step gives "not connected" and no error.
        instrument_connected_ = hardware_init_list_[std::string(kAdcBoardName)] &&
                                hardware_init_list_[std::string(kDioBoardName)];
    }
    if (verbose)
        print(instrument_connected_ ? "Instrument connected." : "Instrument not connected.");
}

void InstrumentController::initialize_for_connected_instrument() {
    LumoHost& host = host_;
    // Put on the queue so that the title is set by the thread that drains it, whichever thread
    // this runs on.
    host_.task_queue().put([&host] { host.set_ui_window_title(); });
    // The valves are closed only with an instrument present. With one, init_hardware_controllers
    // must have run, or the accessor throws.
    if (!instrument_connected_) return;
    fluid_ports_controller().close_all_manifold_valves();
    fluid_ports_controller().close_all_pinch_valves();
}

void InstrumentController::print_hardware_initialization_report() {
    // Held for the whole report, so output from others that take the same lock cannot land between
    // its lines.
    std::lock_guard lock(host_.printLock());
    print("\nHardware initialization report:");
    for (const auto& [name, ok] : hardware_init_list_)
        print(fmt::format("\t{}: {}", name, ok ? "OK" : "not found"));
}

void InstrumentController::print_instrument_info() {
    std::lock_guard lock(host_.printLock());
    print("\nInstrument:");
    print("\t" + hw::get_instrument_name(hardware_version_));
    print(fmt::format("\tInstrument number: {}", instrument_number_));
    print(fmt::format("\tHardware version: {}", hardware_version_));
    std::string channels;
    // Channels are numbered from 1 in the text: three set flags give "FL1, FL2, FL3", the first
    // alone gives "FL1".
    for (int k = 0; k < 3; ++k)
        if (fluor_config_[static_cast<size_t>(k)])
            channels += (channels.empty() ? "FL" : ", FL") + std::to_string(k + 1);
    print("\tFluorescence channels: " + (channels.empty() ? std::string("none") : channels));
    if (simulated_) print("\tSimulated instrument");
}

void InstrumentController::init_routines(AcquisitionController& acquisition) {
    // The routines receive references to the host, this controller and the acquisition controller,
    // all of which have to outlive them. The destructor ends the routines first for that reason.
    routines_ = std::make_unique<Routines>(RoutineContext{host_, *this, acquisition});
    // A fill that an earlier run of this program left running has ended with
    // it: completed now, so that the back end sees its end.
    try {
        auto& db = host_.db_controller();
        const auto last = db.get_last_fill_routine();
        // A completion time that is absent and one that is an empty string both mean that the fill
        // never ended.
        if (last && (!last->completed_at || last->completed_at->empty())) {
            db.update_routine_complete(last->id);
            print(fmt::format("Fill routine {} left running by an earlier run was completed.",
                              last->id));
        }
    } catch (const std::exception& e) {
        // A database that cannot be reached is reported and start-up goes on; the routines made
        // above stay usable.
        print(std::string("init_routines: the last fill routine could not be read: ") + e.what());
    }
}

std::pair<bool, bool> InstrumentController::initialize_instrument_hardware_state() {
    if (simulated_) return {false, false};
    // Reading the cartridge interface comes with the hardware lockout.
    stand_in_call("instrument_controller", "initialize_instrument_hardware_state");
    return {false, false};
}

// An empty result means that nothing essential is missing. Just the two main boards are looked at;
// other absent devices appear in the initialization report.
std::string InstrumentController::missing_hw_list() const {
    std::string text;
    for (const auto name : {kAdcBoardName, kDioBoardName}) {
        const auto it = hardware_init_list_.find(std::string(name));
        // An absent entry counts as not found, which covers a connection attempt that stopped
        // before filling the list.
        if (it == hardware_init_list_.end() || !it->second)
            text += "  - " + std::string(name) + "\n";
    }
    // With both boards found a library error is not mentioned, since it is added only as an
    // explanation for a missing board.
    if (text.empty()) return text;
    text = "Instrument hardware not found:\n" + text;
    if (!connection_error_.empty()) text += "\nBoard library: " + connection_error_ + "\n";
    return text;
}

// ---- accessors ----------------------------------------------------------------------------

FluidPortsController& InstrumentController::fluid_ports_controller() const {
    // Like the accessors below it, this throws a logic_error naming the controller until
    // init_hardware_controllers has made it. The reference stays good until the controllers are
    // built anew.
    return need(controllers_.fluid_ports_controller, "fluid_ports_controller");
}
BiasController& InstrumentController::bias_controller() const {
    return need(controllers_.bias_controller, "bias_controller");
}
SensorsController& InstrumentController::sensors_controller() const {
    return need(controllers_.sensors_controller, "sensors_controller");
}
PressureSensorsController& InstrumentController::pressure_sensors_controller() const {
    return need(controllers_.pressure_sensors_controller, "pressure_sensors_controller");
}
ApdSensorsController& InstrumentController::apd_sensors_controller() const {
    return need(controllers_.apd_sensors_controller, "apd_sensors_controller");
}
PortConnectionMonitorController& InstrumentController::port_connection_monitor_controller() const {
    return need(controllers_.port_connection_monitor_controller,
                "port_connection_monitor_controller");
}
HwLockoutController& InstrumentController::hw_lockout_controller() const {
    return need(controllers_.hw_lockout_controller, "hw_lockout_controller");
}
IlluminationController& InstrumentController::illumination_controller() const {
    return need(controllers_.illumination_controller, "illumination_controller");
}
OptomechController& InstrumentController::optomech_controller() const {
    return need(controllers_.optomech_controller, "optomech_controller");
}
ImageTemplateController& InstrumentController::image_template_controller() const {
    return need(controllers_.image_template_controller, "image_template_controller");
}
ApdController& InstrumentController::apd_controller() const {
    return need(controllers_.apd_controller, "apd_controller");
}
BarcodeController& InstrumentController::barcode_controller() const {
    return need(controllers_.barcode_controller, "barcode_controller");
}

Routines& InstrumentController::routines() const {
    // Throws before init_routines and again after end_routines. The two accessors below go through
    // here and so behave the same way.
    return need(routines_, "routines");
}
CartridgePrimeRoutine& InstrumentController::cartridge_prime_routine() const {
    return routines().cartridge_prime_routine;
}
EndRunRoutine& InstrumentController::end_run_routine() const {
    return routines().end_run_routine;
}

// Interrupts every running routine except End Run and, if asked, starts End Run afterwards. For
// example, with a prime running and cancel_with_end_run set, the prime is interrupted first and
// End Run is started after the loop.
void InstrumentController::autoCancel(bool cancel_with_end_run) {
    // The shell's sequences (autofocus and align) end at their next step.
    host_.flags().afanda_cancelled_bool = true;
    // The flag above is set even when no routines have been made, so the shell's own sequences can
    // be cancelled before init_routines.
    if (!routines_) return;
    bool cancelled = false;
    for (Routine* r : routines_->all()) {
        // End Run is passed over, so cancelling cannot break off an End Run that is already under
        // way.
        if (r == &routines_->end_run_routine || !r->is_running()) continue;
        print(fmt::format("Cancelling {}.", r->name()));
        r->interrupt("Cancelled by user");
        cancelled = true;
    }
    // With nothing cancelled End Run is not started either, whatever the argument says. An End Run
    // that is running alone also leads here.
    if (!cancelled) {
        print("autoCancel: no routine is running.");
        return;
    }
    if (cancel_with_end_run) routines_->end_run_routine.start();
}

// Takes over the four controllers and destroys the present ones, so references to those must be
// dropped beforehand. All four are replaced: passing null for one makes its accessor throw and
// does not keep the old one.
void InstrumentController::replace_optics_controllers(
    std::unique_ptr<IlluminationController> illumination,
    std::unique_ptr<OptomechController> optomech,
    std::unique_ptr<ImageTemplateController> image_template, std::unique_ptr<ApdController> apd) {
    controllers_.illumination_controller = std::move(illumination);
    controllers_.optomech_controller = std::move(optomech);
    controllers_.image_template_controller = std::move(image_template);
    controllers_.apd_controller = std::move(apd);
}

InstrumentController::DcVsLaser InstrumentController::collect_measured_dc_vs_laser_power(
    const std::string& folder, double acq_time, const std::string& file_prefix) {
    vantorel::console::print(fmt::format(
        "collect_measured_dc_vs_laser_power: stand-in (folder {}, acq_time = {} s, prefix '{}')",
        folder, acq_time, file_prefix));
    return {};
}

void InstrumentController::process_dc_baseline_data(const std::string& folder, bool remove_transits,
                                                    const DcVsLaser&,
                                                    const std::string& file_prefix, bool plot) {
    vantorel::console::print(fmt::format(
        "process_dc_baseline_data: stand-in (folder {}, remove transits {}, prefix '{}', plot {})",
        folder, remove_transits, file_prefix, plot));
}

}  // namespace acquire
