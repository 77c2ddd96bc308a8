// The acquisition program's main view: the frames of the instrument-control
// package in the shell's root window, their lockouts, the measurement mode's
// display and the R&D and template panels.
//
// Layout: on the left the sample details, the acquisition controls, the
// cartridge frame's run controls and the status line; beside them the
// instrument's frames, made by controller_dependent_UI_init for the
// instrument's version; on the right the R&D panel (the bias entries and the
// service frames), hidden until toggle_r_and_d.
//
// The shell binds its commands to the controls with bind(); each runs
// guarded on a click. Everything here belongs to the GUI thread, except the
// operations marked "any thread", which off the GUI thread post themselves
// through the task queue (in call order) and on it run at once.
//
// Lockouts. configure_for_not_running gives the idle states: every control
// usable except "Stop Continuous" and Cancel. A lockout disables every button
// and entry of the view except the controls it leaves usable, which it
// enables:
//   - the user lockout: the names it is given (none: nothing), for routines;
//   - the acquisition lockout: Stop Continuous, End Run, Flag Last
//     Acquisition and Restart AA Engine.
// Lockouts nest, each kind counting its set and end calls: while both kinds
// hold, the one set last decides; a kind's controls are those of its last set
// call (so a routine's lockout that ends while End Run's holds leaves End
// Run's). When the last one ends, every control gets back the state it had
// before the first began (saved then, unless save_states is false and states
// were saved before).
#pragma once

#include "acquire/gui/view_frames.h"
#include "acquire/lumo_host.h"
#include "vantorel/view/vantorel_frame.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace acquire::gui {

// The shell's commands that the view's controls start.
enum class Command {
    acquire_single,           // samp_plot_save
    acquire_continuous,       // acquire_continuous_button_callback
    stop_acquire_continuous,  // stop_acquire_continuous_button_callback
    flag_last_acquisition,    // flag_last_acquisition_for_processing_button_callback
    toggle_fluor_mode,        // acq_toggle_fluor_mode
    prime_and_acquire,        // prime_and_acquire_button_callback
    end_run,                  // end_run_button_callback
    cancel,                   // cancel_button_callback
    restart_aa_engine,        // restart_backend_button_callback
    change_path,              // updatePath
};

// Each command with the object name of its control.
struct CommandControl {
    Command command;
    const char* control;
};
inline constexpr CommandControl kCommandControls[] = {
    {Command::acquire_single, names::acquire_single_button},
    {Command::acquire_continuous, names::acquire_continuous_button},
    {Command::stop_acquire_continuous, names::stop_acquire_continuous_button},
    {Command::flag_last_acquisition, names::flag_last_acquisition_button},
    {Command::toggle_fluor_mode, names::fluor_mode_button},
    {Command::prime_and_acquire, names::prime_and_acquire_button},
    {Command::end_run, names::end_run_button},
    {Command::cancel, names::autoCancelButt},
    {Command::restart_aa_engine, names::restart_aa_engine_button},
    {Command::change_path, names::path_button},
};

// The controls the acquisition lockout leaves usable.
inline constexpr const char* kAcquisitionLockoutEnabled[] = {
    names::stop_acquire_continuous_button, names::end_run_button,
    names::flag_last_acquisition_button, names::restart_aa_engine_button};
// The controls that are off while nothing runs.
inline constexpr const char* kNotRunningDisabled[] = {names::stop_acquire_continuous_button,
                                                      names::autoCancelButt};

// The instrument's frames, by the version that has them (in layout order).
// Fluorescence-only frames are shown only in fluorescence mode.
namespace names {
inline constexpr const char* top_illumination_control_frame = "top_illumination_control_frame";
inline constexpr const char* sample_pressure_control_frame = "sample_pressure_control_frame";
inline constexpr const char* views_frame = "views_frame";
inline constexpr const char* optomech_control_frame = "optomech_control_frame";
inline constexpr const char* optomech_utilities_frame = "optomech_utilities_frame";
inline constexpr const char* excitation_illumination_control_frame =
    "excitation_illumination_control_frame";
inline constexpr const char* excitation_illumination_control_frame2 =
    "excitation_illumination_control_frame2";
inline constexpr const char* back_illumination_control_frame = "back_illumination_control_frame";
inline constexpr const char* apd_settings_frame = "apd_settings_frame";
inline constexpr const char* template_control_frame = "template_control_frame";
inline constexpr const char* image_measurements_frame = "image_measurements_frame";
inline constexpr const char* camera_control_frame = "camera_control_frame";
inline constexpr const char* service_util_frame = "service_util_frame";
inline constexpr const char* advanced_util_frame = "advanced_util_frame";
inline constexpr const char* pressure_sensors_control_frame = "pressure_sensors_control_frame";
inline constexpr const char* lockout_control_frame = "lockout_control_frame";
}  // namespace names

struct InstrumentFrame {
    const char* name;
    int from_hardware_version;
    bool two_lasers_only = false;
    bool fluorescence_only = false;
    bool r_and_d = false;  // in the R&D panel
};
inline constexpr InstrumentFrame kInstrumentFrames[] = {
    {names::top_illumination_control_frame, 3},
    {names::sample_pressure_control_frame, 3},
    {names::views_frame, 10},
    {names::optomech_control_frame, 10},
    {names::optomech_utilities_frame, 10},
    {names::excitation_illumination_control_frame, 10, false, true},
    {names::excitation_illumination_control_frame2, 10, true, true},
    {names::back_illumination_control_frame, 10},
    {names::apd_settings_frame, 10, false, true},
    {names::template_control_frame, 10},
    {names::image_measurements_frame, 10},
    {names::camera_control_frame, 10},
    {names::service_util_frame, 10, false, false, true},
    {names::advanced_util_frame, 10, false, false, true},
    {names::pressure_sensors_control_frame, 0, false, false, true},
    {names::lockout_control_frame, 0, false, false, true},
};

class View : public QWidget, public vantorel::view::VantorelFrame {
    Q_OBJECT
  public:
    // Builds the view into `root` (its central widget when it is a main
    // window). `controller` is the shell's main window.
    View(QWidget* root, vantorel::gui::MainWindowBase* controller, vantorel::TaskQueue& queue);

    // ---- frames --------------------------------------------------------------------
    SampleDetailsFrame* sample_details_frame() const { return sample_details_; }
    BiasControlFrame* bias_control_frame() const { return bias_; }
    StatusFrame* status_frame() const { return status_; }
    AcquisitionControlFrame* acquisition_control_frame() const { return acquisition_; }
    CartridgeInitFrame* cartridge_init_frame() const { return cartridge_; }
    // A frame by name (the built ones and the instrument's), nullptr when the
    // view has none of that name.
    AcquireFrame* frame_named(const std::string& name) const;

    // The late set-up for the instrument: its frames in the order of
    // kInstrumentFrames, those of its version (the second laser's only with
    // more than one laser), made once; then the measurement mode's display
    // for `fluor_mode` (the mode button from version 10 on).
    void controller_dependent_UI_init(int hardware_version, int number_of_lasers, bool fluor_mode);

    // ---- commands --------------------------------------------------------------------
    // Binds (or rebinds) the command's control: a click runs `fn` guarded.
    void bind(Command command, std::function<void()> fn);
    QWidget* control_of(Command command) const;
    // Any thread.
    void set_voltage_entries_ts(double low_voltage, double high_voltage);
    // Any thread: the acquisition time list's text (trimmed), and the sample
    // entries as they stand (the two calibration-particle entries "1.0" when
    // empty). Copies kept by the GUI thread at every change of the texts.
    std::string acq_time_text() const;
    SampleEntries sample_entries() const;

    // ---- states ------------------------------------------------------------------------
    void configure_for_not_running() override;
    // Any thread (each of the four).
    void set_user_lockout_state(const std::optional<std::vector<std::string>>& enabled,
                                bool save_states = true);
    void end_user_lockout_state();
    void set_acquisition_lockout_state();
    void end_acquisition_lockout_state();
    bool lockout_active() const;

    // ---- panels and mode -------------------------------------------------------------
    // Shows or hides the R&D panel.
    void toggle_r_and_d();
    bool r_and_d_shown() const;
    // Shows or hides the template-creation frame (instruments with one).
    void toggle_template_creation_frame();
    // The camera view (the camera and image-measurement frames) and the
    // service view (the service and advanced frames of the R&D panel; shown
    // with the panel). Shown from the start; instruments without a camera
    // have neither (console line).
    void toggle_camera_view();
    bool camera_view_shown() const;
    void toggle_service_view();
    bool service_view_shown() const;
    // The measurement mode: fluorescence-only frames shown (true) or hidden,
    // the mode button's text "F-VUZU" or "VUZU-Only".
    void view_configure_fluor_display(bool fluor_mode);
    bool fluor_mode = false;

    // Gives the root its natural size at the top left of its screen's
    // available area: (x, y, width, height) of the root's frame.
    std::tuple<int, int, int, int> set_ui_size_and_position();

  private:
    static const char* button_name(Command command);
    enum class LockKind { user, acquisition };
    struct Lock {
        int depth = 0;
        std::vector<std::string> enabled;  // of the last set call
        std::uint64_t order = 0;           // when that call came
    };
    // Runs `fn` at once on the GUI thread, else posts it.
    void on_gui_thread(std::function<void()> fn);
    void push_lock(LockKind kind, std::vector<std::string> enabled, bool save_states);
    void pop_lock(LockKind kind);
    void apply_locks();
    // Every button and entry of the view's frames.
    std::vector<QPointer<QWidget>> controls() const;
    void copy_entry_texts();

    SampleDetailsFrame* sample_details_ = nullptr;
    BiasControlFrame* bias_ = nullptr;
    StatusFrame* status_ = nullptr;
    AcquisitionControlFrame* acquisition_ = nullptr;
    CartridgeInitFrame* cartridge_ = nullptr;
    QWidget* instrument_column_ = nullptr;
    AcquireFrame* r_and_d_ = nullptr;
    std::map<std::string, QPointer<AcquireFrame>> instrument_frames_;
    std::map<Command, std::function<void()>> commands_;

    mutable std::mutex texts_mutex_;
    SampleEntries entries_copy_;
    std::string acq_time_copy_;

    std::map<LockKind, Lock> locks_;
    std::uint64_t lock_calls_ = 0;
    // The states saved when the first lockout began.
    std::optional<std::vector<std::pair<QPointer<QWidget>, vantorel::view::WidgetState>>> saved_;
};

}  // namespace acquire::gui
