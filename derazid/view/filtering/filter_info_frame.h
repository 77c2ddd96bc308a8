// "Filter Details" of the Peak Filtering page: a filter's name, type and the
// range of each parameter, the VIEW button and the "Apply To:" and "Remove
// From:" buttons for the active record and every loaded record. The library
// controller gives the buttons their commands.
#pragma once

#include "derazid/view/derazid_frame.h"
#include "vantorel/peak_filter.h"

#include <QGroupBox>

#include <optional>

class QLabel;
class QPushButton;

namespace derazid {

class DataViewWindow;

class FilterInfoFrame : public QGroupBox, public DerazidFrame {
  public:
    static constexpr int kLabelWidth = 22;

    FilterInfoFrame(QWidget* view, QWidget* root, DataViewWindow& controller,
                    vantorel::TaskQueue& queue, vantorel::TaskQueue& dataQueue);

    QLabel* name_label = nullptr;
    QLabel* type_label = nullptr;
    QLabel* par_1_label = nullptr;
    QLabel* par_1_range_label = nullptr;
    QLabel* par_2_label = nullptr;
    QLabel* par_2_range_label = nullptr;
    QPushButton* filter_view_button = nullptr;
    QPushButton* apply_to_active_button = nullptr;
    QPushButton* apply_to_all_loaded_button = nullptr;
    QPushButton* remove_from_active_button = nullptr;
    QPushButton* remove_from_all_loaded_button = nullptr;

    // The six labels emptied; with a filter: its name and type, each
    // parameter's label and its range "[min, max]" ("%0.2f"), "All" for a
    // parameter without values (the second parameter shows the first's range
    // when the first is the diameter).
    void update_with_filter_info(const std::optional<vantorel::PeakFilter>& filter);
    void clear_all_data();
};

}  // namespace derazid
