/*
 * Builds the popup's frame and connects its events. The stored states are read once, when the
 * frame is made, and kept in active_data_refine_states, so the check run while the user types
 * needs no database access. A save verifies the form, hands the name on and destroys the popup;
 * save and cancel both empty the list.
 */
#include "derazid/controller/save_calibration_popup_controller.h"

#include "derazid/gui/data_view_window.h"
#include "derazid/view/save_calibration_popup_frame.h"
#include "vantorel/gui/guarded.h"

#include <QLineEdit>

#include <algorithm>

namespace derazid {

SaveCalibrationPopupController::SaveCalibrationPopupController(DataViewWindow& controller_,
                                                               QWidget* root_, std::string title_,
                                                               SaveCallback save_callback)
    : PopupController(&controller_, root_, std::move(title_), /*save_session_data=*/false,
                      /*modal=*/false),
      window_(controller_),
      save_callback_(std::move(save_callback)) {}

vantorel::view::PopupFrameABC* SaveCalibrationPopupController::get_frame(const KwDict&) {
    auto* f = new SaveCalibrationPopupFrame(
        popup(), [this] { save_calibration(); }, [this] { cancel_button_callback(); });
    // The frame is the context object of this connection, so Qt drops the connection together with
    // the frame.
    QObject::connect(f->name_entry, &QLineEdit::textChanged, f, [this](const QString& text) {
        vantorel::gui::run_guarded([&] { validate_save_name(text.toStdString()); });
    });
    try {
        active_data_refine_states = window_.db_controller().get_calibration_refine_states("");
    } catch (const std::exception&) {
        // A failed read does not stop the popup from opening; the list is then empty and no name
        // counts as stored.
        active_data_refine_states.clear();
    }
    return f;
}

SaveCalibrationPopupFrame* SaveCalibrationPopupController::save_frame() const {
    return qobject_cast<SaveCalibrationPopupFrame*>(frame());
}

bool SaveCalibrationPopupController::validate_save_name(const std::string& P) {
    SaveCalibrationPopupFrame* f = save_frame();
    // qobject_cast gives null for a null pointer or another frame type; there is then no label to
    // update.
    if (!f) return true;
    const bool stored =
        std::any_of(active_data_refine_states.begin(), active_data_refine_states.end(),
                    [&](const vantorel::models::MoldRefineState& row) { return row.name == P; });
    f->show_name_state(P.empty(), stored);
    return true;
}

void SaveCalibrationPopupController::save_calibration() {
    const std::optional<FormDict> form = get_and_verify_data_from_gui();
    // Without a verified form the popup stays open and the callback is not called.
    if (!form) return;
    const std::string name = form->value("name", std::string());
    // Runs before the clean-up: if the callback throws, the list and the popup are left as they
    // were.
    if (save_callback_) save_callback_(name);
    active_data_refine_states.clear();
    destroy_popup();
}

void SaveCalibrationPopupController::cancel_button_callback() {
    active_data_refine_states.clear();
    PopupController::cancel_button_callback();
}

}  // namespace derazid
