// The content of the "Save Spill Matrix" popup: "Save as: ", the name entry,
// the name's test result ("(Specify)" at first) and the buttons "Save"
// (disabled at first) and "Cancel". The form is {"name": the entry's text}.
#pragma once

#include "vantorel/view/popup_frame_abc.h"

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace derazid {

class SaveSpillMatrixPopupFrame : public vantorel::view::PopupFrameABC {
    Q_OBJECT
  public:
    static constexpr int kWidth = 20;  // characters

    // `root`: the popup window.
    SaveSpillMatrixPopupFrame(QWidget* root, std::function<void()> save_callback,
                              std::function<void()> cancel_callback);

    QLineEdit* name_entry = nullptr;
    QLabel* validation_label = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* cancel_export_button = nullptr;

    // The name's test result: "(Specify)" for an empty name, "(Already
    // exists)" for a stored one, else "(Unique)"; "Save" only for the last.
    void show_name_state(bool empty, bool stored);

    // {"name": the entry's text}, an empty name included.
    std::optional<vantorel::view::FormDict> get_data_from_gui() override;
    // Checks the keys; the entry is not filled.
    void populate_gui_with_data(const vantorel::view::FormDict& data_dict) override;
};

}  // namespace derazid
