#include "acquire/sub_controllers.h"

#include "tests/support/pty_device.h"
#include "tests/support/recording_controllers.h"
#include "vantorel/util/console.h"
#include "vantorel/util/serial_termios.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace acquire {
namespace {

using vantorel::testing::PtyDevice;

// The whole string has to match: "012F trailing" starts with a mold ID and is still "Other", and
// five or seven digits are no date. Either letter case is accepted, and the dotted form needs all
// three numbers, so "E12.3" fails.
TEST(Barcode, KindsOfScannedCodes) {
    const struct {
        const char* code;
        const char* kind;
    } cases[] = {
        {"012F", "Mold ID"},        {"105q", "Mold ID"},    {"E12.3.4", "Mold ID"},
        {"p7.10.2", "Mold ID"},     {"210315", "Box Date"}, {"012I", "Other"},  // no letter I
        {"21031", "Other"},         {"2103150", "Other"},   {"E12.3", "Other"},
        {"012F trailing", "Other"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(barcode_kind(c.code), c.kind) << c.code;
}

TEST(Barcode, TheScannerReadsOneCodePerLineWithoutWaiting) {
    PtyDevice scanner;
    auto port = std::make_shared<vantorel::serial::TermiosPort>(scanner.path(), 0.0);
    SerialBarcodeController bc(port);
    ASSERT_EQ(bc.barcode_ser(), scanner.path());

    // Nothing arrived: no code, at once.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(bc.check_and_parse_barcode_scanner().kind);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));

    // Reads until something arrives (the pty hands bytes on asynchronously).
    auto next = [&bc] {
        // At most 200 tries with 5 ms between them, about a second of sleeping. A code that never
        // arrives then gives an empty read, which fails the checks below instead of hanging the
        // test.
        for (int i = 0; i < 200; ++i) {
            BarcodeRead r = bc.check_and_parse_barcode_scanner();
            if (r.kind) return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return BarcodeRead{};
    };
    // The line ends in CR and LF, and the text expected below holds neither.
    scanner.send("012F\r\n");
    BarcodeRead r = next();
    EXPECT_EQ(r.kind, "Mold ID");
    EXPECT_EQ(r.text, "012F");
    scanner.send("210315\r\n");
    r = next();
    EXPECT_EQ(r.kind, "Box Date");
    EXPECT_EQ(r.text, "210315");

    // After a port failure the shell drops the scanner: nothing is read again.
    bc.drop_barcode_ser();
    EXPECT_FALSE(bc.barcode_ser());
    scanner.send("037K\r\n");
    // Gives the bytes time to arrive, so that the empty read shows the port was dropped and not
    // just that the code was late.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(bc.check_and_parse_barcode_scanner().kind);

    SerialBarcodeController none(nullptr);
    EXPECT_FALSE(none.barcode_ser());
    EXPECT_FALSE(none.check_and_parse_barcode_scanner().kind);
}

TEST(FluidPorts, WithoutDioBoardOrPressureControllerNothingIsSwitchedOrMeasured) {
    vantorel::testing::HwEventLog log;
    vantorel::testing::RecordingDio dio(log);
    DriverFluidPortsController ports(dio, 10, nullptr);
    vantorel::console::Capture cap;
    ports.close_all_manifold_valves();
    ports.close_all_pinch_valves();
    EXPECT_TRUE(log.events().empty());
    EXPECT_TRUE(cap.contains("close_all_manifold_valves: no DIO board, nothing switched."));

    // With the board: manifold valves 1-7 in one write keeping bit 7, then pinch valves 1-6.
    dio.set_initialized(true);
    dio.set_level(7, 1);
    dio.set_level(0, 1);
    ports.close_all_manifold_valves();
    ports.close_all_pinch_valves();
    const auto events = log.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], "read port A");
    EXPECT_EQ(events[1], "port A = 128");
    EXPECT_EQ(dio.level(0), 0);
    for (int valve = 1; valve <= 6; ++valve)
        EXPECT_EQ(dio.level(valve + 7), 0) << valve;  // normally closed: closed at 0

    cap.clear();
    // The board is initialized by now, so the missing pressure controller alone accounts for the
    // 0.0.
    EXPECT_EQ(ports.test_house_pressure(), 0.0);
    EXPECT_TRUE(cap.contains("test_house_pressure: no pressure controller; no pressure measured."));
}

}  // namespace
}  // namespace acquire
