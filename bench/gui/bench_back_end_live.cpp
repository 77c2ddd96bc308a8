// The live back end following a run of 100 statistics files of 2,000 events
// each: one live-set tick that finds the 101st file of the fill routine in
// the database (both database reads, the file loaded, the mold's default
// filters re-applied to every member, both live plots redrawn), which must fit
// one 100 ms poll; and the live size distribution's redraw alone (< 20 ms).
#include "derazid/controller/back_end/back_end_controller.h"
#include "derazid/gui/data_view_window.h"
#include "derazid/view/back_end/back_end_pages.h"
#include "derazid/view/back_end/back_end_view.h"
#include "tests/support/measurement_files.h"
#include "vantorel/RefFiles.h"
#include "vantorel/util/console.h"
#include "vantorel/util/h5.h"
#include "vantorel/util_file_io.h"

#include <QCheckBox>
#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace RefFiles = vantorel::RefFiles;
namespace h5 = vantorel::h5;

// Times the live back end through a real analysis window built in a folder of its own. LiveRun
// makes that folder, points VANTOREL_ROOT at it, fills the database and writes the matching files,
// and its destructor undoes this. Each benchmark then loads the live set once, untimed, checks its
// size and loops over a single call, so the loop starts from a set that is already full.
constexpr int kMembers = 100;
constexpr std::size_t kEvents = 2000;

// When the window does not start, the constructor returns before any row is written, but the
// object is complete, so its destructor still runs and puts the environment back.
struct LiveRun {
    std::string outer_root;
    fs::path root;
    std::unique_ptr<derazid::DataViewWindow> window;
    derazid::BackEndController* back_end = nullptr;

    // A fill routine with `files` statistics files of its acquisitions, and
    // the back end started on it.
    explicit LiveRun(int files) {
        // Copied into a string before setenv below replaces the variable, because the pointer from
        // getenv may not outlive that call. The variable must be set before the run.
        outer_root = std::getenv("VANTOREL_ROOT");
        root = fs::path(outer_root) / "back_end_live_bench";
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
        auto tarn = vantorel::util_file_io::default_log_dict();
        tarn["currentPath"] = live.string();
        vantorel::util_file_io::save_log_dict_to_file(tarn, RefFiles::AcqFiles().at("TarnLog"));

        derazid::DataViewerArgs args;
        args.b = true;
        args.h = 10;
        args.gmp_level = 0;
        window = std::make_unique<derazid::DataViewWindow>(std::move(args));
        back_end = window->back_end_controller();
        if (!window->started() || !back_end) return;
        auto& db = window->db_controller();
        const std::int64_t fill = db.add_routine("fill");
        auto& s = db.session();
        for (int i = 0; i < files; ++i) {
            const std::string name = fmt::format("20240131_{:04d}_ss00.h5", i);
            const std::string path = vantorel::testing::write_stats_file(live, name, true, kEvents);
            {
                auto f = h5::File::open(path, h5::Mode::ReadWrite);
                f.set_attr("moldID", std::string("042F"));
                f.set_attr("hardware_version", std::int64_t{10});
                f.set_attr("cartridge_box_date", std::int64_t{231115});
                f.close();
            }
            // For i = 7 this row names 20240131_0007.h5 and the stats_files row names
            // 20240131_0007_ss00.h5. Only the second of the two is written to disk here.
            SQLite::Statement a(s,
                                "INSERT INTO acquisitions (file, file_name, fill_routine_id) "
                                "VALUES (?, ?, ?)");
            a.bind(1, (live / fmt::format("20240131_{:04d}.h5", i)).string());
            a.bind(2, fmt::format("20240131_{:04d}.h5", i));
            a.bind(3, std::to_string(fill));
            a.exec();
            SQLite::Statement st(s,
                                 "INSERT INTO stats_files (stats_file_name, file, acquisition_id) "
                                 "VALUES (?, ?, ?)");
            st.bind(1, name);
            st.bind(2, path);
            // st is prepared but not yet run, so the last row id is still that of the acquisition
            // inserted just above. Another insert on this session in between would link the
            // statistics file to the wrong row.
            st.bind(3, s.getLastInsertRowid());
            st.exec();
        }
        back_end->_check_db();
    }
    // The window closes while its folder still exists, and the deferred deletes are delivered by
    // hand because no event loop runs here to do it. Only then is the folder removed and the outer
    // root restored.
    ~LiveRun() {
        if (window) window->cleanClose(false);
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::error_code ec;
        fs::remove_all(root, ec);
        setenv("VANTOREL_ROOT", outer_root.c_str(), 1);
        RefFiles::reload_for_tests();
    }
};

void BM_BackEndLiveTickAddsAFile(benchmark::State& state) {
    // Declared before run, so it is destroyed after it and still covers the closing of the window.
    vantorel::console::Capture quiet;
    LiveRun run(kMembers + 1);
    derazid::BackEndController* b = run.back_end;
    if (!b) {
        state.SkipWithError("the back end did not start");
        return;
    }
    // Arg 0: the live scatter switched off (the size distribution alone).
    if (state.range(0) == 0)
        b->view.live_nb_frame_view->show_live_parameter_checkbutton->setChecked(false);
    b->_update_active_stats_list();
    if (b->active_stats_list.size() != kMembers + 1) {
        state.SkipWithError("the live set was not loaded");
        return;
    }
    for (auto _ : state) {
        // The newest file forgotten, so that the tick finds it new again.
        state.PauseTiming();
        // The list goes from 101 members to 100, the single active record moves to the new last
        // one, and the id list loses one entry with them. If the ticks added nothing, the list
        // would shrink on each pass and miss the size check after the loop.
        b->active_stats_list.pop_back();
        b->active_stats_single = b->active_stats_list.back();
        b->last_stats_ids.pop_back();
        state.ResumeTiming();
        b->_update_active_stats_list();
    }
    if (b->active_stats_list.size() != kMembers + 1) state.SkipWithError("the file was not added");
    state.counters["members"] = static_cast<double>(b->active_stats_list.size());
    state.counters["events_per_file"] = static_cast<double>(kEvents);
    state.counters["scatter"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_BackEndLiveTickAddsAFile)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_BackEndLiveSizeDistributionRedraw(benchmark::State& state) {
    vantorel::console::Capture quiet;
    LiveRun run(kMembers);
    derazid::BackEndController* b = run.back_end;
    if (!b) {
        state.SkipWithError("the back end did not start");
        return;
    }
    b->_update_active_stats_list();
    if (b->active_stats_list.size() != kMembers) {
        state.SkipWithError("the live set was not loaded");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(b->update_live_csd_plot());
    state.counters["members"] = static_cast<double>(b->active_stats_list.size());
}
BENCHMARK(BM_BackEndLiveSizeDistributionRedraw)->Unit(benchmark::kMillisecond);

}  // namespace
