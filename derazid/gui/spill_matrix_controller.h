// Fluorescence compensation: the analysis window's controller of its
// Compensation page and of the library of named spill matrices (table
// spill_matrices of the main database).
//
// It names the matrix typed into the page's new-matrix grid and the one
// stored in the active record ("Custom" when no library row holds exactly
// its nine values), says whether the new matrix is valid (every cell filled,
// condition number below 2^52) and enables "Apply to selected", "Apply to
// all" and "Save..." with it; it loads a library matrix into the new grid
// (the exact values behind the three-decimal cells), removes library rows,
// stores the active record's applied matrix under a name, and hands "apply"
// to the window's copy_spill_matrix. It owns the "Apply Compensation" flag
// that the plots read and, in back-end mode, the matrix given to every new
// live record.
//
// Active record: the window's active record and loaded list, or in back-end
// mode the back end's newest live record and its live list; either may be
// absent. In back-end mode "Apply to selected" is taken off the page.
//
// Every library write runs in one transaction; a failed one is rolled back,
// reported in the box "Database Error" ("Could not change the spill matrix
// library: " and the reason), and the library is read again. The built-in
// rows ("No Compensation", "FITC-PE-PECY5") are made at construction when no
// row has their name; a failure there is an "AA Error: " line.
//
// Everything runs on the GUI thread.
#pragma once

#include "derazid/view/spill_matrix_frame.h"
#include "models/models.h"
#include "vantorel/data.h"
#include "vantorel/task_queue.h"
#include "vantorel/view/bool_var.h"

#include <QMetaObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;

namespace derazid {

class DataViewWindow;
class PopupDialog;
class SaveSpillMatrixPopupController;
class SelectSpillMatrixFrame;

class SpillMatrixController {
  public:
    static constexpr const char* kLoadPopupTitle = "Load Spill Matrix...";
    static constexpr const char* kSavePopupTitle = "Save Spill Matrix";
    static constexpr const char* kCustomName = "Custom";
    static constexpr const char* kValidText = "Valid spill matrix";
    static constexpr const char* kInvalidText = "Invalid - Not invertible";
    static constexpr const char* kDatabaseErrorTitle = "Database Error";
    static constexpr const char* kDatabaseErrorText = "Could not change the spill matrix library: ";

    // `page`: the widgets driven (none: the library and the flags only, for a
    // window whose page is not built). Wires the page, reads the library,
    // then makes the built-in rows.
    SpillMatrixController(DataViewWindow& controller, std::optional<SpillMatrixPageWidgets> page,
                          vantorel::TaskQueue& task_queue, vantorel::TaskQueue& data_queue,
                          bool backend = false);
    ~SpillMatrixController();
    SpillMatrixController(const SpillMatrixController&) = delete;
    SpillMatrixController& operator=(const SpillMatrixController&) = delete;

    DataViewWindow& controller;
    vantorel::TaskQueue& task_queue;
    vantorel::TaskQueue& data_queue;
    const bool backend;
    // The open "Load Spill Matrix..." window and its content.
    QPointer<PopupDialog> load_spill_matrix_popup;
    QPointer<SelectSpillMatrixFrame> select_spill_matrix_frame;
    // The library as last read, in the database's order, and the names.
    std::vector<vantorel::models::SpillMatrix> active_spill_matrices;
    std::vector<std::string> display_names;
    // Behind every "Apply Compensation" box.
    vantorel::view::BoolVar show_compensated_data_bool_var{true};
    // What the back end gives every live record it loads.
    vantorel::Matrix3 back_end_stored_s_matrix = vantorel::Matrix3::Identity();
    std::unique_ptr<SaveSpillMatrixPopupController> save_spill_matrix_popup_controller;
    // Run after the user toggles the page's "Apply Compensation" box (the
    // window's replot of the compensated plots).
    std::function<void()> show_compensated_data_command;

    // The driven page and its widgets (nothing without a page).
    QPointer<QWidget> view_compensation_frame;
    QPointer<SpillMatrixActionsFrame> action_button_frame;
    QPointer<SpillMatrixFrame> spill_matrix_new_frame;
    QPointer<SpillMatrixFrame> spill_matrix_stored_frame;
    QPointer<QLabel> validated_label;
    QPointer<QLabel> stored_s_matrix_name_label;
    QPointer<QLabel> new_s_matrix_name_label;
    QPointer<QCheckBox> show_compensated_data_checkbutton;

    // The record the page acts on, and its list.
    vantorel::DataPtr active_data() const;
    const vantorel::VantorelDataList& active_data_list() const;

    // Names both matrices and sets the validity label and the three buttons;
    // runs on every write of a new-grid cell.
    void _validate_s_matrix_entry_command_callback();
    void _update_for_validated_spill_matrix(bool validated);
    // "Load...": opens the load popup unless one is open.
    void load_preset_spill_matrices_callback();
    // Popup "Load" and double click: the first selected row into the new
    // grid, the page refreshed from the active record, the popup closed.
    void load_spill_matrix_callback();
    // Popup "Remove": the first selected row deleted, without a question.
    void remove_spill_matrix_callback();
    void remove_spill_matrix(const std::string& s_matrix_name);
    // The save popup's name: the active record's applied matrix stored under
    // it (asking before a stored name is overwritten).
    void save_spill_matrix_callback(const std::string& name);
    void apply_spill_matrix_to_selected_callback();
    void apply_spill_matrix_to_all_callback();
    void cancel_load_preset_spill_matrices();
    void s_matrix_lbox_selection_change_callback();
    void populate_labels_with_s_matrix(const vantorel::models::SpillMatrix& db_s_matrix);
    vantorel::Matrix3 make_s_matrix_from_db_s_matrix(
        const vantorel::models::SpillMatrix& db_s_matrix) const;
    vantorel::models::SpillMatrix make_db_matrix_from_s_matrix(
        const std::string& name, const vantorel::Matrix3& s_matrix) const;
    void update_active_spill_matrices();
    void check_and_create_default_spill_matrices();

  private:
    void _configure_ui(const SpillMatrixPageWidgets& page);
    // The name of the first library row holding exactly these values, else
    // "Custom".
    std::string name_of(const vantorel::Matrix3& m);
    // The library row of the first selected line of the load popup's list.
    std::optional<vantorel::models::SpillMatrix> first_selected_row() const;
    void refresh_page_from_active_data();
    void report_failed_write(const std::exception& e);
    // update_active_spill_matrices; a failure is a console line.
    void reread_after_write();

    DerazidFrame* page_ = nullptr;
    std::vector<QMetaObject::Connection> connections_;
};

}  // namespace derazid
