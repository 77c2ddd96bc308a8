// The analysis controllers' questions on the program's prompts service: the
// Yes/No box with an optional check box, and the "Save Combined File" window
// (the analysis window's own dialog).
//
// With the Qt service in force and a user at the screen, the check box sits
// in the message box; unattended, or with another service installed (a
// test's scripted one), the question goes to that service as a plain Yes/No
// box (default Yes) and the check box keeps its state.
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
