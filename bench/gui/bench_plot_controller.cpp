// The analysis window's CSD commands: a multi-mode CSD of 20 records of
// 100,000 events through the plot controller, one drag step of the
// brightness CSD's threshold lines over 1,000,000 events, and a Gaussian fit
// or D10/D50/D90 on the diameter CSD of 100,000 events.
#include "bench/gui/bench_records.h"
#include "derazid/gui/data_view_window.h"
#include "derazid/gui/plot_controller.h"
#include "vantorel/RefFiles.h"
#include "vantorel/csd_builder.h"
#include "vantorel/data_keys.h"
#include "vantorel/gui/custom_plotting_tools.h"
#include "vantorel/gui/figure_window.h"
#include "vantorel/util/console.h"
#include "vantorel/vt_hist_d10d50d90.h"
#include "vantorel/vt_peak.h"

#include <QApplication>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <random>

namespace {

namespace fs = std::filesystem;
namespace keys = vantorel::keys;
using vantorel::DataPtr;

// Times four ways from in-memory statistics records to a CSD result. This helper replaces the
// shared default diameters with a normal distribution around 120 nm, 12 nm wide, and marks three
// fluorescence channels as present. Only the multi-mode benchmark needs a whole analysis window,
// and so a reference tree set up before it; the drag step drives a line tool on a bare figure, and
// the last two call the fit and the D-value functions directly. Those two use the same seed and
// count, so they work on identical events.
DataPtr stats_record(const std::string& name, std::size_t n, unsigned seed) {
    DataPtr r = vantorel::bench::stats_record(
        name, n, seed, std::normal_distribution<double>(120.0, 12.0),
        std::lognormal_distribution<double>(std::log(0.05), 0.8));
    r->set(keys::fluor_config, vantorel::BoolArray{true, true, true});
    return r;
}

void BM_PlotControllerMultiModeCsd(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto n = static_cast<std::size_t>(state.range(1));
    vantorel::console::Capture quiet;
    const fs::path root = fs::path(std::getenv("VANTOREL_ROOT")) / "plot_controller_bench";
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root);
    setenv("VANTOREL_ROOT", root.c_str(), 1);
    vantorel::RefFiles::reload_for_tests();
    fs::create_directories(vantorel::RefFiles::REFS_DIR());
    vantorel::RefFiles::setup_tree();
    vantorel::RefFiles::copy_ref_file_from_install(
        vantorel::RefFiles::DVFiles().at("CartridgeCalLocal"));
    derazid::DataViewServices s;
    vantorel::SiteSettings site;
    site.set("update_page_url", std::string("https://127.0.0.1:9/"));
    s.site_settings = site;
    auto window = std::make_unique<derazid::DataViewWindow>(derazid::DataViewerArgs{}, s);
    if (!window->started()) {
        state.SkipWithError("the window did not start");
        return;
    }
    std::vector<DataPtr> list;
    // Seeds run from 1 to count, so no two records share their events.
    for (std::size_t k = 0; k < count; ++k)
        list.push_back(stats_record(fmt::format("20240101_{:04d}_ss01.h5", k), n,
                                    static_cast<unsigned>(k + 1)));
    derazid::PlotController& pc = *window->plot_controller();
    pc.plot_controller_plot_mode_var.set(1);
    derazid::CsdPlotOptions o;
    for (auto _ : state) {
        pc.plot_csd(list.front(), list, o);
        // Drawing is forced inside the loop, so the time covers the finished picture and not just
        // the request for it.
        pc.active_csd_fig->draw_now();
    }
    for (vantorel::gui::FigureWindow* f : vantorel::gui::FigureWindow::all())
        f->close();
    window->cleanClose(false);
    window.reset();
    // An object released with deleteLater is destroyed only when its DeferredDelete event is
    // delivered. No event loop runs here, so those events are sent by hand once the window is
    // gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
BENCHMARK(BM_PlotControllerMultiModeCsd)->Args({20, 100000})->Unit(benchmark::kMillisecond);

void BM_BrightnessThresholdDragStep(benchmark::State& state) {
    const DataPtr d = stats_record("20240101_0001_ss01.h5", 1'000'000, 3);
    auto* fig = vantorel::gui::FigureWindow::figure("threshold bench");
    fig->clear();
    QCPAxisRect* ax = fig->add_axes();
    // The mock events below use x up to about 0.32 and y = 5e5, which these ranges keep inside the
    // axes.
    ax->axis(QCPAxis::atBottom)->setRange(0, 0.5);
    ax->axis(QCPAxis::atLeft)->setRange(0, 1e6);
    fig->show();
    fig->draw_now();
    QApplication::processEvents();
    auto dict = d->get_scatter_data_items("fl1_size", "pk_arbdia");
    vantorel::custom_plotting::LeftRightLines tool(
        {dict}, {1e-3}, {vantorel::named_colors::ColorSpec("b")}, fig, ax, "V");
    tool.connect();
    const auto place = vantorel::custom_plotting::mock_event(ax, 0.05, 5e5);
    tool.on_press(place);
    tool.on_release(place);
    // After one complete click the flag is raised by hand, so each on_motion call in the loop runs
    // as part of a drag.
    tool.press = true;
    double x = 0.02;
    for (auto _ : state) {
        // Each step moves the line by 10%, so no two successive positions are equal. The first is
        // 0.022; the values grow to about 0.317, the first above 0.3, and then restart at 0.02.
        x = x > 0.3 ? 0.02 : x * 1.1;
        tool.on_motion(vantorel::custom_plotting::mock_event(ax, x, 5e5));
    }
    tool.press = false;
    fig->close();
}
BENCHMARK(BM_BrightnessThresholdDragStep)->Unit(benchmark::kMillisecond);

void BM_AutoFitDiameterCsd(benchmark::State& state) {
    const DataPtr d = stats_record("20240101_0001_ss01.h5", 100'000, 5);
    // The limits 80 and 160 lie 40 nm either side of the centre, about 3.3 standard deviations, so
    // nearly all events fall between them.
    for (auto _ : state)
        benchmark::DoNotOptimize(derazid::auto_fit_diameter_csd(d, 80, 160));
}
BENCHMARK(BM_AutoFitDiameterCsd)->Unit(benchmark::kMillisecond);

void BM_DValuesOnDiameterCsd(benchmark::State& state) {
    const DataPtr d = stats_record("20240101_0001_ss01.h5", 100'000, 5);
    for (auto _ : state) {
        // The CSD is moved into the histogram below, so each iteration has to build a new one, and
        // that cost is part of the result.
        auto csd = vantorel::plot_routines::get_csd_general(*d, {});
        auto h = std::make_shared<vantorel::VantorelHist>(std::move(*csd));
        benchmark::DoNotOptimize(vantorel::vantorelHistD10D50D90(h, 80, 160));
    }
}
BENCHMARK(BM_DValuesOnDiameterCsd)->Unit(benchmark::kMillisecond);

}  // namespace
