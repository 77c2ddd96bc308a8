// What the two choosers of plotted quantities share (the filter-type chooser
// and the two-parameter chooser): the check boxes "Log Y" (row 0) and "Log X"
// (row 1) in column 2 and, when shown, a vertical separator in column 3 and an
// action button ("Plot\nXY" unless told) in column 4, spanning both rows.
// The chooser itself fills columns 0 and 1.
//
// The check boxes' and the button's commands run on the user's clicks only;
// ticking a box from the program runs nothing.
#pragma once

#include <QFrame>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QPushButton;

namespace vantorel::view {

class AxisSelectCanvas : public QFrame {
    Q_OBJECT
  public:
    static constexpr int kComboWidth = 25;   // characters
    static constexpr int kActionWidth = 10;  // characters

    using Callback = std::function<void()>;

    bool log_y_check_var() const;
    bool log_x_check_var() const;

    // Hooks: the boxes' commands until configured otherwise; no effect.
    virtual void log_x_change_callback() {}
    virtual void log_y_change_callback() {}

    QCheckBox* log_y_check = nullptr;
    QCheckBox* log_x_check = nullptr;
    // Exists also when not shown.
    QPushButton* action_button = nullptr;
    // Log Y, Log X, the action button.
    std::vector<QPointer<QWidget>> buttons;

  protected:
    AxisSelectCanvas(QWidget* master, bool show_action_button,
                     const std::optional<std::string>& action_button_label);

    // A read-only choice of `kComboWidth` characters whose user choices
    // (`activated`) run `*handler`.
    QComboBox* make_combo_box(Callback* handler);
    // Replaces each given command; an empty one leaves its command as it is.
    void configure_log_and_action_callbacks(Callback log_x_callback, Callback log_y_callback,
                                            Callback action_button_callback);

    QGridLayout* grid_ = nullptr;

  private:
    Callback log_x_command_;
    Callback log_y_command_;
    Callback action_command_;
};

// The items of a read-only choice.
std::vector<std::string> combo_items(const QComboBox* box);
// Makes `items` the list of `box`, keeping the choice when it is still listed
// (none otherwise).
void set_combo_items(QComboBox* box, const std::vector<std::string>& items);
// Chooses `text`; false (and no change) when it is not listed.
bool choose(QComboBox* box, const std::string& text);
// The chosen text; empty when there is no choice.
std::string chosen(const QComboBox* box);

}  // namespace vantorel::view
