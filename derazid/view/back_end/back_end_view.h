// The window of the live analysis back end (the analysis window in back-end
// mode), for now a shell: the root titled "Auto-analysis Engine - <version>"
// with the notebook pages "Live View" and "R&D" (hidden at start; Ctrl+R shows
// it), placed at the corner the acquisition program asked for. Its pages and
// live plots come with the back end itself. Its close box goes to the
// window's cleanClose.
#pragma once

#include "derazid/controller/analysis_host.h"
#include "derazid/view/stats_progress_bar.h"
#include "vantorel/task_queue.h"

#include <QPointer>

#include <optional>
#include <utility>
#include <vector>

class QTabWidget;
class QWidget;

namespace derazid {

class DataViewWindow;
class DerazidFrame;
class PlaceholderPage;

class BackEndView : public AnalysisView {
  public:
    static constexpr const char* kTitlePrefix = "Auto-analysis Engine - ";

    // Shows the root; fluorescence mode when the hardware version is 10 or
    // more.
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
    QTabWidget* notebook = nullptr;
    PlaceholderPage* live_nb_frame_view = nullptr;
    PlaceholderPage* live_nb_frame_r_and_d = nullptr;
    bool live_r_and_d_frame_visible = false;
    std::vector<DerazidFrame*> frames;
    // The processing page's report bar and the view's master bar.
    StatsProgressBar stats_progress_bar;
    StatsProgressBar master_progress_bar;

    void view_configure_fluor_display();
    int tab_index(const QWidget* page) const;
    bool tab_visible(const QWidget* page) const;

    // ---- statistics hooks (the live pages will follow them) ----------------
    void configure_for_stats_processing() override {}
    void update_during_stats_processing(const vantorel::DataPtr&) override {}
    void end_stats_processing(const std::optional<std::string>&) override {}
    void update_during_stats_saving(const vantorel::DataPtr&) override {}
    void end_stats_saving() override {}
};

}  // namespace derazid
