// Driver of the second maker's digital I/O board (USB-4751): 24 outputs on
// ports 0, 1 and 2, reached through that maker's instant digital-output
// control (bdaq::InstantDoCtrl). Enumeration never selects this board, and no
// binding to the maker's library exists here: the driver runs on the
// recording control, which keeps what was written.
#pragma once

#include "vantorel/util/hw_interfaces.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel {

namespace bdaq {

// Result codes: 0 is success; failures have the three top bits set.
using ErrorCode = std::uint32_t;
inline constexpr ErrorCode Success = 0;
inline constexpr ErrorCode ErrorParamOutOfRange = 0xE0000001;
inline constexpr ErrorCode ErrorDeviceNotOpened = 0xE0000002;
inline constexpr bool BioFailed(ErrorCode code) {
    return (code & 0xE0000000u) == 0xE0000000u;
}

enum class DioPortDir : std::uint8_t { Input = 0x00, Output = 0xFF };

// The calls the driver makes on the maker's instant digital-output control.
class InstantDoCtrl {
  public:
    virtual ~InstantDoCtrl() = default;
    // Selects the device by its description, e.g. "USB-4751,BID#0".
    virtual void open(const std::string& device_description) = 0;
    virtual int port_count() const = 0;
    virtual void set_direction(int port, DioPortDir direction) = 0;
    virtual ErrorCode writeBit(int port, int bit, std::uint8_t value) = 0;
    virtual ErrorCode writeAny(int first_port, int port_count,
                               std::span<const std::uint8_t> values) = 0;
    virtual std::pair<ErrorCode, std::uint8_t> readBit(int port, int bit) = 0;
    virtual std::pair<ErrorCode, std::vector<std::uint8_t>> readAny(int first_port,
                                                                    int port_count) = 0;
};

// A control that records every call as a line of text and keeps a latch per
// port: reads give what was written. Ports outside its six give
// ErrorParamOutOfRange.
class RecordingInstantDoCtrl final : public InstantDoCtrl {
  public:
    void open(const std::string& device_description) override;
    int port_count() const override { return 6; }
    void set_direction(int port, DioPortDir direction) override;
    ErrorCode writeBit(int port, int bit, std::uint8_t value) override;
    ErrorCode writeAny(int first_port, int port_count,
                       std::span<const std::uint8_t> values) override;
    std::pair<ErrorCode, std::uint8_t> readBit(int port, int bit) override;
    std::pair<ErrorCode, std::vector<std::uint8_t>> readAny(int first_port,
                                                            int port_count) override;

    std::vector<std::string> calls() const;
    const std::string& device() const { return device_; }

  private:
    bool valid(int port, int count = 1) const;
    mutable std::mutex mutex_;
    std::string device_;
    std::uint8_t latch_[6] = {};
    std::vector<std::string> calls_;
};

}  // namespace bdaq

class DioBoardAdvantech final : public DigitalIO {
  public:
    // The device the control is opened on.
    static constexpr const char* kDeviceDescription = "USB-4751,BID#0";

    // Opens `control` (a RecordingInstantDoCtrl when none is given) on the device.
    explicit DioBoardAdvantech(int hardware_version,
                               std::shared_ptr<bdaq::InstantDoCtrl> control = nullptr);

    int hardware_version() const { return hardware_version_; }
    const std::string& board_type() const { return board_type_; }
    bdaq::InstantDoCtrl& control() { return *control_; }

    // As the other digital board: ports 0, 1, 2 as outputs, ports A and B to
    // 0, pinch valves 6 and 3 closed; false after printing "MC DIO Board -
    // config_hardware() failed." when a step fails.
    bool config_hardware();
    // Bit n is bit n mod 8 of port n div 8 of [0, 1, 2]; std::out_of_range
    // outside bits 0 to 23.
    static int get_portnum_from_PORTA_bitnum(int bit);
    static int get_bitnum_from_PORTA_bitnum(int bit);
    // "A"/"a" 0, "B"/"b" 1, "C"/"c" 2; every other name (the half ports too) none.
    static std::optional<int> translate_port_num(std::string_view port);
    void config_all_ports_output();
    void set_port_list_zero(const std::vector<std::string>& ports);
    // "showing DIO status", then A, B and C with 8 binary digits each.
    void show_dio_stat();

    // Writes wait dioWaitTime afterwards; a failed port write then prints
    // "DIO: set_a_port() failed". A failed read throws std::runtime_error.
    void set_a_bit(int bit, int value) override;
    void set_a_port(std::string_view port, int value) override;
    int read_a_bit(int bit) override;
    int read_a_port(std::string_view port) override;

    void dio_copy_of_close_another_pinch(int valve);

  private:
    int hardware_version_;
    std::string board_type_ = "advantech";
    std::shared_ptr<bdaq::InstantDoCtrl> control_;
};

}  // namespace vantorel
