/*
 * Helpers that build and adjust plots inside FigureWindow figures: clean figures, legends beside
 * the axes, data ranges, ticks and limits. Range queries copy the points of the lines on an axes
 * into plain vectors and pass them, with the present view limits, to the numeric routines. Tick
 * formatting replaces an axis's ticker with a fixed ListTicker that keeps the number notation of
 * the one before it. addLegend() and close_fig() swallow exceptions, so a failure there does not
 * reach the caller.
 */
#include "vantorel/gui/plot_routines.h"

#include "vantorel/util/console.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vantorel::plot_routines {

namespace {

// A legend entry whose text may differ from its plottable's name, and whose
// marker may be drawn larger than in the plot. The icon is drawn by the
// plottable itself, which only the stock entry may ask for, so the entry lends
// the plottable its text (and marker size) while it is measured and drawn.
class LabelledLegendItem : public QCPPlottableLegendItem {
  public:
    LabelledLegendItem(QCPLegend* parent, QCPAbstractPlottable* plottable, QString text,
                       double marker_scale = 1.0)
        : QCPPlottableLegendItem(parent, plottable),
          text_(std::move(text)),
          marker_scale_(marker_scale) {}

  protected:
    // The loan lasts for this scope, so the plottable has its own name and marker back as soon as
    // the entry is drawn.
    void draw(QCPPainter* painter) override {
        Lend lend(this);
        QCPPlottableLegendItem::draw(painter);
    }
    // Measuring needs the same loan as drawing; otherwise the entry would be sized for the
    // plottable's own name. The method is const, yet it briefly changes the plottable through its
    // pointer.
    QSize minimumOuterSizeHint() const override {
        Lend lend(this);
        return QCPPlottableLegendItem::minimumOuterSizeHint();
    }

  private:
    // Swaps the entry's text and marker size in, and back when done.
    struct Lend {
        QCPAbstractPlottable* p;
        QString name;
        // Non-null only while a marker style is on loan, which tells the destructor whether there
        // is one to restore.
        QCPGraph* graph = nullptr;
        QCPScatterStyle style;
        // name is read through p, so p has to stay declared before it.
        explicit Lend(const LabelledLegendItem* item) : p(item->mPlottable), name(p->name()) {
            p->setName(item->text_);
            graph = qobject_cast<QCPGraph*>(p);
            if (graph && item->marker_scale_ != 1.0 && !graph->scatterStyle().isNone()) {
                style = graph->scatterStyle();
                QCPScatterStyle big = style;
                // A marker of size 6 with a scale of 2 is drawn at 12 in the legend and stays 6 in
                // the plot.
                big.setSize(style.size() * item->marker_scale_);
                graph->setScatterStyle(big);
            } else {
                graph = nullptr;
            }
        }
        // Runs during unwinding too, so an exception while drawing does not leave the borrowed
        // text on the plottable.
        ~Lend() {
            p->setName(name);
            if (graph) graph->setScatterStyle(style);
        }
    };
    QString text_;
    double marker_scale_;
};

gui::FigureWindow* figure_of(QCPAxisRect* ax) {
    if (!ax || !ax->parentPlot()) return nullptr;
    return qobject_cast<gui::FigureWindow*>(ax->parentPlot()->window());
}

// With keys true the x values are returned, otherwise the y values, in the container's order.
std::vector<double> to_vector(const QCPDataContainer<QCPGraphData>& d, bool keys) {
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(d.size()));
    for (auto it = d.constBegin(); it != d.constEnd(); ++it)
        out.push_back(keys ? it->key : it->value);
    return out;
}

// Curve points are ordered by their parameter t, not by x, so the x values may run back and forth.
std::vector<double> to_vector(const QCPDataContainer<QCPCurveData>& d, bool keys) {
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(d.size()));
    for (auto it = d.constBegin(); it != d.constEnd(); ++it)
        out.push_back(keys ? it->key : it->value);
    return out;
}

// x and y of every line of `ax` (owned here; LineData refers to them).
struct LineValues {
    // The entries of lines refer to xs and ys. Moving the struct keeps those references valid, but
    // a copy would still refer to the source's vectors.
    std::vector<std::vector<double>> xs, ys;
    std::vector<LineData> lines;
};

LineValues collect(QCPAxisRect* ax) {
    LineValues v;
    for (QCPAbstractPlottable* p : lines_of(ax)) {
        if (auto* g = qobject_cast<QCPGraph*>(p)) {
            v.xs.push_back(to_vector(*g->data(), true));
            v.ys.push_back(to_vector(*g->data(), false));
        } else if (auto* c = qobject_cast<QCPCurve*>(p)) {
            v.xs.push_back(to_vector(*c->data(), true));
            v.ys.push_back(to_vector(*c->data(), false));
        }
    }
    // Done in a second pass, when xs and ys no longer grow and their elements stay where they are.
    for (std::size_t i = 0; i < v.xs.size(); ++i)
        v.lines.push_back({v.xs[i], v.ys[i]});
    return v;
}

// Bottom and left axes only, x first. Unlike lines_of(), this needs a non-null axes.
std::pair<Range, Range> current_limits(QCPAxisRect* ax) {
    const QCPRange x = ax->axis(QCPAxis::atBottom)->range();
    const QCPRange y = ax->axis(QCPAxis::atLeft)->range();
    return {{x.lower, x.upper}, {y.lower, y.upper}};
}

}  // namespace

// Clearing comes after the lookup by title, so a figure that was already open under this title
// starts empty again.
gui::FigureWindow* get_clean_figure(const QString& title, FigSize size, int dpi) {
    gui::FigureWindow* fig = gui::FigureWindow::figure(title, size, dpi);
    fig->clear();
    return fig;
}

// Graphs and curves count as lines; other plottables such as bars are left out. A null axes gives
// an empty list.
std::vector<QCPAbstractPlottable*> lines_of(QCPAxisRect* ax) {
    std::vector<QCPAbstractPlottable*> out;
    if (!ax) return out;
    for (QCPAbstractPlottable* p : ax->plottables())
        if (qobject_cast<QCPGraph*>(p) || qobject_cast<QCPCurve*>(p)) out.push_back(p);
    return out;
}

// Returns the new legend, or null if anything failed. The pointer is declared outside the try
// block so that the handler can remove a half-built legend.
QCPLegend* addLegend(QCPAxisRect* ax, double x_offset,
                     const std::optional<std::vector<QCPAbstractPlottable*>>& handles,
                     const std::optional<std::vector<QString>>& labels, const QString& loc,
                     const LegendOptions& kw_args) {
    QCPLegend* legend = nullptr;
    try {
        if (!ax || !ax->parentPlot()) throw std::invalid_argument("no axes");
        QCustomPlot* plot = ax->parentPlot();
        // Placing a legend outside, and finding the earlier one, is offered by FigureAxes only, so
        // a plain axis rect is refused.
        auto* axes = dynamic_cast<gui::FigureAxes*>(ax);
        if (!axes) throw std::invalid_argument("not the axes of a figure");

        // The legend of the current axes; its entries are those of that axes.
        QCPAxisRect* cur = ax;
        if (auto* fig = figure_of(ax); fig && fig->current_axes()) cur = fig->current_axes();
        // A legend placed on this axes before goes.
        if (QCPLegend* old = axes->placed_legend()) {
            // take() releases the legend from the layout without deleting it, which leaves the
            // delete below as the only one.
            if (old->layout()) old->layout()->take(old);
            delete old;
        }
        legend = new QCPLegend;
        // Must come before setLayer() and the entries: the legend learns its parent plot from the
        // layout, and looking up a layer by name needs that plot.
        ax->insetLayout()->addElement(legend, Qt::AlignLeft | Qt::AlignTop);
        legend->setLayer("legend");
        QFont f = plot->font();
        f.setPointSizeF(kw_args.fontsize.value_or(10.0));
        if (kw_args.font_family) f.setFamily(*kw_args.font_family);
        legend->setFont(f);
        legend->setSelectedFont(f);
        legend->setBorderPen(QPen(QColor(204, 204, 204)));
        // The markers of the entries scale; the icon grows to hold them.
        const double scale = kw_args.markerscale.value_or(1.0);
        double biggest = 0;
        // Tracks the largest scaled marker while adding, so that the icon size can be settled once
        // at the end.
        auto add = [&](QCPAbstractPlottable* p, const QString& text) {
            legend->addItem(new LabelledLegendItem(legend, p, text, scale));
            if (auto* g = qobject_cast<QCPGraph*>(p); g && !g->scatterStyle().isNone())
                biggest = std::max(biggest, g->scatterStyle().size() * scale);
        };
        // Labels pair with handles by index, and a null handle still uses up its index. With
        // handles a, null, c and labels "A", "B", a is shown as "A" and c under its own name.
        if (handles) {
            for (std::size_t i = 0; i < handles->size(); ++i) {
                QCPAbstractPlottable* p = (*handles)[i];
                if (!p) continue;
                add(p, labels && i < labels->size() ? (*labels)[i] : p->name());
            }
        } else {
            for (QCPAbstractPlottable* p : cur->plottables()) {
                // Unnamed plottables and those whose name starts with an underscore stay out of an
                // automatic legend; explicit handles are not filtered this way.
                if (p->name().isEmpty() || p->name().startsWith('_')) continue;
                add(p, p->name());
            }
        }
        const QSize icon = legend->iconSize();
        // The marker is rounded up and given 2 pixels to spare. Size 6 at scale 3 needs 20, so an
        // icon of 32 by 18 becomes 32 by 20; without markers the need is 2 and the icon usually
        // stays.
        const int need = static_cast<int>(std::ceil(biggest)) + 2;
        if (need > icon.height()) legend->setIconSize(std::max(icon.width(), need), need);
        legend->setVisible(true);
        // The axes narrows and places the legend at every layout, so it holds
        // from the first show on and through resizes.
        axes->set_outside_legend(legend, x_offset, loc);
    } catch (...) {
        console::print("making the legend failed");
        // The legend may fail before or after it entered the layout, so it is taken out only if it
        // is in one.
        if (legend && legend->layout()) legend->layout()->take(legend);
        delete legend;
        legend = nullptr;
    }
    // Redraw.
    if (ax && ax->parentPlot()) ax->parentPlot()->replot(QCustomPlot::rpQueuedReplot);
    return legend;
}

std::pair<Range, Range> get_data_extents_from_ax(QCPAxisRect* ax, bool include_zero_x,
                                                 bool include_zero_y) {
    // The vectors must live until data_extents() returns, because the lines passed to it only
    // refer to them. The axes must not be null.
    const LineValues v = collect(ax);
    return data_extents(v.lines, include_zero_x, include_zero_y, current_limits(ax));
}

std::pair<Range, Range> get_data_quantile_thresholds_from_ax(QCPAxisRect* ax,
                                                             double quantile_percent,
                                                             bool include_zero_x,
                                                             bool include_zero_y) {
    // Same collection as for the full extents, so both work on the same set of lines.
    const LineValues v = collect(ax);
    return data_quantile_thresholds(v.lines, quantile_percent, include_zero_x, include_zero_y,
                                    current_limits(ax));
}

// The notation is read from the present scale and ticker, so this has to be called before the axis
// gets its new ticker. A logarithmic scale takes precedence; a null axis or a ticker of another
// kind gives plain numbers.
QSharedPointer<ListTicker> ListTicker::for_axis(QCPAxis* axis, QVector<double> ticks) {
    gui::TickNotation n = gui::TickNotation::Plain;
    if (axis && axis->scaleType() == QCPAxis::stLogarithmic)
        n = gui::TickNotation::Log;
    else if (auto* t = axis ? dynamic_cast<gui::ScalarTicker*>(axis->ticker().data()) : nullptr)
        n = t->notation();
    return QSharedPointer<ListTicker>(new ListTicker(std::move(ticks), axis, n));
}

// Step and range are ignored: the list stays the same while zooming, and no further ticks are
// added.
QVector<double> ListTicker::createTickVector(double, const QCPRange&) {
    return ticks_;
}
// No minor ticks, so only the listed values are marked.
int ListTicker::getSubTickCount(double) {
    return 0;
}

// A fixed list is returned as it is, even where it lies outside the view. Otherwise the ticks are
// computed for the axis's present range, so callers set the range first.
std::vector<double> axis_ticks(QCPAxis* axis) {
    if (auto* list = dynamic_cast<ListTicker*>(axis->ticker().data()))
        return std::vector<double>(list->ticks().begin(), list->ticks().end());
    return gui::auto_ticks(axis, axis->range());
}

void format_ticks_and_lim(QCPAxis* axis, std::span<const double> ticks,
                          std::span<const double> lim) {
    if (!axis) return;
    // Fewer than two limits count as none. With neither ticks nor limits the axis is left as it
    // was.
    const bool has_lim = lim.size() >= 2;
    auto set_ticks = [axis](const std::vector<double>& t) {
        axis->setTicker(ListTicker::for_axis(axis, QVector<double>(t.begin(), t.end())));
        axis->setNumberFormat("g");
    };
    if (!ticks.empty()) {
        // Explicit ticks are used unchanged; limits given with them only set the range, at the
        // end.
        set_ticks(std::vector<double>(ticks.begin(), ticks.end()));
    } else if (has_lim) {
        // The range is set before axis_ticks() is asked. With limits 0 and 500, automatic ticks
        // are computed for that span and not for the old view, then adapted to the limits.
        axis->setRange(lim[0], lim[1]);
        set_ticks(get_ticks_for_custom_plotting({lim[0], lim[1]}, axis_ticks(axis)));
    }
    if (has_lim) axis->setRange(lim[0], lim[1]);
}

void format_x_ticks_and_lim(QCPAxisRect* ax, std::span<const double> ticks,
                            std::span<const double> lim) {
    if (ax) format_ticks_and_lim(ax->axis(QCPAxis::atBottom), ticks, lim);
}

void format_y_ticks_and_lim(QCPAxisRect* ax, std::span<const double> ticks,
                            std::span<const double> lim) {
    if (ax) format_ticks_and_lim(ax->axis(QCPAxis::atLeft), ticks, lim);
}

// A null figure is ignored. The catch is needed because an exception leaving a noexcept function
// would end the program.
void close_fig(gui::FigureWindow* figure) noexcept {
    try {
        if (!figure) return;
        figure->close();
    } catch (...) {
        // closing never fails towards the caller
    }
}

gui::FigureWindow* plot_parametric(std::span<const double> x, const std::string& x_label,
                                   std::span<const double> y, const std::string& y_label) {
    auto* fig = get_clean_figure(QString::fromStdString("Parametric plot: " + y_label));
    QCPAxisRect* ax = fig->add_axes();
    auto* g = new QCPGraph(ax->axis(QCPAxis::atBottom), ax->axis(QCPAxis::atLeft));
    // Surplus values of the longer input are dropped: 10 x values and 8 y values give 8 points.
    const std::size_t n = std::min(x.size(), y.size());
    // The true tells the graph that x is already ascending, so callers must pass it sorted.
    g->setData(QVector<double>(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n)),
               QVector<double>(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(n)), true);
    g->setPen(QPen(gui::to_qcolor(std::string("b")), 1.5));
    g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, gui::to_qcolor(std::string("b")),
                                       gui::to_qcolor(std::string("b")), 6));
    ax->axis(QCPAxis::atBottom)->setLabel(QString::fromStdString(x_label));
    ax->axis(QCPAxis::atLeft)->setLabel(QString::fromStdString(y_label));
    // Autoscaling needs the data in place, so it comes after setData() and before the drawing.
    fig->autoscale(ax);
    fig->draw();
    return fig;
}

}  // namespace vantorel::plot_routines
