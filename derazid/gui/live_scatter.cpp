#include "derazid/gui/live_scatter.h"

#include "derazid/gui/plot_commands.h"
#include "vantorel/data_keys.h"
#include "vantorel/gui/csd_windows.h"
#include "vantorel/gui/plot_routines.h"
#include "vantorel/gui/plot_routines_scatter.h"
#include "vantorel/gui/tick_labels.h"
#include "vantorel/plot_constants.h"
#include "vantorel/util/console.h"

#include <fmt/format.h>

#include <QIcon>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>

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

// The layout of a live figure (kind, attributes, panels, drawn sets, scales):
// a figure drawn with the same layout keeps its panels and graphs, and only
// their data change.
constexpr const char* kLayoutProperty = "vt_live_scatter_layout";

// The previous call's panels when the figure can be updated in place: the
// same layout, the same panels in the same order, each with its graphs.
std::optional<std::vector<QCPAxisRect*>> reusable_axes(const LiveArgs& a, const QString& layout,
                                                       std::size_t panels, int graphs) {
    if (!a.fig || !a.old_ax_list || a.old_ax_list->size() != panels) return std::nullopt;
    if (a.fig->property(kLayoutProperty).toString() != layout) return std::nullopt;
    const std::vector<QCPAxisRect*> current = a.fig->axes();
    if (current.size() != panels) return std::nullopt;
    for (std::size_t i = 0; i < panels; ++i) {
        if ((*a.old_ax_list)[i].data() != current[i]) return std::nullopt;
        if (current[i]->graphs().size() != graphs) return std::nullopt;
    }
    return current;
}

// The figure of this call: the given one cleared, or a new one, unless
// `reused` (then only its lines, labels and tools go).
FigureWindow* live_figure(const LiveArgs& a, const QString& title, double height, bool reused) {
    FigureWindow* fig = nullptr;
    if (a.fig && a.old_ax_list) {
        fig = a.fig.data();
        fig->setWindowTitle(title);
    } else {
        fig = FigureWindow::figure(title, vantorel::plot_routines::FigSize{4.0, height}, 100);
    }
    if (reused) {
        // The previous tools' and limit lines' artists; the graphs stay.
        fig->canvas()->clearItems();
        fig->remove_picker(nullptr);
        if (fig->toolbar()) fig->toolbar()->clear_history();
    } else {
        fig->clear();
    }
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

// The event lists of a point set in the point dictionaries' order: all
// events, those passing the filters, background, background passing.
using Lists = std::array<std::vector<double>, 4>;
constexpr std::array<std::string_view, 4> kListNames = {
    vantorel::keys::pks, vantorel::keys::filteredPeaks, vantorel::keys::negpks,
    vantorel::keys::filteredNegPeaks};

Lists record_lists(const vantorel::VantorelData& d, const std::string& attr, const LiveArgs& a,
                   bool elec) {
    Lists out;
    for (std::size_t i = 0; i < 4; ++i)
        if (auto v = d.get_attribute_all_peaks(attr, kListNames[i], a.mesf, a.apply_fl_compensation,
                                               elec))
            out[i] = std::move(*v);
    return out;
}

// For each attribute, the pooled lists of every record of the list that is
// not raw, in list order, with electrical compensation off; the records are
// read on several threads (reading a record changes nothing in it).
// Where each record's part of a pooled list starts, and its end.
using Runs = std::array<std::vector<std::size_t>, 4>;

std::vector<Lists> pooled_lists(const LiveArgs& a, const std::vector<std::string>& attrs,
                                std::vector<Runs>& runs) {
    std::vector<const vantorel::VantorelData*> records;
    for (const auto& d : a.data_list)
        if (d && !d->is_raw()) records.push_back(d.get());
    const std::size_t na = attrs.size(), nr = records.size();
    std::vector<Lists> parts(na * nr);
    tbb::parallel_for(std::size_t{0}, na * nr, [&](std::size_t k) {
        parts[k] = record_lists(*records[k % nr], attrs[k / nr], a, false);
    });
    std::vector<Lists> out(na);
    runs.assign(na, Runs{});
    tbb::parallel_for(std::size_t{0}, na * 4, [&](std::size_t k) {
        const std::size_t at = k / 4, list = k % 4;
        std::size_t total = 0;
        for (std::size_t r = 0; r < nr; ++r)
            total += parts[at * nr + r][list].size();
        std::vector<double>& v = out[at][list];
        std::vector<std::size_t>& starts = runs[at][list];
        v.reserve(total);
        for (std::size_t r = 0; r < nr; ++r) {
            const auto& part = parts[at * nr + r][list];
            starts.push_back(v.size());
            v.insert(v.end(), part.begin(), part.end());
        }
        starts.push_back(v.size());
    });
    return out;
}

// The newest record's lists. Without electrical compensation they are the
// pooled lists' last part (a statistics record is pooled), taken from there.
std::vector<Lists> newest_lists(const LiveArgs& a, const std::vector<std::string>& attrs,
                                const std::vector<Lists>& pooled, const std::vector<Runs>& runs) {
    std::vector<Lists> out(attrs.size());
    const auto& newest = a.data_list.back();
    const bool pooled_last = newest && !newest->is_raw() && !a.apply_elec_compensation;
    tbb::parallel_for(std::size_t{0}, attrs.size(), [&](std::size_t k) {
        if (!pooled_last) {
            out[k] = record_lists(*newest, attrs[k], a, a.apply_elec_compensation);
            return;
        }
        for (std::size_t list = 0; list < 4; ++list) {
            const std::vector<std::size_t>& starts = runs[k][list];
            const auto& all = pooled[k][list];
            const std::size_t from = starts.size() >= 2 ? starts[starts.size() - 2] : 0;
            out[k][list].assign(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
        }
    });
    return out;
}

double pooled_volume(const LiveArgs& a) {
    double volume = 0;
    for (const auto& d : a.data_list) {
        if (!d || d->is_raw()) continue;
        const auto* v = d->find(vantorel::keys::measured_volume);
        const auto r = v ? vantorel::as_real(*v) : std::nullopt;
        volume += r.value_or(std::numeric_limits<double>::quiet_NaN());
    }
    return volume;
}

// The x values of one list in ascending order (NaN, never drawn, left out)
// with the position of each in the list; no positions when the list is in
// order already (a time series).
struct KeyAt {
    double x;
    std::uint32_t at;
};
struct SortedKeys {
    std::vector<double> key;
    std::unique_ptr<KeyAt[]> pairs;
    std::size_t n = 0;
    std::size_t size() const { return pairs ? n : key.size(); }
};

// The sorted parts of the previous call, kept with its figure, so that a
// redraw sorts only the parts whose values changed (a new acquisition). A
// kept part is used only when each of its values is still where it was.
class SortedParts : public QObject {
  public:
    static constexpr const char* kName = "vt_live_scatter_sorted_parts";
    explicit SortedParts(QObject* parent) : QObject(parent) { setObjectName(kName); }
    struct Key {
        const void* record;
        std::string attr;
        std::size_t list;
        auto operator<=>(const Key&) const = default;
    };
    // Positions within the part.
    std::map<Key, std::vector<KeyAt>> parts;

    static SortedParts* of(QObject* figure) {
        for (QObject* c : figure->children())
            if (c->objectName() == QLatin1String(kName))
                if (auto* p = dynamic_cast<SortedParts*>(c)) return p;
        return new SortedParts(figure);
    }
};

// What a sort of one list used from the kept parts and sorted anew.
struct PartsUsed {
    std::vector<SortedParts::Key> kept;
    std::vector<std::pair<SortedParts::Key, std::vector<KeyAt>>> sorted;
};

// The parts of one pooled list: where each starts (and its end) and its
// record; `cache` the kept parts or none.
struct PartsOf {
    const std::vector<std::size_t>* starts = nullptr;
    const std::vector<const void*>* records = nullptr;
    std::string attr;
    std::size_t list = 0;
    const SortedParts* cache = nullptr;
};

// Each record's part sorted on its own (it fits the caches) or taken from
// the kept parts, then the parts merged pairwise, both on several threads.
SortedKeys sorted_keys(const std::vector<double>& x, const PartsOf& of, PartsUsed* used) {
    SortedKeys s;
    const bool has_nan = std::any_of(x.begin(), x.end(), [](double v) { return std::isnan(v); });
    if (!has_nan && std::is_sorted(x.begin(), x.end())) {
        s.key = x;
        return s;
    }
    std::vector<std::size_t> starts;
    if (of.starts && !of.starts->empty() && of.starts->back() == x.size())
        starts = *of.starts;
    else
        starts = {0, x.size()};
    const std::size_t nr = starts.size() - 1;
    const bool cached = of.cache && of.records && of.records->size() == nr && used;
    std::unique_ptr<KeyAt[]> a(new KeyAt[x.size()]), b(new KeyAt[x.size()]);
    const auto less = [](const KeyAt& l, const KeyAt& r) { return l.x < r.x; };
    struct Part {
        std::size_t start, size;
    };
    std::vector<Part> parts(nr);
    std::vector<char> kept(nr, 0);
    tbb::parallel_for(std::size_t{0}, nr, [&](std::size_t r) {
        const std::size_t start = starts[r], end = starts[r + 1];
        KeyAt* out = a.get() + start;
        std::size_t values = 0;
        for (std::size_t i = start; i < end; ++i)
            if (!std::isnan(x[i])) ++values;
        if (cached) {
            const auto it = of.cache->parts.find({(*of.records)[r], of.attr, of.list});
            if (it != of.cache->parts.end() && it->second.size() == values &&
                std::all_of(it->second.begin(), it->second.end(), [&](const KeyAt& e) {
                    return start + e.at < end && x[start + e.at] == e.x;
                })) {
                for (std::size_t i = 0; i < values; ++i)
                    out[i] = {it->second[i].x,
                              static_cast<std::uint32_t>(start + it->second[i].at)};
                parts[r] = {start, values};
                kept[r] = 1;
                return;
            }
        }
        std::size_t k = 0;
        for (std::size_t i = start; i < end; ++i)
            if (!std::isnan(x[i])) out[k++] = {x[i], static_cast<std::uint32_t>(i)};
        std::sort(out, out + k, less);
        parts[r] = {start, k};
    });
    if (cached)
        for (std::size_t r = 0; r < nr; ++r) {
            SortedParts::Key key{(*of.records)[r], of.attr, of.list};
            if (kept[r]) {
                used->kept.push_back(std::move(key));
                continue;
            }
            std::vector<KeyAt> local(a.get() + parts[r].start,
                                     a.get() + parts[r].start + parts[r].size);
            for (KeyAt& e : local)
                e.at -= static_cast<std::uint32_t>(parts[r].start);
            used->sorted.emplace_back(std::move(key), std::move(local));
        }
    while (parts.size() > 1) {
        std::vector<Part> next((parts.size() + 1) / 2);
        tbb::parallel_for(std::size_t{0}, next.size(), [&](std::size_t j) {
            const Part& p = parts[2 * j];
            KeyAt* out = b.get() + p.start;
            if (2 * j + 1 == parts.size()) {
                std::copy(a.get() + p.start, a.get() + p.start + p.size, out);
                next[j] = p;
                return;
            }
            const Part& q = parts[2 * j + 1];
            std::merge(a.get() + p.start, a.get() + p.start + p.size, a.get() + q.start,
                       a.get() + q.start + q.size, out, less);
            next[j] = {p.start, p.size + q.size};
        });
        parts = std::move(next);
        std::swap(a, b);
    }
    s.pairs = std::move(a);
    s.n = parts.empty() ? 0 : parts.front().size;
    return s;
}

// The x side of the panels' point sets.
struct XSide {
    Lists pooled, newest;
    Runs runs;
    std::array<SortedKeys, 4> pooled_sorted, newest_sorted;
};

// Each panel's y lists, pooled and newest.
struct YSide {
    Lists pooled, newest;
};

void shift_time(XSide& x) {
    // One origin for every list of both sets: the earliest pooled time.
    double origin = std::numeric_limits<double>::infinity();
    for (const auto& l : x.pooled)
        for (double v : l)
            origin = std::min(origin, v);
    if (!std::isfinite(origin)) return;
    for (auto* set : {&x.pooled, &x.newest})
        for (auto& l : *set)
            for (double& v : l)
                v -= origin;
}

// Every list drawn: the x sides of the panels (`x_attrs`, one per panel or
// one for all) and each panel's y lists, read once each.
void read_sides(const LiveArgs& a, const std::vector<std::string>& x_attrs,
                const std::vector<std::string>& y_attrs, std::vector<XSide>& xs,
                std::vector<YSide>& ys, SortedParts* cache) {
    std::vector<std::string> attrs = x_attrs;
    attrs.insert(attrs.end(), y_attrs.begin(), y_attrs.end());
    std::vector<Runs> runs;
    std::vector<Lists> pooled = pooled_lists(a, attrs, runs);
    std::vector<Lists> newest = newest_lists(a, attrs, pooled, runs);
    const std::size_t nx = x_attrs.size();
    xs.clear();
    xs.resize(nx);
    ys.clear();
    ys.resize(y_attrs.size());
    for (std::size_t i = 0; i < nx; ++i) {
        xs[i].pooled = std::move(pooled[i]);
        xs[i].newest = std::move(newest[i]);
        xs[i].runs = std::move(runs[i]);
        if (x_attrs[i] == "time") shift_time(xs[i]);
    }
    for (std::size_t i = 0; i < y_attrs.size(); ++i) {
        ys[i].pooled = std::move(pooled[nx + i]);
        if (a.show_history) ys[i].newest = std::move(newest[nx + i]);
    }
    const std::size_t lists = a.bkdsubtract ? 4 : 2;
    std::vector<const void*> records;
    for (const auto& d : a.data_list)
        if (d && !d->is_raw()) records.push_back(d.get());
    std::vector<PartsUsed> used(nx * lists);
    tbb::parallel_for(std::size_t{0}, nx * lists * 2, [&](std::size_t k) {
        const std::size_t side = k / (lists * 2), list = (k / 2) % lists;
        XSide& x = xs[side];
        if (k % 2 == 0) {
            const PartsOf of{&x.runs[list], &records, x_attrs[side], list, cache};
            x.pooled_sorted[list] = sorted_keys(x.pooled[list], of, &used[side * lists + list]);
        } else if (a.show_history) {
            x.newest_sorted[list] = sorted_keys(x.newest[list], PartsOf{}, nullptr);
        }
    });
    if (!cache) return;
    // Kept: the parts this call used, nothing else.
    std::map<SortedParts::Key, std::vector<KeyAt>> next;
    for (PartsUsed& u : used) {
        for (SortedParts::Key& key : u.kept) {
            auto it = cache->parts.find(key);
            if (it != cache->parts.end()) next[key] = std::move(it->second);
        }
        for (auto& [key, part] : u.sorted)
            next[key] = std::move(part);
    }
    cache->parts = std::move(next);
}

// The pooled point set a threshold tool counts: the events passing the
// filters (the only lists the tools read; the others stay empty, which saves
// copying the largest lists once per panel).
PlotDict tool_dict(const Lists& x, Lists& y) {
    PlotDict d;
    d.x_filt = x[1];
    d.y_filt = std::move(y[1]);
    return d;
}

QCPGraph* new_dots(QCPAxisRect* ax, const char* color, const QString& name) {
    auto* g = new QCPGraph(ax->axis(QCPAxis::atBottom), ax->axis(QCPAxis::atLeft));
    g->setLineStyle(QCPGraph::lsNone);
    const QColor c = vantorel::gui::to_qcolor(std::string(color));
    g->setPen(QPen(c));
    g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, c, c, pr::DOT_SIZE));
    g->setAdaptiveSampling(true);
    g->setName(name);
    return g;
}

QVector<QCPGraphData> dots_data(const SortedKeys& x, const std::vector<double>& y) {
    const std::size_t n = x.size();
    QVector<QCPGraphData> pts(static_cast<qsizetype>(n));
    QCPGraphData* out = pts.data();
    const auto at = [&y](std::size_t k) {
        return k < y.size() ? y[k] : std::numeric_limits<double>::quiet_NaN();
    };
    if (!x.pairs)
        for (std::size_t i = 0; i < n; ++i)
            out[i] = QCPGraphData(x.key[i], at(i));
    else
        for (std::size_t i = 0; i < n; ++i)
            out[i] = QCPGraphData(x.pairs[i].x, at(x.pairs[i].at));
    return pts;
}

struct SetStyle {
    const char* color;
    const char* light;
    const char* name;
};
constexpr std::array<SetStyle, 4> kSetStyles = {{
    {pr::EXCLUDED_EVENTS_COLOR, pr::EXCLUDED_EVENTS_COLOR_LIGHT, "Excluded Events"},
    {pr::INCLUDED_EVENTS_COLOR, pr::INCLUDED_EVENTS_COLOR_LIGHT, "Included Events"},
    {pr::EXCLUDED_BACKGROUND_COLOR, pr::EXCLUDED_BACKGROUND_COLOR_LIGHT, "Excluded Background"},
    {pr::INCLUDED_BACKGROUND_COLOR, pr::INCLUDED_BACKGROUND_COLOR_LIGHT, "Included Background"},
}};

int graphs_per_panel(const LiveArgs& a) {
    return (a.bkdsubtract ? 4 : 2) * (a.show_history ? 2 : 1);
}

// The 1 % quantile of the values drawn on a panel along one axis (NaN left
// out; on a log axis only values above 0), by linear interpolation between
// ordered values: the lower end of the 98 % range of its points. The two
// order statistics come from a heap of the smallest values, in one pass
// without a copy of the points.
double lower_quantile(const std::vector<QVector<QCPGraphData>>& graphs, bool keys,
                      bool include_zero) {
    constexpr double q = (1.0 - 0.98) / 2.0;
    std::size_t total = 0;
    for (const auto& g : graphs)
        total += static_cast<std::size_t>(g.size());
    if (total == 0) return 0.0;
    // The smallest values counted, as many as the most the quantile can need
    // (all points counted), and how many are counted.
    const std::size_t cap = static_cast<std::size_t>(q * static_cast<double>(total - 1)) + 2;
    std::vector<double> heap;
    heap.reserve(cap);
    std::size_t n = 0;
    double lowest = std::numeric_limits<double>::infinity();
    bool any = false;
    for (const auto& g : graphs)
        for (const QCPGraphData& d : g) {
            const double v = keys ? d.key : d.value;
            if (std::isnan(v)) continue;
            any = true;
            lowest = std::min(lowest, v);
            if (!(include_zero || v > 0.0)) continue;
            ++n;
            if (heap.size() < cap) {
                heap.push_back(v);
                std::push_heap(heap.begin(), heap.end());
            } else if (v < heap.front()) {
                std::pop_heap(heap.begin(), heap.end());
                heap.back() = v;
                std::push_heap(heap.begin(), heap.end());
            }
        }
    if (n == 0) return any ? lowest : 0.0;
    const double pos = q * static_cast<double>(n - 1);
    const auto lo = static_cast<std::size_t>(std::floor(pos));
    const std::size_t hi = std::min(lo + 1, n - 1);
    const double frac = pos - static_cast<double>(lo);
    // The hi + 1 smallest: the heap's top is then the order statistic hi.
    while (heap.size() > hi + 1) {
        std::pop_heap(heap.begin(), heap.end());
        heap.pop_back();
    }
    const double v_hi = heap.front();
    double v_lo = v_hi;
    if (hi != lo) {
        std::pop_heap(heap.begin(), heap.end());
        heap.pop_back();
        v_lo = heap.front();
    }
    return v_lo + (v_hi - v_lo) * frac;
}

// The data of each panel's graphs, in drawing order: the pooled set (light
// with history), then with history the newest over it; and the panel's
// lower quantiles. Built on several threads.
struct PanelData {
    std::vector<QVector<QCPGraphData>> graphs;
    double q_x = 0, q_y = 0;
};

std::vector<PanelData> panel_data(const LiveArgs& a, const std::vector<XSide>& xs,
                                  const std::vector<YSide>& ys, bool want_qx, bool want_qy) {
    const std::size_t n = ys.size(), lists = a.bkdsubtract ? 4 : 2;
    const std::size_t per = static_cast<std::size_t>(graphs_per_panel(a));
    std::vector<PanelData> out(n);
    for (auto& p : out)
        p.graphs.resize(per);
    tbb::parallel_for(std::size_t{0}, n * per, [&](std::size_t k) {
        const std::size_t panel = k / per, g = k % per, list = g % lists;
        const XSide& x = xs[xs.size() == 1 ? 0 : panel];
        const bool newest = g >= lists;
        out[panel].graphs[g] = newest ? dots_data(x.newest_sorted[list], ys[panel].newest[list])
                                      : dots_data(x.pooled_sorted[list], ys[panel].pooled[list]);
    });
    tbb::parallel_for(std::size_t{0}, n * 2, [&](std::size_t k) {
        PanelData& p = out[k / 2];
        if (k % 2 == 0 && want_qx) p.q_x = lower_quantile(p.graphs, true, !a.log_x);
        if (k % 2 == 1 && want_qy) p.q_y = lower_quantile(p.graphs, false, !a.log_y);
    });
    return out;
}

// The panel's graphs get their data: the existing ones when reused, else new.
void draw_panel(QCPAxisRect* ax, const LiveArgs& a, const PanelData& data, bool reused) {
    const std::size_t lists = a.bkdsubtract ? 4 : 2;
    const QList<QCPGraph*> existing = reused ? ax->graphs() : QList<QCPGraph*>{};
    for (std::size_t g = 0; g < data.graphs.size(); ++g) {
        QCPGraph* graph = nullptr;
        if (reused) {
            graph = existing[static_cast<qsizetype>(g)];
        } else {
            const SetStyle& st = kSetStyles[g % lists];
            const bool light = a.show_history && g < lists;
            graph = new_dots(ax, light ? st.light : st.color, QString::fromUtf8(st.name));
        }
        graph->data()->set(data.graphs[g], true);
    }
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

    QString layout = QString::fromStdString(fmt::format(
        "xy|{}|{:d}{:d}{:d}{:d}", a.x_attr, a.bkdsubtract, a.show_history, a.log_x, a.log_y));
    for (const Panel& p : panels)
        layout += QString::fromStdString("|" + p.y_attr);
    const auto reuse = reusable_axes(a, layout, n, graphs_per_panel(a));
    const QString title = qs(a.fig_title.value_or("Live Scatter"));
    FigureWindow* fig =
        live_figure(a, title, flx_type ? 3.0 * static_cast<double>(n) : 4.0, reuse.has_value());
    fig->setProperty(kLayoutProperty, layout);
    std::vector<QCPAxisRect*> axes;
    std::vector<ThresholdToolPtr> tools;
    const std::string units = a.mesf ? "ERF" : "V";
    const bool use_held = held && held->size() == n;
    std::vector<std::string> y_attrs;
    for (const Panel& p : panels)
        y_attrs.push_back(p.y_attr);
    std::vector<XSide> xs;  // every panel has the same x attribute
    std::vector<YSide> ys;
    read_sides(a, {a.x_attr}, y_attrs, xs, ys, SortedParts::of(fig));
    const std::vector<PanelData> data = panel_data(a, xs, ys, false, !use_held);
    const double volume = pooled_volume(a);
    for (std::size_t i = 0; i < n; ++i) {
        QCPAxisRect* ax = reuse ? (*reuse)[i] : fig->add_axes(static_cast<int>(i), 0);
        axes.push_back(ax);
        draw_panel(ax, a, data[i], reuse.has_value());
        ax->axis(QCPAxis::atLeft)->setLabel(qs(panels[i].y_label));
        ax->axis(QCPAxis::atBottom)->setLabel(i + 1 == n ? qs(a.x_attr_label) : QString());
        set_scales(fig, ax, a.log_x, a.log_y);
        if (panels[i].y_attr.find("size") != std::string::npos)
            tools.push_back(std::make_shared<OverUnderLines>(
                std::vector<PlotDict>{tool_dict(xs[0].pooled, ys[i].pooled)},
                std::vector<double>{volume},
                std::vector<vantorel::named_colors::ColorSpec>{std::string("b")}, fig, ax, units));
        else
            tools.push_back(nullptr);
    }
    pr::set_axes_title(axes.front(), qs(acquisitions_title(a.data_list)));
    if (fig->toolbar()) fig->toolbar()->push_current();

    for (std::size_t i = 0; i < n; ++i) {
        QCPAxisRect* ax = axes[i];
        if (use_held) {
            ax->axis(QCPAxis::atBottom)->setRange((*held)[i].x);
            ax->axis(QCPAxis::atLeft)->setRange((*held)[i].y);
        } else if (panels[i].y_attr.find("size") != std::string::npos) {
            four_decades(ax->axis(QCPAxis::atLeft), data[i].q_y);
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
    const auto attr = [](int c) { return fmt::format("fl{:d}_size", c); };

    QString layout = QString::fromStdString(
        fmt::format("coloc|{:d}{:d}{:d}{:d}", a.bkdsubtract, a.show_history, a.log_x, a.log_y));
    for (const auto& [xc, yc] : pairs)
        layout += QString::fromStdString(fmt::format("|{:d}{:d}", xc, yc));
    const auto reuse = reusable_axes(a, layout, pairs.size(), graphs_per_panel(a));
    FigureWindow* fig = live_figure(a, "Live Scatter: Colocalization",
                                    3.0 * static_cast<double>(pairs.size()), reuse.has_value());
    fig->setProperty(kLayoutProperty, layout);
    std::vector<QCPAxisRect*> axes;
    std::vector<ThresholdToolPtr> tools;
    const std::string units = a.mesf ? "ERF" : "V";
    const bool use_held = held && held->size() == pairs.size();
    std::vector<std::string> x_attrs, y_attrs;
    for (const auto& [xc, yc] : pairs) {
        x_attrs.push_back(attr(xc));
        y_attrs.push_back(attr(yc));
    }
    std::vector<XSide> xs;
    std::vector<YSide> ys;
    read_sides(a, x_attrs, y_attrs, xs, ys, SortedParts::of(fig));
    const std::vector<PanelData> data = panel_data(a, xs, ys, !use_held, !use_held);
    const double volume = pooled_volume(a);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto [xc, yc] = pairs[i];
        QCPAxisRect* ax = reuse ? (*reuse)[i] : fig->add_axes(static_cast<int>(i), 0);
        axes.push_back(ax);
        draw_panel(ax, a, data[i], reuse.has_value());
        ax->axis(QCPAxis::atBottom)->setLabel(qs(label(xc)));
        ax->axis(QCPAxis::atLeft)->setLabel(qs(label(yc)));
        set_scales(fig, ax, a.log_x, a.log_y);
        tools.push_back(std::make_shared<QuadrantLines>(
            std::vector<PlotDict>{tool_dict(xs[i].pooled, ys[i].pooled)},
            std::vector<double>{volume},
            std::vector<vantorel::named_colors::ColorSpec>{std::string("b")}, fig, ax, units));
    }
    pr::set_axes_title(axes.front(), qs(acquisitions_title(a.data_list)));
    if (fig->toolbar()) fig->toolbar()->push_current();

    for (std::size_t i = 0; i < pairs.size(); ++i) {
        QCPAxisRect* ax = axes[i];
        if (use_held) {
            ax->axis(QCPAxis::atBottom)->setRange((*held)[i].x);
            ax->axis(QCPAxis::atLeft)->setRange((*held)[i].y);
        } else {
            four_decades(ax->axis(QCPAxis::atBottom), data[i].q_x);
            four_decades(ax->axis(QCPAxis::atLeft), data[i].q_y);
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
