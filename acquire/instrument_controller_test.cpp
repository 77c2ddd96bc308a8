/*
 * Checks the controller from connection through configuration loading, optics and routines, mostly
 * against a simulated rig and twice with a platform that has no board library. Tests that start a
 * controller build their own host and run the start-up steps they need in the shell's order,
 * leaving some out, then look at its state, the captured console text or the simulated devices.
 * Two things outlive a single test: the configuration copy in the reference folder, which tests
 * that load it delete first, and the board library installed for tests, which must be withdrawn
 * before its local object is destroyed.
 */
#include "acquire/instrument_controller.h"

#include "acquire/acquisition_controller.h"
#include "acquire/constants.h"
#include "daq_wrapper/platform_library.h"
#include "tests/support/fake_lumo_host.h"
#include "tests/support/simulated_rig.h"
#include "tests/support/test_support.h"
#include "vantorel/RefFiles.h"
#include "vantorel/util/console.h"
#include "vantorel/util/hw_wait.h"
#include "vantorel/util/serial_sim.h"
#include "vantorel/util/util_hw_params.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace acquire {
namespace {

namespace fs = std::filesystem;
using vantorel::testing::FakeLumoHost;
using vantorel::testing::SimulatedRig;
using Json = vantorel::util_file_io::HwConfig;

// The digits 000 stand for instrument 0, the number the controllers in these tests have.
fs::path reference_config() {
    return fs::path(vantorel::RefFiles::REFS_DIR()) / "KVX_000_config.json";
}

// The reference copy and its dated backups, if any.
void remove_reference_configs() {
    // The folder is created first because the directory iterator below throws on a missing one. An
    // error from the creation itself is left in ec and surfaces only through that iterator.
    std::error_code ec;
    fs::create_directories(vantorel::RefFiles::REFS_DIR(), ec);
    // Searching backwards from position 0 can match only at the start of the name, so this is a
    // prefix test. It takes in the plain file and its dated backups alike.
    for (const auto& e : fs::directory_iterator(vantorel::RefFiles::REFS_DIR()))
        if (e.path().filename().string().rfind("KVX_000_config", 0) == 0) fs::remove(e.path());
}

// One simulated start-up: the command line to connect with, and what the controller and the
// simulated instrument must report afterwards.
struct ConnectionCase {
    std::vector<std::string> args;
    int hardware_version;
    // Flags for FL1 to FL3 in that order. They are not the channel count: version 3 has FL1 set
    // and still scans one channel.
    std::array<bool, 3> fluor_config;
    int mock_channels;
};

class Connection : public ::testing::TestWithParam<ConnectionCase> {};

TEST_P(Connection, SimulatedInstrumentConnectsWithItsVersion) {
    const ConnectionCase& c = GetParam();
    // Declared before the controller so that it is destroyed after it; the controller works with
    // the rig's simulated devices.
    SimulatedRig rig;
    FakeLumoHost host;
    InstrumentController ic(host, true);
    vantorel::console::Capture cap;
    EXPECT_EQ(ic.initiate_instrument_connections_and_configure_boards(true, c.args), 0);

    EXPECT_TRUE(ic.instrument_connected());
    EXPECT_EQ(ic.hardware_version(), c.hardware_version);
    EXPECT_EQ(ic.instrument_number(), 0);
    EXPECT_EQ(ic.fluor_config(), c.fluor_config);
    // The version is checked on both sides. The controller's own value alone would not show that
    // the simulated instrument was configured with it before the boards were enumerated.
    EXPECT_EQ(rig.instrument.hardware_version(), c.hardware_version);
    EXPECT_EQ(rig.instrument.num_channels(), c.mock_channels);
    // Every inventory board under its fixed number.
    EXPECT_EQ(rig.boards.created_boards(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(ic.adc_controller.main_board_name(), "USB-2527");
    EXPECT_TRUE(ic.dio_controller.initialized());
    // Looking the names up with at() makes a missing entry throw and fail the test, where
    // operator[] is not even available on the const map.
    for (const auto name :
         {kAdcBoardName, kDioBoardName, kAnalogOutputBoardName, kPressureSensorBoardName})
        EXPECT_TRUE(ic.hardware_init_list().at(std::string(name))) << name;
    EXPECT_TRUE(cap.contains("\tUSB-2527 connected, board number 0."));

    // The configuration file is deliberately not loaded here, so the controllers are built from
    // the empty configuration object and must still come up.
    ic.init_sw_tools();
    ic.init_hardware_controllers(std::nullopt, false);
    ic.check_hardware_initialization(false);
    EXPECT_TRUE(ic.instrument_connected());
    // No scanner: the barcode poller is never armed.
    EXPECT_FALSE(ic.hardware_init_list().at(std::string(kBarcodeScannerName)));
    EXPECT_FALSE(ic.barcode_controller().barcode_ser());
    EXPECT_FALSE(ic.barcode_controller().check_and_parse_barcode_scanner().kind);
    EXPECT_TRUE(ic.bias().biasON());
    EXPECT_EQ(ic.missing_hw_list(), "");
    // The pair is (ignore laser safety, cartridge engaged); both are false after a fresh start.
    EXPECT_EQ(ic.initialize_instrument_hardware_state(), std::make_pair(false, false));
}

// The first case has no --mock-hw and so covers the default, version 10 with four channels; the
// second asks for 3 and gets one channel. The version forms the test name, and gtest needs unique
// names, so a second case with the same version needs another naming scheme.
INSTANTIATE_TEST_SUITE_P(
    Versions, Connection,
    ::testing::Values(ConnectionCase{{"acquire", "-f"}, 10, {true, true, true}, 4},
                      ConnectionCase{
                          {"acquire", "-f", "--mock-hw", "3"}, 3, {true, false, false}, 1}),
    [](const auto& info) { return "version" + std::to_string(info.param.hardware_version); });

// Both spellings are accepted, giving 3 and 2 here. A missing option, a missing value and a value
// that is not a number all give nothing, which leaves the default to the caller.
TEST(Connection, MockHardwareVersionFromTheCommandLine) {
    vantorel::console::Capture cap;
    EXPECT_EQ(mock_hw_version_from_args({"acquire", "-f"}), std::nullopt);
    EXPECT_EQ(mock_hw_version_from_args({"acquire", "--mock-hw", "3", "-f"}), 3);
    EXPECT_EQ(mock_hw_version_from_args({"acquire", "--mock-hw=2"}), 2);
    EXPECT_EQ(mock_hw_version_from_args({"acquire", "--mock-hw", "x"}), std::nullopt);
    EXPECT_EQ(mock_hw_version_from_args({"acquire", "--mock-hw"}), std::nullopt);
    EXPECT_TRUE(cap.contains("--mock-hw x: not a hardware version; using the default."));
}

TEST(Connection, WithoutABoardLibraryTheInstrumentIsMissing) {
    // The test hook receives a pointer to this local object, so the matching call with nullptr has
    // to come before the end of the scope.
    vantorel::daq_wrapper::PlatformLibrary platform;
    vantorel::daq_wrapper::use_daq_library_for_tests(&platform, false);
    FakeLumoHost host;
    InstrumentController ic(host, false);
    vantorel::console::Capture cap;
    // Not unusable: the program runs without an instrument.
    EXPECT_EQ(ic.initiate_instrument_connections_and_configure_boards(true, {"acquire"}), 0);
    ic.init_hardware_controllers(std::nullopt, false);
    ic.check_hardware_initialization(false);
    vantorel::daq_wrapper::use_daq_library_for_tests(nullptr, false);

    EXPECT_FALSE(ic.instrument_connected());
    EXPECT_FALSE(ic.bias().biasON());
    const std::string missing = ic.missing_hw_list();
    // Searching for both lines as one string also fixes their order and that nothing stands
    // between them.
    EXPECT_NE(missing.find("  - ADC Board\n  - DIO Board\n"), std::string::npos) << missing;
    EXPECT_NE(missing.find("board library not available"), std::string::npos) << missing;
    // The stand-in refuses the safety checks off the simulated instrument.
    EXPECT_FALSE(ic.hw_lockout_controller().is_fluid_safe(std::nullopt).first);
    // Its line names the controller and the call, and nothing else.
    const auto lines = cap.lines();
    // Compares whole lines, unlike a substring search, so extra text on the line would fail the
    // test.
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "hw_lockout_controller.is_fluid_safe: stand-in"),
        lines.end());
}

// ---- serial devices ---------------------------------------------------------------

struct SerialCase {
    // Decides which devices are looked for: the stepper board up to version 2, the lasers from
    // version 10.
    int hardware_version;
    bool stepper;  // looked for, found and given its defaults
    int lasers;
};

class SerialDevices : public ::testing::TestWithParam<SerialCase> {};

TEST_P(SerialDevices, FoundAtConnectionByTheInstrumentsVersion) {
    namespace sim = vantorel::serial;
    const SerialCase& c = GetParam();
    SimulatedRig rig;
    FakeLumoHost host;
    // Keeps the lengths of the waits the code asks for, so the timing of the supply test can be
    // checked below.
    vantorel::hw_wait::Recorder waits;
    InstrumentController ic(host, true);
    vantorel::console::Capture cap;
    ASSERT_EQ(ic.initiate_instrument_connections_and_configure_boards(
                  true, {"acquire", "-f", "--mock-hw", std::to_string(c.hardware_version)}),
              0);
    const auto& init = ic.hardware_init_list();
    ASSERT_TRUE(ic.alicat_ser());
    EXPECT_EQ(ic.alicat_ser()->name(), sim::SimulatedSerialPorts::kPressurePort);
    EXPECT_EQ(ic.alicat_port_message(), "");
    EXPECT_TRUE(init.at(std::string(kPressureControllerName)));

    EXPECT_EQ(ic.AA_ser() != nullptr, c.stepper) << cap.text();
    // On versions without a stepper board the entry must be absent, not false. A false entry would
    // mean a device that was looked for and not found, as with the barcode scanner.
    EXPECT_EQ(init.count(std::string(kStepperBoardName)), c.stepper ? 1u : 0u);
    if (c.stepper) {
        EXPECT_EQ(ic.AA_ser()->name(), sim::SimulatedSerialPorts::kStepperPort);
        EXPECT_TRUE(cap.contains("anaheim automation ok"));
        // The defaults are written and read back, each printed.
        for (const auto& [name, value] : vantorel::util_hw_params::AA_PARAMS_HW_2)
            EXPECT_TRUE(cap.contains(std::string(name) + ": " + std::string(value))) << name;
    }
    // Stops the test on a wrong count, since the next block reads the first laser by index.
    ASSERT_EQ(static_cast<int>(ic.lasers().size()), c.lasers);
    if (c.lasers) {
        EXPECT_EQ(ic.lasers()[0].second, "Coherent");
        EXPECT_TRUE(init.at(std::string(kLaserName)));
    }
    EXPECT_TRUE(init.at(std::string(kAdcBoardName)));

    // The devices reach the sub-controllers: the house supply is measured on
    // the pressure controller (15 PSI, 1 s, read, 0 PSI, 0.5 s).
    ic.init_hardware_controllers(std::nullopt, false);
    EXPECT_EQ(ic.illumination_controller().number_of_lasers(), c.lasers);
    EXPECT_FALSE(ic.barcode_controller().barcode_ser());
    // Drops the waits from connecting and building the controllers, leaving only those of the
    // supply test.
    waits.clear();
    EXPECT_DOUBLE_EQ(ic.fluid_ports_controller().test_house_pressure(),
                     vantorel::util_hw_params::set_pressure_for_supply_test);
    const auto w = waits.waits();
    // Also guards the index below: with fewer than two entries the unsigned size() - 2 would wrap
    // around to a huge value.
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w[w.size() - 2], 1.0);
    EXPECT_EQ(w.back(), 0.5);
}

// The three versions cover each side of both limits: 10 has a laser and no stepper board, 2 has
// the stepper board and no laser, and 3 lies between and has neither.
INSTANTIATE_TEST_SUITE_P(Versions, SerialDevices,
                         ::testing::Values(SerialCase{10, false, 1}, SerialCase{2, true, 0},
                                           SerialCase{3, false, 0}),
                         [](const auto& info) {
                             return "version" + std::to_string(info.param.hardware_version);
                         });

// ---- hardware configuration ----------------------------------------------------

TEST(HwConfig, SimulatedInstrumentGetsItsCommittedConfigurationWithoutFaults) {
    // With a copy left by an earlier test nothing would be copied, and the console line expected
    // below would not appear.
    remove_reference_configs();
    SimulatedRig rig;
    FakeLumoHost host;
    // Set beforehand so that finding it false after the load proves that loading clears it, rather
    // than that it was never set.
    host.flags().apd_default_calibration_detected = true;
    InstrumentController ic(host, true);
    ic.initiate_instrument_connections_and_configure_boards(false, {"acquire", "-f"});
    vantorel::console::Capture cap;
    EXPECT_EQ(ic.load_hw_config_file(true, false), std::vector<std::string>{});
    EXPECT_TRUE(cap.contains("Simulated instrument's hardware configuration copied to"));
    EXPECT_EQ(ic.hw_config_filename(), reference_config().string());
    EXPECT_EQ(ic.hw_config_dict().at("INSTRUMENT_NUMBER"), 0);
    EXPECT_FALSE(host.flags().apd_default_calibration_detected);

    // The committed file is already in the current key set: loading it again
    // neither copies nor rewrites it (no dated backup appears).
    cap.clear();
    EXPECT_EQ(ic.load_hw_config_file(false, false), std::vector<std::string>{});
    EXPECT_FALSE(cap.contains("copied"));
    // Each comparison adds 0 or 1. Backups share the prefix, so a total of 1 means that the second
    // load made none.
    int files = 0;
    for (const auto& e : fs::directory_iterator(vantorel::RefFiles::REFS_DIR()))
        files += e.path().filename().string().rfind("KVX_000_config", 0) == 0;
    EXPECT_EQ(files, 1);
    EXPECT_EQ(vantorel::testing::read_text_file(reference_config()),
              vantorel::testing::read_text_file(simulated_hw_config_source()));
}

// On the simulated instrument the optics controllers drive the simulated
// stage, the simulated laser and the main board's top-light output.
TEST(HwConfig, SimulatedInstrumentOpticsReachTheSimulatedDevices) {
    // Starts from the committed configuration, whatever an earlier test left in the folder.
    remove_reference_configs();
    SimulatedRig rig;
    FakeLumoHost host;
    vantorel::hw_wait::Recorder no_waits;
    vantorel::console::Capture quiet;
    InstrumentController ic(host, true);
    ASSERT_EQ(ic.initiate_instrument_connections_and_configure_boards(false, {"acquire", "-f"}), 0);
    ic.load_hw_config_file(true, false);
    ic.init_sw_tools();
    ic.init_hardware_controllers(std::nullopt, false);
    ASSERT_EQ(ic.lasers().size(), 1u);

    auto& o = ic.optomech_controller();
    EXPECT_EQ(o.move_xyz_wrapper({100, -20, 5}), (Check{true, ""}));
    // The displacement is counted from home, so one move from there gives exactly its own steps,
    // and going home brings it back to zeros.
    EXPECT_EQ(o.get_total_displacement(), (std::array<int, 3>{100, -20, 5}));
    EXPECT_TRUE(o.go_mcl_home().first);
    EXPECT_EQ(o.get_total_displacement(), (std::array<int, 3>{0, 0, 0}));

    auto& light = ic.illumination_controller();
    EXPECT_EQ(light.excitation_illumination_turn_on_set_delivered_to_entry_value(0),
              (Check{true, ""}));
    EXPECT_EQ(light.excitation_illumination_state(0), "ON");
    EXPECT_TRUE(light.excitation_illumination_turn_off_update_ui(0).first);
    EXPECT_EQ(light.excitation_illumination_state(0), "OFF");
    EXPECT_EQ(light.top_illumination_turn_on_set_with_value(2.0), (Check{true, ""}));
    EXPECT_EQ(light.top_illumination_state(), "ON");
    EXPECT_TRUE(light.back_illumination_on().first);
    // Reads the bit from the simulated board itself, which shows that the command left the
    // controller and reached the output.
    EXPECT_EQ(rig.boards.d_bit_in(vantorel::util_hw_params::dioBoardNum,
                                  vantorel::daq_wrapper::FIRSTPORTA,
                                  vantorel::util_hw_params::back_illumination_bitnum),
              1);
}

TEST(HwConfig, AMissingFileEndsStartUpWithTitleAndMessage) {
    // A leftover copy would be found and loaded, and the expected error would never be thrown.
    remove_reference_configs();
    vantorel::daq_wrapper::PlatformLibrary platform;
    vantorel::daq_wrapper::use_daq_library_for_tests(&platform, false);
    FakeLumoHost host;
    InstrumentController ic(host, false);
    vantorel::console::Capture cap;
    ic.initiate_instrument_connections_and_configure_boards(false, {"acquire"});
    vantorel::daq_wrapper::use_daq_library_for_tests(nullptr, false);
    // Caught by hand because the title and message are examined; EXPECT_THROW checks only the
    // type. Reaching the line after the load is itself a failure.
    try {
        ic.load_hw_config_file(true, false);
        ADD_FAILURE() << "no error";
    } catch (const HwConfigFileError& e) {
        EXPECT_EQ(e.title(), "Hardware Config File Not Found");
        EXPECT_NE(e.message().find("KVX_000_config.json"), std::string::npos);
    }
    // An unreadable file is refused the same way.
    vantorel::testing::write_text_file(reference_config(), "{ not json");
    EXPECT_THROW(ic.load_hw_config_file(true, false), HwConfigFileError);
    // Removes the malformed file so that no later test picks it up as the instrument's
    // configuration.
    remove_reference_configs();
}

TEST(HwConfig, FaultNamesInTheShellsOrder) {
    // The committed file serves as the faultless base, so every fault listed below comes from the
    // case's own edit.
    const Json good = Json::parse(vantorel::testing::read_text_file(simulated_hw_config_source()));
    EXPECT_EQ(hw_config_faults(good, 10, 0), std::vector<std::string>{});

    struct Case {
        const char* what;
        std::function<void(Json&)> edit;
        int hardware_version;
        std::vector<std::string> faults;
    };
    // Each case is checked as instrument 0. An emptied list, a removed key and a null field all
    // count as missing calibration, and one bad photodiode is enough for its fault. The last two
    // cases show the order of the names and that version 3 ignores edits that would raise the
    // laser and optical faults on version 10.
    const Case cases[] = {
        {"no laser calibration",
         [](Json& j) { j["LASER_CALS"] = Json::array(); },
         10,
         {"Laser Calibration Error"}},
        {"an empty laser record",
         [](Json& j) { j["LASER_CALS"][0]["m_b_meter_vs_laser"] = nullptr; },
         10,
         {"Laser Calibration Error"}},
        {"no filter sets",
         [](Json& j) { j.erase("FLX_CHANNEL_DEFS"); },
         10,
         {"Optical Config Error"}},
        {"the reader's placeholder fit",
         [](Json& j) {
             // Only the second photodiode is changed; the first keeps its good fit, and the fault
             // is still raised.
             j["APD2_PARAMS_DICT"]["gain_to_voltage_fit_params"] = {2, 2, 2};
         },
         10,
         {"APD Calibration Error"}},
        {"another instrument",
         [](Json& j) { j["INSTRUMENT_NUMBER"] = 7; },
         10,
         {"Instrument Number Mismatch"}},
        {"everything at once",
         [](Json& j) {
             j.erase("LASER_CALS");
             j["DICHRO_DEFS"] = Json::object();
             j.erase("APD1_PARAMS_DICT");
             j["INSTRUMENT_NUMBER"] = 3;
         },
         10,
         {"Laser Calibration Error", "Optical Config Error", "APD Calibration Error",
          "Instrument Number Mismatch"}},
        {"electrical instruments have no optics to check",
         [](Json& j) {
             j.erase("LASER_CALS");
             j.erase("FLX_CHANNEL_DEFS");
         },
         3,
         {}},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one edit from carrying over into the next.
        Json j = good;
        c.edit(j);
        EXPECT_EQ(hw_config_faults(j, c.hardware_version, 0), c.faults) << c.what;
    }
}

// ---- routines ---------------------------------------------------------------------

TEST(Routines, OnlyPrimeAndEndRunAreBuilt) {
    SimulatedRig rig;
    FakeLumoHost host;
    InstrumentController ic(host, true);
    // Declared after the controller and so destroyed before it, although the routines inside the
    // controller use it. The call to end_routines at the end of the test is what keeps them from
    // outliving it.
    AcquisitionController acq(host, ic, "1.2.3");
    ic.init_hardware_controllers(std::nullopt, false);
    ic.init_routines(acq);
    vantorel::console::Capture cap;
    ic.routines().un_clog_routine.start();
    ic.routines().instrument_prime_routine.start();
    EXPECT_TRUE(cap.contains("un_clog_routine: not available on this instrument"));
    EXPECT_TRUE(cap.contains("instrument_prime_routine: not available on this instrument"));
    EXPECT_FALSE(ic.routines().un_clog_routine.is_running());
    // Nothing to cancel: no end of run follows.
    ic.autoCancel();
    EXPECT_FALSE(ic.end_run_routine().is_running());
    // Has to run before the scope ends, while the acquisition controller still exists.
    ic.end_routines();
}

}  // namespace
}  // namespace acquire
