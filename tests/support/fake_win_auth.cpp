/*
 * Supplies sign-in doubles at two levels. The table lookups, stepping clock and scripted dialogs
 * work in memory: the factory hands out a dialog, the test fills its script, and open_popup stores
 * an answer that take_name_pwd_time_reason then hands over once. PamFolder instead writes a
 * service file and a checking script to disk, so real PAM code can run against them; expect must
 * be called before a login can succeed.
 */
#include "tests/support/fake_win_auth.h"

#include <sys/stat.h>

#include <chrono>

namespace vantorel::testing {

bool FakeCredentialVerifier::verify(const std::string& user_name, const std::string& password) {
    asked.push_back(user_name);
    const auto it = accounts.find(user_name);
    return !user_name.empty() && it != accounts.end() && it->second == password;
}

std::optional<std::vector<std::string>> FakeGroupDirectory::groups_of(
    const std::string& user_name) {
    const auto it = members.find(user_name);
    if (it == members.end()) return std::nullopt;
    return it->second;
}

models::Clock::time_point SteppingClock::at(int reading) const {
    return start + std::chrono::minutes(reading);
}

AuthClock SteppingClock::clock() {
    // The post-increment makes the first reading equal start and the second one minute later. The
    // function captures this, so the SteppingClock must outlive it and stay in place.
    return [this] { return at(readings++); };
}

void ScriptedAuthDialog::open_popup(const std::optional<std::string>& title) {
    if (title) title_ = *title;
    ++openings;
    // A default step has ok false, so an exhausted script acts as Cancel and leaves an empty
    // answer.
    DialogStep step;
    if (!script.empty()) {
        step = std::move(script.front());
        script.pop_front();
    }
    if (!step.ok) {
        tuple_ = {};
        return;
    }
    tuple_ = {win_username_, std::move(step.password), clock_(),
              popup_type_ == "sign" ? std::optional<std::string>("authorship") : std::nullopt};
    wipe_secret(step.password);
}

AuthDialogAnswer ScriptedAuthDialog::take_name_pwd_time_reason() {
    AuthDialogAnswer out = std::move(tuple_);
    if (tuple_.password) wipe_secret(*tuple_.password);
    tuple_ = {};
    return out;
}

AuthDialogFactory ScriptedDialogs::factory() {
    return [this](const std::string& title, const std::string& user, const std::string& type,
                  AuthClock clock) -> std::unique_ptr<AuthDialog> {
        auto d = std::make_unique<ScriptedAuthDialog>(title, user, type, std::move(clock));
        (type == "sign" ? sign : login) = d.get();
        return d;
    };
}

PamFolder::PamFolder() {
    script_ = dir_.path() / "check_password.sh";
    // The script's exit status is that of cmp, its last command. Empty IFS and -r keep blanks and
    // backslashes intact, and printf adds no newline.
    write_text_file(script_,
                    "#!/bin/bash\n"
                    "IFS= read -r -d '' typed\n"
                    "here=$(dirname \"$0\")\n"
                    "[ \"$PAM_USER\" = \"$(cat \"$here/user\")\" ] || exit 1\n"
                    "printf '%s' \"$typed\" | cmp -s - \"$here/expected\"\n");
    ::chmod(script_.c_str(), 0700);
}

void PamFolder::expect(const std::string& user, const std::string& password) {
    write_text_file(dir_.path() / "user", user);
    write_text_file(dir_.path() / "expected", password);
}

void PamFolder::service(const std::string& name, const std::string& account) {
    write_text_file(dir_.path() / name, "auth required pam_exec.so quiet expose_authtok " +
                                            script_.string() + "\naccount required " + account +
                                            "\n");
}

void PamFolder::remove(const std::string& name) {
    std::filesystem::remove(dir_.path() / name);
}

}  // namespace vantorel::testing
