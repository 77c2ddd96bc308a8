// Doubles for the sign-in service: a password table in place of the system's
// check, a group table in place of the group database, credential dialogs
// that answer from a script, and a PAM test service for the real check.
#pragma once

#include "tests/support/test_support.h"
#include "vantorel/controller/win_auth_controller.h"

#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vantorel::testing {

// Accepts exactly the passwords of its table. Records the user names it was
// asked about (never the passwords).
class FakeCredentialVerifier : public CredentialVerifier {
  public:
    std::map<std::string, std::string> accounts;
    std::vector<std::string> asked;
    bool verify(const std::string& user_name, const std::string& password) override;
};

// Answers from its table; a user missing from it is unknown (none).
class FakeGroupDirectory : public GroupDirectory {
  public:
    std::map<std::string, std::vector<std::string>> members;
    std::optional<std::vector<std::string>> groups_of(const std::string& user_name) override;
};

// A clock that moves one minute on from `start` at every reading.
struct SteppingClock {
    models::Clock::time_point start;
    int readings = 0;
    models::Clock::time_point at(int reading) const;  // the value of reading n (0-based)
    AuthClock clock();
};

// One user action in a scripted dialog: OK with a typed password, or Cancel.
struct DialogStep {
    bool ok = false;
    std::string password;
    static DialogStep Ok(std::string pw) { return {true, std::move(pw)}; }
    static DialogStep Cancel() { return {}; }
};

// A credential dialog that plays its script, one step per opening (Cancel
// when the script has run out). At OK it reads the clock, as the real one
// does.
class ScriptedAuthDialog : public AuthDialog {
  public:
    ScriptedAuthDialog(std::string title, std::string win_username, std::string popup_type,
                       AuthClock clock)
        : title_(std::move(title)),
          win_username_(std::move(win_username)),
          popup_type_(std::move(popup_type)),
          clock_(std::move(clock)) {}

    const std::string& popup_type() const override { return popup_type_; }
    void open_popup(const std::optional<std::string>& title = std::nullopt) override;
    AuthDialogAnswer take_name_pwd_time_reason() override;

    std::deque<DialogStep> script;
    int openings = 0;
    const std::string& title() const { return title_; }

  private:
    std::string title_, win_username_, popup_type_;
    AuthClock clock_;
    AuthDialogAnswer tuple_;
};

// A dialog factory that keeps the dialogs it made, for the test to script.
struct ScriptedDialogs {
    ScriptedAuthDialog* login = nullptr;
    ScriptedAuthDialog* sign = nullptr;
    AuthDialogFactory factory();
};

// A PAM configuration folder whose test service passes the password, as PAM's
// conversation delivered it, to a script that compares it byte for byte with
// the expected one. Name the folder in the site settings ("pam_confdir") or
// hand it to PamCredentialVerifier.
class PamFolder {
  public:
    PamFolder();
    void expect(const std::string& user, const std::string& password);
    // `account` is the module of the account check.
    void service(const std::string& name, const std::string& account = "pam_permit.so");
    void remove(const std::string& name);
    std::string path() const { return dir_.path().string(); }

  private:
    TempDir dir_{"pamconf"};
    std::filesystem::path script_;
};

}  // namespace vantorel::testing
