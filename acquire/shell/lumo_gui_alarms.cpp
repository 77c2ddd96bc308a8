// LumoGui's half of the instrument's alarms: the boxes that tell the
// operator why a routine stopped or what a monitor found, and the follow-up
// routine the operator chooses. All on the GUI thread.
#include "acquire/instrument_controller.h"
#include "acquire/shell/lumo_gui.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/console.h"
#include "vantorel/util/util_hw_params.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

namespace acquire::shell {

namespace console = vantorel::console;
namespace hw = vantorel::util_hw_params;
using vantorel::gui::app_prompts;

namespace {

// Turns an absent controller into a std::logic_error instead of a null dereference. The unique_ptr
// is taken by const reference, so ownership stays with the caller and the returned reference is
// good only while that controller exists.
InstrumentController& need(const std::unique_ptr<InstrumentController>& ic) {
    if (!ic) throw std::logic_error("no instrument controller");
    return *ic;
}

// A list of port numbers as the operator reads it: "[2, 3]".
std::string bracketed(const std::vector<int>& ports) {
    // The separator goes in front of every element except the first, so {2, 3} gives "[2, 3]", {5}
    // gives "[5]" and an empty list gives "[]".
    std::string out = "[";
    for (std::size_t i = 0; i < ports.size(); ++i)
        out += (i ? ", " : "") + std::to_string(ports[i]);
    return out + "]";
}

// Linear search of the descriptor table in which the first matching entry wins. The text is copied
// into a new string, so the result does not depend on the table's storage.
std::string bottle_of_port(int port) {
    for (const auto& pair : hw::PORT_BOTTLE_DESCRIPTOR_PAIRS)
        if (pair.port == port) return std::string(pair.text);
    // A port the instrument's table does not describe is named by its number.
    return fmt::format("port {}", port);
}

// Each entry brings its own leading newline and there is none at the end, so the result can be
// appended straight after a heading and the caller adds the spacing that follows. An empty list
// adds nothing.
std::string bottle_lines(const std::vector<std::string>& bottles) {
    std::string out;
    for (const auto& b : bottles)
        out += "\n  - " + b;
    return out;
}

// The size checks come before any indexing, so an empty list is never read; it yields the singular
// sentence with a blank where the number would be. With two or more entries only the first two are
// named: {1, 3} gives "Fill monitors 1 and 3 fell below threshold."
std::string monitors_line(const std::vector<int>& monitors) {
    if (monitors.size() >= 2)
        return fmt::format("Fill monitors {} and {} fell below threshold.", monitors[0],
                           monitors[1]);
    return fmt::format("Fill monitor {} fell below threshold.",
                       monitors.empty() ? std::string() : std::to_string(monitors[0]));
}

// Called before a dialog is opened, so that the main window is in front when the question appears.
// A null root is tolerated and simply skips the step.
void focus_main_window(QWidget* root) {
    if (!root) return;
    root->raise();
    root->activateWindow();
    root->setFocus(Qt::OtherFocusReason);
}

// The retry advice is left out when the reason contains "user", as with a cancel the operator
// asked for. The match is case-sensitive, so a reason spelled "User" still gets the advice.
std::string interruption_text(const std::string& status, const std::string& reason_str) {
    std::string msg = status + "\n" + fmt::format("Reason: {:s}.", reason_str);
    if (reason_str.find("user") == std::string::npos)
        msg +=
            "\n   1) Try priming again, or \n   2) Refer to operation manual --> troubleshooting "
            "tips.";
    return msg;
}

}  // namespace

// ---- interruptions ------------------------------------------------------------------------

void LumoGui::prime_interrupted_popup_callback(const std::string& reason_str) {
    // The status text comes from the routine that was interrupted, so this must read the cartridge
    // prime routine, while the instrument prime popup reads its own.
    const std::string status =
        need(instrument_controller_).cartridge_prime_routine().interrupt_status_message();
    app_prompts().show_error("Priming canceled, End Run complete.",
                             interruption_text(status, reason_str));
}

void LumoGui::instrument_prime_interrupted_popup_callback(const std::string& reason_str) {
    const std::string status =
        need(instrument_controller_).routines().instrument_prime_routine.interrupt_status_message();
    app_prompts().show_error("Instrument priming canceled.", interruption_text(status, reason_str));
}

void LumoGui::em_stop_popup_callback(const std::string& reason_str) {
    const std::string hint =
        "\n   1) Check for fluid on cartridge\n   2) Refer to operation manual --> "
        "troubleshooting tips.";
    std::string msg = "EM Stop is complete.\n" + fmt::format("Stop reason: {:s}.", reason_str);
    // Leaving off the first letter lets one case-sensitive search match both "Leak" and "leak";
    // the "utton" test does the same for "Button" and "button".
    if (reason_str.find("eak") != std::string::npos) msg += hint;
    if (reason_str.find("utton") != std::string::npos) msg += hint;
    app_prompts().show_error("EM Stop!", msg);
}

void LumoGui::prewet_interrupted_popup_callback(const std::string& reason_str) {
    // A prewet interruption goes to the console only; no dialog opens and the operator has nothing
    // to answer.
    console::print("Prewet interrupted: " + reason_str);
}

// ---- air and fluid leaks --------------------------------------------------------------------

void LumoGui::instrument_prime_air_leak_detected_callback(const std::vector<int>& leak_port_list) {
    focus_main_window(root());
    beep_warning();
    std::string msg = "Air pressure has dropped at cartridge ports " + bracketed(leak_port_list) +
                      ".\n\nCheck bottle caps and threaded inserts are tight at:";
    // Ports are looked up here because this callback receives numbers only, unlike the later leak
    // callbacks, which are handed bottle descriptions. For {2, 3} the text gains two lines, in
    // list order.
    for (int port : leak_port_list)
        msg += "\n  - " + bottle_of_port(port);
    msg += "\n\nClick OK to reattempt instrument prime, or";
    msg += "\nCANCEL to abort.";
    auto& routine = need(instrument_controller_).routines().instrument_prime_routine;
    // The answer decides the routine's fate: OK starts instrument prime again from here, while
    // CANCEL records the interrupt reason first and then runs the thread cleanup.
    if (app_prompts().ask_ok_cancel("Air leak detected!", msg, false, vantorel::BoxIcon::warning)) {
        routine.start();
    } else {
        routine.interrupt("Air leak detected");
        routine._thread_cleanup();
    }
}

void LumoGui::leak_detected_callback() {
    focus_main_window(root());
    beep_warning();
    // The stop is requested before the warning opens, so it does not wait for the operator to
    // dismiss the box, and the text can say that the stop has been initiated.
    em_stop_button_callback("Leak detected");
    app_prompts().show_warning("Leak Warning!",
                               "Fluid detected on top of cartridge!\nEM Stop routine has been "
                               "initiated.\nCheck interface before next attempt to run.");
}

void LumoGui::air_leak_detected_callback(const std::vector<int>& port_list,
                                         const std::vector<std::string>& bottle_descriptor_list,
                                         const std::string& err_msg) {
    focus_main_window(root());
    beep_warning();
    // Port 1 anywhere in the list selects the cartridge branch for both the message and the OK
    // action. A list such as {1, 4} therefore offers End Run and names port 1 alone, while {2, 4}
    // lists both ports and offers a pressure reset.
    const bool analyte_port = std::find(port_list.begin(), port_list.end(), 1) != port_list.end();
    std::string msg;
    if (analyte_port) {
        msg =
            "Air leak detected at cartridge interface port 1.\n  - Click OK to End Run\n  - "
            "Try new cartridge\n\nIf issue persists, submit a report request at:\n" +
            support_page_url();
    } else {
        msg = "Air pressure has decreased too quickly at cartridge ports " + bracketed(port_list) +
              ".\nCheck bottle caps and threaded inserts are tight at\nthese instrument "
              "locations:" +
              bottle_lines(bottle_descriptor_list) +
              "\n\nClick OK to reset measurement pressures, or" +
              "\nCANCEL to ignore and reset the pressure reference.";
    }
    InstrumentController& ic = need(instrument_controller_);
    if (app_prompts().ask_ok_cancel("Air leak detected!", msg, false, vantorel::BoxIcon::warning)) {
        if (analyte_port) {
            // err_msg is not shown in the dialog; it travels only as End Run's cancel reason. The
            // flag must be the same one that chose the message, or OK would do something other
            // than what the operator read.
            EndRunRoutine::Options options;
            options.show_popup = false;
            options.override_fluid_safe_check = true;
            options.em_stop = false;
            options.cancel_reason_str = err_msg;
            ic.end_run_routine().start(options);
        } else {
            ic.routines().set_measurement_pressures_routine.start();
        }
    } else {
        // CANCEL leads here on both branches, port 1 included, and goes through the same handler
        // as the button for taking a new pressure reference.
        update_reference_pressure_snapshot_button_callback();
    }
}

void LumoGui::reset_pressures_required_callback(
    const std::vector<int>& port_list, const std::vector<std::string>& bottle_descriptor_list,
    const std::string& /*err_msg: not shown*/) {
    focus_main_window(root());
    beep_warning();
    const std::string msg =
        "Air pressures have decreased too much at cartridge ports " + bracketed(port_list) +
        ".\nThis may be consistent with normal operation,\nCheck bottle caps and threaded "
        "inserts are tight at\nthese instrument locations:" +
        bottle_lines(bottle_descriptor_list) + "\n\nClick OK to reset measurement pressures.";
    // CANCEL starts nothing here and leaves the pressure reference alone, unlike the air leak
    // dialog, where declining takes a new reference.
    if (app_prompts().ask_ok_cancel("Air pressure drift!", msg))
        need(instrument_controller_).routines().set_measurement_pressures_routine.start();
}

// ---- fill monitors -----------------------------------------------------------------------------

void LumoGui::fill_monitor_1_or_3_dropped_callback(
    const std::vector<int>& dropped_monitor_numbers_list, bool restore_bias,
    bool restore_continuous) {
    focus_main_window(root());
    beep_warning();
    InstrumentController& ic = need(instrument_controller_);
    // The monitors' state is captured before the dialog opens, because the CANCEL path below
    // starts the monitors and would change what a later snapshot records.
    ic.port_connection_monitor_controller().snapshot_port_connection_monitors();
    const std::string msg = monitors_line(dropped_monitor_numbers_list) +
                            "\n  - An air bubble may have blocked a fluid line." +
                            "\n  - Choose OK to start the automatic bubble clearing routine" +
                            "\n  - or CANCEL to turn on fill monitors and clear manually.";
    if (app_prompts().ask_ok_cancel("Bubble Warning!", msg, false, vantorel::BoxIcon::warning)) {
        // ordered_json keeps keys in insertion order, so the dumped text always lists the monitor
        // numbers, then restore_bias, then restore_continuous.
        nlohmann::ordered_json args = nlohmann::ordered_json::object();
        args["dropped_monitor_numbers_list"] = dropped_monitor_numbers_list;
        args["restore_bias"] = restore_bias;
        args["restore_continuous"] = restore_continuous;
        // The arguments are passed as one string, a plain-text option followed by JSON, for
        // example: popups false,
        // {"dropped_monitor_numbers_list":[1],"restore_bias":true,"restore_continuous":false}.
        // Renaming a key or changing the prefix alters what the routine receives, and the compiler
        // will not notice.
        ic.routines().clear_air_bubble_routine.start_with("popups false, " + args.dump());
    } else {
        ic.port_connection_monitor_controller().start_port_connection_monitors(
            /*show_status=*/true, /*debounce=*/false);
    }
}

void LumoGui::fill_monitor_2_or_4_dropped_callback(
    const std::vector<int>& dropped_monitor_numbers_list) {
    focus_main_window(root());
    const std::string msg = monitors_line(dropped_monitor_numbers_list) +
                            "\n  - The VUZU sensing constriction may be blocked." +
                            "\n  - Try clearing constriction to restore flow for measurement." +
                            "\n  - Acquisition stopped, fill monitors are on.";
    // Monitors are started before the box opens because its text already says they are on. There
    // is no choice to make here, so the operator gets a plain warning rather than an OK/CANCEL
    // question.
    need(instrument_controller_)
        .port_connection_monitor_controller()
        .start_port_connection_monitors(/*show_status=*/true, /*debounce=*/false);
    app_prompts().show_warning("Blockage Warning!", msg);
}

}  // namespace acquire::shell
