/*
 * Runs the two file round trips of a settings dialog and its plain message box. Saving takes the
 * verified form first, then asks for a name, tests the extension and the folder, and writes;
 * loading asks, tests the extension, then parses and fills the form. Once a name has been asked
 * for, each way out that these methods handle ends in bring_forward, so the dialog comes back in
 * front of the chooser or error box. Questions and errors go through app_prompts, which lets
 * another prompt service take the place of the Qt one.
 */
#include "derazid/gui/settings_popup_controller.h"

#include "vantorel/RefFiles.h"
#include "vantorel/gui/main_window_base.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/console.h"
#include "vantorel/util/py_json.h"
#include "vantorel/util_file_io.h"

#include <filesystem>
#include <system_error>

namespace derazid {

namespace fs = std::filesystem;
using vantorel::gui::app_prompts;

namespace {

vantorel::FileDialogOptions json_dialog() {
    vantorel::FileDialogOptions o;
    o.initial_dir = vantorel::RefFiles::DATA_DIR();
    o.default_extension = ".json";
    o.filetypes = {{"Json Files", "*.json"}};
    return o;
}

// The chosen name as an absolute path; a cancelled dialog gives the working
// folder.
std::string absolute_of(const std::string& name) {
    // The error_code overloads give an empty path on failure instead of throwing; an empty path
    // has no extension, so the callers stop at their extension test.
    std::error_code ec;
    const fs::path p = name.empty() ? fs::current_path(ec) : fs::absolute(name, ec);
    return p.lexically_normal().string();
}

// A name that is nothing but ".json" is refused too, because std::filesystem treats a leading dot
// as part of the stem.
bool has_json_extension(const std::string& path) {
    return fs::path(path).extension() == ".json";
}

}  // namespace

void custom_messagebox(const std::string& title, const std::string& message, QWidget* parent,
                       int wraplength) {
    // The services are compared by address. Parent and wrap width reach the Qt service alone; a
    // replacement gets just title and message.
    vantorel::Prompts& p = app_prompts();
    if (&p == &vantorel::gui::qt_prompts())
        vantorel::gui::qt_prompts().show_message(parent, title, message, wraplength);
    else
        p.show_info(title, message);
}

SettingsPopupController::SettingsPopupController(vantorel::gui::MainWindowBase* controller_,
                                                 QWidget* root_, std::string title_, bool modal_)
    : PopupController(controller_, root_, std::move(title_), true, modal_) {}

void SettingsPopupController::save_settings() {
    const std::optional<FormDict> data = get_and_verify_data_from_gui();
    // No verified form means no file question at all.
    if (!data) return;
    const std::string path = absolute_of(app_prompts().ask_save_filename(json_dialog()));
    if (!has_json_extension(path)) {
        bring_forward();
        return;
    }
    // The folder is tested, not the file: for /data/a/form.json that is /data/a. Without a
    // controller the level is 0.
    const std::string folder = fs::path(path).parent_path().string();
    const int level = controller ? controller->gmp_level() : 0;
    const auto [allowed, msg] = vantorel::util_file_io::is_allowed_path(level, folder);
    if (!allowed) {
        vantorel::console::print("Attempted to set path to: " + folder + "\nError message: " + msg);
        app_prompts().show_error("Invalid Path", msg);
        bring_forward();
        return;
    }
    try {
        vantorel::py_json::dump_file(*data, path);
    } catch (const std::exception& e) {
        app_prompts().show_error("", std::string("Couldn't Save file: ") + e.what());
    }
    bring_forward();
}

void SettingsPopupController::load_settings() {
    const std::string path = absolute_of(app_prompts().ask_open_filename(json_dialog()));
    if (!has_json_extension(path)) {
        bring_forward();
        return;
    }
    // Parsing and filling share one try block, so malformed JSON and a missing key are reported
    // the same way.
    try {
        populate_gui_with_data(vantorel::py_json::load_file(path));
    } catch (const std::exception& e) {
        app_prompts().show_error("", std::string("Couldn't Load file: ") + e.what());
    }
    bring_forward();
}

void SettingsPopupController::export_complete_popup(QWidget* parent,
                                                    const std::vector<std::string>& fname_list) {
    std::string text = "These files generated:";
    for (const auto& name : fname_list)
        text += "\n- " + name;
    custom_messagebox(kExportCompleteTitle, text, parent);
}

}  // namespace derazid
