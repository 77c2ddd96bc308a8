/*
 * Builds the form inside the credential dialog and turns what was entered into an
 * AuthDialogAnswer. The constructor lays out the widgets and wires the entry and both buttons to
 * the two callbacks it was given; the frame itself closes nothing and leaves the next step to
 * them. The popup type decides the variant: "sign" adds the reason box and the "Sign" button, and
 * other text gives the login form. get_data_from_gui reads the live widgets, so it has to be
 * called while the form still exists.
 */
#include "vantorel/view/win_auth_popup_frame.h"

#include "models/audit_log_db.h"
#include "vantorel/gui/guarded.h"
#include "vantorel/util/console.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include <cstring>

namespace vantorel::view {

namespace {

void set_white(QWidget* w) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, Qt::white);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

}  // namespace

// ok_button_label_ reads the member popup_type_, since the parameter has already been moved from;
// popup_type_ must therefore stay declared before it. An empty clock is replaced by the current
// time, so clock_ can be called later without a check.
WinAuthPopupFrame::WinAuthPopupFrame(QWidget* root, std::function<void()> ok_callback,
                                     std::function<void()> cancel_callback,
                                     std::string win_username, std::string popup_type,
                                     AuthClock clock)
    : QFrame(root),
      ok_callback_(std::move(ok_callback)),
      cancel_callback_(std::move(cancel_callback)),
      win_username_(std::move(win_username)),
      popup_type_(std::move(popup_type)),
      ok_button_label_(popup_type_ == "sign" ? "Sign" : "Login"),
      clock_(clock ? std::move(clock) : AuthClock([] { return models::Clock::now(); })) {
    set_white(this);
    // The width of one "0" in the frame's font turns the character counts of the header into
    // pixels.
    const int ch = fontMetrics().horizontalAdvance(QLatin1Char('0'));

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);

    // A blank label sets the least width; the content lies over it.
    auto* least_width = new QLabel(this);
    least_width->setMinimumWidth(kLeastWidth * ch);
    grid->addWidget(least_width, 0, 0);

    auto* content = new QWidget(this);
    auto* form = new QGridLayout(content);
    auto* header = new QLabel(QStringLiteral("Enter Windows credentials"), content);
    header->setAlignment(Qt::AlignCenter);
    form->addWidget(header, 0, 0, 1, 2, Qt::AlignHCenter);

    // Text is taken as UTF-8, and the least width keeps both columns the same size however short
    // the text is.
    auto label = [&](const char* text, Qt::Alignment align) {
        auto* l = new QLabel(QString::fromUtf8(text), content);
        l->setMinimumWidth(kLabelWidth * ch);
        l->setAlignment(align | Qt::AlignVCenter);
        return l;
    };
    form->addWidget(label("Username:", Qt::AlignRight), 1, 0);
    username_label_ = label(win_username_.c_str(), Qt::AlignLeft);
    // Without this QLabel would guess the format, and a user name that looks like markup would be
    // rendered instead of shown as it is.
    username_label_->setTextFormat(Qt::PlainText);
    form->addWidget(username_label_, 1, 1);

    form->addWidget(label("Password:", Qt::AlignRight), 2, 0);
    pwd_entry_ = new QLineEdit(content);
    pwd_entry_->setEchoMode(QLineEdit::Password);
    // 42 is the character code of "*".
    pwd_entry_->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    // Room for the characters, the frame on both sides and 4 spare pixels: with a "0" 8 pixels
    // wide and a frame of 1 this is 15 * 8 + 2 + 4 = 126.
    pwd_entry_->setFixedWidth(
        kEntryWidth * ch + 2 * pwd_entry_->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 4);
    form->addWidget(pwd_entry_, 2, 1, Qt::AlignLeft);
    connect(pwd_entry_, &QLineEdit::returnPressed, this, gui::guarded([this] { ok_callback_(); }));

    if (popup_type_ == "sign") {
        form->addWidget(label("Sign reason:", Qt::AlignRight), 3, 0);
        sign_reason_combobox_ = new QComboBox(content);
        // Just the display text goes into the box; get_data_from_gui looks the key up again from
        // the same pairs.
        for (const auto& [display, key] : models::audit_log_db::E_SIGN_REASON_DISPLAY_KEY_PAIRS)
            sign_reason_combobox_->addItem(QString::fromStdString(display));
        sign_reason_combobox_->setEditable(false);
        sign_reason_combobox_->setMinimumContentsLength(kReasonWidth);
        sign_reason_combobox_->setSizeAdjustPolicy(
            QComboBox::AdjustToMinimumContentsLengthWithIcon);
        // In a box that is not editable this selects the entry with that text. The box is then
        // disabled, so the selection stays as set here.
        sign_reason_combobox_->setCurrentText(QStringLiteral("Authorship"));
        sign_reason_combobox_->setEnabled(false);
        form->addWidget(sign_reason_combobox_, 3, 1, Qt::AlignLeft);
    }
    grid->addWidget(content, 0, 0, Qt::AlignCenter);

    auto* buttons = new QWidget(this);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 10, 0, 10);
    ok_button_ = new QPushButton(QString::fromStdString(ok_button_label_), buttons);
    cancel_button_ = new QPushButton(QStringLiteral("Cancel"), buttons);
    row->addStretch();
    row->addWidget(ok_button_);
    row->addWidget(cancel_button_);
    row->addStretch();
    grid->addWidget(buttons, 2, 0);
    // Return is handled here, not by the dialog's default button, so that one
    // key press never answers twice.
    for (QPushButton* b : {ok_button_, cancel_button_}) {
        b->setAutoDefault(false);
        b->setDefault(false);
        b->installEventFilter(this);
    }
    connect(ok_button_, &QPushButton::clicked, this,
            gui::guarded([this](bool) { ok_callback_(); }));
    connect(cancel_button_, &QPushButton::clicked, this,
            gui::guarded([this](bool) { cancel_callback_(); }));
}

// Sees a key press before the button does. Returning true ends the event there, so neither the
// button nor the dialog handles the same key again. Other keys and events go on to QFrame.
bool WinAuthPopupFrame::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Key_Return is the main key, Key_Enter the one on the number pad.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (watched == ok_button_) {
                gui::run_guarded(ok_callback_);
                return true;
            }
            if (watched == cancel_button_) {
                gui::run_guarded(cancel_callback_);
                return true;
            }
        }
    }
    return QFrame::eventFilter(watched, event);
}

// An exception anywhere in the reading gives the empty answer. An empty entry is different: it
// gives an empty password string, not a missing one.
AuthDialogAnswer WinAuthPopupFrame::get_data_from_gui() const {
    try {
        std::optional<std::string> reason;
        if (sign_reason_combobox_) {
            const std::string shown = sign_reason_combobox_->currentText().toStdString();
            // The reason stays unset if no display text matches, and in the login form, which has
            // no box.
            for (const auto& [display, key] : models::audit_log_db::E_SIGN_REASON_DISPLAY_KEY_PAIRS)
                if (display == shown) reason = key;
        }
        QByteArray utf8 = pwd_entry_->text().toUtf8();
        std::string password(utf8.constData(), static_cast<std::size_t>(utf8.size()));
        // Wipes the temporary bytes before the array frees them, and so must follow the copy into
        // password. explicit_bzero is used because a plain memset on a buffer about to die may be
        // optimised away.
        if (!utf8.isEmpty()) explicit_bzero(utf8.data(), static_cast<std::size_t>(utf8.size()));
        return {win_username_, std::move(password), clock_(), std::move(reason)};
    } catch (...) {
        console::print("Could not get e-signature pwd from entry.");
        return {};
    }
}

}  // namespace vantorel::view
