// The content of the "Load Spill Matrix..." popup: the library's names (several
// may be selected), the matrix of the selection in a display-only grid, and
// "Load", "Remove" (placed only below access level 2) and "Cancel". The
// spill-matrix controller fills the list and wires the list and the buttons.
#pragma once

#include "derazid/view/derazid_frame.h"
#include "derazid/view/spill_matrix_frame.h"

#include <QGroupBox>

#include <string>
#include <vector>

class QListWidget;
class QPushButton;

namespace derazid {

class SelectSpillMatrixFrame : public QGroupBox, public DerazidFrame {
    Q_OBJECT
  public:
    static constexpr int kListRows = 11;
    static constexpr int kListWidth = 50;  // characters

    // `controller` is the analysis window (its access level decides whether
    // "Remove" is placed).
    SelectSpillMatrixFrame(QWidget* view, QWidget* root, vantorel::gui::MainWindowBase* controller,
                           vantorel::TaskQueue& queue, vantorel::TaskQueue& dataQueue);

    QListWidget* lbox = nullptr;
    SpillMatrixFrame* spill_matrix_pop_up_display_frame = nullptr;
    QPushButton* load_spill_matrix_button = nullptr;
    QPushButton* remove_spill_matrix_button = nullptr;
    QPushButton* cancel_load_spill_matrix_button = nullptr;

    // Nothing selected, every line replaced by the names in their order.
    void update_listbox(const std::vector<std::string>& s_matrix_name_list);
    // The selected lines' indexes, lowest first.
    std::vector<int> curselection() const;
};

}  // namespace derazid
