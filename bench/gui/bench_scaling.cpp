// Scaling of loaded records in an analysis window with 20 statistics records
// of 100,000 events each: rescale-all (fits, rescaling, the multi-mode plot
// and its integrals), and the Manual Scaling and spill matrix copies to all
// records (each re-filtered).
#include "derazid/gui/data_view_window.h"
#include "derazid/gui/spill_matrix_controller.h"
#include "derazid/view/main_view.h"
#include "derazid/view/manual_scaling_frame.h"
#include "derazid/view/quantification_frame.h"
#include "derazid/view/spill_matrix_frame.h"
#include "tests/support/data_fixtures.h"
#include "vantorel/RefFiles.h"
#include "vantorel/gui/figure_window.h"
#include "vantorel/util/console.h"

#include <QCoreApplication>
#include <QLineEdit>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace RefFiles = vantorel::RefFiles;
using vantorel::DataPtr;

// Times operations that change the scaling of all loaded records, called on the window itself
// rather than through its buttons. window_with_records prepares a scratch reference tree, starts
// the window and fills it with synthetic records; a null result makes the benchmark skip.
// Rescaling takes its inputs as arguments, while the copy benchmark first fills the entry fields
// of the page. Figures opened by rescaling are closed between iterations with the clock stopped.
constexpr int kRecords = 20;
constexpr int kEvents = 100000;

std::unique_ptr<derazid::DataViewWindow> window_with_records(const char* folder) {
    const fs::path root = fs::path(std::getenv("VANTOREL_ROOT")) / folder;
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root);
    // The variable keeps this value after the call, so the next window built in the same process
    // gets a folder nested inside this one.
    setenv("VANTOREL_ROOT", root.c_str(), 1);
    RefFiles::reload_for_tests();
    fs::create_directories(RefFiles::REFS_DIR());
    RefFiles::setup_tree();
    RefFiles::copy_ref_file_from_install(RefFiles::DVFiles().at("CartridgeCalLocal"));
    derazid::DataViewServices services;
    vantorel::SiteSettings site;
    site.set("update_page_url", std::string("https://127.0.0.1:9/"));
    services.site_settings = site;
    auto window = std::make_unique<derazid::DataViewWindow>(derazid::DataViewerArgs{}, services);
    if (!window->started()) return nullptr;
    std::mt19937 gen(3);
    for (int r = 0; r < kRecords; ++r) {
        // The centre moves up by 0.5 per record, from 95 for the first to 104.5 for the last, so
        // the fits do not meet the same peak twenty times. The width stays at 10.
        std::normal_distribution<double> d(95.0 + r * 0.5, 10.0);
        std::vector<vantorel::testing::PeakSpec> specs(kEvents);
        for (int i = 0; i < kEvents; ++i) {
            specs[static_cast<std::size_t>(i)].arbdia = d(gen);
            specs[static_cast<std::size_t>(i)].index = i;
        }
        window->loaded_data_list().push_back(
            vantorel::testing::make_stats_record("bench_" + std::to_string(r) + "_ss01.h5", specs));
    }
    // The records are all in the list before one of them becomes active and the page is refreshed,
    // so a single updateGUI covers them. Draining the queue afterwards keeps setup tasks out of
    // the timing.
    window->set_active_data(window->loaded_data_list().front());
    window->updateGUI();
    window->task_queue().drain();
    return window;
}

void close_figures() {
    for (vantorel::gui::FigureWindow* f : vantorel::gui::FigureWindow::all())
        f->close();
    // Events posted by the closing windows are handled here, within the caller's pause, and not in
    // the next timed call.
    QCoreApplication::processEvents();
}

void BM_RescaleAll(benchmark::State& state) {
    vantorel::console::Capture quiet;
    auto window = window_with_records("scaling_bench_rescale");
    if (!window) {
        state.SkipWithError("the window did not start");
        return;
    }
    // The records are not rebuilt between iterations, so the second and third calls start from the
    // scaling that the call before left.
    for (auto _ : state) {
        window->rescale_all("100", "6E9", "85", "400");
        state.PauseTiming();
        close_figures();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RescaleAll)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CopyScalingAndSpillMatrixToAll(benchmark::State& state) {
    vantorel::console::Capture quiet;
    auto window = window_with_records("scaling_bench_copy");
    if (!window) {
        state.SkipWithError("the window did not start");
        return;
    }
    // qobject_cast gives null for an object of another class, and m is used right away, so the
    // frame held here must be a ManualScalingFrame.
    auto* m = qobject_cast<derazid::ManualScalingFrame*>(
        window->view()->quantification_frame->manual_scaling_labelframe.data());
    m->dsRefineEntry->set_value(1.05);
    window->view()->quantification_frame->calDiameterEntry->setText("100");
    vantorel::Matrix3 s = vantorel::Matrix3::Identity();
    // One entry off the diagonal makes the matrix differ from the identity, so there is a real
    // spill term to copy.
    s(0, 1) = 0.1;
    window->spill_matrix_controller()->spill_matrix_new_frame->populate_spill_matrix(s);
    // Argument 0 times copyScaling and argument 1 copy_spill_matrix. The fields for both are
    // filled in either case, so the two runs start from the same window state.
    const bool copy_scaling = state.range(0) == 0;
    for (auto _ : state) {
        if (copy_scaling)
            window->copyScaling(true, false, false, false, false, false, true);
        else
            window->copy_spill_matrix(true);
    }
    state.SetLabel(copy_scaling ? "copyScaling" : "copy_spill_matrix");
}
// Each argument is a run of its own with a newly built window, so the spill matrix copy does not
// work on records changed by copyScaling.
BENCHMARK(BM_CopyScalingAndSpillMatrixToAll)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
