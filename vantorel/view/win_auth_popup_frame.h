// The content of the credential dialog: the user name as fixed text, the
// password entry (every character shown as "*"), for a signature the reason
// box (fixed at "Authorship"), and the OK ("Login" or "Sign") and "Cancel"
// buttons. Return in the entry or on the OK button acts as OK, Return on
// Cancel as Cancel.
#pragma once

#include "vantorel/controller/win_auth_controller.h"

#include <QFrame>

#include <functional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vantorel::view {

class WinAuthPopupFrame : public QFrame {
    Q_OBJECT

  public:
    // Widths in characters.
    static constexpr int kLabelWidth = 15;
    static constexpr int kEntryWidth = 15;
    static constexpr int kReasonWidth = 12;
    static constexpr int kLeastWidth = 65;

    // `clock` gives the time stamp when the form is read at OK.
    WinAuthPopupFrame(QWidget* root, std::function<void()> ok_callback,
                      std::function<void()> cancel_callback, std::string win_username,
                      std::string popup_type, AuthClock clock);

    // (user name, password, the time now, reason key or none). Four nothings
    // and a console line when the form could not be read.
    AuthDialogAnswer get_data_from_gui() const;
    // The form is never refilled.
    void populate_gui_with_data(const AuthDialogAnswer&) {}

    const std::string& win_username() const { return win_username_; }
    const std::string& popup_type() const { return popup_type_; }
    const std::string& ok_button_label() const { return ok_button_label_; }

    QLineEdit* pwd_entry() const { return pwd_entry_; }
    // Signature dialog only (none in the login dialog).
    QComboBox* sign_reason_combobox() const { return sign_reason_combobox_; }
    QPushButton* ok_button() const { return ok_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }
    QLabel* username_label() const { return username_label_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::function<void()> ok_callback_;
    std::function<void()> cancel_callback_;
    std::string win_username_;
    std::string popup_type_;
    std::string ok_button_label_;
    AuthClock clock_;
    QLineEdit* pwd_entry_ = nullptr;
    QComboBox* sign_reason_combobox_ = nullptr;
    QPushButton* ok_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QLabel* username_label_ = nullptr;
};

}  // namespace vantorel::view
