// The acquisition program saving a 60 s four-channel acquisition (200 kHz,
// 12,000,000 samples per channel) while its GUI thread runs: the save on a
// thread of its own, as the acquisition thread does it (compressed raw file
// under a temporary name, number and row on its own connection, rename), the
// GUI thread running its event loop with the program's pollers, a 10 ms timer
// and a database read of its own every 100 ms. Counters: the longest gap
// between two GUI ticks beyond their 10 ms (max_gui_stall_ms, the figure that
// must stay under 50 ms), the save's own time (save_s) and the file's size.
#include "acquire/shell/lumo_gui.h"
#include "tests/support/simulated_rig.h"
#include "vantorel/RefFiles.h"
#include "vantorel/data_keys.h"
#include "vantorel/util/console.h"
#include "vantorel/util/hw_wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace keys = vantorel::keys;
namespace RefFiles = vantorel::RefFiles;

constexpr double kRate = 200000.0;
constexpr double kSeconds = 60.0;
constexpr int kChannels = 4;

// A raw record as the acquisition thread builds it: a baseline with noise
// and resistive pulses on the electrical row, dim noise on the three
// fluorescence rows.
vantorel::DataPtr sixty_second_record() {
    const auto n = static_cast<Eigen::Index>(kRate * kSeconds);
    auto m = std::make_shared<vantorel::TraceMatrix>(kChannels, n);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 0.002);
    for (Eigen::Index c = 0; c < n; ++c) {
        const double pulse = (c % 4000) < 12 ? -0.05 * std::sin(M_PI * (c % 4000) / 12.0) : 0.0;
        (*m)(0, c) = 0.6 + pulse + noise(rng);
        for (int r = 1; r < kChannels; ++r)
            (*m)(r, c) = 0.01 + 0.5 * noise(rng);
    }
    auto d = std::make_shared<vantorel::VantorelData>();
    d->set(keys::datatype, std::string("raw"));
    d->set(keys::moldID, std::string("E12.3.4"));
    d->set(keys::user_marked_good_data, true);
    d->set(keys::autostatsgen_complete, false);
    d->set(keys::sampleDescription, std::string("bench"));
    d->set(keys::autott, vantorel::IntArray{0, 0, 0});
    d->set(keys::i_high, 0.0);
    d->set(keys::i_low, 0.0);
    d->set(keys::noisemeasure, vantorel::RealArray{0.0, 0.0});
    d->set(keys::v_sense, 0.0);
    d->set(keys::heldP, std::int64_t{0});
    d->set(keys::n_samp, static_cast<std::int64_t>(n));
    d->set(keys::opampgain, 1e6);
    d->set(keys::samprate, kRate);
    d->set(keys::acqtime, kSeconds);
    d->set(keys::v_high, 0.6);
    d->set(keys::v_low, -0.4);
    d->set(keys::software_version, std::string("bench"));
    d->set(keys::samples, m);
    return d;
}

void BM_AcquireSaves60sFourChannelAcquisition(benchmark::State& state) {
    const std::string outer_root = std::getenv("VANTOREL_ROOT");
    const fs::path root = fs::path(outer_root) / "raw_save_bench";
    fs::create_directories(root);
    setenv("VANTOREL_ROOT", root.c_str(), 1);
    RefFiles::reload_for_tests();
    vantorel::console::Capture quiet;
    fs::create_directories(RefFiles::REFS_DIR());
    RefFiles::setup_tree();
    RefFiles::copy_ref_file_from_install(RefFiles::DVFiles().at("CartridgeCalLocal"));
    vantorel::testing::SimulatedRig rig;
    vantorel::hw_wait::Recorder no_waits;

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
    const vantorel::DataPtr record = sixty_second_record();

    double worst_stall_ms = 0, save_s = 0, size_mb = 0;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::string saved;
        QElapsedTimer save_clock;
        save_clock.start();
        std::thread saver([&] {
            saved = lumo.save_raw_to_db_and_h5(record, lumo.path() + "/bench_20240101_001.h5");
            save_s = save_clock.elapsed() / 1000.0;
            done = true;
        });
        QEventLoop loop;
        QElapsedTimer since_tick;
        since_tick.start();
        QTimer tick;
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            worst_stall_ms = std::max(worst_stall_ms, since_tick.elapsed() - 10.0);
            since_tick.restart();
            if (done) loop.quit();
        });
        QTimer db_read;
        db_read.setInterval(100);
        QObject::connect(&db_read, &QTimer::timeout, [&] {
            benchmark::DoNotOptimize(lumo.db_controller().get_last_fill_routine());
        });
        tick.start();
        db_read.start();
        loop.exec();
        saver.join();
        state.PauseTiming();
        std::error_code ec;
        size_mb = static_cast<double>(fs::file_size(saved, ec)) / 1e6;
        fs::remove(saved, ec);
        state.ResumeTiming();
    }
    state.counters["max_gui_stall_ms"] = worst_stall_ms;
    state.counters["save_s"] = save_s;
    state.counters["file_MB"] = size_mb;
    lumo.cleanClose(false);
    setenv("VANTOREL_ROOT", outer_root.c_str(), 1);
}
BENCHMARK(BM_AcquireSaves60sFourChannelAcquisition)
    ->Iterations(2)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
