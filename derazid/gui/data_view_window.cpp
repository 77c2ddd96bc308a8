/*
 * Builds, runs and closes the main window, which holds either the full view or the back-end view,
 * never both. The constructor calls start(), which resolves the start values, opens the database,
 * asks for a login where a GMP level needs one, checks the reference files and then creates views
 * and controllers in a fixed order, because later ones are handed references to earlier ones.
 * Controllers reach the window through small port objects that look up its state at call time, and
 * work for the GUI travels over the task queue. A close stops generation, gives a running save a
 * limited time to finish, and the destructor releases the workers before the views.
 */
#include "derazid/gui/data_view_window.h"

#include "derazid/constants.h"
#include "derazid/controller/back_end/back_end_controller.h"
#include "derazid/controller/file_processing_controller.h"
#include "derazid/controller/mold_default_filters.h"
#include "derazid/controller/mold_refine_states_controller.h"
#include "derazid/controller/peak_filters_controller.h"
#include "derazid/controller/stats_generation_controller.h"
#include "derazid/controller/stats_saving_controller.h"
#include "derazid/gui/export_dialog_controllers.h"
#include "derazid/gui/plot_controller.h"
#include "derazid/gui/processor_sweep.h"
#include "derazid/gui/qt_analysis_prompts.h"
#include "derazid/gui/spill_matrix_controller.h"
#include "derazid/gui/subtract_csds_controller.h"
#include "derazid/view/back_end/back_end_view.h"
#include "derazid/view/compensation_frame.h"
#include "derazid/view/csd_options_frame.h"
#include "derazid/view/file_lists.h"
#include "derazid/view/filtering/peak_filtering_frame.h"
#include "derazid/view/main_view.h"
#include "derazid/view/placeholder_page.h"
#include "derazid/view/plotting_frame.h"
#include "derazid/view/quantification_frame.h"
#include "vantorel/RefFiles.h"
#include "vantorel/csd_builder.h"
#include "vantorel/gui/csd_windows.h"
#include "vantorel/gui/figure_window.h"
#include "vantorel/gui/guarded.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/gui/report_plots.h"
#include "vantorel/gui/ui_script.h"
#include "vantorel/pdf_converter.h"
#include "vantorel/util/console.h"
#include "vantorel/view/update_check_popup.h"
#include "vantorel/view/vantorel_dialog_with_checkbox.h"
#include "vantorel/view/win_auth_popup.h"

#include <QApplication>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QPalette>
#include <QShortcut>
#include <QTabWidget>
#include <QThread>

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

namespace derazid {

namespace fs = std::filesystem;
namespace console = vantorel::console;
namespace RefFiles = vantorel::RefFiles;
namespace ufio = vantorel::util_file_io;
using vantorel::DataPtr;
using vantorel::gui::app_prompts;

namespace {

// Cuts CR and LF from both ends only; spaces and breaks inside the text stay. For "\r\n1.2\n"
// first is 2 and last is 4, so three characters from index 2 remain: "1.2". Text made of breaks
// alone has to return early, since substr() throws on a start of npos.
std::string strip_line_breaks(std::string s) {
    const auto first = s.find_first_not_of("\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of("\r\n");
    return s.substr(first, last - first + 1);
}

// Single separators, "." and ".." resolved, no trailing separator.
std::string normalise_folder(const std::string& folder) {
    if (folder.empty()) return {};
    // The normalising is purely textual: nothing is read from disk, so the folder need not exist
    // and symbolic links are not followed. "/data/./a/../b/" becomes "/data/b/", and the loop
    // below takes off the last slash.
    std::string n = fs::path(folder).lexically_normal().string();
    // The size test keeps the root folder "/" from being reduced to an empty string.
    while (n.size() > 1 && n.back() == '/')
        n.pop_back();
    return n;
}

}  // namespace

// Drops leading components until the path fits and puts ".." in their place; components are kept
// whole. With width 15, "/home/lab/runs/day1" (19 characters) gives "../runs/day1": "/runs/day1"
// needs 12 with the dots, while "/lab/runs/day1" would need 16.
std::string shorten_path_for_display(const std::string& folder, std::size_t width) {
    const std::string n = normalise_folder(folder);
    // A path of exactly width characters is returned whole, though still in its normalised form.
    if (n.size() <= width) return n;
    try {
        std::vector<std::string> parts;
        std::size_t start = 0;
        while (true) {
            const auto slash = n.find('/', start);
            // For the last component slash is npos, and the huge count that results is clamped by
            // substr() to the end of the string. A leading slash makes the first part empty.
            parts.push_back(n.substr(start, slash - start));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        std::string kept;
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
            const std::string candidate = "/" + *it + kept;
            // The 2 stands for the dots. Because the test is >=, a shortened path is strictly
            // shorter than width: at width 12, "/runs/day1" is already refused and "../day1"
            // results. If not even the last component fits, the answer is just "..".
            if (2 + candidate.size() >= width) break;
            kept = candidate;
        }
        return ".." + kept;
    } catch (const std::exception&) {
        return n;
    }
}

// ---- the ports that are not the window itself -----------------------------------

// The view of the mode as the controllers see it; notes the record being
// saved, so that a close that cannot wait any longer can name it.
class DataViewWindow::ViewHooks : public AnalysisView {
  public:
    // Keeps the window, not a view, so it can be created before either view exists, as
    // build_view() does. Each call looks the view up anew, and a notification that finds none is
    // dropped.
    explicit ViewHooks(DataViewWindow& w) : w_(w) {}
    void configure_for_stats_processing() override {
        if (auto* v = target()) v->configure_for_stats_processing();
    }
    void update_during_stats_processing(const DataPtr& record) override {
        if (auto* v = target()) v->update_during_stats_processing(record);
    }
    void end_stats_processing(const std::optional<std::string>& message) override {
        if (auto* v = target()) v->end_stats_processing(message);
    }
    void configure_for_stats_saving() override {
        if (auto* v = target()) v->configure_for_stats_saving();
    }
    void update_during_stats_saving(const DataPtr& record) override {
        // Noted before the view is told and even when there is no view, since close_wait_tick()
        // reads it. A null record leaves the name empty.
        saving_file = record ? record->absPath : std::string();
        if (auto* v = target()) v->update_during_stats_saving(record);
    }
    void end_stats_saving() override {
        // Without this, a later close that runs out of time would name a file whose save had
        // already ended.
        saving_file.clear();
        if (auto* v = target()) v->end_stats_saving();
    }
    int threshold_select_method() const override {
        const AnalysisView* v = target();
        return v ? v->threshold_select_method() : 0;
    }
    RawDataFrame* raw_data_frame() override {
        auto* v = target();
        // Callers must be ready for null, which is the answer while neither view exists.
        return v ? v->raw_data_frame() : nullptr;
    }

    // Path of the record being saved; empty when no save is under way.
    std::string saving_file;

  private:
    // The full view is tried first, then the back-end view; the result is null until build_view()
    // has made one of them.
    AnalysisView* target() const {
        if (w_.view_) return w_.view_.get();
        return w_.back_end_view_.get();
    }
    DataViewWindow& w_;
};

// The window as the update service sees it.
class DataViewWindow::UpdateHost : public vantorel::UpdateCheckHost {
  public:
    explicit UpdateHost(DataViewWindow& w) : w_(w) {}
    vantorel::TaskQueue& task_queue() override { return w_.task_queue(); }
    vantorel::Prompts& prompts() override { return app_prompts(); }
    void cleanClose(bool verbose) override { w_.cleanClose(verbose); }
    std::unique_ptr<vantorel::UpdateCheckView> make_update_check_popup(
        vantorel::UpdateCheckController& controller) override {
        // The popup gets the root widget as its parent, so it can only be made while the root is
        // alive.
        return std::make_unique<vantorel::gui::UpdateCheckPopup>(w_.root(), controller);
    }
    void load_mold_cal_table_from_file() override { w_.load_mold_cal_table_from_file(); }

  private:
    DataViewWindow& w_;
};

// The window as the export flow sees it.
class DataViewWindow::ExportPorts : public ExportHost {
  public:
    // Holds a reference to the window and reads its members on each call, so a changed path, GMP
    // level or active record shows up in the next export without any notification.
    explicit ExportPorts(DataViewWindow& w) : w_(w) {}
    const std::vector<DataPtr>& loaded_data_list() const override { return w_.loaded_data_list_; }
    DataPtr active_data() const override { return w_.active_data_; }
    int export_scope() const override { return w_.export_scope(); }
    std::string path() const override { return w_.path_; }
    int gmp_level() const override { return w_.gmp_level_; }
    vantorel::Prompts& prompts() override { return app_prompts(); }
    vantorel::ESigner& e_signer() override { return *w_.e_signer_; }
    vantorel::VtDBController& db_controller() override { return *w_.db_controller_; }
    const vantorel::SiteSettings& site_settings() const override { return w_.site_settings_; }
    void post_update_during_stats_saving(const DataPtr& record) override {
        // The update is posted instead of called, so it runs where the task queue is drained and
        // not on the caller's thread. The record is captured by value because the caller's
        // reference may be gone by then.
        w_.post([this, record] { w_.analysis_view().update_during_stats_saving(record); });
    }
    void post_end_stats_saving() override {
        w_.post([this] { w_.analysis_view().end_stats_saving(); });
    }

  private:
    DataViewWindow& w_;
};

// ---- start-up ----------------------------------------------------------------------

DataViewWindow::DataViewWindow(DataViewerArgs args, DataViewServices services)
    : args_(std::move(args)),
      services_(std::move(services)),
      site_settings_(services_.site_settings ? *services_.site_settings
                                             : vantorel::SiteSettings::load()) {
    // A refused start does not throw. The object stays constructed with kStatusEarlyEnd as its
    // status, so callers must ask started() before they use views or controllers.
    started_ = start();
    if (!started_) exit_status_ = kStatusEarlyEnd;
}

DataViewWindow::~DataViewWindow() {
    // A speed test still running waits for the runs it starts here.
    while (speed_test_ && speed_test_->thread() && speed_test_->thread()->is_alive()) {
        // The queue and the Qt events are served by hand because no main loop does so during
        // destruction. A plain join would block for ever if the speed test's thread were waiting
        // for a task on this one.
        task_queue().drain();
        QCoreApplication::processEvents();
        // The short sleep keeps the wait from occupying a whole processor core.
        QThread::msleep(10);
    }
    speed_test_.reset();
    // Workers first (they post to the views and use the ports), then the views.
    update_controller_.reset();
    // Generation goes before saving and before the back-end controller, because its ports hold a
    // reference to the first and a plain pointer to the second.
    stats_generation_controller_.reset();
    stats_saving_controller_.reset();
    file_processing_controller_.reset();
    back_end_controller_.reset();
    plot_controller_.reset();
    spill_matrix_controller_.reset();
    mold_refine_states_controller_.reset();
    // The views go last: several controllers were given references or pointers to them, to their
    // widgets or to their progress bars.
    view_.reset();
    back_end_view_.reset();
}

// Returns false in two cases, a login without a user name and a critical reference file error;
// both pass through early_end() first. An exception leaves through the constructor and is caught
// in start_data_viewer().
bool DataViewWindow::start() {
    const StartValues sv =
        resolve_start_values(args_.b, args_.h, args_.gmp_level, args_.c, services_.command_line);
    run_back_end_ = sv.run_back_end;
    hardware_version_ = sv.hardware_version;
    vantorel::gui::start_ui_script_from_env(run_back_end_ ? "back_end" : "derazid");

    // The main database (it reads run_back_end to skip the migration). Its
    // folder must exist before the reference tree is checked.
    {
        std::error_code ec;
        // The error_code overload keeps a failure from throwing here; whether the reference files
        // are usable is decided by check_files() further down.
        fs::create_directories(RefFiles::REFS_DIR(), ec);
    }
    // The audit database stays closed at this point and is opened below only in GMP mode.
    db_controller_ =
        std::make_unique<vantorel::VtDBController>(this, std::nullopt, /*init_audit_db=*/false);
    // Combined files store their size distribution with their row.
    db_controller_->set_csd_builder(vantorel::plot_routines::make_db_csd_builder());

    vantorel::WinAuthServices auth = services_.auth ? *services_.auth : vantorel::WinAuthServices{};
    // Only a missing dialog factory is filled in, so a caller that passes its own authentication
    // services keeps its own dialog.
    if (!auth.make_dialog) auth.make_dialog = vantorel::view::win_auth_popup_factory(root());
    win_auth_controller_ = std::make_unique<vantorel::WinAuthController>(
        *this, app_prompts(), site_settings_, std::move(auth));
    e_signer_ = std::make_unique<vantorel::WinAuthESigner>(*win_auth_controller_);
    export_ports_ = std::make_unique<ExportPorts>(*this);
    export_flow_ = std::make_unique<ExportFlow>(*export_ports_);

    if (sv.gmp_mode) {
        db_controller_->init_audit_db();
        // A level given at the start takes precedence; the lookup by Windows user name runs only
        // when there is none.
        gmp_level_ =
            sv.gmp_level ? *sv.gmp_level : win_auth_controller_->get_gmp_level_from_win_username();
    } else {
        gmp_level_ = 0;
    }
    if (gmp_level_ > 0) console::print(fmt::format("GMP level: {}", gmp_level_));

    // The back end does not ask for a login here, even at a GMP level above 0. The question comes
    // before any view is built, so a refused login has little to undo.
    if (gmp_level_ > 0 && !run_back_end_) {
        const vantorel::SignatureResult who = win_auth_controller_->login();
        if (!who.user_name) {
            early_end();
            return false;
        }
    }

    fluor_config_ = fluor_config_for(sv.channels);

    acquire_conn_ = std::move(args_.acquire_conn);
    derazid_conn_ = std::move(args_.derazid_conn);
    // A connection passed in the arguments wins over a descriptor from the command line. If the
    // descriptor cannot be adopted, the reason is logged and the start goes on without a pipe.
    if (!derazid_conn_ && services_.command_line.pipe_fd) {
        std::string why;
        derazid_conn_ = vantorel::PipeEnd::adopt(*services_.command_line.pipe_fd, &why);
        if (!derazid_conn_)
            console::aa_error(
                fmt::format("No pipe on descriptor {}: {}", *services_.command_line.pipe_fd, why));
    }
    if (derazid_conn_) {
        derazid_conn_->send_line("Pipe is set up.");
        // Flushed at once so that the line does not sit in a buffer while the rest of the start
        // runs.
        derazid_conn_->flush();
    }

    console::print(fmt::format("Derazid: \n\tBackend mode: {}\n\tHardware version: {:d}\n",
                               run_back_end_ ? "True" : "False", hardware_version_));

    // The version text goes into the window title, the mold table loader and statistics
    // generation, so line breaks around it are removed once, here.
    software_version_ = strip_line_breaks(ufio::get_version());
    QPalette white = root()->palette();
    white.setColor(QPalette::Window, Qt::white);
    root()->setPalette(white);
    window_title_ = std::string(constants::WINDOW_TITLE) + " - " + software_version_;
    root()->setWindowTitle(QString::fromStdString(window_title_));
    corner_icon_ = RefFiles::DVFiles().at("CornerIcon");
    const QIcon icon(QString::fromStdString(corner_icon_));
    root()->setWindowIcon(icon);
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setWindowIcon(icon);

    // Ctrl+R and Ctrl+F wherever the application has the focus.
    auto bind = [this](QKeySequence keys, std::function<void()> fn) {
        // The root widget is the Qt parent and so the owner of the shortcut. The connection uses
        // the shortcut itself as context, so the callback goes away together with it.
        auto* s = new QShortcut(keys, root());
        s->setContext(Qt::ApplicationShortcut);
        QObject::connect(s, &QShortcut::activated, s,
                         [g = vantorel::gui::guarded(std::move(fn))]() mutable { g(); });
        shortcuts_.push_back(s);
    };
    bind(QKeySequence(Qt::CTRL | Qt::Key_R), [this] { toggle_r_and_d(); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_F), [this] { toggle_fluor_mode(); });

    // The tree is set up before it is checked. Only critical_error ends the start; the messages
    // are then joined into a single box, one per line.
    RefFiles::setup_tree();
    const RefFiles::CheckResult check = RefFiles::check_files("Derazid");
    if (check.critical_error) {
        std::string text;
        for (const auto& m : check.messages)
            text += m + "\n";
        app_prompts().show_error("Missing Reference File(s)", text);
        early_end();
        return false;
    }

    // The real folder is set by choose_data_folder(), after the view exists, because set_path()
    // also fills the path label and the file list.
    path_.clear();
    load_mold_cal_table_from_file();
    reset_loaded_data();
    // Must be read before choose_data_folder(), which takes the last used folder from it.
    logDict_ = ufio::load_log_dict(RefFiles::DVFiles().at("DVLog"));
    v_norm = 0;
    mesf_units_var = false;
    threshold_mode_var = 0;

    // The order of these steps matters. build_view() makes the prompts and view hooks that the
    // remaining controllers take by reference, and the pages' controller_dependent_ui_init() may
    // only run when those controllers exist.
    build_dialog_controllers_first();
    build_view();
    build_remaining_controllers();
    controller_dependent_ui_init();
    choose_data_folder();
    // What killed programs left unfinished; the files of running ones stay.
    ufio::remove_stale_temporary_files(ufio::startup_cleanup_folders(path_));
    // The save folder starts as the data folder and then has a life of its own: a later
    // updatePath() leaves it alone until reset_file_save_path() is called.
    file_save_path_ = path_;
    // Polling begins after all controllers are built, since on_start_polling() needs the back-end
    // controller and its callbacks use it.
    start_polling();
    if (!run_back_end_) start_update_service();
    return true;
}

// Polling stops before the root is destroyed, so that no timer fires into a window that is gone.
void DataViewWindow::early_end() {
    stop_polling();
    destroy_root();
}

void DataViewWindow::build_dialog_controllers_first() {
    export_integration_range_controller_ =
        std::make_unique<ExportIntegrationRangesController>(*this, root());
    // The view does not exist yet: the subtraction controller keeps none.
    subtract_csds_controller_ = std::make_unique<SubtractCsdsController>(
        *this, view_.get(), task_queue(), data_queue_, run_back_end_);
    export_popup_controller_ = std::make_unique<ExportPopupController>(*this, root());
}

void DataViewWindow::build_view() {
    // The "Mold ID not found" question of statistics generation.
    vantorel::view::install_dialog_with_checkbox();
    analysis_prompts_ = std::make_unique<QtAnalysisPrompts>(root());
    analysis_prompts_->set_save_stats_file_dialog(
        [this](const std::string& title, std::string& folder, const std::string& prefix,
               const std::function<void(const std::string&)>& save) {
            save_stats_file_dialog(title, folder, prefix, save);
        });
    // Made before the views because the file processing controller below takes it by reference; it
    // finds the view later by itself.
    view_hooks_ = std::make_unique<ViewHooks>(*this);
    // This branch returns early, so view_ stays null in back-end mode and back_end_view_ stays
    // null otherwise. The rest of the class relies on that when it tests one pointer after the
    // other.
    if (run_back_end_) {
        // A corner position given in the arguments takes precedence over the one from the command
        // line.
        back_end_view_ = std::make_unique<BackEndView>(
            root(), *this, task_queue(), data_queue_,
            args_.corner_xy ? args_.corner_xy : services_.command_line.corner);
        // These are pointers to members of the view, later handed to the generation controller, so
        // the view must outlive that controller.
        progress_bars_ = {&back_end_view_->stats_progress_bar,
                          &back_end_view_->master_progress_bar};
        back_end_controller_ =
            std::make_unique<BackEndController>(*this, root(), *back_end_view_, stats_gen_queue_);
        return;
    }
    view_ = std::make_unique<View>(root(), *this, task_queue(), data_queue_);
    progress_bars_ = {&view_->genStatsPBar};
    file_processing_controller_ = std::make_unique<FileProcessingController>(
        *view_hooks_, task_queue(), stats_generation_parameters_);
    export_peak_data_controller_ =
        std::make_unique<ExportPeakDataController>(*this, root(), task_queue());
    export_fcs_controller_ = std::make_unique<ExportFCSController>(*this, root(), task_queue());
    updateFileList();
}

// The saving controller has to come first, because the generation ports bind a reference to it.
// The peak filter controller must exist before its filters can be written to the database table.
void DataViewWindow::build_remaining_controllers() {
    stats_saving_controller_ = std::make_unique<StatsSavingController>(
        StatsSavingPorts{*db_controller_, *this, *this, *analysis_prompts_, *this, gmp_level_},
        *view_hooks_, task_queue());
    peak_filters_controller_ =
        std::make_unique<PeakFiltersController>(*this, view_.get(), task_queue(), data_queue_);
    db_controller_->init_peak_filters_and_update_table(peak_filters_controller_->filters());
    run_report_controller_ = std::make_unique<RunReportController>(*this, root(), task_queue());
    audit_report_controller_ = std::make_unique<AuditReportController>(*this, root(), task_queue());
    export_for_ov_db_controller_ =
        std::make_unique<ExportForOVDBController>(*this, root(), task_queue());
    // In full view mode the back-end pointer in these ports is null. The bell is posted to the
    // task queue so that QApplication::beep() runs on the GUI side, whichever thread reports.
    StatsGenerationPorts ports{*this,
                               *analysis_prompts_,
                               *this,
                               back_end_controller_.get(),
                               signal_processing_lock_,
                               *stats_saving_controller_,
                               [this](int, int) { post([] { QApplication::beep(); }); }};
    stats_generation_controller_ = std::make_unique<StatsGenerationController>(
        ports, *view_hooks_, task_queue(), progress_bars_, stats_generation_parameters_,
        stats_generation_parameters_fluor_, software_version_);
    build_plot_controller();
    // Stays empty when there is no view, so the spill matrix controller has to cope with having no
    // page widgets.
    std::optional<SpillMatrixPageWidgets> compensation_page;
    if (view_)
        compensation_page = view_->compensation_frame->spill_matrix_page();
    else if (back_end_view_)
        compensation_page = back_end_view_->live_nb_frame_compensation->spill_matrix_page();
    spill_matrix_controller_ = std::make_unique<SpillMatrixController>(
        *this, compensation_page, task_queue(), data_queue_, run_back_end_);
    spill_matrix_controller_->show_compensated_data_command = [this] {
        show_compensated_data_checkbutton_callback();
    };
    // Needs a reference to the full view, so in back-end mode this controller stays null.
    if (view_)
        mold_refine_states_controller_ =
            std::make_unique<MoldRefineStatesController>(*this, *view_, task_queue(), data_queue_);
}

void DataViewWindow::controller_dependent_ui_init() {
    // Only brings the display in line with the current mode. set_fluor_mode() would also write the
    // mode to the log file, which a mere start should not do.
    configure_fluor_mode();
    if (view_) {
        for (DerazidFrame* page : std::initializer_list<DerazidFrame*>{
                 view_->raw_data_frame_page, view_->plotting_frame, view_->peak_filtering_frame,
                 view_->r_and_d_frame, view_->quantification_frame})
            page->controller_dependent_ui_init();
        connect_plot_buttons();
        updateGUI();
    } else if (back_end_view_) {
        back_end_view_->live_nb_frame_processing->controller_dependent_ui_init();
        back_end_view_->live_nb_frame_view->controller_dependent_ui_init();
        back_end_view_->live_nb_frame_thresholding->controller_dependent_ui_init();
        // The back end's plot controller comes with the plot controller.
    }
}

// Picks the folder in steps: the default DataDir, then the logged folder if it still exists, then
// DataDir again if the GMP level does not allow that one. If the log holds "/old/run" and that
// folder was deleted, is_directory() is false and DataDir stays.
void DataViewWindow::choose_data_folder() {
    const std::string& data_dir = RefFiles::Paths().at("DataDir");
    std::string folder = data_dir;
    const auto it = logDict_.find("currentPath");
    if (it != logDict_.end() && it->is_string()) {
        std::error_code ec;
        // Reached only after is_string(), because get<std::string>() throws on a JSON value of
        // another type.
        const std::string stored = it->get<std::string>();
        if (!stored.empty() && fs::is_directory(stored, ec)) folder = stored;
    }
    if (!ufio::is_allowed_path(gmp_level_, folder).first) folder = data_dir;
    set_path(folder);
}

void DataViewWindow::start_update_service() {
    // Created before the update controller, which is given a reference to it.
    update_host_ = std::make_unique<UpdateHost>(*this);
    vantorel::UpdateSettings settings =
        services_.update_settings ? *services_.update_settings
                                  : vantorel::UpdateSettings::from_site_settings(site_settings_);
    update_controller_ = std::make_unique<vantorel::UpdateCheckController>(
        *update_host_, std::move(settings), services_.update_verifier);
    // From level 2 upwards the controller still exists, but no silent check is started.
    if (gmp_level_ < 2) update_controller_->start_silent_update_check();
}

// ---- state --------------------------------------------------------------------------

vantorel::PipeEnd* DataViewWindow::derazid_conn() {
    // Yields a pointer only while the pipe is open, so callers need a single null test to cover
    // both a connection that was never made and one that has been closed.
    return derazid_conn_ && derazid_conn_->is_open() ? &*derazid_conn_ : nullptr;
}

vantorel::PipeEnd* DataViewWindow::acquire_conn() {
    return acquire_conn_ && acquire_conn_->is_open() ? &*acquire_conn_ : nullptr;
}

void DataViewWindow::close_derazid_conn() {
    if (derazid_conn_) {
        // Flushed before closing so that lines still in the buffer are sent. After the reset
        // derazid_conn() returns null, and a second call does nothing.
        derazid_conn_->flush();
        derazid_conn_->close();
    }
    derazid_conn_.reset();
}

AnalysisView& DataViewWindow::analysis_view() {
    return *view_hooks_;
}

AnalysisPrompts& DataViewWindow::analysis_prompts() {
    return *analysis_prompts_;
}

void DataViewWindow::set_path(const std::string& folder) {
    // Stored before anything that can throw, so a failure in the display or the file list leaves
    // the new folder in force. The folder is kept as given; only path_display_ is shortened.
    path_ = folder;
    try {
        path_display_ = shorten_path_for_display(folder, kPathDisplayWidth);
        if (view_ && view_->files_list_frame)
            view_->files_list_frame->path_label->setText(QString::fromStdString(path_display_));
        updateFileList();
    } catch (const std::exception&) {
        // The folder is stored all the same.
    }
}

std::string DataViewWindow::win_username() const {
    // Empty until start() has created the authentication controller.
    return win_auth_controller_ ? win_auth_controller_->win_username() : std::string();
}

// Before the peak filter controller exists, the free function answers with an empty list as its
// second argument. It is called with its namespace because the plain name would find this method
// instead.
vantorel::FilterList DataViewWindow::get_default_filters_from_mold_cal_data(
    const vantorel::SiMold& mold) {
    // Any thread: the library's last published state.
    if (!peak_filters_controller_) return derazid::get_default_filters_from_mold_cal_data(mold, {});
    return peak_filters_controller_->get_default_filters_from_mold_cal_data(mold);
}

// ---- operations ---------------------------------------------------------------------

void DataViewWindow::toggle_r_and_d() {
    // The tab is hidden, not removed, so the page keeps its contents between toggles. The visible
    // flag is the state that decides the next toggle and has to change together with
    // setTabVisible().
    if (run_back_end_) {
        BackEndView* v = back_end_view_.get();
        if (!v) return;
        const int i = v->tab_index(v->live_nb_frame_r_and_d);
        if (v->live_r_and_d_frame_visible) {
            v->notebook->setTabVisible(i, false);
            v->live_r_and_d_frame_visible = false;
            // The back end goes back to the live view page by choice; in the full view, hiding the
            // tab leaves the selection of the next page to QTabWidget.
            v->notebook->setCurrentWidget(v->live_nb_frame_view);
        } else {
            v->notebook->setTabVisible(i, true);
            v->live_r_and_d_frame_visible = true;
            v->notebook->setCurrentWidget(v->live_nb_frame_r_and_d);
        }
        return;
    }
    View* v = view_.get();
    if (!v) return;
    const int i = v->tab_index(v->r_and_d_frame);
    if (v->r_and_d_frame_visible) {
        v->notebook->setTabVisible(i, false);
        v->r_and_d_frame_visible = false;
    } else {
        v->notebook->setTabVisible(i, true);
        v->r_and_d_frame_visible = true;
        v->notebook->setCurrentWidget(v->r_and_d_frame);
    }
}

// In the full view the mode is also stored in the log dictionary and written to file. In back-end
// mode it lives only in the view. Either way the flag is set before the display is configured from
// it.
void DataViewWindow::set_fluor_mode(bool value) {
    if (view_) {
        view_->fluor_mode = value;
        view_->sync_toggle_fluor_mode_button();
        logDict_["dv_fluor_mode"] = value;
        updateLogFile();
        view_->view_configure_fluor_display();
    } else if (back_end_view_) {
        back_end_view_->fluor_mode = value;
        back_end_view_->view_configure_fluor_display();
    }
}

void DataViewWindow::toggle_fluor_mode() {
    if (view_)
        set_fluor_mode(!view_->fluor_mode);
    else if (back_end_view_)
        set_fluor_mode(!back_end_view_->fluor_mode);
}

void DataViewWindow::configure_fluor_mode() {
    if (view_)
        view_->view_configure_fluor_display();
    else if (back_end_view_)
        back_end_view_->view_configure_fluor_display();
}

std::string DataViewWindow::folder_chooser(const std::string& start) {
    vantorel::FileDialogOptions options;
    options.title = "Change Path";
    options.initial_dir = start;
    const std::string answer = app_prompts().ask_directory(options);
    // An empty answer means that no folder was chosen, and the callers then leave their paths
    // unchanged.
    if (answer.empty()) return {};
    const std::string folder = normalise_folder(answer);
    // The result ends in exactly one slash: "/data/b/" and "/data/b" both give "/data/b/", while
    // the root stays "/" and does not become "//".
    return folder == "/" ? folder : folder + "/";
}

void DataViewWindow::updatePath() {
    const auto it = logDict_.find("currentPath");
    const std::string start = it != logDict_.end() && it->is_string() ? it->get<std::string>() : "";
    const std::string new_path = folder_chooser(start);
    if (new_path.empty()) return;
    // Checked before anything is changed, so a refused folder leaves the path, the working
    // directory and the log file as they were.
    const auto [allowed, msg] = ufio::is_allowed_path(gmp_level_, new_path);
    if (!allowed) {
        console::print(
            fmt::format("Attempted to set path to: {}\nError message: {}", new_path, msg));
        app_prompts().show_error("Invalid Path", msg);
        return;
    }
    set_path(new_path);
    std::error_code ec;
    // The working directory of the process follows the data folder. An error is ignored: path_
    // keeps the new folder even if the process cannot change to it.
    fs::current_path(new_path, ec);
    updateLogFile();
}

// Works like updatePath() with the same permission check, but changes only where files are saved;
// the working directory, the file list and the log stay untouched.
void DataViewWindow::update_file_save_path() {
    const std::string new_path = folder_chooser(file_save_path_);
    if (new_path.empty()) return;
    const auto [allowed, msg] = ufio::is_allowed_path(gmp_level_, new_path);
    if (!allowed) {
        console::print(
            fmt::format("Attempted to set path to: {}\nError message: {}", new_path, msg));
        app_prompts().show_error("Invalid Path", msg);
        return;
    }
    file_save_path_ = new_path;
}

void DataViewWindow::reset_file_save_path() {
    file_save_path_ = path_;
}

void DataViewWindow::load_mold_cal_table_from_file() {
    // A table handed out before (to records, to a running generation) stays
    // alive with the window.
    if (moldCalTable_) retired_mold_tables_.push_back(std::move(moldCalTable_));
    // The new table takes its place even when loading fails, so moldCalTable_ being non-null says
    // nothing about its contents; table_load_successful does.
    moldCalTable_ = std::make_unique<vantorel::MoldCalTable>(vantorel::mold_id::loadCalTable(
        RefFiles::DVFiles().at("CartridgeCalLocal"), software_version_));
    if (!moldCalTable_->table_load_successful) {
        app_prompts().show_error("Cal File Error", moldCalTable_->load_err_message);
        return;
    }
    // A version comparison of -1 only brings a warning, with the window brought to the front
    // first; the table stays in use. Other values pass without a message.
    if (moldCalTable_->version_comparison == -1) {
        if (root()) {
            root()->activateWindow();
            root()->setFocus();
        }
        app_prompts().show_warning("Cal File Warning", moldCalTable_->load_err_message);
    }
}

// ---- polling and close ----------------------------------------------------------

void DataViewWindow::on_start_polling() {
    // The full view needs none of these timers. The callbacks hold a plain pointer to the back-end
    // controller, so they must not run after it has been released.
    if (!run_back_end_ || !back_end_controller_) return;
    BackEndController* b = back_end_controller_.get();
    _schedule(kCheckDirectoryTimer, kPumpPeriodMs, [b] { b->_check_directory_for_processing(); });
    _schedule(kUpdateActiveStatsTimer, kPumpPeriodMs, [b] { b->_update_active_stats_list(); });
    _schedule(kCheckDbTimer, kPumpPeriodMs, [b] { b->_check_db(); });
    _schedule(kCheckConnTimer, kPumpPeriodMs, [b] { b->check_derazid_conn(); });
}

void DataViewWindow::on_closing() {
    MainWindowBase::on_closing();
}

bool DataViewWindow::work_running() const {
    // The controllers are tested for null because a close can come before start() has built them.
    const bool generating =
        stats_generation_controller_ && stats_generation_controller_->is_running();
    // A held sync lock counts as saving even when is_saving() is false, so a close waits for that
    // work too.
    const bool saving =
        stats_saving_controller_ && (stats_saving_controller_->is_saving() ||
                                     stats_saving_controller_->sync_thread_lock().held());
    return generating || saving;
}

// Returns true when the close has finished or has begun, so after true the window may still be
// there, waiting for a save. It returns false when a question is answered with cancel, when a
// close is already pending or when the root is gone.
bool DataViewWindow::cleanClose(bool verbose) {
    if (close_pending_ || !root_alive()) return false;
    if (verbose) {
        if (!app_prompts().ask_ok_cancel("Attention!", "Are you sure you want to exit?",
                                         /*cancel_default=*/true, vantorel::BoxIcon::warning))
            return false;
        // Asked only in a verbose close; with verbose false, modified records are dropped without
        // a question. Null entries in the list are skipped.
        const bool modified =
            std::any_of(loaded_data_list_.begin(), loaded_data_list_.end(),
                        [](const DataPtr& r) { return r && r->flag(vantorel::keys::modified); });
        if (modified && !app_prompts().ask_ok_cancel(
                            "Unsaved changes", "Changes to (*) files will be lost, are you sure?",
                            /*cancel_default=*/true, vantorel::BoxIcon::warning))
            return false;
    }
    // Set only after all questions are answered, so a cancelled close can be tried again. While it
    // is set, further requests return at once.
    close_pending_ = true;
    if (!work_running()) {
        finish_close();
        return true;
    }
    // Generation stops; a save is let finish while the pump goes on.
    if (stats_generation_controller_ && stats_generation_controller_->is_running())
        stats_generation_controller_->stop_gen_stats_thread();
    console::aa("Waiting for statistics files to be saved before closing...");
    // The time limit counts from here, after the user's answers, so time spent in the dialogs does
    // not shorten the wait.
    close_wait_.start();
    _schedule(kCloseWaitTimer, kPumpPeriodMs, [this] { close_wait_tick(); });
    return true;
}

void DataViewWindow::close_wait_tick() {
    // Tested before the time limit, so work that ends just before the last tick still closes
    // without the warning.
    if (!work_running()) {
        finish_close();
        return;
    }
    // The limit is checked only on ticks. With a limit of 1000 ms, a tick at 990 ms waits on and
    // the next one, say at 1010 ms, gives up.
    if (close_wait_.elapsed() >= close_wait_limit_ms_) {
        // The name comes from the running save if there is one, then from the file that generation
        // is working on, and otherwise a general phrase is used.
        std::string file = view_hooks_ ? view_hooks_->saving_file : std::string();
        if (file.empty() && stats_generation_controller_)
            file = stats_generation_controller_->current_file_name_being_processed();
        console::aa_warning(fmt::format("Closing before {} was saved; that file may be missing.",
                                        file.empty() ? std::string("the statistics file") : file));
        finish_close();
        return;
    }
    // Each tick arms the next one, so the wait ends by itself once finish_close() has been called.
    _schedule(kCloseWaitTimer, kPumpPeriodMs, [this] { close_wait_tick(); });
}

void DataViewWindow::finish_close() {
    // Calls the base class by name, since a plain cleanClose() would come back to this class. It
    // passes false because the questions have been asked already.
    MainWindowBase::cleanClose(false);
    close_pending_ = false;
}

// ---- exports --------------------------------------------------------------------------

ExportFlow& DataViewWindow::export_flow() {
    return *export_flow_;
}

int DataViewWindow::export_scope() const {
    // Without a source the scope is 0. The source is called anew for each query, so it reports the
    // current choice.
    return export_scope_source_ ? export_scope_source_() : 0;
}

void DataViewWindow::set_export_scope_source(std::function<int()> source) {
    export_scope_source_ = std::move(source);
}

bool DataViewWindow::fluor_mode() const {
    if (view_) return view_->fluor_mode;
    if (back_end_view_) return back_end_view_->fluor_mode;
    return false;
}

void DataViewWindow::run_report_button_callback() {
    if (run_report_controller_) run_report_controller_->open_popup();
}

void DataViewWindow::export_button_callback() {
    if (export_popup_controller_) export_popup_controller_->open_popup_subtracted(false);
}

void DataViewWindow::export_peak_data_button_callback() {
    // This controller is made only together with the full view, so in back-end mode the call does
    // nothing. The same holds for the FCS export below.
    if (export_peak_data_controller_) export_peak_data_controller_->export_peak_data();
}

void DataViewWindow::export_fcs_button_callback() {
    if (export_fcs_controller_) export_fcs_controller_->export_fcs();
}

void DataViewWindow::integration_range_report_button_callback() {
    if (export_integration_range_controller_) export_integration_range_controller_->open_popup();
}

void DataViewWindow::subtract_csds_button_callback() {
    // The list is gathered at the moment of the call, so the popup starts from the records loaded
    // just then.
    if (subtract_csds_controller_)
        subtract_csds_controller_->open_popup(loaded_data_list_.get_stats_and_comb_objects());
}

void DataViewWindow::audit_report_button_callback() {
    if (audit_report_controller_) audit_report_controller_->open_popup();
}

void DataViewWindow::orvel_db_export_button_callback() {
    if (export_for_ov_db_controller_) export_for_ov_db_controller_->export_key_data();
}

void DataViewWindow::plot_subtracted_csd(const DataPtr& dd1, const DataPtr& dd2) {
    // Checked here because the plot controller takes both records and a difference needs the two
    // of them.
    if (!dd1 || !dd2 || !plot_controller_) return;
    plot_controller_->plot_subtracted_csd(dd1, dd2);
}

// ---- run report -------------------------------------------------------------------

bool DataViewWindow::run_report_write_to_pdf(
    const std::string& fileName, const DataPtr& data, const vantorel::SiMold& mold_cal_data,
    const vantorel::CustomCSDParameters& custom_csd_params_from_export_ui,
    bool background_subtraction, bool mesf, const std::string& user_name, std::string* error) {
    // Turns every failure derived from std::exception into a false return, so callers need no try
    // block. The text goes to error when that pointer is given; error may be null, and it is left
    // untouched on success.
    try {
        const auto resources =
            vantorel::data_export::RunReportResources::from_settings(site_settings_);
        vantorel::plot_routines::QtReportPlots plots;
        const auto outcome = vantorel::data_export::run_report_write_to_pdf(
            fileName, data, mold_cal_data, custom_csd_params_from_export_ui, background_subtraction,
            mesf, user_name, plots, resources);
        // A report can also fail without throwing, in which case the reason is in the outcome and
        // not in an exception.
        if (!outcome.written && error) *error = outcome.error;
        return outcome.written;
    } catch (const vantorel::ReportResourceError& e) {
        // Handlers are tried in order, so the resource case stands before the general one to get
        // its own message, which names no file because the cause lies in the settings.
        console::aa_error(fmt::format("No run report can be written: {}", e.what()));
        if (error) *error = e.what();
    } catch (const std::exception& e) {
        console::aa_error(fmt::format("PDF report failed for {}: {}", fileName, e.what()));
        if (error) *error = e.what();
    }
    return false;
}

// ---- entry functions ------------------------------------------------------------

int start_data_viewer(DataViewerArgs args, DataViewServices services) {
    // Both values are copied out first, because services is moved into the window below and must
    // not be read afterwards.
    const std::vector<std::string> load = services.command_line.load;
    const std::optional<std::string> screenshot = services.command_line.screenshot;
    // An unattended run answers the start's boxes too.
    if (screenshot) vantorel::gui::qt_prompts().set_unattended(true);
    std::unique_ptr<DataViewWindow> window;
    try {
        window = std::make_unique<DataViewWindow>(std::move(args), std::move(services));
    } catch (const std::exception& e) {
        console::aa_error(fmt::format("Derazid could not start: {}", e.what()));
        // An exception during construction gives the same status as a refused start, so the caller
        // sees one code for both.
        return DataViewWindow::kStatusEarlyEnd;
    }
    if (window->started()) {
        // Behind what the start put on the task queue (the pages' first
        // states), so that the loaded records' states are the last word.
        if (!load.empty())
            window->task_queue().put([w = window.get(), load] { w->loadCurrent("add", load); });
        if (screenshot) window->arm_screenshot(*screenshot);
    }
    window->start_mainloop();
    int status = window->exit_status();
    // A failed screenshot replaces whatever status the window reported, so that an unattended run
    // can detect it.
    if (screenshot && window->started() && window->screenshot_failed()) status = 1;
    return status;
}

std::optional<vantorel::ChildProcess> start_data_viewer_in_process(
    bool b, int h, int gmp_level, int c, const vantorel::PipeEnd&,
    const vantorel::PipeEnd& derazid_conn, std::optional<std::pair<int, int>> corner_xy) {
    // The first descriptor after standard input, output and error. The same number goes into the
    // child's arguments and to the spawn call, so that the child can adopt the pipe by it.
    constexpr int kChildFd = 3;
    std::vector<std::string> child_args = back_end_child_args(h, gmp_level, c, kChildFd, corner_xy);
    // Relies on back_end_child_args() putting the back-end switch first; if that order changes, a
    // child meant to show the full view would lose a different argument.
    if (!b) child_args.erase(child_args.begin());
    std::string why;
    auto child = vantorel::spawn_self_with_pipe_end(child_args, derazid_conn, kChildFd, &why);
    // A failed spawn is only a warning with an empty result; the calling program goes on without
    // the child.
    if (!child) {
        console::aa_warning("Couldn't start DavaVirizivi Engine");
        return std::nullopt;
    }
    return child;
}

}  // namespace derazid
