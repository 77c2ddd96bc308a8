// The main view of the analysis program (stand-alone mode): a scrollable area
// with the file browser "Select/Quickview", the loaded list "Currently
// Loaded", the notebook of the eight pages and the fluorescence-mode button
// below it. The view is passive: the window controller builds it, refreshes
// its pages through updateFileInfoEntries and the statistics hooks, and
// toggles its tabs.
//
// Tabs in order: "Info", "Data Visualization", "Quantification",
// "Compensation" (shown only in fluorescence mode), "Peak Filtering", "Data
// Output", "Raw Data", "R+D" (hidden at start; Ctrl+R shows it). The
// Compensation page is CompensationFrame.
//
// Widgets the hooks reach on pages by object name: the Raw Data page's STOP
// button "stopGenStatsButt" and the R+D page's "plot_parametric_button".
#pragma once

#include "derazid/constants.h"
#include "derazid/controller/analysis_host.h"
#include "derazid/view/compensation_frame.h"
#include "derazid/view/currently_loaded_info_frame.h"
#include "derazid/view/data_output_frame.h"
#include "derazid/view/r_d_frame.h"
#include "derazid/view/raw_data_frame.h"
#include "derazid/view/stats_progress_bar.h"
#include "vantorel/data.h"
#include "vantorel/task_queue.h"
#include "vantorel/view/util_tk.h"

#include <QPixmap>
#include <QPointer>

#include <vector>

class QPushButton;
class QScrollArea;
class QTabWidget;
class QWidget;

namespace derazid {

class DataViewWindow;
class DerazidFrame;
class PeakFilteringFrame;
class PlottingFrame;
class QuantificationFrame;
class FilesListFrame;
class CurrentlyLoadedSelectFrame;

class View : public AnalysisView {
  public:
    // Builds the view on the controller's root and shows it. The initial
    // fluorescence mode is the settings record's "dv_fluor_mode".
    View(QWidget* root, DataViewWindow& controller, vantorel::TaskQueue& queue,
         vantorel::TaskQueue& dataQueue);
    ~View() override;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    QPointer<QWidget> root;
    DataViewWindow& controller;
    vantorel::TaskQueue& queue;
    vantorel::TaskQueue& dataQueue;

    // The images of the lists' buttons, the save dialog and the CSD options.
    QPixmap folderPhotoImg, refreshPhotoImg, deletePhotoImg, moveUpImg, moveDownImg,
        loadFromFolderImg, colorImg;

    QScrollArea* master_canvas = nullptr;
    QWidget* master_frame = nullptr;
    FilesListFrame* files_list_frame = nullptr;
    CurrentlyLoadedSelectFrame* currently_loaded_select_frame = nullptr;
    QTabWidget* notebook = nullptr;
    CurrentlyLoadedInfoFrame* currently_loaded_info_frame = nullptr;
    PlottingFrame* plotting_frame = nullptr;
    QuantificationFrame* quantification_frame = nullptr;
    CompensationFrame* compensation_frame = nullptr;
    PeakFilteringFrame* peak_filtering_frame = nullptr;
    DataOutputFrame* data_output_frame = nullptr;
    pages::RawDataFrame* raw_data_frame_page = nullptr;
    RDFrame* r_and_d_frame = nullptr;
    bool r_and_d_frame_visible = false;
    bool fluor_mode = true;
    QPushButton* toggle_fluor_mode_button = nullptr;
    std::vector<constants::FilterType> filter_type_labels_list;
    std::vector<constants::PeakParameter> scatter_par_labels_list;
    // The pages and lists the view drives, in order: Info, loaded list, Data
    // Output, file browser, Raw Data, Data Visualization, Quantification,
    // Compensation, R+D, Peak Filtering.
    std::vector<DerazidFrame*> frames;
    // The pages that show nothing for a previewed record.
    std::vector<DerazidFrame*> disable_for_preview_frames;
    // The Raw Data page's progress bar of statistics generation.
    StatsProgressBar genStatsPBar;

    // Every page of `frames` for the active record: no record, or a preview
    // on a page that shows none: set_for_no_file; else configured for its
    // type, emptied at once and filled.
    void updateFileInfoEntries(const vantorel::DataPtr& active_data,
                               const vantorel::VantorelDataList& loaded_data_list,
                               bool stats_processing_active = false);
    // "VUZU-only Mode" in fluorescence mode, else "F-VUZU Mode".
    void sync_toggle_fluor_mode_button();
    // set_for_no_file of every entry of `frames` but the file browser and the
    // R+D page.
    void set_for_no_file(bool stats_processing_active = false);
    // Every entry's buttons and entries disabled through the task queue.
    void disable_button_and_entries(const vantorel::view::ExceptionList& exceptionList = {});
    void update_filter_type_labels_list();
    void update_scatter_par_labels_list();
    // Both tables for the mode, the Compensation tab shown or hidden, and every
    // page's fluorescence items.
    void view_configure_fluor_display();
    // The tab index of a page (its place even while hidden), or -1.
    int tab_index(const QWidget* page) const;
    bool tab_visible(const QWidget* page) const;

    // The Raw Data page as statistics generation's parameter controller sees
    // it (nothing while the page does not offer it).
    RawDataFrame* raw_data_frame() override;
    int threshold_select_method() const override;

    // ---- statistics hooks -------------------------------------------------------
    // The pages refreshed; the Raw Data page's STOP enabled.
    void configure_for_stats_processing() override;
    // Progress to 0; the pages show the record being processed; the Raw Data
    // page's buttons and entries disabled through the task queue, all but STOP,
    // which is enabled at once.
    void update_during_stats_processing(const vantorel::DataPtr& record) override;
    // The pages refreshed; progress to 0 (the message is not shown here).
    void end_stats_processing(const std::optional<std::string>& message) override;
    void configure_for_stats_saving() override {}
    // The pages show the record being saved; then every page disabled through
    // the task queue but the R+D page's parameter-plot button.
    void update_during_stats_saving(const vantorel::DataPtr& record) override;
    // The pages refreshed, then the file list.
    void end_stats_saving() override;

  private:
    QWidget* raw_data_stop_button() const;
    void refresh_after_deferred_changes();
};

}  // namespace derazid
