// Calibration states (named sets of the six refine factors of a mold, table
// mold_refine_states of the main database) for the Manual Scaling section of
// the Quantification page: the New entries' validation and the buttons that
// follow it, "Load..." (a stored state into the New entries, exactly),
// "Save Stored State" (the active record's stored factors under a name, for
// its mold) and the Entire State pair (all six New values copied through the
// window's copyScaling). Stand-alone analysis window only.
//
// Validation judges every change of an entry's text, typed or made by the
// program: empty text is kept and leaves the row unusable; a number not below
// zero is kept and makes the row usable, except that a diameter,
// concentration or ERF factor of 0 is kept while typing but leaves the row
// unusable (the linearizer offset may be 0); anything else is refused and the
// entry keeps its previous text. Row buttons change through the task queue,
// the Entire State pair at once.
//
// Every write runs in one transaction; a failed one is rolled back and
// reported in the box "Database Error" ("Could not store the calibration
// state: " and the reason); the connection stays usable.
#pragma once

#include "models/models.h"
#include "vantorel/task_queue.h"

#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace derazid {

class DataViewWindow;
class ManualScalingFrame;
class PopupDialog;
class SaveCalibrationPopupController;
class SelectMoldRefineStatesFrame;
class View;

class MoldRefineStatesController {
  public:
    static constexpr const char* kLoadPopupTitle = "Load Calibration State...";
    static constexpr const char* kSavePopupTitle = "Save Calibration";
    static constexpr const char* kDatabaseErrorTitle = "Database Error";
    static constexpr const char* kDatabaseErrorText = "Could not store the calibration state: ";

    // Entries' rows: diameter, concentration, linearizer, FL1, FL2, FL3.
    enum Row { ds = 0, cs = 1, lin = 2, fl1 = 3, fl2 = 4, fl3 = 5 };

    MoldRefineStatesController(DataViewWindow& controller, View& view,
                               vantorel::TaskQueue& task_queue, vantorel::TaskQueue& data_queue);
    ~MoldRefineStatesController();
    MoldRefineStatesController(const MoldRefineStatesController&) = delete;
    MoldRefineStatesController& operator=(const MoldRefineStatesController&) = delete;

    DataViewWindow& controller;
    View& view;
    vantorel::TaskQueue& task_queue;
    vantorel::TaskQueue& data_queue;
    QPointer<PopupDialog> load_refine_state_popup;
    QPointer<SelectMoldRefineStatesFrame> select_refine_states_frame;
    std::unique_ptr<SaveCalibrationPopupController> save_calibration_popup_controller;
    // The validity flags, one per row.
    std::array<std::optional<bool>, 6> validated{};
    // What the open (or last) load popup listed, in list order.
    std::vector<vantorel::models::MoldRefineState> mold_refine_states;

    // The rule for one row's proposed text: nothing when it is refused, else
    // the row's flag.
    static std::optional<bool> judge(int row, const QString& text);
    // Runs on every change of a row's text.
    void validate_entry(int row, const QString& text);
    // Each flag given that differs is stored and its row's buttons posted;
    // the Entire State pair follows all six at once.
    void _update_validated_refine_entries(const std::array<std::optional<bool>, 6>& flags = {});

    void load_preset_mold_refine_states_callback();
    void load_refine_state_callback();
    void refine_states_lbox_selection_change_callback();
    void populate_labels_with_refine_values(const vantorel::models::MoldRefineState& state);
    void save_refine_state_callback(const std::string& name);
    void apply_refine_state_to_selected_callback();
    void apply_refine_state_to_all_callback();
    void cancel_load_preset_mold_refine_state();

    ManualScalingFrame* frame() const;

  private:
    void _configure_ui();
    std::vector<QString> accepted_;
    std::vector<QMetaObject::Connection> connections_;
};

}  // namespace derazid
