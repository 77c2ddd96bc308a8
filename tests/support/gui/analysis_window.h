// A fixture for tests of the analysis window in stand-alone mode: offscreen,
// in an empty Vantorel root of its own with the reference tree and the
// installation's mold table, the scripted prompts service, and a sign-in
// service on doubles (user "tester", password "pw"; the login and signature
// dialogs play login_script and sign_script). Statistics fixtures are written
// as real files.
#pragma once

#include "derazid/command_line.h"
#include "derazid/gui/data_view_window.h"
#include "tests/support/data_fixtures.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/fake_win_auth.h"
#include "tests/support/test_support.h"
#include "vantorel/RefFiles.h"
#include "vantorel/data_files.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/console.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vantorel::testing {

// Runs the event loop until `done` holds; false after `ms`.
template <class P>
bool wait_until_true(P done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QTest::qWait(5);
    }
    return true;
}

class AnalysisWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_env_ = std::make_unique<ScopedEnv>("VANTOREL_ROOT", root_.path().string());
        user_env_ = std::make_unique<ScopedEnv>("USER", "tester");
        RefFiles::reload_for_tests();
        std::filesystem::create_directories(RefFiles::REFS_DIR());
        {
            console::Capture quiet;
            RefFiles::setup_tree();
            RefFiles::copy_ref_file_from_install(RefFiles::DVFiles().at("CartridgeCalLocal"));
        }
        scoped_prompts_ = std::make_unique<gui::ScopedPrompts>(prompts);
        verifier->accounts["tester"] = "pw";
    }
    void TearDown() override {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        scoped_prompts_.reset();
        user_env_.reset();
        root_env_.reset();
        RefFiles::reload_for_tests();
    }

    derazid::DataViewServices services(const std::vector<std::string>& switches) {
        derazid::DataViewServices s;
        const auto parsed = derazid::parse_command_line(switches);
        EXPECT_TRUE(parsed.line.has_value()) << parsed.error;
        if (parsed.line) s.command_line = *parsed.line;
        SiteSettings site;
        // Refused at once: the silent check ends quickly and offers nothing.
        site.set("update_page_url", std::string("https://127.0.0.1:9/"));
        s.site_settings = site;
        WinAuthServices auth;
        auth.make_dialog = [this, inner = dialogs.factory()](
                               const std::string& title, const std::string& user,
                               const std::string& type, AuthClock clock) {
            auto d = inner(title, user, type, std::move(clock));
            auto* scripted = type == "login" ? dialogs.login : dialogs.sign;
            for (const auto& step : type == "login" ? login_script : sign_script)
                scripted->script.push_back(step);
            return d;
        };
        auth.verifier = verifier;
        auth.groups = groups;
        s.auth = auth;
        return s;
    }
    derazid::DataViewWindow& make(derazid::DataViewerArgs args = {},
                                  const std::vector<std::string>& switches = {}) {
        console::Capture quiet;
        window = std::make_unique<derazid::DataViewWindow>(std::move(args), services(switches));
        return *window;
    }
    // A window at GMP level `level` after a good login.
    derazid::DataViewWindow& make_gmp(int level) {
        login_script = {DialogStep::Ok("pw")};
        derazid::DataViewerArgs a;
        a.gmp_level = level;
        return make(std::move(a), {"-g"});
    }

    // A statistics file "run_20240105_00<n>_ss00.h5" in `folder` (two events
    // of 80 and 60 nm, one background event); returns its path.
    std::filesystem::path write_stats_file(const std::filesystem::path& folder, int n,
                                           const std::string& description = "beads") {
        std::filesystem::create_directories(folder);
        const std::string raw = "20240105_00" + std::to_string(n) + ".h5";
        const std::string name = "run_20240105_00" + std::to_string(n) + "_ss00.h5";
        auto rec =
            make_stats_record(name, {{30.0, 20.0, 80.0}, {25.0, 15.0, 60.0}}, {{20.0, 5.0, 40.0}});
        rec->set(keys::filename, raw);
        rec->set(keys::sampleDescription, description);
        rec->set(keys::cartridgeCalVers, std::string("2.5.0"));
        for (auto k : {"csMeanTT", "csStdTT", "hpCut", "lpCut", "minsigma", "absPkThreshold",
                       "absNegPkThreshold", "fitwidth", "statsgentime"})
            if (!rec->contains(k)) rec->set(k, 1.0);
        if (!rec->contains("csN")) rec->set("csN", std::int64_t{0});
        rec->remove_nosave_keys();
        const auto path = folder / name;
        const auto [ok, message] = save_record_to_h5(*rec, path.string(), keys::kind_stats);
        EXPECT_TRUE(ok) << message;
        return path;
    }

    TempDir root_{"vt_analysis"};
    std::unique_ptr<ScopedEnv> root_env_, user_env_;
    FakePrompts prompts;
    std::unique_ptr<gui::ScopedPrompts> scoped_prompts_;
    ScriptedDialogs dialogs;
    std::vector<DialogStep> login_script, sign_script;
    std::shared_ptr<FakeCredentialVerifier> verifier = std::make_shared<FakeCredentialVerifier>();
    std::shared_ptr<FakeGroupDirectory> groups = std::make_shared<FakeGroupDirectory>();
    std::unique_ptr<derazid::DataViewWindow> window;
};

}  // namespace vantorel::testing
