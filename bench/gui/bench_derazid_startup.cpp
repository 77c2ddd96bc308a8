// Start-up of the analysis window to its shown main view: the main database
// opened (created and migrated on a first start), the sign-in service, the
// reference check, the mold calibration table, the settings record, the view,
// every controller built, polling started and the silent update check set off.
// Arg 1: a first start in a root that has only its tree and mold table; arg 0:
// a start in a root used before.
#include "derazid/gui/data_view_window.h"
#include "vantorel/RefFiles.h"
#include "vantorel/util/console.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace RefFiles = vantorel::RefFiles;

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

derazid::DataViewServices services() {
    derazid::DataViewServices s;
    vantorel::SiteSettings site;
    site.set("update_page_url", std::string("https://127.0.0.1:9/"));
    s.site_settings = site;
    return s;
}

void BM_DerazidStartUpToShownWindow(benchmark::State& state) {
    const bool first_start = state.range(0) == 1;
    const fs::path root = fs::path(std::getenv("VANTOREL_ROOT")) / "startup_bench";
    vantorel::console::Capture quiet;
    fresh_root(root);
    for (auto _ : state) {
        if (first_start) {
            state.PauseTiming();
            fresh_root(root);
            state.ResumeTiming();
        }
        auto window =
            std::make_unique<derazid::DataViewWindow>(derazid::DataViewerArgs{}, services());
        if (!window->started() || !window->root()->isVisible()) {
            state.SkipWithError("the window did not start");
            break;
        }
        state.PauseTiming();
        window->cleanClose(false);
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DerazidStartUpToShownWindow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
