// The content of the "New Filter" window: the filter-type selector (without
// action button), the geometry choice "Linear" / "Polygon", the name with
// its units suffix, the MIN and MAX bound entries, "Set Bounds
// Graphically..." and CREATE / CANCEL. The new-filter controller gives the
// widgets their commands and reads their values.
#pragma once

#include "derazid/view/derazid_frame.h"

#include <QGroupBox>

#include <functional>
#include <optional>
#include <string>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace vantorel::view {
class FilterTypeSelectCanvas;
}

namespace derazid {

class NewFilterFrame : public QGroupBox, public DerazidFrame {
    Q_OBJECT
  public:
    static constexpr const char* kTitle = "New Filter";
    static constexpr int kLinear = 0;
    static constexpr int kPolygon = 1;

    // `erf_units` gives the window's ERF switch; none stands for on.
    NewFilterFrame(QWidget* view, QWidget* root, vantorel::gui::MainWindowBase* controller,
                   vantorel::TaskQueue& queue, vantorel::TaskQueue& dataQueue,
                   std::function<bool()> erf_units = {});

    // MIN and MAX entries replaced by the two numbers as plain text.
    void update_linear_bounds(double min, double max);
    void configure_for_linear();
    void configure_for_polygon();
    // The radio buttons' own command (until the controller replaces it).
    void linear_polygon_change_callback();
    // Units "ERF" or "V" from the ERF switch; a brightness type gets the
    // suffix " - ERF" / " - V" and the labels "MIN (ERF)" / "MAX (ERF)",
    // any other type no suffix and "MIN" / "MAX".
    void update_units_labels();
    // Replaces the radio buttons' command.
    void set_filter_mode_command(std::function<void()> command);

    // 0 Linear, 1 Polygon.
    int filter_mode_var() const;
    void set_filter_mode_var(int mode);

    vantorel::view::FilterTypeSelectCanvas* new_filter_type_select_canvas = nullptr;
    QButtonGroup* filter_mode_group = nullptr;
    QRadioButton* linear_radiobutton = nullptr;
    QRadioButton* polygon_radiobutton = nullptr;
    QLineEdit* filter_name_entry = nullptr;
    QLabel* filter_name_units_suffix_label = nullptr;
    QLabel* min_bound_label = nullptr;
    QLabel* max_bound_label = nullptr;
    QLineEdit* min_bound_entry = nullptr;
    QLineEdit* max_bound_entry = nullptr;
    QPushButton* set_bounds_button = nullptr;
    QPushButton* create_filter_button = nullptr;
    QPushButton* cancel_filter_button = nullptr;
    // The suffix appended to the typed name; none until the labels are first
    // brought up to date.
    std::optional<std::string> filter_name_units_suffix;

  private:
    std::function<bool()> erf_units_;
    std::function<void()> filter_mode_command_;
};

}  // namespace derazid
