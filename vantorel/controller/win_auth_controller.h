// The sign-in service every program shares in GMP mode: who the user is (the
// environment's user name), whether they typed their password (through a
// modal credential dialog, checked by the system), which compliance level
// their local groups give, and the audit entries of logins and failed tries.
//
// The host main window owns one controller for its whole life. The dialogs
// are the GUI library's (vantorel/view/win_auth_popup.h), made through a
// factory so that this layer stays free of Qt; tests script them.
#pragma once

#include "models/models.h"
#include "vantorel/controller/credential_verifier.h"
#include "vantorel/controller/group_directory.h"
#include "vantorel/e_sign.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantorel {

class Prompts;
class SiteSettings;
class VtDBController;

// Password tries per login or signature.
inline constexpr int MAX_LOGIN_TRIES = 3;

using AuthClock = std::function<models::Clock::time_point()>;

// The result of a login or a signature: (user name, local time at which the
// user pressed OK, reason key: "authorship" for a signature, none for a
// login). Three nothings when cancelled or refused.
struct SignatureResult {
    std::optional<std::string> user_name;
    std::optional<models::Clock::time_point> time_stamp;
    std::optional<std::string> reason;

    // What callers require before they write a signed output.
    bool accepted() const { return user_name.has_value() && time_stamp.has_value(); }
};

// What a credential dialog holds after it closed: (user name, password, time
// stamp taken at OK, reason key); four nothings after Cancel, the close box or
// a form that could not be read.
struct AuthDialogAnswer {
    std::optional<std::string> user_name;
    std::optional<std::string> password;
    std::optional<models::Clock::time_point> time_stamp;
    std::optional<std::string> reason;
};

// The modal credential dialog.
class AuthDialog {
  public:
    virtual ~AuthDialog() = default;
    // "login" or "sign".
    virtual const std::string& popup_type() const = 0;
    // Opens the dialog (a `title` replaces the stored one) and returns when it
    // closes; returns at once when it is open already.
    virtual void open_popup(const std::optional<std::string>& title = std::nullopt) = 0;
    // Hands over the answer of the last closing. The dialog keeps none of it
    // (its copy of the password is wiped), so a second call gives nothings.
    virtual AuthDialogAnswer take_name_pwd_time_reason() = 0;
};

// Builds one dialog (title, user name shown, type "login" or "sign", the
// clock read when OK is pressed). Nothing is shown until it is opened.
using AuthDialogFactory = std::function<std::unique_ptr<AuthDialog>(
    const std::string& title, const std::string& win_username, const std::string& popup_type,
    AuthClock clock)>;

// The host main window as the sign-in service sees it.
class WinAuthHostWindow {
  public:
    virtual ~WinAuthHostWindow() = default;
    // Its audit database is open whenever a dialog can run.
    virtual VtDBController& db_controller() = 0;
};

// What the controller works with. Empty members get the system's: PAM with
// the site settings' service and folder, the group database, the system clock.
struct WinAuthServices {
    AuthDialogFactory make_dialog;  // required
    std::shared_ptr<CredentialVerifier> verifier;
    std::shared_ptr<GroupDirectory> groups;
    AuthClock clock;
};

class WinAuthController {
  public:
    inline static const std::string kLoginTitle = "Verify Windows Credentials";
    inline static const std::string kSignTitle = "Electronic Signature Required";

    // Reads the user name (get_win_username) and builds both dialogs; none is
    // shown. `root` shows the error boxes. The site settings give the PAM
    // service and folder and the two level groups.
    WinAuthController(WinAuthHostWindow& controller, Prompts& root, const SiteSettings& settings,
                      WinAuthServices services);

    // The environment variable USER without any character of code 128 or
    // more (every byte of a multi-byte UTF-8 character is such a byte); the
    // empty text when it is not set.
    static std::string get_win_username();

    // The signed-in user, fixed at construction; the acting user of every
    // audit entry and statistics record.
    const std::string& win_username() const { return win_username_; }

    // True when the system accepts the password for that account. An empty
    // user name is refused.
    bool verify_win_credentials(const std::string& win_username, const std::string& pwd);

    // Through the login dialog: a success adds the audit entry "login".
    SignatureResult login();
    // Through the signature dialog: a success adds no entry of its own; the
    // caller's entry of the created file carries the result.
    SignatureResult e_sign();

    // Up to MAX_LOGIN_TRIES tries in `popup`. Cancel: nothings at once, no
    // entry, no box. Each refused password: a "failed_auth" entry and, while
    // tries remain, the "Authorization Error" box with the tries left; after
    // the last one the "Failed too many times" box and nothings.
    SignatureResult check_win_credentials_with_popup(AuthDialog& popup);

    // True when the user is a member of the group (exact name). A failed
    // look-up prints an "AA Error: " line and counts as no membership.
    bool is_user_in_group(const std::string& group);

    // 2 for a member of the level-2 group (tested first), else 1 for a member
    // of the level-1 group, else 2, with a console line saying which case
    // applied.
    int get_gmp_level_from_win_username();

    // The groups of the two levels (site settings "gmp_level_1_group" and
    // "gmp_level_2_group").
    const std::string& gmp_level_1_group() const { return level_1_group_; }
    const std::string& gmp_level_2_group() const { return level_2_group_; }

    AuthDialog& login_popup() { return *login_popup_; }
    AuthDialog& e_sign_popup() { return *e_sign_popup_; }

  private:
    // The groups of win_username, or none after an "AA Error: " line.
    std::optional<std::vector<std::string>> user_groups();
    void audit(const std::string& activity, const AuthDialogAnswer& answer);

    WinAuthHostWindow& controller_;
    Prompts& root_;
    std::string win_username_;
    std::string level_1_group_;
    std::string level_2_group_;
    std::shared_ptr<CredentialVerifier> verifier_;
    std::shared_ptr<GroupDirectory> groups_;
    AuthClock clock_;
    std::unique_ptr<AuthDialog> login_popup_;
    std::unique_ptr<AuthDialog> e_sign_popup_;
};

// The exports' signature port over a sign-in service: its e_sign (the
// signature dialog and its messages), the result as the exports read it.
class WinAuthESigner : public ESigner {
  public:
    explicit WinAuthESigner(WinAuthController& auth) : auth_(auth) {}
    ESignResult e_sign() override;

  private:
    WinAuthController& auth_;
};

}  // namespace vantorel
