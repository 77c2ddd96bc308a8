/*
 * Draws particle-size distribution curves, with their limit-of-detection lines, legends and
 * titles, into plot windows. Most entry points have a model built first (a build_* call), open or
 * clear a figure, let draw_curves turn the model into graphs, and then apply title, limits, scales
 * and legend in a fixed order, because each step changes what the next one fits. Drawing also
 * writes the histogram, axes and colour of a record into the shared record views, which
 * record_pkhist and record_histAx read back. Mouse handlers are held per window, so that a redraw
 * can drop them before it subscribes new ones.
 */
#include "vantorel/gui/csd_windows.h"

#include "vantorel/csd_plot_model.h"

#include "vantorel/data_keys.h"
#include "vantorel/gui/csd_windows_curve_group.h"
#include "vantorel/gui/plot_routines.h"
#include "vantorel/gui/range_windows.h"
#include "vantorel/gui/record_views.h"
#include "vantorel/util/console.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pynum.h"
#include "vantorel/util/util_math.h"

#include <QPointer>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace vantorel::plot_routines {

using gui::FigureWindow;
using gui::PlotEvent;

namespace {

// Dynamic property under which a graph carries the id of its curve. The hover and right-click
// handlers read it back to tell which curve was hit; an empty value makes both pass the graph
// over.
const char* kGid = "vt_gid";

// The handlers of the last drawing of each window, dropped at the next one.
std::map<FigureWindow*, std::vector<gui::EventConnection>>& window_handlers() {
    // Built at the first call. The window pointers serve purely as keys here and are not
    // dereferenced through the map, so an entry can still be erased while its window is being
    // destroyed.
    static std::map<FigureWindow*, std::vector<gui::EventConnection>> m;
    return m;
}

// Erasing destroys the stored connections. A window without an entry is fine, so this may be
// called before the first drawing too.
void drop_handlers(FigureWindow* fig) {
    window_handlers().erase(fig);
}

// Takes ownership of the connection and ties its lifetime to the window: it ends at the next
// drop_handlers or when the window is destroyed, whichever comes first.
void keep_handler(FigureWindow* fig, gui::EventConnection c) {
    auto& m = window_handlers();
    // This test must come before m[fig] below, which creates the entry. After drop_handlers the
    // entry is gone and the hook is connected once more; the repeated erase then finds nothing and
    // does no harm.
    if (!m.count(fig))
        QObject::connect(fig, &QObject::destroyed, [fig] { window_handlers().erase(fig); });
    m[fig].push_back(std::move(c));
}

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

QCPAxis* xaxis(QCPAxisRect* ax) {
    return ax->axis(QCPAxis::atBottom);
}
QCPAxis* yaxis(QCPAxisRect* ax) {
    return ax->axis(QCPAxis::atLeft);
}

// y tick labels with one power-of-ten factor at the top of the axis.
void sci_y(QCPAxisRect* ax) {
    gui::set_scientific_ticks(yaxis(ax));
}

// Frames the plot on four sides. The top and right axes repeat the ticks of the bottom and left
// ones without labels, and that unlabelled but visible state is how set_log later recognises a
// mirror axis.
void ticks_inward_all_sides(QCPAxisRect* ax) {
    for (auto type : {QCPAxis::atBottom, QCPAxis::atLeft, QCPAxis::atTop, QCPAxis::atRight}) {
        QCPAxis* a = ax->axis(type);
        a->setVisible(true);
        a->setTickLengthIn(5);
        a->setTickLengthOut(0);
        a->setSubTickLengthIn(2);
        a->setSubTickLengthOut(0);
        if (type == QCPAxis::atTop || type == QCPAxis::atRight) a->setTickLabels(false);
    }
    // The top and right axes have ranges of their own, so they must follow the labelled ones. The
    // link runs one way and carries the range only; a change of scale type has to be made on both
    // axes, as set_log does.
    QObject::connect(xaxis(ax), qOverload<const QCPRange&>(&QCPAxis::rangeChanged),
                     ax->axis(QCPAxis::atTop), qOverload<const QCPRange&>(&QCPAxis::setRange));
    QObject::connect(yaxis(ax), qOverload<const QCPRange&>(&QCPAxis::rangeChanged),
                     ax->axis(QCPAxis::atRight), qOverload<const QCPRange&>(&QCPAxis::setRange));
}

// A log scale, also on the axis that mirrors it with inward ticks. Custom
// ticks stay, labelled as log ticks.
void set_log(QCPAxis* a) {
    // Custom ticks sit in a ListTicker. Its positions are taken over into a new one, made after
    // the axis has become logarithmic so that for_axis is handed the axis in its final scale.
    if (auto list = qSharedPointerDynamicCast<ListTicker>(a->ticker())) {
        a->setScaleType(QCPAxis::stLogarithmic);
        a->setTicker(ListTicker::for_axis(a, list->ticks()));
    } else {
        gui::set_log_scale(a);
    }
    QCPAxisRect* ax = a->axisRect();
    // Bottom pairs with top and left with right; for other axes there is no mirror. An axis that
    // is hidden or has its own labels is left alone, since it is not a copy of this one.
    QCPAxis* mirror = a->axisType() == QCPAxis::atBottom ? ax->axis(QCPAxis::atTop)
                      : a->axisType() == QCPAxis::atLeft ? ax->axis(QCPAxis::atRight)
                                                         : nullptr;
    if (mirror && mirror->visible() && !mirror->tickLabels()) gui::set_log_scale(mirror);
}

// Log ticks at every 1..9 x 10^k of the range, each labelled.
class WholeNumberLogTicker : public QCPAxisTickerLog {
  protected:
    QVector<double> createTickVector(double, const QCPRange& range) override {
        QVector<double> ticks;
        // A log axis cannot start at zero or below, so such a lower end is replaced by a
        // thousandth of the upper one. A range of -5 to 2000 starts at 2, for example. With no
        // positive upper end there is nothing to place and the list stays empty.
        const double lo = range.lower > 0 ? range.lower : range.upper * 1e-3;
        if (!(range.upper > 0) || !(lo > 0)) return ticks;
        // Whole decades that enclose the range. For 50 to 1200 the logarithms 1.70 and 3.08 give
        // k0 = 1 and k1 = 4, so ticks run from 10 to 90000; QCustomPlot trims those that fall
        // outside the range.
        const int k0 = static_cast<int>(std::floor(std::log10(lo)));
        const int k1 = static_cast<int>(std::ceil(std::log10(range.upper)));
        // The limit of 40 decades keeps the list bounded, at 360 ticks, when the lower end is
        // extremely small.
        for (int k = k0; k <= k1 && k - k0 < 40; ++k)
            for (int m = 1; m <= 9; ++m)
                ticks << m * std::pow(10.0, k);
        return ticks;
    }
    // The steps from 1 to 9 are full ticks already, so there is nothing left for sub ticks to
    // mark.
    int getSubTickCount(double) override { return 0; }
};

// A log scale whose ticks between the decades are labelled as whole numbers.
void set_log_whole_numbers(QCPAxis* a) {
    // Ticks given by the caller win: with a ListTicker in place only the scale and the number
    // format change, and the decade ticker is not installed.
    a->setScaleType(QCPAxis::stLogarithmic);
    if (!qSharedPointerDynamicCast<ListTicker>(a->ticker()))
        a->setTicker(QSharedPointer<QCPAxisTicker>(new WholeNumberLogTicker));
    // Fixed notation without decimals, so a tick at 200 reads 200 and not 2e+02.
    a->setNumberFormat("f");
    a->setNumberPrecision(0);
}

// Remembers on the record's view what was last drawn for it. A later drawing overwrites these
// entries, so they describe the latest curve and not a particular window.
void set_plot_entries(const DataPtr& dd, const std::shared_ptr<VantorelHist>& h, QCPAxisRect* ax,
                      const QColor& c) {
    gui::RecordView& view = gui::record_views().of(dd);
    view.pkhist = h;
    view.histAx = ax;
    view.plotColor = c;
}

std::string statsfname_of(const VantorelData& dd) {
    return dd.contains(keys::statsfname) ? dd.text(keys::statsfname) : std::string();
}

// Hover labels of the overlay curves.
void subscribe_hover(FigureWindow* fig, QCPAxisRect* ax, QCPItemText* hover) {
    // The handler can outlive the items it works on, because clearing a figure deletes them. The
    // guarded pointers turn null then, and the handler returns without doing anything.
    QPointer<QCPItemText> text(hover);
    QPointer<QCPAxisRect> axes(ax);
    keep_handler(fig, fig->subscribe(PlotEvent::Type::Motion, [text, axes](const PlotEvent& e) {
        if (!text || !axes || e.inaxes != axes.data() || !e.has_data()) return;
        // The loop visits every graph. Misses clear the text only until the first hit, so a later
        // miss cannot wipe a label that was found; among several hit graphs with an id the last
        // one, drawn on top, provides the label.
        bool found = false;
        for (QCPGraph* g : axes->graphs()) {
            if (FigureWindow::hit_test(g, e.pos, 5)) {
                found = true;
                const QString gid = g->property(kGid).toString();
                // A graph without an id, such as the invisible carrier of error bars, counts as a
                // hit but leaves the label as it is.
                if (!gid.isEmpty()) {
                    text->position->setCoords(e.xdata, e.ydata);
                    text->setText(gid);
                    text->setColor(g->pen().color());
                }
            } else if (!found) {
                text->position->setCoords(e.xdata, e.ydata);
                text->setText("");
            }
        }
    }));
}

// Makes the empty label that subscribe_hover moves and fills. The plot owns the item, so callers
// keep a plain or guarded pointer and do not delete it.
QCPItemText* make_hover_text(QCPAxisRect* ax) {
    auto* t = new QCPItemText(ax->parentPlot());
    t->setClipAxisRect(ax);
    // Binds the position to these axes, so that the data coordinates passed in by the hover
    // handler are measured on them and not on another axes of the same plot.
    t->position->setAxes(xaxis(ax), yaxis(ax));
    t->position->setCoords(0, 0);
    t->setText("");
    QColor white(Qt::white);
    white.setAlphaF(0.75f);
    t->setBrush(QBrush(white));
    t->setPen(Qt::NoPen);
    t->setObjectName("hover");
    return t;
}

// Builds the legend from the plottables present at the time of the call, so it has to run after
// the curves are drawn. Mode 0 places it inside the axes, any other mode leaves the placement to
// addLegend.
void finish_legend(QCPAxisRect* ax, bool show, int position_mode) {
    if (!show) return;
    if (position_mode == 0) {
        // A legend inside the axes, at the place where it covers the fewest
        // points, above everything else; it lists this axes' curves only.
        auto* axes = dynamic_cast<gui::FigureAxes*>(ax);
        // A legend placed by an earlier call is used again; otherwise a new one goes into the
        // inset layout, which takes ownership of it. Axes that are not FigureAxes keep it in the
        // top right corner.
        QCPLegend* legend = axes ? axes->placed_legend() : nullptr;
        if (!legend) {
            legend = new QCPLegend;
            ax->insetLayout()->addElement(legend, Qt::AlignRight | Qt::AlignTop);
        }
        if (ax->parentPlot()->layer("legend")) legend->setLayer("legend");
        // Starting from an empty list avoids double entries when the legend is used again. Names
        // that begin with an underscore mark helpers such as markers and error bars and are left
        // out.
        legend->clearItems();
        for (QCPAbstractPlottable* pl : ax->plottables())
            if (!pl->name().isEmpty() && !pl->name().startsWith("_")) pl->addToLegend(legend);
        legend->setVisible(true);
        if (axes) axes->set_best_legend(legend);
    } else {
        addLegend(ax);
    }
}

}  // namespace

// Sets the title above the axes, and may be called repeatedly: an existing title element is found
// by its title_of property and only gets new text. The first call inserts a layout row, which
// shifts everything from the axes' row downward by one.
void set_axes_title(QCPAxisRect* ax, const QString& title) {
    QCustomPlot* p = ax->parentPlot();
    auto* grid = p->plotLayout();
    // Empty cells of the grid give null here, which qobject_cast passes on as null, so gaps in the
    // layout do no harm.
    for (int i = 0; i < grid->elementCount(); ++i)
        if (auto* t = qobject_cast<QCPTextElement*>(grid->elementAt(i));
            t && t->property("title_of").value<void*>() == ax) {
            t->setText(title);
            return;
        }
    int row = 0, col = 0;
    for (int r = 0; r < grid->rowCount(); ++r)
        for (int c = 0; c < grid->columnCount(); ++c)
            if (grid->element(r, c) == ax) row = r, col = c;
    // The new row goes in at the index of the axes. Axes at (0, 0) move to (1, 0) and their title
    // takes (0, 0), in the same column.
    grid->insertRow(row);
    auto* t = new QCPTextElement(p, title);
    t->setProperty("title_of", QVariant::fromValue(static_cast<void*>(ax)));
    grid->addElement(row, col, t);
}

// Looks up the title by the same title_of property that set_axes_title and title_cell write. Axes
// without a title element give an empty string.
QString axes_title(QCPAxisRect* ax) {
    auto* grid = ax->parentPlot()->plotLayout();
    for (int i = 0; i < grid->elementCount(); ++i)
        if (auto* t = qobject_cast<QCPTextElement*>(grid->elementAt(i));
            t && t->property("title_of").value<void*>() == ax)
            return t->text();
    return {};
}

namespace {

// quickPlotCSD with the curve's points already computed; with a group its
// line joins the group.
QuickPlotResult quick_plot_points(const CsdCurvePoints& pts, FigureWindow* fig, QCPAxisRect* ax,
                                  const QuickPlotOptions& o,
                                  const std::shared_ptr<CurveGroup>& group = nullptr) {
    // Without axes the curve gets its own window, labelled from the options. With axes the
    // caller's labels and title are left untouched.
    if (!ax) {
        fig = get_clean_figure("quickplotCSD");
        ax = fig->add_axes();
        set_axes_title(ax, "Quick Plot of CSD");
        xaxis(ax)->setLabel("Particle Diameter (nm)");
        yaxis(ax)->setLabel(
            qs(plain_text(vt_hist::get_ylabel_str(o.absolute, o.vnorm, o.scatter))));
    }
    // A caller may pass the axes alone; the window is then found from them, as it is needed for
    // the colour cycle.
    if (!fig) fig = gui::figure_of_axes(ax);
    QuickPlotResult res;
    // The next cycle colour is requested only when none was given, so an explicit colour does not
    // use one up. Blue is the last resort when the axes belong to no known window.
    res.color = o.color ? *o.color : (fig ? fig->next_color(ax) : QColor(Qt::blue));

    // The scale follows the computed points and not the options, so it agrees with the values
    // about to be drawn.
    if (pts.logy) set_log(yaxis(ax));
    // The graph registers itself with the plot of the axes, which owns it from then on. The raw
    // pointers in the result are therefore views, valid until the figure is cleared.
    auto make_graph = [&]() {
        auto* g = new QCPGraph(xaxis(ax), yaxis(ax));
        g->setProperty(kGid, o.gid);
        return g;
    };
    auto qv = [](const std::vector<double>& v) { return QVector<double>(v.begin(), v.end()); };
    QCPGraph* data_graph = nullptr;
    if (!o.absolute && o.show_markers) {
        res.markers = make_graph();
        // The leading underscore keeps the markers out of the legend, where the line already
        // stands for the curve.
        res.markers->setName("_x");
        res.markers->setLineStyle(QCPGraph::lsNone);
        res.markers->setScatterStyle(
            QCPScatterStyle(QCPScatterStyle::ssCircle, Qt::NoPen, QBrush(res.color), 6));
        // The final true states that x is already in ascending order, so QCPGraph skips its sort;
        // points in another order would be drawn wrongly.
        res.markers->setData(qv(pts.x), qv(pts.marker_y), true);
        data_graph = res.markers;
    }
    // A grouped curve carries its id like any other graph, so hovering and clicking can identify
    // it too.
    if (group) {
        res.line = new GroupedCurve(xaxis(ax), yaxis(ax), group);
        res.line->setProperty(kGid, o.gid);
    } else {
        res.line = make_graph();
    }
    res.line->setData(qv(pts.line_x), qv(pts.line_y), true);
    QPen pen(res.color);
    pen.setWidthF(o.linewidth);
    res.line->setPen(pen);
    res.line->setName(o.label);
    // QCPErrorBars has no positions of its own and takes them from another plottable. The markers
    // serve when they were drawn; otherwise a graph with neither line nor symbols is added to
    // carry the points.
    if (o.show_vertical_err_bars && !pts.x.empty()) {
        if (!data_graph) {
            data_graph = make_graph();
            data_graph->setName("_err");
            data_graph->setLineStyle(QCPGraph::lsNone);
            data_graph->setData(qv(pts.x), qv(pts.y), true);
            // Clears the id that make_graph has set, so that the invisible carrier is not reported
            // as a curve under the mouse.
            data_graph->setProperty(kGid, QString());
        }
        res.err_bars = new QCPErrorBars(xaxis(ax), yaxis(ax));
        res.err_bars->setDataPlottable(data_graph);
        QVector<double> lo, hi;
        // The first value of a pair is the length below the point and the second the length above
        // it. The pairs are matched to the points by index, so err has to follow the order of x.
        for (const auto& e : pts.err) {
            lo << e[0];
            hi << e[1];
        }
        res.err_bars->setData(lo, hi);
        QColor c = res.color;
        c.setAlphaF(static_cast<float>(o.alpha));
        res.err_bars->setPen(QPen(c, 1));
        // Caps only with horizontal error bars as well.
        res.err_bars->setWhiskerWidth(o.show_horizontal_err_bars ? 6 : 0);
        res.err_bars->setName("_errbars");
    }
    return res;
}

// The members are filled by position: vnorm, absolute, scatter, logy. A change in the order of the
// fields of CsdCurveForm must be repeated here.
CsdCurveForm curve_form(const QuickPlotOptions& o) {
    return {o.vnorm, o.absolute, o.scatter, o.logy};
}

}  // namespace

// Computes the points on the calling thread and draws them as a curve of their own. draw_curves
// calls the same drawing step with points it has prepared in parallel.
QuickPlotResult quickPlotCSD(const VantorelHist& hist, FigureWindow* fig, QCPAxisRect* ax,
                             const QuickPlotOptions& o) {
    return quick_plot_points(csd_curve_points(hist, curve_form(o)), fig, ax, o);
}

void add_auto_lod_to_axes(QCPAxisRect* ax, std::optional<double> lod,
                          const std::string& x_units_str, const std::string& col, bool annotate,
                          bool horizontal_line) {
    // Having no limit is a normal outcome: it is reported on the console and the plot stays as it
    // was.
    if (!lod) {
        console::print("Auto LOD is None, cannot add to plot.");
        return;
    }
    QCustomPlot* p = ax->parentPlot();
    auto* line = new QCPItemStraightLine(p);
    line->setClipAxisRect(ax);
    for (auto* pos : {line->point1, line->point2})
        pos->setAxes(xaxis(ax), yaxis(ax));
    const double v = *lod;
    // The current ranges merely supply two distinct points. The item is an infinite line through
    // them, so it still crosses the whole plot after a later zoom or rescale.
    const QCPRange yr = yaxis(ax)->range(), xr = xaxis(ax)->range();
    if (horizontal_line) {
        line->point1->setCoords(xr.lower, v);
        line->point2->setCoords(xr.upper, v);
    } else {
        line->point1->setCoords(v, yr.lower);
        line->point2->setCoords(v, yr.upper);
    }
    QPen pen(gui::to_qcolor(col));
    pen.setStyle(Qt::DashLine);
    pen.setWidthF(1);
    line->setPen(pen);
    line->setObjectName("lod");
    if (!annotate) return;
    auto* t = new QCPItemText(p);
    t->setClipAxisRect(ax);
    t->setColor(gui::to_qcolor(col));
    // One decimal, then a space and the unit text: a limit of 65.37 is written as 65.4.
    const std::string value = pyformat::format("0.1f", v) + " " + x_units_str;
    // The label mixes two coordinate kinds. The coordinate that carries the limit is in data
    // units, so the text stays beside the line when the view moves; the other is a fraction of the
    // axes, so it stays near the edge.
    if (horizontal_line) {
        t->position->setTypeX(QCPItemPosition::ptAxisRectRatio);
        t->position->setTypeY(QCPItemPosition::ptPlotCoords);
        t->position->setAxisRect(ax);
        t->position->setAxes(xaxis(ax), yaxis(ax));
        t->position->setCoords(0.95, v);
        t->setPositionAlignment(Qt::AlignRight | Qt::AlignBottom);
        t->setText(qs("LOD = " + value));
    } else {
        t->position->setTypeX(QCPItemPosition::ptPlotCoords);
        t->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
        t->position->setAxisRect(ax);
        t->position->setAxes(xaxis(ax), yaxis(ax));
        t->position->setCoords(v, 0.95);  // 0.05 of the height from the bottom
        t->setPositionAlignment(Qt::AlignLeft | Qt::AlignBottom);
        t->setText(qs(value));
    }
    t->setObjectName("lod_text");
}

// Turns a point measured from the bottom left of the figure into screen pixels, where y grows
// downward. In a window at (100, 50) that is 600 high, the point (30, 200) becomes (130, 450).
// Fractions are cut off by the cast.
std::pair<int, int> screen_xy_from_figure_xy(FigureWindow* fig, double x, double y) {
    const QRect g = fig->geometry();
    return {static_cast<int>(g.x() + x), static_cast<int>(g.y() + (g.height() - y))};
}

// Null for a record that has no view entry, so a caller must check before use. The same goes for
// record_histAx below.
std::shared_ptr<VantorelHist> record_pkhist(const VantorelData& dd) {
    const gui::RecordView* view = gui::record_views().find(dd);
    return view ? view->pkhist : nullptr;
}

QCPAxisRect* record_histAx(const VantorelData& dd) {
    const gui::RecordView* view = gui::record_views().find(dd);
    return view ? view->histAx.data() : nullptr;
}

namespace {

// What differs between the general window and the custom window "CSD".
struct WindowVariant {
    // Also the name under which the window is fetched and later brought to the front, so two
    // variants with one title share a window.
    QString title;
    bool whole_number_log_x = false;  // log x labelled at 1..9 x 10^k as "%.0f"
    // When set, custom y limits are widened upward at the very end, which leaves room above the
    // curves for the legend.
    bool y_headroom_after_legend = true;
};

// A colour given by name is passed on as it is, any other form as hex text, since
// add_auto_lod_to_axes takes its colour as a string.
std::string color_text(const named_colors::ColorSpec& c) {
    if (const auto* name = std::get_if<std::string>(&c)) return *name;
    return named_colors::to_hex(c);
}

// True if at least one bin is neither zero nor NaN; the comparison of v with itself is false for
// NaN. Negative bins count as well.
bool has_counts(const VantorelHist& h) {
    return std::any_of(h.CSD.begin(), h.CSD.end(), [](double v) { return v != 0 && v == v; });
}

// Draws the model's curves in order, each followed by its limit-of-detection
// lines, and records each curve as the drawn CSD of its records. Returns the
// colour each curve was drawn in (or would have been, for a curve without
// counts, which is not drawn). With `group_thin_curves` the thin curves
// without markers or error bars are drawn as one group (csd_windows_curve_group.h).
std::vector<QColor> draw_curves(FigureWindow* fig, QCPAxisRect* ax, const CsdPlotModel& m,
                                bool group_thin_curves = false) {
    // The curves' points (their smooth lines) are computed on the pool's
    // threads; the graphs are then made in order on this one.
    std::vector<std::optional<CsdCurvePoints>> points(m.curves.size());
    // Each task writes only to its own slot of a vector that already has its full size, so no lock
    // is needed. Qt objects are left out of these tasks; they are made in the loop below. A slot
    // stays empty for a curve without counts.
    tbb::parallel_for(std::size_t{0}, m.curves.size(), [&](std::size_t i) {
        const VantorelHist& h = *m.curves[i].csd;
        if (has_counts(h))
            points[i] =
                csd_curve_points(h, {m.form.vnorm, m.form.absolute, m.form.scatter, m.form.logy});
    });
    const auto group = group_thin_curves ? std::make_shared<CurveGroup>() : nullptr;
    std::vector<QColor> colors;
    for (std::size_t i = 0; i < m.curves.size(); ++i) {
        const CsdCurve& c = m.curves[i];
        // Only plain lines of width 1 or less may join the group. A curve with markers or error
        // bars is drawn separately even when grouping is on.
        const bool thin = c.linewidth <= 1 && !c.err_bars && !c.markers;
        QuickPlotOptions q;
        q.vnorm = m.form.vnorm;
        q.absolute = m.form.absolute;
        q.scatter = m.form.scatter;
        q.logy = m.form.logy;
        q.linewidth = c.linewidth;
        q.show_vertical_err_bars = c.err_bars;
        q.show_markers = c.markers;
        q.label = qs(c.label);
        q.gid = qs(c.gid);
        if (c.color) q.color = gui::to_qcolor(*c.color);
        // A CSD without events (a channel that no event passes) draws nothing:
        // a flat zero line would only stretch the axes. It keeps its colour.
        const QColor drawn =
            points[i] ? quick_plot_points(*points[i], fig, ax, q, thin ? group : nullptr).color
                      : (q.color ? *q.color : fig->next_color(ax));
        // One colour is stored per curve, drawn or not, so the result can be indexed by the
        // position of the curve in the model.
        colors.push_back(drawn);
        // Done for a curve without counts as well, so its records still point to their histogram,
        // these axes and the colour reserved for them.
        for (const DataPtr& rec : c.records)
            set_plot_entries(rec, c.csd, ax, drawn);
        // The lines of a curve are added right after it because a line without its own colour
        // takes the one just used, which is known only now.
        for (const CsdLodLine& l : m.lod_lines)
            if (l.after_curve == i)
                add_auto_lod_to_axes(ax, l.value, l.units,
                                     l.color ? color_text(*l.color) : drawn.name().toStdString(),
                                     l.annotate);
    }
    return colors;
}

// The axes without custom limits fitted again to the drawn data at their final
// scale and size (a log scale or the legend's room changes the rounding).
void refit_free_axes(FigureWindow* fig, QCPAxisRect* ax, const CsdPlotModel& m) {
    // Fewer than two values mean that no limits were given. Custom limits are not touched, so this
    // can run after the ticks and limits have been applied.
    if (m.xlim.size() < 2) fig->autoscale_axis(xaxis(ax));
    if (m.ylim.size() < 2) fig->autoscale_axis(yaxis(ax));
}

// A failure to switch the scale is printed and swallowed, so the remaining finishing steps still
// run and the window is shown with the axis as it is.
void set_log_y_reported(QCPAxisRect* ax) {
    try {
        set_log(yaxis(ax));
    } catch (...) {
        console::print("Could not set Log Y axis scale");
    }
}

// Copies what the model needs. The context action flag and its callback are not part of the
// request; draw_csd_window reads them straight from the arguments.
CsdPlotRequest request_of(const CsdGeneralArgs& a) {
    CsdPlotRequest r;
    r.x_attr = a.x_attr;
    r.x_label = a.x_label;
    r.x_units_str = a.x_units_str;
    r.plot_mode = a.plot_mode;
    r.bkd_subtract = a.bkd_subtract;
    r.title_override = a.title_override;
    r.custom_csd_parameters = a.custom_csd_parameters;
    r.show_auto_LOD = a.show_auto_LOD;
    r.mesf = a.mesf;
    r.apply_fl_compensation = a.apply_fl_compensation;
    r.apply_elec_compensation = a.apply_elec_compensation;
    r.scatter = a.scatter;
    r.log_y_override = a.log_y_override;
    return r;
}

// Reads the options window (when there is one) before a model is built.
void refresh_options(CustomCSDParameters* c) {
    // Null means that no options are in use. Otherwise this must precede building the model,
    // because the request holds a pointer to this same object and would see the old values.
    if (!c) return;
    c->get_updated_values_from_GUI();
    gui::set_default_font_size(c->font_size);
}

// Common path of plot_csd_general_x and plot_custom_CSD; the variant holds their differences. An
// empty result has two meanings: with unusable input no window is touched, while without a model
// the window has already been cleared and shows bare axes.
std::optional<CsdPlotResult> draw_csd_window(const DataPtr& data,
                                             const std::vector<DataPtr>& data_list,
                                             const CsdGeneralArgs& a, const WindowVariant& v) {
    if (!data || data->is_raw() || data_list.empty()) return std::nullopt;
    refresh_options(a.custom_csd_parameters);
    const auto model = build_csd_plot(data, data_list, request_of(a));

    FigureWindow* fig = get_clean_figure(v.title, DEFAULT_FIG_SIZE, DEFAULT_DPI);
    // Handlers of the previous drawing refer to axes that are gone, and would pile up with every
    // redraw if they stayed.
    drop_handlers(fig);
    QCPAxisRect* ax = fig->add_axes();
    sci_y(ax);
    ticks_inward_all_sides(ax);
    QCPItemText* hover = make_hover_text(ax);
    if (!model) return std::nullopt;

    // Hover labels and the context action belong to plot mode 1 only. Subscribing before the
    // curves exist is fine, since the handlers look up the graphs at each event.
    if (a.plot_mode == 1) {
        subscribe_hover(fig, ax, hover);
        if (a.enable_context_actions && a.on_right_button_press_callback) {
            QPointer<QCPAxisRect> axes(ax);
            // The handler runs long after this function has returned, so the list size and the
            // callback are copied and captured by value instead of referring to the arguments.
            const std::size_t n_list = data_list.size();
            auto cb = a.on_right_button_press_callback;
            keep_handler(fig, fig->subscribe(PlotEvent::Type::ButtonPress, [=](const PlotEvent& e) {
                if (!axes || e.inaxes != axes.data() || e.button != 3 || e.dblclick) return;
                // Ignored while a toolbar mode such as zoom or pan is active, where the button has
                // another use, and when the list holds a single record, so that the last one
                // cannot be removed.
                if (e.figure->toolbar()->mode() != gui::NavMode::None || n_list <= 1) return;
                const auto graphs = axes->graphs();
                // Later graphs lie on top, so the search runs backward and the first hit is the
                // curve the user sees under the pointer.
                for (auto it = graphs.rbegin(); it != graphs.rend(); ++it) {
                    const QString gid = (*it)->property(kGid).toString();
                    if (gid.isEmpty() || !FigureWindow::hit_test(*it, e.pos, 5)) continue;
                    const std::string fname = gid.toStdString();
                    // Takes four characters that start twelve from the end of the id. For
                    // "A_0012abcd.xyz" that is 0012. A shorter id gives an empty number, and the
                    // menu text then ends after "Remove".
                    const std::string num =
                        fname.size() >= 12 ? fname.substr(fname.size() - 12, 4) : std::string();
                    // Event positions count from the top, whereas screen_xy_from_figure_xy expects
                    // y from the bottom, hence the flip.
                    const double fig_y = e.figure->canvas()->height() - e.pos.y();
                    const auto [sx, sy] = screen_xy_from_figure_xy(e.figure, e.pos.x(), fig_y);
                    cb(sx, sy, qs("Remove " + num), fname);
                    return;
                }
            }));
        }
    }

    const std::vector<QColor> colors = draw_curves(fig, ax, *model);
    CsdPlotResult res;
    res.fig = fig;
    res.ax = ax;
    // The model says which of its curves is the result; histogram and colour are taken at the same
    // index.
    res.csd = model->curves[model->result].csd;
    res.color = colors[model->result];

    // Finish.
    set_axes_title(ax, qs(model->title));
    // Fit first, then apply ticks and limits: in the other order the fit would overwrite the
    // custom limits. The log scales follow the ticks, because set_log keeps a custom tick list
    // only if it is already installed.
    fig->autoscale(ax);
    format_x_ticks_and_lim(ax, model->xticks, model->xlim);
    xaxis(ax)->setLabel(qs(model->x_label));
    if (model->logx) {
        if (v.whole_number_log_x)
            set_log_whole_numbers(xaxis(ax));
        else
            set_log(xaxis(ax));
    }
    format_y_ticks_and_lim(ax, model->yticks, model->ylim);
    yaxis(ax)->setLabel(qs(model->y_label));
    if (model->logy) set_log_y_reported(ax);
    finish_legend(ax, model->show_legend, model->legend_position);
    // Comes after the scales and the legend, both of which influence the fitted range of an axis
    // without custom limits.
    refit_free_axes(fig, ax, *model);
    // The span is stretched by half and the axis starts at zero: limits of 10 and 110 give an
    // upper end of 10 + 1.5 * 100 = 160.
    if (v.y_headroom_after_legend && model->ylim.size() == 2)
        yaxis(ax)->setRange(0, model->ylim[0] + 1.5 * (model->ylim[1] - model->ylim[0]));
    fig->draw();
    FigureWindow::bring_to_front(fig->title());
    return res;
}

}  // namespace

// The attribute is part of the window title, so distributions of different attributes appear in
// separate windows, while the same attribute is drawn into its own window again.
std::optional<CsdPlotResult> plot_csd_general_x(const DataPtr& data,
                                                const std::vector<DataPtr>& data_list,
                                                const CsdGeneralArgs& args) {
    return draw_csd_window(data, data_list, args, WindowVariant{qs("CSD - " + args.x_attr)});
}

// A fixed setting of the general path: window "CSD", whole numbers on a logarithmic x axis and no
// extra headroom. Arguments not filled in below keep the defaults of CsdGeneralArgs.
std::optional<CsdPlotResult> plot_custom_CSD(const DataPtr& data,
                                             const std::vector<DataPtr>& data_list, int plotMode,
                                             bool bkdsubtract,
                                             CustomCSDParameters& custom_CSD_parameters,
                                             bool show_auto_LOD, bool /*mesf*/, bool scatter) {
    // Only the diameter, without units flag or compensation; the options are
    // always in force.
    CsdGeneralArgs a;
    a.x_attr = "pk_arbdia";
    a.x_label = "Particle Diameter";
    a.x_units_str = " (nm)";
    a.plot_mode = plotMode;
    a.bkd_subtract = bkdsubtract;
    a.custom_csd_parameters = &custom_CSD_parameters;
    a.show_auto_LOD = show_auto_LOD;
    a.scatter = scatter;
    return draw_csd_window(data, data_list, a, WindowVariant{"CSD", true, false});
}

// Redraws the live window: save the zoom, clear, draw the curves, derive the y range from the
// summed histogram, store the home view, restore the zoom, then add range marks and the table. The
// order matters, because the marks use the ranges that are finally shown.
std::optional<LiveCsdResult> plot_live_diff_csd(const std::vector<DataPtr>& data_list,
                                                const LiveCsdArgs& a) {
    if (data_list.empty()) return std::nullopt;
    LiveCsdRequest request;
    request.x_attr = a.x_attr;
    request.x_label = a.x_label;
    request.fl_filter_pars = a.fl_filter_pars;
    request.logy = a.logy;
    request.show_history = a.show_history;
    request.show_auto_lod = a.show_auto_lod;
    request.fl = a.fl;
    request.mesf = a.mesf;
    request.apply_fl_compensation = a.apply_fl_compensation;
    request.apply_elec_compensation = a.apply_elec_compensation;
    // The records' kept CSDs are drawn while their events are checked.
    request.check_later = true;
    // May come back empty; that is dealt with in draw_model, after the figure has been cleared, so
    // old curves do not stay on display.
    auto live = build_live_csd(data_list, request);

    FigureWindow* fig = a.fig;
    QCPAxisRect* ax = a.ax;
    std::optional<QCPRange> zoom_x, zoom_y;
    if (!fig || !FigureWindow::find(fig->title()) || !ax) {
        fig = FigureWindow::figure("Live Results", LIVE_CSD_FIG_SIZE, DEFAULT_DPI);
    } else {
        // The zoom of the user has to be read here, since clearing the figure in draw_model
        // replaces these axes. A newly made window has no zoom to restore.
        zoom_x = xaxis(ax)->range();
        zoom_y = yaxis(ax)->range();
    }
    drop_handlers(fig);
    std::vector<QColor> drawn;
    // The model's curves and labels into the cleared figure, the x axis fitted
    // to them (the y range is set from the sums below; fitted to the curves
    // only when they show nothing).
    auto draw_model = [&] {
        // Captures by reference and assigns ax and drawn anew, so the code further down works on
        // the latest axes even when the model is drawn a second time.
        fig->clear();
        ax = fig->add_axes();
        sci_y(ax);
        if (!live) return false;
        const CsdPlotModel& m = live->plot;
        drawn = draw_curves(fig, ax, m, true);
        // Many curves, redrawn after every acquisition: polylines drawn in
        // one call each, and the thin history curves without antialiasing
        // (drawn together on the pool's threads).
        fig->canvas()->setPlottingHint(QCP::phFastPolylines, true);
        // Covers every plottable on the canvas by its pen width, so thin lines from both the
        // grouped and the separate path are included.
        for (int i = 0; i < fig->canvas()->plottableCount(); ++i) {
            QCPAbstractPlottable* pl = fig->canvas()->plottable(i);
            if (pl->pen().widthF() <= 1.0) pl->setAntialiased(false);
        }
        set_axes_title(ax, qs(m.title));
        xaxis(ax)->setLabel(qs(m.x_label));
        yaxis(ax)->setLabel(qs(m.y_label));
        fig->autoscale_axis(xaxis(ax));
        return true;
    };
    if (!draw_model()) return std::nullopt;
    if (live->check && !live->check->passed()) {
        // An event list changed in place since its CSDs were kept: all again
        // from CSDs built anew.
        request.check_later = false;
        // This time the request does not postpone the check, so the model drawn next has no
        // provisional histograms and a single repeat is enough.
        live = build_live_csd(data_list, request);
        if (!draw_model()) return std::nullopt;
    }
    // The fitted range is the base of the home view. Each mold limit replaces its own end only, so
    // one may be set without the other.
    QCPRange home_x = xaxis(ax)->range();
    if (a.mold_data) {
        if (a.mold_data->plot_xlim_min) home_x.lower = *a.mold_data->plot_xlim_min;
        if (a.mold_data->plot_xlim_max) home_x.upper = *a.mold_data->plot_xlim_max;
        if (!a.mold_data->plot_xticks.empty())
            format_x_ticks_and_lim(ax, a.mold_data->plot_xticks, {});
    }
    LiveCsdResult res;
    res.fig = fig;
    res.ax = ax;
    res.csd = live->sums[0];
    // Takes the colour of the curve drawn last, which needs a model with at least one curve.
    res.color = drawn.back();
    // Without a given interval the marks and the table cover the whole home range.
    res.int_xrange = a.int_xrange ? *a.int_xrange : std::pair{home_x.lower, home_x.upper};

    // Visible bins of the all-particles CSD.
    const auto& xg = live->sums[0]->xGrid;
    const auto& cv = live->sums[0]->CSD;
    // Narrows the bins to i0 up to but excluding i1: i0 is the last grid point below the lower
    // end, i1 the first above the upper end. With a grid of 50, 60, 70, 80, 90 and a home range of
    // 65 to 85, i0 = 1 and i1 = 4, so bins 60, 70 and 80 are used. The grid must not be empty.
    std::size_t i0 = 0, i1 = xg.size() - 1;
    if (home_x.lower > xg.front())
        for (std::size_t i = 0; i < xg.size(); ++i)
            if (xg[i] < home_x.lower) i0 = i;
    if (!(home_x.upper > xg.back()))
        for (std::size_t i = 0; i < xg.size(); ++i)
            if (xg[i] > home_x.upper) {
                i1 = i;
                break;
            }
    double maxy = -INFINITY, miny = INFINITY;
    for (std::size_t i = i0; i < i1; ++i) {
        maxy = std::max(maxy, cv[i]);
        // Only positive bins set the minimum, since it becomes the lower end of a log axis. If
        // there are none it stays infinite, which the check below catches.
        if (cv[i] > 0) miny = std::min(miny, cv[i]);
    }
    if (!std::isfinite(miny) || !std::isfinite(maxy)) {
        console::print("AA: Real-time CSD: Couldn't get miny and maxy");
        // Nothing visible to scale by: the y axis is fitted to the curves and the function ends
        // early. The result then has no table, the comparison callback is not called, and neither
        // marks nor the old zoom are applied.
        fig->autoscale_axis(yaxis(ax));
        fig->draw();
        return res;
    }
    if (a.logy) {
        // Leaves the top quarter of the axis free, measured in decades. A minimum of 2 becomes 1,
        // and a maximum of 1000 then spans 3 decades; 3 / 0.75 = 4, so the axis ends at 10000.
        miny /= 2;
        maxy = std::pow(10.0, std::log10(miny) + (std::log10(maxy) - std::log10(miny)) / 0.75);
        set_log(yaxis(ax));
    } else {
        miny = 0;
        // The linear counterpart of the free quarter: a maximum of 300 gives an axis up to 400.
        maxy /= 0.75;
    }
    yaxis(ax)->setRange(miny, maxy);
    xaxis(ax)->setRange(home_x);
    // The home view is pushed while it is showing, before the zoom comes back. In the other order
    // the toolbar would store the zoomed view instead.
    fig->toolbar()->push_current();
    if (zoom_x) xaxis(ax)->setRange(*zoom_x);
    // A y zoom that reaches zero or below cannot be shown on a log axis, so it is dropped and the
    // home range stays.
    if (zoom_y && !(a.logy && zoom_y->lower <= 0)) yaxis(ax)->setRange(*zoom_y);
    // Read after the zoom is restored, because the marks and the dimmed areas are laid out for the
    // view on display.
    const QCPRange xr = xaxis(ax)->range(), yr = yaxis(ax)->range();

    // Values are taken over the marked interval, not over the visible range, so zooming does not
    // change the table or what the callback receives.
    const LiveCsdTable table = live_csd_table(*live, res.int_xrange);
    if (a.comparison_callback)
        a.comparison_callback(table.all.value, table.all.err, table.all.count);

    // Range marks and the dimmed outside.
    QCustomPlot* p = ax->parentPlot();
    for (double xv : {res.int_xrange.first, res.int_xrange.second}) {
        auto* l = new QCPItemStraightLine(p);
        l->setClipAxisRect(ax);
        for (auto* pos : {l->point1, l->point2})
            pos->setAxes(xaxis(ax), yaxis(ax));
        l->point1->setCoords(xv, yr.lower);
        l->point2->setCoords(xv, yr.upper);
        QColor k(Qt::black);
        k.setAlphaF(0.5f);
        QPen pen(k);
        pen.setStyle(Qt::DashLine);
        l->setPen(pen);
        l->setObjectName("range_mark");
    }
    // One rectangle reaches from each visible edge to the nearer mark. If the zoom lies inside the
    // interval, the rectangle falls outside the view and is clipped away.
    for (auto [from, to] :
         {std::pair{xr.lower, res.int_xrange.first}, std::pair{res.int_xrange.second, xr.upper}}) {
        auto* r = new QCPItemRect(p);
        r->setClipAxisRect(ax);
        for (auto* pos : {r->topLeft, r->bottomRight})
            pos->setAxes(xaxis(ax), yaxis(ax));
        r->topLeft->setCoords(from, yr.upper);
        r->bottomRight->setCoords(to, yr.lower);
        QColor w(Qt::white);
        w.setAlphaF(0.5f);
        r->setBrush(QBrush(w));
        r->setPen(Qt::NoPen);
        r->setObjectName("dimmed");
    }
    // Concentration table.
    res.table = table.rows;
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        QStringList cells;
        for (const auto& cell : table.rows[r])
            cells << qs(cell);
        auto* t = new QCPItemText(p);
        t->setClipAxisRect(ax);
        t->position->setType(QCPItemPosition::ptAxisRectRatio);
        t->position->setAxisRect(ax);
        // Rows are placed by fractions of the axes height, so they stay put under zoom. Each lies
        // 0.05 below the one before: row 0 at 0.02, row 3 at 0.17.
        t->position->setCoords(0.98, 0.02 + 0.05 * static_cast<double>(r));
        t->setPositionAlignment(Qt::AlignRight | Qt::AlignTop);
        QColor w(Qt::white);
        w.setAlphaF(r == 0 ? 0.5f : 0.75f);
        t->setBrush(QBrush(w));
        t->setPen(Qt::NoPen);
        // Row 0 is the heading and is written in black. The colours are indexed by the same row
        // number, so row_colors needs an entry for row 0 too, even though it is not read.
        t->setColor(r == 0 ? QColor(Qt::black) : gui::to_qcolor(table.row_colors[r]));
        QFont f = t->font();
        f.setPointSizeF(10);
        t->setFont(f);
        t->setText(cells.join("  |  "));
        t->setObjectName("table_row");
    }
    fig->draw();
    return res;
}

namespace {

// The hover text and its handler on an axes (the overlay windows).
void add_hover_labels(FigureWindow* fig, QCPAxisRect* ax) {
    subscribe_hover(fig, ax, make_hover_text(ax));
}

// A free grid cell of the figure for one more axes (row 0 of an empty figure).
QCPAxisRect* new_axes_in(FigureWindow* fig) {
    auto* grid = fig->canvas()->plotLayout();
    // If the first cell is free the axes go there; otherwise they go into a new row below the
    // existing ones. The rest of the layout keeps its place.
    const bool empty = grid->elementCount() == 0 || !grid->hasElement(0, 0);
    return fig->add_axes(empty ? 0 : grid->rowCount(), 0);
}

// A title text element at (row, col) that names `ax` (read by axes_title).
void title_cell(FigureWindow* fig, QCPAxisRect* ax, int row, int col, const QString& text) {
    // Unlike set_axes_title this inserts no row, so the target cell has to be free already. The
    // property makes the title known to both lookup functions.
    QCustomPlot* p = fig->canvas();
    auto* t = new QCPTextElement(p, text);
    t->setProperty("title_of", QVariant::fromValue(static_cast<void*>(ax)));
    p->plotLayout()->addElement(row, col, t);
}

}  // namespace

// Can draw into a window of its own, into a new cell of a given figure, or onto given axes.
// Handlers are dropped only for its own window, so those of a caller's figure stay alive. Titles
// are written when the model has one or the axes already show one, which avoids an empty title
// row.
std::optional<DiffCsdResult> plot_diff_csd_general_x_multichan(
    const DataPtr& data, const std::vector<DataPtr>& data_list, const DiffCsdArgs& a) {
    if (!data || data->is_raw()) return std::nullopt;
    refresh_options(a.custom_csd_parameters);
    DiffCsdRequest request;
    request.x_attr = a.x_attr;
    request.x_label = a.x_label;
    request.plot_mode = a.plot_mode;
    request.fl_filter_pars = a.fl_filter_pars;
    request.bkdsubtract = a.bkdsubtract;
    request.show_auto_LOD = a.show_auto_LOD;
    request.title = a.title;
    request.custom_csd_parameters = a.custom_csd_parameters;
    request.fl = a.fl;
    request.mesf = a.mesf;
    request.apply_fl_compensation = a.apply_fl_compensation;
    request.apply_elec_compensation = a.apply_elec_compensation;
    request.log_y_override = a.log_y_override;
    // The model first: a record that gives no CSD draws no window.
    const auto model = build_diff_csd_plot(data, data_list, request);
    if (!model) return std::nullopt;

    FigureWindow* fig = a.fig;
    QCPAxisRect* ax = a.ax;
    if (!fig) {
        fig = get_clean_figure("Diff CSD", DEFAULT_FIG_SIZE, DEFAULT_DPI);
        drop_handlers(fig);
        ax = fig->add_axes();
    } else if (!ax) {
        ax = new_axes_in(fig);
    }
    sci_y(ax);

    DiffCsdResult res;
    res.fig = fig;
    res.ax = ax;
    // Colours and histograms are both stored in model order, so the same index in res.colors and
    // res.csds means the same curve.
    res.colors = draw_curves(fig, ax, *model);
    for (const CsdCurve& c : model->curves)
        res.csds.push_back(c.csd);

    // Finish.
    if (!model->title.empty() || !axes_title(ax).isEmpty()) set_axes_title(ax, qs(model->title));
    fig->autoscale(ax);
    format_x_ticks_and_lim(ax, model->xticks, model->xlim);
    xaxis(ax)->setLabel(qs(model->x_label));
    if (model->logx) set_log(xaxis(ax));
    format_y_ticks_and_lim(ax, model->yticks, model->ylim);
    yaxis(ax)->setLabel(qs(model->y_label));
    if (model->logy) set_log_y_reported(ax);
    finish_legend(ax, model->show_legend, model->legend_position);
    // Only touches axes without custom limits, whereas the line below handles custom y limits, so
    // the two do not undo each other.
    refit_free_axes(fig, ax, *model);
    if (model->ylim.size() == 2)
        yaxis(ax)->setRange(0, model->ylim[0] + 1.5 * (model->ylim[1] - model->ylim[0]));
    fig->draw();
    FigureWindow::bring_to_front("Diff CSD");
    return res;
}

// Shows two distributions and their difference in the "CSD" window, the same title that
// plot_custom_CSD uses. The model has to supply at least three curves with the difference third,
// and each of those three must have its colour set, because it is dereferenced below.
std::optional<SubtractedCsdResult> plot_subtracted_CSD(const DataPtr& dd1, const DataPtr& dd2,
                                                       std::size_t indx_dd1, std::size_t indx_dd2,
                                                       bool bkdsubtract, CustomCSDParameters& c) {
    refresh_options(&c);
    // The model first: a record that gives no CSD draws no window.
    const auto model = build_subtracted_csd_plot(dd1, dd2, indx_dd1, indx_dd2, bkdsubtract, c);
    if (!model) return std::nullopt;

    FigureWindow* fig = get_clean_figure("CSD", DEFAULT_FIG_SIZE, DEFAULT_DPI);
    drop_handlers(fig);
    QCPAxisRect* ax = fig->add_axes();
    sci_y(ax);
    ticks_inward_all_sides(ax);
    add_hover_labels(fig, ax);

    SubtractedCsdResult res;
    res.fig = fig;
    res.ax = ax;
    for (std::size_t k = 0; k < 3; ++k) {
        res.csds[k] = model->curves[k].csd;
        res.colors.push_back(gui::to_qcolor(*model->curves[k].color));
    }
    // The drawn colours are appended after the three model colours, so with three curves the list
    // has six entries and its last one belongs to the final curve drawn.
    for (const QColor& drawn : draw_curves(fig, ax, *model))
        res.colors.push_back(drawn);
    res.csd = res.csds[2];
    res.color = res.colors.back();

    // Finish: limits and ticks as they are given.
    set_axes_title(ax, qs(model->title));
    fig->autoscale(ax);
    xaxis(ax)->setLabel(qs(model->x_label));
    if (model->xlim.size() == 2) xaxis(ax)->setRange(model->xlim[0], model->xlim[1]);
    // Has to precede the log scale below, which keeps a custom tick list only when it finds one on
    // the axis.
    if (!model->xticks.empty())
        xaxis(ax)->setTicker(ListTicker::for_axis(
            xaxis(ax), QVector<double>(model->xticks.begin(), model->xticks.end())));
    if (model->logx) set_log_whole_numbers(xaxis(ax));
    yaxis(ax)->setLabel(qs(model->y_label));
    if (model->ylim.size() == 2) yaxis(ax)->setRange(model->ylim[0], model->ylim[1]);
    if (!model->yticks.empty())
        yaxis(ax)->setTicker(ListTicker::for_axis(
            yaxis(ax), QVector<double>(model->yticks.begin(), model->yticks.end())));
    if (model->logy) set_log(yaxis(ax));
    finish_legend(ax, model->show_legend, model->legend_position);
    refit_free_axes(fig, ax, *model);
    fig->draw();
    FigureWindow::bring_to_front("CSD");
    return res;
}

// Draws four panels, one per attribute, with the histogram and fit of each record and a dashed
// threshold. Records are evaluated and drawn first; the thresholds follow in a second pass, since
// their height depends on the extent of the finished panel.
void plot_baseline_noise_csds(const DataPtr& data, const std::vector<DataPtr>& data_list,
                              int plot_mode, bool /*mesf*/) {
    std::vector<DataPtr> records;
    if (plot_mode == 0) {
        // No check for baseline peaks is made in this mode. A record without them reaches the loop
        // below and is reported there, whereas in the list mode it is passed over silently.
        if (data) records.push_back(data);
    } else {
        for (const auto& dd : data_list) {
            if (!dd) continue;
            const auto base = dd->peaks(keys::baseline_peaks);
            if (base && !base->empty()) records.push_back(dd);
        }
    }

    FigureWindow* fig = get_clean_figure("Baseline CSDs", FigSize{9.0, 9.0}, DEFAULT_DPI);
    drop_handlers(fig);
    // The attributes, titles, panels and statistics are all matched by the same index from 0 to 3,
    // so their order must change together.
    static const std::array<const char*, 4> attrs{"pk_arbdia", "fl1_size", "fl2_size", "fl3_size"};
    static const std::array<const char*, 4> titles{"VUZU Diameter", "FL1", "FL2", "FL3"};
    std::array<QCPAxisRect*, 4> axes{};
    for (int k = 0; k < 4; ++k) {
        // Each panel takes two grid rows, title above axes. For k = 3 the title goes to (2, 1) and
        // the axes to (3, 1).
        const int row = 2 * (k / 2), col = k % 2;
        axes[static_cast<std::size_t>(k)] = fig->add_axes(row + 1, col);
        title_cell(fig, axes[static_cast<std::size_t>(k)], row, col,
                   titles[static_cast<std::size_t>(k)]);
    }

    struct Drawn {
        // Borrowed from the records vector, which lives until the function returns.
        const VantorelData* dd;
        QColor color;
        std::array<VantorelData::BaselineAttrStats, 4> stats;
    };
    std::vector<Drawn> drawn;
    const auto& cycle = gui::plot_defaults().color_cycle;
    for (const auto& dd : records) {
        const auto base = dd->peaks(keys::baseline_peaks);
        if (!base || base->empty()) {
            console::print(statsfname_of(*dd) + " has no baseline peaks, will be omitted.");
            continue;
        }
        // The colour is chosen by the number of records kept so far, so omitted ones use up no
        // colour, and the cycle starts over when it runs out. Without a cycle, "b" is used.
        Drawn d{
            dd.get(),
            gui::to_qcolor(cycle.empty() ? std::string("b") : cycle[drawn.size() % cycle.size()]),
            {}};
        for (std::size_t k = 0; k < 4; ++k) {
            d.stats[k] = dd->calculate_one_baseline_mean_and_std_from_peaks(attrs[k]);
            const auto& st = d.stats[k];
            QCPAxisRect* ax = axes[k];
            // Histogram and fit are tested separately, since a record may give one without the
            // other; its panel then shows just the part there is.
            if (!st.hist_x.empty()) {
                auto* g = new QCPGraph(xaxis(ax), yaxis(ax));
                g->setName("_hist");
                g->setPen(QPen(d.color, 1.5));
                g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, d.color, 5));
                g->setData(QVector<double>(st.hist_x.begin(), st.hist_x.end()),
                           QVector<double>(st.hist_y.begin(), st.hist_y.end()), true);
            }
            if (!st.fit_x.empty()) {
                auto* g = new QCPGraph(xaxis(ax), yaxis(ax));
                g->setName("_fit");
                g->setPen(QPen(d.color, 1.5));
                g->setData(QVector<double>(st.fit_x.begin(), st.fit_x.end()),
                           QVector<double>(st.fit_y.begin(), st.fit_y.end()), true);
            }
        }
        drawn.push_back(std::move(d));
    }
    if (drawn.empty()) {
        // The window was opened before it was known whether anything could be drawn, so it is
        // closed again instead of being left with empty panels.
        close_fig(fig);
        return;
    }

    QFont legend_font(QStringLiteral("sans"));
    legend_font.setPointSizeF(8);
    for (std::size_t k = 0; k < 4; ++k) {
        QCPAxisRect* ax = axes[k];
        fig->autoscale(ax);
        // A tenth is added above the highest point: a peak of 50 gives an axis up to 55. If the
        // extent is not finite the fitted range is kept.
        const double ymax = 1.1 * get_data_extents_from_ax(ax).second[1];
        if (std::isfinite(ymax)) yaxis(ax)->setRange(0, ymax);
        auto* legend = new QCPLegend;
        ax->insetLayout()->addElement(legend, Qt::AlignRight | Qt::AlignTop);
        legend->setLayer("legend");
        // Each panel keeps its own entries: no plottable is added to it by itself.
        if (fig->canvas()->legend == legend) fig->canvas()->legend = nullptr;
        legend->setFont(legend_font);
        legend->setBrush(QBrush(Qt::white));
        legend->setIconSize(12, 8);
        for (const auto& d : drawn) {
            const auto& st = d.stats[k];
            // Both values are needed for the threshold. A record lacking either still shows its
            // curves but gets no dashed line and no legend entry in this panel.
            if (!st.mean || !st.stdev) continue;
            // Two standard deviations above the mean: 60 with a deviation of 5 gives 70.
            const double t = *st.mean + 2.0 * *st.stdev;
            auto* g = new QCPGraph(xaxis(ax), yaxis(ax));
            QPen pen(d.color);
            pen.setStyle(Qt::DashLine);
            g->setPen(pen);
            // Two points with the same x form a vertical line from the bottom to the top of the
            // panel.
            g->setData(QVector<double>{t, t}, QVector<double>{0, ymax}, true);
            // The first panel uses one decimal. The others use three significant digits, and the #
            // keeps trailing zeros, so 1.5 is written as 1.50.
            g->setName(
                qs(statsfname_of(*d.dd) + ": " + pyformat::format(k == 0 ? ".1f" : "#.3g", t)));
            g->addToLegend(legend);
            // Room below the small text, so its underscores are not cut off.
            if (QCPAbstractLegendItem* item = legend->itemWithPlottable(g))
                item->setMargins(QMargins(8, 2, 8, 4));
        }
        // The x range takes in the threshold lines as well.
        fig->autoscale_axis(xaxis(ax));
        // A panel without thresholds would otherwise show an empty white box.
        legend->setVisible(legend->itemCount() > 0);
    }
    fig->draw();
}
}  // namespace vantorel::plot_routines
