// The chooser of the two event parameters of a scatter plot: "Parameter 1
// (Y):" with its read-only choice and "Log Y" in row 0, "Parameter 2 (X):"
// with its choice and "Log X" in row 1, and an optional action button
// (vantorel/view/axis_select_canvas.h). A user's choice of a parameter whose
// name contains "Brightness" ticks that axis's log box, any other name clears
// it, until configure_callbacks gives that choice another handler.
#pragma once

#include "vantorel/view/axis_select_canvas.h"

class QLabel;

namespace vantorel::view {

class PeakParametersSelectCanvas : public AxisSelectCanvas {
    Q_OBJECT
  public:
    // The two chosen parameter names (display names), then Log X, then Log Y.
    struct Par12LogXY {
        std::string par1;
        std::string par2;
        bool log_x = false;
        bool log_y = false;
    };

    explicit PeakParametersSelectCanvas(
        QWidget* master, bool show_action_button = true,
        const std::optional<std::string>& action_button_label = std::nullopt);

    void par1_set_log_check_from_selected();
    void par2_set_log_check_from_selected();
    // Replaces each command given; an empty one leaves its command unchanged.
    void configure_callbacks(Callback par1_change_callback = {}, Callback par2_change_callback = {},
                             Callback log_x_callback = {}, Callback log_y_callback = {},
                             Callback action_button_callback = {});
    // Sets each list given (a choice still listed is kept).
    void update_list_items(const std::optional<std::vector<std::string>>& par1_list = std::nullopt,
                           const std::optional<std::vector<std::string>>& par2_list = std::nullopt);
    Par12LogXY get_par12_logxy_tuple() const;
    // Sets both lists; fluorescence mode: parameter 2 "VUZU Diameter" with Log
    // X off, parameter 1 "FL1 Brightness" with Log Y on; otherwise parameter 2
    // "VUZU Transit time" with Log X off, parameter 1 "VUZU Diameter" with Log
    // Y off.
    void configure_fluor_mode(bool fluor_mode, const std::vector<std::string>& par1_list,
                              const std::vector<std::string>& par2_list);

    QLabel* y_label = nullptr;
    QComboBox* par1_combo_box = nullptr;
    QLabel* x_label = nullptr;
    QComboBox* par2_combo_box = nullptr;

  private:
    Callback par1_change_handler_;
    Callback par2_change_handler_;
};

}  // namespace vantorel::view
