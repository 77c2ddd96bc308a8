// The acquisition program's main window controller: it owns the root window,
// the task queue and its pump, the named timers, the board and print locks
// and the flags shared with the instrument-control package; it builds the
// package and its view, runs the live analysis back end as a child process of
// this executable, polls the pipe to it and the barcode scanner, keeps the
// data folder and the sample entries, saves every finished acquisition, and
// closes everything in order.
//
// Start-up runs in the constructor, in this order: version, command line and
// "-f"; the hidden root; the main database (migrated) and the sign-in
// service; with "-g" the audit database and the level, above 0 the login;
// icon, images and the Control-r / Control-t keys; the drivers' check; the
// reference tree and the required files; the settings record TarnLog.pkl;
// the mold calibration table; the update service (silent check below level
// 2); locks and flags; the board library's folder; the instrument controller
// and its connection; the hardware configuration; the measurement mode; the
// window (the simulated instrument's window with "-f", styles, the view and
// its commands); the data folder; the newer hardware's library folders; the
// package's tools; the acquisition, status and validation controllers; the
// hardware controllers; the view's frames for the instrument; the settings
// record saved; the status line; the package's connected-instrument steps;
// size and place of the window, the back end below it; polling; the
// instrument's state (or "Hardware Error" without an instrument and without
// "-f"). A refused login, a driver failure, a missing reference file, an
// unusable instrument or a missing hardware configuration ends the start
// early: the root is gone, start_mainloop returns at once and exit_status()
// is 1.
//
// Pipe and back end. The back end is the analysis window in back-end mode,
// started from this executable; each process keeps only its own end of the
// pipe, so a send after the back end has died fails with the warning
// "Warning:  Message failed to send to AA: <pair>", and the back end sees the
// end of the pipe once this program is gone. The child's output goes to this
// program's. When the child ends, the pipe end is forgotten.
//
// Everything here runs on the GUI thread, except the operations the
// instrument-control package calls from its threads (LumoHost: "any thread").
#pragma once

#include "acquire/lumo_host.h"
#include "acquire/shell/sequence_runner.h"
#include "acquire/sub_controllers.h"
#include "acquire/validation_controller.h"
#include "vantorel/controller/update_check_controller.h"
#include "vantorel/controller/vt_db_controller.h"
#include "vantorel/controller/win_auth_controller.h"
#include "vantorel/gui/main_window_base.h"
#include "vantorel/mold_id.h"
#include "vantorel/p_sig.h"
#include "vantorel/pipe_end.h"
#include "vantorel/site_settings.h"
#include "vantorel/util/h5.h"
#include "vantorel/util/util_serial.h"
#include "vantorel/util_file_io.h"
#include "vantorel/util_file_io_hw_config.h"
#include "vantorel/vt_thread.h"

#include <QPixmap>
#include <QPointer>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QShortcut;

namespace vantorel::gui {
class FigureWindow;
}
namespace derazid {
class PopupController;
}

namespace acquire {

class InstrumentController;
class AcquisitionController;

namespace gui {
class View;
class StatusMessageController;
}  // namespace gui

namespace shell {

// The model in titles: "rQ1" below hardware version 3, "rQ2" up to 9, "KVX"
// from 10 on.
std::string model_name(int hardware_version);

// Starts the back end and returns its process at once, or nothing (with a
// console line) when it cannot start. The child gets `derazid_conn`.
using BackEndStarter = std::function<std::optional<vantorel::ChildProcess>(
    int hardware_version, int gmp_level, int channels, const vantorel::PipeEnd& acquire_conn,
    const vantorel::PipeEnd& derazid_conn, std::optional<std::pair<int, int>> corner_xy)>;

// What the window works with; empty members take the system's.
struct LumoGuiServices {
    // The whole command line, the program's name first.
    std::vector<std::string> exec_args;
    // The drivers could not be loaded at launch: the reason.
    std::optional<std::string> driver_load_error;
    // Default: the site settings file.
    std::optional<vantorel::SiteSettings> site_settings;
    // Default: credential popups on the root, PAM, the group database.
    std::optional<vantorel::WinAuthServices> auth;
    // Default: from the site settings.
    std::optional<vantorel::UpdateSettings> update_settings;
    std::shared_ptr<const vantorel::InstallerVerifier> update_verifier;
    // Default: the analysis window in back-end mode as a child of this
    // executable (derazid::start_data_viewer_in_process).
    BackEndStarter start_back_end;
};

class LumoGui : public vantorel::gui::MainWindowBase,
                public LumoHost,
                public vantorel::DbHost,
                public vantorel::WinAuthHostWindow {
  public:
    static constexpr int kStatusOk = 0;
    static constexpr int kStatusEarlyEnd = 1;
    static constexpr int kPollMs = 100;
    static constexpr const char* kAcquireConnTimer = "acquire_conn";
    static constexpr const char* kBarcodeTimer = "barcode";
    static constexpr std::size_t kPathDisplayWidth = 56;
    // How long a terminated back end is waited for (in 0.1 s steps) before
    // it is killed.
    static constexpr int kChildWaitStepMs = 100;
    static constexpr int kChildWaitLimitMs = 5000;

    explicit LumoGui(LumoGuiServices services = {});
    ~LumoGui() override;

    // ---- the start ---------------------------------------------------------------
    bool init_complete() const { return init_complete_; }
    int exit_status() const { return exit_status_; }

    // ---- state --------------------------------------------------------------------
    const std::vector<std::string>& exec_args() const { return exec_args_; }
    int gmp_level() const override { return gmp_level_; }
    // The instrument's version (0 before the instrument is connected).
    int hardware_version() const;
    const std::string& corner_icon() const { return corner_icon_; }
    const QPixmap& support_wizard_qr_code_img() const { return support_wizard_qr_code_img_; }
    // The simulated instrument's window ("-f"), or nothing.
    QWidget* mock_window() const { return mock_window_; }
    const vantorel::util_file_io::LogDict& logDict() const { return logDict_; }
    // The mold calibration table (any thread); nothing before the first load.
    std::shared_ptr<const vantorel::MoldCalTable> moldCalTable() const;
    // The acquisition times offered (seconds).
    const std::vector<std::string>& acqTimeOptions() const { return acqTimeOptions_; }
    int zmin = 10;

    InstrumentController* instrument_controller() const { return instrument_controller_.get(); }
    AcquisitionController* acquisition_controller() const { return acquisition_controller_.get(); }
    gui::View* view() const;
    gui::StatusMessageController* status_message_controller() const {
        return status_message_controller_.get();
    }
    ValidationController& validation_controller() { return validation_controller_; }
    vantorel::WinAuthController* win_auth_controller() const { return win_auth_controller_.get(); }
    vantorel::UpdateCheckController* update_controller() const { return update_controller_.get(); }

    // ---- back end and pipe ----------------------------------------------------------
    // The back end's process while one was started (also after it ended), and
    // this program's end of the pipe (nothing once it is broken or closed).
    vantorel::ChildProcess* derazid_back_end_process();
    vantorel::PipeEnd* acquire_conn();
    // A new pipe and back end with its window's corner at `corner_xy`; the
    // members take the result (no process and no pipe end when it could not
    // start). The child's end is closed here once the child runs.
    void start_backend_derazid(std::optional<std::pair<int, int>> corner_xy);
    // With a back end: terminate it, wait for it (bounded), release it, close
    // the old pipe end, start a new back end without corner. Without one:
    // nothing.
    void restart_backend_button_callback();
    // Sends (key, value) without blocking. Nothing on success, else the
    // warning text, which is also printed.
    std::optional<std::string> send_message_to_aa_engine_via_pipe(
        const std::string& key, vantorel::PipeEnd::Message value = nullptr);
    // ("reload_mold_cal", nothing) when a pipe end exists.
    void tell_aa_engine_to_reload_mold_cal();
    void set_child_wait_limit_ms(int ms) { child_wait_limit_ms_ = ms; }

    // ---- pollers -----------------------------------------------------------------------
    // One message per tick, only when one waits; re-armed while not closing.
    void check_acquire_conn();
    // One barcode read per tick while the scanner's port exists; re-armed
    // while not closing.
    void check_barcode_serial();
    // Prints a received message; a text holding
    // "ACQUIRE_CMD:STOP_ACQUISITION" interrupts the running acquisition.
    void parse_conn_item(const vantorel::PipeEnd::Message& conn_item);

    // ---- settings record and mold table -------------------------------------------------
    // "currentPath" := the data folder, "currentSavePrefix" := the file-name
    // prefix; the record written to TarnLog.pkl.
    void updateLogFile();
    // (Re)loads the reference copy of the mold calibration table; "Cal File
    // Error" when it does not load (a table in use is kept), "Cal File
    // Warning" when the versions are not comparable (the new table is used).
    void load_mold_cal_table_from_file();

    // ---- data folder and sample entries -------------------------------------------------
    // The data folder as it was set (any thread).
    std::string path() const override;
    // Stores the folder and shows its display form in the view's path label.
    void set_path(const std::string& folder);
    // The display form: the normalised folder, or ".." and its last
    // components when longer than 56 characters.
    std::string _trunc_path() const;
    // "Change Path": a chosen folder that the GMP level allows becomes the
    // data folder, is stored in TarnLog.pkl and told to the back end.
    void updatePath();
    // The four mandatory entries, read afresh: (key, text) in the order
    // moldID, calPsEntry, calPsConcEntry, cartridge_box_date; the two
    // calibration-particle entries "1.0" when empty.
    using EntryValues = std::vector<std::pair<std::string, std::string>>;
    EntryValues update_mandatoryEntryValues();
    const std::optional<EntryValues>& mandatoryEntryValues() const { return mandatoryEntryValues_; }
    // True when every mandatory entry is filled, else the "Data Input Error"
    // box and false.
    bool check_mandatoryEntries();
    // The single acquisition: entries checked, the bias confirmed when it is
    // off, one acquisition started.
    void samp_plot_save();

    // ---- close -----------------------------------------------------------------------
    // Verbose: "Are you sure you want to exit?" (Cancel keeps everything) and,
    // with an instrument connected, the shutdown reminders. Then motor power
    // off (below version 3), stage, camera and lasers off (from version 10;
    // every failure ignored), the plot windows closed, the back end told to
    // shut down (terminated when that fails), polling stopped, the pipe end
    // closed and the root destroyed. True when the close went ahead.
    bool cleanClose(bool verbose = true) override;

    // ---- LumoHost ------------------------------------------------------------------------
    vantorel::TaskQueue& task_queue() override { return MainWindowBase::task_queue(); }
    std::mutex& daqLock() override { return daqLock_; }
    std::mutex& daq2Lock() override { return daq2Lock_; }
    std::mutex& printLock() override { return printLock_; }
    std::mutex& activePListLock() { return activePListLock_; }
    std::mutex& priming_status_lock() { return priming_status_lock_; }
    LumoFlags& flags() override { return flags_; }
    std::string software_version() const override { return software_version_; }
    bool mock_instrument_mode() const override { return mock_instrument_mode_; }
    std::string acq_time_text() const override;
    SampleEntries sample_entries() override;
    std::string save_raw_to_db_and_h5(const vantorel::DataPtr& datad,
                                      const std::string& fname) override;
    std::string last_saved_fname() const override;
    void set_user_lockout_state(const std::optional<std::vector<std::string>>& enabled,
                                bool save_states = true) override;
    void end_user_lockout_state() override;
    void set_acquisition_lockout_state() override;
    void end_acquisition_lockout_state() override;
    void update_status_message(const std::string& text, const std::string& sub_text,
                               const std::string& style) override;
    void fill_bias_entries_from_moldID(double low_voltage, double high_voltage) override;
    void beep(int hz, int ms) override;
    bool mc_board_enumeration_timout_callback(const std::string& board_name) override;
    vantorel::VtDBController& db_controller() override { return *db_controller_; }
    void plot_live_toi(const vantorel::DataPtr& datad, const std::string& annotation,
                       const std::string& annotation_fluor) override;
    void set_ui_window_title() override;
    void prime_interrupted_popup_callback(const std::string& reason_str) override;
    void em_stop_popup_callback(const std::string& reason_str) override;

    // ==== camera, templates, stage and lasers; autofocus and align; service calibrations ====
    // Defined in lumo_gui_camera.cpp (images, templates, z-stacks),
    // lumo_gui_stage_lasers.cpp (stage, spot, lights, lasers),
    // lumo_gui_autofocus.cpp, lumo_gui_calibrations.cpp and
    // lumo_gui_optics_controls.cpp (the frames' controls). GUI thread unless
    // said otherwise. The long sequences run on the sequence runner while the
    // view is locked (only the cancel control live).

    // -- what the camera frame shows (tests read it) --
    // A part of an image: left, top, width, height (pixels).
    using Region = std::array<int, 4>;
    struct ShownImage {
        vantorel::h5::NDArray image;
        // Colour channel: none, one, or all.
        std::optional<int> channel;
        bool all_channels = false;
        // The part shown (nothing: the whole image).
        std::optional<Region> region;
    };
    // Any thread: shows the image, or the region of it (posted when off the
    // GUI thread).
    void update_image(const vantorel::h5::NDArray& image, std::optional<int> channel = std::nullopt,
                      bool all_channels = false, std::optional<Region> region = std::nullopt);
    // Any thread: the template picture of the camera frame shows a template
    // cut from an image (a candidate) or the current template.
    void show_template_candidate(const vantorel::h5::NDArray& tmpl);
    void show_template();
    const std::optional<ShownImage>& shown_image() const { return shown_image_; }
    int images_shown() const { return images_shown_; }
    // "image", "template candidate" or "template": what the frame shows last.
    const std::string& camera_frame_content() const { return camera_frame_content_; }
    bool camera_view_shown() const;
    void toggle_camera_view();
    // The views frame's two buttons: the view's camera and service views.
    void camera_view_button_callback();
    void service_view_button_callback();
    // The image-measurements frame's last picked pixel.
    std::optional<std::array<int, 2>> last_pick_xy;
    // A click at (x, y) of the camera frame's picture (label pixels): the
    // image pixel under it becomes the picked point, shown in the
    // image-measurements frame. False when the click is off the image or no
    // image is shown.
    bool pick_image_pixel_at(int label_x, int label_y);
    void set_last_pick(std::array<int, 2> xy);
    SequenceRunner& sequence_runner() { return *sequence_runner_; }
    // The package's z-stack plot (file, x, y, z series, beam pixel).
    using ZStackPlotter = std::function<void(
        const std::string& fname, const std::vector<double>& x, const std::vector<double>& y,
        const std::vector<double>& z, std::optional<std::array<std::int64_t, 2>> beam_pixel)>;
    void set_z_stack_plotter(ZStackPlotter p) { z_stack_plotter_ = std::move(p); }

    // -- camera and templates --
    void reset_camera_button_callback();
    void capture_image_button_callback();
    void load_image_button_callback();
    void save_image_button_callback();
    bool select_template_button_callback();
    void make_nc_template_from_image_button_callback(bool get_user_fname = true);
    void measure_z_stack_laser_callback();
    void view_z_stack_button_callback();
    void collect_z_stack_button_callback(int laser_index);
    void open_hw_config_callback();

    // -- stage and spot --
    void copy_centroid_to_excitation_xy_button_callback();
    void copy_centroid_to_detection_xy_button_callback();
    void full_focus_button_callback(bool coarse, bool medium, bool fine);
    void find_electrode_edge_button_callback();
    void find_electrode_reference_and_center_button_callback();
    void move_electrode_reference_to_electrode_center_button_callback();
    void map_focus_plane_from_electrode_reference_button_callback();
    void jump_to_focus_plane_this_xy_button_callback();
    void move_to_last_saved_electrode_center_button_callback();
    void move_nc_to_image_center_button_callback();
    void go_nc_from_electrode_button_callback();
    void check_laser_position_button_callback();
    void check_laser_position_button_near_nc_callback();
    void copy_excitation_xy_entries_to_hw_config_file_button_callback();
    void move_nc_to_excitation_xy_button_callback();
    void move_last_pick_xy_to_excitation_xy_button_callback();
    void arrow_move_xyz_button_callback(int axis, int direction, int n_steps);
    void go_mcl_home_button_callback();
    void go_mcl_ship_position_button_callback();
    void go_nc_from_home_button_callback();
    void copy_total_displacement_to_config_file_button_callback();

    // -- lights and lasers --
    void top_illumination_on_set_button_callback();
    void top_illumination_off_button_callback();
    void back_illumination_on_button_callback();
    void back_illumination_off_button_callback();
    void excitation_illumination_on_set_button_callback(int laser_index);
    void excitation_illumination_on_set_commanded_button_callback(int laser_index);
    void excitation_illumination_off_button_callback(int laser_index);
    void excitation_toggle_button_callback(int laser_index = 0);
    // Refreshes the laser's controls (state line, power entry) from its state;
    // any thread.
    void excitation_main_frame_update_ui(int laser_index);
    // Called by the package (any thread): error boxes on the main window.
    void requested_laser_power_out_of_range_callback(
        const vantorel::util_file_io::HwConfig& err_dict) override;
    void laser_power_out_of_spec_callback(
        const vantorel::util_file_io::HwConfig& err_dict) override;

    // -- autofocus and align (the sequence's steps run on the runner) --
    // False when the runner is busy (refused) or the start was cancelled.
    bool do_focus_and_NC_align_button_callback();
    bool complete_autofocus_and_align_button_callback();
    void stay_in_focus_plane_checkbutton_callback();
    // Called by the package during a long search (any thread): true for OK.
    bool confirm_extended_search() override;
    bool afanda_running() const;
    std::array<int, 3> afanda_start_xyz() const;

    // -- service calibrations (each on the runner; false when refused) --
    bool power_calibration_button_callback(int laser_index);
    bool apd_gain_scan_button_callback();
    bool measure_laser_eq_time_button_callback();
    bool dc_baseline_vs_laser_button_callback();
    bool measure_daq_x_talk_button_callback();
    void reset_button_logic_button_callback();
    bool quantify_exc_laser_beam_callback(int laser_index);
    bool calibrate_top_illumination_button_callback();
    bool calibrate_camera_int_time_button_callback();
    // The figure of the cross-talk scans, once made.
    vantorel::gui::FigureWindow* x_talk_figure() const;
    // The board of the cross-talk scans (default: the main board's driver).
    void set_x_talk_board(vantorel::p_sig::ScanBoard* board) { x_talk_board_ = board; }
    // ==== run, fluidics and safety commands; alarms; information popups ====
    // Defined in lumo_gui_run_commands.cpp (run, safety, mode), lumo_gui_fluidics.cpp
    // (valves, pressures, stage), lumo_gui_alarms.cpp and lumo_gui_popups.cpp.
    // GUI thread unless said otherwise.

    // -- seams (tests) --
    // A tone of `hz` for `ms` (0 Hz: silence); blocks only the calling thread.
    using Beeper = std::function<void(int hz, int ms)>;
    void set_beeper(Beeper beeper) { beeper_ = std::move(beeper); }
    // Opens an address in the desktop's web browser.
    using UrlOpener = std::function<void(const std::string& url)>;
    void set_url_opener(UrlOpener opener) { url_opener_ = std::move(opener); }

    // -- safety (any thread: refusals are posted through the task queue) --
    bool is_fluid_safe(const std::optional<std::string>& cartridge_type_str = std::nullopt);
    bool is_laser_safe();
    // The override check buttons' commands, after the flag has changed.
    void FluidSafeOverrideCheckButtCallBack();
    void laser_safe_override_checkbutton_callback();
    // Sets an override flag as its check button would, then runs its command.
    void set_fluid_safe_override(bool on);
    void set_laser_safe_override(bool on);
    void check_fill_monitors_before_acquisition_checkbutton_callback();
    void top_cartridge_leak_override_checkbutton_callback();

    // -- shared services --
    // Merges `new_entries` into the package's configuration and saves it
    // (a dated backup first unless `overwrite`); a failed save: "Error!" box.
    void update_hw_config_dict_and_file(const vantorel::util_file_io::HwConfig& new_entries,
                                        bool overwrite = false) override;
    // Error box; "Error!" without a title.
    void error_message_callback(const std::string& message,
                                const std::optional<std::string>& title = std::nullopt);
    // Starts the z-stack viewer detached: its process id, or nothing.
    std::optional<std::int64_t> start_z_stack_viewer();
    void show_no_laser_cal_found_popup(double wavelength_nm);
    void show_instrument_info_popup();
    void show_startup_reminders_popup();
    QWidget* startup_reminders_window() const { return startup_reminders_.data(); }
    void ui_essentials_link_button_callback();
    void support_wizard_link_button_callback();
    void contact_support_link_button_callback();
    void check_for_updates_button_callback();
    void support_wizard_button_callback();
    QWidget* support_wizard_window() const { return support_wizard_popup_.data(); }
    // The maker's web site (site setting) and its support page.
    std::string web_site_url() const;
    std::string support_page_url() const;
    void beep_end_of_acquisition();
    void beep_success();
    void beep_warning();
    void beep_routine_warning();
    // Popup controllers (after start-up).
    derazid::PopupController* alicat_settings_popup_controller() const;
    derazid::PopupController* optical_config_popup_controller() const;
    derazid::PopupController* priming_issue_popup_controller() const;
    void update_opt_config_button_callback();
    void alicat_settings_button_callback();
    void apply_alicat_settings(const vantorel::util_serial::PressureControllerSettings& settings);

    // -- run commands --
    void instrument_prime_button_callback();
    void finish_priming_manually_button_callback();
    void clean_and_shutdown_routine_button_callback();
    void run_cleaning_cartridge_button_callback();
    void un_clog_button_callback();
    void un_clog_forward_button_callback();
    void zero_all_pressures_button_callback();
    void set_measurement_pressures_button_callback();
    void run_pressure_test_button_callback();
    void run_pressure_controller_dx_button_callback();
    void end_run_button_callback();
    void cancel_button_callback();
    void flag_last_acquisition_for_processing_button_callback();
    void acquire_continuous_button_callback();
    void stop_acquire_continuous_button_callback();
    void prime_and_acquire_button_callback();
    void prewet_button_callback();
    void test_button_callback();
    // Every step guarded; failed steps listed in one "EM Stop Error" box.
    void em_stop_button_callback(const std::string& cancel_reason_str = "");
    bool check_house_pressure_button_callback();
    bool check_house_pressure_startup();
    void acq_toggle_fluor_mode();
    void set_for_fluor_mode();

    // -- fluidics, sensors, pressure controller, stage --
    void start_measure_sense_button_callback();
    void stop_measure_sense_button_callback();
    void p_sense_start_button_callback();
    void p_sense_stop_button_callback();
    void apd_sense_start_button_callback();
    void apd_sense_stop_button_callback();
    void p_sig_start_button_callback();
    void p_sig_stop_button_callback();
    void p_sig_pause_button_callback();
    void p_sig_snapshot_button_callback();
    void set_bias_button_callback();
    void stop_bias_button_callback();
    void leave_relays_closed_for_bias_checkbutton_callback() {}
    void close_all_manifold_valves_callback();
    void close_all_fluid_lines_callback();
    void update_reference_pressure_snapshot_button_callback();
    void restart_lockout_status_checker_button_callback();
    // The port is set on a worker thread; the command returns at once.
    void set_port_button_callback(int port);
    std::shared_ptr<vantorel::VantorelThread> set_port_thread() const { return set_port_thread_; }
    void set_p1_from_dropdown_button_callback();
    void set_pressure_controller_setpoint_button_callback();
    void zero_set_pressure_button_callback();
    void turn_motor_controller_on_callback();
    void turn_motor_controller_off_callback();
    void move_stage_up_n_steps_button_callback();
    void move_stage_down_n_steps_button_callback();
    void stage_up_to_hardstop_button_callback();
    void stage_down_to_hardstop_button_callback();
    void brake_engage_button_callback();
    void brake_disengage_button_callback();

    // -- alarms and interruptions (GUI thread) --
    void instrument_prime_interrupted_popup_callback(const std::string& reason_str);
    void prewet_interrupted_popup_callback(const std::string& reason_str);
    void instrument_prime_air_leak_detected_callback(const std::vector<int>& leak_port_list);
    void leak_detected_callback();
    void air_leak_detected_callback(const std::vector<int>& port_list,
                                    const std::vector<std::string>& bottle_descriptor_list,
                                    const std::string& err_msg);
    void reset_pressures_required_callback(const std::vector<int>& port_list,
                                           const std::vector<std::string>& bottle_descriptor_list,
                                           const std::string& err_msg);
    void fill_monitor_1_or_3_dropped_callback(const std::vector<int>& dropped_monitor_numbers_list,
                                              bool restore_bias, bool restore_continuous);
    void fill_monitor_2_or_4_dropped_callback(const std::vector<int>& dropped_monitor_numbers_list);
    // ==== end of the run, fluidics and safety block ====

    // ---- DbHost ------------------------------------------------------------------------------
    void post(std::function<void()> task) override { task_queue().put(std::move(task)); }

  protected:
    void on_start_polling() override;

  private:
    class UpdateHost;

    bool start();
    void early_end();
    bool read_hw_config();
    void init_ui();
    void bind_commands();
    void choose_data_folder();
    void init_software_controllers();
    void controller_dependent_UI_init();
    void init_ui_for_hardware_state();
    void initialize_instrument_hardware_state();
    // Terminates the child, waits for it (bounded, then kills it) and
    // releases it; false when that failed.
    bool end_child();
    void forget_acquire_conn();
    int number_of_lasers() const;
    std::string file_prefix_text() const;

    LumoGuiServices services_;
    vantorel::SiteSettings site_settings_;
    bool init_complete_ = false;
    int exit_status_ = kStatusOk;

    std::string software_version_;
    std::vector<std::string> exec_args_;
    bool mock_instrument_mode_ = false;
    int gmp_level_ = 0;
    std::string corner_icon_;
    QPixmap support_wizard_qr_code_img_;
    std::vector<QShortcut*> shortcuts_;
    QPointer<QWidget> mock_window_;
    std::vector<std::string> acqTimeOptions_;
    vantorel::util_file_io::LogDict logDict_;

    mutable std::mutex mold_mutex_;
    std::shared_ptr<const vantorel::MoldCalTable> moldCalTable_;

    std::mutex daqLock_, daq2Lock_, printLock_, activePListLock_, priming_status_lock_;
    LumoFlags flags_;
    // The package's data queue: handed to it, never read here.
    vantorel::TaskQueue data_queue_;

    mutable std::mutex path_mutex_;
    std::string path_;
    std::string trunc_path_;
    std::optional<EntryValues> mandatoryEntryValues_;
    mutable std::mutex saved_mutex_;
    std::string last_saved_fname_;

    std::optional<vantorel::ChildProcess> derazid_back_end_process_;
    std::optional<vantorel::PipeEnd> acquire_conn_;
    int child_wait_limit_ms_ = kChildWaitLimitMs;
    bool shut_down_sent_ = false;
    bool child_end_reported_ = false;

    std::unique_ptr<vantorel::VtDBController> db_controller_;
    std::unique_ptr<vantorel::WinAuthController> win_auth_controller_;
    std::unique_ptr<UpdateHost> update_host_;
    std::unique_ptr<vantorel::UpdateCheckController> update_controller_;
    std::unique_ptr<InstrumentController> instrument_controller_;
    std::unique_ptr<AcquisitionController> acquisition_controller_;
    QPointer<gui::View> view_;
    std::unique_ptr<gui::StatusMessageController> status_message_controller_;
    ValidationController validation_controller_;
    DataQualityController data_quality_controller_;
    QPointer<vantorel::gui::FigureWindow> live_toi_fig_;

    // ---- camera, stage, autofocus and calibrations (private) ----
    static constexpr const char* kStageErrorTitle = "Stage Error";
    static constexpr const char* kIlluminationErrorTitle = "Illumination Error";
    static constexpr const char* kLaserErrorTitle = "Laser Error";
    // A failed stage, light or laser step: its console line and error box.
    void show_optics_failure(const Check& result, const std::string& title);
    void init_optics_controls();
    std::array<int, 2> excitation_xy_entries() const;
    void set_excitation_xy_entries(std::array<int, 2> xy);
    // The steps of autofocus and align; run on the runner.
    void run_autofocus_and_align();
    void complete_autofocus_and_align();
    void afanda_cancel_cleanup();
    void post_afanda_cancel_cleanup();
    void set_up_for_template_this_cartridge();
    // The sequence's status line: the text, then the 0.1 s pause.
    void afanda_status(const std::string& text, const std::string& sub_text,
                       const std::string& style);
    void afanda_stop(const std::string& step, const std::optional<std::string>& error,
                     const std::string& console_line = "\nAborting autofocus & align.");
    std::optional<vantorel::h5::NDArray> afanda_image(std::optional<int> exposure = std::nullopt,
                                                      bool all_channels = false,
                                                      std::optional<Region> region = std::nullopt);
    bool afanda_cancelled() const;
    void run_top_illumination_calibration();
    void run_exposure_calibration();
    void run_apd_gain_scan();
    // The APD settings frame's gain entries from the APD controller's gains.
    void apd_settings_frame_update_ui();
    void run_dc_baseline_vs_laser();
    void run_daq_x_talk();
    bool save_hw_config_from_calibration(const vantorel::util_file_io::HwConfig& config);
    void show_x_talk_figure(const vantorel::p_sig::ScanRecord& first,
                            const vantorel::p_sig::ScanRecord& second, double x31, double x23);

    std::unique_ptr<SequenceRunner> sequence_runner_;
    std::shared_ptr<std::function<void()>> hw_config_edit_poll_;
    std::optional<ShownImage> shown_image_;
    int images_shown_ = 0;
    std::string camera_frame_content_;
    QPointer<QLabel> camera_image_label_;
    QPointer<QLabel> template_image_label_;
    void show_template_picture(const vantorel::h5::NDArray& tmpl, const char* content);
    ZStackPlotter z_stack_plotter_;
    mutable std::mutex afanda_mutex_;
    std::array<int, 3> afanda_start_xyz_{0, 0, 0};
    std::atomic<bool> afanda_running_{false};
    QPointer<vantorel::gui::FigureWindow> x_talk_fig_;
    vantorel::p_sig::ScanBoard* x_talk_board_ = nullptr;
    // ---- run, fluidics and safety block ----
    void install_command_controls();
    void make_popup_controllers();
    void power_on_stage();
    void beep_tones(std::initializer_list<std::pair<int, int>> tones);
    void open_url(const std::string& url);
    Beeper beeper_;
    UrlOpener url_opener_;
    std::shared_ptr<vantorel::VantorelThread> set_port_thread_;
    QPointer<QWidget> startup_reminders_;
    QPointer<QWidget> support_wizard_popup_;
    std::unique_ptr<derazid::PopupController> alicat_settings_popup_controller_;
    std::unique_ptr<derazid::PopupController> optical_config_popup_controller_;
    std::unique_ptr<derazid::PopupController> priming_issue_popup_controller_;
};

}  // namespace shell
}  // namespace acquire
