// The 3 x 3 spill-matrix grid and the column of actions beside it, shared by
// the main view's Compensation page, the "Load Spill Matrix..." popup and the
// live engine's Compensation page. Both are passive: the spill-matrix
// controller wires their cells and buttons and sets the buttons' states.
//
// SpillMatrixFrame: "Channel" over the columns 1 to 3, "Dye" beside the rows
// 1 to 3, one entry per element S[i][j] (the fraction of dye i+1's signal
// read in channel j+1). A matrix written by the program shows three decimals
// and each cell keeps the exact value behind them until it is edited
// (vantorel::view::ExactValueEntry), so reading the grid back gives the
// matrix written. Typed text must read as a number not below zero (or be
// empty); the program's own values are not checked. The diagonal cells are
// never editable. Each cell's written() signal fires on every write, typed
// or the program's: that is where the controller's validation hangs.
//
// SpillMatrixActionsFrame: "Apply to selected", "Apply to all", "Save..."
// (placed only below access level 2) and "Load...", in one column. The
// buttons are in none of the frame's widget lists, so page-wide enabling
// and disabling never reaches them.
#pragma once

#include "derazid/view/derazid_frame.h"
#include "vantorel/data.h"
#include "vantorel/view/exact_value_entry.h"

#include <QFrame>

#include <array>
#include <optional>
#include <vector>

class QGridLayout;
class QPushButton;

namespace derazid {

class SpillMatrixFrame : public QFrame, public DerazidFrame {
    Q_OBJECT
  public:
    static constexpr int kCellWidth = 7;  // characters
    static constexpr int kHoverDelayMs = 500;

    // `controller` is the analysis window. A grid that is not editable
    // disables every cell through the task queue.
    SpillMatrixFrame(QWidget* view, QWidget* root, vantorel::gui::MainWindowBase* controller,
                     vantorel::TaskQueue& queue, vantorel::TaskQueue& dataQueue,
                     bool editable = true);

    // The nine cells, row-major (index 3i + j); the same widgets are the
    // frame's `entries`.
    std::array<vantorel::view::ExactValueEntry*, 9> spill_matrix_entries{};
    // "Dye", the vertical separator and the three dye numbers.
    std::vector<QPointer<QWidget>> lhs_labels;
    // The diagonal cells (0, 4, 8).
    vantorel::view::ExceptionList always_off_entries;
    bool editable;

    // Takes the row labels out of the layout.
    void configure_no_row_labels();
    // Nine elements, row-major, each cell to three decimals; any other count
    // leaves the cells as they are.
    void populate_spill_matrix(const std::vector<double>& new_spill_matrix);
    void populate_spill_matrix(const vantorel::Matrix3& new_spill_matrix);
    // Nothing when a cell is empty (or holds no number); otherwise the cells'
    // values, the exact ones the program wrote where no one has edited.
    std::optional<vantorel::Matrix3> get_spill_matrix_values_from_entries() const;
    // False when a cell is empty; otherwise whether the matrix's condition
    // number is below 2^52.
    bool check_invertible() const;

    // The record's fl_s_matrix when it holds one.
    void update_with_data(const vantorel::DataPtr& active_data,
                          const vantorel::VantorelDataList& loaded_data_list) override;
    // Editable grid: every cell but the diagonal enabled through the task
    // queue; display-only grid: nothing.
    void configure_for_stats_file(const std::string& file_type,
                                  bool stats_processing_active = false) override;
    // Display-only grid: the identity shown. Then every cell disabled through
    // the task queue (values kept).
    void set_for_no_file(bool stats_processing_active = false) override;

  private:
    QGridLayout* grid_ = nullptr;
};

class SpillMatrixActionsFrame : public QFrame, public DerazidFrame {
    Q_OBJECT
  public:
    static constexpr int BUTTON_WIDTH = 15;  // characters
    static constexpr int kHoverDelayMs = 500;

    // "Save..." is placed only when the controller's (the analysis window's)
    // access level is below 2.
    SpillMatrixActionsFrame(QWidget* view, QWidget* root, vantorel::gui::MainWindowBase* controller,
                            vantorel::TaskQueue& queue, vantorel::TaskQueue& dataQueue);

    QPushButton* apply_spill_matrix_to_selected_button = nullptr;
    QPushButton* apply_spill_matrix_to_all_button = nullptr;
    QPushButton* save_spill_matrix_button = nullptr;
    QPushButton* load_spill_matrix_button = nullptr;

    // Takes "Apply to selected" out of the layout (the live engine's page
    // offers only "Apply to all").
    void remove_apply_to_selected();

  private:
    QGridLayout* grid_ = nullptr;
};

// Whether the widget has a place in its parent's layout.
bool placed_in_layout(const QWidget* w);

}  // namespace derazid

class QCheckBox;
class QLabel;

namespace derazid {

// The widgets of a compensation page that the spill-matrix controller
// drives: the main view's Compensation page and the live engine's offer the
// same. `page` is refreshed from the active record after a load or a save
// (its update_with_data shows the record's matrix in the stored grid).
struct SpillMatrixPageWidgets {
    DerazidFrame* page = nullptr;
    QCheckBox* show_compensated_data_checkbutton = nullptr;
    QLabel* new_s_matrix_name_label = nullptr;
    SpillMatrixFrame* spill_matrix_new_frame = nullptr;
    QLabel* s_matrix_validated_label = nullptr;
    SpillMatrixActionsFrame* spill_matrix_actions_frame = nullptr;
    QLabel* stored_s_matrix_name_label = nullptr;
    SpillMatrixFrame* spill_matrix_stored_frame = nullptr;
};

// The widgets of a page that holds them under these names.
template <class Page>
SpillMatrixPageWidgets spill_matrix_page_of(Page* p) {
    SpillMatrixPageWidgets w;
    w.page = p;
    w.show_compensated_data_checkbutton = p->show_compensated_data_checkbutton;
    w.new_s_matrix_name_label = p->new_s_matrix_name_label;
    w.spill_matrix_new_frame = p->spill_matrix_new_frame;
    w.s_matrix_validated_label = p->s_matrix_validated_label;
    w.spill_matrix_actions_frame = p->spill_matrix_actions_frame;
    w.stored_s_matrix_name_label = p->stored_s_matrix_name_label;
    w.spill_matrix_stored_frame = p->spill_matrix_stored_frame;
    return w;
}

}  // namespace derazid
