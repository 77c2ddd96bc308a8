#include "tests/support/fake_win_auth.h"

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
    return [this] { return at(readings++); };
}

void ScriptedAuthDialog::open_popup(const std::optional<std::string>& title) {
    if (title) title_ = *title;
    ++openings;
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

}  // namespace vantorel::testing
