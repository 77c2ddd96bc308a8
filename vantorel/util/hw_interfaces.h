// What the hardware drivers need of one another and of the instrument-control
// package:
//   - DigitalIO: the four digital operations that every digital I/O driver
//     answers, so the DIO controller treats its boards alike;
//   - AdcControllerInterface and DioControllerInterface: the calls that the
//     board enumeration and the tower, hinge, valve and pressure operations
//     make on the package's ADC and DIO controllers, which implement them.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel {

class AdcBoardUSB2527;

// Board name -> whether its controller reports it configured, in the order
// the boards were configured.
using BoardStatus = nlohmann::ordered_map<std::string, bool>;

class DigitalIO {
  public:
    virtual ~DigitalIO() = default;
    // Bit 0 to 23 counted from bit 0 of port A, to 0 or 1.
    virtual void set_a_bit(int bit, int value) = 0;
    // Port "A", "B", "CL" or "CH" (either case) to `value`.
    virtual void set_a_port(std::string_view port, int value) = 0;
    virtual int read_a_bit(int bit) = 0;
    virtual int read_a_port(std::string_view port) = 0;
};

class AdcControllerInterface {
  public:
    virtual ~AdcControllerInterface() = default;

    // Makes and configures a driver for each named board, in list order;
    // board name -> its configuration succeeded.
    virtual BoardStatus init_hardware(const std::vector<std::string>& board_names,
                                      bool verbose) = 0;
    // The main ADC board's driver; nullptr when that board is missing.
    virtual AdcBoardUSB2527* adc_USB2527() = 0;
    // (instrument serial number, hardware version) as the main board reads them.
    virtual std::pair<int, int> get_instrument_numbers(bool verbose = false) = 0;

    // Levels (0 or 1) of the main board's input bits.
    virtual int get_fuse_status_bit_val() = 0;
    virtual int get_cartridge_in_bit_val() = 0;
    virtual int get_upper_limit_bit_val() = 0;
    virtual int get_lower_limit_bit_val() = 0;
    virtual int get_enable_stage_motion_bit_val() = 0;
    virtual int get_hinge_closed_bit_val() = 0;
};

// The four digital operations reach the DIO board's driver; each write is
// followed by the driver's wait.
class DioControllerInterface : public DigitalIO {
  public:
    // Makes and configures the driver of the named board ("" when there is none).
    virtual void init_hardware(const std::string& board_name) = 0;
    // True once a DIO board has been configured.
    virtual bool initialized() const = 0;
};

}  // namespace vantorel
