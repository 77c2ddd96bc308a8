/*
 * Drives the trace windows through real Qt widgets and checks what they draw, print and pick, by
 * reading back graphs, items, legends and titles from the plot canvas. Small helpers build
 * synthetic records at 200000 Hz, so one sample is 5 us, and look up windows by title or plot
 * elements by name. The event inspection tests share a fixture whose conditioner hands in prepared
 * traces and counts its calls. A window has to be shown, settled and drawn before a test turns
 * coordinates into pixels and sends mouse or key events to the canvas. Console output is compared
 * through a capture object.
 */
#include "vantorel/gui/plot_routines_traces.h"

#include "vantorel/data_keys.h"
#include "vantorel/gui/plot_routines.h"
#include "vantorel/util/console.h"
#include "vantorel/util/util_math.h"
#include "vantorel/util_file_io_raw.h"
#include "vantorel/vt_peak.h"

#include <QApplication>
#include <QFontInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace pr = vantorel::plot_routines;
using vantorel::DataPtr;
using vantorel::TraceMatrix;
using vantorel::VantorelData;
using vantorel::VantorelPeak;
using vantorel::custom_plotting::PeakDisplay;
using vantorel::gui::FigureWindow;
namespace keys = vantorel::keys;

namespace {

// Handling one event can post further ones, such as a layout request after a show, so the queue is
// run several times instead of once.
void settle() {
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

void close_all() {
    for (auto* f : FigureWindow::all())
        f->close();
    // Qt's processEvents leaves a deferred delete pending when it was posted outside a running
    // event loop, so objects given to deleteLater are destroyed here explicitly. Otherwise they
    // could outlive the test that made them and be found by the next one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle();
}

// Declared first in each test, so it is destroyed last, after the fixture and the click tool, and
// it also runs when a failed ASSERT leaves the test early.
struct CloseAll {
    ~CloseAll() { close_all(); }
};

// Takes the first text element that is a direct child of the plot layout; elements(false) does not
// descend into the axis rects. The result is empty when there is no title, in which case the
// callers that use at(0) throw instead of reading past the end.
std::vector<QString> title_lines(FigureWindow* fig) {
    for (auto* el : fig->canvas()->plotLayout()->elements(false))
        if (auto* t = qobject_cast<QCPTextElement*>(el))
            return [&] {
                std::vector<QString> out;
                for (const auto& s : t->text().split('\n'))
                    out.push_back(s);
                return out;
            }();
    return {};
}

std::vector<QCPGraph*> graphs(FigureWindow* fig) {
    std::vector<QCPGraph*> out;
    for (int i = 0; i < fig->canvas()->graphCount(); ++i)
        out.push_back(fig->canvas()->graph(i));
    return out;
}

// Returns the first match, or null when no graph has the name. Names need not be unique: the
// histogram draws two graphs under each noise line name, so that test loops over the graphs
// itself.
QCPGraph* graph_named(FigureWindow* fig, const QString& name) {
    for (auto* g : graphs(fig))
        if (g->name() == name) return g;
    return nullptr;
}

// Items come back in the order they were added to the canvas, which the threshold checks rely on.
// The cast also accepts classes derived from T.
template <class T>
std::vector<T*> items(FigureWindow* fig) {
    std::vector<T*> out;
    for (int i = 0; i < fig->canvas()->itemCount(); ++i)
        if (auto* it = qobject_cast<T*>(fig->canvas()->item(i))) out.push_back(it);
    return out;
}

// Searches the legends placed in the inset layout of this axis rect and reads the name of the
// plottable behind each entry, so the result follows the legend's order and leaves out graphs that
// are drawn without an entry.
std::vector<QString> legend_names(QCPAxisRect* ax) {
    std::vector<QString> out;
    for (int i = 0; i < ax->insetLayout()->elementCount(); ++i)
        if (auto* lg = qobject_cast<QCPLegend*>(ax->insetLayout()->elementAt(i)))
            for (int k = 0; k < lg->itemCount(); ++k)
                if (auto* pi = qobject_cast<QCPPlottableLegendItem*>(lg->item(k)))
                    out.push_back(pi->plottable()->name());
    return out;
}

// Traces of `n` samples: a small noisy baseline on every row.
std::shared_ptr<TraceMatrix> noisy_rows(int rows, int n, unsigned seed = 1) {
    // A fixed seed repeats the same values on every run. Row r is centred at 0.01 * r with a sigma
    // of 0.001, so neighbouring rows lie ten sigmas apart and a value read from the wrong row
    // fails a comparison.
    std::mt19937 gen(seed);
    std::normal_distribution<double> nd(0.0, 1e-3);
    auto m = std::make_shared<TraceMatrix>(rows, n);
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < n; ++i)
            (*m)(r, i) = nd(gen) + 0.01 * r;
    return m;
}

// Builds a raw record whose filename is the part of the path after the last slash, so
// "/data/20240105_004.h5" gives "20240105_004.h5". Without a slash, npos + 1 wraps to 0 and the
// whole path is the name. When no samples are passed, the samples key stays unset.
DataPtr raw_record(const std::string& path, std::shared_ptr<TraceMatrix> samples = {}) {
    auto d = std::make_shared<VantorelData>();
    d->absPath = path;
    d->set(keys::datatype, std::string("raw"));
    d->set(keys::filename, path.substr(path.find_last_of('/') + 1));
    d->set(keys::samprate, 200000.0);
    d->set("v_high", 0.5);
    d->set("v_low", 0.0);
    d->set("gain", 1.0);
    d->set("opampgain", 1.0);
    d->set(keys::opampgain_fluor, 1.0);
    if (samples) d->set(keys::samples, samples);
    return d;
}

}  // namespace

// ---- Raw Data window -------------------------------------------------------------

TEST(TraceWindow, RawAndConditionedModes) {
    CloseAll guard;
    auto d = raw_record("/data/20240105_003.h5");
    const int n = 2000;
    std::vector<double> t(n), v(n), f1(n);
    for (int i = 0; i < n; ++i) {
        t[i] = i * 5.0;
        v[i] = std::sin(i * 0.01);
        f1[i] = 0.1 * i / n;
    }
    struct Case {
        bool polished;
        bool with_fl;
        double min_sigma;
        std::size_t title_lines;
        std::size_t threshold_lines;
    };
    // The raw case has noise measures set too, yet expects no threshold and no third title line.
    // The last case keeps the FL1 noise measure but gives no FL1 trace, so just the electrical
    // threshold is expected.
    for (const Case& c : {Case{false, true, 3.0, 2, 0}, Case{true, true, 3.0, 3, 2},
                          Case{true, false, 2.5, 3, 1}}) {
        // Labels a failure with the case: 1 is raw with FL1, 11 conditioned with FL1, 10
        // conditioned without it.
        SCOPED_TRACE(c.polished * 10 + c.with_fl);
        pr::TOITraces tr;
        // The spans do not own their samples, so t, v and f1 are declared outside the loop and
        // outlive every use of tr.
        tr.x = t;
        tr.samplesForPlot = v;
        if (c.with_fl) tr.fluor_samples_for_plot = f1;
        tr.noisemeasure = pr::NoiseMeasure{0.0, 0.1};
        tr.noisemeasure_fluor = pr::NoiseMeasure{0.01, 0.02};
        tr.plotpolished = c.polished;
        tr.minSigma = c.min_sigma;
        tr.blockpos_original = std::vector<std::int64_t>{10, 20};
        tr.blockpos_rnd = std::vector<std::int64_t>{};
        FigureWindow* fig = pr::plotTOI(*d, tr);
        ASSERT_EQ(fig->title(), "Raw Data");
        const auto lines = title_lines(fig);
        ASSERT_EQ(lines.size(), c.title_lines);
        EXPECT_EQ(lines[0], "20240105_003.h5");
        EXPECT_EQ(lines[1], c.polished ? "Standard Signal Processing" : "Raw Signal vs. Time");
        if (c.polished) {
            EXPECT_EQ(lines[2], c.min_sigma == 3.0 ? "Dashed line: 3.0 x Baseline Noise"
                                                   : "Dashed line: 2.5 x Baseline Noise");
        }
        const auto th = items<QCPItemStraightLine>(fig);
        ASSERT_EQ(th.size(), c.threshold_lines);
        if (c.threshold_lines) {
            // A threshold is centre + minSigma * sigma: 0 + 3.0 * 0.1 = 0.3 in the second case and
            // 0 + 2.5 * 0.1 = 0.25 in the third. FL1 gives 0.01 + 3.0 * 0.02 = 0.07.
            EXPECT_DOUBLE_EQ(th[0]->point1->coords().y(), c.min_sigma * 0.1);
        }
        if (c.threshold_lines == 2) {
            EXPECT_DOUBLE_EQ(th[1]->point1->coords().y(), 0.01 + c.min_sigma * 0.02);
        }
        QCPAxisRect* ax = fig->axes().at(0);
        EXPECT_EQ(ax->axis(QCPAxis::atLeft)->label(),
                  c.polished ? "VUZU Normalized Signal (a.u.)" : "VUZU Signal (V)");
        EXPECT_EQ(ax->axis(QCPAxis::atRight)->visible(), c.with_fl);
        EXPECT_EQ(ax->axis(QCPAxis::atBottom)->label(), "Time (us)");
        // The legend holds the trace lines only.
        EXPECT_EQ(legend_names(ax), c.with_fl ? std::vector<QString>({"VUZU", "FL1"})
                                              : std::vector<QString>({"VUZU"}));
        QCPGraph* vuzu = graph_named(fig, "VUZU");
        ASSERT_TRUE(vuzu);
        EXPECT_EQ(vuzu->dataCount(), n);
        // The tolerance allows for a colour's alpha being stored as an integer, for example
        // 127/255 = 0.498.
        EXPECT_NEAR(vuzu->pen().color().alphaF(), 0.5, 0.01);
        // Stored blockages: red crosses at the trace's value.
        int crosses = 0;
        for (auto* g : graphs(fig))
            if (g->scatterStyle().shape() == QCPScatterStyle::ssCross) {
                ++crosses;
                ASSERT_EQ(g->dataCount(), 2);
                EXPECT_EQ(g->scatterStyle().pen().color(), QColor(Qt::red));
                // Graph data is sorted by time, so point 1 is sample 20 at 100 us, with the value
                // sin(0.2).
                EXPECT_DOUBLE_EQ(g->data()->at(1)->value, v[20]);
            }
        EXPECT_EQ(crosses, 1);  // the empty recomputed list draws nothing
    }
}

// ---- spectrum and histogram -------------------------------------------------------

TEST(SpectrumWindow, SpectraFromRawFilesSkipsAndMessages) {
    CloseAll guard;
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/";
    auto one_row = raw_record(folder + "20240105_001.h5", noisy_rows(1, 4096));
    auto three_rows = raw_record(folder + "20240105_002.h5", noisy_rows(3, 4096, 2));
    // The default reader loads traces from disk, so both records are written to the temporary
    // folder before the spectrum is asked for.
    for (const auto& d : {one_row, three_rows}) {
        const auto [ok, msg] = vantorel::util_file_io::save_raw_to_h5(*d, d->absPath);
        ASSERT_TRUE(ok) << msg;
    }
    auto stats = std::make_shared<VantorelData>();
    stats->set(keys::datatype, std::string("stats"));
    stats->set(keys::filename, std::string("x_ss00.h5"));

    vantorel::console::Capture cap;
    pr::plot_asd({one_row, stats, three_rows}, 2);
    FigureWindow* fig = FigureWindow::find("FL2 Amplitude Spectral Density");
    ASSERT_TRUE(fig);
    // Channel 2 needs sample row 2, which the one-row file lacks, so that file is reported and
    // skipped. The exact comparison also shows that the statistics record is passed over without a
    // message, unlike in the histogram.
    EXPECT_EQ(cap.lines(), std::vector<std::string>{"20240105_001.h5: FL2 not found."});
    auto gs = graphs(fig);
    ASSERT_EQ(gs.size(), 1u);
    EXPECT_EQ(gs[0]->name(), "20240105_002.h5");
    // 1e9 * sqrt(density) of the spectrum without its first point.
    const auto row = (*std::get<vantorel::TracesPtr>(three_rows->at(keys::samples))).row(2);
    // The expected spectrum comes from the row in memory while the plot used the saved file, so
    // the comparison also covers the write and read round trip. The span requires the samples of a
    // row to be contiguous.
    const auto [f, psd] = vantorel::util_math::nps(
        std::span<const double>(row.data(), static_cast<std::size_t>(row.size())), 200000.0, 1.0);
    ASSERT_EQ(gs[0]->dataCount(), static_cast<int>(f.size()) - 1);
    EXPECT_DOUBLE_EQ(gs[0]->data()->at(0)->key, f[1]);
    EXPECT_DOUBLE_EQ(gs[0]->data()->at(0)->value, 1e9 * std::sqrt(psd[1]));
    QCPAxisRect* ax = fig->axes().at(0);
    EXPECT_EQ(ax->axis(QCPAxis::atBottom)->scaleType(), QCPAxis::stLogarithmic);
    EXPECT_EQ(ax->axis(QCPAxis::atLeft)->scaleType(), QCPAxis::stLogarithmic);
    EXPECT_EQ(title_lines(fig).at(0), "FL2 Amplitude Spectral Density");

    // The electrical channel of both files.
    pr::plot_asd({one_row, three_rows}, 0);
    ASSERT_TRUE(FigureWindow::find("VUZU Amplitude Spectral Density"));
    EXPECT_EQ(graphs(FigureWindow::find("VUZU Amplitude Spectral Density")).size(), 2u);
}

TEST(SpectrumWindow, BaselineHistogramNormalisedWithNoiseLinesAndHover) {
    CloseAll guard;
    auto samples = noisy_rows(1, 20000);
    auto d = raw_record("/data/20240105_004.h5", samples);
    auto stats = std::make_shared<VantorelData>();
    stats->set(keys::datatype, std::string("stats"));
    stats->set(keys::filename, std::string("x_ss00.h5"));
    // No such file has to exist, since this reader supplies the samples. Its path check confirms
    // that folder and filename are joined back into the record's path, and it would fail if the
    // statistics record reached the reader. EXPECT is used because ASSERT cannot return from a
    // lambda that yields a value.
    const pr::RawSamplesReader reader = [&](const std::string& path) {
        EXPECT_EQ(path, "/data/20240105_004.h5");
        return samples;
    };
    vantorel::console::Capture cap;
    pr::plot_voltage_histo({stats, d}, reader);
    EXPECT_EQ(cap.lines(), std::vector<std::string>{"AA: Ignoring x_ss00.h5, not a raw file"});
    FigureWindow* fig = FigureWindow::find("Baseline histogram");
    ASSERT_TRUE(fig);
    QCPGraph* h = graph_named(fig, "20240105_004.h5");
    ASSERT_TRUE(h);
    double top = 0, total = 0;
    for (auto it = h->data()->begin(); it != h->data()->end(); ++it) {
        top = std::max(top, it->value);
        EXPECT_GT(it->value, 0.0);  // empty bins are not drawn
        total += it->value;
    }
    EXPECT_DOUBLE_EQ(top, 1.0);
    // Each suffix has to name exactly two graphs in the colour of their histogram. They reach up
    // to 1.1, a little above the tallest bin, which is scaled to 1.0.
    for (const char* suffix : {"_median", "_1sigma", "_3sigma"}) {
        int n = 0;
        for (auto* g : graphs(fig))
            if (g->name() == QString("20240105_004.h5") + suffix) {
                ++n;
                EXPECT_DOUBLE_EQ(g->data()->at(1)->value, 1.1);
                EXPECT_EQ(g->pen().color(), h->pen().color());
            }
        EXPECT_EQ(n, 2) << suffix;
    }
    EXPECT_EQ(title_lines(fig).at(0), "Histogram of voltages");

    // Hovering over the 1-sigma line names it.
    fig->show();
    settle();
    fig->draw_now();
    QCPGraph* sig = nullptr;
    // Two graphs carry this name; the loop keeps the last one.
    for (auto* g : graphs(fig))
        if (g->name().endsWith("_3sigma")) sig = g;
    ASSERT_TRUE(sig);
    QCPAxisRect* ax = fig->axes().at(0);
    // The noise line is vertical, so the key of its first point gives the horizontal position, and
    // 0.5 is a height below its upper end at 1.1.
    const QPoint p(
        static_cast<int>(ax->axis(QCPAxis::atBottom)->coordToPixel(sig->data()->at(0)->key)),
        static_cast<int>(ax->axis(QCPAxis::atLeft)->coordToPixel(0.5)));
    QTest::mouseMove(fig->canvas(), p);
    QCPItemText* label = nullptr;
    for (auto* t : items<QCPItemText>(fig))
        if (t->objectName() == "hover_label") label = t;
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "20240105_004.h5_3sigma");
    // Moves to the corner of the axes, away from the lines. The label pointer from before is used
    // again, so leaving a line has to empty the text and keep the item.
    QTest::mouseMove(fig->canvas(), ax->rect().topLeft() + QPoint(4, 20));
    EXPECT_EQ(label->text(), "");
}

// ---- event inspection -------------------------------------------------------------

namespace {

// Makes one event with a stored fit in each channel. A negative fl_index places the fluorescence
// channels at the electrical index; any other value moves them, which lets the window test put
// them near the end of the trace.
VantorelPeak event_at(int index, double arbdia, double size, int fl_index = -1) {
    VantorelPeak p;
    p.pk().index = index;
    p.pk().set_arbdia(arbdia);
    // These values exercise the label's rounding to one decimal: 12.34 is shown as 12.3, and
    // 31.25, an exact tie, as 31.2.
    p.pk().sn = 12.34;
    p.pk().width = 31.25;
    p.pk().size = size;
    p.pk().position = 2.0;
    p.pk().set_fit_form("ac_lorentz2");
    // The fourth parameter carries the event size, which the test without fluorescence finds again
    // as the top of the evaluated curve.
    const double pars[6] = {0.0, 0.0, 0.0, size, 20.0, 20.0};
    p.pk().set_params(pars);
    for (int c = 1; c <= 3; ++c) {
        auto& ch = p.ch[static_cast<std::size_t>(c)];
        ch.index = fl_index < 0 ? index : fl_index;
        ch.size = 0.000123 * c;
        // Scaling by the channel number keeps the channels apart; FL1 gets 0.000123 and 4.56,
        // shown as 1.2e-04 V and 4.6.
        ch.sn = 4.56 * c;
        ch.position = 0.0;
        ch.set_fit_form("ac_lorentz2");
        const double fp[6] = {0.0, 0.0, 0.0, 0.5 * c, 20.0, 20.0};
        ch.set_params(fp);
    }
    return p;
}

// A record with conditioned traces handed in by the test's conditioner.
struct InspectFixture {
    DataPtr d;
    std::shared_ptr<TraceMatrix> pol;
    // Counts conditioner calls, so a test can tell whether the record's stored conditioned traces
    // were reused.
    int conditioned = 0;

    explicit InspectFixture(int rows) {
        pol = noisy_rows(rows, 4000);
        d = raw_record("/data/20240105_005.h5", noisy_rows(rows, 4000));
        // Events at 1000 us, 1030 us and 1060 us (5 us per sample), and one far away.
        auto pks = std::make_shared<vantorel::PeakList>(
            vantorel::PeakList{event_at(200, 100, 0.2), event_at(206, 200, 0.5),
                               event_at(212, 300, 0.1), event_at(3000, 400, 0.3)});
        // Leaves out the event at index 212, which therefore appears among all events but not
        // among the included ones. The list is not in time order, so code that reads it must not
        // assume that.
        auto incl = std::make_shared<vantorel::PeakList>(
            vantorel::PeakList{(*pks)[1], (*pks)[3], (*pks)[0]});
        d->set(keys::pks, pks);
        d->set(keys::filteredPeaks, incl);
        d->set(keys::negpks,
               std::make_shared<vantorel::PeakList>(vantorel::PeakList{event_at(500, 1, 0.1)}));
        // Present but empty, which still has to yield a "Neg, Included" graph, without points.
        d->set(keys::filteredNegPeaks, std::make_shared<vantorel::PeakList>());
        // Both thresholds are stored as positive numbers; the window draws the negative one at
        // -0.003.
        d->set("absPkThreshold", 0.004);
        d->set("absNegPkThreshold", 0.003);
        d->set("minsigma", 2.5);
        // Multiplied by the refinement "1.5" that plot passes as text, this gives the tool's
        // diameter scaling of 3.0, so an arbitrary diameter of 200 is labelled 600.0 nm.
        d->set(keys::diameterScalingFactor, 2.0);
        d->set("fitwidth", 100.0);
        d->set("fitwidth_fluor", 200.0);
        d->set("fitwidth_fl2", 200.0);
        d->set("fitwidth_fl3", 40.0);
    }
    // Opens the window and draws it once, so that callers can convert coordinates to pixels
    // straight away. The returned tool ignores clicks until the caller connects it.
    std::shared_ptr<PeakDisplay> plot(bool bkd, bool fl1, bool fl2, bool fl3) {
        auto tool =
            pr::plot_peaks(*d, std::string("1.5"), bkd, fl1, fl2, fl3, [this](const VantorelData&) {
                ++conditioned;
                return pol;
            });
        FigureWindow* fig = FigureWindow::find("Inspect Particle Events");
        fig->show();
        settle();
        fig->draw_now();
        return tool;
    }
};

// Rounds to the nearest pixel, so a click can land slightly off the requested time. The result
// holds for the axis ranges at the time of the call, so set the ranges first.
QPoint px(QCPAxisRect* ax, double x, double y) {
    return QPoint(static_cast<int>(std::lround(ax->axis(QCPAxis::atBottom)->coordToPixel(x))),
                  static_cast<int>(std::lround(ax->axis(QCPAxis::atLeft)->coordToPixel(y))));
}

}  // namespace

TEST(EventInspection, WindowContents) {
    CloseAll guard;
    InspectFixture fx(4);
    auto tool = fx.plot(true, true, false, true);
    EXPECT_EQ(fx.conditioned, 1);
    FigureWindow* fig = FigureWindow::find("Inspect Particle Events");
    ASSERT_TRUE(fig);
    EXPECT_EQ(title_lines(fig).at(0), "Events Detected in Raw Data; Dashed line is 2.50 x Sigma");
    QCPAxisRect* ax = fig->axes().at(0);
    EXPECT_EQ(ax->axis(QCPAxis::atRight)->label(), "Fluor Normalized Signal (a.u.)");
    EXPECT_EQ(legend_names(ax), std::vector<QString>({"VUZU", "FL1", "FL3"}));
    QCPGraph* excl = graph_named(fig, "Excluded");
    QCPGraph* incl = graph_named(fig, "Included");
    ASSERT_TRUE(excl && incl);
    // The "Excluded" graph holds all four positive events, the included ones too; the three
    // included events are drawn again in their own graph.
    EXPECT_EQ(excl->dataCount(), 4);
    EXPECT_EQ(incl->dataCount(), 3);
    EXPECT_DOUBLE_EQ(excl->data()->at(0)->key, 1000.0);
    EXPECT_DOUBLE_EQ(excl->data()->at(0)->value, (*fx.pol)(0, 200));
    EXPECT_TRUE(graph_named(fig, "Neg, Excluded"));
    EXPECT_TRUE(graph_named(fig, "Neg, Included"));
    // Markers on the FL axis for the two shown channels (all, included).
    int on_right = 0;
    for (auto* g : graphs(fig))
        if (g->valueAxis() == ax->axis(QCPAxis::atRight) && g->lineStyle() == QCPGraph::lsNone)
            ++on_right;
    EXPECT_EQ(on_right, 4);
    // Thresholds: positive and negative.
    std::vector<double> ys;
    for (auto* l : items<QCPItemStraightLine>(fig))
        ys.push_back(l->point1->coords().y());
    EXPECT_EQ(ys, std::vector<double>({0.004, -0.003}));
    // The tool over all positive events.
    EXPECT_EQ(tool->pkList->size(), 4u);
    EXPECT_DOUBLE_EQ(tool->diaScaling, 3.0);
    // One sample lasts 1e6 / 200000 = 5 us.
    EXPECT_DOUBLE_EQ(tool->tscaling, 5.0);
    EXPECT_TRUE(tool->fl1 && !tool->fl2 && tool->fl3);
    // Asked again with conditioned samples present: no new conditioning.
    fx.plot(false, false, false, false);
    EXPECT_EQ(fx.conditioned, 1);
    EXPECT_FALSE(graph_named(FigureWindow::find("Inspect Particle Events"), "Neg, Excluded"));
}

TEST(EventInspection, ClicksPickLabelAndCtrlAccumulates) {
    CloseAll guard;
    InspectFixture fx(4);
    auto tool = fx.plot(false, true, false, false);
    tool->connect();
    FigureWindow* fig = FigureWindow::find("Inspect Particle Events");
    QCPAxisRect* ax = tool->click_axis.data();
    ASSERT_TRUE(ax);
    // Ensure the times are on screen.
    ax->axis(QCPAxis::atBottom)->setRange(800, 1300);
    fig->draw_now();

    // 1070 us: 40 us from the 1030 us event and ... the 1060 us event is 10 us
    // away, but the earlier one in the list that is within 50 us wins.
    QTest::mouseClick(fig->canvas(), Qt::LeftButton, Qt::NoModifier, px(ax, 1070, 0));
    ASSERT_TRUE(tool->curpk);
    EXPECT_EQ(tool->curpk->pk().index, 206);
    EXPECT_DOUBLE_EQ(tool->curpkX, 1030.0);
    ASSERT_EQ(tool->labelList.size(), 1u);
    const QString text = tool->labelList[0]->text();
    EXPECT_EQ(text,
              "VUZU Diameter: 600.0 nm\n          S/N: 12.3\n          Transit Time: 31.2 us\n"
              "FL1    Size: 1.2e-04 V\n          S/N: 4.6");
    // The text is anchored 50 us to the right of the picked event: 1030 + 50.
    EXPECT_DOUBLE_EQ(tool->labelList[0]->position->coords().x(), 1080.0);
    // Electrical and FL1 curves, 75 points each, centred at index * 5 + position.
    ASSERT_EQ(tool->fitCurveList.size(), 1u);
    // The outer list has one entry for each labelled event, the inner one a curve for each shown
    // channel, electrical first.
    ASSERT_EQ(tool->fitCurveList[0].size(), 2u);
    QCPGraph* ec = tool->fitCurveList[0][0];
    EXPECT_EQ(ec->dataCount(), 75);
    // The curve spans half the 100 us fit width on either side of the event, from 980 to 1080 us.
    EXPECT_DOUBLE_EQ(ec->data()->at(0)->key, 1030.0 - 50.0);
    EXPECT_DOUBLE_EQ(ec->data()->at(74)->key, 1030.0 + 50.0);
    EXPECT_EQ(tool->fitCurveList[0][1]->valueAxis(), ax->axis(QCPAxis::atRight));

    // Far from every event: nothing changes.
    QTest::mouseClick(fig->canvas(), Qt::LeftButton, Qt::NoModifier, px(ax, 1250, 0));
    EXPECT_EQ(tool->curpk->pk().index, 206);
    EXPECT_EQ(tool->labelList.size(), 1u);

    // With Ctrl held the earlier label and curves stay.
    QTest::keyPress(fig->canvas(), Qt::Key_Control);
    EXPECT_TRUE(tool->CtrlDown);
    // Here 995 us is within reach of both 1000 and 1030 us; the event at 1000 us comes first in
    // the list.
    QTest::mouseClick(fig->canvas(), Qt::LeftButton, Qt::ControlModifier, px(ax, 995, 0));
    EXPECT_EQ(tool->curpk->pk().index, 200);
    EXPECT_EQ(tool->labelList.size(), 2u);
    EXPECT_EQ(tool->fitCurveList.size(), 2u);
    QTest::keyRelease(fig->canvas(), Qt::Key_Control);
    EXPECT_FALSE(tool->CtrlDown);
    const int before = fig->canvas()->graphCount();
    // Without Ctrl every earlier label and curve goes.
    QTest::mouseClick(fig->canvas(), Qt::LeftButton, Qt::NoModifier, px(ax, 1062, 0));
    EXPECT_EQ(tool->curpk->pk().index, 206);  // 32 us, listed before the 2 us one
    EXPECT_EQ(tool->labelList.size(), 1u);
    // Two labelled events with two curves each are removed, 4 graphs, and the new pick adds its
    // electrical and FL1 curves, 2 graphs.
    EXPECT_EQ(fig->canvas()->graphCount(), before - 4 + 2);
    EXPECT_EQ(items<QCPItemText>(fig).size(), 1u);

    // Disconnected, clicks do nothing.
    tool->disconnect();
    // This is exactly the time of the event at index 200, so a tool that still listened would
    // change the current event.
    QTest::mouseClick(fig->canvas(), Qt::LeftButton, Qt::NoModifier, px(ax, 1000, 0));
    EXPECT_EQ(tool->curpk->pk().index, 206);
}

// The event's text stays inside the axes where the event sits at the top or
// the right end of the view, and its lines are set in a fixed-width font so
// the continuation lines stand under their first line.
TEST(EventInspection, EventTextStaysInsideTheAxes) {
    CloseAll guard;
    InspectFixture fx(4);
    // Showing all three fluorescence channels makes the text tall: three electrical lines plus two
    // for each channel, which puts more strain on keeping it inside.
    auto tool = fx.plot(false, true, true, true);
    tool->connect();
    FigureWindow* fig = FigureWindow::find("Inspect Particle Events");
    QCPAxisRect* ax = tool->click_axis.data();
    ASSERT_TRUE(ax);
    struct Case {
        double x0, x1;  // the view, us
        bool top;       // the marker at the top of the view
    };
    // The cases put the marker at the top of the view, the text anchor beyond the right end, and
    // the marker at the top near the left end.
    for (const Case c : {Case{800, 1300, true}, Case{900, 1040, false}, Case{990, 1300, true}}) {
        ax->axis(QCPAxis::atBottom)->setRange(c.x0, c.x1);
        const double y = (*fx.pol)(0, 206);
        if (c.top)
            ax->axis(QCPAxis::atLeft)->setRange(y - 1.0, y + 1e-4);
        else
            ax->axis(QCPAxis::atLeft)->setRange(y - 1.0, y + 1.0);
        fig->draw_now();
        // The click is at mid-height, away from the marker, because the time decides the pick. By
        // list order it takes the event at 1000 us, 30 us away, and not the one at 1030 us. The
        // text is thus anchored at 1050 us, past the second view's end at 1040 us, and the check
        // below reads curpkX instead of a fixed time.
        QTest::mouseClick(fig->canvas(), Qt::LeftButton, Qt::NoModifier,
                          px(ax, 1030, ax->axis(QCPAxis::atLeft)->range().center()));
        ASSERT_EQ(tool->labelList.size(), 1u);
        auto* label =
            dynamic_cast<vantorel::custom_plotting::ContainedText*>(tool->labelList[0].data());
        ASSERT_NE(label, nullptr);
        // The click created a new label, so another draw is needed before its box and shift are
        // read.
        fig->draw_now();
        const QRectF drawn = label->box().translated(label->shift());
        EXPECT_TRUE(QRectF(ax->rect()).contains(drawn)) << c.x0 << ".." << c.x1;
        // Its anchor stays the event's point.
        EXPECT_DOUBLE_EQ(label->position->coords().x(), tool->curpkX + 50.0);
        EXPECT_TRUE(QFontInfo(label->font()).fixedPitch());
    }
}

TEST(EventInspection, WithoutFluorescenceOnlyElectricalCurveAndLines) {
    CloseAll guard;
    InspectFixture fx(1);
    auto tool = fx.plot(false, false, false, false);
    tool->connect();
    FigureWindow* fig = FigureWindow::find("Inspect Particle Events");
    QCPAxisRect* ax = tool->click_axis.data();
    EXPECT_FALSE(ax->axis(QCPAxis::atRight)->visible());
    ax->axis(QCPAxis::atBottom)->setRange(800, 1300);
    fig->draw_now();
    QTest::mouseClick(fig->canvas(), Qt::LeftButton, Qt::NoModifier, px(ax, 1001, 0));
    ASSERT_EQ(tool->labelList.size(), 1u);
    EXPECT_EQ(tool->labelList[0]->text().split('\n').size(), 3);
    ASSERT_EQ(tool->fitCurveList.size(), 1u);
    ASSERT_EQ(tool->fitCurveList[0].size(), 1u);
    // The stored fit re-evaluated: its peak value at the fit centre.
    double top = 0;
    for (auto it = tool->fitCurveList[0][0]->data()->begin();
         it != tool->fitCurveList[0][0]->data()->end(); ++it)
        top = std::max(top, it->value);
    // The curve is evaluated at 75 separate points that need not hit the exact maximum, hence the
    // tolerance around the stored size of 0.2.
    EXPECT_NEAR(top, 0.2, 0.01);
    // A new plot leaves the earlier tool inert.
    auto again = fx.plot(false, false, false, false);
    QTest::mouseClick(fig->canvas(), Qt::LeftButton, Qt::NoModifier,
                      px(fig->axes().at(0), 1031, 0));
    EXPECT_EQ(tool->curpk->pk().index, 200);
}

TEST(EventInspection, StepperOrderAndOwnWindows) {
    CloseAll guard;
    InspectFixture fx(4);
    const auto& samples = *std::get<vantorel::TracesPtr>(fx.d->at(keys::samples));
    // Windows: h = floor(width / 5 us) samples on each side, clipped at the ends.
    const VantorelPeak pk = event_at(200, 1, 1, 3995);
    // The widths give h = 20, 40, 40 and 8 samples. The electrical window is [180, 220), 40
    // samples; FL3 would be [3987, 4003) and is cut at the trace end of 4000, leaving 13.
    const auto w = pr::local_trace_windows(samples, pk, {100, 200, 200, 40}, 5.0);
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0].size(), 40u);
    EXPECT_DOUBLE_EQ(w[0][0], samples(0, 180));
    EXPECT_EQ(w[3].size(), 13u);  // [3987, 4000)
    EXPECT_DOUBLE_EQ(w[3][0], samples(3, 3987));

    vantorel::console::Capture cap;
    std::vector<int> shown;
    std::vector<double> fl3_first;
    // The empty `next` keeps the stepper from waiting on standard input, and the callback takes
    // the place of waiting for the window to close, so it can inspect each drawing while it
    // exists.
    pr::show_each_peak_in_stats_datad(
        *fx.d, samples, [] {},
        [&](FigureWindow* fig) {
            // The third word of the title is the event time in us, so index 206 reads as 1030.
            shown.push_back(static_cast<int>(title_lines(fig).at(0).split(' ').at(2).toDouble()));
            // Last trace drawn from the FL3 window: its own row.
            std::vector<QCPGraph*> traces;
            // The traces are told from the fit curves by having no name and a translucent pen.
            // They come in row order, so the fourth is FL3.
            for (auto* g : graphs(fig))
                if (g->name().isEmpty() && g->pen().color().alphaF() < 0.6) traces.push_back(g);
            ASSERT_EQ(traces.size(), 4u);
            fl3_first.push_back(traces[3]->data()->at(0)->value);
        });
    // Included events by decreasing pk_size: 0.5 (index 206), 0.3 (3000), 0.2 (200).
    EXPECT_EQ(shown, std::vector<int>({1030, 15000, 1000}));
    // The FL3 fit width of 40 us is 8 samples, so its window for index 206 begins at sample 198 of
    // row 3.
    EXPECT_DOUBLE_EQ(fl3_first[0], samples(3, 206 - 8));
    const auto printed = cap.lines();
    EXPECT_EQ(std::count(printed.begin(), printed.end(), "Press Enter for next fit..."), 3);

    // Star markers at (x + offset) * 5 us, printed.
    vantorel::console::Capture cap2;
    FigureWindow* fig = pr::plot_peak_fits(
        pk, w, {Qt::blue, Qt::green, Qt::yellow, Qt::red},
        std::vector<pr::PointTuple>{{1, 0.5, "r"}, {2, 0.25, "g"}}, 10, 3, [](FigureWindow*) {});
    EXPECT_EQ(fig->title(), "Figure 3");
    int stars = 0;
    for (auto* g : graphs(fig))
        if (g->scatterStyle().shape() == QCPScatterStyle::ssStar) {
            ++stars;
            if (stars == 1) {
                // (1 + 10) * 5 us = 55 us for the first star.
                EXPECT_DOUBLE_EQ(g->data()->at(0)->key, 55.0);
            }
        }
    EXPECT_EQ(stars, 2);
    EXPECT_EQ(cap2.lines().size(), 2u);
}
