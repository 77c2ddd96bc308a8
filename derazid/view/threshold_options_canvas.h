// The fluorescence threshold options: "Threshold Mode:" with the radio
// buttons "Auto" (0), "Data File Values" (1) and "Custom" (2), the threshold
// entries below, and "Apply To:" with "Selected" and "All" beside them.
//
// Stand-alone form (the Data Visualization page): all three modes and the
// Apply row, no Replot. Back-end form (the live engine's Thresholds page): no
// "Data File Values" and no Apply row, with Replot. Widgets not shown exist
// all the same.
//
// Nothing is wired here: the owner binds the radio buttons (threshold_mode_group
// gives each its mode as id), Replot and the Apply buttons.
#pragma once

#include "derazid/view/threshold_entry_canvas.h"

#include <QFrame>
#include <QPointer>

#include <vector>

class QButtonGroup;
class QLabel;
class QPushButton;
class QRadioButton;

namespace derazid {

class ThresholdOptionsCanvas : public QFrame {
    Q_OBJECT
  public:
    explicit ThresholdOptionsCanvas(QWidget* master, bool run_back_end = false);

    bool run_back_end() const { return run_back_end_; }

    QFrame* threshold_mode_canvas = nullptr;
    QLabel* threshold_mode_label = nullptr;
    QRadioButton* threshold_mode_radio_auto = nullptr;
    QRadioButton* threshold_mode_radio_data_values = nullptr;
    QRadioButton* threshold_mode_radio_custom = nullptr;
    // The three radio buttons, exclusive, with their modes 0, 1, 2 as ids.
    QButtonGroup* threshold_mode_group = nullptr;
    ThresholdEntryCanvas* threshold_entry_canvas = nullptr;
    QFrame* apply_to_canvas = nullptr;
    QLabel* apply_to_label = nullptr;
    QPushButton* apply_to_selected_button = nullptr;
    QPushButton* apply_to_all_button = nullptr;
    // The three threshold entries.
    std::vector<QPointer<QWidget>> entries;
    // The three radio buttons, Replot, "Selected" and "All".
    std::vector<QPointer<QWidget>> buttons;

  private:
    bool run_back_end_;
};

}  // namespace derazid
