// CSD windows, range windows, the context menu and the drawn range statistics.
#include "vantorel/gui/csd_windows.h"
#include "vantorel/gui/range_stat_labels.h"
#include "vantorel/gui/range_windows.h"

#include "vantorel/data_keys.h"
#include "vantorel/gui/plot_routines.h"
#include "vantorel/util/console.h"
#include "vantorel/vt_peak.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace vantorel {
namespace {

using gui::FigureWindow;
using plot_routines::CsdGeneralArgs;

void settle() {
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

DataPtr stats_record(const std::string& name, const std::vector<double>& dias, double volume,
                     const std::string& description = {}) {
    auto r = std::make_shared<VantorelData>();
    r->absPath = "/data/" + name;
    r->set(keys::datatype, std::string("stats"));
    r->set(keys::filename, std::string("20240105_003.h5"));
    r->set(keys::statsfname, name);
    r->set(keys::date, std::string("20240105"));
    r->set(keys::n_samp, std::int64_t{60000000});
    r->set(keys::samprate, 1000000.0);
    r->set(keys::moldID, std::string("M100"));
    r->set(keys::csA, 2e-06);
    r->set(keys::diameterScalingFactor, 1.0);
    auto pks = std::make_shared<PeakList>();
    for (double d : dias) {
        VantorelPeak p;
        p.ch[0].size = 1.0;
        p.ch[0].width = 30;
        p.set_pk_arbdia(d);
        pks->push_back(p);
    }
    r->set(keys::npeaks, static_cast<std::int64_t>(pks->size()));
    r->set(keys::pks, pks);
    r->set(keys::negpks, std::make_shared<PeakList>());
    r->set(keys::baseline_peaks, std::make_shared<PeakList>());
    r->set(keys::tt_method, std::monostate{});
    r->set(keys::sampleDescription, description);
    r->format_stats_datad(nullptr, keys::kind_stats, LoadMode::load);
    r->set(keys::filteredPeaks, pks);
    r->set(keys::filteredNegPeaks, r->peaks(keys::negpks));
    r->set(keys::measured_volume, volume);
    return r;
}

std::vector<double> spread(double centre, int n) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i)
        v.push_back(centre + (i % 21 - 10) * 2.0);
    return v;
}

QPoint px(QCPAxisRect* ax, double x, double y) {
    return QPoint(static_cast<int>(std::lround(ax->axis(QCPAxis::atBottom)->coordToPixel(x))),
                  static_cast<int>(std::lround(ax->axis(QCPAxis::atLeft)->coordToPixel(y))));
}

struct Canvas {
    FigureWindow* fig;
    QCPAxisRect* ax;
    explicit Canvas(const QString& title, bool logy = false) {
        fig = plot_routines::get_clean_figure(title);
        ax = fig->add_axes();
        ax->axis(QCPAxis::atBottom)->setRange(0, 100);
        if (logy) {
            ax->axis(QCPAxis::atLeft)->setScaleType(QCPAxis::stLogarithmic);
            ax->axis(QCPAxis::atLeft)->setRange(1, 1000);
        } else {
            ax->axis(QCPAxis::atLeft)->setRange(10, 40);
        }
        fig->show();
        settle();
        fig->draw_now();
    }
    ~Canvas() {
        fig->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

TEST(RangeTool, DrawingARange) {
    Canvas c("range drawing");
    int called = 0;
    gui::ExtendableXWindow w(c.ax, [&] { ++called; });
    EXPECT_EQ(w.fig, c.fig);
    w.connect();
    QWidget* cv = c.fig->canvas();
    // Press and release at one point: no range.
    QTest::mousePress(cv, Qt::LeftButton, {}, px(c.ax, 50, 20));
    QTest::mouseRelease(cv, Qt::LeftButton, {}, px(c.ax, 50, 20));
    EXPECT_EQ(called, 0);
    EXPECT_TRUE(w.connected());
    // Drag leftwards from 60 to 30.
    QTest::mousePress(cv, Qt::LeftButton, {}, px(c.ax, 60, 20));
    QTest::mouseMove(cv, px(c.ax, 45, 25));
    QTest::mouseMove(cv, px(c.ax, 30, 25));
    ASSERT_TRUE(w.label);
    EXPECT_TRUE(w.label->text().startsWith("Min: 3"));
    QTest::mouseRelease(cv, Qt::LeftButton, {}, px(c.ax, 30, 25));
    EXPECT_EQ(called, 1);
    EXPECT_EQ(w.presses, 2);
    EXPECT_GT(w.x1, w.x2);
    EXPECT_NEAR(w.x1, 60, 0.5);
    EXPECT_NEAR(w.y, 25, 0.5);
    EXPECT_FALSE(w.connected());
    EXPECT_FALSE(w.label);  // removed from the axes
}

TEST(RangeTool, DraggableWindowPlacementAndGrab) {
    EXPECT_EQ(gui::range_label_text(0.5, 0.125, true), "Min: 0.125 \nMax: 0.500 \nSpan: 0.375");
    {
        Canvas c("draggable linear");
        auto verts = std::make_shared<gui::RangeVertices>(
            gui::RangeVertices{{20, std::nullopt}, {21, std::nullopt}});
        int changes = 0;
        gui::DraggableXWindow w(
            c.fig, c.ax, verts, [&] { ++changes; }, 0.0);
        EXPECT_DOUBLE_EQ(w.y, 30);
        // Never connected: ignores the mouse.
        QWidget* cv = c.fig->canvas();
        QTest::mousePress(cv, Qt::LeftButton, {}, px(c.ax, 20.5, 20));
        QTest::mouseRelease(cv, Qt::LeftButton, {}, px(c.ax, 20.5, 20));
        EXPECT_EQ(changes, 0);
        w.connect();
        c.fig->draw_now();
        // Both lines in reach: the second wins.
        QTest::mousePress(cv, Qt::LeftButton, {}, px(c.ax, 20.5, 20));
        QTest::mouseMove(cv, px(c.ax, 70, 20));
        QTest::mouseRelease(cv, Qt::LeftButton, {}, px(c.ax, 70, 20));
        EXPECT_EQ(changes, 1);
        EXPECT_NEAR((*verts)[1].first, 70, 0.5);
        EXPECT_EQ((*verts)[0].first, 20);
        // A press away from both lines drags nothing; the release still reports.
        c.fig->draw_now();
        QTest::mousePress(cv, Qt::LeftButton, {}, px(c.ax, 45, 20));
        QTest::mouseMove(cv, px(c.ax, 50, 20));
        QTest::mouseRelease(cv, Qt::LeftButton, {}, px(c.ax, 50, 20));
        EXPECT_EQ(changes, 2);
        EXPECT_NEAR((*verts)[1].first, 70, 0.5);
        w.disconnect();
        w.remove_ax_objects();
        EXPECT_FALSE(w.label);
    }
    Canvas l("draggable log", true);
    auto verts = std::make_shared<gui::RangeVertices>(
        gui::RangeVertices{{20, std::nullopt}, {40, std::nullopt}});
    gui::DraggableXWindow w(l.fig, l.ax, verts);
    EXPECT_NEAR(w.y, 100, 1e-9);
}

TEST(ContextMenu, RelabelledAfterDestroy) {
    Canvas c("menu");
    gui::CSDContextMenu menu(c.fig->canvas());
    int hits = 0;
    menu.update_and_popup(10, 10, 0, "Remove 0012", [&] { ++hits; });
    ASSERT_EQ(menu.menu()->actions().size(), 1);
    EXPECT_EQ(menu.menu()->actions()[0]->text(), "Remove 0012");
    menu.menu()->actions()[0]->trigger();
    EXPECT_EQ(hits, 1);
    menu.destroy();
    EXPECT_EQ(menu.menu()->actions()[0]->text(), "");
    menu.update_and_popup(10, 10, 0, "Remove 0013", [&] { hits += 10; });
    EXPECT_EQ(menu.menu()->actions()[0]->text(), "Remove 0013");
    menu.menu()->actions()[0]->trigger();
    EXPECT_EQ(hits, 11);
}

TEST(RangeStats, SelectAndDeleteByKey) {
    Canvas c("stats");
    auto h = std::make_shared<VantorelHist>(spread(50, 200), 1e-3);
    auto integral = std::make_shared<vantorelHistIntegral>(h, 30, 70);
    gui::HistIntegralPlot plot(integral);
    int picks = 0, deletes = 0;
    gui::StatPlotOptions o;
    o.labelY = 25;
    o.pick_event_callback = [&](gui::HistStatPlot& p) {
        ++picks;
        p.selected ? p.unselect() : p.select();
    };
    o.delete_fit_callback = [&](gui::HistStatPlot& p) {
        ++deletes;
        p.clear_plot();
    };
    plot.plot(c.fig, c.ax, o);
    ASSERT_TRUE(plot.label);
    EXPECT_EQ(plot.label->text().toStdString(), integral->label_text());
    ASSERT_TRUE(plot.vline1 && plot.vline2 && plot.hline);
    QWidget* cv = c.fig->canvas();
    // Any key while unselected changes nothing.
    QTest::keyClick(cv, Qt::Key_Delete);
    EXPECT_EQ(deletes, 0);
    c.fig->draw_now();
    const QPoint on_label = plot.label->position->pixelPosition().toPoint() + QPoint(5, -3);
    QTest::mouseClick(cv, Qt::LeftButton, {}, on_label);
    EXPECT_EQ(picks, 1);
    EXPECT_TRUE(plot.selected);
    EXPECT_EQ(plot.label->font().pointSizeF(), 14);
    QTest::keyClick(cv, Qt::Key_A);
    EXPECT_EQ(deletes, 0);
    QTest::keyClick(cv, Qt::Key_Backspace);
    EXPECT_EQ(deletes, 1);
    EXPECT_FALSE(plot.label);
    EXPECT_FALSE(plot.vline1);
    QTest::keyClick(cv, Qt::Key_Delete);
    EXPECT_EQ(deletes, 1);
}

TEST(RangeStats, FitAndDValuesDrawAndClear) {
    Canvas c("stats fit");
    auto h = std::make_shared<VantorelHist>(spread(50, 400), 1e-3);
    auto fit = std::make_shared<vantorelHistFit>(h, 30, 70);
    gui::HistFitPlot fp(fit);
    fp.plot(c.fig, c.ax);
    ASSERT_TRUE(fp.fit_line);
    EXPECT_EQ(fp.fit_line->dataCount(), static_cast<int>(fit->fitFuncX.size()));
    fp.clear_plot();
    EXPECT_FALSE(fp.fit_line);
    auto d = std::make_shared<vantorelHistD10D50D90>(h, 30, 70);
    gui::HistD10D50D90Plot dp(d);
    gui::StatPlotOptions o;
    o.fileName = "f_ss01.h5";
    dp.plot(c.fig, c.ax, o);
    EXPECT_TRUE(c.ax->axis(QCPAxis::atRight)->visible());
    EXPECT_EQ(c.ax->axis(QCPAxis::atRight)->label(), "Cumulative Percent (%)");
    EXPECT_EQ(dp.d_lines.size(), 3u);
    EXPECT_TRUE(dp.label->text().startsWith("f_ss01.h5\nConc.: "));
    dp.clear_plot();
    EXPECT_FALSE(c.ax->axis(QCPAxis::atRight)->visible());
    EXPECT_FALSE(dp.cum_line);
}

TEST(CsdWindow, OverlayPassesOverRawAndRemovesByRightClick) {
    auto a = stats_record("20240101_0012_ss01.h5", spread(100, 300), 1e-3);
    auto raw = std::make_shared<VantorelData>();
    raw->set(keys::datatype, std::string("raw"));
    auto b = stats_record("20240101_0013_ss01.h5", spread(200, 300), 1e-3);
    std::vector<std::string> got;
    CsdGeneralArgs args;
    args.plot_mode = 1;
    args.enable_context_actions = true;
    args.on_right_button_press_callback = [&](int, int, const QString& label,
                                              const std::string& fname) {
        got = {label.toStdString(), fname};
    };
    auto res = plot_routines::plot_csd_general_x(a, {a, raw, b}, args);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->fig, FigureWindow::find("CSD - pk_arbdia"));
    std::vector<QCPGraph*> named;
    for (QCPGraph* g : res->ax->graphs())
        if (!g->name().startsWith("_")) named.push_back(g);
    ASSERT_EQ(named.size(), 2u);
    EXPECT_EQ(named[0]->pen().color(), gui::to_qcolor(std::string("b")));
    EXPECT_EQ(named[1]->pen().color(), gui::to_qcolor(std::string("r")));  // colour 2
    EXPECT_EQ(plot_routines::record_pkhist(*b), res->csd);
    EXPECT_EQ(plot_routines::record_histAx(*a), res->ax);
    res->fig->draw_now();
    settle();
    // Right-click on the second curve near its peak.
    QCPGraph* g = named[1];
    double best = 0, bx = 0;
    for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it)
        if (it->value > best) best = it->value, bx = it->key;
    QTest::mouseClick(res->fig->canvas(), Qt::RightButton, {}, px(res->ax, bx, best));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "Remove 0013");
    EXPECT_EQ(got[1], "20240101_0013_ss01.h5");
    // With the zoom tool on nothing happens.
    got.clear();
    res->fig->toolbar()->zoom();
    QTest::mouseClick(res->fig->canvas(), Qt::RightButton, {}, px(res->ax, bx, best));
    EXPECT_TRUE(got.empty());
    res->fig->toolbar()->zoom();
    EXPECT_GT(res->fig->png_bytes().size(), 1000);
    res->fig->close();
}

TEST(CsdWindow, SingleModeLabelAndLod) {
    auto a = stats_record("20240101_0012_ss01.h5", {55, 60, 60, 300}, 0.001);
    vantorel::console::Capture cap;
    CsdGeneralArgs args;
    auto res = plot_routines::plot_csd_general_x(a, {a}, args);
    ASSERT_TRUE(res);
    bool found = false;
    for (QCPGraph* g : res->ax->graphs())
        if (g->name() == "Total Concentration:\n4.0E+03 /mL\nN = 4") found = true;
    EXPECT_TRUE(found);
    EXPECT_EQ(plot_routines::axes_title(res->ax), "20240101_0012_ss01.h5");
    plot_routines::add_auto_lod_to_axes(res->ax, std::nullopt, "nm");
    EXPECT_EQ(cap.lines().back(), "Auto LOD is None, cannot add to plot.");
    plot_routines::add_auto_lod_to_axes(res->ax, 62.34, "nm");
    bool text = false;
    for (int i = 0; i < res->fig->canvas()->itemCount(); ++i)
        if (auto* t = qobject_cast<QCPItemText*>(res->fig->canvas()->item(i)))
            if (t->text() == "62.3 nm") text = true;
    EXPECT_TRUE(text);
    // A raw active record draws nothing.
    auto raw = std::make_shared<VantorelData>();
    raw->set(keys::datatype, std::string("raw"));
    EXPECT_FALSE(plot_routines::plot_csd_general_x(raw, {raw}, args));
    res->fig->close();
}

TEST(LiveCsd, StopPointHandOverAndTitle) {
    const std::string desc(80, 'd');
    std::vector<DataPtr> live{stats_record("20240101_0012_ss01.h5", spread(100, 300), 1e-3, desc),
                              stats_record("20240101_0013_ss01.h5", spread(100, 300), 1e-3),
                              stats_record("20240101_0015_ss01.h5", spread(100, 300), 1e-3)};
    std::vector<std::tuple<double, vt_hist::ErrPair, std::optional<long long>>> calls;
    plot_routines::LiveCsdArgs args;
    args.int_xrange = std::pair{50.0, 1000.0};
    args.fl = {true, false, true};
    args.comparison_callback = [&](double i, const vt_hist::ErrPair& e,
                                   std::optional<long long> n) { calls.emplace_back(i, e, n); };
    auto res = plot_routines::plot_live_diff_csd(live, args);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->fig->title(), "Live Results");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_DOUBLE_EQ(std::get<0>(calls[0]), 900 / 3e-3);
    EXPECT_EQ(std::get<2>(calls[0]), 900);
    EXPECT_EQ(plot_routines::axes_title(res->ax).toStdString(),
              std::string(75, 'd') +
                  "...: \nParticle Size Distribution - (Acquisitions 12 - 15, 3 total)");
    ASSERT_EQ(res->table.size(), 4u);  // header, All, FL1+, FL3+ (FL2 unchecked)
    EXPECT_EQ(res->table[2][0], "FL1+");
    EXPECT_EQ(res->table[3][0], "FL3+");
    EXPECT_EQ(res->table[0][0], "50-1000 nm");
    EXPECT_EQ(res->table[1][0], "All (VUZU)");
    EXPECT_EQ(res->table[1][1], "100.0%");

    // Redraw into the same window keeps the user's zoom.
    res->ax->axis(QCPAxis::atBottom)->setRange(80, 120);
    args.fig = res->fig;
    args.ax = res->ax;
    auto again = plot_routines::plot_live_diff_csd(live, args);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->fig, res->fig);
    EXPECT_NEAR(again->ax->axis(QCPAxis::atBottom)->range().lower, 80, 1e-9);
    EXPECT_EQ(calls.size(), 2u);

    // No event in the visible range: console line, no stop-point call.
    vantorel::console::Capture cap;
    args.int_xrange.reset();
    args.mold_data = plot_routines::LiveMoldData{5000.0, 6000.0, {}};
    args.fig = nullptr;
    args.ax = nullptr;
    auto none = plot_routines::plot_live_diff_csd(live, args);
    ASSERT_TRUE(none);
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_TRUE(none->table.empty());
    EXPECT_EQ(cap.lines().back(), "AA: Real-time CSD: Couldn't get miny and maxy");
    none->fig->close();
}

}  // namespace
}  // namespace vantorel
