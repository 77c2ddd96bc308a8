// The live run of the back end: the fill routine it follows, the live set of
// statistics files of that routine's acquisitions, and the live size
// distribution and scatter drawn from it (declared in back_end_controller.h).
#include "derazid/constants.h"
#include "derazid/controller/back_end/back_end_controller.h"
#include "derazid/controller/back_end/live_csd/stop_point_controller.h"
#include "derazid/gui/data_view_window.h"
#include "derazid/gui/plot_controller.h"
#include "derazid/gui/spill_matrix_controller.h"
#include "derazid/view/back_end/back_end_view.h"
#include "derazid/view/back_end/live_csd/stop_point_canvas.h"
#include "derazid/view/threshold_options_canvas.h"
#include "vantorel/gui/csd_windows.h"
#include "vantorel/gui/figure_window.h"
#include "vantorel/gui/guarded.h"
#include "vantorel/gui/plot_routines.h"
#include "vantorel/gui/plot_routines_scatter.h"
#include "vantorel/styles.h"
#include "vantorel/util/console.h"
#include "vantorel/util/pynum.h"
#include "vantorel/util_file_io.h"
#include "vantorel/view/channel_select_frame.h"
#include "vantorel/view/util_tk.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>

#include <fmt/format.h>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <set>
#include <stdexcept>

namespace derazid {

namespace console = vantorel::console;
namespace keys = vantorel::keys;
namespace pr = vantorel::plot_routines;
using vantorel::DataPtr;
using vantorel::gui::FigureWindow;
using vantorel::gui::run_guarded;

namespace {

// An integer key as the mold table's look-up takes it (number or text).
vantorel::mold_id::IntOrText int_or_text(const vantorel::VantorelData& rec, std::string_view key) {
    const vantorel::DataValue* v = rec.find(key);
    if (!v) return 0;
    if (const auto* i = std::get_if<std::int64_t>(v)) return *i;
    // A floating-point value is cut toward zero, so 3.9 gives 3. A missing key and a value that is
    // neither number nor text both end as 0, so the caller cannot tell them from a stored 0.
    if (const auto* d = std::get_if<double>(v)) return static_cast<long long>(*d);
    if (const auto* s = std::get_if<std::string>(v)) return *s;
    return 0;
}

// Gives nothing both for a missing key and for a value that is not text; a number stored under the
// key is not turned into text.
std::optional<std::string> text_of(const vantorel::VantorelData& rec, std::string_view key) {
    const vantorel::DataValue* v = rec.find(key);
    if (v && std::holds_alternative<std::string>(*v)) return std::get<std::string>(*v);
    return std::nullopt;
}

// The range entry's value: nothing when empty (or not a number).
std::optional<double> entry_value(const QLineEdit* entry) {
    // Empty text and text the parser rejects give the same result, so
    // apply_integration_range_button_callback treats a half-typed bound just like a blank one.
    const std::string text = entry->text().toStdString();
    if (text.empty()) return std::nullopt;
    try {
        return vantorel::pynum::parse_python_float(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// Re-arms a poller at the end of its tick, however the tick ends, unless the
// window is closing.
class Rearm {
  public:
    // The timer name is kept as a plain pointer and read again in the destructor, so it has to
    // outlive the tick; the pollers pass class constants.
    Rearm(DataViewWindow& window, const char* timer, std::function<void()> tick)
        : window_(window), timer_(timer), tick_(std::move(tick)) {}
    // Runs on early returns and on exceptions alike. An exception that leaves a destructor during
    // unwinding ends the program, so the scheduling goes through run_guarded.
    ~Rearm() {
        run_guarded([this] {
            // Asked again here although the tick asked at its start, because the window may have
            // begun to close while the tick ran.
            if (!window_._closing())
                window_._schedule(timer_, BackEndController::kPollMs, std::move(tick_));
        });
    }
    // A copy would schedule the same tick a second time when it is destroyed.
    Rearm(const Rearm&) = delete;
    Rearm& operator=(const Rearm&) = delete;

  private:
    DataViewWindow& window_;
    const char* timer_;
    std::function<void()> tick_;
};

// The live pollers' reads on the window's long-lived connection, with the
// short busy time-out while they run; the connection's standard wait after.
class PollReads {
  public:
    // Should be created inside the caller's try block: setting the time-out may throw, and the end
    // of that block restores the standard wait before any handler runs.
    explicit PollReads(SQLite::Database& db) : db_(db) {
        db_.setBusyTimeout(BackEndController::kPollBusyTimeoutMs);
    }
    ~PollReads() {
        // The restoring call can fail while another exception is already unwinding the stack, so
        // the failure is logged here and goes no further.
        try {
            db_.setBusyTimeout(vantorel::models::kBusyTimeoutMs);
        } catch (const std::exception& e) {
            console::aa_error(std::string("Could not restore the database's busy time-out: ") +
                              e.what());
        }
    }
    PollReads(const PollReads&) = delete;
    PollReads& operator=(const PollReads&) = delete;

  private:
    SQLite::Database& db_;
};

}  // namespace

// Chooses which attribute goes on which axis. Plot mode 1 is tested first and puts time on x for
// any key, even a width. In other modes a key containing "width" takes the x axis with the
// diameter on y, and any other key takes y with the diameter on x.
LiveScatterAxes live_scatter_axes(const std::string& key, const std::string& label, int plot_mode,
                                  bool mesf) {
    LiveScatterAxes a;
    if (plot_mode == 1) {
        a = {"time", "Time (s)", key, label};
    } else if (contains(key, "width")) {
        a = {key, label, "pk_arbdia", "Diameter (nm)"};
    } else {
        a = {"pk_arbdia", "Diameter (nm)", key, label};
    }
    // Only the labels change for these units; the attribute names stay, so the plot routine is
    // told of the units separately through its own mesf argument.
    if (mesf) {
        a.x_label = vantorel::styles::erf_label(a.x_label);
        a.y_label = vantorel::styles::erf_label(a.y_label);
    }
    return a;
}

bool BackEndController::validate_int_x(const std::string& proposed) {
    // Empty text has to pass, or the user could not clear the entry before typing a new bound.
    // Other text passes only if the parser used by entry_value takes it, so what the entry accepts
    // also yields a value.
    if (proposed.empty()) return true;
    try {
        vantorel::pynum::parse_python_float(proposed);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// ---- the database tick -------------------------------------------------------------

void BackEndController::_check_db() {
    // Returning before the Rearm exists is what ends the chain of ticks; any return below this
    // point schedules the next one.
    if (controller._closing()) return;
    Rearm rearm(controller, DataViewWindow::kCheckDbTimer, [this] { _check_db(); });
    ++db_ticks;
    vantorel::VtDBController& db = controller.db_controller();
    std::optional<vantorel::models::Routine> routine;
    try {
        PollReads reads(db.session());
        routine = db.read_last_fill_routine();
    } catch (const std::exception& e) {
        // No answer is not "no fill today": the routine followed and the
        // live set stay as they are until a read succeeds.
        report_poll_read_failure(check_db_read_failing_, e);
        return;
    }
    // Cleared only after a successful read, so one outage is logged once and a later outage is
    // logged again.
    check_db_read_failing_ = false;
    // Without a routine both parts stay empty, which also keeps _update_active_stats_list idle,
    // since it needs an id.
    std::pair<std::optional<long long>, std::optional<bool>> state;
    if (routine) {
        // A missing end time and an empty one both mean that the routine is still running.
        const bool completed = routine->completed_at && !routine->completed_at->empty();
        state = {routine->id, completed};
        // These names refer to the state of the previous tick, so the comparisons below must come
        // before the assignment at the end of the method.
        const auto& [last_id, last_completed] = _last_fill_id_and_status;
        // Suppose the last state was routine 7, completed. Reading 8 as running clears the set
        // once; reading it as running again does nothing; reading it as completed calls skip_all
        // once, because the stored flag is true from then on. A routine first seen already
        // completed triggers neither branch, but its id is still recorded and its files can be
        // loaded.
        if (!completed && last_id != routine->id) {
            // A new fill has begun: a new live set, and its range may be set again.
            clear_data();
            int_range_updated_for_new_run = false;
        } else if (completed && last_id == routine->id && last_completed == false) {
            // The followed routine has just ended: what still waits is skipped.
            skip_all();
        }
    }
    _last_fill_id_and_status = state;
}

// ---- the live-set tick -----------------------------------------------------------------

void BackEndController::_update_active_stats_list() {
    if (controller._closing()) return;
    Rearm rearm(controller, DataViewWindow::kUpdateActiveStatsTimer,
                [this] { _update_active_stats_list(); });
    ++active_stats_ticks;
    // While the distribution is switched off or no routine is known, the tick does no database
    // work but is still re-armed, so switching on takes effect at the next tick.
    if (!real_time_csd_enabled || !_last_fill_id_and_status.first) return;
    vantorel::VtDBController& db = controller.db_controller();
    std::vector<long long> ids;
    try {
        PollReads reads(db.session());
        // The ignore list holds files that could not be loaded and those dropped by clear_data.
        // Filtering here keeps a reset in mid-run from bringing the old files back.
        const std::set<long long> ignored(stats_ids_ignore_list.begin(),
                                          stats_ids_ignore_list.end());
        for (const std::int64_t id :
             db.get_stats_files_ids_from_routine(*_last_fill_id_and_status.first))
            if (!ignored.count(id)) ids.push_back(id);
    } catch (const std::exception& e) {
        report_poll_read_failure(stats_ids_read_failing_, e);
        return;
    }
    // Reset before the loading step, because load_new_stats_files reports through the same flag
    // and may set it again.
    stats_ids_read_failing_ = false;
    // Only when something is new and nothing has gone.
    const std::set<long long> now(ids.begin(), ids.end());
    // std::includes needs sorted ranges, which the sets provide. With 4 and 5 known, reading 4, 5,
    // 6 goes on; reading 4, 5 stops on the size test, and reading 5, 6, 7 stops because 4 is gone.
    const std::set<long long> before(last_stats_ids.begin(), last_stats_ids.end());
    if (now.size() <= before.size() ||
        !std::includes(now.begin(), now.end(), before.begin(), before.end()))
        return;
    std::vector<long long> added;
    for (const long long id : ids)
        if (!before.count(id)) added.push_back(id);
    // The result holds the ids that were dealt with, failed files among them. It is empty only if
    // the database gave no answer for the first id, and then nothing below may change.
    const std::vector<long long> handled = load_new_stats_files(added);
    if (handled.empty()) return;
    // Ids whose file did not load are on the ignore list now; those not
    // reached are tried again at the next tick.
    const std::set<long long> ignored(stats_ids_ignore_list.begin(), stats_ids_ignore_list.end());
    const std::set<long long> done(handled.begin(), handled.end());
    // Suppose 4 was known and 5, 6, 7 are new; 5 loads, 6 fails and the database stops answering
    // at 7. The list becomes 4, 5. At the next tick 6 is filtered out as ignored and 7 counts as
    // new again.
    last_stats_ids.clear();
    for (const long long id : ids)
        if ((before.count(id) || done.count(id)) && !ignored.count(id))
            last_stats_ids.push_back(id);

    // Done once per run, so a range the user applies later is not overwritten by each new file.
    // The mold's limits are used only if both are present.
    if (!int_range_updated_for_new_run) {
        if (current_mold_data && current_mold_data->plot_xlim_min &&
            current_mold_data->plot_xlim_max) {
            const double lo = *current_mold_data->plot_xlim_min;
            const double hi = *current_mold_data->plot_xlim_max;
            view.update_int_range_for_new_run(lo, hi);
            int_x_range = std::make_pair(lo, hi);
            int_range_updated_for_new_run = true;
        } else {
            // With no range given, the plot routine returns the one it used, and the code after
            // the redraw shows that in the entries. int_x_range itself stays empty, so later
            // redraws pass no range either.
            int_x_range.reset();
        }
    }
    if (!active_stats_list.empty()) {
        long long events = 0;
        for (const DataPtr& d : active_stats_list)
            if (d->find(keys::npeaks)) events += d->integer(keys::npeaks);
        console::aa(fmt::format("Live Results: {} statistics files, {} events",
                                active_stats_list.size(), events));
        // Must come before the redraw, because live_fl_filters takes its minima from these
        // entries.
        controller.update_flx_threshold_entries(active_stats_single, active_stats_list);
        // The task runs later from the queue, when the button may already be destroyed. A QPointer
        // turns null in that case, and the task tests it.
        QPointer<QPushButton> combine = view.live_nb_frame_view->combine_live_csd_data_button;
        controller.task_queue().put([combine] {
            if (combine) combine->setEnabled(true);
        });
        // Newly loaded records may lack the default filters, so these are added and applied before
        // anything is drawn from the records.
        sync_peak_filters_applied_to_loaded_data();
        const auto used = update_live_csd_plot();
        if (!int_range_updated_for_new_run && used) {
            view.update_int_range_for_new_run(used->first, used->second);
            int_range_updated_for_new_run = true;
        }
    }
    update_live_parametric_plots(true);
}

// Logs only the first failure of an unbroken series, as the pollers would otherwise repeat the
// message at each tick. The caller owns the flag and clears it after a successful read.
void BackEndController::report_poll_read_failure(bool& failing, const std::exception& e) {
    if (!failing)
        console::aa_error(
            fmt::format("The live run could not be read from the database: {}", e.what()));
    failing = true;
}

// Works through the ids in order and returns those that need no second attempt, whether they
// loaded or were put aside. Ids after a database failure are left out, which is how the caller
// knows to offer them again.
std::vector<long long> BackEndController::load_new_stats_files(const std::vector<long long>& ids) {
    vantorel::VtDBController& db = controller.db_controller();
    // Read once before the loop, so the files of one batch share the same matrix. Without a spill
    // matrix controller the identity matrix is used.
    const vantorel::Matrix3 s_matrix =
        controller.spill_matrix_controller()
            ? controller.spill_matrix_controller()->back_end_stored_s_matrix
            : vantorel::Matrix3::Identity();
    std::vector<long long> handled;
    for (const long long id : ids) {
        std::string path;
        // SQLite::Exception derives from std::exception, so its handler has to stand first. In the
        // other order a briefly locked database would put a good file on the ignore list for good.
        // The short time-out covers only this look-up and is restored before the file is loaded.
        try {
            PollReads reads(db.session());
            path = db.get_stats_name_from_id(id);
        } catch (const SQLite::Exception& e) {
            // The database did not answer: this id and the rest wait.
            report_poll_read_failure(stats_ids_read_failing_, e);
            break;
        } catch (const std::exception& e) {
            // No row of that id (any more): put aside.
            console::aa_error(
                fmt::format("Could not load the statistics file of id {}: {}", id, e.what()));
            stats_ids_ignore_list.push_back(id);
            handled.push_back(id);
            continue;
        }
        // Recorded before the load is tried, so a file that fails counts as handled too.
        handled.push_back(id);
        try {
            vantorel::VantorelData::Args a;
            a.fname = path;
            a.ftype = vantorel::util_file_io::get_file_type(path).value_or("stats");
            a.mold = &controller.moldCalTable();
            a.mode = vantorel::LoadMode::load;
            DataPtr record = vantorel::VantorelData::create(a);
            // Set before the record joins the live set, so the set holds no record without the
            // matrix.
            record->set_new_fl_s_matrix(s_matrix);
            // The mold data comes from the first file of a live set and serves the whole set. It
            // is looked up again once the list has been emptied.
            const bool first = active_stats_list.empty();
            active_stats_list.push_back(record);
            active_stats_single = record;
            if (first)
                current_mold_data = controller.moldCalTable().get_mold_cal(
                    text_of(*record, keys::moldID), int_or_text(*record, keys::hardware_version),
                    int_or_text(*record, keys::cartridge_box_date));
        } catch (const std::exception& e) {
            // Put aside: never tried again for this back end.
            console::aa_error(
                fmt::format("Could not load the statistics file of id {}: {}", id, e.what()));
            stats_ids_ignore_list.push_back(id);
        }
    }
    return handled;
}

// ---- Reset --------------------------------------------------------------------------------

void BackEndController::clear_live_figure(QPointer<FigureWindow>& figure, const char* failure) {
    // A visible window is emptied and kept for the next run. A hidden or closed one is forgotten,
    // so the next redraw is given no old window. The pointer is taken by reference, because this
    // method may null it.
    if (figure && figure->isVisible()) {
        try {
            figure->clear();
            figure->draw();
        } catch (const std::exception&) {
            console::print(failure);
            figure = nullptr;
        }
    } else {
        figure = nullptr;
    }
}

void BackEndController::clear_data() {
    // The ids move to the ignore list before last_stats_ids is emptied; otherwise the next tick
    // would see the same files as new and load them again. After a reset with 4 and 5 loaded, only
    // 6 and later files come in.
    stats_ids_ignore_list.insert(stats_ids_ignore_list.end(), last_stats_ids.begin(),
                                 last_stats_ids.end());
    last_stats_ids.clear();
    active_stats_list.clear();
    active_stats_single = nullptr;
    current_mold_data.reset();
    view.live_nb_frame_view->combine_live_csd_data_button->setEnabled(false);
    if (fig) clear_live_figure(fig, "AA: Trying to clear data, figure not found.");
    // Dropped even if the window stays, so that no later redraw is handed a panel from before the
    // clearing.
    ax = nullptr;
    if (fig_live_par)
        clear_live_figure(fig_live_par,
                          "AA: Trying to clear data, live parametric plot figure not found.");
    ax_live_par.clear();
    live_parametric_qlines_list.clear();
}

// ---- filters --------------------------------------------------------------------------------

void BackEndController::sync_peak_filters_applied_to_loaded_data() {
    if (active_stats_list.empty()) return;
    // Without mold data an empty mold record is passed, so the controller still decides which
    // defaults apply.
    const vantorel::FilterList defaults = controller.get_default_filters_from_mold_cal_data(
        current_mold_data.value_or(vantorel::SiMold{}));
    for (const DataPtr& d : active_stats_list) {
        const vantorel::FilterList* held = d->filters();
        for (const vantorel::PeakFilter& f : defaults) {
            // Skipping filters the record already holds makes the method repeatable: it runs after
            // each batch over the whole set, and older records would otherwise gather duplicates.
            if (held && std::find(held->begin(), held->end(), f) != held->end()) continue;
            d->add_peak_filter(f, false);
            // Fetched again after each addition, because the pointer may have been null, or the
            // list may have changed, when the filter was added.
            held = d->filters();
        }
        // Called once per record after all additions, and also when nothing was added.
        d->apply_peak_filters();
    }
}

// ---- the live size distribution -------------------------------------------------------------

std::array<std::optional<vantorel::plot_routines::TempFilter>, 3>
BackEndController::live_fl_filters() {
    // All three filters stay empty if the controller gives no thresholds. Otherwise each carries
    // its own channel's minimum and the same fixed 1000000: minima of 50, 80 and 100 give fl2_size
    // the pair 80 and 1000000.
    std::array<std::optional<vantorel::plot_routines::TempFilter>, 3> filters;
    if (const auto th = controller.get_fl_min_thresholds_from_entries()) {
        static constexpr std::array<const char*, 3> attrs = {"fl1_size", "fl2_size", "fl3_size"};
        for (std::size_t i = 0; i < 3; ++i)
            filters[i] = vantorel::plot_routines::TempFilter{attrs[i], (*th)[i], 1000000.0};
    }
    return filters;
}

// Redraws from the whole live set with options read afresh from the view, so callers need only
// change a control or flag first. Returns the integration range in use, which most callers write
// back to the entries, or nothing if no plot was made.
std::optional<std::pair<double, double>> BackEndController::update_live_csd_plot() {
    if (active_stats_list.empty()) return std::nullopt;
    const AAEngineNBFrameLiveView& live = *view.live_nb_frame_view;
    vantorel::plot_routines::LiveCsdArgs a;
    a.x_attr = "pk_arbdia";
    a.x_label = "Diameter (nm)";
    a.fl_filter_pars = live_fl_filters();
    // The window pointer is null once the user has closed the window, and the axis is passed on
    // only while the window exists, since it belongs to that window.
    a.fig = fig.data();
    a.ax = fig ? ax : nullptr;
    a.logy = log_y;
    a.int_xrange = int_x_range;
    a.show_history = show_history;
    a.show_auto_lod = view.live_nb_frame_r_and_d->show_auto_lod_on_plots_boolVar();
    // The stop point compares every result that integrates.
    if (stop_point_controller_)
        a.comparison_callback = [sp = stop_point_controller_.get()](
                                    double integral, const vantorel::vt_hist::ErrPair& err,
                                    std::optional<long long> n) {
            // The lambda keeps a plain pointer, so the stop point controller has to live for as
            // long as the plot routine may call it.
            sp->compare_stop_point_callback(integral, err, n);
        };
    if (current_mold_data) {
        vantorel::plot_routines::LiveMoldData m;
        m.plot_xlim_min = current_mold_data->plot_xlim_min;
        m.plot_xlim_max = current_mold_data->plot_xlim_max;
        m.plot_xticks = current_mold_data->plot_xticks;
        a.mold_data = m;
    }
    a.fl = {live.show_fl1_check_var(), live.show_fl2_check_var(), live.show_fl3_check_var()};
    a.mesf = controller.mesf_units_var;
    const SpillMatrixController* sm = controller.spill_matrix_controller();
    a.apply_fl_compensation = sm && sm->show_compensated_data_bool_var.get();
    const auto res = vantorel::plot_routines::plot_live_diff_csd(active_stats_list, a);
    // Counts attempts, including those that give no plot. After such an attempt the stored window
    // and axis stay as they were.
    ++live_csd_redraws;
    if (!res) return std::nullopt;
    fig = res->fig;
    ax = res->ax;
    return res->int_xrange;
}

// ---- the live scatter -----------------------------------------------------------------------

namespace {

// The live scatter drawn by the plot controller's live panels: into the
// window and panels of the previous call (updated in place while the panels
// stay the same), or, after a change of scatter type, in a new window where
// the old one was.
struct LiveScatterRequest {
    std::string key, label, title;
    int plot_mode = 0;
    bool mesf = false, auto_lod = false, compensation = false, log_x = false, log_y = false;
    bool show_history = false, hold_limits = false;
    // Thresholds and channels are filled in only for keys containing "flx"; for other keys they
    // keep these defaults.
    std::optional<pr::FlxThresholds> thresholds;
    std::array<bool, 3> channels{};
    // Not owned. Null means that nothing can be drawn, and draw_live_scatter returns an empty
    // result.
    PlotController* plots = nullptr;
};

// Holds plain pointers without ownership; the caller stores them at once in its own members.
struct LiveScatterDrawn {
    FigureWindow* figure = nullptr;
    std::vector<QCPAxisRect*> axes;
    std::vector<vantorel::custom_plotting::ThresholdToolPtr> tools;
};

LiveScatterDrawn draw_live_scatter(const vantorel::VantorelDataList& live_set,
                                   FigureWindow* old_figure,
                                   const std::vector<QCPAxisRect*>& old_axes,
                                   std::optional<QPoint> position, const LiveScatterRequest& r) {
    LiveScatterDrawn out;
    if (!r.plots) return out;
    // Another scatter type (a position is given, or the window shows another
    // type): the old window closes and the new one opens where it was.
    if (old_figure && (position || old_figure->title() != QString::fromStdString(r.title))) {
        // Reached without a position when only the title differs; the old window's place is then
        // read before it closes.
        if (!position && old_figure->isVisible()) position = old_figure->pos();
        pr::close_fig(old_figure);
        // Carries out pending deleteLater calls now instead of on return to the event loop, so a
        // window closed that way is gone before the new one opens. From here old_axes may point at
        // deleted panels, and clearing old_figure keeps them from being read.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        old_figure = nullptr;
    }
    live_scatter::LiveArgs a;
    a.data_list.assign(live_set.begin(), live_set.end());
    if (old_figure) {
        a.fig = old_figure;
        a.old_ax_list = std::vector<QPointer<QCPAxisRect>>(old_axes.begin(), old_axes.end());
    }
    if (position) a.fig_xy = std::make_pair(position->x(), position->y());
    a.bkdsubtract = false;
    a.show_history = r.show_history;
    a.hold_plot_limits = r.hold_limits;
    a.mesf = r.mesf;
    a.apply_fl_compensation = r.compensation;
    a.log_x = r.log_x;
    a.log_y = r.log_y;
    if (contains(r.key, "flx")) {
        // The thresholds are handed over only as a full set; if one of the three is missing, none
        // is passed.
        if (r.thresholds && (*r.thresholds)[0] && (*r.thresholds)[1] && (*r.thresholds)[2])
            a.all_fl_thresholds = std::array<double, 3>{*(*r.thresholds)[0], *(*r.thresholds)[1],
                                                        *(*r.thresholds)[2]};
        a.fl1 = r.channels[0];
        a.fl2 = r.channels[1];
        a.fl3 = r.channels[2];
    }
    live_scatter::LiveResult res;
    // This type has its own routine and gets no axes or title from here. Any other key, including
    // others with "flx" in them, goes through live_scatter_axes.
    if (r.key == "flx_fly") {
        res = r.plots->rt_plot_flx_fly_scatter(a);
    } else {
        const LiveScatterAxes axes = live_scatter_axes(r.key, r.label, r.plot_mode, r.mesf);
        a.x_attr = axes.x_attr;
        a.x_attr_label = axes.x_label;
        a.y_attr = axes.y_attr;
        a.y_attr_label = axes.y_label;
        a.fig_title = r.title;
        a.show_auto_lod = r.auto_lod;
        res = r.plots->rt_plot_scatter(a);
    }
    out.figure = res.figure.data();
    for (const auto& ax : res.axes)
        out.axes.push_back(ax.data());
    out.tools = res.tools;
    return out;
}

}  // namespace

void BackEndController::update_live_parametric_plots(bool hold_plot_limits,
                                                     bool type_selection_change) {
    const AAEngineNBFrameLiveView& live = *view.live_nb_frame_view;
    // Leaves an open window untouched when the scatter is switched off or the set is empty;
    // closing it is the task of show_live_par_checkbutton_callback.
    if (!live.show_live_parameter_bool() || active_stats_list.empty()) return;
    const int index = live.live_parameter_select_dropdown_box->currentIndex();
    // The index is -1 when nothing is selected. Only the list of keys is checked, so the lists of
    // names and units must have the same length and order.
    if (index < 0 || static_cast<std::size_t>(index) >= view.live_par_types.size()) return;
    const auto i = static_cast<std::size_t>(index);
    LiveScatterRequest r;
    r.key = view.live_par_types[i];
    const std::string& name = view.live_par_types_display_names[i];
    const std::string& unit = view.live_par_types_display_names_units[i];
    r.label = name + " " + unit;
    r.title = "Live Scatter: " + name;
    // The title is also how draw_live_scatter recognises the type of the open window. It has to
    // match the title the colocalization routine gives its window, or each redraw would close and
    // reopen it.
    if (r.key == "flx_fly") r.title = "Live Scatter: Colocalization";
    r.plot_mode = live.live_parameter_plot_mode_var();
    r.mesf = controller.mesf_units_var;
    r.auto_lod = view.live_nb_frame_r_and_d->show_auto_lod_on_plots_boolVar();
    const SpillMatrixController* sm = controller.spill_matrix_controller();
    r.compensation = sm && sm->show_compensated_data_bool_var.get();
    r.log_x = live.log_x_check_var();
    r.log_y = live.log_y_check_var();
    r.show_history = show_history;
    r.hold_limits = hold_plot_limits;
    r.plots = controller.plot_controller();
    if (contains(r.key, "flx")) {
        if (const auto th = controller.get_fl_min_thresholds_from_entries())
            r.thresholds = pr::FlxThresholds{(*th)[0], (*th)[1], (*th)[2]};
        r.channels = {live.show_fl1_check_var(), live.show_fl2_check_var(),
                      live.show_fl3_check_var()};
    }
    std::optional<QPoint> position;
    // A position tells draw_live_scatter to replace the window instead of updating it. Unticking
    // the second channel of a "flx" type changes the channels from true, true, true to true,
    // false, true, so a new window opens in the same place.
    if (fig_live_par && (type_selection_change || r.key != live_par_key_drawn_ ||
                         r.channels != live_par_channels_drawn_)) {
        if (fig_live_par->isVisible())
            position = fig_live_par->pos();
        else
            console::print("Could not get figure XY for live parameter plot.");
    }
    const LiveScatterDrawn drawn =
        draw_live_scatter(active_stats_list, fig_live_par.data(), ax_live_par, position, r);
    ++live_scatter_redraws;
    fig_live_par = drawn.figure;
    ax_live_par = drawn.axes;
    live_parametric_qlines_list = drawn.tools;
    // Kept for the comparison at the next call, so these are set only after the drawing is done.
    live_par_key_drawn_ = r.key;
    live_par_channels_drawn_ = r.channels;
}

// ---- controls -----------------------------------------------------------------------------

void BackEndController::real_time_csd_check_button_callback() {
    AAEngineNBFrameLiveView& live = *view.live_nb_frame_view;
    const bool on = live.show_live_size_distribution_bool();
    // Unlike clear_data, this leaves the ignore list alone. Since last_stats_ids is emptied,
    // switching on again loads the routine's files anew, except those already ignored.
    if (!on && real_time_csd_enabled) {
        if (fig) pr::close_fig(fig.data());
        fig = nullptr;
        ax = nullptr;
        active_stats_list.clear();
        active_stats_single = nullptr;
        last_stats_ids.clear();
        live.combine_live_csd_data_button->setEnabled(false);
        controller.reset_loaded_data();
        live.clear_data_button->setEnabled(false);
    } else if (on) {
        live.clear_data_button->setEnabled(true);
    }
    // Assigned last, because the test above compares the new state with the old one.
    real_time_csd_enabled = on;
}

void BackEndController::log_y_check_button_callback() {
    // Stored even when nothing is loaded, so the first plot of the next run follows the box.
    log_y = view.live_nb_frame_view->live_csd_log_y_bool();
    if (active_stats_list.empty()) return;
    if (const auto used = update_live_csd_plot())
        view.update_int_range_for_new_run(used->first, used->second);
}

void BackEndController::show_history_check_button_callback() {
    show_history = view.live_nb_frame_view->show_history_bool();
    if (active_stats_list.empty()) return;
    if (const auto used = update_live_csd_plot())
        view.update_int_range_for_new_run(used->first, used->second);
    update_live_parametric_plots();
}

void BackEndController::show_live_par_checkbutton_callback() {
    if (view.live_nb_frame_view->show_live_parameter_bool()) {
        update_live_parametric_plots();
        return;
    }
    // The window may already have been closed by the user, in which case the pointer is null and
    // only the leftover references are dropped.
    if (fig_live_par) pr::close_fig(fig_live_par.data());
    fig_live_par = nullptr;
    ax_live_par.clear();
    live_parametric_qlines_list.clear();
}

void BackEndController::live_parameter_select_dropdown_box_change_callback() {
    AAEngineNBFrameLiveView& live = *view.live_nb_frame_view;
    // The controls are set up for the new type first, because the redraw reads its options from
    // them.
    live.configure_for_live_parameter_selection(live.selected_live_parameter());
    update_live_parametric_plots(false, true);
}

void BackEndController::channel_select_checkbutton_callback() {
    // The distribution is redrawn in its window, while the scatter is opened anew, as the second
    // argument asks.
    update_live_csd_plot();
    update_live_parametric_plots(false, true);
}

void BackEndController::mesf_units_checkbutton_callback() {
    // The entries are updated before the plots, since both plots take their minima from them.
    controller.update_flx_threshold_entries(active_stats_single, active_stats_list);
    update_live_parametric_plots();
    update_live_csd_plot();
}

void BackEndController::threshold_mode_change_callback() {
    controller.threshold_mode_change_callback();
}

void BackEndController::apply_integration_range_button_callback() {
    // Both bounds are needed. 60 and 120 give that range; 60 and a blank entry remove the range,
    // and the plot routine is given none. The choice is kept even with no files loaded.
    if (int_x1_validation_value && int_x2_validation_value)
        int_x_range = std::make_pair(*int_x1_validation_value, *int_x2_validation_value);
    else
        int_x_range.reset();
    if (active_stats_list.empty()) return;
    if (const auto used = update_live_csd_plot())
        view.update_int_range_for_new_run(used->first, used->second);
}

void BackEndController::set_fl_thresholds_button_callback() {
    update_live_csd_plot();
    // The axis limits are held here, so the view the user has set stays while the thresholds
    // change.
    update_live_parametric_plots(true);
}

void BackEndController::show_auto_lod_checkbutton_callback() {
    update_live_csd_plot();
    update_live_parametric_plots(true);
}

void BackEndController::show_compensated_data_checkbutton_callback() {
    update_live_csd_plot();
    update_live_parametric_plots();
}

void BackEndController::combine_stats_button_callback() {
    // The combined file and its report go where the acquisition program keeps
    // its raw files now, read afresh from its settings record.
    controller.combine_stats_button_callback(active_stats_list,
                                             vantorel::util_file_io::get_rawdata_directory());
}

// ---- wiring -----------------------------------------------------------------------------------

void BackEndController::_config_live_ui() {
    AAEngineNBFrameLiveView* live = view.live_nb_frame_view;
    // The toggled signal also fires when code changes the box, so these callbacks follow each
    // change of state. The button is the connection's context, which removes the connection with
    // the button, but the callbacks hold this controller, so it must live as long as the button.
    auto on_toggle = [](QAbstractButton* b, std::function<void()> fn) {
        QObject::connect(b, &QAbstractButton::toggled, b,
                         [fn = std::move(fn)](bool) { run_guarded(fn); });
    };
    // The clicked signal does not fire when code merely sets a button's checked state, so setting
    // these controls from code causes no redraw.
    auto on_click = [](QAbstractButton* b, std::function<void()> fn) {
        QObject::connect(b, &QAbstractButton::clicked, b,
                         [fn = std::move(fn)] { run_guarded(fn); });
    };
    on_toggle(live->show_live_csd_checkbutton, [this] { real_time_csd_check_button_callback(); });
    on_toggle(live->live_csd_log_y_check, [this] { log_y_check_button_callback(); });
    on_toggle(live->live_global_options_frame->show_history_check,
              [this] { show_history_check_button_callback(); });
    on_toggle(live->show_live_parameter_checkbutton,
              [this] { show_live_par_checkbutton_callback(); });
    on_click(live->log_x_check, [this] { update_live_parametric_plots(); });
    on_click(live->log_y_check, [this] { update_live_parametric_plots(); });
    on_click(live->live_parameter_plot_mode_overlay_radio,
             [this] { update_live_parametric_plots(); });
    on_click(live->live_parameter_plot_mode_timeseries_radio,
             [this] { update_live_parametric_plots(); });
    for (QCheckBox* c :
         {live->channel_select_frame->show_fl1_check, live->channel_select_frame->show_fl2_check,
          live->channel_select_frame->show_fl3_check})
        on_click(c, [this] { channel_select_checkbutton_callback(); });
    on_click(live->clear_data_button, [this] { clear_data(); });
    on_click(live->combine_live_csd_data_button, [this] { combine_stats_button_callback(); });
    // Nothing is loaded yet. The live-set tick enables this button once files are in, and
    // clear_data disables it again.
    live->combine_live_csd_data_button->setEnabled(false);
    live->clear_data_button->setEnabled(real_time_csd_enabled);
    QComboBox* box = live->live_parameter_select_dropdown_box;
    // This signal comes only from a choice by the user, and also when the same item is chosen
    // again, which then reopens the scatter.
    QObject::connect(box, &QComboBox::textActivated, box, [this](const QString&) {
        run_guarded([this] { live_parameter_select_dropdown_box_change_callback(); });
    });

    IntegrationCanvas* range = view.live_nb_frame_measurements->integration_canvas;
    for (QLineEdit* e : {range->int_x1_entry, range->int_x2_entry})
        vantorel::view::set_key_validation(e, &BackEndController::validate_int_x);
    // Fires for typed text and for text set by code alike, so the stored bounds follow what the
    // entry shows. They take effect only when the apply button is pressed.
    QObject::connect(range->int_x1_entry, &QLineEdit::textChanged, range->int_x1_entry,
                     [this, e = range->int_x1_entry] { int_x1_validation_value = entry_value(e); });
    QObject::connect(range->int_x2_entry, &QLineEdit::textChanged, range->int_x2_entry,
                     [this, e = range->int_x2_entry] { int_x2_validation_value = entry_value(e); });
    QObject::connect(
        range->apply_int_range_button, &QPushButton::clicked, range->apply_int_range_button,
        [this] { run_guarded([this] { apply_integration_range_button_callback(); }); });

    // The button may be absent, so it is tested before it is connected.
    if (QPushButton* replot = view.live_nb_frame_thresholding->threshold_options_canvas
                                  ->threshold_entry_canvas->set_fl_thresholds_button)
        on_click(replot, [this] { set_fl_thresholds_button_callback(); });
    on_toggle(view.live_nb_frame_r_and_d->show_auto_lod_checkbutton,
              [this] { show_auto_lod_checkbutton_callback(); });

    auto* canvas = new StopPointCanvas(view.live_nb_frame_measurements->stop_point_canvas);
    // The controller takes the canvas by reference, so the canvas must outlive it. Until this line
    // has run, update_live_csd_plot finds no stop point controller and sets no comparison
    // callback.
    stop_point_controller_ = std::make_unique<StopPointController>(controller, *canvas);
}

}  // namespace derazid
