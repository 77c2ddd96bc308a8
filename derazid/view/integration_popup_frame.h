// The form of the integration-range report: "Background Subtraction",
// "Units" and an editable list of diameter ranges, with "Add Range", the two
// settings buttons, "Export..." and "Cancel".
//
// Its dictionary holds background_subtraction, concentration_units_mode,
// number_volume_mode and ranges ([[minimum, maximum], ...] in nm, row
// order). The form answers nothing (after its error box) when a section
// refuses: a range text that is not a number, a minimum above its maximum,
// or no range at all.
#pragma once

#include "derazid/view/export_popup_frame.h"

#include <QFrame>

#include <utility>
#include <vector>

namespace derazid {

inline constexpr const char* kRangeErrorTitle = "Range Error";
inline constexpr const char* kRangeOrderMessage = "Max range values must be greater then min range";
inline constexpr const char* kNoRangesMessage = "No Ranges to Export";

// One row of the ranges list: "Range <index>", the minimum and maximum
// entries and "X"; the row of index 0 carries the "MIN" and "MAX" headers.
class IntegrationRangeFrame : public QFrame {
    Q_OBJECT
  public:
    IntegrationRangeFrame(QWidget* root, int index);

    int range_index() const { return index_; }
    // Relabels the row; index 0 shows the headers above it.
    void set_range_index(int index);

    QLabel* min_label = nullptr;
    QLabel* max_label = nullptr;
    QLabel* range_label = nullptr;
    QLineEdit* min_range_entry = nullptr;
    QLineEdit* max_range_entry = nullptr;
    QPushButton* remove_range_button = nullptr;

  private:
    int index_ = 0;
};

// "Ranges": the rows, numbered from 0 in display order.
class IntegrationRangesFrame : public PopupSection {
    Q_OBJECT
  public:
    explicit IntegrationRangesFrame(QWidget* root);

    std::optional<FormDict> get_data_from_gui() override;
    // `ranges` absent or null: nothing changes; otherwise one row per pair.
    void populate_gui_with_data(const FormDict& data_dict) override;

    // Appends a row showing the values' texts (a text the entries' keystroke
    // rule refuses leaves that entry empty).
    void add_range(const FormDict& min_value = 50.0, const FormDict& max_value = 300.0);
    // Removes the row at `index` and renumbers the rest.
    void remove_range(int index);
    void remove_all_ranges();
    // The rows' pairs as numbers; std::invalid_argument for a text that is
    // not a number (the empty text included).
    std::vector<std::pair<double, double>> get_range_data_list() const;

    std::vector<IntegrationRangeFrame*> range_frames;

  private:
    void place_rows();
};

class IntegrationPopupFrame : public vantorel::view::PopupFrameABC {
    Q_OBJECT
  public:
    IntegrationPopupFrame(QWidget* root, Callback export_callback, Callback cancel_callback,
                          Callback save_settings_callback, Callback load_settings_callback);

    std::optional<FormDict> get_data_from_gui() override;
    void populate_gui_with_data(const FormDict& data_dict) override;

    CsdBackgroundsFrame* csd_backgrounds_frame = nullptr;
    CsdUnitsFrame* csd_units_frame = nullptr;
    IntegrationRangesFrame* integration_ranges_frame = nullptr;
    QPushButton* add_range_button = nullptr;
    QPushButton* save_settings_button = nullptr;
    QPushButton* load_settings_button = nullptr;
    QPushButton* export_button = nullptr;
    QPushButton* cancel_button = nullptr;
};

}  // namespace derazid
