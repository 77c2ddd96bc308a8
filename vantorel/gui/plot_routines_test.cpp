/*
 * Checks the general plotting helpers on real figure windows: legends outside and inside the axes,
 * data extents and quantiles, tick and limit formatting, the parametric plot and the colour
 * picker. Most tests get a figure by title, add axes, put curves on them with line(), call one
 * helper and read the result back from the plot objects. Pixel geometry is only settled by a draw,
 * so the legend tests call draw_now() before they read a rectangle. Figures are looked up by title
 * across the process, so tests use distinct titles and close what they open.
 */
#include "vantorel/gui/plot_routines.h"

#include "vantorel/gui/named_colors.h"
#include "vantorel/named_colors.h"
#include "vantorel/util/console.h"

#include <QApplication>
#include <QGridLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <numeric>

namespace pr = vantorel::plot_routines;
using vantorel::gui::FigureWindow;

namespace {

// Handling one event can post others, such as a resize or repaint after a show, so the queue is
// worked through several times.
void settle() {
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// The graph registers itself with the plot that owns the axes, and that plot deletes it, so
// callers may drop the pointer. Building it on the axes of the given rect keeps curves apart when
// a figure has several.
QCPGraph* line(QCPAxisRect* ax, const QVector<double>& x, const QVector<double>& y,
               const QString& name = {}) {
    auto* g = new QCPGraph(ax->axis(QCPAxis::atBottom), ax->axis(QCPAxis::atLeft));
    g->setData(x, y);
    g->setName(name);
    return g;
}

// A shown figure with one set of axes, closed at the end of the scope. `fig` must stay declared
// before `ax`, since members are initialised in that order and `ax` is made from `fig`. The
// destructor flushes deferred deletions at once, as no event loop runs between tests to do so.
struct Window {
    FigureWindow* fig;
    QCPAxisRect* ax;
    explicit Window(const QString& title) : fig(pr::get_clean_figure(title)), ax(fig->add_axes()) {
        fig->show();
        settle();
    }
    ~Window() {
        fig->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

}  // namespace

TEST(PlotRoutines, OutsideLegend) {
    Window w("Legend");
    line(w.ax, {1, 2}, {1, 2}, "A");
    line(w.ax, {1, 2}, {2, 3}, "_x");  // hidden from the legend
    line(w.ax, {1, 2}, {3, 4}, "B");
    w.fig->draw_now();
    // A copy taken after a draw and before addLegend(), which narrows the axes to make room.
    const QRect before = w.ax->rect();

    QCPLegend* legend = pr::addLegend(w.ax);
    ASSERT_NE(legend, nullptr);
    w.fig->draw_now();
    const QRect after = w.ax->rect();
    // A quarter of the width goes to the legend: axes 400 pixels wide shrink to about 300. Left
    // edge and height stay. The tolerance of 3 pixels absorbs rounding in the layout.
    EXPECT_NEAR(after.width(), 0.75 * before.width(), 3);
    EXPECT_EQ(after.left(), before.left());
    EXPECT_EQ(after.height(), before.height());
    // Three curves but two entries, because the leading underscore keeps "_x" out.
    EXPECT_EQ(legend->itemCount(), 2);
    EXPECT_DOUBLE_EQ(legend->font().pointSizeF(), 10.0);
    // Left middle of the legend at (1.05, 0.5) of the axes.
    const QRect lr = legend->outerRect();
    // For axes 300 pixels wide the legend starts about 315 pixels from their left edge, a gap of 5
    // % of the width.
    EXPECT_NEAR(lr.left(), after.left() + 1.05 * after.width(), 3);
    EXPECT_NEAR(lr.center().y(), after.center().y(), 3);
    EXPECT_GT(lr.width(), 10);

    // Given handles and labels only.
    Window w2("Legend 2");
    auto* a = line(w2.ax, {1, 2}, {1, 2}, "A");
    line(w2.ax, {1, 2}, {2, 3}, "B");
    // With explicit handles only those get an entry: "B" has a name and is still left out.
    QCPLegend* l2 = pr::addLegend(w2.ax, 0.1, std::vector<QCPAbstractPlottable*>{a},
                                  std::vector<QString>{"VUZU"}, "center left",
                                  pr::LegendOptions{8.0, std::nullopt, std::nullopt});
    ASSERT_NE(l2, nullptr);
    EXPECT_EQ(l2->itemCount(), 1);
    EXPECT_EQ(a->name(), "A");  // the label is the legend's, the name stays
    EXPECT_DOUBLE_EQ(l2->font().pointSizeF(), 8.0);

    vantorel::console::Capture cap;
    // Null axes are reported on the console and answered with null; nothing is thrown.
    EXPECT_EQ(pr::addLegend(nullptr), nullptr);
    EXPECT_EQ(cap.lines(), std::vector<std::string>{"making the legend failed"});
}

// Made before the window has ever been shown (as every plot window does it),
// the outside legend is laid out with the axes: inside the figure from the
// first show on, also for long entries and after a resize, one entry per
// named curve of its own axes.
TEST(PlotRoutines, OutsideLegendFitsTheFigureFromTheFirstShow) {
    // The Window helper is not used here, because its constructor shows the figure before any
    // legend could be added.
    FigureWindow* fig = pr::get_clean_figure("Legend first show");
    QCPAxisRect* ax = fig->add_axes();
    QCPAxisRect* other = fig->add_axes(0, 1);
    line(ax, {1, 2}, {1, 2}, "20240131_0005_ss00.h5");
    line(ax, {1, 2}, {2, 3}, "20240131_0006_ss00.h5 with a long description");
    // A named curve on the neighbouring axes. It must not reach the legend, which is why two
    // entries are expected below and each is traced back to its axes.
    line(other, {1, 2}, {1, 3}, "not this axes'");
    fig->set_current_axes(ax);
    QCPLegend* legend = pr::addLegend(ax);
    ASSERT_NE(legend, nullptr);
    fig->draw();
    settle();
    fig->draw_now();
    const QRect canvas = fig->canvas()->rect();
    EXPECT_TRUE(canvas.contains(legend->outerRect())) << legend->outerRect().right();
    EXPECT_GT(legend->outerRect().left(), ax->rect().right());
    ASSERT_EQ(legend->itemCount(), 2);
    for (int i = 0; i < legend->itemCount(); ++i) {
        auto* item = qobject_cast<QCPPlottableLegendItem*>(legend->item(i));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->plottable()->keyAxis()->axisRect(), ax);
    }
    // The new size forces another layout, so the legend has to be placed again and not just keep
    // its first position.
    fig->resize(700, 400);
    settle();
    fig->draw_now();
    EXPECT_TRUE(fig->canvas()->rect().contains(legend->outerRect()));
    EXPECT_GT(legend->outerRect().left(), ax->rect().right());
    fig->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A legend inside at its "best" place: where it covers the fewest points.
TEST(PlotRoutines, BestInsideLegendAvoidsTheData) {
    Window w("Best legend");
    // A curve high on the right and low on the left: the upper left is free.
    QVector<double> x, y;
    for (int i = 0; i <= 100; ++i) {
        x << i;
        y << (i < 40 ? 0.0 : i * 1.0);
    }
    auto* g = line(w.ax, x, y, "rising");
    // Fixed limits, so that the curve fills the axes from the lower left to the upper right
    // corner.
    w.ax->axis(QCPAxis::atBottom)->setRange(0, 100);
    w.ax->axis(QCPAxis::atLeft)->setRange(0, 100);
    auto* legend = new QCPLegend;
    // Starts in the upper right, where the curve ends at (100, 100). Left there it would cover
    // points, so the checks below pass only if the best-place search moves it.
    w.ax->insetLayout()->addElement(legend, Qt::AlignRight | Qt::AlignTop);
    g->addToLegend(legend);
    auto* axes = dynamic_cast<vantorel::gui::FigureAxes*>(w.ax);
    ASSERT_NE(axes, nullptr);
    axes->set_best_legend(legend);
    w.fig->draw_now();
    const QRect box = legend->outerRect();
    EXPECT_TRUE(w.ax->rect().contains(box));
    for (int i = 0; i <= 100; ++i) {
        // coordToPixel() depends on the current axis rect, so this has to come after draw_now().
        const QPoint p(int(w.ax->axis(QCPAxis::atBottom)->coordToPixel(x[i])),
                       int(w.ax->axis(QCPAxis::atLeft)->coordToPixel(y[i])));
        EXPECT_FALSE(box.contains(p)) << "point " << i;
    }
    EXPECT_LT(box.center().x(), w.ax->rect().center().x());  // the upper left
    EXPECT_LT(box.center().y(), w.ax->rect().center().y());
}

TEST(PlotRoutines, ExtentsAndQuantilesOfTheLines) {
    Window w("Extents");
    w.ax->axis(QCPAxis::atBottom)->setRange(-5, 5);
    w.ax->axis(QCPAxis::atLeft)->setRange(-1, 1);
    // Without lines: the axes' limits.
    EXPECT_EQ(pr::get_data_extents_from_ax(w.ax),
              (std::pair<pr::Range, pr::Range>{{-5, 5}, {-1, 1}}));
    EXPECT_EQ(pr::get_data_quantile_thresholds_from_ax(w.ax),
              (std::pair<pr::Range, pr::Range>{{-5, 5}, {-1, 1}}));

    // Values 1 to 101, so that the quantiles further down fall on whole numbers.
    QVector<double> ramp(101);
    std::iota(ramp.begin(), ramp.end(), 1.0);
    line(w.ax, ramp, ramp);
    // Brings in zero and negative values that the default extents must skip, and a largest x of
    // 200.
    line(w.ax, {-3, 0, 200}, {0, 0, 0.5});
    const auto [x, y] = pr::get_data_extents_from_ax(w.ax);
    // By default only positive values count: the smallest x is 1 although -3 and 0 are present,
    // and the smallest y is 0.5 although 0 is.
    EXPECT_EQ(x, (pr::Range{1, 200}));
    EXPECT_EQ(y, (pr::Range{0.5, 101}));
    // The two flags let non-positive values in, for x and y, which lowers the minima to -3 and 0.
    const auto [xz, yz] = pr::get_data_extents_from_ax(w.ax, true, true);
    EXPECT_EQ(xz, (pr::Range{-3, 200}));
    EXPECT_EQ(yz, (pr::Range{0, 101}));

    Window w2("Quantiles");
    line(w2.ax, ramp, ramp);
    // A share of 0.98 leaves 1 % off each end. Over the 101 values of the ramp that is one step of
    // 100, so the thresholds are 2 and 100.
    const auto [qx, qy] = pr::get_data_quantile_thresholds_from_ax(w2.ax, 0.98);
    EXPECT_NEAR(qx[0], 2, 1e-9);
    EXPECT_NEAR(qx[1], 100, 1e-9);
    EXPECT_NEAR(qy[1], 100, 1e-9);
}

TEST(PlotRoutines, TickAndLimitFormatting) {
    Window w("Ticks");
    line(w.ax, {0, 1000}, {0, 1});
    QCPAxis* x = w.ax->axis(QCPAxis::atBottom);
    x->setRange(0, 1000);

    // Custom ticks, no limits: exactly those ticks, the range stays.
    const std::vector<double> ticks = {100, 300, 700};
    pr::format_x_ticks_and_lim(w.ax, ticks, {});
    EXPECT_EQ(pr::axis_ticks(x), ticks);
    EXPECT_EQ(x->range(), QCPRange(0, 1000));

    // Limits only: that range, and ticks holding both limits.
    Window w2("Ticks 2");
    line(w2.ax, {0, 1000}, {0, 1});
    QCPAxis* x2 = w2.ax->axis(QCPAxis::atBottom);
    const std::vector<double> lim = {50, 950};
    pr::format_x_ticks_and_lim(w2.ax, {}, lim);
    EXPECT_EQ(x2->range(), QCPRange(50, 950));
    const auto t = pr::axis_ticks(x2);
    EXPECT_NE(std::find(t.begin(), t.end(), 50.0), t.end());
    EXPECT_NE(std::find(t.begin(), t.end(), 950.0), t.end());
    EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
    // Other ticks must keep a tenth of the span from both limits, here 0.1 * 900 = 90, so that
    // labels do not collide. A tick at 100 would be only 50 from the lower limit and must be gone.
    for (double v : t)
        EXPECT_TRUE(v == 50 || v == 950 || (std::abs(v - 50) >= 90 && std::abs(v - 950) >= 90))
            << v;

    // Both: the ticks as given and the limits; neither: the y axis is left alone.
    QCPAxis* y2 = w2.ax->axis(QCPAxis::atLeft);
    y2->setRange(0, 2);
    // Holds the ticker object itself, so the comparison below shows that it was not replaced, even
    // by an equal one.
    const auto old_ticker = y2->ticker();
    pr::format_y_ticks_and_lim(w2.ax, {}, {});
    EXPECT_EQ(y2->ticker(), old_ticker);
    EXPECT_EQ(y2->range(), QCPRange(0, 2));
    const std::vector<double> yt = {0.2, 0.4}, yl = {0.1, 0.5};
    pr::format_y_ticks_and_lim(w2.ax, yt, yl);
    // When ticks are given the limits are not added to them: 0.1 and 0.5 set the range but get no
    // tick.
    EXPECT_EQ(pr::axis_ticks(y2), yt);
    EXPECT_EQ(y2->range(), QCPRange(0.1, 0.5));
}

TEST(PlotRoutines, ParametricWindowAndClosing) {
    const std::vector<double> x = {1, 2, 3}, y = {10, 30, 20};
    FigureWindow* fig = pr::plot_parametric(x, "Acquisition number", y, "Mode (nm)");
    ASSERT_NE(fig, nullptr);
    EXPECT_EQ(fig->title(), "Parametric plot: Mode (nm)");
    EXPECT_EQ(FigureWindow::find("Parametric plot: Mode (nm)"), fig);
    ASSERT_EQ(fig->axes().size(), 1u);
    QCPAxisRect* ax = fig->axes()[0];
    EXPECT_EQ(ax->axis(QCPAxis::atBottom)->label(), "Acquisition number");
    EXPECT_EQ(ax->axis(QCPAxis::atLeft)->label(), "Mode (nm)");
    ASSERT_EQ(fig->canvas()->graphCount(), 1);
    QCPGraph* g = fig->canvas()->graph(0);
    EXPECT_EQ(g->dataCount(), 3);
    EXPECT_EQ(g->pen().color(), QColor(Qt::blue));
    EXPECT_EQ(g->scatterStyle().shape(), QCPScatterStyle::ssCircle);
    // Asked again: the same window, drawn anew.
    EXPECT_EQ(pr::plot_parametric(x, "Acquisition number", y, "Mode (nm)"), fig);
    // One curve and not two, so the reused window was cleared first.
    EXPECT_EQ(fig->canvas()->graphCount(), 1);

    pr::close_fig(fig);
    // Closing a null figure must be harmless.
    pr::close_fig(nullptr);
    // The window leaves the title lookup once its deletion has run, so pending deletions are
    // flushed before find() is asked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(FigureWindow::find("Parametric plot: Mode (nm)"), nullptr);
}

TEST(NamedColorsPicker, GridAndAppending) {
    QPlainTextEdit field;
    field.setPlainText("b, g");
    QWidget* popup = vantorel::named_colors::show_color_popup_tk(nullptr, &field);
    EXPECT_EQ(popup->windowTitle(), "Select colors to add...");
    auto* grid = popup->findChild<QGridLayout*>();
    ASSERT_NE(grid, nullptr);
    // Names run down 36 rows, then go on in the next pair of columns, a swatch beside its text.
    // Index 36 therefore lands in row 0, columns 2 and 3.
    EXPECT_EQ(grid->rowCount(), 36);
    const auto names = vantorel::named_colors::get_color_picker_names();
    // The 37th name starts the second column pair.
    auto* first_of_second = grid->itemAtPosition(0, 2)->widget();
    EXPECT_EQ(first_of_second->objectName().toStdString(), "swatch_" + names[36]);
    // Read as a Qt property, so the check does not depend on the widget class that shows the name.
    EXPECT_EQ(grid->itemAtPosition(0, 3)->widget()->property("text").toString().toStdString(),
              names[36]);

    auto* gold = popup->findChild<QPushButton*>("swatch_gold");
    ASSERT_NE(gold, nullptr);
    EXPECT_EQ(gold->toolTip(), "Click to add 'gold' to plot color list.");
    QTest::mouseClick(gold, Qt::LeftButton);
    // The click appends with a comma and keeps the colours already typed in the field.
    EXPECT_EQ(field.toPlainText(), "b, g, gold");
    popup->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
