// The range tools of the plot controller: the range on the active CSD and
// the measurements over it.
#include "derazid/gui/data_view_window.h"
#include "derazid/gui/plot_controller.h"
#include "derazid/view/main_view.h"
#include "derazid/view/quantification_frame.h"
#include "vantorel/util/console.h"
#include "vantorel/util/pynum.h"

#include <fmt/format.h>

#include <QLineEdit>

#include <algorithm>
#include <cmath>

namespace derazid {

namespace gui = vantorel::gui;
namespace console = vantorel::console;
using vantorel::DataPtr;
using vantorel::VantorelHist;

namespace {

// An invalid colour becomes "black", so the result can be used as a text colour in either case:
// Qt::blue gives "#0000ff", a default QColor() gives "black".
std::string color_name(const QColor& c) {
    return c.isValid() ? c.name().toStdString() : std::string("black");
}

// Looks at the left axis only; a null axis rect counts as linear.
bool log_y(QCPAxisRect* ax) {
    return ax && ax->axis(QCPAxis::atLeft)->scaleType() == QCPAxis::stLogarithmic;
}

}  // namespace

// ---- placing the range --------------------------------------------------------------

void PlotController::set_hist_window(const DataPtr&) {
    // Starts the choice of a range. Depending on the selection mode the user marks it on the axes
    // or it is read from the entry fields; both ways end in window_generated_event().
    if (!active_csd_fig || !histAx) {
        console::aa_warning("There is no open CSD to select a range on.");
        return;
    }
    // Each call is made only if its own mode is on, so a toolbar that is neither zooming nor
    // panning is left alone.
    if (gui::NavigationToolbar* tb = active_csd_fig->toolbar()) {
        if (tb->mode() == gui::NavMode::Zoom) tb->zoom();
        if (tb->mode() == gui::NavMode::Pan) tb->pan();
    }
    // Mode 0, marking on the axes, is also the fallback when there is no view or no quantification
    // frame. The mode is kept in a member because window_generated_event() reads it again,
    // possibly much later, when the user has finished marking.
    range_selection_mode = 0;
    if (View* v = controller.view())
        if (v->quantification_frame)
            range_selection_mode = v->quantification_frame->select_range_var.get();
    if (range_selection_mode == 0) {
        // The previous selector is disconnected and its drawing removed while the object still
        // exists; the assignment below destroys it.
        if (extendable_) {
            extendable_->disconnect();
            if (range_axes_) extendable_->remove_ax_objects();
        }
        extendable_ = std::make_unique<gui::ExtendableXWindow>(
            histAx, [this] { window_generated_event(); }, active_csd_fig);
        // Remembered so that later clean-up can tell whether there are still axes to remove
        // drawings from.
        range_axes_ = histAx;
        extendable_->connect();
    } else {
        // The entry fields already hold both ends, so there is nothing to wait for and the range
        // is made at once.
        window_generated_event();
    }
}

// Turns the chosen ends into a draggable range on the active axes. It runs as the callback of the
// selector in mode 0 and is called directly by set_hist_window() in the other modes, so it checks
// figure and axes again: they may have gone since the selection began.
void PlotController::window_generated_event() {
    if (!active_csd_fig || !histAx) return;
    double lower = 0, upper = 0;
    std::optional<double> label_y;
    if (range_selection_mode == 0) {
        if (!extendable_) return;
        // The ends may have been marked from right to left: x1 = 0.8 and x2 = 0.3 give lower = 0.3
        // and upper = 0.8.
        lower = std::min(extendable_->x1, extendable_->x2);
        upper = std::max(extendable_->x1, extendable_->x2);
        label_y = extendable_->y;
    } else {
        // Here label_y stays empty, as typed limits carry no height; the draggable range is then
        // built without one.
        View* v = controller.view();
        QuantificationFrame* q = v ? v->quantification_frame : nullptr;
        if (!q) return;
        double a = 0, b = 0;
        // Text that is not a number ends the call before anything is changed, so a range placed
        // earlier stays the current one.
        try {
            a = vantorel::pynum::parse_python_float(q->min_range_entry->text().toStdString());
            b = vantorel::pynum::parse_python_float(q->max_range_entry->text().toStdString());
        } catch (const std::exception&) {
            return;
        }
        // Swapped entries are accepted: a minimum of 1.2 and a maximum of 0.4 give the range 0.4
        // to 1.2.
        lower = std::min(a, b);
        upper = std::max(a, b);
    }
    // New vertices are allocated for every range rather than the old ones being rewritten, so a
    // range placed earlier does not change with this one.
    hFitBounds = std::make_shared<gui::RangeVertices>(
        gui::RangeVertices{{lower, std::nullopt}, {upper, std::nullopt}});
    // An earlier placed range stays drawn and draggable.
    if (draggable_) old_ranges_.emplace_back(std::move(draggable_), range_axes_);
    draggable_ = std::make_unique<gui::DraggableXWindow>(
        active_csd_fig, histAx, hFitBounds, [this] { linear_bounds_modified(); }, label_y);
    range_axes_ = histAx;
    draggable_->connect();
    post_range_generated();
}

// Hands over the range to measure and uses it up. With a bypass the values come from the caller
// and the placed range is not touched; otherwise the placed range is taken off the axes, and a
// second measurement needs a new one. An empty result means that the user has already been warned
// and the caller should just return.
std::optional<PlotController::Range> PlotController::take_range(
    const std::optional<UiBypass>& bypass) {
    if (bypass) return Range{bypass->x1, bypass->x2, bypass->label_y};
    if (!draggable_) {
        console::aa_warning("There is no range selected to measure over.");
        return std::nullopt;
    }
    // The values are copied first because the object that holds them is destroyed below.
    Range r{draggable_->x1, draggable_->x2, draggable_->y};
    draggable_->disconnect();
    if (range_axes_) draggable_->remove_ax_objects();
    draggable_.reset();
    return r;
}

// The closing half of take_range(): each measurement calls it last, also after a caught error,
// because the placed range is gone by then either way. A bypassed measurement took no range from
// the axes, so there is nothing to close.
void PlotController::range_used(const std::optional<UiBypass>& bypass) {
    if (!bypass) post_range_closed();
}

// Gives n label heights, one twentieth of the axis apart, with the first entry highest and the
// last at the base height. On a linear axis from 0 to 100 without a label height, n = 3 gives 10,
// 5, 0.
std::vector<double> PlotController::stacked_heights(std::size_t n,
                                                    std::optional<double> label_y) const {
    std::vector<double> out(n, 0.0);
    // Without axes the heights are all 0, but the vector still has n entries, so callers can index
    // it by curve.
    if (n == 0 || !histAx) return out;
    const QCPRange yr = histAx->axis(QCPAxis::atLeft)->range();
    const double ymin = yr.lower, ymax = yr.upper;
    const bool logy = log_y(histAx);
    // On a log axis a label at 0 could not be drawn: the stack starts at the
    // axis minimum there.
    const double h = label_y.value_or(logy ? ymin : 0.0);
    for (std::size_t j = 0; j < n; ++j) {
        const double jj = static_cast<double>(j);
        // On a log axis the steps are factors, which look equally spaced: from 1 to 100 with h =
        // 1, one step multiplies by 10^0.1, about 1.26, and ten steps reach 10, the middle of the
        // axis. The logarithm needs positive limits, so other limits fall back to linear steps.
        const double p = logy && ymin > 0 && ymax > 0
                             ? h * std::pow(10.0, jj * std::log10(ymax / ymin) / 20.0)
                             : h + jj * (ymax - ymin) / 20.0;
        // Filled from the back: j = 0, the base height, goes to the last entry.
        out[n - 1 - j] = p;
    }
    return out;
}

// ---- where results go ---------------------------------------------------------------------

const PlotController::DrawnCurve* PlotController::curve_for(const DataPtr& data) const {
    // Finds the curve drawn for a data set. The result points into active_->curves, so it must not
    // be kept beyond a change of that vector.
    if (!active_) return nullptr;
    // The test on data matters: the record of a released data set locks to null and would
    // otherwise compare equal to a null argument.
    for (const auto& c : active_->curves)
        if (data && c.record.lock() == data) return &c;
    // A plot in mode 0 answers with its first curve even if that belongs to another data set; in
    // other modes a missing match stays a null result.
    if (active_->plot_mode == 0 && !active_->curves.empty()) return &active_->curves.front();
    return nullptr;
}

// Picks the record that holds a measurement's results: the shared combined one or that of its data
// set. Null means the data set has been released. The cast is needed because callers change the
// store through this const method.
gui::RecordView* PlotController::store_of(const Home& home) const {
    if (home.combined) return const_cast<gui::RecordView*>(&combined_results);
    if (auto rec = home.record.lock()) return &gui::record_views().of(rec);
    return nullptr;
}

// Matches by address; no entry means that the measurement was never put in a store.
std::optional<PlotController::Home> PlotController::home_of(const gui::HistStatPlot* obj) const {
    for (const auto& [p, h] : homes_)
        if (p == obj) return h;
    return std::nullopt;
}

// Gives a finished measurement its owner. With a home whose store still exists it goes into the
// list of its kind there, otherwise into unstored_.
void PlotController::keep(Kind kind, const std::shared_ptr<gui::HistStatPlot>& obj,
                          std::optional<Home> home, double conc) {
    if (!home) {
        // The callbacks hold only weak references, so without this entry nothing here would own
        // the object once measure_one() returns, and picking or deleting it would do nothing.
        unstored_.push_back(obj);
        return;
    }
    gui::RecordView* store = store_of(*home);
    if (!store) {
        unstored_.push_back(obj);
        return;
    }
    const auto& st = obj->stat();
    // The object's address is saved as the source of the result; delete_measurement() finds the
    // entry by it.
    store->histConcs.push_back(gui::RangeResult{conc, st.fitx1, st.fitx2, obj.get()});
    // The casts are unchecked: kind must be the one that measure_one() used to create the object.
    switch (kind) {
        case Kind::integral:
            store->histIntegrals.push_back(std::static_pointer_cast<gui::HistIntegralPlot>(obj));
            break;
        case Kind::fit:
            store->histFits.push_back(std::static_pointer_cast<gui::HistFitPlot>(obj));
            break;
        case Kind::d105090:
            store->d105090s.push_back(std::static_pointer_cast<gui::HistD10D50D90Plot>(obj));
            break;
    }
    homes_.emplace_back(obj.get(), *home);
}

// Builds the plot options that lead key and pick events on a measurement back to this controller.
// Both callbacks capture this as a plain pointer, so the controller must outlive the plots.
gui::StatPlotOptions PlotController::callbacks(Kind kind,
                                               const std::shared_ptr<gui::HistStatPlot>& obj) {
    gui::StatPlotOptions o;
    // The options are passed to the object's own plot(); a shared pointer captured in them could
    // make the object keep itself alive.
    std::weak_ptr<gui::HistStatPlot> weak = obj;
    o.delete_fit_callback = [this, weak, kind](gui::HistStatPlot&) {
        // The deletion runs after the key event.
        task_queue.put([this, weak, kind] {
            // The object may be released between the key press and the run of this task, which
            // then does nothing.
            auto p = weak.lock();
            if (!p) return;
            switch (kind) {
                case Kind::integral:
                    delete_int_hist_callback(p);
                    break;
                case Kind::fit:
                    delete_fit_callback(p);
                    break;
                case Kind::d105090:
                    delete_d105090_callback(p);
                    break;
            }
        });
    };
    // Unlike deletion, picking is handled directly within the event; the locked pointer keeps the
    // object alive for the duration of the call.
    o.pick_event_callback = [this, weak, kind](gui::HistStatPlot&) {
        auto p = weak.lock();
        if (!p) return;
        switch (kind) {
            case Kind::integral:
                select_int_hist_window(p);
                break;
            case Kind::fit:
                select_fit_window(p);
                break;
            case Kind::d105090:
                select_d105090_window(p);
                break;
        }
    };
    return o;
}

// Does one measurement from start to end: computes the statistic over the range, draws it on the
// active axes, stores it and, on request, prints the fit. Errors leave as exceptions, which the
// public measuring methods catch and report.
void PlotController::measure_one(Kind kind, const std::shared_ptr<VantorelHist>& csd,
                                 const QColor& color, const std::string& fname, bool vnorm,
                                 const Range& r, std::optional<Home> home, bool print_fit) {
    if (!csd) throw std::runtime_error("There is no CSD to measure.");
    std::shared_ptr<gui::HistStatPlot> obj;
    double conc = 0;
    // Only the fit case fills these; in the other cases they stay 0, so print_fit should be set
    // for fits alone.
    std::array<double, 3> fitpars{};
    switch (kind) {
        case Kind::integral: {
            auto st = std::make_shared<vantorel::vantorelHistIntegral>(csd, r.x1, r.x2, vnorm);
            conc = st->int_CSD();
            obj = std::make_shared<gui::HistIntegralPlot>(st);
            break;
        }
        case Kind::fit: {
            auto st = std::make_shared<vantorel::vantorelHistFit>(csd, r.x1, r.x2, vnorm);
            conc = st->intCSD();
            fitpars = st->fitpars;
            obj = std::make_shared<gui::HistFitPlot>(st);
            break;
        }
        case Kind::d105090: {
            auto st = std::make_shared<vantorel::vantorelHistD10D50D90>(csd, r.x1, r.x2, vnorm);
            conc = st->int_CSD();
            obj = std::make_shared<gui::HistD10D50D90Plot>(st);
            break;
        }
    }
    gui::StatPlotOptions o = callbacks(kind, obj);
    o.labelY = r.label_y;
    o.textColor = color_name(color);
    o.fileName = fname;
    // Only integrals use this flag; when several are stacked, the caller sets it for the last one.
    if (kind == Kind::integral) o.show_hline = r.show_hline;
    // Drawing comes before storing, so if plot() throws, no result is entered for a measurement
    // that was not drawn.
    obj->plot(active_csd_fig, histAx, o);
    keep(kind, obj, home, conc);
    if (print_fit) {
        // With a mean of 0.5 and a sigma of 0.04 the lines below print 0.540, 0.580 and 0.620 for
        // the one, two and three sigma limits.
        const double mean = fitpars[1], sigma = fitpars[2];
        console::print("");
        console::print("Fit parameters: ");
        console::print(fmt::format("\tMean: {:.3f}", mean));
        console::print(fmt::format("\tSigma: {:.3f}", sigma));
        console::print(fmt::format("\tMean + 1-sigma: {:.3f}", mean + sigma));
        console::print(fmt::format("\tMean + 2-sigma: {:.3f}", mean + 2 * sigma));
        console::print(fmt::format("\tMean + 3-sigma: {:.3f}", mean + 3 * sigma));
        console::print("");
    }
}

// ---- measurements -------------------------------------------------------------------------

void PlotController::integrate_hist_window(const DataPtr& active_data,
                                           const std::vector<DataPtr>& loaded_stats_list,
                                           bool vnorm, std::optional<UiBypass> ui_bypass_dict,
                                           std::optional<int> plot_mode) {
    // Checked before the range is taken, so a call without an open CSD leaves the placed range on
    // the axes.
    if (!active_ || !histAx) {
        console::aa_warning("There is no open CSD to measure.");
        return;
    }
    const auto range = take_range(ui_bypass_dict);
    if (!range) return;
    // A mode given by the caller takes precedence over the mode the CSD was drawn in.
    const int mode = plot_mode.value_or(active_->plot_mode);
    try {
        // The CSD is measured as a whole in mode 2 or when it has no separate curves. The result
        // goes to the combined store, except for a subtracted CSD, which has no home and ends up
        // in unstored_.
        if (mode == 2 || active_->curves.empty()) {
            const Home home{true, {}};
            measure_one(
                Kind::integral, active_->csd, QColor(Qt::blue), {}, vnorm, *range,
                active_->kind == CsdKind::subtracted ? std::nullopt : std::optional<Home>(home),
                false);
        } else if (mode == 0) {
            const DrawnCurve* c = curve_for(active_data);
            // Thrown to reach the handler below, so that the message is shown and the range is
            // still closed.
            if (!c) throw std::runtime_error("The active data set is not on the open CSD.");
            measure_one(Kind::integral, c->csd, c->color, {}, vnorm, *range, Home{false, c->record},
                        false);
        } else {
            // Every curve of the open CSD that belongs to a data set of the
            // list, the first highest.
            std::vector<const DrawnCurve*> curves;
            // The order follows the given list, not the drawing order, and it decides the stacking
            // of the labels. Null entries and data sets without a curve on this CSD are skipped.
            for (const auto& dd : loaded_stats_list)
                for (const auto& c : active_->curves)
                    if (dd && c.record.lock() == dd) curves.push_back(&c);
            const auto heights = stacked_heights(curves.size(), range->label_y);
            for (std::size_t i = 0; i < curves.size(); ++i) {
                Range ri = *range;
                ri.label_y = heights[i];
                // True only for the last curve, which has the lowest label: with three curves, for
                // i = 2.
                ri.show_hline = i + 1 == curves.size();
                measure_one(Kind::integral, curves[i]->csd, curves[i]->color, {}, vnorm, ri,
                            Home{false, curves[i]->record}, false);
            }
        }
    } catch (const std::exception& e) {
        // An exception ends the loop, but curves measured before it keep their drawings and
        // results.
        console::aa_error(fmt::format("Could not integrate the CSD: {}", e.what()));
    }
    range_used(ui_bypass_dict);
}

// Integrates CSDs that are passed in directly, stacking their labels in list order. They come
// without a data set, so every result is kept in unstored_ and not in a record.
void PlotController::integrate_hist_window_csd_list(
    const std::vector<std::shared_ptr<VantorelHist>>& csd_list,
    const std::vector<QColor>& color_list, bool vnorm, std::optional<UiBypass> ui_bypass_dict) {
    if (!active_ || !histAx) {
        console::aa_warning("There is no open CSD to measure.");
        return;
    }
    const auto range = take_range(ui_bypass_dict);
    if (!range) return;
    const auto heights = stacked_heights(csd_list.size(), range->label_y);
    try {
        for (std::size_t i = 0; i < csd_list.size(); ++i) {
            Range ri = *range;
            ri.label_y = heights[i];
            ri.show_hline = i + 1 == csd_list.size();
            // The colour list may be shorter than the CSD list; the remaining labels are black.
            measure_one(Kind::integral, csd_list[i],
                        i < color_list.size() ? color_list[i] : QColor(Qt::black), {}, vnorm, ri,
                        std::nullopt, false);
        }
    } catch (const std::exception& e) {
        console::aa_error(fmt::format("Could not integrate the CSD: {}", e.what()));
    }
    range_used(ui_bypass_dict);
}

// Common path of the fit and the D10, D50 and D90 measurement on the open CSD. Unlike
// integrate_hist_window() it measures a single CSD in every mode: the combined one, or the curve
// of the given data set.
void PlotController::measure_active(Kind kind, const DataPtr& data, bool vnorm,
                                    const std::optional<UiBypass>& ui_bypass_dict) {
    if (!active_ || !histAx) {
        console::aa_warning("There is no open CSD to measure.");
        return;
    }
    const auto range = take_range(ui_bypass_dict);
    if (!range) return;
    // Fit parameters are printed for fits made here; measure_subtracted() passes false and prints
    // none.
    const bool print_fit = kind == Kind::fit;
    try {
        if (active_->plot_mode == 2 || active_->curves.empty()) {
            measure_one(kind, active_->csd, active_->color, {}, vnorm, *range,
                        active_->kind == CsdKind::subtracted ? std::nullopt
                                                             : std::optional<Home>(Home{true, {}}),
                        print_fit);
        } else {
            // If several data sets are drawn, data must be one of them; only a plot in mode 0
            // falls back to its first curve.
            const DrawnCurve* c = curve_for(data);
            if (!c) throw std::runtime_error("The active data set is not on the open CSD.");
            measure_one(kind, c->csd, c->color, c->fname, vnorm, *range, Home{false, c->record},
                        print_fit);
        }
    } catch (const std::exception& e) {
        console::aa_error(fmt::format("Could not {}: {}",
                                      kind == Kind::fit ? "fit the CSD" : "find D10, D50 and D90",
                                      e.what()));
    }
    range_used(ui_bypass_dict);
}

// Measures a CSD that the caller supplies, with no home, so the result is kept in unstored_.
// Without an open CSD it returns silently, where measure_active() warns.
void PlotController::measure_subtracted(Kind kind, const std::shared_ptr<VantorelHist>& csd,
                                        const QColor& col, bool vnorm,
                                        const std::optional<UiBypass>& ui_bypass_dict) {
    if (!active_ || !histAx) return;
    const auto range = take_range(ui_bypass_dict);
    if (!range) return;
    try {
        measure_one(kind, csd, col, {}, vnorm, *range, std::nullopt, false);
    } catch (const std::exception& e) {
        console::aa_error(fmt::format("Could not {}: {}",
                                      kind == Kind::fit ? "fit the CSD" : "find D10, D50 and D90",
                                      e.what()));
    }
    range_used(ui_bypass_dict);
}

void PlotController::fit_hist_window(const DataPtr& data, bool vnorm,
                                     std::optional<UiBypass> ui_bypass_dict) {
    measure_active(Kind::fit, data, vnorm, ui_bypass_dict);
}

void PlotController::fit_hist_window_subtracted(const std::shared_ptr<VantorelHist>& csd,
                                                const QColor& col, bool vnorm,
                                                std::optional<UiBypass> ui_bypass_dict) {
    measure_subtracted(Kind::fit, csd, col, vnorm, ui_bypass_dict);
}

void PlotController::d105090_hist_window(const DataPtr& data, bool vnorm,
                                         std::optional<UiBypass> ui_bypass_dict) {
    measure_active(Kind::d105090, data, vnorm, ui_bypass_dict);
}

void PlotController::d105090_hist_window_subtracted(const std::shared_ptr<VantorelHist>& csd,
                                                    const QColor& col, bool vnorm,
                                                    std::optional<UiBypass> ui_bypass_dict) {
    measure_subtracted(Kind::d105090, csd, col, vnorm, ui_bypass_dict);
}

// ---- deleting and picking ------------------------------------------------------------------

void PlotController::delete_measurement(Kind kind, const std::shared_ptr<gui::HistStatPlot>& obj) {
    // Removes a measurement from the axes, from the controller's own lists and from its store. The
    // caller's shared pointer keeps the object alive while the lists let go of it.
    if (!obj) return;
    obj->clear_plot();
    // Read before the entry is erased below; afterwards there would be no way to tell which store
    // holds the results.
    const auto home = home_of(obj.get());
    // The keys are plain addresses, so an entry left behind could later match a new object created
    // at the same address.
    homes_.erase(std::remove_if(homes_.begin(), homes_.end(),
                                [&](const auto& e) { return e.first == obj.get(); }),
                 homes_.end());
    unstored_.erase(std::remove(unstored_.begin(), unstored_.end(), obj), unstored_.end());
    if (!home) return;
    gui::RecordView* store = store_of(*home);
    // If the data set has been released there is no store left to tidy up.
    if (!store) return;
    auto& concs = store->histConcs;
    concs.erase(std::remove_if(concs.begin(), concs.end(),
                               [&](const gui::RangeResult& r) { return r.source == obj.get(); }),
                concs.end());
    // Generic because the three lists hold different pointer types; all are compared by address.
    auto drop = [&](auto& list) {
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const auto& p) { return p.get() == obj.get(); }),
                   list.end());
    };
    switch (kind) {
        case Kind::integral:
            drop(store->histIntegrals);
            break;
        case Kind::fit:
            drop(store->histFits);
            break;
        case Kind::d105090:
            drop(store->d105090s);
            break;
    }
}

void PlotController::delete_int_hist_callback(const std::shared_ptr<gui::HistStatPlot>& obj) {
    delete_measurement(Kind::integral, obj);
}
void PlotController::delete_fit_callback(const std::shared_ptr<gui::HistStatPlot>& obj) {
    delete_measurement(Kind::fit, obj);
}
void PlotController::delete_d105090_callback(const std::shared_ptr<gui::HistStatPlot>& obj) {
    delete_measurement(Kind::d105090, obj);
}

// The caller passes the memory slot of its kind, so a selected integral and a selected fit do not
// affect each other. With an empty slot the picked object is selected and remembered.
void PlotController::select_measurement(std::shared_ptr<gui::HistStatPlot>& memory,
                                        const std::shared_ptr<gui::HistStatPlot>& obj) {
    if (!obj) return;
    if (!memory) {
        obj->select();
        memory = obj;
    } else {
        obj->unselect();
        memory.reset();
    }
}

void PlotController::select_int_hist_window(const std::shared_ptr<gui::HistStatPlot>& obj) {
    select_measurement(selected_integral, obj);
}
void PlotController::select_fit_window(const std::shared_ptr<gui::HistStatPlot>& obj) {
    select_measurement(selected_fit, obj);
}
void PlotController::select_d105090_window(const std::shared_ptr<gui::HistStatPlot>& obj) {
    select_measurement(selected_d105090, obj);
}

}  // namespace derazid
