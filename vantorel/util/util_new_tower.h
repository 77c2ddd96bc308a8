// The motorised cartridge tower (hardware versions 0 to 2): its stage
// (direction, motion enable, move pulse, brake, stage-enabled LED) on the DIO
// board, its status inputs on the main ADC board, and counted moves through
// the stepper board.
#pragma once

#include "vantorel/util/hw_interfaces.h"
#include "vantorel/util/serial_port.h"

namespace vantorel::util_new_tower {

// Fuse bit 1: current flows through the cartridge's fuse (one is loaded).
bool fuse_status(AdcControllerInterface& adc);
bool cartridge_in_status(AdcControllerInterface& adc);
// Upper / lower limit bit 0: the stage is at that end.
bool stage_up_status(AdcControllerInterface& adc);
bool stage_down_status(AdcControllerInterface& adc);
// Motion-enable bit 0: stage motion is enabled.
bool motor_enabled_status(AdcControllerInterface& adc);

void turn_on_stage_enabled_LED(DigitalIO& dio);
void turn_off_stage_enabled_LED(DigitalIO& dio);
// Brake bit 23: 1 releases the brake, 0 engages it.
void un_brake(DigitalIO& dio);
void brake(DigitalIO& dio);
void set_stage_direction_up(DigitalIO& dio);
void set_stage_direction_down(DigitalIO& dio);
// Motion-enable bit 7: 0 enables.
void enable_stage_motion(DigitalIO& dio);
void disable_stage_motion(DigitalIO& dio);
// The move bit to 1, then to 0: the board runs N1 steps.
void move_stage(DigitalIO& dio);

// Motion enabled, LED on, direction, move pulse (the stored N1 is the full travel).
void move_stage_up_to_hardstop(DigitalIO& dio);
void move_stage_down_to_hardstop(DigitalIO& dio);
// Motion enabled, LED on, direction, then turn_motor_n_steps.
void move_stage_up_n_steps(DigitalIO& dio, serial::SerialPort& stepper, long long n,
                           int hardware_version);
void move_stage_down_n_steps(DigitalIO& dio, serial::SerialPort& stepper, long long n,
                             int hardware_version);
// Reads N1, writes N1 = n, gives the move pulse, waits 1 s, and writes back
// the number the N1 reply held; when the reply held none (a silent or timed
// out board), the hardware version's default N1, with a console line. Holds
// the stepper port for the whole move.
void turn_motor_n_steps(DigitalIO& dio, serial::SerialPort& stepper, long long n,
                        int hardware_version);

}  // namespace vantorel::util_new_tower
