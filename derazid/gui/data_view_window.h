// The analysis window: the main window controller of the analysis program,
// stand-alone (the program Derazid, with the main view) or as the live
// analysis back end that the acquisition program runs as its child process
// (back-end mode, with the back-end view and controller).
//
// One instance per process. It owns the root window, the task queue and its
// pump, the named timers, the signal-processing lock, the settings record
// DVLog.pkl, the mold calibration table, the loaded records and the active
// record, and every controller of the window; it implements the narrow ports
// the Qt-free controllers call (database host, mold calibration, save
// settings, data store, user name) and hands itself to each view and
// controller as their controller.
//
// Start-up runs in the constructor, in this order: mode, hardware version
// and the hidden root; the main database (no schema migration in back-end
// mode); the sign-in service; GMP mode (audit database; the level given or
// from the user's groups) and, stand-alone above level 0, the login; the
// fluorescence channels; the pipe ends ("Pipe is set up." on the engine end);
// the banner; version, title and icon; Ctrl+R and Ctrl+F for the whole
// application; the reference tree and the required files; queues and the
// lock; the mold calibration table; the loaded records; the settings record;
// the dialog controllers; the view (main view, or back-end view and
// controller); statistics saving; the filter tables; statistics generation;
// the second set-up phase of the pages; the data folder; polling; and,
// stand-alone, the update service with its silent check below level 2.
// A refused login or a missing critical reference file ends the start early:
// the root is gone, start_mainloop returns at once and exit_status() is 1.
//
// Everything here runs on the GUI thread, except task_queue().put and the
// ports that say otherwise.
#pragma once

#include "derazid/command_line.h"
#include "derazid/controller/analysis_host.h"
#include "derazid/controller/custom_CSD_controller.h"
#include "derazid/controller/export_flow.h"
#include "derazid/model/stats_generation_parameters.h"
#include "vantorel/controller/update_check_controller.h"
#include "vantorel/controller/vt_db_controller.h"
#include "vantorel/controller/win_auth_controller.h"
#include "vantorel/csd_options.h"
#include "vantorel/data.h"
#include "vantorel/data_export_report.h"
#include "vantorel/gui/main_window_base.h"
#include "vantorel/mold_id.h"
#include "vantorel/pipe_end.h"
#include "vantorel/site_settings.h"
#include "vantorel/util_file_io.h"

#include <QElapsedTimer>
#include <QPointer>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QDialog;
class QShortcut;
class QString;
namespace vantorel::gui {
class CSDContextMenu;
}
namespace vantorel::custom_plotting {
class PeakDisplay;
}

namespace derazid {

class View;
class BackEndView;
class BackEndController;
class FileProcessingController;
class StatsGenerationController;
class StatsSavingController;
class ExportIntegrationRangesController;
class ExportPopupController;
class ExportPeakDataController;
class ExportFCSController;
class RunReportController;
class AuditReportController;
class ExportForOVDBController;
class SubtractCsdsController;
class QtAnalysisPrompts;
class SpeedTest;
class SaveStatsFileDialogFrame;
class SpillMatrixController;
class MoldRefineStatesController;
class ThresholdOptionsCanvas;
class PlotController;
class PeakFiltersController;
class CsdOptionsPopup;
class CsdOptionsFrame;
struct CsdPlotOptions;

// The seven start values; each left empty is taken from the command line or
// its default.
struct DataViewerArgs {
    std::optional<bool> b;
    std::optional<int> h;
    std::optional<int> gmp_level;
    std::optional<int> c;
    // The acquisition program's end (kept, never used) and the back end's end.
    std::optional<vantorel::PipeEnd> acquire_conn;
    std::optional<vantorel::PipeEnd> derazid_conn;
    std::optional<std::pair<int, int>> corner_xy;
};

// What the window works with besides its start values; empty members take the
// system's.
struct DataViewServices {
    // The switches of the program (what Qt left of its arguments).
    CommandLine command_line;
    // Default: the site settings file.
    std::optional<vantorel::SiteSettings> site_settings;
    // Default: credential popups on the root, PAM, the group database.
    std::optional<vantorel::WinAuthServices> auth;
    // Default: from the site settings.
    std::optional<vantorel::UpdateSettings> update_settings;
    std::shared_ptr<const vantorel::InstallerVerifier> update_verifier;
};

class DataViewWindow : public vantorel::gui::MainWindowBase,
                       public vantorel::DbHost,
                       public vantorel::WinAuthHostWindow,
                       public MoldCalibration,
                       public SaveSettings,
                       public DataStore,
                       public WinAuthHost {
  public:
    static constexpr int kStatusOk = 0;
    static constexpr int kStatusEarlyEnd = 1;
    // How long a close waits for a running save before the program ends.
    static constexpr int kCloseWaitLimitMs = 30000;
    static constexpr const char* kCloseWaitTimer = "close_wait";
    // Timers of the back-end pollers.
    static constexpr const char* kCheckDirectoryTimer = "check_directory_for_processing";
    static constexpr const char* kUpdateActiveStatsTimer = "update_active_stats_list";
    static constexpr const char* kCheckDbTimer = "check_db";
    static constexpr const char* kCheckConnTimer = "check_derazid_conn";
    static constexpr int kPathDisplayWidth = 56;
    // The delay of the updates after a selection in either list.
    static constexpr int kSelectionDelayMs = 300;

    explicit DataViewWindow(DataViewerArgs args = {}, DataViewServices services = {});
    ~DataViewWindow() override;

    // ---- the start -----------------------------------------------------------
    // False after an early end (login refused, critical reference file
    // missing): the root is gone.
    bool started() const { return started_; }
    int exit_status() const { return exit_status_; }

    // ---- state -----------------------------------------------------------------
    bool run_back_end() const override { return run_back_end_; }
    int hardware_version() const { return hardware_version_; }
    int gmp_level() const override { return gmp_level_; }
    const std::array<bool, 3>& fluor_config() const { return fluor_config_; }
    const std::string& software_version() const { return software_version_; }
    const std::string& window_title() const { return window_title_; }
    const std::string& corner_icon() const { return corner_icon_; }
    const vantorel::SiteSettings& site_settings() const { return site_settings_; }

    // The back end's end of the pipe (nothing once it is closed) and the
    // acquisition program's end (kept, never used).
    vantorel::PipeEnd* derazid_conn();
    vantorel::PipeEnd* acquire_conn();
    // Closes the back end's end and forgets it.
    void close_derazid_conn();

    // Held by statistics generation while it conditions traces and searches
    // events; the GUI thread only ever tries it.
    std::recursive_mutex& signal_processing_lock() { return signal_processing_lock_; }
    // Held by every open of a raw file that a run may open too: the run's
    // reads and marks, and the window's own reads. The library refuses to
    // open a file for writing while it is open read-only elsewhere in the
    // process. Taken after the signal-processing lock when both are held,
    // never before it. The back end's lock when there is one.
    std::recursive_mutex& raw_file_lock();
    // The queue handed to the views and controllers that take one; nothing is
    // put on it.
    vantorel::TaskQueue& data_queue() { return data_queue_; }
    // One queue for both bases.
    vantorel::TaskQueue& task_queue() { return MainWindowBase::task_queue(); }

    // The current data folder (empty until the start sets it).
    const std::string& path() const { return path_; }
    // Stores the folder, shows it shortened in the file list's path label and
    // refreshes the file list; a failure of the last two is ignored.
    void set_path(const std::string& folder);
    // The text the path label shows.
    const std::string& path_display() const { return path_display_; }

    const vantorel::VantorelDataList& loaded_data_list() const { return loaded_data_list_; }
    vantorel::VantorelDataList& loaded_data_list() { return loaded_data_list_; }
    // A loaded record, a previewed one, or nothing.
    const vantorel::DataPtr& active_data() const { return active_data_; }
    void set_active_data(vantorel::DataPtr record) { active_data_ = std::move(record); }

    // Number (0) or volume (1) normalisation of CSD integrals and fits.
    int v_norm = 0;
    // Brightness in equivalent-fluorophore units.
    bool mesf_units_var = false;
    // Fluorescence threshold mode: 0 auto, 1 data-file values, 2 custom.
    int threshold_mode_var = 0;

    StatsGenerationParameters& stats_generation_parameters() {
        return stats_generation_parameters_;
    }
    StatsGenerationParameters& stats_generation_parameters_fluor() {
        return stats_generation_parameters_fluor_;
    }
    // Options of plotted CSDs, and of the run report of a combined file.
    CustomCSDParameters& custom_CSD_parameters() { return custom_CSD_parameters_; }
    CustomCSDParameters& export_custom_CSD_parameters() { return export_custom_CSD_parameters_; }

    // ---- views and controllers (nothing before they are built) --------------
    View* view() const { return view_.get(); }
    BackEndView* back_end_view() const { return back_end_view_.get(); }
    // The view of the mode, as the controllers see it.
    AnalysisView& analysis_view();
    BackEndController* back_end_controller() const { return back_end_controller_.get(); }
    vantorel::VtDBController& db_controller() override { return *db_controller_; }
    vantorel::WinAuthController* win_auth_controller() const { return win_auth_controller_.get(); }
    FileProcessingController* file_processing_controller() const {
        return file_processing_controller_.get();
    }
    StatsSavingController* stats_saving_controller() const {
        return stats_saving_controller_.get();
    }
    StatsGenerationController* stats_generation_controller() const {
        return stats_generation_controller_.get();
    }
    vantorel::UpdateCheckController* update_controller() const { return update_controller_.get(); }
    ExportIntegrationRangesController* export_integration_range_controller() const {
        return export_integration_range_controller_.get();
    }
    ExportPopupController* export_popup_controller() const {
        return export_popup_controller_.get();
    }
    ExportPeakDataController* export_peak_data_controller() const {
        return export_peak_data_controller_.get();
    }
    ExportFCSController* export_fcs_controller() const { return export_fcs_controller_.get(); }
    RunReportController* run_report_controller() const { return run_report_controller_.get(); }
    AuditReportController* audit_report_controller() const {
        return audit_report_controller_.get();
    }
    ExportForOVDBController* export_for_ov_db_controller() const {
        return export_for_ov_db_controller_.get();
    }
    SubtractCsdsController* subtract_csds_controller() const {
        return subtract_csds_controller_.get();
    }
    AnalysisPrompts& analysis_prompts();
    SpillMatrixController* spill_matrix_controller() const {
        return spill_matrix_controller_.get();
    }

    // ---- exports ---------------------------------------------------------------
    // The flow every export runs through: this window's records, the export
    // scope, its folder and level, the prompts service, the sign-in service's
    // signature, the audit database, the site settings, the view's progress.
    ExportFlow& export_flow();
    // "Data to Export:" of the Data Output page: 0 every loaded record, 1 the
    // active record alone. The page installs where it is read from; until
    // then every loaded record.
    int export_scope() const;
    void set_export_scope_source(std::function<int()> source);
    // The view's fluorescence mode (the run report shows its fluorescence
    // options in it).
    bool fluor_mode() const;

    // The output entry points (the Data Output page's and R+D page's buttons).
    // "Run Report(s)...".
    void run_report_button_callback();
    // "Size Distribution Data...".
    void export_button_callback();
    // "Peaks Data..." and "FCS Format..." (stand-alone only; nothing in
    // back-end mode).
    void export_peak_data_button_callback();
    void export_fcs_button_callback();
    // "Integration Range Report...".
    void integration_range_report_button_callback();
    // "Subtract CSDs...": the window with the loaded statistics and combined
    // records.
    void subtract_csds_button_callback();
    // "Audit Report...".
    void audit_report_button_callback();
    // "Export DB format..." (R+D page).
    void orvel_db_export_button_callback();

    // A - B as drawn by the Subtract CSDs window's "View CSD" (the plot
    // controller's subtraction plot: the window "CSD" with A, B and their
    // difference, labels and colours by the records' places in the loaded
    // list, the custom CSD options).
    void plot_subtracted_csd(const vantorel::DataPtr& dd1, const vantorel::DataPtr& dd2);

    // ---- scaling of loaded records (data_view_window_scaling.cpp) -------------
    // Each acts on the active record (back end: the newest live record) or,
    // with `all`, on the loaded list (back end: the run's live records); raw
    // records are passed over. Each ends by refreshing what shows the records:
    // stand-alone the open CSD is marked stale and the pages refreshed, in the
    // back end the live plots are redrawn. Messages go to the console only.
    //
    // "Apply to selected" (all false) and "Apply to all" (all true) of the
    // Compensation page: the page's new matrix into the records, each
    // re-filtered and marked modified. The back end takes "all" only and keeps
    // the matrix for every live record it loads later.
    void copy_spill_matrix(bool all = false);
    // "Selected" and "All" of the threshold "Apply To:" row: the FL1+ to FL3+
    // entries (in ERF when the ERF switch is on) as the records' custom
    // thresholds. An entry that holds no number changes nothing.
    void apply_thresholds_to_selected_callback();
    void apply_thresholds_to_all_callback();
    // The canvas's "Selected" and "All" to the two operations above: the Data
    // Visualization page's canvas and the back end's Thresholds page alike.
    void connect_threshold_apply_buttons(ThresholdOptionsCanvas& canvas);
    // The Manual Scaling rows: the New values (and the Auto Scaling targets)
    // copied, never multiplied, into the records, each re-filtered and marked
    // modified. Stand-alone only.
    void copyScaling(bool dia = false, bool conc = false, bool lin = false, bool fl1_mesf = false,
                     bool fl2_mesf = false, bool fl3_mesf = false, bool all = false);
    // The Auto Scaling "Rescale" buttons: the factor that brings the last
    // Gaussian fit ("pk_arbdia", "fl1_size", "fl2_size", "fl3_size") or the
    // last concentration on the open CSD to its target; the active record
    // alone, or in combined plot mode every loaded record by one factor; then
    // the CSD is drawn again and measured again over the rescaled range. The
    // records changed are marked modified. A factor that is 0, negative or not
    // finite changes nothing. Nothing on a subtracted CSD.
    void rescale_CSD_last_hFit(const std::string& x_attr);
    void rescale_CSD_last_conc();
    // "Autofit & rescale all to:" of the R+D page, with the page's four
    // targets.
    void rescale_all_button_callback();
    // The same on given texts (target diameter in nm, target concentration per
    // mL, the concentration range in nm); any of them not a number: nothing.
    void rescale_all(const std::string& target_diameter, const std::string& target_conc,
                     const std::string& conc_x1, const std::string& conc_x2);
    // The calibration states of the Manual Scaling section (stand-alone only).
    MoldRefineStatesController* mold_refine_states_controller() const {
        return mold_refine_states_controller_.get();
    }

    // ---- operations ----------------------------------------------------------
    // The views' second set-up phase, once every controller exists.
    void controller_dependent_ui_init();
    // Shows or hides the R+D page (the live R&D page in back-end mode).
    void toggle_r_and_d();
    // The view's fluorescence mode; stand-alone also relabels the mode button
    // and stores "dv_fluor_mode" with the settings record.
    void set_fluor_mode(bool value);
    void toggle_fluor_mode();
    void configure_fluor_mode();
    // "Change Path" for the data folder and for the save folder.
    void updatePath();
    void update_file_save_path();
    void reset_file_save_path();
    // (Re)loads the mold calibration table; "Cal File Error" when it does not
    // load, "Cal File Warning" when the versions are not comparable.
    void load_mold_cal_table_from_file();

    // Verbose: "Are you sure you want to exit?" and, with modified records,
    // "Unsaved changes"; Cancel keeps everything. A running statistics
    // generation is stopped, and a running save is waited for (the pump goes
    // on) for at most kCloseWaitLimitMs, after which the console names the
    // unfinished file; then the plot windows close, polling stops and the root
    // goes. True when the close went ahead.
    bool cleanClose(bool verbose = true) override;
    // True from a confirmed close until the root is gone.
    bool close_pending() const { return close_pending_; }
    void set_close_wait_limit_ms(int ms) { close_wait_limit_ms_ = ms; }

    // ---- file browser and loaded list (data_view_window_files.cpp) -----------
    // Selection updates run 300 ms after the selection, on timers bound to the
    // window; list changes the program makes itself raise no selection
    // callback.

    // Refills the file list from the data folder: "*.h5" then "*.pkl" files,
    // narrowed by the type filters (all three on: every file) and, while
    // "Hidden" is off, to files marked good; sorted by full path; marked files
    // in blue. Each file is opened once, read-only. Then selects `selection`
    // (the last in view) and starts the selection update.
    void updateFileList(const std::vector<int>& selection = {});
    // Marks the selected files good ("Show Selected") or not ("Hide
    // Selected"): the file's root attribute and, for a raw file, its
    // acquisitions row and every statistics file recorded for it; then the
    // list is refreshed with the same indexes selected.
    void toggle_hidden_button_callback();
    void files_filter_checkbutton_callback();
    void show_compensated_data_checkbutton_callback();
    void erf_units_checkbutton_callback();
    void threshold_mode_change_callback();
    void plot_mode_change_callback();
    // "Add Raw and/or Stats Files": the chosen files, sorted, loaded.
    void add_data_from_other_folder_with_dialog();
    // The selected entries of the file list.
    void loadCurrent(const std::string& mode = "add");
    // Mode "add": each typed file appended to the loaded list, the last record
    // active, the file list's selection cleared. Mode "select": one file
    // previewed (attributes only, the list untouched); several: no active
    // record. Untyped names print a line; a file that cannot be read prints
    // "AA Error: Could not load ..." and, after the others have loaded, one
    // "Load Error" box names every such file. A statistics file added without
    // its database row (its writer ended before adding it) gets the row.
    void loadCurrent(const std::string& mode, const std::vector<std::string>& flist);
    // Removes the selected records (asking first when one is modified); the
    // record now at the first removed index, or the last, becomes active.
    void remove_from_loaded_list();
    void clear_loaded_list(bool check_for_modified = true);
    // No active record, an empty loaded list.
    void reset_loaded_data();
    // Moves the one selected record by -1 or +1 (not past either end).
    void reorder_loaded_list(int moveBy);
    void files_list_double_click_callback();
    void files_list_selection_change_callback();
    // The file list's current selection, or the one given: nothing selected
    // resets the toggle button; one file is previewed; several leave no active
    // record. The mark flag and the toggle label follow on the pump.
    void update_from_files_list_selection_change();
    void update_from_files_list_selection_change(const std::vector<int>& selection);
    void loaded_data_list_selection_change_callback();
    // The three threshold entries, FL1 first; nothing (with a console line)
    // when one holds no number or there is no threshold canvas.
    std::optional<std::array<double, 3>> get_fl_min_thresholds_from_entries();
    void update_flx_threshold_entries(const vantorel::DataPtr& active,
                                      const vantorel::VantorelDataList& list);
    void configure_threshold_options_frame_and_update();
    // The pages for the record (empty: the active record) and the list
    // (empty: the loaded list). A loaded raw record also gets a fresh noise
    // estimate when the signal-processing lock is free (never waited for),
    // its transit time, fit width and thresholds on the Raw Data page.
    void updateGUI(vantorel::DataPtr active = nullptr,
                   const vantorel::VantorelDataList* list = nullptr);
    // The plot mode of CSDs and scatters (the plot controller's switch): 0
    // single, 1 multi, 2 combined.
    int plot_mode() const;

    // ---- CSD plots and range measurements (data_view_window_csd.cpp) ---------
    // The plot controller (both modes; nothing before it is built).
    PlotController* plot_controller() const { return plot_controller_.get(); }
    // The peak-filter library and the Peak Filtering page's commands.
    PeakFiltersController* peak_filters_controller() const {
        return peak_filters_controller_.get();
    }
    // The diameter CSD of the active record and the loaded list: custom when
    // "Custom" is ticked (a failure: the box "Error plotting custom CSD").
    // The Auto Scaling targets are stored into the active record first.
    void plot_CSD();
    // The brightness CSD of the one channel given; with "Show Thresholds" the
    // threshold lines are placed at the page's thresholds (entries that are
    // not numbers end it with a console line). `mesf` empty: the ERF setting.
    void plot_csd_fluor(bool fl1, bool fl2 = false, bool fl3 = false,
                        std::optional<bool> mesf = std::nullopt);
    // The all-particle CSD with its fluorescence-positive subpopulations (each
    // channel above its threshold); empty arguments: the active record, the
    // loaded list, the ERF setting, the channels shown.
    void plot_diff_csd_fluor_sn(const vantorel::DataPtr& active_data = nullptr,
                                const vantorel::VantorelDataList* loaded_data_list = nullptr,
                                std::optional<bool> mesf = std::nullopt,
                                std::optional<std::array<bool, 3>> flx_override = std::nullopt);
    // The Quantification page's "Select", "Concentration", "Gaussian Fit" and
    // "D10, D50, D90".
    void set_hist_window();
    void integrate_button_callback();
    void fit_button_callback();
    void d105090_button_callback();
    // Opens the "CSD Options" window on the custom options; an open one is
    // first closed through its OK (when its fields do not read, it stays and
    // no second window is made).
    void plot_CSD_options_callback(std::function<void()> re_plot_callback);
    CsdOptionsPopup* csd_options_popup() const;
    CsdOptionsFrame* csd_options_frame() const;
    // The channel rule: FLn when the page's channel check box n is on and the
    // active record has channel n.
    std::array<bool, 3> channels_by_rule() const;

    // ---- trace, scatter, R+D and menu commands (data_view_window_plots.cpp) ---
    // "Raw" / "Polished": on switches the other off and draws the trace; off
    // closes every plot window.
    void plot_raw_check_callback(bool on);
    void plot_polished_check_callback(bool on);
    // The blockage options (and the R+D "Update"): a forced redraw while a
    // trace switch is on.
    void show_orig_blockpos_check_callback();
    void show_rnd_blockpos_check_callback();
    void plot_parameters_channel_select_change_callback();
    void scatter_callback_y_vs_x(const std::string& x_attr, const std::string& x_label,
                                 const std::string& y_attr, const std::string& y_label, bool log_x,
                                 bool log_y, bool mesf,
                                 std::optional<std::array<std::optional<double>, 3>> thresholds);
    void plot_flx_vs_diameter(const vantorel::DataPtr& active_data = nullptr,
                              const vantorel::VantorelDataList* loaded_data_list = nullptr);
    void plot_flx_vs_fly(const vantorel::DataPtr& active_data = nullptr,
                         const vantorel::VantorelDataList* loaded_data_list = nullptr);
    void plot_scatter_intensity();
    void plot_baseline_noise_csds();
    void plot_voltage_histo();
    void plot_asd_button_callback(int chan = 0);
    void make_report_plot();
    void plot_peaks();
    void show_components_plot();
    void csd_context_menu_update_and_show(int x, int y, const QString& new_label,
                                          const std::string& fname);
    void csd_context_menu_delete_callback(const std::string& fname);
    void currently_loaded_context_menu_view_callback();
    // The buttons of the pages that reach the commands above.
    void connect_plot_buttons();
    // R+D: the processor-count speed test ("VUZU Only..." true, "F-VUZU..."
    // false), the laser z-stack measurement and the converter test.
    void run_speed_test(bool vuzu_only);
    void measure_z_stack_button_callback();
    void viewer_test_button_callback();
    SpeedTest* speed_test() const { return speed_test_.get(); }
    std::string speed_test_type_str;
    // The machine's logical processors (tests set fewer).
    std::function<int()> speed_test_processors;

    // ---- operations of controllers that come with their own modules --------
    // Each does nothing until its module fills it in.
    // The raw or polished trace of the record when its switch is on.
    virtual void plot_raw_trace_for_refresh(const vantorel::DataPtr& record);
    // The peak-filter list coloured for the active record.
    virtual void highlight_filters();
    // The CSD windows re-annotated for the compensation switch.
    virtual void annotate_csd_for_replot();
    // The open new-filter window relabels its units.
    virtual void new_filter_update_units_labels();
    // The combined record's context menu at the screen position (x, y).
    virtual void currently_loaded_context_menu_update_and_show(int x, int y);
    // The live back end's compensation switch and live plots.
    virtual void back_end_show_compensated_data();
    virtual void back_end_update_live_plots();

    // SaveSettings: "currentPath" := path, the whole record written.
    std::string file_save_path() const override { return file_save_path_; }
    void set_file_save_path(const std::string& folder) override { file_save_path_ = folder; }
    vantorel::util_file_io::LogDict& logDict() override { return logDict_; }
    void updateLogFile() override;
    // DataStore: a fresh record from the saved one takes its place in the
    // loaded list (or is appended) and becomes the active record.
    void update_data_store(const vantorel::DataPtr& saved) override;
    // MoldCalibration.
    const vantorel::MoldCalTable& moldCalTable() const override { return *moldCalTable_; }
    vantorel::FilterList get_default_filters_from_mold_cal_data(
        const vantorel::SiMold& mold) override;
    // WinAuthHost: the signed-in user.
    std::string win_username() const override;
    // DbHost.
    void post(std::function<void()> task) override { task_queue().put(std::move(task)); }

    // The PDF run report of one record; true when the file was written. A
    // missing template, logo or converter is an "AA Error: " line.
    // `error` (may be null) receives why, when not written.
    bool run_report_write_to_pdf(
        const std::string& fileName, const vantorel::DataPtr& data,
        const vantorel::SiMold& mold_cal_data,
        const vantorel::CustomCSDParameters& custom_csd_params_from_export_ui,
        bool background_subtraction, bool mesf, const std::string& user_name,
        std::string* error = nullptr);

    // ---- combining, saving and statistics controls ----------------------------
    // (data_view_window_combine.cpp)

    // "All Loaded" under "Combine Data & Generate Run Report", and the live
    // back end with its run's records and folder: opens the modal combine
    // dialog (only raised and focused when it is open already). Its prefix is
    // `prefix_arg`, else the first record's statistics name without its date,
    // number and "_ssNN.h5"; its folder `file_path`, else the data folder.
    void combine_stats_button_callback(
        std::optional<vantorel::VantorelDataList> data_list = std::nullopt,
        std::optional<std::string> file_path = std::nullopt,
        std::optional<std::string> prefix_arg = std::nullopt);
    // The dialog's Save: the prefix read and the dialog closed, then, at GMP
    // levels above 0 a signature; the combination of the statistics records
    // of the list (default: the loaded list); the combined file with its
    // rows; its audit entry; stand-alone, the components replaced in the
    // loaded list by the combined record, which becomes active; the run
    // report beside the file and its audit entry; the closing box.
    void combine_stats(std::optional<vantorel::VantorelDataList> data_list = std::nullopt);
    // A modal dialog with white background and `title`, raised and focused.
    void create_combine_stats_popup(const std::string& title);
    void destroy_combine_stats_popup();
    QDialog* combine_stats_popup() const;
    SaveStatsFileDialogFrame* combine_stats_frame() const;
    // The saving controller's "Save Combined File" dialog (its port in
    // AnalysisPrompts): modal, returns when it is closed; after "Save" the
    // dialog is gone and `save` runs with the prefix typed and `folder` the
    // save folder. Unattended it prints its BOX line and is cancelled.
    void save_stats_file_dialog(const std::string& title, std::string& folder,
                                const std::string& default_prefix,
                                const std::function<void(const std::string&)>& save);
    void create_save_stats_popup(const std::string& title);
    void destroy_save_stats_popup();
    QDialog* save_stats_popup() const;
    SaveStatsFileDialogFrame* save_stats_frame() const;

    // Data Output: save the active record or every loaded one (statistics
    // and combined records; a combined one through "Save Combined File").
    void save_single_stats_button_callback();
    void start_save_all_stats();

    // Raw Data: statistics generation for the active record or every loaded
    // one ("Process All" first turns the raw and polished auto-plot off). A
    // threshold entry of the chosen method that is not a positive number
    // gives "Threshold Error" and nothing starts.
    void start_gen_stats_button_callback();
    void start_gen_stats_batch_button_callback();
    // STOP: off until the run has ended; the run is interrupted and ends on
    // its own thread (nothing waits here).
    void stop_gen_stats_button_callback();
    void threshold_method_changed_callback();
    void use_default_value_callback();
    void apply_default_peak_filters_callback();
    // Key validation of the threshold entries' would-be texts.
    bool validate_min_sigma_entry_callback(const std::string& text);
    bool validate_abs_threshold_entry_callback(const std::string& text);

  protected:
    void on_start_polling() override;
    void on_closing() override;

  private:
    void add_missing_stats_row(const vantorel::VantorelData& rec);
    class ViewHooks;
    class UpdateHost;
    class ExportPorts;

    bool start();
    void early_end();
    void build_dialog_controllers_first();
    void build_view();
    void build_remaining_controllers();
    void choose_data_folder();
    void start_update_service();
    bool work_running() const;
    void close_wait_tick();
    void finish_close();
    std::string folder_chooser(const std::string& start);
    // The file list's entry `index` joined with the data folder; empty when
    // there is no such entry.
    std::string file_list_path(int index) const;
    std::vector<int> file_list_selection() const;
    std::vector<int> loaded_list_selection() const;
    void clear_file_list_selection();
    // Runs `fn` (guarded) after `ms` on a timer bound to the window; nothing
    // once the root is gone.
    void after(int ms, std::function<void()> fn);
    // The Data Visualization page's threshold canvas (the live Thresholds
    // page's in back-end mode), or nothing while that page is not built.
    ThresholdOptionsCanvas* threshold_options_canvas() const;
    // The noise estimate, transit time and Raw Data entries of a loaded raw
    // record.
    void refresh_loaded_raw_record(const vantorel::DataPtr& record);

    DataViewerArgs args_;
    DataViewServices services_;
    vantorel::SiteSettings site_settings_;
    bool started_ = false;
    int exit_status_ = kStatusOk;

    bool run_back_end_ = false;
    int hardware_version_ = 1;
    int gmp_level_ = 0;
    std::array<bool, 3> fluor_config_{};
    std::optional<vantorel::PipeEnd> derazid_conn_;
    std::optional<vantorel::PipeEnd> acquire_conn_;
    std::string software_version_;
    std::string window_title_;
    std::string corner_icon_;
    std::vector<QShortcut*> shortcuts_;

    vantorel::TaskQueue data_queue_;
    std::recursive_mutex signal_processing_lock_;
    std::recursive_mutex raw_file_lock_;
    std::string path_;
    std::string path_display_;
    std::unique_ptr<vantorel::MoldCalTable> moldCalTable_;
    std::vector<std::unique_ptr<vantorel::MoldCalTable>> retired_mold_tables_;
    vantorel::VantorelDataList loaded_data_list_;
    vantorel::DataPtr active_data_;
    vantorel::util_file_io::LogDict logDict_;
    StatsGenerationParameters stats_generation_parameters_;
    StatsGenerationParameters stats_generation_parameters_fluor_;
    CustomCSDParameters custom_CSD_parameters_;
    CustomCSDParameters export_custom_CSD_parameters_;
    std::string file_save_path_;

    std::unique_ptr<vantorel::VtDBController> db_controller_;
    std::unique_ptr<vantorel::WinAuthController> win_auth_controller_;
    std::unique_ptr<QtAnalysisPrompts> analysis_prompts_;
    std::unique_ptr<ViewHooks> view_hooks_;
    std::unique_ptr<View> view_;
    std::unique_ptr<BackEndView> back_end_view_;
    std::unique_ptr<BackEndController> back_end_controller_;
    vantorel::TaskQueue stats_gen_queue_;
    std::unique_ptr<ExportIntegrationRangesController> export_integration_range_controller_;
    std::unique_ptr<ExportPopupController> export_popup_controller_;
    std::unique_ptr<FileProcessingController> file_processing_controller_;
    std::unique_ptr<ExportPeakDataController> export_peak_data_controller_;
    std::unique_ptr<ExportFCSController> export_fcs_controller_;
    std::unique_ptr<StatsSavingController> stats_saving_controller_;
    std::unique_ptr<RunReportController> run_report_controller_;
    std::unique_ptr<AuditReportController> audit_report_controller_;
    std::unique_ptr<ExportForOVDBController> export_for_ov_db_controller_;
    std::unique_ptr<SubtractCsdsController> subtract_csds_controller_;
    std::function<int()> export_scope_source_;
    std::unique_ptr<vantorel::WinAuthESigner> e_signer_;
    std::unique_ptr<ExportPorts> export_ports_;
    std::unique_ptr<ExportFlow> export_flow_;
    std::unique_ptr<StatsGenerationController> stats_generation_controller_;
    class CsdHost;
    std::shared_ptr<CustomCsdHost> csd_host_;
    std::unique_ptr<PlotController> plot_controller_;
    QPointer<CsdOptionsPopup> csd_options_popup_;
    QPointer<CsdOptionsFrame> csd_options_frame_;
    void build_plot_controller();
    // The end of every scaling operation.
    void refresh_after_scaling();
    std::vector<vantorel::DataPtr> scaling_targets(bool all) const;
    // The threshold entries onto the selected record or every loaded one.
    void apply_thresholds(bool all);
    std::unique_ptr<MoldRefineStatesController> mold_refine_states_controller_;
    std::unique_ptr<SpeedTest> speed_test_;
    std::unique_ptr<vantorel::gui::CSDContextMenu> csd_context_menu_;
    std::unique_ptr<vantorel::gui::CSDContextMenu> currently_loaded_context_menu_;
    std::shared_ptr<vantorel::custom_plotting::PeakDisplay> peakDisplay_;
    std::unique_ptr<SpillMatrixController> spill_matrix_controller_;
    std::unique_ptr<PeakFiltersController> peak_filters_controller_;
    std::unique_ptr<UpdateHost> update_host_;
    std::unique_ptr<vantorel::UpdateCheckController> update_controller_;
    std::vector<ProgressBar*> progress_bars_;

    bool close_pending_ = false;
    int close_wait_limit_ms_ = kCloseWaitLimitMs;
    QElapsedTimer close_wait_;

    // The combine and save dialogs while they are open.
    QPointer<QDialog> combine_stats_popup_;
    QPointer<SaveStatsFileDialogFrame> combine_stats_frame_;
    QPointer<QDialog> save_stats_popup_;
    QPointer<SaveStatsFileDialogFrame> save_stats_frame_;
    bool threshold_ok_for_run();
};

// The path label's text: the folder normalised (single separators, no
// trailing one, backslashes); when longer than `width` characters, ".."
// followed by as many of its last components (each after a "\") as keep the
// text shorter than `width`.
std::string shorten_path_for_display(const std::string& folder, std::size_t width = 56);

// Builds the window and runs its main loop; returns the program's exit status
// (1 after an early end). `load` files go to loadCurrent in mode "add";
// `screenshot` writes the main window to that PNG once the task queue has
// stayed empty for 1 s, then closes without asking.
int start_data_viewer(DataViewerArgs args, DataViewServices services = {});

// Starts a copy of the running executable as the back end with these values
// and returns its process at once; only the engine end crosses to the child.
// Nothing, after "AA Warning: Couldn't start DavaVirizivi Engine", when the
// child cannot be started.
std::optional<vantorel::ChildProcess> start_data_viewer_in_process(
    bool b, int h, int gmp_level, int c, const vantorel::PipeEnd& acquire_conn,
    const vantorel::PipeEnd& derazid_conn, std::optional<std::pair<int, int>> corner_xy = {});

}  // namespace derazid
