/*
 * Runs the real updater window against a loopback server, scripted message boxes and a test
 * sign-in, and checks what the user sees and how the program ends. UpdateRig holds that
 * environment; a test adjusts its pages, groups or answers first and then calls start(), because
 * the window's constructor already reads them. Results arrive through the window's task queue, so
 * the tests turn the Qt event loop while they wait. LoginUser acts from a timer, since the login
 * dialog blocks the constructor. The last test covers the command line alone and needs no window.
 */
#include "update/update.h"

#include "tests/support/fake_prompts.h"
#include "tests/support/fake_win_auth.h"
#include "tests/support/test_support.h"
#include "tests/support/update_fixtures.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/console.h"
#include "vantorel/view/update_check_popup.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

namespace vantorel::update {
namespace {

using namespace std::chrono_literals;
using gui::UpdateCheckPopup;
using ::testing::IsEmpty;

// Given to the PAM test service and typed into the dialog; the GMP test also checks that it never
// shows up in the console output.
const std::string kPassword = "Zq7-updater-secret";

std::string text(const QLabel* l) {
    return l->text().toStdString();
}

// The open login dialog, if any.
QDialog* login_dialog() {
    // Only a visible dialog counts, so null after start-up also proves that the login dialog was
    // closed.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w);
            d && d->isVisible() && d->windowTitle() == "Verify Windows Credentials")
            return d;
    return nullptr;
}

// Plays the user at the login dialog once it opens (the dialog's wait runs
// inside the window's start-up): types the password and presses "Login", or
// presses "Cancel".
class LoginUser {
  public:
    // Must be created before the window: the constructor under test does not return until the
    // dialog is answered, and only this timer, firing inside the dialog's own event loop, can
    // answer it.
    explicit LoginUser(std::optional<std::string> password) : password_(std::move(password)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { act(); });
        timer_.start(20);
    }
    int dialogs_seen() const { return seen_; }

  private:
    void act() {
        QDialog* d = login_dialog();
        if (!d) return;
        ++seen_;
        // Stopped before any key or click, since those can run events in which the timer would
        // fire again. It also means seen_ never goes above 1.
        timer_.stop();
        QPushButton* login = nullptr;
        QPushButton* cancel = nullptr;
        for (QPushButton* b : d->findChildren<QPushButton*>())
            (b->text() == "Cancel" ? cancel : login) = b;
        if (password_) {
            auto* entry = d->findChild<QLineEdit*>();
            ASSERT_TRUE(entry && login);
            QTest::keyClicks(entry, QString::fromStdString(*password_));
            QTest::mouseClick(login, Qt::LeftButton);
        } else {
            ASSERT_TRUE(cancel);
            QTest::mouseClick(cancel, Qt::LeftButton);
        }
    }
    std::optional<std::string> password_;
    QTimer timer_;
    int seen_ = 0;
};

// A workspace with the loopback server (installed suite 3.7.1.10, local table
// 2.5.0), scripted boxes, the user "analyst" checked by the PAM test service,
// a group table, and databases of its own.
struct UpdateRig {
    // The order of the members matters: scoped refers to prompts, and page_url is read from the
    // settings of ws, so each must follow what it uses.
    testing::UpdateWorkspace ws;
    testing::FakePrompts prompts;
    gui::ScopedPrompts scoped{prompts};
    testing::ScopedEnv user{"USER", "analyst"};
    testing::PamFolder pam;
    std::shared_ptr<testing::FakeGroupDirectory> groups =
        std::make_shared<testing::FakeGroupDirectory>();
    // A copy that a test may replace before start(); services() puts it into the settings, and a
    // change after that does not reach the running window.
    std::string page_url = ws.settings().page_url;
    std::unique_ptr<Update> window;

    UpdateRig() {
        ws.set_installed("3.7.1.10");
        ws.set_local_table(testing::mold_cal_table("2.5.0"));
        // The table offered for download is newer than the local 2.5.0. It is only stored here; a
        // test's page decides whether and under which version it is offered.
        ws.put("cal.csv", testing::mold_cal_table("2.6.0"));
        pam.expect("analyst", kPassword);
        pam.service("vantorel_update_test");
    }
    // The window goes first, while the server, the scripted boxes and the PAM folder it works with
    // still exist.
    ~UpdateRig() { window.reset(); }

    // Builds a fresh set on each call, because the window moves the contents out. Both databases
    // lie in the workspace, so no test touches an installed one, while the migration files come
    // from the source tree.
    UpdateServices services() const {
        SiteSettings settings;
        settings.set("pam_service", std::string("vantorel_update_test"));
        settings.set("pam_confdir", pam.path());
        UpdateSettings update = ws.settings();
        update.page_url = page_url;
        const std::string res = std::string(VANTOREL_SOURCE_DIR) + "/resources";
        UpdateServices s;
        s.settings = settings;
        s.update_settings = update;
        s.win_auth.groups = groups;
        s.db_paths = VtDBController::Paths{(ws.root() / "db.sqlite3").string(),
                                           (ws.root() / "audit_db.sqlite3").string(),
                                           res + "/migration_config.toml", res + "/migrations"};
        return s;
    }
    void start(bool gmp) { window = std::make_unique<Update>(gmp, services()); }
    UpdateCheckPopup* popup() const { return window->popup(); }
    // Turns the event loop until the worker is done, for at most 20 seconds, and gives false on
    // time-out. The result may still be waiting in the task queue at that point, so label texts
    // need a wait of their own. There must be an update controller, so this is not for a start-up
    // that was refused.
    bool checked() const {
        return QTest::qWaitFor([&] { return !window->update_controller()->check_running(); },
                               20000);
    }
};

TEST(Update, WithoutGmpThePopupShowsAtOnceThenTheResult) {
    UpdateRig rig;
    // The page takes a moment, so that the checking state can be seen.
    rig.ws.set_page({{"cal", "2.6.0", rig.ws.url("files/cal.csv")},
                     {"prod", "3.7.1.10", rig.ws.url("files/p.zip")}});
    // Replaced before start(), which is when the address is copied into the settings.
    rig.page_url = rig.ws.url("trickle/page.html?chunk=100&delay=0.05");
    console::Capture console;
    rig.start(false);

    EXPECT_EQ(rig.window->gmp_level(), 0);
    EXPECT_EQ(login_dialog(), nullptr);
    // The main database is open, the audit database is not.
    EXPECT_NO_THROW(rig.window->db_controller().session());
    EXPECT_THROW(rig.window->db_controller().audit_session(), std::logic_error);
    EXPECT_TRUE(rig.window->is_pending(gui::MainWindowBase::kTaskQueueTimer));

    UpdateCheckPopup* p = rig.popup();
    ASSERT_TRUE(p && p->root());
    EXPECT_TRUE(p->root()->isVisible());
    EXPECT_FALSE(rig.window->root()->isVisible());
    // Read before checked() turns the event loop, so the slow page cannot have replaced the texts
    // yet.
    EXPECT_EQ(text(p->mold_cal_message_label), "Checking for updates...");
    EXPECT_EQ(text(p->vt_tools_message_label), "Checking for updates...");

    // The result comes through the window's own task queue.
    ASSERT_TRUE(rig.checked());
    // The end of the check and the new texts are separate events: the worker may have stopped
    // while the task that updates the labels is still queued.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return text(p->mold_cal_message_label) != "Checking for updates..."; }, 5000));
    EXPECT_EQ(text(p->mold_cal_message_label), "New MoldCal version 2.6.0 is available!");
    EXPECT_EQ(text(p->vt_tools_message_label), "DO Divaz version 3.7.1.10 is up to date.");
    EXPECT_FALSE(rig.window->root()->isVisible());
    // The level is printed only when it is above 0.
    EXPECT_FALSE(console.contains("GMP level"));
    EXPECT_THAT(rig.prompts.box_lines(), IsEmpty());
}

TEST(Update, CloseAsksFirstAndCancelKeepsThePopupWorking) {
    UpdateRig rig;
    rig.ws.set_page({{"cal", "2.6.0", rig.ws.url("files/cal.csv")}});
    rig.start(false);
    ASSERT_TRUE(rig.checked());
    UpdateCheckPopup* p = rig.popup();

    // "Close", then Cancel in the question: everything stays.
    rig.prompts.answer_box(BoxAnswer::cancel);
    QTest::mouseClick(p->close_button, Qt::LeftButton);
    // The answer was queued before the click because the question is asked and answered within it;
    // the count can be checked straight away.
    ASSERT_EQ(rig.prompts.count("Attention!"), 1u);
    const auto asked = rig.prompts.asked().back();
    EXPECT_EQ(asked.message, "Are you sure you want to exit?");
    EXPECT_EQ(asked.buttons, BoxButtons::ok_cancel);
    EXPECT_EQ(asked.default_answer, BoxAnswer::cancel);
    EXPECT_EQ(asked.icon, BoxIcon::warning);
    ASSERT_TRUE(rig.window->root_alive());
    // The same pointer shows that the popup was kept, not closed and built anew.
    ASSERT_EQ(rig.popup(), p);
    EXPECT_TRUE(p->root()->isVisible());

    // The close box asks too.
    rig.prompts.answer_box(BoxAnswer::cancel);
    p->root()->close();
    // The counts add up over the whole test: this is the second question, and the final Close
    // makes the third.
    EXPECT_EQ(rig.prompts.count("Attention!"), 2u);
    ASSERT_EQ(rig.popup(), p);

    // A later Refresh still runs, its result brought by the pump.
    rig.ws.set_page({{"cal", "2.7.0", rig.ws.url("files/cal.csv")}});
    QTest::mouseClick(p->refresh_button, Qt::LeftButton);
    // The click itself sets this text, before any result can come through the queue.
    EXPECT_EQ(text(p->mold_cal_message_label), "Checking for updates...");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return text(p->mold_cal_message_label) == "New MoldCal version 2.7.0 is available!";
        },
        20000));

    // "Close", then OK: the program ends with status 0.
    rig.prompts.answer_box(BoxAnswer::ok);
    QTest::mouseClick(p->close_button, Qt::LeftButton);
    EXPECT_EQ(rig.prompts.count("Attention!"), 3u);
    // The root is gone but the Update object is still there, so its state and exit status can be
    // read.
    EXPECT_FALSE(rig.window->root_alive());
    EXPECT_TRUE(rig.window->_closing());
    EXPECT_EQ(rig.window->popup(), nullptr);
    EXPECT_EQ(rig.window->exit_status(), kExitDone);
}

TEST(Update, CalibrationDownloadStaysSuiteDownloadEndsWithoutTheQuestion) {
    UpdateRig rig;
    // Signed with the key whose public half ws.settings() names, so the installer passes
    // verification. The file must carry the same name as the link on the page below.
    rig.ws.put_suite_archive("vt_suite_3.8.0.1.zip", "vt_suite_3.8.0.1", &testing::publisher_key());
    rig.ws.set_page({{"cal", "2.6.0", rig.ws.url("files/cal.csv")},
                     {"prod", "3.8.0.1", rig.ws.url("files/vt_suite_3.8.0.1.zip")}});
    rig.start(false);
    ASSERT_TRUE(rig.checked());
    UpdateCheckPopup* p = rig.popup();

    // The new table arrives; the program goes on with the popup refreshed.
    QTest::mouseClick(p->mold_cal_update_button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return text(p->mold_cal_message_label) == "MoldCal version 2.6.0 is up to date."; },
        20000));
    // Compared as whole text with what the server offered, so a partly written table would fail
    // too.
    EXPECT_EQ(rig.ws.local_table(), testing::mold_cal_table("2.6.0"));
    EXPECT_TRUE(rig.window->root_alive());
    EXPECT_EQ(rig.popup(), p);

    // The suite: its installer starts and the program ends, asking nothing.
    QTest::mouseClick(p->vt_tools_update_button, Qt::LeftButton);
    // The window closes by itself once the installer has been started; no answer is scripted for
    // it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.window->root_alive(); }, 20000));
    // The installer runs detached and may write its marker after the window is gone, hence the
    // separate wait.
    EXPECT_TRUE(testing::wait_for_file(rig.ws.marker(), 10s));
    EXPECT_EQ(rig.prompts.count("Attention!"), 0u);
    // One confirmation for the table and one for the suite; the exit question counted above does
    // not appear.
    EXPECT_EQ(rig.prompts.count("Confirm Update"), 2u);
    EXPECT_EQ(rig.window->popup(), nullptr);
    EXPECT_EQ(rig.window->exit_status(), kExitDone);
}

TEST(Update, GmpModeLogsInAndRefusesTheRestrictedLevel) {
    struct Case {
        const char* what;
        std::vector<std::string> groups;
        std::optional<std::string> password;  // none: Cancel
        int level;
        bool popup;
        std::vector<std::string> boxes;
        int status;
        std::size_t logins;
    };
    // Traced for "user": the group gives level 2, the login succeeds and is logged once, then the
    // box appears and the status is kExitAccessDenied. With a cancelled login the level is still
    // 1, because it comes from the groups before the dialog opens, but nothing is logged as a
    // login and no box is shown.
    const std::vector<Case> cases = {
        {"administrator", {"Administrators"}, kPassword, 1, true, {}, kExitDone, 1},
        {"user",
         {"Users"},
         kPassword,
         2,
         false,
         {std::string("Access denied: ") + kAccessDeniedMessage},
         kExitAccessDenied,
         1},
        {"cancelled login", {"Administrators"}, std::nullopt, 1, false, {}, kExitNotSignedIn, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateRig rig;
        rig.ws.set_page({{"cal", "2.5.0", rig.ws.url("files/cal.csv")}});
        // Set before start(), since the constructor asks for the groups.
        rig.groups->members["analyst"] = c.groups;
        LoginUser at_the_dialog(c.password);
        console::Capture console;
        rig.start(true);

        EXPECT_EQ(at_the_dialog.dialogs_seen(), 1);
        EXPECT_EQ(login_dialog(), nullptr);
        EXPECT_EQ(rig.window->gmp_level(), c.level);
        EXPECT_TRUE(console.contains("GMP level: " + std::to_string(c.level)));
        EXPECT_EQ(rig.prompts.box_lines(), c.boxes);
        EXPECT_EQ(rig.window->root_alive(), c.popup);
        // The controller exists only if the start-up got past both refusals, so it has to agree
        // with the popup column.
        EXPECT_EQ(rig.window->update_controller() != nullptr, c.popup);
        EXPECT_EQ(rig.window->exit_status(), c.status);
        // The audit database is open in GMP mode and holds the login.
        std::size_t logins = 0;
        // The database controller remains usable after a refusal, because only the root is closed
        // and the window object lives on.
        for (const auto& e : rig.window->db_controller().get_audit_log_records())
            logins += e.activity_type == "login";
        EXPECT_EQ(logins, c.logins);
        EXPECT_FALSE(console.contains(kPassword));
        if (c.popup) {
            ASSERT_TRUE(rig.popup());
            EXPECT_TRUE(rig.popup()->root()->isVisible());
            // Waits only where a controller exists; in the refused cases there is none to ask.
            ASSERT_TRUE(rig.checked());
        }
    }
}

TEST(Update, CommandLine) {
    struct Case {
        std::vector<std::string> args;
        bool ok, gmp;
        std::optional<std::string> screenshot;
    };
    // In the fourth case "-x" is ignored, a.png is kept and b.png is consumed without effect. In
    // the last one the empty path is an error, and the "-g" read before it is lost with the rest
    // of the line.
    const std::vector<Case> cases = {
        {{}, true, false, std::nullopt},
        {{"-g"}, true, true, std::nullopt},
        {{"--screenshot", "a.png", "-g"}, true, true, "a.png"},
        {{"-x", "--screenshot", "a.png", "--screenshot", "b.png"}, true, false, "a.png"},
        {{"--screenshot"}, false, false, std::nullopt},
        {{"-g", "--screenshot", ""}, false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto p = parse_update_command_line(c.args);
        // A fatal check, because the lines below read p.line and must not run when it is empty.
        ASSERT_EQ(p.line.has_value(), c.ok) << ::testing::PrintToString(c.args);
        if (!c.ok) {
            EXPECT_FALSE(p.error.empty());
            continue;
        }
        EXPECT_EQ(p.line->gmp, c.gmp);
        EXPECT_EQ(p.line->screenshot, c.screenshot);
    }
}

}  // namespace
}  // namespace vantorel::update
