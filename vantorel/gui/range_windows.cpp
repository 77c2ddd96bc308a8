/*
 * Lets the user mark a range along one axis of a plot, either by drawing it or by dragging the
 * ends of a placed one, and offers a one-entry pop-up menu. connect() routes the figure's press,
 * motion and release events to handlers that change b1_, b2_ and c_, move the artists to match and
 * redraw. Drawing windows create their artists at the first press and finish on a release over a
 * non-zero span. Draggable ones draw in the constructor and write moved bounds into the vertices
 * shared with the host. Neither kind reacts to the mouse until connect() is called.
 */
#include "vantorel/gui/range_windows.h"

#include "vantorel/gui/guarded.h"
#include "vantorel/util/pyformat.h"

#include <QAction>

#include <cmath>

namespace vantorel::gui {

// Compares canvases, since an axis rect knows its plot but not the window around it. A window
// built with a null result has no figure, and its connect() and redraw() then do nothing.
FigureWindow* figure_of_axes(QCPAxisRect* ax) {
    if (!ax) return nullptr;
    for (FigureWindow* f : FigureWindow::all())
        if (f->canvas() == ax->parentPlot()) return f;
    return nullptr;
}

// The bounds may come in either order, because a drag can go both ways. For the X twin, 250 and
// 100.04 give Min 100.0, Max 250.0 and Span 150.0; the span is rounded from 149.96, not taken from
// the rounded ends.
QString range_label_text(double a, double b, bool y_twin) {
    const char* spec = y_twin ? "0.3f" : "0.1f";
    const double lo = std::min(a, b), hi = std::max(a, b);
    return QString::fromStdString("Min: " + pyformat::format(spec, lo) +
                                  " \nMax: " + pyformat::format(spec, hi) +
                                  " \nSpan: " + pyformat::format(spec, std::abs(a - b)));
}

// ---- base -----------------------------------------------------------------

RangeWindowBase::RangeWindowBase(Twin twin, FigureWindow* figure, QCPAxisRect* axes)
    : fig(figure ? figure : figure_of_axes(axes)), ax(axes), twin_(twin) {}

// The handlers capture this, so the subscriptions must end before the object does. The artists
// stay on the plot unless remove_ax_objects() was called.
RangeWindowBase::~RangeWindowBase() {
    disconnect();
}

QCPAxis* RangeWindowBase::bound_axis() const {
    return ax->axis(twin_ == Twin::X ? QCPAxis::atBottom : QCPAxis::atLeft);
}
QCPAxis* RangeWindowBase::free_axis() const {
    return ax->axis(twin_ == Twin::X ? QCPAxis::atLeft : QCPAxis::atBottom);
}

void RangeWindowBase::connect() {
    // A second call is ignored, otherwise one event would be handled twice.
    if (!fig || connected()) return;
    connections_.push_back(
        fig->subscribe(PlotEvent::Type::ButtonPress, [this](const PlotEvent& e) { on_press(e); }));
    connections_.push_back(fig->subscribe(PlotEvent::Type::ButtonRelease,
                                          [this](const PlotEvent& e) { on_release(e); }));
    connections_.push_back(
        fig->subscribe(PlotEvent::Type::Motion, [this](const PlotEvent& e) { on_motion(e); }));
}

void RangeWindowBase::disconnect() {
    connections_.clear();
}

void RangeWindowBase::redraw() {
    if (fig) fig->draw_now();
}

void RangeWindowBase::draw_artists() {
    QCustomPlot* plot = ax->parentPlot();
    auto make_line = [&](const QColor& color, double width) {
        auto* l = new QCPItemLine(plot);
        l->setClipAxisRect(ax);
        // Ties both ends to data coordinates of this axis rect. New items otherwise use the plot's
        // default axes, which may belong to another rect on the same canvas.
        for (auto* p : {l->start, l->end})
            p->setAxes(ax->axis(QCPAxis::atBottom), ax->axis(QCPAxis::atLeft));
        QPen pen(color);
        pen.setWidthF(width);
        l->setPen(pen);
        l->setSelectable(false);
        return l;
    };
    connecting_line = make_line(Qt::black, 1);
    bound_line1 = make_line(to_qcolor(std::string("darkred")), 2);
    bound_line2 = make_line(to_qcolor(std::string("darkred")), 2);
    label = new QCPItemText(plot);
    label->setClipAxisRect(ax);
    label->position->setAxes(ax->axis(QCPAxis::atBottom), ax->axis(QCPAxis::atLeft));
    label->setPositionAlignment(Qt::AlignLeft | Qt::AlignBottom);
    label->setTextAlignment(Qt::AlignLeft);
    label->setText("");
    label->setSelectable(false);
}

void RangeWindowBase::update_lines_and_label() {
    if (!connecting_line || !bound_line1 || !bound_line2 || !label) return;
    const QCPRange fr = free_axis()->range();
    const QCPRange br = bound_axis()->range();
    auto at = [this](QCPItemPosition* p, double b, double c) {
        if (twin_ == Twin::X)
            p->setCoords(b, c);
        else
            p->setCoords(c, b);
    };
    at(connecting_line->start, b1_, c_);
    at(connecting_line->end, b2_, c_);
    at(bound_line1->start, b1_, fr.lower);
    at(bound_line1->end, b1_, fr.upper);
    at(bound_line2->start, b2_, fr.lower);
    at(bound_line2->end, b2_, fr.upper);
    // The label sits 1% of the free axis range away from c_: with a range of 0 to 200 and c_ at
    // 50, it goes to 52. The Y twin also shifts it a tenth of the way from b1_ to b2_, so bounds
    // 10 and 20 put it at 11.
    if (twin_ == Twin::X)
        label->position->setCoords(b1_, c_ + 0.01 * (fr.upper - fr.lower));
    else
        label->position->setCoords(c_ + 0.01 * (fr.upper - fr.lower), b1_ + 0.1 * (b2_ - b1_));
    (void)br;
    label->setText(range_label_text(b1_, b2_, twin_ == Twin::Y));
}

void RangeWindowBase::remove_ax_objects() {
    QCustomPlot* plot = ax ? ax->parentPlot() : nullptr;
    if (!plot) return;
    // Removing an item deletes it and so empties its QPointer; a repeated call finds nothing to
    // remove.
    for (QCPAbstractItem* item : std::initializer_list<QCPAbstractItem*>{
             connecting_line.data(), bound_line1.data(), bound_line2.data(), label.data()})
        if (item && plot->hasItem(item)) plot->removeItem(item);
}

// ---- drawing windows ---------------------------------------------------------

ExtendableWindow::ExtendableWindow(Twin twin, QCPAxisRect* axes, std::function<void()> cb,
                                   FigureWindow* figure)
    : RangeWindowBase(twin, figure, axes), window_generated_event(std::move(cb)) {
    b1_ = b2_ = bound_axis()->range().lower;
    c_ = free_axis()->range().lower;
}

void ExtendableWindow::on_press(const PlotEvent& ev) {
    if (ev.inaxes != ax || !ev.has_data()) return;
    ++presses;
    b1_ = b2_ = bound_of(ev);
    c_ = free_of(ev);
    // A click without a drag leaves the artists in place, so a later press moves them instead of
    // adding a second set.
    if (presses == 1 || !label) {
        draw_artists();
        update_lines_and_label();
        // update_lines_and_label() has just written a zero span; blank it until the pointer moves.
        label->setText("");
    } else {
        update_lines_and_label();
    }
    press = true;
    redraw();
}

void ExtendableWindow::on_motion(const PlotEvent& ev) {
    if (!press || ev.inaxes != ax || !ev.has_data()) return;
    b2_ = bound_of(ev);
    c_ = free_of(ev);
    update_lines_and_label();
    redraw();
}

void ExtendableWindow::on_release(const PlotEvent&) {
    if (!press) return;
    press = false;
    redraw();
    // b2_ is from the last motion inside the axes, so a release outside still completes the range.
    // A plain click leaves both bounds equal and the window connected for another try. The
    // callback comes last, when the artists are gone and b1_ and b2_ still hold the result.
    if (b1_ != b2_) {
        disconnect();
        remove_ax_objects();
        redraw();
        if (window_generated_event) window_generated_event();
    }
}

ExtendableXWindow::ExtendableXWindow(QCPAxisRect* axes, std::function<void()> cb,
                                     FigureWindow* figure)
    : ExtendableWindow(Twin::X, axes, std::move(cb), figure) {}

ExtendableYWindow::ExtendableYWindow(QCPAxisRect* axes, std::function<void()> cb,
                                     FigureWindow* figure)
    : ExtendableWindow(Twin::Y, axes, std::move(cb), figure) {}

// ---- draggable windows ---------------------------------------------------------

DraggableWindow::DraggableWindow(Twin twin, FigureWindow* figure, QCPAxisRect* axes,
                                 std::shared_ptr<RangeVertices> vertices, std::function<void()> cb,
                                 std::optional<double> init)
    : RangeWindowBase(twin, figure, axes),
      verts(std::move(vertices)),
      window_changed_callback(std::move(cb)) {
    if (!verts || verts->size() < 2)
        throw std::invalid_argument("a range window needs two vertices");
    b1_ = (*verts)[0].first;
    b2_ = (*verts)[1].first;
    // An initial value of 0 counts as none given. The default lies two thirds of the way along the
    // free axis as seen on screen: 0 to 300 gives 200 on a linear axis, 1 to 1000 gives 100 on a
    // logarithmic one.
    if (init && *init != 0) {
        c_ = *init;
    } else {
        const QCPRange r = free_axis()->range();
        if (free_axis()->scaleType() == QCPAxis::stLogarithmic)
            c_ = r.lower * std::pow(r.upper / r.lower, 2.0 / 3.0);
        else
            c_ = r.lower + (r.upper - r.lower) * 2.0 / 3.0;
    }
    draw_artists();
    update_lines_and_label();
}

void DraggableWindow::on_press(const PlotEvent& ev) {
    if (ev.inaxes != ax) return;
    press = true;
    // Converts points to pixels at 72 points an inch: at 100 dpi the reach is about 13.9. The
    // second line is tested first, so it wins when both are in reach.
    const double tol = kReachPoints / 72.0 * (fig ? fig->dpi() : 100);
    if (FigureWindow::hit_test(bound_line2, ev.pos, tol))
        grabbed = 2;
    else if (FigureWindow::hit_test(bound_line1, ev.pos, tol))
        grabbed = 1;
    else
        grabbed = 0;
}

// The vertices change during the drag, before the callback runs on release. Dragging one line past
// the other leaves the first bound above the second, so readers of the vertices must accept either
// order.
void DraggableWindow::on_motion(const PlotEvent& ev) {
    if (!press || ev.inaxes != ax || !ev.has_data() || grabbed == 0) return;
    const double b = bound_of(ev);
    if (grabbed == 1) {
        b1_ = b;
        (*verts)[0] = {b, std::nullopt};
    } else {
        b2_ = b;
        (*verts)[1] = {b, std::nullopt};
    }
    c_ = free_of(ev);
    update_lines_and_label();
    redraw();
}

void DraggableWindow::on_release(const PlotEvent&) {
    press = false;
    grabbed = 0;
    if (window_changed_callback) window_changed_callback();
}

DraggableXWindow::DraggableXWindow(FigureWindow* figure, QCPAxisRect* axes,
                                   std::shared_ptr<RangeVertices> vertices,
                                   std::function<void()> cb, std::optional<double> y_init)
    : DraggableWindow(Twin::X, figure, axes, std::move(vertices), std::move(cb), y_init) {}

DraggableYWindow::DraggableYWindow(FigureWindow* figure, QCPAxisRect* axes,
                                   std::shared_ptr<RangeVertices> vertices,
                                   std::function<void()> cb, std::optional<double> x_init)
    : DraggableWindow(Twin::Y, figure, axes, std::move(vertices), std::move(cb), x_init) {}

// ---- context menu ----------------------------------------------------------------

CSDContextMenu::CSDContextMenu(QWidget* master) : master_(master) {
    build();
}

CSDContextMenu::~CSDContextMenu() {
    if (menu_) menu_->deleteLater();
}

void CSDContextMenu::build() {
    menu_ = new QMenu(master_);
    menu_->setTearOffEnabled(false);
    QAction* entry = menu_->addAction(QString());
    QObject::connect(entry, &QAction::triggered, menu_, guarded([this](bool) {
                         const auto cb = callback_;  // the action may rebuild the menu
                         if (cb) cb();
                     }));
}

void CSDContextMenu::update_and_popup(int x, int y, int index, const QString& new_label,
                                      std::function<void()> new_callback) {
    if (!menu_) build();
    const auto actions = menu_->actions();
    // An index out of range changes nothing and shows no menu.
    if (index < 0 || index >= actions.size()) return;
    actions[index]->setText(new_label);
    callback_ = std::move(new_callback);
    menu_->popup(QPoint(x, y));
}

void CSDContextMenu::destroy() {
    // Deferred: destroy() is often called from the entry's own action.
    if (menu_) {
        menu_->hide();
        menu_->deleteLater();
    }
    // The fresh entry does nothing until update_and_popup() binds it. build() repoints menu_ while
    // the old menu waits for its deletion.
    callback_ = nullptr;
    build();
}

}  // namespace vantorel::gui
