// The updater: a program without a window of its own that lets a user check
// the downloads page by hand and install a newer suite or mold calibration
// table. The user sees the update popup (and, in GMP mode, the login dialog
// first); the root window stays hidden for the program's whole life.
//
// Start-up, in this order (all in the constructor):
//   the hidden white root with the corner icon as every window's icon; the
//   styles; the root's close box to cleanClose (the base does it); the task
//   queue's pump, before any service exists; the main database without
//   migration and without the audit database; the sign-in controller; with
//   "-g" the audit database and the level from the user's groups; above level
//   0 the login (not signed in: close without asking); level 2 the "Access
//   denied" box and close; then the update controller, whose Close button and
//   close box become this window's cleanClose (which asks first), and the
//   manual check, which shows the popup at once.
//
// Ways out: Close (confirmed), a finished suite download (no question), a
// cancelled or refused login, the level-2 refusal. exit_status() tells them
// apart for scripts.
#pragma once

#include "vantorel/controller/update_check_controller.h"
#include "vantorel/controller/vt_db_controller.h"
#include "vantorel/controller/win_auth_controller.h"
#include "vantorel/gui/main_window_base.h"
#include "vantorel/site_settings.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::gui {
class UpdateCheckPopup;
}

namespace vantorel::update {

// Exit statuses of the program.
enum ExitStatus : int {
    kExitDone = 0,    // Close confirmed, or the suite's installer started
    kExitFailed = 1,  // the start-up failed, or the screenshot could not be written
    kExitBadCommandLine = 2,
    kExitNotSignedIn = 3,   // login cancelled or refused
    kExitAccessDenied = 4,  // signed in at the restricted level
};

inline constexpr const char* kAccessDeniedTitle = "Access denied";
inline constexpr const char* kAccessDeniedMessage =
    "User permissions are restricted, software updates\nmay only be made by a user with "
    "administrative privileges.\nContact your system administrator for more information.";

// The command line (without the program name and Qt's own options):
//   -g                GMP mode: login, level from the user's groups
//   --screenshot PNG  unattended: every box printed and answered with its
//                     default; the popup written to PNG once the task queue
//                     has stayed empty for 1 s, then the program closes
// Other arguments are ignored.
struct UpdateCommandLine {
    bool gmp = false;
    std::optional<std::string> screenshot;
};
struct ParsedUpdateCommandLine {
    std::optional<UpdateCommandLine> line;
    std::string error;  // when there is no line
};
ParsedUpdateCommandLine parse_update_command_line(const std::vector<std::string>& args);

// What the program works with; empty members get the installation's. Tests
// hand in their own settings, servers and sign-in doubles.
struct UpdateServices {
    std::optional<SiteSettings> settings;           // default: the site settings file
    std::optional<UpdateSettings> update_settings;  // default: from the site settings
    std::shared_ptr<const InstallerVerifier> installer_verifier;
    // Empty members: PAM, the group database, the system clock, and login
    // dialogs over the root.
    WinAuthServices win_auth;
    std::optional<VtDBController::Paths> db_paths;
};

class Update : public gui::MainWindowBase, public WinAuthHostWindow, public DbHost {
  public:
    // Runs the start-up. Needs a QApplication. Failures of the database or
    // the services propagate.
    explicit Update(bool gmp_switch, UpdateServices services = {});
    ~Update() override;
    Update(const Update&) = delete;
    Update& operator=(const Update&) = delete;

    int gmp_level() const override { return gmp_level_; }
    VtDBController& db_controller() override { return *db_controller_; }
    void post(std::function<void()> task) override;

    WinAuthController& win_auth_controller() { return *win_auth_controller_; }
    // None when the start-up ended before the update service.
    UpdateCheckController* update_controller() const { return update_controller_.get(); }
    gui::UpdateCheckPopup* popup() const;
    const SiteSettings& settings() const { return settings_; }

    int exit_status() const { return exit_status_; }

  protected:
    // Takes the popup down (there may be none yet).
    void on_closing() override;
    // The popup while there is one.
    QWidget* screenshot_widget() override;

  private:
    class ServiceHost;

    SiteSettings settings_;
    std::unique_ptr<VtDBController> db_controller_;
    std::unique_ptr<WinAuthController> win_auth_controller_;
    int gmp_level_ = 0;
    std::unique_ptr<ServiceHost> service_host_;
    std::unique_ptr<UpdateCheckController> update_controller_;
    int exit_status_ = kExitDone;
};

// The whole program after the command line was read: the folder tree, the
// window, the main loop; returns the exit status.
int run_update(const UpdateCommandLine& line);

}  // namespace vantorel::update
