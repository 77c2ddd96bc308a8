/*
 * Works the hinge lock servo and the fluorescence LEDs by writing single digital output bits, and
 * reads the fuse and hinge inputs from the ADC board. Locking and unlocking share one timed
 * sequence built from the single-bit functions and differ in the direction bit and the printed
 * message.
 */
#include "vantorel/util/util_hinge_interface.h"

#include "vantorel/util/console.h"
#include "vantorel/util/hw_wait.h"
#include "vantorel/util/util_hw_params.h"

namespace vantorel::util_hinge_interface {

namespace hw = util_hw_params;

// Only a reading of exactly 1 gives true; the hinge check below likewise needs exactly 0, so any
// other value counts as not closed.
bool fuse_status(AdcControllerInterface& adc) {
    return adc.get_fuse_status_bit_val() == 1;
}
bool hinge_closed_status(AdcControllerInterface& adc) {
    return adc.get_hinge_closed_bit_val() == 0;
}

void servo_hinge_counterclockwise(DigitalIO& dio) {
    dio.set_a_bit(hw::hinge_lock_servo_control_bitnum, 1);
}
void servo_hinge_clockwise(DigitalIO& dio) {
    dio.set_a_bit(hw::hinge_lock_servo_control_bitnum, 0);
}
void servo_hinge_enable(DigitalIO& dio) {
    dio.set_a_bit(hw::hinge_lock_servo_enable_bitnum, 1);
}
void servo_hinge_disable(DigitalIO& dio) {
    dio.set_a_bit(hw::hinge_lock_servo_enable_bitnum, 0);
}
void servo_hinge_on(DigitalIO& dio) {
    dio.set_a_bit(hw::hinge_lock_servo_power_bitnum, 1);
}
void servo_hinge_off(DigitalIO& dio) {
    dio.set_a_bit(hw::hinge_lock_servo_power_bitnum, 0);
}
void fluor_green_LED_on(DigitalIO& dio) {
    dio.set_a_bit(hw::fluor_green_LED_bitnum, 1);
}
void fluor_green_LED_off(DigitalIO& dio) {
    dio.set_a_bit(hw::fluor_green_LED_bitnum, 0);
}
void fluor_red_LED_on(DigitalIO& dio) {
    dio.set_a_bit(hw::fluor_red_LED_bitnum, 1);
}
void fluor_red_LED_off(DigitalIO& dio) {
    dio.set_a_bit(hw::fluor_red_LED_bitnum, 0);
}

namespace {

// Blocks the caller for about 0.4 s. The direction bit is written once the servo has had power for
// 0.1 s, and it keeps its level after the turn.
void turn_servo(DigitalIO& dio, bool counterclockwise) {
    servo_hinge_enable(dio);
    servo_hinge_on(dio);
    hw_wait::sleep(0.1);
    if (counterclockwise)
        servo_hinge_counterclockwise(dio);
    else
        servo_hinge_clockwise(dio);
    hw_wait::sleep(0.3);
    servo_hinge_off(dio);
    servo_hinge_disable(dio);
}

}  // namespace

void servo_hinge_unlock(DigitalIO& dio) {
    turn_servo(dio, true);
    console::print("Interface unlocked. ");
}

void servo_hinge_lock(DigitalIO& dio) {
    turn_servo(dio, false);
    console::print("Interface locked. ");
}

}  // namespace vantorel::util_hinge_interface
