// The analysis controllers' questions on the program's prompts service: the
// Yes/No question with an optional check box (the question dialog the window
// installs at its start; unattended, or with a test's scripted service, that
// service answers), and the "Save Combined File" window.
#pragma once

#include "derazid/controller/analysis_host.h"

#include <QPointer>
#include <QWidget>

namespace derazid {

class QtAnalysisPrompts : public AnalysisPrompts {
  public:
    explicit QtAnalysisPrompts(QWidget* parent) : parent_(parent) {}

    bool ask_with_checkbox(const std::string& title, const std::string& message,
                           bool show_check_box, const std::string& check_box_text,
                           bool& check_box) override;
    // The dialog the window installs (without one: a console line, nothing
    // saved).
    void save_stats_file_dialog(const std::string& title, std::string& folder,
                                const std::string& default_prefix,
                                const std::function<void(const std::string&)>& save) override;
    using SaveStatsFileDialog = std::function<void(
        const std::string& title, std::string& folder, const std::string& default_prefix,
        const std::function<void(const std::string&)>& save)>;
    void set_save_stats_file_dialog(SaveStatsFileDialog dialog) {
        save_dialog_ = std::move(dialog);
    }

  private:
    QPointer<QWidget> parent_;
    SaveStatsFileDialog save_dialog_;
};

}  // namespace derazid
