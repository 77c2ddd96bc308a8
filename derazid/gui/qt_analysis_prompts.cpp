/*
 * Passes the Yes/No question to the shared prompts service and the save question to a replaceable
 * callback, adding no logic beyond a fallback for the latter.
 */
#include "derazid/gui/qt_analysis_prompts.h"

#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/console.h"

#include <fmt/format.h>

namespace derazid {

bool QtAnalysisPrompts::ask_with_checkbox(const std::string& title, const std::string& message,
                                          bool show_check_box, const std::string& check_box_text,
                                          bool& check_box) {
    // The check box goes on by reference, so a change made by the service reaches the caller.
    return vantorel::gui::app_prompts().ask_with_checkbox(title, message, show_check_box,
                                                          check_box_text, check_box);
}

void QtAnalysisPrompts::save_stats_file_dialog(
    const std::string& title, std::string& folder, const std::string& default_prefix,
    const std::function<void(const std::string&)>& save) {
    if (save_dialog_) {
        save_dialog_(title, folder, default_prefix, save);
        return;
    }
    // Neither `save` nor `folder` is touched on this path.
    vantorel::console::aa_warning(fmt::format("{} is not built yet.", title));
}

}  // namespace derazid
