/*
 * Builds the log check boxes and the action button of a chooser, and offers helpers that handle
 * combo boxes by their text. Each click handler looks up its stored command when it runs, so
 * configure_log_and_action_callbacks can swap commands without reconnecting signals.
 */
#include "vantorel/view/axis_select_canvas.h"

#include "vantorel/gui/guarded.h"
#include "vantorel/gui/styles.h"
#include "vantorel/view/util_tk.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QPushButton>

namespace vantorel::view {

// The default commands call the virtual hooks at click time, when the derived object is complete,
// so an override in a derived class is reached even though they are set here.
AxisSelectCanvas::AxisSelectCanvas(QWidget* master, bool show_action_button,
                                   const std::optional<std::string>& action_button_label)
    : QFrame(master),
      log_x_command_([this] { log_x_change_callback(); }),
      log_y_command_([this] { log_y_change_callback(); }) {
    make_plain_canvas(this);
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(0, 0, 0, 0);
    log_y_check = new QCheckBox(QStringLiteral("Log Y"), this);
    log_x_check = new QCheckBox(QStringLiteral("Log X"), this);
    grid_->addWidget(log_y_check, 0, 2);
    grid_->addWidget(log_x_check, 1, 2);
    connect(log_y_check, &QCheckBox::clicked, this, gui::guarded([this](bool) {
                // Runs a copy, so the callable stays alive even if the command replaces
                // log_y_command_ while running. An empty command does nothing.
                if (auto f = log_y_command_) f();
            }));
    connect(log_x_check, &QCheckBox::clicked, this, gui::guarded([this](bool) {
                if (auto f = log_x_command_) f();
            }));

    action_button =
        new QPushButton(QString::fromStdString(action_button_label.value_or("Plot\nXY")), this);
    styles::set_style(action_button, styles::WrapCenterButton);
    action_button->setMinimumWidth(chars_width(action_button, kActionWidth));
    connect(action_button, &QPushButton::clicked, this, gui::guarded([this](bool) {
                if (auto f = action_command_) f();
            }));
    if (show_action_button) {
        auto* separator = new QFrame(this);
        separator->setFrameShape(QFrame::VLine);
        separator->setFrameShadow(QFrame::Sunken);
        grid_->addWidget(separator, 0, 3, 2, 1);
        grid_->addWidget(action_button, 0, 4, 2, 1);
    } else {
        // The button is only hidden, so the pointers to it stay valid for callers that do not show
        // it.
        action_button->hide();
    }
    buttons = {log_y_check, log_x_check, action_button};
}

bool AxisSelectCanvas::log_y_check_var() const {
    return log_y_check->isChecked();
}

bool AxisSelectCanvas::log_x_check_var() const {
    return log_x_check->isChecked();
}

// `handler` is kept as a pointer and read at each choice, so a command assigned later takes
// effect. It must not be null and must outlive the box.
QComboBox* AxisSelectCanvas::make_combo_box(Callback* handler) {
    auto* box = new QComboBox(this);
    box->setEditable(false);
    box->setMinimumContentsLength(kComboWidth);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // `activated` also fires when the user picks the item that is already chosen.
    connect(box, &QComboBox::activated, this, gui::guarded([handler](int) {
                if (auto f = *handler) f();
            }));
    return box;
}

void AxisSelectCanvas::configure_log_and_action_callbacks(Callback log_x_callback,
                                                          Callback log_y_callback,
                                                          Callback action_button_callback) {
    if (log_x_callback) log_x_command_ = std::move(log_x_callback);
    if (log_y_callback) log_y_command_ = std::move(log_y_callback);
    if (action_button_callback) action_command_ = std::move(action_button_callback);
}

std::vector<std::string> combo_items(const QComboBox* box) {
    std::vector<std::string> out;
    for (int i = 0; i < box->count(); ++i)
        out.push_back(box->itemText(i).toStdString());
    return out;
}

void set_combo_items(QComboBox* box, const std::vector<std::string>& items) {
    // The text has to be taken before clear() drops the items.
    const QString before = box->currentIndex() >= 0 ? box->currentText() : QString();
    // Keeps listeners from seeing the passing states while the list is emptied and refilled.
    const QSignalBlocker block(box);
    box->clear();
    for (const std::string& s : items)
        box->addItem(QString::fromStdString(s));
    // Set in every case, because adding to an empty box selects its first item by itself. With "B"
    // chosen, the new list A, B gives index 1; the list A, C gives -1, no choice.
    box->setCurrentIndex(before.isEmpty() ? -1 : box->findText(before, Qt::MatchExactly));
}

bool choose(QComboBox* box, const std::string& text) {
    const int i = box->findText(QString::fromStdString(text), Qt::MatchExactly);
    if (i < 0) return false;
    // Emits no `activated`, so the command given to make_combo_box does not run.
    box->setCurrentIndex(i);
    return true;
}

std::string chosen(const QComboBox* box) {
    return box->currentIndex() >= 0 ? box->currentText().toStdString() : std::string();
}

}  // namespace vantorel::view
