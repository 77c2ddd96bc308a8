// Values of the instrument-control package that the acquisition program's
// shell and view share with it.
#pragma once

#include <string_view>

namespace acquire {

// The acquisition time (seconds) chosen at start-up.
inline constexpr std::string_view DEFAULT_ACQ_TIME = "1.0";

// Names of the hardware_init_list: the boards, then the devices of the
// serial ports.
inline constexpr std::string_view kAdcBoardName = "ADC Board";
inline constexpr std::string_view kDioBoardName = "DIO Board";
inline constexpr std::string_view kAnalogOutputBoardName = "Analog Output Board";
inline constexpr std::string_view kPressureSensorBoardName = "Pressure Sensor Board";
inline constexpr std::string_view kPressureControllerName = "Pressure Controller";
inline constexpr std::string_view kStepperBoardName = "Stepper Board";  // version 2 and below
inline constexpr std::string_view kLaserName = "Laser";                 // version 10 and up
inline constexpr std::string_view kBarcodeScannerName = "Barcode Scanner";

// Status line styles.
inline constexpr std::string_view kStyleOn = "on";
inline constexpr std::string_view kStyleOff = "off";

// The control a routine leaves usable while it holds the user lockout.
inline constexpr std::string_view kCancelControlName = "autoCancelButt";

}  // namespace acquire
