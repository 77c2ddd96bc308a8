// The window of the live analysis back end (the analysis window in back-end
// mode): a small window under the acquisition program's, with a thin progress
// strip over a notebook of six pages, "Live View", "Quantification",
// "Thresholds", "Data Processing", "Compensation" and "R&D" (pages in
// back_end_pages.h). It owns no widget of its own but fills the window's root,
// titled "Auto-analysis Engine - <version>"; the root's close box goes to the
// window's cleanClose with its question.
//
// "Thresholds" and "Compensation" are shown in fluorescence mode only (on at
// start from hardware version 10); "R&D" is hidden until Ctrl+R. It is also
// the view that statistics generation and saving report to: status line and
// both progress bars.
//
// Placement: the wanted corner, or (650, 10) when the window would pass the
// screen's bottom there (only the bottom edge is tested).
//
// Everything here runs on the GUI thread, except update_stats_message_label
// and update_stats_processing_label, which post to the task queue.
#pragma once

#include "derazid/controller/analysis_host.h"
#include "derazid/view/back_end/back_end_pages.h"
#include "derazid/view/stats_progress_bar.h"
#include "vantorel/task_queue.h"

#include <QPointer>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

class QFrame;
class QLabel;
class QProgressBar;
class QTabWidget;
class QWidget;

namespace derazid {

class DataViewWindow;

class BackEndView : public AnalysisView {
  public:
    static constexpr const char* kTitlePrefix = "Auto-analysis Engine - ";
    static constexpr int UI_X0 = 650;
    static constexpr int UI_Y0 = 10;
    static constexpr int kMasterBarHeight = 10;

    // Shows the root; fluorescence mode when the hardware version is 10 or
    // more; `corner_xy` none places it at (UI_X0, UI_Y0).
    BackEndView(QWidget* root, DataViewWindow& controller, vantorel::TaskQueue& queue,
                vantorel::TaskQueue& dataQueue, std::optional<std::pair<int, int>> corner_xy);
    ~BackEndView() override;
    BackEndView(const BackEndView&) = delete;
    BackEndView& operator=(const BackEndView&) = delete;

    QPointer<QWidget> root;
    DataViewWindow& controller;
    vantorel::TaskQueue& queue;
    vantorel::TaskQueue& dataQueue;

    bool fluor_mode = false;
    // The scatter parameters of the mode: keys, shown names, units.
    std::vector<std::string> live_par_types;
    std::vector<std::string> live_par_types_display_names;
    std::vector<std::string> live_par_types_display_names_units;

    QFrame* master_progress_frame = nullptr;
    QTabWidget* notebook = nullptr;
    AAEngineNBFrameLiveView* live_nb_frame_view = nullptr;
    AAEngineNBFrameMeasurements* live_nb_frame_measurements = nullptr;
    AAEngineNBFrameThresholding* live_nb_frame_thresholding = nullptr;
    AAEngineNBFrameDataProcessing* live_nb_frame_processing = nullptr;
    AAEngineNBFrameCompensation* live_nb_frame_compensation = nullptr;
    AAEngineNBFrameRAndD* live_nb_frame_r_and_d = nullptr;
    bool live_r_and_d_frame_visible = false;

    // The two progress bars as statistics generation drives them: the Data
    // Processing page's "Current File: " bar and the strip at the top.
    StatsProgressBar stats_progress_bar;
    StatsProgressBar master_progress_bar;

    // Places the window at the corner (or the default one) with its natural
    // size; gives (x, y, width, height).
    std::tuple<int, int, int, int> set_ui_size_and_position(
        std::optional<std::pair<int, int>> corner_xy);
    // The two range entries' texts := the numbers as Python writes them.
    void update_int_range_for_new_run(double int_x1, double int_x2);
    void update_int_range_for_new_run(int int_x1, int int_x2);
    // Any thread: the status line and the queue-length line at the next
    // task-queue tick. A text the line shows already (or will show once the
    // posted changes have run) is not posted again, so an idle back end
    // leaves the queue empty.
    void update_stats_message_label(const std::string& message);
    void update_stats_processing_label(const std::string& message);
    // The status line and queue length as shown now.
    std::string stats_message() const;
    std::string stats_processing() const;
    void update_live_par_types();
    // The parameter lists, Live View, and the Thresholds and Compensation
    // pages for the current mode. The live plots are not redrawn.
    void view_configure_fluor_display();

    int tab_index(const QWidget* page) const;
    bool tab_visible(const QWidget* page) const;

    // ---- statistics generation and saving ---------------------------------
    void configure_for_stats_processing() override {}
    void update_during_stats_processing(const vantorel::DataPtr&) override {}
    // Status := the message or "Finished processing stats file."; both bars
    // to 0.
    void end_stats_processing(const std::optional<std::string>& message) override;
    // Status "Saving " and the last 16 characters of the record's filename.
    void update_during_stats_saving(const vantorel::DataPtr& record) override;
    // Status "Finished saving stats file.".
    void end_stats_saving() override;

  private:
    // One label's text as this view last set it, and what has been posted
    // to it and has not run yet.
    struct PostedText {
        std::mutex mutex;
        std::string current;
        int pending = 0;
        std::string last;
    };
    void set_stats_message(const std::string& message);
    void post_label_text(QLabel* label, const std::shared_ptr<PostedText>& posted,
                         const std::string& message);

    std::shared_ptr<PostedText> posted_message_ = std::make_shared<PostedText>();
    std::shared_ptr<PostedText> posted_processing_ = std::make_shared<PostedText>();
};

// The last `n` characters of `text` (all of it when shorter).
std::string last_chars(const std::string& text, std::size_t n = 16);

}  // namespace derazid
