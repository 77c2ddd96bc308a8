// The first tower's status inputs and its stepper-board power. Its upper
// limit switch reads only while the motor is powered, and reads 1 when the
// stage is up (the opposite of the later tower).
#pragma once

#include "vantorel/util/hw_interfaces.h"

namespace vantorel::util_old_tower {

// Fuse bit 1: current flows through the cartridge's fuse between pins 8 and 9
// of its connector (a cartridge is loaded).
bool fuse_status(AdcControllerInterface& adc);
// The stepper-power output bit 21 as read back.
bool motor_enabled_status(DigitalIO& dio);
void enable_motor_power_bit(DigitalIO& dio);
void disable_motor_power_bit(DigitalIO& dio);
// True when the upper-limit bit is 1 (the stage is up, measuring). With the
// power off it is switched on, the bit read 4 ms later and the power switched
// off again.
bool stage_up_status(DigitalIO& dio, AdcControllerInterface& adc);

}  // namespace vantorel::util_old_tower
