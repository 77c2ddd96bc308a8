/*
 * Drives a DataViewWindow through its public surface and checks what users and the neighbouring
 * process would notice: start values, the restored folder, keys, the pipe, closing, loading and
 * report writing. A test prepares files, scripted answers or a pipe end, builds the window through
 * the fixture's make(), then acts on it by key, message or controller call. Much of the work runs
 * from timers and queued events, so results are awaited while Qt's event loop turns. The fixture
 * owns the window, and tests that start several drop each one before the next, because a start
 * reads the log, the environment and the scripted sign-in afresh. Path shortening is checked as a
 * plain function without a window.
 */
#include "derazid/gui/data_view_window.h"

#include "derazid/controller/back_end/back_end_controller.h"
#include "derazid/controller/stats_generation_controller.h"
#include "derazid/controller/stats_saving_controller.h"
#include "derazid/gui/export_dialog_controllers.h"
#include "derazid/view/back_end/back_end_view.h"
#include "derazid/view/main_view.h"
#include "tests/support/data_fixtures.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/fake_win_auth.h"
#include "tests/support/report_fixture.h"
#include "tests/support/synthetic_acquisition.h"
#include "tests/support/test_support.h"
#include "vantorel/RefFiles.h"
#include "vantorel/gui/figure_window.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/console.h"
#include "vantorel/util/h5.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
namespace RefFiles = vantorel::RefFiles;
using derazid::DataViewerArgs;
using derazid::DataViewServices;
using derazid::DataViewWindow;
using ::testing::HasSubstr;
using vantorel::BoxAnswer;
using vantorel::PipeEnd;
using vantorel::testing::DialogStep;
using vantorel::testing::FakePrompts;

namespace {

// Repeats the check while qWait() processes events, so the window's timers and queued calls can
// run in between; a plain sleep would block them. The condition is tested before the clock, so one
// that already holds returns true without handling an event. False means that more than ms
// milliseconds went by.
template <class P>
bool wait_until(P done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QTest::qWait(5);
    }
    return true;
}

std::string tab_text(QTabWidget* nb, QWidget* page) {
    return nb->tabText(nb->indexOf(page)).toStdString();
}

// Every test starts in an empty Vantorel root of its own with the reference
// tree and the installation's mold table, the scripted prompts service, and a
// sign-in service on doubles (user "tester", password "pw").
class DataViewWindowTest : public ::testing::Test {
  protected:
    // The order matters: VANTOREL_ROOT has to point at the temporary folder before RefFiles is
    // reloaded and the tree is built, or the paths would belong to the surrounding installation.
    void SetUp() override {
        root_env_ =
            std::make_unique<vantorel::testing::ScopedEnv>("VANTOREL_ROOT", root_.path().string());
        user_env_ = std::make_unique<vantorel::testing::ScopedEnv>("USER", "tester");
        RefFiles::reload_for_tests();
        fs::create_directories(RefFiles::REFS_DIR());
        {
            // Lives only in this block, so the messages of the set-up are out of the way before a
            // test opens a capture of its own.
            vantorel::console::Capture quiet;
            RefFiles::setup_tree();
            RefFiles::copy_ref_file_from_install(RefFiles::DVFiles().at("CartridgeCalLocal"));
        }
        scoped_prompts_ = std::make_unique<vantorel::gui::ScopedPrompts>(prompts);
        verifier->accounts["tester"] = "pw";
    }
    // Undoes SetUp from the inside out. The window goes while the prompts and the environment it
    // was started with are still in place, and RefFiles is reloaded last, once the variables have
    // their former values again.
    void TearDown() override {
        window.reset();
        // Objects passed to deleteLater() are freed only when this event is delivered, and no
        // event loop runs here to do it. Sending it now keeps leftover widgets out of the next
        // test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        scoped_prompts_.reset();
        user_env_.reset();
        root_env_.reset();
        RefFiles::reload_for_tests();
    }

    // Builds what a window gets from outside: the parsed switches, the site settings and the
    // sign-in doubles. Switches that do not parse fail the test with the parser's message and
    // leave the command line at its default.
    DataViewServices services(const std::vector<std::string>& switches) {
        DataViewServices s;
        const auto parsed = derazid::parse_command_line(switches);
        EXPECT_TRUE(parsed.line.has_value()) << parsed.error;
        if (parsed.line) s.command_line = *parsed.line;
        vantorel::SiteSettings site;
        // Refused at once: the silent check ends quickly and offers nothing.
        site.set("update_page_url", std::string("https://127.0.0.1:9/"));
        s.site_settings = site;
        vantorel::WinAuthServices auth;
        // The login dialog plays login_script.
        auth.make_dialog = [this, inner = dialogs.factory()](
                               const std::string& title, const std::string& user,
                               const std::string& type, vantorel::AuthClock clock) {
            auto d = inner(title, user, type, std::move(clock));
            // The steps are copied when the dialog is created, so login_script must be filled
            // before the window starts. Dialogs of another type get no steps from here.
            if (type == "login")
                for (const auto& step : login_script)
                    dialogs.login->script.push_back(step);
            return d;
        };
        // Shared pointers: the sign-in service and the fixture hold the same doubles, so accounts
        // and groups entered by a test are what the window sees.
        auth.verifier = verifier;
        auth.groups = groups;
        s.auth = auth;
        return s;
    }
    // The new window is fully built before the assignment destroys the old one. Tests that start
    // several therefore call window.reset() in between, so that two do not overlap. The returned
    // reference is good until the window is reset or replaced.
    DataViewWindow& make(DataViewerArgs args = {}, const std::vector<std::string>& switches = {}) {
        window = std::make_unique<DataViewWindow>(std::move(args), services(switches));
        return *window;
    }
    // Asks for the audit session and reads std::logic_error as "not open". Any other exception
    // passes through and fails the test instead of being counted as a closed database.
    bool audit_db_open() {
        try {
            window->db_controller().audit_session();
            return true;
        } catch (const std::logic_error&) {
            return false;
        }
    }
    // Before a login dialog has been created the pointer is null, which counts as zero openings.
    int login_openings() const { return dialogs.login ? dialogs.login->openings : 0; }
    // Returns the log file as plain text, so a test can either parse it as JSON or compare it
    // unchanged with an earlier copy.
    std::string dvlog() const {
        return vantorel::testing::read_text_file(RefFiles::DVFiles().at("DVLog"));
    }
    // A new statistics record of the raw file 20240131_005.h5 in `folder`.
    static vantorel::DataPtr new_stats(const fs::path& folder) {
        auto rec =
            vantorel::testing::make_stats_record("", {{30.0, 20.0, 80.0}, {25.0, 15.0, 60.0}});
        rec->set(vantorel::keys::filename, std::string("20240131_005.h5"));
        rec->absPath = (folder / "20240131_005.h5").string();
        // Fills in only the keys the record lacks; 1.0 merely has to be present and has no meaning
        // for the tests.
        for (auto k :
             {"csMeanTT", "csStdTT", "concScalingFactor", "csRefine", "dsRefine", "hpCut", "lpCut",
              "minsigma", "absPkThreshold", "absNegPkThreshold", "fitwidth", "statsgentime"})
            if (!rec->contains(k)) rec->set(k, 1.0);
        // Set apart from the loop because this one is a 64-bit integer, not a double.
        if (!rec->contains("csN")) rec->set("csN", std::int64_t{0});
        return rec;
    }
    // Qt shortcuts fire only in the active window, so the key tests call this before they send a
    // key.
    void activate() {
        window->root()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window->root()));
    }

    // Members are destroyed in reverse order of declaration. Standing first, the temporary root
    // outlives everything below that may still have files in it.
    vantorel::testing::TempDir root_{"vt_dvw"};
    std::unique_ptr<vantorel::testing::ScopedEnv> root_env_, user_env_;
    // Declared before scoped_prompts_, which installs a reference to it, so it also outlives that
    // installation.
    FakePrompts prompts;
    std::unique_ptr<vantorel::gui::ScopedPrompts> scoped_prompts_;
    vantorel::testing::ScriptedDialogs dialogs;
    // Left empty, the login dialog gets no password and the sign-in is refused, which
    // RefusedLoginEndsTheStartWithoutAWindow relies on.
    std::vector<DialogStep> login_script;
    std::shared_ptr<vantorel::testing::FakeCredentialVerifier> verifier =
        std::make_shared<vantorel::testing::FakeCredentialVerifier>();
    // Knows no groups at first; a test assigns members["tester"] before make() when the level is
    // to come from the user's groups.
    std::shared_ptr<vantorel::testing::FakeGroupDirectory> groups =
        std::make_shared<vantorel::testing::FakeGroupDirectory>();
    // Last member, hence the first to be destroyed, should TearDown() not have dropped it already.
    std::unique_ptr<DataViewWindow> window;
};

}  // namespace

// ---- start values -------------------------------------------------------------------

TEST_F(DataViewWindowTest, StartValuesGivenWinOverSwitchesAndSwitchesOverDefaults) {
    // Each row is one start with its expected outcome. The rows follow three rules: the audit
    // database is open when the level is above 0 or -g was given; the login appears only above
    // level 0 without the back end; the update check runs only without the back end and below
    // level 2.
    struct Case {
        const char* what;
        DataViewerArgs args;
        std::vector<std::string> switches;
        bool back_end;
        int hardware;
        std::array<bool, 3> channels;
        int level;
        bool audit;
        bool login;
        bool update_check;
    };
    // An empty optional means "not given", which leaves the choice to the switch and then to the
    // default. That differs from a given false or 0, which counts as a choice.
    auto args = [](std::optional<bool> b, std::optional<int> h, std::optional<int> g,
                   std::optional<int> c) {
        DataViewerArgs a;
        a.b = b;
        a.h = h;
        a.gmp_level = g;
        a.c = c;
        return a;
    };
    const std::optional<int> none;
    std::vector<Case> cases;
    cases.push_back({"nothing given", {}, {}, false, 1, {true, true, true}, 0, false, false, true});
    // Each given value contradicts its switch: false beats -b, 5 beats -h 7, and one channel beats
    // -c 3, so only the first channel is on.
    cases.push_back({"given values win",
                     args(false, 5, none, 1),
                     {"-b", "-h", "7", "-c", "3"},
                     false,
                     5,
                     {true, false, false},
                     0,
                     false,
                     false,
                     true});
    // The number counts channels from the first one: -c 2 turns on the first two and leaves the
    // third off.
    cases.push_back({"switches",
                     {},
                     {"-h", "12", "-c", "2"},
                     false,
                     12,
                     {true, true, false},
                     0,
                     false,
                     false,
                     true});
    // Zero is a valid count and turns all three channels off, whereas leaving the switch out turns
    // them all on.
    cases.push_back(
        {"no channel", {}, {"-c", "0"}, false, 1, {false, false, false}, 0, false, false, true});
    cases.push_back({"level 0 given, no -g",
                     args(std::nullopt, none, 0, none),
                     {},
                     false,
                     1,
                     {true, true, true},
                     0,
                     false,
                     false,
                     true});
    // The given 0 decides the level, so there is no login, yet the -g switch by itself still opens
    // the audit database. The row before, without -g, keeps it closed.
    cases.push_back({"level 0 given with -g",
                     args(std::nullopt, none, 0, none),
                     {"-g"},
                     false,
                     1,
                     {true, true, true},
                     0,
                     true,
                     false,
                     true});
    cases.push_back({"level 2 back end",
                     args(true, none, 2, none),
                     {},
                     true,
                     1,
                     {true, true, true},
                     2,
                     true,
                     false,
                     false});
    // Here the level arrives as a number, so it is taken as it stands: 1 with an open audit
    // database, but no login, because the back end runs.
    cases.push_back({"the child's switches",
                     {},
                     {"-b", "-h", "10", "-c", "1", "--gmp-level", "1"},
                     true,
                     10,
                     {true, false, false},
                     1,
                     true,
                     false,
                     false});
    cases.push_back({"level 1 stand-alone: login, update check",
                     args(std::nullopt, none, 1, none),
                     {},
                     false,
                     1,
                     {true, true, true},
                     1,
                     true,
                     true,
                     true});
    cases.push_back({"level 2 stand-alone: login, no update check",
                     args(std::nullopt, none, 2, none),
                     {},
                     false,
                     1,
                     {true, true, true},
                     2,
                     true,
                     true,
                     false});
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts the count of openings at zero for every row. It has to come before make(), which
        // takes the factory from this object.
        dialogs = {};
        login_script = {DialogStep::Ok("pw")};
        // Opened before the window is built, because the mode and level lines checked below are
        // printed during the start.
        vantorel::console::Capture console;
        DataViewWindow& w = make(std::move(c.args), c.switches);
        ASSERT_TRUE(w.started());
        EXPECT_EQ(w.run_back_end(), c.back_end);
        EXPECT_EQ(w.hardware_version(), c.hardware);
        EXPECT_EQ(w.fluor_config(), c.channels);
        EXPECT_EQ(w.gmp_level(), c.level);
        EXPECT_EQ(audit_db_open(), c.audit);
        EXPECT_EQ(login_openings(), c.login ? 1 : 0);
        // Only a window without the back end has an update controller, so its running check can be
        // asked for only after this null test.
        EXPECT_EQ(w.update_controller() != nullptr, !c.back_end);
        if (w.update_controller()) {
            EXPECT_EQ(w.update_controller()->check_running(), c.update_check);
        }
        // Exactly one of the two views exists, depending on the mode; the file processing and FCS
        // export controllers go with the front end, while statistics generation exists in both.
        EXPECT_EQ(w.view() != nullptr, !c.back_end);
        EXPECT_EQ(w.back_end_view() != nullptr, c.back_end);
        EXPECT_EQ(w.file_processing_controller() != nullptr, !c.back_end);
        EXPECT_EQ(w.export_fcs_controller() != nullptr, !c.back_end);
        EXPECT_NE(w.stats_generation_controller(), nullptr);
        EXPECT_EQ(console.contains("GMP level: "), c.level > 0);
        EXPECT_TRUE(
            console.contains(fmt::format("Derazid: \n\tBackend mode: {}\n\tHardware "
                                         "version: {}\n",
                                         c.back_end ? "True" : "False", c.hardware)));
        // Dropped here so that the next row starts with no other window alive.
        window.reset();
    }
}

// With -g and no level given, the group decides: Administrators gives level 1, while Users and an
// unrecognised empty group name both give 2. Level 1 still runs the update check, level 2 does
// not.
TEST_F(DataViewWindowTest, GmpSwitchTakesTheLevelFromTheUsersGroups) {
    for (const auto& [group, level] :
         std::vector<std::pair<std::string, int>>{{"Administrators", 1}, {"Users", 2}, {"", 2}}) {
        SCOPED_TRACE(group);
        // Assigned, not appended, so the group of the previous round does not linger.
        groups->members["tester"] = {group};
        dialogs = {};
        login_script = {DialogStep::Ok("pw")};
        DataViewWindow& w = make({}, {"-g"});
        ASSERT_TRUE(w.started());
        EXPECT_EQ(w.gmp_level(), level);
        EXPECT_TRUE(audit_db_open());
        EXPECT_EQ(dialogs.login->openings, 1);
        EXPECT_EQ(w.update_controller()->check_running(), level < 2);
        window.reset();
    }
}

TEST_F(DataViewWindowTest, RefusedLoginEndsTheStartWithoutAWindow) {
    groups->members["tester"] = {"Users"};  // level 2
    // login_script is still empty, so no password is entered. The level is already worked out as 2
    // when the login is refused, and no view or root is created.
    DataViewWindow& w = make({}, {"-g"});
    EXPECT_FALSE(w.started());
    EXPECT_EQ(w.exit_status(), DataViewWindow::kStatusEarlyEnd);
    EXPECT_EQ(w.gmp_level(), 2);
    EXPECT_EQ(dialogs.login->openings, 1);
    EXPECT_EQ(w.view(), nullptr);
    EXPECT_FALSE(w.root_alive());
    // The main loop returns at once.
    w.start_mainloop();
}

TEST_F(DataViewWindowTest, MissingMoldTableEndsWithABoxAfterThePipeIsSetUp) {
    // Takes away the table that SetUp() copied in, so the check of the reference files at start
    // fails.
    fs::remove(RefFiles::DVFiles().at("CartridgeCalLocal"));
    auto [acquire, engine] = PipeEnd::make_pair();
    DataViewerArgs a;
    a.b = true;
    // The window takes over this end of the pipe; the test keeps the other one and plays the
    // acquisition program.
    a.derazid_conn = std::move(engine);
    DataViewWindow& w = make(std::move(a));
    EXPECT_FALSE(w.started());
    EXPECT_EQ(w.exit_status(), 1);
    EXPECT_FALSE(w.root_alive());
    EXPECT_EQ(w.back_end_controller(), nullptr);
    ASSERT_EQ(prompts.count("Missing Reference File(s)"), 1u);
    const std::string text = prompts.asked().back().message;
    EXPECT_THAT(text, HasSubstr("Critical file not found: "));
    EXPECT_THAT(text, HasSubstr("MoldCal_2_5.csv; run Update.\n"));
    // The greeting has to arrive although the start failed, which shows that the pipe is served
    // before the reference files are checked.
    ASSERT_TRUE(wait_until([&] { return acquire.poll(); }));
    auto first = acquire.recv();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "Pipe is set up.");
}

TEST_F(DataViewWindowTest, StoredFolderGoneOrRefusedOpensTheDataFolder) {
    vantorel::testing::TempDir elsewhere("vt_elsewhere");
    struct Case {
        std::string stored;
        int level;
        std::string expected;
    };
    const std::string data = RefFiles::Paths().at("DataDir");
    const std::string inside = (fs::path(data) / "run1").string();
    fs::create_directories(inside);
    // At level 0 an existing folder is restored wherever it lies, and one that is gone gives way
    // to the data folder. At level 1 a folder outside the data folder is refused even though it
    // exists.
    const std::vector<Case> cases{
        {inside, 0, inside},
        {(fs::path(data) / "gone").string(), 0, data},
        {elsewhere.path().string(), 0, elsewhere.path().string()},
        {elsewhere.path().string(), 1, data},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored + " at level " + std::to_string(c.level));
        // Starts from the default entries and changes only the folder, so the remaining entries
        // stay valid for the window that reads them.
        auto log = vantorel::util_file_io::default_log_dict();
        log["currentPath"] = c.stored;
        vantorel::util_file_io::save_log_dict_to_file(log, RefFiles::DVFiles().at("DVLog"));
        DataViewerArgs a;
        a.b = true;  // no login at level 1
        a.gmp_level = c.level;
        DataViewWindow& w = make(std::move(a));
        ASSERT_TRUE(w.started());
        EXPECT_EQ(w.path(), c.expected);
        // The folder for saving starts out the same as the folder shown, also after a fallback.
        EXPECT_EQ(w.file_save_path(), c.expected);
        window.reset();
    }
}

// What killed programs left unfinished in the data folder, the reference folder
// and the restored folder outside the data folder goes at start-up, one line
// each; the unfinished file of a process that still runs stays.
TEST_F(DataViewWindowTest, StartRemovesUnfinishedFilesOfEndedProcessesOnly) {
    vantorel::testing::TempDir elsewhere("vt_elsewhere");
    auto log = vantorel::util_file_io::default_log_dict();
    log["currentPath"] = elsewhere.path().string();
    vantorel::util_file_io::save_log_dict_to_file(log, RefFiles::DVFiles().at("DVLog"));
    // Empties the stdio buffers before the fork, so the child does not start with a copy of
    // unwritten output.
    std::fflush(nullptr);
    // Yields the id of a process that really existed and has ended. The waitpid() below matters:
    // until it is collected, an ended child stays in the process table and would still look
    // present.
    const pid_t ended = ::fork();
    // Leaves without running exit handlers or the remaining tests in the child.
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    // The process id sits between the real file name and a random part: for process 4242 the first
    // file is 20240105_003.h5.4242.abc123.tmp.
    const std::string tag = "." + std::to_string(ended) + ".abc123.tmp";
    const fs::path day = fs::path(RefFiles::Paths().at("DataDir")) / "20240105";
    fs::create_directories(day);
    // One file for each place that is searched: a day folder below the data folder, the reference
    // folder, and the restored folder elsewhere.
    const std::vector<fs::path> stale = {day / ("20240105_003.h5" + tag),
                                         fs::path(RefFiles::REFS_DIR()) / ("db.sqlite3" + tag),
                                         elsewhere.path() / ("20240105_004_ss00.h5" + tag)};
    // Carries the id of this test process, which is running, so the cleaning has to leave it
    // alone.
    const fs::path live = day / ("20240105_005.h5." + std::to_string(::getpid()) + ".def456.tmp");
    for (const auto& p : stale)
        vantorel::testing::write_text_file(p, "x");
    vantorel::testing::write_text_file(live, "x");

    // Has to be open before the start, since the cleaning reports its removals there.
    vantorel::console::Capture cap;
    ASSERT_TRUE(make().started());
    EXPECT_EQ(window->path(), elsewhere.path().string());
    for (const auto& p : stale) {
        EXPECT_FALSE(fs::exists(p)) << p;
        EXPECT_TRUE(cap.contains(
            fmt::format("AA: Removed {}: an unfinished file of process {}, which has ended.",
                        p.string(), ended)))
            << cap.text();
    }
    EXPECT_TRUE(fs::exists(live));
}

// ---- the path label ----------------------------------------------------------------

TEST(PathDisplay, FiftySixCharactersShowWholeLongerOnesTheirLastComponents) {
    // A folder of exactly n characters: "/" + components.
    const std::string p56 =
        "/" + std::string(20, 'a') + "/" + std::string(20, 'b') + "/" + std::string(13, 'c');
    // Guards the arithmetic of the cases below: three slashes plus 20, 20 and 13 letters make 56,
    // the longest path shown whole.
    ASSERT_EQ(p56.size(), 56u);
    EXPECT_EQ(derazid::shorten_path_for_display(p56), p56);
    // A slash at the end is dropped and, in the next case, a doubled one is collapsed, so both
    // show the same 56 characters.
    EXPECT_EQ(derazid::shorten_path_for_display(p56 + "/"), p56);
    EXPECT_EQ(derazid::shorten_path_for_display("/" + std::string(20, 'a') + "//" +
                                                std::string(20, 'b') + "/" + std::string(13, 'c')),
              p56);
    const std::string p57 = p56 + "d";
    // Kept from the end while ".." + the kept part stays under 56: "/bbb.../cccccd" fits
    // (2 + 21 + 15 = 38), adding "/aaa..." would make 59.
    EXPECT_EQ(derazid::shorten_path_for_display(p57),
              ".." + ("/" + std::string(20, 'b')) + "/" + std::string(13, 'c') + "d");
    // The last component alone is too long: 2 for the dots, 1 for the slash and 54 letters make
    // 57. Components are not cut, so only the dots remain.
    const std::string long_last = "/" + std::string(10, 'x') + "/" + std::string(54, 'y');
    EXPECT_EQ(derazid::shorten_path_for_display(long_last), "..");
    // 53 characters in the last component: ".." + "/" + 53 = 56 is not under 56.
    EXPECT_EQ(
        derazid::shorten_path_for_display("/" + std::string(10, 'x') + "/" + std::string(53, 'y')),
        "..");
    // One letter fewer than the case before: 2 + 1 + 52 = 55 is under 56, so the last component is
    // shown.
    EXPECT_EQ(
        derazid::shorten_path_for_display("/" + std::string(10, 'x') + "/" + std::string(52, 'y')),
        "../" + std::string(52, 'y'));
}

TEST_F(DataViewWindowTest, PathSetterStoresTheFolderAndShowsItShortened) {
    DataViewWindow& w = make();
    // Without the final slash this has 62 characters. The last component fits with the dots (2 +
    // 31 = 33), but the first one would bring it to 64.
    const std::string folder = "/" + std::string(30, 'p') + "/" + std::string(30, 'q') + "/";
    w.set_path(folder);
    // The stored path keeps its final slash; shortening touches the display only.
    EXPECT_EQ(w.path(), folder);
    EXPECT_EQ(w.path_display(), "../" + std::string(30, 'q'));
}

// ---- keys -----------------------------------------------------------------------------

TEST_F(DataViewWindowTest, CtrlRShowsSelectsAndHidesTheRAndDTab) {
    DataViewWindow& w = make();
    derazid::View& v = *w.view();
    activate();
    // The tab exists from the start but is hidden, and the view's own flag has to agree with the
    // notebook after each key.
    EXPECT_FALSE(v.tab_visible(v.r_and_d_frame));
    EXPECT_FALSE(v.r_and_d_frame_visible);
    QTest::keyClick(w.root(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(v.tab_visible(v.r_and_d_frame));
    EXPECT_TRUE(v.r_and_d_frame_visible);
    EXPECT_EQ(v.notebook->currentWidget(), v.r_and_d_frame);
    // Shown, the tab keeps its place as the last one.
    EXPECT_EQ(v.tab_index(v.r_and_d_frame), v.notebook->count() - 1);
    // From any widget of the window, shift not held.
    QTest::keyClick(v.toggle_fluor_mode_button, Qt::Key_R, Qt::ControlModifier);
    EXPECT_FALSE(v.tab_visible(v.r_and_d_frame));
    EXPECT_FALSE(v.r_and_d_frame_visible);
    // With shift held as well the combination is a different one, so the hidden tab stays hidden.
    QTest::keyClick(w.root(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(v.r_and_d_frame_visible);
}

TEST_F(DataViewWindowTest, CtrlFTogglesTheModeAndStoresItWithTheFolder) {
    DataViewWindow& w = make();
    derazid::View& v = *w.view();
    activate();
    // No mode has been stored in this fresh root, so the window starts in the fluorescence mode.
    ASSERT_TRUE(v.fluor_mode);
    EXPECT_TRUE(v.tab_visible(v.compensation_frame));
    // The button names the mode a click would switch to, not the current one, so its text is the
    // reverse of fluor_mode.
    EXPECT_EQ(v.toggle_fluor_mode_button->text().toStdString(), "VUZU-only Mode");
    EXPECT_EQ(v.filter_type_labels_list.size(), derazid::constants::FILTER_TYPES_ALL.size());
    QTest::keyClick(w.root(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_FALSE(v.fluor_mode);
    EXPECT_FALSE(v.tab_visible(v.compensation_frame));
    EXPECT_EQ(v.toggle_fluor_mode_button->text().toStdString(), "F-VUZU Mode");
    // The lists of filters and scatter parameters are rebuilt for the mode, so their sizes must
    // match the shorter VUZU tables now.
    EXPECT_EQ(v.filter_type_labels_list.size(), derazid::constants::FILTER_TYPES_VUZU.size());
    EXPECT_EQ(v.scatter_par_labels_list.size(), derazid::constants::PEAK_PARAMETERS_VUZU.size());
    // Read back directly after the key: the mode is written at once, not at closing, and the
    // current folder goes into the same file.
    auto stored = nlohmann::json::parse(dvlog());
    EXPECT_EQ(stored["dv_fluor_mode"], false);
    EXPECT_EQ(stored["currentPath"], w.path());
    // The mode button does the same.
    QTest::mouseClick(v.toggle_fluor_mode_button, Qt::LeftButton);
    EXPECT_TRUE(v.fluor_mode);
    // The tab comes back at index 3, its old position, and is not appended at the end.
    EXPECT_EQ(v.tab_index(v.compensation_frame), 3);
    EXPECT_TRUE(v.tab_visible(v.compensation_frame));
    EXPECT_EQ(nlohmann::json::parse(dvlog())["dv_fluor_mode"], true);
}

TEST_F(DataViewWindowTest, TheStoredModeChoosesTheStartingTabsAndButton) {
    auto log = vantorel::util_file_io::default_log_dict();
    // Written before the window is built, because the stored mode is read at the start.
    log["dv_fluor_mode"] = false;
    vantorel::util_file_io::save_log_dict_to_file(log, RefFiles::DVFiles().at("DVLog"));
    DataViewWindow& w = make();
    derazid::View& v = *w.view();
    const std::vector<std::string> tabs{
        "Info",           "Data Visualization", "Quantification", "Compensation",
        "Peak Filtering", "Data Output",        "Raw Data",       "R+D"};
    // Hidden tabs count too, so all eight are present although Compensation and R+D cannot be seen
    // here.
    ASSERT_EQ(v.notebook->count(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(v.notebook->tabText(i).toStdString(), tabs[static_cast<std::size_t>(i)]);
    EXPECT_FALSE(v.fluor_mode);
    EXPECT_FALSE(v.tab_visible(v.compensation_frame));
    EXPECT_FALSE(v.tab_visible(v.r_and_d_frame));
    EXPECT_EQ(v.toggle_fluor_mode_button->text().toStdString(), "F-VUZU Mode");
    EXPECT_EQ(w.window_title(), "Derazid - " + w.software_version());
    EXPECT_EQ(w.root()->windowTitle().toStdString(), w.window_title());
    EXPECT_TRUE(w.root()->isVisible());
}

TEST_F(DataViewWindowTest, BackEndKeysToggleTheLivePagesAndWriteNothing) {
    DataViewerArgs a;
    a.b = true;
    // In the back end the starting mode follows the hardware version, and 10 selects fluorescence,
    // as checked below.
    a.h = 10;
    DataViewWindow& w = make(std::move(a));
    derazid::BackEndView& v = *w.back_end_view();
    activate();
    EXPECT_EQ(w.root()->windowTitle().toStdString(),
              "Auto-analysis Engine - " + w.software_version());
    EXPECT_EQ(tab_text(v.notebook, v.live_nb_frame_view), "Live View");
    // Qt takes a single ampersand in a tab text as the mark of a shortcut letter, so the doubled
    // one is what shows as "R&D".
    EXPECT_EQ(tab_text(v.notebook, v.live_nb_frame_r_and_d), "R&&D");
    EXPECT_TRUE(v.fluor_mode);  // hardware version 10
    const bool had_log = fs::exists(RefFiles::DVFiles().at("DVLog"));
    const std::string before = had_log ? dvlog() : "";
    QTest::keyClick(w.root(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(v.live_r_and_d_frame_visible);
    EXPECT_EQ(v.notebook->currentWidget(), v.live_nb_frame_r_and_d);
    QTest::keyClick(w.root(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_FALSE(v.live_r_and_d_frame_visible);
    EXPECT_FALSE(v.tab_visible(v.live_nb_frame_r_and_d));
    // Hiding the page that is in front has to bring the live view forward again.
    EXPECT_EQ(v.notebook->currentWidget(), v.live_nb_frame_view);
    QTest::keyClick(w.root(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_FALSE(v.fluor_mode);
    EXPECT_EQ(had_log ? dvlog() : "", before);
}

// ---- back end --------------------------------------------------------------------------

TEST_F(DataViewWindowTest, BackEndPollersReArmAndThePipeEndsOnShutDown) {
    auto [acquire, engine] = PipeEnd::make_pair();
    DataViewerArgs a;
    a.b = true;
    a.derazid_conn = std::move(engine);
    vantorel::console::Capture console;
    DataViewWindow& w = make(std::move(a));
    ASSERT_TRUE(w.started());
    derazid::BackEndController& b = *w.back_end_controller();
    // A one-shot timer would stop at one tick. Three ticks from every poller show that each one
    // arms itself again after it has run.
    ASSERT_TRUE(wait_until([&] {
        return b.directory_ticks >= 3 && b.active_stats_ticks >= 3 && b.db_ticks >= 3 &&
               b.conn_ticks >= 3;
    }));
    for (const char* name : {"task_queue", "check_directory_for_processing",
                             "update_active_stats_list", "check_db", "check_derazid_conn"})
        EXPECT_TRUE(w.is_pending(name)) << name;

    // Gives nothing when no message arrives within five seconds, so the comparison fails instead
    // of recv() waiting for ever.
    auto next = [&]() -> std::optional<PipeEnd::Message> {
        if (!wait_until([&] { return acquire.poll(); })) return std::nullopt;
        return acquire.recv();
    };
    EXPECT_EQ(next(), PipeEnd::Message("Pipe is set up."));
    // An unknown key is answered with an error that names it, and the engine carries on.
    acquire.send_pair("update_pathx", "Data");
    EXPECT_EQ(next(), PipeEnd::Message("AA: Could not handle the instruction key: update_pathx"));
    // Only pairs of key and value are understood. An array of three comes back in the complaint,
    // printed as a tuple.
    acquire.send(PipeEnd::Message::array({"a", 1, 2}));
    EXPECT_EQ(next(), PipeEnd::Message("AA: Could not parse the tuple: ('a', 1, 2)"));
    // A bare string is no pair either; this complaint is looked for on the console rather than in
    // the pipe.
    acquire.send_line("just text");
    ASSERT_TRUE(wait_until([&] { return console.contains("expected tuple"); }));
    EXPECT_TRUE(console.contains("AA Error: parse_conn_item() expected tuple, got <class 'str'>"));
    EXPECT_TRUE(w.root_alive());

    // The order is confirmed through the pipe before the window gives up its end; after that no
    // timer may be left to fire on a closed window.
    acquire.send_pair("shut_down", nullptr);
    EXPECT_EQ(next(), PipeEnd::Message("AA: Received shut_down"));
    ASSERT_TRUE(wait_until([&] { return !w.root_alive(); }));
    EXPECT_EQ(w.derazid_conn(), nullptr);
    EXPECT_TRUE(w._closing());
    EXPECT_TRUE(w.pending_timers().empty());
    // A shut-down ordered by the other program must not stop at the exit question, which would
    // wait for a user.
    EXPECT_EQ(prompts.count("Attention!"), 0u);
    EXPECT_TRUE(console.contains("AA: Received shut_down"));
}

TEST_F(DataViewWindowTest, BackEndClosesWhenAcquireHasGone) {
    auto [acquire, engine] = PipeEnd::make_pair();
    DataViewerArgs a;
    a.b = true;
    a.derazid_conn = std::move(engine);
    DataViewWindow& w = make(std::move(a));
    ASSERT_TRUE(w.started());
    // The other program going away without a word has the same effect as an order to shut down:
    // the window closes and asks nothing.
    acquire.close();
    ASSERT_TRUE(wait_until([&] { return !w.root_alive(); }));
    EXPECT_EQ(w.derazid_conn(), nullptr);
    EXPECT_EQ(prompts.count("Attention!"), 0u);
}

// ---- close ------------------------------------------------------------------------------

TEST_F(DataViewWindowTest, CloseCancelKeepsEverythingOkClosesPlotsFirst) {
    DataViewWindow& w = make();
    // Answers are queued and used up by the boxes in turn, so each one has to be in place before
    // the call that asks.
    prompts.answer_box(BoxAnswer::cancel);
    EXPECT_FALSE(w.cleanClose());
    EXPECT_TRUE(w.root_alive());
    EXPECT_FALSE(w._closing());
    // A cancelled close must leave the timers running, or the window would stay open but no longer
    // react.
    EXPECT_TRUE(w.is_pending("task_queue"));
    auto boxes = prompts.asked();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Attention!");
    EXPECT_EQ(boxes[0].message, "Are you sure you want to exit?");
    // Cancel is the default button, so pressing Enter by mistake keeps the program open.
    EXPECT_EQ(boxes[0].default_answer, BoxAnswer::cancel);
    EXPECT_EQ(boxes[0].icon, vantorel::BoxIcon::warning);

    // QPointer turns null when the figure is deleted. The check below therefore accepts both ways
    // of closing it, deleted or merely hidden.
    QPointer<vantorel::gui::FigureWindow> plot = vantorel::gui::FigureWindow::figure("CSD - test");
    plot->show();
    prompts.answer_box(BoxAnswer::ok);
    EXPECT_TRUE(w.cleanClose());
    EXPECT_FALSE(w.root_alive());
    EXPECT_TRUE(plot.isNull() || !plot->isVisible());
    EXPECT_TRUE(w.pending_timers().empty());
}

TEST_F(DataViewWindowTest, VerboseCloseWithModifiedRecordsAsksOnceMore) {
    DataViewWindow& w = make();
    auto record = vantorel::testing::make_stats_record("20240131_005_ss00.h5", {{}});
    record->set(vantorel::keys::modified, true);
    w.loaded_data_list().push_back(record);
    // Two questions follow one another: the first answer agrees to the exit, the second takes it
    // back when the unsaved changes are mentioned.
    prompts.answer_box(BoxAnswer::ok);
    prompts.answer_box(BoxAnswer::cancel);
    EXPECT_FALSE(w.cleanClose());
    EXPECT_TRUE(w.root_alive());
    ASSERT_EQ(prompts.count("Unsaved changes"), 1u);
    EXPECT_EQ(prompts.asked().back().message, "Changes to (*) files will be lost, are you sure?");
    // Not verbose: no question at all.
    EXPECT_TRUE(w.cleanClose(false));
    EXPECT_FALSE(w.root_alive());
    EXPECT_EQ(prompts.count("Unsaved changes"), 1u);
}

TEST_F(DataViewWindowTest, CloseDuringASaveWaitsForTheFileWithThePumpRunning) {
    DataViewWindow& w = make();
    const fs::path folder = fs::path(w.path()) / "run";
    fs::create_directories(folder);
    vantorel::console::Capture console;
    derazid::StatsSavingController& saving = *w.stats_saving_controller();
    saving.save_stats_files({new_stats(folder)});
    // Makes sure that the close really meets a save in progress; had the save ended already, the
    // checks below would prove nothing.
    ASSERT_TRUE(saving.is_saving() || saving.sync_thread_lock().held());
    // True means the close was accepted, not that it is done: the root stays alive and
    // close_pending() is set until the file is written.
    EXPECT_TRUE(w.cleanClose(false));
    EXPECT_TRUE(w.root_alive()) << "the close waits for the save";
    EXPECT_TRUE(w.close_pending());
    EXPECT_FALSE(w.cleanClose(false)) << "a second close while waiting does nothing";
    // Waiting here turns the event loop, which lets the save finish and the postponed close go
    // through. The longer limit leaves time for the actual writing.
    ASSERT_TRUE(wait_until([&] { return !w.root_alive(); }, 30000));
    EXPECT_FALSE(saving.is_saving());
    ASSERT_EQ(saving.written().size(), 1u);
    EXPECT_TRUE(fs::exists(saving.written()[0]->absPath));
    EXPECT_FALSE(console.contains("may be missing"));
}

TEST_F(DataViewWindowTest, CloseDuringGenerationStopsTheRunFirst) {
    DataViewWindow& w = make();
    vantorel::testing::SyntheticOptions o;
    o.samples = 200000;
    o.pulses = 200;
    const std::string raw =
        vantorel::testing::write_synthetic_acquisition((fs::path(w.path()) / "run").string(), o)
            .path;
    // Makes the raw acquisition the active record, which the run below takes as its input.
    w.loadCurrent("add", {raw});
    ASSERT_NE(w.active_data(), nullptr);
    derazid::StatsGenerationController& gen = *w.stats_generation_controller();
    {
        // Held, the lock keeps the run before its search. The run takes the
        // window's raw-file lock, as the window's own ways of starting one do:
        // the refresh on its start reads the file while the run marks it.
        std::unique_lock hold(w.signal_processing_lock());
        // Leaving the block releases the processing lock only after the close has been requested,
        // so the run finds the request before it has done its search.
        ASSERT_TRUE(gen.generate_stats_files({w.active_data()}, &w.raw_file_lock()));
        EXPECT_TRUE(w.cleanClose(false));
        EXPECT_TRUE(w.root_alive());
    }
    ASSERT_TRUE(wait_until([&] { return !w.root_alive(); }, 30000));
    EXPECT_FALSE(gen.is_running());
    // The completion mark in the raw file has to exist and read false. std::get would throw if the
    // attribute held something other than a bool.
    const auto mark =
        vantorel::h5::File::open(raw).attr(std::string(vantorel::keys::autostatsgen_complete));
    EXPECT_EQ(std::get<bool>(mark), false) << "interrupted, not finished";
    // An interrupted run must not leave a statistics file, which would carry the raw file's name
    // with _ss00 added.
    EXPECT_FALSE(fs::exists(fs::path(raw).parent_path() / "20240131_005_ss00.h5"));
}

TEST_F(DataViewWindowTest, CloseStopsWaitingAfterTheLimitAndSaysSo) {
    DataViewWindow& w = make();
    // Cuts the wait to 0.3 seconds, well inside the five seconds that wait_until() allows below.
    w.set_close_wait_limit_ms(300);
    // A save whose database step never comes back.
    w.stats_saving_controller()->sync_thread_lock().acquire();
    vantorel::console::Capture console;
    EXPECT_TRUE(w.cleanClose(false));
    EXPECT_TRUE(w.root_alive());
    ASSERT_TRUE(wait_until([&] { return !w.root_alive(); }));
    EXPECT_TRUE(console.contains("AA Warning: Closing before the statistics file was saved"));
    // The window object still exists although its root is gone, so the lock can be handed back
    // before TearDown() destroys the controller that owns it.
    w.stats_saving_controller()->sync_thread_lock().release();
}

// ---- loading and the stand-ins ---------------------------------------------------------

TEST_F(DataViewWindowTest, LoadAddsRecordsByIdentityAndSelectOnlyPreviews) {
    DataViewWindow& w = make();
    const fs::path folder = fs::path(w.path()) / "run";
    fs::create_directories(folder);
    derazid::StatsSavingController& saving = *w.stats_saving_controller();
    saving.save_stats_files({new_stats(folder)});
    // Both conditions count: the saving flag may already be down while the database step still
    // holds the lock.
    ASSERT_TRUE(wait_until([&] { return !saving.is_saving() && !saving.sync_thread_lock().held(); },
                           30000));
    ASSERT_EQ(saving.written().size(), 1u);
    const std::string file = saving.written()[0]->absPath;

    // The save put its record in the list; start from none.
    w.reset_loaded_data();
    vantorel::console::Capture console;
    // Four names, two records: the text file is refused by its type, the same statistics file is
    // loaded twice, and the last name does not exist. A failure does not stop the names after it.
    w.loadCurrent("add", {"notes.txt", file, file, (folder / "20240131_009_ss00.h5").string()});
    EXPECT_TRUE(console.contains("Could not recognize file type, not loading: notes.txt"));
    EXPECT_TRUE(console.contains("AA Error: Could not load"));
    ASSERT_EQ(w.loaded_data_list().size(), 2u);
    // Compares the pointers: loading one path twice gives two separate records, and the later one
    // becomes active.
    EXPECT_NE(w.loaded_data_list()[0], w.loaded_data_list()[1]);
    EXPECT_EQ(w.active_data(), w.loaded_data_list()[1]);
    EXPECT_TRUE(w.active_data()->is_stats());

    // Selecting a file makes it active for viewing without adding it, so the list stays at two and
    // does not contain the active record.
    w.loadCurrent("select", {file});
    ASSERT_NE(w.active_data(), nullptr);
    EXPECT_FALSE(w.loaded_data_list().index_of(*w.active_data()));
    EXPECT_EQ(w.loaded_data_list().size(), 2u);
    // A preview needs exactly one file; with two selected there is no active record, so the
    // pointer is null.
    w.loadCurrent("select", {file, file});
    EXPECT_EQ(w.active_data(), nullptr);
}

TEST_F(DataViewWindowTest, RunReportAnswersWhetherItWrote) {
    DataViewWindow& w = make();
    const fs::path folder = fs::path(w.path()) / "reports";
    fs::create_directories(folder);
    auto record =
        vantorel::testing::make_report_record(folder, vantorel::testing::report_events(), 0.001);
    const std::string pdf = (folder / "report.pdf").string();
    vantorel::CustomCSDParameters options;
    EXPECT_TRUE(w.run_report_write_to_pdf(pdf, record, vantorel::SiMold{}, options, false, false,
                                          "tester"));
    EXPECT_TRUE(fs::exists(pdf));

    // Keeps the settings of the first window and changes only the converter, to a path that does
    // not exist.
    vantorel::SiteSettings site = w.site_settings();
    site.set("pdf_converter", std::string("/nonexistent/converter"));
    DataViewServices s = services({});
    s.site_settings = site;
    // Site settings are handed over at construction, so a second window is needed. The assignment
    // destroys the first one and w must not be used after it, which is why the calls below go
    // through window.
    window = std::make_unique<DataViewWindow>(DataViewerArgs{}, std::move(s));
    vantorel::console::Capture console;
    const std::string other = (folder / "other.pdf").string();
    // A converter that cannot be started is reported by the return value and a console line; no
    // exception escapes and no PDF is left at the target path.
    EXPECT_FALSE(window->run_report_write_to_pdf(other, record, vantorel::SiMold{}, options, false,
                                                 false, "tester"));
    EXPECT_FALSE(fs::exists(other));
    EXPECT_TRUE(console.contains("AA Error: "));
}
