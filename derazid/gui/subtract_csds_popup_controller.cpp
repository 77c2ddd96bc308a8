/*
 * Runs the form in which two records, A and B, are picked and passed on as a pair. get_frame
 * builds the form and wires its buttons and boxes to the methods here. populate_with_records then
 * fills the boxes and clears both choice flags, and the two selection handlers enable the action
 * buttons once both flags are set. Viewing and exporting first go through get_and_verify_records,
 * then hand the pair to the callbacks given to the constructor.
 */
#include "derazid/gui/subtract_csds_popup_controller.h"

#include "derazid/gui/data_view_window.h"
#include "derazid/view/subtract_csds_frame.h"
#include "vantorel/gui/guarded.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/view/util_tk.h"

#include <QComboBox>
#include <QPushButton>

namespace derazid {

using vantorel::view::WidgetState;

SubtractCsdsPopupController::SubtractCsdsPopupController(DataViewWindow& controller_,
                                                         QWidget* root_, std::string title_,
                                                         PairCallback export_cb,
                                                         PairCallback view_cb)
    : PopupController(&controller_, root_, std::move(title_), /*save_session_data=*/false),
      window(controller_),
      export_subtracted_callback(std::move(export_cb)),
      view_subtraction_callback(std::move(view_cb)) {}

vantorel::view::PopupFrameABC* SubtractCsdsPopupController::get_frame(const KwDict&) {
    auto* f = new SubtractCsdsFrame(
        popup(), [this] { export_subtracted_csds(); }, [this] { view_subtraction(); },
        [this] { cancel_button_callback(); },
        [this] { window.plot_CSD_options_callback([this] { view_subtraction(); }); });
    // activated fires when the user picks an item, even the one already shown, and not when code
    // changes the index. Filling the boxes therefore does not count as a choice.
    QObject::connect(f->datad_1_dropdown_box, &QComboBox::activated, f,
                     vantorel::gui::guarded([this](int) { box1_selection_change(); }));
    QObject::connect(f->datad_2_dropdown_box, &QComboBox::activated, f,
                     vantorel::gui::guarded([this](int) { box2_selection_change(); }));
    // The flags belong to the controller and not to the form, so without this reset a choice made
    // in an earlier form would count in the new one.
    box_1_selected = false;
    box_2_selected = false;
    for (QPushButton* b : {f->save_button, f->view_button, f->show_CSD_options_button})
        vantorel::view::set_widget_state(b, WidgetState::disabled);
    return f;
}

SubtractCsdsFrame* SubtractCsdsPopupController::subtraction_frame() const {
    // The cast is unchecked: it holds because get_frame builds a SubtractCsdsFrame. A null frame
    // stays null, which the callers test for.
    return static_cast<SubtractCsdsFrame*>(frame());
}

void SubtractCsdsPopupController::set_action_buttons(bool enabled) {
    SubtractCsdsFrame* f = subtraction_frame();
    if (!f) return;
    for (QPushButton* b : {f->save_button, f->view_button, f->show_CSD_options_button})
        vantorel::view::set_widget_state(b, enabled ? WidgetState::normal : WidgetState::disabled);
}

void SubtractCsdsPopupController::populate_with_records(
    const std::vector<vantorel::DataPtr>& loaded_data_list) {
    SubtractCsdsFrame* f = subtraction_frame();
    if (!f) return;
    f->populate_with_records(loaded_data_list);
    box_1_selected = false;
    box_2_selected = false;
    set_action_buttons(false);
}

std::optional<std::pair<vantorel::DataPtr, vantorel::DataPtr>>
SubtractCsdsPopupController::get_and_verify_records() {
    SubtractCsdsFrame* f = subtraction_frame();
    auto records = f ? f->records() : std::nullopt;
    // A missing form and a form without records end in the same message, so callers need only
    // return on an empty result.
    if (!records)
        vantorel::gui::app_prompts().show_error(kSubtractCsdsTitle, kChooseRecordsMessage);
    return records;
}

void SubtractCsdsPopupController::view_subtraction() {
    const auto records = get_and_verify_records();
    if (!records) return;
    // An empty callback is skipped, since calling an empty std::function would throw.
    if (view_subtraction_callback) view_subtraction_callback(records->first, records->second);
    bring_forward();
}

void SubtractCsdsPopupController::export_subtracted_csds() {
    const auto records = get_and_verify_records();
    if (!records) return;
    if (export_subtracted_callback) export_subtracted_callback(records->first, records->second);
}

void SubtractCsdsPopupController::box1_selection_change() {
    box_1_selected = true;
    // The handlers mirror each other, so the order of choice does not matter. With B picked first,
    // box_1_selected is still false and the buttons stay disabled; picking A then finds
    // box_2_selected true and enables them.
    if (box_2_selected) set_action_buttons(true);
}

void SubtractCsdsPopupController::box2_selection_change() {
    box_2_selected = true;
    if (box_1_selected) set_action_buttons(true);
}

}  // namespace derazid
