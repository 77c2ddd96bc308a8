// The live back end's directory tick over a processing folder of 2,000 raw
// files, none of them pending (half finished, half not flagged), after the
// first tick has read them all: a listing, one look at each file's size and
// time, the queue-length and status lines posted.
#include "derazid/controller/back_end/back_end_controller.h"
#include "derazid/gui/data_view_window.h"
#include "vantorel/RefFiles.h"
#include "vantorel/util/console.h"
#include "vantorel/util/h5.h"
#include "vantorel/util_file_io.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace RefFiles = vantorel::RefFiles;
namespace h5 = vantorel::h5;

// Builds a private root with a folder of small files, starts the back end on it and times repeated
// directory checks. The checks share state in the controller: the first one, run before the loop,
// fills it, and scan_opens then serves as the baseline. The timed checks are valid only if that
// count has not moved and the list of files to process is empty. Closing the window comes before
// its folder is removed and the outer root restored.
void BM_BackEndDirectoryTickNothingPending(benchmark::State& state) {
    const int n_files = static_cast<int>(state.range(0));
    const std::string outer_root = std::getenv("VANTOREL_ROOT");
    const fs::path root = fs::path(outer_root) / "back_end_scan_bench";
    vantorel::console::Capture quiet;
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root);
    setenv("VANTOREL_ROOT", root.c_str(), 1);
    RefFiles::reload_for_tests();
    fs::create_directories(RefFiles::REFS_DIR());
    RefFiles::setup_tree();
    RefFiles::copy_ref_file_from_install(RefFiles::DVFiles().at("CartridgeCalLocal"));

    const fs::path live = root / "live";
    fs::create_directories(live);
    const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (int i = 0; i < n_files; ++i) {
        const fs::path p = live / fmt::format("20240131_{:04d}.h5", i + 1);
        auto f = h5::File::create(p);
        // Both attributes get the same value, so no file is marked good and still incomplete. With
        // i = 0, 20240131_0001.h5 has both true; with i = 1, 20240131_0002.h5 has both false.
        f.set_attr("user_marked_good_data", h5::Value(i % 2 == 0));
        f.set_attr("autostatsgen_complete", h5::Value(i % 2 == 0));
        f.close();
        // Set after the close, since writing to the file would move its time forward again.
        fs::last_write_time(p, an_hour_ago);
    }
    auto tarn = vantorel::util_file_io::default_log_dict();
    tarn["currentPath"] = live.string();
    vantorel::util_file_io::save_log_dict_to_file(tarn, RefFiles::AcqFiles().at("TarnLog"));

    derazid::DataViewerArgs args;
    args.b = true;
    args.h = 10;
    args.gmp_level = 0;
    auto window = std::make_unique<derazid::DataViewWindow>(std::move(args));
    derazid::BackEndController* back_end = window->back_end_controller();
    if (!window->started() || !back_end) {
        state.SkipWithError("the back end did not start");
        setenv("VANTOREL_ROOT", outer_root.c_str(), 1);
        return;
    }
    back_end->_check_directory_for_processing();  // the first tick reads every file
    const long long first_opens = back_end->scan_opens;
    for (auto _ : state) {
        back_end->_check_directory_for_processing();
        state.PauseTiming();
        // Drained with the timer stopped, so that what one tick posts neither piles up over the
        // iterations nor counts towards its time.
        window->task_queue().drain();
        state.ResumeTiming();
    }
    // A single file opened during the timed ticks raises the count above the baseline, and the
    // result is then reported as an error instead of a time.
    if (back_end->scan_opens != first_opens) state.SkipWithError("files were opened again");
    if (!back_end->files_to_be_processed.empty()) state.SkipWithError("a file was pending");
    state.counters["files"] = n_files;
    state.counters["first_tick_opens"] = static_cast<double>(first_opens);
    window->cleanClose(false);
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    fs::remove_all(root, ec);
    setenv("VANTOREL_ROOT", outer_root.c_str(), 1);
    RefFiles::reload_for_tests();
}
BENCHMARK(BM_BackEndDirectoryTickNothingPending)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
