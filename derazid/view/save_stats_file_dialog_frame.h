// The "Options" form of the two save dialogs of combined files ("Combine Data
// and Generate Run Report" and "Save Combined File"): the save folder (the
// window's file_save_path, with a folder button) and the file-name prefix.
// The prefix takes only letters and digits of any script, "_", "-", "." and
// " "; an edit that breaks the rule is refused, and a default prefix that
// breaks it leaves the entry empty. "Save" runs the caller's target; the
// caller reads the prefix and closes the dialog. "Cancel" closes the dialog
// that holds the form.
#pragma once

#include "derazid/view/derazid_frame.h"

#include <QGroupBox>
#include <QRegularExpression>

#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace derazid {

class DataViewWindow;

class SaveStatsFileDialogFrame : public QGroupBox, public DerazidFrame {
  public:
    SaveStatsFileDialogFrame(QWidget* view, QWidget* root, DataViewWindow& controller,
                             vantorel::TaskQueue& queue, vantorel::TaskQueue& dataQueue,
                             const std::string& default_prefix,
                             std::function<void()> save_button_target);

    // The prefix rule: the text is empty or every character is a letter or
    // digit (any script), "_", "-", "." or " ".
    static bool validate_prefix(const std::string& value);
    static const QRegularExpression& file_save_prefix_regex();

    std::string file_prefix_str_var() const;
    // The path label shows the window's save folder again.
    void refresh_path_label();

    QLabel* path_label = nullptr;
    QPushButton* setPathButton = nullptr;
    QLineEdit* prefix_entry = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* cancel_button = nullptr;

  private:
    DataViewWindow& controller_;
    std::function<void()> save_button_target_;
};

}  // namespace derazid
