// The prompts service of the programs (vantorel/prompts.h) on Qt's standard
// dialogs: message boxes with their icon, buttons and default button, and the
// file and folder choosers. Closing a box answers Cancel where it has one,
// else No, else OK.
//
// Unattended mode (for scripted and screenshot runs): no window opens; every
// box prints "BOX <title>: <text>" on the console and takes its default
// button (or the answer a UI script gave for its title), every chooser
// answers cancel. It is on when the environment holds
// VANTOREL_UNATTENDED with a value other than "" or "0", and a program turns
// it on for a --screenshot run (set_unattended).
//
// The Yes/No question with a check box (ask_with_checkbox) is shown by the
// dialog the views install (set_check_box_dialog; vantorel/view/
// vantorel_dialog_with_checkbox.h); unattended it prints its BOX line and
// answers No, the answer of the Return key, with the check box unchanged.
//
// Windows and frames reach the service through app_prompts(); tests install
// their scripted double for a scope (ScopedPrompts). Asked from another
// thread, a box or chooser opens on the GUI thread while the caller waits.
#pragma once

#include "vantorel/prompts.h"

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::gui {

inline constexpr const char* kUnattendedEnv = "VANTOREL_UNATTENDED";

class QtPrompts : public Prompts {
  public:
    QtPrompts();

    void set_unattended(bool on) { unattended_ = on; }
    bool unattended() const { return unattended_; }

    // Unattended: asked with each box's title and buttons; an answer replaces
    // the box's default (an answer the box has no button for is ignored with
    // an "AA Warning: " line). Empty: every box takes its default.
    using ScriptedAnswers =
        std::function<std::optional<BoxAnswer>(const std::string& title, BoxButtons buttons)>;
    void set_scripted_answers(ScriptedAnswers answers);

    // The owner of boxes and choosers when no window of the program is active
    // (normally the program's main window).
    void set_parent(QWidget* parent) { parent_ = parent; }

    BoxAnswer ask(BoxIcon icon, BoxButtons buttons, const std::string& title,
                  const std::string& message, BoxAnswer default_answer) override;
    std::string ask_open_filename(const FileDialogOptions& options) override;
    std::vector<std::string> ask_open_filenames(const FileDialogOptions& options) override;
    std::string ask_save_filename(const FileDialogOptions& options) override;
    std::string ask_directory(const FileDialogOptions& options) override;
    bool ask_with_checkbox(const std::string& title, const std::string& message,
                           bool show_check_box, const std::string& check_box_text,
                           bool& check_box) override;

    // The modal dialog of ask_with_checkbox, owned by `parent`: returns true
    // for "Yes" and leaves the check box's final state in `check_box`. Until
    // one is set the question is a plain Yes/No box (default No).
    using CheckBoxDialog = std::function<bool(QWidget* parent, const std::string& title,
                                              const std::string& message, bool show_check_box,
                                              const std::string& check_box_text, bool& check_box)>;
    void set_check_box_dialog(CheckBoxDialog dialog);
    bool has_check_box_dialog() const;

    // A box without icon owned by `parent`: the text left-justified and wrapped
    // at `wraplength` pixels, an "OK" button, centred on the screen, resizable
    // in width only. Returns when it is closed.
    void show_message(QWidget* parent, const std::string& title, const std::string& message,
                      int wraplength = 800);

  private:
    std::atomic<bool> unattended_{false};
    std::mutex scripted_mutex_;
    ScriptedAnswers scripted_;
    QPointer<QWidget> parent_;
    mutable std::mutex dialog_mutex_;
    CheckBoxDialog check_box_dialog_;

    QWidget* owner() const;
    std::vector<std::string> choose(int kind, const FileDialogOptions& options);
};

// The process's Qt service (made on first use, on the GUI thread).
QtPrompts& qt_prompts();
// The service windows ask through: the installed one, else qt_prompts().
Prompts& app_prompts();
// Installs `prompts` (nothing: back to qt_prompts()); returns the one
// installed before.
Prompts* install_prompts(Prompts* prompts);

class ScopedPrompts {
  public:
    explicit ScopedPrompts(Prompts& prompts) : previous_(install_prompts(&prompts)) {}
    ~ScopedPrompts() { install_prompts(previous_); }
    ScopedPrompts(const ScopedPrompts&) = delete;
    ScopedPrompts& operator=(const ScopedPrompts&) = delete;

  private:
    Prompts* previous_;
};

// The Qt name-filter list of a chooser's types: "Json Files (*.json)"; the
// pattern "*.*" stands for every file.
std::vector<std::string> name_filters(const std::vector<FileType>& types);

}  // namespace vantorel::gui
