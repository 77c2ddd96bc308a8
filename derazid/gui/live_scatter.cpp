#include "derazid/gui/live_scatter.h"

#include "derazid/gui/plot_commands.h"
#include "vantorel/gui/csd_windows.h"
#include "vantorel/gui/plot_routines.h"
#include "vantorel/gui/plot_routines_scatter.h"
#include "vantorel/gui/tick_labels.h"
#include "vantorel/plot_constants.h"
#include "vantorel/util/console.h"

#include <fmt/format.h>

#include <QIcon>

#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace derazid::live_scatter {

namespace pr = vantorel::plot_routines;
using vantorel::DataPtrList;
using vantorel::custom_plotting::OverUnderLines;
using vantorel::custom_plotting::PlotDict;
using vantorel::custom_plotting::QuadrantLines;
using vantorel::gui::FigureWindow;

namespace {

struct Limits {
    QCPRange x, y;
};

// The limits of every panel of the previous call, or nothing when one of them
// is gone.
std::optional<std::vector<Limits>> held_limits(const LiveArgs& a, bool allowed) {
    if (!a.hold_plot_limits || !allowed || !a.old_ax_list) return std::nullopt;
    std::vector<Limits> out;
    for (const auto& ax : *a.old_ax_list) {
        if (!ax) return std::nullopt;
        out.push_back({ax->axis(QCPAxis::atBottom)->range(), ax->axis(QCPAxis::atLeft)->range()});
    }
    return out;
}

FigureWindow* live_figure(const LiveArgs& a, const QString& title, double height) {
    FigureWindow* fig = nullptr;
    if (a.fig && a.old_ax_list) {
        fig = a.fig.data();
        fig->setWindowTitle(title);
    } else {
        fig = FigureWindow::figure(title, vantorel::plot_routines::FigSize{4.0, height}, 100);
    }
    fig->clear();
    if (!a.corner_icon.empty()) fig->setWindowIcon(QIcon(QString::fromStdString(a.corner_icon)));
    if (a.fig_xy) {
        try {
            fig->move(a.fig_xy->first, a.fig_xy->second);
        } catch (...) {
            vantorel::console::print("Could not set figure xy for parametric scatter plot.");
        }
    }
    fig->set_readout_formatter([](QCPAxisRect*, double x, double y) {
        return QString::fromStdString(fmt::format("({:.3g},{:.3g})", x, y));
    });
    return fig;
}

// The order that sorts an x list, kept for the panels of one call that share
// their x attribute: [point set][list].
using Order = std::vector<std::uint32_t>;
struct SortOrders {
    std::array<std::array<Order, 4>, 2> order;
};

QCPGraph* dots(QCPAxisRect* ax, const std::vector<double>& x, const std::vector<double>& y,
               const char* color, const QString& name, Order* order) {
    auto* g = new QCPGraph(ax->axis(QCPAxis::atBottom), ax->axis(QCPAxis::atLeft));
    const std::size_t n = std::min(x.size(), y.size());
    Order local;
    Order& o = order ? *order : local;
    if (o.size() != n) {
        o.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            o[i] = static_cast<std::uint32_t>(i);
        tbb::parallel_sort(o.begin(), o.end(),
                           [&x](std::uint32_t p, std::uint32_t q) { return x[p] < x[q]; });
    }
    QVector<QCPGraphData> pts(static_cast<int>(n));
    for (std::size_t i = 0; i < n; ++i)
        pts[static_cast<int>(i)] = QCPGraphData(x[o[i]], y[o[i]]);
    g->data()->set(pts, true);
    g->setLineStyle(QCPGraph::lsNone);
    const QColor c = vantorel::gui::to_qcolor(std::string(color));
    g->setPen(QPen(c));
    g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, c, c, pr::DOT_SIZE));
    g->setAdaptiveSampling(true);
    g->setName(name);
    return g;
}

void draw_set(QCPAxisRect* ax, const PlotDict& d, bool bkdsubtract, bool light,
              std::array<Order, 4>* orders) {
    const auto o = [&](int i) {
        return orders ? &(*orders)[static_cast<std::size_t>(i)] : nullptr;
    };
    dots(ax, d.x_raw, d.y_raw, light ? pr::EXCLUDED_EVENTS_COLOR_LIGHT : pr::EXCLUDED_EVENTS_COLOR,
         "Excluded Events", o(0));
    dots(ax, d.x_filt, d.y_filt,
         light ? pr::INCLUDED_EVENTS_COLOR_LIGHT : pr::INCLUDED_EVENTS_COLOR, "Included Events",
         o(1));
    if (!bkdsubtract) return;
    dots(ax, d.x_neg, d.y_neg,
         light ? pr::EXCLUDED_BACKGROUND_COLOR_LIGHT : pr::EXCLUDED_BACKGROUND_COLOR,
         "Excluded Background", o(2));
    dots(ax, d.x_neg_filt, d.y_neg_filt,
         light ? pr::INCLUDED_BACKGROUND_COLOR_LIGHT : pr::INCLUDED_BACKGROUND_COLOR,
         "Included Background", o(3));
}

struct PointSets {
    PlotDict pooled, newest;
    double volume = 0;
};

PointSets point_sets(const LiveArgs& a, const std::string& x_attr, const std::string& y_attr) {
    PointSets s;
    const auto pooled = pr::pr_get_data_list_for_plotting(nullptr, a.data_list, 2, x_attr, y_attr,
                                                          a.mesf, a.apply_fl_compensation);
    s.pooled = pooled.dicts.at(0);
    s.volume = pooled.volumes.at(0);
    s.newest = a.data_list.back()->get_scatter_data_items(
        x_attr, y_attr, a.mesf, a.apply_fl_compensation, a.apply_elec_compensation);
    if (x_attr == "time") {
        // One origin for every list of both sets: the earliest pooled time.
        double origin = std::numeric_limits<double>::infinity();
        for (const auto* l :
             {&s.pooled.x_raw, &s.pooled.x_filt, &s.pooled.x_neg, &s.pooled.x_neg_filt})
            for (double v : *l)
                origin = std::min(origin, v);
        if (std::isfinite(origin))
            for (auto* d : {&s.pooled, &s.newest})
                for (auto* l : {&d->x_raw, &d->x_filt, &d->x_neg, &d->x_neg_filt})
                    for (double& v : *l)
                        v -= origin;
    }
    return s;
}

// `orders`: the sort orders shared by panels of the same x attribute.
void draw_panel(QCPAxisRect* ax, const LiveArgs& a, const PointSets& s, SortOrders* orders) {
    draw_set(ax, s.pooled, a.bkdsubtract, a.show_history, orders ? &orders->order[0] : nullptr);
    if (a.show_history)
        draw_set(ax, s.newest, a.bkdsubtract, false, orders ? &orders->order[1] : nullptr);
}

void set_scales(FigureWindow* fig, QCPAxisRect* ax, bool log_x, bool log_y) {
    fig->autoscale(ax);
    if (log_x) {
        vantorel::gui::set_log_scale(ax->axis(QCPAxis::atBottom));
        fig->autoscale_axis(ax->axis(QCPAxis::atBottom));
    }
    if (log_y) {
        vantorel::gui::set_log_scale(ax->axis(QCPAxis::atLeft));
        fig->autoscale_axis(ax->axis(QCPAxis::atLeft));
    }
}

// Four decades from the 1 % quantile; a quantile of 0 or less, or one that
// is not finite, keeps the drawn limits.
void four_decades(QCPAxis* axis, double q) {
    if (!(q > 0) || !std::isfinite(q)) return;
    axis->setRange(q, 10000.0 * q);
}

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

LiveResult finish(FigureWindow* fig, const std::vector<QCPAxisRect*>& axes,
                  const std::vector<ThresholdToolPtr>& tools) {
    LiveResult r;
    r.figure = fig;
    for (auto* ax : axes)
        r.axes.emplace_back(ax);
    r.tools = tools;
    std::vector<ThresholdToolPtr> placed;
    for (const auto& t : tools)
        if (t) placed.push_back(t);
    pr::connect_all_toolbar_methods_to_custom_methods(fig->toolbar(), placed);
    fig->draw();
    return r;
}

void close_given(const LiveArgs& a) {
    if (a.fig) pr::close_fig(a.fig.data());
}

}  // namespace

std::string acquisitions_title(const DataPtrList& data_list) {
    int lo = std::numeric_limits<int>::max(), hi = std::numeric_limits<int>::min();
    for (std::size_t i = 0; i < data_list.size(); ++i) {
        if (!data_list[i]) continue;
        const int n = plot_commands::acquisition_number(*data_list[i], i);
        lo = std::min(lo, n);
        hi = std::max(hi, n);
    }
    if (lo > hi) lo = hi = 0;
    return fmt::format("Acquisitions {:d} - {:d}, {:d} total", lo, hi, data_list.size());
}

LiveResult rt_plot_scatter(const LiveArgs& a) {
    if (a.data_list.empty() || a.x_attr.empty() || a.y_attr.empty()) return {};
    auto held = held_limits(a, a.x_attr != "time");

    struct Panel {
        std::string y_attr, y_label;
        std::optional<double> threshold;
    };
    std::vector<Panel> panels;
    const bool flx_type = a.y_attr.find("flx") != std::string::npos;
    if (flx_type) {
        const std::array<bool, 3> on{a.fl1, a.fl2, a.fl3};
        for (int c = 0; c < 3; ++c) {
            if (!on[static_cast<std::size_t>(c)]) continue;
            Panel p;
            p.y_attr = fmt::format("fl{:d}_size", c + 1);
            p.y_label = a.y_attr_label;
            std::replace(p.y_label.begin(), p.y_label.end(), 'x', static_cast<char>('1' + c));
            if (a.all_fl_thresholds)
                p.threshold = (*a.all_fl_thresholds)[static_cast<std::size_t>(c)];
            panels.push_back(std::move(p));
        }
        if (panels.empty()) {
            close_given(a);
            return {};
        }
    } else {
        panels.push_back({a.y_attr, a.y_attr_label, std::nullopt});
    }
    const std::size_t n = panels.size();
    const bool lod_vertical = a.x_attr == "pk_arbdia";
    const bool lod_horizontal = !lod_vertical && a.y_attr == "pk_arbdia";
    const bool show_lod = a.show_auto_lod && (lod_vertical || lod_horizontal);

    const QString title = qs(a.fig_title.value_or("Live Scatter"));
    FigureWindow* fig = live_figure(a, title, flx_type ? 3.0 * static_cast<double>(n) : 4.0);
    std::vector<QCPAxisRect*> axes;
    std::vector<ThresholdToolPtr> tools;
    const std::string units = a.mesf ? "ERF" : "V";
    SortOrders orders;  // every panel has the same x attribute
    for (std::size_t i = 0; i < n; ++i) {
        QCPAxisRect* ax = fig->add_axes(static_cast<int>(i), 0);
        axes.push_back(ax);
        const PointSets s = point_sets(a, a.x_attr, panels[i].y_attr);
        draw_panel(ax, a, s, &orders);
        ax->axis(QCPAxis::atLeft)->setLabel(qs(panels[i].y_label));
        if (i + 1 == n) ax->axis(QCPAxis::atBottom)->setLabel(qs(a.x_attr_label));
        set_scales(fig, ax, a.log_x, a.log_y);
        if (panels[i].y_attr.find("size") != std::string::npos)
            tools.push_back(std::make_shared<OverUnderLines>(
                std::vector<PlotDict>{s.pooled}, std::vector<double>{s.volume},
                std::vector<vantorel::named_colors::ColorSpec>{std::string("b")}, fig, ax, units));
        else
            tools.push_back(nullptr);
    }
    pr::set_axes_title(axes.front(), qs(acquisitions_title(a.data_list)));
    if (fig->toolbar()) fig->toolbar()->push_current();

    const bool use_held = held && held->size() == n;
    for (std::size_t i = 0; i < n; ++i) {
        QCPAxisRect* ax = axes[i];
        const auto [qx, qy] =
            pr::get_data_quantile_thresholds_from_ax(ax, 0.98, !a.log_x, !a.log_y);
        (void)qx;
        if (use_held) {
            ax->axis(QCPAxis::atBottom)->setRange((*held)[i].x);
            ax->axis(QCPAxis::atLeft)->setRange((*held)[i].y);
        } else if (panels[i].y_attr.find("size") != std::string::npos) {
            four_decades(ax->axis(QCPAxis::atLeft), qy[0]);
        }
    }
    if (flx_type) {
        for (std::size_t i = 0; i < n; ++i) {
            if (!tools[i] || !panels[i].threshold) continue;
            const double mid = axes[i]->axis(QCPAxis::atBottom)->range().center();
            tools[i]->connect();
            tools[i]->on_press(
                vantorel::custom_plotting::mock_event(axes[i], mid, *panels[i].threshold), true);
            tools[i]->on_release(
                vantorel::custom_plotting::mock_event(axes[i], mid, *panels[i].threshold));
        }
    }
    if (show_lod) {
        const auto th = vantorel::util_data::get_baseline_thresholds_from_data_list(
            a.data_list.front().get(), a.data_list, 2, 0, a.mesf);
        if (th)
            for (auto* ax : axes)
                pr::add_auto_lod_to_axes(ax, (*th)[0], "nm", "grey", true, lod_horizontal);
    }
    if (flx_type) return finish(fig, axes, tools);
    LiveResult r = finish(fig, axes, {});
    r.tools = tools;
    return r;
}

LiveResult rt_plot_flx_fly_scatter(const LiveArgs& a) {
    if (a.data_list.empty() || !a.data_list.front()) return {};
    auto held = held_limits(a, true);
    const std::array<bool, 3> present = plot_commands::fluor_config_of(*a.data_list.front());
    const std::array<bool, 3> asked{a.fl1, a.fl2, a.fl3};
    std::vector<int> shown;
    for (int c = 0; c < 3; ++c)
        if (asked[static_cast<std::size_t>(c)] && present[static_cast<std::size_t>(c)])
            shown.push_back(c + 1);
    if (shown.size() < 2) {
        close_given(a);
        return {};
    }
    // (x channel, y channel) of each panel.
    std::vector<std::pair<int, int>> pairs;
    if (shown.size() == 3)
        pairs = {{2, 1}, {3, 2}, {1, 3}};
    else
        pairs = {{shown[1], shown[0]}};
    const std::string unit = a.mesf ? " (ERF)" : " (V)";
    const auto label = [&](int c) { return fmt::format("FL{:d} Brightness", c) + unit; };
    const auto threshold = [&](int c) -> std::optional<double> {
        if (!a.all_fl_thresholds) return std::nullopt;
        return (*a.all_fl_thresholds)[static_cast<std::size_t>(c - 1)];
    };

    FigureWindow* fig =
        live_figure(a, "Live Scatter: Colocalization", 3.0 * static_cast<double>(pairs.size()));
    std::vector<QCPAxisRect*> axes;
    std::vector<ThresholdToolPtr> tools;
    const std::string units = a.mesf ? "ERF" : "V";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto [xc, yc] = pairs[i];
        QCPAxisRect* ax = fig->add_axes(static_cast<int>(i), 0);
        axes.push_back(ax);
        const PointSets s =
            point_sets(a, fmt::format("fl{:d}_size", xc), fmt::format("fl{:d}_size", yc));
        draw_panel(ax, a, s, nullptr);
        ax->axis(QCPAxis::atBottom)->setLabel(qs(label(xc)));
        ax->axis(QCPAxis::atLeft)->setLabel(qs(label(yc)));
        set_scales(fig, ax, a.log_x, a.log_y);
        tools.push_back(std::make_shared<QuadrantLines>(
            std::vector<PlotDict>{s.pooled}, std::vector<double>{s.volume},
            std::vector<vantorel::named_colors::ColorSpec>{std::string("b")}, fig, ax, units));
    }
    pr::set_axes_title(axes.front(), qs(acquisitions_title(a.data_list)));
    if (fig->toolbar()) fig->toolbar()->push_current();

    const bool use_held = held && held->size() == pairs.size();
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        QCPAxisRect* ax = axes[i];
        if (use_held) {
            ax->axis(QCPAxis::atBottom)->setRange((*held)[i].x);
            ax->axis(QCPAxis::atLeft)->setRange((*held)[i].y);
        } else {
            const auto [qx, qy] =
                pr::get_data_quantile_thresholds_from_ax(ax, 0.98, !a.log_x, !a.log_y);
            four_decades(ax->axis(QCPAxis::atBottom), qx[0]);
            four_decades(ax->axis(QCPAxis::atLeft), qy[0]);
        }
        const auto tx = threshold(pairs[i].first), ty = threshold(pairs[i].second);
        if (tx && ty) {
            tools[i]->connect();
            tools[i]->on_press(vantorel::custom_plotting::mock_event(ax, *tx, *ty), true);
            tools[i]->on_release(vantorel::custom_plotting::mock_event(ax, *tx, *ty));
        }
    }
    return finish(fig, axes, tools);
}

}  // namespace derazid::live_scatter
