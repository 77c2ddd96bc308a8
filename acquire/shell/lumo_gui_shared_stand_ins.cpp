// TEMPORARY: minimal forms of services that the run and safety commands
// provide; this file goes when those commands are merged.
#include "acquire/instrument_controller.h"
#include "acquire/shell/lumo_gui.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/console.h"

namespace acquire::shell {

bool LumoGui::is_laser_safe() {
    if (flags().laser_safe_override_bool) return true;
    const auto [safe, message] = instrument_controller_->hw_lockout_controller().is_laser_safe();
    if (safe) return true;
    task_queue().put([message = message] {
        vantorel::gui::app_prompts().show_error("Laser Lockout Error", message);
    });
    return false;
}

// Merges the new entries into a copy of the current configuration: keys that are given are
// replaced whole, nested values included, and all others are kept. The merged copy is set on the
// controller before the file is saved, so a failed save still leaves the new values in use. Save
// errors reach the operator through error_message_callback.
void LumoGui::update_hw_config_dict_and_file(const vantorel::util_file_io::HwConfig& new_entries,
                                             bool overwrite) {
    auto config = instrument_controller_->hw_config_dict();
    for (const auto& [k, v] : new_entries.items())
        config[k] = v;
    instrument_controller_->set_hw_config_dict(config);
    vantorel::util_file_io::save_hw_config_dict(
        config, instrument_controller_->hw_config_filename(), overwrite,
        [this](const std::string& m) { error_message_callback(m); });
}

// Shows the box directly on the calling thread, without the task queue. Without a title it is
// headed "Error!".
void LumoGui::error_message_callback(const std::string& message,
                                     const std::optional<std::string>& title) {
    vantorel::gui::app_prompts().show_error(title.value_or("Error!"), message);
}

std::optional<std::int64_t> LumoGui::start_z_stack_viewer() {
    vantorel::console::print("start_z_stack_viewer: stand-in");
    return std::nullopt;
}

}  // namespace acquire::shell
