/*
 * Drives the real credential dialog with simulated keys and clicks, and checks what it shows, what
 * each way of closing it leaves behind, and how the controller works with it. Opening a dialog
 * blocks until it closes, so the actions have to be scheduled beforehand: open_and does this for
 * one dialog, Typist for a series that the controller opens by itself. Checks on widgets run while
 * the dialog is up, checks on the answer after it has closed. Time comes from a variable of the
 * fixture, so time stamps can be compared exactly.
 */
#include "vantorel/view/win_auth_popup.h"

#include "tests/support/fake_prompts.h"
#include "tests/support/fake_win_auth.h"
#include "tests/support/test_support.h"
#include "vantorel/controller/vt_db_controller.h"
#include "vantorel/site_settings.h"
#include "vantorel/util/console.h"
#include "vantorel/view/win_auth_popup_frame.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <iterator>

namespace vantorel::view {
namespace {

using models::Clock;
using ::testing::ElementsAre;

// The last letter lies outside ASCII, so the comparison of the password also covers the way
// through UTF-8. The text is unusual enough that a search for it in files and console output finds
// no chance match.
const std::string kPassword = "Zq7-gui-secret-Ä";

// Runs `act` inside the dialog's modal wait and returns once the dialog has
// closed. A dialog still open after a few seconds is cancelled and reported.
void open_and(WinAuthPopup& popup, const std::function<void()>& act) {
    // A timer of 0 ms fires as soon as an event loop runs, which here is the one inside
    // open_popup. It must be started before that call, because nothing after the call runs until
    // the dialog has closed.
    QTimer step;
    step.setSingleShot(true);
    QObject::connect(&step, &QTimer::timeout, [&] { act(); });
    step.start(0);
    QTimer guard;
    guard.setSingleShot(true);
    // Both timers are local, so a dialog that closes in time destroys the guard before it fires.
    // The null check covers the case where no dialog exists at that moment.
    QObject::connect(&guard, &QTimer::timeout, [&] {
        ADD_FAILURE() << "dialog left open";
        if (popup.popup()) popup.popup()->reject();
    });
    guard.start(5000);
    popup.open_popup();
}

class WinAuthPopupTest : public ::testing::Test {
  protected:
    // A fixed instant 480000 hours, or 20000 days, after the clock's zero point, so no test
    // depends on the real time.
    Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(480000);
    Clock::time_point now = t0;
    // Reads `now` at each call and not once at the start; a test that moves `now` while the dialog
    // is open changes the stamp of the answer.
    AuthClock clock = [this] { return now; };
};

// Follows one login from opening to handing over: first the look of the form, then typing and
// Return, then the answer and the cleaning up.
TEST_F(WinAuthPopupTest, LoginFormReturnInEntryActsAsOkWithTimeAtOk) {
    WinAuthPopup popup(nullptr, "Verify Windows Credentials", "analyst", "login", clock);
    EXPECT_EQ(popup.popup(), nullptr);  // nothing shown before it is opened
    open_and(popup, [&] {
        QDialog* w = popup.popup();
        WinAuthPopupFrame* f = popup.frame();
        // A failed ASSERT leaves just this lambda, not the test. The dialog would then stay open
        // until the guard in open_and cancels it.
        ASSERT_TRUE(w && f);
        EXPECT_TRUE(w->isVisible());
        EXPECT_TRUE(w->isModal());
        EXPECT_EQ(w->windowTitle(), "Verify Windows Credentials");
        // The entry has the focus from the start, so the user can type without a click.
        EXPECT_EQ(w->focusWidget(), f->pwd_entry());

        QStringList texts;
        // Skips the blank label that sets the frame's least width. ElementsAre also checks the
        // order, which here follows the order in which the frame creates its labels.
        for (QLabel* l : f->findChildren<QLabel*>())
            if (!l->text().isEmpty()) texts << l->text();
        EXPECT_THAT(texts,
                    ElementsAre("Enter Windows credentials", "Username:", "analyst", "Password:"));
        // The user name is fixed text: the password is the only entry.
        EXPECT_EQ(f->findChildren<QLineEdit*>().size(), 1);
        EXPECT_EQ(f->username_label()->textInteractionFlags() & Qt::TextEditable, 0);
        EXPECT_EQ(f->sign_reason_combobox(), nullptr);
        EXPECT_EQ(f->ok_button()->text(), "Login");
        EXPECT_EQ(f->cancel_button()->text(), "Cancel");

        QLineEdit* pwd = f->pwd_entry();
        EXPECT_TRUE(pwd->text().isEmpty());
        EXPECT_EQ(pwd->echoMode(), QLineEdit::Password);
        // The entry is passed along so that its own style sheet is asked, not just the style of
        // the application.
        EXPECT_EQ(pwd->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, pwd),
                  '*');
        const int ch = f->fontMetrics().horizontalAdvance(QLatin1Char('0'));
        EXPECT_GE(w->width(), WinAuthPopupFrame::kLeastWidth * ch);
        EXPECT_GE(pwd->width(), WinAuthPopupFrame::kEntryWidth * ch);
        // The upper limit shows that the layout does not stretch the entry; three characters leave
        // room for the frame and the spare pixels.
        EXPECT_LT(pwd->width(), (WinAuthPopupFrame::kEntryWidth + 3) * ch);
        EXPECT_GE(f->username_label()->width(), WinAuthPopupFrame::kLabelWidth * ch);
        // Not resizable.
        EXPECT_EQ(w->minimumSize(), w->maximumSize());

        QTest::keyClicks(pwd, QString::fromStdString(kPassword));
        // Has to come before Return, since the form is read at that key press. A stamp taken at
        // opening would give t0 and fail the check for t0 + 42 s below.
        now = t0 + std::chrono::seconds(42);  // the user took a while
        QTest::keyClick(pwd, Qt::Key_Return);
    });
    EXPECT_EQ(popup.popup(), nullptr);
    EXPECT_EQ(popup.frame(), nullptr);
    // The answer outlives the dialog, which is already gone at this point. Taking it also empties
    // the store.
    AuthDialogAnswer a = popup.take_name_pwd_time_reason();
    EXPECT_EQ(a.user_name, "analyst");
    EXPECT_EQ(a.password, kPassword);
    EXPECT_EQ(a.time_stamp, t0 + std::chrono::seconds(42));
    EXPECT_EQ(a.reason, std::nullopt);
    // Handed over: the dialog keeps nothing.
    const AuthDialogAnswer again = popup.take_name_pwd_time_reason();
    EXPECT_FALSE(again.user_name || again.password || again.time_stamp || again.reason);
    // The window is gone, not only hidden.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<QDialog*>(w), nullptr);
}

// Covers what the signature form adds to the login form: the reason box with its entries in order,
// its label and the other button text. OK is clicked here, where the login test used Return.
TEST_F(WinAuthPopupTest, SignFormReasonFixedAtAuthorship) {
    WinAuthPopup popup(nullptr, "Electronic Signature Required", "analyst", "sign", clock);
    open_and(popup, [&] {
        WinAuthPopupFrame* f = popup.frame();
        ASSERT_TRUE(f);
        QComboBox* reason = f->sign_reason_combobox();
        ASSERT_NE(reason, nullptr);
        QStringList items;
        for (int i = 0; i < reason->count(); ++i)
            items << reason->itemText(i);
        EXPECT_THAT(items, ElementsAre("Authorship", "Review", "Approval", "Responsibility"));
        EXPECT_EQ(reason->currentText(), "Authorship");
        EXPECT_FALSE(reason->isEnabled());
        EXPECT_FALSE(reason->isEditable());
        EXPECT_GE(reason->minimumContentsLength(), WinAuthPopupFrame::kReasonWidth);
        EXPECT_EQ(f->ok_button()->text(), "Sign");
        bool has_reason_label = false;
        for (QLabel* l : f->findChildren<QLabel*>())
            has_reason_label |= l->text() == "Sign reason:";
        EXPECT_TRUE(has_reason_label);
        QTest::keyClicks(f->pwd_entry(), "pw");
        QTest::mouseClick(f->ok_button(), Qt::LeftButton);
    });
    const AuthDialogAnswer a = popup.take_name_pwd_time_reason();
    EXPECT_EQ(a.password, "pw");
    // The key comes back, not the text on display: "Authorship" in the box becomes "authorship" in
    // the answer.
    EXPECT_EQ(a.reason, "authorship");
    EXPECT_EQ(a.time_stamp, t0);
}

// Runs the eight ways of closing on both kinds of form, 16 dialogs in all. The ways that mean OK
// must give a full answer, the others nothing at all.
TEST_F(WinAuthPopupTest, EveryWayOfClosing) {
    struct Case {
        std::string how;
        // True when this way of closing must leave an answer.
        bool ok;
        std::function<void(WinAuthPopup&)> close;
    };
    const std::vector<Case> cases = {
        {"Return in the entry", true,
         [](WinAuthPopup& p) { QTest::keyClick(p.frame()->pwd_entry(), Qt::Key_Return); }},
        {"Enter in the entry", true,
         [](WinAuthPopup& p) { QTest::keyClick(p.frame()->pwd_entry(), Qt::Key_Enter); }},
        {"OK clicked", true,
         [](WinAuthPopup& p) { QTest::mouseClick(p.frame()->ok_button(), Qt::LeftButton); }},
        {"Return on OK", true,
         [](WinAuthPopup& p) {
             // With the focus on the button, the key is answered by the frame's eventFilter and
             // not by the entry's returnPressed signal.
             p.frame()->ok_button()->setFocus();
             QTest::keyClick(p.frame()->ok_button(), Qt::Key_Return);
         }},
        {"Cancel clicked", false,
         [](WinAuthPopup& p) { QTest::mouseClick(p.frame()->cancel_button(), Qt::LeftButton); }},
        {"Return on Cancel", false,
         [](WinAuthPopup& p) {
             p.frame()->cancel_button()->setFocus();
             QTest::keyClick(p.frame()->cancel_button(), Qt::Key_Return);
         }},
        {"close box", false, [](WinAuthPopup& p) { p.popup()->close(); }},
        {"Escape", false,
         [](WinAuthPopup& p) { QTest::keyClick(p.frame()->pwd_entry(), Qt::Key_Escape); }},
    };
    for (const std::string type : {"login", "sign"}) {
        for (const auto& c : cases) {
            // Names the failing combination in the output, for example "sign: Escape".
            SCOPED_TRACE(type + ": " + c.how);
            // A new popup for each case, so an answer left by an earlier case cannot make a later
            // one pass.
            WinAuthPopup popup(nullptr, "t", "analyst", type, clock);
            open_and(popup, [&] {
                ASSERT_TRUE(popup.frame());
                // Text is typed in the cancelled cases too, which shows that it is dropped and not
                // just missing.
                QTest::keyClicks(popup.frame()->pwd_entry(), "typed");
                c.close(popup);
            });
            EXPECT_EQ(popup.popup(), nullptr);
            const AuthDialogAnswer a = popup.take_name_pwd_time_reason();
            // The reason is not compared here because it depends on the type: a key for "sign",
            // none for "login".
            if (c.ok) {
                EXPECT_EQ(a.user_name, "analyst");
                EXPECT_EQ(a.password, "typed");
                EXPECT_EQ(a.time_stamp, t0);
            } else {
                EXPECT_FALSE(a.user_name || a.password || a.time_stamp || a.reason);
            }
        }
    }
}

// One popup object is opened again and again, after Cancel, after OK and after the close box. Each
// opening must start with an empty entry, and the title must change only when the popup is really
// opened with a new one.
TEST_F(WinAuthPopupTest, NewEmptyFormAtEveryOpeningAndOneWindowAtATime) {
    WinAuthPopup popup(nullptr, "Verify Windows Credentials", "analyst", "login", clock);
    open_and(popup, [&] {
        QTest::keyClicks(popup.frame()->pwd_entry(), "first");
        QTest::mouseClick(popup.frame()->cancel_button(), Qt::LeftButton);
    });
    open_and(popup, [&] {
        ASSERT_TRUE(popup.frame());
        EXPECT_TRUE(popup.frame()->pwd_entry()->text().isEmpty());
        QTest::keyClicks(popup.frame()->pwd_entry(), "second");
        QTest::keyClick(popup.frame()->pwd_entry(), Qt::Key_Return);
    });
    // The text typed before Cancel has left no trace; the answer is that of the second opening.
    EXPECT_EQ(popup.take_name_pwd_time_reason().password, "second");
    open_and(popup, [&] {
        ASSERT_TRUE(popup.frame());
        EXPECT_TRUE(popup.frame()->pwd_entry()->text().isEmpty());
        // Opening an open dialog only brings it forward and returns at once.
        QDialog* before = popup.popup();
        // This call is made from within the modal wait of the first. If it waited too, the checks
        // below would not run until the guard had stepped in. The title passed here is ignored.
        popup.open_popup(std::string("Other title"));
        EXPECT_EQ(popup.popup(), before);
        EXPECT_EQ(popup.popup()->windowTitle(), "Verify Windows Credentials");
        popup.popup()->close();
    });
    // A new title given at opening replaces the stored one.
    open_and(popup, [&] {
        // Shows that the title refused above was not stored either.
        EXPECT_EQ(popup.popup()->windowTitle(), "Verify Windows Credentials");
        popup.popup()->close();
    });
    // open_and passes no title, so this opening needs a timer of its own. It repeats, and does
    // nothing until a dialog exists to be closed.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (popup.popup()) popup.popup()->close();
    });
    closer.start(0);
    popup.open_popup(std::string("Renamed"));
    EXPECT_EQ(popup.title(), "Renamed");
}

// ---- the controller with the real dialogs --------------------------------

class Host : public WinAuthHostWindow {
  public:
    explicit Host(VtDBController& db) : db_(db) {}
    VtDBController& db_controller() override { return db_; }

  private:
    // A reference, so the database has to outlive the host; the test below declares it first.
    VtDBController& db_;
};

// Types the next scripted password into each credential form that opens and
// presses Return; none presses Cancel.
class Typist {
  public:
    // Starts polling at once, so a Typist has to be created before the call that opens the dialog.
    // It looks for a new form every 5 ms.
    Typist(WinAuthPopup& popup, std::deque<std::optional<std::string>> script)
        : popup_(popup), script_(std::move(script)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        timer_.start(5);
    }
    // How many forms were answered, including the cancelled ones.
    int forms = 0;

  private:
    void tick() {
        WinAuthPopupFrame* f = popup_.frame();
        // No frame means no dialog is open just now. The mark sits on the frame itself: each
        // opening makes a new frame without it, so every form is answered once.
        if (!f || f->property("typed").toBool()) return;
        // Set before any key is sent, so a tick that arrives while the keys are being handled
        // finds the form already marked.
        f->setProperty("typed", true);
        ++forms;
        std::optional<std::string> next;
        // A form beyond the end of the script is cancelled like an empty entry, which keeps an
        // unexpected dialog from blocking the test; `forms` then shows the surplus.
        if (!script_.empty()) {
            next = std::move(script_.front());
            script_.pop_front();
        }
        if (!next) {
            QTest::mouseClick(f->cancel_button(), Qt::LeftButton);
            return;
        }
        QTest::keyClicks(f->pwd_entry(), QString::fromStdString(*next));
        QTest::keyClick(f->pwd_entry(), Qt::Key_Return);
    }
    WinAuthPopup& popup_;
    std::deque<std::optional<std::string>> script_;
    // Declared last and so destroyed first: no tick can run once the script is gone.
    QTimer timer_;
};

// Reads without changing any byte. A file that cannot be opened gives an empty string, so a side
// file that does not exist adds nothing.
std::string file_bytes(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the controller, the dialogs and a database in a temporary folder together; just the
// credential check and the message boxes are fakes. It covers a wrong and then a right password, a
// signature and a cancelled signature.
TEST_F(WinAuthPopupTest, ControllerSignsInThroughTheRealDialogs) {
    testing::TempDir dir{"winauth_gui"};
    const std::string res = std::string(VANTOREL_SOURCE_DIR) + "/resources";
    VtDBController db(
        nullptr, std::nullopt, true, false,
        {(dir.path() / "db.sqlite3").string(), (dir.path() / "audit_db.sqlite3").string(),
         res + "/migration_config.toml", res + "/migrations"});
    Host host(db);
    testing::FakePrompts prompts;
    testing::ScopedEnv user{"USER", "analyst"};
    auto verifier = std::make_shared<testing::FakeCredentialVerifier>();
    verifier->accounts["analyst"] = kPassword;
    // Created before the controller, so the search at the end covers its console output from the
    // start.
    console::Capture console;
    WinAuthController auth(host, prompts, SiteSettings(),
                           {win_auth_popup_factory(nullptr), verifier, nullptr, clock});
    // Typist needs the concrete class to reach the frame. The cast to a reference throws if the
    // factory has made something else.
    auto& login = dynamic_cast<WinAuthPopup&>(auth.login_popup());
    auto& sign = dynamic_cast<WinAuthPopup&>(auth.e_sign_popup());
    EXPECT_EQ(login.title(), "Verify Windows Credentials");
    EXPECT_EQ(sign.title(), "Electronic Signature Required");

    SignatureResult r;
    {
        // The first password fails and brings up a second form, which takes the right one; hence
        // two forms and, below, one message box.
        Typist typist(login, {"wrong", kPassword});
        r = auth.login();
        EXPECT_EQ(typist.forms, 2);
    }
    EXPECT_TRUE(r.accepted());
    EXPECT_EQ(r.user_name, "analyst");
    EXPECT_EQ(r.reason, std::nullopt);
    EXPECT_THAT(prompts.box_lines(),
                ElementsAre("Authorization Error: Incorrect username or password. \nTry again, "
                            "max 2 more times."));
    {
        Typist typist(sign, {kPassword});
        r = auth.e_sign();
    }
    EXPECT_EQ(r.reason, "authorship");
    {
        Typist typist(sign, {std::nullopt});
        r = auth.e_sign();
    }
    // A cancelled signature gives no user name either, although the form showed one.
    EXPECT_FALSE(r.user_name || r.time_stamp || r.reason);

    std::vector<std::string> activities;
    for (const auto& e : db.get_audit_log_records())
        activities.push_back(e.activity_type.value_or("?"));
    // ElementsAre allows no further entry: the failed try and the login are recorded, while the
    // signature and the cancelled one add nothing here.
    EXPECT_THAT(activities, ElementsAre("failed_auth", "login"));
    // SQLite in write-ahead mode keeps recent changes in the "-wal" file until they are moved
    // over, so the database file alone could miss them.
    const std::string bytes =
        file_bytes(db.audit_db_path()) + file_bytes(db.audit_db_path() + "-wal");
    EXPECT_EQ(bytes.find(kPassword), std::string::npos);
    EXPECT_FALSE(console.contains(kPassword));
}

}  // namespace
}  // namespace vantorel::view
