// The "Manual Scaling" section of the Quantification page: the six
// calibration refine factors stored in the active record ("Stored:"), new
// values typed or loaded ("New:"), and per factor "Selected" and "All" that
// copy the new value into the active record or every loaded one (the
// window's copyScaling). Row 0 names the stored factors' calibration state
// ("Custom" when no stored state of the record's mold holds exactly these
// six values) beside "Load..."; the last row copies all six at once and
// holds "Save Stored State" (placed below access level 2 only).
//
// The New entries keep the exact values the program writes (shown "%0.3f")
// until the user edits them. "Load...", "Save Stored State", the Entire
// State pair and the entries' validation are wired by the calibration-state
// controller; the per-factor buttons start disabled and follow it.
#pragma once

#include "derazid/view/derazid_frame.h"
#include "vantorel/view/exact_value_entry.h"

#include <QGroupBox>

#include <array>

class QLabel;
class QPushButton;

namespace derazid {

class DataViewWindow;

class ManualScalingFrame : public QGroupBox, public DerazidFrame {
    Q_OBJECT
  public:
    static constexpr int REFINE_ENTRY_WIDTH = 8;
    static constexpr int REFINE_LABEL_WIDTH = 8;
    static constexpr const char* kTitle = "Manual Scaling";
    static constexpr const char* kCustomName = "Custom";

    ManualScalingFrame(QWidget* view, QWidget* root, DataViewWindow& controller,
                       vantorel::TaskQueue& queue, vantorel::TaskQueue& dataQueue);

    DataViewWindow& window;

    QLabel* mold_refine_state_name_label = nullptr;
    QPushButton* load_refine_states_button = nullptr;

    QLabel* dsRefineLabel = nullptr;
    QLabel* csRefineLabel = nullptr;
    QLabel* pkLinearizerLabel = nullptr;
    QLabel* fl1_mesf_refine_label = nullptr;
    QLabel* fl2_mesf_refine_label = nullptr;
    QLabel* fl3_mesf_refine_label = nullptr;
    QLabel* fl1_mesf_row_label = nullptr;
    QLabel* fl2_mesf_row_label = nullptr;
    QLabel* fl3_mesf_row_label = nullptr;

    vantorel::view::ExactValueEntry* dsRefineEntry = nullptr;
    vantorel::view::ExactValueEntry* csRefineEntry = nullptr;
    vantorel::view::ExactValueEntry* pkLinearizerEntry = nullptr;
    vantorel::view::ExactValueEntry* fl1_mesf_refine_entry = nullptr;
    vantorel::view::ExactValueEntry* fl2_mesf_refine_entry = nullptr;
    vantorel::view::ExactValueEntry* fl3_mesf_refine_entry = nullptr;
    std::array<vantorel::view::ExactValueEntry*, 3> mesf_refine_entries{};
    // The six New entries: diameter, concentration, linearizer, FL1-FL3.
    std::array<vantorel::view::ExactValueEntry*, 6> refine_entries{};

    QPushButton* copyDiaScalingSelectedButt = nullptr;
    QPushButton* copyDiaScalingButt = nullptr;
    QPushButton* copyConcScalingSelectedButt = nullptr;
    QPushButton* copyConcScalingButt = nullptr;
    QPushButton* copyPkLinearizerSelectedButt = nullptr;
    QPushButton* copyPkLinearizerAllButt = nullptr;
    QPushButton* copy_fl1_mesf_refine_to_selected_button = nullptr;
    QPushButton* copy_fl1_mesf_refine_to_all_button = nullptr;
    QPushButton* copy_fl2_mesf_refine_to_selected_button = nullptr;
    QPushButton* copy_fl2_mesf_refine_to_all_button = nullptr;
    QPushButton* copy_fl3_mesf_refine_to_selected_button = nullptr;
    QPushButton* copy_fl3_mesf_refine_to_all_button = nullptr;
    QPushButton* apply_refine_state_selected_button = nullptr;
    QPushButton* apply_refine_state_all_button = nullptr;
    QPushButton* save_refine_state_button = nullptr;
    // Per row (diameter, concentration, linearizer, FL1-FL3): Selected, All.
    std::array<std::array<QPushButton*, 2>, 6> row_buttons{};

    // ---- page contract ------------------------------------------------------
    // Stored labels from the record (defaults 1.0, 1.0, 0.0, 1.0 x 3), then
    // the state name.
    void update_with_data(const vantorel::DataPtr& active_data,
                          const vantorel::VantorelDataList& loaded_data_list) override;
    void configure_for_raw_file(bool stats_processing_active = false) override;
    void configure_for_stats_file(const std::string& file_type,
                                  bool stats_processing_active = false) override;
    void get_data(const vantorel::DataPtr&) override {}

    // The six values (exact) into the New entries, the widgets' states kept.
    void populate_refine_state(double cs_refine, double ds_refine, double lin_refine,
                               double fl1_mesf_refine, double fl2_mesf_refine,
                               double fl3_mesf_refine);
    void set_ds_refine_button_state(bool enabled) { set_row(0, enabled); }
    void set_cs_refine_button_state(bool enabled) { set_row(1, enabled); }
    void set_pk_linearizer_button_state(bool enabled) { set_row(2, enabled); }
    void set_fl1_mesf_refine_button_state(bool enabled) { set_row(3, enabled); }
    void set_fl2_mesf_refine_button_state(bool enabled) { set_row(4, enabled); }
    void set_fl3_mesf_refine_button_state(bool enabled) { set_row(5, enabled); }
    void set_entire_state_button_state(bool enabled);

    // The record's six factors: diameter, concentration, linearizer, FL1-FL3
    // (defaults where a key is absent).
    static std::array<double, 6> stored_factors(const vantorel::VantorelData& record);

  private:
    void set_row(int row, bool enabled);
};

}  // namespace derazid
