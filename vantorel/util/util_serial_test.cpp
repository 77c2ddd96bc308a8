// Serial discovery, the pressure controller's registers and the line reader,
// on pseudo-terminals and on the simulated instrument's ports.
#include "vantorel/util/util_serial.h"

#include "daq_wrapper/daq_wrapper.h"
#include "tests/support/pty_device.h"
#include "tests/support/recording_controllers.h"
#include "tests/support/recording_daq.h"
#include "tests/support/serial_device_models.h"
#include "vantorel/util/console.h"
#include "vantorel/util/serial_sim.h"
#include "vantorel/util/serial_termios.h"
#include "vantorel/util/util_new_tower.h"
#include "vantorel/util/util_pressure_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace vantorel::util_serial {
namespace {

using serial::PortInfo;
using serial::PortPtr;
using serial::Transport;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::PressureModel;
using testing::PtyDevice;
using testing::StepperModel;
using Clock = std::chrono::steady_clock;

// Taken from the steady clock, so a change of the system time cannot upset the limits checked
// below.
double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// ---- registers and the line reader --------------------------------------------------

struct Registers : ::testing::Test {
    // Declared ahead of the terminal because the terminal's responder reads it; members go in
    // reverse order, so the port and the terminal are gone before the model is.
    PressureModel model;
    PtyDevice dev{[this](const std::string& c) { return model.respond(c); }, '\r'};
    serial::TermiosPort port{dev.path(), 1.0};
    testing::HwEventLog log;
    // Enters each wait in log as an event, so a test can count the pauses or check their place
    // among the digital writes.
    testing::HwWaitLog waits{log};
};

TEST_F(Registers, ReadInOrderOlderControllersGiveZeroServoAndDeadband) {
    // Registers 85 and 58 are left out, so the model has no value for the servo type or the
    // deadband, and both must come back as 0.
    model.registers = {{76, "123456"}, {21, "100"}, {23, "5"}, {22, "2000"}, {53, "12"}};
    console::Capture cap;
    const PressureControllerSettings s = read_current_alicat_settings(port);
    // Copied into a vector of pairs so that the order counts too: the settings run p, i, d
    // although their registers are 21, 23 and 22.
    EXPECT_EQ((std::vector<std::pair<std::string, long long>>(s.begin(), s.end())),
              (std::vector<std::pair<std::string, long long>>{{"serial", 123456},
                                                              {"p", 100},
                                                              {"i", 5},
                                                              {"d", 2000},
                                                              {"servotype", 0},
                                                              {"valveoffset", 12},
                                                              {"deadband", 0}}));
    // The leading carriage return comes before the unit select. With it the text is 41 bytes: 1 +
    // 5 for the select and 7 reads of 5.
    const std::string want = "\r*@=A\r*R76\r*R21\r*R23\r*R22\r*R85\r*R53\r*R58\r";
    dev.wait_for_bytes(want.size());
    EXPECT_EQ(dev.received(), want);
    EXPECT_THAT(
        cap.lines(),
        ElementsAre("\nPressure controller parameters: ", "\tSerial number: 123456", "\tP: 100",
                    "\tI: 5", "\tD: 2000", "\tServo type (0 if no response, old type?): 0",
                    "\tValve offset: 12", "\tDeadband setpoint (0 if no response, old type?): 0"));
    EXPECT_EQ(log.events().size(), 8u);  // 0.1 s after the unit select and after each read

    // A register other than those two without an integer reaches the caller.
    model.registers.erase(21);
    EXPECT_THROW(read_current_alicat_settings(port, false), std::invalid_argument);
}

TEST_F(Registers, WrittenInTheirOrderNeverTheSerialNumber) {
    // The order of these entries does not decide the order of writing: d (22) goes out before i
    // (23), and the servo type (85) comes last although it stands before the valve offset here.
    const PressureControllerSettings s{{"serial", 99}, {"p", 100},       {"i", 5},
                                       {"d", 2000},    {"servotype", 1}, {"valveoffset", 12},
                                       {"deadband", 3}};
    set_alicat_settings(port, s);
    const std::string want = "\r*@=A\r*W21=100\r*W22=2000\r*W23=5\r*W53=12\r*W58=3\r*W85=1\r";
    // The terminal takes the bytes in on its own side, so the comparison waits until as many have
    // arrived as are expected.
    dev.wait_for_bytes(want.size());
    EXPECT_EQ(dev.received(), want);
    // One wait after the unit select and one for each of the six writes.
    EXPECT_EQ(log.events().size(), 7u);
    EXPECT_EQ(model.registers.at(85), "1");
    // The model stores what is written, as register 85 shows, so a missing 76 means that the 99
    // was not sent.
    EXPECT_EQ(model.registers.count(76), 0u);
}

TEST(LineReader, KeepsTheLineEndOrEndsWithATimeout) {
    PtyDevice dev;
    serial::TermiosPort port{dev.path(), 1.0};
    // Sent in one piece: each call must stop at its own line end, CR or LF, and leave the rest for
    // the next. The final z has no end.
    dev.send("abc\rxy\nz");
    EXPECT_EQ(vt_readline(port), "abc\r");
    EXPECT_EQ(vt_readline(port), "xy\n");
    // Taken before the call, so the measured time holds the port's whole timeout of 1 s.
    auto t = Clock::now();
    console::Capture cap;
    // The text read so far is kept and the timeout mark is put after it.
    EXPECT_EQ(vt_readline(port, true), "z - timeout");
    EXPECT_GE(seconds_since(t), 1.0);
    EXPECT_THAT(cap.lines(), ElementsAre("vt_readline() returning this: z - timeout"));
    // A port that returns at once ends the line too, instead of spinning.
    port.close();
    // Opened only after the first port is closed, because a path that is still held is refused, as
    // AClaimedPortIsSkipped shows.
    serial::TermiosPort instant{dev.path(), 0.0};
    t = Clock::now();
    EXPECT_EQ(vt_readline(instant), " - timeout");
    EXPECT_LT(seconds_since(t), 0.1);
}

// ---- discovery over a table of pseudo-terminals ---------------------------------------

// The listed ports are a table; opening goes to the system's port and is recorded.
class TablePorts final : public serial::SerialPorts {
  public:
    std::vector<PortInfo> table;
    std::vector<std::string> opened;
    std::vector<PortInfo> comports() override { return table; }
    PortPtr open(const std::string& device, double timeout) override {
        // Recorded before the port is built, so an attempt that throws is in the list as well.
        opened.push_back(device);
        return std::make_shared<serial::TermiosPort>(device, timeout);
    }
};

struct Discovery : ::testing::Test {
    TablePorts ports;
    testing::HwEventLog log;
    testing::HwWaitLog waits{log};
    testing::RecordingDio dio{log};
    std::vector<std::unique_ptr<PtyDevice>> devices;
    // Held by pointer so that a growing vector does not move a model; the responders keep its raw
    // address.
    std::vector<std::unique_ptr<PressureModel>> pressure;
    std::vector<std::unique_ptr<StepperModel>> steppers;

    Discovery() { serial::use_serial_ports_for_tests(&ports); }
    // Withdraws the table before the member it points to is destroyed, so that later tests do not
    // reach it.
    ~Discovery() override { serial::use_serial_ports_for_tests(nullptr); }

    // Makes a terminal and lists it under the terminal's own path, whatever device the caller put
    // in info. Entries go into devices and ports.table together, so an index means the same port
    // in both until a test edits the table. Without a responder the port stays silent.
    const std::string& add(PortInfo info, PtyDevice::Responder r = {}, char terminator = '\r') {
        devices.push_back(std::make_unique<PtyDevice>(std::move(r), terminator));
        info.device = devices.back()->path();
        ports.table.push_back(info);
        return devices.back()->path();
    }
    const std::string& add_pressure(PortInfo info) {
        pressure.push_back(std::make_unique<PressureModel>());
        PressureModel* m = pressure.back().get();
        return add(std::move(info), [m](const std::string& c) { return m->respond(c); });
    }
    const std::string& add_stepper(PortInfo info) {
        steppers.push_back(std::make_unique<StepperModel>());
        StepperModel* m = steppers.back().get();
        // The stepper's commands end in CR LF, so the line feed is what completes one, unlike the
        // carriage return of the pressure controller.
        return add(
            std::move(info), [m](const std::string& c) { return m->respond(c); }, '\n');
    }
    // Leaves the device empty for add() to fill in, and the USB id unset.
    static PortInfo usb(std::string description, std::string manufacturer = "",
                        std::string product = "") {
        return {
            "", std::move(description), Transport::usb, std::move(manufacturer), std::move(product),
            {}};
    }
};

// Each of the three ports is turned down or taken for its own reason: the first has a model that
// would answer but is Bluetooth, the second is opened and gives no answer, the third answers the
// probe.
TEST_F(Discovery, PressureControllerByProbeBluetoothNeverOpened) {
    // Needed for the digital writes checked below; AClaimedPortIsSkipped leaves it out and expects
    // none.
    dio.set_initialized(true);
    add_pressure({"", "rfcomm0", Transport::bluetooth, "", "", {}});
    const std::string silent = add(usb("USB Serial Port"));
    const std::string found = add_pressure(usb("FT232R USB UART", "FTDI"));
    console::Capture cap;
    const auto [port, text] = get_alicat_port(dio, 2);
    ASSERT_TRUE(port);
    EXPECT_EQ(text, "");
    EXPECT_EQ(port->name(), found);
    EXPECT_EQ(port->baudrate(), 19200);
    EXPECT_THAT(ports.opened, ElementsAre(silent, found));
    EXPECT_EQ(devices[0]->received(), "");
    // The probe selects the unit and then polls it by its letter A.
    EXPECT_EQ(devices[1]->received(), "*@=A\rA\r");
    EXPECT_FALSE(serial::port_is_held(silent));  // rejected and closed again
    EXPECT_TRUE(serial::port_is_held(found));
    // Brake engaged and the stepper board's power off first.
    EXPECT_THAT(log.events(), ElementsAre("bit 23 = 0", "wait 0.1", "bit 21 = 0"));
    EXPECT_TRUE(cap.contains("\tPressure controller ok"));
    EXPECT_TRUE(cap.contains("\nFinding serial port for pressure controller..."));
}

// Both ports have a working model behind them, so only the claim on the first can make the search
// go on to the second.
TEST_F(Discovery, AClaimedPortIsSkipped) {
    const std::string taken = add_pressure(usb("FT232R USB UART"));
    const std::string free = add_pressure(usb("FT232R USB UART"));
    // Keeps the first port open until the test ends; dropping this pointer would give the claim
    // up.
    const PortPtr holder = ports.open(taken, 1.0);
    // Removes the holder's own opening, so the list shows the search alone.
    ports.opened.clear();
    console::Capture cap;
    const auto [port, text] = get_alicat_port(dio, 10);
    ASSERT_TRUE(port);
    EXPECT_EQ(port->name(), free);
    // The claimed port is listed because the search finds out about the claim by trying to open
    // it.
    EXPECT_THAT(ports.opened, ElementsAre(taken, free));
    EXPECT_TRUE(cap.contains("COM port found but already open, serial exception (" + taken +
                             "), check next"));
    // The DIO board is not configured: no digital writes.
    EXPECT_THAT(log.events(), IsEmpty());
}

// With an empty table the searches return a null port instead of throwing, and the pressure search
// adds a text for its caller.
TEST_F(Discovery, NoPortsNoPressureControllerNoStepperBoard) {
    console::Capture cap;
    const auto [port, text] = get_alicat_port(dio, 0);
    EXPECT_FALSE(port);
    EXPECT_EQ(text, "No pressure controller port found. ");
    EXPECT_TRUE(
        cap.contains("Pressure controller init: No serial ports found, some functions disabled."));
    EXPECT_FALSE(get_AA_port(dio, 0));
    EXPECT_TRUE(cap.contains("AA init:  No serial ports found, some functions disabled."));
    EXPECT_FALSE(check_serial_connection());
    EXPECT_FALSE(get_barcode_port());
}

TEST_F(Discovery, StepperBoardByProbe) {
    // Listed as a native port, so only the word Bluetooth in its description gives it away. The
    // pressure test has the reverse: a plain description with the Bluetooth transport.
    add_stepper({"", "Standard Serial over Bluetooth link", Transport::native, "", "", {}});
    const std::string other = add_pressure(usb("FT232R USB UART"));
    const std::string found = add_stepper(usb("USB-Serial Controller", "Prolific"));
    console::Capture cap;
    const PortPtr port = get_AA_port(dio, 2);
    ASSERT_TRUE(port);
    EXPECT_EQ(port->name(), found);
    EXPECT_EQ(port->baudrate(), 38400);
    EXPECT_THAT(ports.opened, ElementsAre(other, found));
    EXPECT_EQ(devices[0]->received(), "");
    // The second command is the identity query that StepperProbe answers below.
    EXPECT_EQ(devices[2]->received(), "@0!\r\n@0$\r\n");
    EXPECT_FALSE(serial::port_is_held(other));
    // Power on, brake released, LED on.
    EXPECT_THAT(log.events(), ElementsAre("bit 21 = 1", "bit 23 = 1", "wait 0.1", "bit 22 = 1",
                                          "wait 0.1", "wait 0.1"));
    EXPECT_TRUE(cap.contains("Skipping Bluetooth port: Standard Serial over Bluetooth link"));
    EXPECT_TRUE(cap.contains("not Anaheim Board, trying another"));
    EXPECT_TRUE(cap.contains("anaheim automation ok"));
}

// The answer is judged on its first six bytes, not on a line. "SMSI10" passes without a line end;
// "SMSI1\r\n" gives "SMSI1\r" and "XSMSI10\r\n" gives "XSMSI1", and both fail. Bytes that are not
// text must give false and not throw.
TEST(StepperProbe, ReadsExactlySixBytes) {
    const struct {
        const char* reply;
        bool is;
    } cases[] = {{"SMSI10\r\n", true},
                 {"SMSI10", true},
                 {"SMSI1\r\n", false},
                 {"XSMSI10\r\n", false},
                 {"\xff\xfe\xfd\xfc\xfb\xfa", false}};
    for (const auto& c : cases) {
        // The responder sees the command with its line end and replies to this exact one only.
        PtyDevice dev([&](const std::string& cmd) { return cmd == "@0$\r\n" ? c.reply : ""; },
                      '\n');
        serial::TermiosPort port{dev.path(), 0.3};
        console::Capture cap;
        hw_wait::Recorder waits;
        EXPECT_EQ(is_anaheim(port), c.is) << c.reply;
    }
}

// A Coherent match lets the search go on, an Oxxius match ends it. The fourth port would match as
// Coherent by its description but is not reached.
TEST_F(Discovery, LasersByTextAnOxxiusEndsTheSearch) {
    const std::string c1 = add(usb("OBIS Laser", "Coherent"));
    add(usb("USB Serial Port"));
    // The name Oxxius stands in the product text alone, so that field has to be searched too.
    const std::string ox = add(usb("LaserBoxx", "", "Oxxius LBX"));
    add(usb("Coherent OBIS (COM9)"));
    console::Capture cap;
    const LaserPorts lasers = get_laser_ports(10);
    ASSERT_EQ(lasers.size(), 2u);
    EXPECT_EQ(lasers[0].first->name(), c1);
    EXPECT_EQ(lasers[0].second, "Coherent");
    EXPECT_EQ(lasers[0].first->baudrate(), 9600);
    EXPECT_EQ(lasers[0].first->timeout(), 2.0);
    EXPECT_EQ(lasers[1].first->name(), ox);
    EXPECT_EQ(lasers[1].second, "Oxxius");
    EXPECT_EQ(lasers[1].first->baudrate(), 19200);
    // The plain USB port between them is not opened: lasers are picked by their listed texts,
    // without a probe.
    EXPECT_THAT(ports.opened, ElementsAre(c1, ox));
    EXPECT_THAT(cap.lines(),
                ElementsAre("\nFinding serial port for laser...", "\tCoherent laser detected.",
                            "\tCoherent laser connected.", "\tOxxius laser detected",
                            "\tOxxius laser connected."));
}

TEST_F(Discovery, NoLaserBelowVersionTenAndNoneFound) {
    add(usb("OBIS Laser", "Coherent"));
    console::Capture cap;
    // The listed port would match, so the empty result comes from the version alone, before a port
    // is opened or a line printed.
    EXPECT_THAT(get_laser_ports(9), IsEmpty());
    EXPECT_THAT(ports.opened, IsEmpty());
    EXPECT_THAT(cap.lines(), IsEmpty());
    // Leaves "OBIS Laser" as the only text, which does not count as a Coherent laser without the
    // maker's name.
    ports.table.back().manufacturer = "";
    // With false the heading "Finding serial port for laser..." is left out, while the result line
    // is still printed.
    EXPECT_THAT(get_laser_ports(10, false), IsEmpty());
    EXPECT_THAT(cap.lines(), ElementsAre("\tNo laser found in com ports"));
}

TEST_F(Discovery, BarcodeScannerByTextOrUsbIdAndItsLines) {
    add(usb("USB Serial Port"));
    PortInfo ch340 = usb("USB2.0-Serial", "1a86", "USB Serial");
    // The scanner is recognised by this id pair; its texts are hardly different from those of the
    // plain port before it.
    ch340.usb_id = {0x1a86, 0x7523};
    const std::string scanner = add(ch340);
    console::Capture cap;
    const PortPtr port = get_barcode_port();
    ASSERT_TRUE(port);
    EXPECT_EQ(port->name(), scanner);
    // A zero timeout makes a read return at once with what is there, so the scanner can be polled
    // without holding up the caller.
    EXPECT_EQ(port->timeout(), 0.0);
    EXPECT_EQ(port->baudrate(), 19200);
    EXPECT_TRUE(cap.contains("\tBarcode scanner connected on " + scanner));
    // No port gives no value, while an open port with nothing to read gives an empty text; callers
    // can tell the two apart.
    EXPECT_EQ(read_barcode(nullptr), std::nullopt);
    EXPECT_EQ(read_barcode(port.get()), "");
    // One whole line and one without an end. The first is returned without its blanks and line
    // end, the second as it stands, with no timeout mark.
    devices[1]->send("  1234-AB\r\nnext");
    // Gives the bytes time to pass through the terminal; with the zero timeout an earlier read
    // could come back empty.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto t = Clock::now();
    EXPECT_EQ(read_barcode(port.get()), "1234-AB");
    EXPECT_EQ(read_barcode(port.get()), "next");
    EXPECT_LT(seconds_since(t), 0.05);

    // By text, and the first listed port for a plain connection check.
    ports.table = {ports.table[0], usb("Prolific USB-to-Serial Comm Port (COM5)")};
    // usb() left the device empty, so the scanner's terminal is entered by hand under its new
    // description.
    ports.table[1].device = scanner;
    // Gives up the claim, so that the next search can open the same path.
    port->close();
    EXPECT_EQ(get_barcode_port(false)->name(), scanner);
    // Takes the first entry whatever its texts say, here the plain port that the scanner search
    // passed over.
    const PortPtr first = check_serial_connection();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name(), ports.table[0].device);
    EXPECT_EQ(first->baudrate(), 19200);
    EXPECT_EQ(first->timeout(), 2.0);
    cap.clear();
    print_comports_to_terminal();
    EXPECT_THAT(cap.lines(),
                ElementsAre("These COM ports detected:",
                            "\t" + ports.table[0].device + " - USB Serial Port",
                            "\t" + scanner + " - Prolific USB-to-Serial Comm Port (COM5)"));
}

// ---- the simulated instrument's ports ---------------------------------------------------

TEST(SimulatedDiscovery, DashFListsTheSimulatedPortsAndEverythingConnects) {
    testing::RecordingDaqLibrary lib;
    testing::ScopedDaqLibrary bound{lib, true};
    console::Capture cap;
    // The choice by mode: the simulated instrument's ports (version 10 until configured).
    std::vector<std::string> listed;
    for (const PortInfo& p : serial::serial_ports().comports())
        listed.push_back(p.device);
    EXPECT_THAT(listed, ElementsAre("SIM-PRESSURE", "SIM-LASER"));

    // The simulated ports read this variable through the lambda, so changing it later changes
    // which ports they list.
    int version = 2;
    serial::SimulatedSerialPorts sim([&] { return version; });
    serial::use_serial_ports_for_tests(&sim);
    testing::HwEventLog log;
    testing::HwWaitLog waits{log};
    testing::RecordingDio dio{log};
    dio.set_initialized(true);

    const auto t = Clock::now();
    const auto [alicat, text] = get_alicat_port(dio, version);
    ASSERT_TRUE(alicat);
    EXPECT_EQ(alicat->name(), "SIM-PRESSURE");
    // The start-up house test passes.
    EXPECT_GE(util_pressure_control::test_house_pressure(dio, *alicat), 10.0);
    // The house test leaves the controller with its set point back at zero.
    EXPECT_EQ(sim.pressure_controller()->set_point(), 0.0);
    // The line reader gives nothing at once.
    EXPECT_EQ(vt_readline(*alicat), "");

    const PortPtr stepper = get_AA_port(dio, version);
    ASSERT_TRUE(stepper);
    EXPECT_EQ(stepper->name(), "SIM-STEPPER");
    init_AA(*stepper, version);
    util_new_tower::move_stage_up_n_steps(dio, *stepper, 50, version);
    EXPECT_TRUE(cap.contains("restoring the default 6800"));
    EXPECT_FALSE(get_barcode_port(false));
    EXPECT_THAT(get_laser_ports(version), IsEmpty());
    // Covers everything since the pressure search, house test and stage move included.
    EXPECT_LT(seconds_since(t), 0.5);

    // Reaches the simulated ports through the captured reference: from here the laser is listed
    // and the stepper is not.
    version = 10;
    const LaserPorts lasers = get_laser_ports(version, false);
    ASSERT_EQ(lasers.size(), 1u);
    EXPECT_EQ(lasers[0].second, "Coherent");
    EXPECT_FALSE(get_AA_port(dio, version));
    // The override points to a local object, so it is withdrawn before that object goes out of
    // scope.
    serial::use_serial_ports_for_tests(nullptr);
}

}  // namespace
}  // namespace vantorel::util_serial
