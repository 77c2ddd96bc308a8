/*
 * Lets the user drag a threshold across a plot and shows, for each dataset, the numbers on either
 * side of it or in each quadrant. The first accepted press creates the plot items through place();
 * that press and each later press or drag store the position in x and y and pass through
 * update_lines_and_label(), which moves the items and recomputes the numbers. A left/right
 * threshold takes a quicker path over sorted copies of the data, while the other kinds count
 * regions afresh and record the results in stats. The plot owns the items and the tool holds
 * guarded pointers to them. Shared helpers supply the ordered drawing layers, a hand-made press
 * event and a red note on the axes.
 */
#include "vantorel/gui/custom_plotting_tools.h"

#include <QFont>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace vantorel::custom_plotting {

namespace ts = threshold_stats;

// Fills in what ThresholdLines::on_press reads, so a threshold can be set without a mouse. pos is
// left at its default, so the event does not suit handlers that test pixel positions.
PlotEvent mock_event(QCPAxisRect* inaxes, double xdata, double ydata) {
    PlotEvent e;
    e.type = PlotEvent::Type::ButtonPress;
    e.inaxes = inaxes;
    e.xdata = xdata;
    e.ydata = ydata;
    return e;
}

// Finds or creates the layer for an order. Each order has one layer, found again by its name, and
// all negative orders share the one below "main". The plot must still have its "main" layer.
QCPLayer* tool_layer(QCustomPlot* plot, int order) {
    const QString name =
        order < 0 ? QStringLiteral("vt_below") : QStringLiteral("vt_z%1").arg(order);
    if (QCPLayer* l = plot->layer(name)) return l;
    QCPLayer* main = plot->layer(QStringLiteral("main"));
    if (order < 0) {
        plot->addLayer(name, main, QCustomPlot::limBelow);
        return plot->layer(name);
    }
    // Above "main" and above every tool layer of a lower order.
    QCPLayer* ref = main;
    // Tool layers are kept in ascending order, so the last lower one found is the right neighbour.
    // With vt_z100 and vt_z200 present, order 150 ends with ref at vt_z100 and lands between them.
    for (int i = main->index() + 1; i < plot->layerCount(); ++i) {
        QCPLayer* l = plot->layer(i);
        if (!l->name().startsWith(QStringLiteral("vt_z"))) continue;
        // mid(4) cuts off "vt_z", so "vt_z100" gives 100.
        if (l->name().mid(4).toInt() < order) ref = l;
    }
    plot->addLayer(name, ref, QCustomPlot::limAbove);
    return plot->layer(name);
}

namespace {

QColor grey() {
    return gui::to_qcolor(std::string("gray"));
}

// Positions with x in data and y in axes fraction, or the other way round.
void set_data_x(QCPItemPosition* p, QCPAxisRect* ax) {
    p->setAxes(ax->axis(QCPAxis::atBottom), ax->axis(QCPAxis::atLeft));
    p->setAxisRect(ax);
    // With y as a ratio of the axis rect, a vertical line spans the full height whatever the y
    // limits are.
    p->setTypeX(QCPItemPosition::ptPlotCoords);
    p->setTypeY(QCPItemPosition::ptAxisRectRatio);
}
// The counterpart for horizontal lines: y follows the data while x stays at a fixed share of the
// width.
void set_data_y(QCPItemPosition* p, QCPAxisRect* ax) {
    p->setAxes(ax->axis(QCPAxis::atBottom), ax->axis(QCPAxis::atLeft));
    p->setAxisRect(ax);
    p->setTypeX(QCPItemPosition::ptAxisRectRatio);
    p->setTypeY(QCPItemPosition::ptPlotCoords);
}
// Both coordinates are ratios, so the item stays put when the limits change.
void set_fraction(QCPItemPosition* p, QCPAxisRect* ax) {
    p->setAxisRect(ax);
    p->setType(QCPItemPosition::ptAxisRectRatio);
}
void set_data(QCPItemPosition* p, QCPAxisRect* ax) {
    p->setAxes(ax->axis(QCPAxis::atBottom), ax->axis(QCPAxis::atLeft));
    p->setType(QCPItemPosition::ptPlotCoords);
}
// Region labels and the notice stand on an opaque white ground, so dense
// points beneath them do not hide their numbers.
void on_white(QCPItemText* t) {
    t->setBrush(QBrush(Qt::white));
    t->setPen(Qt::NoPen);
    t->setPadding(QMargins(1, 0, 1, 0));
}

// Axes fraction (0 at the bottom) to the rect ratio (0 at the top).
double ry(double frac) {
    // For example 0.99, close to the top edge, becomes 0.01.
    return 1.0 - frac;
}

// removeItem also deletes the item. The guarded pointer is null if the plot has deleted it
// already, so a repeated call does nothing.
template <class T>
void remove_item(QPointer<T>& item) {
    if (item && item->parentPlot()) item->parentPlot()->removeItem(item.data());
    item = nullptr;
}

}  // namespace

// ---- threshold tools -------------------------------------------------------

ThresholdLines::ThresholdLines(Kind kind, std::vector<PlotDict> plot_dict_list,
                               std::vector<double> measured_volume_list,
                               std::vector<named_colors::ColorSpec> color_list, FigureWindow* fig,
                               QCPAxisRect* axes, std::string units_str)
    : kind_(kind),
      plot_dict_list_(std::move(plot_dict_list)),
      volumes_(std::move(measured_volume_list)),
      colors_(std::move(color_list)),
      fig_(fig),
      axes_(axes),
      units_(std::move(units_str)) {
    // Counted from the member, because the argument has been moved from by now.
    n_datasets = plot_dict_list_.size();
    show_labels = n_datasets < TOO_MANY_DATASETS_THR;
}

// The handlers capture this and must not outlive it.
ThresholdLines::~ThresholdLines() {
    disconnect();
}

// Height of the vertical line's value label, as an axes fraction, chosen to clear the stack of
// region labels at the bottom. With 3 datasets that stack starts at 0.01, 0.05 and 0.09, and the
// value label sits at 4 * 0.04 = 0.16.
double ThresholdLines::v_lab_y() const {
    return show_labels ? static_cast<double>(n_datasets + 1) * 0.04 : 0.03;
}

void ThresholdLines::connect() {
    if (!fig_) return;
    // Old subscriptions go first, so connecting twice does not run each handler twice.
    disconnect();
    subscriptions_.push_back(
        fig_->subscribe(PlotEvent::Type::ButtonPress, [this](const PlotEvent& e) { on_press(e); }));
    subscriptions_.push_back(fig_->subscribe(PlotEvent::Type::ButtonRelease,
                                             [this](const PlotEvent& e) { on_release(e); }));
    subscriptions_.push_back(
        fig_->subscribe(PlotEvent::Type::Motion, [this](const PlotEvent& e) { on_motion(e); }));
}

void ThresholdLines::disconnect() {
    subscriptions_.clear();
}

// zoom_override lets a caller set the threshold even while a toolbar mode is active. Presses
// outside the axes are ignored in either case.
void ThresholdLines::on_press(const PlotEvent& event, bool zoom_override) {
    if (!axes_ || event.inaxes != axes_.data()) return;
    if (!zoom_override && fig_ && fig_->toolbar()->mode() != gui::NavMode::None) return;
    press = true;
    x = event.xdata;
    y = event.ydata;
    if (first_press) {
        // The items are created only now, so the plot shows no threshold before the first press.
        // first_press must be cleared before the update below, which throws while it is still set.
        place();
        first_press = false;
    }
    update_lines_and_label();
}

// Accepts a release anywhere, so a drag that ends outside the axes does not resume when the mouse
// comes back.
void ThresholdLines::on_release(const PlotEvent&) {
    press = false;
}

void ThresholdLines::on_motion(const PlotEvent& event) {
    // Outside the axes the threshold rests at its last position inside them; the drag goes on if
    // the mouse returns with the button held.
    if (!press || !axes_ || event.inaxes != axes_.data()) return;
    x = event.xdata;
    y = event.ydata;
    update_lines_and_label();
    if (fig_) fig_->draw_now();
}

// Makes an empty text item clipped to the axes, with its size in points. axes_ must not be null;
// on_press checks that before place() leads here.
QCPItemText* ThresholdLines::make_text(int layer_order, double font_size) {
    QCustomPlot* plot = axes_->parentPlot();
    auto* t = new QCPItemText(plot);
    t->setLayer(tool_layer(plot, layer_order));
    t->setClipToAxisRect(true);
    t->setClipAxisRect(axes_);
    QFont f = t->font();
    f.setPointSizeF(font_size);
    t->setFont(f);
    t->setPadding(QMargins(0, 0, 0, 0));
    return t;
}

// Creates the items for this kind without positions along the threshold; update_lines_and_label
// sets those. It finds the items by index, so the order in which they are appended here matters:
// vertical line before horizontal, up arrow before right arrow.
void ThresholdLines::place() {
    QCustomPlot* plot = axes_->parentPlot();
    QCPLayer* z200 = tool_layer(plot, 200);
    // 25 points in pixels: about 34.7 at 100 dpi and 50 at 144 dpi.
    const double arrow_px = 25.0 * (fig_ ? fig_->dpi() : 100) / 72.0;
    auto line = [&] {
        auto* l = new QCPItemLine(plot);
        l->setLayer(z200);
        l->setPen(QPen(grey(), 1));
        l->setClipToAxisRect(true);
        l->setClipAxisRect(axes_);
        return l;
    };
    auto arrow = [&](double dx, double dy, bool clipped) {
        auto* a = new QCPItemLine(plot);
        a->setLayer(z200);
        a->setPen(QPen(grey(), 2));
        a->setHead(QCPLineEnding::esSpikeArrow);
        a->setClipToAxisRect(clipped);
        a->setClipAxisRect(axes_);
        // With start as its parent, the end is a pixel offset from it. Later updates move only the
        // start, and the arrow keeps its length at any zoom. Pixel y grows downward, so the up
        // arrow has a negative dy.
        a->end->setParentAnchor(a->start);
        a->end->setCoords(dx, dy);
        return a;
    };
    auto value_label = [&](Qt::Alignment align) {
        auto* t = make_text(100, 9);
        t->setColor(grey());
        QColor white(Qt::white);
        white.setAlphaF(0.75);
        t->setBrush(QBrush(white));
        t->setPen(Qt::NoPen);
        t->setPositionAlignment(align);
        return t;
    };

    if (kind_ == Kind::Quadrant || kind_ == Kind::LeftRight) {
        auto* v = line();
        set_data_x(v->start, axes_);
        set_data_x(v->end, axes_);
        lines_.push_back(v);
    }
    if (kind_ == Kind::Quadrant || kind_ == Kind::OverUnder) {
        auto* h = line();
        set_data_y(h->start, axes_);
        set_data_y(h->end, axes_);
        lines_.push_back(h);
        auto* up = arrow(0, -arrow_px, true);
        set_data_y(up->start, axes_);
        arrows_.push_back(up);
    }
    if (kind_ == Kind::Quadrant) {
        auto* right = arrow(arrow_px, 0, true);
        set_data_x(right->start, axes_);
        arrows_.push_back(right);
        auto* vl = value_label(Qt::AlignLeft | Qt::AlignBottom);
        set_data_x(vl->position, axes_);
        auto* hl = value_label(Qt::AlignRight | Qt::AlignBottom);
        set_data_y(hl->position, axes_);
        // Index 0 is the label of the vertical line and index 1 that of the horizontal one.
        value_labels_ = {vl, hl};
    } else if (kind_ == Kind::OverUnder) {
        auto* l = value_label(Qt::AlignRight | Qt::AlignBottom);
        set_data_y(l->position, axes_);
        value_labels_ = {l};
    } else {
        // Not clipped, so the arrow stays whole when the line is close to the right edge.
        auto* right = arrow(arrow_px, 0, false);
        set_data_x(right->start, axes_);
        arrows_.push_back(right);
        auto* l = value_label(Qt::AlignLeft | Qt::AlignTop);
        set_data_x(l->position, axes_);
        value_labels_ = {l};
    }
    // A half-transparent white box fades the points on one side of the threshold. It lies on layer
    // 100, beneath the lines and arrows on 200. Quadrants have no such box.
    if (kind_ != Kind::Quadrant) {
        auto* m = new QCPItemRect(plot);
        m->setLayer(tool_layer(plot, 100));
        QColor white(Qt::white);
        white.setAlphaF(0.5);
        m->setBrush(QBrush(white));
        m->setPen(Qt::NoPen);
        m->setClipToAxisRect(true);
        m->setClipAxisRect(axes_);
        set_data(m->topLeft, axes_);
        set_data(m->bottomRight, axes_);
        mask_ = m;
    }
    if (kind_ != Kind::LeftRight)
        stats->assign(ts::region_count(kind_), std::vector<std::optional<RegionStat>>(n_datasets));
    if (show_labels) {
        make_region_labels();
    } else {
        // With too many datasets for readable labels, a single notice in the top right corner
        // takes their place.
        auto* t = make_text(region_label_order(), label_font_size());
        on_white(t);
        t->setColor(grey());
        set_fraction(t->position, axes_);
        t->position->setCoords(0.99, ry(0.99));
        t->setPositionAlignment(Qt::AlignRight | Qt::AlignTop);
        t->setText(QString::fromUtf8(TOO_MANY_DATASETS_STR));
        notice_ = t;
    }
}

// Creates one text per region and dataset, stored as region_labels_[region][dataset], in the
// dataset's colour. The texts keep their places in the corners; updates change only their
// contents.
void ThresholdLines::make_region_labels() {
    const std::size_t n_regions = ts::region_count(kind_);
    region_labels_.assign(n_regions, {});
    const double n = static_cast<double>(n_datasets);
    for (std::size_t d = 0; d < n_datasets; ++d) {
        const double dd = static_cast<double>(d);
        // Each dataset takes a row 0.04 high, and dataset 0 is the uppermost in both stacks. With
        // 3 datasets the top rows are at 0.99, 0.95 and 0.91, and the bottom rows at 0.09, 0.05
        // and 0.01.
        const double top = 0.99 - 0.04 * dd;
        const double bottom = 0.01 + 0.04 * (n - 1 - dd);
        struct Spot {
            double x, y;
            Qt::Alignment align;
        };
        // The position in this list is the region number, so it must match the order of the
        // counts. For quadrants that is upper right, upper left, lower left, lower right.
        std::vector<Spot> spots;
        switch (kind_) {
            case Kind::Quadrant:
                spots = {{0.99, top, Qt::AlignRight | Qt::AlignTop},
                         {0.01, top, Qt::AlignLeft | Qt::AlignTop},
                         {0.01, bottom, Qt::AlignLeft | Qt::AlignBottom},
                         {0.99, bottom, Qt::AlignRight | Qt::AlignBottom}};
                break;
            case Kind::OverUnder:
                spots = {{0.99, top, Qt::AlignRight | Qt::AlignTop},
                         {0.99, bottom, Qt::AlignRight | Qt::AlignBottom}};
                break;
            case Kind::LeftRight:
                spots = {{0.99, bottom, Qt::AlignRight | Qt::AlignBottom},
                         {0.01, bottom, Qt::AlignLeft | Qt::AlignBottom}};
                break;
        }
        // A colour list shorter than the dataset list is allowed; the remaining datasets use "b".
        const QColor color =
            d < colors_.size() ? gui::to_qcolor(colors_[d]) : gui::to_qcolor(std::string("b"));
        for (std::size_t r = 0; r < n_regions; ++r) {
            auto* t = make_text(region_label_order(), label_font_size());
            on_white(t);
            t->setColor(color);
            set_fraction(t->position, axes_);
            t->position->setCoords(spots[r].x, ry(spots[r].y));
            t->setPositionAlignment(spots[r].align);
            region_labels_[r].push_back(t);
        }
    }
}

// Moves everything to x and y and refreshes the numbers. It throws std::logic_error if place() has
// not run or a line has been deleted along with its plot, since the indexed accesses below rely on
// those items.
void ThresholdLines::update_lines_and_label() {
    if (first_press || !axes_ || lines_.empty())
        throw std::logic_error("the threshold tool is not placed yet");
    for (const auto& l : lines_)
        if (!l) throw std::logic_error("the threshold tool's axes are gone");
    const double X = x.value_or(0.0), Y = y.value_or(0.0);
    const double vy = v_lab_y();
    // Lines, arrows and value labels.
    std::size_t li = 0;
    // li steps past the vertical line where there is one, so the horizontal line is found at index
    // 1 for quadrants and index 0 for over/under.
    if (kind_ != Kind::OverUnder) {
        lines_[li]->start->setCoords(X, ry(0.0));
        lines_[li]->end->setCoords(X, ry(1.0));
        ++li;
    }
    if (kind_ != Kind::LeftRight) {
        lines_[li]->start->setCoords(0.0, Y);
        lines_[li]->end->setCoords(1.0, Y);
    }
    switch (kind_) {
        case Kind::Quadrant:
            arrows_[0]->start->setCoords(VERT_ARROW_X_POS, Y);
            // Here the start combines a data x with an axes fraction y, hence ry() around the
            // height but not around X.
            arrows_[1]->start->setCoords(X, ry(plus_arrow_horz_y()));
            value_labels_[0]->position->setCoords(X, ry(vy));
            value_labels_[0]->setText(
                QString::fromStdString(ts::quadrant_vertical_text(X, units_)));
            value_labels_[1]->position->setCoords(0.96, Y);
            value_labels_[1]->setText(
                QString::fromStdString(ts::quadrant_horizontal_text(Y, units_)));
            break;
        case Kind::OverUnder:
            arrows_[0]->start->setCoords(VERT_ARROW_X_POS, Y);
            value_labels_[0]->position->setCoords(0.95, Y);
            value_labels_[0]->setText(QString::fromStdString(ts::over_under_text(Y, units_)));
            break;
        case Kind::LeftRight:
            arrows_[0]->start->setCoords(X, ry(0.98));
            value_labels_[0]->position->setCoords(X, ry(0.97));
            value_labels_[0]->setText(QString::fromStdString(ts::left_right_text(X, units_)));
            break;
    }
    // The mask box follows the current limits.
    if (mask_) {
        const QCPRange xr = axes_->axis(QCPAxis::atBottom)->range();
        const QCPRange yr = axes_->axis(QCPAxis::atLeft)->range();
        // The box covers what lies below Y for over/under and what lies left of X for left/right.
        // Its far edges are the axis limits as read now, so after a zoom they are right again from
        // the next update.
        if (kind_ == Kind::OverUnder) {
            mask_->topLeft->setCoords(xr.lower, Y);
            mask_->bottomRight->setCoords(xr.upper, yr.lower);
        } else {
            mask_->topLeft->setCoords(xr.lower, yr.upper);
            mask_->bottomRight->setCoords(X, yr.lower);
        }
    }
    // Counts, statistics and region labels.
    if (kind_ == Kind::LeftRight && !show_labels) return;
    if (kind_ == Kind::LeftRight) {
        update_left_right_labels(X);
        return;
    }
    for (std::size_t d = 0; d < n_datasets; ++d) {
        const PlotDict& pd = plot_dict_list_[d];
        // A dataset without a measured volume gets NaN, which marks the volume as unknown where a
        // zero would look like a real value.
        const double volume =
            d < volumes_.size() ? volumes_[d] : std::numeric_limits<double>::quiet_NaN();
        const std::span<const double> xs(pd.x_filt);
        const std::span<const double> ys = kind_ == Kind::LeftRight
                                               ? std::span<const double>()
                                               : std::span<const double>(pd.y_filt);
        const auto counts = ts::count_regions(kind_, xs, ys, X, Y);
        const std::size_t n_incl = pd.x_filt.size();
        for (std::size_t r = 0; r < counts.size(); ++r) {
            const RegionStat s = ts::make_stat(counts[r], n_incl, volume);
            // Recorded before the label checks, so stats is filled even when there are too many
            // datasets for labels.
            if (kind_ != Kind::LeftRight) (*stats)[r][d] = s;
            if (!show_labels || r >= region_labels_.size() || d >= region_labels_[r].size())
                continue;
            QCPItemText* label = region_labels_[r][d];
            if (!label) continue;
            std::string text;
            // For an over/under threshold the region's median is worked out only when show_mfi
            // asks for it, which saves a pass over the data on each mouse move.
            if (kind_ == Kind::LeftRight || (kind_ == Kind::OverUnder && show_mfi))
                text = ts::mfi_region_label(
                    s, ts::region_median(kind_, static_cast<int>(r), xs, ys, X, Y), units_);
            else
                text = ts::region_label(s);
            label->setText(QString::fromStdString(text));
        }
    }
}

// Gets counts and medians from sorted copies of the x values. Each move of the line then costs two
// binary searches per dataset instead of a scan of all points.
void ThresholdLines::update_left_right_labels(double X) {
    // The copies are made on the first call and then reused, which relies on the datasets staying
    // unchanged afterwards.
    if (sorted_x_.size() != n_datasets) {
        sorted_x_.assign(n_datasets, {});
        for (std::size_t d = 0; d < n_datasets && d < plot_dict_list_.size(); ++d) {
            auto& v = sorted_x_[d];
            v.reserve(plot_dict_list_[d].x_filt.size());
            for (double x : plot_dict_list_[d].x_filt)
                if (!std::isnan(x)) v.push_back(x);
            std::sort(v.begin(), v.end());
        }
    }
    // The median of a sorted run, as the region median takes it.
    auto median = [](const std::vector<double>& v, std::size_t a,
                     std::size_t b) -> std::optional<double> {
        // Takes the half-open run [a, b). An empty run has no median. For {1, 2, 3, 8} m is 4 and
        // the result is (2 + 3) / 2 = 2.5; for {1, 2, 8} it is v[1] = 2.
        if (b <= a) return std::nullopt;
        const std::size_t m = b - a;
        if (m % 2 == 1) return v[a + m / 2];
        return (v[a + m / 2 - 1] + v[a + m / 2]) / 2.0;
    };
    for (std::size_t d = 0; d < n_datasets; ++d) {
        const auto& v = sorted_x_[d];
        const double volume =
            d < volumes_.size() ? volumes_[d] : std::numeric_limits<double>::quiet_NaN();
        // lo counts the values below X and hi those up to and including X. For {1, 2, 2, 5} and X
        // = 2 they are 1 and 3, so one value lies on each side and the two equal to X belong to
        // neither.
        const auto lo =
            static_cast<std::size_t>(std::lower_bound(v.begin(), v.end(), X) - v.begin());
        const auto hi =
            static_cast<std::size_t>(std::upper_bound(v.begin(), v.end(), X) - v.begin());
        // The total is the full dataset size, so NaN values count here although the sorted copy
        // leaves them out.
        const std::size_t n_incl =
            d < plot_dict_list_.size() ? plot_dict_list_[d].x_filt.size() : 0;
        // Region 0: right of the line; region 1: left of it.
        const std::array<std::pair<std::size_t, std::size_t>, 2> runs{
            std::pair{hi, v.size()}, std::pair{std::size_t{0}, lo}};
        for (std::size_t r = 0; r < runs.size(); ++r) {
            if (r >= region_labels_.size() || d >= region_labels_[r].size()) continue;
            QCPItemText* label = region_labels_[r][d];
            if (!label) continue;
            const auto [a, b] = runs[r];
            const RegionStat s = ts::make_stat(static_cast<std::int64_t>(b - a), n_incl, volume);
            label->setText(
                QString::fromStdString(ts::mfi_region_label(s, median(v, a, b), units_)));
        }
    }
}

void ThresholdLines::remove_ax_objects() {
    for (auto& l : lines_)
        remove_item(l);
    lines_.clear();
    for (auto& l : value_labels_)
        remove_item(l);
    value_labels_.clear();
    remove_item(mask_);
    for (auto& row : region_labels_)
        for (auto& l : row)
            remove_item(l);
    region_labels_.clear();
}

// Items that the plot has deleted are left out, so an index here need not match the internal one.
std::vector<QCPItemLine*> ThresholdLines::lines() const {
    std::vector<QCPItemLine*> out;
    for (const auto& l : lines_)
        if (l) out.push_back(l.data());
    return out;
}
std::vector<QCPItemLine*> ThresholdLines::arrows() const {
    std::vector<QCPItemLine*> out;
    for (const auto& l : arrows_)
        if (l) out.push_back(l.data());
    return out;
}
std::vector<QCPItemText*> ThresholdLines::value_labels() const {
    std::vector<QCPItemText*> out;
    for (const auto& l : value_labels_)
        if (l) out.push_back(l.data());
    return out;
}
// Unlike the flat lists above, this one keeps null entries, so [region][dataset] still addresses
// the right label.
std::vector<std::vector<QCPItemText*>> ThresholdLines::region_labels() const {
    std::vector<std::vector<QCPItemText*>> out;
    for (const auto& row : region_labels_) {
        out.emplace_back();
        for (const auto& l : row)
            out.back().push_back(l.data());
    }
    return out;
}

// The plot owns the returned note. x marks its left edge and y its vertical middle, both as axes
// fractions, so y = 0.5 centres it in the height.
QCPItemText* add_red_axes_note(QCPAxisRect* ax, double x, double y, const QString& text,
                               double point_size, const QString& object_name) {
    auto* note = new QCPItemText(ax->parentPlot());
    // Unclipped, so a long text may run past the axes instead of being cut off.
    note->setClipToAxisRect(false);
    note->position->setType(QCPItemPosition::ptAxisRectRatio);
    note->position->setAxisRect(ax);
    // Axes fractions count upward; the canvas ratio counts downward.
    note->position->setCoords(x, 1.0 - y);
    note->setPositionAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    note->setText(text);
    QFont font = note->font();
    font.setPointSizeF(point_size);
    note->setFont(font);
    note->setColor(Qt::red);
    QColor face(Qt::white);
    face.setAlphaF(0.75f);
    note->setBrush(QBrush(face));
    QColor edge(Qt::red);
    edge.setAlphaF(0.75f);
    note->setPen(QPen(edge));
    note->setPadding(QMargins(4, 4, 4, 4));
    // The name lets later code tell this note from the plot's other items.
    note->setObjectName(object_name);
    return note;
}

}  // namespace vantorel::custom_plotting
