/*
 * Takes single readings from one fixed board through the shared library; configuring only sets a
 * flag, which the readings do not check.
 */
#include "vantorel/util/util_adc_usb201.h"

#include "daq_wrapper/daq_wrapper.h"
#include "vantorel/util/console.h"
#include "vantorel/util/util_hw_params.h"

namespace vantorel {

using daq_wrapper::daq;

AdcBoardUSB201::AdcBoardUSB201(int hardware_version, std::string board_name)
    : hardware_version_(hardware_version),
      board_name_(std::move(board_name)),
      board_num_(util_hw_params::adc2BoardNum),
      range_(daq_wrapper::BIP10VOLTS) {}

void AdcBoardUSB201::config_hardware(bool verbose) {
    config_successful_ = true;
    if (verbose) console::print("\t" + board_name_ + " hardware configured successfully");
}

int AdcBoardUSB201::read_a_bit(int bit) {
    return daq().d_bit_in(board_num_, daq_wrapper::FIRSTPORTA, bit);
}

double AdcBoardUSB201::get_one_ad(int channel) {
    // The count must be converted with the range it was read in: 49152 means 5 V only over -10 to
    // 10 V.
    const int count = daq().a_in(board_num_, channel, range_);
    return daq().to_eng_units(board_num_, range_, count);
}

}  // namespace vantorel
