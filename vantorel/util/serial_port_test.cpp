/*
 * Exercises real port code against pseudo-terminals, with PtyDevice playing the instrument at the
 * far end, and the simulated ports without any terminal. The tests cover byte transfer and
 * time-outs, the refusal of a port already held, port descriptions, UTF-8 checking and the
 * simulated devices' replies. Several measure elapsed time, since returning early or late is part
 * of what the ports promise.
 */
#include "vantorel/util/serial_port.h"
#include "vantorel/util/serial_sim.h"
#include "vantorel/util/serial_termios.h"

#include "tests/support/pty_device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include <termios.h>
#include <unistd.h>

namespace vantorel::serial {
namespace {

using ::testing::ElementsAre;
using testing::PtyDevice;
using Clock = std::chrono::steady_clock;

// The steady clock is not moved by changes to the system time, so the bounds below hold.
double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

TEST(TermiosPort, RawBytesBothWaysBaudAndReadTimeOuts) {
    // The device answers the complete command "ping\r" and stays silent on anything else.
    PtyDevice dev(
        [](const std::string& c) { return c == "ping\r" ? std::string("\n\r\x03 ok\n") : ""; });
    TermiosPort port(dev.path(), 0.3);
    EXPECT_FALSE(port.simulated());
    EXPECT_EQ(port.baudrate(), 9600);
    port.set_baudrate(38400);
    EXPECT_EQ(port.baudrate(), 38400);
    EXPECT_THROW(port.set_baudrate(12345), SerialException);

    // Line ends and control characters pass untouched both ways.
    port.write("ping\r");
    // The reply is exactly 7 bytes, so read can return without waiting for the time-out. A
    // terminal not in raw mode could translate the CR or treat \x03 as an interrupt.
    EXPECT_EQ(port.read(7), std::string("\n\r\x03 ok\n"));
    ASSERT_TRUE(dev.wait_for_bytes(5));
    EXPECT_EQ(dev.received(), "ping\r");

    // A short reply: read returns what came once the time-out has passed.
    dev.send("ab");
    auto t = Clock::now();
    // Two bytes of the 16 arrive, so the call has to wait out the full 0.3 s.
    EXPECT_EQ(port.read(16), "ab");
    EXPECT_GE(seconds_since(t), 0.3);
    EXPECT_LT(seconds_since(t), 1.0);
    // readline stops at LF at once, or at the time-out.
    dev.send("one\ntwo");
    t = Clock::now();
    // Both parts were sent together; readline must stop at the LF and keep "two" for the next
    // call, which returns it at the time-out for lack of an LF.
    EXPECT_EQ(port.readline(), "one\n");
    EXPECT_LT(seconds_since(t), 0.2);
    EXPECT_EQ(port.readline(), "two");

    // Flushing input drops what has arrived.
    dev.send("stale");
    // Gives the bytes time to arrive; a flush that ran too early would let "stale" reach the read
    // below.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    port.reset_input_buffer();
    port.reset_output_buffer();
    EXPECT_EQ(port.read(5), "");

    port.close();
    EXPECT_FALSE(port.is_open());
    // A closed port throws, so it cannot be mistaken for a device that sent nothing.
    EXPECT_THROW(port.read(1), SerialException);
}

TEST(TermiosPort, ZeroTimeOutReturnsAtOnceAndAMissingDeviceFails) {
    PtyDevice dev;
    TermiosPort port(dev.path(), 0.0);
    const auto t = Clock::now();
    EXPECT_EQ(port.read(10), "");
    EXPECT_EQ(port.readline(), "");
    EXPECT_LT(seconds_since(t), 0.05);
    EXPECT_THROW(TermiosPort("/dev/does-not-exist-vt", 1.0), SerialException);
    // The failed open left nothing held.
    EXPECT_FALSE(port_is_held("/dev/does-not-exist-vt"));
}

TEST(PortRegistry, AHeldPortIsRefusedUntilClosed) {
    PtyDevice dev;
    SystemSerialPorts system;
    PortPtr first = system.open(dev.path(), 0.1);
    // Caught by hand rather than with EXPECT_THROW so that the message can be checked too.
    try {
        system.open(dev.path(), 0.1);
        ADD_FAILURE() << "a held port opened twice";
    } catch (const SerialException& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("already open"));
    }
    // close() gives up the claim even though first still points to the port object.
    first->close();
    PortPtr again = system.open(dev.path(), 0.1);
    EXPECT_TRUE(again->is_open());
    // again is the sole owner, so reset destroys the port; the open below would throw if that left
    // it held.
    again.reset();  // destroying closes too
    EXPECT_TRUE(system.open(dev.path(), 0.1)->is_open());
}

TEST(PortInfo, MatchTextAndBluetooth) {
    PortInfo p{"/dev/ttyUSB0", "USB2.0-Serial", Transport::usb, "QinHeng", "CH340", {}};
    EXPECT_EQ(p.match_text(), "USB2.0-Serial QinHeng CH340");
    EXPECT_FALSE(p.is_bluetooth());
    EXPECT_EQ(p.str(), "/dev/ttyUSB0 - USB2.0-Serial");
    EXPECT_TRUE(
        (PortInfo{"/dev/rfcomm0", "rfcomm", Transport::bluetooth, "", "", {}}).is_bluetooth());
    // The transport says native here, so the match comes from the description alone.
    EXPECT_TRUE(
        (PortInfo{"COM4", "Standard Serial over Bluetooth link", Transport::native, "", "", {}})
            .is_bluetooth());
}

TEST(DecodeUtf8, TextPassesOtherBytesFail) {
    EXPECT_EQ(decode_utf8("A +14.70\r"), "A +14.70\r");
    EXPECT_EQ(decode_utf8("\xc2\xb5s"), "\xc2\xb5s");
    // In order: a byte that starts no sequence, a stray continuation byte, a sequence cut short,
    // an overlong form and a surrogate.
    for (const char* bad : {"\xff", "ab\x80", "\xc2", "\xe0\x80\x80", "\xed\xa0\x80"})
        EXPECT_THROW(decode_utf8(bad), SerialDecodeError) << bad;
}

TEST(SimulatedPorts, ListedByVersionAndAnsweringAtOnce) {
    int version = 10;
    // version is captured by reference, so each change below shows in the next listing without a
    // new object.
    SimulatedSerialPorts sim([&] { return version; });
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& p : sim.comports())
            out.push_back(p.device + " " + p.description);
        return out;
    };
    EXPECT_THAT(names(), ElementsAre("SIM-PRESSURE Simulated pressure controller",
                                     "SIM-LASER Simulated Coherent laser"));
    version = 2;
    EXPECT_THAT(names(), ElementsAre("SIM-PRESSURE Simulated pressure controller",
                                     "SIM-STEPPER Simulated stepper board"));
    version = 3;
    EXPECT_THAT(names(), ElementsAre("SIM-PRESSURE Simulated pressure controller"));

    PortPtr p = sim.open("SIM-PRESSURE", 1.0);
    EXPECT_TRUE(p->simulated());
    EXPECT_THROW(sim.open("SIM-PRESSURE", 1.0), SerialException);
    EXPECT_THROW(sim.open("COM9", 1.0), SerialException);
    const auto t = Clock::now();
    // The time-out is 1 s, but a simulated port has nothing to wait for and returns at once; the
    // 0.05 s bound below covers this read too.
    EXPECT_EQ(p->read(16), "");
    p->write("\r");
    p->write("A32000\r");  // half of full scale, 7.5 PSI
    p->write("A\r");
    p->reset_input_buffer();  // does nothing
    // The reply is still there after the flush, and read returns it without waiting for the 64
    // bytes asked for.
    EXPECT_EQ(p->read(64), "A 7.50 7.50\r");
    EXPECT_LT(seconds_since(t), 0.05);
    EXPECT_EQ(sim.pressure_controller()->set_point(), 7.5);
    // Frees the name, which was refused above while p was open.
    p->close();
    // The device keeps its state from one opening to the next.
    PortPtr q = sim.open("SIM-PRESSURE", 1.0);
    q->write("A\r");
    EXPECT_EQ(q->read(64), "A 7.50 7.50\r");

    // version is still 3, which does not list the stepper, so opening does not depend on the
    // listing.
    PortPtr stepper = sim.open("SIM-STEPPER", 1.0);
    // The second command is split over two writes, so the device must keep the unfinished part
    // until its line end comes.
    stepper->write("@0!\r\n@0$");
    stepper->write("\r\n");
    // Six bytes take the whole reply, so the readline after it finds nothing.
    EXPECT_EQ(stepper->read(6), "SMSI10");
    EXPECT_EQ(stepper->readline(), "");
}

}  // namespace
}  // namespace vantorel::serial

namespace vantorel::serial {
namespace {

TEST(SimulatedPorts, TheLaserAnswersThroughItsModel) {
    struct Echo final : SimulatedDevice {
        std::string receive(std::string_view bytes) override {
            return "echo " + std::string(bytes);
        }
    };
    {
        // With no laser model set the port opens but stays silent. The block drops this port
        // before the same name is opened again below.
        SimulatedSerialPorts silent([] { return 10; });
        PortPtr laser = silent.open(SimulatedSerialPorts::kLaserPort, 2.0);
        laser->write("?SN\r\n");
        EXPECT_EQ(laser->read(64), "");
    }
    // Set before sim is built and its laser opened, so that the port gets the Echo model.
    set_simulated_laser_device([] { return std::make_shared<Echo>(); });
    SimulatedSerialPorts sim([] { return 10; });
    PortPtr laser = sim.open(SimulatedSerialPorts::kLaserPort, 2.0);
    laser->write("?SN\r\n");
    // The echoed command brings its own LF, so readline returns the whole reply.
    EXPECT_EQ(laser->readline(), "echo ?SN\r\n");
    // The model is a setting shared beyond this test; clearing it keeps Echo out of later ones.
    set_simulated_laser_device(nullptr);
}

}  // namespace
}  // namespace vantorel::serial
