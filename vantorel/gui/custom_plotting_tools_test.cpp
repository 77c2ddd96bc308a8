/*
 * Drives the threshold and polygon tools on a real, shown figure with axes from 0 to 10 and checks
 * their numbers, label texts and drawn artists. Input takes two routes: Qt mouse and key events
 * sent to the canvas, which reach a tool only after connect(), and direct handler calls with
 * mock_event(), which give exact data values. Every test builds its Canvas before its tools, so
 * the tools are destroyed first, while their figure and axes still exist. The expected counts
 * follow from the small data sets built by grid_dict() or written out in the test.
 */
#include "vantorel/gui/custom_plotting_tools.h"

#include "vantorel/gui/plot_routines.h"
#include "vantorel/gui/plot_routines_scatter.h"
#include "vantorel/util/console.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

using namespace vantorel::custom_plotting;
using vantorel::gui::NavMode;

namespace {

// Runs several rounds because handling one event can post others, such as the resize and paint
// events that follow showing a window.
void settle() {
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// Owns one figure window for the length of a test. The pointers are plain, so nothing may use them
// after the Canvas goes out of scope.
struct Canvas {
    FigureWindow* fig;
    QCPAxisRect* ax;
    explicit Canvas(const QString& title) {
        fig = vantorel::plot_routines::get_clean_figure(title);
        ax = fig->add_axes();
        ax->axis(QCPAxis::atBottom)->setRange(0, 10);
        ax->axis(QCPAxis::atLeft)->setRange(0, 10);
        fig->show();
        settle();
        // The axes get their final pixel rectangle in a draw, and px() needs that rectangle to
        // turn data values into mouse positions.
        fig->draw_now();
    }
    ~Canvas() {
        fig->close();
        // processEvents() does not by itself carry out deferred deletions posted outside an event
        // loop, so they are sent explicitly. Otherwise objects queued with deleteLater() could
        // live on into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle();
    }
    // Gives whole canvas pixels, so a click lands up to half a pixel from the requested value.
    // Checks after such clicks therefore allow 0.05 data units or compare against the value the
    // tool stored.
    QPoint px(double x, double y) const {
        return QPoint(int(std::lround(ax->axis(QCPAxis::atBottom)->coordToPixel(x))),
                      int(std::lround(ax->axis(QCPAxis::atLeft)->coordToPixel(y))));
    }
    QWidget* c() const { return fig->canvas(); }
};

// n events on a grid; `ur` of them right of 5 and above 5.
PlotDict grid_dict(int n, int ur) {
    // The first `ur` events sit at (7, 7); the rest alternate by index between (2, 2) and (7, 2).
    // For n = 100 and ur = 12 this gives 12 at (7, 7), 44 at (2, 2) and 44 at (7, 2).
    PlotDict d;
    for (int i = 0; i < n; ++i) {
        const bool up_right = i < ur;
        d.x_filt.push_back(up_right ? 7.0 : 2.0 + (i % 2) * 5.0);
        d.y_filt.push_back(up_right ? 7.0 : 2.0);
    }
    d.x_raw = d.x_filt;
    d.y_raw = d.y_filt;
    return d;
}

// Reads the coordinate as stored, in whatever unit the position uses: data values for lines and
// masks, axes fractions for labels. Fractions in y count downward from the top.
double pos_x(QCPItemPosition* p) {
    return p->coords().x();
}
double pos_y(QCPItemPosition* p) {
    return p->coords().y();
}

}  // namespace

// The regions checked by number here are 0, above both lines, and 2, below both.
TEST(ThresholdToolQuadrant, PlacedDraggedAndCountedFromTheEvents) {
    Canvas f("Quadrant tool");
    auto tool = std::make_shared<QuadrantLines>(
        std::vector{grid_dict(100, 12)}, std::vector{1e-6},
        std::vector<vantorel::named_colors::ColorSpec>{std::string("b")}, f.fig, f.ax,
        std::string("V"));
    tool->connect();
    EXPECT_TRUE(tool->stats->empty());
    // Holds the table from before placement. All later counts are read through this copy, so they
    // also prove that placement and drags fill the same object and do not replace it.
    auto stats = tool->stats;

    // Outside the axes: nothing; in zoom mode: nothing.
    QTest::mouseClick(f.c(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    // zoom() is a toggle: this call enters zoom mode and the next one leaves it. The mode must be
    // off again before the placing click, or that click would be ignored too.
    f.fig->toolbar()->zoom();
    QTest::mouseClick(f.c(), Qt::LeftButton, Qt::NoModifier, f.px(5, 5));
    EXPECT_TRUE(tool->first_press);
    f.fig->toolbar()->zoom();
    ASSERT_EQ(f.fig->toolbar()->mode(), NavMode::None);

    // The right button places it too; the worked case of 12 of 100 in 1e-6 mL.
    QTest::mouseClick(f.c(), Qt::RightButton, Qt::NoModifier, f.px(5, 5));
    ASSERT_FALSE(tool->first_press);
    // A click is a press and a release, so the tool is placed but no longer dragging.
    EXPECT_FALSE(tool->press);
    ASSERT_EQ(stats->size(), 4u);
    // 12 events in 1e-6 mL give 12 / 1e-6 = 1.2e7 per mL, and 12 of 100 give the share 0.12.
    EXPECT_NEAR((*stats)[0][0]->concentration, 1.2e7, 1e3);
    EXPECT_NEAR((*stats)[0][0]->fraction, 0.12, 1e-3);
    const auto labels = tool->region_labels();
    ASSERT_EQ(labels.size(), 4u);
    EXPECT_EQ(labels[0][0]->text(), "1.2E+07/mL (12.0%)");
    EXPECT_EQ(tool->lines().size(), 2u);
    EXPECT_EQ(tool->arrows().size(), 2u);
    // Compared with the tool's own x and not with 5, since the click was rounded to a pixel.
    EXPECT_NEAR(pos_x(tool->lines()[0]->start), *tool->x, 1e-12);
    // Only the ending is fixed; the number before it depends on the pixel the click fell on.
    EXPECT_TRUE(tool->value_labels()[0]->text().endsWith(" V\n FL+"));

    // A press elsewhere moves the lines at once; a drag follows; a release
    // outside the axes ends it.
    const QPoint a = f.px(1, 1), b = f.px(8.5, 8.5);
    QTest::mousePress(f.c(), Qt::LeftButton, Qt::NoModifier, a);
    EXPECT_NEAR(*tool->x, 1.0, 0.05);
    // With the lines near (1, 1) all 100 events lie above and to the right, so region 0 holds
    // everything. At (8.5, 8.5) the same events all fall into region 2.
    EXPECT_EQ((*stats)[0][0]->count, 100);
    QTest::mouseMove(f.c(), (a + b) / 2);
    QTest::mouseMove(f.c(), b);
    EXPECT_NEAR(*tool->x, 8.5, 0.05);
    EXPECT_EQ((*stats)[0][0]->count, 0);
    EXPECT_EQ((*stats)[2][0]->count, 100);
    QTest::mouseRelease(f.c(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    // Motion after the release must leave x alone, which shows that the release ended the drag
    // even though it fell outside the axes.
    QTest::mouseMove(f.c(), f.px(5, 5));
    EXPECT_NEAR(*tool->x, 8.5, 0.05);

    // Events exactly on a line lie in no region.
    tool->on_press(mock_event(f.ax, 7.0, 7.0));
    tool->on_release(mock_event(f.ax, 7.0, 7.0));
    EXPECT_EQ((*stats)[0][0]->count + (*stats)[1][0]->count + (*stats)[2][0]->count +
                  (*stats)[3][0]->count,
              44);  // the 44 events at (2, 2); 56 lie on a line
    // Removal keeps the arrows.
    tool->remove_ax_objects();
    EXPECT_TRUE(tool->lines().empty());
    EXPECT_EQ(tool->arrows().size(), 2u);
}

TEST(ThresholdToolQuadrant, LabelStacksAndTheNoticeForManyDataSets) {
    struct Case {
        std::size_t n;
        double v_lab_y;
        bool labels;
    };
    // Five and six data sets stand on either side of the limit: five still get region labels, six
    // get the notice in their place and a lower value label.
    for (const Case c : {Case{5, 0.24, true}, Case{6, 0.03, false}}) {
        Canvas f("Many data sets");
        std::vector<PlotDict> dicts(c.n, grid_dict(10, 3));
        std::vector<vantorel::named_colors::ColorSpec> colors(c.n, std::string("r"));
        QuadrantLines q(dicts, std::vector<double>(c.n, 1e-6), colors, f.fig, f.ax);
        OverUnderLines o(dicts, std::vector<double>(c.n, 1e-6), colors, f.fig, f.ax, "V");
        LeftRightLines l(dicts, std::vector<double>(c.n, 1e-6), colors, f.fig, f.ax, "V");
        for (ThresholdLines* t : std::initializer_list<ThresholdLines*>{&q, &o, &l}) {
            t->on_press(mock_event(f.ax, 5, 5));
            t->on_release(mock_event(f.ax, 5, 5));
        }
        EXPECT_NEAR(q.v_lab_y(), c.v_lab_y, 1e-12);
        // v_lab_y() counts upward from the bottom while the stored position counts downward, so
        // 0.24 is stored as 0.76.
        EXPECT_NEAR(pos_y(q.value_labels()[0]->position), 1.0 - c.v_lab_y, 1e-12);
        EXPECT_EQ(q.notice() != nullptr, !c.labels);
        if (!c.labels) {
            EXPECT_EQ(q.notice()->text(), "Overlay < 6 datasets to see metrics...");
        }
        EXPECT_EQ(q.region_labels().empty(), !c.labels);
        // stats are filled either way; the left-right tool keeps none.
        ASSERT_EQ(q.stats->size(), 4u);
        // Reads the last data set, to show that the table is filled to its end even when no labels
        // are drawn. Of the 10 events, 3 lie above y = 5 and the other 7, at y = 2, below it.
        EXPECT_EQ((*q.stats)[0][c.n - 1]->count, 3);
        EXPECT_EQ((*o.stats)[1][c.n - 1]->count, 7);
        EXPECT_TRUE(l.stats->empty());
        if (c.labels) {
            // Stacks read top to bottom in list order.
            const auto rl = q.region_labels();
            EXPECT_NEAR(pos_y(rl[0][0]->position), 1 - 0.99, 1e-12);
            // The lower stack is built up from the bottom edge in steps of 0.04. With five data
            // sets the first label stands 0.01 + 0.04 * 4 = 0.17 above the bottom, stored as 0.83,
            // which leaves the last one at 0.01.
            EXPECT_NEAR(pos_y(rl[2][0]->position), 1 - (0.01 + 0.04 * (c.n - 1)), 1e-12);
            EXPECT_EQ(rl[0][0]->color(), QColor(Qt::red));
        }
    }
}

// Region labels and the notice stand above the points on an opaque white
// ground; value labels above the points on the white box of their own.
TEST(ThresholdTools, LabelsStandAboveThePoints) {
    // Two data sets produce region labels and six produce the notice, so both kinds of text are
    // checked.
    for (const std::size_t n : {std::size_t{2}, std::size_t{6}}) {
        Canvas f("Labels above points");
        std::vector<PlotDict> dicts(n, grid_dict(10, 3));
        // Points drawn before the tools, as the scatter windows do.
        auto* dots = new QCPGraph(f.ax->axis(QCPAxis::atBottom), f.ax->axis(QCPAxis::atLeft));
        dots->setData({1, 5, 9}, {1, 5, 9});
        std::vector<vantorel::named_colors::ColorSpec> colors(n, std::string("b"));
        QuadrantLines q(dicts, std::vector<double>(n, 1e-6), colors, f.fig, f.ax);
        OverUnderLines o(dicts, std::vector<double>(n, 1e-6), colors, f.fig, f.ax, "V");
        LeftRightLines l(dicts, std::vector<double>(n, 1e-6), colors, f.fig, f.ax, "V");
        std::vector<QCPItemText*> labels, values;
        for (ThresholdLines* t : std::initializer_list<ThresholdLines*>{&q, &o, &l}) {
            t->on_press(mock_event(f.ax, 5, 5));
            t->on_release(mock_event(f.ax, 5, 5));
            for (const auto& row : t->region_labels())
                labels.insert(labels.end(), row.begin(), row.end());
            if (t->notice()) labels.push_back(t->notice());
            for (QCPItemText* v : t->value_labels())
                values.push_back(v);
        }
        ASSERT_FALSE(labels.empty());
        // Read after the tools are placed: they make their layers on demand, and a layer added
        // below the data would shift this index. A higher index is drawn later, hence on top.
        const int data_layer = dots->layer()->index();
        for (QCPItemText* t : labels) {
            EXPECT_GT(t->layer()->index(), data_layer) << t->text().toStdString();
            EXPECT_EQ(t->brush().style(), Qt::SolidPattern);
            EXPECT_EQ(t->brush().color(), QColor(Qt::white));  // opaque
        }
        for (QCPItemText* t : values) {
            EXPECT_GT(t->layer()->index(), data_layer);
            EXPECT_NE(t->brush().style(), Qt::NoBrush);
        }
    }
}

TEST(ThresholdToolOverUnder, MaskFollowsZoomThroughTheToolbarHooks) {
    // Must exist before the failing update further down, whose console line it collects.
    vantorel::console::Capture cap;
    Canvas f("Over-under tool");
    auto ou = std::make_shared<OverUnderLines>(
        std::vector{grid_dict(20, 5)}, std::vector{2e-6},
        std::vector<vantorel::named_colors::ColorSpec>{std::string("b")}, f.fig, f.ax, "ERF");
    ou->connect();
    ou->on_press(mock_event(f.ax, 1.0, 5.0));
    ou->on_release(mock_event(f.ax, 1.0, 5.0));
    EXPECT_EQ(ou->value_labels()[0]->text(), "5.00 ERF");
    const auto& over = *(*ou->stats)[0][0];
    EXPECT_EQ(over.count, 5);
    // 5 of 20 events lie above the line, and 5 / 2e-6 mL = 2.5e6 per mL. The share is 5 / 20 =
    // 0.25.
    EXPECT_DOUBLE_EQ(over.concentration, 2.5e6);
    EXPECT_DOUBLE_EQ(over.fraction, 0.25);

    vantorel::plot_routines::connect_all_toolbar_methods_to_custom_methods(f.fig->toolbar(), {ou});
    // Stores the full 0 to 10 view before the zoom, so that home() has it to go back to.
    f.fig->toolbar()->push_current();
    f.fig->toolbar()->zoom();
    // The rectangle from (2, 8) to (6, 2) becomes the new view. It keeps y = 5 in sight, so the
    // mask should run from the line down to the new lower edge and across the new x range.
    QTest::mousePress(f.c(), Qt::LeftButton, Qt::NoModifier, f.px(2, 8));
    QTest::mouseMove(f.c(), f.px(4, 3));
    QTest::mouseMove(f.c(), f.px(6, 2));
    QTest::mouseRelease(f.c(), Qt::LeftButton, Qt::NoModifier, f.px(6, 2));
    settle();
    const QCPRange xr = f.ax->axis(QCPAxis::atBottom)->range();
    const QCPRange yr = f.ax->axis(QCPAxis::atLeft)->range();
    ASSERT_NEAR(xr.lower, 2, 0.1);
    EXPECT_DOUBLE_EQ(pos_x(ou->mask_box()->topLeft), xr.lower);
    EXPECT_DOUBLE_EQ(pos_x(ou->mask_box()->bottomRight), xr.upper);
    EXPECT_DOUBLE_EQ(pos_y(ou->mask_box()->bottomRight), yr.lower);
    EXPECT_DOUBLE_EQ(pos_y(ou->mask_box()->topLeft), 5.0);
    // The drag in zoom mode did not move the line.
    EXPECT_DOUBLE_EQ(*ou->y, 5.0);

    // A second list on the same toolbar replaces the first; an unplaced tool
    // in it fails the update with a console line, and the zoom still happens.
    auto unplaced = std::make_shared<OverUnderLines>(
        std::vector{grid_dict(4, 1)}, std::vector{1e-6},
        std::vector<vantorel::named_colors::ColorSpec>{std::string("b")}, f.fig, f.ax, "V");
    // The order matters: `unplaced` comes first, and its update throws because it has no position.
    // The exception is caught around the whole list, so `ou` is never reached and its mask keeps
    // the left edge of the zoomed view.
    vantorel::plot_routines::connect_all_toolbar_methods_to_custom_methods(f.fig->toolbar(),
                                                                           {unplaced, ou});
    f.fig->toolbar()->home();
    EXPECT_TRUE(cap.contains("exception in new_update_function"));
    EXPECT_EQ(f.ax->axis(QCPAxis::atBottom)->range(), QCPRange(0, 10));
    // ou came after the failing tool: not updated.
    EXPECT_DOUBLE_EQ(pos_x(ou->mask_box()->topLeft), xr.lower);
}

TEST(ThresholdToolLeftRight, MfiLabelsAndEmptyRegion) {
    Canvas f("Left-right tool");
    PlotDict d;
    d.x_filt = {1, 2, 3, 6, 8};
    d.y_filt = {0, 0, 0, 0, 0};
    LeftRightLines lr({d}, {1e-6}, {std::string("b")}, f.fig, f.ax, "V");
    lr.on_press(mock_event(f.ax, 5, 1));
    const auto rl = lr.region_labels();
    // Right of 5 lie 6 and 8: 2 / 1e-6 = 2.0E+06 per mL, 2 of 5 is 40%, and the median is 7. Left
    // of it lie 1, 2 and 3, with median 2.
    EXPECT_EQ(rl[0][0]->text(), "2.0E+06/mL (40.0%), MFI=7.00 V");
    EXPECT_EQ(rl[1][0]->text(), "3.0E+06/mL (60.0%), MFI=2.00 V");
    EXPECT_EQ(lr.value_labels()[0]->text(), " FL+\n 5.00 V");
    // No event lies left of 0.5, so there is no median to print and the label shows N/A in place
    // of a number and unit.
    lr.on_press(mock_event(f.ax, 0.5, 1));
    EXPECT_EQ(lr.region_labels()[1][0]->text(), "0.0E+00/mL (0.0%), MFI=N/A");
    // The mask covers the left side over the whole y range.
    EXPECT_DOUBLE_EQ(pos_x(lr.mask_box()->bottomRight), 0.5);
    EXPECT_DOUBLE_EQ(pos_y(lr.mask_box()->topLeft), 10.0);
}

// The labels come from sorted values: the same counts and medians as a
// count over every event, with ties on the line, even runs and NaN.
TEST(ThresholdToolLeftRight, SortedCountsMatchTheFullCount) {
    Canvas f("Left-right tool sorted");
    PlotDict d;
    d.x_filt = {4, 1, 5, 5, std::nan(""), 2, 9, 5, 7, 3};
    d.y_filt.assign(d.x_filt.size(), 0.0);
    LeftRightLines lr({d}, {1e-6}, {std::string("b")}, f.fig, f.ax, "V");
    // The positions cover ties (5, 9 and 2), a gap between values (4.5) and empty sides (0.5, 9
    // and 9.5). At 5 the left side has 1, 2, 3, 4 with median 2.5, the right side 7, 9 with median
    // 8, and the three fives belong to neither.
    for (double X : {5.0, 4.5, 0.5, 9.0, 9.5, 2.0}) {
        lr.on_press(mock_event(f.ax, X, 1));
        // The y list can stay empty because this kind of tool splits on x alone.
        const auto counts = vantorel::threshold_stats::count_regions(
            vantorel::threshold_stats::ToolKind::LeftRight, d.x_filt, {}, X, 0);
        for (int r = 0; r < 2; ++r) {
            // The total is the full list of 10, NaN included, so two events on the right at X = 5
            // read 20% and not 2 of 9.
            const auto s = vantorel::threshold_stats::make_stat(counts[static_cast<std::size_t>(r)],
                                                                d.x_filt.size(), 1e-6);
            const auto m = vantorel::threshold_stats::region_median(
                vantorel::threshold_stats::ToolKind::LeftRight, r, d.x_filt, {}, X, 0);
            EXPECT_EQ(lr.region_labels()[static_cast<std::size_t>(r)][0]->text().toStdString(),
                      vantorel::threshold_stats::mfi_region_label(s, m, "V"))
                << X << " " << r;
        }
    }
}

TEST(PolygonGate, SelectorVertexRules) {
    Canvas f("Polygon selector");
    int completed = 0;
    PolygonSelector sel(f.fig, f.ax, [&] { ++completed; });
    sel.connect();
    EXPECT_EQ(f.fig->windowTitle(), "Click anywhere to begin point selection");
    QTest::keyClick(f.c(), Qt::Key_A);  // before the first click: nothing
    EXPECT_EQ(completed, 0);
    EXPECT_EQ(f.fig->windowTitle(), "Click anywhere to begin point selection");

    // Converts the rounded pixel back to data values. Comparing with the round numbers given to
    // px() would fail at the 1e-9 tolerance used below.
    auto coord = [&](QPoint p) {
        return QPointF(f.ax->axis(QCPAxis::atBottom)->pixelToCoord(p.x()),
                       f.ax->axis(QCPAxis::atLeft)->pixelToCoord(p.y()));
    };
    const QPoint p1 = f.px(2, 2), p2 = f.px(8, 2), p3 = f.px(5, 8);
    QTest::mouseMove(f.c(), p1);
    QTest::mouseClick(f.c(), Qt::LeftButton, Qt::NoModifier, p1);
    EXPECT_EQ(f.fig->windowTitle(), "Press any key stop point selection");
    EXPECT_EQ(sel.index, 3u);
    QTest::mouseMove(f.c(), p2);
    QTest::mouseClick(f.c(), Qt::LeftButton, Qt::NoModifier, p2);
    // A click in the margin or in zoom mode adds nothing.
    QTest::mouseClick(f.c(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    f.fig->toolbar()->zoom();
    QTest::mouseClick(f.c(), Qt::LeftButton, Qt::NoModifier, f.px(9, 9));
    f.fig->toolbar()->zoom();
    // Still 4: the first click set the index to 3, the second raised it by one, and the two
    // ignored clicks left it alone.
    EXPECT_EQ(sel.index, 4u);
    QTest::mouseMove(f.c(), p3);
    QTest::mouseClick(f.c(), Qt::LeftButton, Qt::NoModifier, p3);
    // A click without motion since the last one fixes the moving vertex there.
    QTest::mouseClick(f.c(), Qt::LeftButton, Qt::NoModifier, p3);
    // Exactly one filled shape while selecting.
    int shapes = 0;
    for (int i = 0; i < f.fig->canvas()->plottableCount(); ++i)
        shapes += qobject_cast<QCPCurve*>(f.fig->canvas()->plottable(i)) != nullptr;
    EXPECT_EQ(shapes, 1);
    QTest::mouseMove(f.c(), f.px(1, 9));
    QTest::keyClick(f.c(), Qt::Key_Space);
    EXPECT_EQ(completed, 1);
    ASSERT_EQ(sel.verts.size(), 5u);
    // The repeated p3 comes from the click without motion. The vertex that was following the
    // pointer to (1, 9) does not survive the key press, and the list is closed with the first
    // point.
    const QPointF expected[] = {coord(p1), coord(p2), coord(p3), coord(p3), coord(p1)};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_NEAR(sel.verts[i].x(), expected[i].x(), 1e-9) << i;
        EXPECT_NEAR(sel.verts[i].y(), expected[i].y(), 1e-9) << i;
    }
    // The figure holds no other plottables, so zero means the selection shape is gone too.
    EXPECT_EQ(f.fig->canvas()->plottableCount(), 0);
    // After completion nothing listens.
    QTest::mouseClick(f.c(), Qt::LeftButton, Qt::NoModifier, p2);
    EXPECT_EQ(sel.verts.size(), 5u);
}

TEST(PolygonGate, DraggableHandles) {
    Canvas f("Draggable polygon");
    // The second and third vertices differ by 0.05 on an axis of length 10, or 0.005 of its width.
    // Their handles are 0.03 wide and so overlap.
    auto verts = std::make_shared<Vertices>(Vertices{{2, 2}, {8, 2}, {8.05, 2.05}, {5, 8}});
    int modified = 0;
    Draggablepolygon poly(f.fig, f.ax, verts, [&] { ++modified; });
    poly.connect();
    EXPECT_EQ(f.fig->windowTitle(), "Click and drag any circle to adjust polygon");
    ASSERT_EQ(poly.circles().size(), 4u);
    // One more than the four vertices, since the drawn outline repeats the first one to close; the
    // closing point gets no handle.
    EXPECT_EQ(poly.polygon_verts.size(), 5u);

    // A release with nothing grabbed still calls back.
    QTest::mouseClick(f.c(), Qt::LeftButton, Qt::NoModifier, f.px(5, 5));
    EXPECT_EQ(modified, 1);
    EXPECT_FALSE(poly.press);

    // Two handles under the pointer: the later vertex is grabbed.
    QTest::mousePress(f.c(), Qt::LeftButton, Qt::NoModifier, f.px(8.02, 2.02));
    ASSERT_TRUE(poly.press);
    EXPECT_EQ(*poly.press, 2u);
    const QPoint to = f.px(9, 5);
    QTest::mouseMove(f.c(), to);
    QTest::mouseRelease(f.c(), Qt::LeftButton, Qt::NoModifier, to);
    EXPECT_EQ(modified, 2);
    // The caller's list changed in place.
    EXPECT_NEAR((*verts)[2].x(), f.ax->axis(QCPAxis::atBottom)->pixelToCoord(to.x()), 1e-9);
    EXPECT_NEAR((*verts)[1].x(), 8.0, 1e-12);
    // The next motion colours the handle under the pointer red.
    QTest::mouseMove(f.c(), to + QPoint(1, 0));
    EXPECT_EQ(poly.circles()[2]->brush().color().rgb(), QColor(Qt::red).rgb());
    EXPECT_EQ(poly.circles()[0]->brush().color().rgb(), QColor(Qt::blue).rgb());

    // Handles keep their size in the window when the data range is zoomed.
    auto width = [&] {
        return poly.circles()[0]->bottomRight->coords().x() -
               poly.circles()[0]->topLeft->coords().x();
    };
    const double w = width();
    // The full width is 0.03 of the axes width, the value of `radius`, and not of the data range.
    // It must therefore stay the same when the x range grows tenfold.
    EXPECT_NEAR(w, 0.03, 1e-12);
    f.ax->axis(QCPAxis::atBottom)->setRange(0, 100);
    QTest::mouseMove(f.c(), f.px(50, 5));
    EXPECT_NEAR(width(), w, 1e-12);

    EXPECT_THROW(Polygon(f.fig, f.ax, std::make_shared<Vertices>()), std::invalid_argument);
}
