/*
 * Drives figure windows with simulated mouse and key input and compares the resulting axis ranges,
 * events, pictures and console lines with worked values. Many tests start from a shared fixture,
 * which opens a titled window with known axis ranges, converts data coordinates to canvas pixels
 * and closes the window at the end. The conversion holds only after the window has been shown and
 * laid out, so drawing comes before the first click. Windows are looked up by title and some
 * settings are process-wide, so a test that leaves either behind would affect later ones. The
 * widgets need a running QApplication.
 */
#include "vantorel/gui/figure_window.h"

#include "vantorel/gui/guarded.h"
#include "vantorel/gui/plot_routines.h"
#include "vantorel/util/console.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

using vantorel::gui::FigureWindow;
using vantorel::gui::NavMode;
using vantorel::gui::PlotEvent;

namespace {

// Several rounds are run because handling one event may post another, which a single pass could
// leave in the queue.
void settle() {
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// Qt's processEvents does not reliably deliver deferred deletions when no event loop is running,
// so they are sent explicitly here, for every receiver. Without this a closed window could still
// exist when a test looks for it.
void flush_deletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle();
}

// A shown window with one axes spanning 0..10 on both axes and one line.
struct Fixture {
    // Plain pointers: the window goes when it is closed, and takes its axes and graph with it, so
    // none of them may be used after that.
    FigureWindow* fig;
    QCPAxisRect* ax;
    QCPGraph* graph;

    explicit Fixture(const QString& title) {
        fig = vantorel::plot_routines::get_clean_figure(title);
        ax = fig->add_axes();
        // The graph registers itself with the plot of its axes, which then owns it; deleting it
        // here as well would free it twice.
        graph = new QCPGraph(ax->axis(QCPAxis::atBottom), ax->axis(QCPAxis::atLeft));
        graph->setData({0, 5, 10}, {0, 5, 10});
        // Fixed ranges, rather than fitted ones, let the tests state their expected limits as
        // plain numbers.
        ax->axis(QCPAxis::atBottom)->setRange(0, 10);
        ax->axis(QCPAxis::atLeft)->setRange(0, 10);
        // The order matters: the window gets its real size when shown, and the redraw then lays
        // out the axes. Before that, px() would convert with stale rectangles.
        fig->show();
        settle();
        fig->draw_now();
    }
    ~Fixture() {
        // Closing frees the title, and the flush completes the deletion before the next test
        // starts.
        fig->close();
        flush_deletes();
    }
    // Data coordinates to the nearest canvas pixel. Rounding shifts the point by up to half a
    // pixel, so values read back from it are compared with a tolerance or recomputed from the
    // pixel.
    QPoint px(double x, double y) const {
        return QPoint(static_cast<int>(std::lround(ax->axis(QCPAxis::atBottom)->coordToPixel(x))),
                      static_cast<int>(std::lround(ax->axis(QCPAxis::atLeft)->coordToPixel(y))));
    }
    QCPRange xr() const { return ax->axis(QCPAxis::atBottom)->range(); }
    QCPRange yr() const { return ax->axis(QCPAxis::atLeft)->range(); }
    // A left-button drag in two moves, the first to the midpoint: from (100,100) to (200,300) it
    // passes (150,200). This gives the mouse handling a drag in progress before the end point
    // arrives.
    void drag(QPoint from, QPoint to) const {
        QWidget* c = fig->canvas();
        QTest::mousePress(c, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(c, (from + to) / 2);
        QTest::mouseMove(c, to);
        QTest::mouseRelease(c, Qt::LeftButton, Qt::NoModifier, to);
        settle();
    }
};

}  // namespace

TEST(FigureWindow, FoundAgainByTitleAndRedrawnInPlace) {
    FigureWindow* a = FigureWindow::figure("Raw Data");
    EXPECT_EQ(a->canvas()->size(), QSize(900, 520));  // 9 x 5.2 inches at 100 dpi
    EXPECT_EQ(a->dpi(), 100);
    EXPECT_TRUE(a->axes().empty());
    QCPAxisRect* ax = a->add_axes();
    new QCPGraph(ax->axis(QCPAxis::atBottom), ax->axis(QCPAxis::atLeft));
    a->draw();  // returns at once; the window shows
    EXPECT_TRUE(a->isVisible());
    // A size unlike both the default and the {7, 4} inches asked for next, so that keeping it can
    // be told from applying either.
    a->resize(500, 400);

    FigureWindow* again = vantorel::plot_routines::get_clean_figure("Raw Data", {7, 4});
    EXPECT_EQ(again, a);
    EXPECT_EQ(again->size(), QSize(500, 400));  // size stays
    EXPECT_TRUE(again->axes().empty());
    EXPECT_EQ(again->canvas()->plottableCount(), 0);

    FigureWindow* other =
        FigureWindow::figure("Live Results", vantorel::plot_routines::LIVE_CSD_FIG_SIZE);
    EXPECT_NE(other, a);
    EXPECT_EQ(other->canvas()->size(), QSize(700, 500));
    EXPECT_EQ(FigureWindow::find("Live Results"), other);

    // Only one of the two windows is closed, to show that the lookup loses that title and keeps
    // the other.
    a->close();
    flush_deletes();
    EXPECT_EQ(FigureWindow::find("Raw Data"), nullptr);
    EXPECT_EQ(FigureWindow::find("Live Results"), other);
    FigureWindow::bring_to_front("Live Results");  // never throws
    FigureWindow::bring_to_front("no such window");
    vantorel::plot_routines::close_fig(other);
    flush_deletes();
    EXPECT_EQ(FigureWindow::find("Live Results"), nullptr);
}

// Each toolbar button shows its own picture: home, back, forward, pan, zoom,
// save, each different from the others.
TEST(FigureWindow, ToolbarIconsMeanTheirButtons) {
    FigureWindow* fig = FigureWindow::figure("Toolbar icons");
    // Action name first, picture name second. The order also fixes the indices into `pictures`
    // below: 1 is back, 2 is forward.
    const std::vector<std::pair<QString, QString>> buttons = {
        {"Home", "home"}, {"Back", "back"}, {"Forward", "forward"},
        {"Pan", "pan"},   {"Zoom", "zoom"}, {"Save", "save"}};
    std::vector<QImage> pictures;
    for (const auto& [name, icon] : buttons) {
        QAction* a = fig->toolbar()->action(name);
        ASSERT_NE(a, nullptr) << name.toStdString();
        EXPECT_EQ(a->property("vt_icon").toString(), icon);
        ASSERT_FALSE(a->icon().isNull());
        const QImage img = a->icon().pixmap(24, 24).toImage();
        // Icons have no equality of their own, so both are rendered at 24 by 24 and compared pixel
        // by pixel.
        EXPECT_EQ(img, vantorel::gui::toolbar_icon(icon).pixmap(24, 24).toImage());
        // Each picture is checked against those before it, which covers all 15 pairs of the six.
        for (const QImage& other : pictures)
            EXPECT_NE(img, other) << name.toStdString();
        pictures.push_back(img);
    }
    // Back points left, forward right: the filled arrow head holds the ink.
    auto ink = [](const QImage& img, int x0, int x1) {
        // Sums the opacity over columns x0 to x1 - 1, so transparent background adds nothing
        // whatever its colour.
        int sum = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = x0; x < x1; ++x)
                sum += qAlpha(img.pixel(x, y));
        return sum;
    };
    // Compares the left third of the picture, columns 0 to 7, with the right third, columns 16 to
    // 23.
    EXPECT_GT(ink(pictures[1], 0, 8), ink(pictures[1], 16, 24));
    EXPECT_GT(ink(pictures[2], 16, 24), ink(pictures[2], 0, 8));
    EXPECT_TRUE(vantorel::gui::toolbar_icon("subplots").isNull());
    fig->close();
    flush_deletes();
}

TEST(FigureWindow, ZoomPanAndHistoryWithHooks) {
    Fixture f("History");
    auto* tb = f.fig->toolbar();
    int restored = 0, zoomed = 0, panned = 0;
    tb->add_restore_hook([&] { ++restored; });
    tb->add_zoom_end_hook([&] { ++zoomed; });
    const int pan_id = tb->add_pan_end_hook([&] { ++panned; });

    EXPECT_EQ(tb->mode(), NavMode::None);
    tb->zoom();
    EXPECT_EQ(tb->mode(), NavMode::Zoom);
    EXPECT_TRUE(tb->action("Zoom")->isChecked());
    // Dragged from upper left to lower right: x runs from 2 to 5, while y starts at 6 and ends at
    // 2 and must come out ordered as 2 to 6.
    f.drag(f.px(2, 6), f.px(5, 2));
    EXPECT_EQ(zoomed, 1);
    EXPECT_NEAR(f.xr().lower, 2, 0.1);
    EXPECT_NEAR(f.xr().upper, 5, 0.1);
    EXPECT_NEAR(f.yr().lower, 2, 0.1);
    EXPECT_NEAR(f.yr().upper, 6, 0.1);
    const QCPRange zx = f.xr();

    // A click without a drag zooms nothing, but the step still ends.
    f.drag(f.px(3, 3), f.px(3, 3) + QPoint(2, 2));
    EXPECT_EQ(f.xr(), zx);
    EXPECT_EQ(zoomed, 2);
    // The view before the zoom and the zoomed one; the two-pixel drag added no step.
    EXPECT_EQ(tb->history_size(), 2u);

    tb->back();
    EXPECT_EQ(f.xr(), QCPRange(0, 10));
    EXPECT_EQ(f.yr(), QCPRange(0, 10));
    tb->back();  // nothing further back
    tb->forward();
    EXPECT_EQ(f.xr(), zx);
    tb->home();
    EXPECT_EQ(f.xr(), QCPRange(0, 10));
    // Back, forward and home count one each. The second back, already at the oldest view, must not
    // run the hook.
    EXPECT_EQ(restored, 3);

    tb->pan();
    EXPECT_EQ(tb->mode(), NavMode::Pan);
    EXPECT_FALSE(tb->action("Zoom")->isChecked());
    // Pulling the content from 5 to 3 moves the x range up by 2, from 0..10 to 2..12. Both points
    // share a pixel row, so y can be compared exactly.
    f.drag(f.px(5, 5), f.px(3, 5));
    EXPECT_EQ(panned, 1);
    EXPECT_NEAR(f.xr().lower, 2, 0.1);
    EXPECT_NEAR(f.xr().upper, 12, 0.1);
    EXPECT_EQ(f.yr(), QCPRange(0, 10));
    // Panning from home dropped the zoomed step after it.
    EXPECT_EQ(tb->history_size(), 2u);
    tb->back();
    EXPECT_EQ(f.xr(), QCPRange(0, 10));

    tb->remove_hook(pan_id);
    // Pan mode is still on here, so the next drag does pan; the count stays at 1 only because the
    // hook was removed.
    tb->home();
    f.drag(f.px(5, 5), f.px(4, 5));
    EXPECT_EQ(panned, 1);
    // A second call toggles the mode off again.
    tb->pan();
    EXPECT_EQ(tb->mode(), NavMode::None);
    // Without a mode a drag changes nothing.
    const QCPRange before = f.xr();
    f.drag(f.px(5, 5), f.px(2, 2));
    EXPECT_EQ(f.xr(), before);
}

TEST(FigureWindow, PointerReadout) {
    // Three significant digits with the point kept: 150 gives "150.", while 2e9 is too large for
    // plain notation and switches to an exponent.
    EXPECT_EQ(FigureWindow::default_readout(150, 2e9), "(150.,2.00e+09)");
    EXPECT_EQ(FigureWindow::default_readout(0.5, -3), "(0.500,-3.00)");
    Fixture f("Readout");
    QLabel* readout = f.fig->toolbar()->readout();
    const QPoint p = f.px(2.5, 7.5);
    // (A move to where the pointer already is may not be delivered.)
    QTest::mouseMove(f.fig->canvas(), p + QPoint(7, 5));
    QTest::mouseMove(f.fig->canvas(), p);
    settle();
    // Expected values come from the whole pixel, not from 2.5 and 7.5: the rounding in px() could
    // change the third digit shown.
    const double x = f.ax->axis(QCPAxis::atBottom)->pixelToCoord(p.x());
    const double y = f.ax->axis(QCPAxis::atLeft)->pixelToCoord(p.y());
    EXPECT_EQ(readout->text(), FigureWindow::default_readout(x, y));
    QTest::mouseMove(f.fig->canvas(), QPoint(2, 2));  // outside the axes
    settle();
    EXPECT_TRUE(readout->text().isEmpty());
    f.fig->set_readout_formatter([](QCPAxisRect*, double, double) { return QString("custom"); });
    QTest::mouseMove(f.fig->canvas(), p);
    EXPECT_EQ(readout->text(), "custom");
}

TEST(FigureWindow, EventsPicksAndDisconnect) {
    Fixture f("Events");
    // Events are stored as copies, so they can be examined after the handler has returned.
    std::vector<PlotEvent> presses, picks, keys, releases;
    const int press_id = f.fig->connect_event(PlotEvent::Type::ButtonPress,
                                              [&](const PlotEvent& e) { presses.push_back(e); });
    f.fig->connect_event(PlotEvent::Type::Pick, [&](const PlotEvent& e) { picks.push_back(e); });
    f.fig->connect_event(PlotEvent::Type::KeyPress, [&](const PlotEvent& e) { keys.push_back(e); });
    f.fig->connect_event(PlotEvent::Type::ButtonRelease,
                         [&](const PlotEvent& e) { releases.push_back(e); });

    auto* label = new QCPItemText(f.fig->canvas());
    label->setClipAxisRect(f.ax);
    // With this position type the coordinates set below are data values in the given axes, so the
    // label sits at (7, 7) and px(7, 7) hits it.
    label->position->setType(QCPItemPosition::ptPlotCoords);
    label->position->setAxes(f.ax->axis(QCPAxis::atBottom), f.ax->axis(QCPAxis::atLeft));
    label->position->setCoords(7, 7);
    label->setText("label");
    f.fig->set_picker(label, 5);
    f.fig->draw_now();

    // Far from the label, so this press must reach the press handler without causing a pick.
    QTest::mouseClick(f.fig->canvas(), Qt::RightButton, Qt::NoModifier, f.px(2, 3));
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0].button, 3);
    EXPECT_EQ(presses[0].inaxes, f.ax);
    EXPECT_NEAR(presses[0].xdata, 2, 0.05);
    EXPECT_NEAR(presses[0].ydata, 3, 0.05);
    EXPECT_TRUE(picks.empty());
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].button, 3);

    QTest::mouseClick(f.fig->canvas(), Qt::LeftButton, Qt::NoModifier, f.px(7, 7));
    ASSERT_EQ(picks.size(), 1u);
    EXPECT_EQ(picks[0].artist, label);
    EXPECT_EQ(picks[0].button, 1);
    EXPECT_TRUE(FigureWindow::hit_test(label, f.px(7, 7), 5));
    EXPECT_FALSE(FigureWindow::hit_test(label, f.px(1, 1), 5));

    // Outside every axes: no axes, no data.
    QTest::mouseClick(f.fig->canvas(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    // The right click, the click on the label and the one outside: a press that picks something is
    // still reported as a press.
    ASSERT_EQ(presses.size(), 3u);
    EXPECT_EQ(presses[2].inaxes, nullptr);
    EXPECT_FALSE(presses[2].has_data());

    QTest::keyClick(f.fig->canvas(), Qt::Key_A);
    QTest::keyClick(f.fig->canvas(), Qt::Key_Delete);
    QTest::keyClick(f.fig->canvas(), Qt::Key_A, Qt::ShiftModifier);
    // A shifted key comes after the shift key's own press.
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0].key, "a");
    EXPECT_EQ(keys[1].key, "delete");
    EXPECT_EQ(keys[2].key, "shift");
    EXPECT_EQ(keys[3].key, "A");

    f.fig->disconnect_event(press_id);
    QTest::mouseClick(f.fig->canvas(), Qt::LeftButton, Qt::NoModifier, f.px(2, 3));
    EXPECT_EQ(presses.size(), 3u);
    // Three earlier clicks and this one: disconnecting the press handler leaves the release
    // handler in place.
    EXPECT_EQ(releases.size(), 4u);
}

TEST(FigureWindow, GuardedCallbacksKeepTheWindowWorking) {
    // Declared before the fixture so that it is destroyed after it and also covers the closing of
    // the window.
    vantorel::console::Capture cap;
    Fixture f("Guarded");
    int after = 0;
    f.fig->connect_event(PlotEvent::Type::ButtonPress,
                         [](const PlotEvent&) { throw std::runtime_error("boom"); });
    // Connected after the throwing handler, so it counts only if the exception does not stop the
    // remaining handlers.
    f.fig->connect_event(PlotEvent::Type::ButtonPress, [&](const PlotEvent&) { ++after; });
    f.fig->toolbar()->add_restore_hook([] { throw std::logic_error("hook failed"); });

    QTest::mouseClick(f.fig->canvas(), Qt::LeftButton, Qt::NoModifier, f.px(5, 5));
    QTest::mouseClick(f.fig->canvas(), Qt::LeftButton, Qt::NoModifier, f.px(6, 5));
    EXPECT_EQ(after, 2);
    // Records a view first, so that home has one to restore and the hook runs.
    f.fig->toolbar()->push_current();
    f.fig->toolbar()->home();
    const auto lines = cap.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "AA Error: boom"), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "AA Error: hook failed"), 1);

    // The helper on its own, with arguments, and a non-standard exception.
    auto fn = vantorel::gui::guarded([](int v) {
        // An int is not a std::exception and carries no message, so the guard has to report it
        // with a fixed text.
        if (v) throw 42;
    });
    fn(0);
    fn(1);
    EXPECT_TRUE(cap.contains("AA Error: unknown exception"));
}

TEST(FigureWindow, TrimmedPngToFileAndMemory) {
    Fixture f("Png");
    // Adds 300 blank pixels across and 240 down. At 100 dpi the pad takes back about 20 each way,
    // so the trimmed picture passes the limits of 200 and 150 below with room to spare.
    f.fig->canvas()->plotLayout()->setMargins(QMargins(150, 120, 150, 120));
    f.fig->draw_now();
    QTemporaryDir dir;
    const QString path = dir.filePath("fig.png");
    ASSERT_TRUE(f.fig->save_png(path));
    QImage img(path);
    ASSERT_FALSE(img.isNull());
    const QSize full = f.fig->canvas()->size();
    EXPECT_LT(img.width(), full.width() - 200);
    EXPECT_LT(img.height(), full.height() - 150);
    EXPECT_GT(img.width(), 100);
    // The white border left is the 0.1 inch pad.
    EXPECT_EQ(img.pixelColor(0, 0), QColor(Qt::white));

    const QByteArray bytes = f.fig->png_bytes();
    // The PNG signature alone is eight bytes, so anything useful must be longer.
    ASSERT_GT(bytes.size(), 8);
    EXPECT_TRUE(bytes.startsWith("\x89PNG"));
    EXPECT_EQ(f.fig->png_data().size(), static_cast<std::size_t>(bytes.size()));
    EXPECT_EQ(QImage::fromData(bytes).size(), img.size());

    // The toolbar's save asks the chooser; an empty answer writes nothing.
    const QString saved = dir.filePath("saved.png");
    // The chooser is static and therefore shared by all toolbars. This one refers to the local
    // `saved`, so it must be replaced before the test ends, as happens below.
    vantorel::gui::NavigationToolbar::set_file_chooser([&](QWidget*) { return saved; });
    f.fig->toolbar()->action("Save")->trigger();
    EXPECT_TRUE(QFileInfo::exists(saved));
    vantorel::gui::NavigationToolbar::set_file_chooser([](QWidget*) { return QString(); });
    f.fig->toolbar()->save_figure();
}

TEST(FigureWindow, AxesDefaults) {
    Fixture f("Defaults");
    // Limits at tick values, no margin.
    f.graph->setData({0.3, 4.0, 9.7}, {1.2, 3.0, 3.9});
    // Data from 0.3 to 9.7 in x rounds out to the ticks 0 and 10. In y only the bounds are
    // checked, since the tick step depends on the ticker.
    f.fig->autoscale(f.ax);
    EXPECT_EQ(f.xr(), QCPRange(0, 10));
    EXPECT_LE(f.yr().lower, 1.2);
    EXPECT_GE(f.yr().upper, 3.9);
    // The lower limit goes to a tick near 1.2 and is not pulled down to zero.
    EXPECT_GT(f.yr().lower, 0.5);

    QCPAxis* right = FigureWindow::twinx(f.ax);
    EXPECT_TRUE(right->visible());
    EXPECT_EQ(right->axisRect(), f.ax);

    // The colour cycle per axes.
    QCPAxisRect* second = f.fig->add_axes(1, 0);
    EXPECT_EQ(f.fig->current_axes(), second);
    // The fixture made its graph without asking for a colour, so the cycle of this axes is still
    // at its start; the second axes counts separately and begins at blue too.
    EXPECT_EQ(f.fig->next_color(f.ax), QColor(Qt::blue));
    EXPECT_EQ(f.fig->next_color(f.ax), vantorel::gui::to_qcolor(std::string("g")));
    EXPECT_EQ(f.fig->next_color(second), QColor(Qt::blue));
    EXPECT_THROW(vantorel::gui::to_qcolor(std::string("nocolor")), std::invalid_argument);

    // The default font size reaches axes made afterwards.
    vantorel::gui::set_default_font_size(14);
    QCPAxisRect* third = f.fig->add_axes(2, 0);
    EXPECT_DOUBLE_EQ(third->axis(QCPAxis::atBottom)->labelFont().pointSizeF(), 14.0);
    // The default is process-wide; left at 14 it would carry over into later tests.
    vantorel::gui::set_default_font_size(10);
}

TEST(FigureWindow, ScopedConnectionsDisconnectThemselves) {
    // Outlives the figure because the handlers write to it by reference.
    std::vector<int> seen;
    {
        Fixture f("Scoped");
        auto click = [&] {
            QTest::mouseClick(f.fig->canvas(), Qt::LeftButton, Qt::NoModifier, f.px(2, 3));
        };
        vantorel::gui::EventConnection kept;
        {
            auto first = f.fig->subscribe(PlotEvent::Type::ButtonPress,
                                          [&](const PlotEvent&) { seen.push_back(1); });
            auto second = f.fig->subscribe(PlotEvent::Type::ButtonPress,
                                           [&](const PlotEvent&) { seen.push_back(2); });
            EXPECT_TRUE(first.connected());
            click();
            kept = std::move(second);  // moved: still connected, once
            // Reading the moved-from object is intended: it must have given up its id, or its
            // destructor at the end of this block would disconnect the handler that `kept` now
            // holds.
            EXPECT_FALSE(second.connected());
        }  // `first` goes out of scope
        click();
        // The first click reached both handlers in the order they were connected, the second only
        // the moved one.
        EXPECT_EQ(seen, (std::vector<int>{1, 2, 2}));
        kept = f.fig->subscribe(PlotEvent::Type::ButtonPress,
                                [&](const PlotEvent&) { seen.push_back(3); });
        click();  // assigned over: the old handler went
        EXPECT_EQ(seen, (std::vector<int>{1, 2, 2, 3}));
        kept.reset();
        click();
        EXPECT_EQ(seen.size(), 4u);
    }
    FigureWindow* gone = vantorel::plot_routines::get_clean_figure("Scoped, closed first");
    auto kept = gone->subscribe(PlotEvent::Type::ButtonPress, [](const PlotEvent&) {});
    EXPECT_TRUE(kept.connected());
    gone->close();
    flush_deletes();
    EXPECT_FALSE(kept.connected());  // the figure went first: nothing to do
    kept.reset();

    // Connections dropped while the figure is being destroyed (a holder that
    // listens to `destroyed`, as the plot windows' handler tables do) touch
    // nothing of the figure: Qt announces `destroyed` after the figure's own
    // members are gone.
    FigureWindow* going = vantorel::plot_routines::get_clean_figure("Scoped, dropped on destroy");
    // Shared with the lambda below, which holds its own reference, so the vector exists whenever
    // the signal arrives.
    auto held = std::make_shared<std::vector<vantorel::gui::EventConnection>>();
    held->push_back(going->subscribe(PlotEvent::Type::ButtonPress, [](const PlotEvent&) {}));
    QObject::connect(going, &QObject::destroyed, [held] {
        // At this point only the expired token may be consulted; following the figure pointer
        // would reach a handler table already destroyed.
        EXPECT_FALSE(held->front().connected());
        held->clear();
    });
    going->close();
    flush_deletes();
    // Also proves that the lambda ran, since nothing else empties the vector.
    EXPECT_TRUE(held->empty());
}
