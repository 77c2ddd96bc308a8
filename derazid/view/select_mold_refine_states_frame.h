// The content of the "Load Calibration State..." popup: the stored states'
// names (several may be selected), the six values of the selection, and
// "Load" and "Cancel". The calibration-state controller fills the list and
// wires the list and the buttons.
#pragma once

#include "derazid/view/derazid_frame.h"

#include <QGroupBox>

#include <array>
#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;

namespace derazid {

class SelectMoldRefineStatesFrame : public QGroupBox, public DerazidFrame {
    Q_OBJECT
  public:
    static constexpr int kListRows = 11;
    static constexpr int kListWidth = 50;  // characters

    SelectMoldRefineStatesFrame(QWidget* view, QWidget* root,
                                vantorel::gui::MainWindowBase* controller,
                                vantorel::TaskQueue& queue, vantorel::TaskQueue& dataQueue);

    QListWidget* lbox = nullptr;
    QLabel* ds_refine_label = nullptr;
    QLabel* cs_refine_label = nullptr;
    QLabel* lin_refine_label = nullptr;
    QLabel* fl1_mesf_refine_label = nullptr;
    QLabel* fl2_mesf_refine_label = nullptr;
    QLabel* fl3_mesf_refine_label = nullptr;
    QPushButton* load_refine_state_button = nullptr;
    QPushButton* cancel_filter_button = nullptr;

    // Nothing selected, every line replaced by the names in their order.
    void update_listbox(const std::vector<std::string>& refine_name_list);
    // The selected lines' indexes, lowest first.
    std::vector<int> curselection() const;
};

}  // namespace derazid
