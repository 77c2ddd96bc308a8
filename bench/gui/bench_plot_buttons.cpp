// The plot buttons' windows at the sizes users meet: the polished 4-channel
// trace of 2,000,000 samples (read, conditioned, drawn) and the repeated
// identical request; the scatter of 1,000,000 events; the live brightness
// panels' redraw of 20 acquisitions of 50,000 events into the window of the
// previous call, with the same list and with a new newest acquisition.
#include "bench/gui/bench_records.h"
#include "derazid/gui/live_scatter.h"
#include "derazid/gui/plot_commands.h"
#include "vantorel/data_keys.h"
#include "vantorel/gui/plot_routines_scatter.h"
#include "vantorel/vt_peak.h"

#include <qcustomplot.h>
#include <QApplication>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <random>

namespace {

using namespace vantorel;

DataPtr raw_record() {
    auto d = std::make_shared<VantorelData>();
    d->absPath = "/data/20240105_0003.h5";
    d->set(keys::datatype, std::string("raw"));
    d->set(keys::filename, std::string("20240105_0003.h5"));
    d->set(keys::samprate, 200000.0);
    d->set("v_high", 0.5);
    d->set("v_low", 0.0);
    d->set("gain", 1.0);
    d->set("opampgain", 1.0);
    d->set(keys::opampgain_fluor, 1.0);
    return d;
}

std::shared_ptr<TraceMatrix> rows(int n_rows, int n) {
    std::mt19937 gen(5);
    std::normal_distribution<double> nd(0.0, 1e-3);
    auto m = std::make_shared<TraceMatrix>(n_rows, n);
    for (int r = 0; r < n_rows; ++r)
        for (int i = 0; i < n; ++i)
            (*m)(r, i) = nd(gen) + 0.5;
    return m;
}

DataPtr stats_record(const std::string& name, std::size_t n, unsigned seed) {
    std::lognormal_distribution<double> fl(std::log(0.05), 1.0);
    DataPtr r = bench::stats_record(name, n, seed, fl);
    r->set(keys::fluor_config, BoolArray{true, true, true});
    return r;
}

// A new request each time (forced): the file's rows copied as a read does,
// conditioned with the polished presets and drawn.
void BM_RawTracePolished4Channels(benchmark::State& state) {
    const auto data = rows(4, static_cast<int>(state.range(0)));
    derazid::plot_commands::RawTracePlotter plotter;
    plotter.reader = [&](const std::string&) { return std::make_shared<TraceMatrix>(*data); };
    derazid::plot_commands::TraceOptions o;
    o.polished = true;
    o.fl = {true, true, true};
    const auto record = raw_record();
    for (auto _ : state) {
        plotter.plot(record, o, true);
        plotter.raw_data_figure->draw_now();
        QApplication::processEvents();
    }
    state.SetLabel(fmt::format("4 x {} samples", state.range(0)));
}
BENCHMARK(BM_RawTracePolished4Channels)->Arg(2000000)->Unit(benchmark::kMillisecond);

// The same record with the same options again: nothing is read or drawn.
void BM_RawTraceRepeatedRequest(benchmark::State& state) {
    const auto data = rows(4, 2000000);
    derazid::plot_commands::RawTracePlotter plotter;
    plotter.reader = [&](const std::string&) { return std::make_shared<TraceMatrix>(*data); };
    derazid::plot_commands::TraceOptions o;
    o.polished = true;
    o.fl = {true, true, true};
    const auto record = raw_record();
    plotter.plot(record, o);
    for (auto _ : state)
        benchmark::DoNotOptimize(plotter.plot(record, o));
}
BENCHMARK(BM_RawTraceRepeatedRequest)->Unit(benchmark::kMicrosecond);

// The scatter window of one record (quadrant lines off), drawn.
void BM_PlotScatter(benchmark::State& state) {
    const auto record =
        stats_record("20240101_0001_ss01.h5", static_cast<std::size_t>(state.range(0)), 3);
    plot_routines::PlotXYArgs a;
    a.data = record.get();
    a.loaded_data_list = {record};
    a.x_attr = "pk_width";
    a.y_attr = "pk_arbdia";
    a.x_attr_label = "Transit Time (us)";
    a.y_attr_label = "Diameter (nm)";
    for (auto _ : state) {
        const auto r = plot_routines::plot_xy(a);
        r.figure->draw_now();
        QApplication::processEvents();
    }
    state.SetLabel(fmt::format("{} events", state.range(0)));
}
BENCHMARK(BM_PlotScatter)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The live brightness panels of all three channels with history, into the
// window and panels of the previous call.
void BM_LiveScatterRedraw(benchmark::State& state) {
    std::vector<DataPtr> list;
    for (int k = 0; k < state.range(0); ++k)
        list.push_back(stats_record(fmt::format("20240101_{:04d}_ss01.h5", 10 + k),
                                    static_cast<std::size_t>(state.range(1)), 11 + unsigned(k)));
    derazid::live_scatter::LiveArgs a;
    a.data_list = list;
    a.x_attr = "pk_arbdia";
    a.x_attr_label = "Diameter (nm)";
    a.y_attr = "flx_size";
    a.y_attr_label = "FLx Brightness (V)";
    a.fl1 = a.fl2 = a.fl3 = true;
    a.show_history = true;
    a.bkdsubtract = false;
    a.all_fl_thresholds = std::array<double, 3>{0.05, 0.05, 0.05};
    auto r = derazid::live_scatter::rt_plot_scatter(a);
    for (auto _ : state) {
        a.fig = r.figure;
        a.old_ax_list = r.axes;
        r = derazid::live_scatter::rt_plot_scatter(a);
        r.figure->draw_now();
        QApplication::processEvents();
    }
    state.SetLabel(fmt::format("{} acquisitions x {} events", state.range(0), state.range(1)));
}
BENCHMARK(BM_LiveScatterRedraw)->Args({20, 50000})->Unit(benchmark::kMillisecond);

// As above, but each redraw's newest acquisition is one the window has not
// drawn (a new file of the run): its part is read and sorted anew.
void BM_LiveScatterRedrawNewAcquisition(benchmark::State& state) {
    const auto events = static_cast<std::size_t>(state.range(1));
    std::vector<DataPtr> list;
    for (int k = 0; k + 1 < state.range(0); ++k)
        list.push_back(
            stats_record(fmt::format("20240101_{:04d}_ss01.h5", 10 + k), events, 11 + unsigned(k)));
    const std::array<DataPtr, 2> newest = {stats_record("20240101_0100_ss01.h5", events, 101),
                                           stats_record("20240101_0101_ss01.h5", events, 102)};
    derazid::live_scatter::LiveArgs a;
    a.x_attr = "pk_arbdia";
    a.x_attr_label = "Diameter (nm)";
    a.y_attr = "flx_size";
    a.y_attr_label = "FLx Brightness (V)";
    a.fl1 = a.fl2 = a.fl3 = true;
    a.show_history = true;
    a.bkdsubtract = false;
    a.all_fl_thresholds = std::array<double, 3>{0.05, 0.05, 0.05};
    a.data_list = list;
    a.data_list.push_back(newest[1]);
    auto r = derazid::live_scatter::rt_plot_scatter(a);
    std::size_t i = 0;
    for (auto _ : state) {
        a.data_list.back() = newest[i++ % 2];
        a.fig = r.figure;
        a.old_ax_list = r.axes;
        r = derazid::live_scatter::rt_plot_scatter(a);
        r.figure->draw_now();
        QApplication::processEvents();
    }
    state.SetLabel(fmt::format("{} acquisitions x {} events", state.range(0), state.range(1)));
}
BENCHMARK(BM_LiveScatterRedrawNewAcquisition)->Args({20, 50000})->Unit(benchmark::kMillisecond);

}  // namespace
