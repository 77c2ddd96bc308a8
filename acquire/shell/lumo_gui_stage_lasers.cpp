// LumoGui: stage moves, the excitation spot, the lights and the excitation
// lasers, and the package's laser-power error boxes.
#include "acquire/gui/view.h"
#include "acquire/instrument_controller.h"
#include "acquire/shell/lumo_gui.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/console.h"
#include "vantorel/util/hw_wait.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <fmt/format.h>

namespace acquire::shell {

namespace console = vantorel::console;
using vantorel::gui::app_prompts;
using HwConfig = vantorel::util_file_io::HwConfig;

namespace {

// A missing key or a value that is not a number reads as 0.0, so the error boxes can be built from
// an incomplete report. Such a field then shows as 0.00.
double num(const HwConfig& d, const char* key) {
    const auto it = d.find(key);
    return it != d.end() && it->is_number() ? it->get<double>() : 0.0;
}
// A missing key gives an empty string. A value that is not a string is written out as JSON, so the
// number 5 becomes "5" instead of raising a type error.
std::string text(const HwConfig& d, const char* key) {
    const auto it = d.find(key);
    if (it == d.end()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

// Common end of the moves and light changes that return a Check, a pair of success and message.
// Success is silent, and a failure goes to the console and then to a box under the given title.
void LumoGui::show_optics_failure(const Check& result, const std::string& title) {
    // A failure the package has already put in a box of its own carries no
    // message.
    if (result.first || result.second.empty()) return;
    console::print(result.second);
    error_message_callback(result.second, title);
}

// ---- forwarded operations ------------------------------------------------------------

void LumoGui::copy_centroid_to_excitation_xy_button_callback() {
    instrument_controller_->optomech_controller().copy_last_centroid_to_excitation_xy();
}
void LumoGui::copy_centroid_to_detection_xy_button_callback() {
    instrument_controller_->optomech_controller().copy_last_centroid_to_detection_xy();
}
void LumoGui::full_focus_button_callback(bool coarse, bool medium, bool fine) {
    instrument_controller_->optomech_controller().find_focus(coarse, medium, fine, false, true,
                                                             nullptr);
}
void LumoGui::find_electrode_edge_button_callback() {
    instrument_controller_->optomech_controller().move_up_to_find_electrode_edge(nullptr);
}
void LumoGui::find_electrode_reference_and_center_button_callback() {
    const auto [success, msg] =
        instrument_controller_->optomech_controller().spiral_find_electrode_reference_and_center(
            nullptr);
    console::print(fmt::format("success = {}", success ? "True" : "False"));
}
void LumoGui::move_electrode_reference_to_electrode_center_button_callback() {
    instrument_controller_->optomech_controller().move_electrode_reference_to_electrode_center();
}
void LumoGui::map_focus_plane_from_electrode_reference_button_callback() {
    instrument_controller_->optomech_controller().map_focus_plane_from_electrode_reference();
}
void LumoGui::jump_to_focus_plane_this_xy_button_callback() {
    instrument_controller_->optomech_controller().jump_to_focus_plane_this_xy();
}
// This move returns a Check, so a failure is shown in a box, unlike the plain forwards around it.
void LumoGui::move_to_last_saved_electrode_center_button_callback() {
    show_optics_failure(
        instrument_controller_->optomech_controller().move_to_last_saved_electrode_position(),
        kStageErrorTitle);
}
void LumoGui::move_nc_to_image_center_button_callback() {
    instrument_controller_->optomech_controller().move_nc_to_image_center();
}
void LumoGui::go_nc_from_electrode_button_callback() {
    instrument_controller_->optomech_controller().go_nc_from_electrode();
}
void LumoGui::check_laser_position_button_callback() {
    instrument_controller_->optomech_controller().check_each_laser_position_and_average();
}
// Shows a fresh camera image after the check. When none can be had, the picture on screen stays as
// it was.
void LumoGui::check_laser_position_button_near_nc_callback() {
    auto& o = instrument_controller_->optomech_controller();
    o.check_laser_position_near_nc();
    if (auto image = o.get_image_wrapper()) update_image(*image);
}

// ---- excitation spot ------------------------------------------------------------------

std::array<int, 2> LumoGui::excitation_xy_entries() const {
    // Both values start at 0, and a field that is missing, empty or not a whole number leaves its
    // 0 in place. For example, " 12 " is trimmed and gives 12, while "12.5" does not convert and
    // gives 0.
    std::array<int, 2> xy{0, 0};
    const char* names[] = {"excitation_x_entry", "excitation_y_entry"};
    for (int i = 0; i < 2; ++i)
        if (auto* e = view_ ? view_->findChild<QLineEdit*>(names[i]) : nullptr) {
            bool ok = false;
            const int v = e->text().trimmed().toInt(&ok);
            if (ok) xy[i] = v;
        }
    return xy;
}

// The widgets are written from the task queue, not from the caller. The task carries its own copy
// of the two values and looks up the view only when it runs, so a view that is missing by then
// does no harm.
void LumoGui::set_excitation_xy_entries(std::array<int, 2> xy) {
    auto set = [this, xy] {
        const char* names[] = {"excitation_x_entry", "excitation_y_entry"};
        for (int i = 0; i < 2; ++i)
            if (auto* e = view_ ? view_->findChild<QLineEdit*>(names[i]) : nullptr)
                e->setText(QString::number(xy[i]));
    };
    task_queue().put(set);
}

// The controller must receive the entries first, because the call that writes the file takes no
// values of its own.
void LumoGui::copy_excitation_xy_entries_to_hw_config_file_button_callback() {
    auto& o = instrument_controller_->optomech_controller();
    o.update_excitation_xy(excitation_xy_entries());
    o.hw_config_file_update_excitation_XY();
}

// The entered spot is handed over before the move, since the move is given no coordinates. Imaging
// is set to its default in between, so it is in place when the move starts.
void LumoGui::move_nc_to_excitation_xy_button_callback() {
    auto& o = instrument_controller_->optomech_controller();
    o.update_excitation_xy(excitation_xy_entries());
    instrument_controller_->illumination_controller().configure_for_default_imaging(true);
    o.move_nc_to_excitation_xy(nullptr);
}

void LumoGui::move_last_pick_xy_to_excitation_xy_button_callback() {
    // Without a picked pixel there is nothing to carry onto the spot.
    if (!last_pick_xy) {
        console::print("No picked point. Click the camera image first.");
        return;
    }
    // The picked point is read only after the test above has shown that there is one.
    show_optics_failure(
        instrument_controller_->optomech_controller().move_last_pick_xy_to_excitation_xy(
            *last_pick_xy),
        kStageErrorTitle);
}

// ---- stage -------------------------------------------------------------------------------

void LumoGui::arrow_move_xyz_button_callback(int axis, int direction, int n_steps) {
    // Only the chosen axis gets a displacement: axis 1, direction -1 and 50 steps give {0, -50,
    // 0}. An axis outside 0 to 2 leaves all three at 0, and the move is still requested with no
    // distance.
    std::array<int, 3> d{0, 0, 0};
    if (axis >= 0 && axis <= 2) d[axis] = direction * n_steps;
    auto& o = instrument_controller_->optomech_controller();
    show_optics_failure(o.move_xyz_wrapper(d), kStageErrorTitle);
    // The pause separates the move from the picture. Without it the image would be taken as soon
    // as the move call returns. The image is refreshed even when the move has failed.
    vantorel::hw_wait::sleep(0.25);
    if (auto image = o.get_image_wrapper()) update_image(*image);
}

namespace {
// A missing view or button is passed over, so the moves also work where these controls are not
// shown.
void set_button_enabled(gui::View* view, const char* name, bool on) {
    if (auto* b = view ? view->findChild<QPushButton*>(name) : nullptr) b->setEnabled(on);
}
}  // namespace

// The follow-on buttons open only when the move before them worked: a rough
// move from a home that was not reached would go astray.
void LumoGui::go_mcl_home_button_callback() {
    const auto r = instrument_controller_->optomech_controller().go_mcl_home();
    show_optics_failure(r, kStageErrorTitle);
    // A failed homing does not touch the button, which keeps the state it had before.
    if (r.first) set_button_enabled(view_, "go_nc_from_home_button", true);
}

void LumoGui::go_mcl_ship_position_button_callback() {
    // Closed before the stage starts to leave home and not opened again here, even on failure. The
    // operator has to home the stage again before the next rough move.
    set_button_enabled(view_, "go_nc_from_home_button", false);
    auto& o = instrument_controller_->optomech_controller();
    const auto r = o.go_mcl_ship_position();
    show_optics_failure(r, kStageErrorTitle);
    if (r.first) set_button_enabled(view_, "copy_total_displacement_to_config_file_button", true);
    // Imaging and the picture are refreshed whether or not the move worked, so the operator sees
    // where the stage ended up.
    instrument_controller_->illumination_controller().configure_for_default_imaging(true);
    if (auto image = o.get_image_wrapper()) update_image(*image);
}

// The middle step of a sequence: homing opens this button, this move closes it again, and a
// successful move opens the one that copies the displacement. Each successful homing therefore
// allows one rough move.
void LumoGui::go_nc_from_home_button_callback() {
    set_button_enabled(view_, "go_nc_from_home_button", false);
    auto& o = instrument_controller_->optomech_controller();
    // Stays on after this call. It is switched off at the end of
    // copy_total_displacement_to_config_file_button_callback, once the value has been written.
    o.set_verbose(true);
    const auto r = o.go_nc_from_home_rough();
    show_optics_failure(r, kStageErrorTitle);
    if (r.first) set_button_enabled(view_, "copy_total_displacement_to_config_file_button", true);
    instrument_controller_->illumination_controller().configure_for_default_imaging(true);
    if (auto image = o.get_image_wrapper()) update_image(*image);
}

// Writes the displacement reached by the moves into the configuration after showing the old and
// new values side by side. The old value serves only the question and does not enter into what is
// written.
void LumoGui::copy_total_displacement_to_config_file_button_callback() {
    auto& o = instrument_controller_->optomech_controller();
    const auto config = instrument_controller_->hw_config_dict();
    std::array<int, 3> current{0, 0, 0};
    // Reads up to three numbers and leaves 0 for whatever is missing or not a number. A stored
    // [100, "x"] is shown as [100, 0, 0], and a fraction such as 12.9 is cut to 12.
    if (const auto it = config.find("HOME_TO_ELECTRODE"); it != config.end() && it->is_array())
        for (std::size_t i = 0; i < 3 && i < it->size(); ++i)
            if ((*it)[i].is_number()) current[i] = static_cast<int>((*it)[i].get<double>());
    // Read once and used for both the question and the entry, so the value written is the one the
    // operator agreed to.
    const auto d = o.get_total_displacement();
    const std::string message =
        "Config file parameter HOME_TO_ELECTRODE will be overwritten:" +
        fmt::format("\n\tCurrent value: [{:d}, {:d}, {:d}]", current[0], current[1], current[2]) +
        fmt::format("\n\tNew value: [{:d}, {:d}, {:d}]", d[0], d[1], d[2]) + "\nAre you sure?";
    if (!app_prompts().ask_ok_cancel("Confirm write to config file", message, false,
                                     vantorel::BoxIcon::warning))
        return;
    // Holds only the one key. The update merges it into the full configuration, so the other
    // settings are kept.
    HwConfig entries = HwConfig::object();
    entries["HOME_TO_ELECTRODE"] = HwConfig::array({d[0], d[1], d[2]});
    update_hw_config_dict_and_file(entries);
    o.set_verbose(false);
}

// ---- lights ------------------------------------------------------------------------------

void LumoGui::top_illumination_on_set_button_callback() {
    show_optics_failure(
        instrument_controller_->illumination_controller().top_illumination_turn_on_set(),
        kIlluminationErrorTitle);
    // A new image is fetched after the light has changed, so that the screen shows its effect. The
    // two back illumination commands below do not do this.
    if (auto image = instrument_controller_->optomech_controller().get_image_wrapper())
        update_image(*image);
}
void LumoGui::top_illumination_off_button_callback() {
    show_optics_failure(
        instrument_controller_->illumination_controller().top_illumination_turn_off(),
        kIlluminationErrorTitle);
    if (auto image = instrument_controller_->optomech_controller().get_image_wrapper())
        update_image(*image);
}
void LumoGui::back_illumination_on_button_callback() {
    show_optics_failure(instrument_controller_->illumination_controller().back_illumination_on(),
                        kIlluminationErrorTitle);
}
void LumoGui::back_illumination_off_button_callback() {
    show_optics_failure(
        instrument_controller_->illumination_controller().back_illumination_turn_off(),
        kIlluminationErrorTitle);
}

// ---- lasers ------------------------------------------------------------------------------
// Every way of turning a laser on asks first while the laser-safety override
// is on; Cancel leaves it off.

namespace {
// Returns true without a box while the override is off. With it on, the operator's answer decides
// and Cancel is preset, so callers must return on false before touching the laser.
bool confirm_laser_on_under_override(LumoFlags& flags) {
    if (!flags.laser_safe_override_bool) return true;
    return app_prompts().ask_ok_cancel(
        "Laser Warning",
        "Software laser override is ON--Are you sure you want to turn on the excitation laser?",
        true, vantorel::BoxIcon::warning);
}
}  // namespace

void LumoGui::excitation_illumination_on_set_button_callback(int laser_index) {
    // Any index other than 1 means laser 0 here, so 2 or -1 also selects laser 0. The other laser
    // commands pass the index on as given.
    const int i = laser_index == 1 ? 1 : 0;
    auto& light = instrument_controller_->illumination_controller();
    // The question is tied to the step from off to on. Changing the power of a laser that is
    // already on does not ask again.
    if (light.excitation_illumination_state(i) == "OFF" &&
        !confirm_laser_on_under_override(flags()))
        return;
    show_optics_failure(light.excitation_illumination_turn_on_set_delivered_to_entry_value(i),
                        kLaserErrorTitle);
    // The display is refreshed after a failed attempt too, so it follows the state reported by the
    // controller and not the one that was requested.
    excitation_main_frame_update_ui(i);
}

// The counterpart of the command above for commanded instead of delivered power, with the same
// question before a laser that is off is switched on.
void LumoGui::excitation_illumination_on_set_commanded_button_callback(int laser_index) {
    auto& light = instrument_controller_->illumination_controller();
    if (light.excitation_illumination_state(laser_index) == "OFF" &&
        !confirm_laser_on_under_override(flags()))
        return;
    show_optics_failure(light.excitation_illumination_turn_on_set_commanded(laser_index),
                        kLaserErrorTitle);
    excitation_main_frame_update_ui(laser_index);
}

// Switching off asks nothing, whatever the override says.
void LumoGui::excitation_illumination_off_button_callback(int laser_index) {
    show_optics_failure(instrument_controller_->illumination_controller()
                            .excitation_illumination_turn_off_update_ui(laser_index),
                        kLaserErrorTitle);
    excitation_main_frame_update_ui(laser_index);
}

void LumoGui::excitation_toggle_button_callback(int laser_index) {
    auto& light = instrument_controller_->illumination_controller();
    // Only the exact state "ON" leads to switching off. Any other text counts as not on and takes
    // the branch that asks first under the override.
    if (light.excitation_illumination_state(laser_index) == "ON") {
        show_optics_failure(light.excitation_illumination_turn_off_update_ui(laser_index),
                            kLaserErrorTitle);
    } else {
        if (!confirm_laser_on_under_override(flags())) return;
        show_optics_failure(
            light.excitation_illumination_turn_on_set_delivered_to_entry_value(laser_index),
            kLaserErrorTitle);
    }
    excitation_main_frame_update_ui(laser_index);
}

// Reads the laser's values on the calling thread and hands copies of them to a task that touches
// only the widgets. The task therefore needs neither the controller nor the laser when it runs.
void LumoGui::excitation_main_frame_update_ui(int laser_index) {
    auto& light = instrument_controller_->illumination_controller();
    const std::string state = light.excitation_illumination_state(laser_index);
    const double nm = light.laser_wavelength(laser_index);
    const auto powers = light.laser_power_entries();
    // An index outside the list of entries gives no power. The state label is then still updated
    // and the power field is left alone.
    const std::optional<double> power =
        laser_index >= 0 && laser_index < static_cast<int>(powers.size())
            ? std::optional<double>(powers[laser_index])
            : std::nullopt;
    task_queue().put([this, laser_index, state, nm, power] {
        // Tested when the task runs and not when it is queued, since the view may have changed in
        // between.
        if (!view_) return;
        // The label for the index shows wavelength and state together: 488.0 and "ON" give "488.0
        // nm: ON".
        if (auto* l = view_->findChild<QLabel*>(
                QString::fromStdString(fmt::format("excitation_state_label_{}", laser_index))))
            l->setText(QString::fromStdString(fmt::format("{:0.1f} nm: {}", nm, state)));
        // A field that has the keyboard focus is not overwritten, so a refresh does not wipe out a
        // number the operator is typing.
        if (auto* e = view_->findChild<QLineEdit*>(
                QString::fromStdString(fmt::format("laser_power_entry_{}", laser_index))))
            if (power && !e->hasFocus()) e->setText(QString::number(*power, 'f', 1));
    });
}

// The whole text is built before queuing, so the task holds only two strings and does not need the
// report it was made from. Absent numbers show as 0.00 and absent power types as blanks.
void LumoGui::requested_laser_power_out_of_range_callback(const HwConfig& e) {
    const std::string title = fmt::format(" {:0.1f} nm Laser Power Error", num(e, "wavelength"));
    const std::string message =
        fmt::format("Requested {:s} power outside of allowed range:\n", text(e, "power_type")) +
        fmt::format("\nRequested {:s} power: {:0.2f}", text(e, "power_type"), num(e, "power")) +
        fmt::format("\n\tMin: {:0.2f}", num(e, "min_power")) +
        fmt::format("\n\tMax: {:0.2f}", num(e, "max_power")) +
        fmt::format("\nRequested equivalent {:s} power: {:0.2f}", text(e, "equivalent_power_type"),
                    num(e, "equivalent_power")) +
        fmt::format("\n\tMin: {:0.2f}", num(e, "min_equivalent_power")) +
        fmt::format("\n\tMax: {:0.2f}", num(e, "max_equivalent_power"));
    task_queue().put([title, message] { app_prompts().show_error(title, message); });
}

// Works like the range error above: the text is finished here and only the box itself is left to
// the task queue.
void LumoGui::laser_power_out_of_spec_callback(const HwConfig& e) {
    const std::string message =
        std::string("Laser measured power differs from requested:\n") +
        fmt::format("\nRequested commanded power: {:0.2f} mW",
                    num(e, "requested_commanded_power")) +
        fmt::format("\nLaser measured power: {:0.2f} mW", num(e, "laser_measured_power")) +
        "\n\nCheck laser is properly interlocked.";
    task_queue().put([message] { app_prompts().show_error("Laser Power Error", message); });
}

}  // namespace acquire::shell
