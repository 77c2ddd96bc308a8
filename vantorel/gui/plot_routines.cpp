#include "vantorel/gui/plot_routines.h"

#include "vantorel/util/console.h"

#include <algorithm>
#include <stdexcept>

namespace vantorel::plot_routines {

namespace {

// A legend entry whose text may differ from its plottable's name. The icon is
// drawn by the plottable itself, which only the stock entry may ask for, so
// the entry lends the plottable its text while it is measured and drawn.
class LabelledLegendItem : public QCPPlottableLegendItem {
  public:
    LabelledLegendItem(QCPLegend* parent, QCPAbstractPlottable* plottable, QString text)
        : QCPPlottableLegendItem(parent, plottable), text_(std::move(text)) {}

  protected:
    void draw(QCPPainter* painter) override {
        QCPAbstractPlottable* p = mPlottable;
        const QString name = p->name();
        p->setName(text_);
        QCPPlottableLegendItem::draw(painter);
        p->setName(name);
    }
    QSize minimumOuterSizeHint() const override {
        QCPAbstractPlottable* p = mPlottable;
        const QString name = p->name();
        p->setName(text_);
        const QSize s = QCPPlottableLegendItem::minimumOuterSizeHint();
        p->setName(name);
        return s;
    }

  private:
    QString text_;
};

gui::FigureWindow* figure_of(QCPAxisRect* ax) {
    if (!ax || !ax->parentPlot()) return nullptr;
    return qobject_cast<gui::FigureWindow*>(ax->parentPlot()->window());
}

std::vector<double> to_vector(const QCPDataContainer<QCPGraphData>& d, bool keys) {
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(d.size()));
    for (auto it = d.constBegin(); it != d.constEnd(); ++it)
        out.push_back(keys ? it->key : it->value);
    return out;
}

std::vector<double> to_vector(const QCPDataContainer<QCPCurveData>& d, bool keys) {
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(d.size()));
    for (auto it = d.constBegin(); it != d.constEnd(); ++it)
        out.push_back(keys ? it->key : it->value);
    return out;
}

// x and y of every line of `ax` (owned here; LineData refers to them).
struct LineValues {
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
    for (std::size_t i = 0; i < v.xs.size(); ++i)
        v.lines.push_back({v.xs[i], v.ys[i]});
    return v;
}

std::pair<Range, Range> current_limits(QCPAxisRect* ax) {
    const QCPRange x = ax->axis(QCPAxis::atBottom)->range();
    const QCPRange y = ax->axis(QCPAxis::atLeft)->range();
    return {{x.lower, x.upper}, {y.lower, y.upper}};
}

}  // namespace

gui::FigureWindow* get_clean_figure(const QString& title, FigSize size, int dpi) {
    gui::FigureWindow* fig = gui::FigureWindow::figure(title, size, dpi);
    fig->clear();
    return fig;
}

std::vector<QCPAbstractPlottable*> lines_of(QCPAxisRect* ax) {
    std::vector<QCPAbstractPlottable*> out;
    if (!ax) return out;
    for (QCPAbstractPlottable* p : ax->plottables())
        if (qobject_cast<QCPGraph*>(p) || qobject_cast<QCPCurve*>(p)) out.push_back(p);
    return out;
}

QCPLegend* addLegend(QCPAxisRect* ax, double x_offset,
                     const std::optional<std::vector<QCPAbstractPlottable*>>& handles,
                     const std::optional<std::vector<QString>>& labels, const QString& loc,
                     const LegendOptions& kw_args) {
    QCPLegend* legend = nullptr;
    try {
        if (!ax || !ax->parentPlot()) throw std::invalid_argument("no axes");
        QCustomPlot* plot = ax->parentPlot();
        plot->replot(QCustomPlot::rpImmediateRefresh);  // lay out, to know the axes' size

        // Narrow the axes to 0.75 of its width; left edge, bottom, height stay.
        const QMargins m = ax->margins();
        ax->setAutoMargins(QCP::msLeft | QCP::msTop | QCP::msBottom);
        ax->setMargins(QMargins(m.left(), m.top(), m.right() + ax->rect().width() / 4, m.bottom()));
        plot->replot(QCustomPlot::rpImmediateRefresh);

        // The legend of the current axes.
        QCPAxisRect* cur = ax;
        if (auto* fig = figure_of(ax); fig && fig->current_axes()) cur = fig->current_axes();
        legend = new QCPLegend;
        cur->insetLayout()->addElement(legend, Qt::AlignLeft | Qt::AlignTop);
        legend->setLayer("legend");
        QFont f = plot->font();
        f.setPointSizeF(kw_args.fontsize.value_or(10.0));
        if (kw_args.font_family) f.setFamily(*kw_args.font_family);
        legend->setFont(f);
        legend->setSelectedFont(f);
        if (kw_args.markerscale) {
            const QSize s = legend->iconSize();
            legend->setIconSize(static_cast<int>(s.width() * *kw_args.markerscale),
                                static_cast<int>(s.height() * *kw_args.markerscale));
        }
        legend->setBorderPen(QPen(QColor(204, 204, 204)));
        if (handles) {
            for (std::size_t i = 0; i < handles->size(); ++i) {
                QCPAbstractPlottable* p = (*handles)[i];
                if (!p) continue;
                const QString text = labels && i < labels->size() ? (*labels)[i] : p->name();
                legend->addItem(new LabelledLegendItem(legend, p, text));
            }
        } else {
            for (QCPAbstractPlottable* p : cur->plottables()) {
                if (p->name().isEmpty() || p->name().startsWith('_')) continue;
                legend->addItem(new LabelledLegendItem(legend, p, p->name()));
            }
        }
        legend->setVisible(true);

        // Place the corner named by `loc` at the anchor point.
        const QSize hint = legend->minimumOuterSizeHint();
        const QRect r = cur->rect();
        const double wf = r.width() > 0 ? double(hint.width()) / r.width() : 0.0;
        const double hf = r.height() > 0 ? double(hint.height()) / r.height() : 0.0;
        const double anchor_x = 1.05 + x_offset, anchor_y = 0.5;  // y from the bottom
        double x0 = anchor_x, top = anchor_y + hf / 2;
        const QString l = loc.toLower();
        if (l.contains("right"))
            x0 = anchor_x - wf;
        else if (!l.contains("left"))
            x0 = anchor_x - wf / 2;
        if (l.contains("upper") || l == "best")
            top = anchor_y;
        else if (l.contains("lower"))
            top = anchor_y + hf;
        if (l == "best") x0 = anchor_x - wf;
        const int index = cur->insetLayout()->elementCount() - 1;
        cur->insetLayout()->setInsetPlacement(index, QCPLayoutInset::ipFree);
        cur->insetLayout()->setInsetRect(index, QRectF(x0, 1.0 - top, wf, hf));
    } catch (...) {
        console::print("making the legend failed");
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
    const LineValues v = collect(ax);
    return data_extents(v.lines, include_zero_x, include_zero_y, current_limits(ax));
}

std::pair<Range, Range> get_data_quantile_thresholds_from_ax(QCPAxisRect* ax,
                                                             double quantile_percent,
                                                             bool include_zero_x,
                                                             bool include_zero_y) {
    const LineValues v = collect(ax);
    return data_quantile_thresholds(v.lines, quantile_percent, include_zero_x, include_zero_y,
                                    current_limits(ax));
}

QVector<double> ListTicker::createTickVector(double, const QCPRange&) {
    return ticks_;
}
int ListTicker::getSubTickCount(double) {
    return 0;
}

std::vector<double> axis_ticks(QCPAxis* axis) {
    if (auto* list = dynamic_cast<ListTicker*>(axis->ticker().data()))
        return std::vector<double>(list->ticks().begin(), list->ticks().end());
    return gui::auto_ticks(axis, axis->range());
}

void format_ticks_and_lim(QCPAxis* axis, std::span<const double> ticks,
                          std::span<const double> lim) {
    if (!axis) return;
    const bool has_lim = lim.size() >= 2;
    auto set_ticks = [axis](const std::vector<double>& t) {
        axis->setTicker(
            QSharedPointer<QCPAxisTicker>(new ListTicker(QVector<double>(t.begin(), t.end()))));
    };
    if (!ticks.empty()) {
        set_ticks(std::vector<double>(ticks.begin(), ticks.end()));
    } else if (has_lim) {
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
    const std::size_t n = std::min(x.size(), y.size());
    g->setData(QVector<double>(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n)),
               QVector<double>(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(n)), true);
    g->setPen(QPen(gui::to_qcolor(std::string("b")), 1.5));
    g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, gui::to_qcolor(std::string("b")),
                                       gui::to_qcolor(std::string("b")), 6));
    ax->axis(QCPAxis::atBottom)->setLabel(QString::fromStdString(x_label));
    ax->axis(QCPAxis::atLeft)->setLabel(QString::fromStdString(y_label));
    fig->autoscale(ax);
    fig->draw();
    return fig;
}

}  // namespace vantorel::plot_routines
