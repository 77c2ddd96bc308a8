#include "tests/support/fake_prompts.h"

namespace vantorel::testing {

BoxAnswer FakePrompts::ask(BoxIcon icon, BoxButtons buttons, const std::string& title,
                           const std::string& message, BoxAnswer default_answer) {
    std::lock_guard lock(mutex_);
    asked_.push_back({"box", icon, buttons, title, message, default_answer, {}});
    if (box_answers_.empty()) return default_answer;
    BoxAnswer a = box_answers_.front();
    box_answers_.pop_front();
    return a;
}

std::string FakePrompts::next_file(const std::string& kind, const FileDialogOptions& options) {
    std::lock_guard lock(mutex_);
    asked_.push_back(
        {kind, BoxIcon::info, BoxButtons::ok, options.title, "", BoxAnswer::ok, options});
    if (file_answers_.empty()) return {};
    std::string a = std::move(file_answers_.front());
    file_answers_.pop_front();
    return a;
}

std::string FakePrompts::ask_open_filename(const FileDialogOptions& o) {
    return next_file("open", o);
}

std::vector<std::string> FakePrompts::ask_open_filenames(const FileDialogOptions& o) {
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

std::vector<FakePrompts::Asked> FakePrompts::asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

std::vector<std::string> FakePrompts::box_lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& a : asked_)
        if (a.kind == "box") out.push_back(a.title + ": " + a.message);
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
