// The message boxes and file choosers every program asks its user through.
// Core code calls this interface; the GUI library implements it with Qt's
// standard dialogs, and an unattended run answers every box with its default.
// Tests use a scripted double (tests/support/fake_prompts.h) that records each
// question and answers from a script.
#pragma once

#include <string>
#include <vector>

namespace vantorel {

enum class BoxIcon { info, warning, error, question };
enum class BoxButtons { ok, ok_cancel, yes_no, yes_no_cancel, retry_cancel };
enum class BoxAnswer { ok, cancel, yes, no, retry };

// One entry of a chooser's type list: a label ("JSON Files") and its
// space-separated patterns ("*.json").
struct FileType {
    std::string label;
    std::string patterns;
};

struct FileDialogOptions {
    std::string title;
    std::string initial_dir;
    std::string initial_file;
    // Added to a typed name without one (".xlsx").
    std::string default_extension;
    std::vector<FileType> filetypes;
    // Save chooser: asks before a chosen file is replaced.
    bool confirm_overwrite = true;
};

class Prompts {
  public:
    virtual ~Prompts() = default;

    // A box with its icon, buttons and default button (the answer an
    // unattended run and the Return key give). Closing the box answers
    // cancel where there is a Cancel button, else no, else ok.
    virtual BoxAnswer ask(BoxIcon icon, BoxButtons buttons, const std::string& title,
                          const std::string& message, BoxAnswer default_answer) = 0;

    // A Yes/No question with an optional check box below it. `check_box` holds
    // the box's state at first and receives the user's choice (unchanged when
    // the box is not shown). True only for "Yes"; "No", the Return and Escape
    // keys and closing the window answer false. This default asks a plain
    // Yes/No box (default No) and leaves `check_box` as it is.
    virtual bool ask_with_checkbox(const std::string& title, const std::string& message,
                                   bool show_check_box, const std::string& check_box_text,
                                   bool& check_box) {
        (void)show_check_box;
        (void)check_box_text;
        (void)check_box;
        return ask(BoxIcon::question, BoxButtons::yes_no, title, message, BoxAnswer::no) ==
               BoxAnswer::yes;
    }

    // File choosers: an empty text (or list) when cancelled.
    virtual std::string ask_open_filename(const FileDialogOptions& options) = 0;
    virtual std::vector<std::string> ask_open_filenames(const FileDialogOptions& options) = 0;
    virtual std::string ask_save_filename(const FileDialogOptions& options) = 0;
    virtual std::string ask_directory(const FileDialogOptions& options) = 0;

    // The standard boxes.
    void show_info(const std::string& title, const std::string& message) {
        ask(BoxIcon::info, BoxButtons::ok, title, message, BoxAnswer::ok);
    }
    void show_warning(const std::string& title, const std::string& message) {
        ask(BoxIcon::warning, BoxButtons::ok, title, message, BoxAnswer::ok);
    }
    void show_error(const std::string& title, const std::string& message) {
        ask(BoxIcon::error, BoxButtons::ok, title, message, BoxAnswer::ok);
    }
    // True for OK. Default button OK unless `cancel_default`.
    bool ask_ok_cancel(const std::string& title, const std::string& message,
                       bool cancel_default = false, BoxIcon icon = BoxIcon::question) {
        return ask(icon, BoxButtons::ok_cancel, title, message,
                   cancel_default ? BoxAnswer::cancel : BoxAnswer::ok) == BoxAnswer::ok;
    }
    // True for Yes. Default button Yes unless `no_default`.
    bool ask_yes_no(const std::string& title, const std::string& message, bool no_default = false,
                    BoxIcon icon = BoxIcon::question) {
        return ask(icon, BoxButtons::yes_no, title, message,
                   no_default ? BoxAnswer::no : BoxAnswer::yes) == BoxAnswer::yes;
    }
    // True for Retry.
    bool ask_retry_cancel(const std::string& title, const std::string& message,
                          BoxIcon icon = BoxIcon::warning) {
        return ask(icon, BoxButtons::retry_cancel, title, message, BoxAnswer::retry) ==
               BoxAnswer::retry;
    }
};

}  // namespace vantorel
