// Filling the Info page for a statistics record that carries every row's key
// (the labels emptied first, as the main view does on each change of the
// active record).
#include "derazid/gui/data_view_window.h"
#include "derazid/view/currently_loaded_info_frame.h"
#include "derazid/view/main_view.h"
#include "tests/support/data_fixtures.h"
#include "vantorel/RefFiles.h"
#include "vantorel/util/console.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

namespace fs = std::filesystem;
namespace keys = vantorel::keys;
namespace RefFiles = vantorel::RefFiles;
using vantorel::RealArray;

// Times one clear and one fill of the Info page with a record built in memory. The benchmark sets
// up a private root and a window, takes the page from the window's view, and passes it the same
// record on each pass. The record is made once before the loop, so its cost is not measured.
vantorel::DataPtr full_record() {
    auto r = vantorel::testing::make_stats_record("run_20240105_003_ss00.h5",
                                                  {{30.0, 20.0, 80.0}, {25.0, 15.0, 60.0}});
    // Only a text for the page: nothing in this benchmark writes a file at that path.
    r->absPath = "/data/run/run_20240105_003_ss00.h5";
    r->set(keys::sampleDescription, std::string("polystyrene beads, 100 nm, diluted 1:1000"));
    r->set(keys::date, std::string("20240105"));
    r->set(keys::excite_wavelength, 488.0);
    r->set(keys::excite_wavelength2, 638.0);
    r->set(keys::calculated_delivered_power, 20.0);
    r->set(keys::calculated_delivered_power2, 12.0);
    r->set(keys::calPs, RealArray{100, 200});
    r->set(keys::calPsConc, 6e9);
    r->set(keys::apd_gains, RealArray{50, 60, 70});
    r->set(keys::setPs, RealArray{1, 2, 3, 4, 5, 6, 7});
    r->set(keys::measuredPs, RealArray{10, 20, 30, 40, 50, 60, 70});
    // The explicit type stores these three as integers, while the two correlation values below are
    // doubles.
    r->set(keys::dx_final, std::int64_t{1});
    r->set(keys::dy_final, std::int64_t{2});
    r->set(keys::dz_final, std::int64_t{3});
    r->set(keys::xy_cc_final, 0.25);
    r->set(keys::dz_cc_final, 5.7);
    r->set(keys::noisemeasure, RealArray{0.001, 0.0002});
    r->set(keys::fft_noise_measure, 0.00123);
    r->set(keys::statsfnames, vantorel::TextArray{"a_ss00.h5", "b_ss00.h5"});
    return r;
}

void BM_InfoPageFill(benchmark::State& state) {
    vantorel::console::Capture quiet;
    const fs::path root = fs::path(std::getenv("VANTOREL_ROOT")) / "info_bench";
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root);
    // The variable has to be changed before the reload, and the reload has to precede the first
    // use of REFS_DIR, so that the tree is made under the new root.
    setenv("VANTOREL_ROOT", root.c_str(), 1);
    RefFiles::reload_for_tests();
    fs::create_directories(RefFiles::REFS_DIR());
    RefFiles::setup_tree();
    RefFiles::copy_ref_file_from_install(RefFiles::DVFiles().at("CartridgeCalLocal"));
    derazid::DataViewServices s;
    vantorel::SiteSettings site;
    site.set("update_page_url", std::string("https://127.0.0.1:9/"));
    s.site_settings = site;
    auto window = std::make_unique<derazid::DataViewWindow>(derazid::DataViewerArgs{}, s);
    // A reference into the window's view, so it must not be used after the window is reset.
    derazid::CurrentlyLoadedInfoFrame& page = *window->view()->currently_loaded_info_frame;
    const auto record = full_record();
    for (auto _ : state) {
        // The clear is inside the timed part, so the figure covers both steps, and no pass starts
        // with the labels the previous one filled.
        page.clear_data(false);
        page.update_with_data(record, window->loaded_data_list());
        // Makes the compiler treat memory as read and changed here, so writes made by the fill
        // cannot be dropped or moved out of the loop.
        benchmark::ClobberMemory();
    }
    window->cleanClose(false);
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
BENCHMARK(BM_InfoPageFill)->Unit(benchmark::kMillisecond);

}  // namespace
