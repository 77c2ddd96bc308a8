/*
 * Draws event data as scatter plots in Qt windows: one x-against-y window, a row of brightness
 * panels, and a report composite whose first panel is left to a caller's drawer. Point lists and
 * volumes are gathered from the datasets or handed in by the caller, and plot_xy_core turns them
 * into graphs. Scales and limits are set next, and only then is a threshold tool placed, by a
 * simulated press and release, because its position can depend on the final axis range. The tools
 * are shared between the returned result and the toolbar hooks that refresh them. Plot mode 0
 * means one dataset, 1 a series per dataset, 2 all datasets pooled.
 */
#include "vantorel/gui/plot_routines_scatter.h"

#include "vantorel/data_keys.h"
#include "vantorel/gui/plot_routines.h"
#include "vantorel/plot_constants.h"
#include "vantorel/util/console.h"

#include <QVariant>

#include <tbb/parallel_sort.h>

#include <algorithm>
#include <regex>
#include <stdexcept>
#include <tuple>

namespace vantorel::plot_routines {

using custom_plotting::mock_event;
using custom_plotting::OverUnderLines;
using custom_plotting::QuadrantLines;
using gui::FigureWindow;
using named_colors::ColorSpec;

// ---- toolbar hooks ---------------------------------------------------------

void print_update_failure() {
    console::print("exception in new_update_function");
}

// The closure owns its copy of the list, so the tools stay alive as long as a hook holds the
// closure, even after the caller drops its result. Null entries are allowed and skipped.
std::function<void()> multi_element_update_wrapper(std::vector<ThresholdToolPtr> q_lines_list) {
    return [list = std::move(q_lines_list)] {
        for (const auto& t : list)
            if (t) t->update_lines_and_label();
    };
}

// May be called repeatedly on one toolbar: the hook ids are kept in a dynamic property, so a
// second call swaps the hooks instead of stacking them. An empty tool list still removes the
// earlier hooks.
void connect_all_toolbar_methods_to_custom_methods(gui::NavigationToolbar* toolbar,
                                                   std::vector<ThresholdToolPtr> q_lines_list) {
    if (!toolbar) return;
    // This key must stay the same between calls, or the ids stored under the old name are never
    // found and their hooks keep running.
    static const char* kProp = "vt_threshold_tool_hooks";
    // Replace what an earlier call attached; the toolbar's own steps run first.
    for (const QVariant& id : toolbar->property(kProp).toList())
        toolbar->remove_hook(id.toInt());
    // The standard step is empty because the toolbar has already done its own work when a hook
    // runs; only the refresh of the tools is left.
    const std::function<void()> standard = [] {};
    const auto update = plot_update_decorator(standard, multi_element_update_wrapper(q_lines_list));
    QVariantList ids;
    ids << toolbar->add_restore_hook(update) << toolbar->add_zoom_end_hook(update)
        << toolbar->add_pan_end_hook(update);
    // Overwrites the ids just removed, so the next call sees only the hooks that are attached now.
    toolbar->setProperty(kProp, ids);
}

// ---- helpers -----------------------------------------------------------------

bool is_brightness_attr(std::string_view attr) {
    // A plain substring test: "fl1_size" counts as brightness, "pk_arbdia" does not. The choice of
    // threshold tool in plot_xy rests on it.
    return attr.find("size") != std::string_view::npos;
}

// Tries the digits 1, 2, 3 in that order, not in the order they stand in the name: "fl2_size"
// gives 2, and a name holding both 3 and 1 gives 1. With none of them the result is empty.
std::optional<int> brightness_channel(std::string_view attr) {
    for (int c = 1; c <= 3; ++c)
        if (attr.find(static_cast<char>('0' + c)) != std::string_view::npos) return c;
    return std::nullopt;
}

// Spaces around the removed part stay: "Diameter (nm)" becomes "Diameter " with its trailing
// blank. Window titles are built from this, so trimming here would change the titles windows are
// found by.
std::string strip_parenthesised(const std::string& label) {
    static const std::regex re(R"(\([^)]+?\))");
    // An opening parenthesis, at least one character, up to the first closing one.
    static const std::regex lazy(R"(\(.+?\))");
    (void)re;
    return std::regex_replace(label, lazy, "");
}

namespace {

// Null for a null axes, and also when the plot sits in a window of another type, so callers need a
// fallback.
FigureWindow* figure_of(QCPAxisRect* ax) {
    return ax ? qobject_cast<FigureWindow*>(ax->parentPlot()->window()) : nullptr;
}

// The new graph registers itself with the plot of its axes, which owns it; the returned pointer
// must not be deleted. If x and y differ in length, the surplus values are dropped.
QCPGraph* add_dots(QCPAxisRect* ax, const std::vector<double>& x, const std::vector<double>& y,
                   const QColor& color, double size, const QString& name,
                   const QColor& edge = QColor()) {
    auto* g = new QCPGraph(ax->axis(QCPAxis::atBottom), ax->axis(QCPAxis::atLeft));
    const std::size_t n = std::min(x.size(), y.size());
    QVector<QCPGraphData> pts;
    pts.reserve(static_cast<int>(n));
    for (std::size_t i = 0; i < n; ++i)
        pts.push_back(QCPGraphData(x[i], y[i]));
    // The container's sort by key, done here in parallel with the comparison
    // inlined: the container's own sort dominates large scatters.
    tbb::parallel_sort(pts.begin(), pts.end(),
                       [](const QCPGraphData& a, const QCPGraphData& b) { return a.key < b.key; });
    // The flag promises data already sorted by key, which the sort above provides. Without that
    // order the container's binary searches for the visible range would go wrong.
    g->data()->set(pts, true);
    g->setLineStyle(QCPGraph::lsNone);
    g->setPen(QPen(color));
    g->setScatterStyle(
        QCPScatterStyle(QCPScatterStyle::ssDisc, edge.isValid() ? edge : color, color, size));
    // Lets the plot draw fewer points where they are dense; the stored data, and so the extents
    // and quantiles, are unaffected.
    g->setAdaptiveSampling(true);
    g->setName(name);
    return g;
}

// The line spans the x range as it is at the time of the call, so the axes must be scaled first.
// It is ordinary graph data and does not grow when the view is later widened.
QCPGraph* add_hline(QCPAxisRect* ax, double y, const QColor& color) {
    const QCPRange xr = ax->axis(QCPAxis::atBottom)->range();
    auto* g = new QCPGraph(ax->axis(QCPAxis::atBottom), ax->axis(QCPAxis::atLeft));
    g->setData({xr.lower, xr.upper}, {y, y}, true);
    QColor c = color;
    c.setAlphaF(0.5);
    QPen pen(c, 2);
    pen.setStyle(Qt::DashLine);
    g->setPen(pen);
    // The leading underscore keeps the line out of the automatic legend and out of line_colors,
    // which would otherwise count it as a data series.
    g->setName(QStringLiteral("_lod"));
    return g;
}

// Axes outside a FigureWindow are rescaled by the plot library's own rule, so the drawing code
// also works in another host window.
void autoscale(QCPAxisRect* ax) {
    if (FigureWindow* f = figure_of(ax))
        f->autoscale(ax);
    else {
        ax->axis(QCPAxis::atBottom)->rescale();
        ax->axis(QCPAxis::atLeft)->rescale();
    }
}

// Reads the colours back from the drawn graphs, which is the way to learn those next_color picked.
// Names starting with an underscore are skipped; a series with an empty name still counts.
std::vector<ColorSpec> line_colors(QCPAxisRect* ax) {
    std::vector<ColorSpec> out;
    for (QCPAbstractPlottable* p : lines_of(ax))
        if (!p->name().startsWith('_')) out.push_back(p->pen().color().name().toStdString());
    return out;
}

void set_log(QCPAxis* axis) {
    gui::set_log_scale(axis);
}

// A series label such as "_sample" would be hidden from the legend and from line_colors, so it
// becomes "sample". A label made only of underscores becomes empty.
std::string strip_leading_underscores(std::string s) {
    const auto p = s.find_first_not_of('_');
    return p == std::string::npos ? std::string() : s.substr(p);
}

std::string units_text(bool mesf) {
    return mesf ? "ERF" : "V";
}

// NaN stands for a volume that is absent or not readable as a number, which keeps it distinct from
// a real zero.
double volume_of(const VantorelData& d) {
    if (const auto* v = d.find(keys::measured_volume))
        if (auto r = as_real(*v)) return *r;
    return std::numeric_limits<double>::quiet_NaN();
}

// Empty members mean no custom choice: plot_xy_core then uses the dataset names and the figure's
// own colours.
struct CustomStyle {
    std::vector<std::string> labels;
    std::vector<ColorSpec> colors;
};
CustomStyle custom_style(CustomPlotOptions* opts, std::size_t n) {
    CustomStyle s;
    if (!opts) return s;
    s.labels = opts->make_label_list(n);
    const auto cl = opts->colorList();
    // Colours repeat when there are fewer than series: two colours and five series give 1, 2, 1,
    // 2, 1. The check for an empty list also guards the modulo against division by zero.
    if (!cl.empty())
        for (std::size_t i = 0; i < n; ++i)
            s.colors.push_back(cl[i % cl.size()]);
    return s;
}

void append(std::vector<double>& to, const std::vector<double>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

// ---- data lists --------------------------------------------------------------

DataListForPlotting pr_get_data_list_for_plotting(const VantorelData* data,
                                                  const std::vector<DataPtr>& loaded_data_list,
                                                  int plot_mode, const std::string& x_attr,
                                                  const std::string& y_attr, bool mesf,
                                                  bool use_compensation) {
    // Each dict is pushed together with its volume, so equal indexes in the two lists belong
    // together. An unknown plot mode returns both lists empty.
    DataListForPlotting out;
    auto items = [&](const VantorelData& d) {
        return d.get_scatter_data_items(x_attr, y_attr, mesf, use_compensation, false);
    };
    if (plot_mode == 0) {
        // No dataset gives empty lists, which plot_xy_core rejects in this mode with an exception,
        // so plot_xy needs a dataset here.
        if (!data) return out;
        out.dicts.push_back(items(*data));
        out.volumes.push_back(volume_of(*data));
    } else if (plot_mode == 1) {
        for (const auto& d : loaded_data_list) {
            // Skipped entries leave no gap: for the inputs A, raw, B the output holds A at 0 and B
            // at 1. Do not use an index into loaded_data_list on the output.
            if (!d || d->is_raw()) continue;
            out.dicts.push_back(items(*d));
            out.volumes.push_back(volume_of(*d));
        }
    } else if (plot_mode == 2) {
        // The pooled dict is pushed even when no dataset qualifies, so this mode yields exactly
        // one entry, as plot_xy_core demands.
        PlotDict pooled;
        double volume = 0.0;
        for (const auto& d : loaded_data_list) {
            if (!d || d->is_raw()) continue;
            const PlotDict p = items(*d);
            append(pooled.x_raw, p.x_raw);
            append(pooled.y_raw, p.y_raw);
            append(pooled.x_filt, p.x_filt);
            append(pooled.y_filt, p.y_filt);
            append(pooled.x_neg, p.x_neg);
            append(pooled.y_neg, p.y_neg);
            append(pooled.x_neg_filt, p.x_neg_filt);
            append(pooled.y_neg_filt, p.y_neg_filt);
            // A single dataset without a volume makes the total NaN, rather than giving a sum that
            // is silently too small.
            volume += volume_of(*d);
        }
        out.dicts.push_back(std::move(pooled));
        out.volumes.push_back(volume);
    }
    return out;
}

void plot_xy_core(QCPAxisRect* ax, const std::vector<PlotDict>& data_list_for_plotting,
                  const std::vector<std::string>& labelList, int plotMode, double dotsize,
                  bool bksubtract, const std::vector<ColorSpec>& color_list,
                  const std::vector<double>& auto_lod_list) {
    using gui::to_qcolor;
    // These modes draw raw and filtered events as separate graphs in fixed colours; labels and
    // custom colours play no part.
    if (plotMode == 0 || plotMode == 2) {
        if (data_list_for_plotting.size() != 1)
            throw std::invalid_argument(
                "The data list for plotting can only have a length of 1 in plot mode single or "
                "combined");
        const PlotDict& d = data_list_for_plotting.front();
        // Drawn before the included events so that those lie on top where the two overlap.
        add_dots(ax, d.x_raw, d.y_raw, to_qcolor(std::string(EXCLUDED_EVENTS_COLOR)), dotsize,
                 "Excluded Events");
        add_dots(ax, d.x_filt, d.y_filt, to_qcolor(std::string(INCLUDED_EVENTS_COLOR)), dotsize,
                 "Included Events");
        if (bksubtract) {
            add_dots(ax, d.x_neg, d.y_neg, to_qcolor(std::string(EXCLUDED_BACKGROUND_COLOR)),
                     dotsize, "Excluded Background");
            add_dots(ax, d.x_neg_filt, d.y_neg_filt,
                     to_qcolor(std::string(INCLUDED_BACKGROUND_COLOR)), dotsize,
                     "Included Background");
        }
        // Must come before add_hline, which takes its length from the x range. It also keeps the
        // limit line from influencing the scaling.
        autoscale(ax);
        if (!auto_lod_list.empty()) add_hline(ax, auto_lod_list.front(), Qt::black);
    } else if (plotMode == 1) {
        FigureWindow* fig = figure_of(ax);
        std::vector<QColor> colors;
        // Here only filtered events are drawn, one graph per dataset; raw and background points
        // are left out.
        for (std::size_t i = 0; i < data_list_for_plotting.size(); ++i) {
            const PlotDict& d = data_list_for_plotting[i];
            std::string label =
                i < labelList.size() && !labelList[i].empty() ? labelList[i] : d.name;
            label = strip_leading_underscores(label);
            QColor color;
            // Order of choice: the custom list, repeated as needed, then the figure's colour
            // cycle, then blue for axes that have no FigureWindow.
            if (!color_list.empty())
                color = to_qcolor(color_list[i % color_list.size()]);
            else
                color = fig ? fig->next_color(ax) : QColor(Qt::blue);
            add_dots(ax, d.x_filt, d.y_filt, color, dotsize, QString::fromStdString(label));
            colors.push_back(color);
        }
        autoscale(ax);
        // Line i takes the colour of series i, which is why the colours were collected. The
        // shorter list ends the loop, so surplus limits are ignored.
        for (std::size_t i = 0; i < colors.size() && i < auto_lod_list.size(); ++i)
            add_hline(ax, auto_lod_list[i], colors[i]);
    }
}

// ---- scatter window --------------------------------------------------------------

ScatterResult plot_xy(const PlotXYArgs& a) {
    ScatterResult res;
    const std::string title =
        strip_parenthesised(a.y_attr_label) + " vs " + strip_parenthesised(a.x_attr_label);
    const QString qtitle = QString::fromStdString(title);
    const auto dl = pr_get_data_list_for_plotting(a.data, a.loaded_data_list, a.plot_mode, a.x_attr,
                                                  a.y_attr, a.mesf, a.use_fl_compensation);
    // The title has lost its parenthesised units, so plots that differ only there, such as "FL1
    // Brightness (V)" and "FL1 Brightness (ERF)", share one window and the later one replaces the
    // earlier.
    FigureWindow* fig = get_clean_figure(qtitle, FigSize{6.4, 4.8});
    QCPAxisRect* ax = fig->add_axes();
    res.figure = fig;
    res.axes = ax;
    const CustomStyle style = custom_style(a.custom_csd_parameters, dl.dicts.size());
    plot_xy_core(ax, dl.dicts, style.labels, a.plot_mode, plot_routines::DOT_SIZE, a.bksubtract,
                 style.colors, a.auto_lod_list);

    const bool x_bright = is_brightness_attr(a.x_attr), y_bright = is_brightness_attr(a.y_attr);
    if (a.quadrant_analysis) {
        const std::string units = units_text(a.mesf);
        std::vector<ColorSpec> colors;
        if (a.plot_mode == 0 || a.plot_mode == 2)
            colors = {std::string(INCLUDED_EVENTS_COLOR)};
        else
            colors = line_colors(ax);
        // Brightness on both axes gets quadrants, brightness on y alone an over/under tool. In the
        // other cases res.tool stays null, and the code below must allow for that.
        if (x_bright && y_bright)
            res.tool =
                std::make_shared<QuadrantLines>(dl.dicts, dl.volumes, colors, fig, ax, units);
        else if (y_bright)
            res.tool =
                std::make_shared<OverUnderLines>(dl.dicts, dl.volumes, colors, fig, ax, units);
        if (res.tool) res.tool->connect();
    }
    ax->axis(QCPAxis::atBottom)->setLabel(QString::fromStdString(a.x_attr_label));
    ax->axis(QCPAxis::atLeft)->setLabel(QString::fromStdString(a.y_attr_label));
    auto* t = new QCPTextElement(fig->canvas(), qtitle);
    // Moves the axes down a row, since a layout cell holds only one element and the title needs
    // the top one.
    fig->canvas()->plotLayout()->insertRow(0);
    fig->canvas()->plotLayout()->addElement(0, 0, t);
    if (!a.hide_legend) {
        LegendOptions lo;
        lo.markerscale = 5.0;
        addLegend(ax, 0.0, std::nullopt, std::nullopt, "center left", lo);
    }
    // A log axis takes its limits from the data again, at decades (the
    // extents, a pass over every point, only then).
    Range xe{0.0, 0.0}, ye{0.0, 0.0};
    if (a.log_x || a.log_y) std::tie(xe, ye) = get_data_extents_from_ax(ax, true, true);
    // A log scale needs positive values, so an axis whose data do not rise above zero stays linear
    // even when log was asked for.
    if (a.log_x && xe[1] > 0) {
        set_log(ax->axis(QCPAxis::atBottom));
        fig->autoscale_axis(ax->axis(QCPAxis::atBottom));
    }
    if (a.log_y && ye[1] > 0) {
        set_log(ax->axis(QCPAxis::atLeft));
        fig->autoscale_axis(ax->axis(QCPAxis::atLeft));
    }

    // Runs after the log scaling because a position may be read from the axis range. Without
    // thresholds the tool is connected but not placed, and no toolbar hooks are added.
    if (a.quadrant_analysis && a.flx_thresholds_for_qlines) {
        const auto& th = *a.flx_thresholds_for_qlines;
        auto position = [&](const std::string& attr, bool bright,
                            QCPAxis* axis) -> std::optional<double> {
            // An axis that is not brightness has no threshold, so the middle of its range is used:
            // 0 to 1000 gives 500. It is the arithmetic middle on a log axis too.
            if (!bright) return axis->range().center();
            const auto ch = brightness_channel(attr);
            if (!ch) return std::nullopt;
            // Channels count from 1 and the array from 0, so "fl3_size" reads element 2.
            return th[static_cast<std::size_t>(*ch - 1)];
        };
        const auto X = position(a.x_attr, x_bright, ax->axis(QCPAxis::atBottom));
        const auto Y = position(a.y_attr, y_bright, ax->axis(QCPAxis::atLeft));
        if (res.tool && X && Y) {
            // Press and release at the same point send the tool through its own handlers, as a
            // click there would, so there is no separate path for placing it from code.
            res.tool->on_press(mock_event(ax, *X, *Y));
            res.tool->on_release(mock_event(ax, *X, *Y));
        }
        std::vector<ThresholdToolPtr> list;
        if (res.tool) list.push_back(res.tool);
        connect_all_toolbar_methods_to_custom_methods(fig->toolbar(), list);
    }
    fig->draw();
    FigureWindow::bring_to_front(qtitle);
    return res;
}

// ---- brightness panels ------------------------------------------------------------

namespace {

// Both arrays are indexed by channel minus one and must stay in step. The first word of a label
// becomes part of a panel title, and the attribute names must keep "size" and the digit for the
// tests above.
const char* kBrightnessLabels[3] = {"FL1 Brightness", "FL2 Brightness", "FL3 Brightness"};
const char* kBrightnessAttrs[3] = {"fl1_size", "fl2_size", "fl3_size"};

std::optional<double> threshold(const std::optional<FlxThresholds>& th, int channel) {
    if (!th) return std::nullopt;
    return (*th)[static_cast<std::size_t>(channel - 1)];
}

// Adds one entry to every list of the PanelLists, so index i describes the same panel throughout.
// Adding to just one of them elsewhere would break that.
void add_panel(PanelLists& p, const VantorelData* data, const std::vector<DataPtr>& loaded,
               int plot_mode, bool mesf, bool comp, const std::string& x_attr,
               const std::string& x_label, const std::string& y_attr, const std::string& y_label,
               std::optional<double> tx, std::optional<double> ty) {
    auto dl = pr_get_data_list_for_plotting(data, loaded, plot_mode, x_attr, y_attr, mesf, comp);
    p.data_lists.push_back(std::move(dl.dicts));
    p.volume_lists.push_back(std::move(dl.volumes));
    p.x_labels.push_back(x_label);
    p.y_labels.push_back(y_label);
    p.threshold_pairs.emplace_back(tx, ty);
    p.attrs.emplace_back(x_attr, y_attr);
}

std::string first_word(const std::string& s) {
    const auto p = s.find(' ');
    return p == std::string::npos ? s : s.substr(0, p);
}

}  // namespace

PanelLists get_scatter_lists_for_flx_vs_diameter(const VantorelData* data,
                                                 const std::vector<DataPtr>& loaded,
                                                 std::array<bool, 3> flx, int plot_mode, bool mesf,
                                                 bool comp,
                                                 const std::optional<FlxThresholds>& th) {
    // The x threshold is a constant 1.0, so whether a diameter panel has a complete pair depends
    // on the brightness threshold alone.
    PanelLists p;
    for (int c = 1; c <= 3; ++c)
        if (flx[static_cast<std::size_t>(c - 1)])
            add_panel(p, data, loaded, plot_mode, mesf, comp, "pk_arbdia", "Diameter (nm)",
                      kBrightnessAttrs[c - 1], kBrightnessLabels[c - 1], 1.0, threshold(th, c));
    return p;
}

PanelLists get_scatter_lists_for_flx_vs_fly(const VantorelData* data,
                                            const std::vector<DataPtr>& loaded,
                                            std::array<bool, 3> flx, int plot_mode, bool mesf,
                                            bool comp, const std::optional<FlxThresholds>& th) {
    PanelLists p;
    std::vector<std::pair<int, int>> pairs;  // (y channel, x channel)
    // Three channels give FL1 against FL2, FL2 against FL3 and FL3 against FL1. Two give one panel
    // with the lower channel on y: FL1 and FL3 yield the pair {1, 3}. Fewer give no panel.
    const int n = flx[0] + flx[1] + flx[2];
    if (n == 3)
        pairs = {{1, 2}, {2, 3}, {3, 1}};
    else if (n == 2) {
        std::vector<int> on;
        for (int c = 1; c <= 3; ++c)
            if (flx[static_cast<std::size_t>(c - 1)]) on.push_back(c);
        pairs = {{on[0], on[1]}};
    }
    for (auto [yc, xc] : pairs)
        add_panel(p, data, loaded, plot_mode, mesf, comp, kBrightnessAttrs[xc - 1],
                  kBrightnessLabels[xc - 1], kBrightnessAttrs[yc - 1], kBrightnessLabels[yc - 1],
                  threshold(th, xc), threshold(th, yc));
    return p;
}

PanelScatterResult pr_3_panel_scatter(const PanelScatterArgs& a) {
    PanelScatterResult res;
    const bool vs_dia = a.plot_type == "flx_vs_diameter";
    // An unknown plot type, like an empty panel list further down, returns an empty result before
    // any window is touched; callers must expect a null figure.
    if (!vs_dia && a.plot_type != "flx_vs_fly") return res;
    const std::array<bool, 3> flx{a.fl1, a.fl2, a.fl3};
    const PanelLists p = vs_dia ? get_scatter_lists_for_flx_vs_diameter(
                                      a.data, a.loaded_data_list, flx, a.plot_mode, a.mesf,
                                      a.apply_fl_compensation, a.flx_thresholds_for_qlines)
                                : get_scatter_lists_for_flx_vs_fly(
                                      a.data, a.loaded_data_list, flx, a.plot_mode, a.mesf,
                                      a.apply_fl_compensation, a.flx_thresholds_for_qlines);
    if (p.size() == 0) return res;
    // Matches the panels index for index only in the diameter case, where each shown channel has
    // one panel. The channel pairs take their titles from the labels instead.
    std::vector<int> shown;
    for (int c = 1; c <= 3; ++c)
        if (flx[static_cast<std::size_t>(c - 1)]) shown.push_back(c);

    const QString title =
        vs_dia ? QStringLiteral("FLx vs. Diameter") : QStringLiteral("FLx vs. FLy");
    // Closing first makes get_clean_figure build a new window instead of reusing this one.
    // Flushing the deferred deletes carries out a posted deletion now, not at the next event loop
    // pass. Axes and figure pointers from an earlier result must not be used after this.
    if (FigureWindow* old = FigureWindow::find(title)) {
        close_fig(old);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The width grows with the panels: three give a size of 12 by 4, two give 8 by 4.
    const double n_panels = static_cast<double>(p.size());
    FigureWindow* fig = get_clean_figure(title, FigSize{4.0 * n_panels, 4.0}, 100);
    res.figure = fig;
    const std::string units = units_text(a.mesf);
    for (std::size_t i = 0; i < p.size(); ++i) {
        QCPAxisRect* ax = fig->add_axes(0, static_cast<int>(i));
        res.axes.push_back(ax);
        const CustomStyle style = custom_style(a.custom_csd_parameters, p.data_lists[i].size());
        plot_xy_core(ax, p.data_lists[i], style.labels, a.plot_mode, plot_routines::DOT_SIZE,
                     a.bksubtract, style.colors);
        if (a.quadrant_analysis) {
            std::vector<ColorSpec> colors;
            if (a.plot_mode == 0 || a.plot_mode == 2)
                colors = {std::string(INCLUDED_EVENTS_COLOR)};
            else if (a.custom_csd_parameters)
                colors = style.colors;
            else
                colors = line_colors(ax);
            ThresholdToolPtr tool;
            if (vs_dia)
                tool = std::make_shared<OverUnderLines>(p.data_lists[i], p.volume_lists[i], colors,
                                                        fig, ax, units);
            else
                tool = std::make_shared<QuadrantLines>(p.data_lists[i], p.volume_lists[i], colors,
                                                       fig, ax, units);
            tool->connect();
            // One tool per panel, pushed in panel order, so tools[i] belongs to axes[i]; the
            // placement loop below relies on it.
            res.tools.push_back(tool);
        }
    }
    for (std::size_t i = 0; i < p.size(); ++i) {
        QCPAxisRect* ax = res.axes[i];
        set_log(ax->axis(QCPAxis::atLeft));
        // Only the lower bounds are used; the upper limits lie four decades above them, so a lower
        // bound of 20 gives 20 to 200000. The quantiles are read from the drawn graphs, so
        // plotting must come first.
        const auto [xq, yq] = get_data_quantile_thresholds_from_ax(ax, 0.98);
        if (!vs_dia) {
            set_log(ax->axis(QCPAxis::atBottom));
            ax->axis(QCPAxis::atBottom)->setRange(xq[0], xq[0] * 10000.0);
        }
        ax->axis(QCPAxis::atLeft)->setRange(yq[0], yq[0] * 10000.0);
        std::string panel_title;
        if (vs_dia)
            panel_title = "FL" + std::to_string(shown[i]);
        else
            panel_title = first_word(p.y_labels[i]) + " vs. " + first_word(p.x_labels[i]);
        res.titles.push_back(panel_title);
        // The top axis serves as the panel title: made visible for its label, with ticks and
        // numbers turned off.
        ax->axis(QCPAxis::atTop)->setVisible(true);
        ax->axis(QCPAxis::atTop)->setTicks(false);
        ax->axis(QCPAxis::atTop)->setTickLabels(false);
        ax->axis(QCPAxis::atTop)->setLabel(QString::fromStdString(panel_title));
        ax->axis(QCPAxis::atLeft)
            ->setLabel(QString::fromStdString(p.y_labels[i] + " (" + units + ")"));
        ax->axis(QCPAxis::atBottom)
            ->setLabel(QString::fromStdString(vs_dia ? std::string("Diameter (nm)")
                                                     : p.x_labels[i] + " (" + units + ")"));
    }
    if (a.quadrant_analysis) {
        for (std::size_t i = 0; i < p.size(); ++i) {
            const auto& [tx, ty] = p.threshold_pairs[i];
            // Panels without a full pair are passed over, so res.stats can be shorter than
            // res.tools and its indexes need not match the panels.
            if (!tx || !ty) continue;
            res.tools[i]->on_press(mock_event(res.axes[i], *tx, *ty));
            res.tools[i]->on_release(mock_event(res.axes[i], *tx, *ty));
            res.stats.push_back(res.tools[i]->stats);
        }
        connect_all_toolbar_methods_to_custom_methods(fig->toolbar(), res.tools);
    }
    fig->draw();
    return res;
}

// ---- report composite -------------------------------------------------------------

ReportPlotResult pr_report_plot(const ReportPlotArgs& a) {
    ReportPlotResult res;
    std::vector<int> shown;
    const std::array<bool, 3> flx{a.fl1, a.fl2, a.fl3};
    for (int c = 1; c <= 3; ++c)
        if (flx[static_cast<std::size_t>(c - 1)]) shown.push_back(c);
    // Checked before a window is made. It also protects the ratio lookup below, where a count of
    // zero minus one would wrap to a huge index.
    if (shown.empty()) throw std::invalid_argument("the report plot needs a shown channel");
    // One row per number of shown channels: first the width share of the distribution panel, then
    // one share per scatter panel. Each row adds up to 1; two channels use 0.5, 0.25, 0.25.
    static const std::vector<std::vector<double>> kRatios = {
        {0.75, 0.25}, {0.5, 0.25, 0.25}, {0.4, 0.2, 0.2, 0.2}};
    const auto& ratios = kRatios[shown.size() - 1];

    // A new window on every call.
    static int serial = 0;
    // The plain title is used when it is free. Otherwise the counter, which persists between
    // calls, gives "Report Plot 1", "Report Plot 2" and so on until an unused title is found.
    QString title = QStringLiteral("Report Plot");
    while (FigureWindow::find(title))
        title = QStringLiteral("Report Plot %1").arg(++serial);
    FigureWindow* fig = FigureWindow::figure(title, FigSize{13.33, 4.5}, 100);
    fig->clear();
    res.figure = fig;
    for (std::size_t i = 0; i < ratios.size(); ++i)
        res.axes.push_back(fig->add_axes(0, static_cast<int>(i)));
    auto* grid = fig->canvas()->plotLayout();
    for (std::size_t i = 0; i < ratios.size(); ++i)
        grid->setColumnStretchFactor(static_cast<int>(i), ratios[i]);

    ReportCsdPanel csd;
    csd.ax = res.axes[0];
    // Filled for all three channels, hidden ones included; csd.flx tells the drawer which are
    // shown.
    for (int c = 1; c <= 3; ++c) {
        const auto& r = a.ranges[static_cast<std::size_t>(c - 1)];
        csd.filter_params[static_cast<std::size_t>(c - 1)] = {kBrightnessAttrs[c - 1], r.first,
                                                              r.second};
    }
    csd.plot_mode = a.plot_mode;
    csd.bksubtract = a.bksubtract;
    csd.custom = a.custom_CSD_parameters;
    csd.flx = flx;
    csd.mesf = a.mesf;
    csd.apply_fl_compensation = a.apply_fl_compensation;
    csd.log_y_override = a.log_y_override;
    // The drawer is optional; without one the first panel stays as empty axes.
    if (a.csd_drawer) a.csd_drawer(csd);

    const std::string units = units_text(a.mesf);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        QCPAxisRect* ax = res.axes[i + 1];
        const int ch = shown[i];
        // The supplied lists go by position among the shown channels, while a.ranges goes by
        // channel: with FL1 and FL3 shown, FL3 has its data at index 1 but its range at index 2. A
        // missing list leaves the panel without points.
        const std::vector<PlotDict> empty;
        const auto& dl =
            i < a.data_list_for_plotting_list.size() ? a.data_list_for_plotting_list[i] : empty;
        const std::vector<double> no_volumes;
        const auto& vl =
            i < a.measured_volume_list_list.size() ? a.measured_volume_list_list[i] : no_volumes;
        const CustomStyle style =
            a.plot_custom ? custom_style(a.custom_CSD_parameters, dl.size()) : CustomStyle{};
        // The mode is fixed at 1, so every dict is its own series and any number of them is
        // accepted; a.plot_mode affects only the distribution panel.
        plot_xy_core(ax, dl, style.labels, 1, a.dotsize, a.bksubtract, style.colors,
                     a.auto_lod_list);
        set_log(ax->axis(QCPAxis::atLeft));
        const auto [xq, yq] = get_data_quantile_thresholds_from_ax(ax, 0.98);
        (void)xq;
        ax->axis(QCPAxis::atLeft)->setRange(yq[0], yq[0] * 10000.0);
        ax->axis(QCPAxis::atTop)->setVisible(true);
        ax->axis(QCPAxis::atTop)->setTicks(false);
        ax->axis(QCPAxis::atTop)->setTickLabels(false);
        ax->axis(QCPAxis::atTop)->setLabel(QStringLiteral("FL%1").arg(ch));
        ax->axis(QCPAxis::atBottom)->setLabel(QStringLiteral("Diameter (nm)"));
        if (i == 0)
            ax->axis(QCPAxis::atLeft)
                ->setLabel(QString::fromStdString("Brightness (" + units + ")"));
        // Must precede the tool placement below, which takes its x position from the centre of the
        // final range.
        if (a.plot_custom && a.custom_CSD_parameters && !a.custom_CSD_parameters->xlim().empty()) {
            const auto ticks = a.custom_CSD_parameters->xticks();
            const auto lim = a.custom_CSD_parameters->xlim();
            format_x_ticks_and_lim(ax, ticks, lim);
        }
        if (a.quadrant_analysis) {
            std::vector<ColorSpec> red(dl.size(), std::string("red"));
            auto tool = std::make_shared<OverUnderLines>(dl, vl, red, fig, ax, units);
            tool->connect();
            const double X = ax->axis(QCPAxis::atBottom)->range().center();
            // The lower end of the channel's range acts as the brightness threshold.
            const double Y = a.ranges[static_cast<std::size_t>(ch - 1)].first;
            tool->on_press(mock_event(ax, X, Y));
            tool->on_release(mock_event(ax, X, Y));
            res.tools.push_back(tool);
        }
    }
    // Without quadrant analysis the tool list is empty and the hooks have nothing to refresh.
    connect_all_toolbar_methods_to_custom_methods(fig->toolbar(), res.tools);
    fig->draw();
    return res;
}

}  // namespace vantorel::plot_routines
