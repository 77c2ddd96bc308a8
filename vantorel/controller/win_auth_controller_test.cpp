/*
 * Drives the sign-in controller with scripted dialogs, a fake password check, a fake group
 * directory and a stepping clock, while the audit entries go to a real database in a temporary
 * folder. The fixture supplies these parts, and its make() fills whatever services a test leaves
 * empty. Other tests swap in the system's group database or PAM with a temporary service folder,
 * so they depend on the machine's accounts and PAM modules. Several tests also search the console
 * output and the raw database files for the typed passwords. Since the controller reads USER and
 * the settings when it is built, each test sets those first.
 */
#include "vantorel/controller/win_auth_controller.h"

#include "tests/support/fake_prompts.h"
#include "tests/support/fake_win_auth.h"
#include "tests/support/test_support.h"
#include "vantorel/controller/vt_db_controller.h"
#include "vantorel/site_settings.h"
#include "vantorel/util/console.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using models::Clock;
using testing::DialogStep;
using ::testing::ElementsAre;
using testing::FakeCredentialVerifier;
using testing::FakeGroupDirectory;
using testing::FakePrompts;
using ::testing::IsEmpty;
using testing::PamFolder;
using testing::ScopedEnv;
using testing::ScriptedDialogs;
using testing::SteppingClock;
using testing::TempDir;

// The two passwords are unusual texts, so finding one in the database bytes or the console output
// means that it leaked there and did not turn up by chance.
const std::string kRight = "Zq7-correct-horse";
const std::string kWrong = "Zq7-wrong-battery";

// USER unset for the life of the object, then put back.
class UnsetEnv {
  public:
    explicit UnsetEnv(std::string name) : name_(std::move(name)) {
        // The value is copied before unsetenv, because the pointer from getenv may no longer be
        // valid afterwards. had_ tells a variable that was set to an empty text from one that was
        // not set at all; only the former is put back.
        if (const char* v = std::getenv(name_.c_str())) had_ = true, old_ = v;
        unsetenv(name_.c_str());
    }
    ~UnsetEnv() {
        if (had_) setenv(name_.c_str(), old_.c_str(), 1);
    }

  private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

std::string file_bytes(const fs::path& p) {
    // A file that does not exist gives an empty text instead of an error, so callers can add an
    // optional file without testing for it first.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The audit database as it lies on disk: the file and its write-ahead log.
std::string audit_db_bytes(const VtDBController& db) {
    // SQLite can keep committed rows in the log until a checkpoint copies them into the main file.
    // Searching the main file alone could therefore miss a password that had just been written.
    return file_bytes(db.audit_db_path()) + file_bytes(db.audit_db_path() + "-wal");
}

class Host : public WinAuthHostWindow {
  public:
    // Holds a reference only, so the database has to be declared before the host and outlive it.
    explicit Host(VtDBController& db) : db_(db) {}
    VtDBController& db_controller() override { return db_; }

  private:
    VtDBController& db_;
};

// Gives each test its own folder, database, fakes and settings, with USER set to a known account.
// Controllers made here refer to these members and must not outlive the fixture.
class WinAuthTest : public ::testing::Test {
  protected:
    VtDBController::Paths paths() const {
        const std::string res = std::string(VANTOREL_SOURCE_DIR) + "/resources";
        return {(dir.path() / "db.sqlite3").string(), (dir.path() / "audit_db.sqlite3").string(),
                res + "/migration_config.toml", res + "/migrations"};
    }

    // Fills only the empty services, so a test can replace one part and keep the other fakes. An
    // empty verifier thus becomes the fake one and not PAM; a test that wants the controller's own
    // defaults has to construct it directly.
    std::unique_ptr<WinAuthController> make(WinAuthServices services = {}) {
        if (!services.make_dialog) services.make_dialog = dialogs.factory();
        if (!services.verifier) services.verifier = verifier;
        if (!services.groups) services.groups = groups;
        if (!services.clock) services.clock = clock.clock();
        return std::make_unique<WinAuthController>(host, prompts, settings, std::move(services));
    }

    struct Row {
        std::string activity;
        std::optional<std::string> name, time;
        bool operator==(const Row&) const = default;
    };
    std::vector<Row> audit_rows() {
        std::vector<Row> rows;
        console::Capture quiet;
        for (const auto& e : db.get_audit_log_records()) {
            // Sign-in entries concern no file and carry no reason, so each row read is also
            // checked for having none of these fields.
            EXPECT_FALSE(e.file_path || e.file_name || e.file_type_id || e.e_sign_reason_id);
            rows.push_back({e.activity_type.value_or("?"), e.e_sign_name, e.e_sign_time});
        }
        return rows;
    }

    // The order of these members matters. The initializer of db calls paths(), which reads dir,
    // and host binds to db. Destruction runs the other way round, so the database is gone before
    // its folder object is.
    TempDir dir{"winauth"};
    VtDBController db{nullptr, std::nullopt, true, false, paths()};
    Host host{db};
    FakePrompts prompts;
    SiteSettings settings;
    // In place before a test body runs, so a controller built by make() takes "analyst" as its
    // user unless the test changes USER first.
    ScopedEnv user{"USER", "analyst"};
    // Knows one account and one password; the tests rely on it refusing anything else, the empty
    // password included.
    std::shared_ptr<FakeCredentialVerifier> verifier = [] {
        auto v = std::make_shared<FakeCredentialVerifier>();
        v->accounts["analyst"] = kRight;
        return v;
    }();
    std::shared_ptr<FakeGroupDirectory> groups = std::make_shared<FakeGroupDirectory>();
    // A fixed start, 365 * 54 = 19,710 days after the clock's epoch, makes the expected time
    // stamps computable instead of dependent on when the test runs.
    SteppingClock clock{Clock::time_point{} + std::chrono::hours(24 * 365 * 54)};
    ScriptedDialogs dialogs;
};

// ---- the dialog loop -----------------------------------------------------

struct LoopCase {
    std::string name;
    std::string popup_type;
    // May hold more steps than the loop should use. A right password placed after the expected end
    // would turn the result into a success if the loop opened the dialog once too often.
    std::vector<DialogStep> steps;
    // Which clock reading the successful try took, or none for a refusal.
    std::optional<int> accepted_at;
    std::vector<std::string> boxes;
    // How often the dialog was opened, counting an opening that ended in Cancel.
    int openings;
    // (activity, clock reading) of each audit entry.
    std::vector<std::pair<std::string, int>> entries;
};

// The expected boxes, written as title, colon and message. The number is what remains of three
// tries: 2 after the first failure, 1 after the second.
const std::string kTryAgain2 =
    "Authorization Error: Incorrect username or password. \nTry again, max 2 more times.";
const std::string kTryAgain1 =
    "Authorization Error: Incorrect username or password. \nTry again, max 1 more times.";
const std::string kTooMany =
    "Authorization Error: Failed too many times. \nCheck windows credentials and try again.";

// Runs each script through a fresh controller and compares everything the loop produces: the
// returned result, the boxes, the number of openings and the audit rows. The two cases that
// succeed at the second try use the same steps, so they show that a login adds a success entry
// while a signature leaves only the "failed_auth" one.
TEST_F(WinAuthTest, DialogLoopCountsTriesAuditsAndAnswers) {
    // Clock readings count from 0, one for each OK. In "login at the second try" the refused
    // password takes reading 0 and the accepted one reading 1, so the rows are failed_auth at 0
    // and login at 1. Cancel adds no row, and an empty password counts as a failed try.
    const std::vector<LoopCase> cases = {
        {"cancel at once", "login", {DialogStep::Cancel(), DialogStep::Ok(kRight)}, {}, {}, 1, {}},
        {"cancel after an empty password",
         "login",
         {DialogStep::Ok(""), DialogStep::Cancel(), DialogStep::Ok(kRight)},
         {},
         {kTryAgain2},
         2,
         {{"failed_auth", 0}}},
        {"three failures",
         "login",
         {DialogStep::Ok(kWrong), DialogStep::Ok(kWrong), DialogStep::Ok(kWrong),
          DialogStep::Ok(kRight)},
         {},
         {kTryAgain2, kTryAgain1, kTooMany},
         3,
         {{"failed_auth", 0}, {"failed_auth", 1}, {"failed_auth", 2}}},
        {"login at the second try",
         "login",
         {DialogStep::Ok(kWrong), DialogStep::Ok(kRight)},
         1,
         {kTryAgain2},
         2,
         {{"failed_auth", 0}, {"login", 1}}},
        {"signature at the second try",
         "sign",
         {DialogStep::Ok(kWrong), DialogStep::Ok(kRight)},
         1,
         {kTryAgain2},
         2,
         {{"failed_auth", 0}}},
    };
    // Opened outside the loop so that the password search at the end covers the output of the
    // cases together.
    console::Capture console;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own database, prompts, clock and dialogs. Sharing them would carry
        // rows and boxes into the next case and shift its clock readings. The verifier and the
        // groups are shared.
        TempDir case_dir{"winauth_case"};
        VtDBController case_db{nullptr,
                               std::nullopt,
                               true,
                               false,
                               {(case_dir.path() / "db.sqlite3").string(),
                                (case_dir.path() / "audit_db.sqlite3").string(),
                                paths().migration_config, paths().migration_dir}};
        Host case_host{case_db};
        FakePrompts case_prompts;
        SteppingClock case_clock{clock.start};
        ScriptedDialogs case_dialogs;
        WinAuthController auth(case_host, case_prompts, settings,
                               {case_dialogs.factory(), verifier, groups, case_clock.clock()});
        // The controller's constructor has the factory make the dialogs, so they can be looked up
        // and scripted only after auth exists.
        auto& dialog = c.popup_type == "sign" ? *case_dialogs.sign : *case_dialogs.login;
        dialog.script.assign(c.steps.begin(), c.steps.end());

        const SignatureResult r = c.popup_type == "sign" ? auth.e_sign() : auth.login();

        if (c.accepted_at) {
            EXPECT_TRUE(r.accepted());
            EXPECT_EQ(r.user_name, "analyst");
            EXPECT_EQ(r.time_stamp, case_clock.at(*c.accepted_at));
            EXPECT_EQ(r.reason, c.popup_type == "sign" ? std::optional<std::string>("authorship")
                                                       : std::nullopt);
        } else {
            // A refusal must leave all three fields empty, not just the two that accepted() looks
            // at.
            EXPECT_FALSE(r.user_name || r.time_stamp || r.reason);
            EXPECT_FALSE(r.accepted());
        }
        EXPECT_EQ(case_prompts.box_lines(), c.boxes);
        for (const auto& a : case_prompts.asked())
            EXPECT_EQ(a.icon, BoxIcon::error);
        EXPECT_EQ(dialog.openings, c.openings);
        EXPECT_EQ(dialog.title(), c.popup_type == "sign" ? "Electronic Signature Required"
                                                         : "Verify Windows Credentials");

        std::vector<Row> want;
        // The database returns the time as text, so the expected reading is formatted with the
        // same function. This also checks that the entry carries the time of the OK press.
        for (const auto& [activity, reading] : c.entries)
            want.push_back({activity, "analyst", models::format_local(case_clock.at(reading))});
        std::vector<Row> got;
        {
            console::Capture quiet;
            for (const auto& e : case_db.get_audit_log_records())
                got.push_back({e.activity_type.value_or("?"), e.e_sign_name, e.e_sign_time});
        }
        EXPECT_EQ(got, want);

        // Read while the database is still open, which is why the write-ahead log has to be
        // included.
        const std::string bytes = audit_db_bytes(case_db);
        EXPECT_EQ(bytes.find(kRight), std::string::npos);
        EXPECT_EQ(bytes.find(kWrong), std::string::npos);
    }
    EXPECT_FALSE(console.contains(kRight));
    EXPECT_FALSE(console.contains(kWrong));
}

TEST_F(WinAuthTest, BothDialogsAreBuiltAtConstructionWithTheUserName) {
    auto auth = make();
    ASSERT_NE(dialogs.login, nullptr);
    ASSERT_NE(dialogs.sign, nullptr);
    // Compares addresses, which shows that the accessors give the very dialogs the factory made.
    EXPECT_EQ(&auth->login_popup(), dialogs.login);
    EXPECT_EQ(&auth->e_sign_popup(), dialogs.sign);
    EXPECT_EQ(dialogs.login->popup_type(), "login");
    EXPECT_EQ(dialogs.sign->popup_type(), "sign");
    EXPECT_EQ(dialogs.login->openings + dialogs.sign->openings, 0);
    // The password is checked for the signed-in name.
    dialogs.login->script = {DialogStep::Ok(kRight)};
    EXPECT_TRUE(auth->login().accepted());
    // Exactly one name was checked, and it is the one the dialog was built with.
    EXPECT_THAT(verifier->asked, ElementsAre("analyst"));
}

// ---- identity ------------------------------------------------------------

TEST_F(WinAuthTest, UserNameDropsNonAsciiCharacters) {
    // Every byte of a multi-byte character is dropped. "é" and "ö" are two bytes each and vanish
    // without a replacement, and "日本" consists only of such bytes, so nothing is left. The dot,
    // hyphen and underscore are ASCII and stay.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"José", "Jos"}, {"zoë.müller", "zo.mller"}, {"lab-user_2", "lab-user_2"}, {"日本", ""}};
    for (const auto& [env, want] : cases) {
        // Set anew for each case and put back at the end of the round, so the fixture's value
        // returns between cases.
        ScopedEnv u{"USER", env};
        EXPECT_EQ(WinAuthController::get_win_username(), want) << env;
        EXPECT_EQ(make()->win_username(), want) << env;
    }
}

// Accepts every password: shows that refusals of an empty name are ours.
struct AcceptAll : CredentialVerifier {
    int calls = 0;
    // The comma operator counts the call first and then yields true.
    bool verify(const std::string&, const std::string&) override { return ++calls, true; }
};

// Uses a verifier that would accept anything, so a refusal can only come from the controller's own
// test for an empty name. Three OK steps are scripted because each refusal still uses up a try and
// the loop runs to its last box.
TEST_F(WinAuthTest, MissingUserNameIsEmptyAndRefusedEverywhere) {
    // Hides the fixture's USER for this test. It is destroyed before the fixture's own guard, so
    // the two restore the variable in the right order.
    UnsetEnv no_user{"USER"};
    auto accept_all = std::make_shared<AcceptAll>();
    auto auth = make({{}, accept_all, std::make_shared<SystemGroupDirectory>(), {}});
    EXPECT_EQ(auth->win_username(), "");
    EXPECT_FALSE(auth->verify_win_credentials("", kRight));
    EXPECT_FALSE(PamCredentialVerifier("login").verify("", kRight));

    dialogs.login->script = {DialogStep::Ok(kRight), DialogStep::Ok(kRight),
                             DialogStep::Ok(kRight)};
    EXPECT_FALSE(auth->login().accepted());
    // Zero calls after three tries show that the empty name was stopped before the verifier was
    // reached.
    EXPECT_EQ(accept_all->calls, 0);
    EXPECT_EQ(prompts.box_lines().back(), kTooMany);

    console::Capture console;
    EXPECT_EQ(auth->get_gmp_level_from_win_username(), 2);
    // The second line begins with a space because the empty user name comes first in it. The group
    // names are the defaults of the site settings: Administrators for level 1 and Users for level
    // 2.
    EXPECT_THAT(console.lines(),
                ElementsAre(::testing::StartsWith("AA Error: Could not read the groups of user"),
                            " is neither a member of Administrators, nor Users. Use most "
                            "restrictive GMP level."));
}

// ---- compliance level ----------------------------------------------------

struct Account {
    std::string user, primary_group;
};

Account current_account() {
    // Looks up the effective user of the test process. The names are copied into the result
    // because the C library reuses the storage behind these pointers. An unknown user gives two
    // empty texts, which the calling test rejects at its start.
    const passwd* pw = getpwuid(geteuid());
    if (!pw) return {};
    const group* gr = getgrgid(pw->pw_gid);
    return {pw->pw_name, gr ? gr->gr_name : ""};
}

std::string upper(std::string s) {
    // The cast is needed because toupper is undefined for negative values other than EOF, which a
    // signed char can hold.
    for (auto& ch : s)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

// Uses the primary group of the account running the test, a membership that exists on any machine
// where the look-up works. Moving that one group between the two settings covers level 1, level 2,
// neither and both.
TEST_F(WinAuthTest, LevelFromTheRealGroupDatabase) {
    const Account me = current_account();
    ASSERT_FALSE(me.user.empty());
    ASSERT_FALSE(me.primary_group.empty());
    ScopedEnv u{"USER", me.user};
    const std::string none = "vantorel-no-such-group";
    struct Case {
        std::string level_1, level_2;
        int level;
        std::string line;
    };
    const std::string member = me.user + " is a member of the group " + me.primary_group;
    const std::vector<Case> cases = {
        {me.primary_group, none, 1, member},
        {none, me.primary_group, 2, member},
        {none, none + "-2", 2,
         fmt::format("{} is neither a member of {}, nor {}. Use most restrictive GMP level.",
                     me.user, none, none + "-2")},
        // Level 2 is tested first.
        {me.primary_group, me.primary_group, 2, member},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level_1 + " / " + c.level_2);
        settings.set("gmp_level_1_group", c.level_1);
        settings.set("gmp_level_2_group", c.level_2);
        // Built only after the settings are changed, since the controller copies the group names
        // in its constructor.
        auto auth = make({{}, {}, std::make_shared<SystemGroupDirectory>(), {}});
        console::Capture console;
        EXPECT_EQ(auth->get_gmp_level_from_win_username(), c.level);
        EXPECT_THAT(console.lines(), ElementsAre(c.line));
        EXPECT_EQ(auth->is_user_in_group(me.primary_group), true);
        EXPECT_EQ(auth->is_user_in_group(none), false);
        // A group name without lower-case letters equals its upper-case form, and the test for
        // exact case would then ask about the real group. It is skipped in that case.
        if (upper(me.primary_group) != me.primary_group) {
            EXPECT_FALSE(auth->is_user_in_group(upper(me.primary_group)));
        }
    }
}

TEST_F(WinAuthTest, LevelWithDefaultGroupsAndUnknownAccount) {
    // "analyst" has the level-1 group behind another one, so the whole list must be searched.
    // "both" belongs to the two level groups and gets 2, because level 2 is tested first.
    // "neither" has the right words in lower case, which must not match.
    groups->members["analyst"] = {"staff", "Administrators"};
    groups->members["both"] = {"Administrators", "Users"};
    groups->members["neither"] = {"users", "administrators"};
    const std::vector<std::tuple<std::string, int, std::string>> cases = {
        {"analyst", 1, "analyst is a member of the group Administrators"},
        {"both", 2, "both is a member of the group Users"},
        {"neither", 2,
         "neither is neither a member of Administrators, nor Users. Use most restrictive GMP "
         "level."},
    };
    for (const auto& [name, level, line] : cases) {
        ScopedEnv u{"USER", name};
        auto auth = make();
        console::Capture console;
        EXPECT_EQ(auth->get_gmp_level_from_win_username(), level) << name;
        EXPECT_THAT(console.lines(), ElementsAre(line));
    }

    // An account the real group database does not know: an error line, no
    // membership, the most restrictive level, and the start-up goes on.
    ScopedEnv u{"USER", "vantorel-no-such-user"};
    auto auth = make({{}, {}, std::make_shared<SystemGroupDirectory>(), {}});
    console::Capture console;
    EXPECT_EQ(auth->get_gmp_level_from_win_username(), 2);
    // An assertion that stops the test, since the next check reads the first element and would be
    // out of range on an empty list.
    ASSERT_EQ(console.lines().size(), 2u);
    EXPECT_EQ(console.lines()[0],
              "AA Error: Could not read the groups of user \"vantorel-no-such-user\"; no group "
              "membership assumed.");
}

// ---- the system's password check through PAM ------------------------------

TEST(PamCredentialVerifierTest, PasswordsCrossTheRealConversation) {
    ASSERT_TRUE(fs::exists("/lib/x86_64-linux-gnu/security/pam_exec.so") ||
                fs::exists("/usr/lib/x86_64-linux-gnu/security/pam_exec.so") ||
                fs::exists("/lib/security/pam_exec.so"))
        << "pam_exec.so (Debian package libpam-modules) is missing";
    PamFolder pam;
    pam.service("vantorel_test");
    // The fallback service denies. If the named service were not found, the cases that expect
    // success would fail instead of passing by way of "other".
    pam.service("other", "pam_deny.so");
    PamCredentialVerifier verifier("vantorel_test", pam.path());

    struct Case {
        std::string what, expected, typed;
        bool accepted;
    };
    // A prefix must be refused, which a comparison stopping at the shorter text would accept. The
    // empty password is accepted when it is the expected one, so the verifier does not refuse it
    // by itself. The long case has 201 characters and differs from a run of x only at the end, so
    // cutting the password short would show.
    const std::vector<Case> cases = {
        {"right", kRight, kRight, true},
        {"wrong", kRight, kWrong, false},
        {"prefix only", kRight, kRight.substr(0, 5), false},
        {"empty typed", kRight, "", false},
        {"empty expected and typed", "", "", true},
        {"UTF-8 right", "Pässwörd-€-日本", "Pässwörd-€-日本", true},
        {"UTF-8 differing in one character", "Pässwörd-€-日本", "Passwörd-€-日本", false},
        {"long", std::string(200, 'x') + "!", std::string(200, 'x') + "!", true},
    };
    console::Capture console;
    for (const auto& c : cases) {
        pam.expect("analyst", c.expected);
        EXPECT_EQ(verifier.verify("analyst", c.typed), c.accepted) << c.what;
    }
    // The password is checked for the name given.
    pam.expect("someone-else", kRight);
    EXPECT_FALSE(verifier.verify("analyst", kRight));
    EXPECT_FALSE(console.contains(kRight));
    // Refusals are reported through the return value alone; the verifier prints nothing.
    EXPECT_THAT(console.lines(), IsEmpty());
}

TEST(PamCredentialVerifierTest, AccountCheckAndMissingService) {
    PamFolder pam;
    pam.expect("analyst", kRight);

    // A right password on an account the account check refuses.
    pam.service("vantorel_test", "pam_deny.so");
    // The password is right here, so the refusal shows that the verifier also runs the account
    // check after authentication.
    EXPECT_FALSE(PamCredentialVerifier("vantorel_test", pam.path()).verify("analyst", kRight));

    // A service missing from the folder falls back to "other".
    pam.remove("vantorel_test");
    pam.service("other");
    // Accepting the right password and refusing the wrong one shows that the fallback really
    // checks it and does not let everyone in.
    EXPECT_TRUE(PamCredentialVerifier("vantorel_test", pam.path()).verify("analyst", kRight));
    EXPECT_FALSE(PamCredentialVerifier("vantorel_test", pam.path()).verify("analyst", kWrong));
}

TEST_F(WinAuthTest, LoginThroughPamNamedBySiteSettings) {
    PamFolder pam;
    pam.expect("analyst", kRight);
    pam.service("vantorel_site");
    settings.set("pam_service", std::string("vantorel_site"));
    settings.set("pam_confdir", pam.path());
    console::Capture console;
    // No verifier given: PAM with the settings' service and folder.
    WinAuthController real(host, prompts, settings, {dialogs.factory(), nullptr, groups, {}});
    dialogs.login->script = {DialogStep::Ok(kWrong), DialogStep::Ok(kRight)};
    const auto r = real.login();
    EXPECT_TRUE(r.accepted());
    EXPECT_EQ(r.user_name, "analyst");
    // One "failed_auth" row for the wrong password and one "login" row for the right one.
    EXPECT_EQ(audit_rows().size(), 2u);
    EXPECT_FALSE(console.contains(kRight));
    EXPECT_FALSE(console.contains(kWrong));
    const std::string bytes = audit_db_bytes(db);
    EXPECT_EQ(bytes.find(kRight), std::string::npos);
    EXPECT_EQ(bytes.find(kWrong), std::string::npos);
}

TEST(WipeSecretTest, OverwritesShortAndLongBuffers) {
    // A short text usually lies inside the string object and a long one on the heap, so the two
    // lengths reach different storage.
    for (std::string s : {std::string("short"), std::string(100, 'p')}) {
        std::string moved_from = s;
        std::string taken = std::move(moved_from);
        // After a move the string reports size 0, yet its inline buffer may still hold the old
        // characters. The wipe must therefore cover the whole capacity, which the loop checks byte
        // by byte. The address is compared as well, since a reallocation would leave the old
        // buffer behind.
        const char* buf = moved_from.data();
        const std::size_t cap = moved_from.capacity();
        wipe_secret(moved_from);
        EXPECT_TRUE(moved_from.empty());
        EXPECT_EQ(moved_from.data(), buf);
        for (std::size_t i = 0; i < cap; ++i)
            EXPECT_EQ(buf[i], '\0');
        // The pointer is taken before the wipe, because afterwards the string is empty and its
        // content can be examined only through the old buffer. The first s.size() bytes must then
        // be zero.
        const char* tbuf = taken.data();
        wipe_secret(taken);
        EXPECT_EQ(std::string(tbuf, s.size()), std::string(s.size(), '\0'));
    }
}

}  // namespace
}  // namespace vantorel
