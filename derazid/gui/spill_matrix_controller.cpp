/*
 * Connects the compensation page, the load and save popups and the spill matrix library in the
 * database. A write to a cell of the new grid leads to validation, which renames the matrices and
 * switches the buttons; a library change goes to the database first and is then read back into
 * active_spill_matrices and display_names, from which the load popup is filled. Page, frames and
 * popup are held through QPointer and tested before use, since any of them may be absent or
 * already destroyed. Handlers capture the controller itself, so the destructor has to cut them
 * off.
 */
#include "derazid/gui/spill_matrix_controller.h"

#include "derazid/controller/back_end/back_end_controller.h"
#include "derazid/controller/spill_matrix_library.h"
#include "derazid/gui/data_view_window.h"
#include "derazid/gui/popup_controller.h"
#include "derazid/gui/save_spill_matrix_popup_controller.h"
#include "derazid/view/select_spill_matrix_frame.h"
#include "vantorel/gui/guarded.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/console.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPushButton>

namespace derazid {

namespace console = vantorel::console;
using vantorel::Matrix3;
using vantorel::models::SpillMatrix;
using vantorel::view::ExactValueEntry;

namespace {

// The sender is also the context object, so a connection ends with its widget but not with this
// controller. Callers whose widget can outlive the controller must keep the returned connection
// for the destructor. The inner lambda takes no arguments, which lets one helper serve signals
// with different parameters, such as clicked(bool).
template <class Sender, class Signal, class Fn>
QMetaObject::Connection wire(Sender* sender, Signal signal, Fn fn) {
    return QObject::connect(sender, signal, sender,
                            [fn = std::move(fn)]() mutable { vantorel::gui::run_guarded(fn); });
}

// Static, because active_data_list returns a reference that must stay valid after the call.
const vantorel::VantorelDataList& empty_list() {
    static const vantorel::VantorelDataList list;
    return list;
}

}  // namespace

// The page is wired before the library is first read into the lists. That works because validation
// names matrices by asking the database directly, not through active_spill_matrices. The first
// read also fills the lists in case making the built-in rows fails.
SpillMatrixController::SpillMatrixController(DataViewWindow& controller_,
                                             std::optional<SpillMatrixPageWidgets> page,
                                             vantorel::TaskQueue& task_queue_,
                                             vantorel::TaskQueue& data_queue_, bool backend_)
    : controller(controller_), task_queue(task_queue_), data_queue(data_queue_), backend(backend_) {
    save_spill_matrix_popup_controller = std::make_unique<SaveSpillMatrixPopupController>(
        &controller, controller.root(), kSavePopupTitle,
        [this](const std::string& name) { save_spill_matrix_callback(name); },
        active_spill_matrices);
    if (page) _configure_ui(*page);
    reread_after_write();
    check_and_create_default_spill_matrices();
}

SpillMatrixController::~SpillMatrixController() {
    // The page's widgets may live longer than this object, and their handlers hold this.
    // Disconnecting one whose widget is already gone does nothing.
    for (const auto& c : connections_)
        QObject::disconnect(c);
    // The popup's handlers aren't in connections_; deleting the popup takes their senders with it.
    // A pointer that is already null is fine here.
    delete load_spill_matrix_popup.data();
}

vantorel::DataPtr SpillMatrixController::active_data() const {
    if (backend) {
        // The back end is looked up on every call, as it may be absent; callers must expect a null
        // record.
        const BackEndController* b = controller.back_end_controller();
        return b ? b->active_stats_single : nullptr;
    }
    return controller.active_data();
}

const vantorel::VantorelDataList& SpillMatrixController::active_data_list() const {
    if (backend) {
        const BackEndController* b = controller.back_end_controller();
        return b ? b->active_stats_list : empty_list();
    }
    return controller.loaded_data_list();
}

// ---- wiring ---------------------------------------------------------------------------

void SpillMatrixController::_configure_ui(const SpillMatrixPageWidgets& page) {
    // page_ is a raw pointer that can't tell when the page is destroyed. The same object is
    // therefore also tracked as a QWidget in the QPointer on the next line, and
    // refresh_page_from_active_data tests both.
    page_ = page.page;
    view_compensation_frame = dynamic_cast<QWidget*>(page.page);
    action_button_frame = page.spill_matrix_actions_frame;
    spill_matrix_new_frame = page.spill_matrix_new_frame;
    spill_matrix_stored_frame = page.spill_matrix_stored_frame;
    validated_label = page.s_matrix_validated_label;
    stored_s_matrix_name_label = page.stored_s_matrix_name_label;
    new_s_matrix_name_label = page.new_s_matrix_name_label;
    show_compensated_data_checkbutton = page.show_compensated_data_checkbutton;

    if (show_compensated_data_checkbutton) {
        show_compensated_data_bool_var.bind(show_compensated_data_checkbutton);
        // clicked is emitted for a press by the user and not for setChecked, so setting the flag
        // from code doesn't run the replot command.
        connections_.push_back(
            wire(show_compensated_data_checkbutton.data(), &QCheckBox::clicked, [this] {
                if (show_compensated_data_command) show_compensated_data_command();
            }));
    }
    if (SpillMatrixActionsFrame* a = action_button_frame) {
        // The button is still connected here and disabled below, so the frame has to keep the
        // object after taking it off the page.
        if (backend) a->remove_apply_to_selected();
        connections_.push_back(wire(a->load_spill_matrix_button, &QPushButton::clicked,
                                    [this] { load_preset_spill_matrices_callback(); }));
        connections_.push_back(wire(a->save_spill_matrix_button, &QPushButton::clicked,
                                    [this] { save_spill_matrix_popup_controller->open_popup(); }));
        connections_.push_back(wire(a->apply_spill_matrix_to_selected_button, &QPushButton::clicked,
                                    [this] { apply_spill_matrix_to_selected_callback(); }));
        connections_.push_back(wire(a->apply_spill_matrix_to_all_button, &QPushButton::clicked,
                                    [this] { apply_spill_matrix_to_all_callback(); }));
    }
    if (SpillMatrixFrame* grid = spill_matrix_new_frame)
        for (ExactValueEntry* cell : grid->spill_matrix_entries)
            connections_.push_back(wire(cell, &ExactValueEntry::written,
                                        [this] { _validate_s_matrix_entry_command_callback(); }));

    // Sets the names, the label and all three buttons from the grid's present content. The two
    // apply buttons are then switched off again and stay so until a validation enables them, for
    // instance after a write to a cell; "Save..." keeps the state that validation gave it.
    _validate_s_matrix_entry_command_callback();
    if (SpillMatrixActionsFrame* a = action_button_frame) {
        a->apply_spill_matrix_to_selected_button->setEnabled(false);
        a->apply_spill_matrix_to_all_button->setEnabled(false);
    }
}

// ---- validation and naming ------------------------------------------------------------

std::string SpillMatrixController::name_of(const Matrix3& m) {
    // A match whose name is null in the database counts as unnamed. With several matches the first
    // row returned decides, even if a later one has a name.
    const std::vector<SpillMatrix> rows = controller.db_controller().get_matching_spill_matrices(m);
    if (rows.empty() || !rows.front().name) return kCustomName;
    return *rows.front().name;
}

void SpillMatrixController::_validate_s_matrix_entry_command_callback() {
    // Without a record, or when the record has no stored matrix, the label keeps its last text.
    if (const vantorel::DataPtr record = active_data(); record && stored_s_matrix_name_label)
        if (const Matrix3* stored = record->matrix(vantorel::keys::fl_s_matrix))
            stored_s_matrix_name_label->setText(QString::fromStdString(name_of(*stored)));
    if (!spill_matrix_new_frame) return;
    // No value comes back when the grid can't give a full matrix; the new matrix is then called
    // "Custom" without asking the database.
    const std::optional<Matrix3> m = spill_matrix_new_frame->get_spill_matrix_values_from_entries();
    if (new_s_matrix_name_label)
        new_s_matrix_name_label->setText(QString::fromStdString(m ? name_of(*m) : kCustomName));
    _update_for_validated_spill_matrix(spill_matrix_new_frame->check_invertible());
}

void SpillMatrixController::_update_for_validated_spill_matrix(bool validated) {
    // The label and the buttons are tested separately, since a page may supply one without the
    // other.
    if (validated_label)
        validated_label->setText(QString::fromUtf8(validated ? kValidText : kInvalidText));
    if (SpillMatrixActionsFrame* a = action_button_frame) {
        a->apply_spill_matrix_to_all_button->setEnabled(validated);
        a->apply_spill_matrix_to_selected_button->setEnabled(validated);
        a->save_spill_matrix_button->setEnabled(validated);
    }
}

// ---- the load popup ---------------------------------------------------------------------

void SpillMatrixController::load_preset_spill_matrices_callback() {
    // A second popup would overwrite the pointers to the first, whose handlers would then act on
    // the wrong frame.
    if (load_spill_matrix_popup) return;
    auto* popup = PopupDialog::make_white(controller.root(), QString::fromUtf8(kLoadPopupTitle),
                                          [this] { cancel_load_preset_spill_matrices(); });
    load_spill_matrix_popup = popup;

    auto* frame = new SelectSpillMatrixFrame(view_compensation_frame, popup, &controller,
                                             task_queue, data_queue);
    popup->grid()->addWidget(frame, 0, 0);
    select_spill_matrix_frame = frame;

    // Read afresh before the list is filled, so the popup shows the rows as they are in the
    // database now. The names must be current too, because a selected line is later looked up by
    // its text.
    update_active_spill_matrices();
    frame->update_listbox(display_names);
    // The connections from here on aren't stored: their senders sit inside the popup and go with
    // it.
    wire(frame->lbox, &QListWidget::itemSelectionChanged,
         [this] { s_matrix_lbox_selection_change_callback(); });
    wire(frame->lbox, &QListWidget::itemDoubleClicked, [this] { load_spill_matrix_callback(); });
    wire(frame->load_spill_matrix_button, &QPushButton::clicked,
         [this] { load_spill_matrix_callback(); });
    wire(frame->remove_spill_matrix_button, &QPushButton::clicked,
         [this] { remove_spill_matrix_callback(); });
    wire(frame->cancel_load_spill_matrix_button, &QPushButton::clicked,
         [this] { cancel_load_preset_spill_matrices(); });

    popup->present();
}

void SpillMatrixController::cancel_load_preset_spill_matrices() {
    // The members are cleared before the popup is dismissed, so if closing it calls this method
    // again, the second call finds nothing to do. The local QPointer keeps the window reachable
    // until then.
    QPointer<PopupDialog> popup = load_spill_matrix_popup;
    load_spill_matrix_popup = nullptr;
    select_spill_matrix_frame = nullptr;
    if (popup) popup->dismiss();
}

// Goes from list line to library row by name, not by index. A row with a null name is listed as an
// empty line but matches no text, so it gives nullopt; of two rows with equal names the first is
// returned. The result is a copy and stays valid when the library is read again.
std::optional<SpillMatrix> SpillMatrixController::first_selected_row() const {
    if (!select_spill_matrix_frame) return std::nullopt;
    const std::vector<int> selection = select_spill_matrix_frame->curselection();
    if (selection.empty()) return std::nullopt;
    const QListWidgetItem* item = select_spill_matrix_frame->lbox->item(selection.front());
    if (!item) return std::nullopt;
    const std::string name = item->text().toStdString();
    for (const SpillMatrix& row : active_spill_matrices)
        if (row.name == name) return row;
    return std::nullopt;
}

void SpillMatrixController::s_matrix_lbox_selection_change_callback() {
    if (const std::optional<SpillMatrix> row = first_selected_row())
        populate_labels_with_s_matrix(*row);
}

void SpillMatrixController::populate_labels_with_s_matrix(const SpillMatrix& db_s_matrix) {
    // A selection change can arrive while the popup is being closed, after its pointers were
    // cleared.
    if (!load_spill_matrix_popup || !select_spill_matrix_frame) return;
    select_spill_matrix_frame->spill_matrix_pop_up_display_frame->populate_spill_matrix(
        make_s_matrix_from_db_s_matrix(db_s_matrix));
}

void SpillMatrixController::load_spill_matrix_callback() {
    const std::optional<SpillMatrix> row = first_selected_row();
    if (!row) return;
    // The grid is filled before the refresh and the popup closes last, because the selection is
    // read from its list. With no usable selection the popup simply stays open.
    if (spill_matrix_new_frame)
        spill_matrix_new_frame->populate_spill_matrix(make_s_matrix_from_db_s_matrix(*row));
    refresh_page_from_active_data();
    cancel_load_preset_spill_matrices();
}

void SpillMatrixController::remove_spill_matrix_callback() {
    if (!select_spill_matrix_frame) return;
    const std::vector<int> selection = select_spill_matrix_frame->curselection();
    if (selection.empty()) return;
    const QListWidgetItem* item = select_spill_matrix_frame->lbox->item(selection.front());
    if (!item) return;
    // Passes the line's text straight on without looking it up in active_spill_matrices, so the
    // database decides what it matches.
    remove_spill_matrix(item->text().toStdString());
}

void SpillMatrixController::remove_spill_matrix(const std::string& s_matrix_name) {
    // Runs to the end even after a failure: the error is shown first, then the lists and the open
    // popup are brought back to what the database holds.
    try {
        derazid::remove_spill_matrix(controller.db_controller(), s_matrix_name);
    } catch (const std::exception& e) {
        report_failed_write(e);
    }
    reread_after_write();
    if (select_spill_matrix_frame) select_spill_matrix_frame->update_listbox(display_names);
}

// ---- saving and applying ------------------------------------------------------------------

void SpillMatrixController::save_spill_matrix_callback(const std::string& name) {
    // What gets stored comes from the active record and not from the new grid; without a record or
    // an applied matrix nothing happens, not even a message.
    const vantorel::DataPtr record = active_data();
    if (!record) return;
    const Matrix3* applied = record->matrix(vantorel::keys::fl_s_matrix);
    if (!applied) return;
    // A copy: the question below runs the event loop.
    const Matrix3 s_matrix = *applied;
    vantorel::VtDBController& db = controller.db_controller();
    // No matrix is given, so rows match by name alone, whatever values they hold.
    const std::vector<SpillMatrix> same_name = db.get_matching_spill_matrices(std::nullopt, name);
    try {
        if (!same_name.empty()) {
            // Answering no leaves before any write, so neither the library nor the page needs to
            // be read again.
            if (!vantorel::gui::app_prompts().ask_yes_no(
                    "Overwrite Existing?",
                    "A record with this name already exists. Do you want to overwrite it?"))
                return;
            // The existing row is changed through its id, which keeps the name from appearing
            // twice. If several rows already share it, only the first is overwritten.
            overwrite_spill_matrix(db, same_name.front().id, s_matrix);
        } else {
            add_spill_matrix(db, make_db_matrix_from_s_matrix(name, s_matrix));
        }
    } catch (const std::exception& e) {
        report_failed_write(e);
        // Even a failed write is followed by a new read, but the page is refreshed on success
        // alone.
        reread_after_write();
        return;
    }
    reread_after_write();
    refresh_page_from_active_data();
}

void SpillMatrixController::apply_spill_matrix_to_selected_callback() {
    // The flag picks the target: false for the selected records, true for all of them.
    controller.copy_spill_matrix(false);
}

void SpillMatrixController::apply_spill_matrix_to_all_callback() {
    controller.copy_spill_matrix(true);
}

void SpillMatrixController::refresh_page_from_active_data() {
    const vantorel::DataPtr record = active_data();
    // Without a record the page keeps what it last showed.
    if (record && page_ && view_compensation_frame)
        page_->update_with_data(record, active_data_list());
}

void SpillMatrixController::report_failed_write(const std::exception& e) {
    // The same text goes to the console and to the box, so the reason remains readable after the
    // box is closed.
    console::aa_error(std::string(kDatabaseErrorText) + e.what());
    vantorel::gui::app_prompts().show_error(kDatabaseErrorTitle,
                                            std::string(kDatabaseErrorText) + e.what());
}

// ---- the library ------------------------------------------------------------------------------

Matrix3 SpillMatrixController::make_s_matrix_from_db_s_matrix(
    const SpillMatrix& db_s_matrix) const {
    return derazid::make_s_matrix_from_db_s_matrix(db_s_matrix);
}

SpillMatrix SpillMatrixController::make_db_matrix_from_s_matrix(const std::string& name,
                                                                const Matrix3& s_matrix) const {
    return derazid::make_db_matrix_from_s_matrix(name, s_matrix);
}

void SpillMatrixController::update_active_spill_matrices() {
    // Both lists are built in locals and moved into place at the end. If the query throws, the old
    // lists stay intact and still agree with each other: display_names[i] is the name of
    // active_spill_matrices[i], or an empty string when that name is null.
    std::vector<SpillMatrix> rows = controller.db_controller().get_all_spill_matrices();
    std::vector<std::string> names;
    names.reserve(rows.size());
    for (const SpillMatrix& row : rows)
        names.push_back(row.name.value_or(""));
    active_spill_matrices = std::move(rows);
    display_names = std::move(names);
}

void SpillMatrixController::check_and_create_default_spill_matrices() {
    // Called from the constructor, so a database failure is written to the console and the window
    // can still open. The read that follows runs either way and picks up any rows that were made.
    try {
        create_default_spill_matrices(controller.db_controller());
    } catch (const std::exception& e) {
        console::aa_error(std::string("Could not make the built-in spill matrices: ") + e.what());
    }
    reread_after_write();
}

void SpillMatrixController::reread_after_write() {
    // Keeps the exception here so that the constructor and the error paths above can go on; after
    // a failure the previously read lists remain in use.
    try {
        update_active_spill_matrices();
    } catch (const std::exception& e) {
        console::aa_error(std::string("Could not read the spill matrix library: ") + e.what());
    }
}

}  // namespace derazid
