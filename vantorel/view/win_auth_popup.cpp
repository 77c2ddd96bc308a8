/*
 * Runs the modal credential dialog and holds its answer until the caller takes it. open_popup
 * builds window and form and blocks in exec(); OK stores the form's data, Cancel empties the
 * answer, and both end in destroy_popup, which closes the window and so lets exec() return. A flag
 * marks that wait, so the window is deleted only after it. Stored answers have their password
 * wiped before they are replaced.
 */
#include "vantorel/view/win_auth_popup.h"

#include "vantorel/gui/guarded.h"
#include "vantorel/util/console.h"
#include "vantorel/view/win_auth_popup_frame.h"

#include <QDialog>
#include <QGridLayout>
#include <QLineEdit>

#include <functional>

namespace vantorel::view {

namespace {

// The dialog window: the close box (and Escape) go to the popup's Cancel.
class AuthWindow : public QDialog {
  public:
    AuthWindow(QWidget* parent, std::function<void()> on_cancel)
        : QDialog(parent), on_cancel_(std::move(on_cancel)) {}
    // Does not close the window itself: the cancel callback does so through done(), which does not
    // call reject() again.
    void reject() override { gui::run_guarded(on_cancel_); }

  private:
    std::function<void()> on_cancel_;
};

void clear_answer(AuthDialogAnswer& a) {
    // Wiped before the reset, which would otherwise release the string with its characters still
    // in memory.
    if (a.password) wipe_secret(*a.password);
    a = {};
}

}  // namespace

WinAuthPopup::WinAuthPopup(QWidget* root, std::string title, std::string win_username,
                           std::string popup_type, AuthClock clock)
    : root_(root),
      title_(std::move(title)),
      win_username_(std::move(win_username)),
      popup_type_(std::move(popup_type)),
      clock_(std::move(clock)) {}

WinAuthPopup::~WinAuthPopup() {
    delete popup_.data();
    clear_answer(name_pwd_time_reason_tuple_);
}

WinAuthPopupFrame* WinAuthPopup::get_frame(QWidget* window) {
    // The callbacks hold this object's address, so it must outlive the form.
    return new WinAuthPopupFrame(
        window, [this] { ok_button_callback(); }, [this] { cancel_button_callback(); },
        win_username_, popup_type_, clock_);
}

void WinAuthPopup::open_popup(const std::optional<std::string>& title) {
    // A second call while the window is open only brings it forward: it returns without waiting
    // and ignores the new title.
    if (popup_) {
        popup_->raise();
        popup_->activateWindow();
        return;
    }
    if (title) title_ = *title;

    auto* window = new AuthWindow(root_, [this] { cancel_button_callback(); });
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    QPalette pal = window->palette();
    pal.setColor(QPalette::Window, Qt::white);
    window->setPalette(pal);
    window->setAutoFillBackground(true);
    window->setWindowTitle(QString::fromStdString(title_));
    window->setModal(true);
    auto* layout = new QGridLayout(window);
    layout->setSizeConstraint(QLayout::SetFixedSize);  // not resizable
    popup_ = window;
    frame_ = get_frame(window);
    layout->addWidget(frame_, 0, 0);
    frame_->pwd_entry()->setFocus();
    window->raise();
    window->activateWindow();

    // Becomes null if the window's parent deletes it during exec(), which makes the final delete
    // harmless.
    const QPointer<QDialog> guard(window);
    waiting_ = true;
    window->exec();
    waiting_ = false;
    // Closed by OK or Cancel, or shut from elsewhere: the window goes now
    // (unless its parent took it along already).
    if (popup_ == window || !popup_) {
        popup_ = nullptr;
        frame_ = nullptr;
    }
    delete guard.data();
}

AuthDialogAnswer WinAuthPopup::take_name_pwd_time_reason() {
    AuthDialogAnswer out = std::move(name_pwd_time_reason_tuple_);
    // A moved-from answer may still count as set; clearing it makes a second take return an empty
    // one.
    clear_answer(name_pwd_time_reason_tuple_);
    return out;
}

void WinAuthPopup::ok_button_callback() {
    if (!frame_) return;
    clear_answer(name_pwd_time_reason_tuple_);
    // The form must be read before destroy_popup, which forgets it.
    name_pwd_time_reason_tuple_ = frame_->get_data_from_gui();
    destroy_popup();
}

void WinAuthPopup::cancel_button_callback() {
    clear_answer(name_pwd_time_reason_tuple_);
    destroy_popup();
}

void WinAuthPopup::destroy_popup() {
    QDialog* window = popup_;
    // Both pointers are cleared before closing, so a repeated call finds no window and returns.
    popup_ = nullptr;
    frame_ = nullptr;
    if (!window) return;
    try {
        // Inside the modal wait the window only closes here; open_popup
        // deletes it once the wait is over.
        window->done(QDialog::Rejected);
        if (!waiting_) delete window;
    } catch (const std::exception& e) {
        console::print(std::string("Could not close the credential dialog: ") + e.what());
    }
}

AuthDialogFactory win_auth_popup_factory(QWidget* root) {
    // If the root widget is gone when the factory is called, the dialog is built without a parent.
    QPointer<QWidget> parent(root);
    return [parent](const std::string& title, const std::string& win_username,
                    const std::string& popup_type, AuthClock clock) -> std::unique_ptr<AuthDialog> {
        return std::make_unique<WinAuthPopup>(parent, title, win_username, popup_type,
                                              std::move(clock));
    };
}

}  // namespace vantorel::view
