/*
 * Turns the name chosen in a combo box into a row of the filter type table, and that row into two
 * event attributes and their default log scales. The name is the only link: each use looks it up
 * again, so a list holding a name the table lacks is accepted and throws only when the type is
 * needed. The log boxes, the action button and the combo box helpers come from AxisSelectCanvas.
 */
#include "vantorel/view/filter_type_select_canvas.h"

#include "derazid/constants.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>

#include <stdexcept>

namespace vantorel::view {

namespace constants = derazid::constants;

namespace {

// Returns a reference into the constant table, so callers may keep views of its strings. An empty
// name, as when nothing is chosen, gets its own message.
const constants::FilterType& filter_type_named(const std::string& name) {
    for (const auto& t : constants::FILTER_TYPES_ALL)
        if (t.label == name) return t;
    throw std::out_of_range(name.empty() ? std::string("No filter type is chosen")
                                         : "Unknown filter type: " + name);
}

bool default_log_axis(std::string_view attribute) {
    const auto row = constants::get_peak_parameter_tuple_from_par(attribute);
    if (!row) throw std::out_of_range("Unknown peak parameter: " + std::string(attribute));
    return row->log_axis;
}

// Works for any table whose rows have a `label`, and keeps the table's order in the list.
template <class Table>
std::vector<std::string> labels_of(const Table& table) {
    std::vector<std::string> out;
    for (const auto& row : table)
        out.emplace_back(row.label);
    return out;
}

}  // namespace

FilterTypeSelectCanvas::FilterTypeSelectCanvas(
    QWidget* master, bool show_action_button, const std::optional<std::string>& action_button_label)
    : AxisSelectCanvas(master, show_action_button, action_button_label),
      filter_type_change_handler_([this] { filter_type_set_log_check_from_selected(); }) {
    filter_type_label = new QLabel(QStringLiteral("Filter Type:"), this);
    grid_->addWidget(filter_type_label, 0, 0, 2, 1);
    // The box is given the address of the handler member, not a copy, so configure_callbacks can
    // replace the handler by plain assignment.
    filter_type_combo_box = make_combo_box(&filter_type_change_handler_);
    grid_->addWidget(filter_type_combo_box, 0, 1, 2, 1);
}

void FilterTypeSelectCanvas::filter_type_set_log_check_from_selected() {
    const auto& type = filter_type_named(chosen(filter_type_combo_box));
    // Parameter 1 belongs to the Y axis and parameter 2 to X; swapping them would tick the wrong
    // box for a type such as "FL1 Brightness", where only Log Y is on.
    log_y_check->setChecked(default_log_axis(type.par_1));
    log_x_check->setChecked(default_log_axis(type.par_2));
}

void FilterTypeSelectCanvas::configure_callbacks(Callback filter_type_change_callback,
                                                 Callback log_x_callback, Callback log_y_callback,
                                                 Callback action_button_callback) {
    if (filter_type_change_callback)
        filter_type_change_handler_ = std::move(filter_type_change_callback);
    configure_log_and_action_callbacks(std::move(log_x_callback), std::move(log_y_callback),
                                       std::move(action_button_callback));
}

void FilterTypeSelectCanvas::update_list_items(
    const std::optional<std::vector<std::string>>& filter_type_list) {
    if (filter_type_list) set_combo_items(filter_type_combo_box, *filter_type_list);
}

FilterTypeSelectCanvas::Par12LogXY FilterTypeSelectCanvas::get_par12_logxy_tuple() const {
    const auto& type = filter_type_named(chosen(filter_type_combo_box));
    // The order follows the fields of Par12LogXY, Log X before Log Y, although the two parameters
    // go Y first.
    return {std::string(type.par_1), std::string(type.par_2), log_x_check_var(), log_y_check_var()};
}

void FilterTypeSelectCanvas::configure_fluor_mode(bool fluor_mode) {
    if (fluor_mode) {
        set_combo_items(filter_type_combo_box, labels_of(constants::FILTER_TYPES_ALL));
        // The list must be filled before the choice is made from it. The boxes are then set
        // outright, so the preset does not depend on which handler the choice has.
        choose(filter_type_combo_box, "FL1 Brightness");
        log_y_check->setChecked(true);
        log_x_check->setChecked(false);
    } else {
        set_combo_items(filter_type_combo_box, labels_of(constants::FILTER_TYPES_VUZU));
        choose(filter_type_combo_box, "VUZU Transit time");
        log_y_check->setChecked(false);
        log_x_check->setChecked(false);
    }
}

}  // namespace vantorel::view
