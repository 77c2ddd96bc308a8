// The frames of the run, fluidics, safety and help commands in the
// acquisition program's main view: the fluidic routines and the emergency
// stop below the cartridge frame, the help links below them, and in the R&D
// panel the lockout and stage controls (inside "lockout_control_frame") and
// the pressure, sensor and valve controls (inside
// "pressure_sensors_control_frame").
//
// The frames only build controls under their object names; the shell binds
// each button's click (bind_click) to its command. Every button except the
// manual motor buttons takes part in the view's lockouts; those follow the
// two safety overrides alone.
#pragma once

#include "acquire/gui/view_frames.h"

#include <functional>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QComboBox;

namespace acquire::gui {

class View;

namespace names {
inline constexpr const char* fluidics_commands_frame = "fluidics_commands_frame";
inline constexpr const char* help_frame = "help_frame";
inline constexpr const char* lockout_commands_frame = "lockout_commands_frame";
inline constexpr const char* pressure_commands_frame = "pressure_commands_frame";
// Fluidics.
inline constexpr const char* instrument_prime_button = "instrument_prime_button";
inline constexpr const char* finish_priming_manually_button = "finish_priming_manually_button";
inline constexpr const char* prewet_button = "prewet_button";
inline constexpr const char* clean_and_shutdown_button = "clean_and_shutdown_button";
inline constexpr const char* run_cleaning_cartridge_button = "run_cleaning_cartridge_button";
inline constexpr const char* un_clog_button = "un_clog_button";
inline constexpr const char* un_clog_forward_button = "un_clog_forward_button";
inline constexpr const char* zero_all_pressures_button = "zero_all_pressures_button";
inline constexpr const char* set_measurement_pressures_button = "set_measurement_pressures_button";
inline constexpr const char* check_house_pressure_button = "check_house_pressure_button";
inline constexpr const char* em_stop_button = "em_stop_button";
// Help.
inline constexpr const char* instrument_info_button = "instrument_info_button";
inline constexpr const char* ui_essentials_button = "ui_essentials_button";
inline constexpr const char* support_wizard_button = "support_wizard_button";
inline constexpr const char* contact_support_button = "contact_support_button";
inline constexpr const char* check_for_updates_button = "check_for_updates_button";
// Lockouts and stage.
inline constexpr const char* fluid_safe_override_checkbutton = "fluid_safe_override_checkbutton";
inline constexpr const char* laser_safe_override_checkbutton = "laser_safe_override_checkbutton";
inline constexpr const char* check_fill_monitors_checkbutton = "check_fill_monitors_checkbutton";
inline constexpr const char* top_cartridge_leak_override_checkbutton =
    "top_cartridge_leak_override_checkbutton";
inline constexpr const char* restart_lockout_checker_button = "restart_lockout_checker_button";
inline constexpr const char* motor_on_button = "motor_on_button";
inline constexpr const char* motor_off_button = "motor_off_button";
inline constexpr const char* stage_steps_entry = "stage_steps_entry";
inline constexpr const char* stage_up_n_steps_button = "stage_up_n_steps_button";
inline constexpr const char* stage_down_n_steps_button = "stage_down_n_steps_button";
inline constexpr const char* stage_up_to_hardstop_button = "stage_up_to_hardstop_button";
inline constexpr const char* stage_down_to_hardstop_button = "stage_down_to_hardstop_button";
inline constexpr const char* brake_engage_button = "brake_engage_button";
inline constexpr const char* brake_disengage_button = "brake_disengage_button";
// Pressures, sensors, valves.
inline constexpr const char* p_sense_start_button = "p_sense_start_button";
inline constexpr const char* p_sense_stop_button = "p_sense_stop_button";
inline constexpr const char* update_reference_snapshot_button = "update_reference_snapshot_button";
inline constexpr const char* p_sig_start_button = "p_sig_start_button";
inline constexpr const char* p_sig_stop_button = "p_sig_stop_button";
inline constexpr const char* p_sig_pause_button = "p_sig_pause_button";
inline constexpr const char* p_sig_snapshot_button = "p_sig_snapshot_button";
inline constexpr const char* measure_sense_start_button = "measure_sense_start_button";
inline constexpr const char* measure_sense_stop_button = "measure_sense_stop_button";
inline constexpr const char* apd_sense_start_button = "apd_sense_start_button";
inline constexpr const char* apd_sense_stop_button = "apd_sense_stop_button";
inline constexpr const char* set_bias_button = "set_bias_button";
inline constexpr const char* stop_bias_button = "stop_bias_button";
inline constexpr const char* leave_relays_closed_checkbutton = "leave_relays_closed_checkbutton";
inline constexpr const char* close_manifold_valves_button = "close_manifold_valves_button";
inline constexpr const char* close_fluid_lines_button = "close_fluid_lines_button";
inline constexpr const char* restart_lockout_status_button = "restart_lockout_status_button";
inline constexpr const char* p1_dropdown = "p1_dropdown";
inline constexpr const char* set_p1_button = "set_p1_button";
inline constexpr const char* pressure_setpoint_entry = "pressure_setpoint_entry";
inline constexpr const char* set_pressure_setpoint_button = "set_pressure_setpoint_button";
inline constexpr const char* zero_set_pressure_button = "zero_set_pressure_button";
inline constexpr const char* last_set_pressure_label = "last_set_pressure_label";
inline constexpr const char* alicat_settings_button = "alicat_settings_button";
inline constexpr const char* pressure_test_button = "pressure_test_button";
inline constexpr const char* pressure_controller_dx_button = "pressure_controller_dx_button";
inline constexpr const char* optical_config_button = "optical_config_button";
inline constexpr const char* test_button = "test_button";
}  // namespace names

// "port_<n>_button" for the fluid ports 1 to 7.
std::string port_button_name(int port);
inline constexpr int kFluidPorts = 7;
// What the P1 list offers (PSI; the asterisk marks the usual measurement pressure).
inline constexpr const char* kP1Options[] = {"1.0", "2.0", "3.0", "4.0", "5.0*", "6.0", "8.0"};

class FluidicsCommandsFrame final : public AcquireFrame {
  public:
    FluidicsCommandsFrame(QWidget* parent, View& view);
};

class HelpFrame final : public AcquireFrame {
  public:
    HelpFrame(QWidget* parent, View& view);
};

class LockoutCommandsFrame final : public AcquireFrame {
  public:
    LockoutCommandsFrame(QWidget* parent, View& view);
    // The stage and brake buttons (and the step entry).
    void enable_manual_motor_buttons();
    void disable_manual_motor_buttons();
    QCheckBox* fluid_override = nullptr;
    QCheckBox* laser_override = nullptr;
    QCheckBox* check_fill_monitors = nullptr;
    QCheckBox* top_leak_override = nullptr;
    QLineEdit* steps_entry = nullptr;

  private:
    std::vector<QWidget*> motor_controls_;
};

class PressureCommandsFrame final : public AcquireFrame {
  public:
    PressureCommandsFrame(QWidget* parent, View& view);
    QComboBox* p1 = nullptr;
    QLineEdit* setpoint_entry = nullptr;
    QLabel* last_set_pressure = nullptr;
};

// The four frames, made once (the R&D ones when the view has their holders);
// the view's lockouts and idle states include their buttons from then on.
struct CommandFrames {
    FluidicsCommandsFrame* fluidics = nullptr;
    HelpFrame* help = nullptr;
    LockoutCommandsFrame* lockout = nullptr;
    PressureCommandsFrame* pressure = nullptr;
};
CommandFrames install_command_frames(View& view);
// The lockout frame once installed, else nullptr.
LockoutCommandsFrame* lockout_commands_frame(View& view);

// A click of the named button (or check box) of the view runs `fn` guarded;
// false when the view has no such button.
bool bind_click(View& view, const char* name, std::function<void()> fn);

}  // namespace acquire::gui
