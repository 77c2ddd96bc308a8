#include "derazid/gui/qt_analysis_prompts.h"

#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/console.h"

#include <QCheckBox>
#include <QMessageBox>

#include <fmt/format.h>

namespace derazid {

bool QtAnalysisPrompts::ask_with_checkbox(const std::string& title, const std::string& message,
                                          bool show_check_box, const std::string& check_box_text,
                                          bool& check_box) {
    using vantorel::gui::app_prompts;
    using vantorel::gui::qt_prompts;
    const bool on_screen = &app_prompts() == &qt_prompts() && !qt_prompts().unattended();
    if (!on_screen || !show_check_box) return app_prompts().ask_yes_no(title, message);
    QMessageBox box(QMessageBox::Question, QString::fromStdString(title),
                    QString::fromStdString(message), QMessageBox::Yes | QMessageBox::No, parent_);
    box.setDefaultButton(QMessageBox::Yes);
    auto* check = new QCheckBox(QString::fromStdString(check_box_text), &box);
    check->setChecked(check_box);
    box.setCheckBox(check);
    const bool yes = box.exec() == QMessageBox::Yes;
    check_box = check->isChecked();
    return yes;
}

void QtAnalysisPrompts::save_stats_file_dialog(
    const std::string& title, std::string& folder, const std::string& default_prefix,
    const std::function<void(const std::string&)>& save) {
    if (save_dialog_) {
        save_dialog_(title, folder, default_prefix, save);
        return;
    }
    vantorel::console::aa_warning(fmt::format("{} is not built yet.", title));
}

}  // namespace derazid
