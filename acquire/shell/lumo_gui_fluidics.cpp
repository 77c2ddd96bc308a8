// LumoGui's fluidics commands: sensors, bias and port monitors, valves, the
// fluid ports and P1, the pressure controller, the cartridge stage and brake.
#include "acquire/gui/command_frames.h"
#include "acquire/gui/view.h"
#include "acquire/instrument_controller.h"
#include "acquire/shell/lumo_gui.h"
#include "vantorel/util/console.h"
#include "vantorel/util/hw_wait.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pynum.h"
#include "vantorel/util/util_aa_control.h"
#include "vantorel/util/util_hw_params.h"
#include "vantorel/util/util_new_tower.h"
#include "vantorel/util/util_pressure_control.h"
#include "vantorel/util/util_serial.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <fmt/format.h>

namespace acquire::shell {

namespace console = vantorel::console;
namespace hw = vantorel::util_hw_params;
namespace tower = vantorel::util_new_tower;

namespace {

// Gives the button commands below their controller and turns a null pointer into std::logic_error
// instead of a null dereference. The reference is only borrowed: the unique_ptr in LumoGui keeps
// ownership, so a caller must not hold on to it after that pointer is reset or replaced.
InstrumentController& need(const std::unique_ptr<InstrumentController>& ic) {
    if (!ic) throw std::logic_error("no instrument controller");
    return *ic;
}

// Looks the entry up by its Qt object name. A null view, an entry that does not exist and an empty
// entry all come back as an empty string, so callers handle the three cases in one place, where
// they parse the text.
std::string entry_text(gui::View* view, const char* name) {
    const auto* e = view ? view->findChild<QLineEdit*>(name) : nullptr;
    return e ? e->text().toStdString() : std::string();
}

}  // namespace

// ---- sensors, bias, port monitors ---------------------------------------------------------

void LumoGui::start_measure_sense_button_callback() {
    need(instrument_controller_).sensors_controller().start_measuring();
}
void LumoGui::stop_measure_sense_button_callback() {
    need(instrument_controller_).sensors_controller().stop_measuring();
}
void LumoGui::p_sense_start_button_callback() {
    need(instrument_controller_).pressure_sensors_controller().start_measuring();
}
void LumoGui::p_sense_stop_button_callback() {
    auto& p = need(instrument_controller_).pressure_sensors_controller();
    // Measuring is told to stop before the plot is drawn, so the plot comes after the run and not
    // in the middle of it.
    p.stop_measuring();
    p.plot_pressure_sensing_vectors();
}
void LumoGui::apd_sense_start_button_callback() {
    need(instrument_controller_).apd_sensors_controller().start_measuring();
}
void LumoGui::apd_sense_stop_button_callback() {
    need(instrument_controller_).apd_sensors_controller().stop_measuring();
}
void LumoGui::p_sig_start_button_callback() {
    need(instrument_controller_)
        .port_connection_monitor_controller()
        .start_port_connection_monitors(/*show_status=*/true, /*debounce=*/false);
}
void LumoGui::p_sig_stop_button_callback() {
    need(instrument_controller_)
        .port_connection_monitor_controller()
        .stop_port_connection_monitors(true);
}
void LumoGui::p_sig_pause_button_callback() {
    need(instrument_controller_)
        .port_connection_monitor_controller()
        .pause_port_connection_monitors(true);
}
void LumoGui::p_sig_snapshot_button_callback() {
    need(instrument_controller_)
        .port_connection_monitor_controller()
        .snapshot_port_connection_monitors();
}
void LumoGui::set_bias_button_callback() {
    need(instrument_controller_).bias().set_bias();
}
void LumoGui::stop_bias_button_callback() {
    InstrumentController& ic = need(instrument_controller_);
    // Stopping the bias also stops the sensor measurement, whereas set_bias_button_callback sets
    // the bias alone and leaves measuring to its own start button.
    ic.bias().stop_bias();
    ic.sensors_controller().stop_measuring();
}
void LumoGui::close_all_manifold_valves_callback() {
    need(instrument_controller_).fluid_ports_controller().close_all_manifold_valves();
}
void LumoGui::close_all_fluid_lines_callback() {
    // Acts on the pinch valves only; the manifold valves have their own command just above.
    need(instrument_controller_).fluid_ports_controller().close_all_pinch_valves();
}
void LumoGui::update_reference_pressure_snapshot_button_callback() {
    auto& p = need(instrument_controller_).pressure_sensors_controller();
    // With pressure sensing off the click does nothing, and the reference snapshot stays as it
    // was.
    if (p.pressure_sensing_enabled()) p.update_reference_pressure_snapshot();
}
void LumoGui::restart_lockout_status_checker_button_callback() {
    need(instrument_controller_).hw_lockout_controller().start_lockout_status_checker();
}

// ---- fluid ports --------------------------------------------------------------------------

void LumoGui::set_port_button_callback(int port) {
    // This check comes before any other work, so a refused request leaves the reference snapshot
    // and the valves untouched.
    if (!is_fluid_safe()) return;
    InstrumentController& ic = need(instrument_controller_);
    auto& p = ic.pressure_sensors_controller();
    // The old reference is dropped here, before the thread is started, so the reset is already
    // done when the port begins to change.
    if (p.pressure_sensing_enabled()) p.reset_reference_pressure_snapshot();
    // The thread captures this pointer and the port number by value and does not touch the LumoGui
    // object. The fluid ports controller must therefore stay alive until the thread has finished.
    FluidPortsController* ports = &ic.fluid_ports_controller();
    // Setting a port blocks until the valves have moved: off the GUI thread.
    set_port_thread_ = std::make_shared<vantorel::VantorelThread>(
        "set_port_button_callback", [ports, port] { ports->set_port_w_display_blocking(port); });
    // The call returns at once. The thread object is kept in set_port_thread_, so it outlives this
    // function while the port is still being set.
    set_port_thread_->start();
}

// Takes P1 from the dropdown's current text, stores it as the first measurement pressure and then
// sets port 1 through the ordinary port command, which brings its fluid check and its worker
// thread with it.
void LumoGui::set_p1_from_dropdown_button_callback() {
    const auto* list = view_ ? view_->findChild<QComboBox*>(gui::names::p1_dropdown) : nullptr;
    std::string text = list ? list->currentText().toStdString() : std::string();
    // Strips the asterisks around the number: "**1.5**" becomes "1.5". Text made only of asterisks
    // gives npos, which substr would answer with an exception, so that case is turned into an
    // empty string first.
    const auto first = text.find_first_not_of('*');
    text = first == std::string::npos ? std::string() : text.substr(first);
    while (!text.empty() && text.back() == '*')
        text.pop_back();
    double p1 = 0.0;
    try {
        // Text that is not a number ends the command quietly, before the pressures or the port are
        // touched.
        p1 = vantorel::pynum::parse_python_float(text);
    } catch (const std::invalid_argument&) {
        return;
    }
    FluidPortsController& ports = need(instrument_controller_).fluid_ports_controller();
    // Works on a local list in which index 0 is P1. The other pressures are written back as they
    // were read, and an empty list becomes a list holding just P1.
    std::vector<double> pressures = ports.pressureValues();
    if (pressures.empty())
        pressures.push_back(p1);
    else
        pressures[0] = p1;
    ports.set_measurement_pressures(pressures);
    // The new list must be stored before this call, because the call may start the thread that
    // sets the port.
    set_port_button_callback(1);
}

// ---- pressure controller ------------------------------------------------------------------

void LumoGui::set_pressure_controller_setpoint_button_callback() {
    double psi = 0.0;
    try {
        // Text that does not parse is ignored without a message; only a number outside the range
        // is reported to the user.
        psi = vantorel::pynum::parse_python_float(
            entry_text(view_, gui::names::pressure_setpoint_entry));
    } catch (const std::invalid_argument&) {
        return;
    }
    // Both ends are allowed, so 0.0 and 15.0 pass and 15.1 is refused. Writing the test as a
    // negated range also refuses NaN, since each comparison with NaN is false; the form psi < 0.0
    // || psi > 15.0 would let it through.
    if (!(psi >= 0.0 && psi <= 15.0)) {
        error_message_callback("Pressure set point must be between 0.0 and 15.0 PSI.");
        return;
    }
    InstrumentController& ic = need(instrument_controller_);
    if (!ic.alicat_ser()) throw std::runtime_error("no pressure controller connected");
    vantorel::util_pressure_control::set_pressure_value(*ic.alicat_ser(), psi);
    // The label changes only after set_pressure_value has returned, so an exception there leaves
    // the previous value on display. It shows one decimal: 7.46 appears as 7.5, although 7.46 is
    // what was passed on.
    if (auto* label =
            view_ ? view_->findChild<QLabel*>(gui::names::last_set_pressure_label) : nullptr)
        label->setText(QString::fromStdString(fmt::format("{:0.1f}", psi)));
}

// Takes no input, so it works whatever the set point entry holds, and it leaves that entry's text
// alone. The label text matches the one-decimal form used by the set point command.
void LumoGui::zero_set_pressure_button_callback() {
    InstrumentController& ic = need(instrument_controller_);
    if (!ic.alicat_ser()) throw std::runtime_error("no pressure controller connected");
    vantorel::util_pressure_control::set_pressure_value(*ic.alicat_ser(), 0.0);
    if (auto* label =
            view_ ? view_->findChild<QLabel*>(gui::names::last_set_pressure_label) : nullptr)
        label->setText("0.0");
}

void LumoGui::apply_alicat_settings(
    const vantorel::util_serial::PressureControllerSettings& settings) {
    InstrumentController& ic = need(instrument_controller_);
    if (!ic.alicat_ser()) throw std::runtime_error("no pressure controller connected");
    vantorel::util_serial::set_alicat_settings(*ic.alicat_ser(), settings);
    // The settings are read back from the controller, so alicat_params_dict holds what the device
    // reports and not merely what was asked for.
    ic.alicat_params_dict = vantorel::util_serial::read_current_alicat_settings(*ic.alicat_ser());
}

// ---- stage and brake ----------------------------------------------------------------------

void LumoGui::power_on_stage() {
    // Shared first step of the stage moves. Power comes on before the brake is released, the
    // reverse of the order in turn_motor_controller_off_callback, so within this pair the brake is
    // off only while the motor controller is powered.
    InstrumentController& ic = need(instrument_controller_);
    vantorel::util_aa_control::aa_power_on(ic.dio_controller);
    if (ic.hardware_version() > 1) {
        tower::un_brake(ic.dio_controller);
        // Gives the brake time to release before the caller goes on to move the stage. The sleep
        // blocks the calling thread.
        vantorel::hw_wait::sleep(hw::brake_wait_time);
    }
    tower::turn_on_stage_enabled_LED(ic.dio_controller);
}

void LumoGui::turn_motor_controller_on_callback() {
    power_on_stage();
}

void LumoGui::turn_motor_controller_off_callback() {
    InstrumentController& ic = need(instrument_controller_);
    if (ic.hardware_version() > 1) {
        // The brake goes on first and gets brake_wait_time to take hold; only then is power cut.
        // Cutting power first would leave a moment with neither the motor nor the brake holding
        // the stage.
        tower::brake(ic.dio_controller);
        vantorel::hw_wait::sleep(hw::brake_wait_time);
    }
    vantorel::util_aa_control::aa_power_off(ic.dio_controller);
    tower::turn_off_stage_enabled_LED(ic.dio_controller);
}

namespace {

// The step entry as a whole number of at least 1, or nothing.
std::optional<long long> step_count(gui::View* view) {
    try {
        const long long n =
            vantorel::pynum::parse_python_int(entry_text(view, gui::names::stage_steps_entry));
        // "12" gives 12, while "0" and "-3" fall through to the empty result, as does text that
        // makes the parser throw.
        if (n >= 1) return n;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace

void LumoGui::move_stage_up_n_steps_button_callback() {
    // The entry is checked before power_on_stage, so a bad step count neither powers the motor nor
    // releases the brake.
    const auto n = step_count(view_);
    if (!n) return;
    power_on_stage();
    InstrumentController& ic = need(instrument_controller_);
    if (!ic.AA_ser()) throw std::runtime_error("no stepper board connected");
    tower::move_stage_up_n_steps(ic.dio_controller, *ic.AA_ser(), *n, ic.hardware_version());
}

void LumoGui::move_stage_down_n_steps_button_callback() {
    const auto n = step_count(view_);
    // Same order as the upward move: a bad count returns before anything is powered, and the
    // direction lies solely in the tower function called at the end.
    if (!n) return;
    power_on_stage();
    InstrumentController& ic = need(instrument_controller_);
    if (!ic.AA_ser()) throw std::runtime_error("no stepper board connected");
    tower::move_stage_down_n_steps(ic.dio_controller, *ic.AA_ser(), *n, ic.hardware_version());
}

void LumoGui::stage_up_to_hardstop_button_callback() {
    power_on_stage();
    // The hardstop moves go through dio_controller alone, so unlike the step moves they need no
    // AA_ser() connection and no step count.
    tower::move_stage_up_to_hardstop(need(instrument_controller_).dio_controller);
}

void LumoGui::stage_down_to_hardstop_button_callback() {
    power_on_stage();
    tower::move_stage_down_to_hardstop(need(instrument_controller_).dio_controller);
}

void LumoGui::brake_engage_button_callback() {
    // Works the brake by itself, without the power switching, the wait or the LED change that the
    // motor controller commands add.
    tower::brake(need(instrument_controller_).dio_controller);
    console::print("Brake engaged.");
}

void LumoGui::brake_disengage_button_callback() {
    tower::un_brake(need(instrument_controller_).dio_controller);
    console::print("Brake disengaged.");
}

}  // namespace acquire::shell
