/*
 * Turns device bytes into checked text, keeps the registry of held ports, lists the system's ports
 * and picks the set of ports the program works with. A PortClaim puts its key into one
 * mutex-guarded set for the whole process and takes it out on release, so a second claim on the
 * same key fails until then. serial_ports() looks for a test binding first, then for simulated
 * mode, and otherwise gives the system's ports, which list through a PortLister and open as
 * TermiosPort.
 */
#include "vantorel/util/serial_port.h"

#include "daq_wrapper/daq_wrapper.h"
#include "vantorel/util/serial_sim.h"
#include "vantorel/util/serial_termios.h"

#include <fmt/format.h>
#include <libserialport.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <set>

namespace vantorel::serial {

// ---- text from devices -----------------------------------------------------------

std::string decode_utf8(std::string_view bytes) {
    // Plain char may be signed, and bytes from 0x80 up would then compare as negative in the range
    // checks below.
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        }
        // len is still 0 for a byte that cannot start a sequence: 0x80 to 0xC1, or 0xF5 and up.
        // The length check refuses a sequence cut off at the end before the loop reads past the
        // data.
        bool ok = len != 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            ok = (s[i + k] & 0xC0) == 0x80;
            // Each continuation byte adds six bits: C2 B5 starts with 2 and becomes (2 << 6) |
            // 0x35 = 0xB5, the micro sign.
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Refuses overlong forms and surrogates: E0 80 80 decodes to 0, which is below 0x800, and
        // ED A0 80 decodes to 0xD800.
        if (ok && len == 3) ok = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
        if (ok && len == 4) ok = cp >= 0x10000 && cp <= 0x10FFFF;
        // The error names the first byte of the bad sequence and its position, even when a later
        // byte is at fault.
        if (!ok)
            throw SerialDecodeError(
                fmt::format("'utf-8' codec can't decode byte 0x{:02x} in position {}", c, i));
        i += len;
    }
    return std::string(bytes);
}

// ---- listed ports ----------------------------------------------------------------

std::string PortInfo::match_text() const {
    return description + " " + manufacturer + " " + product;
}

bool PortInfo::is_bluetooth() const {
    // Some ports show their kind in the text alone, so the transport is not enough. The search is
    // case-sensitive.
    return transport == Transport::bluetooth || match_text().find("Bluetooth") != std::string::npos;
}

std::string PortInfo::str() const {
    return device + " - " + description;
}

// ---- the registry of open ports ----------------------------------------------------

namespace {

struct Registry {
    std::mutex mutex;
    std::set<std::string> held;
    static Registry& instance() {
        static Registry* r = new Registry;  // outlives ports closed at exit
        return *r;
    }
};

}  // namespace

PortClaim::PortClaim(std::string key) {
    auto& reg = Registry::instance();
    std::lock_guard lock(reg.mutex);
    // insert tests and takes the key in one step under the lock, so two threads cannot both get
    // it. On a throw the set is unchanged and the first holder keeps its claim.
    if (!reg.held.insert(key).second)
        throw SerialException(fmt::format("could not open port {}: the port is already open", key));
    key_ = std::move(key);
}

PortClaim::~PortClaim() {
    release();
}

PortClaim::PortClaim(PortClaim&& other) noexcept : key_(std::move(other.key_)) {
    // A moved-from string may still have content; a key left here would make the other claim's
    // destructor release the port under its new owner.
    other.key_.clear();
}

PortClaim& PortClaim::operator=(PortClaim&& other) noexcept {
    // Without this test, self-assignment would release the claim's own key.
    if (this != &other) {
        release();
        key_ = std::move(other.key_);
        other.key_.clear();
    }
    return *this;
}

void PortClaim::release() {
    // Makes a second release harmless, such as the destructor's after an explicit one.
    if (key_.empty()) return;
    auto& reg = Registry::instance();
    std::lock_guard lock(reg.mutex);
    reg.held.erase(key_);
    key_.clear();
}

bool port_is_held(const std::string& key) {
    // The answer can be out of date once the lock is gone; to take a port, construct a PortClaim
    // and handle its exception.
    auto& reg = Registry::instance();
    std::lock_guard lock(reg.mutex);
    return reg.held.count(key) > 0;
}

// ---- libserialport -------------------------------------------------------------------

std::vector<PortInfo> LibSerialPortLister::list() {
    std::vector<PortInfo> out;
    sp_port** ports = nullptr;
    // A failed listing looks the same to the caller as a system with no ports.
    if (sp_list_ports(&ports) != SP_OK) return out;
    // The library may return null for a text it does not have, and building a std::string from
    // null is undefined.
    auto text = [](const char* s) { return s ? std::string(s) : std::string(); };
    for (sp_port** p = ports; *p != nullptr; ++p) {
        PortInfo info;
        info.device = text(sp_get_port_name(*p));
        info.description = text(sp_get_port_description(*p));
        switch (sp_get_port_transport(*p)) {
            case SP_TRANSPORT_USB: {
                info.transport = Transport::usb;
                info.manufacturer = text(sp_get_port_usb_manufacturer(*p));
                info.product = text(sp_get_port_usb_product(*p));
                int vid = 0, pid = 0;
                if (sp_get_port_usb_vid_pid(*p, &vid, &pid) == SP_OK) info.usb_id = {vid, pid};
                break;
            }
            case SP_TRANSPORT_BLUETOOTH:
                info.transport = Transport::bluetooth;
                break;
            default:
                info.transport = Transport::native;
                break;
        }
        out.push_back(std::move(info));
    }
    // The texts were copied into out above, because the library's strings go away with the list.
    sp_free_port_list(ports);
    return out;
}

// ---- the system's ports ----------------------------------------------------------------

SystemSerialPorts::SystemSerialPorts(std::unique_ptr<PortLister> lister)
    : lister_(lister ? std::move(lister) : std::make_unique<LibSerialPortLister>()) {}

std::vector<PortInfo> SystemSerialPorts::comports() {
    return lister_->list();
}

PortPtr SystemSerialPorts::open(const std::string& device, double timeout) {
    return std::make_shared<TermiosPort>(device, timeout);
}

// ---- the choice by mode -----------------------------------------------------------------

namespace {

std::atomic<SerialPorts*> g_test_ports{nullptr};

}  // namespace

SerialPorts& serial_ports() {
    // The test binding comes before the mode is asked for, so a bound test need not have selected
    // a board library.
    if (SerialPorts* p = g_test_ports) return *p;
    if (daq_wrapper::simulated_mode()) {
        static SimulatedSerialPorts simulated;
        return simulated;
    }
    static SystemSerialPorts system;
    return system;
}

void use_serial_ports_for_tests(SerialPorts* ports) {
    g_test_ports = ports;
}

}  // namespace vantorel::serial
