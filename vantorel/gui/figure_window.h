// The one figure-window type of every plot: a top-level window holding a
// QCustomPlot and a navigation toolbar, found again by its title, cleared and
// redrawn in place when asked again.
//
// - Axes are QCPAxisRect; a second y axis sharing x is the rect's right axis.
// - The toolbar (home, back, forward, pan, zoom to rectangle, save) keeps a
//   view history. Hooks run after each view restore, zoom end and pan end;
//   tools that act on clicks ask the toolbar's mode first.
// - Mouse, key and pick events reach connected handlers as PlotEvent with the
//   axes they fall in and data coordinates; handlers are connected and
//   disconnected by id and always run guarded.
// - The pointer read-out shows "({x:#.3g},{y:#.3g})" of the axes under the
//   pointer.
// - PNG output is trimmed to the drawn content, to a file or to memory.
#pragma once

#include "vantorel/plot_constants.h"

#include <QByteArray>
#include <QColor>
#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <QRubberBand>
#include <QToolBar>

#include <qcustomplot.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QAction;

namespace vantorel::gui {

class FigureWindow;

enum class NavMode { None, Pan, Zoom };

// A canvas event as the plot tools see it.
struct PlotEvent {
    enum class Type { ButtonPress, ButtonRelease, Motion, KeyPress, KeyRelease, Pick, Scroll };
    Type type = Type::Motion;
    FigureWindow* figure = nullptr;
    // The axes under the pointer, or none; xdata and ydata are in its bottom
    // and left axes (NaN without axes).
    QCPAxisRect* inaxes = nullptr;
    double xdata = std::numeric_limits<double>::quiet_NaN();
    double ydata = std::numeric_limits<double>::quiet_NaN();
    int button = 0;  // 1 left, 2 middle, 3 right, 0 none
    QString key;     // key events: "a", "delete", "escape", "enter", "shift+a", ...
    bool dblclick = false;
    double step = 0;  // scroll: wheel steps, positive away from the user
    QPointF pos;      // canvas pixels
    QPoint global_pos;
    Qt::KeyboardModifiers modifiers;
    // Pick events: the object hit.
    QCPLayerable* artist = nullptr;

    bool has_data() const { return inaxes && !std::isnan(xdata) && !std::isnan(ydata); }
};

using EventHandler = std::function<void(const PlotEvent&)>;
using Hook = std::function<void()>;

// The axis ranges of every axes of a figure.
struct View {
    std::vector<std::pair<QPointer<QCPAxis>, QCPRange>> ranges;
};

// The pictures of the toolbar's buttons: "home", "back", "forward", "pan",
// "zoom", "save" (drawn here, the same on every platform); none for another
// name.
QIcon toolbar_icon(const QString& name);

class NavigationToolbar : public QToolBar {
    Q_OBJECT
  public:
    explicit NavigationToolbar(FigureWindow* figure);

    NavMode mode() const { return mode_; }
    // Toggle pan or zoom on and off, as the toolbar's buttons do.
    void pan();
    void zoom();
    void set_mode(NavMode mode);

    // The view history.
    void home();
    void back();
    void forward();
    // Records the present view as the newest step (drops the steps after the
    // present position).
    void push_current();
    void clear_history();
    std::size_t history_size() const { return views_.size(); }
    std::size_t history_position() const { return pos_; }
    View current_view() const;
    void restore_view(const View& view);

    // Hooks run after each step; ids are unique within the toolbar.
    int add_restore_hook(Hook fn);
    int add_zoom_end_hook(Hook fn);
    int add_pan_end_hook(Hook fn);
    void remove_hook(int id);

    // "Save": asks the chooser for a file name (empty: cancelled) and writes
    // the trimmed PNG.
    void save_figure();
    using FileChooser = std::function<QString(QWidget* parent)>;
    static void set_file_chooser(FileChooser chooser);

    QLabel* readout() const { return readout_; }
    QAction* action(const QString& name) const;

    // Steps called by the figure's mouse handling.
    void zoom_finished();
    void pan_finished();

  private:
    void run_hooks(std::vector<std::pair<int, Hook>>& hooks);
    void sync_actions();

    FigureWindow* figure_;
    NavMode mode_ = NavMode::None;
    std::vector<View> views_;
    std::size_t pos_ = 0;
    int next_hook_id_ = 1;
    std::vector<std::pair<int, Hook>> restore_hooks_, zoom_hooks_, pan_hooks_;
    std::map<QString, QAction*> actions_;
    QLabel* readout_ = nullptr;
};

// One handler of a figure's events, owned: it disconnects itself when
// destroyed, reset or assigned over, and does nothing when the figure went
// first. Movable, not copyable.
class EventConnection {
  public:
    EventConnection() = default;
    ~EventConnection() { reset(); }
    EventConnection(EventConnection&& other) noexcept;
    EventConnection& operator=(EventConnection&& other) noexcept;
    EventConnection(const EventConnection&) = delete;
    EventConnection& operator=(const EventConnection&) = delete;

    void reset();
    bool connected() const { return id_ != 0 && !alive_.expired(); }

  private:
    friend class FigureWindow;
    EventConnection(FigureWindow* figure, int id);
    // The figure's handler table lives as long as this token does: a QWidget
    // announces `destroyed` only after the figure's own members are gone, so
    // a QPointer would still point at a figure whose table no longer exists.
    FigureWindow* figure_ = nullptr;
    std::weak_ptr<void> alive_;
    int id_ = 0;
};

// The axes of a figure: a QCPAxisRect that also lays out the legend placed
// on it and keeps room for what its axes draw beyond the plotting area.
//
// - An outside legend stands right of the plot: the axes narrows to 0.75 of
//   its width (further when the legend needs it, so the legend always fits in
//   the figure) and the legend's corner named by `loc` sits at (1.05 +
//   x_offset, 0.5) in axes fractions. It is laid out again at every replot,
//   so it holds at the first show and after every resize.
// - A "best" inside legend takes the corner (or edge middle) where it covers
//   the fewest drawn points.
// - The right margin takes in the last x tick label when it stands at the end
//   of the axis; the top margin takes in the power-of-ten factor of a
//   scientific y axis, drawn above the axis's top end.
class FigureAxes : public QCPAxisRect {
  public:
    enum class LegendPlace { None, Outside, InsideBest };
    explicit FigureAxes(QCustomPlot* plot);

    // The legend must already sit in this axes' inset layout.
    void set_outside_legend(QCPLegend* legend, double x_offset = 0.0,
                            const QString& loc = "center left");
    void set_best_legend(QCPLegend* legend);
    QCPLegend* placed_legend() const { return legend_.data(); }
    LegendPlace legend_place() const { return legend_ ? place_ : LegendPlace::None; }
    // The factor text of the left axis ("×10⁸"), empty without one.
    QString factor_text() const;

    void update(UpdatePhase phase) override;

  protected:
    int calculateAutoMargin(QCP::MarginSide side) override;
    void draw(QCPPainter* painter) override;

  private:
    int right_margin(int outer_width, int left, int base) const;
    int tick_overhang() const;
    void place_outside_legend();
    void place_best_legend();
    int legend_index() const;

    QPointer<QCPLegend> legend_;
    LegendPlace place_ = LegendPlace::None;
    double x_offset_ = 0.0;
    QString loc_ = "center left";
};

class FigureWindow : public QMainWindow {
    Q_OBJECT
  public:
    // The open window of this title, or a new one of `size` inches at `dpi`
    // (an open window keeps its size and position). Also sets the window icon.
    static FigureWindow* figure(const QString& title,
                                plot_routines::FigSize size = plot_routines::DEFAULT_FIG_SIZE,
                                int dpi = plot_routines::DEFAULT_DPI);
    // The open window of this title, or none.
    static FigureWindow* find(const QString& title);
    static std::vector<FigureWindow*> all();
    // Raises the top-level window of exactly this title; failures are ignored.
    static void bring_to_front(const QString& title) noexcept;

    ~FigureWindow() override;

    QString title() const { return windowTitle(); }
    QCustomPlot* canvas() const { return plot_; }
    NavigationToolbar* toolbar() const { return toolbar_; }
    int dpi() const { return dpi_; }

    // Every axes and drawing goes; the window, its handlers and hooks stay.
    void clear();
    // A new axes in cell (row, column) of the figure's grid; it becomes the
    // current axes.
    QCPAxisRect* add_axes(int row = 0, int column = 0);
    QCPAxisRect* current_axes() const { return current_axes_; }
    void set_current_axes(QCPAxisRect* ax) { current_axes_ = ax; }
    std::vector<QCPAxisRect*> axes() const;
    // Shows the right axis of `ax` as a second y axis sharing x.
    static QCPAxis* twinx(QCPAxisRect* ax);

    // The next colour of the default colour cycle for this axes.
    QColor next_color(QCPAxisRect* ax);

    // Lays the figure out now at its present size (axes rectangles, ticks,
    // legends), without painting.
    void layout_now();

    // Non-blocking: shows the window and schedules a redraw (one, however
    // often it is called before the event loop runs it).
    void draw();
    // Redraws at once; a redraw draw() scheduled before is then not needed
    // and does not run.
    void draw_now();

    // Fits the axes of `ax` to the drawn data: zero margins, and the limits
    // rounded out to tick values when the defaults ask for it.
    void autoscale(QCPAxisRect* ax);
    // The same for one axis (after its scale changed, say).
    void autoscale_axis(QCPAxis* axis);

    // Handlers: connect returns an id for disconnect. A tool that owns its
    // handlers holds them as EventConnection (subscribe) instead.
    int connect_event(PlotEvent::Type type, EventHandler fn);
    void disconnect_event(int id);
    [[nodiscard]] EventConnection subscribe(PlotEvent::Type type, EventHandler fn);

    // Pick support: a press within `tolerance_px` of `obj` sends a Pick event.
    void set_picker(QCPLayerable* obj, double tolerance_px = 5.0);
    void remove_picker(QCPLayerable* obj);
    static bool hit_test(const QCPLayerable* obj, const QPointF& pos, double tolerance_px);

    // The read-out text for a point; settable per figure.
    using ReadoutFormatter = std::function<QString(QCPAxisRect*, double x, double y)>;
    void set_readout_formatter(ReadoutFormatter fn) { readout_formatter_ = std::move(fn); }
    static QString default_readout(double x, double y);

    // PNG trimmed to the drawn content (plus 0.1 inch), at the figure's dpi.
    bool save_png(const QString& path);
    QByteArray png_bytes();
    std::vector<std::uint8_t> png_data();
    // The trimmed picture itself.
    QImage trimmed_image();

  Q_SIGNALS:
    void closed(vantorel::gui::FigureWindow* figure);

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    FigureWindow(const QString& title, plot_routines::FigSize size, int dpi);
    void on_press(QMouseEvent* ev);
    void on_release(QMouseEvent* ev);
    void on_move(QMouseEvent* ev);
    void on_double_click(QMouseEvent* ev);
    void on_wheel(QWheelEvent* ev);
    void on_key(QKeyEvent* ev, bool press);
    PlotEvent make_event(PlotEvent::Type type, const QPointF& pos) const;
    void dispatch(const PlotEvent& ev);
    void update_readout(const PlotEvent& ev);
    void set_pan_interaction();
    void fit_axis(QCPAxis* axis);

    QCustomPlot* plot_ = nullptr;
    bool draw_pending_ = false;  // a draw() not yet run
    NavigationToolbar* toolbar_ = nullptr;
    int dpi_;
    QCPAxisRect* current_axes_ = nullptr;
    std::map<QCPAxisRect*, std::size_t> color_index_;
    struct Connection {
        int id;
        PlotEvent::Type type;
        EventHandler fn;
    };
    std::vector<Connection> handlers_;
    int next_handler_id_ = 1;
    // Expires when the figure starts to go (see EventConnection).
    std::shared_ptr<void> handlers_alive_ = std::make_shared<int>(0);
    std::vector<std::pair<QPointer<QCPLayerable>, double>> pickers_;
    ReadoutFormatter readout_formatter_;
    // Navigation drags.
    QPointer<QCPAxisRect> drag_rect_;
    QPoint drag_start_;
    bool panning_ = false;
    QRubberBand* band_ = nullptr;

    friend class NavigationToolbar;
};

// The ticks the axis's ticker places for `range`, with one tick beyond each end
// at the ticker's spacing (a ticker of given ticks gives just those).
std::vector<double> auto_ticks(QCPAxis* axis, const QCPRange& range);

// Process-wide plot defaults, set once at start-up by both programs.
struct PlotDefaults {
    std::size_t path_chunk_size = plot_routines::PATH_CHUNK_SIZE;
    bool round_limits_to_ticks = true;  // axis limits at tick values
    double margin = 0.0;                // no margin around the data
    std::vector<std::string> color_cycle = named_colors::get_default_color_list();
    double font_size = 10.0;
};
PlotDefaults& plot_defaults();
void set_plot_defaults(PlotDefaults defaults = {});
// The process-wide default font size (the custom CSD options set it).
void set_default_font_size(double points);

// A colour name or triple as a Qt colour; throws std::invalid_argument for an
// unknown name.
QColor to_qcolor(const named_colors::ColorSpec& color);

}  // namespace vantorel::gui
