// The analysis window's file browser and loaded list at working sizes:
// - the file list refreshed over a folder of 500 measurement files (each
//   opened once for its mark), all types and hidden files shown;
// - 20 statistics files of 100,000 events each loaded into the loaded list
//   (read whole, the pages refreshed);
// - the refresh of a loaded raw record of 2,000,000 samples: its trace read
//   and conditioned with the polished settings for the noise estimate.
#include "derazid/gui/data_view_window.h"
#include "derazid/view/file_lists.h"
#include "derazid/view/main_view.h"
#include "tests/support/measurement_files.h"
#include "vantorel/RefFiles.h"
#include "vantorel/util/console.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QListWidget>

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace RefFiles = vantorel::RefFiles;
namespace vt = vantorel::testing;

// Times three window calls: the file list refresh, the loading of statistics files and the refresh
// of a raw record. Each benchmark prepares the reference tree, writes its input files only if they
// are not there yet, opens a window, loops and closes it again. The input stays on disk under
// VANTOREL_ROOT, so repeated calls of a benchmark reuse it.
fs::path bench_root() {
    return fs::path(std::getenv("VANTOREL_ROOT"));
}

// Removes nothing, so input folders written by an earlier call survive.
void prepare_root() {
    RefFiles::reload_for_tests();
    fs::create_directories(RefFiles::REFS_DIR());
    RefFiles::setup_tree();
    RefFiles::copy_ref_file_from_install(RefFiles::DVFiles().at("CartridgeCalLocal"));
}

// The update page points at the local machine, so an update check at start-up does not depend on
// an outside server.
std::unique_ptr<derazid::DataViewWindow> make_window() {
    derazid::DataViewServices s;
    vantorel::SiteSettings site;
    site.set("update_page_url", std::string("https://127.0.0.1:9/"));
    s.site_settings = site;
    return std::make_unique<derazid::DataViewWindow>(derazid::DataViewerArgs{}, std::move(s));
}

// Leaves the caller's pointer null. The deferred deletes are sent by hand, as no event loop is
// running to deliver them.
void close_window(std::unique_ptr<derazid::DataViewWindow>& w) {
    w->cleanClose(false);
    w.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BM_UpdateFileListOver500Files(benchmark::State& state) {
    vantorel::console::Capture quiet;
    prepare_root();
    const fs::path folder = bench_root() / "browser_500";
    // The marker is written last, so a folder whose writing was cut short is filled again on the
    // next call.
    if (!fs::exists(folder / "done")) {
        for (int i = 0; i < 500; ++i) {
            // Five files share an acquisition number: one plain file and four statistics files,
            // giving 100 and 400 in all. For i = 7 the name is 20240131_002_ss02.h5, and as 7 % 7
            // is 0 its mark is false.
            const int acq = 1 + i / 5;
            const vt::GoodMark mark = i % 7 == 0 ? vt::GoodMark(false) : vt::GoodMark(true);
            if (i % 5 == 0)
                vt::write_plain_h5_file(folder, fmt::format("20240131_{:03d}.h5", acq), mark);
            else
                vt::write_stats_file(folder, fmt::format("20240131_{:03d}_ss{:02d}.h5", acq, i % 5),
                                     mark);
        }
        vt::write_not_hdf5_file(folder, "done");
    }
    auto w = make_window();
    derazid::FilesListFrame& files = *w->view()->files_list_frame;
    files.raw_filter_checkbutton->setChecked(true);
    files.good_filter_checkbutton->setChecked(true);
    w->set_path(folder.string());
    // There is no return here: an error set before the loop keeps the loop from running, and the
    // window is still closed below. The count also shows that the marker file is not listed.
    if (files.lbox->count() != 500) state.SkipWithError("not every file listed");
    for (auto _ : state)
        w->updateFileList();
    state.counters["files"] = files.lbox->count();
    close_window(w);
}
BENCHMARK(BM_UpdateFileListOver500Files)->Unit(benchmark::kMillisecond);

void BM_LoadTwentyStatsFilesOf100000Events(benchmark::State& state) {
    vantorel::console::Capture quiet;
    prepare_root();
    const fs::path folder = bench_root() / "stats_20x100k";
    std::vector<std::string> files;
    for (int i = 0; i < 20; ++i) {
        const std::string name = fmt::format("20240131_{:03d}_ss00.h5", i + 1);
        files.push_back((folder / name).string());
        if (!fs::exists(files.back())) vt::write_stats_file(folder, name, true, 100000);
    }
    auto w = make_window();
    for (auto _ : state) {
        w->loadCurrent("add", files);
        state.PauseTiming();
        if (w->loaded_data_list().size() != files.size()) state.SkipWithError("not all loaded");
        // Emptied untimed, so that each pass loads the 20 files into an empty list and the size
        // check holds.
        w->clear_loaded_list(false);
        state.ResumeTiming();
    }
    close_window(w);
}
BENCHMARK(BM_LoadTwentyStatsFilesOf100000Events)->Unit(benchmark::kMillisecond);

void BM_UpdateGUIOnALoadedRawRecordOf2MSamples(benchmark::State& state) {
    vantorel::console::Capture quiet;
    prepare_root();
    const fs::path folder = bench_root() / "raw_2m";
    const int channels = static_cast<int>(state.range(0));
    // The file name does not carry the channel count, so each count gets its own folder; otherwise
    // the run with 4 channels would pick up the file written for 1.
    const fs::path sub = folder / std::to_string(channels);
    std::string raw = (sub / "20240131_005.h5").string();
    if (!fs::exists(raw)) raw = vt::write_raw_file(sub, 5, true, 2000000, channels);
    auto w = make_window();
    w->loadCurrent("add", {raw});
    if (!w->active_data() || !w->active_data()->is_raw()) state.SkipWithError("not loaded");
    for (auto _ : state)
        w->updateGUI();
    state.counters["noise_sigma"] =
        w->stats_generation_parameters().currentNoiseMeasurement().second;
    close_window(w);
}
BENCHMARK(BM_UpdateGUIOnALoadedRawRecordOf2MSamples)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
