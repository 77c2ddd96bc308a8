/*
 * Reads and switches the older tower through its fuse, motor power and upper limit bits, powering
 * the motor briefly when the limit is read with power off.
 */
#include "vantorel/util/util_old_tower.h"

#include "vantorel/util/hw_wait.h"
#include "vantorel/util/util_hw_params.h"

namespace vantorel::util_old_tower {

namespace hw = util_hw_params;

bool fuse_status(AdcControllerInterface& adc) {
    return adc.get_fuse_status_bit_val() == 1;
}

bool motor_enabled_status(DigitalIO& dio) {
    return dio.read_a_bit(hw::motor_power_bitnum) == 1;
}

void enable_motor_power_bit(DigitalIO& dio) {
    dio.set_a_bit(hw::motor_power_bitnum, 1);
}

void disable_motor_power_bit(DigitalIO& dio) {
    dio.set_a_bit(hw::motor_power_bitnum, 0);
}

// Leaves the motor power as it was found: a motor already on is not switched off.
bool stage_up_status(DigitalIO& dio, AdcControllerInterface& adc) {
    if (motor_enabled_status(dio)) return adc.get_upper_limit_bit_val() == 1;
    enable_motor_power_bit(dio);
    hw_wait::sleep(0.004);
    // Kept in a variable so that power can be cut before returning.
    const int level = adc.get_upper_limit_bit_val();
    disable_motor_power_bit(dio);
    return level == 1;
}

}  // namespace vantorel::util_old_tower
