// CSD windows, range windows, the context menu and the drawn range statistics.
#include "vantorel/gui/csd_windows.h"
#include "vantorel/gui/plot_routines_scatter.h"
#include "vantorel/gui/range_stat_labels.h"
#include "vantorel/gui/range_windows.h"

#include "vantorel/csd_plot_model.h"
#include "vantorel/data_keys.h"
#include "vantorel/gui/plot_routines.h"
#include "vantorel/util/console.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/vt_peak.h"

#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>

namespace vantorel {
namespace {

using gui::FigureWindow;
using plot_routines::CsdGeneralArgs;

// Handles pending events in three rounds, so that events posted while one round runs (a layout or
// paint request after show(), for instance) get a further round before the test goes on.
void settle() {
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// Events of a record: diameters, and optionally FL1..FL3 brightness per event.
DataPtr stats_record(const std::string& name, const std::vector<double>& dias, double volume,
                     const std::string& description = {},
                     const std::vector<std::array<double, 3>>& fl = {},
                     const std::vector<VantorelPeak>& baseline = {},
                     const std::vector<double>& neg_dias = {}) {
    // The keys are filled in before format_stats_datad() runs on the record. The filtered lists
    // and the measured volume are set after it, so the values the test asked for are the last ones
    // written.
    auto r = std::make_shared<VantorelData>();
    r->absPath = "/data/" + name;
    r->set(keys::datatype, std::string("stats"));
    r->set(keys::filename, std::string("20240105_003.h5"));
    r->set(keys::statsfname, name);
    r->set(keys::date, std::string("20240105"));
    // 60000000 samples at 1000000 per second make a record of 60 seconds.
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
        // The size of the list before the push is the index of the current event, so event i takes
        // fl[i]. A list shorter than dias leaves the remaining events without brightness values
        // from here.
        if (pks->size() < fl.size())
            for (std::size_t c = 0; c < 3; ++c)
                p.ch[c + 1].size = fl[pks->size()][c];
        pks->push_back(p);
    }
    auto neg = std::make_shared<PeakList>();
    for (double d : neg_dias) {
        VantorelPeak p;
        p.ch[0].size = 1.0;
        p.ch[0].width = 30;
        p.set_pk_arbdia(d);
        neg->push_back(p);
    }
    r->set(keys::npeaks, static_cast<std::int64_t>(pks->size()));
    r->set(keys::pks, pks);
    r->set(keys::negpks, neg);
    r->set(keys::baseline_peaks, std::make_shared<PeakList>(baseline));
    r->set(keys::tt_method, std::monostate{});
    r->set(keys::sampleDescription, description);
    r->format_stats_datad(nullptr, keys::kind_stats, LoadMode::load);
    // The same list pointer is passed for the events and the filtered events, so the record starts
    // with no event filtered out.
    r->set(keys::filteredPeaks, pks);
    r->set(keys::filteredNegPeaks, r->peaks(keys::negpks));
    // The concentrations the tests expect are event counts divided by this volume: 300 events in
    // 1e-3 give 3.0E+05 per mL.
    r->set(keys::measured_volume, volume);
    return r;
}

// Gives n values from centre - 20 to centre + 20 in steps of 2, repeating after 21 values.
// spread(100, 300) runs over 80 to 120: 300 is 14 * 21 + 6, so the six lowest values (80 to 90)
// occur 15 times and the others 14 times. The result is the same on every run, so tests can state
// exact counts.
std::vector<double> spread(double centre, int n) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i)
        v.push_back(centre + (i % 21 - 10) * 2.0);
    return v;
}

// Turns data coordinates into a whole pixel of the canvas for simulated mouse events. The axes
// must have been laid out first, or the pixel belongs to an old geometry. Rounding moves a point
// by up to half a pixel, so the tests compare the positions read back with a tolerance.
QPoint px(QCPAxisRect* ax, double x, double y) {
    return QPoint(static_cast<int>(std::lround(ax->axis(QCPAxis::atBottom)->coordToPixel(x))),
                  static_cast<int>(std::lround(ax->axis(QCPAxis::atLeft)->coordToPixel(y))));
}

// A figure with one axes, shown and drawn once in the constructor so that px() gives usable
// positions at once. The destructor closes the window and carries out the pending deferred
// deletions, which otherwise wait for an event loop and could leave the window in place for the
// next test.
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
            // With the x range of 0 to 100 these limits contain the points the mouse tests press,
            // which lie at y 20 and 25.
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

// Follows one range tool through a click without movement and then a full drag. The click must
// leave the tool connected so that the user can try again; the completed drag reports once,
// disconnects the tool and takes its label away.
TEST(RangeTool, DrawingARange) {
    Canvas c("range drawing");
    int called = 0;
    gui::ExtendableXWindow w(c.ax, [&] { ++called; });
    // The tool was given the axes alone, so it has to find the figure from them.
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
    // The label exists while the drag is under way, and the next line reads through it, so a
    // missing label has to end the test here.
    ASSERT_TRUE(w.label);
    // The drag runs from 60 down to 30, so the minimum in the label is the pointer's end and not
    // the point of the press.
    EXPECT_TRUE(w.label->text().startsWith("Min: 3"));
    QTest::mouseRelease(cv, Qt::LeftButton, {}, px(c.ax, 30, 25));
    EXPECT_EQ(called, 1);
    // The click without a range counts as a press too, which makes two.
    EXPECT_EQ(w.presses, 2);
    // The ends stay in the order of the drag, press first: x1 is near 60 and x2 near 30. Code that
    // reads them cannot take x1 for the lower end.
    EXPECT_GT(w.x1, w.x2);
    EXPECT_NEAR(w.x1, 60, 0.5);
    // The height follows the pointer: the press was at 20, the moves and the release at 25.
    EXPECT_NEAR(w.y, 25, 0.5);
    EXPECT_FALSE(w.connected());
    EXPECT_FALSE(w.label);  // removed from the axes
}

// Checks the label text, the height at which the window is placed on linear and logarithmic axes,
// and which of its two lines a press takes hold of. The shared vertices are the result of a drag:
// the window writes the moved line's position back into them.
TEST(RangeTool, DraggableWindowPlacementAndGrab) {
    // The ends are passed larger first and the text sorts them: 0.125, 0.500 and the span 0.500 -
    // 0.125 = 0.375.
    EXPECT_EQ(gui::range_label_text(0.5, 0.125, true), "Min: 0.125 \nMax: 0.500 \nSpan: 0.375");
    {
        Canvas c("draggable linear");
        auto verts = std::make_shared<gui::RangeVertices>(
            gui::RangeVertices{{20, std::nullopt}, {21, std::nullopt}});
        int changes = 0;
        gui::DraggableXWindow w(
            c.fig, c.ax, verts, [&] { ++changes; }, 0.0);
        // Two thirds of the way up the y range: 10 + 30 * 2 / 3 = 30. The logarithmic case below
        // uses the same share of the decades: from 1 to 1000, 10 to the power 3 * 2 / 3 gives 100.
        EXPECT_DOUBLE_EQ(w.y, 30);
        // Never connected: ignores the mouse.
        QWidget* cv = c.fig->canvas();
        QTest::mousePress(cv, Qt::LeftButton, {}, px(c.ax, 20.5, 20));
        QTest::mouseRelease(cv, Qt::LeftButton, {}, px(c.ax, 20.5, 20));
        EXPECT_EQ(changes, 0);
        w.connect();
        // Draws the canvas again before the pointer positions are worked out, so that the press
        // meets the lines where they are now.
        c.fig->draw_now();
        // Both lines in reach: the second wins.
        QTest::mousePress(cv, Qt::LeftButton, {}, px(c.ax, 20.5, 20));
        QTest::mouseMove(cv, px(c.ax, 70, 20));
        QTest::mouseRelease(cv, Qt::LeftButton, {}, px(c.ax, 70, 20));
        // One report for the whole drag: the release sends it, and the move before it adds none.
        EXPECT_EQ(changes, 1);
        EXPECT_NEAR((*verts)[1].first, 70, 0.5);
        // An exact comparison, because the line that was not grabbed must keep its value untouched
        // and not merely close to it.
        EXPECT_EQ((*verts)[0].first, 20);
        // A press away from both lines drags nothing; the release still reports.
        c.fig->draw_now();
        // The lines now stand at 20 and about 70, so 45 is about 25 units from either of them.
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
    // The vertices 20 and 40 have no influence on this height; it comes from the y range of 1 to
    // 1000.
    EXPECT_NEAR(w.y, 100, 1e-9);
}

// The menu keeps a single action, which is relabelled and given a new callback at each popup.
// destroy() blanks the text but leaves the action in place, so index 0 stays valid throughout the
// test.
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
    // The first trigger added 1 and the second adds 10. A first callback still connected would add
    // 1 more and give 12.
    EXPECT_EQ(hits, 11);
}

// Walks a drawn statistic through its states: unselected, selected by a click on its label,
// deleted by a key. The tool only reports through the two callbacks; selecting and clearing are
// done by the callbacks themselves, as the code that owns the plot would do.
TEST(RangeStats, SelectAndDeleteByKey) {
    Canvas c("stats");
    auto h = std::make_shared<VantorelHist>(spread(50, 200), 1e-3);
    // The values run from 30 to 70 in steps of 2, so the range covers the whole histogram, both
    // ends included.
    auto integral = std::make_shared<vantorelHistIntegral>(h, 30, 70);
    gui::HistIntegralPlot plot(integral);
    int picks = 0, deletes = 0;
    gui::StatPlotOptions o;
    o.labelY = 25;
    o.pick_event_callback = [&](gui::HistStatPlot& p) {
        ++picks;
        // Toggles the selection, so a second pick of the same label would undo the first.
        p.selected ? p.unselect() : p.select();
    };
    o.delete_fit_callback = [&](gui::HistStatPlot& p) {
        ++deletes;
        // Clears the plot from inside its own key handling, so the label and lines are gone by the
        // time keyClick() returns.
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
    // Pixel y grows downwards, so the offset goes 5 pixels right and 3 up from the label's anchor,
    // onto the text itself.
    const QPoint on_label = plot.label->position->pixelPosition().toPoint() + QPoint(5, -3);
    QTest::mouseClick(cv, Qt::LeftButton, {}, on_label);
    EXPECT_EQ(picks, 1);
    EXPECT_TRUE(plot.selected);
    // The larger font is what shows the user that the label is selected.
    EXPECT_EQ(plot.label->font().pointSizeF(), 14);
    // Keys other than the two delete keys must leave a selected statistic alone.
    QTest::keyClick(cv, Qt::Key_A);
    EXPECT_EQ(deletes, 0);
    QTest::keyClick(cv, Qt::Key_Backspace);
    EXPECT_EQ(deletes, 1);
    EXPECT_FALSE(plot.label);
    EXPECT_FALSE(plot.vline1);
    // After clearing, the key must not reach the callback again; otherwise the plot would be
    // deleted twice.
    QTest::keyClick(cv, Qt::Key_Delete);
    EXPECT_EQ(deletes, 1);
}

// Draws the two other kinds of statistic and clears them again. The cumulative curve uses the
// right axis, which the axes share with other plots, so clearing has to hide that axis as well as
// remove the curve.
TEST(RangeStats, FitAndDValuesDrawAndClear) {
    Canvas c("stats fit");
    auto h = std::make_shared<VantorelHist>(spread(50, 400), 1e-3);
    auto fit = std::make_shared<vantorelHistFit>(h, 30, 70);
    gui::HistFitPlot fp(fit);
    fp.plot(c.fig, c.ax);
    ASSERT_TRUE(fp.fit_line);
    // The line has one point per sample of the fit, so the curve is not thinned or extended on its
    // way to the plot.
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
    // One vertical line each for the 10, 50 and 90 percent diameters.
    EXPECT_EQ(dp.d_lines.size(), 3u);
    // A file name in the options becomes the first line of the label, above the concentration.
    EXPECT_TRUE(dp.label->text().startsWith("f_ss01.h5\nConc.: "));
    dp.clear_plot();
    EXPECT_FALSE(c.ax->axis(QCPAxis::atRight)->visible());
    EXPECT_FALSE(dp.cum_line);
}

// A raw record in the list is passed over but still uses up its colour: the three list positions
// take b, g and r, so the third record is red although it is the second curve. The test then
// follows a right-click from a curve to the callback that offers to remove its record.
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
    // Graphs whose names start with an underscore are helpers such as markers, not curves of a
    // record.
    for (QCPGraph* g : res->ax->graphs())
        if (!g->name().startsWith("_")) named.push_back(g);
    ASSERT_EQ(named.size(), 2u);
    EXPECT_EQ(named[0]->pen().color(), gui::to_qcolor(std::string("b")));
    EXPECT_EQ(named[1]->pen().color(), gui::to_qcolor(std::string("r")));  // colour 2
    // The result's csd belongs to the last record drawn, b, even though a is the active one. The
    // axes are stored with the records too, as the next check shows for a.
    EXPECT_EQ(plot_routines::record_pkhist(*b), res->csd);
    EXPECT_EQ(plot_routines::record_histAx(*a), res->ax);
    res->fig->draw_now();
    settle();
    // Right-click on the second curve near its peak.
    QCPGraph* g = named[1];
    // The highest point of the curve serves as the click target, since it lies on the line and
    // away from the other curve, which ends near 120.
    double best = 0, bx = 0;
    for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it)
        if (it->value > best) best = it->value, bx = it->key;
    QTest::mouseClick(res->fig->canvas(), Qt::RightButton, {}, px(res->ax, bx, best));
    ASSERT_EQ(got.size(), 2u);
    // The menu text carries the acquisition number out of the file name, while the callback
    // receives the full name.
    EXPECT_EQ(got[0], "Remove 0013");
    EXPECT_EQ(got[1], "20240101_0013_ss01.h5");
    // With the zoom tool on nothing happens.
    got.clear();
    // zoom() toggles the tool: this call switches it on, and the second one below switches it off
    // again.
    res->fig->toolbar()->zoom();
    QTest::mouseClick(res->fig->canvas(), Qt::RightButton, {}, px(res->ax, bx, best));
    EXPECT_TRUE(got.empty());
    res->fig->toolbar()->zoom();
    EXPECT_GT(res->fig->png_bytes().size(), 1000);
    res->fig->close();
}

// In single mode the active record's curve is labelled with its total concentration: 4 events in
// 0.001 mL give 4.0E+03 per mL. The detection limit is then added to the same axes as a text with
// one decimal, 62.34 becoming 62.3.
TEST(CsdWindow, SingleModeLabelAndLod) {
    auto a = stats_record("20240101_0012_ss01.h5", {55, 60, 60, 300}, 0.001);
    // The capture has to exist before the call whose console line is checked further down.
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
    // Without a value there is nothing to draw, so the function reports this on the console and
    // returns.
    EXPECT_EQ(cap.lines().back(), "Auto LOD is None, cannot add to plot.");
    plot_routines::add_auto_lod_to_axes(res->ax, 62.34, "nm");
    bool text = false;
    // The canvas holds other items besides texts, and the cast passes over those.
    for (int i = 0; i < res->fig->canvas()->itemCount(); ++i)
        if (auto* t = qobject_cast<QCPItemText*>(res->fig->canvas()->item(i)))
            if (t->text() == "62.3 nm") text = true;
    EXPECT_TRUE(text);
    // A raw active record draws nothing.
    auto raw = std::make_shared<VantorelData>();
    raw->set(keys::datatype, std::string("raw"));
    // The active record decides: without histogram data in it the result is empty, and the window
    // from before stays open.
    EXPECT_FALSE(plot_routines::plot_csd_general_x(raw, {raw}, args));
    res->fig->close();
}

// Three records are combined into one live plot, and the callback receives the concentration in
// the chosen range for a stop-point decision. The test then redraws into the same window and
// finally moves the visible range away from the events.
TEST(LiveCsd, StopPointHandOverAndTitle) {
    // Eighty characters are more than the title takes: it keeps the first 75 and adds three dots.
    const std::string desc(80, 'd');
    std::vector<DataPtr> live{stats_record("20240101_0012_ss01.h5", spread(100, 300), 1e-3, desc),
                              stats_record("20240101_0013_ss01.h5", spread(100, 300), 1e-3),
                              stats_record("20240101_0015_ss01.h5", spread(100, 300), 1e-3)};
    std::vector<std::tuple<double, vt_hist::ErrPair, std::optional<long long>>> calls;
    plot_routines::LiveCsdArgs args;
    // The events lie between 80 and 120, so this range contains them all and the expected count is
    // 3 * 300.
    args.int_xrange = std::pair{50.0, 1000.0};
    args.fl = {true, false, true};
    args.comparison_callback = [&](double i, const vt_hist::ErrPair& e,
                                   std::optional<long long> n) { calls.emplace_back(i, e, n); };
    auto res = plot_routines::plot_live_diff_csd(live, args);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->fig->title(), "Live Results");
    ASSERT_EQ(calls.size(), 1u);
    // The events and volumes are added up before dividing: 900 events in three times 1e-3 give
    // 300000 per mL, not the sum of three concentrations.
    EXPECT_DOUBLE_EQ(std::get<0>(calls[0]), 900 / 3e-3);
    EXPECT_EQ(std::get<2>(calls[0]), 900);
    // The numbers come from the first and last file names and the total from the list, so the gap
    // at 14 does not count: 12 to 15, but 3 acquisitions.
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
    // Passing the figure and axes of the last result is what makes this a redraw; the range set
    // above must survive it.
    args.fig = res->fig;
    args.ax = res->ax;
    auto again = plot_routines::plot_live_diff_csd(live, args);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->fig, res->fig);
    EXPECT_NEAR(again->ax->axis(QCPAxis::atBottom)->range().lower, 80, 1e-9);
    // The redraw reports to the callback as well, so there is one call per drawing so far.
    EXPECT_EQ(calls.size(), 2u);

    // No event in the visible range: console line, no stop-point call.
    vantorel::console::Capture cap;
    args.int_xrange.reset();
    // The range of 5000 to 6000 lies far above the events at 80 to 120, so nothing is left in
    // view.
    args.mold_data = plot_routines::LiveMoldData{5000.0, 6000.0, {}};
    args.fig = nullptr;
    args.ax = nullptr;
    auto none = plot_routines::plot_live_diff_csd(live, args);
    ASSERT_TRUE(none);
    // Still two: with no events in view the callback is not called, so a stop decision cannot be
    // based on an empty range.
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_TRUE(none->table.empty());
    EXPECT_EQ(cap.lines().back(), "AA: Real-time CSD: Couldn't get miny and maxy");
    none->fig->close();
}

// A redraw into the same window after an event list changed in place (its
// kept CSDs drawn while the events are checked) shows and reports the
// changed events.
TEST(LiveCsd, RedrawAfterEventsChangedInPlace) {
    // Three drawings of the same records: the first builds the CSDs, the second can use the kept
    // ones, and the third must notice the changed events. The counts handed to the callback show
    // which data each drawing used.
    std::vector<DataPtr> live;
    for (int k = 0; k < 3; ++k)
        live.push_back(
            stats_record(fmt::format("20240101_{:04d}_ss01.h5", 12 + k), spread(100, 300), 1e-3));
    std::vector<std::optional<long long>> counts;
    plot_routines::LiveCsdArgs args;
    args.show_history = true;
    args.int_xrange = std::pair{50.0, 1000.0};
    args.comparison_callback = [&](double, const vt_hist::ErrPair&, std::optional<long long> n) {
        counts.push_back(n);
    };
    auto res = plot_routines::plot_live_diff_csd(live, args);
    ASSERT_TRUE(res);
    // The result carries the figure and axes in use; they go back into the arguments before each
    // redraw so that it reuses the window.
    args.fig = res->fig;
    args.ax = res->ax;
    res = plot_routines::plot_live_diff_csd(live, args);  // from the kept CSDs
    ASSERT_TRUE(res);
    // Ten events of the first record moved out of the range, in place.
    auto& events = *live[0]->peaks(keys::filteredPeaks);
    for (std::size_t i = 0; i < 10; ++i)
        events[i].set_pk_arbdia(5000);
    args.fig = res->fig;
    args.ax = res->ax;
    res = plot_routines::plot_live_diff_csd(live, args);
    ASSERT_TRUE(res);
    ASSERT_EQ(counts.size(), 3u);
    EXPECT_EQ(counts[0], 900);
    EXPECT_EQ(counts[1], 900);
    EXPECT_EQ(counts[2], 890);
    EXPECT_EQ(res->table[1].back(), "890");
    // The moved events still belong to the combined CSD; they are merely outside the range, so the
    // number of values stays at 900.
    EXPECT_EQ(res->csd->vals.size(), 900u);
    EXPECT_DOUBLE_EQ(res->csd->vals[0], 5000);
    res->fig->close();
}

// Lines (curves, not markers or error-bar carriers) of an axes.
std::vector<QCPGraph*> lines_of(QCPAxisRect* ax) {
    std::vector<QCPGraph*> out;
    for (QCPGraph* g : ax->graphs())
        if (!g->name().startsWith("_")) out.push_back(g);
    return out;
}

// Canvas position of a curve's highest point. The search starts from 0, so a curve with no value
// above 0 gives the position of the data point (0, 0). The figure must have been drawn before, as
// for px().
QPoint peak_px(QCPAxisRect* ax, QCPGraph* g) {
    double best = 0, bx = 0;
    for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it)
        if (it->value > best) best = it->value, bx = it->key;
    return px(ax, bx, best);
}

// Finds a text item by its object name, the way the tests reach the hover label. Returns null when
// no text has that name.
QCPItemText* item_named(gui::FigureWindow* fig, const QString& name) {
    for (int i = 0; i < fig->canvas()->itemCount(); ++i)
        if (auto* t = qobject_cast<QCPItemText*>(fig->canvas()->item(i));
            t && t->objectName() == name)
            return t;
    return nullptr;
}

QColor color_of(const char* name) {
    return gui::to_qcolor(std::string(name));
}

// Moves the pointer over a curve, out of the axes, to an empty place and onto the other curve.
// Over a curve the label takes its name and colour; at an empty place in the axes the text is
// cleared; outside the axes it is left as it was.
TEST(CsdWindow, HoverLabelsFollowThePointer) {
    auto a = stats_record("20240101_0012_ss01.h5", spread(100, 300), 1e-3);
    auto b = stats_record("__20240101_0013_ss01.h5", spread(200, 300), 1e-3);
    CsdGeneralArgs args;
    args.plot_mode = 1;
    auto res = plot_routines::plot_csd_general_x(a, {a, b}, args);
    ASSERT_TRUE(res);
    res->fig->show();
    settle();
    res->fig->draw_now();
    // The label item is there from the start with an empty text, and the moves below change this
    // same item.
    QCPItemText* hover = item_named(res->fig, "hover");
    ASSERT_TRUE(hover);
    EXPECT_EQ(hover->text(), "");
    const auto lines = lines_of(res->ax);
    ASSERT_EQ(lines.size(), 2u);
    QWidget* cv = res->fig->canvas();
    // On the second curve: its group id (leading underscores gone), its colour.
    QTest::mouseMove(cv, peak_px(res->ax, lines[1]));
    EXPECT_EQ(hover->text(), "20240101_0013_ss01.h5");
    // The second of two records takes the second colour, green; no record before it is passed over
    // here.
    EXPECT_EQ(hover->color(), color_of("g"));
    // Outside the axes nothing changes.
    QTest::mouseMove(cv, QPoint(2, 2));
    // The corner pixel belongs to no axes, so the name from the move before remains.
    EXPECT_EQ(hover->text(), "20240101_0013_ss01.h5");
    // Away from every curve: empty, at the pointer.
    const QPoint empty = px(res->ax, 150, res->ax->axis(QCPAxis::atLeft)->range().upper * 0.9);
    QTest::mouseMove(cv, empty);
    EXPECT_EQ(hover->text(), "");
    // The label moves along even while its text is empty. The tolerance of 2 allows for the
    // rounding to whole pixels.
    EXPECT_NEAR(hover->position->coords().x(), 150, 2);
    QTest::mouseMove(cv, peak_px(res->ax, lines[0]));
    EXPECT_EQ(hover->text(), "20240101_0012_ss01.h5");
    EXPECT_EQ(hover->color(), color_of("b"));
    res->fig->close();
}

// Six records with centres from 80 to 230 in one window, saved to a file and loaded back. Loading
// through QImage shows that the file is a picture that can be decoded, which its size alone would
// not.
TEST(CsdWindow, SeveralRecordsCapturedAsPng) {
    std::vector<DataPtr> list;
    for (int k = 0; k < 6; ++k)
        list.push_back(stats_record(fmt::format("20240101_{:04d}_ss01.h5", 20 + k),
                                    spread(80 + 30 * k, 400), 1e-3));
    CsdGeneralArgs args;
    args.plot_mode = 1;
    auto res = plot_routines::plot_csd_general_x(list.front(), list, args);
    ASSERT_TRUE(res);
    EXPECT_EQ(lines_of(res->ax).size(), 6u);
    // The legend is laid out with the curves' layers hidden; they are all
    // shown again afterwards.
    ASSERT_FALSE(res->ax->plottables().isEmpty());
    for (QCPAbstractPlottable* p : res->ax->plottables())
        EXPECT_TRUE(p->realVisibility()) << p->name().toStdString();
    // The directory and the picture in it are removed when this object goes out of scope.
    QTemporaryDir dir;
    const QString path = dir.filePath("csd.png");
    ASSERT_TRUE(res->fig->save_png(path));
    QImage img(path);
    EXPECT_FALSE(img.isNull());
    EXPECT_GT(QFileInfo(path).size(), 1000);
    res->fig->close();
}

// With the history on, the axes hold the curves of each record and the combined curves over them.
// The test relies on their drawing order to tell them apart by index, then counts the error bars
// and markers and checks the y limit.
TEST(LiveCsd, HistoryCurvesAndLinearYRange) {
    std::vector<std::array<double, 3>> fl;
    // An event is bright in FL1 when i is divisible by 2, in FL2 by 3 and in FL3 by 5. Against the
    // bound of 0.02 set below, 150, 100 and 60 of the 300 events pass.
    for (int i = 0; i < 300; ++i)
        fl.push_back({i % 2 ? 0.0 : 0.05, i % 3 ? 0.0 : 0.05, i % 5 ? 0.0 : 0.05});
    std::vector<DataPtr> live;
    for (int k = 0; k < 3; ++k)
        live.push_back(stats_record(fmt::format("20240101_{:04d}_ss01.h5", 12 + k),
                                    spread(100, 300), 1e-3, {}, fl));
    plot_routines::LiveCsdArgs args;
    args.show_history = true;
    args.fl = {true, false, true};
    // Channel index 0 belongs to fl1_size, hence the c + 1 in the name.
    for (std::size_t c = 0; c < 3; ++c)
        args.fl_filter_pars[c] =
            plot_routines::TempFilter{fmt::format("fl{}_size", c + 1), 0.02, 1e6};
    auto res = plot_routines::plot_live_diff_csd(live, args);
    ASSERT_TRUE(res);
    const auto lines = lines_of(res->ax);
    // Three records times (All, FL1, FL3) of history, then the three combined curves.
    ASSERT_EQ(lines.size(), 12u);
    // First the colour for older records, then the one for the latest. The third pair is the same
    // twice, so there the line width alone sets the latest record apart.
    const std::array<std::array<const char*, 2>, 3> hist{{{"lightsteelblue", "steelblue"},
                                                          {"mediumseagreen", "darkolivegreen"},
                                                          {"lightcoral", "lightcoral"}}};
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c) {
            SCOPED_TRACE(::testing::Message() << "record " << r << " channel " << c);
            // Curves come record by record, three to a record: the latest record starts at index 6
            // and the combined curves at index 9.
            QCPGraph* g = lines[3 * r + c];
            const bool last = r == 2;
            EXPECT_EQ(g->pen().color(), color_of(hist[c][last ? 1 : 0]));
            EXPECT_DOUBLE_EQ(g->pen().widthF(), last ? 2 : 1);
        }
    for (QCPGraph* g : lines)
        EXPECT_NE(g->pen().color(), color_of("gold"));
    int err_bars = 0, markers = 0;
    for (int i = 0; i < res->fig->canvas()->plottableCount(); ++i) {
        if (auto* e = qobject_cast<QCPErrorBars*>(res->fig->canvas()->plottable(i))) {
            ++err_bars;
            // The alpha value is stored with limited precision, so it may come back as slightly
            // more or less than one half.
            EXPECT_NEAR(e->pen().color().alphaF(), 0.5, 0.01);
        }
        if (res->fig->canvas()->plottable(i)->name() == "_x") ++markers;
    }
    EXPECT_EQ(err_bars, 3);  // the latest record's three curves
    EXPECT_EQ(markers, 3);   // only the combined curves
    // Linear y: from 0 to the largest visible value / 0.75.
    const auto& v = res->csd->CSD;
    // The last value of the CSD is left out of the maximum.
    const double mx = *std::max_element(v.begin(), v.end() - 1);
    EXPECT_EQ(res->ax->axis(QCPAxis::atLeft)->range().lower, 0);
    // Dividing by 0.75 puts the highest value at three quarters of the axis height and leaves the
    // rest free above it.
    EXPECT_DOUBLE_EQ(res->ax->axis(QCPAxis::atLeft)->range().upper, mx / 0.75);
    res->fig->close();
}

// One record is split into a curve for all its events and one per channel with events above that
// channel's bound. A channel without such events stays in the result's lists but gets no curve, so
// indices into the lists and into the drawn curves agree only up to the first empty channel.
TEST(DiffCsd, ChannelCurvesLabelsAndEntries) {
    std::vector<std::array<double, 3>> fl;
    // FL1 passes every second event and FL2 every third, 150 and 100 of 300. FL3 has the value
    // 0.05 everywhere, far below the bound of 1e5 it is given.
    for (int i = 0; i < 300; ++i)
        fl.push_back({i % 2 ? 0.0 : 0.05, i % 3 ? 0.0 : 0.05, 0.05});
    auto a = stats_record("20240101_0012_ss01.h5", spread(100, 300), 1e-3, {}, fl);
    plot_routines::DiffCsdArgs args;
    args.fl_filter_pars = {plot_routines::TempFilter{"fl1_size", 0.02, 1e6},
                           plot_routines::TempFilter{"fl2_size", 0.02, 1e6},
                           plot_routines::TempFilter{"fl3_size", 1e5, 1e6}};
    auto res = plot_routines::plot_diff_csd_general_x_multichan(a, {a}, args);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->fig, FigureWindow::find("Diff CSD"));
    // FL3 has no event above its bound: its CSD is listed but not drawn.
    const auto lines = lines_of(res->ax);
    ASSERT_EQ(lines.size(), 3u);
    // 300 events in 1e-3 mL are 3.0E+05 per mL; the 150 and 100 events of the channels give
    // 1.5E+05 and 1.0E+05.
    EXPECT_EQ(lines[0]->name(), "All Particles: 3.0E+05 /mL, N = 300");
    EXPECT_EQ(lines[1]->name(), "FL1 > 0.0200 V: 1.5E+05 /mL, N = 150");
    EXPECT_EQ(lines[2]->name(), "FL2 > 0.0200 V: 1.0E+05 /mL, N = 100");
    plot_routines::DiffCsdRequest request;
    request.fl_filter_pars = args.fl_filter_pars;
    const auto model = plot_routines::build_diff_csd_plot(a, {a}, request);
    ASSERT_TRUE(model);
    // The model is built without a window and shows the label of the empty curve, which cannot be
    // read from the plot.
    ASSERT_EQ(model->curves.size(), 4u);
    EXPECT_EQ(model->curves[3].label, "FL3 > 1.00e+05 V: 0.0E+00 /mL");  // N 0: no count part
    ASSERT_EQ(res->csds.size(), 4u);
    ASSERT_EQ(res->colors.size(), 4u);
    const auto channel = plot_routines::get_channel_plot_colors(a.get(), std::vector<DataPtr>{a});
    // Four colours but three lines; the empty channel is the last one, so the guard below is
    // enough to keep the indices matched.
    for (std::size_t c = 0; c < 4; ++c) {
        EXPECT_EQ(res->colors[c], gui::to_qcolor(channel[c]));
        if (c < lines.size()) {
            EXPECT_EQ(lines[c]->pen().color(), res->colors[c]);
        }
    }
    // The x range comes from the drawn curves alone (80..120 nm), rounded to
    // ticks; the empty channel's edges do not stretch it.
    EXPECT_EQ(res->ax->axis(QCPAxis::atBottom)->range(), QCPRange(80, 130));
    EXPECT_EQ(plot_routines::record_pkhist(*a), res->csds[0]);
    EXPECT_EQ(plot_routines::record_histAx(*a), res->ax);

    // Custom labels go to the curves drawn, in order: FL1 off, FL2 takes the
    // second label. The options' colour list is not used here.
    CustomCSDParameters opts;
    opts.labelList = {"L1", "L2", "L3", "L4"};
    opts.colorList = {"k"};
    // The arguments hold a plain pointer, so opts must stay alive for as long as args uses it; it
    // is set back to null before the next drawing.
    args.custom_csd_parameters = &opts;
    args.fl = {false, true, true};
    auto custom = plot_routines::plot_diff_csd_general_x_multichan(a, {a}, args);
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->fig, res->fig);
    const auto cl = lines_of(custom->ax);
    ASSERT_EQ(cl.size(), 2u);  // the FL3 curve ("L3") has no events
    EXPECT_EQ(cl[0]->name(), "L1");
    EXPECT_EQ(cl[1]->name(), "L2");
    EXPECT_EQ(cl[1]->pen().color(), gui::to_qcolor(channel[2]));
    // All particles, FL2 and FL3: the switched-off FL1 has no entry at all, unlike the empty FL3.
    EXPECT_EQ(custom->csds.size(), 3u);
    // Drawing with custom options changes the default font size for the whole process, so it is
    // put back for the tests that follow.
    gui::set_default_font_size(10);

    // Into a given figure without axes: a new axes below the one there.
    Canvas c("diff into figure");
    args.custom_csd_parameters = nullptr;
    args.fig = c.fig;
    auto into = plot_routines::plot_diff_csd_general_x_multichan(a, {a}, args);
    ASSERT_TRUE(into);
    EXPECT_EQ(into->fig, c.fig);
    EXPECT_NE(into->ax, c.ax);
    // The axes that was there stays, and the new one is added to it, which makes two.
    EXPECT_EQ(c.fig->axes().size(), 2u);

    auto raw = std::make_shared<VantorelData>();
    raw->set(keys::datatype, std::string("raw"));
    // The active record is checked even when a figure is given, so the result is empty here too.
    EXPECT_FALSE(plot_routines::plot_diff_csd_general_x_multichan(raw, {raw}, args));
    res->fig->close();
}

// Colours, labels, title, scale and font size come from the options. The options' font size goes
// into the shared plot defaults and outlives the call, which is why the test puts it back.
TEST(CustomCsd, OptionsDriveTheSharedWindow) {
    auto a = stats_record("20240101_0012_ss01.h5", spread(100, 300), 1e-3);
    auto b = stats_record("20240101_0013_ss01.h5", spread(200, 300), 1e-3);
    CustomCSDParameters opts;
    opts.colorList = {"m", "c"};
    // Leading underscores are taken off a label, so the first curve becomes "first"; an empty
    // label falls back to the record's file name.
    opts.labelList = {"__first", ""};
    opts.title_string = "My CSD";
    opts.logX = true;
    opts.font_size = 9;
    auto res = plot_routines::plot_custom_CSD(a, {a, b}, 1, false, opts);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->fig, FigureWindow::find("CSD"));
    EXPECT_EQ(gui::plot_defaults().font_size, 9);
    gui::set_default_font_size(10);
    const auto lines = lines_of(res->ax);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]->name(), "first");
    EXPECT_EQ(lines[0]->pen().color(), color_of("m"));
    EXPECT_EQ(lines[1]->name(), "20240101_0013_ss01.h5");
    EXPECT_EQ(lines[1]->pen().color(), color_of("c"));
    EXPECT_EQ(plot_routines::axes_title(res->ax), "My CSD");
    QCPAxis* x = res->ax->axis(QCPAxis::atBottom);
    EXPECT_EQ(x->label(), "Particle Diameter (nm)");
    EXPECT_EQ(x->scaleType(), QCPAxis::stLogarithmic);
    // Ticks between the decades, labelled as whole numbers.
    const auto ticks = gui::auto_ticks(x, QCPRange(50, 500));
    EXPECT_NE(std::find(ticks.begin(), ticks.end(), 200.0), ticks.end());
    EXPECT_EQ(x->numberFormat(), "f");
    EXPECT_EQ(x->numberPrecision(), 0);
    EXPECT_EQ(plot_routines::record_histAx(*b), res->ax);
    // Hover labels are on.
    res->fig->show();
    settle();
    res->fig->draw_now();
    QTest::mouseMove(res->fig->canvas(), peak_px(res->ax, lines[1]));
    EXPECT_EQ(item_named(res->fig, "hover")->text(), "20240101_0013_ss01.h5");

    auto raw = std::make_shared<VantorelData>();
    raw->set(keys::datatype, std::string("raw"));
    EXPECT_FALSE(plot_routines::plot_custom_CSD(raw, {raw}, 0, false, opts));
    res->fig->close();
}

// Draws A, B and A - B, first from the events alone and then with the negative events taken off as
// background. The difference is checked against the curves as drawn, so a background taken off
// twice, or not at all, in the third curve would show.
TEST(SubtractedCsd, ThirdCurveIsTheDifferenceOfTheDrawnCurves) {
    auto a =
        stats_record("20240101_0012_ss01.h5", spread(100, 300), 1e-3, {}, {}, {}, spread(100, 42));
    auto b =
        stats_record("20240101_0013_ss01.h5", spread(110, 100), 2e-3, {}, {}, {}, spread(100, 21));
    CustomCSDParameters opts;
    // A is passed the position 3 and B the position 1. Without custom labels the names come from
    // the files; the positions matter for the label list further down.
    auto plain = plot_routines::plot_subtracted_CSD(a, b, 3, 1, false, opts);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->fig, FigureWindow::find("CSD"));
    const auto lines = lines_of(plain->ax);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]->name(), "A: 20240101_0012_ss01.h5");
    EXPECT_EQ(lines[1]->name(), "B: 20240101_0013_ss01.h5");
    EXPECT_EQ(lines[2]->name(), "A - B");
    // The colours of the three curves come twice in a row, six entries for three CSDs, so an index
    // below 3 finds the curve's own colour.
    const std::vector<QColor> colors{color_of("c"), color_of("g"), color_of("k"),
                                     color_of("c"), color_of("g"), color_of("k")};
    EXPECT_EQ(plain->colors, colors);
    EXPECT_EQ(plain->color, color_of("k"));
    // The result as a whole stands for the difference: both its csd and its colour are those of
    // the third curve.
    EXPECT_EQ(plain->csd, plain->csds[2]);
    const auto& A = plain->csds[0]->CSD;
    const auto& B = plain->csds[1]->CSD;
    const auto& D = plain->csds[2]->CSD;
    // The loop reads A and B by D's index, so the curves have to share their bins.
    ASSERT_EQ(A.size(), D.size());
    // The tolerance grows with the size of the values; the added 1 keeps it above zero in bins
    // where both curves are 0.
    for (std::size_t i = 0; i < D.size(); ++i)
        EXPECT_NEAR(D[i], A[i] - B[i], 1e-9 * (std::abs(A[i]) + std::abs(B[i]) + 1));

    // With background (different volumes): curve A is A less its background,
    // and the third curve is still curve A minus curve B.
    auto bkd = plot_routines::plot_subtracted_CSD(a, b, 3, 1, true, opts);
    ASSERT_TRUE(bkd);
    const auto& BA = bkd->csds[0]->CSD;
    const auto& BB = bkd->csds[1]->CSD;
    const auto& BD = bkd->csds[2]->CSD;
    for (std::size_t i = 0; i < BD.size(); ++i) {
        EXPECT_NEAR(BD[i], BA[i] - BB[i], 1e-9 * (std::abs(BA[i]) + std::abs(BB[i]) + 1));
        // Taking background off can lower a bin or leave it as it was, but not raise it.
        EXPECT_LE(BA[i], A[i] + 1e-9);
    }
    // A's 42 background events lie on the same diameters, 80 to 120, as its 300 events, two on
    // each, so the peak itself must drop.
    EXPECT_LT(*std::max_element(BA.begin(), BA.end()), *std::max_element(A.begin(), A.end()));

    // Custom labels: a position beyond the list asks for a label.
    opts.labelList = {"x", "y"};
    auto custom = plot_routines::plot_subtracted_CSD(a, b, 3, 1, false, opts);
    ASSERT_TRUE(custom);
    const auto cl = lines_of(custom->ax);
    // Position 3 is past the end of the two labels, so A gets the request for a label. B's
    // position 1, counted from 0, is "y".
    EXPECT_EQ(cl[0]->name(), "A: Define custom label");
    EXPECT_EQ(cl[1]->name(), "B: y");

    auto raw = std::make_shared<VantorelData>();
    raw->set(keys::datatype, std::string("raw"));
    EXPECT_FALSE(plot_routines::plot_subtracted_CSD(raw, b, 0, 1, false, opts));
    custom->fig->close();
}

// Draws 400 events from normal distributions, diameters around 30 and brightness around 0.01. A
// fixed seed repeats the same events with the same standard library, but libraries may differ in
// how they turn the generator's numbers into normal values, so tests should compute their
// expectations from the events and not write numbers down.
std::vector<VantorelPeak> baseline_events(unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> dia(30, 3), fl(0.01, 0.002);
    std::vector<VantorelPeak> out;
    for (int i = 0; i < 400; ++i) {
        VantorelPeak p;
        p.ch[0].size = 1.0;
        p.ch[0].width = 30;
        p.set_pk_arbdia(dia(gen));
        for (std::size_t c = 1; c < 4; ++c)
            p.ch[c].size = fl(gen);
        out.push_back(p);
    }
    return out;
}

// In overlay mode a record without baseline events is left out without a message; in single mode
// the same record gives a console line and no window. The thresholds in the legend are recomputed
// from each record, because the random events have no fixed expected values.
TEST(BaselineCsd, OverlayOmitsRecordsWithoutBaselineEvents) {
    auto r1 =
        stats_record("20240101_0012_ss01.h5", spread(100, 30), 1e-3, {}, {}, baseline_events(1));
    auto r2 =
        stats_record("20240101_0013_ss01.h5", spread(100, 30), 1e-3, {}, {}, baseline_events(2));
    auto r3 = stats_record("20240101_0014_ss01.h5", spread(100, 30), 1e-3);
    {
        // This capture ends with its block, before the single mode part opens its own.
        vantorel::console::Capture cap;
        plot_routines::plot_baseline_noise_csds(r1, {r1, r2, r3}, 1);
        for (const auto& l : cap.lines())
            EXPECT_EQ(l.find("has no baseline peaks"), std::string::npos) << l;
    }
    FigureWindow* fig = FigureWindow::find("Baseline CSDs");
    ASSERT_TRUE(fig);
    const auto axes = fig->axes();
    ASSERT_EQ(axes.size(), 4u);
    const std::array<const char*, 4> titles{"VUZU Diameter", "FL1", "FL2", "FL3"};
    const std::array<const char*, 4> attrs{"pk_arbdia", "fl1_size", "fl2_size", "fl3_size"};
    const auto& cycle = gui::plot_defaults().color_cycle;
    for (std::size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(titles[k]);
        QCPAxisRect* ax = axes[k];
        EXPECT_EQ(plot_routines::axes_title(ax), titles[k]);
        EXPECT_EQ(ax->axis(QCPAxis::atLeft)->range().lower, 0);
        QCPLegend* legend = nullptr;
        // The legend is an element of the axes' inset layout, possibly among others, so it is
        // found by its type.
        for (int i = 0; i < ax->insetLayout()->elementCount(); ++i)
            if (auto* l = qobject_cast<QCPLegend*>(ax->insetLayout()->elementAt(i))) legend = l;
        ASSERT_TRUE(legend);
        // Three records were passed and two have baseline events; r3 must not leave an entry
        // without a line.
        ASSERT_EQ(legend->itemCount(), 2);
        for (int r = 0; r < 2; ++r) {
            const auto& rec = r == 0 ? r1 : r2;
            const auto st = rec->calculate_one_baseline_mean_and_std_from_peaks(attrs[k]);
            ASSERT_TRUE(st.mean && st.stdev);
            // The threshold is the mean plus two standard deviations, for the diameters near 30 +
            // 2 * 3 = 36. Diameters are shown with one decimal; the channels use three significant
            // digits and keep trailing zeros, so 0.014 reads 0.0140.
            const double t = *st.mean + 2 * *st.stdev;
            auto* item = qobject_cast<QCPPlottableLegendItem*>(legend->item(r));
            ASSERT_TRUE(item);
            EXPECT_EQ(
                item->plottable()->name().toStdString(),
                rec->text(keys::statsfname) + ": " + pyformat::format(k == 0 ? ".1f" : "#.3g", t));
            EXPECT_EQ(item->plottable()->pen().color(), gui::to_qcolor(cycle[r]));
            EXPECT_EQ(item->plottable()->pen().style(), Qt::DashLine);
        }
        EXPECT_EQ(legend->font().family(), "sans");
        EXPECT_EQ(legend->font().pointSizeF(), 8);
    }

    // Single mode on a record without baseline events: a console line, and the
    // window closes again.
    vantorel::console::Capture cap;
    plot_routines::plot_baseline_noise_csds(r3, {r1, r2, r3}, 0);
    // back() on an empty list is undefined, so an absence of console lines has to end the test
    // here.
    ASSERT_FALSE(cap.lines().empty());
    EXPECT_EQ(cap.lines().back(), "20240101_0014_ss01.h5 has no baseline peaks, will be omitted.");
    // Closing leaves the deletion of the window pending; it has to be carried out before find()
    // can report the window as gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(FigureWindow::find("Baseline CSDs"));
}

// The report composite: the CSD panel's legend lists the CSD curves and no
// scatter panel's dots, stands inside the figure from the first show, and the
// channel without events is not drawn.
TEST(ReportComposite, CsdLegendKeepsToItsOwnCurves) {
    // Of the 300 events 150 pass FL1's bound of 0.02 and 100 pass FL2's; FL3's value of 0.01 is
    // below its bound for each event.
    std::vector<std::array<double, 3>> fl;
    for (int i = 0; i < 300; ++i)
        fl.push_back({i % 2 ? 0.001 : 0.05, i % 3 ? 0.001 : 0.05, 0.01});
    auto a = stats_record("20240101_0012_ss01.h5", spread(100, 300), 1e-3, {}, fl);
    plot_routines::ReportPlotArgs args;
    // A plain pointer: the record is kept alive by a, which outlives the call.
    args.data = a.get();
    args.data_list = {a};
    args.mesf = false;
    args.ranges = {{{0.02, 1e6}, {0.02, 1e6}, {1e5, 1e6}}};  // no event passes FL3's
    // One pass per scatter panel, each with its channel on the y axis against the diameter; the
    // dots and the volumes are added in the same order, so they match by index.
    for (const char* y : {"fl1_size", "fl2_size", "fl3_size"}) {
        const auto dl = plot_routines::pr_get_data_list_for_plotting(a.get(), {a}, 1, "pk_arbdia",
                                                                     y, false, true);
        args.data_list_for_plotting_list.push_back(dl.dicts);
        args.measured_volume_list_list.push_back(dl.volumes);
    }
    // The report prepares the axes and calls this function to fill them. The filter bounds, title
    // and channel switches are taken from the panel, so the CSD shows the same selection as the
    // rest of the report.
    args.csd_drawer = [&](const plot_routines::ReportCsdPanel& p) {
        plot_routines::DiffCsdArgs d;
        for (std::size_t c = 0; c < 3; ++c) {
            const auto& [attr, lo, hi] = p.filter_params[c];
            d.fl_filter_pars[c] = plot_routines::TempFilter{attr, lo, hi};
        }
        d.fig = gui::figure_of_axes(p.ax);
        // The axes must be given along with the figure: with the figure alone the function would
        // add a further axes to it.
        d.ax = p.ax;
        d.title = p.title;
        d.fl = p.flx;
        plot_routines::plot_diff_csd_general_x_multichan(a, {a}, d);
    };
    const auto r = plot_routines::pr_report_plot(args);
    // The CSD panel at index 0 and the three scatter panels after it; the indexing below depends
    // on this order.
    ASSERT_EQ(r.axes.size(), 4u);
    // The checks on the legend's position need a real layout, so the figure is shown and drawn
    // once first.
    r.figure->show();
    settle();
    r.figure->draw_now();
    QCPAxisRect* csd = r.axes[0];
    auto* axes = dynamic_cast<gui::FigureAxes*>(csd);
    ASSERT_NE(axes, nullptr);
    QCPLegend* legend = axes->placed_legend();
    ASSERT_NE(legend, nullptr);
    // The curves a legend should list: plottables of this axes with a name that is not empty and
    // does not mark a helper by a leading underscore.
    std::vector<QCPAbstractPlottable*> named;
    for (QCPAbstractPlottable* p : csd->plottables())
        if (!p->name().isEmpty() && !p->name().startsWith('_')) named.push_back(p);
    EXPECT_EQ(named.size(), 3u);  // all particles, FL1, FL2: FL3 has no events
    ASSERT_EQ(legend->itemCount(), static_cast<int>(named.size()));
    for (int i = 0; i < legend->itemCount(); ++i) {
        auto* item = qobject_cast<QCPPlottableLegendItem*>(legend->item(i));
        ASSERT_NE(item, nullptr);
        // A dot from a scatter panel would have its key axis in another axes rectangle, so this
        // catches a foreign entry even if the count is right.
        EXPECT_EQ(item->plottable()->keyAxis()->axisRect(), csd);
    }
    // Inside the CSD axes (its frame may sit on the axes' border line).
    EXPECT_TRUE(csd->rect().adjusted(-1, -1, 1, 1).contains(legend->outerRect()));
    EXPECT_TRUE(r.figure->canvas()->rect().contains(legend->outerRect()));
    for (std::size_t i = 1; i < r.axes.size(); ++i)
        EXPECT_FALSE(dynamic_cast<gui::FigureAxes*>(r.axes[i])->placed_legend());
    r.figure->close();
    // Carries out the window's pending deletion now, so that it does not reach into the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace vantorel
