// The modal credential dialog of the sign-in service ("login" or "sign").
// Each opening builds a new window and a new form, so the password field
// starts empty; the window grabs all input and open_popup returns when it
// closes. OK keeps the form's answer, Cancel and the close box keep four
// nothings; the controller takes the answer (and with it the password) at
// once.
#pragma once

#include "vantorel/controller/win_auth_controller.h"

#include <QPointer>

#include <string>

class QDialog;
class QWidget;

namespace vantorel::view {

class WinAuthPopupFrame;

class WinAuthPopup : public AuthDialog {
  public:
    // `root` is the parent of the window (may be none); `clock` gives the
    // time stamp at OK (the system clock when empty).
    WinAuthPopup(QWidget* root, std::string title, std::string win_username, std::string popup_type,
                 AuthClock clock = {});
    ~WinAuthPopup() override;
    WinAuthPopup(const WinAuthPopup&) = delete;
    WinAuthPopup& operator=(const WinAuthPopup&) = delete;

    const std::string& popup_type() const override { return popup_type_; }
    void open_popup(const std::optional<std::string>& title = std::nullopt) override;
    AuthDialogAnswer take_name_pwd_time_reason() override;

    // A new form on `window`.
    WinAuthPopupFrame* get_frame(QWidget* window);
    void ok_button_callback();
    void cancel_button_callback();
    // Closes the window and forgets window and form.
    void destroy_popup();

    const std::string& title() const { return title_; }
    const std::string& win_username() const { return win_username_; }
    // The open window and its form, or none.
    QDialog* popup() const { return popup_; }
    WinAuthPopupFrame* frame() const { return frame_; }

  private:
    QPointer<QWidget> root_;
    std::string title_;
    std::string win_username_;
    std::string popup_type_;
    AuthClock clock_;
    QPointer<QDialog> popup_;
    WinAuthPopupFrame* frame_ = nullptr;
    bool waiting_ = false;
    AuthDialogAnswer name_pwd_time_reason_tuple_;
};

// The factory the controller builds its dialogs with: WinAuthPopups whose
// windows have `root` as parent.
AuthDialogFactory win_auth_popup_factory(QWidget* root);

}  // namespace vantorel::view
