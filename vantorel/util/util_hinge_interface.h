// The hinged cartridge interface of hardware version 3 and up: its lock servo
// (direction bit 7, power bit 14, enable bit 15) and the fluorescence LEDs
// (green 16, red 17) on the DIO board; the fuse and hinge-closed inputs on the
// main ADC board.
#pragma once

#include "vantorel/util/hw_interfaces.h"

namespace vantorel::util_hinge_interface {

bool fuse_status(AdcControllerInterface& adc);
// The hinge-closed bit reads 0 when the hinge is closed.
bool hinge_closed_status(AdcControllerInterface& adc);

void servo_hinge_counterclockwise(DigitalIO& dio);
void servo_hinge_clockwise(DigitalIO& dio);
void servo_hinge_enable(DigitalIO& dio);
void servo_hinge_disable(DigitalIO& dio);
void servo_hinge_on(DigitalIO& dio);
void servo_hinge_off(DigitalIO& dio);
void fluor_green_LED_on(DigitalIO& dio);
void fluor_green_LED_off(DigitalIO& dio);
void fluor_red_LED_on(DigitalIO& dio);
void fluor_red_LED_off(DigitalIO& dio);

// Enable, power on, 0.1 s, turn counterclockwise (unlock) or clockwise
// (lock), 0.3 s, power off, disable; then "Interface unlocked. " or
// "Interface locked. ".
void servo_hinge_unlock(DigitalIO& dio);
void servo_hinge_lock(DigitalIO& dio);

}  // namespace vantorel::util_hinge_interface
