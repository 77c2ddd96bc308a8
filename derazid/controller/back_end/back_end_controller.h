// The controller of the live analysis back end: everything the back end does
// on its own. It talks to the acquisition program over the pipe, picks up the
// raw files that are flagged for processing in its folder and feeds them, one
// at a time, to statistics generation, and keeps the state of the live run.
//
// Four pollers, armed by the window's start_polling, each re-arm themselves
// 100 ms after the end of their tick (also when a tick fails: the failure is
// an "AA Error: " line and the poller goes on) and return at once, without
// re-arming, once the window is closing.
//
// Pipe (check_derazid_conn): one item per tick. Pairs (key, value):
//   ("update_path", folder)    the processing folder, then "AA: Received update_path"
//   ("set_fluor_mode", 1 / 0)  "AA: Received set_fluor_mode = <value>", then the mode
//   ("combine_stats", any)     "AA: Received combine_stats" (and, with a live set,
//                              "AA: combining <n> acquisitions"), then the combine flow
//   ("reload_mold_cal", None)  "AA: Received reload_mold_cal", then the reload
//   ("shut_down", None)        "AA: Received shut_down"; the engine end closed and
//                              forgotten; the window's close without a question
//   any other key              "AA: Could not handle the instruction key: <key>"
// A list that is no pair, or a key whose handling fails, replies "AA: Could not
// parse the tuple: <item>"; an item that is no list is only a console line; an
// item that is nothing is dropped. The end of the pipe (the acquisition program
// has gone) closes the back end like "shut_down", without a reply.
//
// Queue (_check_directory_for_processing): every tick lists the folder's raw
// files (by name, no subfolders) that are flagged ("user_marked_good_data"
// true) and pending ("autostatsgen_complete" false), shows their number, and
// when nothing runs and processing is not paused starts the first. A file is
// opened (read-only, under the raw-file lock) only when its size or time of
// change differs from its last read, it was pending, or it changed in the last
// two seconds; otherwise the last read's answer stands. The skip list only
// grows: files on it are never opened again. PAUSE stops a running generation
// and leaves its file pending; GO resumes; SKIP and skip_all put files on the
// skip list.
//
// Start-up: the folder is the acquisition program's "currentPath". Flagged
// files already pending, and files left marked in progress (-1) by a back end
// that did not end, are offered with "Process existing files?": Yes marks the
// latter pending again and processes all of them; No skips them for the life
// of this back end.
//
// Everything here runs on the GUI thread.
#pragma once

#include "derazid/controller/analysis_host.h"
#include "vantorel/csd_builder.h"
#include "vantorel/data.h"
#include "vantorel/mold_id.h"
#include "vantorel/pipe_end.h"
#include "vantorel/task_queue.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <memory>

#include <ctime>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

class QCPAxisRect;

namespace vantorel::gui {
class FigureWindow;
}
namespace vantorel::custom_plotting {
class ThresholdLines;
}

namespace derazid {

class DataViewWindow;
class BackEndView;
class StopPointController;

// The axes of a live scatter of one parameter (not "flx_fly"): plot mode 0
// overlay, 1 time series; with ERF units the labels' volt unit token reads
// ERF (vantorel::styles::erf_label).
struct LiveScatterAxes {
    std::string x_attr, x_label, y_attr, y_label;
};
LiveScatterAxes live_scatter_axes(const std::string& key, const std::string& label, int plot_mode,
                                  bool mesf);

class BackEndController : public BackEndHost {
  public:
    static constexpr int kPollMs = 100;
    // The live pollers' database reads wait at most this long for a lock held
    // by another program, then give up until their next tick, so the GUI
    // thread is never held for the connection's standard wait.
    static constexpr int kPollBusyTimeoutMs = 50;
    static constexpr int DEFAULT_X1 = 250;
    static constexpr int DEFAULT_X2 = 1000;
    static constexpr const char* kProcessExistingTitle = "Process existing files?";
    static constexpr const char* kProcessExistingMessage =
        "There are existing flagged files ready for processing. Do you want to process them now?";
    // A file changed this recently is read again even when its size and time
    // look the same (the file system's clock may not tell two writes apart).
    static constexpr int kRecentChangeSeconds = 2;

    BackEndController(DataViewWindow& controller, QWidget* root, BackEndView& view,
                      vantorel::TaskQueue& stats_gen_queue);
    ~BackEndController() override;
    BackEndController(const BackEndController&) = delete;
    BackEndController& operator=(const BackEndController&) = delete;

    DataViewWindow& controller;
    QPointer<QWidget> root;
    BackEndView& view;
    // Kept, never read.
    vantorel::TaskQueue& stats_gen_queue;

    // ---- the processing queue ---------------------------------------------
    std::string current_processing_path;
    // The candidates of the last scan, in scan order.
    std::vector<std::string> files_to_be_processed;
    // The raw file last handed to statistics generation.
    std::optional<std::string> file_being_processed;
    bool pause_flag = false;

    // ---- the live run -------------------------------------------------------
    std::pair<std::optional<long long>, std::optional<bool>> _last_fill_id_and_status;
    std::vector<long long> last_stats_ids;
    std::vector<long long> stats_ids_ignore_list;
    vantorel::VantorelDataList active_stats_list;
    vantorel::DataPtr active_stats_single;
    std::optional<vantorel::SiMold> current_mold_data;
    bool real_time_csd_enabled = true;
    bool log_y = false;
    bool show_history = false;
    std::optional<std::pair<double, double>> int_x_range;
    std::optional<double> int_x1_validation_value = DEFAULT_X1;
    std::optional<double> int_x2_validation_value = DEFAULT_X2;
    bool int_range_updated_for_new_run = false;

    // ---- pollers ------------------------------------------------------------------
    void _check_directory_for_processing();
    void _update_active_stats_list();
    void _check_db();
    void check_derazid_conn();

    // ---- the pipe ---------------------------------------------------------------
    void parse_conn_item(const vantorel::PipeEnd::Message& conn_item);
    // One text line on the engine end (and the console).
    void send_message_to_acquire_via_pipe(const std::string& str_msg);
    // The folder when it exists (canonical, links resolved); else unchanged
    // with an "AA Error: " line.
    void update_current_processing_path(const std::string& new_path);

    // ---- the queue --------------------------------------------------------------
    // The flagged, pending raw files of the processing folder, in name order.
    std::vector<std::string> _scan_for_raw_files();
    void pause();
    void go();
    void skip();
    // Every candidate of the last scan and a running generation's file onto
    // the skip list; the generation is stopped.
    void skip_all();

    // ---- the live set and its plots -----------------------------------------------
    // Empties the live set ("Reset"): its ids go onto the ignore list, the
    // plots are cleared; the integration range stays.
    void clear_data();
    // Every member gets the mold's default filters it lacks; then all of its
    // filters are applied again.
    void sync_peak_filters_applied_to_loaded_data();
    // Redraws "Live Results"; the integration range it used, nothing for an
    // empty live set.
    std::optional<std::pair<double, double>> update_live_csd_plot();
    void update_live_parametric_plots(bool hold_plot_limits = false,
                                      bool type_selection_change = false);
    // Removes the first live member whose statsfname is `fname` (its id stays
    // among those loaded, so it does not come back); the newest member is
    // then the last one left. Console lines before and after; false when no
    // member bears the name.
    bool remove_file_from_active_stats_list(const std::string& fname);
    // The component CSD of the live set (overlay mode), each curve offering
    // its removal on a right click.
    void component_view_button_callback();
    // The stop point of the Quantification page.
    StopPointController* stop_point() const { return stop_point_controller_.get(); }

    // ---- controls of the live pages ----------------------------------------------
    void real_time_csd_check_button_callback();
    void log_y_check_button_callback();
    void show_history_check_button_callback();
    void show_live_par_checkbutton_callback();
    void live_parameter_select_dropdown_box_change_callback();
    void channel_select_checkbutton_callback();
    void mesf_units_checkbutton_callback();
    void threshold_mode_change_callback();
    void apply_integration_range_button_callback();
    void set_fl_thresholds_button_callback();
    void show_auto_lod_checkbutton_callback();
    void show_compensated_data_checkbutton_callback();
    // The window's combine dialog for the live set, saving into the
    // acquisition program's current data folder ("currentPath"); an open
    // dialog is only raised.
    void combine_stats_button_callback();
    // Key validation of the range entries: empty or a number.
    static bool validate_int_x(const std::string& proposed);

    // ---- the live plots' windows ------------------------------------------------
    QPointer<vantorel::gui::FigureWindow> fig;
    QCPAxisRect* ax = nullptr;
    QPointer<vantorel::gui::FigureWindow> fig_live_par;
    std::vector<QCPAxisRect*> ax_live_par;
    std::vector<std::shared_ptr<vantorel::custom_plotting::ThresholdLines>>
        live_parametric_qlines_list;
    // Redraws of each plot so far (tests).
    int live_csd_redraws = 0, live_scatter_redraws = 0;

    // ---- BackEndHost ----------------------------------------------------------------
    void add_to_exception_list(const std::string& raw_path) override;
    std::recursive_mutex& raw_file_lock() override { return raw_file_lock_; }
    const std::vector<std::string>& exception_list() const { return _exception_list; }
    bool on_exception_list(const std::string& raw_path) const;

    // Ticks of each poller so far, and files opened by scans (tests).
    int directory_ticks = 0, active_stats_ticks = 0, db_ticks = 0, conn_ticks = 0;
    long long scan_opens = 0;

  private:
    // What a read of a raw file's two attributes said.
    enum class FileState { unread, not_raw, not_flagged, pending, in_work, done };
    struct ScanEntry {
        std::string name;
        FileState state = FileState::unread;
        long long size = -1;
        std::timespec mtime{};
    };
    struct ScanResult {
        std::vector<std::string> candidates;
        // Flagged files marked in progress (-1).
        std::vector<std::string> in_work;
    };

    ScanResult scan(bool report_in_work);
    FileState read_file_state(const std::string& path);
    void startup_scan_and_question();
    void _config_ui();
    void _config_live_ui();
    // The live set grows by the statistics files of these ids, in order; a
    // file that does not load is put aside. Returns the ids dealt with: all
    // of them, unless the database stopped answering (the rest wait for the
    // next tick).
    std::vector<long long> load_new_stats_files(const std::vector<long long>& ids);
    // A failed database read of a live poller: one "AA Error: " line per
    // streak of failures (`failing` is the poller's own flag).
    static void report_poll_read_failure(bool& failing, const std::exception& e);
    // Either plot's figure cleared while its window is open, else forgotten.
    void clear_live_figure(QPointer<vantorel::gui::FigureWindow>& figure, const char* failure);
    std::array<std::optional<vantorel::plot_routines::TempFilter>, 3> live_fl_filters();
    void start_next_file();
    // "autostatsgen_complete" := false under the raw-file lock, unless the
    // file is marked done; a failure is an "AA Error: " line.
    void mark_pending(const std::string& path, bool unless_done);
    // Stops a running generation; `on_stopped` runs once its thread has ended.
    void stop_generation(std::function<void()> on_stopped = {});
    bool generation_running() const;
    // The engine end closed and forgotten, then the window's close without a
    // question.
    void shut_down();

    std::unique_ptr<StopPointController> stop_point_controller_;
    // Whether each live poller's last database read failed.
    bool check_db_read_failing_ = false, stats_ids_read_failing_ = false;
    // The parameter and channels of the scatter last drawn.
    std::string live_par_key_drawn_;
    std::array<bool, 3> live_par_channels_drawn_{};
    std::recursive_mutex raw_file_lock_;
    std::vector<std::string> _exception_list;
    std::unordered_set<std::string> exception_set_;
    // The folder's .h5 files in name order with what their last read said;
    // listed again when the folder's own time changes.
    std::vector<ScanEntry> scan_cache_;
    std::string scan_cache_folder_;
    std::timespec scan_listing_mtime_{};
    bool scan_listing_valid_ = false;
};

}  // namespace derazid
