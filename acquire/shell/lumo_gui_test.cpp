/*
 * Runs a whole LumoGui window against a simulated instrument and checks its start-up, pollers,
 * back end, closing, data folder, entries, saving and keys. The fixture builds a temporary root
 * and passes the window a bundle of services, so that boxes, sign-in and the back end process
 * answer to the test. The back end is a shell child that only holds its pipe end; the fixture
 * keeps a duplicate in peer, through which tests send lines to the window and read what it sent.
 * Much of the window's work runs from timers and a task queue, so tests pump the Qt event loop
 * until a condition holds. Scripted answers and login steps have to be set before the call that
 * opens the box.
 */
#include "acquire/shell/lumo_gui.h"

#include "acquire/acquisition_controller.h"
#include "acquire/gui/view.h"
#include "acquire/instrument_controller.h"
#include "daq_wrapper/platform_library.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/fake_win_auth.h"
#include "tests/support/simulated_rig.h"
#include "tests/support/test_support.h"
#include "vantorel/RefFiles.h"
#include "vantorel/data_keys.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/console.h"
#include "vantorel/util/h5.h"
#include "vantorel/util/hw_wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <thread>

namespace acquire::shell {
namespace {

namespace fs = std::filesystem;
namespace RefFiles = vantorel::RefFiles;
namespace keys = vantorel::keys;
using vantorel::BoxAnswer;
using vantorel::PipeEnd;
using vantorel::testing::DialogStep;

// Returns true as soon as done() holds and false once ms milliseconds have passed without it. The
// condition is tested before the clock, so one that already holds returns without running any
// events, and one that comes true during the last wait still counts.
template <class P>
bool wait_until(P done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        // qWait runs the event loop while it waits. The window's timers and queue live on this
        // same thread, so a plain sleep would keep them from ever making the condition true.
        QTest::qWait(5);
    }
    return true;
}

// The scripted prompts, each box also a "BOX <title>" console line so that
// tests can see it among the other lines.
struct PrintingPrompts : vantorel::testing::FakePrompts {
    BoxAnswer ask(vantorel::BoxIcon icon, vantorel::BoxButtons buttons, const std::string& title,
                  const std::string& message, BoxAnswer default_answer) override {
        // The line is printed before the scripted answer is given, so it stands ahead of whatever
        // the caller prints after the box returns. The close test relies on this to compare the
        // reminder's place with the hardware lines.
        vantorel::console::print("BOX " + title);
        return FakePrompts::ask(icon, buttons, title, message, default_answer);
    }
};

// Gives the local calendar day, in the form used in the names of saved files. tm_year counts from
// 1900 and tm_mon from 0, so 124, 0 and 5 give "20240105".
std::string today_yyyymmdd() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return fmt::format("{:04d}{:02d}{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// Builds a raw record for the saving tests. The mold ID is the one value that the caller chooses,
// because the save derives the wafer attribute from it.
vantorel::DataPtr raw_record(const std::string& mold) {
    auto d = std::make_shared<vantorel::VantorelData>();
    d->set(keys::datatype, std::string("raw"));
    d->set(keys::moldID, mold);
    d->set(keys::user_marked_good_data, true);
    d->set(keys::autostatsgen_complete, false);
    d->set(keys::sampleDescription, std::string("beads"));
    d->set(keys::autott, vantorel::IntArray{0, 0, 0});
    d->set(keys::i_high, 0.0);
    d->set(keys::i_low, 0.0);
    d->set(keys::noisemeasure, vantorel::RealArray{0.0, 0.0});
    d->set(keys::v_sense, 0.0);
    d->set(keys::heldP, std::int64_t{0});
    d->set(keys::n_samp, std::int64_t{4});
    d->set(keys::opampgain, 1e6);
    d->set(keys::samprate, 200000.0);
    d->set(keys::acqtime, 1.0);
    d->set(keys::v_high, 0.6);
    d->set(keys::v_low, -0.4);
    d->set(keys::software_version, std::string("1.2.3"));
    // One row of four values, in agreement with the n_samp of 4 set above; change the two
    // together.
    auto m = std::make_shared<vantorel::TraceMatrix>(1, 4);
    *m << 0.1, 0.2, 0.3, 0.4;
    d->set(keys::samples, m);
    return d;
}

// The process runs sleep with SIGTERM ignored.
bool ignores_term(pid_t pid) {
    const std::string status =
        vantorel::testing::read_text_file(fmt::format("/proc/{}/status", pid));
    // The shell turns into sleep through exec, and the name changes only then. Asking for the name
    // as well as the mask makes sure that the shell has finished its own set-up.
    if (status.find("Name:\tsleep") == std::string::npos) return false;
    const auto at = status.find("SigIgn:\t");
    if (at == std::string::npos) return false;
    // The label "SigIgn:" and its tab take 8 characters, and the 16 after them are the mask in
    // hexadecimal.
    const unsigned long long mask = std::stoull(status.substr(at + 8, 16), nullptr, 16);
    // Signal n is bit n - 1 of the mask. SIGTERM is 15, so bit 14 is tested, and a mask of 0x4000
    // means that SIGTERM alone is ignored.
    return (mask >> (SIGTERM - 1)) & 1u;
}

// Every test starts in an empty Vantorel root of its own with the reference
// tree and the installation's mold table, the simulated instrument without
// its waits, scripted prompts, sign-in doubles (user "tester", password
// "pw") and a back end that is a plain child process holding its pipe end
// (the test keeps a copy of that end to play the back end).
class LumoGuiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The environment is changed before RefFiles is reloaded, so that the paths used from here
        // on lie under this test's temporary root.
        root_env_ =
            std::make_unique<vantorel::testing::ScopedEnv>("VANTOREL_ROOT", root_.path().string());
        user_env_ = std::make_unique<vantorel::testing::ScopedEnv>("USER", "tester");
        RefFiles::reload_for_tests();
        fs::create_directories(RefFiles::REFS_DIR());
        {
            // The block ends this capture before the test body starts one of its own, and keeps
            // the set-up's output out of the test's lines.
            vantorel::console::Capture quiet;
            RefFiles::setup_tree();
            // Start-up treats this table as critical and ends early without it, as the
            // missing-file test shows by removing it again.
            RefFiles::copy_ref_file_from_install(RefFiles::DVFiles().at("CartridgeCalLocal"));
        }
        scoped_prompts_ = std::make_unique<vantorel::gui::ScopedPrompts>(prompts);
        // The account has to match the USER variable set above; the GMP tests sign in with this
        // password through login_script.
        verifier->accounts["tester"] = "pw";
    }
    void TearDown() override {
        // The window goes first, while the prompts, the environment and the temporary tree it was
        // built on are still in place.
        lumo.reset();
        // Objects handed to deleteLater are normally freed by a running event loop, and none runs
        // here. Sending the deferred deletes by hand frees them before the scripted prompts are
        // taken away.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (pid_t pid : child_pids) {
            int status = 0;
            // With WNOHANG a result of 0 means the child is still running. A child that the window
            // has already reaped gives -1, and one that has just ended gives its pid; neither may
            // be signalled, as the system can hand a reaped pid to another process.
            if (::waitpid(pid, &status, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
        }
        // The rest is undone in the reverse order of SetUp. The reload comes last, so that
        // RefFiles is read again with the original environment back in place.
        scoped_prompts_.reset();
        user_env_.reset();
        root_env_.reset();
        RefFiles::reload_for_tests();
    }

    // Puts together what LumoGui takes from outside. The lambdas capture the fixture and read its
    // fields when they are called, so login_script, back_end_starts and child_command take effect
    // if they are set before the window uses them.
    LumoGuiServices services(std::vector<std::string> switches) {
        LumoGuiServices s;
        s.exec_args = {"acquire"};
        s.exec_args.insert(s.exec_args.end(), switches.begin(), switches.end());
        vantorel::SiteSettings site;
        // The address is that of the machine running the test, so the update page leads to no
        // outside host.
        site.set("update_page_url", std::string("https://127.0.0.1:9/"));
        s.site_settings = site;
        vantorel::WinAuthServices auth;
        auth.make_dialog = [this, inner = dialogs.factory()](
                               const std::string& title, const std::string& user,
                               const std::string& type, vantorel::AuthClock clock) {
            // The inner factory runs first because the steps are added to dialogs.login, which the
            // test double provides. Only dialogs of type "login" get them, and login_script is not
            // emptied, so a second login dialog would get the same steps again.
            auto d = inner(title, user, type, std::move(clock));
            if (type == "login")
                for (const auto& step : login_script)
                    dialogs.login->script.push_back(step);
            return d;
        };
        auth.verifier = verifier;
        auth.groups = groups;
        s.auth = auth;
        s.start_back_end = [this](int h, int gmp, int c, const PipeEnd&, const PipeEnd& d,
                                  std::optional<std::pair<int, int>> corner)
            -> std::optional<vantorel::ChildProcess> {
            // The call is recorded before the refusal below, so starts counts attempts and not
            // successes. A restart that wrongly tried again would therefore show even with
            // back_end_starts false.
            starts.push_back({h, gmp, c, corner});
            if (!back_end_starts) return std::nullopt;
            std::string why;
            auto child =
                vantorel::spawn_with_pipe_end("/bin/sh", {"-c", child_command}, d, 3, &why);
            // ADD_FAILURE is used because the fatal ASSERT macros return without a value and
            // cannot stand in a lambda that returns one. The empty child then goes back to the
            // window as a failed start.
            if (!child) ADD_FAILURE() << why;
            if (child) child_pids.push_back(child->pid());
            // The duplicate is a descriptor of the test's own and stays open whatever becomes of
            // d. Each start replaces peer, so after a restart it belongs to the new pipe. While
            // peer is open, the death of the child alone does not close the other end.
            peer = PipeEnd::adopt(::dup(d.fd()));
            return child;
        };
        return s;
    }
    // The default switch "-f" selects the simulated instrument. On a second call the new window is
    // built completely before the assignment destroys the old one, so both exist for a moment.
    LumoGui& make(std::vector<std::string> switches = {"-f"}) {
        lumo = std::make_unique<LumoGui>(services(std::move(switches)));
        return *lumo;
    }
    // The next message the back end's end receives.
    std::optional<PipeEnd::Message> peer_message(int ms = 3000) {
        std::optional<PipeEnd::Message> got;
        wait_until(
            [&] {
                // One message is taken per call, and the wait ends with it; later ones stay in the
                // pipe for the next call. With no message in time the result is empty, which tests
                // use with a short limit to show that nothing was sent.
                if (peer && peer->poll()) got = peer->recv();
                return got.has_value();
            },
            ms);
        return got;
    }
    // Finds a field by its Qt object name. The window must have completed its start, since view()
    // is null after an early end, and a name that does not exist gives a null pointer.
    QLineEdit* entry(const char* name) { return lumo->view()->findChild<QLineEdit*>(name); }

    // The arguments of one request to start the back end. The corner is present at start-up and
    // empty on a restart.
    struct Start {
        int hardware_version, gmp_level, channels;
        std::optional<std::pair<int, int>> corner;
    };

    // Members are destroyed in reverse order of declaration, so the temporary directory, declared
    // first, outlives everything that may still use its files, and lumo, declared last, would go
    // first.
    vantorel::testing::TempDir root_{"lumo"};
    std::unique_ptr<vantorel::testing::ScopedEnv> root_env_, user_env_;
    vantorel::testing::SimulatedRig rig;
    vantorel::hw_wait::Recorder no_waits;
    PrintingPrompts prompts;
    std::unique_ptr<vantorel::gui::ScopedPrompts> scoped_prompts_;
    vantorel::testing::ScriptedDialogs dialogs;
    std::vector<DialogStep> login_script;
    std::shared_ptr<vantorel::testing::FakeCredentialVerifier> verifier =
        std::make_shared<vantorel::testing::FakeCredentialVerifier>();
    std::shared_ptr<vantorel::testing::FakeGroupDirectory> groups =
        std::make_shared<vantorel::testing::FakeGroupDirectory>();
    bool back_end_starts = true;
    // With exec the shell becomes sleep instead of starting it as a child of its own. The recorded
    // pid is then that of sleep itself, and a signal sent to it reaches the process that holds the
    // pipe.
    std::string child_command = "exec sleep 600";
    std::vector<Start> starts;
    std::vector<pid_t> child_pids;
    std::optional<PipeEnd> peer;
    std::unique_ptr<LumoGui> lumo;
};

// ---- start-up --------------------------------------------------------------------------------

TEST_F(LumoGuiTest, SimulatedInstrumentStartsWithItsWindowAndBackEndBelowTheView) {
    vantorel::console::Capture cap;
    LumoGui& w = make();
    ASSERT_TRUE(w.init_complete()) << cap.text();
    EXPECT_EQ(w.exit_status(), LumoGui::kStatusOk);
    EXPECT_TRUE(w.mock_instrument_mode());
    EXPECT_EQ(w.gmp_level(), 0);
    ASSERT_NE(w.mock_window(), nullptr);
    EXPECT_EQ(w.mock_window()->windowTitle().toStdString(), "Mock Instrument");
    EXPECT_TRUE(w.mock_window()->isVisible());
    EXPECT_TRUE(w.root()->isVisible());
    EXPECT_EQ(prompts.count("Hardware Error"), 0u);
    EXPECT_TRUE(prompts.box_lines().empty()) << prompts.box_lines().front();
    // The title the package asks for, once the queue has run.
    EXPECT_TRUE(wait_until([&] {
        return w.root()->windowTitle().toStdString() == "KVX Control - " + w.software_version();
    }));
    EXPECT_TRUE(w.flags().acq_fluor_mode);
    EXPECT_EQ(entry(gui::names::status_message_entry)->text().toStdString(), "Ready.");
    EXPECT_EQ(w.acqTimeOptions(), (std::vector<std::string>{"1.0", "5.0", "10.0", "30.0", "60.0"}));
    EXPECT_EQ(w.acq_time_text(), "1.0");
    // The back end: version, level, channels, its corner below the window.
    ASSERT_EQ(starts.size(), 1u);
    // Version 10 is the one for which model_name gives "KVX", in agreement with the title checked
    // above.
    EXPECT_EQ(starts[0].hardware_version, 10);
    EXPECT_EQ(starts[0].gmp_level, 0);
    EXPECT_EQ(starts[0].channels, 3);
    const QRect frame = w.root()->frameGeometry();
    ASSERT_TRUE(starts[0].corner);
    EXPECT_EQ(starts[0].corner->first, frame.x());
    // The corner is the left edge of the frame and 32 below its bottom. A frame at y 50 with a
    // height of 600 gives 50 + 600 + 32 = 682.
    EXPECT_EQ(starts[0].corner->second, frame.y() + frame.height() + 32);
    ASSERT_NE(w.acquire_conn(), nullptr);
    ASSERT_NE(w.derazid_back_end_process(), nullptr);
    // The pollers; no scanner, no barcode poller.
    EXPECT_TRUE(w.is_pending("task_queue"));
    EXPECT_TRUE(w.is_pending(LumoGui::kAcquireConnTimer));
    EXPECT_FALSE(w.is_pending(LumoGui::kBarcodeTimer));
    // The folder in use is in the settings record before the back end reads it.
    EXPECT_EQ(w.path(), RefFiles::Paths().at("DataDir"));
    EXPECT_NE(vantorel::testing::read_text_file(RefFiles::AcqFiles().at("TarnLog"))
                  .find(RefFiles::Paths().at("DataDir")),
              std::string::npos);
    w.stop_polling();
    EXPECT_TRUE(w.pending_timers().empty());
}

// Without the simulated instrument and without a board library: with no
// hardware configuration the program ends after its box; with one it runs
// without an instrument, after one box naming what is missing.
TEST_F(LumoGuiTest, WithoutAnInstrumentAHardwareErrorListsWhatIsMissing) {
    // This library replaces the simulated one for the length of the test. It is a local object, so
    // the last lines have to destroy the window and put rig.lib back before it goes out of scope.
    vantorel::daq_wrapper::PlatformLibrary platform;
    vantorel::daq_wrapper::use_daq_library_for_tests(&platform, false);
    vantorel::console::Capture quiet;
    {
        LumoGui& w = make({});
        EXPECT_FALSE(w.init_complete());
        EXPECT_EQ(w.exit_status(), LumoGui::kStatusEarlyEnd);
        EXPECT_EQ(prompts.count("Hardware Config File Not Found"), 1u);
        EXPECT_FALSE(w.root_alive());
        EXPECT_TRUE(starts.empty());
    }
    // The configuration file is the only thing that changes between the two starts, so the
    // different outcome of the second one comes from it.
    fs::copy_file(simulated_hw_config_source(),
                  fs::path(RefFiles::REFS_DIR()) / "KVX_000_config.json");
    LumoGui& w = make({});
    ASSERT_TRUE(w.init_complete());
    EXPECT_FALSE(w.mock_instrument_mode());
    EXPECT_EQ(w.mock_window(), nullptr);
    ASSERT_EQ(prompts.count("Hardware Error"), 1u);
    const std::string missing = w.instrument_controller()->missing_hw_list();
    EXPECT_NE(missing.find("  - ADC Board\n  - DIO Board\n"), std::string::npos);
    EXPECT_EQ(prompts.box_lines().back(), "Hardware Error: " + missing);
    EXPECT_EQ(entry(gui::names::status_message_entry)->text().toStdString(),
              "Instrument not connected.");
    EXPECT_TRUE(wait_until([&] {
        // The title reads "rQ1", the name that model_name gives for low versions such as 0,
        // although the configuration copied in is named KVX_000.
        return w.root()->windowTitle().toStdString() == "rQ1 Control - " + w.software_version();
    }));
    // The window is destroyed while the library it was started with is still in use; only then is
    // the simulated one put back for TearDown.
    lumo.reset();
    vantorel::daq_wrapper::use_daq_library_for_tests(&rig.lib, true);
}

TEST_F(LumoGuiTest, CancelledGmpLoginEndsBeforeTheWindowAndTheInstrument) {
    groups->members["tester"] = {"Administrators"};  // level 1
    login_script = {DialogStep::Cancel()};
    vantorel::console::Capture cap;
    LumoGui& w = make({"-f", "-g"});
    EXPECT_FALSE(w.init_complete());
    EXPECT_EQ(w.exit_status(), LumoGui::kStatusEarlyEnd);
    EXPECT_EQ(w.gmp_level(), 1);
    EXPECT_TRUE(cap.contains("GMP level: 1"));
    EXPECT_EQ(dialogs.login->openings, 1);
    EXPECT_FALSE(w.root_alive());
    EXPECT_EQ(w.instrument_controller(), nullptr);
    EXPECT_EQ(w.view(), nullptr);
    EXPECT_TRUE(starts.empty());
    // No board object has been created, which shows that the login is settled before any work on
    // the instrument begins.
    EXPECT_TRUE(rig.boards.created_boards().empty());
    w.start_mainloop();  // returns at once
}

TEST_F(LumoGuiTest, MissingCriticalFileEndsWithOneBoxListingIt) {
    const std::string table = RefFiles::DVFiles().at("CartridgeCalLocal");
    fs::remove(table);
    vantorel::console::Capture cap;
    LumoGui& w = make();
    EXPECT_FALSE(w.init_complete());
    EXPECT_EQ(w.exit_status(), LumoGui::kStatusEarlyEnd);
    ASSERT_EQ(prompts.count("Missing Reference File(s)"), 1u);
    // The whole list is compared, so a second box would fail the test just as a wrong text would.
    EXPECT_EQ(prompts.box_lines(),
              std::vector<std::string>{"Missing Reference File(s): Critical file not found: " +
                                       table + "; run Update.\n"});
    EXPECT_FALSE(w.root_alive());
    EXPECT_EQ(w.instrument_controller(), nullptr);
    EXPECT_TRUE(starts.empty());
}

TEST_F(LumoGuiTest, StoredFolderThatIsGoneGivesTheDataDirectory) {
    vantorel::util_file_io::LogDict log = vantorel::util_file_io::default_log_dict();
    // The folder is named in the stored settings but not created. The log has to be saved before
    // make(), because the window takes its folder from it while starting.
    log["currentPath"] = (root_.path() / "gone").string();
    vantorel::util_file_io::save_log_dict_to_file(log, RefFiles::AcqFiles().at("TarnLog"));
    vantorel::console::Capture quiet;
    LumoGui& w = make();
    ASSERT_TRUE(w.init_complete());
    EXPECT_EQ(w.path(), RefFiles::Paths().at("DataDir"));
    EXPECT_TRUE(prompts.box_lines().empty());
}

TEST_F(LumoGuiTest, BackEndThatCannotStartLeavesNoPipeAndRestartDoesNothing) {
    back_end_starts = false;
    vantorel::console::Capture cap;
    LumoGui& w = make();
    ASSERT_TRUE(w.init_complete());
    EXPECT_EQ(w.derazid_back_end_process(), nullptr);
    EXPECT_EQ(w.acquire_conn(), nullptr);
    w.restart_backend_button_callback();
    // The only entry is the failed attempt at start-up; the restart button has made no second one.
    EXPECT_EQ(starts.size(), 1u);
    EXPECT_FALSE(cap.contains("AA engine"));
    // A failed send returns its warning as text, where a successful one returns nullopt, as the
    // restart test shows.
    EXPECT_EQ(w.send_message_to_aa_engine_via_pipe("update_path", "/x/"),
              "Warning:  Message failed to send to AA: ('update_path', '/x/')");
    // The close skips the back end.
    EXPECT_TRUE(w.cleanClose(false));
    EXPECT_FALSE(cap.contains("shut down the AA Engine"));
}

// ---- pollers -----------------------------------------------------------------------------------

TEST_F(LumoGuiTest, TaskQueueRunsAtMostFiftyTasksPerTick) {
    vantorel::console::Capture quiet;
    LumoGui& w = make();
    ASSERT_TRUE(w.init_complete());
    // Start-up queues tasks of its own. They are drained first so that they do not use up part of
    // the fifty in the first tick measured below.
    ASSERT_TRUE(wait_until([&] { return w.task_queue().empty(); }));
    int ran = 0;
    for (int i = 0; i < 120; ++i)
        w.task_queue().put([&ran] { ++ran; });
    // Three ticks by hand, each well within the pump's 100 ms (each tick
    // re-arms the pump, so its timer does not fire in between).
    std::vector<int> per_tick;
    for (int tick = 0; tick < 3; ++tick) {
        const int before = ran;
        w.check_task_queue();
        QCoreApplication::processEvents();
        per_tick.push_back(ran - before);
    }
    // 120 tasks at fifty per tick leave 70 after the first tick, 20 after the second and none
    // after the third.
    EXPECT_EQ(per_tick, (std::vector<int>{50, 50, 20}));
    // Arming twice leaves one timer.
    w.check_task_queue();
    w.check_task_queue();
    const auto pending = w.pending_timers();
    // The entries are counted because is_pending gives only yes or no and could not tell one timer
    // from two.
    EXPECT_EQ(std::count(pending.begin(), pending.end(), "task_queue"), 1);
}

TEST_F(LumoGuiTest, StopCommandAnywhereInALineInterruptsTheAcquisition) {
    vantorel::console::Capture cap;
    LumoGui& w = make();
    ASSERT_TRUE(w.init_complete());
    ASSERT_TRUE(peer);
    // A line without the stop command is printed behind the prefix "Received from AA: " and has no
    // further effect.
    peer->send_line("AA: Received update_path");
    ASSERT_TRUE(
        wait_until([&] { return cap.contains("Received from AA: AA: Received update_path"); }));
    EXPECT_FALSE(cap.contains("AA Engine: Stopping acquisition"));

    // A long acquisition, stopped from the back end.
    w.view()->acquisition_control_frame()->acqTimeOptions->setEditText("60.0");
    // The edit reaches the stored text through the event loop, so the acquisition is started only
    // once the new time can be read back.
    ASSERT_TRUE(wait_until([&] { return w.acq_time_text() == "60.0"; }));
    ASSERT_TRUE(w.acquisition_controller()->acquire_toi(false));
    ASSERT_TRUE(wait_until([&] { return w.acquisition_controller()->acquisition_running(); }));
    peer->send_line("at 25 % ACQUIRE_CMD:STOP_ACQUISITION reached");
    ASSERT_TRUE(wait_until([&] { return cap.contains("AA Engine: Stopping acquisition"); }));
    EXPECT_TRUE(cap.contains("Received from AA: at 25 % ACQUIRE_CMD:STOP_ACQUISITION reached"));
    // The acquisition was set to 60 s, so an end within 10 s can only come from the interruption.
    // The empty file name below shows that the broken-off data were not saved.
    EXPECT_TRUE(w.acquisition_controller()->wait_for_acquisition(std::chrono::seconds(10)));
    EXPECT_TRUE(w.acquisition_controller()->acqThread()->interrupted());
    EXPECT_EQ(w.last_saved_fname(), "");
    // One message per tick: a burst is read in order.
    cap.clear();
    peer->send_line("one");
    peer->send_line("two");
    ASSERT_TRUE(wait_until([&] { return cap.contains("Received from AA: two"); }));
    const auto lines = cap.lines();
    const auto one = std::find(lines.begin(), lines.end(), "Received from AA: one");
    const auto two = std::find(lines.begin(), lines.end(), "Received from AA: two");
    // The iterators stand for positions in the output. If "one" had not been printed its iterator
    // would be end(), which is not less than two, so that case fails as well.
    EXPECT_LT(one, two);
}

// ---- the back end's life -------------------------------------------------------------------

TEST_F(LumoGuiTest, AfterTheBackEndDiesTheSendWarnsAndTheCloseReleasesIt) {
    vantorel::console::Capture cap;
    LumoGui& w = make();
    ASSERT_TRUE(w.init_complete());
    peer.reset();  // only the child holds the other end now
    const pid_t pid = w.derazid_back_end_process()->pid();
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(
        wait_until([&] { return cap.contains("AA Warning: The AA engine process has ended"); }));
    // The connection is dropped as soon as the end of the process is noticed, while the process
    // object is kept until the close releases it.
    EXPECT_EQ(w.acquire_conn(), nullptr);
    EXPECT_EQ(w.send_message_to_aa_engine_via_pipe("update_path", "/data/"),
              "Warning:  Message failed to send to AA: ('update_path', '/data/')");
    EXPECT_TRUE(cap.contains("Warning:  Message failed to send to AA: ('update_path', '/data/')"));
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(w.cleanClose(false));
    // The child is already dead, so the close has nothing to wait for and must finish quickly.
    EXPECT_LT(t.elapsed(), 2000);
    // The close still tries to send shut_down. The failure is printed, and the close goes on to
    // release the process and the window.
    EXPECT_TRUE(
        cap.contains("Exception occurred while using pipe to shut down the AA Engine:\n"
                     "Warning:  Message failed to send to AA: ('shut_down', None)"));
    EXPECT_TRUE(cap.contains("AA engine process closed successfully."));
    EXPECT_EQ(w.derazid_back_end_process(), nullptr);
    EXPECT_FALSE(w.root_alive());
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);  // reaped
}

TEST_F(LumoGuiTest, CloseTellsALiveBackEndToShutDownAndDoesNotWaitForIt) {
    vantorel::console::Capture cap;
    LumoGui& w = make();
    ASSERT_TRUE(w.init_complete());
    EXPECT_TRUE(w.cleanClose(false));
    // The message is read after the window has closed its own end, which works because bytes
    // already written stay in the pipe until they are read. The child never acts on it, and
    // TearDown kills it.
    const auto got = peer_message();
    ASSERT_TRUE(got);
    EXPECT_EQ(vantorel::describe(*got), "('shut_down', None)");
    EXPECT_TRUE(cap.contains("AA engine process closed successfully."));
    EXPECT_FALSE(cap.contains("Exception occurred"));
    EXPECT_EQ(w.acquire_conn(), nullptr);
    EXPECT_FALSE(w.root_alive());
    EXPECT_FALSE(w.is_pending("task_queue"));
}

TEST_F(LumoGuiTest, RestartEndsTheChildBoundedAndStartsANewOneWithoutCorner) {
    // A back end that ignores the request to terminate.
    child_command = "trap '' TERM; exec sleep 600";
    vantorel::console::Capture cap;
    LumoGui& w = make();
    ASSERT_TRUE(w.init_complete());
    w.set_child_wait_limit_ms(300);
    const pid_t first = w.derazid_back_end_process()->pid();
    // Without this wait the request to terminate could arrive before the trap is in place. The
    // shell would then die at once, and the path that has to kill the child would not be tested.
    ASSERT_TRUE(wait_until([&] { return ignores_term(first); }));
    QElapsedTimer t;
    t.start();
    w.restart_backend_button_callback();
    EXPECT_LT(t.elapsed(), 3000);
    // The limit of 300 ms set above is printed in seconds, hence 0.3.
    EXPECT_TRUE(cap.contains("The AA engine did not end within 0.3 s; killing it."));
    EXPECT_TRUE(cap.contains("AA engine process closed successfully."));
    EXPECT_TRUE(cap.contains("AA engine should be restarting."));
    int status = 0;
    EXPECT_EQ(::waitpid(first, &status, WNOHANG), -1);  // reaped
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_FALSE(starts[1].corner);
    ASSERT_NE(w.derazid_back_end_process(), nullptr);
    EXPECT_NE(w.derazid_back_end_process()->pid(), first);
    // The new pipe works.
    ASSERT_EQ(w.send_message_to_aa_engine_via_pipe("set_fluor_mode", 1), std::nullopt);
    // The restart has replaced peer, so this reads the far end of the new pipe and shows that the
    // window writes to that one.
    const auto got = peer_message();
    ASSERT_TRUE(got);
    EXPECT_EQ(vantorel::describe(*got), "('set_fluor_mode', 1)");
}

TEST_F(LumoGuiTest, MoldTableReloadIsToldToTheBackEnd) {
    vantorel::console::Capture quiet;
    LumoGui& w = make();
    ASSERT_TRUE(w.init_complete());
    const auto before = w.moldCalTable();
    w.load_mold_cal_table_from_file();
    // The reload puts a different table in place instead of refilling the one taken in before.
    EXPECT_NE(w.moldCalTable(), before);
    EXPECT_TRUE(w.moldCalTable()->table_load_successful);
    w.tell_aa_engine_to_reload_mold_cal();
    const auto got = peer_message();
    ASSERT_TRUE(got);
    EXPECT_EQ(vantorel::describe(*got), "('reload_mold_cal', None)");
}

// ---- close -------------------------------------------------------------------------------------

TEST_F(LumoGuiTest, CloseQuestionCancelKeepsEverythingOkRemindsBeforeTurningOff) {
    vantorel::console::Capture cap;
    LumoGui& w = make();
    ASSERT_TRUE(w.init_complete());
    prompts.answer_box(BoxAnswer::cancel);
    // This goes through Qt's close event, as a click on the window's close button does, and so
    // reaches the question that the script answers with cancel.
    w.root()->close();
    EXPECT_TRUE(w.root_alive());
    EXPECT_TRUE(w.is_pending(LumoGui::kAcquireConnTimer));
    EXPECT_NE(w.acquire_conn(), nullptr);
    const auto asked = prompts.asked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Attention!");
    EXPECT_EQ(asked[0].message, "Are you sure you want to exit?");
    EXPECT_EQ(asked[0].default_answer, BoxAnswer::cancel);
    EXPECT_EQ(asked[0].icon, vantorel::BoxIcon::warning);

    // The lines of the cancelled close are dropped, so the positions compared below all come from
    // the second one.
    cap.clear();
    prompts.answer_box(BoxAnswer::ok);
    w.root()->close();
    EXPECT_FALSE(w.root_alive());
    const auto lines = cap.lines();
    const auto reminder =
        std::find(lines.begin(), lines.end(), "BOX Instrument Shutdown Reminders");
    const auto stage = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("clean_up_optomech") != std::string::npos;
    });
    const auto laser = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("laser_off") != std::string::npos;
    });
    // The three lines must have been found before their order means anything, since a missing one
    // would be compared as end().
    ASSERT_NE(reminder, lines.end()) << cap.text();
    ASSERT_NE(stage, lines.end()) << cap.text();
    ASSERT_NE(laser, lines.end()) << cap.text();
    EXPECT_LT(reminder, stage);
    EXPECT_LT(stage, laser);
    EXPECT_EQ(prompts.asked().back().message,
              "Now is the time to:\n 1. Store reusable cleaning cartridge in a safe place.\n 2. "
              "Store buffer bottles at 4C.\n 3. Power down instrument.");
}

// ---- data folder and entries ------------------------------------------------------------------

TEST_F(LumoGuiTest, PathLabelShowsFiftySixCharactersWholeAndShortensLonger) {
    vantorel::console::Capture quiet;
    LumoGui& w = make();
    ASSERT_TRUE(w.init_complete());
    QLabel* label = w.view()->sample_details_frame()->path_label;
    const std::string p56 =
        "/" + std::string(20, 'a') + "/" + std::string(20, 'b') + "/" + std::string(13, 'c');
    // The parts add up to 1 + 20 + 1 + 20 + 1 + 13 = 56, the longest path that the label shows
    // whole.
    ASSERT_EQ(p56.size(), 56u);
    // With its closing slash the path has 57 characters and is still shown whole, because the
    // slash is dropped from the label before the length counts.
    w.set_path(p56 + "/");
    EXPECT_EQ(w.path(), p56 + "/");  // kept as set
    EXPECT_EQ(label->text().toStdString(), p56);
    const std::string p57 = p56 + "d";
    w.set_path(p57);
    // One more character makes 57, and the first folder is replaced by "..". The label drops whole
    // folders from the front and keeps the end of the path, here 38 characters.
    EXPECT_EQ(label->text().toStdString(),
              "../" + std::string(20, 'b') + "/" + std::string(13, 'c') + "d");
    EXPECT_EQ(w._trunc_path(), label->text().toStdString());
}

TEST_F(LumoGuiTest, ChangePathStoresTheFolderAndTellsTheBackEnd) {
    vantorel::console::Capture cap;
    LumoGui& w = make();
    ASSERT_TRUE(w.init_complete());
    const fs::path chosen = fs::path(RefFiles::Paths().at("DataDir")) / "run 1";
    fs::create_directories(chosen);
    // Cancelled: nothing happens.
    prompts.answer_file("");
    static_cast<QAbstractButton*>(w.view()->control_of(gui::Command::change_path))->click();
    EXPECT_EQ(w.path(), RefFiles::Paths().at("DataDir"));
    EXPECT_EQ(prompts.asked().back().options.title, "Change Path");

    // The "/./" at the end checks that the path is tidied before it is stored, shown and sent: all
    // uses get the folder with a single closing slash.
    prompts.answer_file(chosen.string() + "/./");
    static_cast<QAbstractButton*>(w.view()->control_of(gui::Command::change_path))->click();
    EXPECT_EQ(w.path(), chosen.string() + "/");
    const auto log = vantorel::util_file_io::load_log_dict(RefFiles::AcqFiles().at("TarnLog"));
    EXPECT_EQ(log["currentPath"], chosen.string() + "/");
    // This is the first message read since start-up, so the cancelled change above has sent
    // nothing.
    const auto got = peer_message();
    ASSERT_TRUE(got);
    EXPECT_EQ(vantorel::describe(*got), "('update_path', '" + chosen.string() + "/')");

    // A folder that does not exist: refused, nothing sent.
    prompts.answer_file((root_.path() / "nowhere").string());
    w.updatePath();
    EXPECT_EQ(w.path(), chosen.string() + "/");
    EXPECT_EQ(prompts.box_lines().back(), "Invalid Path: Invalid path.\nPath does not exist.");
    EXPECT_TRUE(cap.contains("Attempted to set path to: " + (root_.path() / "nowhere").string() +
                             "/\nError message: Invalid path.\nPath does not exist."));
    // A check that nothing arrives always takes its full time, so the limit is kept to 300 ms.
    EXPECT_FALSE(peer_message(300));
}

TEST_F(LumoGuiTest, GmpModeRefusesAFolderOutsideTheDataDirectory) {
    groups->members["tester"] = {"Administrators"};  // level 1
    login_script = {DialogStep::Ok("pw")};
    vantorel::console::Capture quiet;
    LumoGui& w = make({"-f", "-g"});
    ASSERT_TRUE(w.init_complete());
    EXPECT_EQ(starts.at(0).gmp_level, 1);
    const fs::path outside = root_.path() / "elsewhere";
    // The folder really exists, so the refusal comes from its place outside the data directory and
    // not from a missing path.
    fs::create_directories(outside);
    prompts.answer_file(outside.string());
    w.updatePath();
    EXPECT_EQ(w.path(), RefFiles::Paths().at("DataDir"));
    EXPECT_EQ(prompts.box_lines().back(),
              "Invalid Path: Invalid path.\nIn GMP mode, all paths must be subfolders of " +
                  RefFiles::Paths().at("DataDir"));
    EXPECT_FALSE(peer_message(300));
}

TEST_F(LumoGuiTest, MandatoryEntriesBlockOnlyWithoutMoldIdOrBoxDate) {
    vantorel::console::Capture quiet;
    LumoGui& w = make();
    ASSERT_TRUE(w.init_complete());
    // There are no values until the first check. The check stores what it read even when it
    // refuses, as the comparison below shows with its two empty fields.
    EXPECT_FALSE(w.mandatoryEntryValues());
    EXPECT_FALSE(w.check_mandatoryEntries());
    EXPECT_EQ(prompts.box_lines().back(),
              "Data Input Error: These entries required: moldID, cartridge_box_date");
    using EV = LumoGui::EntryValues;
    EXPECT_EQ(*w.mandatoryEntryValues(), (EV{{"moldID", ""},
                                             {"calPsEntry", "1.0"},
                                             {"calPsConcEntry", "1.0"},
                                             {"cartridge_box_date", ""}}));
    // The single acquisition does not start.
    w.samp_plot_save();
    EXPECT_FALSE(w.acquisition_controller()->acquisition_running());

    entry(gui::names::moldIDEntry)->setText("E12.3.4");
    EXPECT_FALSE(w.check_mandatoryEntries());
    EXPECT_EQ(prompts.box_lines().back(),
              "Data Input Error: These entries required: "
              "cartridge_box_date");
    entry(gui::names::cartridge_box_date_entry)->setText("240101");
    entry(gui::names::calPsEntry)->setText("0.2");
    // The number of boxes is taken before the check, because an accepted set of entries must not
    // open another one.
    const auto boxes = prompts.asked().size();
    EXPECT_TRUE(w.check_mandatoryEntries());
    EXPECT_EQ(prompts.asked().size(), boxes);
    EXPECT_EQ(*w.mandatoryEntryValues(), (EV{{"moldID", "E12.3.4"},
                                             {"calPsEntry", "0.2"},
                                             {"calPsConcEntry", "1.0"},
                                             {"cartridge_box_date", "240101"}}));
}

TEST_F(LumoGuiTest, BiasOffAsksBeforeTheSingleAcquisition) {
    vantorel::console::Capture quiet;
    LumoGui& w = make();
    ASSERT_TRUE(w.init_complete());
    // Both required entries are filled in so that the entry check passes and the bias question is
    // the next thing that can stop the acquisition.
    entry(gui::names::moldIDEntry)->setText("E12.3.4");
    entry(gui::names::cartridge_box_date_entry)->setText("240101");
    w.instrument_controller()->bias().stop_bias();
    prompts.answer_box(BoxAnswer::cancel);
    w.samp_plot_save();
    EXPECT_EQ(prompts.asked().back().title, "VUZU Bias Off!");
    EXPECT_EQ(prompts.asked().back().message,
              "VUZU Bias is off, no particles will be detected.*\n  OK - Acquire anyway.\n  "
              "Cancel - Abort acquisition.\n*Turn the bias on in the Advanced panel.");
    EXPECT_FALSE(w.acquisition_controller()->acquisition_running());
    prompts.answer_box(BoxAnswer::ok);
    w.samp_plot_save();
    // The acquisition runs on its own and may already be finished when this line is reached, so
    // either a running one or one saved file is accepted.
    EXPECT_TRUE(w.acquisition_controller()->acquisition_running() ||
                w.acquisition_controller()->acquisitions_saved() == 1);
    // The acquisition is left to finish before TearDown destroys the window that it belongs to.
    EXPECT_TRUE(w.acquisition_controller()->wait_for_acquisition(std::chrono::seconds(30)));
}

// The package's lockouts and bias values, called from its threads, reach the
// view through the queue; the validation state follows the last call.
TEST_F(LumoGuiTest, LockoutsAndBiasValuesFromThePackagesThreadsReachTheView) {
    vantorel::console::Capture quiet;
    LumoGui& w = make();
    ASSERT_TRUE(w.init_complete());
    auto* single = w.view()->control_of(gui::Command::acquire_single);
    auto* stop = w.view()->control_of(gui::Command::stop_acquire_continuous);
    ASSERT_TRUE(single->isEnabled());
    // join() blocks the GUI thread, so no event runs until the calls have returned. They must
    // therefore post their work and go on; a call that waited for the view would hang here.
    std::thread([&] {
        w.set_acquisition_lockout_state();
        w.fill_bias_entries_from_moldID(-0.4, 0.6);
    }).join();
    // The state changes within the call itself, whereas the buttons follow later when the queue
    // runs, so only the buttons need a wait.
    EXPECT_TRUE(w.validation_controller().user_lockout_state);
    ASSERT_TRUE(wait_until([&] { return !single->isEnabled(); }));
    EXPECT_TRUE(stop->isEnabled());
    ASSERT_TRUE(wait_until([&] { return entry(gui::names::v_high_entry)->text() == "0.6"; }));
    EXPECT_EQ(entry(gui::names::v_low_entry)->text().toStdString(), "-0.4");

    std::thread([&] {
        w.set_user_lockout_state(std::vector<std::string>{"autoCancelButt"});
    }).join();
    // Each thread is joined before the next one starts, so it is certain which call came last.
    std::thread([&] { w.end_user_lockout_state(); }).join();
    EXPECT_FALSE(w.validation_controller().user_lockout_state);  // the last call wins
    std::thread([&] { w.end_acquisition_lockout_state(); }).join();
    ASSERT_TRUE(wait_until([&] { return single->isEnabled(); }));
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_FALSE(w.validation_controller().user_lockout_state);
}

// ---- saving --------------------------------------------------------------------------------

TEST_F(LumoGuiTest, SavesNumberTheDaysFilesWithTheirWaferAndNoAuditOutsideGmp) {
    vantorel::console::Capture quiet;
    LumoGui& w = make();
    ASSERT_TRUE(w.init_complete());
    const std::string day = today_yyyymmdd();
    const std::string data = w.path();
    std::string first, second;
    // The saves run on a thread other than the GUI thread, as they do in the package. The two
    // names may be read after the join.
    std::thread worker([&] {
        first = w.save_raw_to_db_and_h5(raw_record("E12.3.4"), data + "/" + day + "_001.h5");
        second = w.save_raw_to_db_and_h5(raw_record("E12.3.4"), data + "/run_" + day + "_002.h5");
    });
    worker.join();
    // The number in the requested name is replaced by the day's own count, which has four digits
    // and starts at 0: "_001" becomes "_0000" and "_002" becomes "_0001". Text in front of the
    // date, such as "run_", is kept.
    EXPECT_EQ(fs::path(first), fs::path(data) / (day + "_0000.h5"));
    EXPECT_EQ(fs::path(second), fs::path(data) / ("run_" + day + "_0001.h5"));
    EXPECT_EQ(w.last_saved_fname(), second);
    const auto f = vantorel::h5::File::open(first);
    // The wafer is the part of the mold ID before the first dot, so "E12.3.4" gives "E12".
    EXPECT_EQ(std::get<std::string>(f.attr("wafer")), "E12");
    EXPECT_EQ(w.db_controller().get_next_daily_acquisition_number(), 2);
    QTest::qWait(300);  // anything posted has run
    EXPECT_FALSE(fs::exists(w.db_controller().audit_db_path()));
}

TEST_F(LumoGuiTest, GmpSaveRecordsTheFileInTheAuditTrail) {
    groups->members["tester"] = {"Administrators"};  // level 1
    login_script = {DialogStep::Ok("pw")};
    vantorel::console::Capture quiet;
    LumoGui& w = make({"-f", "-g"});
    ASSERT_TRUE(w.init_complete());
    std::string saved;
    std::thread worker(
        [&] { saved = w.save_raw_to_db_and_h5(raw_record("E12.3.4"), w.path() + "/x_001.h5"); });
    worker.join();
    std::vector<vantorel::models::audit_log_db::AuditLogEntry> created;
    ASSERT_TRUE(wait_until([&] {
        // Each pass reads the full set of records again, so the list is emptied first; otherwise
        // an entry found twice would break the count of one below.
        created.clear();
        for (auto& e : w.db_controller().get_audit_log_records())
            if (e.activity_type == "create") created.push_back(e);
        return !created.empty();
    }));
    // Entries of other activity types are passed over above. Of type "create" there must be
    // exactly one for the one file saved.
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].file_type, "raw");
    EXPECT_EQ(created[0].file_name, fs::path(saved).filename().string());
    EXPECT_EQ(created[0].file_path, fs::path(saved).parent_path().string());
    EXPECT_EQ(created[0].e_sign_name, "tester");
    EXPECT_EQ(created[0].e_sign_reason, "authorship");
    EXPECT_FALSE(created[0].e_sign_time);
}

// ---- keys --------------------------------------------------------------------------------------

TEST_F(LumoGuiTest, ControlRTogglesTheRAndDPanelThroughTheQueue) {
    vantorel::console::Capture quiet;
    LumoGui& w = make();
    ASSERT_TRUE(w.init_complete());
    // The start-up reminders hold the input until their OK.
    ASSERT_TRUE(w.startup_reminders_window());
    QTest::mouseClick(
        w.startup_reminders_window()->findChild<QAbstractButton*>("startup_reminders_ok"),
        Qt::LeftButton);
    w.root()->activateWindow();
    // Qt delivers shortcuts to the active window, so the key presses below have no effect until
    // the window has become active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.root()));
    EXPECT_FALSE(w.view()->r_and_d_shown());
    // The key goes to a text field the first time and to the window itself the second time, so the
    // shortcut has to work with either as the receiver.
    QTest::keyClick(entry(gui::names::moldIDEntry), Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(wait_until([&] { return w.view()->r_and_d_shown(); }));
    QTest::keyClick(w.root(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(wait_until([&] { return !w.view()->r_and_d_shown(); }));
}

// The versions chosen lie on both sides of each change of name, 2 to 3 and 9 to 10, so a limit
// moved by one would fail.
TEST(LumoGuiModel, ModelNameByHardwareVersion) {
    EXPECT_EQ(model_name(0), "rQ1");
    EXPECT_EQ(model_name(2), "rQ1");
    EXPECT_EQ(model_name(3), "rQ2");
    EXPECT_EQ(model_name(9), "rQ2");
    EXPECT_EQ(model_name(10), "KVX");
}

}  // namespace
}  // namespace acquire::shell
