// The polygon gate tools of custom_plotting.h.
#include "vantorel/gui/custom_plotting_tools.h"

#include <QWindow>

namespace vantorel::custom_plotting {

namespace {

QColor orange(double alpha = 1.0) {
    QColor c = gui::to_qcolor(std::string("orange"));
    c.setAlphaF(alpha);
    return c;
}

// The plot owns the new curve, because the QCPCurve constructor registers it with the axes' parent
// plot; callers take it away with removePlottable and must not delete it. The black outline closes
// only if pts repeats its first vertex at the end.
QCPCurve* make_shape(QCPAxisRect* ax, const Vertices& pts, double alpha, QCPLayer* layer) {
    auto* c = new QCPCurve(ax->axis(QCPAxis::atBottom), ax->axis(QCPAxis::atLeft));
    if (layer) c->setLayer(layer);
    QVector<double> t, x, y;
    for (int i = 0; i < static_cast<int>(pts.size()); ++i) {
        // The vertex index serves as the curve parameter, so points are joined in list order even
        // where x runs backwards, and setData can be told that the data is already sorted.
        t.push_back(i);
        x.push_back(pts[static_cast<std::size_t>(i)].x());
        y.push_back(pts[static_cast<std::size_t>(i)].y());
    }
    c->setData(t, x, y, true);
    c->setBrush(QBrush(orange(alpha)));
    QColor edge = gui::to_qcolor(std::string("black"));
    edge.setAlphaF(alpha);
    c->setPen(QPen(edge, 2));
    c->setScatterStyle(QCPScatterStyle::ssNone);
    c->setSelectable(QCP::stNone);
    return c;
}

void set_window_title(FigureWindow* fig, const char* text) {
    if (fig) fig->setWindowTitle(QString::fromUtf8(text));
}

}  // namespace

// ---- PolygonSelector --------------------------------------------------------

PolygonSelector::PolygonSelector(FigureWindow* fig, QCPAxisRect* ax,
                                 std::function<void()> polygon_complete_callback)
    : fig_(fig), ax_(ax), callback_(std::move(polygon_complete_callback)) {}

// The handlers capture this, so the subscriptions must go before the object does.
PolygonSelector::~PolygonSelector() {
    disconnect();
}

void PolygonSelector::connect() {
    if (!fig_) return;
    // Clearing first keeps a second connect() from handling each event twice.
    disconnect();
    subscriptions_.push_back(fig_->subscribe(PlotEvent::Type::ButtonRelease,
                                             [this](const PlotEvent& e) { on_release(e); }));
    subscriptions_.push_back(
        fig_->subscribe(PlotEvent::Type::Motion, [this](const PlotEvent& e) { on_motion(e); }));
    subscriptions_.push_back(
        fig_->subscribe(PlotEvent::Type::KeyPress, [this](const PlotEvent& e) { key_pressed(e); }));
    set_window_title(fig_, "Click anywhere to begin point selection");
}

void PolygonSelector::disconnect() {
    subscriptions_.clear();
}

void PolygonSelector::redraw_patch() {
    if (!ax_) return;
    // The shape is rebuilt, not edited: the old curve is removed before a new one is made from
    // verts, on the layer below the data.
    if (patch_) ax_->parentPlot()->removePlottable(patch_.data());
    patch_ = make_shape(ax_, verts, 1.0, tool_layer(ax_->parentPlot(), -1));
    made_.push_back(patch_);
    if (fig_) fig_->draw_now();
}

void PolygonSelector::remove_patches() {
    // made_ also lists curves that redraw_patch has already removed; those pointers have gone null
    // and are skipped.
    for (auto& p : made_)
        if (p && p->parentPlot()) p->parentPlot()->removePlottable(p.data());
    made_.clear();
    patch_ = nullptr;
}

void PolygonSelector::on_release(const PlotEvent& event) {
    // While a toolbar mode is active the release belongs to that mode and adds no vertex.
    if (fig_ && fig_->toolbar()->mode() != gui::NavMode::None) return;
    if (!ax_ || event.inaxes != ax_.data()) return;
    set_window_title(fig_, "Press any key stop point selection");
    const QPointF p(event.xdata, event.ydata);
    // index is the length of verts, closing vertex included, and 0 until the first click. A first
    // click at a gives {a, a, a}: the fixed start, the vertex that follows the mouse at index - 2
    // = 1, and the closing one.
    if (index == 0) {
        verts = {p, p, p};
        codes = {Code::MoveTo, Code::LineTo, Code::ClosePoly};
        index = 3;
    } else {
        // The new point goes just before the closing vertex and becomes the
        // moving one; the former moving vertex stays where it is.
        verts.insert(verts.end() - 1, p);
        // codes must stay as long as verts, entry for entry.
        codes.insert(codes.end() - 1, Code::LineTo);
        // After a click at a, a move to b and a click there, verts is {a, b, b, a} and index is 4,
        // so the moving vertex is now verts[2].
        ++index;
    }
    redraw_patch();
}

void PolygonSelector::on_motion(const PlotEvent& event) {
    if (!ax_ || event.inaxes != ax_.data() || index == 0) return;
    // A started selection has index of at least 3, so index - 2 is neither the start nor the
    // closing vertex.
    verts[index - 2] = QPointF(event.xdata, event.ydata);
    redraw_patch();
}

void PolygonSelector::key_pressed(const PlotEvent&) {
    // A key pressed before the first click is ignored, and the selection stays active.
    if (index == 0) return;
    // The moving vertex was not confirmed by a click, so it is dropped. After clicks at a, b and c
    // with the mouse at m, {a, b, c, m, a} becomes {a, b, c, a}, which is still closed.
    verts.erase(verts.begin() + static_cast<std::ptrdiff_t>(index - 2));
    codes.erase(codes.begin() + static_cast<std::ptrdiff_t>(index - 2));
    --index;
    // Only the drawing goes; verts and codes stay, since the callback takes no arguments and its
    // owner has to read them from here.
    remove_patches();
    if (fig_) fig_->draw_now();
    disconnect();
    if (callback_) callback_();
}

// ---- Polygon ------------------------------------------------------------------

Polygon::Polygon(FigureWindow* fig, QCPAxisRect* axes, VerticesPtr vertices)
    : figure_(fig), axes_(axes) {
    // draw_polygon reads front() of the list, so a null or empty one must be stopped here.
    if (!vertices || vertices->empty())
        throw std::invalid_argument("a polygon needs at least one vertex");
    // The curve has to exist first, because draw_polygon only replaces its data.
    init_polygon();
    draw_polygon(std::move(vertices));
}

void Polygon::init_polygon() {
    if (!axes_) return;
    patch_ = make_shape(axes_, {}, 0.5, tool_layer(axes_->parentPlot(), 100));
}

// Keeps the pointer and draws from a closed copy, so {a, b, c} is drawn as {a, b, c, a} while
// verts itself stays open. v must be neither null nor empty.
void Polygon::draw_polygon(VerticesPtr v) {
    verts = std::move(v);
    polygon_verts = *verts;
    polygon_verts.push_back(verts->front());
    if (patch_) {
        QVector<double> t, x, y;
        for (int i = 0; i < static_cast<int>(polygon_verts.size()); ++i) {
            t.push_back(i);
            x.push_back(polygon_verts[static_cast<std::size_t>(i)].x());
            y.push_back(polygon_verts[static_cast<std::size_t>(i)].y());
        }
        patch_->setData(t, x, y, true);
    }
    if (figure_) figure_->draw_now();
}

// ---- Draggablepolygon -------------------------------------------------------

Draggablepolygon::Draggablepolygon(FigureWindow* fig, QCPAxisRect* axes, VerticesPtr vertices,
                                   std::function<void()> polygon_modified_callback)
    : Polygon(fig, axes, std::move(vertices)), callback_(std::move(polygon_modified_callback)) {
    init_circles();
}

Draggablepolygon::~Draggablepolygon() {
    disconnect();
}

// Makes one handle per entry of verts. The list is open, so the first corner does not get a second
// handle on top of its own.
void Draggablepolygon::init_circles() {
    if (!axes_) return;
    QCustomPlot* plot = axes_->parentPlot();
    circles_.clear();
    centers_.assign(verts->size(), QPointF());
    for (std::size_t i = 0; i < verts->size(); ++i) {
        auto* e = new QCPItemEllipse(plot);
        e->setLayer(tool_layer(plot, 200));
        e->setClipToAxisRect(false);
        e->topLeft->setType(QCPItemPosition::ptViewportRatio);
        e->bottomRight->setType(QCPItemPosition::ptViewportRatio);
        QColor face(0x1f, 0x77, 0xb4);  // the default face colour of filled shapes
        face.setAlphaF(0.5);
        e->setBrush(QBrush(face));
        e->setPen(QPen(face, 1));
        // The handle must be in the list before place_circle runs, which returns early for an
        // index past its end.
        circles_.push_back(e);
        place_circle(i);
    }
}

// Converts vertex i from data coordinates through pixels to a viewport ratio, and stores that
// centre for handle_contains.
void Draggablepolygon::place_circle(std::size_t i) {
    if (!axes_ || i >= circles_.size() || !circles_[i]) return;
    QCustomPlot* plot = axes_->parentPlot();
    const QRect vp = plot->viewport();
    // An empty viewport counts as 1 pixel, which avoids a division by zero.
    const double W = vp.width() > 0 ? vp.width() : 1, H = vp.height() > 0 ? vp.height() : 1;
    const QPointF& v = (*verts)[i];
    const double px = axes_->axis(QCPAxis::atBottom)->coordToPixel(v.x());
    const double py = axes_->axis(QCPAxis::atLeft)->coordToPixel(v.y());
    const QPointF c((px - vp.left()) / W, (py - vp.top()) / H);
    centers_[i] = c;
    // radius is a fraction of the viewport width and acts as the diameter. The factor W / H keeps
    // the handle round: with radius 0.02 on 800 by 400 pixels, half_w is 0.01 and half_h 0.02,
    // both 8 pixels.
    const double half_w = radius / 2.0, half_h = radius / 2.0 * (W / H);
    circles_[i]->topLeft->setCoords(c.x() - half_w, c.y() - half_h);
    circles_[i]->bottomRight->setCoords(c.x() + half_w, c.y() + half_h);
}

// Tests pos, in pixels, against the stored centre and the same half width that place_circle used,
// so the sensitive area matches the drawn handle.
bool Draggablepolygon::handle_contains(std::size_t i, const QPointF& pos) const {
    if (!axes_ || i >= centers_.size()) return false;
    const QRect vp = axes_->parentPlot()->viewport();
    const QPointF c(vp.left() + centers_[i].x() * vp.width(),
                    vp.top() + centers_[i].y() * vp.height());
    const double r = radius / 2.0 * vp.width();
    const QPointF d = pos - c;
    return d.x() * d.x() + d.y() * d.y() <= r * r;
}

// Null entries are kept, so position i still belongs to vertex i.
std::vector<QCPItemEllipse*> Draggablepolygon::circles() const {
    std::vector<QCPItemEllipse*> out;
    for (const auto& c : circles_)
        out.push_back(c.data());
    return out;
}

void Draggablepolygon::update_draggable_polygon(VerticesPtr v) {
    // verts must be set before the loop, as place_circle reads it. draw_polygon comes last because
    // its draw shows handles and outline together.
    verts = v;
    for (std::size_t i = 0; i < circles_.size() && i < verts->size(); ++i)
        place_circle(i);
    draw_polygon(std::move(v));
}

void Draggablepolygon::connect() {
    if (!figure_) return;
    disconnect();
    subscriptions_.push_back(figure_->subscribe(PlotEvent::Type::ButtonPress,
                                                [this](const PlotEvent& e) { on_press(e); }));
    subscriptions_.push_back(figure_->subscribe(PlotEvent::Type::ButtonRelease,
                                                [this](const PlotEvent& e) { on_release(e); }));
    subscriptions_.push_back(
        figure_->subscribe(PlotEvent::Type::Motion, [this](const PlotEvent& e) { on_motion(e); }));
    figure_->setWindowTitle(QStringLiteral("Click and drag any circle to adjust polygon"));
}

void Draggablepolygon::disconnect() {
    subscriptions_.clear();
}

void Draggablepolygon::on_press(const PlotEvent& event) {
    if (!axes_ || event.inaxes != axes_.data()) return;
    std::optional<std::size_t> hit;
    // Where handles overlap, the one with the highest index wins, which is also the one created
    // last.
    for (std::size_t i = 0; i < circles_.size(); ++i)
        if (handle_contains(i, event.pos)) hit = i;
    if (hit) press = hit;
}

// Recolours the handles on every move inside the axes, red under the mouse and blue elsewhere, and
// then redraws even when nothing is being dragged.
void Draggablepolygon::on_motion(const PlotEvent& event) {
    if (!axes_ || event.inaxes != axes_.data()) return;
    for (std::size_t i = 0; i < circles_.size(); ++i) {
        if (!circles_[i]) continue;
        QColor c = gui::to_qcolor(std::string(handle_contains(i, event.pos) ? "red" : "blue"));
        c.setAlphaF(0.5);
        circles_[i]->setBrush(QBrush(c));
        circles_[i]->setPen(QPen(c, 1));
    }
    // The vertex is changed in place, so whoever shares this list sees the move at once. The size
    // check covers a list that was replaced by a shorter one during a drag.
    if (press && *press < verts->size()) (*verts)[*press] = QPointF(event.xdata, event.ydata);
    update_draggable_polygon(verts);
}

// Ends the drag wherever the mouse is, then runs the callback on each release, whether or not a
// handle was held.
void Draggablepolygon::on_release(const PlotEvent&) {
    press.reset();
    if (figure_) figure_->draw_now();
    if (callback_) callback_();
}

}  // namespace vantorel::custom_plotting
