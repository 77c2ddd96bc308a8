/*
 * Keeps the placeholder's version and name, and marks it configured without touching any library,
 * so no hardware step can fail.
 */
#include "vantorel/util/util_adc_dt9816.h"

#include "vantorel/util/console.h"

namespace vantorel {

AdcBoardDT9816::AdcBoardDT9816(int hardware_version, std::string board_name)
    : hardware_version_(hardware_version), board_name_(std::move(board_name)) {}

void AdcBoardDT9816::config_hardware(bool verbose) {
    config_successful_ = true;
    if (verbose) console::print("\t" + board_name_ + " hardware configured successfully");
}

}  // namespace vantorel
