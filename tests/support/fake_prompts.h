// A scripted stand-in for the prompts service: every box and chooser is
// recorded (kind, title, text, buttons, default) and answered from a script;
// with the script empty a box takes its default button and a chooser is
// cancelled.
#pragma once

#include "vantorel/prompts.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace vantorel::testing {

class FakePrompts : public Prompts {
  public:
    struct Asked {
        std::string kind;  // "box", "open", "open_many", "save", "directory"
        BoxIcon icon = BoxIcon::info;
        BoxButtons buttons = BoxButtons::ok;
        std::string title, message;
        BoxAnswer default_answer = BoxAnswer::ok;
        FileDialogOptions options;
        // The question with a check box (kind "check_box").
        bool show_check_box = false;
        std::string check_box_text;
    };

    BoxAnswer ask(BoxIcon icon, BoxButtons buttons, const std::string& title,
                  const std::string& message, BoxAnswer default_answer) override;
    std::string ask_open_filename(const FileDialogOptions& options) override;
    std::vector<std::string> ask_open_filenames(const FileDialogOptions& options) override;
    std::string ask_save_filename(const FileDialogOptions& options) override;
    std::string ask_directory(const FileDialogOptions& options) override;
    // Kind "check_box"; the next box answer (Yes gives true; none: No), and
    // the next check-box answer when the box is shown (none: unchanged).
    bool ask_with_checkbox(const std::string& title, const std::string& message,
                           bool show_check_box, const std::string& check_box_text,
                           bool& check_box) override;

    // Answers, taken in order by the boxes and the choosers respectively.
    void answer_box(BoxAnswer a);
    void answer_file(std::string path);  // "" cancels; open_many splits on '\n'
    void answer_check_box(bool ticked);

    std::vector<Asked> asked() const;
    // The recorded boxes (check-box questions too) as "title: message" lines.
    std::vector<std::string> box_lines() const;
    std::size_t count(const std::string& title) const;

  private:
    mutable std::mutex mutex_;
    std::deque<BoxAnswer> box_answers_;
    std::deque<std::string> file_answers_;
    std::deque<bool> check_box_answers_;
    std::vector<Asked> asked_;
    std::string next_file(const std::string& kind, const FileDialogOptions& options);
};

}  // namespace vantorel::testing
