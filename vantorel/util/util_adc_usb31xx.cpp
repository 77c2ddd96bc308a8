/*
 * Forwards analog and port A calls to the shared daq library, converting between volts and
 * converter counts on the way. The constructor fixes the board number and range, and each
 * conversion uses the same range as its transfer, so counts and volts agree in both directions.
 */
#include "vantorel/util/util_adc_usb31xx.h"

#include "daq_wrapper/daq_wrapper.h"
#include "vantorel/util/console.h"
#include "vantorel/util/util_hw_params.h"

namespace vantorel {

using daq_wrapper::daq;

AdcBoardUSB31XX::AdcBoardUSB31XX(int hardware_version, std::string board_name)
    : hardware_version_(hardware_version),
      board_name_(std::move(board_name)),
      board_num_(util_hw_params::dacBoardNum),
      range_(daq_wrapper::UNI10VOLTS) {}

void AdcBoardUSB31XX::config_hardware(bool verbose) {
    config_successful_ = true;
    if (verbose) console::print("\t" + board_name_ + " hardware configured successfully");
}

void AdcBoardUSB31XX::output_da_value(int channel, double volts) {
    // The count stands for this voltage only at range_, so the a_out that follows has to get the
    // same range.
    const int count = daq().from_eng_units(board_num_, range_, volts);
    daq().a_out(board_num_, channel, range_, count);
}

int AdcBoardUSB31XX::read_a_bit(int bit) {
    return daq().d_bit_in(board_num_, daq_wrapper::FIRSTPORTA, bit);
}

double AdcBoardUSB31XX::get_one_ad(int channel) {
    const int count = daq().a_in(board_num_, channel, range_);
    return daq().to_eng_units(board_num_, range_, count);
}

void AdcBoardUSB31XX::stop_background_analog_output() {
    daq().stop_background(board_num_, daq_wrapper::AOFUNCTION);
}

}  // namespace vantorel
