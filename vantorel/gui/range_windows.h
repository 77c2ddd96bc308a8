// Range windows and the one-entry context menu of the CSD plots.
//
// - ExtendableXWindow / ExtendableYWindow: the user draws a range by pressing
//   and dragging; a release over a non-zero span removes the window's artists
//   and calls the host, which then reads the bounds.
// - DraggableXWindow / DraggableYWindow: a placed range whose two bound lines
//   can be dragged one at a time; the bounds live in a vertex list shared with
//   the host (pairs (bound, nothing), as a Linear peak filter keeps them).
// - CSDContextMenu: a pop-up menu with one entry, relabelled and rebound each
//   time it is shown.
#pragma once

#include "vantorel/gui/figure_window.h"

#include <QMenu>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vantorel::gui {

using RangeVertex = std::pair<double, std::optional<double>>;
using RangeVertices = std::vector<RangeVertex>;

// The figure window whose canvas holds `ax`, or none.
FigureWindow* figure_of_axes(QCPAxisRect* ax);

// Shared machinery of both twins and both kinds. `b1`, `b2` are the bounds (x
// for the X twin), `c` the free coordinate that follows the pointer.
class RangeWindowBase {
  public:
    enum class Twin { X, Y };
    virtual ~RangeWindowBase();
    RangeWindowBase(const RangeWindowBase&) = delete;
    RangeWindowBase& operator=(const RangeWindowBase&) = delete;

    void connect();
    void disconnect();
    virtual void on_press(const PlotEvent& ev) = 0;
    virtual void on_motion(const PlotEvent& ev) = 0;
    virtual void on_release(const PlotEvent& ev) = 0;
    void update_lines_and_label();
    void remove_ax_objects();

    FigureWindow* fig = nullptr;
    QCPAxisRect* ax = nullptr;
    bool press = false;

    // Drawn artists (none before they are drawn).
    QPointer<QCPItemLine> connecting_line, bound_line1, bound_line2;
    QPointer<QCPItemText> label;
    bool connected() const { return !connections_.empty(); }

  protected:
    RangeWindowBase(Twin twin, FigureWindow* figure, QCPAxisRect* axes);
    void draw_artists();
    // Pointer position along the bound axis and along the free axis.
    double bound_of(const PlotEvent& ev) const { return twin_ == Twin::X ? ev.xdata : ev.ydata; }
    double free_of(const PlotEvent& ev) const { return twin_ == Twin::X ? ev.ydata : ev.xdata; }
    QCPAxis* bound_axis() const;
    QCPAxis* free_axis() const;
    void redraw();

    Twin twin_;
    double b1_ = 0, b2_ = 0, c_ = 0;
    std::vector<EventConnection> connections_;
};

class ExtendableWindow : public RangeWindowBase {
  public:
    void on_press(const PlotEvent& ev) override;
    void on_motion(const PlotEvent& ev) override;
    void on_release(const PlotEvent& ev) override;

    int presses = 0;
    std::function<void()> window_generated_event;

  protected:
    ExtendableWindow(Twin twin, QCPAxisRect* ax, std::function<void()> cb, FigureWindow* fig);
};

class ExtendableXWindow : public ExtendableWindow {
  public:
    ExtendableXWindow(QCPAxisRect* ax, std::function<void()> window_generated_event,
                      FigureWindow* fig = nullptr);
    double& x1 = b1_;
    double& x2 = b2_;
    double& y = c_;
};

class ExtendableYWindow : public ExtendableWindow {
  public:
    ExtendableYWindow(QCPAxisRect* ax, std::function<void()> window_generated_event,
                      FigureWindow* fig = nullptr);
    double& y1 = b1_;
    double& y2 = b2_;
    double& x = c_;
};

class DraggableWindow : public RangeWindowBase {
  public:
    void on_press(const PlotEvent& ev) override;
    void on_motion(const PlotEvent& ev) override;
    void on_release(const PlotEvent& ev) override;

    std::shared_ptr<RangeVertices> verts;
    std::function<void()> window_changed_callback;
    // 0 none, 1 the first bound line, 2 the second.
    int grabbed = 0;
    // Reach of a bound line: 10 points.
    static constexpr double kReachPoints = 10.0;

  protected:
    DraggableWindow(Twin twin, FigureWindow* fig, QCPAxisRect* axes,
                    std::shared_ptr<RangeVertices> vertices, std::function<void()> cb,
                    std::optional<double> init);
};

class DraggableXWindow : public DraggableWindow {
  public:
    DraggableXWindow(FigureWindow* fig, QCPAxisRect* axes, std::shared_ptr<RangeVertices> vertices,
                     std::function<void()> window_changed_callback = {},
                     std::optional<double> y_init = std::nullopt);
    double& x1 = b1_;
    double& x2 = b2_;
    double& y = c_;
};

class DraggableYWindow : public DraggableWindow {
  public:
    DraggableYWindow(FigureWindow* fig, QCPAxisRect* axes, std::shared_ptr<RangeVertices> vertices,
                     std::function<void()> window_changed_callback = {},
                     std::optional<double> x_init = std::nullopt);
    double& y1 = b1_;
    double& y2 = b2_;
    double& x = c_;
};

// The label text of a range: X twin with 1 decimal, Y twin with 3.
QString range_label_text(double a, double b, bool y_twin);

class CSDContextMenu {
  public:
    explicit CSDContextMenu(QWidget* master);
    ~CSDContextMenu();
    CSDContextMenu(const CSDContextMenu&) = delete;
    CSDContextMenu& operator=(const CSDContextMenu&) = delete;

    // Relabels and rebinds entry `index`, then pops the menu up at (x, y) on
    // the screen.
    void update_and_popup(int x, int y, int index, const QString& new_label,
                          std::function<void()> new_callback);
    // Destroys the menu and builds a fresh empty one on the same master.
    void destroy();

    QWidget* master() const { return master_; }
    QMenu* menu() const { return menu_; }

  private:
    void build();
    QPointer<QWidget> master_;
    QPointer<QMenu> menu_;
    std::function<void()> callback_;
};

}  // namespace vantorel::gui
