// Interactive plot tools.
//
// Threshold tools (`QuadrantLines`, `OverUnderLines`, `LeftRightLines`) split
// the included events of one or more data sets at a threshold and label every
// region with its concentration and share; the quadrant and over-under tools
// keep those numbers in `stats`. Polygon tools (`PolygonSelector`, `Polygon`,
// `Draggablepolygon`) outline and adjust a gate on a scatter.
//
// Every tool is built on a figure and one of its axes, listens after
// `connect()` and acts only on events in its own axes; host callbacks take no
// arguments; the host owns the tool. Tools keep guarded pointers to their
// artists, so a tool whose axes were cleared stays inert.
#pragma once

#include "vantorel/data.h"
#include "vantorel/gui/figure_window.h"
#include "vantorel/named_colors.h"
#include "vantorel/threshold_stats.h"

#include <QPointF>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::custom_plotting {

using gui::FigureWindow;
using gui::PlotEvent;
using threshold_stats::RegionStat;
using threshold_stats::TOO_MANY_DATASETS_STR;
using threshold_stats::TOO_MANY_DATASETS_THR;

inline constexpr double VERT_ARROW_X_POS = 0.98;
inline constexpr double VERT_ARROW_LABEL_BUFFER = 0.02;
inline constexpr double HORZ_ARROW_LABEL_BUFFER = 0.01;

// The plot dictionary of one data set (x_filt and y_filt are what the tools read).
using PlotDict = VantorelData::ScatterData;

// A synthetic mouse event for placing a tool from code.
PlotEvent mock_event(QCPAxisRect* inaxes, double xdata, double ydata);

// The drawing layers the tools use: above the data ("main") by the order
// values of the plot conventions, or below it for a negative order. Made on
// demand.
QCPLayer* tool_layer(QCustomPlot* plot, int order);

// [region][data set]; a slot is empty until the tool has counted it.
using StatsTable = std::vector<std::vector<std::optional<RegionStat>>>;

class ThresholdLines {
  public:
    using Kind = threshold_stats::ToolKind;

    ThresholdLines(Kind kind, std::vector<PlotDict> plot_dict_list,
                   std::vector<double> measured_volume_list,
                   std::vector<named_colors::ColorSpec> color_list, FigureWindow* fig,
                   QCPAxisRect* axes, std::string units_str);
    virtual ~ThresholdLines();
    ThresholdLines(const ThresholdLines&) = delete;
    ThresholdLines& operator=(const ThresholdLines&) = delete;

    void on_press(const PlotEvent& event, bool zoom_override = false);
    void on_release(const PlotEvent& event);
    void on_motion(const PlotEvent& event);
    // Throws std::logic_error while the tool is not placed.
    void update_lines_and_label();
    void connect();
    void disconnect();
    void remove_ax_objects();

    Kind kind() const { return kind_; }
    std::optional<double> x, y;
    bool press = false;
    bool first_press = true;
    std::size_t n_datasets = 0;
    bool show_labels = true;
    // Over-under only: region labels in the MFI form.
    bool show_mfi = false;

    // The same table object for the tool's whole life: empty before
    // placement, sized once at placement, overwritten by every update.
    // (The left-right tool keeps none: it stays empty.)
    std::shared_ptr<StatsTable> stats = std::make_shared<StatsTable>();

    QCPAxisRect* axes() const { return axes_; }
    FigureWindow* figure() const { return fig_; }
    const std::vector<PlotDict>& plot_dict_list() const { return plot_dict_list_; }

    // The drawn artists (for tests and hosts).
    std::vector<QCPItemLine*> lines() const;
    std::vector<QCPItemLine*> arrows() const;
    std::vector<QCPItemText*> value_labels() const;
    QCPItemRect* mask_box() const { return mask_.data(); }
    // [region][data set]
    std::vector<std::vector<QCPItemText*>> region_labels() const;
    QCPItemText* notice() const { return notice_.data(); }
    double v_lab_y() const;
    double plus_arrow_horz_y() const { return v_lab_y() - 0.01; }

  private:
    void place();
    void update_left_right_labels(double X);
    void make_region_labels();
    QCPItemText* make_text(int layer_order, double font_size);
    double label_font_size() const { return kind_ == Kind::Quadrant ? 9.0 : 10.0; }
    // Region labels and the notice: above the data (the quadrant tool's as
    // plain text is, the others above the mask box).
    int region_label_order() const { return kind_ == Kind::Quadrant ? 3 : 150; }

    Kind kind_;
    std::vector<PlotDict> plot_dict_list_;
    // Left-right tool: each data set's x values sorted (NaN left out), made
    // at the first count, so that a drag step counts and takes medians by
    // binary search.
    std::vector<std::vector<double>> sorted_x_;
    std::vector<double> volumes_;
    std::vector<named_colors::ColorSpec> colors_;
    QPointer<FigureWindow> fig_;
    QPointer<QCPAxisRect> axes_;
    std::string units_;
    std::vector<gui::EventConnection> subscriptions_;
    std::vector<QPointer<QCPItemLine>> lines_, arrows_;
    std::vector<QPointer<QCPItemText>> value_labels_;
    QPointer<QCPItemRect> mask_;
    std::vector<std::vector<QPointer<QCPItemText>>> region_labels_;
    QPointer<QCPItemText> notice_;
};

class QuadrantLines : public ThresholdLines {
  public:
    QuadrantLines(std::vector<PlotDict> plot_dict_list, std::vector<double> measured_volume_list,
                  std::vector<named_colors::ColorSpec> color_list, FigureWindow* fig,
                  QCPAxisRect* axes, std::optional<std::string> units_str = std::nullopt)
        : ThresholdLines(Kind::Quadrant, std::move(plot_dict_list), std::move(measured_volume_list),
                         std::move(color_list), fig, axes, units_str.value_or("")) {}
};

class OverUnderLines : public ThresholdLines {
  public:
    OverUnderLines(std::vector<PlotDict> plot_dict_list, std::vector<double> measured_volume_list,
                   std::vector<named_colors::ColorSpec> color_list, FigureWindow* fig,
                   QCPAxisRect* axes, std::string units_str)
        : ThresholdLines(Kind::OverUnder, std::move(plot_dict_list),
                         std::move(measured_volume_list), std::move(color_list), fig, axes,
                         std::move(units_str)) {}
};

class LeftRightLines : public ThresholdLines {
  public:
    LeftRightLines(std::vector<PlotDict> plot_dict_list, std::vector<double> measured_volume_list,
                   std::vector<named_colors::ColorSpec> color_list, FigureWindow* fig,
                   QCPAxisRect* axes, std::string units_str)
        : ThresholdLines(Kind::LeftRight, std::move(plot_dict_list),
                         std::move(measured_volume_list), std::move(color_list), fig, axes,
                         std::move(units_str)) {}
};

using ThresholdToolPtr = std::shared_ptr<ThresholdLines>;

// ---- polygon gates --------------------------------------------------------

using Vertices = std::vector<QPointF>;
using VerticesPtr = std::shared_ptr<Vertices>;

class PolygonSelector {
  public:
    enum class Code { MoveTo, LineTo, ClosePoly };

    PolygonSelector(FigureWindow* fig, QCPAxisRect* ax,
                    std::function<void()> polygon_complete_callback);
    ~PolygonSelector();
    PolygonSelector(const PolygonSelector&) = delete;
    PolygonSelector& operator=(const PolygonSelector&) = delete;

    void connect();
    void disconnect();
    void on_motion(const PlotEvent& event);
    void on_release(const PlotEvent& event);
    void key_pressed(const PlotEvent& event);

    Vertices verts;
    std::vector<Code> codes;
    std::size_t index = 0;
    // The filled shape shown while selecting, or none.
    QCPCurve* patch() const { return patch_.data(); }

  private:
    void redraw_patch();
    void remove_patches();

    QPointer<FigureWindow> fig_;
    QPointer<QCPAxisRect> ax_;
    std::function<void()> callback_;
    std::vector<gui::EventConnection> subscriptions_;
    QPointer<QCPCurve> patch_;
    std::vector<QPointer<QCPCurve>> made_;
};

class Polygon {
  public:
    // Draws at once; needs at least one vertex (std::invalid_argument
    // otherwise). `vertices` is the caller's list, shared.
    Polygon(FigureWindow* fig, QCPAxisRect* axes, VerticesPtr vertices);
    virtual ~Polygon() = default;
    Polygon(const Polygon&) = delete;
    Polygon& operator=(const Polygon&) = delete;

    void draw_polygon(VerticesPtr verts);

    VerticesPtr verts;
    Vertices polygon_verts;
    QCPCurve* patch() const { return patch_.data(); }
    FigureWindow* figure() const { return figure_; }
    QCPAxisRect* axes() const { return axes_; }

  protected:
    void init_polygon();
    QPointer<FigureWindow> figure_;
    QPointer<QCPAxisRect> axes_;
    QPointer<QCPCurve> patch_;
};

class Draggablepolygon : public Polygon {
  public:
    Draggablepolygon(FigureWindow* fig, QCPAxisRect* axes, VerticesPtr vertices,
                     std::function<void()> polygon_modified_callback);
    ~Draggablepolygon() override;

    void init_circles();
    void update_draggable_polygon(VerticesPtr verts);
    void connect();
    void on_press(const PlotEvent& event);
    void on_motion(const PlotEvent& event);
    void on_release(const PlotEvent& event);
    void disconnect();

    std::optional<std::size_t> press;
    static constexpr double radius = 0.03;
    std::vector<QCPItemEllipse*> circles() const;
    // True when the canvas point (pixels) lies on the handle.
    bool handle_contains(std::size_t i, const QPointF& pos) const;

  private:
    void place_circle(std::size_t i);
    std::function<void()> callback_;
    std::vector<QPointer<QCPItemEllipse>> circles_;
    std::vector<QPointF> centers_;  // viewport fractions, y down
    std::vector<gui::EventConnection> subscriptions_;
};

// A red note on a white, three-quarter opaque box with a red edge, placed at
// the axes fraction (x, y) of `ax` (y counting upward), left-aligned and
// vertically centred, outside the axes' clip. The canvas owns it.
QCPItemText* add_red_axes_note(QCPAxisRect* ax, double x, double y, const QString& text,
                               double point_size, const QString& object_name);

}  // namespace vantorel::custom_plotting
