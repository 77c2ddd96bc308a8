// The modal Yes/No question with an optional check box below its buttons
// ("Mold ID not found ... Proceed with default values?" with "Remember answer
// for this mold ID?").
//
//   VantorelDialogWithCheckbox d(window, "Mold ID not found", text, true,
//                                "Remember answer for this mold ID?");
//   d.exec();  // returns once the dialog is closed
//   if (d.process_with_default_mold_id) ...; if (d.check_box_var == 1) ...
//
// "Yes" is drawn as the default button, yet the Return key (wherever the
// focus is), the Escape key and the window's close button all answer No: the
// safe answer. The check box starts ticked; without it check_box_var stays 1.
//
// Programs ask it through the prompts service: install_dialog_with_checkbox()
// makes it the dialog of QtPrompts::ask_with_checkbox, which adds the
// unattended answer and the hop to the GUI thread.
#pragma once

#include <QDialog>

#include <string>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;

namespace vantorel::gui {
class QtPrompts;
}

namespace vantorel::view {

class VantorelDialogWithCheckbox : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kWrapLength = 400;  // pixels
    static constexpr int kButtonWidth = 10;  // characters

    // Builds the dialog (transient for and placed over `parent`); exec() shows
    // it modally.
    VantorelDialogWithCheckbox(QWidget* parent, const std::string& title,
                               const std::string& message, bool show_check_box,
                               const std::string& checkbutton_message = "");

    std::string message;
    bool show_check_box;
    std::string checkbutton_message;
    // 1 while the box is ticked, 0 otherwise.
    int check_box_var = 1;
    // The answer: true only for "Yes".
    bool process_with_default_mold_id = false;

    void yes();
    void no();
    // No effect (the answer is read from the fields).
    void apply() {}

    QLabel* message_label() const { return message_label_; }
    QPushButton* yes_button() const { return yes_button_; }
    QPushButton* no_button() const { return no_button_; }
    // None without the check box.
    QCheckBox* check_box() const { return check_box_; }

    // Escape and the close button.
    void reject() override;

    // Asks modally; true for "Yes". `check_box` is the box's state at first
    // and, when the box is shown, receives the user's choice.
    static bool ask(QWidget* parent, const std::string& title, const std::string& message,
                    bool show_check_box, const std::string& checkbutton_message, bool& check_box);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void body(QFrame* master);
    void buttonbox(QFrame* master);

    QLabel* message_label_ = nullptr;
    QPushButton* yes_button_ = nullptr;
    QPushButton* no_button_ = nullptr;
    QCheckBox* check_box_ = nullptr;
};

// Makes the dialog the one `prompts` shows for ask_with_checkbox (by default
// the process's Qt service). Called once by each program at start-up.
void install_dialog_with_checkbox(gui::QtPrompts* prompts = nullptr);

}  // namespace vantorel::view
