// The chooser of a peak-filter type: "Filter Type:", a read-only choice of
// the type names, the "Log Y" and "Log X" boxes and an optional action button
// (vantorel/view/axis_select_canvas.h). A user's choice sets the two boxes
// from the default log scales of the type's two event attributes, until
// configure_callbacks gives the choice another handler (which then sets the
// boxes itself, if it wants them set).
#pragma once

#include "vantorel/view/axis_select_canvas.h"

class QLabel;

namespace vantorel::view {

class FilterTypeSelectCanvas : public AxisSelectCanvas {
    Q_OBJECT
  public:
    // The chosen type's attributes and the two boxes.
    struct Par12LogXY {
        std::string par1;
        std::string par2;
        bool log_x = false;
        bool log_y = false;
    };

    // `action_button_label` none gives "Plot\nXY".
    explicit FilterTypeSelectCanvas(
        QWidget* master, bool show_action_button = true,
        const std::optional<std::string>& action_button_label = std::nullopt);

    // Log Y from the log flag of the chosen type's parameter 1, Log X from
    // that of its parameter 2. Throws std::out_of_range when no known type is
    // chosen.
    void filter_type_set_log_check_from_selected();
    // Replaces each command given: the choice's handler, Log X's, Log Y's and
    // the action button's; an empty one leaves its command unchanged.
    void configure_callbacks(Callback filter_type_change_callback = {},
                             Callback log_x_callback = {}, Callback log_y_callback = {},
                             Callback action_button_callback = {});
    // Makes the names the choice's list; none changes nothing. The choice is
    // kept when it is still listed.
    void update_list_items(const std::optional<std::vector<std::string>>& filter_type_list);
    // The chosen type's parameter 1 and 2 attributes, then Log X, then Log Y.
    // Throws std::out_of_range when no known type is chosen.
    Par12LogXY get_par12_logxy_tuple() const;
    // Fluorescence mode: every type, "FL1 Brightness", Log Y on, Log X off;
    // otherwise the VUZU types, "VUZU Transit time", both boxes off.
    void configure_fluor_mode(bool fluor_mode);

    QLabel* filter_type_label = nullptr;
    QComboBox* filter_type_combo_box = nullptr;

  private:
    Callback filter_type_change_handler_;
};

}  // namespace vantorel::view
