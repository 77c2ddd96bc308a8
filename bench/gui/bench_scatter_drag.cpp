// The scatter window of 1,000,000 events with a quadrant tool: one drag step
// of the tool (the region recount from the events, the labels, and the
// repaint of the window with every event drawn).
#include "vantorel/data_keys.h"
#include "vantorel/gui/custom_plotting_tools.h"
#include "vantorel/gui/plot_routines_scatter.h"
#include "vantorel/vt_peak.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <random>

namespace vantorel {
namespace {

// Builds a synthetic stats record of n events. The seed is fixed, so runs of the same build draw
// the same events, and pks and filteredPeaks share one list, as if no filter had removed anything.
DataPtr scatter_record(std::size_t n) {
    auto r = std::make_shared<VantorelData>();
    r->absPath = "/data/20240105_003_ss00.h5";
    r->set(keys::datatype, std::string("stats"));
    r->set(keys::statsfname, std::string("20240105_003_ss00.h5"));
    r->set(keys::diameterScalingFactor, 1.0);
    r->set(keys::dsRefine, 1.0);
    r->set(keys::measured_volume, 1e-3);
    std::mt19937 gen(11);
    // The median of a lognormal is exp of its first parameter, here 0.05, the same value as the
    // quadrant thresholds set below. Draws therefore fall about half on either side of a line, and
    // roughly a quarter of the events land in each starting quadrant.
    std::lognormal_distribution<double> fl(std::log(0.05), 0.8);
    std::lognormal_distribution<double> dia(std::log(120.0), 0.4);
    auto pks = std::make_shared<PeakList>();
    pks->reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        VantorelPeak p;
        p.pk().set_arbdia(dia(gen));
        p.pk().width = 30;
        for (std::size_t c = 1; c < 4; ++c)
            p.ch[c].size = fl(gen);
        pks->push_back(p);
    }
    r->set(keys::pks, pks);
    r->set(keys::filteredPeaks, pks);
    r->set(keys::negpks, std::make_shared<PeakList>());
    r->set(keys::filteredNegPeaks, std::make_shared<PeakList>());
    return r;
}

void BM_Scatter1M_QuadrantDragStep(benchmark::State& state) {
    const DataPtr d = scatter_record(1'000'000);
    plot_routines::PlotXYArgs a;
    // A raw pointer: d has to stay in scope for as long as the figure and the tool may read the
    // record.
    a.data = d.get();
    a.x_attr = "fl1_size";
    a.y_attr = "fl2_size";
    a.x_attr_label = "FL1 Brightness (V)";
    a.y_attr_label = "FL2 Brightness (V)";
    a.quadrant_analysis = true;
    a.flx_thresholds_for_qlines = plot_routines::FlxThresholds{0.05, 0.05, 0.05};
    const auto res = plot_routines::plot_xy(a);
    res.figure->show();
    res.figure->draw_now();
    QApplication::processEvents();
    auto& tool = *res.tool;
    // Set by hand in place of a mouse press, and held through the loop so that the motion events
    // count as a drag.
    tool.press = true;
    double x = 0.02;
    for (auto _ : state) {
        // The first step goes to 0.022; the 25th reaches about 0.217, past 0.2, so the next
        // returns to 0.02 and the cycle repeats after 26 places.
        x = x > 0.2 ? 0.02 : x * 1.1;  // a new place each step
        tool.on_motion(custom_plotting::mock_event(res.axes, x, 0.05));
    }
    tool.press = false;
}
BENCHMARK(BM_Scatter1M_QuadrantDragStep)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantorel
