// The package's two board controllers, as the hardware layer's enumeration
// (util_hw::enumerate_and_configure_hardware) and the tower, hinge, valve and
// pressure operations use them. Each builds the driver of a board from its
// name and the hardware version, configures it and owns it:
//   - ADC controller: "USB-2527"/"USB-2627" the main board (AdcBoardUSB2527),
//     "USB-201" the pressure-sensor board, "USB-3101"/"USB-3102"/"USB-3104"
//     the analog-output board, "DT9816" the second maker's placeholder;
//   - DIO controller: "USB-DIO24/37"/"USB-DIO24H/37" (DioBoardMC), "USB-4751"
//     (DioBoardAdvantech).
//
// The instrument reports its serial number on the main board's digital
// input port B and its hardware version on port CL (both inputs once the
// board is configured). The simulated instrument reports instrument 0 and
// the hardware version it was configured for.
#pragma once

#include "vantorel/util/hw_interfaces.h"
#include "vantorel/util/util_adc_dt9816.h"
#include "vantorel/util/util_adc_usb201.h"
#include "vantorel/util/util_adc_usb2527.h"
#include "vantorel/util/util_adc_usb31xx.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel::daq_wrapper::daq_mock {
class MockInstrument;
}

namespace acquire {

// The simulated instrument behind the library, or nullptr when the library
// is not the simulated one.
vantorel::daq_wrapper::daq_mock::MockInstrument* simulated_instrument();

class AdcController final : public vantorel::AdcControllerInterface {
  public:
    // `simulated`: the boards are the simulated instrument's.
    explicit AdcController(int hardware_version = 0, bool simulated = false)
        : hardware_version_(hardware_version), simulated_(simulated) {}

    // Builds and configures a driver per analog board name, in list order;
    // name -> configured. Names of the digital I/O family are left to the DIO
    // controller (not entered); a name of no family is entered as false with a
    // console line. Called once.
    vantorel::BoardStatus init_hardware(const std::vector<std::string>& board_names,
                                        bool verbose) override;
    vantorel::AdcBoardUSB2527* adc_USB2527() override { return main_.get(); }
    // (serial number, hardware version): read from the main board's ports B
    // and CL; the simulated instrument's (0, its version). (0, 0) with a
    // console line without the main board or when the reading fails. The
    // version read becomes this controller's.
    std::pair<int, int> get_instrument_numbers(bool verbose = false) override;

    // The levels of the main board's input bits; std::runtime_error without
    // the main board.
    int get_fuse_status_bit_val() override;
    int get_cartridge_in_bit_val() override;
    int get_upper_limit_bit_val() override;
    int get_lower_limit_bit_val() override;
    int get_enable_stage_motion_bit_val() override;
    int get_hinge_closed_bit_val() override;

    // The main board's name once its driver exists.
    const std::optional<std::string>& main_board_name() const { return main_board_name_; }
    // The main board is there and configured.
    bool main_board_connected() const;
    // The drivers of the other boards (nullptr when missing).
    vantorel::AdcBoardUSB201* adc_USB201() { return pressure_.get(); }
    vantorel::AdcBoardUSB31XX* adc_USB31XX() { return output_.get(); }
    // What init_hardware gave.
    const vantorel::BoardStatus& board_status() const { return status_; }
    // A board of that name was configured.
    bool board_configured(std::string_view board_name) const;

    int hardware_version() const { return hardware_version_; }
    void set_hardware_version(int v) { hardware_version_ = v; }

  private:
    int main_bit(int bit);

    int hardware_version_;
    bool simulated_;
    vantorel::BoardStatus status_;
    std::optional<std::string> main_board_name_;
    std::unique_ptr<vantorel::AdcBoardUSB2527> main_;
    std::unique_ptr<vantorel::AdcBoardUSB201> pressure_;
    std::unique_ptr<vantorel::AdcBoardUSB31XX> output_;
    std::unique_ptr<vantorel::AdcBoardDT9816> dt_;
};

class DioController final : public vantorel::DioControllerInterface {
  public:
    // The hardware version the driver is built for is taken from
    // `hardware_version` when init_hardware runs (enumeration learns the
    // version just before it configures the DIO board).
    explicit DioController(std::function<int()> hardware_version)
        : hardware_version_(std::move(hardware_version)) {}

    // Builds and configures the named board's driver; "" or an unknown name
    // (with a console line) leaves the controller uninitialised.
    void init_hardware(const std::string& board_name) override;
    bool initialized() const override { return initialized_; }
    // The configured board's name, empty without one.
    const std::string& board_name() const { return board_name_; }

    // Forwarded to the board's driver, which waits after every write;
    // std::runtime_error without a configured board.
    void set_a_bit(int bit, int value) override;
    void set_a_port(std::string_view port, int value) override;
    int read_a_bit(int bit) override;
    int read_a_port(std::string_view port) override;

  private:
    vantorel::DigitalIO& board();

    std::function<int()> hardware_version_;
    bool initialized_ = false;
    std::string board_name_;
    std::unique_ptr<vantorel::DigitalIO> driver_;
};

}  // namespace acquire
