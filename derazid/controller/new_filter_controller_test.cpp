// The New Filter window through real widgets and real mouse and key events on
// the scatter its host draws; the host is a recording double of the port.
#include "derazid/controller/new_filter_controller.h"

#include "derazid/gui/data_view_window.h"
#include "derazid/view/filtering/new_filter_frame.h"
#include "tests/support/data_fixtures.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/gui/analysis_window.h"
#include "vantorel/gui/custom_plotting_tools.h"
#include "vantorel/gui/figure_window.h"
#include "vantorel/gui/plot_routines.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/gui/range_windows.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/view/filter_type_select_canvas.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace derazid {
namespace {

namespace vg = vantorel::gui;
using vantorel::PeakFilter;
using vantorel::Vertex;

// The labels FakeHost offers in the selector. The order matters: an unknown label such as "FL9
// Brightness" must fall back to the first entry, so moving "VUZU Transit time" from the front
// breaks that check.
const std::vector<std::string> kAllTypes = {"VUZU Transit time", "VUZU Diameter",  "VUZU S/N",
                                            "VUZU Symmetry",     "VUZU DiffChi",   "FL1 Brightness",
                                            "FL2 Brightness",    "FL3 Brightness", "FL1 vs. FL2",
                                            "FL2 vs. FL3",       "FL3 vs. FL1"};

// Runs the event loop a few times, since handling one event may post others. Two things are left
// out on purpose: Qt holds back deferred deletions here, so tests flush them with
// sendPostedEvents, and the host's task queue is not drained, so a test can look at the entries
// before and after the queued writes.
void settle() {
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// The library and the analysis window as the controller sees them. The
// scatter is a real figure window with fixed axes: x 0..1000, y 0..100 (or
// 1..1000 on a log axis).
class FakeHost : public NewFilterHost {
  public:
    // The arguments of one plot_scatter call. The record is filled by position from a braced list,
    // so the fields must stay in the order of that call's parameters; swapping two strings would
    // compile and mislabel the axes in the checks.
    struct ScatterCall {
        std::string x_attr, x_label, y_attr, y_label;
        bool log_x = false, log_y = false, mesf = false;
    };

    // What the duplicate check sees. Tests may fill it beforehand, which is why filters made by
    // the controller are also counted separately in added.
    std::vector<PeakFilter> library;
    std::vector<PeakFilter> added;
    std::vector<ScatterCall> scatters;
    // Changing this flag tells the controller nothing. A test that flips it while the window is
    // open must call update_units_labels itself before it looks at the labels.
    bool erf = false;
    // When false, plot_scatter returns null, the port's answer for a scatter that cannot be drawn.
    bool draws = true;
    // The controller's bound entries are written through queue, and only an explicit drain in a
    // test runs them. dqueue just satisfies the port; no test here drains it.
    vantorel::TaskQueue queue, dqueue;

    std::vector<PeakFilter> library_filters() const override { return library; }
    void add_filter(PeakFilter filter) override {
        // The copy into added has to come first, because the next line moves the filter away and
        // leaves the parameter unspecified.
        added.push_back(filter);
        library.push_back(std::move(filter));
    }
    bool mesf_units() const override { return erf; }
    std::vector<std::string> filter_type_labels() const override { return kAllTypes; }
    vg::FigureWindow* plot_scatter(const std::string& x_attr, const std::string& x_label,
                                   const std::string& y_attr, const std::string& y_label,
                                   bool log_x, bool log_y, bool mesf) override {
        // Recorded before the draws check, so a call that yields no scatter is counted too.
        scatters.push_back({x_attr, x_label, y_attr, y_label, log_x, log_y, mesf});
        if (!draws) return nullptr;
        vg::FigureWindow* fig = vantorel::plot_routines::get_clean_figure("Filter scatter");
        QCPAxisRect* ax = fig->add_axes();
        // A log axis cannot start at zero, so it gets 1..1000 and hi is ignored; a linear axis
        // runs from 0 to hi. Known ranges let the tests name points in data units.
        auto setup = [](QCPAxis* a, bool log, double hi) {
            if (log) {
                a->setScaleType(QCPAxis::stLogarithmic);
                a->setRange(1, 1000);
            } else {
                a->setRange(0, hi);
            }
        };
        setup(ax->axis(QCPAxis::atBottom), log_x, 1000);
        setup(ax->axis(QCPAxis::atLeft), log_y, 100);
        ax->axis(QCPAxis::atBottom)->setLabel(QString::fromStdString(x_label));
        ax->axis(QCPAxis::atLeft)->setLabel(QString::fromStdString(y_label));
        // The conversion between data and pixels depends on the axis rectangle's size, which
        // QCustomPlot settles while laying out and drawing. Showing the figure, letting events run
        // and drawing once before returning gives the tools and px() a finished layout.
        fig->show();
        settle();
        fig->draw_now();
        return fig;
    }
    vantorel::TaskQueue& task_queue() override { return queue; }
    vantorel::TaskQueue& data_queue() override { return dqueue; }
};

class NewFilterTest : public ::testing::Test {
  protected:
    // Runs while the fixture's members still exist. CANCEL leaves the scatter open, so the figures
    // are closed separately, and the deferred deletions are flushed so that no figure window is
    // carried into the next test's FigureWindow::all().
    void TearDown() override {
        controller.cancel_filter_button_callback();
        for (vg::FigureWindow* f : vg::FigureWindow::all())
            f->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle();
    }

    // Dereferences a QPointer that turns null when the frame is deleted, so this and selector()
    // may be called only while the New Filter window is open.
    NewFilterFrame& frame() { return *controller.new_filter_frame; }
    vantorel::view::FilterTypeSelectCanvas& selector() {
        return *frame().new_filter_type_select_canvas;
    }
    void open(const std::string& type) {
        controller.create_new_filter_window(type);
        settle();
        // A failed ASSERT returns from this helper only, not from the test that called it; the
        // calling test would go on with a null frame.
        ASSERT_TRUE(controller.new_filter_frame);
    }
    // On the indicator of a check or radio button (its centre may lie beyond
    // its text), at the centre of a push button.
    void click(QAbstractButton* b) {
        const bool indicator = qobject_cast<QCheckBox*>(b) || qobject_cast<QRadioButton*>(b);
        QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier,
                          indicator ? QPoint(6, b->height() / 2) : b->rect().center());
        settle();
    }
    void set_text(QLineEdit* e, const char* text) { e->setText(QString::fromUtf8(text)); }
    // A user's choice of type through the selector.
    void choose_type(const std::string& type) {
        QComboBox* box = selector().filter_type_combo_box;
        // Setting a combo box from code does not emit activated, which Qt keeps for a choice made
        // by the user. It is emitted by hand below so that the selector reacts as it would to a
        // real pick.
        box->setCurrentText(QString::fromStdString(type));
        Q_EMIT box->activated(box->currentIndex());
        settle();
    }

    // Needs a drawn scatter: plot_figure is set only once the bounds button or a log box has had
    // one drawn. The same holds for canvas(), px() and data_at().
    QCPAxisRect* ax() { return controller.plot_figure->axes().front(); }
    QWidget* canvas() { return controller.plot_figure->canvas(); }
    // Rounds to a whole pixel, as a mouse event does, so the point hit is only close to the one
    // asked for. On a linear axis of 0..1000 that is 500 pixels wide, a pixel covers 2 units and
    // the rounding can shift x by up to 1.
    QPoint px(double x, double y) {
        return QPoint(int(std::lround(ax()->axis(QCPAxis::atBottom)->coordToPixel(x))),
                      int(std::lround(ax()->axis(QCPAxis::atLeft)->coordToPixel(y))));
    }
    // The inverse of px() for the rounded pixel. Expected bounds are computed from the pixel
    // really used, not from the round numbers given to px(), which is what allows exact comparison
    // with the controller's vertices.
    QPointF data_at(QPoint p) {
        return QPointF(ax()->axis(QCPAxis::atBottom)->pixelToCoord(p.x()),
                       ax()->axis(QCPAxis::atLeft)->pixelToCoord(p.y()));
    }
    // Plays a whole gesture: hover at the start, press, move by way of the midpoint, release at
    // the end. It does not drain the host's queue, so the entries still show their old text when
    // it returns.
    void drag(QPoint from, QPoint to) {
        QTest::mouseMove(canvas(), from);
        QTest::mousePress(canvas(), Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(canvas(), (from + to) / 2);
        QTest::mouseMove(canvas(), to);
        QTest::mouseRelease(canvas(), Qt::LeftButton, Qt::NoModifier, to);
        settle();
    }
    // Clicks the points in order, then a key finishes the polygon.
    void draw_polygon(const std::vector<QPoint>& points) {
        for (const QPoint& p : points) {
            QTest::mouseMove(canvas(), p);
            QTest::mouseClick(canvas(), Qt::LeftButton, Qt::NoModifier, p);
        }
        QTest::keyClick(canvas(), Qt::Key_Space);
        settle();
    }
    // Joins title and message with a bar. The refusal boxes have no title, so their expected text
    // starts with "|"; an empty result means that no box was shown.
    std::string last_box() {
        const auto asked = prompts.asked();
        return asked.empty() ? std::string() : asked.back().title + "|" + asked.back().message;
    }
    std::size_t boxes() { return prompts.asked().size(); }
    std::string entry(QLineEdit* e) { return e->text().toStdString(); }

    // The declaration order of these four matters. The scoped prompts refer to prompts and the
    // controller refers to host, and members are destroyed in reverse, so the controller goes
    // first while its host and the prompts it may use still exist.
    vantorel::testing::FakePrompts prompts;
    vg::ScopedPrompts scoped{prompts};
    FakeHost host;
    NewFilterController controller{host};
};

TEST_F(NewFilterTest, OpensPresetWithUnitsAndLogBoxes) {
    // Set before opening, so that the labels checked below come from the opening itself and not
    // from a later relabelling.
    host.erf = true;
    open("FL1 vs. FL2");
    ASSERT_TRUE(controller.new_filter_popup);
    EXPECT_EQ(controller.new_filter_popup->windowTitle(), "New Filter");
    EXPECT_TRUE(controller.new_filter_popup->isVisible());
    EXPECT_EQ(selector().filter_type_combo_box->currentText(), "FL1 vs. FL2");
    EXPECT_EQ(selector().filter_type_combo_box->count(), int(kAllTypes.size()));
    EXPECT_TRUE(selector().log_y_check->isChecked());
    EXPECT_TRUE(selector().log_x_check->isChecked());
    EXPECT_EQ(frame().min_bound_label->text(), "MIN (ERF)");
    EXPECT_EQ(frame().max_bound_label->text(), "MAX (ERF)");
    EXPECT_EQ(frame().filter_name_units_suffix_label->text(), " - ERF");
    EXPECT_TRUE(frame().linear_radiobutton->isChecked());

    // Another type: the units follow, the log boxes keep their state.
    choose_type("VUZU S/N");
    EXPECT_EQ(frame().min_bound_label->text(), "MIN");
    EXPECT_EQ(frame().filter_name_units_suffix_label->text(), "");
    EXPECT_TRUE(selector().log_y_check->isChecked());

    // Geometry: Polygon empties and disables the bounds, Linear enables them.
    set_text(frame().min_bound_entry, "1");
    click(frame().polygon_radiobutton);
    EXPECT_FALSE(frame().min_bound_entry->isEnabled());
    EXPECT_FALSE(frame().max_bound_entry->isEnabled());
    EXPECT_EQ(entry(frame().min_bound_entry), "");
    click(frame().linear_radiobutton);
    EXPECT_TRUE(frame().min_bound_entry->isEnabled());

    // CANCEL: the window goes, nothing is added.
    click(frame().cancel_filter_button);
    EXPECT_FALSE(controller.is_open());
    EXPECT_TRUE(host.added.empty());

    // The close box too; the next opening is a fresh window.
    open("VUZU S/N");
    controller.new_filter_popup->close();
    // The popup and frame are QPointers and is_open() tests the popup, so closing shows up as null
    // only once the window is really deleted. Flushing the deferred deletions makes that happen
    // now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(controller.is_open());
    EXPECT_FALSE(controller.new_filter_frame);
    // Must do nothing when the window is gone: the ERF switch can change at a time when there are
    // no labels to update.
    controller.update_units_labels();
    open("VUZU Diameter");
    EXPECT_EQ(selector().filter_type_combo_box->currentText(), "VUZU Diameter");
    // A type the view does not offer: its first type.
    open("FL9 Brightness");
    EXPECT_EQ(selector().filter_type_combo_box->currentText(), "VUZU Transit time");
}

TEST_F(NewFilterTest, ErfSwitchWhileOpenRelabels) {
    host.erf = true;
    open("FL2 Brightness");
    EXPECT_EQ(frame().min_bound_label->text(), "MIN (ERF)");
    // The switch alone leaves the labels at ERF; the call that follows rereads it and turns them
    // to V. The filter name must then end in " - V", although the window was opened with " - ERF".
    host.erf = false;
    controller.update_units_labels();
    EXPECT_EQ(frame().min_bound_label->text(), "MIN (V)");
    EXPECT_EQ(frame().max_bound_label->text(), "MAX (V)");
    EXPECT_EQ(frame().filter_name_units_suffix_label->text(), " - V");
    // The name takes the suffix shown at CREATE.
    set_text(frame().filter_name_entry, "bright");
    set_text(frame().min_bound_entry, "0.5");
    set_text(frame().max_bound_entry, "2");
    click(frame().create_filter_button);
    ASSERT_EQ(host.added.size(), 1u);
    EXPECT_EQ(host.added[0].name, "bright - V");
    // Closed: a later switch is passed over.
    controller.update_units_labels();
}

// Each refusal is a box without title; the window stays and nothing is added.
TEST_F(NewFilterTest, RefusalsKeepTheWindowOpen) {
    // The setup is a function because the frame exists only after the loop has opened the window,
    // and px() only after the scatter is drawn. Evaluating the points inside each lambda delays
    // them until then.
    struct Case {
        const char* what;
        const char* type;
        std::function<void()> setup;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"empty name, suffix shown", "FL1 Brightness",
         [&] {
             // The window is already open with the switch off, so it has to be relabelled here.
             // The visible suffix must not count as a name: the entry itself is still empty and
             // CREATE refuses.
             host.erf = true;
             controller.update_units_labels();
             EXPECT_EQ(frame().filter_name_units_suffix_label->text(), " - ERF");
             set_text(frame().min_bound_entry, "1");
             set_text(frame().max_bound_entry, "2");
         },
         "Filter must have a name"},
        {"bound not a number", "VUZU Transit time",
         [&] {
             set_text(frame().filter_name_entry, "tt");
             set_text(frame().min_bound_entry, "ten");
             set_text(frame().max_bound_entry, "100");
         },
         "Must insert values for boundary"},
        {"empty bound", "VUZU Transit time",
         [&] {
             set_text(frame().filter_name_entry, "tt");
             set_text(frame().min_bound_entry, "10");
         },
         "Must insert values for boundary"},
        {"MIN = MAX", "VUZU Transit time",
         [&] {
             // "10" and "10.0" differ as text but are equal as numbers. The bounds are compared by
             // value and MIN must be strictly less, so equal bounds are refused.
             set_text(frame().filter_name_entry, "tt");
             set_text(frame().min_bound_entry, "10");
             set_text(frame().max_bound_entry, "10.0");
         },
         "Min Bound must be less than Max Bound"},
        {"MIN above MAX", "VUZU S/N",
         [&] {
             set_text(frame().filter_name_entry, "sn");
             set_text(frame().min_bound_entry, "20");
             set_text(frame().max_bound_entry, "10");
         },
         "Min Bound must be less than Max Bound"},
        {"polygon, nothing drawn", "VUZU S/N",
         [&] {
             set_text(frame().filter_name_entry, "sn");
             click(frame().polygon_radiobutton);
         },
         "Must set a range or boundary"},
        {"polygon of one vertex", "VUZU S/N",
         [&] {
             set_text(frame().filter_name_entry, "sn");
             click(frame().polygon_radiobutton);
             click(frame().set_bounds_button);
             draw_polygon({px(100, 10)});
         },
         "Must set a range or boundary"},
        {"polygon of two vertices", "VUZU S/N",
         [&] {
             // Two points enclose no area. Together with the one-vertex case this pins the lower
             // limit; three vertices are accepted in the dragged-polygon test.
             set_text(frame().filter_name_entry, "sn");
             click(frame().polygon_radiobutton);
             click(frame().set_bounds_button);
             draw_polygon({px(100, 10), px(500, 80)});
         },
         "Must set a range or boundary"},
        {"range drawn, then Polygon", "VUZU Transit time",
         [&] {
             // The finished range leaves two vertices in the controller. Once the geometry is
             // Polygon they must not pass for a boundary, so CREATE refuses as if nothing had been
             // drawn.
             set_text(frame().filter_name_entry, "tt");
             click(frame().set_bounds_button);
             drag(px(100, 50), px(400, 50));
             host.queue.drain();
             click(frame().polygon_radiobutton);
         },
         "Must set a range or boundary"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first case turns the switch on, so it is put back before each window opens.
        host.erf = false;
        open(c.type);
        c.setup();
        // Counted after the setup and just before CREATE, so that exactly one new box can be put
        // down to the click and an older message cannot satisfy the check.
        const std::size_t before = boxes();
        click(frame().create_filter_button);
        ASSERT_EQ(boxes(), before + 1);
        EXPECT_EQ(last_box(), std::string("|") + c.message);
        EXPECT_TRUE(controller.is_open());
        EXPECT_TRUE(host.added.empty());
        controller.cancel_filter_button_callback();
    }
}

TEST_F(NewFilterTest, PolygonOfAnEarlierWindowIsForgotten) {
    open("VUZU S/N");
    click(frame().polygon_radiobutton);
    click(frame().set_bounds_button);
    // Three vertices would be enough to create a filter, so if they outlived the first window, the
    // CREATE in the second one would succeed instead of being refused.
    draw_polygon({px(100, 10), px(500, 80), px(900, 10)});
    ASSERT_EQ(controller.vertices.size(), 3u);
    controller.cancel_filter_button_callback();
    open("VUZU S/N");
    EXPECT_TRUE(controller.vertices.empty());
    set_text(frame().filter_name_entry, "sn");
    click(frame().polygon_radiobutton);
    click(frame().create_filter_button);
    EXPECT_EQ(last_box(), "|Must set a range or boundary");
    EXPECT_TRUE(host.added.empty());
}

TEST_F(NewFilterTest, TransitTimeRangeAlongXThenDragged) {
    open("VUZU Transit time");
    click(frame().set_bounds_button);
    ASSERT_EQ(host.scatters.size(), 1u);
    const auto& s = host.scatters[0];
    EXPECT_EQ(s.x_attr, "pk_width");
    EXPECT_EQ(s.y_attr, "pk_arbdia");
    EXPECT_EQ(s.x_label, "VUZU Transit time (us)");
    EXPECT_EQ(s.y_label, "VUZU Diameter (nm)");
    EXPECT_FALSE(controller.par1_y);
    ASSERT_TRUE(dynamic_cast<vg::ExtendableXWindow*>(controller.linear_window.get()));

    // Drawn from right to left: MIN and MAX in order, written by the queue.
    const QPoint a = px(400, 30), b = px(100, 60);
    drag(a, b);
    const double lo = data_at(b).x(), hi = data_at(a).x();
    ASSERT_EQ(controller.vertices.size(), 2u);
    EXPECT_EQ(controller.vertices[0], Vertex(lo, std::nullopt));
    EXPECT_EQ(controller.vertices[1], Vertex(hi, std::nullopt));
    // Still empty although the vertices are set: the tool's event only queues the text, and the
    // drain on the next line writes it.
    EXPECT_EQ(entry(frame().min_bound_entry), "");
    host.queue.drain();
    EXPECT_EQ(entry(frame().min_bound_entry), vantorel::pyformat::repr(lo));
    EXPECT_EQ(entry(frame().max_bound_entry), vantorel::pyformat::repr(hi));

    // The draggable range replaced the tool at the height it was left.
    auto* range = dynamic_cast<vg::DraggableXWindow*>(controller.linear_window.get());
    ASSERT_TRUE(range);
    EXPECT_TRUE(range->connected());
    // The height is that of the release point b, about 60, not that of the press at about 30.
    EXPECT_NEAR(range->y, data_at(b).y(), 1e-9);

    // Dragging the upper edge below the lower: the entries as they lie.
    const QPoint c = px(50, 50);
    // The press must land on the upper edge, so its x comes from hi and only its y from the second
    // point. The release near x = 50 lies below the lower edge at about 100. The entries then read
    // about 100 and 50, unsorted, and CREATE refuses them.
    drag(QPoint(px(hi, 50).x(), px(0, 50).y()), c);
    host.queue.drain();
    EXPECT_EQ(entry(frame().min_bound_entry), vantorel::pyformat::repr(lo));
    EXPECT_EQ(entry(frame().max_bound_entry), vantorel::pyformat::repr(data_at(c).x()));
    set_text(frame().filter_name_entry, "tt");
    click(frame().create_filter_button);
    EXPECT_EQ(last_box(), "|Min Bound must be less than Max Bound");

    // Dragged back above: created with Log X as parameter 1's scale.
    const QPoint d = px(700, 50);
    // Starts at c because the upper edge was left there by the previous drag; pressing at its
    // first position would miss it.
    drag(c, d);
    host.queue.drain();
    const double d_x = data_at(d).x();
    EXPECT_EQ(entry(frame().max_bound_entry), vantorel::pyformat::repr(d_x));
    // Changed after the range was placed. The filter's log flags follow the boxes as they stand at
    // CREATE: parameter 1, the transit time, is on x and so takes Log X, and parameter 2 takes Log
    // Y.
    selector().log_x_check->setChecked(true);
    selector().log_y_check->setChecked(false);
    click(frame().create_filter_button);
    ASSERT_EQ(host.added.size(), 1u);
    const PeakFilter& f = host.added[0];
    EXPECT_EQ(f.name, "tt");
    EXPECT_EQ(f.type, "Linear");
    EXPECT_EQ(f.par_1, "pk_width");
    EXPECT_EQ(f.par_2, "pk_arbdia");
    ASSERT_TRUE(f.vertices);
    EXPECT_EQ(*f.vertices,
              (std::vector<Vertex>{Vertex(lo, std::nullopt), Vertex(d_x, std::nullopt)}));
    EXPECT_TRUE(f.log_p1);
    EXPECT_FALSE(f.log_p2);
    // Both windows closed.
    EXPECT_FALSE(controller.is_open());
    // Closed windows are deleted later by the event loop, so the deletions are flushed before the
    // list of figures is expected to be empty.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(vg::FigureWindow::all().empty());
}

TEST_F(NewFilterTest, Fl1VsFl2RangeAlongYWithSuffixAndLogFlags) {
    host.erf = true;
    open("FL1 vs. FL2");
    // Both boxes start checked for this type. Clearing them gives linear axes for the drawing, and
    // Log Y is set again only before CREATE.
    selector().log_y_check->setChecked(false);
    selector().log_x_check->setChecked(false);
    click(frame().set_bounds_button);
    ASSERT_EQ(host.scatters.size(), 1u);
    const auto& s = host.scatters[0];
    EXPECT_EQ(s.x_attr, "fl2_size");
    EXPECT_EQ(s.y_attr, "fl1_size");
    EXPECT_EQ(s.x_label, "FL2 Brightness (ERF)");
    EXPECT_EQ(s.y_label, "FL1 Brightness (ERF)");
    EXPECT_TRUE(s.mesf);
    EXPECT_TRUE(controller.par1_y);
    ASSERT_TRUE(dynamic_cast<vg::ExtendableYWindow*>(controller.linear_window.get()));
    // Parameter 1 is on y here, so only the y values, about 20 and 70, become bounds. The x of the
    // release point, about 600, is just where the draggable range is placed.
    const QPoint a = px(300, 20), b = px(600, 70);
    drag(a, b);
    host.queue.drain();
    const double lo = data_at(a).y(), hi = data_at(b).y();
    EXPECT_EQ(entry(frame().min_bound_entry), vantorel::pyformat::repr(lo));
    EXPECT_EQ(entry(frame().max_bound_entry), vantorel::pyformat::repr(hi));
    auto* range = dynamic_cast<vg::DraggableYWindow*>(controller.linear_window.get());
    ASSERT_TRUE(range);
    EXPECT_NEAR(range->x, data_at(b).x(), 1e-9);

    set_text(frame().filter_name_entry, "double");
    selector().log_y_check->setChecked(true);
    click(frame().create_filter_button);
    ASSERT_EQ(host.added.size(), 1u);
    const PeakFilter& f = host.added[0];
    EXPECT_EQ(f.name, "double - ERF");
    EXPECT_EQ(f.par_1, "fl1_size");
    EXPECT_EQ(f.par_2, "fl2_size");
    EXPECT_TRUE(f.log_p1);  // Log Y: parameter 1 is on y
    EXPECT_FALSE(f.log_p2);
}

TEST_F(NewFilterTest, DraggedPolygonVerticesKeptAndTurnedForParameterOneOnY) {
    struct Case {
        const char* type;
        // True when parameter 1 lies on the y axis. Vertices are stored as (parameter 1, parameter
        // 2), so a click at x = 100, y = 10 is kept as about (10, 100) for "VUZU S/N" but as (100,
        // 10) for "VUZU Transit time".
        bool swapped;
    };
    for (const Case& c : {Case{"VUZU Transit time", false}, Case{"VUZU S/N", true}}) {
        SCOPED_TRACE(c.type);
        host.added.clear();
        open(c.type);
        click(frame().polygon_radiobutton);
        click(frame().set_bounds_button);
        ASSERT_TRUE(controller.polygon_selector);
        const std::vector<QPoint> pts = {px(100, 10), px(800, 20), px(500, 90)};
        draw_polygon(pts);
        // Finishing the polygon hands over from one tool to the other: the selector is gone and
        // the draggable polygon has taken its place, so the next drag moves a vertex instead of
        // adding one.
        ASSERT_TRUE(controller.polygonWindow);
        EXPECT_FALSE(controller.polygon_selector);
        ASSERT_EQ(controller.vertices.size(), 3u);

        // The last vertex dragged to a new place.
        const QPoint to = px(400, 70);
        drag(pts[2], to);
        // The first two vertices stay where they were clicked; only the third takes the drop
        // position, and the order of the clicks is kept.
        std::vector<QPointF> expected = {data_at(pts[0]), data_at(pts[1]), data_at(to)};
        std::vector<Vertex> want;
        for (const QPointF& p : expected)
            want.push_back(c.swapped ? Vertex(p.y(), p.x()) : Vertex(p.x(), p.y()));
        EXPECT_EQ(controller.vertices, want);

        set_text(frame().filter_name_entry, "gate");
        click(frame().create_filter_button);
        ASSERT_EQ(host.added.size(), 1u) << last_box();
        const PeakFilter& f = host.added[0];
        EXPECT_EQ(f.type, "Polygon");
        ASSERT_TRUE(f.vertices);
        // Same set of vertices (the filter orders them round their centroid).
        PeakFilter same("gate", f.par_1, f.par_2, want, std::string("Polygon"));
        EXPECT_EQ(f, same);
        host.library.clear();
    }
}

TEST_F(NewFilterTest, TypeChangeAfterDrawingForgetsTheRange) {
    open("VUZU Transit time");
    click(frame().set_bounds_button);
    drag(px(100, 50), px(400, 50));
    host.queue.drain();
    ASSERT_FALSE(entry(frame().min_bound_entry).empty());
    // A raw pointer into the controller's unique_ptr, good only up to choose_type below, which
    // destroys the tool. It must not be used after that.
    auto* range = controller.linear_window.get();
    ASSERT_TRUE(range && range->connected());

    choose_type("VUZU S/N");
    EXPECT_TRUE(controller.vertices.empty());
    EXPECT_EQ(entry(frame().min_bound_entry), "");
    EXPECT_EQ(entry(frame().max_bound_entry), "");
    EXPECT_FALSE(controller.linear_window);
    // The old range no longer writes into the entries.
    drag(px(400, 50), px(700, 50));
    host.queue.drain();
    EXPECT_EQ(entry(frame().max_bound_entry), "");
    set_text(frame().filter_name_entry, "sn");
    click(frame().create_filter_button);
    // With Linear geometry the typed entries decide, so the cleared bounds lead to this message.
    // With Polygon further down, the vertices decide and the message is the other one.
    EXPECT_EQ(last_box(), "|Must insert values for boundary");

    // A polygon too.
    click(frame().polygon_radiobutton);
    click(frame().set_bounds_button);
    draw_polygon({px(100, 10), px(800, 20), px(500, 90)});
    ASSERT_EQ(controller.vertices.size(), 3u);
    choose_type("VUZU Symmetry");
    EXPECT_TRUE(controller.vertices.empty());
    EXPECT_FALSE(controller.polygonWindow);
    click(frame().create_filter_button);
    EXPECT_EQ(last_box(), "|Must set a range or boundary");
    EXPECT_TRUE(host.added.empty());
}

TEST_F(NewFilterTest, LogBoxRedrawsAndKeepsTheRangeUntilTheNewToolCompletes) {
    open("VUZU S/N");
    click(frame().set_bounds_button);
    // Parameter 1 is on y for this type, so the drag runs vertically from 20 to 60 at a constant
    // x.
    drag(px(500, 20), px(500, 60));
    host.queue.drain();
    const auto before = controller.vertices;
    ASSERT_EQ(before.size(), 2u);

    // The click toggles the box, and the second scatter must then be drawn with log x; for this
    // type the box therefore starts unchecked, unlike for "FL1 vs. FL2".
    click(selector().log_x_check);
    ASSERT_EQ(host.scatters.size(), 2u);
    EXPECT_TRUE(host.scatters[1].log_x);
    EXPECT_EQ(controller.vertices, before);
    // The redraw starts a fresh drawing tool while the old vertices stay valid. They are replaced
    // only when the drag below, from 10 to 90, completes.
    ASSERT_TRUE(dynamic_cast<vg::ExtendableYWindow*>(controller.linear_window.get()));
    drag(px(10, 10), px(10, 90));
    EXPECT_NE(controller.vertices, before);

    // No scatter: no tool is started.
    host.draws = false;
    click(frame().set_bounds_button);
    // The draggable range from the last drag is still in place. Had the tool been started without
    // a scatter, an ExtendableYWindow would be found here.
    EXPECT_TRUE(dynamic_cast<vg::DraggableYWindow*>(controller.linear_window.get()));
}

TEST_F(NewFilterTest, DuplicateRefusedAnotherNameAccepted) {
    // The stored range lists its larger bound first, while the entries give 10 and then 100. It
    // must still count as the same filter, so the order of the vertices does not matter. The name
    // does: "tt2" with the same bounds is accepted.
    host.library.push_back(
        PeakFilter("tt", "pk_width", "pk_arbdia",
                   std::vector<Vertex>{{100.0, std::nullopt}, {10.0, std::nullopt}},
                   std::string("Linear"), true, true));
    open("VUZU Transit time");
    set_text(frame().filter_name_entry, "tt");
    set_text(frame().min_bound_entry, "10");
    set_text(frame().max_bound_entry, "100");
    click(frame().create_filter_button);
    EXPECT_EQ(last_box(), "|Filter already exists. Filter must be unique");
    EXPECT_TRUE(controller.is_open());
    EXPECT_TRUE(host.added.empty());

    set_text(frame().filter_name_entry, "tt2");
    click(frame().create_filter_button);
    ASSERT_EQ(host.added.size(), 1u);
    EXPECT_EQ(host.added[0].name, "tt2");
    EXPECT_FALSE(controller.is_open());
}

// The window's side of the port on a real analysis window: the scatter of the
// active record that the plot controller draws carries the tools.
class WindowHostTest : public vantorel::testing::AnalysisWindowTest {};

// Supplies the library half of the port in memory, so the test runs the real window half without a
// library controller or a library file.
class LibraryOnWindow : public WindowNewFilterHost {
  public:
    using WindowNewFilterHost::WindowNewFilterHost;
    std::vector<PeakFilter> library;
    std::vector<PeakFilter> library_filters() const override { return library; }
    void add_filter(PeakFilter filter) override { library.push_back(std::move(filter)); }
};

TEST_F(WindowHostTest, RangeOnThePlotControllersScatter) {
    DataViewWindow& w = make();
    ASSERT_TRUE(w.started());
    std::vector<vantorel::testing::PeakSpec> events;
    // Widths run from 10 to 205 and diameters from 60 to 99, so the range of 50 to 150 dragged
    // later lies inside the data.
    for (int i = 0; i < 40; ++i) {
        vantorel::testing::PeakSpec e;
        e.width = 10.0 + 5.0 * i;
        e.arbdia = 60.0 + i;
        e.index = 1000 * i;
        events.push_back(e);
    }
    vantorel::DataPtr rec = vantorel::testing::make_stats_record("run_a_ss00.h5", events);
    w.loaded_data_list().assign({rec});
    w.set_active_data(rec);
    w.updateGUI();
    // Unlike settle(), this also drains the window's queue after each pass. Events can queue tasks
    // and tasks can post events, so the two alternate for several rounds.
    auto pump = [&] {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            w.task_queue().drain();
        }
    };
    pump();

    LibraryOnWindow host(w);
    NewFilterController c(host);
    w.mesf_units_var = false;
    c.create_new_filter_window("VUZU Transit time");
    pump();
    ASSERT_TRUE(c.new_filter_frame);
    // Compared with the host's own list, not a fixed number, since the types offered depend on the
    // window's mode.
    EXPECT_EQ(c.new_filter_frame->new_filter_type_select_canvas->filter_type_combo_box->count(),
              int(host.filter_type_labels().size()));
    QTest::mouseClick(c.new_filter_frame->set_bounds_button, Qt::LeftButton);
    pump();
    ASSERT_TRUE(c.plot_figure);
    QCPAxisRect* ax = c.plot_figure->axes().front();
    EXPECT_EQ(ax->axis(QCPAxis::atBottom)->label(), "VUZU Transit time (us)");
    EXPECT_EQ(ax->axis(QCPAxis::atLeft)->label(), "VUZU Diameter (nm)");
    // The figure has to be shown and drawn before px() is used, because its layout decides which
    // pixels the data points map to.
    c.plot_figure->show();
    pump();
    c.plot_figure->draw_now();
    auto px = [&](double x, double y) {
        return QPoint(int(std::lround(ax->axis(QCPAxis::atBottom)->coordToPixel(x))),
                      int(std::lround(ax->axis(QCPAxis::atLeft)->coordToPixel(y))));
    };
    QWidget* canvas = c.plot_figure->canvas();
    // The plot controller chooses the y limits here, so the middle of the actual range is used to
    // keep the drag inside the axes.
    const double ymid = ax->axis(QCPAxis::atLeft)->range().center();
    const QPoint a = px(50, ymid), b = px(150, ymid);
    QTest::mouseMove(canvas, a);
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, a);
    QTest::mouseMove(canvas, b);
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, b);
    pump();
    ASSERT_EQ(c.vertices.size(), 2u);
    // The bounds come from whole pixels, so they are only near 50 and 150; the tolerance of 5
    // allows for that rounding.
    EXPECT_NEAR(*c.vertices[0].first, 50.0, 5.0);
    EXPECT_NEAR(*c.vertices[1].first, 150.0, 5.0);
    EXPECT_FALSE(c.new_filter_frame->min_bound_entry->text().isEmpty());

    c.new_filter_frame->filter_name_entry->setText("tt window");
    QTest::mouseClick(c.new_filter_frame->create_filter_button, Qt::LeftButton);
    pump();
    ASSERT_EQ(host.library.size(), 1u);
    EXPECT_EQ(host.library[0].name, "tt window");
    EXPECT_FALSE(c.is_open());

    // An open window goes with the program's root window.
    c.create_new_filter_window("VUZU S/N");
    ASSERT_TRUE(c.new_filter_popup);
    // It is a top-level window and yet has the root window as its Qt parent. The parent deletes
    // its children, which is how an open New Filter window goes away with the root.
    EXPECT_TRUE(c.new_filter_popup->isWindow());
    EXPECT_EQ(c.new_filter_popup->parentWidget(), w.root());
}

}  // namespace
}  // namespace derazid
