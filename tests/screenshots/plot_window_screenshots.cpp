// Draws every plot window from statistics files (and their raw files) as a
// person would open them, and writes one PNG per window: the whole window with
// its toolbar, after it has been shown and laid out.
//
//   vt_plot_screenshots OUT_DIR STATS.h5 [STATS2.h5]
//
// The first statistics file is the active record; a second one joins it in the
// overlay, combined, subtracted and live windows. The raw files named by the
// records are read for the trace windows. Run under a display (xvfb-run -a);
// tests/screenshots/plot_screenshots.sh makes the files and runs it.
#include "vantorel/data.h"
#include "vantorel/data_keys.h"
#include "vantorel/gui/csd_windows.h"
#include "vantorel/gui/custom_plotting_tools.h"
#include "vantorel/gui/figure_window.h"
#include "vantorel/gui/plot_routines.h"
#include "vantorel/gui/plot_routines_scatter.h"
#include "vantorel/gui/plot_routines_traces.h"
#include "vantorel/mold_id.h"
#include "vantorel/util/console.h"
#include "vantorel/util_sig_processing.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace pr = vantorel::plot_routines;
namespace keys = vantorel::keys;
using vantorel::DataPtr;
using vantorel::gui::FigureWindow;

// Set by main before run starts, because shoot builds each picture's path from it.
QString out_dir;
// Counts pictures that were really saved, not windows asked for; run turns a count of zero into
// exit code 1.
int written = 0;

// Lets the window show, lay out and paint as it would for a person.
void settle(int ms = 150) {
    // Events handled in one pass may post more, such as repaints after a layout, so passes repeat
    // until ms has gone by. The short sleep keeps the wait from using a full core.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

// A null figure is reported and skipped, so one window that a plot routine did not make does not
// stop the rest of the run.
void shoot(FigureWindow* fig, const QString& name) {
    if (!fig) {
        vantorel::console::print("no window for " + name.toStdString());
        return;
    }
    fig->show();
    settle();
    // The name doubles as the file name, so two calls with the same name would leave just the
    // later picture.
    const QString path = QDir(out_dir).filePath(name + ".png");
    if (fig->grab().save(path, "PNG")) {
        ++written;
        vantorel::console::print("wrote " + path.toStdString());
    }
    // The axis ranges, to read beside the picture.
    for (QCPAxisRect* ax : fig->axes()) {
        const QCPRange x = ax->axis(QCPAxis::atBottom)->range();
        const QCPRange y = ax->axis(QCPAxis::atLeft)->range();
        vantorel::console::print(fmt::format("  axes x [{:.6g}, {:.6g}] y [{:.6g}, {:.6g}]",
                                             x.lower, x.upper, y.lower, y.upper));
    }
}

void close_all() {
    for (FigureWindow* f : FigureWindow::all())
        f->close();
    // processEvents leaves deferred deletions alone when no event loop is running, as here where
    // app.exec is never called. Deletions posted by closing the windows are therefore sent by
    // hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle(50);
}

// The thresholds of the record's baseline noise: [diameter, FL1, FL2, FL3].
std::array<double, 4> thresholds_of(const vantorel::VantorelData& d) {
    // A record without thresholds falls back to 50 nm and 0.01 V per channel, so the filters and
    // quadrant lines below still have values to work with.
    const auto t = d.get_scaled_baseline_noise_thresholds(0, false);
    if (t) return *t;
    return {50.0, 0.01, 0.01, 0.01};
}

// The same conditioning goes to add_samples_to_data and to plot_peaks, so the trace windows and
// the event inspection polish the raw samples alike.
vantorel::VantorelData::TraceConditioner conditioner() {
    return [](const vantorel::VantorelData& rec) {
        return vantorel::util_sig_processing::make_polished_samples_from_raw(rec);
    };
}

// Works through the windows in groups and closes each group before the next. stats_paths must not
// be empty, since the first record is taken without a check; main's argument count sees to that.
// The result is 0 as soon as one picture was saved, so single missing windows show up in the
// console output, not in the exit code.
int run(const std::vector<std::string>& stats_paths) {
    // Declared before the records, which are given its address, so it is destroyed after them.
    const vantorel::MoldCalTable table = vantorel::mold_id::loadCalTable();
    std::vector<DataPtr> list;
    for (const auto& p : stats_paths)
        list.push_back(vantorel::VantorelData::create({fs::absolute(p).string(), "stats", &table}));
    // A reference into list, so list must not grow from here on: a reallocation would leave it
    // dangling.
    const DataPtr& active = list.front();
    const auto thr = thresholds_of(*active);
    vantorel::console::print(fmt::format("thresholds: {:.3g} nm, FL {:.3g} {:.3g} {:.3g} V", thr[0],
                                         thr[1], thr[2], thr[3]));
    // FL3 gets a lower bound above every event: a channel without events.
    const double fl3_empty = 1000.0;

    // ---- CSD family ----
    {
        pr::CsdGeneralArgs a;
        a.show_auto_LOD = true;
        auto r = pr::plot_csd_general_x(active, {active}, a);
        shoot(r ? r->fig : nullptr, "csd_general_single");
        // The same arguments carry on from picture to picture: the automatic LOD is switched off
        // here and stays off for the combined plot too.
        a.plot_mode = 1;
        a.show_auto_LOD = false;
        r = pr::plot_csd_general_x(active, list, a);
        shoot(r ? r->fig : nullptr, "csd_general_overlay");
        a.plot_mode = 2;
        r = pr::plot_csd_general_x(active, list, a);
        shoot(r ? r->fig : nullptr, "csd_general_combined");
        // Fresh arguments, so that plot_mode 2 from the combined plot does not carry over.
        pr::CsdGeneralArgs b;
        b.x_attr = "fl1_size";
        b.x_label = "FL1 Brightness";
        b.x_units_str = " (V)";
        r = pr::plot_csd_general_x(active, {active}, b);
        if (r) {
            // The left-right tool on the brightness CSD.
            auto tool = std::make_shared<vantorel::custom_plotting::LeftRightLines>(
                std::vector<pr::PlotDict>{
                    active->get_scatter_data_items("fl1_size", "pk_arbdia", false, false, false)},
                std::vector<double>{active->real(keys::measured_volume)},
                std::vector<vantorel::named_colors::ColorSpec>{std::string("b")}, r->fig, r->ax,
                "V");
            tool->connect();
            // One event serves as press and release, so the tool sees a click without a drag,
            // placed at the FL1 threshold on the x axis.
            const auto ev = vantorel::custom_plotting::mock_event(r->ax, thr[1], 1.0);
            tool->on_press(ev);
            tool->on_release(ev);
            shoot(r->fig, "csd_fl1_brightness_left_right");
        }
    }
    {
        pr::DiffCsdArgs a;
        // Each filter is an attribute with a lower and an upper bound. FL1 and FL2 start at their
        // noise thresholds, while FL3 starts at 1000, so the picture also shows how a
        // subpopulation without events is drawn.
        a.fl_filter_pars = {pr::TempFilter{"fl1_size", thr[1], 1e6},
                            pr::TempFilter{"fl2_size", thr[2], 1e6},
                            pr::TempFilter{"fl3_size", fl3_empty, 1e6}};
        a.title = "CSD all particles and subpopulations";
        const auto r = pr::plot_diff_csd_general_x_multichan(active, {active}, a);
        shoot(r ? r->fig : nullptr, "diff_csd");
    }
    {
        vantorel::CustomCSDParameters c;
        c.title_string = "Custom CSD";
        c.legend_position_mode = 1;
        auto r = pr::plot_custom_CSD(active, list, 1, false, c, true);
        shoot(r ? r->fig : nullptr, "custom_csd_overlay");
        // A subtraction needs two records; with one statistics file this picture is left out.
        if (list.size() > 1) {
            const auto s = pr::plot_subtracted_CSD(list[0], list[1], 0, 1, false, c);
            shoot(s ? s->fig : nullptr, "subtracted_csd");
        }
    }
    // The window is fetched by its title, so the text given to find must match the title the
    // routine sets. Otherwise shoot reports that there is no window.
    pr::plot_baseline_noise_csds(active, list, 1);
    shoot(FigureWindow::find("Baseline CSDs"), "baseline_csds");
    {
        pr::LiveCsdArgs a;
        // Here FL3 uses its own threshold, unlike the difference CSD above with its empty channel.
        a.fl_filter_pars = {pr::TempFilter{"fl1_size", thr[1], 1e6},
                            pr::TempFilter{"fl2_size", thr[2], 1e6},
                            pr::TempFilter{"fl3_size", thr[3], 1e6}};
        a.show_history = true;
        a.show_auto_lod = true;
        const auto r = pr::plot_live_diff_csd(list, a);
        shoot(r ? r->fig : nullptr, "live_csd");
    }
    close_all();

    // ---- scatters ----
    {
        pr::PlotXYArgs a;
        a.data = active.get();
        a.loaded_data_list = list;
        a.x_attr = "pk_arbdia";
        a.y_attr = "fl1_size";
        a.x_attr_label = "Diameter (nm)";
        a.y_attr_label = "FL1 Brightness (V)";
        a.log_y = true;
        a.quadrant_analysis = true;
        a.flx_thresholds_for_qlines = pr::FlxThresholds{thr[1], thr[2], thr[3]};
        auto r = pr::plot_xy(a);
        shoot(r.figure, "scatter_fl1_vs_diameter");
        // Only the x axis changes; the log y axis, the quadrants and the threshold lines stay set
        // from the first scatter.
        a.x_attr = "fl2_size";
        a.x_attr_label = "FL2 Brightness (V)";
        a.log_x = true;
        r = pr::plot_xy(a);
        shoot(r.figure, "scatter_fl1_vs_fl2_quadrant");
        // Starts from defaults, so the log axes and quadrants do not reach the overlay.
        pr::PlotXYArgs o;
        o.data = active.get();
        o.loaded_data_list = list;
        o.plot_mode = 1;
        o.x_attr = "pk_width";
        o.y_attr = "pk_arbdia";
        o.x_attr_label = "Transit Time (us)";
        o.y_attr_label = "Diameter (nm)";
        r = pr::plot_xy(o);
        shoot(r.figure, "scatter_overlay_diameter_vs_transit_time");
    }
    {
        pr::PanelScatterArgs a;
        a.data = active.get();
        a.loaded_data_list = {active};
        a.plot_type = "flx_vs_diameter";
        a.quadrant_analysis = true;
        a.flx_thresholds_for_qlines = pr::FlxThresholds{thr[1], thr[2], thr[3]};
        auto r = pr::pr_3_panel_scatter(a);
        shoot(r.figure, "panels_flx_vs_diameter");
        a.plot_type = "flx_vs_fly";
        r = pr::pr_3_panel_scatter(a);
        shoot(r.figure, "panels_flx_vs_fly");
    }
    {
        pr::ReportPlotArgs a;
        a.data = active.get();
        a.data_list = {active};
        // One range per channel in the order FL1, FL2, FL3, the same order in which the loop below
        // appends its lists.
        a.ranges = {std::pair{thr[1], 1e6}, std::pair{thr[2], 1e6}, std::pair{fl3_empty, 1e6}};
        a.mesf = false;
        for (const char* attr : {"fl1_size", "fl2_size", "fl3_size"}) {
            const auto dl = pr::pr_get_data_list_for_plotting(active.get(), {active}, 1,
                                                              "pk_arbdia", attr, false, true);
            // The events and the volumes are appended together, so index i in both lists belongs
            // to the same channel.
            a.data_list_for_plotting_list.push_back(dl.dicts);
            a.measured_volume_list_list.push_back(dl.volumes);
        }
        // Draws a CSD panel of the report into the axes that the report already laid out, by
        // translating the panel's description into arguments for the multichannel CSD routine. It
        // captures by reference, so it must not be called after this block ends.
        a.csd_drawer = [&](const pr::ReportCsdPanel& p) {
            pr::DiffCsdArgs d;
            d.x_attr = p.x_attr;
            d.x_label = p.x_label;
            // A panel that names no plot mode is drawn with mode 0.
            d.plot_mode = p.plot_mode.value_or(0);
            for (std::size_t c = 0; c < 3; ++c) {
                const auto& [attr, lo, hi] = p.filter_params[c];
                d.fl_filter_pars[c] = pr::TempFilter{attr, lo, hi};
            }
            // The figure is found through the title of the top-level window that holds these axes,
            // so that title must be unique among the open windows.
            d.fig = FigureWindow::find(p.ax->parentPlot()->window()->windowTitle());
            d.ax = p.ax;
            d.title = p.title;
            d.fl = p.flx;
            d.mesf = p.mesf;
            d.apply_fl_compensation = p.apply_fl_compensation;
            pr::plot_diff_csd_general_x_multichan(active, {active}, d);
        };
        const auto r = pr::pr_report_plot(a);
        shoot(r.figure, "report_composite");
    }
    close_all();

    // ---- traces and event inspection ----
    auto& rec = *active;
    // Has to run before the two lookups below, which take the raw and the polished samples from
    // the record.
    rec.add_samples_to_data(conditioner());
    // std::get_if gives null for a null argument as well as for a value of another type, so a
    // missing key and an unexpected type both end in the skip message.
    const auto* raw = std::get_if<vantorel::TracesPtr>(rec.find(keys::samples));
    const auto* pol = std::get_if<vantorel::TracesPtr>(rec.find(keys::polished_samples));
    if (raw && *raw && pol && *pol) {
        const auto& m = **raw;
        const auto& p = **pol;
        const double samprate = rec.real(keys::samprate);
        // Sample times in microseconds: at a samprate of 500000, sample 1000 lies at 1000 * 1e6 /
        // 500000 = 2000 us.
        std::vector<double> t(static_cast<std::size_t>(m.cols()));
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = static_cast<double>(i) * 1e6 / samprate;
        // Gives a view of one row, not a copy, so the matrix must outlive it. It counts on the
        // values of a row lying next to each other in memory.
        auto row = [](const vantorel::TraceMatrix& x, int r) {
            return std::span<const double>(x.row(r).data(), static_cast<std::size_t>(x.cols()));
        };
        pr::TOITraces tr;
        tr.x = t;
        tr.samplesForPlot = row(m, 0);
        // Row 0 is the main trace and rows 1 to 3 are the fluorescence traces. Row 3 exists only
        // from four rows up, so a smaller matrix is drawn with its main trace alone.
        if (m.rows() > 3) {
            tr.fluor_samples_for_plot = row(m, 1);
            tr.fl2_samples_for_plot = row(m, 2);
            tr.fl3_samples_for_plot = row(m, 3);
        }
        shoot(pr::plotTOI(rec, tr), "raw_data_raw");
        // The arguments are reused for the polished picture with the time axis of the raw matrix,
        // so both matrices need the same number of columns.
        tr.plotpolished = true;
        tr.samplesForPlot = row(p, 0);
        // noise[r] belongs to polished row r, which is why the indexes below match the rows
        // assigned beside them.
        std::vector<pr::NoiseMeasure> noise;
        for (int r = 0; r < p.rows(); ++r)
            noise.push_back(vantorel::util_sig_processing::get_noise_from_hist_no_fit(row(p, r)));
        tr.noisemeasure = noise[0];
        if (p.rows() > 3) {
            tr.fluor_samples_for_plot = row(p, 1);
            tr.fl2_samples_for_plot = row(p, 2);
            tr.fl3_samples_for_plot = row(p, 3);
            tr.noisemeasure_fluor = noise[1];
            tr.noisemeasure_fl2 = noise[2];
            tr.noisemeasure_fl3 = noise[3];
        }
        shoot(pr::plotTOI(rec, tr), "raw_data_polished");

        // The display object is kept to the end of this block, because the click further down is
        // handed to it directly.
        auto display = pr::plot_peaks(rec, 1.0, false, true, true, true, conditioner());
        display->connect();
        FigureWindow* fig = FigureWindow::find("Inspect Particle Events");
        shoot(fig, "inspect_events_full");
        // A click on an event near the top of the electrical trace.
        const auto pks = rec.peaks(keys::pks);
        if (fig && pks && !pks->empty() && display->click_axis) {
            // Takes the largest diameter among the first 400 events. The comparison is strict, so
            // the earlier of two equal events wins.
            std::size_t best = 0;
            for (std::size_t k = 0; k < pks->size() && k < 400; ++k)
                if ((*pks)[k].pk_arbdia() > (*pks)[best].pk_arbdia()) best = k;
            // Converts the event's sample index to the microseconds of the x axis. With index
            // 60000 at a samprate of 500000 the event lies at 120000 us, and the view is set to
            // 117000 to 123000 us.
            const double te = static_cast<double>((*pks)[best].pk().index) * 1e6 / samprate;
            QCPAxisRect* ax = display->click_axis.data();
            ax->axis(QCPAxis::atBottom)->setRange(te - 3000, te + 3000);
            // The click is described in data coordinates and passed straight to on_press, so no
            // mouse position has to be worked out from the layout.
            vantorel::gui::PlotEvent ev;
            ev.type = vantorel::gui::PlotEvent::Type::ButtonPress;
            ev.inaxes = ax;
            ev.xdata = te;
            ev.ydata = 0;
            display->on_press(ev);
            shoot(fig, "inspect_events_clicked");
        }
    } else {
        vantorel::console::print("no samples: trace windows skipped");
    }
    close_all();

    // Spectra and the baseline histogram read the raw files.
    std::vector<DataPtr> raws;
    for (const auto& d : list) {
        // The raw file is looked for beside its statistics file: /data/a_stats.h5 whose record
        // names 20240105_003.h5 leads to /data/20240105_003.h5.
        const fs::path rp = fs::path(d->absPath).parent_path() / d->text(keys::filename);
        raws.push_back(vantorel::VantorelData::create({rp.string(), "raw", &table}));
    }
    pr::plot_asd(raws, 0);
    shoot(FigureWindow::find("VUZU Amplitude Spectral Density"), "asd_vuzu");
    pr::plot_voltage_histo(raws);
    shoot(FigureWindow::find("Baseline histogram"), "baseline_histogram");
    close_all();
    vantorel::console::print(fmt::format("{} pictures", written));
    return written > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Checked before QApplication is made, so the usage text also appears where there is no
    // display. Exit code 2 marks wrong usage, 1 a failure or no picture saved.
    if (argc < 3) {
        vantorel::console::print("usage: vt_plot_screenshots OUT_DIR STATS.h5 [STATS2.h5]");
        return 2;
    }
    // Must exist before the first window is made and outlive the whole run.
    QApplication app(argc, argv);
    out_dir = QString::fromLocal8Bit(argv[1]);
    // Also makes missing parent folders, and accepts a folder that already exists.
    QDir().mkpath(out_dir);
    std::vector<std::string> stats;
    for (int i = 2; i < argc; ++i)
        stats.emplace_back(argv[i]);
    // An exception from loading or drawing ends the run, but pictures already written stay on
    // disk.
    try {
        return run(stats);
    } catch (const std::exception& e) {
        vantorel::console::print(std::string("failed: ") + e.what());
        return 1;
    }
}
