// The peak-filter library's controller in the analysis window: the library
// (derazid/controller/peak_filter_library.h, file "PeakFilters.json" of the
// reference folder), the "Matching Filters" list of the Peak Filtering page
// with its colours, the filter details and their drawing over a scatter of
// the active record, applying, removing and clearing filters on the active or
// on every loaded record, deleting library filters, the New Filter window, and
// the default filters of a mold calibration for statistics generation.
//
// The window builds it in both modes; in the back end (no view) only the
// library and the default filters are used.
//
// Threads: everything on the GUI thread, except
// get_default_filters_from_mold_cal_data, which reads the library's last
// published snapshot and may run on any thread.
#pragma once

#include "derazid/controller/peak_filter_library.h"
#include "vantorel/data.h"
#include "vantorel/mold_id.h"
#include "vantorel/task_queue.h"

#include <QPointer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QCPItemText;

namespace vantorel::gui {
class FigureWindow;
class RangeWindowBase;
}  // namespace vantorel::gui
namespace vantorel::custom_plotting {
class Polygon;
}

namespace derazid {

class DataViewWindow;
class View;
class PeakFilteringFrame;
class NewFilterController;

class PeakFiltersController {
  public:
    static constexpr const char* kLoadErrorText = "Couldn't Load filters file";
    static constexpr const char* kMustSelectText = "Must Select filter";
    static constexpr const char* kBadIndexLine = "Bad index for selected filter";

    // Reads the library (an error box "Couldn't Load filters file" when it
    // cannot be read; the library is then empty). `view` is none in the back
    // end.
    PeakFiltersController(DataViewWindow& controller, View* view, vantorel::TaskQueue& queue,
                          vantorel::TaskQueue& data_queue);
    ~PeakFiltersController();
    PeakFiltersController(const PeakFiltersController&) = delete;
    PeakFiltersController& operator=(const PeakFiltersController&) = delete;

    DataViewWindow& controller;
    View* view = nullptr;
    vantorel::TaskQueue& queue;
    vantorel::TaskQueue& data_queue;

    // The library, in the order read and added.
    const vantorel::FilterList& filters() const { return library_.filters(); }
    PeakFilterLibrary& library() { return library_; }
    // The list's entries in list order: (index in filters(), filter).
    std::vector<std::pair<std::size_t, vantorel::PeakFilter>> filtered_sorted_filters_list;

    // Appends to the library, rebuilds the list and rewrites the file (no
    // duplicate check: the callers check). A failed write is reported on the
    // console and in a box; the filter stays in the library.
    void add_filter(const vantorel::PeakFilter& filter);
    // Deletes the library filter of list entry `index`: taken out of every
    // loaded record that carries it (the record re-filtered and marked
    // modified), out of the library and the file; the entry before it (or the
    // new first) is selected.
    void remove_filter(const vantorel::PeakFilter& filter, int index);
    void highlight_filters();
    void write_filters_to_lbox();
    // The active record's scatter of the filter's two parameters: (parameter
    // 1 on the y axis, the figure or none).
    std::pair<bool, vantorel::gui::FigureWindow*> plot_filter_on_current_data(
        const vantorel::PeakFilter& filter);

    // ---- the page's commands --------------------------------------------------------
    void view_filter_button_callback();
    void filter_lbox_selection_change_callback();
    void apply_to_active_button_callback();
    void apply_to_all_loaded_button_callback();
    void remove_from_active_button_callback();
    void remove_from_all_loaded_button_callback();
    void clear_from_active_button_callback();
    void clear_from_all_active_button_callback();
    void minus_button_callback();
    void plus_button_callback();
    void filter_parameters_change_callback();

    // Every filter a loaded record carries that the library lacks joins the
    // library (one file write for all of them). Not at access level 2, and
    // never while the file could not be read at the start.
    void add_filters_of_records(const vantorel::VantorelDataList& loaded);

    // "<display label> <units>", or the label alone for a parameter without
    // units ("VUZU Transit time (us)", "VUZU S/N"); an unknown attribute as it
    // is.
    static std::string get_attr_label_from_attr(std::string_view attr);
    // Any thread.
    vantorel::FilterList get_default_filters_from_mold_cal_data(const vantorel::SiMold& mold) const;

    // The list entry selected, or none.
    std::optional<int> selected_entry() const;

    // The "New Filter" window ("+" opens it preset to the page's type).
    std::unique_ptr<NewFilterController> new_filter_controller;

    // What VIEW drew last (kept so that the drawing stays).
    std::shared_ptr<vantorel::gui::RangeWindowBase> hFitWindow;
    std::shared_ptr<vantorel::custom_plotting::Polygon> polygonWindow;
    QPointer<QCPItemText> view_note;

  private:
    class NewFilterPort;
    PeakFilteringFrame* page() const;
    void save_library();
    void report_write_failure(const std::exception& e);
    // Scatter, colours, CSD note and window update after a change of filters.
    void after_filter_change(const vantorel::PeakFilter& filter);
    void after_clear();
    std::optional<vantorel::PeakFilter> selected_filter() const;
    std::vector<vantorel::DataPtr> records_for(bool all) const;

    PeakFilterLibrary library_;
    std::unique_ptr<NewFilterPort> new_filter_port_;
};

}  // namespace derazid
