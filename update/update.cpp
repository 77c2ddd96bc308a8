/*
 * Runs the updater from parsed arguments to exit status. run_update builds the window, whose
 * constructor does the whole start-up: database, optional sign-in, then the update controller and
 * its first check. The controller reaches the window through ServiceHost, and its results come
 * back as tasks on the window's queue. A refused sign-in closes the window inside the constructor,
 * leaving an object without an update controller, so callers have to allow for that.
 */
#include "update/update.h"

#include "vantorel/RefFiles.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/gui/styles.h"
#include "vantorel/util/console.h"
#include "vantorel/view/update_check_popup.h"
#include "vantorel/view/win_auth_popup.h"

#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QPalette>

#include <fmt/format.h>

#include <stdexcept>

namespace vantorel::update {

// Arguments are read left to right. For "--screenshot a.png -g" the path at index 1 is stepped
// over and "-g" at index 2 is still seen. The word after the option is taken as the path whatever
// it looks like, so "--screenshot -g" writes to "-g" and leaves GMP mode off.
ParsedUpdateCommandLine parse_update_command_line(const std::vector<std::string>& args) {
    UpdateCommandLine line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-g") {
            line.gmp = true;
        } else if (args[i] == "--screenshot") {
            if (i + 1 >= args.size() || args[i + 1].empty())
                return {std::nullopt, "--screenshot needs the path of the PNG to write"};
            // The first path wins; a repeated option still consumes its own path.
            if (!line.screenshot) line.screenshot = args[i + 1];
            ++i;
        }
    }
    return {line, {}};
}

// What the update service asks of its host, answered by the window.
class Update::ServiceHost : public UpdateCheckHost {
  public:
    explicit ServiceHost(Update& window) : window_(window) {}
    TaskQueue& task_queue() override { return window_.task_queue(); }
    Prompts& prompts() override { return gui::app_prompts(); }
    void cleanClose(bool verbose) override { window_.cleanClose(verbose); }
    std::unique_ptr<UpdateCheckView> make_update_check_popup(
        UpdateCheckController& controller) override {
        return std::make_unique<gui::UpdateCheckPopup>(window_.root(), controller);
    }
    // No calibration table in memory and no back end: nothing to reload.

  private:
    // The window owns this host, so the reference outlives it.
    Update& window_;
};

namespace {

QApplication& the_application() {
    // The cast gives null both without an application and with a plain QCoreApplication, which
    // cannot show widgets.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) throw std::logic_error("Update needs a QApplication");
    return *app;
}

}  // namespace

Update::Update(bool gmp_switch, UpdateServices services)
    : settings_(services.settings ? std::move(*services.settings) : SiteSettings::load()) {
    QApplication& app = the_application();

    // The root stays hidden; only the popup and boxes are ever shown, and the
    // program ends through cleanClose, never because its last window closed.
    app.setQuitOnLastWindowClosed(false);
    gui::RootWindow* w = root();
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, Qt::white);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
    const QIcon corner_icon(QString::fromStdString(RefFiles::AcqFiles().at("CornerIcon")));
    QApplication::setWindowIcon(corner_icon);
    w->setWindowIcon(corner_icon);
    QCoreApplication::sendPostedEvents(w, 0);

    styles::init_all_styles(app);

    // The root's close box already goes to cleanClose (MainWindowBase).

    // Tasks posted by any service from now on are run.
    start_polling();

    // db_controller() dereferences this pointer, so it is set before the sign-in controller
    // receives the window.
    db_controller_ = std::make_unique<VtDBController>(
        this, std::nullopt, /*init_audit_db=*/false, /*do_migration=*/false,
        services.db_paths ? *services.db_paths : VtDBController::Paths::from_ref_files());

    WinAuthServices auth = std::move(services.win_auth);
    if (!auth.make_dialog) auth.make_dialog = view::win_auth_popup_factory(w);
    win_auth_controller_ =
        std::make_unique<WinAuthController>(*this, gui::app_prompts(), settings_, std::move(auth));

    // Without the switch the level stays 0 and both checks below are passed over. The audit
    // database is opened before the login so that the login can be recorded.
    if (gmp_switch) {
        db_controller_->init_audit_db();
        gmp_level_ = win_auth_controller_->get_gmp_level_from_win_username();
    }

    if (gmp_level_ > 0) {
        console::print(fmt::format("GMP level: {}", gmp_level_));
        const SignatureResult signed_in = win_auth_controller_->login();
        if (!signed_in.user_name) {
            // The status is set before closing; returning here leaves update_controller_ null.
            exit_status_ = kExitNotSignedIn;
            cleanClose(false);
            return;
        }
    }
    // The restricted level is refused only after a successful login, so the attempt is still in
    // the audit log.
    if (gmp_level_ == 2) {
        gui::app_prompts().show_error(kAccessDeniedTitle, kAccessDeniedMessage);
        exit_status_ = kExitAccessDenied;
        cleanClose(false);
        return;
    }

    // The controller keeps using this host, so the host is created first and, being declared
    // first, destroyed last.
    service_host_ = std::make_unique<ServiceHost>(*this);
    update_controller_ = std::make_unique<UpdateCheckController>(
        *service_host_,
        services.update_settings ? std::move(*services.update_settings)
                                 : UpdateSettings::from_site_settings(settings_),
        std::move(services.installer_verifier));
    // Close and the popup's close box end the program (after the question).
    update_controller_->set_destroy_popup([this] { cleanClose(true); });
    // This comes last because the popup appears during the call, and its close actions must
    // already lead to cleanClose.
    update_controller_->start_manual_update_check();
}

Update::~Update() {
    // The update workers go first: whatever they still post is dropped.
    update_controller_.reset();
}

void Update::post(std::function<void()> task) {
    task_queue().put(std::move(task));
}

// Null after a start-up that ended early, and also once the popup has been taken down.
gui::UpdateCheckPopup* Update::popup() const {
    if (!update_controller_) return nullptr;
    return dynamic_cast<gui::UpdateCheckPopup*>(update_controller_->popup());
}

void Update::on_closing() {
    // The default action only removes the popup; the one installed in the constructor would call
    // cleanClose again.
    if (update_controller_) update_controller_->default_destroy_popup();
}

QWidget* Update::screenshot_widget() {
    if (gui::UpdateCheckPopup* p = popup())
        if (QWidget* window = p->root()) return window;
    return MainWindowBase::screenshot_widget();
}

int run_update(const UpdateCommandLine& line) {
    // Set before the window exists, because its constructor can already open boxes.
    if (line.screenshot) gui::qt_prompts().set_unattended(true);
    try {
        RefFiles::setup_tree();
        Update window(line.gmp);
        // After a refused sign-in the root is gone and there is nothing to capture.
        if (line.screenshot && window.root_alive()) window.arm_screenshot(*line.screenshot);
        window.start_mainloop();
        // A failed screenshot outranks the window's own status, which may well be 0.
        if (window.screenshot_failed()) return kExitFailed;
        return window.exit_status();
    } catch (const std::exception& e) {
        console::aa_error(fmt::format("Update could not start: {}", e.what()));
        gui::app_prompts().show_error("Update",
                                      fmt::format("Update could not start:\n{}", e.what()));
        return kExitFailed;
    }
}

}  // namespace vantorel::update
