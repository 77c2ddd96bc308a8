// Many thin curves of one axes drawn together on the pool's threads (the live
// CSD window's history: one curve per record and channel, redrawn after every
// acquisition).
//
// Drawing such a curve is almost all the rasteriser's work on its short line
// segments. The first curve of a group draws the whole group: the curves are
// split into runs, each run is drawn in order by one thread into its own
// transparent image, and the images are laid over the canvas in the same
// order. The curves are opaque and drawn without antialiasing, so each pixel
// of an image is either fully a curve's colour or untouched, and the canvas
// gets exactly the pixels that drawing the curves one by one gives (the
// later curve over the earlier). At a painting where the group does not
// qualify (a curve hidden, antialiased, translucent, selected, with markers
// or a fill, moved to another layer or away from the others, a vector
// export) each curve draws itself as any graph does.
#pragma once

#include <qcustomplot.h>

#include <QImage>
#include <QPointer>

#include <memory>
#include <vector>

namespace vantorel::plot_routines {

class CurveGroup;

// A graph that belongs to a CurveGroup.
class GroupedCurve : public QCPGraph {
  public:
    GroupedCurve(QCPAxis* key_axis, QCPAxis* value_axis, std::shared_ptr<CurveGroup> group);

  protected:
    void draw(QCPPainter* painter) override;

  private:
    friend class CurveGroup;
    // As the layer draws a child: clip, antialiasing hint, the graph's own drawing.
    void draw_as_layer_child(QCPPainter* painter);
    // Whether the group's pixels match this curve's own drawing.
    bool groupable() const;

    std::shared_ptr<CurveGroup> group_;
    bool drawn_by_group_ = false;  // set for the rest of the group by its first curve
};

class CurveGroup {
  public:
    // Curves join in drawing order.
    void add(GroupedCurve* curve) { members_.emplace_back(curve); }
    std::size_t size() const { return members_.size(); }

    // Draws every curve of the group when `first` is the group's first curve
    // and the group qualifies at this painting; false when nothing was drawn.
    bool draw_all(GroupedCurve* first, QCPPainter* painter);
    // How many paintings drew the group together.
    std::size_t drawn_together() const { return drawn_together_; }

  private:
    bool qualifies(GroupedCurve* first, QCPPainter* painter) const;

    std::vector<QPointer<GroupedCurve>> members_;
    std::vector<QImage> images_;  // one per run, kept for the next painting
    std::size_t drawn_together_ = 0;
};

}  // namespace vantorel::plot_routines
