/*
 * Runs the acquisition program's main window from start-up to close and links the instrument, the
 * view, the databases and the analysis back end. start builds the parts in order of dependence,
 * and a false return from it leaves later parts unbuilt, which is why many methods test their
 * pointers first. Once running, timers poll the back end's pipe and the barcode scanner, and
 * button commands from the view land in methods here. The path, the mold table and the last saved
 * name have their own mutexes. cleanClose shuts down hardware, back end and window; the destructor
 * then waits for work still running and releases the controllers.
 */
#include "acquire/shell/lumo_gui.h"

#include "acquire/acquisition_controller.h"
#include "acquire/constants.h"
#include "acquire/gui/status_message_controller.h"
#include "acquire/gui/view.h"
#include "acquire/instrument_controller.h"
#include "acquire/raw_save.h"
#include "derazid/gui/data_view_window.h"
#include "derazid/gui/popup_controller.h"
#include "vantorel/RefFiles.h"
#include "vantorel/data_keys.h"
#include "vantorel/gui/figure_window.h"
#include "vantorel/gui/guarded.h"
#include "vantorel/gui/plot_routines_service.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/gui/styles.h"
#include "vantorel/gui/ui_script.h"
#include "vantorel/util/console.h"
#include "vantorel/view/mock_instrument_view.h"
#include "vantorel/view/update_check_popup.h"
#include "vantorel/view/win_auth_popup.h"

#include <QApplication>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QShortcut>
#include <QThread>

#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace acquire::shell {

namespace fs = std::filesystem;
namespace console = vantorel::console;
namespace RefFiles = vantorel::RefFiles;
namespace ufio = vantorel::util_file_io;
using vantorel::PipeEnd;
using vantorel::gui::app_prompts;

std::string model_name(int hardware_version) {
    if (hardware_version < 3) return "rQ1";
    if (hardware_version < 10) return "rQ2";
    return "KVX";
}

namespace {

// Trims only the ends; line breaks between other characters stay. A string of nothing but breaks
// comes back empty.
std::string strip_line_breaks(std::string s) {
    const auto first = s.find_first_not_of("\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of("\r\n");
    return s.substr(first, last - first + 1);
}

// Without an application object the caller counts as being on the GUI thread.
bool on_gui_thread() {
    return !qApp || QThread::currentThread() == qApp->thread();
}

// Runs `fn`, printing what it threw; false when it threw. A sub-controller
// that was never built (a start that ended early) is no failure to report.
template <class F>
bool quietly(const char* what, F&& fn) {
    // The std::logic_error handler has to come before the std::exception one, which would
    // otherwise catch it and print it. Its subclasses, such as std::out_of_range, are silent too.
    try {
        fn();
        return true;
    } catch (const std::logic_error&) {
        return false;
    } catch (const std::exception& e) {
        console::print(fmt::format("{}: {}", what, e.what()));
    } catch (...) {
        console::print(fmt::format("{}: unknown failure", what));
    }
    return false;
}

}  // namespace

// ---- the update service's host ---------------------------------------------------------

class LumoGui::UpdateHost : public vantorel::UpdateCheckHost {
  public:
    explicit UpdateHost(LumoGui& w) : w_(w) {}
    vantorel::TaskQueue& task_queue() override { return w_.task_queue(); }
    vantorel::Prompts& prompts() override { return app_prompts(); }
    void cleanClose(bool verbose) override { w_.cleanClose(verbose); }
    std::unique_ptr<vantorel::UpdateCheckView> make_update_check_popup(
        vantorel::UpdateCheckController& controller) override {
        return std::make_unique<vantorel::gui::UpdateCheckPopup>(w_.root(), controller);
    }
    void load_mold_cal_table_from_file() override { w_.load_mold_cal_table_from_file(); }
    void tell_aa_engine_to_reload_mold_cal() override { w_.tell_aa_engine_to_reload_mold_cal(); }

  private:
    // Borrowed, not owned: the window holds this host in update_host_, so the host must not be
    // used after the window is gone.
    LumoGui& w_;
};

// ---- start-up ----------------------------------------------------------------------------

LumoGui::LumoGui(LumoGuiServices services)
    : services_(std::move(services)),
      site_settings_(services_.site_settings ? *services_.site_settings
                                             : vantorel::SiteSettings::load()) {
    // A caller can supply its own way to start the back end; this default is set only when the
    // services leave it empty.
    if (!services_.start_back_end)
        services_.start_back_end = [](int h, int gmp, int c, const PipeEnd& a, const PipeEnd& d,
                                      std::optional<std::pair<int, int>> corner) {
            return derazid::start_data_viewer_in_process(true, h, gmp, c, a, d, corner);
        };
    vantorel::gui::UiScript* script = vantorel::gui::start_ui_script_from_env("acquire");
    // A script that runs out of time ends the program; the back end with it.
    if (script)
        script->set_before_exit([this] {
            if (derazid_back_end_process_ && derazid_back_end_process_->running())
                ::kill(derazid_back_end_process_->pid(), SIGKILL);
        });
    // A failed start does not throw. The object is still constructed, with some controllers null,
    // and the exit status is what records the early end.
    if (!start()) exit_status_ = kStatusEarlyEnd;
}

LumoGui::~LumoGui() {
    // A running sequence is cancelled and waited for: it calls into the package.
    if (sequence_runner_) {
        // The flag is raised before the wait so that the sequence can notice it and stop early;
        // the wait itself lasts 30 seconds at most.
        flags_.afanda_cancelled_bool = true;
        sequence_runner_->wait_idle(std::chrono::seconds(30));
    }
    // The package's threads first: they call back into this window.
    if (instrument_controller_) instrument_controller_->end_routines();
    if (acquisition_controller_) {
        // Stopping comes before waiting, otherwise the wait could run for the length of the
        // acquisition.
        acquisition_controller_->stop_acquisition(true);
        // A save that is running is finished, not cut off.
        acquisition_controller_->wait_for_acquisition(std::chrono::minutes(5));
    }
    update_controller_.reset();
    // A back end that was not told to shut down goes with the program.
    if (!shut_down_sent_ && derazid_back_end_process_ && derazid_back_end_process_->running())
        end_child();
    // The acquisition controller was built with a reference to the instrument controller, so it is
    // destroyed first.
    acquisition_controller_.reset();
    instrument_controller_.reset();
    status_message_controller_.reset();
}

// Brings the program up step by step and returns false as soon as a step fails, after that step
// has closed the window. The order matters: the GMP level decides the login and which folders are
// allowed, the instrument connection gives the hardware version the later steps ask for, and the
// view must exist before its frames and status line are filled. init_complete_ turns true only at
// the very end.
bool LumoGui::start() {
    // Version, command line, "-f"
    init_complete_ = false;
    software_version_ = strip_line_breaks(ufio::get_version());
    exec_args_ = services_.exec_args;
    // The first argument is the program's own name and is skipped. An empty list starts at its
    // begin, since stepping one past it would run beyond the end.
    mock_instrument_mode_ = std::find(exec_args_.begin() + (exec_args_.empty() ? 0 : 1),
                                      exec_args_.end(), "-f") != exec_args_.end();
    // The root exists, hidden (the base made it); no timers yet.

    // The main database (migrated) and the sign-in service
    {
        std::error_code ec;
        fs::create_directories(RefFiles::REFS_DIR(), ec);
    }
    db_controller_ =
        std::make_unique<vantorel::VtDBController>(this, std::nullopt, /*init_audit_db=*/false);
    vantorel::WinAuthServices auth = services_.auth ? *services_.auth : vantorel::WinAuthServices{};
    if (!auth.make_dialog) auth.make_dialog = vantorel::view::win_auth_popup_factory(root());
    win_auth_controller_ = std::make_unique<vantorel::WinAuthController>(
        *this, app_prompts(), site_settings_, std::move(auth));

    // GMP mode
    const bool gmp = std::find(exec_args_.begin() + (exec_args_.empty() ? 0 : 1), exec_args_.end(),
                               "-g") != exec_args_.end();
    // Without "-g" the level is 0, which skips the login here and the audit entries in
    // save_raw_to_db_and_h5. With "-g" the level comes from the user name, and a level of 0 still
    // means no login.
    if (gmp) {
        db_controller_->init_audit_db();
        gmp_level_ = win_auth_controller_->get_gmp_level_from_win_username();
    } else {
        gmp_level_ = 0;
    }
    // The login
    if (gmp_level_ > 0) {
        console::print(fmt::format("GMP level: {}", gmp_level_));
        const vantorel::SignatureResult who = win_auth_controller_->login();
        if (!who.user_name) {
            early_end();
            return false;
        }
    }

    // Background, icon, images, keys
    QPalette white = root()->palette();
    white.setColor(QPalette::Window, Qt::white);
    root()->setPalette(white);
    corner_icon_ = RefFiles::AcqFiles().at("CornerIcon");
    const QIcon icon(QString::fromStdString(corner_icon_));
    root()->setWindowIcon(icon);
    QApplication::setWindowIcon(icon);
    support_wizard_qr_code_img_ =
        QPixmap(QString::fromStdString(RefFiles::AcqFiles().at("support_wizard_qr_code_img")));
    auto bind_key = [this](QKeySequence keys, std::function<void()> fn) {
        auto* s = new QShortcut(keys, root());
        s->setContext(Qt::ApplicationShortcut);
        // The shortcut is also the connection's context object, so Qt drops the connection
        // together with the shortcut.
        QObject::connect(s, &QShortcut::activated, s,
                         [g = vantorel::gui::guarded(std::move(fn))]() mutable { g(); });
        shortcuts_.push_back(s);
    };
    // The toggle is queued, not run inside the key handler. view_ is tested when the task runs,
    // because the keys are bound before init_ui creates the view.
    bind_key(QKeySequence(Qt::CTRL | Qt::Key_R), [this] {
        task_queue().put([this] {
            if (view_) view_->toggle_r_and_d();
        });
    });
    bind_key(QKeySequence(Qt::CTRL | Qt::Key_T), [this] {
        task_queue().put([this] {
            if (view_) view_->toggle_template_creation_frame();
        });
    });

    // The drivers
    if (services_.driver_load_error) {
        app_prompts().show_error(
            "Driver or Import Error",
            *services_.driver_load_error +
                "MC hardware drivers may not be installed correctly; or module import error");
        cleanClose(false);
        return false;
    }

    // Reference tree and files
    RefFiles::setup_tree();
    const RefFiles::CheckResult check = RefFiles::check_files("Acquire");
    for (const auto& m : check.messages)
        console::print(m);
    if (check.critical_error) {
        std::string text;
        for (const auto& m : check.messages)
            text += m + "\n";
        app_prompts().show_error("Missing Reference File(s)", text);
        early_end();
        return false;
    }

    // Settings record
    logDict_ = ufio::load_log_dict(RefFiles::AcqFiles().at("TarnLog"));
    // Mold calibration table
    load_mold_cal_table_from_file();

    // Update service
    update_host_ = std::make_unique<UpdateHost>(*this);
    vantorel::UpdateSettings update_settings =
        services_.update_settings ? *services_.update_settings
                                  : vantorel::UpdateSettings::from_site_settings(site_settings_);
    update_controller_ = std::make_unique<vantorel::UpdateCheckController>(
        *update_host_, std::move(update_settings), services_.update_verifier);
    // From level 2 up, no silent check is started; the update controller itself exists at every
    // level.
    if (gmp_level_ < 2) update_controller_->start_silent_update_check();

    // Locks and flags are members, free and at their start values.
    // The board library's folder
    RefFiles::setup_mcc_dll_paths();

    // The instrument's connection
    instrument_controller_ = std::make_unique<InstrumentController>(*this, mock_instrument_mode_);
    if (instrument_controller_->initiate_instrument_connections_and_configure_boards(
            true, exec_args_) < 0) {
        cleanClose(false);
        return false;
    }
    // Hardware configuration
    if (!read_hw_config()) return false;
    // Measurement mode
    flags_.acq_fluor_mode = instrument_controller_->hardware_version() >= 10;
    // The window
    init_ui();
    // Data folder
    choose_data_folder();
    // The newer hardware's library folders
    RefFiles::setup_non_mcc_dll_paths(instrument_controller_->hardware_version());
    // The package's tools
    instrument_controller_->init_sw_tools();
    // Software controllers
    init_software_controllers();
    // Hardware controllers
    {
        // Holding the shared pointer keeps this table alive while its default mold is read, even
        // if another one is loaded meanwhile. Without a table the controllers get no default.
        const auto table = moldCalTable();
        instrument_controller_->init_hardware_controllers(
            table ? table->default_mold : std::nullopt, true);
    }
    instrument_controller_->check_hardware_initialization(true);
    // The view's frames for the instrument
    controller_dependent_UI_init();
    init_optics_controls();
    // The folder in use, before the back end reads it
    updateLogFile();
    // Status line
    init_ui_for_hardware_state();
    // The package's steps for a connected instrument
    instrument_controller_->initialize_for_connected_instrument();
    instrument_controller_->print_hardware_initialization_report();
    instrument_controller_->print_instrument_info();
    instrument_controller_->init_routines(*acquisition_controller_);
    // The window's place, the back end below it
    // The frames made since the window was shown are shown by posted events:
    // those first, so that the size is the whole window's.
    QCoreApplication::sendPostedEvents();
    const auto [x, y, width, height] = view_->set_ui_size_and_position();
    // Places the back end's corner under the window: a view at y = 40 with height 700 gives y =
    // 772 at the same x.
    start_backend_derazid(std::make_pair(x, y + height + 32));
    // Polling
    start_polling();
    // The instrument's state
    initialize_instrument_hardware_state();
    init_complete_ = true;
    return true;
}

// The lighter way out, used by start at two points where no instrument controller or back end
// exists yet, so there is no hardware to switch off. cleanClose handles the later failures.
void LumoGui::early_end() {
    stop_polling();
    destroy_root();
}

// Returns false only when the file itself cannot be used, and has then already closed the window,
// so the caller just returns. Faults found inside a readable file lead to message boxes, and the
// start goes on.
bool LumoGui::read_hw_config() {
    std::vector<std::string> faults;
    try {
        faults = instrument_controller_->load_hw_config_file(true, true);
    } catch (const HwConfigFileError& e) {
        app_prompts().show_error(e.title(), e.message());
        cleanClose(false);
        return false;
    }
    struct Box {
        const char* fault;
        bool error;
        const char* title;
        const char* message;
    };
    static constexpr Box kBoxes[] = {
        {"Laser Calibration Error", false, "Laser Calibration Error",
         "Default values or no calibration values were found in the\nhardware config file. "
         "\nCRITICAL:  Run laser calibration from the service panel."},
        {"Optical Config Error", false, "Optical Config Error",
         "Optical configuration missing from hardware config file. \nCRITICAL:  Edit optical "
         "configuration from the service panel."},
        {"APD Calibration Error", true, "APD Calibration Error",
         "Default values or no calibration values were found in the \nhardware config file.  "
         "\nCRITICAL:  Run APD calibration from the service panel."},
        {"Instrument Number Mismatch", true, "Hardware Config Error",
         "Hardware configuration does not match instrument number."},
    };
    // Walking the table, not the fault list, makes the boxes appear in a fixed order and shows a
    // repeated fault once. A fault that has no entry in the table brings up no box.
    for (const Box& b : kBoxes) {
        if (std::find(faults.begin(), faults.end(), b.fault) == faults.end()) continue;
        if (b.error)
            app_prompts().show_error(b.title, b.message);
        else
            app_prompts().show_warning(b.title, b.message);
    }
    return true;
}

void LumoGui::init_ui() {
    if (mock_instrument_mode_) {
        if (auto* mock = simulated_instrument())
            mock_window_ =
                vantorel::view::create_and_configure_mock_instrument_window(*mock, root());
    }
    root()->setWindowTitle(QString::fromStdString("Acquire - " + software_version_));
    root()->show();
    zmin = 10;
    mandatoryEntryValues_.reset();
    acqTimeOptions_.assign(std::begin(gui::kAcqTimeOptions), std::end(gui::kAcqTimeOptions));
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        vantorel::styles::init_all_styles(*app);
    view_ = new gui::View(root(), this, task_queue());
    // The view's acquisition time list starts at DEFAULT_ACQ_TIME and its
    // prefix entry empty.
    bind_commands();
    // Setting the same path again looks redundant, but set_path can fill the label only once the
    // view exists.
    set_path(path());
}

void LumoGui::bind_commands() {
    using gui::Command;
    view_->bind(Command::acquire_single, [this] { samp_plot_save(); });
    view_->bind(Command::restart_aa_engine, [this] { restart_backend_button_callback(); });
    view_->bind(Command::change_path, [this] { updatePath(); });
    view_->bind(Command::acquire_continuous, [this] { acquire_continuous_button_callback(); });
    view_->bind(Command::stop_acquire_continuous,
                [this] { stop_acquire_continuous_button_callback(); });
    view_->bind(Command::flag_last_acquisition,
                [this] { flag_last_acquisition_for_processing_button_callback(); });
    view_->bind(Command::toggle_fluor_mode, [this] { acq_toggle_fluor_mode(); });
    view_->bind(Command::prime_and_acquire, [this] { prime_and_acquire_button_callback(); });
    view_->bind(Command::end_run, [this] { end_run_button_callback(); });
    view_->bind(Command::cancel, [this] { cancel_button_callback(); });
}

// The stored folder is used only if it is a non-empty string naming an existing directory.
// Whatever is chosen must then be allowed at the current GMP level, or the default data folder
// takes its place. The error code keeps the directory test from throwing on an unreadable path.
void LumoGui::choose_data_folder() {
    const std::string& data_dir = RefFiles::Paths().at("DataDir");
    std::string folder = data_dir;
    const auto it = logDict_.find("currentPath");
    if (it != logDict_.end() && it->is_string()) {
        std::error_code ec;
        const std::string stored = it->get<std::string>();
        if (!stored.empty() && fs::is_directory(stored, ec)) folder = stored;
    }
    if (!ufio::is_allowed_path(gmp_level_, folder).first) folder = data_dir;
    set_path(folder);
}

// Needs the instrument controller and the view, since the first controller takes a reference to
// one and the second takes the status frame of the other.
void LumoGui::init_software_controllers() {
    acquisition_controller_ =
        std::make_unique<AcquisitionController>(*this, *instrument_controller_, software_version_);
    status_message_controller_ =
        std::make_unique<gui::StatusMessageController>(view_->status_frame(), task_queue());
    make_popup_controllers();
}

// Gives 0 when the illumination controller cannot be reached, so the view can still be laid out.
int LumoGui::number_of_lasers() const {
    int n = 0;
    quietly("Lasers not counted",
            [&] { n = instrument_controller_->illumination_controller().number_of_lasers(); });
    return n;
}

void LumoGui::controller_dependent_UI_init() {
    view_->controller_dependent_UI_init(instrument_controller_->hardware_version(),
                                        number_of_lasers(), flags_.acq_fluor_mode);
    install_command_controls();
}

void LumoGui::init_ui_for_hardware_state() {
    if (instrument_controller_->instrument_connected())
        update_status_message("Ready.", "", std::string(kStyleOn));
    else
        update_status_message("Instrument not connected.", "", std::string(kStyleOff));
    view_->configure_for_not_running();
}

void LumoGui::initialize_instrument_hardware_state() {
    if (instrument_controller_->instrument_connected()) {
        const auto [ignore_laser_safety, cartridge_engaged] =
            instrument_controller_->initialize_instrument_hardware_state();
        // The flag is only raised here; a false result leaves an earlier setting as it was.
        if (ignore_laser_safety) flags_.laser_safe_override_bool = true;
        if (cartridge_engaged) {
            const std::string text = "Cartridge interface is disabled.\nUse 'End Run' to enable.";
            update_status_message(text, "", std::string(kStyleOff));
            app_prompts().show_warning("Cartridge Engaged!", text);
        }
        // Wrapped so that a failing pressure test does not keep the reminders from showing.
        quietly("House pressure not tested", [&] { check_house_pressure_startup(); });
        show_startup_reminders_popup();
    } else if (!mock_instrument_mode_) {
        // Simulated runs skip this error, because missing hardware is expected there.
        app_prompts().show_error("Hardware Error", instrument_controller_->missing_hw_list());
    }
}

// ---- state ----------------------------------------------------------------------------------

gui::View* LumoGui::view() const {
    return view_.data();
}

int LumoGui::hardware_version() const {
    return instrument_controller_ ? instrument_controller_->hardware_version() : 0;
}

std::shared_ptr<const vantorel::MoldCalTable> LumoGui::moldCalTable() const {
    // The pointer is copied under the lock, so the caller can go on reading its table after
    // load_mold_cal_table_from_file has put another in place.
    std::lock_guard lock(mold_mutex_);
    return moldCalTable_;
}

// ---- back end and pipe ----------------------------------------------------------------------

vantorel::ChildProcess* LumoGui::derazid_back_end_process() {
    return derazid_back_end_process_ ? &*derazid_back_end_process_ : nullptr;
}

// Treats a closed pipe like a missing one, so callers need a single null test. The pointer aims
// into the member and is good only until forget_acquire_conn; ask again rather than keep it.
vantorel::PipeEnd* LumoGui::acquire_conn() {
    return acquire_conn_ && acquire_conn_->is_open() ? &*acquire_conn_ : nullptr;
}

void LumoGui::forget_acquire_conn() {
    if (acquire_conn_) acquire_conn_->close();
    acquire_conn_.reset();
}

// Starts a back end with a fresh pipe, replacing whatever was recorded before. Process and pipe
// end are built in local variables and stored at the end, so a failure partway leaves both members
// empty and acquire_conn returns null. A running back end should be ended first, as
// restart_backend_button_callback does.
void LumoGui::start_backend_derazid(std::optional<std::pair<int, int>> corner_xy) {
    derazid_back_end_process_.reset();
    child_end_reported_ = false;
    forget_acquire_conn();
    int channels = 0;
    // The back end is told how many fluorescence channels are switched on; without an instrument
    // controller that is 0.
    if (instrument_controller_)
        for (bool on : instrument_controller_->fluor_config())
            channels += on ? 1 : 0;
    std::optional<PipeEnd> ours;
    std::optional<vantorel::ChildProcess> child;
    try {
        auto [a, d] = PipeEnd::make_pair();
        child = services_.start_back_end(hardware_version(), gmp_level_, channels, a, d, corner_xy);
        // Only the child keeps the back end's end.
        d.close();
        // Our end is kept only when a child was really started, so a pipe with nobody behind it is
        // never polled.
        if (child) ours = std::move(a);
    } catch (const std::exception& e) {
        console::print(fmt::format("The pipe to the AA engine could not be made: {}", e.what()));
        console::aa_warning("Couldn't start DavaVirizivi Engine");
        child.reset();
    }
    derazid_back_end_process_ = std::move(child);
    acquire_conn_ = std::move(ours);
}

// Asks the child to end with SIGTERM, checks in small steps up to the limit, then uses SIGKILL,
// which a process cannot catch or ignore. It blocks the calling thread meanwhile. Having no child
// counts as success, and the process record is cleared only once the child is no longer running.
bool LumoGui::end_child() {
    if (!derazid_back_end_process_) return true;
    vantorel::ChildProcess& child = *derazid_back_end_process_;
    if (child.running()) ::kill(child.pid(), SIGTERM);
    int waited = 0;
    // The time is counted in nominal sleep steps, not measured, so the real wait can be somewhat
    // longer than the limit.
    while (child.running() && waited < child_wait_limit_ms_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kChildWaitStepMs));
        waited += kChildWaitStepMs;
    }
    if (child.running()) {
        console::print(fmt::format("The AA engine did not end within {:.1f} s; killing it.",
                                   child_wait_limit_ms_ / 1000.0));
        ::kill(child.pid(), SIGKILL);
        child.wait();
    }
    const bool ended = !child.running();
    if (ended) derazid_back_end_process_.reset();
    return ended;
}

void LumoGui::restart_backend_button_callback() {
    // A back end that died by itself still has its record, because check_acquire_conn drops only
    // the pipe. It can therefore be restarted from here, while one that never started cannot.
    if (!derazid_back_end_process_) return;
    try {
        if (!end_child()) throw std::runtime_error("the engine did not end");
        console::print("AA engine process closed successfully.");
        // The old pipe goes only after the old process has ended; the new process gets a new pair.
        forget_acquire_conn();
        start_backend_derazid(std::nullopt);
        console::print("AA engine should be restarting.");
    } catch (const std::exception&) {
        console::print("Exception occurred while restarting autoanalysis engine.");
    }
}

// Sends a two-element array of key and value, for example ["update_path", "/data/run/"]. Mind the
// return value: nothing means success, and text means failure. A missing pipe and a failed send
// give the same warning, which is also printed.
std::optional<std::string> LumoGui::send_message_to_aa_engine_via_pipe(const std::string& key,
                                                                       PipeEnd::Message value) {
    PipeEnd::Message pair = PipeEnd::Message::array();
    pair.push_back(key);
    pair.push_back(std::move(value));
    if (PipeEnd* conn = acquire_conn(); conn && conn->send(pair)) return std::nullopt;
    const std::string warning =
        "Warning:  Message failed to send to AA: " + vantorel::describe(pair);
    console::print(warning);
    return warning;
}

void LumoGui::tell_aa_engine_to_reload_mold_cal() {
    // The pipe is tested first so that a reload without a running engine passes quietly instead of
    // printing a failed-send warning.
    if (acquire_conn()) send_message_to_aa_engine_via_pipe("reload_mold_cal", nullptr);
}

// ---- pollers -----------------------------------------------------------------------------

void LumoGui::on_start_polling() {
    // Both checks are scheduled for a single round and schedule themselves again when they finish,
    // so a slow round delays the next one instead of overlapping it.
    _schedule(kAcquireConnTimer, kPollMs, [this] { check_acquire_conn(); });
    if (!instrument_controller_) return;
    const auto& init = instrument_controller_->hardware_init_list();
    const auto it = init.find(std::string(kBarcodeScannerName));
    if (it != init.end() && it->second)
        _schedule(kBarcodeTimer, kPollMs, [this] { check_barcode_serial(); });
}

// One round of listening to the back end. It takes at most one message, drops the pipe at its end
// or on an error, and then looks at the process. Errors are caught inside, so a broken pipe does
// not stop the polling.
void LumoGui::check_acquire_conn() {
    if (_closing()) return;
    if (PipeEnd* conn = acquire_conn()) {
        try {
            // Further messages wait in the pipe for later rounds, which keeps the time spent in
            // one round short.
            if (conn->poll()) {
                if (auto item = conn->recv(); item && !item->is_null()) {
                    console::print("Received from AA: " + (item->is_string()
                                                               ? item->get<std::string>()
                                                               : vantorel::describe(*item)));
                    parse_conn_item(*item);
                }
            }
            if (acquire_conn() && acquire_conn()->eof()) forget_acquire_conn();
        } catch (const std::exception& e) {
            console::print(fmt::format("The pipe to the AA engine broke: {}", e.what()));
            forget_acquire_conn();
        }
    }
    // The pipe end goes with the child.
    if (derazid_back_end_process_ && !child_end_reported_ &&
        !derazid_back_end_process_->running()) {
        // The flag makes the end of a process get reported once rather than on every round;
        // start_backend_derazid clears it for the next process.
        child_end_reported_ = true;
        console::aa_warning(fmt::format("The AA engine process has ended (status {}).",
                                        derazid_back_end_process_->exit_status().value_or(-1)));
        forget_acquire_conn();
    }
    // Closing may have begun while this round ran, so it is tested again before another round is
    // scheduled.
    if (!_closing()) _schedule(kAcquireConnTimer, kPollMs, [this] { check_acquire_conn(); });
}

void LumoGui::parse_conn_item(const PipeEnd::Message& conn_item) {
    const std::string text =
        conn_item.is_string() ? conn_item.get<std::string>() : vantorel::describe(conn_item);
    // The command is searched for anywhere in the text, so it also works inside a longer or
    // structured message. Other messages have no effect beyond being printed by the caller.
    if (text.find("ACQUIRE_CMD:STOP_ACQUISITION") == std::string::npos) return;
    console::print("AA Engine: Stopping acquisition");
    if (acquisition_controller_) acquisition_controller_->acqThread()->interrupt();
}

void LumoGui::check_barcode_serial() {
    if (_closing()) return;
    if (instrument_controller_) {
        BarcodeController* barcode = nullptr;
        quietly("No barcode controller",
                [&] { barcode = &instrument_controller_->barcode_controller(); });
        if (barcode && barcode->barcode_ser()) {
            try {
                const BarcodeRead read = barcode->check_and_parse_barcode_scanner();
                if (read.kind) {
                    console::print("Received from barcode scanner: " + read.text);
                    // Stays null for a kind that has no entry field, which leads to the message
                    // about an unrecognized scan. A read without a kind is ignored altogether.
                    const char* entry = nullptr;
                    if (*read.kind == "Mold ID") entry = gui::names::moldIDEntry;
                    if (*read.kind == "Box Date") entry = gui::names::cartridge_box_date_entry;
                    if (entry) {
                        // The field is looked up by name when each task runs, not when it is
                        // queued, so a view that has gone in the meantime yields null and not a
                        // stale pointer.
                        auto find = [this, entry]() -> QLineEdit* {
                            return view_ ? view_->findChild<QLineEdit*>(entry) : nullptr;
                        };
                        // Clearing is queued ahead of inserting, so that the scanned text replaces
                        // the old entry and is not added to it.
                        task_queue().put([find] {
                            if (QLineEdit* e = find()) e->clear();
                        });
                        task_queue().put([find, text = read.text] {
                            if (QLineEdit* e = find()) {
                                e->setCursorPosition(0);
                                e->insert(QString::fromStdString(text));
                            }
                        });
                    } else {
                        console::print("Barcode scanned but not recognized: " + read.text);
                    }
                }
            } catch (const std::exception&) {
                console::print("Barcode scanner Serial Exception.");
                barcode->drop_barcode_ser();
            }
        }
    }
    if (!_closing()) _schedule(kBarcodeTimer, kPollMs, [this] { check_barcode_serial(); });
}

// ---- settings record and mold table ----------------------------------------------------------

std::string LumoGui::file_prefix_text() const {
    if (!view_) return {};
    return view_->sample_entries().file_prefix;
}

// Copies the current folder and file prefix into the record and writes it out. A write that fails
// is reported but not passed on, so start-up and a folder change carry on without it.
void LumoGui::updateLogFile() {
    logDict_["currentPath"] = path();
    logDict_["currentSavePrefix"] = file_prefix_text();
    try {
        ufio::save_log_dict_to_file(logDict_, RefFiles::AcqFiles().at("TarnLog"));
    } catch (const std::exception& e) {
        console::aa_error(fmt::format("The settings record could not be written: {}", e.what()));
    }
}

void LumoGui::load_mold_cal_table_from_file() {
    auto table = std::make_shared<vantorel::MoldCalTable>(vantorel::mold_id::loadCalTable(
        RefFiles::DVFiles().at("CartridgeCalLocal"), software_version_));
    // A table that failed to load never replaces one in use (a corrupt file
    // or download must not wipe a good table); without one it is taken as
    // it is.
    {
        // The lock ends before the message boxes below. Held across them, it would block
        // moldCalTable in other threads until the user closed the box.
        std::lock_guard lock(mold_mutex_);
        if (table->table_load_successful || !moldCalTable_) moldCalTable_ = table;
    }
    if (!table->table_load_successful) {
        app_prompts().show_error("Cal File Error", table->load_err_message);
        return;
    }
    // Reached only with a table that loaded. The user is warned about its version, but the table
    // stays in use.
    if (table->version_comparison == -1) {
        if (root()) {
            root()->raise();
            root()->activateWindow();
        }
        app_prompts().show_warning("Cal File Warning", table->load_err_message);
    }
}

// ---- data folder and sample entries ---------------------------------------------------------

std::string LumoGui::path() const {
    // Returns a copy under the lock, because save_raw_to_db_and_h5 reads the path from the
    // acquisition thread while the window may change it.
    std::lock_guard lock(path_mutex_);
    return path_;
}

std::string LumoGui::_trunc_path() const {
    std::lock_guard lock(path_mutex_);
    return trunc_path_;
}

// Shortens the path before taking the lock, then changes the full and the shown form together so
// that they always match. If shortening throws, the full path is shown. The label is left alone
// while there is no view.
void LumoGui::set_path(const std::string& folder) {
    std::string shown;
    try {
        shown = derazid::shorten_path_for_display(folder, kPathDisplayWidth);
    } catch (const std::exception&) {
        shown = folder;
    }
    {
        std::lock_guard lock(path_mutex_);
        path_ = folder;
        trunc_path_ = shown;
    }
    if (view_ && view_->sample_details_frame())
        view_->sample_details_frame()->path_label->setText(QString::fromStdString(shown));
}

void LumoGui::updatePath() {
    vantorel::FileDialogOptions options;
    options.title = "Change Path";
    const auto it = logDict_.find("currentPath");
    if (it != logDict_.end() && it->is_string()) options.initial_dir = it->get<std::string>();
    const std::string chosen = app_prompts().ask_directory(options);
    if (chosen.empty()) return;
    // Normalizes the choice before it is checked and stored: "/data/a/../b//" becomes "/data/b/".
    std::string folder = fs::path(chosen).lexically_normal().string();
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    folder += "/";
    const auto [allowed, message] = ufio::is_allowed_path(gmp_level_, folder);
    // A refused folder returns before anything changes, so the window, the settings record and the
    // engine keep the old one.
    if (!allowed) {
        console::print("Attempted to set path to: " + folder + "\nError message: " + message);
        app_prompts().show_error("Invalid Path", message);
        return;
    }
    set_path(folder);
    updateLogFile();
    send_message_to_aa_engine_via_pipe("update_path", folder);
}

LumoGui::EntryValues LumoGui::update_mandatoryEntryValues() {
    EntryValues values;
    auto text_of = [this](const char* name) {
        const QLineEdit* e = view_ ? view_->findChild<QLineEdit*>(name) : nullptr;
        return e ? e->text().toStdString() : std::string();
    };
    // The two calibration entries fall back to "1.0" when empty, so check_mandatoryEntries can
    // only ever report the mold ID or the box date as missing.
    auto one_if_empty = [](std::string s) { return s.empty() ? std::string("1.0") : s; };
    values.emplace_back("moldID", text_of(gui::names::moldIDEntry));
    values.emplace_back("calPsEntry", one_if_empty(text_of(gui::names::calPsEntry)));
    values.emplace_back("calPsConcEntry", one_if_empty(text_of(gui::names::calPsConcEntry)));
    values.emplace_back("cartridge_box_date", text_of(gui::names::cartridge_box_date_entry));
    mandatoryEntryValues_ = values;
    return values;
}

// Reads the fields anew and stores them in mandatoryEntryValues_ even when the check fails. The
// missing names are joined into one message, such as "moldID, cartridge_box_date".
bool LumoGui::check_mandatoryEntries() {
    std::string missing;
    for (const auto& [key, value] : update_mandatoryEntryValues())
        if (value.empty()) missing += (missing.empty() ? "" : ", ") + key;
    if (missing.empty()) return true;
    app_prompts().show_error("Data Input Error", "These entries required: " + missing);
    return false;
}

void LumoGui::samp_plot_save() {
    if (!check_mandatoryEntries()) return;
    if (!instrument_controller_ || !acquisition_controller_) return;
    // The question comes up only with the bias off, and its default answer is to cancel, so
    // pressing Enter by reflex does not start a run.
    if (!instrument_controller_->bias().biasON() &&
        !app_prompts().ask_ok_cancel(
            "VUZU Bias Off!",
            "VUZU Bias is off, no particles will be detected.*\n  OK - Acquire anyway.\n  "
            "Cancel - Abort acquisition.\n*Turn the bias on in the Advanced panel.",
            /*cancel_default=*/true, vantorel::BoxIcon::warning))
        return;
    acquisition_controller_->acquire_toi(false);
}

// ---- close ------------------------------------------------------------------------------------

bool LumoGui::cleanClose(bool verbose) {
    // The question and the reminders
    const bool connected = instrument_controller_ && instrument_controller_->instrument_connected();
    // Only the verbose form asks, and declining is the one way this method returns false, with
    // nothing shut down. Failed starts call it with false so that they close without a question.
    if (verbose) {
        if (!app_prompts().ask_ok_cancel("Attention!", "Are you sure you want to exit?",
                                         /*cancel_default=*/true, vantorel::BoxIcon::warning))
            return false;
        if (connected)
            app_prompts().show_info("Instrument Shutdown Reminders",
                                    "Now is the time to:\n 1. Store reusable cleaning cartridge "
                                    "in a safe place.\n 2. Store buffer bottles at 4C.\n 3. Power "
                                    "down instrument.");
    }
    // Without an instrument controller this is 0, and the null tests below skip the hardware
    // steps. Versions 3 to 9 need neither of the two blocks.
    const int hw = hardware_version();
    // Motor power
    if (instrument_controller_ && hw < 3)
        quietly("Motor power not turned off",
                [&] { instrument_controller_->hw_lockout_controller().disable_motor_power(); });
    // Stage, camera, lasers
    if (instrument_controller_ && hw >= 10) {
        quietly("Optomechanics not cleaned up",
                [&] { instrument_controller_->optomech_controller().clean_up_optomech(); });
        quietly("Lasers not turned off", [&] {
            auto& illumination = instrument_controller_->illumination_controller();
            for (int i = 0; i < illumination.number_of_lasers(); ++i)
                illumination.laser_off(i);
        });
    }
    // Plot windows
    on_closing();
    // The back end
    if (derazid_back_end_process_) {
        // A returned text means that the request never got through, so the process is ended by
        // signal instead.
        if (const auto warning = send_message_to_aa_engine_via_pipe("shut_down", nullptr)) {
            console::print("Exception occurred while using pipe to shut down the AA Engine:\n" +
                           *warning);
            if (end_child())
                console::print("AA engine process closed successfully.");
            else
                console::print("An exception occurred while trying to terminate the AA engine.");
        } else {
            // Flushed here because the pipe end is closed further down, and the request has to
            // leave before that.
            if (acquire_conn_) acquire_conn_->flush();
            console::print("AA engine process closed successfully.");
            // It closes itself; nothing waits for it.
            shut_down_sent_ = true;
        }
    }
    // Polling
    stop_polling();
    // The pipe end
    quietly("The pipe end could not be closed", [&] { forget_acquire_conn(); });
    // The root
    destroy_root();
    return true;
}

// ---- LumoHost --------------------------------------------------------------------------------

std::string LumoGui::acq_time_text() const {
    return view_ ? view_->acq_time_text() : std::string(DEFAULT_ACQ_TIME);
}

SampleEntries LumoGui::sample_entries() {
    return view_ ? view_->sample_entries() : SampleEntries{};
}

std::string LumoGui::save_raw_to_db_and_h5(const vantorel::DataPtr& datad,
                                           const std::string& fname) {
    // Saves one acquisition, remembers its file name and, at a GMP level above 0, records who
    // created it. The name is stored before the audit entry is posted, so last_saved_fname is
    // right even if posting throws.
    if (!datad) throw std::invalid_argument("no acquisition to save");
    // The acquisition thread's own connection: the GUI thread's stays its own.
    auto session = db_controller_->get_new_session();
    const std::string saved =
        save_raw_acquisition(*db_controller_, *session, *datad, path(), raw_file_prefix(fname));
    {
        std::lock_guard lock(saved_mutex_);
        last_saved_fname_ = saved;
    }
    if (gmp_level_ > 0) {
        // The audit entry wants folder and file apart: "/data/run/a.h5" is posted as "/data/run"
        // and "a.h5".
        const fs::path p(saved);
        db_controller_->post_audit_log_entry(
            "create", p.parent_path().string(), p.filename().string(), "raw",
            win_auth_controller_ ? win_auth_controller_->win_username() : std::string(),
            std::nullopt, "authorship", {});
    }
    return saved;
}

std::string LumoGui::last_saved_fname() const {
    std::lock_guard lock(saved_mutex_);
    return last_saved_fname_;
}

// Locks the view's controls and sets the flag in validation_controller_, which is kept in step
// even without a view. The acquisition lockout below uses the same flag, so ending either kind
// clears it.
void LumoGui::set_user_lockout_state(const std::optional<std::vector<std::string>>& enabled,
                                     bool save_states) {
    if (view_) view_->set_user_lockout_state(enabled, save_states);
    validation_controller_.user_lockout_state = true;
}

void LumoGui::end_user_lockout_state() {
    if (view_) view_->end_user_lockout_state();
    validation_controller_.user_lockout_state = false;
}

void LumoGui::set_acquisition_lockout_state() {
    if (view_) view_->set_acquisition_lockout_state();
    validation_controller_.user_lockout_state = true;
}

void LumoGui::end_acquisition_lockout_state() {
    if (view_) view_->end_acquisition_lockout_state();
    validation_controller_.user_lockout_state = false;
}

void LumoGui::update_status_message(const std::string& text, const std::string& sub_text,
                                    const std::string& style) {
    // Messages sent before init_software_controllers has run are dropped.
    if (status_message_controller_)
        status_message_controller_->update_message(text, sub_text, style);
}

void LumoGui::fill_bias_entries_from_moldID(double low_voltage, double high_voltage) {
    if (view_) view_->set_voltage_entries_ts(low_voltage, high_voltage);
}

void LumoGui::beep(int hz, int ms) {
    // An installed beeper replaces the Qt beep and the pause entirely.
    if (beeper_) {
        beeper_(hz, ms);
        return;
    }
    (void)hz;  // Qt's beep has no pitch
    task_queue().put([] { QApplication::beep(); });
    // Off the GUI thread the caller waits out the tone's length, so beeps in a row stay apart. The
    // GUI thread does not sleep, since that would hold up the queued beep and the window.
    if (!on_gui_thread()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void LumoGui::plot_live_toi(const vantorel::DataPtr& datad, const std::string& annotation,
                            const std::string& annotation_fluor) {
    // Skipped once the root window is gone, as a late result may still arrive during closing.
    if (!datad || !root_alive()) return;
    // The conditioned rows when the record has them, else the raw ones.
    const bool polished = datad->contains(vantorel::keys::polished_samples);
    // The figure from the last call is passed in and the returned one is kept for the next.
    const auto fig = vantorel::plot_routines::plot_live_toi(
        *datad, annotation, std::nullopt, annotation_fluor, std::nullopt, live_toi_fig_.data(),
        corner_icon_, true, true, true, polished);
    live_toi_fig_ = fig.figure;
}

void LumoGui::set_ui_window_title() {
    if (!root()) return;
    // Replaces the plain title from init_ui; hardware version 4, for example, gives "rQ2 Control -
    // " and the software version.
    root()->setWindowTitle(
        QString::fromStdString(model_name(hardware_version()) + " Control - " + software_version_));
}

}  // namespace acquire::shell
