// The update service on a loopback HTTPS server with the real popup: a 200 MB
// suite archive downloaded (then unpacked and its installer's signature
// checked), against the curl tool fetching the same file; and a Cancel during
// that download. Counters: the time to "Download complete!" and the curl
// tool's time (and their ratio), the progress posts, and the longest gap
// between two ticks of a 5 ms GUI timer during check, download and Cancel.
#include "tests/support/update_fixtures.h"
#include "vantorel/util/console.h"
#include "vantorel/view/update_check_popup.h"

#include <QApplication>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kInstallerBytes = 200u * 1000u * 1000u;
// Names the installer, its .sig and the .zip alike; the version in it matches the one that the
// page offers.
constexpr const char* kStem = "vt_suite_3.8.0.1";

// The workspace with the archive, made once.
struct Setup {
    testing::UpdateWorkspace ws;
    // Order matters here: the installer must be complete before it is signed, and both files must
    // exist until the archive has been written from them.
    Setup() {
        ws.set_installed("3.7.1.10");
        ws.set_local_table(testing::mold_cal_table("2.5.0"));
        const fs::path inst = ws.root() / kStem;
        {
            // The inner scope closes the stream, so the last buffered bytes are on disk before
            // signing reads the file.
            std::ofstream out(inst, std::ios::binary);
            // Random bytes hardly compress, so the archive stays close to 200 MB; the fixed seed
            // repeats the same content.
            std::mt19937_64 gen(7);
            std::vector<std::uint64_t> block(1 << 16);
            std::size_t left = kInstallerBytes;
            while (left > 0) {
                for (auto& b : block)
                    b = gen();
                // A block is 65,536 words of 8 bytes, or 524,288 bytes. The file takes 381 full
                // blocks and a last piece of 246,272 bytes, which this minimum cuts to size.
                const std::size_t n = std::min(left, block.size() * sizeof(std::uint64_t));
                out.write(reinterpret_cast<const char*>(block.data()),
                          static_cast<std::streamsize>(n));
                left -= n;
            }
        }
        const fs::path sig = ws.root() / (std::string(kStem) + ".sig");
        testing::sign_file(testing::publisher_key(), inst, sig);
        testing::write_zip(
            ws.srv() / (std::string(kStem) + ".zip"),
            {{kStem, {}, inst, false},
             {std::string(kStem) + ".sig", testing::read_text_file(sig), {}, false}});
        fs::remove(inst);
        fs::remove(sig);
        ws.set_page({{"prod", "3.8.0.1", ws.url(std::string("files/") + kStem + ".zip")}});
    }
    std::string archive_url() const { return ws.url(std::string("files/") + kStem + ".zip"); }
};

Setup& setup() {
    static Setup s;
    return s;
}

// The real popup over a main window stand-in, a host that does not start the
// installer, and a 5 ms GUI timer that drains the queue and notes its gaps.
struct Run {
    // Members are destroyed in reverse order: the timer goes first, then the controller, then the
    // host it was built on, and last the widget that is the popup's parent. The lambdas hold this,
    // so a Run must stay where it was built.
    QWidget main;
    testing::TestUpdateHost host{[this](UpdateCheckController& c) {
        return std::make_unique<gui::UpdateCheckPopup>(&main, c);
    }};
    std::unique_ptr<UpdateCheckController> ctl;
    QTimer poller;
    Clock::time_point last = Clock::now();
    Clock::duration gap{};

    Run() {
        host.pretend_start = true;  // the installer is checked, never run
        main.setGeometry(50, 50, 400, 300);
        main.show();
        // The time is noted before the queue is drained, so a slow drain shows up in the gap
        // measured at the next tick.
        QObject::connect(&poller, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            gap = std::max(gap, now - last);
            last = now;
            host.queue.drain();
        });
        ctl = std::make_unique<UpdateCheckController>(host, setup().ws.settings());
    }
    // Resets the clock and the gap, so that building the window and popup is not counted as a
    // stall.
    void start_timer() {
        poller.start(5);
        last = Clock::now();
        gap = {};
    }
    // Keeps the event loop turning on this thread, without which the poller would not tick and the
    // queue would not drain. It gives up silently after 120 s, so a return does not prove that
    // done() holds.
    void wait(const std::function<bool()>& done) {
        const auto deadline = Clock::now() + 120s;
        while (!done() && Clock::now() < deadline) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(1ms);
        }
    }
};

// Measures from before the curl process starts until it has exited, so process start-up is
// included. With --fail an HTTP error status becomes a failing exit code instead of a saved error
// page.
double curl_tool_seconds(const std::string& url, const fs::path& out) {
    const auto t0 = Clock::now();
    testing::run_checked("curl -sS --fail --cacert '" + setup().ws.server().ca_file().string() +
                         "' -o '" + out.string() + "' '" + url + "'");
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_UpdateSuiteDownload200MB(benchmark::State& state) {
    Setup& s = setup();
    double ours = 0, curl = 0, prepare = 0, gap_ms = 0;
    std::size_t posts = 0;
    for (auto _ : state) {
        Run run;
        Clock::time_point t_complete{};
        Clock::time_point t0;
        // The completion time is caught from the console line. The sink refers to locals of this
        // iteration, so the previous one is put back before they go out of scope.
        auto previous = console::set_sink([&](std::string_view line) {
            if (line == "Download complete!") t_complete = Clock::now();
        });
        run.start_timer();
        run.ctl->start_manual_update_check();
        // The check must end first, because its result is dereferenced to start the download; t0
        // is taken afterwards to leave the check out.
        run.wait([&] { return !run.ctl->check_running(); });
        t0 = Clock::now();
        run.ctl->run_vt_tools_update_download(*run.ctl->available_vt_tools_info());
        // Waits for the queue as well, since work posted to the GUI may still be pending when the
        // download itself has ended.
        run.wait([&] { return !run.ctl->download_running() && run.host.queue.empty(); });
        const auto t_done = Clock::now();
        console::set_sink(previous);
        ours += std::chrono::duration<double>(t_complete - t0).count();
        prepare += std::chrono::duration<double>(t_done - t_complete).count();
        gap_ms = std::max(gap_ms, std::chrono::duration<double, std::milli>(run.gap).count());
        posts = run.ctl->progress_posts();
        if (run.host.started.size() != 1) state.SkipWithError("installer not verified");
        // The controller goes before its installer folder is deleted, and the next iteration
        // starts without unpacked files.
        run.ctl.reset();
        fs::remove_all(s.ws.installer_dir());
        curl += curl_tool_seconds(s.archive_url(), s.ws.root() / "curl_copy.zip");
        fs::remove(s.ws.root() / "curl_copy.zip");
    }
    const double n = static_cast<double>(state.iterations());
    // Times are means over the iterations, and the ratio compares the two sums. The post count is
    // from the last iteration, while the gap is the largest of them.
    state.counters["download_s"] = ours / n;
    state.counters["curl_tool_s"] = curl / n;
    state.counters["ratio_to_curl"] = ours / curl;
    state.counters["unpack_and_verify_s"] = prepare / n;
    state.counters["progress_posts"] = static_cast<double>(posts);
    state.counters["max_gui_gap_ms"] = gap_ms;
}

void BM_UpdateCancelDuringDownload(benchmark::State& state) {
    Setup& s = setup();
    double cancel_ms = 0, gap_ms = 0;
    for (auto _ : state) {
        Run run;
        run.start_timer();
        run.ctl->start_manual_update_check();
        run.wait([&] { return !run.ctl->check_running(); });
        run.ctl->run_vt_tools_update_download(*run.ctl->available_vt_tools_info());
        // Ten progress posts show that data is flowing, so the cancel lands in the middle of the
        // transfer.
        run.wait([&] { return run.ctl->progress_posts() >= 10; });
        const auto t0 = Clock::now();
        run.ctl->cancel_download();
        // Covers just the cancel_download() call and keeps the slowest one; the queue is emptied
        // afterwards, outside this figure.
        cancel_ms = std::max(cancel_ms,
                             std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        run.wait([&] { return run.host.queue.empty(); });
        gap_ms = std::max(gap_ms, std::chrono::duration<double, std::milli>(run.gap).count());
        if (run.ctl->download_running()) state.SkipWithError("download still running");
        run.ctl.reset();
        fs::remove_all(s.ws.installer_dir());
    }
    state.counters["cancel_ms"] = cancel_ms;
    state.counters["max_gui_gap_ms"] = gap_ms;
}

// Wall time is used because wait() sleeps between polls, and sleeping costs no CPU time. The
// iteration count is fixed as one pass fetches the archive twice.
BENCHMARK(BM_UpdateSuiteDownload200MB)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_UpdateCancelDuringDownload)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace vantorel
