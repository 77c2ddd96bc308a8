// The Peak Filtering page on an analysis window with a 2,000-filter library
// and 20 statistics records of 100,000 events each: rebuilding the "Matching
// Filters" list for a type, and "Apply To:" "All Loaded" (every record
// filtered again, the scatter of the active record, the page refreshed).
#include "derazid/controller/peak_filters_controller.h"
#include "derazid/gui/data_view_window.h"
#include "derazid/view/filtering/peak_filtering_frame.h"
#include "derazid/view/main_view.h"
#include "tests/support/data_fixtures.h"
#include "tests/support/test_support.h"
#include "vantorel/RefFiles.h"
#include "vantorel/gui/figure_window.h"
#include "vantorel/util/console.h"
#include "vantorel/view/axis_select_canvas.h"
#include "vantorel/view/filter_type_select_canvas.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QListWidget>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace RefFiles = vantorel::RefFiles;
using vantorel::PeakFilter;
using vantorel::Vertex;

// Times two peak filter operations on a real analysis window, built by window_with_library in a
// scratch reference tree of its own. That function writes the filter library to disk before it
// constructs the window and adds the records afterwards, so both benchmarks begin with a finished
// page. Each then chooses a filter type and calls the peak filters controller directly, without
// simulated clicks. A window that did not start comes back as null and turns into a skipped
// benchmark.
constexpr int kFilters = 2000;
constexpr int kRecords = 20;
constexpr int kEvents = 100000;

std::unique_ptr<derazid::DataViewWindow> window_with_library(const char* folder, int records) {
    const fs::path root = fs::path(std::getenv("VANTOREL_ROOT")) / folder;
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root);
    // The new root is exported before the RefFiles calls below, so that the tree is set up in the
    // scratch folder. VANTOREL_ROOT must already be set on entry. Because it is overwritten here,
    // a second call in the same process nests its folder inside the first one.
    setenv("VANTOREL_ROOT", root.c_str(), 1);
    RefFiles::reload_for_tests();
    fs::create_directories(RefFiles::REFS_DIR());
    RefFiles::setup_tree();
    RefFiles::copy_ref_file_from_install(RefFiles::DVFiles().at("CartridgeCalLocal"));
    vantorel::FilterList library;
    static const char* const pars[] = {"pk_width", "pk_sn", "pk_sym", "pk_diffchis", "pk_arbdia"};
    // Names count down while i counts up, so the library is not written in name order, and the
    // five parameters take turns, 400 filters each. For i = 7 this gives "filter 1993" on pk_sym
    // with limits 20 and 107.
    for (int i = 0; i < kFilters; ++i)
        library.emplace_back(
            "filter " + std::to_string(kFilters - i), pars[i % 5], "pk_arbdia",
            std::vector<Vertex>{{20.0 + i % 7, std::nullopt}, {100.0 + i, std::nullopt}}, "Linear");
    vantorel::testing::write_text_file(RefFiles::DVFiles().at("PeakFilters"),
                                       derazid::peak_filter_library_text(library));
    derazid::DataViewServices services;
    vantorel::SiteSettings site;
    site.set("update_page_url", std::string("https://127.0.0.1:9/"));
    services.site_settings = site;
    auto window = std::make_unique<derazid::DataViewWindow>(derazid::DataViewerArgs{}, services);
    if (!window->started()) return nullptr;
    // The fixed seed repeats the same events in each run. One generator serves all records, so
    // they differ from one another.
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> width(10.0, 60.0);
    std::normal_distribution<double> dia(95.0, 10.0);
    for (int r = 0; r < records; ++r) {
        std::vector<vantorel::testing::PeakSpec> specs(kEvents);
        for (int i = 0; i < kEvents; ++i) {
            auto& s = specs[static_cast<std::size_t>(i)];
            s.width = width(gen);
            s.arbdia = dia(gen);
            s.index = i;
        }
        window->loaded_data_list().push_back(
            vantorel::testing::make_stats_record("bench_" + std::to_string(r) + "_ss01.h5", specs));
    }
    // The list benchmark asks for 0 records, and front() on an empty list is undefined.
    if (records > 0) window->set_active_data(window->loaded_data_list().front());
    window->updateGUI();
    // Emptying the queue here keeps tasks left from the setup out of the timed loops.
    window->task_queue().drain();
    return window;
}

void choose_type(derazid::DataViewWindow& w, const char* type) {
    QComboBox* box =
        w.view()->peak_filtering_frame->filter_type_select_canvas->filter_type_combo_box;
    vantorel::view::choose(box, type);
}

void BM_MatchingFiltersListForAType(benchmark::State& state) {
    vantorel::console::Capture quiet;
    auto window = window_with_library("peak_filters_bench_list", 0);
    if (!window) {
        state.SkipWithError("the window did not start");
        return;
    }
    choose_type(*window, "VUZU Transit time");
    derazid::PeakFiltersController& c = *window->peak_filters_controller();
    for (auto _ : state) {
        c.write_filters_to_lbox();
        c.highlight_filters();
    }
    // The total in this label is plain text and has to be changed together with kFilters.
    state.SetLabel(std::to_string(c.filtered_sorted_filters_list.size()) + " of 2,000 listed");
}
BENCHMARK(BM_MatchingFiltersListForAType)->Unit(benchmark::kMillisecond);

void BM_ApplyToAllLoaded(benchmark::State& state) {
    vantorel::console::Capture quiet;
    auto window = window_with_library("peak_filters_bench_apply", kRecords);
    if (!window) {
        state.SkipWithError("the window did not start");
        return;
    }
    choose_type(*window, "VUZU Transit time");
    derazid::PeakFiltersController& c = *window->peak_filters_controller();
    c.write_filters_to_lbox();
    // The callback takes no filter as an argument, so a row is made current beforehand, once the
    // list has been filled.
    window->view()->peak_filtering_frame->peak_filters_listbox->setCurrentRow(0);
    for (auto _ : state) {
        c.apply_to_all_loaded_button_callback();
        // With the clock stopped, the filters are cleared and the empty set applied, so each
        // iteration starts from unfiltered records instead of piling filters up.
        state.PauseTiming();
        for (const auto& rec : window->loaded_data_list()) {
            rec->filters()->clear();
            rec->apply_peak_filters();
        }
        for (vantorel::gui::FigureWindow* f : vantorel::gui::FigureWindow::all())
            f->close();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetLabel("20 records of 100,000 events");
}
BENCHMARK(BM_ApplyToAllLoaded)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
