// The acquisition program's long sequences on the simulated instrument: an
// autofocus and align with the package's searches on the simulated camera's
// cartridge (through to the pause for a new constriction template, the
// simulated mold having none) and the top-illumination calibration's full
// 101-step sweep there (1080 x 1440 x 3 images of the constriction, which
// never reach the target brightness), both on the sequence runner while the GUI
// thread runs its event loop with the program's pollers and a 10 ms timer.
// Counters: the longest gap between two GUI ticks beyond their 10 ms
// (max_gui_stall_ms, the figure that must stay under 100 ms), the images
// shown and the sequences' time.
#include "acquire/shell/lumo_gui.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/simulated_rig.h"
#include "vantorel/RefFiles.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/console.h"
#include "vantorel/util/hw_wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
namespace RefFiles = vantorel::RefFiles;

void BM_AcquireAutofocusAndIlluminationSweepKeepTheGuiLive(benchmark::State& state) {
    const std::string outer_root = std::getenv("VANTOREL_ROOT");
    const fs::path root = fs::path(outer_root) / "sequence_bench";
    fs::create_directories(root);
    setenv("VANTOREL_ROOT", root.c_str(), 1);
    RefFiles::reload_for_tests();
    vantorel::console::Capture quiet;
    fs::create_directories(RefFiles::REFS_DIR());
    RefFiles::setup_tree();
    RefFiles::copy_ref_file_from_install(RefFiles::DVFiles().at("CartridgeCalLocal"));
    vantorel::testing::SimulatedRig rig;
    // Every box answers with its default (OK, Yes): a scripted operator.
    vantorel::testing::FakePrompts prompts;
    vantorel::gui::ScopedPrompts scoped(prompts);

    acquire::shell::LumoGuiServices services;
    services.exec_args = {"acquire", "-f"};
    vantorel::SiteSettings site;
    site.set("update_page_url", std::string("https://127.0.0.1:9/"));
    services.site_settings = site;
    services.start_back_end = [](int, int, int, const vantorel::PipeEnd&, const vantorel::PipeEnd&,
                                 std::optional<std::pair<int, int>>) {
        return std::optional<vantorel::ChildProcess>();
    };
    acquire::shell::LumoGui lumo(std::move(services));
    if (!lumo.init_complete()) {
        state.SkipWithError("the acquisition program did not start");
        setenv("VANTOREL_ROOT", outer_root.c_str(), 1);
        return;
    }

    double worst_stall_ms = 0, seconds = 0;
    int shown = 0;
    for (auto _ : state) {
        const int shown_before = lumo.images_shown();
        QElapsedTimer clock;
        clock.start();
        QEventLoop loop;
        QElapsedTimer since_tick;
        since_tick.start();
        QTimer tick;
        tick.setInterval(10);
        int phase = 0;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            worst_stall_ms = std::max(worst_stall_ms, since_tick.elapsed() - 10.0);
            since_tick.restart();
            if (lumo.sequence_runner().busy()) return;
            if (phase == 0) {
                lumo.do_focus_and_NC_align_button_callback();
                phase = 1;
            } else if (phase == 1) {
                lumo.calibrate_top_illumination_button_callback();
                phase = 2;
            } else {
                loop.quit();
            }
        });
        tick.start();
        loop.exec();
        seconds = clock.elapsed() / 1000.0;
        shown = lumo.images_shown() - shown_before;
    }
    state.counters["max_gui_stall_ms"] = worst_stall_ms;
    state.counters["images_shown"] = shown;
    state.counters["sequences_s"] = seconds;
    lumo.cleanClose(false);
    setenv("VANTOREL_ROOT", outer_root.c_str(), 1);
}
BENCHMARK(BM_AcquireAutofocusAndIlluminationSweepKeepTheGuiLive)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
