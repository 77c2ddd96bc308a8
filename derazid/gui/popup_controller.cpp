/*
 * Runs the life of a popup window from building to deferred deletion. open_popup creates the
 * dialog, lets the subclass fill it through get_frame and restores a kept form. Closing travels
 * from the dialog's reject through the close handler to cancel_button_callback, and from there to
 * destroy_popup and dismiss. Both the dialog and its frame are held through QPointer, so they read
 * as null once Qt has deleted them, for instance together with the root widget.
 */
#include "derazid/gui/popup_controller.h"

#include "vantorel/gui/guarded.h"
#include "vantorel/util/console.h"

#include <QGridLayout>
#include <QLayout>

#include <exception>

namespace derazid {

PopupDialog::PopupDialog(QWidget* parent) : QDialog(parent) {}

PopupDialog* PopupDialog::make_white(QWidget* parent, const QString& title,
                                     std::function<void()> on_close) {
    auto* dialog = new PopupDialog(parent);
    // Closing must not delete the dialog by itself; deletion is left to dismiss or to the
    // controller's destructor.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setAutoFillBackground(true);
    QPalette pal = dialog->palette();
    pal.setColor(QPalette::Window, Qt::white);
    dialog->setPalette(pal);
    dialog->setWindowTitle(title);
    dialog->set_close_handler(std::move(on_close));
    auto* grid = new QGridLayout(dialog);
    // The layout keeps the window at its size hint, so the dialog follows its content and cannot
    // be resized by hand.
    grid->setSizeConstraint(QLayout::SetFixedSize);
    return dialog;
}

QGridLayout* PopupDialog::grid() const {
    // Null for a dialog constructed directly, since only make_white installs the grid.
    return qobject_cast<QGridLayout*>(layout());
}

void PopupDialog::present() {
    show();
    raise();
    activateWindow();
    setFocus();
}

void PopupDialog::dismiss() {
    set_close_handler(nullptr);
    hide();
    // Deletion is deferred because dismiss can be running inside the dialog's own reject, reached
    // through the close handler; an immediate delete would destroy the object whose method is
    // still on the stack.
    deleteLater();
}

// With a handler set, the base reject is not called, so the window stays visible unless the
// handler hides it.
void PopupDialog::reject() {
    if (close_handler_)
        vantorel::gui::run_guarded(close_handler_);
    else
        QDialog::reject();
}

PopupController::PopupController(vantorel::gui::MainWindowBase* controller_, QWidget* root_,
                                 std::string title_, bool save_session_data_, bool modal_)
    : controller(controller_),
      root(root_),
      title(std::move(title_)),
      save_session_data(save_session_data_),
      modal(modal_) {}

PopupController::~PopupController() {
    // Deleted at once, because the dialog's close handler holds this controller's pointer. If the
    // root has already deleted the dialog, the pointer is null and nothing happens.
    delete popup_.data();
}

void PopupController::bring_forward() {
    if (!popup_) return;
    popup_->show();
    popup_->raise();
    popup_->activateWindow();
}

void PopupController::open_popup(const KwDict& kw) {
    if (popup_) {
        bring_forward();
        return;
    }
    // The new title replaces the member and so stays for later openings. The pointer form of
    // any_cast gives null for a wrong type instead of throwing, so a value of another type leaves
    // the title as it was.
    if (const auto it = kw.find("title"); it != kw.end()) {
        if (const auto* t = std::any_cast<std::string>(&it->second))
            title = *t;
        else if (const auto* c = std::any_cast<const char*>(&it->second); c && *c)
            title = *c;
    }

    auto* dialog = PopupDialog::make_white(root, QString::fromStdString(title),
                                           [this] { cancel_button_callback(); });
    // Set before get_frame runs, because subclasses use popup() as the parent of their frame.
    popup_ = dialog;

    vantorel::view::PopupFrameABC* f = nullptr;
    try {
        f = get_frame(kw);
    } catch (...) {
        // Without this, popup_ would still point at the half-built dialog and the next open_popup
        // would only raise it.
        destroy_popup();
        throw;
    }
    frame_ = f;
    if (f) dialog->grid()->addWidget(f, 0, 0);
    if (session_data && save_session_data) {
        // A kept form that no longer fits leaves the defaults in place.
        vantorel::gui::run_guarded([&] { populate_gui_with_data(*session_data); });
    }

    if (modal) {
        dialog->setWindowModality(Qt::ApplicationModal);
        QPointer<PopupDialog> guard(dialog);
        dialog->show();
        dialog->activateWindow();
        dialog->setFocus();
        // Returns once the dialog is hidden, that is destroyed by
        // destroy_popup.
        if (guard) dialog->exec();
    } else {
        dialog->present();
    }
}

void PopupController::populate_gui_with_data(const FormDict& data_dict) {
    if (frame_) frame_->populate_gui_with_data(data_dict);
}

std::optional<PopupController::FormDict> PopupController::get_and_verify_data_from_gui() {
    if (!frame_) return std::nullopt;
    return frame_->get_data_from_gui();
}

void PopupController::cancel_button_callback() {
    if (save_session_data) {
        session_data = get_and_verify_data_from_gui();
        if (session_data) destroy_popup();
        return;
    }
    destroy_popup();
}

void PopupController::destroy_popup() {
    QPointer<PopupDialog> dialog = popup_;
    // Both members are cleared before the dismissal, so a repeated call returns early and
    // open_popup can build a new window while the old one still awaits deletion.
    popup_ = nullptr;
    frame_ = nullptr;
    if (!dialog) return;
    try {
        dialog->dismiss();
    } catch (const std::exception& e) {
        vantorel::console::aa(std::string("Destroying the popup window failed: ") + e.what());
    }
}

}  // namespace derazid
