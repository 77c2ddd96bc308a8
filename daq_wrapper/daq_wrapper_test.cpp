/*
 * Checks the switch between the platform and the simulated library, then the text that ULError
 * carries. The choice is process-wide and a second selection in the other mode throws, so the
 * fixture clears it around each of its tests. The tests select with their own argument lists and
 * then make their calls through daq(), as a program would.
 */
#include "daq_wrapper/daq_wrapper.h"

#include "daq_wrapper/daq_mock/board_library.h"
#include "daq_wrapper/daq_mock/mock_instrument_model.h"
#include "daq_wrapper/daq_mock/ul.h"
#include "daq_wrapper/platform_library.h"
#include "vantorel/RefFiles.h"
#include "vantorel/util/console.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vantorel::daq_wrapper {
namespace {

// Every test leaves the process without a chosen library.
class Switch : public ::testing::Test {
  protected:
    void SetUp() override { use_daq_library_for_tests(nullptr, false); }
    void TearDown() override { use_daq_library_for_tests(nullptr, false); }
};

TEST_F(Switch, NothingIsChosenBeforeSelection) {
    EXPECT_THROW(daq(), std::logic_error);
    EXPECT_THROW(simulated_mode(), std::logic_error);
}

TEST_F(Switch, WithoutDashFThePlatformLibraryRefusesEveryCall) {
    // The bare "f" must not count: the scan compares whole arguments with "-f", so this list still
    // means the platform library.
    const char* argv[] = {"acquire", "-g", "f"};
    EXPECT_FALSE(select_daq_library(3, argv));
    EXPECT_FALSE(simulated_mode());
    EXPECT_NE(dynamic_cast<PlatformLibrary*>(&daq()), nullptr);
    try {
        daq().get_daq_device_inventory(INTERFACE_ANY, 100);
        // Reached only when the call returns normally; without it, a library that stopped throwing
        // would pass unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const ULError& e) {
        EXPECT_EQ(e.errorcode(), LIBRARYNOTAVAILABLE);
        EXPECT_EQ(e.message(), "board library not available on this platform");
        EXPECT_EQ(std::string(e.what()), "Error 10: board library not available on this platform");
    }
    EXPECT_THROW(daq().d_bit_in(0, FIRSTPORTA, 0), ULError);
    EXPECT_THROW(daq().win_buf_alloc(10), ULError);
    // The choice holds for the process.
    EXPECT_FALSE(select_daq_library(1, argv));
    const char* fake[] = {"acquire", "-f"};
    EXPECT_THROW(select_daq_library(2, fake), std::logic_error);
}

TEST_F(Switch, DashFBindsTheSimulatedLibraryAndItsOneInstrument) {
    const char* argv[] = {"acquire", "-f"};
    // Capturing has to start before the selection, because the lines are printed while the library
    // loads.
    console::Capture cap;
    EXPECT_TRUE(select_daq_library(2, argv));
    EXPECT_TRUE(simulated_mode());
    // Loading made the instrument first, then announced the simulated mode.
    // The library is loaded once per process: after an earlier test of this
    // process loaded it, nothing more is printed.
    const auto lines = cap.lines();
    if (!lines.empty()) {
        // ASSERT stops the test here, since reading lines[1] from a shorter list would run past
        // its end.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "mock instrument instantiated");
        EXPECT_NE(lines[1].find("Simulated instrument"), std::string::npos);
    }
    // The cast gives both sides the base type, so the addresses compare as the same object seen
    // through the interface.
    EXPECT_EQ(&daq(), static_cast<DaqLibrary*>(&daq_mock::ul::library()));
    daq_mock::MockInstrument& m = daq_mock::ul::instrumentMock();
    EXPECT_EQ(&m, &daq_mock::ul::instrumentMock());
    EXPECT_EQ(m.test_data_path(), RefFiles::Paths().at("TestAcquireFileDir"));
    // The build's six recordings.
    const auto files = m.test_data_file_list();
    ASSERT_EQ(files.size(), 6u);
    EXPECT_EQ(std::filesystem::path(files[0]).filename(), "20231120_001.h5");

    // The library's inventory; a main board bit from the switches.
    const auto inventory = daq().get_daq_device_inventory(INTERFACE_ANY, 100);
    ASSERT_EQ(inventory.size(), 4u);
    EXPECT_EQ(daq().d_bit_in(0, FIRSTPORTA, 0), 1);
    EXPECT_EQ(daq().a_in(0, 5, BIP10VOLTS), 2048);
    // With argc 1 the scan never reaches the "-f" in argv[1], so the same array now asks for the
    // platform library while the mode is 1.
    EXPECT_THROW(select_daq_library(1, argv), std::logic_error);  // the other mode
}

TEST(ULError, TextAndMessageLimit) {
    // Given only a code, the error takes its text from the code; given a message, as with 4242
    // below, it keeps that message even though the code is unknown.
    const ULError e(BADPORTNUM);
    EXPECT_STREQ(e.what(), "Error 2: Invalid digital port number");
    const ULError own(4242, "x");
    EXPECT_STREQ(own.what(), "Error 4242: x");
    EXPECT_EQ(error_text(4242), "Unknown error code 4242");
    // 300 characters go in and 256 are kept: a long message is cut, not rejected.
    const ULError longer(3, std::string(300, 'm'));
    EXPECT_EQ(longer.message().size(), 256u);
}

}  // namespace
}  // namespace vantorel::daq_wrapper
