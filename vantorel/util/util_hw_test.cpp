/*
 * Runs enumeration and configuration against a recording library and recording controllers, then
 * compares calls, console lines and results. The Enumeration fixture binds the library that daq()
 * reaches, and Configure adds the two controllers, which share one event log. Worker threads and
 * the time-out are real, so the hung-creation test takes a little over three seconds.
 */
#include "vantorel/util/util_hw.h"

#include "tests/support/recording_controllers.h"
#include "tests/support/recording_daq.h"
#include "vantorel/util/console.h"
#include "vantorel/util/util_adc_usb2527.h"
#include "vantorel/vt_thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vantorel::util_hw {
namespace {

using daq_wrapper::DaqDeviceDescriptor;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::RecordingDaqLibrary;
using testing::ScopedDaqLibrary;

// An empty name gives an empty dev_string, the field by which enumeration drops a device.
DaqDeviceDescriptor device(const std::string& name) {
    DaqDeviceDescriptor d;
    d.product_name = name;
    d.dev_string = name;
    d.unique_id = "id-" + name;
    return d;
}

std::vector<DaqDeviceDescriptor> devices(const std::vector<std::string>& names) {
    std::vector<DaqDeviceDescriptor> out;
    for (const auto& n : names)
        out.push_back(device(n));
    return out;
}

// Copies the map into a vector of pairs, so that the matchers compare entries by position and the
// order counts.
std::vector<std::pair<std::string, int>> entries(const BoardNumbers& m) {
    return {m.begin(), m.end()};
}

// Members are destroyed in reverse order, so `bound` goes before the library it refers to. Keep
// `lib` declared first.
struct Enumeration : ::testing::Test {
    RecordingDaqLibrary lib;
    ScopedDaqLibrary bound{lib};
};

TEST_F(Enumeration, CreatesEachBoardUnderItsNumberInInventoryOrder) {
    // USB-2527 comes first here although it is seventh in the board table, so the expected results
    // can only follow the inventory order.
    lib.boards().set_inventory(devices({"USB-2527", "", "USB-201", "USB-DIO24H/37", "USB-3104"}));
    console::Capture cap;
    const McEnumeration r = enumerate_mc_hardware();
    ASSERT_TRUE(r.ok());
    EXPECT_THAT(entries(r.boards), ElementsAre(std::pair{std::string("USB-2527"), 0},
                                               std::pair{std::string("USB-201"), 3},
                                               std::pair{std::string("USB-DIO24H/37"), 1},
                                               std::pair{std::string("USB-3104"), 2}));
    EXPECT_THAT(
        lib.calls(),
        ElementsAre("ignore_instacal()", "get_daq_device_inventory(7, 100)",
                    "create_daq_device(0, USB-2527)", "create_daq_device(3, USB-201)",
                    "create_daq_device(1, USB-DIO24H/37)", "create_daq_device(2, USB-3104)"));
    // The device without a name is skipped without a word.
    EXPECT_THAT(cap.lines(), ElementsAre("\nThese MC boards detected:", "\tUSB-2527", "\tUSB-201",
                                         "\tUSB-DIO24H/37", "\tUSB-3104", "\nConnecting MC boards:",
                                         "\tUSB-2527 connected, board number 0.",
                                         "\tUSB-201 connected, board number 3.",
                                         "\tUSB-DIO24H/37 connected, board number 1.",
                                         "\tUSB-3104 connected, board number 2."));

    // Quiet, and a failing creation still enters its board.
    lib.boards().reset_boards();
    // The failure happens inside the creation thread, so it costs one console line and leaves the
    // overall status at ok.
    lib.boards().fail_creation_of("USB-201");
    cap.clear();
    const McEnumeration quiet = enumerate_mc_hardware(false);
    ASSERT_TRUE(quiet.ok());
    EXPECT_EQ(quiet.boards.size(), 4u);
    EXPECT_EQ(quiet.boards.at("USB-201"), 3);
    EXPECT_THAT(cap.lines(),
                ElementsAre("create_daq_device_thread_target Exception for board USB-201"));
    // Number 3 is missing here although the map above holds USB-201 under 3: an entry in the map
    // does not prove that the library device exists.
    EXPECT_THAT(lib.boards().created_boards(), ElementsAre(0, 1, 2));
}

TEST_F(Enumeration, UnknownBoardOrLibraryErrorGivesMinusTwo) {
    // The known board comes first and is handled before the unknown one stops the loop; the
    // returned map must be empty all the same.
    lib.boards().set_inventory(devices({"USB-201", "USB-1608FS"}));
    console::Capture cap;
    const McEnumeration r = enumerate_mc_hardware(false);
    EXPECT_EQ(r.status, McEnumeration::kFailed);
    EXPECT_TRUE(r.boards.empty());
    ASSERT_FALSE(cap.lines().empty());
    EXPECT_EQ(cap.lines().back(),
              "enumerate_mc_hardware Exception: board 'USB-1608FS' is not in the board table");

    // This second library takes over from the fixture's for the rest of the test. `rebound` is
    // declared after it and therefore destroyed before it.
    RecordingDaqLibrary failing;
    ScopedDaqLibrary rebound{failing};
    failing.fail("get_daq_device_inventory");
    cap.clear();
    // The exception comes from the inventory call, before any board is looked up, so its text
    // after the prefix is the only output.
    EXPECT_EQ(enumerate_mc_hardware(false).status, McEnumeration::kFailed);
    EXPECT_THAT(cap.lines(),
                ElementsAre("enumerate_mc_hardware Exception: Error 1: Invalid board number"));
    EXPECT_TRUE(enumerate_dt_hardware().empty());
}

TEST_F(Enumeration, HungCreationTimesOutCallsBackAndTriesNoFurtherBoard) {
    // The first board is the one that hangs, so USB-2527 must not show up in the recorded calls.
    lib.boards().set_inventory(devices({"USB-201", "USB-2527"}));
    lib.boards().hold_creation(true);
    std::vector<std::string> called_back;
    console::Capture cap;
    const auto start = std::chrono::steady_clock::now();
    const McEnumeration r =
        enumerate_mc_hardware(false, [&](const std::string& b) { called_back.push_back(b); });
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, McEnumeration::kTimedOut);
    EXPECT_THAT(called_back, ElementsAre("USB-201"));
    // The test's clock starts before the one in the code, so the measured time cannot fall below 3
    // seconds. The upper bound of 4 leaves room for the 100 ms polling step and thread scheduling.
    EXPECT_GE(took, ENUMERATE_TIMEOUT);
    EXPECT_LT(took, ENUMERATE_TIMEOUT + 1.0);
    EXPECT_THAT(cap.lines(),
                ElementsAre("\nUSB-201 enumeration timed out.  Try Instacal registry updater"));
    EXPECT_THAT(lib.calls(), ElementsAre("ignore_instacal()", "get_daq_device_inventory(7, 100)",
                                         "create_daq_device(3, USB-201)"));

    // The creation returns late: it finishes on its own state and the thread ends.
    lib.boards().hold_creation(false);
    // The abandoned thread is still inside a call on `lib`, so it has to end before the fixture
    // destroys that library.
    EXPECT_TRUE(VantorelThread::shutdown_all(std::chrono::seconds(5)));
    // Giving up does not cancel a creation: board 3 is created after the caller has already
    // received kTimedOut.
    EXPECT_THAT(lib.boards().created_boards(), ElementsAre(3));
}

// Configuration through the package's controllers.
struct Configure : Enumeration {
    // One log for both controllers makes the order between ADC and DIO calls visible. It is
    // declared first because both constructors take it.
    testing::HwEventLog log;
    testing::RecordingDio dio{log};
    testing::RecordingAdc adc{log};
};

TEST_F(Configure, BoardsInTableOrderThenNumbersThenTheDioBoard) {
    const struct {
        std::vector<std::string> inventory;
        // Set separately from the inventory, because the code asks the ADC controller for its main
        // board and does not look at the names. The second case has USB-2627 and still reads the
        // numbers.
        bool main_board;
        std::vector<std::string> events;
        std::vector<std::pair<std::string, bool>> status;
        int serial, version;
    } cases[] = {
        // Both digital boards: the first kind wins; the list follows the table.
        {{"USB-2527", "USB-DIO24H/37", "USB-3101", "USB-DIO24/37", "USB-201"},
         true,
         {"init ADC [USB-201, USB-3101, USB-DIO24/37, USB-DIO24H/37, USB-2527]",
          "get_instrument_numbers", "init DIO 'USB-DIO24/37'"},
         {{"USB-201", true},
          {"USB-3101", true},
          {"USB-DIO24/37", true},
          {"USB-DIO24H/37", true},
          {"USB-2527", true}},
         1234,
         10},
        {{"USB-DIO24H/37", "USB-2627"},
         true,
         {"init ADC [USB-DIO24H/37, USB-2627]", "get_instrument_numbers",
          "init DIO 'USB-DIO24H/37'"},
         {{"USB-DIO24H/37", true}, {"USB-2627", true}},
         1234,
         10},
        // No main board: the numbers keep their defaults; no DIO board: the
        // empty name carries the DIO controller's flag.
        {{"USB-201"},
         false,
         {"init ADC [USB-201]", "init DIO ''"},
         {{"USB-201", true}, {"", false}},
         0,
         0},
        {{}, false, {"init ADC []", "init DIO ''"}, {{"", false}}, 0, 0},
    };
    // The code under test only compares this pointer with nullptr, so one object serves all the
    // cases.
    AdcBoardUSB2527 main(10, "USB-2527");
    for (const auto& c : cases) {
        // The fixture lives through the whole loop, so the boards and the log are reset for each
        // case.
        lib.boards().reset_boards();
        lib.boards().set_inventory(devices(c.inventory));
        log.clear();
        adc.main_board = c.main_board ? &main : nullptr;
        // Set in every case, even without a main board: a serial number of 0 then shows that the
        // numbers were not requested, not that none were on offer.
        adc.instrument_numbers = {1234, 10};
        console::Capture cap;
        const ConfiguredHardware r = enumerate_and_configure_hardware(dio, adc, {}, false);
        ASSERT_FALSE(r.failed());
        // An empty optional does not equal 0, so the cases without a main board also prove that
        // the default was really filled in.
        EXPECT_EQ(r.serial_number, c.serial);
        EXPECT_EQ(r.hardware_version, c.version);
        EXPECT_THAT(log.events(), ElementsAreArray(c.events));
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's argument.
        EXPECT_THAT((std::vector<std::pair<std::string, bool>>(r.board_status->begin(),
                                                               r.board_status->end())),
                    ElementsAreArray(c.status));
    }
}

TEST_F(Configure, FailedEnumerationTouchesNoController) {
    // USB-9999 has no row in the board table, so enumeration ends as kFailed even though USB-201
    // before it is known.
    lib.boards().set_inventory(devices({"USB-201", "USB-9999"}));
    console::Capture cap;
    const ConfiguredHardware r = enumerate_and_configure_hardware(dio, adc, {}, false);
    EXPECT_TRUE(r.failed());
    // The numbers must be absent and not 0, since 0 is what a successful run without a main board
    // reports.
    EXPECT_FALSE(r.serial_number);
    EXPECT_FALSE(r.hardware_version);
    EXPECT_TRUE(log.events().empty());
}

}  // namespace
}  // namespace vantorel::util_hw
