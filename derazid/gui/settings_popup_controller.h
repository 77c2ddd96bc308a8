// Dialog controllers whose form can be saved to and loaded from a JSON
// settings file (the form dictionary, one line in Python's default JSON
// form), and the message box that lists the files an export wrote.
#pragma once

#include "derazid/gui/popup_controller.h"

#include <string>
#include <vector>

namespace derazid {

inline constexpr const char* kExportCompleteTitle = "Export complete!";

// A modal box owned by `parent` with `message` wrapped at `wraplength` pixels
// and an "OK" button, centred on the screen; returns when it is closed.
void custom_messagebox(const std::string& title, const std::string& message, QWidget* parent,
                       int wraplength = 800);

class SettingsPopupController : public PopupController {
  public:
    SettingsPopupController(vantorel::gui::MainWindowBase* controller, QWidget* root,
                            std::string title, bool modal = false);

    // The form to a chosen ".json" file (exact letter case), after the
    // folder test at the program's GMP level. The window stays open.
    void save_settings();
    // The form from a chosen ".json" file; a failure shows
    // "Couldn't Load file: " and its reason.
    void load_settings();
    // "Export complete!": "These files generated:" and a line "- name" per
    // file.
    void export_complete_popup(QWidget* parent, const std::vector<std::string>& fname_list);
};

}  // namespace derazid
