/*
 * Exercises the scatter windows, brightness panels, report composite and service plots by drawing
 * real windows and reading the results back from them. The small helpers build statistics records
 * in memory from a fixed ramp of events, so the expected counts and positions can be worked out by
 * hand. The tests pass those records to the plotting functions, then check graph names, point
 * counts, axis labels, ranges and threshold tools. Windows are also looked up by title, so the
 * tests end with close_all, which keeps one test's windows from being found by the next.
 */
#include "vantorel/gui/plot_routines_scatter.h"

#include "vantorel/data_keys.h"
#include "vantorel/gui/plot_routines_service.h"
#include "vantorel/util/console.h"
#include "vantorel/vt_peak.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace pr = vantorel::plot_routines;
using vantorel::DataPtr;
using vantorel::VantorelData;
using vantorel::VantorelPeak;

namespace {

// Field order matters: events() and the peak lists fill this by position, with the diameter first
// and then the three brightness sizes.
struct Ev {
    double dia, fl1, fl2, fl3;
};

// Width is the same 30 for each peak, so a plot against pk_width has all its points at one x
// value.
vantorel::PeakListPtr peaks(const std::vector<Ev>& evs) {
    auto l = std::make_shared<vantorel::PeakList>();
    for (const auto& e : evs) {
        VantorelPeak p;
        p.pk().set_arbdia(e.dia);
        p.pk().width = 30;
        p.fl1().size = e.fl1;
        p.fl2().size = e.fl2;
        p.fl3().size = e.fl3;
        l->push_back(p);
    }
    return l;
}

// A statistics record: all events, the first `n_incl` of them included.
DataPtr stats_record(const std::string& name, const std::vector<Ev>& evs, std::size_t n_incl,
                     double volume) {
    auto d = std::make_shared<VantorelData>();
    d->set(vantorel::keys::datatype, std::string("stats"));
    d->set(vantorel::keys::statsfname, name);
    d->set(vantorel::keys::diameterScalingFactor, 1.0);
    d->set(vantorel::keys::dsRefine, 1.0);
    d->set(vantorel::keys::measured_volume, volume);
    d->set(vantorel::keys::pks, peaks(evs));
    // The included events are a prefix of the full list, so n_incl must not exceed evs.size() or
    // the iterator range would run past the end.
    d->set(vantorel::keys::filteredPeaks,
           peaks(std::vector<Ev>(evs.begin(), evs.begin() + static_cast<long>(n_incl))));
    d->set(vantorel::keys::negpks, peaks({}));
    d->set(vantorel::keys::filteredNegPeaks, peaks({}));
    return d;
}

// Twenty events that rise together: diameter 50 to 240, FL1 1.0 to 10.5, FL2 0.5 to 10.0 and FL3
// 2.0 to 6.75. The quarter and half steps are exact in binary, so a value can sit exactly on a
// threshold.
std::vector<Ev> events() {
    std::vector<Ev> e;
    for (int i = 0; i < 20; ++i)
        e.push_back({50.0 + i * 10, 1.0 + i * 0.5, 0.5 + i * 0.5, 2.0 + i * 0.25});
    return e;
}

void close_all() {
    for (auto* f : vantorel::gui::FigureWindow::all())
        f->close();
    // Deferred deletions are delivered by hand because processEvents does not run them when no
    // event loop is active. Without this, closed windows waiting for deletion would outlive the
    // test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

// Keeps each requested label count in `asked`. The stored label starts with two underscores to
// check that they are stripped, and the padded empty label checks that the record name is used in
// its place.
class RecordingOptions : public pr::CustomPlotOptions {
  public:
    std::vector<std::string> labels{"__first"};
    std::vector<std::size_t> asked;
    std::vector<std::string> make_label_list(std::size_t n) override {
        // The padding goes into the stored list, so labels added by one call are still there in
        // the next one.
        asked.push_back(n);
        while (labels.size() < n)
            labels.emplace_back();
        return labels;
    }
    std::vector<std::string> colorList() const override { return {"r", "g"}; }
    std::vector<double> xlim() const override { return {}; }
    std::vector<double> xticks() const override { return {}; }
};

}  // namespace

// Quadrant analysis and all three thresholds are on in each case, which leaves the attributes as
// the sole reason for a different tool. A brightness on y alone gives the over-under tool, on both
// axes the quadrant tool, and a y that is no brightness gives none.
TEST(ScatterWindow, ToolChoiceAndPlacementByAttributes) {
    auto d = stats_record("a_ss00.h5", events(), 10, 1e-6);
    const pr::FlxThresholds th{2.0, 3.0, 4.0};
    struct Case {
        std::string x_attr, y_attr, x_label, y_label;
        const char* title;
        int tool;     // 0 none, 1 over-under, 2 quadrant
        double X, Y;  // NaN: middle of the x limits
    };
    // NaN marks an x that is known only after drawing. It has to be tested with isnan, as NaN does
    // not compare equal to itself.
    const double mid = std::numeric_limits<double>::quiet_NaN();
    // The double spaces in the titles are expected: removing "(nm)" from "Diameter (nm)" leaves
    // "Diameter " with its space, and " vs " adds another. Tool positions come from the thresholds
    // by channel, so FL3 on x gives 4.0 and FL1 on y gives 2.0.
    const Case cases[] = {
        {"pk_width", "pk_arbdia", "Transit Time (us)", "Diameter (nm)",
         "Diameter  vs Transit Time ", 0, 0, 0},
        {"pk_arbdia", "fl2_size", "Diameter (nm)", "FL2 Brightness (V)",
         "FL2 Brightness  vs Diameter ", 1, mid, 3.0},
        {"fl3_size", "fl1_size", "FL3 Brightness (V)", "FL1 Brightness (V)",
         "FL1 Brightness  vs FL3 Brightness ", 2, 4.0, 2.0},
        {"fl1_size", "pk_arbdia", "FL1 Brightness (V)", "Diameter (nm)",
         "Diameter  vs FL1 Brightness ", 0, 0, 0},
    };
    for (const auto& c : cases) {
        pr::PlotXYArgs a;
        a.data = d.get();
        a.x_attr = c.x_attr;
        a.y_attr = c.y_attr;
        a.x_attr_label = c.x_label;
        a.y_attr_label = c.y_label;
        a.quadrant_analysis = true;
        a.flx_thresholds_for_qlines = th;
        const auto r = pr::plot_xy(a);
        EXPECT_EQ(r.figure->windowTitle().toStdString(), c.title);
        ASSERT_EQ(r.tool != nullptr, c.tool != 0) << c.title;
        // Excluded then included events.
        ASSERT_GE(r.figure->canvas()->graphCount(), 2);
        EXPECT_EQ(r.figure->canvas()->graph(0)->name(), "Excluded Events");
        // The excluded graph holds all 20 events, not the remaining 10. The included ones are a
        // second graph on top of it.
        EXPECT_EQ(r.figure->canvas()->graph(0)->dataCount(), 20);
        EXPECT_EQ(r.figure->canvas()->graph(1)->name(), "Included Events");
        EXPECT_EQ(r.figure->canvas()->graph(1)->dataCount(), 10);
        if (!r.tool) continue;
        EXPECT_EQ(r.tool->kind(), c.tool == 1 ? vantorel::threshold_stats::ToolKind::OverUnder
                                              : vantorel::threshold_stats::ToolKind::Quadrant);
        // Must hold before going on, because the next checks dereference the tool's x and y.
        ASSERT_FALSE(r.tool->first_press);
        const double X = std::isnan(c.X) ? r.axes->axis(QCPAxis::atBottom)->range().center() : c.X;
        EXPECT_DOUBLE_EQ(*r.tool->x, X);
        EXPECT_DOUBLE_EQ(*r.tool->y, c.Y);
    }
    close_all();
}

// A raw record sits between the two statistics records to show that it is passed over. Mode 0
// gives the current record, mode 1 one dictionary per statistics record, mode 2 a single merged
// one, and the unknown mode 5 an empty list.
TEST(ScatterWindow, DataListsByPlotMode) {
    auto a = stats_record("a_ss00.h5", events(), 10, 1e-6);
    auto b = stats_record("b_ss01.h5", events(), 4, 2e-6);
    auto raw = std::make_shared<VantorelData>();
    raw->set(vantorel::keys::datatype, std::string("raw"));
    const std::vector<DataPtr> loaded{a, raw, b};
    const auto single = pr::pr_get_data_list_for_plotting(a.get(), loaded, 0, "pk_arbdia",
                                                          "fl1_size", false, false);
    ASSERT_EQ(single.dicts.size(), 1u);
    EXPECT_EQ(single.dicts[0].name, "a_ss00.h5");
    const auto overlay = pr::pr_get_data_list_for_plotting(a.get(), loaded, 1, "pk_arbdia",
                                                           "fl1_size", false, false);
    ASSERT_EQ(overlay.dicts.size(), 2u);
    EXPECT_EQ(overlay.volumes, (std::vector<double>{1e-6, 2e-6}));
    const auto comb = pr::pr_get_data_list_for_plotting(a.get(), loaded, 2, "pk_arbdia", "fl1_size",
                                                        false, false);
    ASSERT_EQ(comb.dicts.size(), 1u);
    // Merging adds up the records: 10 + 4 included events, 20 + 20 events in total, and volumes of
    // 1e-6 + 2e-6.
    EXPECT_EQ(comb.dicts[0].x_filt.size(), 14u);
    EXPECT_EQ(comb.dicts[0].x_raw.size(), 40u);
    EXPECT_DOUBLE_EQ(comb.volumes[0], 3e-6);
    EXPECT_TRUE(comb.dicts[0].name.empty());
    EXPECT_TRUE(
        pr::pr_get_data_list_for_plotting(a.get(), loaded, 5, "pk_arbdia", "fl1_size", false, false)
            .dicts.empty());

    // Overlay labels lose their leading underscores; colours from the options.
    RecordingOptions opts;
    pr::PlotXYArgs args;
    args.data = a.get();
    args.loaded_data_list = loaded;
    args.plot_mode = 1;
    args.x_attr = "pk_arbdia";
    args.y_attr = "pk_sn";
    args.x_attr_label = "Diameter (nm)";
    args.y_attr_label = "S/N";
    args.custom_csd_parameters = &opts;
    args.log_y = true;  // every S/N value is missing: the axis stays linear
    const auto r = pr::plot_xy(args);
    // One request for two labels: the count follows the dictionaries drawn, not the three loaded
    // records.
    EXPECT_EQ(opts.asked, std::vector<std::size_t>{2});
    // Overlay mode draws one graph per record, without the excluded and included pair of single
    // mode.
    ASSERT_EQ(r.figure->canvas()->graphCount(), 2);
    EXPECT_EQ(r.figure->canvas()->graph(0)->name(), "first");
    EXPECT_EQ(r.figure->canvas()->graph(1)->name(), "b_ss01.h5");
    EXPECT_EQ(r.figure->canvas()->graph(1)->pen().color(),
              vantorel::gui::to_qcolor(std::string("g")));
    EXPECT_EQ(r.axes->axis(QCPAxis::atLeft)->scaleType(), QCPAxis::stLinear);

    // Single mode needs exactly one dictionary.
    QCPAxisRect* ax = r.axes;
    EXPECT_THROW(pr::plot_xy_core(ax, overlay.dicts, {}, 0, 4, false), std::invalid_argument);
    close_all();
}

TEST(ScatterWindow, BrightnessPanelsAndTheirStatistics) {
    auto d = stats_record("a_ss00.h5", events(), 10, 1e-6);
    // One selected channel: no brightness-pair panel, no window.
    pr::PanelScatterArgs one;
    one.data = d.get();
    one.plot_type = "flx_vs_fly";
    // FL1 alone stays selected, and a brightness pair needs two channels.
    one.fl2 = one.fl3 = false;
    one.apply_fl_compensation = false;
    EXPECT_EQ(pr::pr_3_panel_scatter(one).figure, nullptr);
    EXPECT_EQ(vantorel::gui::FigureWindow::find("FLx vs. FLy"), nullptr);

    // Copied from `one`, so the plot type and the switched-off compensation carry over, and
    // turning FL3 on leaves exactly one possible pair.
    pr::PanelScatterArgs pair = one;
    pair.fl3 = true;
    pair.quadrant_analysis = true;
    pair.flx_thresholds_for_qlines = pr::FlxThresholds{2.0, 3.0, 4.0};
    const auto r = pr::pr_3_panel_scatter(pair);
    ASSERT_EQ(r.titles, std::vector<std::string>{"FL1 vs. FL3"});
    ASSERT_EQ(r.stats.size(), 1u);
    // FL3 > 4 and FL1 > 2 among the 10 included: fl3 = 2 + i/4 > 4 -> i > 8.
    EXPECT_EQ((*r.stats[0])[0][0]->count, 1);
    EXPECT_EQ(r.axes[0]->axis(QCPAxis::atBottom)->scaleType(), QCPAxis::stLogarithmic);
    const double lo = r.axes[0]->axis(QCPAxis::atBottom)->range().lower;
    // The logarithmic axis spans four decades upward from its lower limit.
    EXPECT_NEAR(r.axes[0]->axis(QCPAxis::atBottom)->range().upper, lo * 10000, 1e-9);
    // In the title "FL1 vs. FL3" the first channel is on y and the second on x.
    EXPECT_EQ(r.axes[0]->axis(QCPAxis::atBottom)->label(), "FL3 Brightness (V)");

    pr::PanelScatterArgs dia;
    dia.data = d.get();
    dia.plot_type = "flx_vs_diameter";
    dia.mesf = false;
    dia.apply_fl_compensation = false;
    dia.quadrant_analysis = true;
    const auto rd = pr::pr_3_panel_scatter(dia);
    EXPECT_EQ(rd.titles, (std::vector<std::string>{"FL1", "FL2", "FL3"}));
    EXPECT_EQ(rd.tools.size(), 3u);
    EXPECT_TRUE(rd.stats.empty());  // no thresholds: made, not placed
    EXPECT_EQ(rd.axes[1]->axis(QCPAxis::atBottom)->label(), "Diameter (nm)");
    EXPECT_EQ(rd.axes[1]->axis(QCPAxis::atLeft)->label(), "FL2 Brightness (V)");
    EXPECT_EQ(rd.figure->canvas()->width(), 1200);
    close_all();
}

TEST(ScatterWindow, ReportCompositeLayoutAndLines) {
    auto a = stats_record("a_ss00.h5", events(), 10, 1e-6);
    auto b = stats_record("b_ss01.h5", events(), 5, 1e-6);
    pr::ReportPlotArgs args;
    args.data = a.get();
    args.data_list = {a, b};
    args.fl2 = false;
    // Ranges are indexed by channel, so the hidden FL2 still needs its entry. The data lists
    // filled below have entries for the shown channels alone.
    args.ranges = {{{2.5, 100}, {1, 100}, {3.0, 100}}};
    for (const char* y : {"fl1_size", "fl3_size"}) {
        const auto dl = pr::pr_get_data_list_for_plotting(a.get(), args.data_list, 1, "pk_arbdia",
                                                          y, false, false);
        args.data_list_for_plotting_list.push_back(dl.dicts);
        args.measured_volume_list_list.push_back(dl.volumes);
    }
    int csd_calls = 0;
    args.csd_drawer = [&](const pr::ReportCsdPanel& p) {
        ++csd_calls;
        // Index 2 still means FL3 although FL2 is hidden, so the filters handed to the drawer are
        // not compacted.
        EXPECT_EQ(std::get<0>(p.filter_params[2]), "fl3_size");
        EXPECT_DOUBLE_EQ(std::get<1>(p.filter_params[2]), 3.0);
    };
    const auto r = pr::pr_report_plot(args);
    EXPECT_EQ(csd_calls, 1);
    ASSERT_EQ(r.axes.size(), 3u);
    auto* grid = r.figure->canvas()->plotLayout();
    // The CSD panel takes half of the width and the two brightness panels share the other half,
    // 0.5 / 2 each.
    EXPECT_EQ(grid->columnStretchFactors(), (QList<double>{0.5, 0.25, 0.25}));
    // The first brightness panel carries the y label for its neighbours. Its unit is ERF because
    // mesf is left at its default of true.
    EXPECT_EQ(r.axes[1]->axis(QCPAxis::atLeft)->label(), "Brightness (ERF)");
    EXPECT_TRUE(r.axes[2]->axis(QCPAxis::atLeft)->label().isEmpty());
    ASSERT_EQ(r.tools.size(), 2u);
    EXPECT_DOUBLE_EQ(*r.tools[0]->y, 2.5);
    // The second tool belongs to FL3 and takes that channel's lower limit of 3.0, not the 1 given
    // for the hidden FL2.
    EXPECT_DOUBLE_EQ(*r.tools[1]->y, 3.0);
    for (const auto& row : r.tools[0]->region_labels())
        for (auto* l : row)
            EXPECT_EQ(l->color(), QColor(Qt::red));
    QTemporaryDir dir;
    ASSERT_TRUE(r.figure->save_png(dir.filePath("report.png")));
    EXPECT_FALSE(QImage(dir.filePath("report.png")).isNull());
    // A new window every call.
    const auto again = pr::pr_report_plot(args);
    EXPECT_NE(again.figure, r.figure);
    close_all();
}

TEST(ServicePlot, ZStackAnglesAndPicture) {
    // The capture has to exist before the call, since the angles are checked through the printed
    // line.
    vantorel::console::Capture cap;
    QTemporaryDir dir;
    const std::string fname = QDir(dir.path()).filePath("20240315_zstack_002.h5").toStdString();
    const std::vector<double> z{-2, -1, 0, 1, 2};
    // X equals z, a slope of 1 and so 45 degrees, while Y is constant and gives 0 degrees.
    pr::fit_and_plot_z_stack(fname, z, {0.5, 0.5, 0.5, 0.5, 0.5}, z, {512, 384});
    EXPECT_TRUE(cap.contains("AA: dX/dZ: 45.00 deg; dY/dZ: 0.00 deg"));
    // The suffix follows the complete name, so the .h5 extension stays in the middle of the
    // picture's name.
    const QString png = QString::fromStdString(fname + "_beam_angle.png");
    ASSERT_TRUE(QFileInfo::exists(png));
    EXPECT_FALSE(QImage(png).isNull());
    auto* fig = vantorel::gui::FigureWindow::find("20240315_zstack_002.h5");
    ASSERT_NE(fig, nullptr);
    auto* ax = fig->axes().front();
    EXPECT_EQ(ax->axis(QCPAxis::atBottom)->range(), ax->axis(QCPAxis::atLeft)->range());
    close_all();
}

TEST(ServicePlot, FitTextsAndBestCount) {
    EXPECT_EQ(pr::power_fit_text(1.25, -0.3), "Fit: y = 1.25x - 0.30");
    EXPECT_EQ(pr::power_fit_text(1.25, 0.3), "Fit: y = 1.25x + 0.30");
    // The shortest time, 4.0, occurs for 2 and for 4 processors, and the first of them must win.
    pr::SpeedTestResult s{"VUZU", 16, 8, {1, 2, 3, 4}, {9.0, 4.0, 5.0, 4.0}};
    EXPECT_EQ(pr::best_processor_count(s), 2);
    pr::plot_t_vs_cpus(s);
    EXPECT_NE(vantorel::gui::FigureWindow::find("CPU scan speed test results - VUZU"), nullptr);

    std::vector<std::string> labels{"P1", "P2"};
    // Two labels go in for two pressure lines. The call appends a third to the caller's list for
    // the supply voltage.
    pr::plot_pressure_measurements({0, 1, 2}, {5, 5, 5}, {{3, 4, 5}, {1, 1, 2}}, labels,
                                   std::nullopt, true);
    EXPECT_EQ(labels.back(), "Supply V (V)");
    auto* fig = vantorel::gui::FigureWindow::find("Pressure Measurements");
    ASSERT_NE(fig, nullptr);
    // Every differential line starts at 0.
    for (int i = 1; i < fig->canvas()->graphCount(); ++i)
        EXPECT_DOUBLE_EQ(fig->canvas()->graph(i)->data()->at(0)->value, 0.0);
    close_all();
}
