// Loading one library row into the Compensation page's new-matrix grid: nine
// cell writes, each validated with its two look-ups by values (the active
// record's stored matrix and the new matrix), against a library of 1,000
// rows. Arg: the number of rows.
#include "derazid/controller/spill_matrix_library.h"
#include "derazid/gui/data_view_window.h"
#include "derazid/gui/spill_matrix_controller.h"
#include "derazid/view/main_view.h"
#include "tests/support/data_fixtures.h"
#include "vantorel/RefFiles.h"
#include "vantorel/util/console.h"

#include <QCoreApplication>
#include <QLabel>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace RefFiles = vantorel::RefFiles;
using vantorel::Matrix3;

void fresh_root(const fs::path& root) {
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root);
    setenv("VANTOREL_ROOT", root.c_str(), 1);
    RefFiles::reload_for_tests();
    fs::create_directories(RefFiles::REFS_DIR());
    RefFiles::setup_tree();
    RefFiles::copy_ref_file_from_install(RefFiles::DVFiles().at("CartridgeCalLocal"));
}

void BM_SpillMatrixLoadIntoGrid(benchmark::State& state) {
    const fs::path root = fs::path(std::getenv("VANTOREL_ROOT")) / "spill_matrix_bench";
    vantorel::console::Capture quiet;
    fresh_root(root);
    derazid::DataViewServices services;
    vantorel::SiteSettings site;
    site.set("update_page_url", std::string("https://127.0.0.1:9/"));
    services.site_settings = site;
    auto window = std::make_unique<derazid::DataViewWindow>(derazid::DataViewerArgs{}, services);
    if (!window->started()) {
        state.SkipWithError("the window did not start");
        return;
    }
    // The library: the built-in rows and the rest, each with its own values.
    const auto rows = static_cast<int>(state.range(0));
    for (int k = 2; k < rows; ++k) {
        Matrix3 m = Matrix3::Identity();
        m(0, 1) = 0.001 * k;
        m(1, 2) = 0.0005 * k;
        derazid::add_spill_matrix(window->db_controller(), derazid::make_db_matrix_from_s_matrix(
                                                               "row " + std::to_string(k), m));
    }
    // An active record, so that each write names its stored matrix too.
    auto rec = vantorel::testing::make_stats_record("20240131_005_stats.h5", {{}});
    window->loaded_data_list().push_back(rec);
    window->set_active_data(rec);
    window->updateGUI();
    window->task_queue().drain();

    derazid::SpillMatrixController& c = *window->spill_matrix_controller();
    c.update_active_spill_matrices();
    // Two rows from the middle, loaded in turn so every cell changes.
    const auto& library = c.active_spill_matrices;
    const Matrix3 a = derazid::make_s_matrix_from_db_s_matrix(library[library.size() / 2]);
    const Matrix3 b = derazid::make_s_matrix_from_db_s_matrix(library[library.size() / 2 + 1]);
    derazid::SpillMatrixFrame* grid = window->view()->compensation_frame->spill_matrix_new_frame;
    bool flip = false;
    for (auto _ : state) {
        grid->populate_spill_matrix(flip ? a : b);
        flip = !flip;
    }
    if (window->view()->compensation_frame->new_s_matrix_name_label->text().startsWith("row "))
        state.counters["rows"] = static_cast<double>(library.size());
    else
        state.SkipWithError("the loaded row was not named");
    window->cleanClose(false);
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
BENCHMARK(BM_SpillMatrixLoadIntoGrid)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
