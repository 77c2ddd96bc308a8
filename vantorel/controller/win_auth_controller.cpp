/*
 * Signs a user in by running a credential dialog up to MAX_LOGIN_TRIES times, having the typed
 * password checked and writing the outcome to the audit database. login and e_sign differ only in
 * the dialog they hand to the shared loop, which asks that dialog for its type to decide whether a
 * success gets an entry. The constructor fixes the user name and the level groups and builds both
 * dialogs, so a later change of USER or of the group settings does not reach an existing
 * controller. Group questions go separately through user_groups, which asks the directory on every
 * call.
 */
#include "vantorel/controller/win_auth_controller.h"

#include "vantorel/controller/vt_db_controller.h"
#include "vantorel/prompts.h"
#include "vantorel/site_settings.h"
#include "vantorel/util/console.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace vantorel {

namespace {

const std::string kErrorTitle = "Authorization Error";

// Wipes the answer's password when the try is over, however it ends.
class PasswordWipe {
  public:
    // Keeps a reference, so the answer must outlive this object.
    explicit PasswordWipe(AuthDialogAnswer& answer) : answer_(answer) {}
    ~PasswordWipe() {
        if (answer_.password) wipe_secret(*answer_.password);
    }
    PasswordWipe(const PasswordWipe&) = delete;
    PasswordWipe& operator=(const PasswordWipe&) = delete;

  private:
    AuthDialogAnswer& answer_;
};

}  // namespace

WinAuthController::WinAuthController(WinAuthHostWindow& controller, Prompts& root,
                                     const SiteSettings& settings, WinAuthServices services)
    : controller_(controller),
      root_(root),
      win_username_(get_win_username()),
      level_1_group_(settings.get_string("gmp_level_1_group")),
      level_2_group_(settings.get_string("gmp_level_2_group")),
      verifier_(std::move(services.verifier)),
      groups_(std::move(services.groups)),
      clock_(std::move(services.clock)) {
    if (!services.make_dialog)
        throw std::invalid_argument("WinAuthController needs a dialog factory");
    if (!verifier_)
        verifier_ = std::make_shared<PamCredentialVerifier>(settings.get_string("pam_service"),
                                                            settings.get_string("pam_confdir"));
    if (!groups_) groups_ = std::make_shared<SystemGroupDirectory>();
    if (!clock_) clock_ = [] { return models::Clock::now(); };
    // Both dialogs receive a copy of clock_, so the default clock above has to be in place before
    // they are built.
    login_popup_ = services.make_dialog(kLoginTitle, win_username_, "login", clock_);
    e_sign_popup_ = services.make_dialog(kSignTitle, win_username_, "sign", clock_);
    if (!login_popup_ || !e_sign_popup_)
        throw std::invalid_argument("WinAuthController: the dialog factory made no dialog");
}

std::string WinAuthController::get_win_username() {
    const char* value = std::getenv("USER");
    if (!value) return {};
    std::string name;
    // The cast matters where char is signed: bytes from 128 up would be negative there and pass
    // the test. "José" in UTF-8 ends in two such bytes and becomes "Jos".
    for (const char* p = value; *p; ++p)
        if (static_cast<unsigned char>(*p) < 128) name.push_back(*p);
    return name;
}

bool WinAuthController::verify_win_credentials(const std::string& win_username,
                                               const std::string& pwd) {
    // Refused before the verifier is asked, so the result does not depend on how a verifier treats
    // an empty name.
    if (win_username.empty()) return false;
    return verifier_->verify(win_username, pwd);
}

SignatureResult WinAuthController::login() {
    return check_win_credentials_with_popup(*login_popup_);
}

SignatureResult WinAuthController::e_sign() {
    return check_win_credentials_with_popup(*e_sign_popup_);
}

// Writes the time stamp of the answer, not the time of writing, so a login's entry and its
// returned result agree.
void WinAuthController::audit(const std::string& activity, const AuthDialogAnswer& answer) {
    controller_.db_controller().add_audit_log_entry(
        activity, std::nullopt, std::nullopt, std::nullopt, answer.user_name, answer.time_stamp);
}

SignatureResult WinAuthController::check_win_credentials_with_popup(AuthDialog& popup) {
    int failed = 0;
    while (failed < MAX_LOGIN_TRIES) {
        popup.open_popup();
        AuthDialogAnswer answer = popup.take_name_pwd_time_reason();
        // A missing password means the dialog was cancelled. An empty one is still a value, so it
        // goes on to the check and can use up a try.
        if (!answer.password) return {};
        bool accepted = false;
        {
            // This inner scope ends before the audit entry and the error box, so the password is
            // not held in memory while a box waits for the user. The destructor also runs if the
            // verifier throws. Name, time stamp and reason stay usable.
            PasswordWipe wipe(answer);
            accepted = verify_win_credentials(answer.user_name.value_or(""), *answer.password);
        }
        if (accepted) {
            if (popup.popup_type() == "login") audit("login", answer);
            return {answer.user_name, answer.time_stamp, answer.reason};
        }
        ++failed;
        audit("failed_auth", answer);
        // After the first failure 3 - 1 = 2 tries are announced, after the second 1. The third
        // skips this box, ends the loop and leads to the final one.
        if (failed < MAX_LOGIN_TRIES)
            root_.show_error(kErrorTitle,
                             fmt::format("Incorrect username or password. \nTry again, max {} "
                                         "more times.",
                                         MAX_LOGIN_TRIES - failed));
    }
    root_.show_error(kErrorTitle,
                     "Failed too many times. \nCheck windows credentials and try again.");
    return {};
}

std::optional<std::vector<std::string>> WinAuthController::user_groups() {
    auto groups = groups_->groups_of(win_username_);
    if (!groups)
        console::aa_error(
            fmt::format("Could not read the groups of user \"{}\"; no group membership assumed.",
                        win_username_));
    return groups;
}

bool WinAuthController::is_user_in_group(const std::string& group) {
    const auto groups = user_groups();
    return groups && std::find(groups->begin(), groups->end(), group) != groups->end();
}

int WinAuthController::get_gmp_level_from_win_username() {
    // Fetched once for both tests, so a failed look-up prints a single error line and both tests
    // see the same list.
    const auto groups = user_groups();
    const auto member = [&](const std::string& g) {
        return groups && std::find(groups->begin(), groups->end(), g) != groups->end();
    };
    if (member(level_2_group_)) {
        console::print(
            fmt::format("{} is a member of the group {}", win_username_, level_2_group_));
        return 2;
    }
    if (member(level_1_group_)) {
        console::print(
            fmt::format("{} is a member of the group {}", win_username_, level_1_group_));
        return 1;
    }
    console::print(
        fmt::format("{} is neither a member of {}, nor {}. Use most restrictive GMP level.",
                    win_username_, level_1_group_, level_2_group_));
    // Unknown users and failed look-ups get the same level as members of the level-2 group, so a
    // look-up problem does not loosen the rules.
    return 2;
}

ESignResult WinAuthESigner::e_sign() {
    const SignatureResult r = auth_.e_sign();
    return {r.user_name, r.time_stamp, r.reason};
}

}  // namespace vantorel
