/*
 * Records each question and answers it from one of three queues: box answers, file answers and
 * check-box answers. A test queues its answers before the code under test asks, then reads back
 * what was asked. Each queue is consumed from the front independently, so only the order within a
 * queue matters. One mutex covers the queues and the record, which lets questions come from a
 * thread other than the test's.
 */
#include "tests/support/fake_prompts.h"

namespace vantorel::testing {

BoxAnswer FakePrompts::ask(BoxIcon icon, BoxButtons buttons, const std::string& title,
                           const std::string& message, BoxAnswer default_answer) {
    std::lock_guard lock(mutex_);
    // Recorded before the script is consulted, so a question with no scripted answer still shows
    // up in asked().
    asked_.push_back({"box", icon, buttons, title, message, default_answer, {}, false, {}});
    if (box_answers_.empty()) return default_answer;
    BoxAnswer a = box_answers_.front();
    box_answers_.pop_front();
    return a;
}

bool FakePrompts::ask_with_checkbox(const std::string& title, const std::string& message,
                                    bool show_check_box, const std::string& check_box_text,
                                    bool& check_box) {
    std::lock_guard lock(mutex_);
    asked_.push_back({"check_box",
                      BoxIcon::question,
                      BoxButtons::yes_no,
                      title,
                      message,
                      BoxAnswer::no,
                      {},
                      show_check_box,
                      check_box_text});
    BoxAnswer answer = BoxAnswer::no;
    if (!box_answers_.empty()) {
        answer = box_answers_.front();
        box_answers_.pop_front();
    }
    // A hidden check box takes no answer, so the queued tick waits for the next question that
    // shows one. The tick is applied even when the box itself is answered No.
    if (show_check_box && !check_box_answers_.empty()) {
        check_box = check_box_answers_.front();
        check_box_answers_.pop_front();
    }
    // Any scripted answer other than yes counts as a refusal.
    return answer == BoxAnswer::yes;
}

// All four choosers draw from the same file queue; kind is only recorded and does not select an
// answer. Files must therefore be queued in the order the choosers will open.
std::string FakePrompts::next_file(const std::string& kind, const FileDialogOptions& options) {
    std::lock_guard lock(mutex_);
    asked_.push_back({kind,
                      BoxIcon::info,
                      BoxButtons::ok,
                      options.title,
                      "",
                      BoxAnswer::ok,
                      options,
                      false,
                      {}});
    if (file_answers_.empty()) return {};
    std::string a = std::move(file_answers_.front());
    file_answers_.pop_front();
    return a;
}

std::string FakePrompts::ask_open_filename(const FileDialogOptions& o) {
    return next_file("open", o);
}

std::vector<std::string> FakePrompts::ask_open_filenames(const FileDialogOptions& o) {
    // next_file takes the lock itself, so this method must not hold it. The split drops empty
    // pieces: "a\n\nb" gives "a" and "b", and a cancelled chooser gives an empty list.
    const std::string all = next_file("open_many", o);
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        if (end > start) out.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string FakePrompts::ask_save_filename(const FileDialogOptions& o) {
    return next_file("save", o);
}

std::string FakePrompts::ask_directory(const FileDialogOptions& o) {
    return next_file("directory", o);
}

void FakePrompts::answer_box(BoxAnswer a) {
    std::lock_guard lock(mutex_);
    box_answers_.push_back(a);
}

void FakePrompts::answer_file(std::string path) {
    std::lock_guard lock(mutex_);
    file_answers_.push_back(std::move(path));
}

void FakePrompts::answer_check_box(bool ticked) {
    std::lock_guard lock(mutex_);
    check_box_answers_.push_back(ticked);
}

std::vector<FakePrompts::Asked> FakePrompts::asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

std::vector<std::string> FakePrompts::box_lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& a : asked_)
        if (a.kind == "box" || a.kind == "check_box") out.push_back(a.title + ": " + a.message);
    return out;
}

std::size_t FakePrompts::count(const std::string& title) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& a : asked_)
        n += a.title == title;
    return n;
}

}  // namespace vantorel::testing
