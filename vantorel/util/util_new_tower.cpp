/*
 * Turns stage actions into DIO bit writes and ADC status bits into booleans. The compound moves
 * build on the single-bit functions in a fixed order: motion enabled, LED on, direction set, and
 * the pulse last, because the pulse starts the motion. Counted moves also borrow the stepper
 * board's N1 over the serial port and put a value back afterwards. The moves neither read the
 * limit inputs nor operate the brake, so both are up to the caller.
 */
#include "vantorel/util/util_new_tower.h"

#include "vantorel/util/console.h"
#include "vantorel/util/hw_wait.h"
#include "vantorel/util/util_aa_control.h"
#include "vantorel/util/util_hw_params.h"

#include <fmt/format.h>

#include <mutex>

namespace vantorel::util_new_tower {

namespace hw = util_hw_params;
namespace aa = util_aa_control;

bool fuse_status(AdcControllerInterface& adc) {
    return adc.get_fuse_status_bit_val() == 1;
}
bool cartridge_in_status(AdcControllerInterface& adc) {
    return adc.get_cartridge_in_bit_val() == 1;
}
bool stage_up_status(AdcControllerInterface& adc) {
    return adc.get_upper_limit_bit_val() == 0;
}
bool stage_down_status(AdcControllerInterface& adc) {
    return adc.get_lower_limit_bit_val() == 0;
}
bool motor_enabled_status(AdcControllerInterface& adc) {
    return adc.get_enable_stage_motion_bit_val() == 0;
}

void turn_on_stage_enabled_LED(DigitalIO& dio) {
    dio.set_a_bit(hw::stage_enabled_LED_bitnum, 1);
}
void turn_off_stage_enabled_LED(DigitalIO& dio) {
    dio.set_a_bit(hw::stage_enabled_LED_bitnum, 0);
}
void un_brake(DigitalIO& dio) {
    dio.set_a_bit(hw::energize_brake_bitnum, 1);
}
void brake(DigitalIO& dio) {
    dio.set_a_bit(hw::energize_brake_bitnum, 0);
}
void set_stage_direction_up(DigitalIO& dio) {
    dio.set_a_bit(hw::stage_direction_bitnum, 1);
}
void set_stage_direction_down(DigitalIO& dio) {
    dio.set_a_bit(hw::stage_direction_bitnum, 0);
}
void enable_stage_motion(DigitalIO& dio) {
    dio.set_a_bit(hw::enable_stage_motion_bitnum, 0);
}
void disable_stage_motion(DigitalIO& dio) {
    dio.set_a_bit(hw::enable_stage_motion_bitnum, 1);
}
// Going back to 0 leaves the bit ready for the next call to produce a fresh 0 to 1 change.
void move_stage(DigitalIO& dio) {
    dio.set_a_bit(hw::software_controlled_stage_move_bitnum, 1);
    dio.set_a_bit(hw::software_controlled_stage_move_bitnum, 0);
}

void move_stage_up_to_hardstop(DigitalIO& dio) {
    enable_stage_motion(dio);
    turn_on_stage_enabled_LED(dio);
    set_stage_direction_up(dio);
    move_stage(dio);
}

void move_stage_down_to_hardstop(DigitalIO& dio) {
    enable_stage_motion(dio);
    turn_on_stage_enabled_LED(dio);
    set_stage_direction_down(dio);
    move_stage(dio);
}

// The direction bit alone chooses up or down; n is passed on unchanged as the step count.
void move_stage_up_n_steps(DigitalIO& dio, serial::SerialPort& stepper, long long n,
                           int hardware_version) {
    enable_stage_motion(dio);
    turn_on_stage_enabled_LED(dio);
    set_stage_direction_up(dio);
    turn_motor_n_steps(dio, stepper, n, hardware_version);
}

void move_stage_down_n_steps(DigitalIO& dio, serial::SerialPort& stepper, long long n,
                             int hardware_version) {
    enable_stage_motion(dio);
    turn_on_stage_enabled_LED(dio);
    set_stage_direction_down(dio);
    turn_motor_n_steps(dio, stepper, n, hardware_version);
}

void turn_motor_n_steps(DigitalIO& dio, serial::SerialPort& stepper, long long n,
                        int hardware_version) {
    // Without the lock, another user of the port could get in while N1 holds the temporary count.
    std::lock_guard lock(stepper.exchange_mutex());
    // Has to come before the write below, which replaces the value to be restored.
    const aa::AaParams before = aa::get_aa_pars(stepper, {"N1"});
    aa::set_aa_pars(stepper, {{"N1", std::to_string(n)}});
    move_stage(dio);
    // Leaves the board a second after the pulse before N1 is written again. The time is the same
    // for every n.
    hw_wait::sleep(1.0);
    const std::string& reply = before.at("N1");
    std::string restore;
    // Only a number parsed from the reply is written back, never the raw text, so a garbled or
    // silent answer cannot end up in N1.
    if (const auto held = aa::aa_reply_integer(reply)) {
        restore = std::to_string(*held);
    } else {
        restore = aa::default_aa_pars(hardware_version).at("N1");
        console::print(fmt::format(
            "Stepper board N1 could not be read before the move (reply '{}'); restoring the "
            "default {}",
            reply, restore));
    }
    // The hardstop moves send no count of their own and run on the stored N1, so a leftover n
    // would make the next one stop after n steps.
    aa::set_aa_pars(stepper, {{"N1", restore}});
}

}  // namespace vantorel::util_new_tower
