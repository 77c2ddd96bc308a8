// CSD windows: the overlay window of 20 records of 100,000 events, and the
// live window's redraw with its history into the window of the previous call.
#include "bench/gui/bench_records.h"
#include "vantorel/data_keys.h"
#include "vantorel/gui/csd_windows.h"
#include "vantorel/vt_peak.h"

#include <qcustomplot.h>
#include <QApplication>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <random>

namespace vantorel {
namespace {

DataPtr stats_record(const std::string& name, std::size_t n, unsigned seed) {
    std::uniform_real_distribution<double> fl(-0.01, 0.2);
    return bench::stats_record(name, n, seed, fl);
}

std::vector<DataPtr> records(std::size_t count, std::size_t n) {
    std::vector<DataPtr> list;
    for (std::size_t k = 0; k < count; ++k)
        list.push_back(
            stats_record(fmt::format("20240101_{:04d}_ss01.h5", 10 + k), n, 7 + unsigned(k)));
    return list;
}

// Overlay window with every curve drawn to the canvas.
void BM_CsdWindowOverlay(benchmark::State& state) {
    const auto list =
        records(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    plot_routines::CsdGeneralArgs args;
    args.plot_mode = 1;
    double build_s = 0, paint_s = 0;
    using clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto t0 = clock::now();
        auto res = plot_routines::plot_csd_general_x(list.front(), list, args);
        const auto t1 = clock::now();
        build_s += std::chrono::duration<double>(t1 - t0).count();
        res->fig->draw_now();
        paint_s += std::chrono::duration<double>(clock::now() - t1).count();
        QApplication::processEvents();
        benchmark::DoNotOptimize(res->csd);
    }
    const auto per_iteration = [&](double s) {
        return benchmark::Counter(1e3 * s / static_cast<double>(state.iterations()));
    };
    // The window built, and one painting of its canvas.
    state.counters["build_ms"] = per_iteration(build_s);
    state.counters["paint_ms"] = per_iteration(paint_s);
    state.SetLabel(fmt::format("{} records x {} events", state.range(0), state.range(1)));
}
BENCHMARK(BM_CsdWindowOverlay)->Args({20, 100000})->Unit(benchmark::kMillisecond);

// The live window's redraws with history and all FL channels, as the back end
// calls it: the figure and axes of the previous call passed back in. When
// new_acquisition is set, the newest record is replaced (untimed) before each
// redraw: the earlier ones are kept with their CSDs of the previous redraw.
void live_csd_redraws(benchmark::State& state, bool new_acquisition) {
    const std::size_t count = static_cast<std::size_t>(state.range(0));
    const std::size_t n = static_cast<std::size_t>(state.range(1));
    auto list = records(count, n);
    plot_routines::LiveCsdArgs args;
    args.show_history = true;
    args.int_xrange = std::pair{50.0, 1000.0};
    for (std::size_t c = 0; c < 3; ++c)
        args.fl_filter_pars[c] =
            plot_routines::TempFilter{fmt::format("fl{}_size", c + 1), 0.02, 1e6};
    args.comparison_callback = [](double, const vt_hist::ErrPair&, std::optional<long long>) {};
    auto first = plot_routines::plot_live_diff_csd(list, args);
    args.fig = first->fig;
    args.ax = first->ax;
    double build_s = 0, paint_s = 0;
    unsigned seed = 1000;
    using clock = std::chrono::steady_clock;
    for (auto _ : state) {
        if (new_acquisition) {
            state.PauseTiming();
            list.back() = stats_record(fmt::format("20240101_{:04d}_ss01.h5", 9 + count), n, ++seed);
            state.ResumeTiming();
        }
        const auto t0 = clock::now();
        auto res = plot_routines::plot_live_diff_csd(list, args);
        const auto t1 = clock::now();
        build_s += std::chrono::duration<double>(t1 - t0).count();
        res->fig->draw_now();
        paint_s += std::chrono::duration<double>(clock::now() - t1).count();
        QApplication::processEvents();
        args.fig = res->fig;
        args.ax = res->ax;
    }
    const auto per_iteration = [&](double s) {
        return benchmark::Counter(1e3 * s / static_cast<double>(state.iterations()));
    };
    // The part before the canvas is painted, and one painting of the canvas.
    state.counters["build_ms"] = per_iteration(build_s);
    state.counters["paint_ms"] = per_iteration(paint_s);
    state.SetLabel(fmt::format("{} acquisitions x {} events", state.range(0), state.range(1)));
}

void BM_LiveCsdRedrawWithHistory(benchmark::State& state) {
    live_csd_redraws(state, false);
}
BENCHMARK(BM_LiveCsdRedrawWithHistory)
    ->Args({10, 10000})
    ->Args({20, 20000})
    ->Args({20, 100000})
    ->Unit(benchmark::kMillisecond);

// The redraw after each new acquisition.
void BM_LiveCsdRedrawNewAcquisition(benchmark::State& state) {
    live_csd_redraws(state, true);
}
BENCHMARK(BM_LiveCsdRedrawNewAcquisition)->Args({20, 20000})->Unit(benchmark::kMillisecond);

// The same redraw as the back end sees it: the call, then the event loop's
// one queued replot of the window (no extra immediate replot).
void BM_LiveCsdRedrawEventLoop(benchmark::State& state) {
    const auto list =
        records(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    plot_routines::LiveCsdArgs args;
    args.show_history = true;
    args.int_xrange = std::pair{50.0, 1000.0};
    for (std::size_t c = 0; c < 3; ++c)
        args.fl_filter_pars[c] =
            plot_routines::TempFilter{fmt::format("fl{}_size", c + 1), 0.02, 1e6};
    auto first = plot_routines::plot_live_diff_csd(list, args);
    QApplication::processEvents();
    args.fig = first->fig;
    args.ax = first->ax;
    long replots = 0;
    const auto counting =
        QObject::connect(first->fig->canvas(), &QCustomPlot::afterReplot, [&] { ++replots; });
    for (auto _ : state) {
        auto res = plot_routines::plot_live_diff_csd(list, args);
        const long before = replots;
        for (int k = 0; k < 100 && replots == before; ++k)
            QApplication::processEvents();
        args.fig = res->fig;
        args.ax = res->ax;
    }
    QObject::disconnect(counting);
    state.counters["replots"] =
        benchmark::Counter(static_cast<double>(replots) / static_cast<double>(state.iterations()));
    state.SetLabel(fmt::format("{} acquisitions x {} events", state.range(0), state.range(1)));
}
BENCHMARK(BM_LiveCsdRedrawEventLoop)
    ->Args({10, 10000})
    ->Args({20, 20000})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantorel
