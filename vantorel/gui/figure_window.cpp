#include "vantorel/gui/figure_window.h"

#include "vantorel/RefFiles.h"
#include "vantorel/gui/guarded.h"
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
#include <QSizePolicy>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

namespace vantorel::gui {

namespace {

std::map<QString, QPointer<FigureWindow>>& registry() {
    static std::map<QString, QPointer<FigureWindow>> r;
    return r;
}

NavigationToolbar::FileChooser& file_chooser() {
    static NavigationToolbar::FileChooser chooser = [](QWidget* parent) {
        const QString base = parent ? parent->windowTitle() : QString("figure");
        return QFileDialog::getSaveFileName(parent, "Save the figure", base + ".png",
                                            "PNG (*.png)");
    };
    return chooser;
}

bool same_view(const View& a, const View& b) {
    if (a.ranges.size() != b.ranges.size()) return false;
    for (std::size_t i = 0; i < a.ranges.size(); ++i) {
        if (a.ranges[i].first != b.ranges[i].first) return false;
        if (a.ranges[i].second != b.ranges[i].second) return false;
    }
    return true;
}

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
        name = QString("f%1").arg(ev->key() - Qt::Key_F1 + 1);
    } else {
        name = ev->text();
        if (name.isEmpty() && ev->key() < 0x110000) name = QString(QChar(ev->key())).toLower();
    }
    const auto mods = ev->modifiers();
    if (mods.testFlag(Qt::ShiftModifier) && name.size() == 1 && name[0].isLetter())
        name = name.toUpper();
    QString prefix;
    if (mods.testFlag(Qt::ControlModifier) && name != "control") prefix += "ctrl+";
    if (mods.testFlag(Qt::AltModifier) && name != "alt") prefix += "alt+";
    // A shifted letter already reads upper case; other keys get the prefix.
    if (mods.testFlag(Qt::ShiftModifier) && name != "shift" &&
        (name.size() > 1 || !name[0].isLetter()))
        prefix += "shift+";
    return prefix + name;
}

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

QList<QCPAxis*> axes_of(QCPAxisRect* ax, Qt::Orientation o) {
    return o == Qt::Horizontal ? ax->axes(QCPAxis::atBottom | QCPAxis::atTop)
                               : ax->axes(QCPAxis::atLeft | QCPAxis::atRight);
}

}  // namespace

// ---- plot defaults --------------------------------------------------------

PlotDefaults& plot_defaults() {
    static PlotDefaults d;
    return d;
}

void set_plot_defaults(PlotDefaults defaults) {
    plot_defaults() = std::move(defaults);
}

void set_default_font_size(double points) {
    plot_defaults().font_size = points;
}

QColor to_qcolor(const named_colors::ColorSpec& color) {
    const auto rgb = named_colors::to_rgb(color);
    return QColor::fromRgbF(static_cast<float>(rgb[0]), static_cast<float>(rgb[1]),
                            static_cast<float>(rgb[2]));
}

// ---- toolbar ----------------------------------------------------------------

NavigationToolbar::NavigationToolbar(FigureWindow* figure) : QToolBar(figure), figure_(figure) {
    setMovable(false);
    auto add = [this](const QString& name, QStyle::StandardPixmap icon, auto fn, bool checkable) {
        QAction* a = addAction(style()->standardIcon(icon), name);
        a->setCheckable(checkable);
        a->setToolTip(name);
        connect(a, &QAction::triggered, this, guarded([this, fn](bool) { (this->*fn)(); }));
        actions_[name] = a;
    };
    add("Home", QStyle::SP_DirHomeIcon, &NavigationToolbar::home, false);
    add("Back", QStyle::SP_ArrowBack, &NavigationToolbar::back, false);
    add("Forward", QStyle::SP_ArrowForward, &NavigationToolbar::forward, false);
    addSeparator();
    add("Pan", QStyle::SP_TitleBarShadeButton, &NavigationToolbar::pan, true);
    add("Zoom", QStyle::SP_FileDialogContentsView, &NavigationToolbar::zoom, true);
    addSeparator();
    add("Save", QStyle::SP_DialogSaveButton, &NavigationToolbar::save_figure, false);
    auto* spacer = new QWidget(this);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    addWidget(spacer);
    readout_ = new QLabel(this);
    readout_->setObjectName("readout");
    readout_->setMinimumWidth(160);
    readout_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    addWidget(readout_);
}

QAction* NavigationToolbar::action(const QString& name) const {
    auto it = actions_.find(name);
    return it == actions_.end() ? nullptr : it->second;
}

void NavigationToolbar::sync_actions() {
    actions_["Pan"]->setChecked(mode_ == NavMode::Pan);
    actions_["Zoom"]->setChecked(mode_ == NavMode::Zoom);
}

void NavigationToolbar::set_mode(NavMode mode) {
    mode_ = mode;
    sync_actions();
    figure_->set_pan_interaction();
}

void NavigationToolbar::pan() {
    set_mode(mode_ == NavMode::Pan ? NavMode::None : NavMode::Pan);
}
void NavigationToolbar::zoom() {
    set_mode(mode_ == NavMode::Zoom ? NavMode::None : NavMode::Zoom);
}

View NavigationToolbar::current_view() const {
    View v;
    for (QCPAxisRect* ax : figure_->axes())
        for (QCPAxis* axis : ax->axes())
            v.ranges.emplace_back(axis, axis->range());
    return v;
}

void NavigationToolbar::push_current() {
    View v = current_view();
    if (!views_.empty()) {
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

void NavigationToolbar::restore_view(const View& view) {
    for (const auto& [axis, range] : view.ranges)
        if (axis) axis->setRange(range);
    figure_->canvas()->replot(QCustomPlot::rpQueuedReplot);
    run_hooks(restore_hooks_);
}

void NavigationToolbar::home() {
    if (views_.empty()) return;
    pos_ = 0;
    restore_view(views_[pos_]);
}

void NavigationToolbar::back() {
    if (views_.empty() || pos_ == 0) return;
    --pos_;
    restore_view(views_[pos_]);
}

void NavigationToolbar::forward() {
    if (views_.empty() || pos_ + 1 >= views_.size()) return;
    ++pos_;
    restore_view(views_[pos_]);
}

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

void NavigationToolbar::remove_hook(int id) {
    for (auto* list : {&restore_hooks_, &zoom_hooks_, &pan_hooks_})
        std::erase_if(*list, [id](const auto& h) { return h.first == id; });
}

void NavigationToolbar::run_hooks(std::vector<std::pair<int, Hook>>& hooks) {
    const auto copy = hooks;  // a hook may add or remove hooks
    for (const auto& [id, fn] : copy)
        if (fn) run_guarded(fn);
}

void NavigationToolbar::zoom_finished() {
    run_hooks(zoom_hooks_);
}
void NavigationToolbar::pan_finished() {
    run_hooks(pan_hooks_);
}

void NavigationToolbar::set_file_chooser(FileChooser chooser) {
    file_chooser() = std::move(chooser);
}

void NavigationToolbar::save_figure() {
    const QString path = file_chooser() ? file_chooser()(figure_) : QString();
    if (path.isEmpty()) return;
    figure_->save_png(path);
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

std::vector<FigureWindow*> FigureWindow::all() {
    std::vector<FigureWindow*> out;
    for (auto& [t, w] : registry())
        if (w) out.push_back(w.data());
    return out;
}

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
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    toolbar_ = new NavigationToolbar(this);
    plot_ = new QCustomPlot(central);
    plot_->setBackground(Qt::white);
    plot_->setFocusPolicy(Qt::StrongFocus);
    plot_->setMouseTracking(true);
    // Filled shapes (text boxes, rectangles) answer a hit inside them with 0.99
    // of this tolerance; at 1 px any pick tolerance takes in their inside.
    plot_->setSelectionTolerance(1);
    plot_->installEventFilter(this);
    plot_->plotLayout()->clear();  // a figure starts without axes
    layout->addWidget(toolbar_);
    layout->addWidget(plot_, 1);
    setCentralWidget(central);
    const int w = static_cast<int>(std::lround(size.width * dpi));
    const int h = static_cast<int>(std::lround(size.height * dpi));
    plot_->resize(w, h);
    resize(w, h + toolbar_->sizeHint().height());
    band_ = new QRubberBand(QRubberBand::Rectangle, plot_);
    band_->hide();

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
    auto& r = registry();
    auto it = r.find(windowTitle());
    if (it != r.end() && (!it->second || it->second.data() == this)) r.erase(it);
}

void FigureWindow::closeEvent(QCloseEvent* event) {
    auto& r = registry();
    auto it = r.find(windowTitle());
    if (it != r.end() && it->second.data() == this) r.erase(it);
    run_guarded([this] { Q_EMIT closed(this); });
    QMainWindow::closeEvent(event);
}

void FigureWindow::bring_to_front(const QString& title) noexcept {
    try {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->windowTitle() != title || !w->isVisible()) continue;
            w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
            w->raise();
            w->activateWindow();
            return;
        }
    } catch (...) {
        // raising is a courtesy; nothing to report
    }
}

void FigureWindow::clear() {
    band_->hide();
    drag_rect_ = nullptr;
    panning_ = false;
    plot_->clearItems();
    plot_->clearPlottables();
    plot_->plotLayout()->clear();
    plot_->plotLayout()->simplify();
    current_axes_ = nullptr;
    color_index_.clear();
    std::erase_if(pickers_, [](const auto& p) { return p.first.isNull(); });
    toolbar_->clear_history();
    toolbar_->readout()->clear();
}

QCPAxisRect* FigureWindow::add_axes(int row, int column) {
    auto* grid = plot_->plotLayout();
    if (grid->hasElement(row, column)) grid->remove(grid->element(row, column));
    auto* ax = new QCPAxisRect(plot_, true);
    grid->addElement(row, column, ax);
    QFont f = plot_->font();
    f.setPointSizeF(plot_defaults().font_size);
    for (QCPAxis* axis : ax->axes()) {
        axis->grid()->setVisible(false);
        axis->setTickLabelFont(f);
        axis->setLabelFont(f);
    }
    ax->setRangeDrag(Qt::Horizontal | Qt::Vertical);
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

QCPAxis* FigureWindow::twinx(QCPAxisRect* ax) {
    QCPAxis* right = ax->axis(QCPAxis::atRight);
    right->setVisible(true);
    right->setTickLabels(true);
    right->setTickLabelFont(ax->axis(QCPAxis::atLeft)->tickLabelFont());
    right->setLabelFont(ax->axis(QCPAxis::atLeft)->labelFont());
    return right;
}

QColor FigureWindow::next_color(QCPAxisRect* ax) {
    const auto& cycle = plot_defaults().color_cycle;
    if (cycle.empty()) return QColor(Qt::blue);
    std::size_t& k = color_index_[ax];
    const std::string& name = cycle[k % cycle.size()];
    ++k;
    return to_qcolor(name);
}

void FigureWindow::draw() {
    if (!isVisible()) show();
    if (draw_pending_) return;
    draw_pending_ = true;
    QTimer::singleShot(0, this, [this] {
        if (!draw_pending_) return;
        draw_pending_ = false;
        plot_->replot(QCustomPlot::rpRefreshHint);
    });
}

void FigureWindow::draw_now() {
    draw_pending_ = false;
    plot_->replot(QCustomPlot::rpImmediateRefresh);
}

void FigureWindow::autoscale(QCPAxisRect* ax) {
    if (!ax) return;
    for (QCPAxis* axis : ax->axes()) {
        bool any = false;
        for (QCPAbstractPlottable* p : axis->plottables())
            if (p->visible()) any = true;
        if (!any) continue;
        axis->rescale(true);
        if (!plot_defaults().round_limits_to_ticks) continue;
        const QCPRange r = axis->range();
        const auto ticks = auto_ticks(axis, r);
        double lo = r.lower, hi = r.upper;
        for (double t : ticks)
            if (t <= r.lower) lo = t;
        for (auto it = ticks.rbegin(); it != ticks.rend(); ++it)
            if (*it >= r.upper) hi = *it;
        if (hi > lo) axis->setRange(lo, hi);
    }
}

std::vector<double> auto_ticks(QCPAxis* axis, const QCPRange& range) {
    QVector<double> t;
    axis->ticker()->generate(range, QLocale::c(), QLatin1Char('g'), 6, t, nullptr, nullptr);
    std::vector<double> ticks(t.begin(), t.end());
    if (ticks.size() < 2) return ticks;
    const bool log = axis->scaleType() == QCPAxis::stLogarithmic;
    if (log && (ticks[0] <= 0 || ticks[1] <= 0)) return ticks;
    // One tick beyond each end, at the ticker's own spacing.
    const double step = log ? ticks[1] / ticks[0] : ticks[1] - ticks[0];
    const std::size_t n = ticks.size();
    const double last_step = log ? ticks[n - 1] / ticks[n - 2] : ticks[n - 1] - ticks[n - 2];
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

EventConnection FigureWindow::subscribe(PlotEvent::Type type, EventHandler fn) {
    return EventConnection(this, connect_event(type, std::move(fn)));
}

EventConnection::EventConnection(FigureWindow* figure, int id) : figure_(figure), id_(id) {}

EventConnection::EventConnection(EventConnection&& other) noexcept
    : figure_(std::move(other.figure_)), id_(std::exchange(other.id_, 0)) {
    other.figure_.clear();
}

EventConnection& EventConnection::operator=(EventConnection&& other) noexcept {
    if (this != &other) {
        reset();
        figure_ = std::move(other.figure_);
        other.figure_.clear();
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void EventConnection::reset() {
    if (id_ != 0 && figure_) figure_->disconnect_event(id_);
    figure_.clear();
    id_ = 0;
}

void FigureWindow::set_picker(QCPLayerable* obj, double tolerance_px) {
    remove_picker(obj);
    pickers_.emplace_back(obj, tolerance_px);
}

void FigureWindow::remove_picker(QCPLayerable* obj) {
    std::erase_if(pickers_,
                  [obj](const auto& p) { return p.first.isNull() || p.first.data() == obj; });
}

bool FigureWindow::hit_test(const QCPLayerable* obj, const QPointF& pos, double tolerance_px) {
    if (!obj || !obj->realVisibility()) return false;
    const double d = obj->selectTest(pos, false);
    return d >= 0 && d <= tolerance_px;
}

QString FigureWindow::default_readout(double x, double y) {
    return QString::fromStdString("(" + pyformat::format("#.3g", x) + "," +
                                  pyformat::format("#.3g", y) + ")");
}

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
    plot_->setInteraction(QCP::iRangeDrag, toolbar_->mode() == NavMode::Pan);
}

void FigureWindow::on_press(QMouseEvent* e) {
    PlotEvent ev = make_event(PlotEvent::Type::ButtonPress, e->position());
    ev.button = button_number(e->button());
    ev.modifiers = e->modifiers();
    if (ev.inaxes && e->button() == Qt::LeftButton) {
        if (toolbar_->mode() == NavMode::Zoom) {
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

void FigureWindow::on_double_click(QMouseEvent* e) {
    PlotEvent ev = make_event(PlotEvent::Type::ButtonPress, e->position());
    ev.button = button_number(e->button());
    ev.modifiers = e->modifiers();
    ev.dblclick = true;
    dispatch(ev);
}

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
            toolbar_->push_current();
            toolbar_->pan_finished();
        } else if (band_->isVisible()) {
            band_->hide();
            const int dx = std::abs(end.x() - drag_start_.x());
            const int dy = std::abs(end.y() - drag_start_.y());
            if (dx >= 5 || dy >= 5) {
                if (dx >= 5)
                    for (QCPAxis* a : axes_of(ax, Qt::Horizontal)) {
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
    if (e->buttons().testFlag(Qt::LeftButton)) ev.button = 1;
    update_readout(ev);
    if (drag_rect_ && band_->isVisible()) {
        const QRect clip = drag_rect_->rect();
        QPoint p = e->position().toPoint();
        p.setX(std::clamp(p.x(), clip.left(), clip.right()));
        p.setY(std::clamp(p.y(), clip.top(), clip.bottom()));
        band_->setGeometry(QRect(drag_start_, p).normalized());
    }
    dispatch(ev);
}

void FigureWindow::on_wheel(QWheelEvent* e) {
    PlotEvent ev = make_event(PlotEvent::Type::Scroll, e->position());
    ev.modifiers = e->modifiers();
    ev.step = e->angleDelta().y() / 120.0;
    dispatch(ev);
}

void FigureWindow::on_key(QKeyEvent* e, bool press) {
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
        return false;
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- PNG output ----------------------------------------------------------------

QImage FigureWindow::trimmed_image() {
    const int w = plot_->width() > 1 ? plot_->width() : 1;
    const int h = plot_->height() > 1 ? plot_->height() : 1;
    QImage img = plot_->toPixmap(w, h, 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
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
    if (right >= 0) {
        const int pad = static_cast<int>(std::lround(0.1 * dpi_));
        const QRect box =
            QRect(QPoint(left, top), QPoint(right, bottom)).adjusted(-pad, -pad, pad, pad) &
            img.rect();
        img = img.copy(box);
    }
    const int dpm = static_cast<int>(std::lround(dpi_ / 0.0254));
    img.setDotsPerMeterX(dpm);
    img.setDotsPerMeterY(dpm);
    return img;
}

bool FigureWindow::save_png(const QString& path) {
    return trimmed_image().save(path, "PNG");
}

QByteArray FigureWindow::png_bytes() {
    QByteArray bytes;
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
