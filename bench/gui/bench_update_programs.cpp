// Start-up of the two small programs, offscreen, without a network wait (the
// downloads page stalls, so the check is still running when the popup is up):
//   BM_UpdateWindowToPopup   the Update window's start-up in this process until
//                            its popup is visible (budget 1 s)
//   BM_UpdateProgramToPopup  the update executable, from its start until it
//                            prints that its check began, which it does just
//                            after showing the popup (budget 1 s)
//   BM_AboutProgramToBox     the about executable, unattended, from its start
//                            until its box is printed (budget 0.5 s)
// The times are taken by hand (manual time): what follows the event, taking
// the window or the process down, is left out.
#include "tests/support/update_fixtures.h"
#include "update/update.h"
#include "vantorel/RefFiles.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/console.h"
#include "vantorel/view/update_check_popup.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>

namespace vantorel {
namespace {

namespace fs = std::filesystem;

// A workspace whose downloads page never arrives.
struct StalledPage {
    testing::UpdateWorkspace ws;
    fs::path root = ws.root() / "vt";
    StalledPage() {
        ws.set_installed("3.7.1.10");
        ws.set_local_table(testing::mold_cal_table("2.5.0"));
        ws.set_page({{"cal", "2.6.0", ws.url("files/cal.csv")}});
        fs::create_directories(root / "reffiles");
        testing::write_text_file(root / "reffiles" / "site_settings.toml",
                                 "update_page_url = \"" + ws.url("stall/page.html") +
                                     "\"\nupdate_ca_file = \"" + ws.server().ca_file().string() +
                                     "\"\n");
    }
};

StalledPage& stalled_page() {
    static StalledPage s;
    return s;
}

void BM_UpdateWindowToPopup(benchmark::State& state) {
    StalledPage& page = stalled_page();
    {
        console::Capture quiet;
        RefFiles::setup_tree();  // the program's start makes the folders first
    }
    testing::FakePrompts prompts;
    gui::ScopedPrompts scoped(prompts);
    for (auto _ : state) {
        console::Capture quiet;
        update::UpdateServices services;
        services.update_settings = page.ws.settings();
        services.update_settings->page_url = page.ws.url("stall/page.html");
        services.update_settings->join_timeout = std::chrono::milliseconds(200);
        QElapsedTimer t;
        t.start();
        update::Update window(false, services);
        const bool shown = window.popup() && window.popup()->root()->isVisible();
        state.SetIterationTime(static_cast<double>(t.nsecsElapsed()) * 1e-9);
        if (!shown) state.SkipWithError("the popup was not shown");
        window.cleanClose(false);
    }
}
BENCHMARK(BM_UpdateWindowToPopup)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

// Starts `program` offscreen and waits for a standard-output line starting
// with `line`; the seconds taken, or a negative number when it never came.
double time_to_line(const fs::path& program, const QStringList& args, const fs::path& root,
                    const std::string& line) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("VANTOREL_ROOT", QString::fromStdString(root.string()));
    p.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    p.start(QString::fromStdString(program.string()), args);
    double seconds = -1;
    while (seconds < 0 && t.elapsed() < 20000) {
        if (!p.canReadLine() && !p.waitForReadyRead(100)) {
            if (p.state() == QProcess::NotRunning && !p.canReadLine()) break;
            continue;
        }
        while (p.canReadLine())
            if (p.readLine().toStdString().rfind(line, 0) == 0) {
                seconds = static_cast<double>(t.nsecsElapsed()) * 1e-9;
                break;
            }
    }
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
    }
    return seconds;
}

void BM_UpdateProgramToPopup(benchmark::State& state) {
    StalledPage& page = stalled_page();
    for (auto _ : state) {
        const double s = time_to_line(fs::path(VANTOREL_BIN_DIR) / "update", {}, page.root,
                                      "Checking for updates...");
        if (s < 0) state.SkipWithError("update never began its check");
        state.SetIterationTime(std::max(s, 0.0));
    }
}
BENCHMARK(BM_UpdateProgramToPopup)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

void BM_AboutProgramToBox(benchmark::State& state) {
    testing::TempDir root("about_bench");
    for (auto _ : state) {
        const double s =
            time_to_line(fs::path(VANTOREL_BIN_DIR) / "about", {"--screenshot", "unused.png"},
                         root.path(), "BOX Vantorel Tools Software: Version: ");
        if (s < 0) state.SkipWithError("about never showed its box");
        state.SetIterationTime(std::max(s, 0.0));
    }
}
BENCHMARK(BM_AboutProgramToBox)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();

}  // namespace
}  // namespace vantorel
