// Fixed parameters of the instrument: board numbers, analog channels, digital
// bit numbers, gains and conversions, wait times, stepper-board defaults,
// optics, default detection thresholds, fluid-port bottle names, optical filter
// records and the look-ups by hardware version and instrument number.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel::util_hw_params {

// ---- Boards ----
struct BoardNumber {
    std::string_view name;
    int number;
};
// In this order; the order also orders the board list handed to the ADC side.
inline constexpr std::array<BoardNumber, 9> BOARD_NUMBERS{{
    {"USB-201", 3},
    {"USB-3101", 2},
    {"USB-3102", 2},
    {"USB-3104", 2},
    {"USB-DIO24/37", 1},
    {"USB-DIO24H/37", 1},
    {"USB-2527", 0},
    {"USB-2627", 0},
    {"DT9816", 4},
}};
inline constexpr int adcBoardNum = 0;
inline constexpr int dioBoardNum = 1;
inline constexpr int dacBoardNum = 2;
inline constexpr int adc2BoardNum = 3;
inline constexpr std::string_view PRESSURE_SENSORS_BOARD_NAME = "USB-201";
inline constexpr int NUM_PRESSURE_SENSOR_CHANNELS = 8;
inline constexpr std::string_view APD_SENSORS_BOARD_NAME = "USB-2527";
inline constexpr std::string_view IV_SENSORS_BOARD_NAME = "USB-2527";

// ---- Analog channels (main ADC board unless said otherwise) ----
inline constexpr int da_vlo = 0;  // outputs carrying the port signal
inline constexpr int da_vhi = 1;
inline constexpr int da_fuse = 2;
inline constexpr int da_top_illumination = 2;
inline constexpr int ad_v2i = 0;
inline constexpr int ad_v3v = 1;
inline constexpr int ad_v6i = 2;
inline constexpr int ad_v7v_hw2_and_lower = 3;
inline constexpr int ad_v7v_hw3_and_up = 4;
inline constexpr int ad_data = 5;  // the electrical data channel
inline constexpr int ad_sense_electrode = 5;
inline constexpr int ad_fluor_1 = 3;
inline constexpr int ad_fluor_2 = 6;
inline constexpr int ad_fluor_3 = 7;
inline constexpr std::array<int, 3> APD_SENSOR_CHANNELS{3, 6, 7};
inline constexpr int ad_el1 = 6;
inline constexpr int ad_el2 = 6;
inline constexpr int ad_el3 = 6;
inline constexpr int ad_el4 = 6;
inline constexpr int ad_el5 = 6;

// ---- Gains, conversions and electrical constants ----
inline constexpr int adcGain = 1;
// Volts per count of the +-10 V range: a count is worth count * adcvgain - 10 V.
inline constexpr double adcvgain = 20.0 / 65536;
inline constexpr int DARange = 1;             // library code of the +-10 V range
inline constexpr int DA2Range = 100;          // library code of the 0 to 10 V range
inline constexpr double samprate = 200000.0;  // acquisition sample rate, Hz
inline constexpr double pSigAmp = 0.1;        // port signal amplitude, V
inline constexpr int pSigFreq = 100;          // port signal frequency, Hz
inline constexpr double opampgain = 10.0;
inline constexpr double opampgain_fluor = 1.0;
inline constexpr double amp02Gain = 50000.0 / 500 + 1;
inline constexpr double iSenseR = 10000.0;
inline constexpr int iSenseOffset = 0;
inline constexpr double iSensitivity = 1.0 / (amp02Gain * iSenseR) * 1000000.0;
inline constexpr std::array<double, 2> balance_warning_limits{-0.8, 0.8};
inline constexpr std::array<double, 2> balance_scale_limits{-1.0, 1.0};
inline constexpr int declog_v_low = 5;
inline constexpr int declog_v_high = -5;
inline constexpr int unClogTime = 5;
inline constexpr double unClog_p5p = 0.0;
inline constexpr int LEDVoltage = 5;
inline constexpr int vhiRelay = 4;
inline constexpr int vloRelay = 1;
inline constexpr double set_pressure_for_supply_test = 15.0;         // PSI
inline constexpr double min_pressure_for_supply_test_result = 10.0;  // PSI

// ---- Wait times, seconds ----
inline constexpr double daqWaitTime = 0.002;
inline constexpr double serWaitTime = 0.005;
inline constexpr double dioWaitTime = 0.2;      // after every digital write
inline constexpr double brake_wait_time = 0.1;  // after the brake is released or engaged
inline constexpr double AA_wait_time = 0.5;

// ---- Digital bits, counted from bit 0 of port A (A 0-7, B 8-15, C 16-23) ----
// Inputs, read on the main ADC board.
inline constexpr int fuse_bitnum = 0;                       // 1 when the fuse conducts
inline constexpr int upper_limit_bitnum = 1;                // tower instruments
inline constexpr int hinge_closed_limit_switch_bitnum = 1;  // hinge instruments, 0 when closed
inline constexpr int lower_limit_bitnum = 2;                // 0 when reached
inline constexpr int cartridge_in_bitnum = 3;
// Input 7 (0 when stage motion is enabled) and output 7 (0 enables it).
inline constexpr int enable_stage_motion_bitnum = 7;
// Outputs, written on the DIO board.
inline constexpr int hinge_lock_servo_control_bitnum = 7;  // 1 turns the servo counterclockwise
inline constexpr int stage_direction_bitnum = 14;          // 1 up, 0 down
inline constexpr int hinge_lock_servo_power_bitnum = 14;
inline constexpr int software_controlled_stage_move_bitnum = 15;  // a 1-then-0 pulse moves
inline constexpr int hinge_lock_servo_enable_bitnum = 15;
inline constexpr int fluor_green_LED_bitnum = 16;
inline constexpr int fluor_red_LED_bitnum = 17;
inline constexpr int back_illumination_bitnum = 19;
inline constexpr int motor_power_bitnum = 21;  // stepper board power
inline constexpr int stage_enabled_LED_bitnum = 22;
inline constexpr int energize_brake_bitnum = 23;  // 1 releases the brake, 0 engages it

// ---- Stepper-board defaults, in the order they are sent ----
using StepperParam = std::pair<std::string_view, std::string_view>;
// Hardware version 1.
inline constexpr std::array<StepperParam, 5> AA_PARAMS_HW_1{{
    {"B1", "5000"},   // start and stop speed
    {"M1", "45000"},  // running speed
    {"N1", "27200"},  // steps per move
    {"A1", "20000"},  // acceleration
    {"R", "8"},       // microstep resolution
}};
// Every other hardware version.
inline constexpr std::array<StepperParam, 5> AA_PARAMS_HW_2{{
    {"B1", "10"},
    {"M1", "2800"},
    {"N1", "6800"},
    {"A1", "2800"},
    {"R", "8"},
}};

// ---- Optics and camera ----
inline constexpr double MICRONS_PER_PIXEL = 0.154;
inline constexpr double MICRONS_PER_STEP = 0.09525;
inline constexpr double STEPS_PER_PIXEL = MICRONS_PER_PIXEL / MICRONS_PER_STEP;
inline constexpr int IMG_SIZE_X = 1440;
inline constexpr int IMG_SIZE_Y = 1080;
inline constexpr std::array<double, 3> EXCITATION_DISK_DIAMETERS{2.0, 1.0, 0.5};  // um
// For each excitation disk diameter, in order, the pixel offsets (x, y) with x
// and y in -50..49 (x outer, y inner, ascending) closer to (0, 0) than the
// disk's radius in pixels.
const std::vector<std::vector<std::pair<int, int>>>& EXCITATION_DISK_PIXELS();

// ---- Defaults ----
inline constexpr int DEFAULT_TOP_ILLUMINATION_VOLTAGE = 1;
inline constexpr double DEFAULT_EXCITATION_POWER = 10.0;  // mW
inline constexpr double DEFAULT_VUZU_THRESHOLD = 1.0;
inline constexpr std::array<double, 3> DEFAULT_FL_THRESHOLDS{0.1, 0.1, 0.1};     // V, FL1-FL3
inline constexpr std::array<double, 3> DEFAULT_FL_THRESHOLDS_ERF{30, 2.5, 3.5};  // ERF
// A noise threshold is the baseline mean plus this many baseline widths.
inline constexpr int DEFAULT_FL_THRESHOLD_N_SIGMA = 2;

// ---- Fluid ports ----
struct PortBottle {
    int port;
    std::string_view text;
};
inline constexpr std::array<PortBottle, 6> PORT_BOTTLE_DESCRIPTOR_PAIRS{{
    {1, "Cartridge analyte port"},
    {2, "Waste 1 Bottle (2nd from front)"},
    {3, "Buffer 1 bottle (1st from front)"},
    {5, "Analyte Waste bottle (5th from front)"},
    {6, "Waste 2 bottle (4th from front)"},
    {7, "Buffer 2 bottle (3rd from front)"},
}};

// ---- Optical filter records (as stored in the hardware configuration) ----
// Band-pass: {"name", "center", "bandwidth"} (nm).
inline const nlohmann::ordered_json bp_empty = {{"name", ""}, {"center", 0}, {"bandwidth", 0}};
inline const nlohmann::ordered_json bp_green_01 = {
    {"name", "525/39"}, {"center", 525}, {"bandwidth", 39}};
inline const nlohmann::ordered_json bp_yellow_01 = {
    {"name", "575/18"}, {"center", 575}, {"bandwidth", 18}};
inline const nlohmann::ordered_json bp_red_01 = {
    {"name", "695/44"}, {"center", 695}, {"bandwidth", 44}};
inline const nlohmann::ordered_json bp_red_02 = {
    {"name", "698/70"}, {"center", 698}, {"bandwidth", 70}};
// Dichroic: {"name", "wavelength_list"} (laser wavelengths, nm).
inline const nlohmann::ordered_json dichro_empty = {
    {"name", ""}, {"wavelength_list", nlohmann::ordered_json::array()}};
inline const nlohmann::ordered_json dichro_1_laser = {
    {"name", "488"}, {"wavelength_list", nlohmann::ordered_json::array({488.0})}};
inline const nlohmann::ordered_json dichro_2_laser = {
    {"name", "405/488/637"},
    {"wavelength_list", nlohmann::ordered_json::array({405.0, 488.0, 637.0})}};
inline const nlohmann::ordered_json dichro_4_laser = {
    {"name", "405/488/561/637"},
    {"wavelength_list", nlohmann::ordered_json::array({405.0, 488.0, 561.0, 637.0})}};
inline const nlohmann::ordered_json dichro_555 = {
    {"name", "555"}, {"wavelength_list", nlohmann::ordered_json::array({555.0})}};
inline const nlohmann::ordered_json dichro_650 = {
    {"name", "650"}, {"wavelength_list", nlohmann::ordered_json::array({650.0})}};

// The empty laser calibration record; readers copy it before filling it.
inline const nlohmann::ordered_json EMPTY_LASER_CAL_DICT = {
    {"time_stamp", nullptr},
    {"laser_serial_number", nullptr},
    {"laser_wavelength", nullptr},
    {"m_b_meter_vs_laser", nullptr},
    {"m_b_commanded_vs_meter", nullptr},
};

// Instrument numbers of the deployed fluorescence instruments.
inline constexpr std::array<int, 24> all_deployed_kvxs_list{
    0, 1, 2, 3, 4, 7, 10, 11, 15, 18, 21, 22, 23, 24, 26, 27, 29, 30, 31, 32, 35, 37, 39, 40};

// ---- Look-ups ----
// Pinch-valve number as text ("1" to "6") -> "NC" (normally closed) or "NO"
// (normally open): on version 0 valves "3" and "6" are "NO", from version 1 on
// all six "NC". A negative version has no map.
std::optional<std::map<std::string, std::string>> get_pValve_types(int hardware_version);

// "rQ1(TM) Particle Derazidr" below hardware version 3, "rQ2(TM) ..." below 10,
// else "KVX(TM) ...".
std::string get_instrument_name(int hardware_version);

// {"FL1", "FL2", "FL3", "FL4"} -> band-pass records of the instrument; empty
// records for an instrument outside the deployed list; "FL4" always empty.
nlohmann::ordered_json get_flx_channel_defs_dict_from_instrument_number(int instrument_number);

// {"D0", "D1", "D2", "D3"} -> dichroic records of the instrument; empty records
// outside the deployed list; "D3" always empty.
nlohmann::ordered_json get_dichro_defs_dict_from_instrument_number(int instrument_number);

}  // namespace vantorel::util_hw_params
