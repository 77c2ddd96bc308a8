// The fluorescence thresholds: "Thresholds: ", the entries "FL1+:", "FL2+:",
// "FL3+:" and the button "Replot" in one row. All three entries and the
// button exist whatever is shown: a canvas for fewer channels places fewer
// entries, yet reads and writes all three.
//
// Modes 0 (Auto) and 1 (Data File Values) disable the entries and Replot,
// mode 2 (Custom) enables them; a new canvas is in mode 0 with its entries
// empty until the analysis window configures and fills it.
#pragma once

#include <QFrame>
#include <QPointer>

#include <array>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace derazid {

class ThresholdEntryCanvas : public QFrame {
    Q_OBJECT
  public:
    static constexpr int kEntryWidth = 6;   // characters
    static constexpr int kReplotWidth = 8;  // characters

    // `auto_mode` is not used.
    explicit ThresholdEntryCanvas(QWidget* master, int nchan = 3, bool show_label = true,
                                  bool show_set = true, bool auto_mode = true);

    // Rewrites the three entries, FL1 first, in Python's "#.3g" form (1.00,
    // 0.500, 100., 1.23e+03); none empties them. Each entry keeps its state.
    void update_entry_values(const std::optional<std::array<double, 3>>& threshold_tuple);
    // The numbers of the three entries, FL1 first, hidden ones included.
    // Throws std::invalid_argument when one of them holds no number (an empty
    // one too); the command that asked then stops with its console line.
    std::array<double, 3> get_entry_values() const;
    // 0 and 1: entries and Replot disabled; any other mode: all normal.
    void configure_for_threshold_mode(int mode);

    QLabel* thresholds_label = nullptr;
    QLineEdit* fl1_thresh_min_entry = nullptr;
    QLineEdit* fl2_thresh_min_entry = nullptr;
    QLineEdit* fl3_thresh_min_entry = nullptr;
    QPushButton* set_fl_thresholds_button = nullptr;
    // The three entries, in channel order, placed or not.
    std::vector<QPointer<QWidget>> entries;
    // The Replot button.
    std::vector<QPointer<QWidget>> buttons;
};

}  // namespace derazid
