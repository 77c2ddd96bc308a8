// LumoGui's run, fluidics and safety commands, alarms and information popups,
// over the simulated instrument with recording sub-controllers put in the
// package's place where a test needs the calls in order.
#include "acquire/gui/command_frames.h"
#include "acquire/gui/view.h"
#include "acquire/instrument_controller.h"
#include "acquire/shell/lumo_gui.h"
#include "derazid/gui/popup_controller.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/fake_win_auth.h"
#include "tests/support/simulated_rig.h"
#include "tests/support/test_support.h"
#include "vantorel/RefFiles.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/console.h"
#include "vantorel/util/hw_wait.h"
#include "vantorel/util/util_manifold_valves.h"
#include "vantorel/util/util_pinch_valves.h"
#include "vantorel/util/util_pressure_control.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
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

#include <filesystem>
#include <set>
#include <thread>

namespace acquire::shell {
namespace {

namespace fs = std::filesystem;
namespace RefFiles = vantorel::RefFiles;
using vantorel::BoxAnswer;
using vantorel::BoxIcon;
using vantorel::PipeEnd;

// Waits by pumping the Qt event loop in slices of 5 ms, so work posted to the GUI thread, such as
// boxes queued by a worker or a window closing, can run while the test waits. The condition is
// tried before the clock is read, so one that already holds returns at once with no events
// processed, and even a zero limit tries it once.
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

// ---- the recording package ------------------------------------------------------------------

// One log of every call in order; a call named in `failing` throws.
struct CallLog {
    std::vector<std::string> calls;
    std::set<std::string> failing;
    std::mutex mutex;
    // Records the call first and throws afterwards, so a refused call still shows in the log at
    // its place in the order. The lock covers the append alone; `failing` is read outside it and
    // must therefore be filled before another thread can make calls.
    void add(const std::string& call) {
        {
            std::lock_guard lock(mutex);
            calls.push_back(call);
        }
        // The whole text has to match, arguments included: with "laser_off 0" in the set, laser 0
        // throws while "laser_off 1" goes through.
        if (failing.count(call)) throw std::runtime_error(call + " refused");
    }
    // Takes the snapshot under the lock. Tests that clear `calls` directly bypass the lock, so
    // they do so while no worker is logging.
    std::vector<std::string> copy() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// Keeps the pressures it is given, so a test can see the stored values through `pressures` as well
// as the call in the log. It holds the log by reference, like the other doubles, and must not be
// used after the log is gone.
struct RecFluid final : FluidPortsController {
    explicit RecFluid(CallLog& l) : log(l) {}
    CallLog& log;
    double house_psi = 15.0;
    std::vector<double> pressures = std::vector<double>(7, 1.0);
    void set_port_w_display_blocking(int port) override {
        log.add(fmt::format("set_port {}", port));
    }
    std::vector<double> pressureValues() override { return pressures; }
    void set_measurement_pressures(const std::vector<double>& p) override {
        // Logs the first pressure alone, with -1 for an empty vector, so p[0] is not read when
        // there is none. A change to one of the other six values does not show in the log; look at
        // `pressures` for that.
        log.add(fmt::format("set_measurement_pressures {}", p.empty() ? -1.0 : p[0]));
        pressures = p;
    }
    void close_all_manifold_valves() override { log.add("close_all_manifold_valves"); }
    void close_all_pinch_valves() override { log.add("close_all_pinch_valves"); }
    double test_house_pressure() override {
        log.add("test_house_pressure");
        return house_psi;
    }
};

// Reports the bias as on at all times, even after stop_bias(), and ignores new voltages without
// logging them. A test that depends on the bias changing state needs more than this double.
struct RecBias final : BiasController {
    explicit RecBias(CallLog& l) : log(l) {}
    CallLog& log;
    bool biasON() const override { return true; }
    void set_voltages(double, double) override {}
    double v_low() const override { return -0.4; }
    double v_high() const override { return 0.6; }
    void set_bias() override { log.add("set_bias"); }
    void stop_bias() override { log.add("stop_bias"); }
};

struct RecPressureSensors final : PressureSensorsController {
    explicit RecPressureSensors(CallLog& l) : log(l) {}
    CallLog& log;
    // Tests clear this to see a command hold back when sensing is off. The double itself does not
    // look at it, so its start, stop and snapshot calls are logged either way.
    bool enabled = true;
    bool pressure_sensing_enabled() const override { return enabled; }
    void start_measuring() override { log.add("p_sense.start"); }
    void stop_measuring() override { log.add("p_sense.stop"); }
    void plot_pressure_sensing_vectors() override { log.add("p_sense.plot"); }
    void reset_reference_pressure_snapshot() override { log.add("p_sense.reset_reference"); }
    void update_reference_pressure_snapshot() override { log.add("p_sense.update_reference"); }
};

struct RecMonitors final : PortConnectionMonitorController {
    explicit RecMonitors(CallLog& l) : log(l) {}
    CallLog& log;
    void start_port_connection_monitors(bool show, bool debounce) override {
        log.add(fmt::format("monitors.start show={} debounce={}", show, debounce));
    }
    // The flag is dropped here and in the pause call, so the log does not tell how the monitors
    // were asked to stop, whereas the start call records both of its arguments.
    void stop_port_connection_monitors(bool) override { log.add("monitors.stop"); }
    void pause_port_connection_monitors(bool) override { log.add("monitors.pause"); }
    void snapshot_port_connection_monitors() override { log.add("monitors.snapshot"); }
};

// Passes both checks until a test replaces `fluid` or `laser` with a refusal and its message. Each
// check is logged before it answers, so an empty log proves that the controller was not consulted
// at all.
struct RecLockout final : HwLockoutController {
    explicit RecLockout(CallLog& l) : log(l) {}
    CallLog& log;
    Check fluid{true, ""}, laser{true, ""};
    Check is_fluid_safe(const std::optional<std::string>&) override {
        log.add("is_fluid_safe");
        return fluid;
    }
    Check is_laser_safe() override {
        log.add("is_laser_safe");
        return laser;
    }
    void start_lockout_status_checker() override { log.add("lockout.start_checker"); }
    void disable_motor_power() override { log.add("lockout.disable_motor_power"); }
};

struct RecIllumination final : IlluminationController {
    RecIllumination(CallLog& l, int n) : log(l), lasers(n) {}
    CallLog& log;
    // The count the window is told about. The emergency stop test varies it to see whether laser 1
    // gets an off call.
    int lasers;
    int number_of_lasers() const override { return lasers; }
    void laser_off(int i) override { log.add(fmt::format("laser_off {}", i)); }
    void top_illumination_off() override { log.add("top_illumination_off"); }
    void back_illumination_off() override { log.add("back_illumination_off"); }
};

// ---- the fixture -----------------------------------------------------------------------------

class LumoGuiCommandsTest : public ::testing::Test {
  protected:
    // The environment variables have to be in place before RefFiles is reloaded, and the tree is
    // built only after that, so that files are created and copied under this test's temporary
    // root. The local calibration file is copied in as well, because starting the window loads a
    // mold table.
    void SetUp() override {
        root_env_ =
            std::make_unique<vantorel::testing::ScopedEnv>("VANTOREL_ROOT", root_.path().string());
        user_env_ = std::make_unique<vantorel::testing::ScopedEnv>("USER", "tester");
        RefFiles::reload_for_tests();
        fs::create_directories(RefFiles::REFS_DIR());
        {
            vantorel::console::Capture quiet;
            RefFiles::setup_tree();
            RefFiles::copy_ref_file_from_install(RefFiles::DVFiles().at("CartridgeCalLocal"));
        }
        // Installed before make() can run, so a box asked for while the window is being built is
        // answered and counted like the later ones.
        scoped_prompts_ = std::make_unique<vantorel::gui::ScopedPrompts>(prompts);
    }
    void TearDown() override {
        // The window is destroyed while the prompts, the environment and the back-end process are
        // still there, so its own shutdown can use them. The steps below then undo SetUp() roughly
        // in reverse.
        lumo.reset();
        // Objects released through deleteLater() are destroyed here. Otherwise they would wait for
        // a later event loop and could outlive the prompts and the temporary root of this test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Each process is killed and then waited for; without the wait it would stay behind as a
        // zombie until the test program ends.
        for (pid_t pid : child_pids) {
            int status = 0;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        // The environment is put back before RefFiles is loaded again, so the next user of
        // RefFiles does not keep paths from the temporary root.
        scoped_prompts_.reset();
        user_env_.reset();
        root_env_.reset();
        RefFiles::reload_for_tests();
    }

    // Builds a window with replaced services and returns a reference that holds until `lumo` is
    // reset or make() runs again. A second call would construct the new window before the old one
    // is destroyed, which is why the tests that loop over versions reset `lumo` at the end of each
    // pass. The switches follow the program name in the argument list.
    LumoGui& make(std::vector<std::string> switches = {"-f"}) {
        LumoGuiServices s;
        s.exec_args = {"acquire"};
        s.exec_args.insert(s.exec_args.end(), switches.begin(), switches.end());
        vantorel::SiteSettings site;
        site.set("update_page_url", std::string("https://127.0.0.1:9/"));
        // The trailing slash matters: the links checked further down are this text followed
        // directly by a path such as "support/".
        site.set("maker_web_site_url", std::string("https://maker.test/"));
        site.set("support_email", std::string("help@maker.test"));
        s.site_settings = site;
        vantorel::WinAuthServices auth;
        auth.verifier = std::make_shared<vantorel::testing::FakeCredentialVerifier>();
        auth.groups = std::make_shared<vantorel::testing::FakeGroupDirectory>();
        auth.make_dialog = dialogs.factory();
        s.auth = auth;
        // Starts a sleeping process in the role of the back end. It never reads its pipe, so
        // whatever the window sends stays there for peer_message() to pick up. The shell uses
        // exec, so the recorded pid is that of the sleep itself and TearDown() kills it directly.
        s.start_back_end =
            [this](int, int, int, const PipeEnd&, const PipeEnd& d,
                   std::optional<std::pair<int, int>>) -> std::optional<vantorel::ChildProcess> {
            std::string why;
            auto child =
                vantorel::spawn_with_pipe_end("/bin/sh", {"-c", "exec sleep 600"}, d, 3, &why);
            if (child) child_pids.push_back(child->pid());
            // The caller keeps ownership of `d`, so the test adopts a duplicate descriptor and can
            // still read after the caller closes its own.
            peer = PipeEnd::adopt(::dup(d.fd()));
            return child;
        };
        {
            vantorel::console::Capture quiet;
            lumo = std::make_unique<LumoGui>(std::move(s));
        }
        // Set once construction is over, so `tones` and `urls` hold what comes after the start; a
        // tone sounded during the start would not be in them.
        lumo->set_beeper([this](int hz, int ms) { tones.emplace_back(hz, ms); });
        lumo->set_url_opener([this](const std::string& url) { urls.push_back(url); });
        // The reminders window is application modal, which blocks input to the application's other
        // windows, so it is closed before a test starts clicking.
        if (QWidget* r = lumo->startup_reminders_window()) r->close();
        return *lumo;
    }

    // Puts the recording doubles in the package's place.
    void record_package(int lasers = 2) {
        auto& s = lumo->instrument_controller()->sub_controllers_for_tests();
        auto f = std::make_unique<RecFluid>(log);
        // Taken before the move, because the unique_ptr is null afterwards.
        fluid = f.get();
        s.fluid_ports_controller = std::move(f);
        s.bias_controller = std::make_unique<RecBias>(log);
        auto p = std::make_unique<RecPressureSensors>(log);
        psense = p.get();
        s.pressure_sensors_controller = std::move(p);
        s.port_connection_monitor_controller = std::make_unique<RecMonitors>(log);
        auto l = std::make_unique<RecLockout>(log);
        lockout = l.get();
        s.hw_lockout_controller = std::move(l);
        s.illumination_controller = std::make_unique<RecIllumination>(log, lasers);
    }

    // Takes one message from the window, waiting up to `ms` while events are pumped; messages
    // behind it stay queued for the next call. An empty result means that nothing arrived in time
    // or that no back end was started. The result of wait_until() can be ignored, since `got`
    // tells the same.
    std::optional<PipeEnd::Message> peer_message(int ms = 3000) {
        std::optional<PipeEnd::Message> got;
        wait_until(
            [&] {
                // Receiving only after a successful poll keeps the loop from blocking on an empty
                // pipe, which would also stop the time limit from working.
                if (peer && peer->poll()) got = peer->recv();
                return got.has_value();
            },
            ms);
        return got;
    }
    // Searches the whole widget tree under the view by object name and gives null when no button
    // has that name.
    QAbstractButton* button(const char* name) {
        return lumo->view()->findChild<QAbstractButton*>(name);
    }
    // The button's handler runs inside the click, including any question it asks, so the answer
    // must be given to `prompts` beforehand. A failed assertion here leaves this helper only; the
    // calling test carries on, with the failure recorded.
    void click(const char* name) {
        QAbstractButton* b = button(name);
        ASSERT_TRUE(b) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Searches from the newest box back and gives null when the title was never used. The pointer
    // refers to `last_asked_`, which the next call overwrites, so copy what you need before asking
    // for another box.
    const vantorel::testing::FakePrompts::Asked* last_box(const std::string& title) {
        last_asked_ = prompts.asked();
        for (auto it = last_asked_.rbegin(); it != last_asked_.rend(); ++it)
            if (it->title == title) return &*it;
        return nullptr;
    }

    vantorel::testing::TempDir root_{"lumo_cmds"};
    std::unique_ptr<vantorel::testing::ScopedEnv> root_env_, user_env_;
    vantorel::testing::SimulatedRig rig;
    vantorel::hw_wait::Recorder no_waits;
    vantorel::testing::FakePrompts prompts;
    std::unique_ptr<vantorel::gui::ScopedPrompts> scoped_prompts_;
    vantorel::testing::ScriptedDialogs dialogs;
    std::vector<pid_t> child_pids;
    std::optional<PipeEnd> peer;
    std::unique_ptr<LumoGui> lumo;
    std::vector<std::pair<int, int>> tones;
    std::vector<std::string> urls;
    // Declared after `lumo`, so it would be destroyed before it. That is harmless only because
    // TearDown() has already dropped the window, whose doubles refer to this log; the same goes
    // for `tones` and `urls`, which its callbacks fill.
    CallLog log;
    RecFluid* fluid = nullptr;
    RecPressureSensors* psense = nullptr;
    RecLockout* lockout = nullptr;
    std::vector<vantorel::testing::FakePrompts::Asked> last_asked_;
};

// ---- start-up
// ------------------------------------------------------------------------------------

TEST_F(LumoGuiCommandsTest, SimulatedStartPassesTheHouseTestWithoutABoxAndShowsTheReminders) {
    vantorel::console::Capture cap;
    LumoGui& w = make();
    ASSERT_TRUE(w.init_complete());
    EXPECT_EQ(prompts.count("Pressure Supply Test"), 0u);
    EXPECT_EQ(prompts.count("Cal File Error"), 0u);
}

TEST_F(LumoGuiCommandsTest, RemindersHaveThreePointsBelowVersionThreeAndTwoFromIt) {
    // Hardware version 1 is expected to show the air compressor point and version 3 to leave it
    // out.
    for (const auto& [hw, third] : {std::pair{"1", true}, std::pair{"3", false}}) {
        SCOPED_TRACE(hw);
        LumoGui& w = make({"-f", "--mock-hw", hw});
        ASSERT_TRUE(w.init_complete());
        // make() has closed the window that came with the start, so it is opened again here.
        w.show_startup_reminders_popup();
        QWidget* r = w.startup_reminders_window();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->windowTitle(), "Instrument Startup Reminders");
        const QString text = r->findChild<QLabel*>("startup_reminders_text")->text();
        EXPECT_TRUE(text.contains("2. Buffer bottles filled to 50-100 mL each."));
        // The leading line break and indent are part of the check: the third point must stand on a
        // line of its own, not merely occur in the text.
        EXPECT_EQ(text.contains("\n  3. Air compressor is on."), third);
        EXPECT_EQ(r->windowModality(), Qt::ApplicationModal);
        QTest::mouseClick(r->findChild<QAbstractButton*>("startup_reminders_ok"), Qt::LeftButton);
        // The window may take a turn of the event loop to go away after the click, so its pointer
        // is polled, not checked at once.
        EXPECT_TRUE(wait_until([&] { return !w.startup_reminders_window(); }));
        lumo.reset();
    }
}

// ---- safety ------------------------------------------------------------------------------------

TEST_F(LumoGuiCommandsTest, OverridesEnableTheMotorButtonsOnlyWhenBothAreConfirmed) {
    LumoGui& w = make();
    record_package();
    auto* motor = button(gui::names::motor_on_button);
    ASSERT_TRUE(motor);
    EXPECT_FALSE(motor->isEnabled());
    // Fluid on, confirmed: the laser override is off, so nothing is enabled.
    prompts.answer_box(BoxAnswer::ok);
    click(gui::names::fluid_safe_override_checkbutton);
    EXPECT_TRUE(w.flags().FluidSafeOverrideBool);
    EXPECT_FALSE(motor->isEnabled());
    const auto* box = last_box("Attention!");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->message,
              "Confirm fluid safety override:\nFluid may flow without cartridge loaded!");
    EXPECT_EQ(box->default_answer, BoxAnswer::cancel);
    EXPECT_EQ(box->icon, BoxIcon::warning);
    // Laser on, declined: the check button and the flag stay off.
    prompts.answer_box(BoxAnswer::cancel);
    click(gui::names::laser_safe_override_checkbutton);
    EXPECT_FALSE(w.flags().laser_safe_override_bool);
    // A mouse click toggles a check box by itself, so declining has to restore the widget as well
    // as keep the flag off. Checking the flag alone would miss a box that still looks ticked.
    EXPECT_FALSE(
        qobject_cast<QCheckBox*>(button(gui::names::laser_safe_override_checkbutton))->isChecked());
    EXPECT_FALSE(motor->isEnabled());
    // Laser on, confirmed, with fluid on: enabled.
    prompts.answer_box(BoxAnswer::ok);
    click(gui::names::laser_safe_override_checkbutton);
    EXPECT_TRUE(w.flags().laser_safe_override_bool);
    EXPECT_TRUE(motor->isEnabled());
    // Either off: disabled, without a question.
    const std::size_t asked = prompts.asked().size();
    click(gui::names::fluid_safe_override_checkbutton);
    EXPECT_FALSE(w.flags().FluidSafeOverrideBool);
    EXPECT_FALSE(motor->isEnabled());
    EXPECT_EQ(prompts.asked().size(), asked);
}

TEST_F(LumoGuiCommandsTest, RefusedSafetyTestsPostTheirBoxesAndOverridesSkipTheController) {
    LumoGui& w = make();
    record_package();
    lockout->fluid = {false, "No cartridge."};
    lockout->laser = {false, "Interface open."};
    // Both start as true, so the false values checked after the join can only have come from the
    // two calls on the worker.
    bool fluid_ok = true, laser_ok = true;
    std::thread worker([&] {
        fluid_ok = w.is_fluid_safe();
        laser_ok = w.is_laser_safe();
    });
    // Joining does not pump events, so the boxes are still pending afterwards. It also means that
    // the safety checks must return without waiting for the GUI thread, or this would hang.
    worker.join();
    EXPECT_FALSE(fluid_ok);
    EXPECT_FALSE(laser_ok);
    // Nothing shown from the worker: the boxes come with the pump.
    EXPECT_EQ(prompts.count("Cartridge Load Error"), 0u);
    // Waits for the box of the second check. The cartridge box was requested first, so once this
    // one has been shown the other is expected to be there already and is counted without a wait
    // of its own.
    EXPECT_TRUE(wait_until([&] { return prompts.count("Laser Lockout Error") == 1; }));
    EXPECT_EQ(prompts.count("Cartridge Load Error"), 1u);
    EXPECT_EQ(last_box("Laser Lockout Error")->message, "Interface open.");
    // A refused port sets nothing.
    w.set_port_button_callback(3);
    // With the fluid check still refusing, no worker is started for the port.
    EXPECT_FALSE(w.set_port_thread());
    w.flags().FluidSafeOverrideBool = true;
    w.flags().laser_safe_override_bool = true;
    // The controller still refuses at this point. Clearing the log lets the last check show that
    // the overrides give the answer without asking it.
    log.calls.clear();
    EXPECT_TRUE(w.is_fluid_safe());
    EXPECT_TRUE(w.is_laser_safe());
    EXPECT_TRUE(log.copy().empty());
}

// ---- the emergency stop -----------------------------------------------------------------------

TEST_F(LumoGuiCommandsTest, EmStopRunsItsStepsInOrderAndTurnsOffLaserOneOnlyWithTwoLasers) {
    for (int lasers : {1, 2}) {
        SCOPED_TRACE(lasers);
        vantorel::console::Capture cap;
        make();
        record_package(lasers);
        log.calls.clear();
        // `prompts` outlives the window of each pass, so the count carries over and the new
        // announcement is measured against it.
        const std::size_t popups = prompts.count("EM Stop!");
        lumo->em_stop_button_callback("EM Button");
        std::vector<std::string> expected = {"close_all_manifold_valves", "close_all_pinch_valves",
                                             "laser_off 0"};
        if (lasers == 2) expected.push_back("laser_off 1");
        for (const char* c :
             {"top_illumination_off", "close_all_manifold_valves", "close_all_pinch_valves",
              "stop_bias", "monitors.stop", "p_sense.stop"})
            expected.push_back(c);
        // Checked straight after the callback with no events pumped, so the shutdown steps have to
        // run inside the call. Only the announcement further down may come later.
        EXPECT_EQ(log.copy(), expected);
        EXPECT_TRUE(cap.contains("*** Initiating EM Stop sequence ***"));
        EXPECT_EQ(lumo->view()->status_frame()->status_message_entry->text().toStdString(),
                  "EM stop & end run...");
        // The end of the run announces the stop.
        EXPECT_TRUE(wait_until([&] { return prompts.count("EM Stop!") == popups + 1; }));
        EXPECT_EQ(prompts.count("EM Stop Error"), 0u);
        lumo.reset();
        // Cleared after the window is gone, so calls logged during its destruction do not carry
        // into the next pass.
        log.calls.clear();
    }
}

// One step fails early and one near the end, to show that neither stops the sequence: laser 1 is
// still switched off after laser 0 refuses, and sensing is still stopped after the monitors
// refuse.
TEST_F(LumoGuiCommandsTest, AFailingEmStopStepIsListedAndTheLaterStepsStillRun) {
    vantorel::console::Capture cap;
    make();
    record_package(2);
    log.failing = {"laser_off 0", "monitors.stop"};
    lumo->em_stop_button_callback("Leak detected");
    const auto calls = log.copy();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "laser_off 1"), calls.end());
    EXPECT_EQ(calls.back(), "p_sense.stop");
    EXPECT_TRUE(cap.contains("EM stop step failed: laser 0 off: laser_off 0 refused"));
    const auto* box = last_box("EM Stop Error");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->icon, BoxIcon::error);
    // The failures are gathered into a single box, one line each in step order. A line is the
    // step's label, a colon and the text of the exception, which CallLog::add() builds from the
    // call and " refused".
    EXPECT_EQ(box->message,
              "laser 0 off: laser_off 0 refused\nstop port monitors: monitors.stop refused");
    EXPECT_TRUE(wait_until([&] { return prompts.count("EM Stop!") == 1; }));
    EXPECT_NE(last_box("EM Stop!")->message.find("Stop reason: Leak detected."), std::string::npos);
}

// Uses no doubles: the result is read from the simulated digital outputs, so the path from the
// button down to the output bits is covered.
TEST_F(LumoGuiCommandsTest, EmStopClosesTheSimulatedValveOutputs) {
    LumoGui& w = make();
    auto& dio = w.instrument_controller()->dio_controller;
    ASSERT_TRUE(dio.initialized());
    const int hw = w.hardware_version();
    vantorel::util_manifold_valves::open_manifold_valve(dio, 3, hw);
    vantorel::util_pinch_valves::open_another_pinch(dio, 2, hw);
    const int pinch_bit = vantorel::util_pinch_valves::pinch_valve_bit(2);
    // Manifold valve 3 is read at bit 2, as the bits are counted from zero. Both valves are
    // confirmed open first, so the closed readings after the stop are a real change.
    ASSERT_EQ(dio.read_a_bit(2), 1);
    // The level that means open for a pinch valve depends on the hardware version, so it is looked
    // up and not assumed to be 1.
    ASSERT_EQ(dio.read_a_bit(pinch_bit),
              vantorel::util_pinch_valves::pinch_valve_level(hw, 2, true));
    {
        vantorel::console::Capture quiet;
        w.em_stop_button_callback();
    }
    EXPECT_EQ(dio.read_a_bit(2), 0);
    EXPECT_EQ(dio.read_a_bit(pinch_bit),
              vantorel::util_pinch_valves::pinch_valve_level(hw, 2, false));
    // No reason: nothing between "Stop reason: " and the full stop, no hint.
    EXPECT_TRUE(wait_until([&] { return prompts.count("EM Stop!") == 1; }));
    EXPECT_EQ(last_box("EM Stop!")->message, "EM Stop is complete.\nStop reason: .");
}

// ---- house pressure ----------------------------------------------------------------------------

TEST_F(LumoGuiCommandsTest, HouseTestPassesAtTenAndFailsJustBelowShownAsTen) {
    struct Case {
        double psi;
        bool pass;
        BoxIcon icon;
        const char* measured;
    };
    for (const Case& c :
         {Case{10.0, true, BoxIcon::info, "10.0"}, Case{9.97, false, BoxIcon::warning, "10.0"},
          Case{0.0, false, BoxIcon::warning, "0.0"}}) {
        SCOPED_TRACE(c.psi);
        // The first pass builds the window and the others reuse it; only the pressure reported by
        // the double changes between cases.
        if (!lumo) {
            make();
            record_package();
        }
        fluid->house_psi = c.psi;
        vantorel::console::Capture cap;
        EXPECT_EQ(lumo->check_house_pressure_button_callback(), c.pass);
        const auto* box = last_box("Pressure Supply Test");
        ASSERT_TRUE(box);
        EXPECT_EQ(box->icon, c.icon);
        std::string expected = fmt::format(
            "Target set pressure: 15.0 PSI\nMeasured pressure: {} PSI\nMinimum pressure "
            "requirement: 10.0 PSI\nPressure supply test:  {}",
            c.measured,
            c.pass ? "PASS" : "FAILED\nCheck external compressor & airline connections");
        EXPECT_EQ(box->message, expected);
        EXPECT_TRUE(cap.contains("***Pressure Supply Test:"));
        // The controls must be released again after a failed test as well as after a pass.
        EXPECT_FALSE(lumo->view()->lockout_active());
        // At start-up a pass goes to the console alone.
        const std::size_t boxes = prompts.asked().size();
        EXPECT_EQ(lumo->check_house_pressure_startup(), c.pass);
        // A pass adds no box here and a failure adds exactly one, whereas the button asks for a
        // box in both cases.
        EXPECT_EQ(prompts.asked().size(), boxes + (c.pass ? 0 : 1));
    }
}

// ---- ports, P1, pressure controller, stage ------------------------------------------------------

TEST_F(LumoGuiCommandsTest, P1WithAnAsteriskIsReadWithoutItAndSetsPortOneOnAWorker) {
    LumoGui& w = make();
    record_package();
    auto* list = w.view()->findChild<QComboBox*>(gui::names::p1_dropdown);
    ASSERT_TRUE(list);
    list->setCurrentText("5.0*");
    click(gui::names::set_p1_button);
    // The worker exists as soon as the click returns, since the handler starts it directly.
    ASSERT_TRUE(w.set_port_thread());
    EXPECT_EQ(w.set_port_thread()->name(), "set_port_button_callback");
    // The worker writes to the log and reads the controllers, so it has to finish before they are
    // inspected. The join pumps no events, so the worker must not depend on the GUI thread to
    // complete.
    w.set_port_thread()->join();
    // The new pressure is set before the safety check, and the reference is reset before the port
    // changes. "5.0*" appears as "5" because the double prints the number without trailing zeros.
    EXPECT_EQ(log.copy(), (std::vector<std::string>{"set_measurement_pressures 5", "is_fluid_safe",
                                                    "p_sense.reset_reference", "set_port 1"}));
    EXPECT_DOUBLE_EQ(fluid->pressures[0], 5.0);
    // Not a number: nothing at all.
    log.calls.clear();
    list->setCurrentText("high");
    click(gui::names::set_p1_button);
    EXPECT_TRUE(log.copy().empty());
}

TEST_F(LumoGuiCommandsTest, SetPointOutsideZeroToFifteenSendsNothingAndKeepsTheLabel) {
    LumoGui& w = make();
    auto* entry = w.view()->findChild<QLineEdit*>(gui::names::pressure_setpoint_entry);
    auto* label = w.view()->findChild<QLabel*>(gui::names::last_set_pressure_label);
    ASSERT_TRUE(entry && label);
    // "nan" reads as a number but compares false with both limits, so a check for below 0 or above
    // 15 alone would let it through; it has to be refused like the other two.
    for (const char* text : {"15.5", "-1", "nan"}) {
        SCOPED_TRACE(text);
        entry->setText(text);
        click(gui::names::set_pressure_setpoint_button);
        const auto* box = last_box("Error!");
        ASSERT_TRUE(box);
        EXPECT_EQ(box->message, "Pressure set point must be between 0.0 and 15.0 PSI.");
        EXPECT_EQ(label->text(), "");
    }
    const std::size_t boxes = prompts.asked().size();
    // Text that is no number at all is dropped without a box, unlike a number out of range.
    entry->setText("abc");
    click(gui::names::set_pressure_setpoint_button);
    EXPECT_EQ(prompts.asked().size(), boxes);
}

TEST_F(LumoGuiCommandsTest, SetPointReachesTheSimulatedPressureControllerAndItsLabel) {
    LumoGui& w = make();
    const auto& port = w.instrument_controller()->alicat_ser();
    ASSERT_TRUE(port);
    auto* entry = w.view()->findChild<QLineEdit*>(gui::names::pressure_setpoint_entry);
    auto* label = w.view()->findChild<QLabel*>(gui::names::last_set_pressure_label);
    entry->setText("7.25");
    click(gui::names::set_pressure_setpoint_button);
    // The label shows one decimal. 7.25 is exact in binary, a true tie, and rounds to the even
    // digit, giving 7.2 and not 7.3. The controller still receives the full value, as the
    // read-back shows.
    EXPECT_EQ(label->text(), "7.2");
    EXPECT_NEAR(vantorel::util_pressure_control::get_pressure_value(*port), 7.25, 0.01);
    click(gui::names::zero_set_pressure_button);
    EXPECT_EQ(label->text(), "0.0");
    EXPECT_NEAR(vantorel::util_pressure_control::get_pressure_value(*port), 0.0, 0.01);
}

TEST_F(LumoGuiCommandsTest, VersionOneStageCommandsNeverTouchTheBrake) {
    for (const auto& [hw, brake_moves] : {std::pair{"1", false}, std::pair{"2", true}}) {
        SCOPED_TRACE(hw);
        vantorel::console::Capture quiet;
        LumoGui& w = make({"-f", "--mock-hw", hw});
        ASSERT_TRUE(w.init_complete());
        auto& dio = w.instrument_controller()->dio_controller;
        // The brake bit in a state the commands would change.
        dio.set_a_bit(23, 1);
        // Drops the waits recorded during the start, so a wait of 0.1 found below belongs to the
        // motor command.
        no_waits.clear();
        w.turn_motor_controller_off_callback();
        // Bit 23 was set to 1 above. On version 2 switching the motor off brings it to 0, with a
        // wait of 0.1 recorded; on version 1 it stays at 1 and no such wait occurs.
        EXPECT_EQ(dio.read_a_bit(23) == 0, brake_moves);
        const auto waits = no_waits.waits();
        EXPECT_EQ(std::count(waits.begin(), waits.end(), 0.1) > 0, brake_moves);
        // The explicit brake commands act on both versions: releasing gives 1 and engaging gives
        // 0. It is the motor-off command that depends on the version.
        w.brake_disengage_button_callback();
        EXPECT_EQ(dio.read_a_bit(23), 1);
        w.brake_engage_button_callback();
        EXPECT_EQ(dio.read_a_bit(23), 0);
        lumo.reset();
    }
}

// ---- mode, prime, pipe --------------------------------------------------------------------------

TEST_F(LumoGuiCommandsTest, LeavingFluorescenceModeSwitchesOffOnlyAndTellsTheBackEnd) {
    LumoGui& w = make();
    record_package(2);
    ASSERT_TRUE(w.flags().acq_fluor_mode);
    // Empties the pipe of messages sent during the start, so that the next one read is the answer
    // to the mode change.
    while (peer && peer->poll())
        peer->recv();
    // Cancel changes nothing.
    prompts.answer_box(BoxAnswer::cancel);
    click(gui::names::fluor_mode_button);
    EXPECT_TRUE(w.flags().acq_fluor_mode);
    EXPECT_EQ(last_box("Confirm Mode Change")->message,
              "Are you sure you want to change to VUZU-Only mode?");
    log.calls.clear();
    prompts.answer_box(BoxAnswer::ok);
    click(gui::names::fluor_mode_button);
    EXPECT_FALSE(w.flags().acq_fluor_mode);
    // Both lasers and the back light are switched off, in that order, when fluorescence mode is
    // left.
    EXPECT_EQ(log.copy(),
              (std::vector<std::string>{"laser_off 0", "laser_off 1", "back_illumination_off"}));
    const auto m = peer_message();
    ASSERT_TRUE(m);
    // The mode travels as an integer after the command name: 0 on leaving fluorescence mode, 1 on
    // returning to it.
    EXPECT_EQ(*m, (PipeEnd::Message{"set_fluor_mode", 0}));
    // Back to fluorescence: nothing is turned on or off.
    log.calls.clear();
    prompts.answer_box(BoxAnswer::ok);
    click(gui::names::fluor_mode_button);
    EXPECT_TRUE(w.flags().acq_fluor_mode);
    EXPECT_TRUE(log.copy().empty());
    const auto m2 = peer_message();
    ASSERT_TRUE(m2);
    EXPECT_EQ(*m2, (PipeEnd::Message{"set_fluor_mode", 1}));
}

TEST_F(LumoGuiCommandsTest, UnknownMoldConfirmedPrewetsWithTheDefaultRow) {
    LumoGui& w = make();
    w.view()->sample_details_frame()->moldIDEntry->setText("NOPE-0000");
    // A well-formed date, so that the command gets past the date check and reaches the question
    // about the mold.
    w.view()->sample_details_frame()->cartridge_box_date_entry->setText("240101");
    vantorel::console::Capture cap;
    prompts.answer_box(BoxAnswer::cancel);
    click(gui::names::prewet_button);
    EXPECT_FALSE(cap.contains("cartridge_prewet_routine ("));
    const auto* box = last_box("Mold ID Error");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->message, "Mold ID not found in database.\nProceed anyway?");
    prompts.answer_box(BoxAnswer::ok);
    click(gui::names::prewet_button);
    // Going ahead with an unknown mold uses the table row named Default, not the text that was
    // typed.
    EXPECT_TRUE(cap.contains("cartridge_prewet_routine (mold Default): not available"));
    // A box date that is no whole number stops before the question.
    w.view()->sample_details_frame()->cartridge_box_date_entry->setText("soon");
    const std::size_t asked = prompts.count("Mold ID Error");
    click(gui::names::prewet_button);
    // The mold is still unknown, so an unchanged count shows that the date is examined before the
    // mold question is asked.
    EXPECT_EQ(prompts.count("Mold ID Error"), asked);
    EXPECT_EQ(prompts.count("Data Input Error"), 1u);
}

TEST_F(LumoGuiCommandsTest, ForwardingCommandsReachTheirRoutinesAndControllers) {
    vantorel::console::Capture cap;
    LumoGui& w = make();
    record_package();
    struct Case {
        const char* button;
        const char* line;
    };
    for (const Case& c :
         {Case{gui::names::instrument_prime_button, "instrument_prime_routine: "},
          Case{gui::names::un_clog_forward_button, "un_clog_forward_routine: "},
          Case{gui::names::zero_all_pressures_button, "zero_all_pressures_routine: "},
          Case{gui::names::pressure_test_button, "pressure_test_routine: "}}) {
        click(c.button);
        EXPECT_TRUE(cap.contains(c.line)) << c.button;
    }
    log.calls.clear();
    click(gui::names::p_sense_stop_button);
    click(gui::names::stop_bias_button);
    click(gui::names::p_sig_start_button);
    // With sensing off, the last click must add nothing to the log. The four expected entries come
    // from the three clicks before it, as stopping the sensors also plots what they measured.
    psense->enabled = false;
    click(gui::names::update_reference_snapshot_button);
    EXPECT_EQ(log.copy(), (std::vector<std::string>{"p_sense.stop", "p_sense.plot", "stop_bias",
                                                    "monitors.start show=true debounce=false"}));
    (void)w;
}

// ---- alarms ----------------------------------------------------------------------------------

TEST_F(LumoGuiCommandsTest, AlarmTextsAndTheirFollowUps) {
    vantorel::console::Capture cap;
    LumoGui& w = make();
    record_package();
    // Interrupted prime: the hint unless the operator cancelled.
    w.prime_interrupted_popup_callback("pressure low");
    EXPECT_NE(last_box("Priming canceled, End Run complete.")
                  ->message.find("Reason: pressure low.\n   1) Try priming again"),
              std::string::npos);
    // A cancellation by the operator needs no advice, so the same popup leaves out the numbered
    // hints.
    w.prime_interrupted_popup_callback("user cancelled");
    EXPECT_EQ(last_box("Priming canceled, End Run complete.")->message.find("1) Try"),
              std::string::npos);
    // The EM hint twice for a leak found by the button.
    w.em_stop_popup_callback("Leak at EM Button");
    const std::string em = last_box("EM Stop!")->message;
    // First and last occurrence differ only if the hint appears at least twice. A missing hint
    // would give npos from both searches and fail too, so presence needs no check of its own.
    EXPECT_NE(em.find("1) Check for fluid on cartridge"),
              em.rfind("1) Check for fluid on cartridge"));
    // Bubble, singular and plural; Cancel turns the monitors on.
    tones.clear();
    log.calls.clear();
    prompts.answer_box(BoxAnswer::cancel);
    w.fill_monitor_1_or_3_dropped_callback({1}, true, false);
    // Compares the opening sentence, which is 36 characters for one monitor; the plural form below
    // takes 43.
    EXPECT_EQ(last_box("Bubble Warning!")->message.substr(0, 36),
              "Fill monitor 1 fell below threshold.");
    EXPECT_EQ(tones,
              (std::vector<std::pair<int, int>>{{2000, 100}, {500, 100}, {2000, 100}, {500, 100}}));
    // The snapshot is taken before the operator answers and the monitors come back on after
    // Cancel. With OK the bubble-clearing routine is called instead, and it carries the monitor
    // list and both restore flags.
    EXPECT_EQ(log.copy(), (std::vector<std::string>{"monitors.snapshot",
                                                    "monitors.start show=true debounce=false"}));
    prompts.answer_box(BoxAnswer::ok);
    w.fill_monitor_1_or_3_dropped_callback({1, 3}, true, false);
    EXPECT_EQ(last_box("Bubble Warning!")->message.substr(0, 43),
              "Fill monitors 1 and 3 fell below threshold.");
    EXPECT_TRUE(
        cap.contains("clear_air_bubble_routine (popups false, "
                     "{\"dropped_monitor_numbers_list\":[1,3],\"restore_bias\":true,\"restore_"
                     "continuous\":false})"));
    // Blockage: monitors on before the box, no beep.
    tones.clear();
    log.calls.clear();
    w.fill_monitor_2_or_4_dropped_callback({2});
    EXPECT_TRUE(tones.empty());
    EXPECT_EQ(log.copy(), (std::vector<std::string>{"monitors.start show=true debounce=false"}));
    EXPECT_EQ(last_box("Blockage Warning!")->icon, BoxIcon::warning);
    // Air leak at port 1: End Run only, no bottles; Cancel renews the reference.
    log.calls.clear();
    prompts.answer_box(BoxAnswer::cancel);
    // Port 1 is among the ports, so the bottle passed in must not be named in the message. The
    // second leak below has no port 1 and lists its bottles.
    w.air_leak_detected_callback({1, 2}, {"Waste 1"}, "air");
    const std::string leak = last_box("Air leak detected!")->message;
    EXPECT_EQ(leak.find("Waste 1"), std::string::npos);
    EXPECT_NE(leak.find("submit a report request at:\nhttps://maker.test/support/"),
              std::string::npos);
    EXPECT_EQ(log.copy(), (std::vector<std::string>{"p_sense.update_reference"}));
    // Elsewhere: bottles listed; OK resets the measurement pressures.
    prompts.answer_box(BoxAnswer::ok);
    w.air_leak_detected_callback({2, 3}, {"Waste 1", "Buffer 1"}, "air");
    EXPECT_NE(last_box("Air leak detected!")
                  ->message.find(
                      "ports [2, 3].\nCheck bottle caps and threaded inserts are tight at\nthese "
                      "instrument locations:\n  - Waste 1\n  - Buffer 1\n\nClick OK"),
              std::string::npos);
    EXPECT_TRUE(cap.contains("set_measurement_pressures_routine: not available"));
    // Instrument prime: a port the bottle table lacks is named by its number.
    prompts.answer_box(BoxAnswer::cancel);
    // Port 2 is expected under its bottle name, while port 4 has no entry and falls back to its
    // number.
    w.instrument_prime_air_leak_detected_callback({2, 4});
    EXPECT_NE(last_box("Air leak detected!")
                  ->message.find("\n  - Waste 1 Bottle (2nd from front)\n  - port 4\n"),
              std::string::npos);
    // Pressure drift: no warning icon, err_msg not shown.
    prompts.answer_box(BoxAnswer::cancel);
    w.reset_pressures_required_callback({5}, {"Analyte Waste"}, "secret detail");
    const auto* drift = last_box("Air pressure drift!");
    EXPECT_EQ(drift->icon, BoxIcon::question);
    // The detail passed in is for internal use and must not reach the operator's message.
    EXPECT_EQ(drift->message.find("secret detail"), std::string::npos);
}

// ---- information, links, outside programs -----------------------------------------------------

TEST_F(LumoGuiCommandsTest, InstrumentInfoOfAnRQ2AndTheLinksUseTheSiteAddress) {
    LumoGui& w = make({"-f", "--mock-hw", "5"});
    ASSERT_TRUE(w.init_complete());
    click(gui::names::instrument_info_button);
    const auto* box = last_box("Instrument Info");
    ASSERT_TRUE(box);
    // Only the first line is compared, up to the line break; the version lines are looked for
    // separately below.
    EXPECT_EQ(box->message.substr(0, box->message.find('\n')), "Model: Vantorel rQ2(TM)");
    EXPECT_NE(box->message.find("\nHardware Version: 5\n"), std::string::npos);
    EXPECT_NE(box->message.find("\nCalibration file version: " + w.moldCalTable()->version + "\n"),
              std::string::npos);
    // The three links go to the recording opener from make(), so no browser is started and their
    // order can be compared.
    click(gui::names::ui_essentials_button);
    click(gui::names::contact_support_button);
    w.support_wizard_link_button_callback();
    EXPECT_EQ(urls, (std::vector<std::string>{
                        "https://maker.test/pdf/ui_essentials_guide_3_5_0.pdf",
                        "https://maker.test/support/", "https://maker.test/support-wizard"}));
}

TEST_F(LumoGuiCommandsTest, BoardTimeOutRecoveryCancelMissingToolAndNoElevatedStart) {
    vantorel::console::Capture cap;
    LumoGui& w = make();
    // Declining the recovery ends it there: the result is false and the question stays the last
    // box asked.
    prompts.answer_box(BoxAnswer::cancel);
    EXPECT_FALSE(w.mc_board_enumeration_timout_callback("USB-2527"));
    EXPECT_EQ(prompts.asked().back().title, "Hardware Initialization Timeout");
    EXPECT_EQ(prompts.asked().back().message.substr(0, 33), "USB-2527 initialization timed out");
    // The tool present: it cannot be started elevated here, so it did not run.
    const std::string tool = RefFiles::AcqFiles().at("hid_reg_updater");
    // Whether the tool exists depends on the machine, so both outcomes are covered. The result is
    // false either way, and only the texts differ.
    const bool present = fs::exists(tool);
    prompts.answer_box(BoxAnswer::ok);
    EXPECT_FALSE(w.mc_board_enumeration_timout_callback("USB-2527"));
    if (present) {
        // An elevated start that does not succeed is reported in the same words as a cancelled
        // one.
        EXPECT_TRUE(cap.contains("HIDRegUpdater user clicked CANCEL"));
        EXPECT_NE(prompts.asked().back().message.find("https://maker.test/support/"),
                  std::string::npos);
    } else {
        EXPECT_EQ(prompts.asked().back().title, "Resource Unavailable");
        EXPECT_NE(prompts.asked().back().message.find("\nContact Vantorel: help@maker.test"),
                  std::string::npos);
    }
}

TEST_F(LumoGuiCommandsTest, ZStackViewerThatCannotStartGivesNothing) {
    LumoGui& w = make();
    vantorel::console::Capture cap;
    const std::string program = RefFiles::AcqFiles().at("z_stack_viewer_background");
    // This covers a missing program only; with one installed the start could succeed, so the test
    // steps aside.
    if (fs::exists(program)) GTEST_SKIP() << "a z-stack viewer is installed";
    EXPECT_FALSE(w.start_z_stack_viewer());
    EXPECT_TRUE(cap.contains("Acquire Trying to run: " + program));
    EXPECT_TRUE(cap.contains("Couldn't start z stack viewer"));
}

TEST_F(LumoGuiCommandsTest, BeepsAsTheirTones) {
    LumoGui& w = make();
    w.beep_success();
    w.beep_routine_warning();
    w.beep_end_of_acquisition();
    // The three signals are compared as one joined list, in call order. The 0 Hz entry also passes
    // through the beeper, so a function given to set_beeper() has to accept a frequency of zero.
    EXPECT_EQ(
        tones,
        (std::vector<std::pair<int, int>>{
            {500, 150}, {0, 100}, {500, 150}, {2000, 100}, {2000, 100}, {2000, 100}, {1000, 150}}));
}

// ---- the hardware configuration and the mold table -------------------------------------------

TEST_F(LumoGuiCommandsTest, ConfigurationMergeKeepsOneDatedBackupPerSaveUnlessOverwriting) {
    LumoGui& w = make();
    const fs::path file = w.instrument_controller()->hw_config_filename();
    // Counts the files beside the configuration whose names begin with its stem, leaving out the
    // configuration itself. The tests compare against a count taken first, since a backup may
    // already be there.
    auto backups = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(file.parent_path()))
            if (e.path() != file && e.path().filename().string().find(file.stem().string()) == 0)
                ++n;
        return n;
    };
    const int before = backups();
    w.update_hw_config_dict_and_file({{"TEST_KEY", 1}});
    EXPECT_EQ(backups(), before + 1);
    // Backups are named to the second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    w.update_hw_config_dict_and_file({{"TEST_KEY", 2}, {"OTHER", "x"}});
    EXPECT_EQ(backups(), before + 2);
    EXPECT_EQ(w.instrument_controller()->hw_config_dict()["TEST_KEY"], 2);
    w.update_hw_config_dict_and_file({{"TEST_KEY", 3}}, /*overwrite=*/true);
    EXPECT_EQ(backups(), before + 2);
    const std::string saved = vantorel::testing::read_text_file(file);
    // This key came with the second save and not the third, so finding it shows that an update
    // merges into the stored configuration and does not replace it.
    EXPECT_NE(saved.find("\"OTHER\""), std::string::npos);
    EXPECT_EQ(prompts.count("Error!"), 0u);
    // A save that fails: the "Error!" box, the merge kept in memory.
    fs::remove(file);
    // A directory with something in it now has the file's name, so the configuration can be
    // neither written there nor moved into place over it.
    fs::create_directories(file / "blocked");
    w.update_hw_config_dict_and_file({{"TEST_KEY", 4}}, /*overwrite=*/true);
    EXPECT_EQ(prompts.count("Error!"), 1u);
    EXPECT_EQ(w.instrument_controller()->hw_config_dict()["TEST_KEY"], 4);
}

TEST_F(LumoGuiCommandsTest, AFailedMoldTableLoadKeepsTheTableInUse) {
    LumoGui& w = make();
    const auto good = w.moldCalTable();
    // Makes sure that there is a usable table to begin with; otherwise keeping the old one would
    // prove nothing.
    ASSERT_TRUE(good && good->table_load_successful);
    // Spoils the copy under this test's temporary root, which SetUp() put there, not the installed
    // file.
    vantorel::testing::write_text_file(RefFiles::DVFiles().at("CartridgeCalLocal"), "not a table");
    w.load_mold_cal_table_from_file();
    EXPECT_EQ(prompts.count("Cal File Error"), 1u);
    EXPECT_EQ(w.moldCalTable(), good);
}

// ---- popup controllers -------------------------------------------------------------------------

TEST_F(LumoGuiCommandsTest, OpticalApplySavesEachValidFormWithOneBackupAndNothingLeavesTheFile) {
    LumoGui& w = make();
    const fs::path file = w.instrument_controller()->hw_config_filename();
    auto backups = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(file.parent_path()))
            if (e.path() != file && e.path().filename().string().find(file.stem().string()) == 0)
                ++n;
        return n;
    };
    const int before = backups();
    // The full text is kept, so a rejected form can be shown to leave the file unchanged to the
    // character.
    const std::string original = vantorel::testing::read_text_file(file);
    derazid::PopupController* c = w.optical_config_popup_controller();
    ASSERT_TRUE(c);
    // A form that gives nothing: the popup closes, the file stays.
    click(gui::names::optical_config_button);
    ASSERT_TRUE(c->popup());
    EXPECT_EQ(c->popup()->windowTitle(), "Update Optical Configuration");
    auto* center = c->popup()->findChild<QLineEdit*>("FL1_center");
    ASSERT_TRUE(center);
    // A centre must be a number. The rejected form still closes the popup, with one box and no
    // backup.
    center->setText("green");
    QTest::mouseClick(c->popup()->findChild<QAbstractButton*>("optical_apply_button"),
                      Qt::LeftButton);
    EXPECT_FALSE(c->popup());
    EXPECT_EQ(prompts.count("Invalid Entry"), 1u);
    EXPECT_EQ(vantorel::testing::read_text_file(file), original);
    EXPECT_EQ(backups(), before);
    // A valid one: merged, saved, one backup.
    w.update_opt_config_button_callback();
    // The popup is opened anew, so its fields are looked up again; the pointer from the first one
    // must not be reused.
    c->popup()->findChild<QLineEdit*>("FL1_center")->setText("530");
    QTest::mouseClick(c->popup()->findChild<QAbstractButton*>("optical_apply_button"),
                      Qt::LeftButton);
    EXPECT_FALSE(c->popup());
    EXPECT_EQ(backups(), before + 1);
    // The typed text is stored as the number 530 in the nested channel entry, not as a string.
    EXPECT_EQ(w.instrument_controller()->hw_config_dict()["FLX_CHANNEL_DEFS"]["FL1"]["center"],
              530);
}

TEST_F(LumoGuiCommandsTest, PressureControllerSettingsOpenEvenWhenNothingCanBeRead) {
    vantorel::console::Capture cap;
    LumoGui& w = make();
    derazid::PopupController* c = w.alicat_settings_popup_controller();
    ASSERT_TRUE(c);
    click(gui::names::alicat_settings_button);
    ASSERT_TRUE(c->popup());
    EXPECT_EQ(c->popup()->windowTitle(), "Adjust Alicat Settings");
    // The simulated controller answers no register reads.
    EXPECT_TRUE(cap.contains("Pressure controller settings could not be read"));
    QTest::mouseClick(c->popup()->findChild<QAbstractButton*>("alicat_close_button"),
                      Qt::LeftButton);
    EXPECT_FALSE(c->popup());
}

TEST_F(LumoGuiCommandsTest, PrimingWarningTakesTheGivenKeysAndClosesByDefault) {
    LumoGui& w = make();
    derazid::PopupController* c = w.priming_issue_popup_controller();
    ASSERT_TRUE(c);
    int continued = 0;
    // The popup takes its text, labels and actions from these keys. No action is given for priming
    // by hand or for cancelling, which the checks below rely on.
    c->open_popup({{"msg_str", std::string("Check the waste bottle.")},
                   {"continue_callback", std::function<void()>([&] { ++continued; })},
                   {"continue_label", std::string("Retry")},
                   {"title", std::string("Priming Issue")}});
    ASSERT_TRUE(c->popup());
    EXPECT_EQ(c->popup()->windowTitle(), "Priming Issue");
    EXPECT_EQ(c->popup()->findChild<QLabel*>("priming_issue_message")->text(),
              "Check the waste bottle.");
    auto* retry = c->popup()->findChild<QAbstractButton*>("priming_continue_button");
    EXPECT_EQ(retry->text(), "Retry");
    // With no callback for it, the manual priming button is not created at all.
    EXPECT_FALSE(c->popup()->findChild<QAbstractButton*>("priming_manual_prime_button"));
    QTest::mouseClick(retry, Qt::LeftButton);
    EXPECT_EQ(continued, 1);
    // The popup is still open here: continuing ran its callback once without closing it. Cancel
    // was given no callback and simply closes the popup.
    QTest::mouseClick(c->popup()->findChild<QAbstractButton*>("priming_cancel_button"),
                      Qt::LeftButton);
    EXPECT_FALSE(c->popup());
}

}  // namespace
}  // namespace acquire::shell
