#include "acquire/board_controllers.h"

#include "acquire/constants.h"
#include "acquire/instrument_controller.h"
#include "daq_wrapper/daq_wrapper.h"
#include "tests/support/fake_lumo_host.h"
#include "tests/support/recording_daq.h"
#include "tests/support/simulated_rig.h"
#include "vantorel/util/console.h"
#include "vantorel/util/hw_wait.h"
#include "vantorel/util/serial_port.h"
#include "vantorel/util/util_dio_advantech.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace acquire {
namespace {

namespace daqw = vantorel::daq_wrapper;
using ::testing::Contains;
using vantorel::testing::FakeLumoHost;
using vantorel::testing::RecordingDaqLibrary;
using vantorel::testing::ScopedDaqLibrary;

daqw::DaqDeviceDescriptor device(const std::string& name) {
    daqw::DaqDeviceDescriptor d;
    d.product_name = name;
    d.dev_string = name;
    d.unique_id = "id-" + name;
    return d;
}

// No serial port at all, so a connection off the simulated instrument probes
// nothing of this machine.
class NoSerialPorts final : public vantorel::serial::SerialPorts {
  public:
    std::vector<vantorel::serial::PortInfo> comports() override { return {}; }
    vantorel::serial::PortPtr open(const std::string& device, double) override {
        throw vantorel::serial::SerialException(device + " is not there");
    }
};

// An instrument on the recording library: the four boards of an instrument,
// its serial number and hardware version on the main board's ports B and CL.
struct RecordedInstrument {
    explicit RecordedInstrument(int serial_number, int hardware_version) {
        vantorel::serial::use_serial_ports_for_tests(&ports);
        std::vector<daqw::DaqDeviceDescriptor> inventory;
        for (const char* n : {"USB-201", "USB-3104", "USB-DIO24/37", "USB-2527"})
            inventory.push_back(device(n));
        lib.boards().set_inventory(inventory);
        lib.boards().create_daq_device(0, device("USB-2527"));
        lib.boards().d_out(0, daqw::FIRSTPORTB, serial_number);
        lib.boards().d_out(0, daqw::FIRSTPORTCL, hardware_version);
    }
    ~RecordedInstrument() { vantorel::serial::use_serial_ports_for_tests(nullptr); }

    vantorel::hw_wait::Recorder no_waits;
    NoSerialPorts ports;
    RecordingDaqLibrary lib;
    ScopedDaqLibrary bound{lib};
    FakeLumoHost host;
};

TEST(BoardControllers, AnInstrumentReportsItsNumbersAndItsDioBoardIsBuiltForThatVersion) {
    // The pinch valves 3 and 6 that the DIO board closes when it is
    // configured are normally open on version 0 (closed at 1: port B bits 2
    // and 5), normally closed from version 1 on.
    const struct {
        int serial, version, dio_port_b;
    } cases[] = {{7, 3, 0x00}, {12, 0, 0x24}, {31, 10, 0x00}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        RecordedInstrument rig(c.serial, c.version);
        InstrumentController ic(rig.host, false);
        vantorel::console::Capture cap;
        ASSERT_EQ(ic.initiate_instrument_connections_and_configure_boards(true, {"acquire"}), 0);
        EXPECT_EQ(ic.instrument_number(), c.serial);
        EXPECT_EQ(ic.hardware_version(), c.version);
        EXPECT_TRUE(ic.instrument_connected());
        EXPECT_EQ(ic.adc_controller.main_board_name(), "USB-2527");
        EXPECT_EQ(ic.dio_controller.board_name(), "USB-DIO24/37");
        EXPECT_EQ(rig.lib.boards().d_in(1, daqw::FIRSTPORTB), c.dio_port_b);
        for (const auto name :
             {kAdcBoardName, kDioBoardName, kAnalogOutputBoardName, kPressureSensorBoardName})
            EXPECT_TRUE(ic.hardware_init_list().at(std::string(name))) << name;
        // The enumeration's order of configuration: the table's order, then the DIO board.
        EXPECT_TRUE(cap.contains("\tUSB-201 hardware configured successfully"));
        EXPECT_TRUE(cap.contains("\tUSB-2527 hardware configured successfully"));
        EXPECT_FALSE(ic.hardware_init_list().at(std::string(kPressureControllerName)));
        EXPECT_EQ(ic.alicat_port_message(), "No pressure controller port found. ");
        EXPECT_EQ(ic.fluor_config()[1], c.version >= 10);
    }
}

TEST(BoardControllers, AFailedEnumerationMakesTheInstrumentUnusable) {
    {
        RecordedInstrument rig(1, 3);
        rig.lib.boards().set_inventory({device("USB-2527"), device("USB-9999")});
        InstrumentController ic(rig.host, false);
        vantorel::console::Capture cap;
        EXPECT_EQ(ic.initiate_instrument_connections_and_configure_boards(false, {"acquire"}), -1);
        EXPECT_TRUE(cap.contains("enumerate_mc_hardware Exception: "));
        EXPECT_FALSE(rig.host.has_event("mc_board_enumeration_timout_callback"));
        EXPECT_FALSE(ic.dio_controller.initialized());
    }
    {
        // A board that never finishes its creation: the shell's recovery is offered.
        RecordedInstrument rig(1, 3);
        rig.lib.boards().reset_boards();
        rig.lib.boards().hold_creation(true);
        InstrumentController ic(rig.host, false);
        vantorel::console::Capture cap;
        EXPECT_EQ(ic.initiate_instrument_connections_and_configure_boards(false, {"acquire"}), -1);
        EXPECT_EQ(rig.host.events(),
                  std::vector<std::string>{"mc_board_enumeration_timout_callback USB-201"});
        EXPECT_FALSE(ic.adc_controller.main_board_name());
        // Let the hung creation end before the library goes.
        rig.lib.boards().hold_creation(false);
        for (int i = 0; i < 100 && rig.lib.boards().created_boards().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

TEST(BoardControllers, InputBitsComeFromTheMainBoard) {
    vantorel::testing::SimulatedRig rig;
    FakeLumoHost host;
    InstrumentController ic(host, true);
    vantorel::hw_wait::Recorder no_waits;
    {
        vantorel::console::Capture quiet;
        ASSERT_EQ(ic.initiate_instrument_connections_and_configure_boards(false, {"acquire", "-f"}),
                  0);
    }
    // The simulated instrument reports instrument 0 and its version.
    EXPECT_EQ(ic.adc_controller.get_instrument_numbers(), std::make_pair(0, 10));
    using vantorel::daq_wrapper::daq_mock::Switch;
    // Cartridge loaded: the fuse conducts; hinge interface closed: its switch reads 0.
    EXPECT_EQ(ic.adc_controller.get_fuse_status_bit_val(), 1);
    EXPECT_EQ(ic.adc_controller.get_hinge_closed_bit_val(), 0);
    rig.instrument.switch_callback(Switch::cartridge_loaded, false);
    rig.instrument.switch_callback(Switch::hinge_closed, false);
    EXPECT_EQ(ic.adc_controller.get_fuse_status_bit_val(), 0);
    EXPECT_EQ(ic.adc_controller.get_hinge_closed_bit_val(), 1);

    // Without the main board a bit cannot be read: an error, never a level.
    AdcController none;
    EXPECT_EQ(none.adc_USB2527(), nullptr);
    EXPECT_THROW(none.get_fuse_status_bit_val(), std::runtime_error);
    EXPECT_THROW(none.get_lower_limit_bit_val(), std::runtime_error);
}

TEST(BoardControllers, DioBoardsByName) {
    vantorel::hw_wait::Recorder no_waits;
    vantorel::console::Capture cap;
    DioController dio([] { return 10; });
    for (const std::string name : {"", "USB-2527"}) {
        dio.init_hardware(name);
        EXPECT_FALSE(dio.initialized()) << name;
        EXPECT_EQ(dio.board_name(), "");
        EXPECT_THROW(dio.set_a_bit(3, 1), std::runtime_error);
        EXPECT_THROW(dio.read_a_port("A"), std::runtime_error);
    }
    EXPECT_TRUE(cap.contains("\tNo DIO board found."));
    EXPECT_TRUE(cap.contains("\tUSB-2527: not a DIO board, not connected."));

    // The second maker's board: its bits go through its own control.
    dio.init_hardware("USB-4751");
    ASSERT_TRUE(dio.initialized());
    dio.set_a_bit(9, 1);
    EXPECT_EQ(dio.read_a_bit(9), 1);
    EXPECT_EQ(dio.read_a_port("B"), 0x02);
}

}  // namespace
}  // namespace acquire
