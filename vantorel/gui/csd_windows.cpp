#include "vantorel/gui/csd_windows.h"

#include "vantorel/data_keys.h"
#include "vantorel/gui/plot_routines.h"
#include "vantorel/gui/range_windows.h"
#include "vantorel/gui/record_views.h"
#include "vantorel/util/console.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pynum.h"
#include "vantorel/util/util_math.h"

#include <QPointer>

#include <tbb/parallel_for.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>

namespace vantorel::plot_routines {

using gui::FigureWindow;
using gui::PlotEvent;

namespace {

const char* kGid = "vt_gid";

// The result of f(i) for i in [0, n), on the pool's threads when there are
// several; an exception is kept with its index, for the caller to raise where
// the one-by-one loop would have raised it.
template <class T>
struct Built {
    T value{};
    std::exception_ptr error;
    const T& get() const {
        if (error) std::rethrow_exception(error);
        return value;
    }
};
template <class T, class F>
std::vector<Built<T>> build_each(std::size_t n, F f) {
    std::vector<Built<T>> out(n);
    auto one = [&](std::size_t i) {
        try {
            out[i].value = f(i);
        } catch (...) {
            out[i].error = std::current_exception();
        }
    };
    if (n < 2) {
        for (std::size_t i = 0; i < n; ++i)
            one(i);
    } else {
        tbb::parallel_for(std::size_t{0}, n, one);
    }
    return out;
}

// The handlers of the last drawing of each window, dropped at the next one.
std::map<FigureWindow*, std::vector<gui::EventConnection>>& window_handlers() {
    static std::map<FigureWindow*, std::vector<gui::EventConnection>> m;
    return m;
}

void drop_handlers(FigureWindow* fig) {
    window_handlers().erase(fig);
}

void keep_handler(FigureWindow* fig, gui::EventConnection c) {
    auto& m = window_handlers();
    if (!m.count(fig))
        QObject::connect(fig, &QObject::destroyed, [fig] { window_handlers().erase(fig); });
    m[fig].push_back(std::move(c));
}

double edge_derivative(double h0, double h1, double m0, double m1) {
    double d = ((2 * h0 + h1) * m0 - h0 * m1) / (h0 + h1);
    auto sgn = [](double v) { return (v > 0) - (v < 0); };
    if (sgn(d) != sgn(m0))
        d = 0;
    else if (sgn(m0) != sgn(m1) && std::abs(d) > 3 * std::abs(m0))
        d = 3 * m0;
    return d;
}

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// Plot-library markup to plain text.
QString plain(const std::string& s) {
    QString t = qs(s);
    t.replace("$^{3}$", QString::fromUtf8("\u00b3"));
    return t;
}

QCPAxis* xaxis(QCPAxisRect* ax) {
    return ax->axis(QCPAxis::atBottom);
}
QCPAxis* yaxis(QCPAxisRect* ax) {
    return ax->axis(QCPAxis::atLeft);
}

void sci_y(QCPAxisRect* ax) {
    yaxis(ax)->setNumberFormat("eb");
    yaxis(ax)->setNumberPrecision(1);
}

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
    QObject::connect(xaxis(ax), qOverload<const QCPRange&>(&QCPAxis::rangeChanged),
                     ax->axis(QCPAxis::atTop), qOverload<const QCPRange&>(&QCPAxis::setRange));
    QObject::connect(yaxis(ax), qOverload<const QCPRange&>(&QCPAxis::rangeChanged),
                     ax->axis(QCPAxis::atRight), qOverload<const QCPRange&>(&QCPAxis::setRange));
}

void set_log(QCPAxis* a) {
    a->setScaleType(QCPAxis::stLogarithmic);
    a->setTicker(QSharedPointer<QCPAxisTickerLog>(new QCPAxisTickerLog));
}

// Log ticks at every 1..9 x 10^k of the range, each labelled.
class WholeNumberLogTicker : public QCPAxisTickerLog {
  protected:
    QVector<double> createTickVector(double, const QCPRange& range) override {
        QVector<double> ticks;
        const double lo = range.lower > 0 ? range.lower : range.upper * 1e-3;
        if (!(range.upper > 0) || !(lo > 0)) return ticks;
        const int k0 = static_cast<int>(std::floor(std::log10(lo)));
        const int k1 = static_cast<int>(std::ceil(std::log10(range.upper)));
        for (int k = k0; k <= k1 && k - k0 < 40; ++k)
            for (int m = 1; m <= 9; ++m)
                ticks << m * std::pow(10.0, k);
        return ticks;
    }
    int getSubTickCount(double) override { return 0; }
};

// A log scale whose ticks between the decades are labelled as whole numbers.
void set_log_whole_numbers(QCPAxis* a) {
    a->setScaleType(QCPAxis::stLogarithmic);
    if (!qSharedPointerDynamicCast<ListTicker>(a->ticker()))
        a->setTicker(QSharedPointer<QCPAxisTicker>(new WholeNumberLogTicker));
    a->setNumberFormat("f");
    a->setNumberPrecision(0);
}

void set_plot_entries(const DataPtr& dd, const std::shared_ptr<VantorelHist>& h, QCPAxisRect* ax,
                      const QColor& c) {
    gui::RecordView& view = gui::record_views().of(dd);
    view.pkhist = h;
    view.histAx = ax;
    view.plotColor = c;
}

std::string strip_leading_underscores(std::string s) {
    const auto k = s.find_first_not_of('_');
    return k == std::string::npos ? std::string() : s.substr(k);
}

std::string statsfname_of(const VantorelData& dd) {
    return dd.contains(keys::statsfname) ? dd.text(keys::statsfname) : std::string();
}

// Hover labels of the overlay curves.
void subscribe_hover(FigureWindow* fig, QCPAxisRect* ax, QCPItemText* hover) {
    QPointer<QCPItemText> text(hover);
    QPointer<QCPAxisRect> axes(ax);
    keep_handler(fig, fig->subscribe(PlotEvent::Type::Motion, [text, axes](const PlotEvent& e) {
        if (!text || !axes || e.inaxes != axes.data() || !e.has_data()) return;
        bool found = false;
        for (QCPGraph* g : axes->graphs()) {
            if (FigureWindow::hit_test(g, e.pos, 5)) {
                found = true;
                const QString gid = g->property(kGid).toString();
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

QCPItemText* make_hover_text(QCPAxisRect* ax) {
    auto* t = new QCPItemText(ax->parentPlot());
    t->setClipAxisRect(ax);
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

void finish_legend(FigureWindow* fig, QCPAxisRect* ax, bool show, int position_mode) {
    if (!show) return;
    if (position_mode == 0) {
        // A legend inside the axes (the plot's own legend went with the axes
        // that a cleared figure dropped), above everything else.
        QCPLegend* legend = nullptr;
        for (int i = 0; i < ax->insetLayout()->elementCount(); ++i)
            if (auto* l = qobject_cast<QCPLegend*>(ax->insetLayout()->elementAt(i))) legend = l;
        if (!legend) {
            legend = new QCPLegend;
            ax->insetLayout()->addElement(legend, Qt::AlignRight | Qt::AlignTop);
        }
        if (ax->parentPlot()->layer("legend")) legend->setLayer("legend");
        legend->clearItems();
        for (QCPAbstractPlottable* pl : ax->plottables())
            if (!pl->name().isEmpty() && !pl->name().startsWith("_")) pl->addToLegend(legend);
        legend->setVisible(true);
    } else {
        // The legend is placed from the laid-out axes' size; the layout passes
        // need not paint the curves, so their layers stay hidden meanwhile.
        struct HiddenLayers {
            std::vector<QCPLayer*> layers;
            ~HiddenLayers() {
                for (QCPLayer* l : layers)
                    l->setVisible(true);
            }
        } hidden;
        for (QCPAbstractPlottable* pl : ax->plottables()) {
            QCPLayer* l = pl->layer();
            if (!l || !l->visible() || l->name() == "legend") continue;
            if (std::find(hidden.layers.begin(), hidden.layers.end(), l) != hidden.layers.end())
                continue;
            l->setVisible(false);
            hidden.layers.push_back(l);
        }
        fig->draw_now();
        addLegend(ax);
    }
}

}  // namespace

std::vector<double> pchip_interpolate(std::span<const double> x, std::span<const double> y,
                                      std::span<const double> xnew) {
    const std::size_t n = x.size();
    std::vector<double> out(xnew.size(), std::nan(""));
    if (n < 2) return out;
    std::vector<double> h(n - 1), m(n - 1), d(n, 0.0);
    for (std::size_t k = 0; k + 1 < n; ++k) {
        h[k] = x[k + 1] - x[k];
        m[k] = (y[k + 1] - y[k]) / h[k];
    }
    if (n == 2) {
        d[0] = d[1] = m[0];
    } else {
        for (std::size_t k = 1; k + 1 < n; ++k) {
            if (m[k - 1] * m[k] <= 0) {
                d[k] = 0;
            } else {
                const double w1 = 2 * h[k] + h[k - 1], w2 = h[k] + 2 * h[k - 1];
                d[k] = (w1 + w2) / (w1 / m[k - 1] + w2 / m[k]);
            }
        }
        d[0] = edge_derivative(h[0], h[1], m[0], m[1]);
        d[n - 1] = edge_derivative(h[n - 2], h[n - 3], m[n - 2], m[n - 3]);
    }
    for (std::size_t i = 0; i < xnew.size(); ++i) {
        const double v = xnew[i];
        std::size_t k =
            static_cast<std::size_t>(std::upper_bound(x.begin(), x.end(), v) - x.begin());
        k = k == 0 ? 0 : std::min(k - 1, n - 2);
        const double t = (v - x[k]) / h[k];
        const double t2 = t * t, t3 = t2 * t;
        out[i] = (2 * t3 - 3 * t2 + 1) * y[k] + (t3 - 2 * t2 + t) * h[k] * d[k] +
                 (-2 * t3 + 3 * t2) * y[k + 1] + (t3 - t2) * h[k] * d[k + 1];
    }
    return out;
}

void set_axes_title(QCPAxisRect* ax, const QString& title) {
    QCustomPlot* p = ax->parentPlot();
    auto* grid = p->plotLayout();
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
    grid->insertRow(row);
    auto* t = new QCPTextElement(p, title);
    t->setProperty("title_of", QVariant::fromValue(static_cast<void*>(ax)));
    grid->addElement(row, col, t);
}

QString axes_title(QCPAxisRect* ax) {
    auto* grid = ax->parentPlot()->plotLayout();
    for (int i = 0; i < grid->elementCount(); ++i)
        if (auto* t = qobject_cast<QCPTextElement*>(grid->elementAt(i));
            t && t->property("title_of").value<void*>() == ax)
            return t->text();
    return {};
}

QuickPlotResult quickPlotCSD(const VantorelHist& hist, FigureWindow* fig, QCPAxisRect* ax,
                             const QuickPlotOptions& o) {
    if (!ax) {
        fig = get_clean_figure("quickplotCSD");
        ax = fig->add_axes();
        set_axes_title(ax, "Quick Plot of CSD");
        xaxis(ax)->setLabel("Particle Diameter (nm)");
        yaxis(ax)->setLabel(plain(vt_hist::get_ylabel_str(o.absolute, o.vnorm, o.scatter)));
    }
    if (!fig) fig = gui::figure_of_axes(ax);
    QuickPlotResult res;
    res.color = o.color ? *o.color : (fig ? fig->next_color(ax) : QColor(Qt::blue));

    const auto t = hist.return_transformed_CSD_values(o.vnorm, o.absolute, o.scatter);
    const std::size_t nb = hist.nbins();
    const std::size_t first = hist.get_first_nonzero_bin();
    std::size_t end = std::min(hist.get_last_nonzero_bin(), nb);
    if (o.scatter) end = std::min(end + 2, nb);
    const bool logy = o.logy && !o.scatter;
    std::vector<double> x, y;
    vt_hist::ErrArray err;
    for (std::size_t i = first; i < end; ++i) {
        x.push_back(t.x[i]);
        y.push_back(t.y[i]);
        err.push_back(t.err[i]);
    }
    std::vector<double> xx, yy;
    if (x.size() >= 2) {
        xx = pynum::linspace(x.front(), x.back(), 10 * x.size() + 1);
        yy = pchip_interpolate(x, y, xx);
    } else {
        xx = x;
        yy = y;
    }
    std::vector<double> ym = y;
    if (logy) {
        if (x.size() >= 2) yy = util_math::non_positive_and_isolated_ranges_to_nan(xx, yy, x, y);
        ym = util_math::zero_and_negative_to_nan(y);
        yy = util_math::zero_and_negative_to_nan(yy);
        set_log(yaxis(ax));
    }
    auto make_graph = [&]() {
        auto* g = new QCPGraph(xaxis(ax), yaxis(ax));
        g->setProperty(kGid, o.gid);
        return g;
    };
    QCPGraph* data_graph = nullptr;
    if (o.absolute) {
        QVector<double> sx, sy;
        for (std::size_t i = first; i < end; ++i) {
            sx << hist.binEdges[i] << hist.binEdges[i + 1];
            const double v = logy && !(t.y[i] > 0) ? std::nan("") : t.y[i];
            sy << v << v;
        }
        res.line = make_graph();
        res.line->setData(sx, sy, true);
    } else {
        if (o.show_markers) {
            res.markers = make_graph();
            res.markers->setName("_x");
            res.markers->setLineStyle(QCPGraph::lsNone);
            res.markers->setScatterStyle(
                QCPScatterStyle(QCPScatterStyle::ssCircle, Qt::NoPen, QBrush(res.color), 6));
            res.markers->setData(QVector<double>(x.begin(), x.end()),
                                 QVector<double>(ym.begin(), ym.end()), true);
            data_graph = res.markers;
        }
        res.line = make_graph();
        res.line->setData(QVector<double>(xx.begin(), xx.end()),
                          QVector<double>(yy.begin(), yy.end()), true);
    }
    QPen pen(res.color);
    pen.setWidthF(o.linewidth);
    res.line->setPen(pen);
    res.line->setName(o.label);
    if (o.show_vertical_err_bars && !x.empty()) {
        if (!data_graph) {
            data_graph = make_graph();
            data_graph->setName("_err");
            data_graph->setLineStyle(QCPGraph::lsNone);
            data_graph->setData(QVector<double>(x.begin(), x.end()),
                                QVector<double>(y.begin(), y.end()), true);
            data_graph->setProperty(kGid, QString());
        }
        res.err_bars = new QCPErrorBars(xaxis(ax), yaxis(ax));
        res.err_bars->setDataPlottable(data_graph);
        QVector<double> lo, hi;
        for (const auto& e : err) {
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

void add_auto_lod_to_axes(QCPAxisRect* ax, std::optional<double> lod,
                          const std::string& x_units_str, const std::string& col, bool annotate,
                          bool horizontal_line) {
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
    const std::string value = pyformat::format("0.1f", v) + " " + x_units_str;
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

std::pair<int, int> screen_xy_from_figure_xy(FigureWindow* fig, double x, double y) {
    const QRect g = fig->geometry();
    return {static_cast<int>(g.x() + x), static_cast<int>(g.y() + (g.height() - y))};
}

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
    QString title;
    bool whole_number_log_x = false;  // log x labelled at 1..9 x 10^k as "%.0f"
    bool y_headroom_after_legend = true;
};

std::optional<CsdPlotResult> draw_csd_window(const DataPtr& data,
                                             const std::vector<DataPtr>& data_list,
                                             const CsdGeneralArgs& a, const WindowVariant& v) {
    // Limit-of-detection channel.
    std::size_t lod_ch = 0;
    if (a.x_attr != "pk_arbdia")
        for (char c : a.x_attr)
            if (c >= '1' && c <= '3') {
                lod_ch = static_cast<std::size_t>(c - '0');
                break;
            }
    if (!data || data->is_raw() || data_list.empty()) return std::nullopt;

    bool vnorm = false, abs_units = false, show_legend = true, err_bars = false, markers = true;
    int legend_pos = 1;
    bool logx = false, logy = false;
    std::vector<std::string> labels(data_list.size());
    std::vector<std::string> colors = named_colors::get_default_color_list();
    std::vector<double> edges, xlim, xticks, ylim, yticks;
    std::string title;
    if (auto* c = a.custom_csd_parameters) {
        c->get_updated_values_from_GUI();
        gui::set_default_font_size(c->font_size);
        vnorm = c->number_volume_mode == 1;
        abs_units = c->concentration_units_mode == 1;
        labels = c->make_label_list(data_list.size());
        show_legend = c->show_legend;
        legend_pos = c->legend_position_mode;
        err_bars = c->show_err_bars;
        markers = c->show_markers;
        edges = c->get_custom_bin_edges(a.x_attr, a.mesf);
        logx = c->logX;
        logy = c->logY;
        colors = c->colorList;
        title = c->title_string;
        xlim = c->xlim;
        xticks = c->xticks;
        ylim = c->ylim;
        yticks = c->yticks;
    } else {
        const CustomCSDParameters defaults;
        show_legend = defaults.show_legend;
        err_bars = defaults.show_err_bars;
        markers = defaults.show_markers;
        edges = vt_hist::get_bin_edges(2.0, std::nullopt, a.x_attr, a.mesf);
        logx = logy = a.x_attr.find("size") != std::string::npos;
        title = make_CSD_plot_titlestr(data.get(), a.plot_mode, a.bkd_subtract);
    }
    if (colors.empty()) colors = named_colors::get_default_color_list();
    if (a.log_y_override) logy = true;
    if (a.title_override) title = *a.title_override;
    const std::string unit_text = vnorm ? "nm$^{3}$/mL" : "/mL";

    FigureWindow* fig = get_clean_figure(v.title, DEFAULT_FIG_SIZE, DEFAULT_DPI);
    drop_handlers(fig);
    QCPAxisRect* ax = fig->add_axes();
    sci_y(ax);
    ticks_inward_all_sides(ax);
    QCPItemText* hover = make_hover_text(ax);

    QuickPlotOptions q;
    q.linewidth = 2;
    q.vnorm = vnorm;
    q.absolute = abs_units;
    q.logy = logy;
    q.show_vertical_err_bars = err_bars;
    q.show_markers = markers;
    q.scatter = a.scatter;

    CsdOptions co;
    co.bin_edges = edges;
    co.x_attr = a.x_attr;
    co.mesf = a.mesf;
    co.apply_fl_compensation = a.apply_fl_compensation;
    co.apply_elec_compensation = a.apply_elec_compensation;
    // No shared state: the records' CSDs are built on several threads.
    auto csd_of = [&co](const VantorelData& dd,
                        std::string_view list) -> std::shared_ptr<VantorelHist> {
        CsdOptions o = co;
        o.pk_key = std::string(list);
        auto h = get_csd_general(dd, o);
        return h ? std::make_shared<VantorelHist>(std::move(*h)) : nullptr;
    };
    auto csd_or_difference = [&](const VantorelData& dd) -> std::shared_ptr<VantorelHist> {
        auto pos = csd_of(dd, keys::filteredPeaks);
        if (!pos || !a.bkd_subtract) return pos;
        auto neg = csd_of(dd, keys::filteredNegPeaks);
        if (!neg) return pos;
        return std::make_shared<VantorelHist>(vt_hist::subtractCSD(*pos, *neg));
    };
    auto total_label = [&](const VantorelHist& h) {
        const auto i = h.integrateCSD({h.xGrid.front(), h.xGrid.back()});
        std::string s =
            "Total Concentration:\n" + pyformat::format("0.1E", i.value) + " " + unit_text;
        if (i.count) s += "\nN = " + std::to_string(*i.count);
        return plain(s);
    };
    auto thresholds = [&](const VantorelData* active, int mode) {
        return mode == 0 ? active->get_scaled_baseline_noise_thresholds(0, a.mesf)
                         : util_data::get_baseline_thresholds_from_data_list(active, data_list, 2,
                                                                             0, a.mesf);
    };
    const std::string lod_units = lod_ch == 0 ? "nm" : (a.mesf ? "ERF" : "V");

    CsdPlotResult res;
    res.fig = fig;
    res.ax = ax;
    if (a.plot_mode == 0) {
        auto pos = csd_of(*data, keys::filteredPeaks);
        if (!pos) return std::nullopt;
        if (a.bkd_subtract) {
            auto neg = csd_of(*data, keys::filteredNegPeaks);
            auto diff = std::make_shared<VantorelHist>(vt_hist::subtractCSD(*pos, *neg));
            q.label = qs(labels[0] + ", CSD");
            quickPlotCSD(*pos, fig, ax, q);
            q.label = qs(labels[0] + ", Background");
            quickPlotCSD(*neg, fig, ax, q);
            q.label = qs(labels[0] + ", CSD - Background");
            res.color = quickPlotCSD(*diff, fig, ax, q).color;
            res.csd = diff;
        } else {
            q.label = labels[0].empty() ? total_label(*pos) : qs(labels[0]);
            res.color = quickPlotCSD(*pos, fig, ax, q).color;
            res.csd = pos;
        }
        set_plot_entries(data, res.csd, ax, res.color);
        if (a.show_auto_LOD) {
            auto th = thresholds(data.get(), 0);
            add_auto_lod_to_axes(ax, th ? std::optional<double>((*th)[lod_ch]) : std::nullopt,
                                 lod_units, "grey", true);
        }
    } else if (a.plot_mode == 1) {
        subscribe_hover(fig, ax, hover);
        if (a.enable_context_actions && a.on_right_button_press_callback) {
            QPointer<QCPAxisRect> axes(ax);
            const std::size_t n_list = data_list.size();
            auto cb = a.on_right_button_press_callback;
            keep_handler(fig, fig->subscribe(PlotEvent::Type::ButtonPress, [=](const PlotEvent& e) {
                if (!axes || e.inaxes != axes.data() || e.button != 3 || e.dblclick) return;
                if (e.figure->toolbar()->mode() != gui::NavMode::None || n_list <= 1) return;
                const auto graphs = axes->graphs();
                for (auto it = graphs.rbegin(); it != graphs.rend(); ++it) {
                    const QString gid = (*it)->property(kGid).toString();
                    if (gid.isEmpty() || !FigureWindow::hit_test(*it, e.pos, 5)) continue;
                    const std::string fname = gid.toStdString();
                    const std::string num =
                        fname.size() >= 12 ? fname.substr(fname.size() - 12, 4) : std::string();
                    const double fig_y = e.figure->canvas()->height() - e.pos.y();
                    const auto [sx, sy] = screen_xy_from_figure_xy(e.figure, e.pos.x(), fig_y);
                    cb(sx, sy, qs("Remove " + num), fname);
                    return;
                }
            }));
        }
        const auto built =
            build_each<std::shared_ptr<VantorelHist>>(data_list.size(), [&](std::size_t i) {
                const auto& dd = data_list[i];
                return dd && dd->contains(keys::pks) ? csd_or_difference(*dd) : nullptr;
            });
        for (std::size_t i = 0; i < data_list.size(); ++i) {
            const auto& dd = data_list[i];
            if (!dd || !dd->contains(keys::pks)) continue;
            auto h = built[i].get();
            if (!h) continue;
            const std::string lab =
                strip_leading_underscores(labels[i].empty() ? statsfname_of(*dd) : labels[i]);
            q.label = qs(lab);
            q.gid = qs(lab);
            q.color = gui::to_qcolor(colors[i % colors.size()]);
            res.color = quickPlotCSD(*h, fig, ax, q).color;
            res.csd = h;
            set_plot_entries(dd, h, ax, res.color);
            if (a.show_auto_LOD) {
                auto th = dd->get_scaled_baseline_noise_thresholds(0, a.mesf);
                add_auto_lod_to_axes(ax, th ? std::optional<double>((*th)[lod_ch]) : std::nullopt,
                                     lod_units, res.color.name().toStdString(), false);
            }
        }
        q.gid.clear();
        if (!res.csd) return std::nullopt;
    } else {
        const auto built =
            build_each<std::shared_ptr<VantorelHist>>(data_list.size(), [&](std::size_t i) {
                const auto& dd = data_list[i];
                return dd && dd->contains(keys::pks) ? csd_or_difference(*dd) : nullptr;
            });
        std::vector<std::shared_ptr<VantorelHist>> parts;
        for (const auto& b : built)
            if (auto h = b.get()) parts.push_back(h);
        if (parts.empty()) return std::nullopt;
        std::vector<const VantorelHist*> ptrs;
        for (const auto& p : parts)
            ptrs.push_back(p.get());
        auto sum = std::make_shared<VantorelHist>(vt_hist::addCSD(ptrs));
        q.label = labels[0].empty() ? total_label(*sum) : qs(labels[0]);
        q.color = gui::to_qcolor(colors[0]);
        res.color = quickPlotCSD(*sum, fig, ax, q).color;
        res.csd = sum;
        if (a.show_auto_LOD) {
            auto th = thresholds(data_list.front().get(), 2);
            if (th) add_auto_lod_to_axes(ax, (*th)[lod_ch], lod_units, "grey", true);
        }
    }

    // Finish.
    set_axes_title(ax, qs(title));
    fig->autoscale(ax);
    format_x_ticks_and_lim(ax, xticks, xlim);
    xaxis(ax)->setLabel(qs(a.x_label + a.x_units_str));
    if (logx) {
        if (v.whole_number_log_x)
            set_log_whole_numbers(xaxis(ax));
        else
            set_log(xaxis(ax));
    }
    format_y_ticks_and_lim(ax, yticks, ylim);
    yaxis(ax)->setLabel(plain(vt_hist::get_ylabel_str(abs_units, vnorm, a.scatter)));
    if (logy) {
        try {
            set_log(yaxis(ax));
        } catch (...) {
            console::print("Could not set Log Y axis scale");
        }
    }
    finish_legend(fig, ax, show_legend, legend_pos);
    if (v.y_headroom_after_legend && ylim.size() == 2)
        yaxis(ax)->setRange(0, ylim[0] + 1.5 * (ylim[1] - ylim[0]));
    fig->draw();
    FigureWindow::bring_to_front(fig->title());
    return res;
}

}  // namespace

std::optional<CsdPlotResult> plot_csd_general_x(const DataPtr& data,
                                                const std::vector<DataPtr>& data_list,
                                                const CsdGeneralArgs& args) {
    return draw_csd_window(data, data_list, args, WindowVariant{qs("CSD - " + args.x_attr)});
}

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

std::optional<LiveCsdResult> plot_live_diff_csd(const std::vector<DataPtr>& data_list,
                                                const LiveCsdArgs& a) {
    if (data_list.empty()) return std::nullopt;
    FigureWindow* fig = a.fig;
    QCPAxisRect* ax = a.ax;
    std::optional<QCPRange> zoom_x, zoom_y;
    if (!fig || !FigureWindow::find(fig->title()) || !ax) {
        fig = FigureWindow::figure("Live Results", LIVE_CSD_FIG_SIZE, DEFAULT_DPI);
    } else {
        zoom_x = xaxis(ax)->range();
        zoom_y = yaxis(ax)->range();
    }
    drop_handlers(fig);
    fig->clear();
    ax = fig->add_axes();
    sci_y(ax);

    const auto edges = vt_hist::get_bin_edges(2.0, std::nullopt, a.x_attr, a.mesf);
    CsdOptions co;
    co.bin_edges = edges;
    co.pk_key = std::string(keys::filteredPeaks);
    co.x_attr = a.x_attr;
    co.mesf = a.mesf;
    co.apply_fl_compensation = a.apply_fl_compensation;
    co.apply_elec_compensation = a.apply_elec_compensation;
    // Per record: all particles and the three FL-positive CSDs.
    // The event values of each record are read once for its four CSDs.
    const std::array<std::optional<TempFilter>, 4> filters{
        std::nullopt, a.fl_filter_pars[0], a.fl_filter_pars[1], a.fl_filter_pars[2]};
    using Four = std::array<std::shared_ptr<VantorelHist>, 4>;
    const auto built = build_each<Four>(data_list.size(), [&](std::size_t i) {
        Four four;
        const auto& dd = data_list[i];
        if (!dd || !dd->contains(keys::pks)) return four;
        auto hs = get_csd_general_filtered(*dd, co, filters);
        for (std::size_t c = 0; c < 4; ++c)
            if (hs[c]) four[c] = std::make_shared<VantorelHist>(std::move(*hs[c]));
        return four;
    });
    std::vector<Four> per;
    std::vector<const VantorelData*> recs;
    for (std::size_t i = 0; i < data_list.size(); ++i) {
        const Four& four = built[i].get();
        if (!four[0]) continue;
        per.push_back(four);
        recs.push_back(data_list[i].get());
    }
    if (per.empty()) return std::nullopt;
    const auto combined = build_each<std::shared_ptr<VantorelHist>>(4, [&](std::size_t c) {
        std::vector<const VantorelHist*> ptrs;
        for (const auto& f : per)
            if (f[c]) ptrs.push_back(f[c].get());
        return ptrs.empty() ? nullptr : std::make_shared<VantorelHist>(vt_hist::addCSD(ptrs));
    });
    std::array<std::shared_ptr<VantorelHist>, 4> comb;
    for (std::size_t c = 0; c < 4; ++c)
        comb[c] = combined[c].get();
    const std::array<bool, 4> shown{true, a.fl[0], a.fl[1], a.fl[2]};
    static const std::array<std::array<const char*, 2>, 4> history_colors{
        {{"steelblue", "lightsteelblue"},
         {"darkolivegreen", "mediumseagreen"},
         {"gold", "khaki"},
         {"lightcoral", "lightcoral"}}};
    QuickPlotOptions q;
    q.logy = a.logy;
    if (a.show_history)
        for (std::size_t r = 0; r < per.size(); ++r) {
            const bool last = r + 1 == per.size();
            for (std::size_t c = 0; c < 4; ++c) {
                if (!shown[c] || !per[r][c]) continue;
                q.color = gui::to_qcolor(std::string(history_colors[c][last ? 0 : 1]));
                q.linewidth = last ? 2 : 1;
                q.show_vertical_err_bars = last;
                q.show_markers = false;
                quickPlotCSD(*per[r][c], fig, ax, q);
            }
        }
    const auto colors = get_channel_plot_colors(recs.front(), {});
    QColor last_color;
    q.linewidth = 2;
    q.show_vertical_err_bars = false;
    q.show_markers = true;
    for (std::size_t c = 0; c < 4; ++c) {
        if (!shown[c] || !comb[c]) continue;
        q.color = gui::to_qcolor(colors[std::min(c, colors.size() - 1)]);
        last_color = quickPlotCSD(*comb[c], fig, ax, q).color;
    }
    if (a.show_auto_lod) {
        auto th = util_data::get_baseline_thresholds_from_data_list(recs.front(), data_list, 2, 0,
                                                                    a.mesf);
        if (th) add_auto_lod_to_axes(ax, (*th)[0], "nm", "grey", true);
    }
    // Title.
    std::vector<long long> numbers;
    for (const VantorelData* r : recs) {
        const std::string name = statsfname_of(*r);
        std::vector<std::string> parts;
        std::size_t start = 0, k;
        while ((k = name.find('_', start)) != std::string::npos) {
            parts.push_back(name.substr(start, k - start));
            start = k + 1;
        }
        parts.push_back(name.substr(start));
        if (parts.size() >= 2) {
            try {
                numbers.push_back(std::stoll(parts[parts.size() - 2]));
            } catch (...) {
                // a name without number is left out of the range
            }
        }
    }
    std::string title;
    if (recs.front()->contains(keys::sampleDescription)) {
        std::string d = recs.front()->text(keys::sampleDescription);
        if (!d.empty()) {
            if (d.size() > 75) d = d.substr(0, 75) + "...";
            title = d + ": \n";
        }
    }
    const long long lo_n = numbers.empty() ? 0 : *std::min_element(numbers.begin(), numbers.end());
    const long long hi_n = numbers.empty() ? 0 : *std::max_element(numbers.begin(), numbers.end());
    title += fmt::format("Particle Size Distribution - (Acquisitions {:d} - {:d}, {:d} total)",
                         lo_n, hi_n, recs.size());
    set_axes_title(ax, qs(title));
    xaxis(ax)->setLabel(qs(a.x_label));
    yaxis(ax)->setLabel("Concentration (Particles/mL/nm)");

    fig->autoscale(ax);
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
    res.csd = comb[0];
    res.color = last_color;
    res.int_xrange = a.int_xrange ? *a.int_xrange : std::pair{home_x.lower, home_x.upper};

    // Visible bins of the all-particles CSD.
    const auto& xg = comb[0]->xGrid;
    const auto& cv = comb[0]->CSD;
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
        if (cv[i] > 0) miny = std::min(miny, cv[i]);
    }
    if (!std::isfinite(miny) || !std::isfinite(maxy)) {
        console::print("AA: Real-time CSD: Couldn't get miny and maxy");
        fig->draw();
        return res;
    }
    if (a.logy) {
        miny /= 2;
        maxy = std::pow(10.0, std::log10(miny) + (std::log10(maxy) - std::log10(miny)) / 0.75);
        set_log(yaxis(ax));
    } else {
        miny = 0;
        maxy /= 0.75;
    }
    yaxis(ax)->setRange(miny, maxy);
    xaxis(ax)->setRange(home_x);
    fig->toolbar()->push_current();
    if (zoom_x) xaxis(ax)->setRange(*zoom_x);
    if (zoom_y && !(a.logy && zoom_y->lower <= 0)) yaxis(ax)->setRange(*zoom_y);
    const QCPRange xr = xaxis(ax)->range(), yr = yaxis(ax)->range();

    std::array<VantorelHist::Integral, 4> ints{};
    for (std::size_t c = 0; c < 4; ++c)
        if (comb[c]) ints[c] = comb[c]->integrateCSD(res.int_xrange);
    if (a.comparison_callback) a.comparison_callback(ints[0].value, ints[0].err, ints[0].count);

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
    res.table.push_back({pyformat::format(".0f", res.int_xrange.first) + "-" +
                             pyformat::format(".0f", res.int_xrange.second) + " nm",
                         "%", "1/ml", "Uncertainty", "N"});
    static const std::array<const char*, 4> headers{"All (VUZU)", "FL1+", "FL2+", "FL3+"};
    QString table_text;
    for (std::size_t c = 0; c < 4; ++c) {
        if (!shown[c] || !comb[c]) continue;
        const std::optional<double> frac =
            ints[0].value != 0 ? std::optional<double>(ints[c].value / ints[0].value)
                               : std::nullopt;
        res.table.push_back(
            get_conc_table_row_list(headers[c], frac, ints[c].value, ints[c].err, ints[c].count));
    }
    std::vector<QColor> row_colors{Qt::black};
    for (std::size_t c = 0; c < 4; ++c)
        if (shown[c] && comb[c])
            row_colors.push_back(gui::to_qcolor(colors[std::min(c, colors.size() - 1)]));
    for (std::size_t r = 0; r < res.table.size(); ++r) {
        QStringList cells;
        for (const auto& cell : res.table[r])
            cells << qs(cell);
        auto* t = new QCPItemText(p);
        t->setClipAxisRect(ax);
        t->position->setType(QCPItemPosition::ptAxisRectRatio);
        t->position->setAxisRect(ax);
        t->position->setCoords(0.98, 0.02 + 0.05 * static_cast<double>(r));
        t->setPositionAlignment(Qt::AlignRight | Qt::AlignTop);
        QColor w(Qt::white);
        w.setAlphaF(r == 0 ? 0.5f : 0.75f);
        t->setBrush(QBrush(w));
        t->setPen(Qt::NoPen);
        t->setColor(row_colors[std::min(r, row_colors.size() - 1)]);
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

std::string n_part(const std::optional<long long>& n) {
    return n && *n != 0 ? ", N = " + std::to_string(*n) : std::string();
}

// A free grid cell of the figure for one more axes (row 0 of an empty figure).
QCPAxisRect* new_axes_in(FigureWindow* fig) {
    auto* grid = fig->canvas()->plotLayout();
    const bool empty = grid->elementCount() == 0 || !grid->hasElement(0, 0);
    return fig->add_axes(empty ? 0 : grid->rowCount(), 0);
}

// A title text element at (row, col) that names `ax` (read by axes_title).
void title_cell(FigureWindow* fig, QCPAxisRect* ax, int row, int col, const QString& text) {
    QCustomPlot* p = fig->canvas();
    auto* t = new QCPTextElement(p, text);
    t->setProperty("title_of", QVariant::fromValue(static_cast<void*>(ax)));
    p->plotLayout()->addElement(row, col, t);
}

}  // namespace

std::optional<DiffCsdResult> plot_diff_csd_general_x_multichan(
    const DataPtr& data, const std::vector<DataPtr>& data_list, const DiffCsdArgs& a) {
    if (!data || data->is_raw()) return std::nullopt;

    const bool custom = a.custom_csd_parameters != nullptr;
    bool abs_units = false, show_legend = true, markers = true, logx = false, logy = false;
    int legend_pos = 0;
    std::vector<std::string> labels{"VUZU", "FL1", "FL2", "FL3"};
    std::vector<double> edges, xlim, xticks, ylim, yticks;
    std::string title = a.title.value_or("");
    if (auto* c = a.custom_csd_parameters) {
        c->get_updated_values_from_GUI();
        gui::set_default_font_size(c->font_size);
        abs_units = c->concentration_units_mode == 1;
        labels = c->make_label_list(4);
        show_legend = c->show_legend;
        legend_pos = c->legend_position_mode;
        markers = c->show_markers;
        edges = c->get_custom_bin_edges(a.x_attr, a.mesf);
        logx = c->logX;
        logy = c->logY;
        title = c->title_string;
        xlim = c->xlim;
        xticks = c->xticks;
        ylim = c->ylim;
        yticks = c->yticks;
    } else {
        const CustomCSDParameters defaults;
        show_legend = defaults.show_legend;
        legend_pos = defaults.legend_position_mode;
        markers = defaults.show_markers;
        edges = vt_hist::get_bin_edges(2.0, std::nullopt, a.x_attr, a.mesf);
    }
    if (a.log_y_override) logy = true;

    // Every CSD first: a record that gives none draws no window.
    CsdForPlotOptions po;
    po.bin_edges = edges;
    po.filtered_or_raw = "filtered";
    po.bkd_sub = a.bkdsubtract;
    po.x_attr = a.x_attr;
    po.mesf = a.mesf;
    po.apply_fl_compensation = a.apply_fl_compensation;
    po.apply_elec_compensation = a.apply_elec_compensation;
    std::array<std::shared_ptr<VantorelHist>, 4> csd;
    try {
        csd[0] = std::make_shared<VantorelHist>(
            get_csd_general_for_plot(data.get(), data_list, a.plot_mode, po));
        for (std::size_t c = 1; c < 4; ++c) {
            if (!a.fl[c - 1] || !a.fl_filter_pars[c - 1]) continue;
            po.temp_filter_tuple = a.fl_filter_pars[c - 1];
            csd[c] = std::make_shared<VantorelHist>(
                get_csd_general_for_plot(data.get(), data_list, a.plot_mode, po));
        }
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }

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

    const auto channel_colors = get_channel_plot_colors(data.get(), data_list);
    auto channel_color = [&](std::size_t c) {
        return gui::to_qcolor(channel_colors.empty()
                                  ? named_colors::ColorSpec{std::string("b")}
                                  : channel_colors[std::min(c, channel_colors.size() - 1)]);
    };
    const std::string units = a.mesf ? "ERF" : "V";
    const std::pair<double, double> range{csd[0]->xGrid.front(), csd[0]->xGrid.back()};

    QuickPlotOptions q;
    q.linewidth = 2;
    q.absolute = abs_units;
    q.logy = logy;
    q.show_markers = markers;

    DiffCsdResult res;
    res.fig = fig;
    res.ax = ax;
    std::size_t next_label = 0;
    for (std::size_t c = 0; c < 4; ++c) {
        if (!csd[c]) continue;
        const auto i = csd[c]->integrateCSD(range);
        std::string label;
        if (custom) {
            label = next_label < labels.size() ? labels[next_label] : std::string();
        } else if (c == 0) {
            label =
                "All Particles: " + pyformat::format("0.1E", i.value) + " /mL" + n_part(i.count);
        } else {
            label = fmt::format("FL{:d} > {:s} {:s}: {:s} /mL", c,
                                pyformat::format("#.3g", a.fl_filter_pars[c - 1]->lower), units,
                                pyformat::format("0.1E", i.value)) +
                    n_part(i.count);
        }
        ++next_label;
        q.label = qs(label);
        q.color = channel_color(c);
        res.csds.push_back(csd[c]);
        res.colors.push_back(quickPlotCSD(*csd[c], fig, ax, q).color);
    }

    if (a.plot_mode == 0 || a.plot_mode == 1) {
        set_plot_entries(data, csd[0], ax, res.colors.front());
    } else {
        for (const auto& dd : data_list)
            if (dd) set_plot_entries(dd, csd[0], ax, res.colors.front());
    }
    if (a.show_auto_LOD) {
        const auto th = a.plot_mode == 0
                            ? data->get_scaled_baseline_noise_thresholds(0, a.mesf)
                            : util_data::get_baseline_thresholds_from_data_list(
                                  data_list.empty() ? data.get() : data_list.front().get(),
                                  data_list, 2, 0, a.mesf);
        if (th && std::isfinite((*th)[0])) add_auto_lod_to_axes(ax, (*th)[0], "nm", "grey", true);
    }

    // Finish.
    if (!title.empty() || !axes_title(ax).isEmpty()) set_axes_title(ax, qs(title));
    fig->autoscale(ax);
    format_x_ticks_and_lim(ax, xticks, xlim);
    xaxis(ax)->setLabel(qs(a.x_label));
    if (logx) set_log(xaxis(ax));
    format_y_ticks_and_lim(ax, yticks, ylim);
    yaxis(ax)->setLabel(plain(vt_hist::get_ylabel_str(abs_units, false, false)));
    if (logy) {
        try {
            set_log(yaxis(ax));
        } catch (...) {
            console::print("Could not set Log Y axis scale");
        }
    }
    finish_legend(fig, ax, show_legend, legend_pos);
    if (ylim.size() == 2) yaxis(ax)->setRange(0, ylim[0] + 1.5 * (ylim[1] - ylim[0]));
    fig->draw();
    FigureWindow::bring_to_front("Diff CSD");
    return res;
}

std::optional<SubtractedCsdResult> plot_subtracted_CSD(const DataPtr& dd1, const DataPtr& dd2,
                                                       std::size_t indx_dd1, std::size_t indx_dd2,
                                                       bool bkdsubtract, CustomCSDParameters& c) {
    c.get_updated_values_from_GUI();
    gui::set_default_font_size(c.font_size);
    const bool vnorm = c.number_volume_mode == 1;
    const bool abs_units = c.concentration_units_mode == 1;

    std::array<std::string, 3> labels;
    if (c.labelList == CustomCSDParameters{}.labelList) {
        labels = {"A: " + (dd1 ? statsfname_of(*dd1) : std::string()),
                  "B: " + (dd2 ? statsfname_of(*dd2) : std::string()), "A - B"};
    } else {
        auto at = [&](std::size_t i) {
            return i < c.labelList.size() ? c.labelList[i] : std::string("Define custom label");
        };
        labels = {"A: " + at(indx_dd1), "B: " + at(indx_dd2), "A - B"};
    }

    // The CSDs first: a record that gives none draws no window.
    CsdOptions co;
    co.bin_edges = c.get_custom_bin_edges("pk_arbdia", false);
    auto csd_of = [&](const DataPtr& dd, std::string_view list) -> std::shared_ptr<VantorelHist> {
        if (!dd || dd->is_raw()) return nullptr;
        co.pk_key = std::string(list);
        auto h = get_csd_general(*dd, co);
        return h ? std::make_shared<VantorelHist>(std::move(*h)) : nullptr;
    };
    auto curve_of = [&](const DataPtr& dd) -> std::shared_ptr<VantorelHist> {
        auto pos = csd_of(dd, keys::filteredPeaks);
        if (!pos || !bkdsubtract) return pos;
        auto neg = csd_of(dd, keys::filteredNegPeaks);
        if (!neg) return nullptr;
        return std::make_shared<VantorelHist>(vt_hist::subtractCSD(*pos, *neg));
    };
    auto curve_a = curve_of(dd1);
    auto curve_b = curve_of(dd2);
    if (!curve_a || !curve_b) return std::nullopt;
    auto diff = std::make_shared<VantorelHist>(vt_hist::subtractCSD(*curve_a, *curve_b));

    std::vector<std::string> color_list = c.colorList;
    if (color_list.empty()) color_list = named_colors::get_default_color_list();
    const std::array<QColor, 3> colors{gui::to_qcolor(color_list[indx_dd1 % color_list.size()]),
                                       gui::to_qcolor(color_list[indx_dd2 % color_list.size()]),
                                       gui::to_qcolor(std::string("k"))};

    FigureWindow* fig = get_clean_figure("CSD", DEFAULT_FIG_SIZE, DEFAULT_DPI);
    drop_handlers(fig);
    QCPAxisRect* ax = fig->add_axes();
    sci_y(ax);
    ticks_inward_all_sides(ax);
    add_hover_labels(fig, ax);

    QuickPlotOptions q;
    q.linewidth = 2;
    q.vnorm = vnorm;
    q.absolute = abs_units;
    q.logy = c.logY;
    q.show_vertical_err_bars = c.show_err_bars;
    q.show_markers = c.show_markers;
    SubtractedCsdResult res;
    res.fig = fig;
    res.ax = ax;
    res.csds = {curve_a, curve_b, diff};
    res.colors.assign(colors.begin(), colors.end());
    for (std::size_t k = 0; k < 3; ++k) {
        const QString lab = qs(strip_leading_underscores(labels[k]));
        q.label = lab;
        q.gid = lab;
        q.color = colors[k];
        res.colors.push_back(quickPlotCSD(*res.csds[k], fig, ax, q).color);
    }
    res.csd = diff;
    res.color = res.colors.back();

    // Finish: limits and ticks as they are given.
    set_axes_title(ax, qs(c.title_string));
    fig->autoscale(ax);
    xaxis(ax)->setLabel("Particle Diameter (nm)");
    if (c.xlim.size() == 2) xaxis(ax)->setRange(c.xlim[0], c.xlim[1]);
    if (!c.xticks.empty())
        xaxis(ax)->setTicker(QSharedPointer<QCPAxisTicker>(
            new ListTicker(QVector<double>(c.xticks.begin(), c.xticks.end()))));
    if (c.logX) set_log_whole_numbers(xaxis(ax));
    yaxis(ax)->setLabel(plain(vt_hist::get_ylabel_str(abs_units, vnorm, false)));
    if (c.ylim.size() == 2) yaxis(ax)->setRange(c.ylim[0], c.ylim[1]);
    if (!c.yticks.empty())
        yaxis(ax)->setTicker(QSharedPointer<QCPAxisTicker>(
            new ListTicker(QVector<double>(c.yticks.begin(), c.yticks.end()))));
    if (c.logY) yaxis(ax)->setScaleType(QCPAxis::stLogarithmic);
    finish_legend(fig, ax, c.show_legend, c.legend_position_mode);
    fig->draw();
    FigureWindow::bring_to_front("CSD");
    return res;
}

void plot_baseline_noise_csds(const DataPtr& data, const std::vector<DataPtr>& data_list,
                              int plot_mode, bool /*mesf*/) {
    std::vector<DataPtr> records;
    if (plot_mode == 0) {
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
    static const std::array<const char*, 4> attrs{"pk_arbdia", "fl1_size", "fl2_size", "fl3_size"};
    static const std::array<const char*, 4> titles{"VUZU Diameter", "FL1", "FL2", "FL3"};
    std::array<QCPAxisRect*, 4> axes{};
    for (int k = 0; k < 4; ++k) {
        const int row = 2 * (k / 2), col = k % 2;
        axes[static_cast<std::size_t>(k)] = fig->add_axes(row + 1, col);
        title_cell(fig, axes[static_cast<std::size_t>(k)], row, col,
                   titles[static_cast<std::size_t>(k)]);
    }

    struct Drawn {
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
        Drawn d{
            dd.get(),
            gui::to_qcolor(cycle.empty() ? std::string("b") : cycle[drawn.size() % cycle.size()]),
            {}};
        for (std::size_t k = 0; k < 4; ++k) {
            d.stats[k] = dd->calculate_one_baseline_mean_and_std_from_peaks(attrs[k]);
            const auto& st = d.stats[k];
            QCPAxisRect* ax = axes[k];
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
        close_fig(fig);
        return;
    }

    QFont legend_font(QStringLiteral("sans"));
    legend_font.setPointSizeF(8);
    for (std::size_t k = 0; k < 4; ++k) {
        QCPAxisRect* ax = axes[k];
        fig->autoscale(ax);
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
            if (!st.mean || !st.stdev) continue;
            const double t = *st.mean + 2.0 * *st.stdev;
            auto* g = new QCPGraph(xaxis(ax), yaxis(ax));
            QPen pen(d.color);
            pen.setStyle(Qt::DashLine);
            g->setPen(pen);
            g->setData(QVector<double>{t, t}, QVector<double>{0, ymax}, true);
            g->setName(
                qs(statsfname_of(*d.dd) + ": " + pyformat::format(k == 0 ? ".1f" : "#.3g", t)));
            g->addToLegend(legend);
        }
        legend->setVisible(legend->itemCount() > 0);
    }
    fig->draw();
}
}  // namespace vantorel::plot_routines
