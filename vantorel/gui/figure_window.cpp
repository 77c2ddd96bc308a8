/*
 * Puts scientific plots on screen in titled windows built on QCustomPlot, and handles axes,
 * legends, navigation, events and PNG output. A title finds or creates a window through a shared
 * registry, and callers then add axes, plot on them, autoscale and ask for a draw. Mouse signals
 * and filtered key events become PlotEvent values that feed the coordinate readout, the pan and
 * zoom drags, the pickers and the subscribed handlers. Finished drags add a view to the toolbar's
 * history, through which Home, Back and Forward move. The axis rectangle extends the library's
 * layout pass to make room for a legend or a factor text. Windows delete themselves on close, so
 * long-lived references must be weak.
 */
#include "vantorel/gui/figure_window.h"

#include "vantorel/RefFiles.h"
#include "vantorel/gui/guarded.h"
#include "vantorel/gui/tick_labels.h"
#include "vantorel/util/pyformat.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QCursor>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSizePolicy>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <filesystem>

namespace vantorel::gui {

namespace {

// Windows by title. The pointers go null when a window is destroyed, so readers have to check an
// entry before using it. Being a function-local static, the map is built on first use.
std::map<QString, QPointer<FigureWindow>>& registry() {
    static std::map<QString, QPointer<FigureWindow>> r;
    return r;
}

// One chooser shared by every toolbar. The default opens a file dialog and, as Qt does, returns an
// empty string when the user cancels, which save_figure takes as "do not save".
NavigationToolbar::FileChooser& file_chooser() {
    static NavigationToolbar::FileChooser chooser = [](QWidget* parent) {
        const QString base = parent ? parent->windowTitle() : QString("figure");
        return QFileDialog::getSaveFileName(parent, "Save the figure", base + ".png",
                                            "PNG (*.png)");
    };
    return chooser;
}

// Compares axis and range pair by pair, so both views must list their axes in the same order, as
// current_view does. The comparison is exact, and a replaced axis makes the views differ even when
// the numbers agree.
bool same_view(const View& a, const View& b) {
    if (a.ranges.size() != b.ranges.size()) return false;
    for (std::size_t i = 0; i < a.ranges.size(); ++i) {
        if (a.ranges[i].first != b.ranges[i].first) return false;
        if (a.ranges[i].second != b.ranges[i].second) return false;
    }
    return true;
}

// Builds names such as "a", "A", "f5" or "ctrl+shift+left". Prefixes come in the fixed order ctrl,
// alt, shift, so handlers can compare whole strings.
QString key_name(const QKeyEvent* ev) {
    static const std::map<int, QString> special = {
        {Qt::Key_Delete, "delete"},     {Qt::Key_Backspace, "backspace"},
        {Qt::Key_Escape, "escape"},     {Qt::Key_Return, "enter"},
        {Qt::Key_Enter, "enter"},       {Qt::Key_Left, "left"},
        {Qt::Key_Right, "right"},       {Qt::Key_Up, "up"},
        {Qt::Key_Down, "down"},         {Qt::Key_Shift, "shift"},
        {Qt::Key_Control, "control"},   {Qt::Key_Alt, "alt"},
        {Qt::Key_Tab, "tab"},           {Qt::Key_Home, "home"},
        {Qt::Key_End, "end"},           {Qt::Key_PageUp, "pageup"},
        {Qt::Key_PageDown, "pagedown"}, {Qt::Key_Insert, "insert"},
        {Qt::Key_Space, " "},
    };
    QString name;
    if (auto it = special.find(ev->key()); it != special.end()) {
        name = it->second;
    } else if (ev->key() >= Qt::Key_F1 && ev->key() <= Qt::Key_F35) {
        // Qt numbers the function keys consecutively, so F5 gives 4 + 1 and the name "f5".
        name = QString("f%1").arg(ev->key() - Qt::Key_F1 + 1);
    } else {
        // Text already reflects shift and keyboard layout: shift and 1 on a US layout gives "!",
        // which ends up as "shift+!" because it is not a letter.
        name = ev->text();
        if (name.isEmpty() && ev->key() < 0x110000) name = QString(QChar(ev->key())).toLower();
    }
    const auto mods = ev->modifiers();
    if (mods.testFlag(Qt::ShiftModifier) && name.size() == 1 && name[0].isLetter())
        name = name.toUpper();
    QString prefix;
    // A modifier pressed by itself may carry its own flag; the name test keeps that from reading
    // "ctrl+control".
    if (mods.testFlag(Qt::ControlModifier) && name != "control") prefix += "ctrl+";
    if (mods.testFlag(Qt::AltModifier) && name != "alt") prefix += "alt+";
    // A shifted letter already reads upper case; other keys get the prefix.
    if (mods.testFlag(Qt::ShiftModifier) && name != "shift" &&
        (name.size() > 1 || !name[0].isLetter()))
        prefix += "shift+";
    return prefix + name;
}

// Numbers buttons 1, 2 and 3 from left to right; 0 stands for any other button.
int button_number(Qt::MouseButton b) {
    switch (b) {
        case Qt::LeftButton:
            return 1;
        case Qt::MiddleButton:
            return 2;
        case Qt::RightButton:
            return 3;
        default:
            return 0;
    }
}

// Returns the axes of both opposite sides, so a zoom or pan also moves a twin axis on the right or
// an axis on top.
QList<QCPAxis*> axes_of(QCPAxisRect* ax, Qt::Orientation o) {
    return o == Qt::Horizontal ? ax->axes(QCPAxis::atBottom | QCPAxis::atTop)
                               : ax->axes(QCPAxis::atLeft | QCPAxis::atRight);
}

}  // namespace

// ---- plot defaults --------------------------------------------------------

PlotDefaults& plot_defaults() {
    // The one mutable set of defaults. add_axes reads the font size when axes are made, so a later
    // change leaves existing axes alone, while next_color and fit_axis read their settings at each
    // call.
    static PlotDefaults d;
    return d;
}

void set_plot_defaults(PlotDefaults defaults) {
    plot_defaults() = std::move(defaults);
}

void set_default_font_size(double points) {
    plot_defaults().font_size = points;
}

// The components are fractions from 0 to 1, as fromRgbF expects; the colour is opaque because no
// alpha is passed.
QColor to_qcolor(const named_colors::ColorSpec& color) {
    const auto rgb = named_colors::to_rgb(color);
    return QColor::fromRgbF(static_cast<float>(rgb[0]), static_cast<float>(rgb[1]),
                            static_cast<float>(rgb[2]));
}

// ---- toolbar ----------------------------------------------------------------

namespace {

// One toolbar picture at `px` pixels, drawn on a 24-unit grid.
QPixmap icon_pixmap(const QString& name, int px) {
    QPixmap pm(px, px);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // From here on coordinates are grid units: at 48 pixels one unit covers two pixels, so the
    // same drawing code serves each size.
    p.scale(px / 24.0, px / 24.0);
    const QColor ink(60, 60, 60);
    QPen pen(ink, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    auto arrow_head = [&](QPointF tip, QPointF dir) {
        // A filled head of 6 units pointing along dir (unit vector).
        const QPointF n(-dir.y(), dir.x());
        // The head is a triangle from the tip to a base 6 units behind it and 8 units wide, with n
        // perpendicular to dir. The brush is put back afterwards so that later outlines stay
        // hollow.
        QPolygonF head;
        head << tip << tip - 6 * dir + 4 * n << tip - 6 * dir - 4 * n;
        p.setBrush(ink);
        p.drawPolygon(head);
        p.setBrush(Qt::NoBrush);
    };
    if (name == "home") {
        QPolygonF roof;
        roof << QPointF(3, 12) << QPointF(12, 3.5) << QPointF(21, 12);
        p.drawPolyline(roof);
        p.drawRect(QRectF(6, 11, 12, 10));
        p.setBrush(ink);
        p.drawRect(QRectF(10.5, 15, 3, 6));
    } else if (name == "back" || name == "forward") {
        // The arrow points the way it steps: left for back, right for forward.
        const double dir = name == "back" ? -1 : 1;
        // For "back", dir is -1: the shaft runs from x = 20 to 8 and the head from its base at 9
        // to the tip at 3. The one unit of overlap hides the joint.
        p.drawLine(QPointF(12 - 8 * dir, 12), QPointF(12 + 4 * dir, 12));
        arrow_head(QPointF(12 + 9 * dir, 12), QPointF(dir, 0));
    } else if (name == "pan") {
        p.drawLine(QPointF(12, 5), QPointF(12, 19));
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
        arrow_head(QPointF(12, 2), QPointF(0, -1));
        arrow_head(QPointF(12, 22), QPointF(0, 1));
        arrow_head(QPointF(2, 12), QPointF(-1, 0));
        arrow_head(QPointF(22, 12), QPointF(1, 0));
    } else if (name == "zoom") {
        p.drawEllipse(QPointF(10, 10), 6.5, 6.5);
        // The handle needs a thicker stroke; the normal pen is restored before the plus sign is
        // drawn inside the lens.
        QPen thick = pen;
        thick.setWidthF(3.5);
        p.setPen(thick);
        p.drawLine(QPointF(15, 15), QPointF(21, 21));
        p.setPen(pen);
        p.drawLine(QPointF(7, 10), QPointF(13, 10));
        p.drawLine(QPointF(10, 7), QPointF(10, 13));
    } else if (name == "save") {
        QPainterPath body;
        body.moveTo(4, 4);
        body.lineTo(17, 4);
        body.lineTo(20, 7);
        body.lineTo(20, 20);
        body.lineTo(4, 20);
        body.closeSubpath();
        p.drawPath(body);
        p.drawRect(QRectF(8, 4, 8, 5));
        p.setBrush(ink);
        p.drawRect(QRectF(13, 5, 2, 3));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(7, 13, 10, 7));
    }
    return pm;
}

}  // namespace

QIcon toolbar_icon(const QString& name) {
    // Must agree with the names icon_pixmap draws. A name missing here gives a null icon, whereas
    // a name listed here without a drawing branch would give a blank picture.
    static const QStringList known = {"home", "back", "forward", "pan", "zoom", "save"};
    if (!known.contains(name)) return {};
    QIcon icon;
    // Two resolutions let Qt pick a sharp picture on normal and on high-density screens.
    for (int px : {24, 48})
        icon.addPixmap(icon_pixmap(name, px));
    return icon;
}

// Builds the buttons, then an expanding spacer and the readout label, so coordinates sit at the
// right edge. Child widgets are parented to the toolbar, which deletes them.
NavigationToolbar::NavigationToolbar(FigureWindow* figure) : QToolBar(figure), figure_(figure) {
    setMovable(false);
    // The visible text doubles as the key in actions_, so renaming a button also means changing
    // the lookups in sync_actions and in callers of action().
    auto add = [this](const QString& name, const char* icon, auto fn, bool checkable) {
        QAction* a = addAction(toolbar_icon(icon), name);
        a->setProperty("vt_icon", QString::fromLatin1(icon));
        a->setCheckable(checkable);
        a->setToolTip(name);
        connect(a, &QAction::triggered, this, guarded([this, fn](bool) { (this->*fn)(); }));
        actions_[name] = a;
    };
    add("Home", "home", &NavigationToolbar::home, false);
    add("Back", "back", &NavigationToolbar::back, false);
    add("Forward", "forward", &NavigationToolbar::forward, false);
    addSeparator();
    add("Pan", "pan", &NavigationToolbar::pan, true);
    add("Zoom", "zoom", &NavigationToolbar::zoom, true);
    addSeparator();
    add("Save", "save", &NavigationToolbar::save_figure, false);
    auto* spacer = new QWidget(this);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    addWidget(spacer);
    readout_ = new QLabel(this);
    readout_->setObjectName("readout");
    readout_->setMinimumWidth(160);
    readout_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    addWidget(readout_);
}

// Returns null for a name that was not registered; the lookup does not add an entry.
QAction* NavigationToolbar::action(const QString& name) const {
    auto it = actions_.find(name);
    return it == actions_.end() ? nullptr : it->second;
}

// Makes the check marks follow mode_, so that at most one of the two buttons looks pressed.
// setChecked does not emit triggered, so this cannot loop back into pan() or zoom(). Both keys
// must exist, because operator[] would insert a null action.
void NavigationToolbar::sync_actions() {
    actions_["Pan"]->setChecked(mode_ == NavMode::Pan);
    actions_["Zoom"]->setChecked(mode_ == NavMode::Zoom);
}

// mode_ has to be stored first, since both following calls read it: the buttons directly, the
// figure through the toolbar's mode().
void NavigationToolbar::set_mode(NavMode mode) {
    mode_ = mode;
    sync_actions();
    figure_->set_pan_interaction();
}

// A second click on the active button returns to no mode; a click while zooming switches straight
// to pan, and sync_actions releases the other button.
void NavigationToolbar::pan() {
    set_mode(mode_ == NavMode::Pan ? NavMode::None : NavMode::Pan);
}
void NavigationToolbar::zoom() {
    set_mode(mode_ == NavMode::Zoom ? NavMode::None : NavMode::Zoom);
}

// Records the range of each axis of each axis rectangle, in layout order, so one history step
// covers all panels of the figure.
View NavigationToolbar::current_view() const {
    View v;
    for (QCPAxisRect* ax : figure_->axes())
        for (QCPAxis* axis : ax->axes())
            v.ranges.emplace_back(axis, axis->range());
    return v;
}

// Adds the present ranges as the newest history entry, unless they equal the current one.
void NavigationToolbar::push_current() {
    View v = current_view();
    if (!views_.empty()) {
        // A new view discards the steps ahead of the current one. With three views and pos_ at 1,
        // the third is dropped and the new one becomes index 2. The steps ahead go even if the
        // view proves unchanged and nothing is added.
        views_.resize(pos_ + 1);
        if (same_view(views_.back(), v)) return;
    }
    views_.push_back(std::move(v));
    pos_ = views_.size() - 1;
}

void NavigationToolbar::clear_history() {
    views_.clear();
    pos_ = 0;
}

// Applies the stored ranges and queues one repaint. The hooks run before the queued repaint, so
// ranges they adjust appear in the same drawing.
void NavigationToolbar::restore_view(const View& view) {
    for (const auto& [axis, range] : view.ranges)
        if (axis) axis->setRange(range);
    figure_->canvas()->replot(QCustomPlot::rpQueuedReplot);
    run_hooks(restore_hooks_);
}

// Goes to the first stored view but keeps the later ones, so Forward can still step through them.
void NavigationToolbar::home() {
    if (views_.empty()) return;
    pos_ = 0;
    restore_view(views_[pos_]);
}

void NavigationToolbar::back() {
    // The test for 0 must come before the decrement, which would otherwise leave the valid index
    // range.
    if (views_.empty() || pos_ == 0) return;
    --pos_;
    restore_view(views_[pos_]);
}

void NavigationToolbar::forward() {
    // Written as pos_ + 1 so that the last entry, where pos_ equals size - 1, stops here.
    if (views_.empty() || pos_ + 1 >= views_.size()) return;
    ++pos_;
    restore_view(views_[pos_]);
}

// Adds a callback that runs after Home, Back or Forward has set the ranges. Ids come from one
// counter shared by the three hook lists, which lets remove_hook work from the id alone.
int NavigationToolbar::add_restore_hook(Hook fn) {
    restore_hooks_.emplace_back(next_hook_id_, std::move(fn));
    return next_hook_id_++;
}
int NavigationToolbar::add_zoom_end_hook(Hook fn) {
    zoom_hooks_.emplace_back(next_hook_id_, std::move(fn));
    return next_hook_id_++;
}
int NavigationToolbar::add_pan_end_hook(Hook fn) {
    pan_hooks_.emplace_back(next_hook_id_, std::move(fn));
    return next_hook_id_++;
}

// Searches the three lists; an unknown id changes nothing.
void NavigationToolbar::remove_hook(int id) {
    for (auto* list : {&restore_hooks_, &zoom_hooks_, &pan_hooks_})
        std::erase_if(*list, [id](const auto& h) { return h.first == id; });
}

void NavigationToolbar::run_hooks(std::vector<std::pair<int, Hook>>& hooks) {
    // Because of the copy, a hook removed by an earlier one still runs in this round, and one
    // added now first runs in the next.
    const auto copy = hooks;  // a hook may add or remove hooks
    for (const auto& [id, fn] : copy)
        if (fn) run_guarded(fn);
}

// Called at the end of each zoom drag, including one too short to change a range, so hooks must
// not assume that the view moved.
void NavigationToolbar::zoom_finished() {
    run_hooks(zoom_hooks_);
}
void NavigationToolbar::pan_finished() {
    run_hooks(pan_hooks_);
}

// Replaces the chooser for all windows at once. With an empty function, save_figure returns
// without saving.
void NavigationToolbar::set_file_chooser(FileChooser chooser) {
    file_chooser() = std::move(chooser);
}

void NavigationToolbar::save_figure() {
    const QString path = file_chooser() ? file_chooser()(figure_) : QString();
    if (path.isEmpty()) return;
    figure_->save_png(path);
}

// ---- figure axes ----------------------------------------------------------------

namespace {

// The canvas, with the layout pass callable outside a replot.
class Canvas : public QCustomPlot {
  public:
    using QCustomPlot::QCustomPlot;
    // Runs the layout phases without painting, so axis rectangles and margins match the current
    // widget size. FigureWindow::layout_now relies on the plot being of this class.
    void layout_now() {
        setViewport(rect());
        updateLayout();
    }
};

// Candidate spots of a "best" legend, in the order ties are settled.
const std::array<Qt::Alignment, 9> kBestSpots = {Qt::AlignTop | Qt::AlignRight,
                                                 Qt::AlignTop | Qt::AlignLeft,
                                                 Qt::AlignBottom | Qt::AlignLeft,
                                                 Qt::AlignBottom | Qt::AlignRight,
                                                 Qt::AlignVCenter | Qt::AlignRight,
                                                 Qt::AlignVCenter | Qt::AlignLeft,
                                                 Qt::AlignBottom | Qt::AlignHCenter,
                                                 Qt::AlignTop | Qt::AlignHCenter,
                                                 Qt::AlignCenter};

// Places a box of the given size against the edges named by the alignment; a direction without an
// edge flag is centred. In an area 400 wide, a box of 100 is centred 150 from the left.
QRect aligned_box(const QRect& area, const QSize& size, Qt::Alignment a) {
    QRect box(QPoint(0, 0), size);
    if (a & Qt::AlignLeft)
        box.moveLeft(area.left());
    else if (a & Qt::AlignRight)
        box.moveRight(area.right());
    else
        box.moveLeft(area.left() + (area.width() - size.width()) / 2);
    if (a & Qt::AlignTop)
        box.moveTop(area.top());
    else if (a & Qt::AlignBottom)
        box.moveBottom(area.bottom());
    else
        box.moveTop(area.top() + (area.height() - size.height()) / 2);
    return box;
}

// How many drawn points of the plottables of `ax` fall into `box` (pixels);
// a large plottable is sampled.
template <class Container>
std::size_t points_in(const Container& data, QCPAxis* key, QCPAxis* value, const QRect& box) {
    const int n = data.size();
    // With 20000 points the stride is 5, so 4000 points are tested and each hit counts as 5. Below
    // 8000 points the integer division gives at most 1 and every point is tested.
    const int stride = std::max(1, n / 4000);
    std::size_t hits = 0;
    int i = 0;
    for (auto it = data.constBegin(); it != data.constEnd(); ++it, ++i) {
        if (i % stride != 0) continue;
        const double v = it->mainValue();
        // Gaps in a line are stored as NaN and have no pixel position.
        if (!std::isfinite(v)) continue;
        const double kx = key->coordToPixel(it->mainKey());
        const double vy = value->coordToPixel(v);
        // A plottable may have its key on a vertical axis; then the value supplies the x pixel.
        const QPointF pt = key->orientation() == Qt::Horizontal ? QPointF(kx, vy) : QPointF(vy, kx);
        if (box.contains(pt.toPoint())) hits += static_cast<std::size_t>(stride);
    }
    return hits;
}

}  // namespace

// The second argument asks for the four default axes, which the lookups by side below depend on.
FigureAxes::FigureAxes(QCustomPlot* plot) : QCPAxisRect(plot, true) {}

// Puts the legend beside the axes, shifted by x_offset in units of the axes' width. The text of
// loc is lowered once because later checks look for lower-case words. If the legend is not in the
// inset layout yet, the layout pass sets its placement later.
void FigureAxes::set_outside_legend(QCPLegend* legend, double x_offset, const QString& loc) {
    legend_ = legend;
    place_ = LegendPlace::Outside;
    x_offset_ = x_offset;
    loc_ = loc.toLower();
    const int index = legend_index();
    if (index >= 0) insetLayout()->setInsetPlacement(index, QCPLayoutInset::ipFree);
}

// Lets the layout pass choose the inside position afresh each time, so the legend can change place
// as data or ranges change.
void FigureAxes::set_best_legend(QCPLegend* legend) {
    legend_ = legend;
    place_ = LegendPlace::InsideBest;
    const int index = legend_index();
    if (index >= 0) insetLayout()->setInsetPlacement(index, QCPLayoutInset::ipBorderAligned);
}

// Position of the legend in this rectangle's inset layout, or -1 when it has been deleted or sits
// elsewhere. It is looked up each time because indices shift as insets come and go.
int FigureAxes::legend_index() const {
    if (!legend_) return -1;
    for (int i = 0; i < insetLayout()->elementCount(); ++i)
        if (insetLayout()->elementAt(i) == legend_.data()) return i;
    return -1;
}

// Empty unless the left axis is visible, shows labels and uses scientific notation. The top margin
// and the drawing both use this test, so space is reserved exactly when text is drawn.
QString FigureAxes::factor_text() const {
    QCPAxis* left = axis(QCPAxis::atLeft);
    if (!left || !left->visible() || !left->tickLabels()) return {};
    const auto* t = dynamic_cast<const ScalarTicker*>(left->ticker().data());
    if (!t || t->notation() != TickNotation::Scientific) return {};
    // The namespace is needed: inside this class the bare name would find the member function
    // instead of the free one.
    return QString::fromStdString(gui::factor_text(t->exponent()));
}

// Pixels by which the label of a tick at the right end sticks out past the axes. The label is
// centred on its tick, so half of it hangs over: a 40 pixel label needs 20 + 3 = 23. Without a
// tick at the end the result is 0.
int FigureAxes::tick_overhang() const {
    QCPAxis* bottom = axis(QCPAxis::atBottom);
    if (!bottom || !bottom->visible() || !bottom->tickLabels()) return 0;
    const QVector<double> ticks = bottom->tickVector();
    const QVector<QString> labels = bottom->tickVectorLabels();
    if (ticks.isEmpty() || labels.size() != ticks.size()) return 0;
    const QCPRange r = bottom->range();
    // On a reversed axis the lower limit lies at the right end.
    const double end = bottom->rangeReversed() ? r.lower : r.upper;
    for (int i = 0; i < ticks.size(); ++i) {
        // The tolerance scales with the range: for 0 to 100, a tick counts as the end within
        // 0.0001, which absorbs rounding in the ticker.
        if (std::fabs(ticks[i] - end) > 1e-6 * std::fabs(r.size())) continue;
        const QFontMetrics fm(bottom->tickLabelFont());
        return fm.horizontalAdvance(labels[i]) / 2 + 3;
    }
    return 0;
}

// Finds the right margin that lets an outside legend fit in the figure. With outer_width 800, left
// 60, base 15, no offset, a legend 200 wide and loc "left", room is 736 and (736 - 200) / 1.05 is
// about 510. The axes shrink to 510 and the margin becomes 230.
int FigureAxes::right_margin(int outer_width, int left, int base) const {
    if (place_ != LegendPlace::Outside || !legend_) return base;
    const QSize hint = legend_->minimumOuterSizeHint();
    const int width = outer_width - left - base;  // the axes without the legend
    if (width <= 0) return base;
    const double anchor = 1.05 + x_offset_;
    double reach = hint.width();  // how far the legend reaches right of its anchor
    if (loc_.contains("right"))
        reach = 0;
    else if (!loc_.contains("left"))
        reach = hint.width() / 2.0;
    const double room = outer_width - left - 4;  // the legend ends inside the figure
    // Axes beside an outside legend take at most three quarters of the width they would have
    // alone, even when the legend is small.
    double narrowed = std::min(0.75 * width, (room - reach) / anchor);
    // Keeps a quarter of the width for the axes; a very wide legend then loses space rather than
    // the plot.
    narrowed = std::max(narrowed, 0.25 * width);
    // The margin can grow but not fall below what the tick labels need. Rounding the axes' width
    // down keeps the legend within its room.
    return std::max(base, outer_width - left - static_cast<int>(std::floor(narrowed)));
}

// Adds to the library's margin what it does not know about: the overhanging last label and the
// outside legend on the right, the factor text on top.
int FigureAxes::calculateAutoMargin(QCP::MarginSide side) {
    int m = QCPAxisRect::calculateAutoMargin(side);
    if (side == QCP::msRight) {
        m = std::max(m, tick_overhang());
        if (place_ == LegendPlace::Outside && legend_) {
            // Before the first layout the outer rectangle has no width yet, so the viewport's
            // width serves as an estimate; update() corrects the margin later.
            const int outer = mOuterRect.width() > 0
                                  ? mOuterRect.width()
                                  : (parentPlot() ? parentPlot()->viewport().width() : 0);
            const int left =
                std::max(QCPAxisRect::calculateAutoMargin(QCP::msLeft), minimumMargins().left());
            m = right_margin(outer, left, m);
        }
    } else if (side == QCP::msTop && !factor_text().isEmpty()) {
        const QFontMetrics fm(axis(QCPAxis::atLeft)->tickLabelFont());
        // Matches the baseline used in draw(): with a font height of 14 the margin is 20, and the
        // text spans 4 to 18 pixels above the axes.
        m = std::max(m, fm.height() + 6);
    }
    return m;
}

// The legend must be placed before the base class runs, because the base passes the layout phase
// on to the inset layout, which would otherwise still use the old position.
void FigureAxes::update(UpdatePhase phase) {
    if (phase == upLayout && legend_) {
        if (place_ == LegendPlace::Outside) {
            // The outer rectangle is final now: fit the margin to it.
            const int base = std::max({QCPAxisRect::calculateAutoMargin(QCP::msRight),
                                       tick_overhang(), minimumMargins().right()});
            const int right = right_margin(mOuterRect.width(), margins().left(), base);
            // Setting the margins also recomputes the inner rectangle, which place_outside_legend
            // reads right afterwards.
            if (right != margins().right()) {
                QMargins m = margins();
                m.setRight(right);
                setMargins(m);
            }
            place_outside_legend();
        } else if (place_ == LegendPlace::InsideBest) {
            place_best_legend();
        }
    }
    QCPAxisRect::update(phase);
}

// Converts the legend's pixel size into fractions of the axes rectangle, as free insets require.
// An empty rectangle is left alone, since it would mean dividing by zero.
void FigureAxes::place_outside_legend() {
    const int index = legend_index();
    if (index < 0) return;
    const QSize hint = legend_->minimumOuterSizeHint();
    const QRect r = rect();
    if (r.width() <= 0 || r.height() <= 0) return;
    const double wf = double(hint.width()) / r.width();
    const double hf = double(hint.height()) / r.height();
    // The words in loc name the part of the legend that sits on the anchor. With hf 0.2, "upper"
    // hangs the legend from mid-height down, "lower" stands it above mid-height, and neither
    // centres it there.
    const double anchor_x = 1.05 + x_offset_, anchor_y = 0.5;  // y from the bottom
    double x0 = anchor_x, top = anchor_y + hf / 2;
    if (loc_.contains("right"))
        x0 = anchor_x - wf;
    else if (!loc_.contains("left"))
        x0 = anchor_x - wf / 2;
    if (loc_.contains("upper") || loc_ == "best")
        top = anchor_y;
    else if (loc_.contains("lower"))
        top = anchor_y + hf;
    // "best" outside the axes behaves like "upper right": the legend's right edge lies on the
    // anchor.
    if (loc_ == "best") x0 = anchor_x - wf;
    insetLayout()->setInsetPlacement(index, QCPLayoutInset::ipFree);
    // top is measured from the bottom while inset rectangles count from the top, hence 1.0 - top.
    insetLayout()->setInsetRect(index, QRectF(x0, 1.0 - top, wf, hf));
}

// Tries each candidate spot and keeps the one covering the fewest data points. Hidden plottables
// do not count, and kinds other than graphs and curves have no influence on the choice.
void FigureAxes::place_best_legend() {
    const int index = legend_index();
    if (index < 0) return;
    const QRect area = rect();
    if (area.width() <= 0 || area.height() <= 0) return;
    const QSize hint = legend_->minimumOuterSizeHint();
    std::size_t best_hits = std::numeric_limits<std::size_t>::max();
    Qt::Alignment best = kBestSpots.front();
    for (Qt::Alignment spot : kBestSpots) {
        const QRect box = aligned_box(area, hint, spot);
        std::size_t hits = 0;
        for (QCPAbstractPlottable* p : plottables()) {
            if (!p->visible()) continue;
            if (auto* g = qobject_cast<QCPGraph*>(p))
                hits += points_in(*g->data(), g->keyAxis(), g->valueAxis(), box);
            else if (auto* c = qobject_cast<QCPCurve*>(p))
                hits += points_in(*c->data(), c->keyAxis(), c->valueAxis(), box);
        }
        // The strict comparison keeps the earlier spot on a tie, so the order of kBestSpots
        // decides.
        if (hits < best_hits) {
            best_hits = hits;
            best = spot;
        }
        // No later spot can beat zero hits, which saves walking the data again.
        if (hits == 0) break;
    }
    insetLayout()->setInsetPlacement(index, QCPLayoutInset::ipBorderAligned);
    insetLayout()->setInsetAlignment(index, best);
}

void FigureAxes::draw(QCPPainter* painter) {
    QCPAxisRect::draw(painter);
    const QString factor = factor_text();
    if (factor.isEmpty()) return;
    QCPAxis* left = axis(QCPAxis::atLeft);
    painter->setFont(left->tickLabelFont());
    painter->setPen(QPen(left->tickLabelColor()));
    const QFontMetrics fm(left->tickLabelFont());
    // drawText takes the baseline, so the descent is subtracted to leave 4 pixels between the
    // lowest part of the text and the axes.
    painter->drawText(QPointF(rect().left(), rect().top() - 4 - fm.descent()), factor);
}

// ---- figure window ------------------------------------------------------------

FigureWindow* FigureWindow::find(const QString& title) {
    auto& r = registry();
    auto it = r.find(title);
    if (it == r.end()) return nullptr;
    if (!it->second) {
        r.erase(it);
        return nullptr;
    }
    return it->second.data();
}

// Live windows in title order, since the registry is a sorted map; dead entries are skipped but
// stay in it.
std::vector<FigureWindow*> FigureWindow::all() {
    std::vector<FigureWindow*> out;
    for (auto& [t, w] : registry())
        if (w) out.push_back(w.data());
    return out;
}

// Returns the window with this title, creating it if needed. Size and dpi matter only on creation;
// an existing window keeps its own. A new window stays hidden until draw() shows it.
FigureWindow* FigureWindow::figure(const QString& title, plot_routines::FigSize size, int dpi) {
    FigureWindow* w = find(title);
    if (!w) {
        w = new FigureWindow(title, size, dpi);
        registry()[title] = w;
    }
    // The window icon, when the reference files provide it.
    try {
        const auto& files = RefFiles::AcqFiles();
        if (files.contains("CornerIcon")) {
            const std::string icon = files.at("CornerIcon");
            // The error code version of exists reports a bad path without throwing, so an
            // unreadable location simply means no icon.
            std::error_code ec;
            if (std::filesystem::exists(icon, ec))
                w->setWindowIcon(QIcon(QString::fromStdString(icon)));
        }
    } catch (...) {
        // no icon then
    }
    return w;
}

FigureWindow::FigureWindow(const QString& title, plot_routines::FigSize size, int dpi)
    : QMainWindow(nullptr), dpi_(dpi) {
    // The window has no parent and deletes itself after closing, so a pointer kept by a caller can
    // dangle; look the window up by title or hold a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    toolbar_ = new NavigationToolbar(this);
    plot_ = new Canvas(central);
    plot_->setBackground(Qt::white);
    // Each legend lists the curves its window puts on it, nothing by itself.
    plot_->setAutoAddPlottableToLegend(false);
    plot_->setFocusPolicy(Qt::StrongFocus);
    // Moves must arrive with no button held, or the coordinate readout would change only during
    // drags.
    plot_->setMouseTracking(true);
    // Filled shapes (text boxes, rectangles) answer a hit inside them with 0.99
    // of this tolerance; at 1 px any pick tolerance takes in their inside.
    plot_->setSelectionTolerance(1);
    // Key events go to the focused plot widget and not to this window; the filter lets eventFilter
    // see them.
    plot_->installEventFilter(this);
    plot_->plotLayout()->clear();  // a figure starts without axes
    layout->addWidget(toolbar_);
    layout->addWidget(plot_, 1);
    setCentralWidget(central);
    // Size times dpi gives pixels: 6.4 by 4.8 at 100 dpi makes a canvas of 640 by 480.
    const int w = static_cast<int>(std::lround(size.width * dpi));
    const int h = static_cast<int>(std::lround(size.height * dpi));
    plot_->resize(w, h);
    // The toolbar's height is added on top so that it does not eat into the requested canvas.
    resize(w, h + toolbar_->sizeHint().height());
    // Being a child of the plot, the band uses the same coordinates as the mouse positions in the
    // handlers.
    band_ = new QRubberBand(QRubberBand::Rectangle, plot_);
    band_->hide();

    // QCustomPlot emits these signals before its own handling, so on_press can store the view
    // before a pan drag starts to move the ranges.
    connect(plot_, &QCustomPlot::mousePress, this,
            guarded([this](QMouseEvent* e) { on_press(e); }));
    connect(plot_, &QCustomPlot::mouseRelease, this,
            guarded([this](QMouseEvent* e) { on_release(e); }));
    connect(plot_, &QCustomPlot::mouseMove, this, guarded([this](QMouseEvent* e) { on_move(e); }));
    connect(plot_, &QCustomPlot::mouseDoubleClick, this,
            guarded([this](QMouseEvent* e) { on_double_click(e); }));
    connect(plot_, &QCustomPlot::mouseWheel, this,
            guarded([this](QWheelEvent* e) { on_wheel(e); }));
}

FigureWindow::~FigureWindow() {
    // Expires the weak pointers held by subscriptions, so an EventConnection that outlives the
    // window no longer calls into it.
    handlers_alive_.reset();
    auto& r = registry();
    auto it = r.find(windowTitle());
    // closeEvent may have freed the title already and a new window may have taken it, so the entry
    // goes only if it is dead or belongs to this window. The lookup assumes that the window title
    // is still the registry key.
    if (it != r.end() && (!it->second || it->second.data() == this)) r.erase(it);
}

void FigureWindow::closeEvent(QCloseEvent* event) {
    auto& r = registry();
    auto it = r.find(windowTitle());
    // Deletion after closing is deferred, so the title is released now; a figure() call in between
    // then creates a new window instead of returning the closing one.
    if (it != r.end() && it->second.data() == this) r.erase(it);
    // Listeners are told while the window and its contents still exist.
    run_guarded([this] { Q_EMIT closed(this); });
    QMainWindow::closeEvent(event);
}

// Raises the first visible top-level window with this title, whether it is a figure or another
// widget.
void FigureWindow::bring_to_front(const QString& title) noexcept {
    try {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->windowTitle() != title || !w->isVisible()) continue;
            // Clears the minimized bit alone, so a maximized window stays maximized.
            w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
            w->raise();
            w->activateWindow();
            return;
        }
    } catch (...) {
        // raising is a courtesy; nothing to report
    }
}

// Empties the figure for reuse but keeps event handlers, the toolbar mode and pickers whose object
// survives. A drag in progress is abandoned, so the coming button release does not act on removed
// axes.
void FigureWindow::clear() {
    band_->hide();
    drag_rect_ = nullptr;
    panning_ = false;
    plot_->clearItems();
    // Plottables go before the layout deletes the axis rectangles they are drawn on.
    plot_->clearPlottables();
    plot_->plotLayout()->clear();
    plot_->plotLayout()->simplify();
    current_axes_ = nullptr;
    // The counters are keyed by axis rectangle; a new rectangle at a reused address would
    // otherwise continue an old colour sequence.
    color_index_.clear();
    std::erase_if(pickers_, [](const auto& p) { return p.first.isNull(); });
    toolbar_->clear_history();
    toolbar_->readout()->clear();
}

// Creates axes in a grid cell and makes them current. Anything already in the cell is deleted, so
// pointers to the earlier axes become invalid. The layout owns the result.
QCPAxisRect* FigureWindow::add_axes(int row, int column) {
    auto* grid = plot_->plotLayout();
    if (grid->hasElement(row, column)) grid->remove(grid->element(row, column));
    auto* ax = new FigureAxes(plot_);
    grid->addElement(row, column, ax);
    QFont f = plot_->font();
    f.setPointSizeF(plot_defaults().font_size);
    for (QCPAxis* axis : ax->axes()) {
        axis->grid()->setVisible(false);
        axis->setTickLabelFont(f);
        axis->setLabelFont(f);
        set_plain_ticks(axis);
    }
    ax->setRangeDrag(Qt::Horizontal | Qt::Vertical);
    // By default the library drags only the bottom and left axes; listing both sides makes twin
    // axes follow a pan. Dragging takes effect once set_pan_interaction enables it.
    ax->setRangeDragAxes(axes_of(ax, Qt::Horizontal), axes_of(ax, Qt::Vertical));
    current_axes_ = ax;
    return ax;
}

std::vector<QCPAxisRect*> FigureWindow::axes() const {
    std::vector<QCPAxisRect*> out;
    for (QCPAxisRect* r : plot_->axisRects())
        out.push_back(r);
    return out;
}

// Uses the right axis of the same rectangle and makes no second one, so both scales share the
// bottom axis. Events still report ydata on the left axis.
QCPAxis* FigureWindow::twinx(QCPAxisRect* ax) {
    QCPAxis* right = ax->axis(QCPAxis::atRight);
    right->setVisible(true);
    right->setTickLabels(true);
    right->setTickLabelFont(ax->axis(QCPAxis::atLeft)->tickLabelFont());
    right->setLabelFont(ax->axis(QCPAxis::atLeft)->labelFont());
    return right;
}

// Each axis rectangle counts through the cycle separately. With 10 colours, the eleventh call has
// k = 10 and starts again at the first.
QColor FigureWindow::next_color(QCPAxisRect* ax) {
    const auto& cycle = plot_defaults().color_cycle;
    if (cycle.empty()) return QColor(Qt::blue);
    std::size_t& k = color_index_[ax];
    const std::string& name = cycle[k % cycle.size()];
    ++k;
    return to_qcolor(name);
}

// Shows the window and schedules one repaint for when the event loop runs, so many calls in a row
// cost a single replot.
void FigureWindow::draw() {
    if (!isVisible()) show();
    if (draw_pending_) return;
    draw_pending_ = true;
    QTimer::singleShot(0, this, [this] {
        // draw_now may have painted in the meantime and cleared the flag; the timer then has
        // nothing left to do.
        if (!draw_pending_) return;
        draw_pending_ = false;
        plot_->replot(QCustomPlot::rpRefreshHint);
    });
}

void FigureWindow::layout_now() {
    // The cast holds because the constructor creates plot_ as a Canvas.
    static_cast<Canvas*>(plot_)->layout_now();
}

void FigureWindow::draw_now() {
    draw_pending_ = false;
    plot_->replot(QCustomPlot::rpImmediateRefresh);
}

void FigureWindow::autoscale(QCPAxisRect* ax) {
    if (!ax) return;
    // The ticks follow the axes' lengths: lay the figure out first.
    layout_now();
    for (QCPAxis* axis : ax->axes())
        fit_axis(axis);
}

// Fits one axis and leaves the others as they are, unlike autoscale, which fits each axis of the
// rectangle.
void FigureWindow::autoscale_axis(QCPAxis* axis) {
    if (!axis) return;
    layout_now();
    fit_axis(axis);
}

// Expects a current layout. An axis without visible plottables keeps its range.
void FigureWindow::fit_axis(QCPAxis* axis) {
    bool any = false;
    for (QCPAbstractPlottable* p : axis->plottables())
        if (p->visible()) any = true;
    if (!any) return;
    axis->rescale(true);
    if (!plot_defaults().round_limits_to_ticks) return;
    const QCPRange r = axis->range();
    const auto ticks = auto_ticks(axis, r);
    // Widens the limits to the nearest ticks outside the data. For data from 0.3 to 9.7 and ticks
    // 0, 2 to 10, lo ends at 0 and hi at 10. Both loops rely on ascending ticks, and a side
    // without an outer tick keeps its limit.
    double lo = r.lower, hi = r.upper;
    for (double t : ticks)
        if (t <= r.lower) lo = t;
    for (auto it = ticks.rbegin(); it != ticks.rend(); ++it)
        if (*it >= r.upper) hi = *it;
    if (hi > lo) axis->setRange(lo, hi);
}

// Returns the ticks the axis's own ticker makes for a range, extended by one at an end the ticks
// do not reach, which gives fit_axis something to round to.
std::vector<double> auto_ticks(QCPAxis* axis, const QCPRange& range) {
    QVector<double> t;
    axis->ticker()->generate(range, QLocale::c(), QLatin1Char('g'), 6, t, nullptr, nullptr);
    std::vector<double> ticks(t.begin(), t.end());
    const bool log = axis->scaleType() == QCPAxis::stLogarithmic;
    if (log && ticks.size() < 2 && range.lower > 0 && range.upper > range.lower) {
        // Less than two decades in view: the decades around the range.
        const double base = 10.0;
        ticks.clear();
        // For 20 to 300 this yields 10, 100 and 1000. The small term keeps a lower limit that is
        // an exact power of ten from dropping a decade when its logarithm rounds just below a
        // whole number.
        for (double d = std::pow(base, std::floor(std::log10(range.lower) + 1e-12));
             d < range.upper * base; d *= base)
            ticks.push_back(d);
        return ticks;
    }
    if (ticks.size() < 2) return ticks;
    if (log && (ticks[0] <= 0 || ticks[1] <= 0)) return ticks;
    // One tick beyond each end, at the ticker's own spacing.
    const double step = log ? ticks[1] / ticks[0] : ticks[1] - ticks[0];
    const std::size_t n = ticks.size();
    // The upper end has its own step because spacing need not be uniform. On a log scale a step is
    // a ratio, so 10 and 100 extend down to 1.
    const double last_step = log ? ticks[n - 1] / ticks[n - 2] : ticks[n - 1] - ticks[n - 2];
    // Extension needs ascending ticks; otherwise the new ones would land on the wrong side.
    if (step <= 0 || last_step <= 0) return ticks;
    if (ticks.front() > range.lower)
        ticks.insert(ticks.begin(), log ? ticks.front() / step : ticks.front() - step);
    if (ticks.back() < range.upper)
        ticks.push_back(log ? ticks.back() * last_step : ticks.back() + last_step);
    return ticks;
}

// ---- events ---------------------------------------------------------------------

int FigureWindow::connect_event(PlotEvent::Type type, EventHandler fn) {
    handlers_.push_back({next_handler_id_, type, std::move(fn)});
    return next_handler_id_++;
}

void FigureWindow::disconnect_event(int id) {
    std::erase_if(handlers_, [id](const Connection& c) { return c.id == id; });
}

// Like connect_event, but the result also carries a weak token of this window's lifetime, which
// its reset() checks before using the window pointer.
EventConnection FigureWindow::subscribe(PlotEvent::Type type, EventHandler fn) {
    EventConnection c(this, connect_event(type, std::move(fn)));
    c.alive_ = handlers_alive_;
    return c;
}

EventConnection::EventConnection(FigureWindow* figure, int id) : figure_(figure), id_(id) {}

EventConnection::EventConnection(EventConnection&& other) noexcept
    : figure_(std::exchange(other.figure_, nullptr)),
      alive_(std::move(other.alive_)),
      id_(std::exchange(other.id_, 0)) {
    other.alive_.reset();
}

EventConnection& EventConnection::operator=(EventConnection&& other) noexcept {
    if (this != &other) {
        // Ends the subscription held so far; overwriting it would leave its handler connected with
        // no id to remove it by.
        reset();
        figure_ = std::exchange(other.figure_, nullptr);
        alive_ = std::move(other.alive_);
        other.alive_.reset();
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void EventConnection::reset() {
    // The token is tested before figure_ is dereferenced, since the window may be gone. Id 0 means
    // nothing is held, so calling this again does nothing.
    if (id_ != 0 && figure_ && !alive_.expired()) figure_->disconnect_event(id_);
    figure_ = nullptr;
    alive_.reset();
    id_ = 0;
}

// Removing first leaves one entry per object, so a repeated call replaces the tolerance and does
// not cause two pick events.
void FigureWindow::set_picker(QCPLayerable* obj, double tolerance_px) {
    remove_picker(obj);
    pickers_.emplace_back(obj, tolerance_px);
}

void FigureWindow::remove_picker(QCPLayerable* obj) {
    // Entries whose object has been deleted are swept out on the same pass.
    std::erase_if(pickers_,
                  [obj](const auto& p) { return p.first.isNull() || p.first.data() == obj; });
}

bool FigureWindow::hit_test(const QCPLayerable* obj, const QPointF& pos, double tolerance_px) {
    if (!obj || !obj->realVisibility()) return false;
    // selectTest gives a distance in pixels, or a negative value for a miss. Passing false also
    // tests objects that are not marked selectable.
    const double d = obj->selectTest(pos, false);
    return d >= 0 && d <= tolerance_px;
}

QString FigureWindow::default_readout(double x, double y) {
    return QString::fromStdString("(" + pyformat::format("#.3g", x) + "," +
                                  pyformat::format("#.3g", y) + ")");
}

// Converts a canvas position into an event. The first axis rectangle containing it supplies the
// data coordinates, from its bottom and left axes; outside the axes these fields keep their
// defaults. Mouse and key handlers replace the modifiers with those of their own event.
PlotEvent FigureWindow::make_event(PlotEvent::Type type, const QPointF& pos) const {
    PlotEvent ev;
    ev.type = type;
    ev.figure = const_cast<FigureWindow*>(this);
    ev.pos = pos;
    ev.global_pos = plot_->mapToGlobal(pos.toPoint());
    ev.modifiers = QApplication::keyboardModifiers();
    for (QCPAxisRect* ax : plot_->axisRects()) {
        if (!ax->rect().contains(pos.toPoint())) continue;
        ev.inaxes = ax;
        ev.xdata = ax->axis(QCPAxis::atBottom)->pixelToCoord(pos.x());
        ev.ydata = ax->axis(QCPAxis::atLeft)->pixelToCoord(pos.y());
        break;
    }
    return ev;
}

void FigureWindow::dispatch(const PlotEvent& ev) {
    // Handlers are copied before any runs, so one may connect or disconnect others without
    // disturbing the loop.
    std::vector<EventHandler> fns;
    for (const auto& c : handlers_)
        if (c.type == ev.type) fns.push_back(c.fn);
    for (const auto& fn : fns)
        run_guarded(fn, ev);
}

void FigureWindow::update_readout(const PlotEvent& ev) {
    if (!ev.has_data()) {
        toolbar_->readout()->clear();
        return;
    }
    const QString text = readout_formatter_ ? readout_formatter_(ev.inaxes, ev.xdata, ev.ydata)
                                            : default_readout(ev.xdata, ev.ydata);
    toolbar_->readout()->setText(text);
}

void FigureWindow::set_pan_interaction() {
    // The library's own range drag does the panning; it is off in other modes so that a zoom drag
    // does not move the axes.
    plot_->setInteraction(QCP::iRangeDrag, toolbar_->mode() == NavMode::Pan);
}

void FigureWindow::on_press(QMouseEvent* e) {
    PlotEvent ev = make_event(PlotEvent::Type::ButtonPress, e->position());
    ev.button = button_number(e->button());
    ev.modifiers = e->modifiers();
    if (ev.inaxes && e->button() == Qt::LeftButton) {
        if (toolbar_->mode() == NavMode::Zoom) {
            // Stores the starting view before the first drag, so Home has somewhere to return to.
            // Later drags find it in the history already.
            if (toolbar_->history_size() == 0) toolbar_->push_current();
            drag_rect_ = ev.inaxes;
            drag_start_ = e->position().toPoint();
            band_->setGeometry(QRect(drag_start_, QSize()));
            band_->show();
        } else if (toolbar_->mode() == NavMode::Pan) {
            if (toolbar_->history_size() == 0) toolbar_->push_current();
            drag_rect_ = ev.inaxes;
            drag_start_ = e->position().toPoint();
            panning_ = true;
        }
    }
    // Picks first, then the press itself.
    std::vector<QCPLayerable*> hits;
    for (const auto& [obj, tol] : pickers_)
        if (obj && hit_test(obj.data(), ev.pos, tol)) hits.push_back(obj.data());
    for (QCPLayerable* obj : hits) {
        PlotEvent pick = ev;
        pick.type = PlotEvent::Type::Pick;
        pick.artist = obj;
        dispatch(pick);
    }
    dispatch(ev);
}

// Qt sends this in place of the second press. It is reported as a press with dblclick set, and
// starts no drag and no pick.
void FigureWindow::on_double_click(QMouseEvent* e) {
    PlotEvent ev = make_event(PlotEvent::Type::ButtonPress, e->position());
    ev.button = button_number(e->button());
    ev.modifiers = e->modifiers();
    ev.dblclick = true;
    dispatch(ev);
}

// Finishes a pan or zoom before passing the release on, so handlers see the new ranges.
void FigureWindow::on_release(QMouseEvent* e) {
    PlotEvent ev = make_event(PlotEvent::Type::ButtonRelease, e->position());
    ev.button = button_number(e->button());
    ev.modifiers = e->modifiers();
    if (e->button() == Qt::LeftButton && drag_rect_) {
        QCPAxisRect* ax = drag_rect_.data();
        drag_rect_ = nullptr;
        const QPoint end = e->position().toPoint();
        if (panning_) {
            panning_ = false;
            // The library has already moved the ranges during the drag; what remains is to record
            // the result.
            toolbar_->push_current();
            toolbar_->pan_finished();
        } else if (band_->isVisible()) {
            band_->hide();
            const int dx = std::abs(end.x() - drag_start_.x());
            const int dy = std::abs(end.y() - drag_start_.y());
            // Each direction counts from 5 pixels. A drag of 80 by 3 zooms the horizontal axes and
            // leaves the vertical ones, and one of 3 by 2 is taken as a click.
            if (dx >= 5 || dy >= 5) {
                if (dx >= 5)
                    for (QCPAxis* a : axes_of(ax, Qt::Horizontal)) {
                        // Both corners are converted before setRange, which would change the
                        // mapping. Sorting them makes the drag direction irrelevant.
                        const double c0 = a->pixelToCoord(drag_start_.x()),
                                     c1 = a->pixelToCoord(end.x());
                        a->setRange(std::min(c0, c1), std::max(c0, c1));
                    }
                if (dy >= 5)
                    for (QCPAxis* a : axes_of(ax, Qt::Vertical)) {
                        const double c0 = a->pixelToCoord(drag_start_.y()),
                                     c1 = a->pixelToCoord(end.y());
                        a->setRange(std::min(c0, c1), std::max(c0, c1));
                    }
                toolbar_->push_current();
                plot_->replot(QCustomPlot::rpQueuedReplot);
            }
            toolbar_->zoom_finished();
        }
    }
    dispatch(ev);
}

void FigureWindow::on_move(QMouseEvent* e) {
    PlotEvent ev = make_event(PlotEvent::Type::Motion, e->position());
    ev.modifiers = e->modifiers();
    // Move events carry no button of their own, so a held left button is reported as 1.
    if (e->buttons().testFlag(Qt::LeftButton)) ev.button = 1;
    update_readout(ev);
    if (drag_rect_ && band_->isVisible()) {
        const QRect clip = drag_rect_->rect();
        QPoint p = e->position().toPoint();
        // Keeps the band inside the axes where the drag began, even when the pointer leaves them.
        p.setX(std::clamp(p.x(), clip.left(), clip.right()));
        p.setY(std::clamp(p.y(), clip.top(), clip.bottom()));
        // Normalizing gives a positive size when dragging up or to the left.
        band_->setGeometry(QRect(drag_start_, p).normalized());
    }
    dispatch(ev);
}

void FigureWindow::on_wheel(QWheelEvent* e) {
    PlotEvent ev = make_event(PlotEvent::Type::Scroll, e->position());
    ev.modifiers = e->modifiers();
    // Qt counts 120 units per wheel notch, so one notch gives 1.0 and two notches back give -2.0;
    // fine-grained devices yield fractions.
    ev.step = e->angleDelta().y() / 120.0;
    dispatch(ev);
}

void FigureWindow::on_key(QKeyEvent* e, bool press) {
    // Key events have no position, so the cursor's place tells handlers which axes the key is
    // meant for.
    const QPointF pos = plot_->mapFromGlobal(QCursor::pos());
    PlotEvent ev = make_event(press ? PlotEvent::Type::KeyPress : PlotEvent::Type::KeyRelease, pos);
    ev.key = key_name(e);
    ev.modifiers = e->modifiers();
    dispatch(ev);
}

bool FigureWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == plot_ &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        auto* ke = static_cast<QKeyEvent*>(event);
        run_guarded([&] { on_key(ke, event->type() == QEvent::KeyPress); });
        // Returning false lets the plot widget handle the key as well.
        return false;
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- PNG output ----------------------------------------------------------------

QImage FigureWindow::trimmed_image() {
    const int w = plot_->width() > 1 ? plot_->width() : 1;
    const int h = plot_->height() > 1 ? plot_->height() : 1;
    // The 32-bit format lets each scan line be read as an array of QRgb below.
    QImage img = plot_->toPixmap(w, h, 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    // Must equal the background set in the constructor; with another colour every pixel would
    // count as content and nothing would be cropped.
    const QRgb bg = QColor(Qt::white).rgba();
    int left = img.width(), right = -1, top = img.height(), bottom = -1;
    for (int y = 0; y < img.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            if (line[x] == bg) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    // right stays -1 when the figure is blank, and the image then keeps its full size.
    if (right >= 0) {
        // At 100 dpi the padding is 10 pixels; the intersection with the image rectangle cuts it
        // where content lies near the edge.
        const int pad = static_cast<int>(std::lround(0.1 * dpi_));
        const QRect box =
            QRect(QPoint(left, top), QPoint(right, bottom)).adjusted(-pad, -pad, pad, pad) &
            img.rect();
        img = img.copy(box);
    }
    // Image files store dots per metre: 100 dpi divided by 0.0254 gives 3937.
    const int dpm = static_cast<int>(std::lround(dpi_ / 0.0254));
    img.setDotsPerMeterX(dpm);
    img.setDotsPerMeterY(dpm);
    return img;
}

// Writes PNG whatever the file name's extension; false means that the image could not be saved.
bool FigureWindow::save_png(const QString& path) {
    return trimmed_image().save(path, "PNG");
}

QByteArray FigureWindow::png_bytes() {
    QByteArray bytes;
    // The buffer writes straight into bytes, which must therefore be declared first and outlive
    // it.
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    trimmed_image().save(&buf, "PNG");
    return bytes;
}

std::vector<std::uint8_t> FigureWindow::png_data() {
    const QByteArray b = png_bytes();
    return std::vector<std::uint8_t>(b.begin(), b.end());
}

}  // namespace vantorel::gui
