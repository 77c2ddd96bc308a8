// The "Peak Filtering" page of the main view: the filter-type selector (with
// its "Plot\nXY" quick view), the "Matching Filters" list of the library's
// filters of that type (with "+" and "-" below access level 2), the "Filter
// Details" and the "All Filters" section (clear buttons and the count of the
// active record's events that pass its filters). The page builds widgets
// only; the library controller (derazid/controller/peak_filters_controller.h)
// gives them their commands and reads them.
//
// Unlike the other pages, the window's clearing leaves the count and the
// details as they are.
#pragma once

#include "derazid/view/derazid_frame.h"
#include "vantorel/peak_filter.h"

#include <QFrame>

#include <optional>
#include <string>

class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace vantorel::view {
class FilterTypeSelectCanvas;
}

namespace derazid {

class DataViewWindow;
class FilterInfoFrame;

class PeakFilteringFrame : public QFrame, public DerazidFrame {
  public:
    static constexpr int kListRows = 12;
    static constexpr int kListWidth = 30;
    static constexpr int kPlusMinusWidth = 5;
    static constexpr int kLabelWidth = 22;

    PeakFilteringFrame(QWidget* view, QWidget* root, DataViewWindow& controller,
                       vantorel::TaskQueue& queue, vantorel::TaskQueue& dataQueue);

    DataViewWindow& window;

    vantorel::view::FilterTypeSelectCanvas* filter_type_select_canvas = nullptr;
    QGroupBox* filter_list_subframe = nullptr;
    QListWidget* peak_filters_listbox = nullptr;
    QPushButton* add_filter_button = nullptr;
    QPushButton* remove_filter_button = nullptr;
    FilterInfoFrame* filter_info_frame = nullptr;
    QGroupBox* filtering_summary_frame = nullptr;
    QPushButton* clear_all_from_active_button = nullptr;
    QPushButton* clear_all_from_all_loaded_button = nullptr;
    QLabel* n_peaks_label = nullptr;

    void controller_dependent_ui_init() override;
    // The count "<passing> of <all>" for a statistics or combined record,
    // then the loaded records' filters that the library lacks join it.
    void update_with_data(const vantorel::DataPtr& active_data,
                          const vantorel::VantorelDataList& loaded_data_list) override;
    void configure_for_raw_file(bool stats_processing_active = false) override;
    void configure_for_stats_file(const std::string& file_type,
                                  bool stats_processing_active = false) override;
    // Disabled only: the labels keep their texts.
    void set_for_no_file(bool stats_processing_active = false) override;
    void clear_data(bool threadSafe = true,
                    const vantorel::view::ExceptionList& exceptionList = {}) override;
    // Enabled for "stats" and "comb", disabled otherwise; then the details.
    void update_with_filter_info(const std::optional<vantorel::PeakFilter>& filter,
                                 const std::string& record_type);
    void select_filter(int index);
    void configure_fluor_display(bool fluor_mode = true) override;
};

}  // namespace derazid
