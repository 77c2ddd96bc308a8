/*
 * Runs the window in which a new peak filter is defined, from choosing its type to handing the
 * finished filter to the host. Bounds are typed, or drawn on a scatter that the host plots: a
 * drawing tool reports its result, is replaced by a draggable one, and both feed vertices.
 * Vertices hold parameter 1 first, whichever axis it was drawn on. Creating takes a range from the
 * entries and a polygon from vertices, checks them, and closes the window only on success. Tools
 * are retired before they are destroyed, because a change of tools can start inside a tool's own
 * callback.
 */
#include "derazid/controller/new_filter_controller.h"

#include "derazid/gui/data_view_window.h"
#include "derazid/gui/plot_commands.h"
#include "derazid/gui/plot_controller.h"
#include "derazid/view/filtering/new_filter_frame.h"
#include "derazid/view/main_view.h"
#include "vantorel/gui/custom_plotting_tools.h"
#include "vantorel/gui/figure_window.h"
#include "vantorel/gui/guarded.h"
#include "vantorel/gui/main_window_base.h"
#include "vantorel/gui/plot_routines.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/gui/range_windows.h"
#include "vantorel/util/pynum.h"
#include "vantorel/view/filter_type_select_canvas.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

#include <algorithm>
#include <stdexcept>

namespace derazid {

namespace cp = vantorel::custom_plotting;
namespace vg = vantorel::gui;
using vantorel::Vertex;

namespace {

constexpr const char* kNoName = "Filter must have a name";
constexpr const char* kNoValues = "Must insert values for boundary";
constexpr const char* kMinNotBelowMax = "Min Bound must be less than Max Bound";
constexpr const char* kNoBoundary = "Must set a range or boundary";
constexpr const char* kNotUnique = "Filter already exists. Filter must be unique";

// Transit time is the one parameter 1 drawn along x.
bool par1_on_y(const std::string& par1) {
    // This decides how plot points become vertices: for "pk_width" a point (x, y) is stored as (x,
    // y), for another parameter 1 as (y, x).
    return par1 != "pk_width";
}

void close_all_plot_windows() {
    for (vg::FigureWindow* f : vg::FigureWindow::all())
        vantorel::plot_routines::close_fig(f);
}

void refuse(const char* message) {
    vg::app_prompts().show_error("", message);
}

// A text that the parser rejects by throwing, an empty one for instance, becomes an empty
// optional, so the caller can answer with its own message.
std::optional<double> read_number(const QLineEdit* entry) {
    try {
        return vantorel::pynum::parse_python_float(entry->text().toStdString());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// ---- the analysis window's side of the port -------------------------------------------

WindowNewFilterHost::WindowNewFilterHost(DataViewWindow& window) : window_(window) {}

bool WindowNewFilterHost::mesf_units() const {
    return window_.mesf_units_var;
}

std::vector<std::string> WindowNewFilterHost::filter_type_labels() const {
    // Without a view the list stays empty; create_new_filter_window copes with that by leaving the
    // log boxes off.
    std::vector<std::string> out;
    if (const View* v = window_.view())
        for (const auto& t : v->filter_type_labels_list)
            out.emplace_back(t.label);
    return out;
}

vg::FigureWindow* WindowNewFilterHost::plot_scatter(const std::string& x_attr,
                                                    const std::string& x_label,
                                                    const std::string& y_attr,
                                                    const std::string& y_label, bool log_x,
                                                    bool log_y, bool mesf) {
    PlotController* pc = window_.plot_controller();
    // A null result tells the drawing callback to stop without touching the current tools or
    // bounds.
    if (!pc) return nullptr;
    return pc->plot_scatter(nullptr, nullptr, x_attr, x_label, y_attr, y_label, log_x, log_y, mesf);
}

vantorel::TaskQueue& WindowNewFilterHost::task_queue() {
    return window_.task_queue();
}

vantorel::TaskQueue& WindowNewFilterHost::data_queue() {
    return window_.data_queue();
}

vantorel::gui::MainWindowBase* WindowNewFilterHost::main_window() {
    return &window_;
}

QWidget* WindowNewFilterHost::main_view() {
    const View* v = window_.view();
    return v ? v->master_frame : nullptr;
}

// The vertex lists shared with the drawing tools, and tools replaced while one
// of their own callbacks runs (they go at the next change of tools).
struct NewFilterController::Tools {
    // Held jointly with the draggable range tool and read back by linear_bounds_modified. The
    // first value of each pair is the bound, the second stays empty.
    std::shared_ptr<vg::RangeVertices> range_verts;
    cp::VerticesPtr polygon_verts;
    std::vector<std::unique_ptr<vg::RangeWindowBase>> retired_ranges;
    std::vector<std::unique_ptr<cp::PolygonSelector>> retired_selectors;
    std::vector<std::unique_ptr<cp::Draggablepolygon>> retired_polygons;
};

NewFilterController::NewFilterController(NewFilterHost& host_)
    : host(host_), tools_(std::make_unique<Tools>()) {}

NewFilterController::~NewFilterController() {
    destroy_window();
}

// ---- opening and closing ---------------------------------------------------------

void NewFilterController::create_new_filter_window(const std::string& filter_type_label) {
    close_all_plot_windows();
    destroy_window();
    // Retiring comes before the three clears, so the tools still in use are destroyed together
    // with those retired earlier, and the new window starts with none.
    retire_tools();
    tools_->retired_ranges.clear();
    tools_->retired_selectors.clear();
    tools_->retired_polygons.clear();
    vertices.clear();

    // A window of its own, owned by the root: it goes with the program's window.
    vg::MainWindowBase* main = host.main_window();
    auto* popup = new QWidget(main ? main->root() : nullptr, Qt::Window);
    // Closing from the title bar does not pass through destroy_window, so Qt has to delete the
    // widget itself.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setWindowTitle(QStringLiteral("New Filter"));
    QPalette palette = popup->palette();
    palette.setColor(QPalette::Window, Qt::white);
    popup->setPalette(palette);
    popup->setAutoFillBackground(true);
    auto* layout = new QGridLayout(popup);
    auto* frame = new NewFilterFrame(host.main_view(), popup, host.main_window(), host.task_queue(),
                                     host.data_queue(), [this] { return host.mesf_units(); });
    layout->addWidget(frame, 0, 0);
    new_filter_popup = popup;
    new_filter_frame = frame;

    auto* selector = frame->new_filter_type_select_canvas;
    selector->update_list_items(host.filter_type_labels());
    QComboBox* types = selector->filter_type_combo_box;
    // A label that is not in the list falls back to the first type. With no types at all nothing
    // is selected, which is the case caught below.
    if (!vantorel::view::choose(types, filter_type_label) && types->count() > 0)
        types->setCurrentIndex(0);
    try {
        selector->filter_type_set_log_check_from_selected();
    } catch (const std::out_of_range&) {
        // No type listed: the boxes stay off.
    }
    // Attached after the initial choice, so that preselecting a type and its log boxes neither
    // clears bounds nor plots a scatter.
    selector->configure_callbacks(
        [this] {
            if (new_filter_frame) new_filter_frame->update_units_labels();
            forget_bounds();
        },
        [this] { set_bounds_graphically_button_callback(); },
        [this] { set_bounds_graphically_button_callback(); });
    frame->set_filter_mode_command([this] { filter_mode_change_callback(); });
    // The popup is the context object, so these connections end with it.
    auto bind = [popup](QPushButton* button, std::function<void()> command) {
        QObject::connect(button, &QPushButton::clicked, popup,
                         [command] { vg::run_guarded(command); });
    };
    bind(frame->create_filter_button, [this] { create_filter_button_callback(); });
    bind(frame->cancel_filter_button, [this] { cancel_filter_button_callback(); });
    bind(frame->set_bounds_button, [this] { set_bounds_graphically_button_callback(); });
    frame->update_units_labels();

    popup->show();
    popup->raise();
    popup->activateWindow();
    popup->setFocus();
}

// Also called when no window is open, and then does nothing. The members are cleared first, and
// deletion is left to the event loop because the Cancel and Create buttons call this from inside
// their own click handlers. Tools and vertices are not touched; the next opening clears them.
void NewFilterController::destroy_window() {
    if (new_filter_popup) {
        QWidget* popup = new_filter_popup;
        new_filter_popup = nullptr;
        new_filter_frame = nullptr;
        popup->hide();
        popup->deleteLater();
    }
}

void NewFilterController::cancel_filter_button_callback() {
    destroy_window();
}

void NewFilterController::update_units_labels() {
    if (new_filter_frame) new_filter_frame->update_units_labels();
}

// ---- geometry and type ---------------------------------------------------------------

void NewFilterController::filter_mode_change_callback() {
    if (!new_filter_frame) return;
    // The bound entries have no meaning for a polygon and are emptied. The vertices stay, so a
    // range drawn earlier is still there when the mode changes; the checks on creation keep it
    // from passing as a polygon.
    if (new_filter_frame->filter_mode_var() == NewFilterFrame::kPolygon) {
        new_filter_frame->min_bound_entry->clear();
        new_filter_frame->max_bound_entry->clear();
        new_filter_frame->configure_for_polygon();
    } else {
        new_filter_frame->configure_for_linear();
    }
}

// Each tool stops listening at once but lives on in its retired list, since this can run while
// that tool's callback is still on the stack. The moves leave the members null, so a second call
// finds nothing to do.
void NewFilterController::retire_tools() {
    if (linear_window) {
        linear_window->disconnect();
        tools_->retired_ranges.push_back(std::move(linear_window));
    }
    if (polygon_selector) {
        polygon_selector->disconnect();
        tools_->retired_selectors.push_back(std::move(polygon_selector));
    }
    if (polygonWindow) {
        polygonWindow->disconnect();
        tools_->retired_polygons.push_back(std::move(polygonWindow));
    }
}

void NewFilterController::forget_bounds() {
    // Another type: a range or polygon drawn for the former type would be
    // taken for the new one's parameters.
    vertices.clear();
    retire_tools();
    if (new_filter_frame) {
        new_filter_frame->min_bound_entry->clear();
        new_filter_frame->max_bound_entry->clear();
    }
}

// ---- drawing -------------------------------------------------------------------------------

void NewFilterController::set_bounds_graphically_button_callback() {
    if (!new_filter_frame) return;
    vantorel::view::FilterTypeSelectCanvas::Par12LogXY sel;
    try {
        sel = new_filter_frame->new_filter_type_select_canvas->get_par12_logxy_tuple();
    } catch (const std::out_of_range&) {
        return;
    }
    const bool mesf = host.mesf_units();
    // Parameter 1 goes on y unless it is the transit time: "pk_sym" with "pk_arbdia" gives y =
    // pk_sym and x = pk_arbdia, while "pk_width" is plotted along x.
    const bool on_y = par1_on_y(sel.par1);
    const std::string& x_attr = on_y ? sel.par2 : sel.par1;
    const std::string& y_attr = on_y ? sel.par1 : sel.par2;
    vg::FigureWindow* fig =
        host.plot_scatter(x_attr, plot_commands::attr_label(x_attr, mesf), y_attr,
                          plot_commands::attr_label(y_attr, mesf), sel.log_x, sel.log_y, mesf);
    if (!fig) return;
    const auto axes = fig->axes();
    if (axes.empty()) return;
    QCPAxisRect* ax = axes.front();

    // The tools of an earlier scatter stop listening; the range or polygon
    // they set stays until the new tool completes.
    tools_->retired_ranges.clear();
    tools_->retired_selectors.clear();
    tools_->retired_polygons.clear();
    retire_tools();
    par_1 = sel.par1;
    par_2 = sel.par2;
    // Remembered for the life of this scatter, because polygon points must be converted by the
    // axes they were drawn on.
    par1_y = on_y;
    plot_figure = fig;
    if (new_filter_frame->filter_mode_var() == NewFilterFrame::kLinear) {
        // The range tool works along the axis of parameter 1, as only that parameter is limited in
        // Linear mode.
        if (on_y)
            linear_window = std::make_unique<vg::ExtendableYWindow>(
                ax, [this] { linear_bounds_generated_event("y"); }, fig);
        else
            linear_window = std::make_unique<vg::ExtendableXWindow>(
                ax, [this] { linear_bounds_generated_event("x"); }, fig);
        linear_window->connect();
    } else {
        polygon_selector = std::make_unique<cp::PolygonSelector>(
            fig, ax, [this] { polygon_bounds_generated_event(); });
        polygon_selector->connect();
    }
}

void NewFilterController::linear_bounds_generated_event(const std::string& axis) {
    // The cast succeeds only while the drawing tool is in place; once a draggable tool has
    // replaced it, the event is ignored.
    auto* drawn = dynamic_cast<vg::ExtendableWindow*>(linear_window.get());
    if (!drawn || !plot_figure) return;
    const bool along_x = axis == "x";
    double e1 = 0, e2 = 0, free = 0;
    if (along_x) {
        auto* t = static_cast<vg::ExtendableXWindow*>(drawn);
        e1 = t->x1;
        e2 = t->x2;
        free = t->y;
    } else {
        auto* t = static_cast<vg::ExtendableYWindow*>(drawn);
        e1 = t->y1;
        e2 = t->y2;
        free = t->x;
    }
    // A range can be drawn in either direction: from 80 to 20 still gives lo = 20 and hi = 80.
    const double lo = std::min(e1, e2), hi = std::max(e1, e2);
    vertices = {Vertex(lo, std::nullopt), Vertex(hi, std::nullopt)};
    // The frame may be gone before the queue gets to this task, so it is captured with the values
    // and checked when the task runs.
    host.task_queue().put([frame = new_filter_frame, lo, hi] {
        if (frame) frame->update_linear_bounds(lo, hi);
    });

    // Read before linear_window is given its new tool; the draggable tool takes over the same
    // axes, and free passes on the coordinate across the range.
    QCPAxisRect* ax = drawn->ax;
    vg::FigureWindow* fig = plot_figure;
    tools_->range_verts = std::make_shared<vg::RangeVertices>(
        vg::RangeVertices{{lo, std::nullopt}, {hi, std::nullopt}});
    // The drawing tool is inside its own release handler: it goes later.
    tools_->retired_ranges.push_back(std::move(linear_window));
    if (along_x)
        linear_window = std::make_unique<vg::DraggableXWindow>(
            fig, ax, tools_->range_verts, [this] { linear_bounds_modified(); }, free);
    else
        linear_window = std::make_unique<vg::DraggableYWindow>(
            fig, ax, tools_->range_verts, [this] { linear_bounds_modified(); }, free);
    linear_window->connect();
    fig->draw_now();
}

void NewFilterController::linear_bounds_modified() {
    if (!tools_->range_verts || tools_->range_verts->size() < 2) return;
    // The values keep the order of the shared list and are not sorted here; the create button does
    // the check that min is below max.
    const double first = (*tools_->range_verts)[0].first;
    const double second = (*tools_->range_verts)[1].first;
    vertices = {Vertex(first, std::nullopt), Vertex(second, std::nullopt)};
    host.task_queue().put([frame = new_filter_frame, first, second] {
        if (frame) frame->update_linear_bounds(first, second);
    });
}

void NewFilterController::polygon_bounds_generated_event() {
    if (!polygon_selector || !plot_figure) return;
    cp::Vertices points = polygon_selector->verts;
    if (!points.empty()) points.pop_back();  // the closing point
    QCPAxisRect* ax = plot_figure->axes().empty() ? nullptr : plot_figure->axes().front();
    // The selector is inside its own key handler: it goes later.
    tools_->retired_selectors.push_back(std::move(polygon_selector));
    // A selection with no points left also drops the former polygon, so that a filter cannot be
    // created from an outline no longer shown.
    if (points.empty() || !ax) {
        vertices.clear();
        return;
    }
    // The draggable polygon gets this shared copy, not the selector's own list, so its points do
    // not depend on the retired selector.
    tools_->polygon_verts = std::make_shared<cp::Vertices>(points);
    polygonWindow = std::make_unique<cp::Draggablepolygon>(plot_figure, ax, tools_->polygon_verts,
                                                           [this] { polygon_bounds_modified(); });
    polygonWindow->connect();
    // Called once by hand, because the polygon has to reach vertices even if the user never drags
    // a point.
    polygon_bounds_modified();
}

void NewFilterController::polygon_bounds_modified() {
    if (!polygonWindow || !polygonWindow->verts) return;
    vertices.clear();
    // Rebuilt in full on each change, parameter 1 first: the plot point (200, 3) becomes the
    // vertex (3, 200) when parameter 1 is on y.
    for (const QPointF& p : *polygonWindow->verts)
        vertices.push_back(par1_y ? Vertex(p.y(), p.x()) : Vertex(p.x(), p.y()));
}

// ---- creating -------------------------------------------------------------------------------

void NewFilterController::create_filter_button_callback() {
    NewFilterFrame* frame = new_filter_frame;
    if (!frame) return;
    vantorel::view::FilterTypeSelectCanvas::Par12LogXY sel;
    try {
        sel = frame->new_filter_type_select_canvas->get_par12_logxy_tuple();
    } catch (const std::out_of_range&) {
        return;
    }
    const bool on_y = par1_on_y(sel.par1);
    // The selection keeps its log flags by axis, the filter by parameter. With "pk_sym" on y,
    // log_p1 is therefore log_y and log_p2 is log_x.
    const bool log_p1 = on_y ? sel.log_y : sel.log_x;
    const bool log_p2 = on_y ? sel.log_x : sel.log_y;
    const bool linear = frame->filter_mode_var() == NewFilterFrame::kLinear;
    const std::string geometry = linear ? "Linear" : "Polygon";

    const std::string typed = frame->filter_name_entry->text().toStdString();
    // Tested before the units suffix is added, since a suffix alone would otherwise pass as a
    // name. Like the refusals below, this leaves the window open with its entries for correction.
    if (typed.empty()) return refuse(kNoName);
    const std::string name = typed + frame->filter_name_units_suffix.value_or("");

    if (linear) {
        // For a range the entries decide: what they hold replaces the drawn vertices, so a bound
        // edited by hand after drawing is the one used.
        const auto lo = read_number(frame->min_bound_entry);
        const auto hi = read_number(frame->max_bound_entry);
        if (!lo || !hi) return refuse(kNoValues);
        // The negated form refuses equal bounds and also a NaN, for which lo >= hi would be false
        // as well.
        if (!(*lo < *hi)) return refuse(kMinNotBelowMax);
        vertices = {Vertex(*lo, std::nullopt), Vertex(*hi, std::nullopt)};
    }
    // A polygon needs at least three points with both values. A leftover range has two vertices
    // with empty second values, so it fails on both counts.
    const bool lacks_second =
        std::any_of(vertices.begin(), vertices.end(), [](const Vertex& v) { return !v.second; });
    if (vertices.size() < 2 || (!linear && (vertices.size() < 3 || lacks_second)))
        return refuse(kNoBoundary);

    vantorel::PeakFilter filter(name, sel.par1, sel.par2, vertices, geometry, log_p1, log_p2);
    const auto library = host.library_filters();
    // The comparison needs the complete filter, so it comes after construction, and the library is
    // read again on each attempt.
    if (std::find(library.begin(), library.end(), filter) != library.end())
        return refuse(kNotUnique);

    // The filter is moved from here on and must not be used again. Plots and window close only
    // now, after the host has taken it.
    host.add_filter(std::move(filter));
    close_all_plot_windows();
    destroy_window();
}

}  // namespace derazid
