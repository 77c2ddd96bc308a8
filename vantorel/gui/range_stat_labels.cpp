/*
 * Draws a histogram statistic on a plot: a draggable text label, lines at its limits and, for fits
 * and D values, an additional curve. HistStatPlot::plot() runs the common sequence and leaves the
 * differences to the derived classes through draw_before(), default_top() and draw_after(). The
 * QCustomPlot owns the drawn items, so clear_plot() removes them through the plot; derived
 * versions take off their own curves first and then call the base. Event handlers capture the
 * object and are held in connections that are reset on clearing and on destruction.
 */
#include "vantorel/gui/range_stat_labels.h"

#include <algorithm>
#include <cmath>

namespace vantorel::gui {

namespace {

// The item registers itself with the plot, which owns it. Coordinates are data values on the
// bottom axis and on yaxis, or on the left axis when yaxis is null, so the line follows zooming
// and panning.
QCPItemLine* data_line(QCPAxisRect* ax, double x0, double y0, double x1, double y1,
                       const QColor& color, double width, Qt::PenStyle style = Qt::SolidLine,
                       QCPAxis* yaxis = nullptr) {
    auto* l = new QCPItemLine(ax->parentPlot());
    l->setClipAxisRect(ax);
    QCPAxis* ya = yaxis ? yaxis : ax->axis(QCPAxis::atLeft);
    // New item positions refer to the plot's default axes, so both ends must be bound to those of
    // ax.
    for (auto* p : {l->start, l->end})
        p->setAxes(ax->axis(QCPAxis::atBottom), ya);
    l->start->setCoords(x0, y0);
    l->end->setCoords(x1, y1);
    QPen pen(color);
    pen.setWidthF(width);
    pen.setStyle(style);
    l->setPen(pen);
    l->setSelectable(false);
    return l;
}

// removeItem() deletes the item. Null pointers and items the plot does not list are passed over,
// which covers parts that were not drawn.
void remove_item(QCustomPlot* plot, QCPAbstractItem* item) {
    if (plot && item && plot->hasItem(item)) plot->removeItem(item);
}

}  // namespace

HistStatPlot::HistStatPlot(std::shared_ptr<HistRangeBase> stat) : stat_(std::move(stat)) {}

HistStatPlot::~HistStatPlot() {
    // The subscribed lambdas capture this, so the connections must end before the object does.
    disconnect_handlers();
}

void HistStatPlot::disconnect_handlers() {
    for (EventConnection* c : {&pick_, &key_, &press_, &motion_, &release_})
        c->reset();
}

void HistStatPlot::plot(FigureWindow* fig, QCPAxisRect* ax, const StatPlotOptions& o) {
    fig_ = fig;
    ax_ = ax;
    QCPAxis* xa = ax->axis(QCPAxis::atBottom);
    QCPAxis* ya = ax->axis(QCPAxis::atLeft);
    const QCPRange xr = xa->range(), yr = ya->range();
    const double x1 = stat_->fitx1, x2 = stat_->fitx2;
    draw_before(o);
    // Without a given labelY the label goes midway between the top of the data and the top of the
    // view: a data top of 60 in a view reaching 100 gives 80.
    const double labelY = o.labelY ? *o.labelY : (default_top() + yr.upper) / 2.0;
    // A small gap, 1 % of the view's height and 0.5 % of its width, keeps the text clear of the
    // lines: in a view from 0 to 100 the text starts 1 above labelY.
    const double dy = 0.01 * (yr.upper - yr.lower), dx = 0.005 * (xr.upper - xr.lower);
    if (draws_label(o)) {
        label = new QCPItemText(ax->parentPlot());
        label->setClipAxisRect(ax);
        label->position->setAxes(xa, ya);
        label->position->setCoords(x1 + dx, labelY + dy);
        label->setPositionAlignment(Qt::AlignLeft | Qt::AlignBottom);
        label->setTextAlignment(Qt::AlignLeft);
        QFont f = label->font();
        f.setPointSizeF(vt_hist_integral::LABEL_FONT_SIZE);
        label->setFont(f);
        label->setColor(to_qcolor(o.textColor));
        label->setText(QString::fromStdString(stat_->label_text(o.fileName)));
    }
    if (draws_vlines(o)) {
        const QColor c = to_qcolor(o.vlnColor);
        vline1 = data_line(ax, x1, yr.lower, x1, yr.upper, c, 2);
        vline2 = data_line(ax, x2, yr.lower, x2, yr.upper, c, 2);
    }
    if (draws_hline(o)) hline = data_line(ax, x1, labelY, x2, labelY, Qt::black, 1);
    draw_after(o);

    pick_cb_ = o.pick_event_callback;
    delete_cb_ = o.delete_fit_callback;
    // Picking and dragging need a label; the delete key, subscribed further down, works without
    // one.
    if (label) {
        fig->set_picker(label, 1);
        if (pick_cb_)
            pick_ = fig->subscribe(PlotEvent::Type::Pick,
                                   [this](const PlotEvent& e) { _pick_event_callback(e); });
        // The label follows the mouse while it is dragged.
        press_ = fig->subscribe(PlotEvent::Type::ButtonPress, [this](const PlotEvent& e) {
            if (!label || e.button != 1 || !FigureWindow::hit_test(label, e.pos, 1)) return;
            dragging_ = true;
            // Keeps the label from jumping to the pointer. A label at pixel (200, 50) pressed at
            // (210, 45) gives the offset (-10, 5), so moving to (300, 100) puts it at (290, 105).
            drag_offset_ = label->position->pixelPosition() - e.pos;
        });
        motion_ = fig->subscribe(PlotEvent::Type::Motion, [this](const PlotEvent& e) {
            if (!dragging_ || !label) return;
            label->position->setPixelPosition(e.pos + drag_offset_);
            if (fig_) fig_->draw();
        });
        // Ends the drag wherever the pointer is, with no hit test, so that the label does not stay
        // attached to it.
        release_ = fig->subscribe(PlotEvent::Type::ButtonRelease,
                                  [this](const PlotEvent&) { dragging_ = false; });
    }
    if (delete_cb_)
        key_ = fig->subscribe(PlotEvent::Type::KeyRelease,
                              [this](const PlotEvent& e) { _delete_callback(e); });
    fig->draw_now();
}

void HistStatPlot::_pick_event_callback(const PlotEvent& ev) {
    // The artist is compared so that only a pick of this object's own label reaches the callback.
    if (label && ev.artist == label.data() && pick_cb_) pick_cb_(*this);
}

void HistStatPlot::_delete_callback(const PlotEvent& ev) {
    if (!selected) return;
    if (ev.key != "delete" && ev.key != "backspace") return;
    // The local copy keeps the function alive even if the callback replaces delete_cb_. The
    // callback must not destroy this object, whose connections are reset after it returns.
    const auto cb = delete_cb_;
    if (cb) cb(*this);
    pick_.reset();
    key_.reset();
}

void HistStatPlot::select() {
    if (selected) return;
    if (label) {
        QFont f = label->font();
        f.setPointSizeF(vt_hist_integral::SELECTED_LABEL_FONT_SIZE);
        label->setFont(f);
    }
    // This flag also arms the delete key: _delete_callback() ignores keys while it is false.
    selected = true;
    if (fig_) fig_->draw();
}

void HistStatPlot::unselect() {
    if (!selected) return;
    if (label) {
        QFont f = label->font();
        f.setPointSizeF(vt_hist_integral::LABEL_FONT_SIZE);
        label->setFont(f);
    }
    selected = false;
    if (fig_) fig_->draw();
}

void HistStatPlot::clear_plot() {
    QCustomPlot* plot = ax_ ? ax_->parentPlot() : nullptr;
    // The picker must go first, while label still points to an existing item; the loop below
    // deletes it.
    if (fig_ && label) fig_->remove_picker(label);
    for (QCPAbstractItem* it : std::initializer_list<QCPAbstractItem*>{label.data(), vline1.data(),
                                                                       vline2.data(), hline.data()})
        remove_item(plot, it);
    disconnect_handlers();
    if (fig_) fig_->draw_now();
}

// ---- integral -------------------------------------------------------------------

HistIntegralPlot::HistIntegralPlot(std::shared_ptr<vantorelHistIntegral> stat)
    : HistStatPlot(std::move(stat)) {}

const vantorelHistIntegral& HistIntegralPlot::integral() const {
    // The cast is unchecked and relies on the constructor, which accepts only this type of
    // statistic.
    return static_cast<const vantorelHistIntegral&>(*stat_);
}

// Finds the highest sum of a value and its second error entry: values 5 and 9 with errors 3 and 1
// give max(8, 10) = 10. CSDerr needs a row for each CSD value.
double HistIntegralPlot::default_top() const {
    const auto& h = *stat_->sphist;
    double top = -INFINITY;
    for (std::size_t i = 0; i < h.CSD.size(); ++i)
        top = std::max(top, h.CSD[i] + h.CSDerr[i][1]);
    // With no values top is still minus infinity, which would make the label position infinite, so
    // 0 is used. A NaN sum never replaces top, because std::max() compares with less-than.
    return std::isfinite(top) ? top : 0.0;
}

// ---- fit ------------------------------------------------------------------------

HistFitPlot::HistFitPlot(std::shared_ptr<vantorelHistFit> stat) : HistStatPlot(std::move(stat)) {}

const vantorelHistFit& HistFitPlot::fit() const {
    return static_cast<const vantorelHistFit&>(*stat_);
}

double HistFitPlot::default_top() const {
    const auto& y = fit().fitFuncY;
    // max_element() on an empty range returns end(), which must not be dereferenced.
    return y.empty() ? 0.0 : *std::max_element(y.begin(), y.end());
}

void HistFitPlot::draw_before(const StatPlotOptions& o) {
    fit_line = new QCPGraph(ax_->axis(QCPAxis::atBottom), ax_->axis(QCPAxis::atLeft));
    QVector<double> x(fit().fitFuncX.begin(), fit().fitFuncX.end());
    QVector<double> y(fit().fitFuncY.begin(), fit().fitFuncY.end());
    // The last argument says that x is already ascending, so QCustomPlot does not sort; fitFuncX
    // has to be in that order.
    fit_line->setData(x, y, true);
    QPen pen(to_qcolor(o.fitcolor));
    pen.setWidthF(2);
    fit_line->setPen(pen);
    fit_line->setName("_fit");
    if (fig_) fig_->set_picker(fit_line, 5);
}

void HistFitPlot::clear_plot() {
    if (fit_line && ax_ && ax_->parentPlot()->hasPlottable(fit_line))
        ax_->parentPlot()->removePlottable(fit_line);
    // Comes last because it redraws the figure, by then without the curve.
    HistStatPlot::clear_plot();
}

// ---- D10/D50/D90 ------------------------------------------------------------------

HistD10D50D90Plot::HistD10D50D90Plot(std::shared_ptr<vantorelHistD10D50D90> stat)
    : HistStatPlot(std::move(stat)) {}

const vantorelHistD10D50D90& HistD10D50D90Plot::dvalues() const {
    return static_cast<const vantorelHistD10D50D90&>(*stat_);
}

double HistD10D50D90Plot::default_top() const {
    const auto& c = stat_->sphist->CSD;
    return c.empty() ? 0.0 : *std::max_element(c.begin(), c.end());
}

void HistD10D50D90Plot::draw_after(const StatPlotOptions&) {
    // The cumulative curve on the second y axis, drawn below the CSD.
    QCPAxis* right = FigureWindow::twinx(ax_);
    const QColor grey = to_qcolor(std::string("dimgrey"));
    right->setLabel("Cumulative Percent (%)");
    // The range ends above 100 so that the top of the curve stays clear of the frame.
    right->setRange(0, 110);
    QSharedPointer<QCPAxisTickerFixed> ticker(new QCPAxisTickerFixed);
    ticker->setTickStep(25);
    // Holds the step at exactly 25, giving ticks at 0, 25, 50, 75 and 100 in this range.
    ticker->setScaleStrategy(QCPAxisTickerFixed::ssNone);
    right->setTicker(ticker);
    right->setTickLabelColor(grey);
    right->setLabelColor(grey);
    right->setBasePen(QPen(grey));
    right->setTickPen(QPen(grey));
    right->setSubTickPen(QPen(grey));
    const auto& d = dvalues();
    cum_line = new QCPGraph(ax_->axis(QCPAxis::atBottom), right);
    QVector<double> x(d.fine_x_grid.begin(), d.fine_x_grid.end()), y;
    y.reserve(x.size());
    for (double v : d.norm_cum_vals)
        y.push_back(v * 100.0);
    cum_line->setData(x, y, true);
    cum_line->setPen(QPen(grey));
    cum_line->setName("_cumulative");
    QCustomPlot* plot = ax_->parentPlot();
    if (plot->layer("background")) cum_line->setLayer("background");
    // Each value is optional, and a missing one draws no line. Being bound to the right axis, a
    // line from 0 to 110 fills the height whatever the scale of the left axis.
    for (const auto& dv : {d.d10, d.d50, d.d90})
        if (dv)
            d_lines.emplace_back(data_line(ax_, *dv, 0, *dv, 110, grey, 1, Qt::DashLine, right));
}

void HistD10D50D90Plot::clear_plot() {
    try {
        QCustomPlot* plot = ax_ ? ax_->parentPlot() : nullptr;
        if (plot) {
            if (cum_line && plot->hasPlottable(cum_line)) plot->removePlottable(cum_line);
            for (auto& l : d_lines)
                remove_item(plot, l.data());
            // Emptied so that plotting again does not append to entries of removed lines.
            d_lines.clear();
            QCPAxis* right = ax_->axis(QCPAxis::atRight);
            // The axis belongs to the axis rect and stays there, so it is hidden and its label
            // emptied instead.
            right->setVisible(false);
            right->setLabel("");
        }
    } catch (...) {
        // a never-drawn object has nothing to remove
    }
    HistStatPlot::clear_plot();
}

}  // namespace vantorel::gui
