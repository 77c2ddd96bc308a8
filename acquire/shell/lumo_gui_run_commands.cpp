// LumoGui's run commands: the routines it starts, continuous acquisition, the
// prime and prewet with their mold row, the emergency stop, the fluid and
// laser safety tests and their overrides, the house-pressure test and the
// measurement mode.
#include "acquire/acquisition_controller.h"
#include "acquire/constants.h"
#include "acquire/gui/command_frames.h"
#include "acquire/gui/view.h"
#include "acquire/instrument_controller.h"
#include "acquire/shell/lumo_gui.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/console.h"
#include "vantorel/util/util_hw_params.h"

#include <QCheckBox>
#include <QSignalBlocker>

#include <fmt/format.h>

#include <chrono>

namespace acquire::shell {

namespace console = vantorel::console;
namespace hw = vantorel::util_hw_params;
using vantorel::gui::app_prompts;

namespace {

// Turns an unset controller into a std::logic_error, so a callback that goes through here does not
// dereference null. The caller gets a plain reference and the unique_ptr keeps ownership. The
// emergency stop calls this inside its steps, where the throw becomes one recorded failure instead
// of ending the sequence.
InstrumentController& need_instrument(const std::unique_ptr<InstrumentController>& ic) {
    if (!ic) throw std::logic_error("no instrument controller");
    return *ic;
}

std::string mold_description(const vantorel::SiMold& mold) {
    return "mold " + mold.MoldID;
}

}  // namespace

// ---- commands that start a routine ---------------------------------------------------------

void LumoGui::instrument_prime_button_callback() {
    need_instrument(instrument_controller_).routines().instrument_prime_routine.start();
}
void LumoGui::finish_priming_manually_button_callback() {
    need_instrument(instrument_controller_).routines().finish_priming_manually_routine.start();
}
void LumoGui::clean_and_shutdown_routine_button_callback() {
    need_instrument(instrument_controller_).routines().water_clean_and_shutdown_routine.start();
}
void LumoGui::run_cleaning_cartridge_button_callback() {
    need_instrument(instrument_controller_).routines().cartridge_cleaning_routine.start();
}
void LumoGui::un_clog_button_callback() {
    need_instrument(instrument_controller_).routines().un_clog_routine.start();
}
void LumoGui::un_clog_forward_button_callback() {
    need_instrument(instrument_controller_).routines().un_clog_forward_routine.start();
}
void LumoGui::zero_all_pressures_button_callback() {
    need_instrument(instrument_controller_).routines().zero_all_pressures_routine.start();
}
void LumoGui::set_measurement_pressures_button_callback() {
    need_instrument(instrument_controller_).routines().set_measurement_pressures_routine.start();
}
void LumoGui::run_pressure_test_button_callback() {
    need_instrument(instrument_controller_).routines().pressure_test_routine.start();
}
void LumoGui::run_pressure_controller_dx_button_callback() {
    need_instrument(instrument_controller_).routines().pressure_controller_dx_routine.start();
}
void LumoGui::end_run_button_callback() {
    need_instrument(instrument_controller_).end_run_routine().start();
}
void LumoGui::cancel_button_callback() {
    need_instrument(instrument_controller_).autoCancel();
}
// With no acquisition controller this does nothing, unlike the routine starters above, which throw
// when the instrument controller is unset.
void LumoGui::flag_last_acquisition_for_processing_button_callback() {
    if (acquisition_controller_) acquisition_controller_->flag_current_file_for_processing();
}
// Sends the same message that set_for_fluor_mode sends when the mode is not fluor, but leaves
// flags_.acq_fluor_mode and the display as they are.
void LumoGui::test_button_callback() {
    send_message_to_aa_engine_via_pipe("set_fluor_mode", 0);
}

// ---- continuous acquisition -----------------------------------------------------------------

void LumoGui::acquire_continuous_button_callback() {
    // The checks run from entries to controllers to bias, so the bias question is put only when
    // the acquisition could otherwise start.
    if (!check_mandatoryEntries()) return;
    if (!instrument_controller_ || !acquisition_controller_) return;
    // The && asks only when the bias is off. Cancel is the preset answer and returns before
    // anything has started, while OK goes on without the bias.
    if (!instrument_controller_->bias().biasON() &&
        !app_prompts().ask_ok_cancel(
            "VUZU Bias Off!",
            "VUZU Bias is off, no particles will be detected.*\n  OK - Acquire anyway.\n  "
            "Cancel - Abort acquisition.\n*Turn the bias on in the Advanced panel.",
            /*cancel_default=*/true, vantorel::BoxIcon::warning))
        return;
    acquisition_controller_->acquire_toi(true);
}

// The flag is set before the interrupt, so code woken by the interrupt already finds it true. It
// is set even when there is no controller or no running thread to interrupt.
void LumoGui::stop_acquire_continuous_button_callback() {
    flags_.acquisition_cancelled_bool = true;
    if (acquisition_controller_)
        if (auto t = acquisition_controller_->acqThread()) t->interrupt();
}

// ---- prime and prewet -------------------------------------------------------------------------

namespace {

// The mold row for the entered mold ID and box date, after the question when
// the table lacks it; nothing when the operator cancels or the entries cannot
// be used.
std::optional<vantorel::SiMold> mold_for_run(LumoGui& w) {
    // A key that is absent from the entries leaves its string empty, and the lookup below then
    // gets that empty text.
    const LumoGui::EntryValues entries = w.update_mandatoryEntryValues();
    std::string mold_id, box_date;
    for (const auto& [key, value] : entries) {
        if (key == "moldID") mold_id = value;
        if (key == "cartridge_box_date") box_date = value;
    }
    // The table is held in a local for the whole lookup. Without one the operator gets an error
    // and no choice to proceed, because there is not even a default row to run with.
    const auto table = w.moldCalTable();
    if (!table) {
        app_prompts().show_error("Cal File Error", "No mold calibration table is loaded.");
        return std::nullopt;
    }
    vantorel::SiMold mold;
    // The box date goes in as text and is interpreted on the way into the lookup. Every
    // std::invalid_argument thrown inside this try is reported as a bad date, so a new throw of
    // that type in the lookup would get the same message. Other exceptions pass on to the caller.
    try {
        mold = table->get_mold_cal(mold_id, w.hardware_version(),
                                   vantorel::mold_id::IntOrText(std::string_view(box_date)));
    } catch (const std::invalid_argument&) {
        app_prompts().show_error(
            "Data Input Error",
            "Cartridge box date must be a whole number (YYMMDD), not \"" + box_date + "\".");
        return std::nullopt;
    }
    // A row whose MoldID is "Default" is the table's way of saying that the entered ID was not
    // found. If the operator proceeds, that default row is what gets returned, so later code sees
    // "Default" and not the text that was typed.
    if (mold.MoldID == "Default" &&
        !app_prompts().ask_ok_cancel("Mold ID Error",
                                     "Mold ID not found in database.\nProceed anyway?"))
        return std::nullopt;
    return mold;
}

}  // namespace

// The controller is fetched before the lookup, so a missing one throws before the operator is
// asked anything. An empty result starts nothing and needs no further message, since mold_for_run
// has already shown its box or been cancelled.
void LumoGui::prime_and_acquire_button_callback() {
    InstrumentController& ic = need_instrument(instrument_controller_);
    if (const auto mold = mold_for_run(*this)) ic.cartridge_prime_routine().start(*mold);
}

// Uses the same lookup and questions as the prime, but its routine receives only a line of text. A
// row with MoldID "A12" arrives as "mold A12", and after a proceed-anyway answer the text is "mold
// Default".
void LumoGui::prewet_button_callback() {
    InstrumentController& ic = need_instrument(instrument_controller_);
    if (const auto mold = mold_for_run(*this))
        ic.routines().cartridge_prewet_routine.start_with(mold_description(*mold));
}

// ---- the emergency stop
// --------------------------------------------------------------------------

void LumoGui::em_stop_button_callback(const std::string& cancel_reason_str) {
    // A steady clock keeps the reported duration right even if the system time is changed during
    // the sequence.
    const auto began = std::chrono::steady_clock::now();
    console::print("\n\n*** Initiating EM Stop sequence ***\n\n");
    // Each step runs whatever the one before did: a valve that fails to
    // close must not leave the lasers on or the routine running.
    std::vector<std::string> failed;
    // Runs one part of the sequence and keeps its exceptions from reaching the next part. Success
    // returns from inside the try, so the two report lines at the end are reached only after a
    // catch has filled in the error text. Each failure goes to the console at once and into the
    // list for the closing box.
    auto step = [&failed](const char* name, auto&& fn) {
        std::string error;
        try {
            fn();
            return;
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "unknown failure";
        }
        console::print(fmt::format("EM stop step failed: {}: {}", name, error));
        failed.push_back(fmt::format("{}: {}", name, error));
    };
    // The controller is looked up anew in each step instead of once up front. need_instrument
    // throws when it is unset, and a throw outside a step would skip the whole rest of the
    // sequence.
    auto ic = [this]() -> InstrumentController& { return need_instrument(instrument_controller_); };
    auto close_valves = [&] {
        ic().fluid_ports_controller().close_all_manifold_valves();
        ic().fluid_ports_controller().close_all_pinch_valves();
    };

    step("status line", [&] { update_status_message("EM stop & end run...", "", "off"); });
    step("close valves", close_valves);
    // Below hardware version 10 the laser and top illumination steps are left out altogether, so
    // they cannot appear among the failures there.
    if (hardware_version() >= 10) {
        step("laser 0 off", [&] { ic().illumination_controller().laser_off(0); });
        // The laser count is read inside the step, so a failure to read it is recorded like any
        // other. With a single laser the step succeeds without doing anything.
        step("laser 1 off", [&] {
            if (ic().illumination_controller().number_of_lasers() > 1)
                ic().illumination_controller().laser_off(1);
        });
        step("top illumination off",
             [&] { ic().illumination_controller().top_illumination_off(); });
    }
    step("cancel routine", [&] { ic().autoCancel(false); });
    // Until the cancel step just above, a running routine could still open valves that the first
    // pass had closed. The same closing is therefore repeated once the cancel has been issued.
    step("close valves again", close_valves);
    // A missing acquisition controller is thrown on purpose here so that it lands in the failure
    // list. The ordinary stop button ignores the same case.
    step("stop acquisition", [&] {
        if (!acquisition_controller_) throw std::logic_error("no acquisition controller");
        acquisition_controller_->stop_acquisition(true);
    });
    step("stop bias", [&] { ic().bias().stop_bias(); });
    step("stop port monitors",
         [&] { ic().port_connection_monitor_controller().stop_port_connection_monitors(false); });
    step("stop pressure sensing", [&] { ic().pressure_sensors_controller().stop_measuring(); });
    // The end run comes last, after every other step has either worked or been recorded as failed.
    // Its options ask for no popup and for the fluid check to be overridden, so neither holds up
    // an emergency stop. The reason text comes from the caller and is "EM Button" when the button
    // was pressed.
    step("end run", [&] {
        EndRunRoutine::Options options;
        options.show_popup = false;
        options.override_fluid_safe_check = true;
        options.em_stop = true;
        options.cancel_reason_str = cancel_reason_str;
        ic().end_run_routine().start(options);
    });
    // Taken before the error box opens, so the time the operator needs to close that box is not
    // counted.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    console::print(fmt::format("EM stop sequence took {:.3f} s", seconds));
    // Failures are shown together only now, because a box opened in the middle would hold up the
    // steps after it. The newline goes in front of each entry but the first, so two failures read
    // "close valves: ..." and "stop bias: ..." on separate lines with no blank line at the top.
    if (!failed.empty()) {
        std::string text;
        for (const auto& f : failed)
            text += (text.empty() ? "" : "\n") + f;
        app_prompts().show_error("EM Stop Error", text);
    }
}

// ---- safety tests and overrides --------------------------------------------------------------

bool LumoGui::is_fluid_safe(const std::optional<std::string>& cartridge_type_str) {
    // With the override on, the lockout controller is not asked at all and no message is shown.
    if (flags_.FluidSafeOverrideBool) return true;
    // The answer starts as a refusal with its own message. If there is no instrument controller it
    // stays that way, so a check that cannot be made counts as failed.
    Check result{false, "The cartridge interface cannot be checked."};
    if (instrument_controller_)
        result = instrument_controller_->hw_lockout_controller().is_fluid_safe(cartridge_type_str);
    // The box is handed to the task queue instead of being opened here. The lambda holds its own
    // copy of the message and so does not depend on the local result, which ends with this call.
    if (!result.first)
        task_queue().put([message = result.second] {
            app_prompts().show_error("Cartridge Load Error", message);
        });
    return result.first;
}

// Follows the same pattern as is_fluid_safe with its own flag and interlock: the override answers
// first, and a missing controller leaves the preset refusal in place.
bool LumoGui::is_laser_safe() {
    if (flags_.laser_safe_override_bool) return true;
    Check result{false, "The laser interlock cannot be checked."};
    if (instrument_controller_)
        result = instrument_controller_->hw_lockout_controller().is_laser_safe();
    if (!result.first)
        task_queue().put([message = result.second] {
            app_prompts().show_error("Laser Lockout Error", message);
        });
    return result.first;
}

namespace {

// Brings a checkbox in line with a flag that has already been set. A missing view or an unknown
// name is passed over, so the flags can be changed before the window is built.
void set_check(gui::View* view, const char* name, bool on) {
    if (!view) return;
    if (auto* c = view->findChild<QCheckBox*>(name)) {
        // setChecked would otherwise emit toggled and run whatever is connected to it. With the
        // signal blocked, callers have to write the matching flag themselves, and they do so
        // before calling this.
        const QSignalBlocker block(c);
        c->setChecked(on);
    }
}

}  // namespace

// The flag has to be stored before the last call, because the shared handler reads it to decide
// between switching off and asking for confirmation. The box is then matched to the flag, which
// matters when the change did not come from a click.
void LumoGui::set_fluid_safe_override(bool on) {
    flags_.FluidSafeOverrideBool = on;
    set_check(view(), gui::names::fluid_safe_override_checkbutton, on);
    FluidSafeOverrideCheckButtCallBack();
}

void LumoGui::set_laser_safe_override(bool on) {
    flags_.laser_safe_override_bool = on;
    set_check(view(), gui::names::laser_safe_override_checkbutton, on);
    laser_safe_override_checkbutton_callback();
}

namespace {

// Shared handler for both overrides, called after the flag has its new value. Switching off takes
// effect without a question, while switching on must be confirmed or it is rolled back. The manual
// motor buttons open only while both overrides are on.
void safety_override_changed(LumoGui& w, bool fluid) {
    LumoFlags& f = w.flags();
    // Both are references into the window's flags, so writing mine changes the stored override
    // itself and not a copy.
    std::atomic<bool>& mine = fluid ? f.FluidSafeOverrideBool : f.laser_safe_override_bool;
    const std::atomic<bool>& other = fluid ? f.laser_safe_override_bool : f.FluidSafeOverrideBool;
    auto* frame = w.view() ? gui::lockout_commands_frame(*w.view()) : nullptr;
    // Switching off either override closes the motor buttons, whatever the other one says, because
    // they need both.
    if (!mine) {
        if (frame) frame->disable_manual_motor_buttons();
        return;
    }
    const bool ok = app_prompts().ask_ok_cancel(
        "Attention!",
        fluid ? "Confirm fluid safety override:\nFluid may flow without cartridge loaded!"
              : "Confirm laser safety override:\nLaser may turn on with interface open!",
        /*cancel_default=*/true, vantorel::BoxIcon::warning);
    // A refusal undoes what the setter did, putting both the flag and the box back to off. The box
    // is changed with its signals blocked, so this does not start the handler again.
    if (!ok) {
        mine = false;
        set_check(w.view(),
                  fluid ? gui::names::fluid_safe_override_checkbutton
                        : gui::names::laser_safe_override_checkbutton,
                  false);
        return;
    }
    // For example, with the fluid override already on, confirming the laser override makes both
    // true and enables the buttons. Confirming only the first of the two leaves them as they were.
    if (other && frame) frame->enable_manual_motor_buttons();
}

}  // namespace

void LumoGui::FluidSafeOverrideCheckButtCallBack() {
    safety_override_changed(*this, true);
}

void LumoGui::laser_safe_override_checkbutton_callback() {
    safety_override_changed(*this, false);
}

// Keeps two settings tied together. While the fill monitors are checked, the top leak override
// starts off and the operator may change it. Without that check the override is forced on and its
// box is locked. The caller must store the new fill monitor flag first, since the branch depends
// on it.
void LumoGui::check_fill_monitors_before_acquisition_checkbutton_callback() {
    // The box may be missing, for instance with no view. The flags below are updated all the same.
    auto* top =
        view() ? view()->findChild<QCheckBox*>(gui::names::top_cartridge_leak_override_checkbutton)
               : nullptr;
    if (flags_.check_fill_monitors_before_acquisition_var) {
        if (top) top->setEnabled(true);
        // The flag is written directly because set_check blocks the toggled signal that would
        // otherwise carry the box's state into it.
        flags_.top_cartridge_leak_override_bool = false;
        set_check(view(), gui::names::top_cartridge_leak_override_checkbutton, false);
        // Clears the mark of an earlier top leak report, so that it does not carry over into the
        // newly enabled checking.
        if (instrument_controller_)
            instrument_controller_->port_connection_monitor_controller().top_leak_reported = false;
    } else {
        flags_.top_cartridge_leak_override_bool = true;
        set_check(view(), gui::names::top_cartridge_leak_override_checkbutton, true);
        if (top) top->setEnabled(false);
    }
}

// Clears the earlier leak report whichever way the box was switched. The flag itself is not
// written here but by the toggled connection made in install_command_controls.
void LumoGui::top_cartridge_leak_override_checkbutton_callback() {
    if (instrument_controller_)
        instrument_controller_->port_connection_monitor_controller().top_leak_reported = false;
}

// ---- house pressure -----------------------------------------------------------------------------

namespace {

// The test's verdict and its message; the console gets both.
std::pair<bool, std::string> house_pressure_test(InstrumentController& ic) {
    // A measurement that throws leaves this at 0.0. The text then shows 0.0 PSI, the verdict is a
    // failure for any minimum above zero, and the cause appears only on the console.
    double measured = 0.0;
    try {
        measured = ic.fluid_ports_controller().test_house_pressure();
    } catch (const std::exception& e) {
        console::print(fmt::format("House pressure not measured: {}", e.what()));
    }
    // A reading equal to the minimum passes. With a minimum of 50.0, a reading of 50.0 passes and
    // 49.97 fails, although the text below rounds to one decimal and shows both as 50.0.
    const bool sufficient = !(measured < hw::min_pressure_for_supply_test_result);
    std::string msg =
        fmt::format("Target set pressure: {:0.1f} PSI", hw::set_pressure_for_supply_test);
    msg += fmt::format("\nMeasured pressure: {:0.1f} PSI", measured);
    msg += fmt::format("\nMinimum pressure requirement: {:0.1f} PSI",
                       hw::min_pressure_for_supply_test_result);
    msg += sufficient ? "\nPressure supply test:  PASS"
                      : "\nPressure supply test:  FAILED\nCheck external compressor & airline "
                        "connections";
    console::print(fmt::format("\n***{:s}:\n{:s}\n", "Pressure Supply Test", msg));
    return {sufficient, msg};
}

}  // namespace

// The interactive form of the test: it holds the user lockout for its whole length and shows a box
// for either verdict. The controller is fetched before the lockout begins, so a missing one throws
// without leaving the window locked.
bool LumoGui::check_house_pressure_button_callback() {
    InstrumentController& ic = need_instrument(instrument_controller_);
    set_user_lockout_state(std::nullopt);
    bool sufficient = false;
    // The lockout has to end on every way out. The catch ends it and passes the exception on, and
    // the normal path ends it after the box is closed. A failed measurement does not come this
    // way, since house_pressure_test already turns it into a reading of 0.0.
    try {
        const auto [ok, msg] = house_pressure_test(ic);
        sufficient = ok;
        if (ok)
            app_prompts().show_info("Pressure Supply Test", msg);
        else
            app_prompts().show_warning("Pressure Supply Test", msg);
    } catch (...) {
        end_user_lockout_state();
        throw;
    }
    end_user_lockout_state();
    return sufficient;
}

// The startup form takes no lockout and stays quiet on a pass. A box appears only when the supply
// is insufficient, and the caller gets the verdict.
bool LumoGui::check_house_pressure_startup() {
    const auto [ok, msg] = house_pressure_test(need_instrument(instrument_controller_));
    if (!ok) app_prompts().show_warning("Pressure Supply Test", msg);
    return ok;
}

// ---- measurement mode ---------------------------------------------------------------------------

void LumoGui::acq_toggle_fluor_mode() {
    // Names the mode being switched to, which is the opposite of the current one: with the flag
    // true the question speaks of the electrical mode.
    const char* target = flags_.acq_fluor_mode ? gui::kElectricalModeText : gui::kFluorModeText;
    if (!app_prompts().ask_ok_cancel(
            "Confirm Mode Change",
            fmt::format("Are you sure you want to change to {} mode?", target),
            /*cancel_default=*/true))
        return;
    // The flag changes only after the operator has agreed, and it must change before the next
    // call, which reads it to set everything else.
    flags_.acq_fluor_mode = !flags_.acq_fluor_mode;
    set_for_fluor_mode();
}

// Applies the mode held in the flag without changing it, so it can be called without a toggle. The
// order is display, window size, lights, mock instrument, and last the message to the engine.
void LumoGui::set_for_fluor_mode() {
    const bool fluor = flags_.acq_fluor_mode;
    if (view_) view_->view_configure_fluor_display(fluor);
    // The old minimum size is dropped first, because adjustSize cannot go below it and the window
    // would keep the room of a larger layout.
    if (root()) {
        root()->setMinimumSize(0, 0);
        root()->adjustSize();
    }
    // Leaving the fluor mode switches off the lasers and the back illumination. Entering it
    // switches nothing on here.
    if (!fluor && instrument_controller_) {
        // Each light is switched off on its own, so an exception from one goes to the console and
        // the others are still tried.
        auto off = [](const char* what, auto&& fn) {
            try {
                fn();
            } catch (const std::exception& e) {
                console::print(fmt::format("{}: {}", what, e.what()));
            }
        };
        auto illumination = [&]() -> IlluminationController& {
            return instrument_controller_->illumination_controller();
        };
        off("Laser 0 not turned off", [&] { illumination().laser_off(0); });
        off("Laser 1 not turned off", [&] {
            if (illumination().number_of_lasers() > 1) illumination().laser_off(1);
        });
        off("Back illumination not turned off", [&] { illumination().back_illumination_off(); });
    }
    // Only a mock instrument is configured again for the new mode. Real hardware skips this step.
    if (mock_instrument_mode_ && instrument_controller_)
        instrument_controller_->configure_mock_instrument(hardware_version(), fluor ? 4 : 1);
    // Sent for both modes and without regard to whether a view or a controller exists, so the
    // engine is told even when the steps above had nothing to do.
    send_message_to_aa_engine_via_pipe("set_fluor_mode", fluor ? 1 : 0);
}

// ---- the controls of these commands --------------------------------------------------------

void LumoGui::install_command_controls() {
    if (!view_) return;
    // The frames are installed before any binding, because the bindings below address their
    // controls by name within the view.
    const gui::CommandFrames frames = gui::install_command_frames(*view_);
    namespace n = gui::names;
    // Holds a control's name and a member function without arguments or result. Handlers of
    // another shape do not fit the table: the emergency stop takes a text, the house pressure test
    // returns a bool and the ports need a number, so these are bound separately below.
    struct Binding {
        const char* name;
        void (LumoGui::*fn)();
    };
    // A new control with a plain callback needs only a row here. Two rows may share a handler, as
    // the two lockout restart buttons do.
    static constexpr Binding kBindings[] = {
        {n::instrument_prime_button, &LumoGui::instrument_prime_button_callback},
        {n::finish_priming_manually_button, &LumoGui::finish_priming_manually_button_callback},
        {n::prewet_button, &LumoGui::prewet_button_callback},
        {n::clean_and_shutdown_button, &LumoGui::clean_and_shutdown_routine_button_callback},
        {n::run_cleaning_cartridge_button, &LumoGui::run_cleaning_cartridge_button_callback},
        {n::un_clog_button, &LumoGui::un_clog_button_callback},
        {n::un_clog_forward_button, &LumoGui::un_clog_forward_button_callback},
        {n::zero_all_pressures_button, &LumoGui::zero_all_pressures_button_callback},
        {n::set_measurement_pressures_button, &LumoGui::set_measurement_pressures_button_callback},
        {n::instrument_info_button, &LumoGui::show_instrument_info_popup},
        {n::ui_essentials_button, &LumoGui::ui_essentials_link_button_callback},
        {n::support_wizard_button, &LumoGui::support_wizard_button_callback},
        {n::contact_support_button, &LumoGui::contact_support_link_button_callback},
        {n::check_for_updates_button, &LumoGui::check_for_updates_button_callback},
        {n::restart_lockout_checker_button,
         &LumoGui::restart_lockout_status_checker_button_callback},
        {n::motor_on_button, &LumoGui::turn_motor_controller_on_callback},
        {n::motor_off_button, &LumoGui::turn_motor_controller_off_callback},
        {n::stage_up_n_steps_button, &LumoGui::move_stage_up_n_steps_button_callback},
        {n::stage_down_n_steps_button, &LumoGui::move_stage_down_n_steps_button_callback},
        {n::stage_up_to_hardstop_button, &LumoGui::stage_up_to_hardstop_button_callback},
        {n::stage_down_to_hardstop_button, &LumoGui::stage_down_to_hardstop_button_callback},
        {n::brake_engage_button, &LumoGui::brake_engage_button_callback},
        {n::brake_disengage_button, &LumoGui::brake_disengage_button_callback},
        {n::p_sense_start_button, &LumoGui::p_sense_start_button_callback},
        {n::p_sense_stop_button, &LumoGui::p_sense_stop_button_callback},
        {n::update_reference_snapshot_button,
         &LumoGui::update_reference_pressure_snapshot_button_callback},
        {n::restart_lockout_status_button,
         &LumoGui::restart_lockout_status_checker_button_callback},
        {n::p_sig_start_button, &LumoGui::p_sig_start_button_callback},
        {n::p_sig_stop_button, &LumoGui::p_sig_stop_button_callback},
        {n::p_sig_pause_button, &LumoGui::p_sig_pause_button_callback},
        {n::p_sig_snapshot_button, &LumoGui::p_sig_snapshot_button_callback},
        {n::measure_sense_start_button, &LumoGui::start_measure_sense_button_callback},
        {n::measure_sense_stop_button, &LumoGui::stop_measure_sense_button_callback},
        {n::apd_sense_start_button, &LumoGui::apd_sense_start_button_callback},
        {n::apd_sense_stop_button, &LumoGui::apd_sense_stop_button_callback},
        {n::set_bias_button, &LumoGui::set_bias_button_callback},
        {n::stop_bias_button, &LumoGui::stop_bias_button_callback},
        {n::leave_relays_closed_checkbutton,
         &LumoGui::leave_relays_closed_for_bias_checkbutton_callback},
        {n::close_manifold_valves_button, &LumoGui::close_all_manifold_valves_callback},
        {n::close_fluid_lines_button, &LumoGui::close_all_fluid_lines_callback},
        {n::set_p1_button, &LumoGui::set_p1_from_dropdown_button_callback},
        {n::set_pressure_setpoint_button,
         &LumoGui::set_pressure_controller_setpoint_button_callback},
        {n::zero_set_pressure_button, &LumoGui::zero_set_pressure_button_callback},
        {n::alicat_settings_button, &LumoGui::alicat_settings_button_callback},
        {n::pressure_test_button, &LumoGui::run_pressure_test_button_callback},
        {n::pressure_controller_dx_button, &LumoGui::run_pressure_controller_dx_button_callback},
        {n::optical_config_button, &LumoGui::update_opt_config_button_callback},
        {n::test_button, &LumoGui::test_button_callback},
        {n::top_cartridge_leak_override_checkbutton,
         &LumoGui::top_cartridge_leak_override_checkbutton_callback},
    };
    // The member pointer is copied into the lambda, while the window is held as a bare this. The
    // window must therefore outlive every binding made here.
    for (const Binding& b : kBindings)
        gui::bind_click(*view_, b.name, [this, fn = b.fn] { (this->*fn)(); });
    gui::bind_click(*view_, n::em_stop_button, [this] { em_stop_button_callback("EM Button"); });
    gui::bind_click(*view_, n::check_house_pressure_button,
                    [this] { check_house_pressure_button_callback(); });
    // Ports count from 1 up to and including kFluidPorts. The number is captured by value, since
    // the loop variable has moved on by the time a button is clicked.
    for (int p = 1; p <= gui::kFluidPorts; ++p)
        gui::bind_click(*view_, gui::port_button_name(p).c_str(),
                        [this, p] { set_port_button_callback(p); });
    if (frames.lockout) {
        QCheckBox* fluid = frames.lockout->fluid_override;
        QCheckBox* laser = frames.lockout->laser_override;
        QCheckBox* fill = frames.lockout->check_fill_monitors;
        QCheckBox* top = frames.lockout->top_leak_override;
        // The boxes take over the stored flags before their handlers are attached in this block,
        // so filling them in starts none of these handlers and raises no confirmation question.
        fluid->setChecked(flags_.FluidSafeOverrideBool);
        laser->setChecked(flags_.laser_safe_override_bool);
        fill->setChecked(flags_.check_fill_monitors_before_acquisition_var);
        top->setChecked(flags_.top_cartridge_leak_override_bool);
        // The handler passes on the state of the box, and the setter then stores it, asks for
        // confirmation and may put the box back.
        gui::bind_click(*view_, n::fluid_safe_override_checkbutton,
                        [this, fluid] { set_fluid_safe_override(fluid->isChecked()); });
        gui::bind_click(*view_, n::laser_safe_override_checkbutton,
                        [this, laser] { set_laser_safe_override(laser->isChecked()); });
        // The flag is stored before the callback, which chooses its branch from that flag.
        gui::bind_click(*view_, n::check_fill_monitors_checkbutton, [this, fill] {
            flags_.check_fill_monitors_before_acquisition_var = fill->isChecked();
            check_fill_monitors_before_acquisition_checkbutton_callback();
        });
        // This connection carries the operator's changes into the flag. Changes made through
        // set_check do not arrive here because their signals are blocked. The box is also the
        // context object, so the connection ends when the box is destroyed.
        QObject::connect(top, &QCheckBox::toggled, top,
                         [this](bool on) { flags_.top_cartridge_leak_override_bool = on; });
    }
}

}  // namespace acquire::shell
