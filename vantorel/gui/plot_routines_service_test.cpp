/*
 * Draws the live acquisition figure, its edge tick labels and metric boxes, and the
 * pressure-controller diagnosis into real windows, then reads the canvas back. The live test feeds
 * acquisition() data to the plot call and uses the search helpers to find the labels and boxes it
 * compares. Its cases hand one figure on to the next, so they depend on running in sequence. Open
 * windows are shared by the whole process, which is why each test starts with a CloseAll guard.
 */
#include "vantorel/gui/plot_routines_service.h"

#include "vantorel/data_keys.h"
#include "vantorel/gui/plot_routines.h"
#include "vantorel/util/console.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace pr = vantorel::plot_routines;
using vantorel::TraceMatrix;
using vantorel::VantorelData;
using vantorel::gui::FigureWindow;
namespace keys = vantorel::keys;

namespace {

void close_all() {
    for (auto* f : FigureWindow::all())
        f->close();
    // processEvents() outside a running event loop leaves DeferredDelete events pending, so they
    // are sent by hand first. The null receiver means every object.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// Declared first in a test, so it is destroyed last, after the other locals. A failing ASSERT
// returns from the test body early, and the destructor still runs then.
struct CloseAll {
    ~CloseAll() { close_all(); }
};

// Walks nested layouts too, because elements(true) recurses. Empty grid cells come back as null,
// which qobject_cast passes through. Gives an empty string when there is no text element.
QString first_text(FigureWindow* fig) {
    for (auto* el : fig->canvas()->plotLayout()->elements(true))
        if (auto* t = qobject_cast<QCPTextElement*>(el)) return t->text();
    return {};
}

// Keeps the canvas order, which is the order the items were added. The live test relies on this to
// find the electrical metric box at index 0 and the FL box after it.
template <class T>
std::vector<T*> items(FigureWindow* fig) {
    std::vector<T*> out;
    for (int i = 0; i < fig->canvas()->itemCount(); ++i)
        if (auto* it = qobject_cast<T*>(fig->canvas()->item(i))) out.push_back(it);
    return out;
}

// Found by object name because the metric boxes are text items as well. Null when absent, so
// callers assert on it before reading the text.
QCPItemText* common_ylabel(FigureWindow* fig) {
    for (auto* t : items<QCPItemText>(fig))
        if (t->objectName() == "common_ylabel") return t;
    return nullptr;
}

// Raw and polished values are kept far apart so that one sample tells which matrix was plotted. At
// row 0, sample 0 the raw value is 1.0 and the polished one is 0.0001 * (0 - 3) = -0.0003. The
// 1000 samples at 200 kHz end at 999 / 200000 = 0.004995 s.
std::unique_ptr<VantorelData> acquisition(int rows, bool saturated) {
    auto d = std::make_unique<VantorelData>();
    const int n = 1000;
    auto raw = std::make_shared<TraceMatrix>(rows, n);
    auto pol = std::make_shared<TraceMatrix>(rows, n);
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < n; ++i) {
            (*raw)(r, i) = 1.0 + r + 0.001 * i;
            (*pol)(r, i) = 0.0001 * ((i % 7) - 3) + r * 0.01;
        }
    d->set(keys::filename, std::string("20240105_007.h5"));
    d->set(keys::samprate, 200000.0);
    d->set(keys::samples, raw);
    d->set(keys::polished_samples, pol);
    // Both positions lie within the 1000 samples, so two blockage crosses are expected.
    d->set("blockpos", vantorel::IntArray{100, 900});
    d->set("saturated_flags", vantorel::BoolArray{saturated, false, false, false});
    return d;
}

}  // namespace

TEST(LiveToi, PanelsLabelsAndSaturationFallback) {
    CloseAll guard;
    struct Case {
        int rows;
        bool fl;
        bool saturated;
        bool polished;
        const char* ylabel;
        bool metric_top;
    };
    FigureWindow* previous = nullptr;
    // In order: polished; polished asked for but saturated, so raw with a console line; raw by
    // request, without that line; a single row with no FL panel. The metric box corner follows the
    // polished argument and not the data finally drawn, so the saturated case still has it at the
    // top.
    for (const Case& c : {Case{4, true, false, true, "Normalized Signal (V/V)", true},
                          Case{4, true, true, true, "Raw Signal (V)", true},
                          Case{4, true, false, false, "Raw Signal (V)", false},
                          Case{1, false, false, true, "Normalized Signal (V/V)", true}}) {
        // Packs the case into one number for failure messages: 4 rows, saturated, polished gives
        // 411.
        SCOPED_TRACE(c.rows * 100 + c.saturated * 10 + c.polished);
        auto d = acquisition(c.rows, c.saturated);
        // Made anew for each case, so the saturation line of one case is not counted in the next.
        vantorel::console::Capture cap;
        const pr::TextProps props{{"color", "red"}};
        const auto res = pr::plot_live_toi(*d, "VUZU metrics", props, "FL metrics", pr::TextProps{},
                                           previous, std::nullopt, c.fl, c.fl, c.fl, c.polished);
        ASSERT_TRUE(res.figure);
        // The caller's figure is reused.
        if (previous) {
            EXPECT_EQ(res.figure, previous);
        }
        previous = res.figure;
        EXPECT_EQ(res.figure->windowTitle(), "Latest acquisition: 20240105_007.h5");
        EXPECT_EQ(cap.lines().size(), c.saturated ? 1u : 0u);
        if (c.saturated) {
            EXPECT_EQ(cap.lines()[0], "VUZU signal was saturated, plotting raw instead.");
        }
        ASSERT_TRUE(common_ylabel(res.figure));
        EXPECT_EQ(common_ylabel(res.figure)->text(), c.ylabel);
        EXPECT_EQ(res.fluor_axis != nullptr, c.fl);
        // Raw or conditioned samples against time in seconds.
        QCPGraph* vuzu = res.vuzu_axis->graphs().at(0);
        const bool raw = !c.polished || c.saturated;
        EXPECT_DOUBLE_EQ(vuzu->data()->at(0)->value, raw ? 1.0 : -0.0003);
        EXPECT_DOUBLE_EQ(vuzu->data()->at(999)->key, 999 / 200000.0);
        // The range reaches 0.5 % of the last time beyond both ends: 0.004995 s gives about
        // -0.000025 to 0.00502.
        const QCPRange xr = res.vuzu_axis->axis(QCPAxis::atBottom)->range();
        EXPECT_NEAR(xr.lower, -0.005 * 999 / 200000.0, 1e-12);
        EXPECT_NEAR(xr.upper, 1.005 * 999 / 200000.0, 1e-12);
        // The x label and time tick labels on the lowest panel only.
        QCPAxisRect* bottom = c.fl ? res.fluor_axis : res.vuzu_axis;
        EXPECT_EQ(bottom->axis(QCPAxis::atBottom)->label(), "Time (s)");
        EXPECT_TRUE(bottom->axis(QCPAxis::atBottom)->tickLabels());
        if (c.fl) {
            EXPECT_FALSE(res.vuzu_axis->axis(QCPAxis::atBottom)->tickLabels());
            EXPECT_EQ(res.fluor_axis->graphs().size(), 3);
            EXPECT_EQ(res.fluor_axis->graphs().at(0)->name(), "FL1");
            // Shared time axis.
            res.vuzu_axis->axis(QCPAxis::atBottom)->setRange(0.001, 0.002);
            EXPECT_EQ(res.fluor_axis->axis(QCPAxis::atBottom)->range(), QCPRange(0.001, 0.002));
        }
        // Blockage crosses on the electrical panel.
        int crosses = 0;
        // Stays 0 when no graph has cross markers, so missing blockages fail the check below.
        for (auto* g : res.vuzu_axis->graphs())
            if (g->scatterStyle().shape() == QCPScatterStyle::ssCross) crosses = g->dataCount();
        EXPECT_EQ(crosses, 2);
        // Metric boxes: the electrical one in red; the FL one has no colour key.
        std::vector<QCPItemText*> boxes;
        // The common y label is a text item too; the ending "metrics" leaves only the boxes.
        for (auto* t : items<QCPItemText>(res.figure))
            if (t->text().endsWith("metrics")) boxes.push_back(t);
        ASSERT_EQ(boxes.size(), c.fl ? 2u : 1u);
        EXPECT_EQ(boxes[0]->color(), QColor(Qt::red));
        // Compared through rgb(), which ignores the alpha of the edge colour.
        EXPECT_EQ(boxes[0]->pen().color().rgb(), QColor(Qt::red).rgb());
        EXPECT_EQ(boxes[0]->positionAlignment(),
                  Qt::AlignLeft | (c.metric_top ? Qt::AlignTop : Qt::AlignBottom));
        // The item position counts down from the top of the axes, so a height fraction of 0.95
        // reads as 0.05 here, and 0.05 reads as 0.95.
        EXPECT_NEAR(boxes[0]->position->coords().y(), c.metric_top ? 0.05 : 0.95, 1e-12);
    }
}

TEST(LiveToi, EdgeFormatterAndMetricBoxRules) {
    CloseAll guard;
    FigureWindow* fig = pr::get_clean_figure("edge formatter");
    QCPAxisRect* ax = fig->add_axes();
    ax->axis(QCPAxis::atLeft)->setRange(0, 1);
    auto fmt = pr::make_edge_formatter(ax);
    struct Case {
        double v;
        const char* label;
    };
    // With limits 0 to 1 the default margin of 0.05 blanks labels near 0 and 1: 0.04 and 0.96 go,
    // 0.2 and 0.5 stay.
    for (const Case& c : {Case{0.0, ""}, Case{0.04, ""}, Case{0.5, "0.5"}, Case{0.96, ""},
                          Case{1.0, ""}, Case{0.2, "0.2"}})
        EXPECT_EQ(fmt(c.v, 0), c.label) << c.v;
    // The limits are read at each call.
    ax->axis(QCPAxis::atLeft)->setRange(0, 1000);
    // The margin scales with the range: 0.05 * 1000 = 50, so 40 is blanked and 120 is kept.
    EXPECT_EQ(fmt(120, 0), "120");
    EXPECT_EQ(fmt(40, 0), "");
    ax->axis(QCPAxis::atLeft)->setRange(-1, 1);
    EXPECT_EQ(fmt(1e-05, 0), "1e-05");

    // Text and properties must both be present. An empty property map counts as present, so here
    // it is the missing text that gives null.
    EXPECT_EQ(pr::add_metric_annotations(ax, std::nullopt, std::nullopt, pr::TextProps{}), nullptr);
    EXPECT_EQ(pr::add_metric_annotations(ax, std::nullopt, "x", std::nullopt), nullptr);
    auto* t = pr::add_metric_annotations(ax, std::nullopt, "x", pr::TextProps{{"fontsize", "12"}});
    ASSERT_TRUE(t);
    // Without a "color" key the box edge falls back to black.
    EXPECT_EQ(t->pen().color().rgb(), QColor(Qt::black).rgb());
    EXPECT_DOUBLE_EQ(t->font().pointSizeF(), 12.0);
    EXPECT_DOUBLE_EQ(t->position->coords().x(), 0.025);
    EXPECT_NEAR(t->position->coords().y(), 0.95, 1e-12);  // 0.05 from the bottom
    // The tolerance covers the rounding of alpha to 8 bits, where one step is about 0.004.
    EXPECT_NEAR(t->brush().color().alphaF(), 0.75, 0.005);
}

TEST(ServicePlot, PressureControllerDiagnosis) {
    CloseAll guard;
    pr::PressureControlSettings s{"12", "A123", "0.1", "0.02", "0", "5", "0.01"};
    pr::PressureControlResults r;
    r.start_time = "2024-01-05 10:00";
    r.set_ps = {1, 2, 3, 4};
    r.measured_2r5_ps = {0.9, 1.9, 3.1, 4.0};
    r.measured_250_ps = {0.8, 1.8, 2.9, 3.9};
    r.period = 0.5;
    FigureWindow* fig = pr::plot_pressure_control_dx_results(s, r);
    ASSERT_TRUE(fig);
    EXPECT_EQ(fig->title(), "Pressure Controller Dx - 2024-01-05 10:00");
    EXPECT_EQ(first_text(fig),
              "Build:12,Alicat serial:A123, P:0.1, I:0.02, D:0, Offset:5, "
              "Deadband:0.01");
    QCustomPlot* p = fig->canvas();
    ASSERT_EQ(p->graphCount(), 3);
    const char* names[] = {"Setpoint", "Measured 2.5 ml", "Measured 250 ml"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(p->graph(i)->name(), names[i]);
    // Times are index * period: 3 * 0.5 = 1.5 s.
    EXPECT_DOUBLE_EQ(p->graph(0)->data()->at(3)->key, 1.5);
    EXPECT_DOUBLE_EQ(p->graph(1)->data()->at(2)->value, 3.1);
    QCPAxisRect* ax = fig->axes().at(0);
    EXPECT_EQ(ax->axis(QCPAxis::atBottom)->label(), "Time [s]");
    EXPECT_EQ(ax->axis(QCPAxis::atLeft)->label(), "Pressure [PSI]");
    EXPECT_TRUE(ax->axis(QCPAxis::atBottom)->grid()->visible());
    // Asked again: the same window, cleared.
    EXPECT_EQ(pr::plot_pressure_control_dx_results(s, r), fig);
    // Three again and not six, so the second call removed the old curves before drawing.
    EXPECT_EQ(fig->canvas()->graphCount(), 3);
}
