/*
 * Shows a modal Yes/No question and keeps the answer in process_with_default_mold_id. The
 * constructor stacks the message, the buttons and the optional check box in one frame. Button
 * clicks, Return or Enter, and closing the window lead to yes() or no(), which store the answer
 * before they end exec(). ask() runs this cycle on a local dialog and copies the box's state back
 * to the caller; it is also the function handed to the prompts service.
 */
#include "vantorel/view/vantorel_dialog_with_checkbox.h"

#include "vantorel/gui/guarded.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/view/util_tk.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vantorel::view {

namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

bool is_return(const QEvent* event) {
    // The event filter passes in events of other types as well, so the type must be known before
    // the cast to QKeyEvent.
    if (event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

}  // namespace

VantorelDialogWithCheckbox::VantorelDialogWithCheckbox(QWidget* parent, const std::string& title,
                                                       const std::string& message,
                                                       bool show_check_box,
                                                       const std::string& checkbutton_message)
    : QDialog(parent),
      message(message),
      show_check_box(show_check_box),
      checkbutton_message(checkbutton_message) {
    setWindowTitle(qs(title));
    setModal(true);
    // The dialog window itself holds the focus at first.
    setFocusPolicy(Qt::StrongFocus);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Ties the window to its layout's size hint, so the user cannot resize it.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    auto* content = new QFrame(this);
    // Must exist before body() and buttonbox(), which reach it through master->layout();
    // buttonbox() also casts it to QVBoxLayout. Their call order sets the order on screen.
    auto* content_layout = new QVBoxLayout(content);
    content_layout->setContentsMargins(5, 5, 5, 5);
    outer->addWidget(content);
    body(content);
    buttonbox(content);
}

void VantorelDialogWithCheckbox::body(QFrame* master) {
    message_label_ = new QLabel(qs(message), master);
    // By default a label guesses the format, and a message that looks like markup would be
    // rendered as rich text.
    message_label_->setTextFormat(Qt::PlainText);
    message_label_->setWordWrap(true);
    message_label_->setMaximumWidth(kWrapLength);
    message_label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    master->layout()->addWidget(message_label_);
    process_with_default_mold_id = false;
}

void VantorelDialogWithCheckbox::buttonbox(QFrame* master) {
    auto* box = new QFrame(master);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    yes_button_ = new QPushButton(QStringLiteral("Yes"), box);
    no_button_ = new QPushButton(QStringLiteral("No"), box);
    for (QPushButton* b : {yes_button_, no_button_}) {
        b->setMinimumWidth(chars_width(b, kButtonWidth));
        // Buttons in a dialog are auto-default unless told otherwise, and a focused "No" would
        // then take over the default look from "Yes".
        b->setAutoDefault(false);
        b->installEventFilter(this);
    }
    // Drawn as the default button; Return still answers No (keyPressEvent).
    yes_button_->setDefault(true);
    row->addStretch(1);
    row->addWidget(yes_button_);
    row->addWidget(no_button_);
    row->addStretch(1);
    auto* column = static_cast<QVBoxLayout*>(master->layout());
    column->addSpacing(5);
    column->addWidget(box);
    connect(yes_button_, &QPushButton::clicked, this, gui::guarded([this](bool) { yes(); }));
    connect(no_button_, &QPushButton::clicked, this, gui::guarded([this](bool) { no(); }));
    if (show_check_box) {
        check_box_ = new QCheckBox(qs(checkbutton_message), master);
        check_box_->setChecked(check_box_var == 1);
        check_box_->installEventFilter(this);
        // toggled also fires for setChecked(), so the starting state that ask() sets reaches
        // check_box_var as well as the user's clicks do.
        connect(check_box_, &QCheckBox::toggled, this,
                [this](bool on) { check_box_var = on ? 1 : 0; });
        column->addWidget(check_box_);
    }
}

void VantorelDialogWithCheckbox::yes() {
    process_with_default_mold_id = true;
    apply();
    QDialog::accept();
}

void VantorelDialogWithCheckbox::no() {
    process_with_default_mold_id = false;
    // The qualified call matters: plain reject() is the override below, which calls no() again
    // without end.
    QDialog::reject();
}

void VantorelDialogWithCheckbox::reject() {
    // QDialog calls this for Escape and for closing the visible window, so both store a No.
    no();
}

void VantorelDialogWithCheckbox::keyPressEvent(QKeyEvent* event) {
    // Handled ahead of the base class, which would click the default button, "Yes".
    if (is_return(event)) {
        no();
        return;
    }
    QDialog::keyPressEvent(event);  // Escape: reject, that is No
}

bool VantorelDialogWithCheckbox::eventFilter(QObject* watched, QEvent* event) {
    // A focused button would take Return as its own click.
    if (is_return(event)) {
        no();
        // Consumes the key, so the button or check box never sees it.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void VantorelDialogWithCheckbox::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Runs at each show; until the user moves the focus, Space presses no button.
    setFocus(Qt::OtherFocusReason);
}

bool VantorelDialogWithCheckbox::ask(QWidget* parent, const std::string& title,
                                     const std::string& message, bool show_check_box,
                                     const std::string& checkbutton_message, bool& check_box) {
    VantorelDialogWithCheckbox d(parent, title, message, show_check_box, checkbutton_message);
    // Replaces the ticked start with the caller's value: false unticks the box and sets
    // check_box_var to 0.
    if (d.check_box_) d.check_box_->setChecked(check_box);
    d.exec();
    // Copied after a No as well, so the box's choice does not depend on the answer.
    if (d.check_box_) check_box = d.check_box_var == 1;
    return d.process_with_default_mold_id;
}

void install_dialog_with_checkbox(gui::QtPrompts* prompts) {
    gui::QtPrompts& p = prompts ? *prompts : gui::qt_prompts();
    // A static function is registered, so each question builds its own dialog and no instance has
    // to stay alive.
    p.set_check_box_dialog(&VantorelDialogWithCheckbox::ask);
}

}  // namespace vantorel::view
