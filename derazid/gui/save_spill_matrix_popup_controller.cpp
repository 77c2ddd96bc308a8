/*
 * Connects a name entry to a save callback through the popup base class. Each edit runs
 * validate_save_name, which only updates the state the frame shows; saving fetches the form
 * through the base class, calls the callback and then closes the window.
 */
#include "derazid/gui/save_spill_matrix_popup_controller.h"

#include "derazid/view/save_spill_matrix_popup_frame.h"
#include "vantorel/gui/guarded.h"

#include <QLineEdit>

#include <algorithm>

namespace derazid {

SaveSpillMatrixPopupController::SaveSpillMatrixPopupController(
    vantorel::gui::MainWindowBase* controller_, QWidget* root_, std::string title_,
    SaveCallback save_callback, const std::vector<vantorel::models::SpillMatrix>& library)
    : PopupController(controller_, root_, std::move(title_), /*save_session_data=*/false,
                      /*modal=*/false),
      save_callback_(std::move(save_callback)),
      library_(library) {}

vantorel::view::PopupFrameABC* SaveSpillMatrixPopupController::get_frame(const KwDict&) {
    // The frame is parented to popup(), which open_popup has set by the time it calls this.
    auto* f = new SaveSpillMatrixPopupFrame(
        popup(), [this] { save_spill_matrix(); }, [this] { cancel_button_callback(); });
    // Using the frame as context object ends the connection when the frame is deleted.
    QObject::connect(f->name_entry, &QLineEdit::textChanged, f, [this](const QString& text) {
        vantorel::gui::run_guarded([&] { validate_save_name(text.toStdString()); });
    });
    return f;
}

SaveSpillMatrixPopupFrame* SaveSpillMatrixPopupController::save_frame() const {
    return qobject_cast<SaveSpillMatrixPopupFrame*>(frame());
}

bool SaveSpillMatrixPopupController::validate_save_name(const std::string& P) {
    SaveSpillMatrixPopupFrame* f = save_frame();
    if (!f) return true;
    // The comparison is exact: with "Day 1" stored, "Day 1" counts as existing and "day 1" does
    // not.
    const bool stored =
        std::any_of(library_.begin(), library_.end(),
                    [&](const vantorel::models::SpillMatrix& row) { return row.name == P; });
    f->show_name_state(P.empty(), stored);
    return true;
}

void SaveSpillMatrixPopupController::save_spill_matrix() {
    const std::optional<FormDict> form = get_and_verify_data_from_gui();
    // An invalid form leaves the popup open and the callback uncalled.
    if (!form) return;
    const std::string name = form->value("name", std::string());
    // Called before the popup closes, so an exception from the callback leaves the window and the
    // typed name in place.
    if (save_callback_) save_callback_(name);
    destroy_popup();
}

}  // namespace derazid
