// The "Compensation" page of the analysis program's main view (shown in
// fluorescence mode only): the "Apply Compensation" box, the matrix stored
// in the active record (display only) beside the new matrix (editable), the
// new matrix's validity and the actions column. The spill-matrix controller
// wires it; the page only lays it out and sets its cells' states.
//
// Its `labels` are the two name labels, which every refresh for another
// record empties; the controller's validation fills them again at the next
// write of a new-matrix cell. The grids and the actions keep their own
// widget lists.
#pragma once

#include "derazid/view/derazid_frame.h"
#include "derazid/view/spill_matrix_frame.h"

#include <QFrame>

class QCheckBox;
class QLabel;

namespace derazid {

class CompensationFrame : public QFrame, public DerazidFrame {
    Q_OBJECT
  public:
    static constexpr int kNameLabelWidth = 15;  // characters

    CompensationFrame(QWidget* view, QWidget* root, vantorel::gui::MainWindowBase* controller,
                      vantorel::TaskQueue& queue, vantorel::TaskQueue& dataQueue);

    QCheckBox* show_compensated_data_checkbutton = nullptr;
    QLabel* stored_s_matrix_name_label = nullptr;
    QLabel* new_s_matrix_name_label = nullptr;
    SpillMatrixFrame* spill_matrix_stored_frame = nullptr;
    SpillMatrixFrame* spill_matrix_new_frame = nullptr;
    QLabel* s_matrix_validated_label = nullptr;
    SpillMatrixActionsFrame* spill_matrix_actions_frame = nullptr;

    // What the spill-matrix controller drives.
    SpillMatrixPageWidgets spill_matrix_page();

    // Nothing for a raw record; otherwise the stored grid shows its matrix.
    void update_with_data(const vantorel::DataPtr& active_data,
                          const vantorel::VantorelDataList& loaded_data_list) override;
    // The name labels emptied at once; the stored grid back to the identity;
    // every cell of both grids disabled through the task queue (the new
    // grid keeps its values).
    void set_for_no_file(bool stats_processing_active = false) override;
    // The cells keep their states.
    void configure_for_raw_file(bool stats_processing_active = false) override;
    // The new grid's off-diagonal cells editable (through the task queue).
    void configure_for_stats_file(const std::string& file_type,
                                  bool stats_processing_active = false) override;
};

}  // namespace derazid
