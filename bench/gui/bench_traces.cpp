// The "Raw Data" window with a 4-channel trace of 2,000,000 samples per
// channel: the first draw (window, lines, legend, layout and paint) and one
// zoom step (a new time range and its repaint).
#include "vantorel/data_keys.h"
#include "vantorel/gui/plot_routines_traces.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace vantorel {
namespace {

// At the 5.0 time step used below this spans 10,000,000 time units; with samprate 200000 one
// sample lasts 5 microseconds, so the time axis is in microseconds.
constexpr std::size_t kSamples = 2'000'000;

struct TraceSet {
    std::vector<double> t, rows[4];
    DataPtr rec;
    TraceSet() {
        std::mt19937 gen(3);
        std::normal_distribution<double> noise(0.0, 1e-3);
        t.resize(kSamples);
        for (auto& r : rows)
            r.resize(kSamples);
        for (std::size_t i = 0; i < kSamples; ++i) {
            t[i] = static_cast<double>(i) * 5.0;
            // The first 6 samples of each 5000 are raised, which gives 400 pulses over the trace.
            // Row 0 gets 0.02 and the other rows 0.01, or 20 and 10 times the noise deviation of
            // 1e-3.
            const double pulse = (i % 5000) < 6 ? 0.02 : 0.0;
            for (std::size_t c = 0; c < 4; ++c)
                rows[c][i] = noise(gen) + (c == 0 ? pulse : 0.5 * pulse);
        }
        rec = std::make_shared<VantorelData>();
        rec->absPath = "/data/20240105_003.h5";
        rec->set(keys::datatype, std::string("raw"));
        rec->set(keys::samprate, 200000.0);
    }
    plot_routines::TOITraces traces() const {
        plot_routines::TOITraces tr;
        tr.x = t;
        tr.samplesForPlot = rows[0];
        tr.fluor_samples_for_plot = rows[1];
        tr.fl2_samples_for_plot = rows[2];
        tr.fl3_samples_for_plot = rows[3];
        // The same mean and deviation as the generator in the constructor, so the noise figures
        // agree with the samples.
        tr.noisemeasure = plot_routines::NoiseMeasure{0.0, 1e-3};
        tr.noisemeasure_fluor = tr.noisemeasure_fl2 = tr.noisemeasure_fl3 = tr.noisemeasure;
        tr.plotpolished = true;
        tr.minSigma = 3.0;
        return tr;
    }
};

// Built on the first call and then shared. Both benchmarks call it ahead of their loops, which
// keeps the eight million noise draws out of the measured time.
const TraceSet& trace_set() {
    static const TraceSet s;
    return s;
}

void BM_RawDataWindow4x2M_FirstDraw(benchmark::State& state) {
    const TraceSet& s = trace_set();
    for (auto _ : state) {
        // The call to traces() sits inside the loop, so preparing the plot's input counts towards
        // the first draw.
        gui::FigureWindow* fig = plot_routines::plotTOI(*s.rec, s.traces());
        fig->draw_now();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_RawDataWindow4x2M_FirstDraw)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RawDataWindow4x2M_Zoom(benchmark::State& state) {
    const TraceSet& s = trace_set();
    gui::FigureWindow* fig = plot_routines::plotTOI(*s.rec, s.traces());
    fig->show();
    fig->draw_now();
    QCPAxis* x = fig->axes().at(0)->axis(QCPAxis::atBottom);
    const double full = 5.0 * static_cast<double>(kSamples);
    int k = 0;
    // k is 1 on the first pass, so odd passes show 4,500,000 to 5,500,000, about 200,000 samples
    // per channel, and even passes show the full range. The reported time is an average over both
    // kinds of step.
    for (auto _ : state) {
        // Alternate between a tenth of the trace and the whole trace.
        if (++k % 2)
            x->setRange(0.45 * full, 0.55 * full);
        else
            x->setRange(0, full);
        fig->draw_now();
    }
}
BENCHMARK(BM_RawDataWindow4x2M_Zoom)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantorel
