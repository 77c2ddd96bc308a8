/*
 * Draws a group of graphs in parallel and lays the result on the painter's canvas. The draw() of
 * the group's first member calls draw_all(), which checks the group with qualifies(), paints runs
 * of curves into separate images on TBB threads, and marks the other members. Their own draw()
 * calls then clear the mark and return. If draw_all() returns false, nothing has reached the
 * canvas and the curve draws itself as a plain graph. The layer must therefore paint the first
 * member before the others.
 */
#include "vantorel/gui/csd_windows_curve_group.h"

#include <QPaintEngine>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>

namespace vantorel::plot_routines {

namespace {

// Runs of curves per painting: enough to share the work, few enough that
// laying the images over the canvas stays small beside it; their images
// together at most this many bytes (a large canvas gets fewer runs).
constexpr std::size_t kMaxRuns = 8;
constexpr std::size_t kCurvesPerRun = 4;
// At 4 bytes a pixel a 1920 x 1080 canvas takes 8294400 bytes, so the limit of 67108864 still
// allows 8 runs; 3840 x 2160 allows 2.
constexpr std::size_t kMaxImageBytes = std::size_t{64} << 20;

}  // namespace

GroupedCurve::GroupedCurve(QCPAxis* key_axis, QCPAxis* value_axis,
                           std::shared_ptr<CurveGroup> group)
    : QCPGraph(key_axis, value_axis), group_(std::move(group)) {
    // The group keeps a QPointer while the curve shares ownership of the group, so there is no
    // ownership cycle, and a deleted curve reads as null in the group.
    group_->add(this);
}

void GroupedCurve::draw(QCPPainter* painter) {
    if (drawn_by_group_) {
        drawn_by_group_ = false;
        return;
    }
    if (group_ && group_->draw_all(this, painter)) return;
    QCPGraph::draw(painter);
}

void GroupedCurve::draw_as_layer_child(QCPPainter* painter) {
    painter->save();
    // QCPLayer clips its children to this same rectangle moved up by one pixel; another clip would
    // change pixels at the edge.
    painter->setClipRect(clipRect().translated(0, -1));
    applyDefaultAntialiasingHint(painter);
    QCPGraph::draw(painter);
    painter->restore();
}

bool GroupedCurve::groupable() const {
    const QPen& p = pen();
    return realVisibility() && !antialiased() && !selected() &&
           (p.style() == Qt::NoPen || p.color().alpha() == 255) && brush().style() == Qt::NoBrush &&
           scatterStyle().isNone() && !channelFillGraph() && keyAxis() && valueAxis();
}

bool CurveGroup::qualifies(GroupedCurve* first, QCPPainter* painter) const {
    if (members_.size() < 2 * kCurvesPerRun || members_.front() != first) return false;
    if (tbb::this_task_arena::max_concurrency() < 2) return false;
    if (painter->modes().testFlag(QCPPainter::pmVectorized) || !painter->paintEngine() ||
        painter->paintEngine()->type() != QPaintEngine::Raster ||
        painter->compositionMode() != QPainter::CompositionMode_SourceOver ||
        !qFuzzyCompare(painter->opacity(), 1.0))
        return false;
    // The curves follow each other on one layer, nothing drawn between them.
    QCPLayer* layer = first->layer();
    if (!layer) return false;
    const QList<QCPLayerable*> children = layer->children();
    const qsizetype at = children.indexOf(first);
    if (at < 0 || at + static_cast<qsizetype>(members_.size()) > children.size()) return false;
    for (std::size_t k = 0; k < members_.size(); ++k) {
        GroupedCurve* c = members_[k].data();
        if (!c || children[at + static_cast<qsizetype>(k)] != c || !c->groupable() ||
            c->clipRect() != first->clipRect())
            return false;
    }
    return true;
}

bool CurveGroup::draw_all(GroupedCurve* first, QCPPainter* painter) {
    if (!qualifies(first, painter)) return false;
    QPaintDevice* device = painter->device();
    const int w = device->width(), h = device->height();
    const qreal dpr = device->devicePixelRatioF();
    if (w <= 0 || h <= 0) return false;

    // Runs of about equal numbers of points, in drawing order.
    const std::size_t image_bytes = 4 * static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    const std::size_t runs =
        std::min({kMaxRuns, members_.size() / kCurvesPerRun, kMaxImageBytes / image_bytes,
                  static_cast<std::size_t>(tbb::this_task_arena::max_concurrency())});
    if (runs < 2) return false;
    std::vector<double> cum(members_.size() + 1, 0.0);
    for (std::size_t k = 0; k < members_.size(); ++k)
        cum[k + 1] = cum[k] + 1.0 + members_[k]->dataCount();
    // Eight curves of 9 points give sums 0, 10, ... 80; for two runs the target 40 is found at
    // index 4, so the bounds are 0, 4, 8.
    std::vector<std::size_t> bounds{0};
    for (std::size_t r = 1; r < runs; ++r) {
        const double target = cum.back() * static_cast<double>(r) / static_cast<double>(runs);
        const auto it = std::lower_bound(cum.begin(), cum.end(), target);
        bounds.push_back(
            std::max(bounds.back(), static_cast<std::size_t>(std::distance(cum.begin(), it))));
    }
    bounds.push_back(members_.size());

    images_.resize(runs);
    for (QImage& img : images_) {
        if (img.width() != w || img.height() != h || img.devicePixelRatio() != dpr ||
            img.format() != QImage::Format_ARGB32_Premultiplied) {
            img = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
            img.setDevicePixelRatio(dpr);
        }
    }
    const QTransform world = painter->worldTransform();
    const QTransform device_transform = painter->deviceTransform();
    // One char per run, because the tasks write at the same time and the packed bits of a
    // vector<bool> would share bytes.
    std::vector<char> same_mapping(runs, 1);
    tbb::parallel_for(std::size_t{0}, runs, [&](std::size_t r) {
        QImage& img = images_[r];
        img.fill(Qt::transparent);
        QCPPainter p(&img);
        p.setModes(painter->modes());
        p.setWorldTransform(world);
        if (p.deviceTransform() != device_transform) {
            same_mapping[r] = 0;
            return;
        }
        for (std::size_t k = bounds[r]; k < bounds[r + 1]; ++k)
            members_[k]->draw_as_layer_child(&p);
    });
    // The canvas is still untouched here, so the curves can fall back to drawing themselves.
    if (std::find(same_mapping.begin(), same_mapping.end(), 0) != same_mapping.end()) return false;

    painter->save();
    // The curves were painted with the world transform already applied; keeping it here would
    // apply it twice.
    painter->resetTransform();
    for (const QImage& img : images_)
        painter->drawImage(QPointF(0, 0), img);
    painter->restore();
    // Index 0 is the curve whose draw() is running now; a mark on it would make it skip the next
    // painting.
    for (std::size_t k = 1; k < members_.size(); ++k)
        members_[k]->drawn_by_group_ = true;
    ++drawn_together_;
    return true;
}

}  // namespace vantorel::plot_routines
