/*
 * Pairs two parameter choices with the log boxes of their axes: parameter 1 drives Log Y and
 * parameter 2 drives Log X. Each combo box is given the address of a handler member, so
 * configure_callbacks can swap what a choice does without touching the box. Names must be listed
 * before they can be chosen, which is why configure_fluor_mode updates both lists before it
 * applies its preset.
 */
#include "vantorel/view/peak_parameters_select_canvas.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>

namespace vantorel::view {

namespace {

// Case-sensitive substring test: "FL1 Brightness" matches, while "FL3 Int" and an empty name do
// not.
bool is_brightness(const std::string& name) {
    return name.find("Brightness") != std::string::npos;
}

}  // namespace

PeakParametersSelectCanvas::PeakParametersSelectCanvas(
    QWidget* master, bool show_action_button, const std::optional<std::string>& action_button_label)
    : AxisSelectCanvas(master, show_action_button, action_button_label),
      par1_change_handler_([this] { par1_set_log_check_from_selected(); }),
      par2_change_handler_([this] { par2_set_log_check_from_selected(); }) {
    y_label = new QLabel(QStringLiteral("Parameter 1 (Y):"), this);
    // The handler members are initialised before this body runs, so the pointers passed here and
    // for parameter 2 refer to finished functions.
    par1_combo_box = make_combo_box(&par1_change_handler_);
    x_label = new QLabel(QStringLiteral("Parameter 2 (X):"), this);
    par2_combo_box = make_combo_box(&par2_change_handler_);
    grid_->addWidget(y_label, 0, 0);
    grid_->addWidget(par1_combo_box, 0, 1);
    grid_->addWidget(x_label, 1, 0);
    grid_->addWidget(par2_combo_box, 1, 1);
}

void PeakParametersSelectCanvas::par1_set_log_check_from_selected() {
    log_y_check->setChecked(is_brightness(chosen(par1_combo_box)));
}

void PeakParametersSelectCanvas::par2_set_log_check_from_selected() {
    log_x_check->setChecked(is_brightness(chosen(par2_combo_box)));
}

void PeakParametersSelectCanvas::configure_callbacks(Callback par1_change_callback,
                                                     Callback par2_change_callback,
                                                     Callback log_x_callback,
                                                     Callback log_y_callback,
                                                     Callback action_button_callback) {
    // Assigning to the member keeps its address, which the combo box was given. A replacement also
    // ends the automatic log tick for that axis, unless it calls the matching set_log_check method
    // itself.
    if (par1_change_callback) par1_change_handler_ = std::move(par1_change_callback);
    if (par2_change_callback) par2_change_handler_ = std::move(par2_change_callback);
    configure_log_and_action_callbacks(std::move(log_x_callback), std::move(log_y_callback),
                                       std::move(action_button_callback));
}

void PeakParametersSelectCanvas::update_list_items(
    const std::optional<std::vector<std::string>>& par1_list,
    const std::optional<std::vector<std::string>>& par2_list) {
    // An absent list leaves its box alone, while a present but empty one is still handed on.
    if (par1_list) set_combo_items(par1_combo_box, *par1_list);
    if (par2_list) set_combo_items(par2_combo_box, *par2_list);
}

PeakParametersSelectCanvas::Par12LogXY PeakParametersSelectCanvas::get_par12_logxy_tuple() const {
    return {chosen(par1_combo_box), chosen(par2_combo_box), log_x_check_var(), log_y_check_var()};
}

void PeakParametersSelectCanvas::configure_fluor_mode(bool fluor_mode,
                                                      const std::vector<std::string>& par1_list,
                                                      const std::vector<std::string>& par2_list) {
    update_list_items(par1_list, par2_list);
    if (fluor_mode) {
        choose(par2_combo_box, "VUZU Diameter");
        // Set after the choice, so that the preset wins over whatever the choice's handler did to
        // the box.
        log_x_check->setChecked(false);
        choose(par1_combo_box, "FL1 Brightness");
        log_y_check->setChecked(true);
    } else {
        choose(par2_combo_box, "VUZU Transit time");
        log_x_check->setChecked(false);
        choose(par1_combo_box, "VUZU Diameter");
        log_y_check->setChecked(false);
    }
}

}  // namespace vantorel::view
