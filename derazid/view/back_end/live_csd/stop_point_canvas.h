// The stop point's controls on the Quantification page: a white canvas with
// "Set Acquisition Stop Point" over three columns, then "Percent Error <",
// its entry and "%", then "Number of Particles >" and its entry. Passive: the
// stop-point controller binds it.
#pragma once

#include <QFrame>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace derazid {

class StopPointCanvas : public QFrame {
  public:
    static constexpr int kEntryWidth = 13;  // characters

    // Placed in the grid of `parent` when it has one.
    explicit StopPointCanvas(QWidget* parent);

    QCheckBox* set_acquisition_stop_point_check = nullptr;
    QRadioButton* percent_error_radio = nullptr;
    QLineEdit* percent_error_entry = nullptr;
    QLabel* percent_label = nullptr;
    QRadioButton* number_of_particles_radio = nullptr;
    QLineEdit* number_of_particles_entry = nullptr;
    // The two radio buttons with their modes 0 and 1 as ids.
    QButtonGroup* acquisition_stop_point_method_group = nullptr;
};

}  // namespace derazid
