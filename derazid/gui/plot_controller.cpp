/*
 * Builds and tracks the CSD windows of one analysis window and answers two windowless measurements
 * of a record's diameter CSD. Apart from the baseline plot, the plot methods share one path: read
 * the switches, call a plot routine, leave all state untouched when it gives no figure, otherwise
 * store the result and pass an ActiveCsd snapshot to became_active. That snapshot, together with
 * active_csd_fig and histAx, tells the range tools what was drawn. A closing window comes back
 * through its closed signal to close_csd_plot_event, which clears that state again. Quantification
 * page events go through the task queue and are posted in stand-alone mode only.
 */
#include "derazid/gui/plot_controller.h"

#include "derazid/gui/data_view_window.h"
#include "derazid/gui/spill_matrix_controller.h"
#include "derazid/view/back_end/back_end_pages.h"
#include "derazid/view/back_end/back_end_view.h"
#include "derazid/view/main_view.h"
#include "derazid/view/plotting_frame.h"
#include "derazid/view/quantification_frame.h"
#include "vantorel/gui/custom_plotting_tools.h"
#include "vantorel/gui/plot_routines_scatter.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/console.h"

#include <fmt/format.h>

#include <QCheckBox>

#include <algorithm>
#include <set>

namespace derazid {

namespace pr = vantorel::plot_routines;
namespace gui = vantorel::gui;
namespace console = vantorel::console;
using vantorel::DataPtr;

namespace {

// A value as text for comparing and showing: texts as they are, numbers in
// their shortest form, anything else empty.
std::string value_key(const vantorel::DataValue& v) {
    if (const auto* t = std::get_if<std::string>(&v)) return *t;
    if (const auto r = vantorel::as_real(v)) return fmt::format("{}", *r);
    return {};
}

}  // namespace

// ---- module functions ------------------------------------------------------------

bool are_mold_ids_the_same(const std::vector<DataPtr>& data_list) {
    // Null records and records without a moldID are skipped, so they agree with anything: "A",
    // missing, "A" collects one ID and passes. A moldID that is present but neither text nor
    // number becomes an empty key, which still counts as an ID, so "A" beside such a value is
    // refused.
    std::set<std::string> ids;
    for (const auto& dd : data_list) {
        if (!dd) continue;
        const vantorel::DataValue* v = dd->find("moldID");
        if (!v) continue;
        ids.insert(value_key(*v));
    }
    if (ids.size() > 1) {
        gui::app_prompts().show_error("Multiple Mold IDs",
                                      "Data from different mold IDs cannot be displayed in "
                                      "combined mode. Use multi-mode instead.");
        return false;
    }
    return true;
}

namespace {

// Builds the CSD afresh on each call instead of taking one from a record's view, so the automatic
// measurements do not depend on what is plotted. Both ways of having no CSD end in an exception,
// so the callers never pass on a null pointer.
std::shared_ptr<vantorel::VantorelHist> diameter_csd(const DataPtr& dd) {
    if (!dd) throw std::runtime_error("No data set to measure.");
    auto csd = pr::get_csd_general(*dd, pr::CsdOptions{});
    if (!csd) throw std::runtime_error("The data set gives no diameter CSD.");
    return std::make_shared<vantorel::VantorelHist>(std::move(*csd));
}

}  // namespace

std::shared_ptr<vantorel::vantorelHistFit> auto_fit_diameter_csd(const DataPtr& dd, double x1,
                                                                 double x2) {
    return std::make_shared<vantorel::vantorelHistFit>(diameter_csd(dd), x1, x2, false);
}

double auto_conc_diameter_csd(const DataPtr& dd, double x1, double x2) {
    // A reversed range is answered before the CSD is built, so it gives 0 even for a null record,
    // which would otherwise throw. Equal bounds are not caught here and go on to the integral.
    if (x1 > x2) return 0.0;
    return vantorel::vantorelHistIntegral(diameter_csd(dd), x1, x2, false).int_CSD();
}

// ---- construction ---------------------------------------------------------------------

PlotController::PlotController(DataViewWindow& controller_, vantorel::TaskQueue& queue,
                               CustomCSDParameters& custom_CSD_parameters_)
    : controller(controller_), task_queue(queue), custom_CSD_parameters(custom_CSD_parameters_) {}

PlotController::~PlotController() {
    // The range windows and measurements go before the figures they sit on.
    drop_range_windows();
    unstored_.clear();
}

bool PlotController::stand_alone() const {
    return !controller.run_back_end();
}

bool PlotController::background_subtract() const {
    // The subtraction check belongs to the stand-alone plotting page; with the back end running,
    // or before that page exists, the answer is false.
    if (!stand_alone()) return false;
    View* v = controller.view();
    return v && v->plotting_frame && v->plotting_frame->backgroundsubtractVar.get();
}

bool PlotController::show_auto_lod() const {
    if (stand_alone()) {
        View* v = controller.view();
        if (!v || !v->r_and_d_frame) return false;
        // The check box is found by its exact caption, so the text here and on the R+D page must
        // change together. If no box matches, the switch silently reads as off.
        for (QCheckBox* box : v->r_and_d_frame->findChildren<QCheckBox*>())
            if (box->text() == QStringLiteral("Show auto_LOD on plots")) return box->isChecked();
        return false;
    }
    BackEndView* bv = controller.back_end_view();
    return bv && bv->live_nb_frame_r_and_d &&
           bv->live_nb_frame_r_and_d->show_auto_lod_on_plots_boolVar();
}

bool PlotController::fl_compensation() const {
    if (show_compensated_data) return show_compensated_data();
    const SpillMatrixController* spill = controller.spill_matrix_controller();
    return spill && spill->show_compensated_data_bool_var.get();
}

bool PlotController::mesf_units() const {
    return controller.mesf_units_var;
}

// ---- page events -------------------------------------------------------------------------

namespace {

// Null when there is no view; the page pointer itself may also be null, so callers test the
// result.
QuantificationFrame* quantification_page(DataViewWindow& w) {
    View* v = w.view();
    return v ? v->quantification_frame : nullptr;
}

}  // namespace

void PlotController::post_csd_plot_open() {
    if (!stand_alone()) return;
    // The page is looked up when the task runs, not when it is posted, so a page that does not
    // exist at that moment is passed over. The task holds a bare this, so the controller has to
    // outlive the tasks it has queued. The three posts below work the same way.
    task_queue.put([this] {
        if (auto* q = quantification_page(controller)) q->csd_plot_open_event();
    });
}

void PlotController::post_csd_close() {
    if (!stand_alone()) return;
    task_queue.put([this] {
        if (auto* q = quantification_page(controller)) q->csd_close_event();
    });
}

void PlotController::post_range_generated() {
    if (!stand_alone()) return;
    task_queue.put([this] {
        if (auto* q = quantification_page(controller)) q->selection_range_generated_event();
    });
}

void PlotController::post_range_closed() {
    if (!stand_alone()) return;
    task_queue.put([this] {
        if (auto* q = quantification_page(controller)) q->selection_range_closed_event();
    });
}

// ---- the active CSD --------------------------------------------------------------------

PlotController::DrawnCurve PlotController::curve_of(const DataPtr& dd) {
    // Takes the CSD and colour from the record's view, so call it after the plot routine has
    // drawn. Without a view the CSD stays null and the colour invalid. The record must not be
    // null, and it is held weakly, so a snapshot does not keep a deleted record alive.
    DrawnCurve c;
    c.record = dd;
    if (const gui::RecordView* v = gui::record_views().find(*dd)) {
        c.csd = v->pkhist;
        if (v->plotColor) c.color = *v->plotColor;
    }
    if (const vantorel::DataValue* f = dd->find("statsfname")) c.fname = value_key(*f);
    return c;
}

void PlotController::watch_close(gui::FigureWindow* fig) {
    if (!fig) return;
    // Entries of destroyed windows have turned null and are cleared out first, so the list does
    // not grow with every window ever opened.
    watched_.erase(std::remove_if(watched_.begin(), watched_.end(),
                                  [](const QPointer<gui::FigureWindow>& p) { return !p; }),
                   watched_.end());
    // A window can be drawn into many times, but must be connected once; a second connection would
    // run the close handler twice for one closing.
    for (const auto& p : watched_)
        if (p == fig) return;
    watched_.emplace_back(fig);
    connect(fig, &gui::FigureWindow::closed, this,
            [this](gui::FigureWindow* f) { close_csd_plot_event(f); });
}

// Call this after a successful drawing, with the figure and axes of its result. The placed range
// survives only if its axes still exist and are the ones just drawn on. The separate null test
// covers the case where both pointers are null and would compare equal.
void PlotController::became_active(gui::FigureWindow* fig, QCPAxisRect* ax, ActiveCsd csd) {
    // A range placed on the window that is drawn again would point at cleared
    // axes.
    if (range_axes_ != ax || !range_axes_) drop_range_windows();
    active_csd_fig = fig;
    histAx = ax;
    active_ = std::move(csd);
    watch_close(fig);
}

// Each range window is disconnected first, so no handler of it can run while it is taken down. Its
// drawn objects are removed only while the guarded axes pointer is still set; once the axes are
// gone there is nothing left to remove them from.
void PlotController::drop_range_windows() {
    if (draggable_) {
        draggable_->disconnect();
        if (range_axes_) draggable_->remove_ax_objects();
    }
    draggable_.reset();
    if (extendable_) {
        extendable_->disconnect();
        if (range_axes_) extendable_->remove_ax_objects();
    }
    extendable_.reset();
    // Older ranges may sit on other axes than the current one, so each is checked against the axes
    // stored beside it and not against range_axes_.
    for (auto& [w, ax] : old_ranges_) {
        w->disconnect();
        if (ax) w->remove_ax_objects();
    }
    old_ranges_.clear();
    // Cleared last, because the checks for the draggable and extendable windows above still need
    // it.
    range_axes_ = nullptr;
}

// ---- CSD plots -------------------------------------------------------------------------

void PlotController::plot_csd(const DataPtr& data, const std::vector<DataPtr>& data_list,
                              const CsdPlotOptions& o) {
    const bool mesf = o.mesf.value_or(mesf_units());
    // Without threshold values there is nothing to place, so the request to show one is dropped.
    bool show_threshold = o.show_threshold;
    std::array<std::optional<double>, 3> thresholds{};
    if (o.flx_thresholds)
        for (int i = 0; i < 3; ++i)
            thresholds[static_cast<std::size_t>(i)] =
                (*o.flx_thresholds)[static_cast<std::size_t>(i)];
    else
        show_threshold = false;

    // At most one channel is plotted, and the lowest numbered flag wins: with fl2 and fl3 both
    // set, x_attr is "fl2_size" and the second threshold applies. With no flag set the plot is
    // over diameter and has no threshold.
    std::string x_attr = "pk_arbdia", label = "Diameter";
    std::optional<double> threshold;
    if (o.fl1) {
        x_attr = "fl1_size", label = "FL1 Brightness", threshold = thresholds[0];
    } else if (o.fl2) {
        x_attr = "fl2_size", label = "FL2 Brightness", threshold = thresholds[1];
    } else if (o.fl3) {
        x_attr = "fl3_size", label = "FL3 Brightness", threshold = thresholds[2];
    }
    const bool brightness = x_attr != "pk_arbdia";
    // The ERF setting changes only brightness axes: fl1 with mesf gives " (ERF)", fl1 without it "
    // (V)", and diameter gives " (nm)" either way.
    const std::string units = brightness ? (mesf ? "ERF" : "V") : "nm";

    pr::CsdGeneralArgs a;
    a.x_attr = x_attr;
    a.x_label = label;
    a.x_units_str = " (" + units + ")";
    a.plot_mode = o.plot_mode.value_or(plot_controller_plot_mode_var.get());
    a.custom_csd_parameters =
        plot_controller_plot_custom_var.get() ? &custom_CSD_parameters : nullptr;
    a.log_y_override = plot_controller_csd_log_y_var.get();
    a.apply_fl_compensation = fl_compensation();
    // Only combined mode pools the records, so only there must the mold IDs agree. A refusal
    // returns before anything is drawn and leaves the earlier active CSD in place.
    if (a.plot_mode == 2 && !are_mold_ids_the_same(data_list)) return;
    a.bkd_subtract = background_subtract();
    a.show_auto_LOD = show_auto_lod();
    a.title_override = o.title_override;
    a.mesf = mesf;
    a.apply_elec_compensation = false;
    a.scatter = o.scatter;
    a.enable_context_actions = o.context_actions;
    a.on_right_button_press_callback = o.context_callback;

    auto res = pr::plot_csd_general_x(data, data_list, a);
    if (!res || !res->fig) return;
    pkhist = res->csd;
    plotColor = res->color;
    active_csd_is_subtracted = false;

    ActiveCsd act;
    act.kind = a.custom_csd_parameters ? CsdKind::custom : CsdKind::plain;
    act.plot_mode = a.plot_mode;
    act.csd = res->csd;
    act.color = res->color;
    std::vector<DataPtr> drawn;
    if (a.plot_mode == 0) {
        drawn.push_back(data);
    } else if (a.plot_mode == 1) {
        for (const auto& dd : data_list) {
            if (!dd || dd->is_raw()) continue;
            const gui::RecordView* v = gui::record_views().find(*dd);
            // A record counts as drawn only if its view points at the axes just returned. This
            // leaves out records the routine skipped and those whose last CSD sits in another
            // window.
            if (v && v->histAx == res->ax) drawn.push_back(dd);
        }
    }
    for (const auto& dd : drawn)
        act.curves.push_back(curve_of(dd));
    became_active(res->fig, res->ax, std::move(act));

    if (brightness) {
        const auto lists = pr::pr_get_data_list_for_plotting(
            data.get(), data_list, a.plot_mode, x_attr, "pk_arbdia", mesf, a.apply_fl_compensation);
        std::vector<vantorel::named_colors::ColorSpec> colors;
        auto spec = [](const QColor& c) {
            return vantorel::named_colors::ColorSpec(c.name().toStdString());
        };
        // Multi mode gathers one colour per record that is neither null nor raw, in list order,
        // with black for a record that has no plot colour. The other modes need a single colour.
        if (a.plot_mode == 1) {
            for (const auto& dd : data_list) {
                if (!dd || dd->is_raw()) continue;
                const gui::RecordView* v = gui::record_views().find(*dd);
                colors.push_back(spec(v && v->plotColor ? *v->plotColor : QColor(Qt::black)));
            }
        } else if (a.plot_mode == 0) {
            const gui::RecordView* v = gui::record_views().find(*data);
            colors.push_back(spec(v && v->plotColor ? *v->plotColor : res->color));
        } else {
            colors.push_back(spec(res->color));
        }
        auto tool = std::make_shared<vantorel::custom_plotting::LeftRightLines>(
            lists.dicts, lists.volumes, colors, res->fig, res->ax, units);
        tool->connect();
        // This list keeps the tool alive after the method returns, until close_csd_plot_event
        // drops it with its window.
        qlines_list.push_back(tool);
        if (show_threshold && threshold && !qlines_list.empty()) {
            const auto& newest = qlines_list.back();
            const QCPRange yr = res->ax->axis(QCPAxis::atLeft)->range();
            // The threshold line is placed by imitating a mouse click: press and release at the
            // threshold, halfway up the y axis. With a y range of 0 to 400 the click lands at 200.
            // The tool thus goes through the same handlers as a click by the user.
            const auto ev = vantorel::custom_plotting::mock_event(res->ax, *threshold,
                                                                  (yr.lower + yr.upper) / 2.0);
            newest->on_press(ev);
            newest->on_release(ev);
            pr::connect_all_toolbar_methods_to_custom_methods(res->fig->toolbar(), {newest});
        }
    }
    post_csd_plot_open();
}

void PlotController::plot_diff_csd(const DataPtr& data, const std::vector<DataPtr>& data_list,
                                   const std::string& filter_key,
                                   std::pair<double, double> fl1_range,
                                   std::pair<double, double> fl2_range,
                                   std::pair<double, double> fl3_range, bool fl1, bool fl2,
                                   bool fl3, bool mesf) {
    pr::DiffCsdArgs a;
    a.log_y_override = plot_controller_csd_log_y_var.get();
    a.apply_fl_compensation = fl_compensation();
    // With the back end running the switches of the pages are not consulted: the plot is single
    // mode, without custom parameters, auto LOD or background subtraction.
    if (!stand_alone()) {
        a.custom_csd_parameters = nullptr;
        a.plot_mode = 0;
        a.show_auto_LOD = false;
        a.bkdsubtract = false;
    } else {
        if (plot_controller_plot_custom_var.get()) {
            // The values are fetched from the page before the pointer is handed over, so the
            // routine works with what is entered now.
            custom_CSD_parameters.get_updated_values_from_GUI();
            a.custom_csd_parameters = &custom_CSD_parameters;
        }
        a.plot_mode = plot_controller_plot_mode_var.get();
        a.show_auto_LOD = show_auto_lod();
        a.bkdsubtract = background_subtract();
    }
    if (a.plot_mode == 1) {
        console::aa_warning(
            "Diff CSD only supports single and combined plotting mode.  Only the selected file "
            "will be plotted.");
        a.plot_mode = 0;
    }
    const std::array<std::pair<double, double>, 3> ranges{fl1_range, fl2_range, fl3_range};
    // The index counts from 0 and the channels from 1, so with filter_key "size" the first filter
    // is named "fl1_size" and takes fl1_range.
    for (std::size_t i = 0; i < 3; ++i)
        a.fl_filter_pars[i] = pr::TempFilter{fmt::format("fl{}_", i + 1) + filter_key,
                                             ranges[i].first, ranges[i].second};
    a.x_attr = "pk_arbdia";
    a.x_label = "Particle Diameter (nm)";
    a.title = (fl1 || fl2 || fl3) ? "CSD all particles and subpopulations" : "CSD all particles";
    a.fl = {fl1, fl2, fl3};
    a.mesf = mesf;
    a.apply_elec_compensation = false;

    auto res = pr::plot_diff_csd_general_x_multichan(data, data_list, a);
    if (!res || !res->fig) return;
    diff_csd_list = res->csds;
    diff_csd_color_list = res->colors;
    active_csd_is_subtracted = false;

    ActiveCsd act;
    act.kind = CsdKind::diff;
    act.plot_mode = a.plot_mode;
    if (!res->csds.empty()) act.csd = res->csds.front();
    if (!res->colors.empty()) act.color = res->colors.front();
    if (a.plot_mode == 0 && data) {
        // Only the record and its file name are wanted from curve_of. The CSD and colour are
        // replaced by the first ones of this result, since the record's view may hold a CSD from
        // another plot.
        DrawnCurve c = curve_of(data);
        c.csd = act.csd;
        c.color = act.color;
        act.curves.push_back(std::move(c));
    }
    became_active(res->fig, res->ax, std::move(act));
    post_csd_plot_open();
}

void PlotController::plot_custom_csd(const DataPtr& data, const std::vector<DataPtr>& dataList,
                                     bool mesf, bool scatter) {
    const bool bkd = background_subtract();
    // Read once, so the mold check, the drawing and the snapshot below all use the same mode.
    const int mode = plot_controller_plot_mode_var.get();
    const bool lod = show_auto_lod();
    if (mode == 2 && !are_mold_ids_the_same(dataList)) return;
    auto res =
        pr::plot_custom_CSD(data, dataList, mode, bkd, custom_CSD_parameters, lod, mesf, scatter);
    if (!res || !res->fig) return;
    pkhist = res->csd;
    plotColor = res->color;
    active_csd_is_subtracted = false;

    ActiveCsd act;
    act.kind = CsdKind::custom;
    act.plot_mode = mode;
    act.csd = res->csd;
    act.color = res->color;
    if (mode == 0) {
        act.curves.push_back(curve_of(data));
    } else if (mode == 1) {
        for (const auto& dd : dataList) {
            if (!dd || dd->is_raw()) continue;
            const gui::RecordView* v = gui::record_views().find(*dd);
            // As in plot_csd, only records whose view points at these axes become curves; in
            // combined mode the list stays empty.
            if (v && v->histAx == res->ax) act.curves.push_back(curve_of(dd));
        }
    }
    became_active(res->fig, res->ax, std::move(act));
    post_csd_plot_open();
}

// The result is not recorded, so a baseline plot does not become the active CSD and range tools
// stay with the one drawn before.
void PlotController::plot_baseline_noise_csds(const DataPtr& data,
                                              const std::vector<DataPtr>& data_list, bool mesf) {
    pr::plot_baseline_noise_csds(data, data_list, plot_controller_plot_mode_var.get(), mesf);
}

void PlotController::plot_subtracted_csd(const DataPtr& dd1, const DataPtr& dd2) {
    const bool bkd = background_subtract();
    const auto& list = controller.loaded_data_list();
    // The position in the loaded list goes to the routine along with the record. A null record, or
    // one that is not in the list, is given 0, the same as the first record.
    const std::size_t i1 = dd1 ? list.index_of(*dd1).value_or(0) : 0;
    const std::size_t i2 = dd2 ? list.index_of(*dd2).value_or(0) : 0;
    auto res = pr::plot_subtracted_CSD(dd1, dd2, i1, i2, bkd, custom_CSD_parameters);
    if (!res || !res->fig) return;
    pkhist = res->csd;
    plotColor = res->color;
    subtracted_csd_trio = res->csds;
    subtracted_csd_color_trio = res->colors;
    active_csd_is_subtracted = true;

    ActiveCsd act;
    // No curves are added, because the difference of two records belongs to neither of them; it is
    // reached through act.csd alone.
    act.kind = CsdKind::subtracted;
    act.plot_mode = 0;
    act.csd = res->csd;
    act.color = res->color;
    became_active(res->fig, res->ax, std::move(act));
    post_csd_plot_open();
}

// Runs for every watched window, not just the active one. The tools are therefore cleaned up
// before the test that returns early for other windows.
void PlotController::close_csd_plot_event(gui::FigureWindow* figure) {
    // Tools of windows that are gone go with them.
    qlines_list.erase(std::remove_if(qlines_list.begin(), qlines_list.end(),
                                     [figure](const auto& t) {
                                         return !t || !t->figure() || t->figure() == figure;
                                     }),
                      qlines_list.end());
    if (!active_csd_fig || active_csd_fig != figure) return;
    // Must come before the state is cleared: while the axes still exist, the range's drawn objects
    // can be taken off them. The pkhist, plotColor, subtraction and Diff CSD members are not reset
    // here and keep their last values after the window closes.
    drop_range_windows();
    active_csd_fig = nullptr;
    histAx = nullptr;
    active_.reset();
    post_csd_close();
}

void PlotController::close_csd_plot() {
    try {
        // No state is reset here; that follows from the window's closed signal, which leads to
        // close_csd_plot_event.
        if (active_csd_fig) active_csd_fig->close();
    } catch (...) {
        // Whatever the window does on closing is passed over.
    }
}

void PlotController::annotate_csd_for_replot() {
    if (!histAx) return;
    try {
        QCustomPlot* plot = histAx->parentPlot();
        // Thrown so that a missing canvas ends in the same console warning as any other failure in
        // this block.
        if (!plot) throw std::runtime_error("no canvas");
        vantorel::custom_plotting::add_red_axes_note(
            histAx, 0.1, 0.9, QStringLiteral("Data may have changed.  \nReplot to update."), 14,
            QStringLiteral("replot_note"));
        // The queued form repaints once control is back in the event loop, so several notes in a
        // row do not each force a full redraw.
        plot->replot(QCustomPlot::rpQueuedReplot);
    } catch (...) {
        console::aa_warning("Attempted to update CSD annotations but failed to find axes.");
    }
}

}  // namespace derazid
