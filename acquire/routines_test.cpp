/*
 * Runs the prime and the end of the run from start to finish on a simulated instrument with a real
 * database file, and tests the hand-over to the GUI thread by itself. The test thread plays the
 * GUI thread: routines queue their database steps on the fake host and block until pumping runs
 * them, so tests wait with pump_until rather than by sleeping. Outcomes are read from the database
 * file through a separate connection and from the events, statuses and saves the host recorded.
 */
#include "acquire/routines.h"

#include "acquire/acquisition_controller.h"
#include "acquire/instrument_controller.h"
#include "tests/support/fake_lumo_host.h"
#include "tests/support/simulated_rig.h"
#include "tests/support/test_support.h"
#include "vantorel/controller/vt_db_controller.h"
#include "vantorel/util/console.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <chrono>

namespace acquire {
namespace {

using namespace std::chrono_literals;
using vantorel::testing::FakeLumoHost;
using vantorel::testing::SimulatedRig;
using vantorel::testing::TempDir;

// An empty completed_at stands for NULL in the table, which is how a routine still running
// appears.
struct RoutineRow {
    std::int64_t id;
    std::string type;
    std::optional<std::string> completed_at;
};

// The routine rows as another program reads them from the file.
std::vector<RoutineRow> routine_rows(const std::string& db_path) {
    // A new connection per call, opened read-only by SQLiteCpp's default, so the tests see
    // committed rows and not the controller's unfinished work.
    SQLite::Database db(db_path);
    SQLite::Statement st(db, "SELECT id, type, completed_at FROM routines ORDER BY id");
    std::vector<RoutineRow> rows;
    while (st.executeStep()) {
        RoutineRow r{st.getColumn(0).getInt64(), st.getColumn(1).getString(), std::nullopt};
        if (!st.getColumn(2).isNull()) r.completed_at = st.getColumn(2).getString();
        rows.push_back(r);
    }
    return rows;
}

// The package on the simulated instrument with a real database; electrical
// acquisitions of 0.2 s and a quick prime.
struct RunRig {
    // The order counts: the database is in place before init_routines, which completes fills left
    // running, and the step time is set after it, on the routine it has made. Three steps of 0.05
    // s make a prime of about 0.15 s.
    RunRig() {
        vantorel::console::Capture quiet;
        host.use_database(dir.path());
        ic.initiate_instrument_connections_and_configure_boards(false, {"acquire", "-f"});
        ic.load_hw_config_file(true, false);
        ic.init_sw_tools();
        ic.init_hardware_controllers(std::nullopt, false);
        ic.check_hardware_initialization(false);
        ic.init_routines(acq);
        ic.configure_mock_instrument(10, 1);
        ic.cartridge_prime_routine().set_step_seconds(0.05);
        host.flags().acq_fluor_mode = false;
        host.set_acq_time("0.2");
        host.set_path(dir.path().string() + "/");
        acq.set_poll_interval(5ms);
    }
    // The acquisition is stopped and waited for before the routines end, all while the host and
    // both controllers still exist, since the threads use them.
    ~RunRig() {
        acq.stop_acquisition(true);
        acq.wait_for_acquisition(10s);
        ic.end_routines();
    }
    std::string db_path() const { return (dir.path() / "db.sqlite3").string(); }
    // Pumps until the prime, the end run and the acquisition are all idle; false if that takes
    // longer than `t`. Pumping is needed here, as the end run waits for its database step to be
    // run from the queue.
    bool settle(std::chrono::milliseconds t = 20s) {
        return host.pump_until(
            [this] {
                return !ic.cartridge_prime_routine().is_running() &&
                       !ic.end_run_routine().is_running() && !acq.acquisition_running();
            },
            t);
    }

    // Destroyed in reverse order: the acquisition controller goes before the instrument controller
    // and the host it refers to, and the directory outlives them all.
    SimulatedRig rig;
    TempDir dir{"vt_run"};
    FakeLumoHost host;
    InstrumentController ic{host, true};
    AcquisitionController acq{host, ic, "1.2.3"};
};

// Sets both voltages and a list of pressures, so the prime takes its optional branches; -0.4 and
// 0.6 come back in the bias event the first test looks for.
vantorel::SiMold mold_042F() {
    vantorel::SiMold m;
    m.MoldID = "042F";
    m.v_low = -0.4;
    m.v_high = 0.6;
    m.measurementPressures = {0.0, 1.5, 0.0, 0.0, 0.0, 1.5, 0.0};
    return m;
}

TEST(FillRoutine, PrimeRecordsARunningFillThenEndRunCompletesIt) {
    RunRig r;
    // Turned off first, so that finding the bias on later proves that the prime did it.
    r.ic.bias().stop_bias();
    r.ic.cartridge_prime_routine().start(mold_042F());
    // The prime ends in continuous acquisition; let two acquisitions be saved.
    ASSERT_TRUE(r.host.pump_until([&] { return r.host.saves().size() >= 2; }, 20s));

    auto rows = routine_rows(r.db_path());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].type, "fill");
    EXPECT_FALSE(rows[0].completed_at);
    // The id in memory must be that of the row, because the end of the run completes the fill
    // through it.
    EXPECT_EQ(r.ic.current_fill_routine_id, rows[0].id);
    EXPECT_TRUE(r.acq.acquisition_running());
    EXPECT_TRUE(r.ic.bias().biasON());
    EXPECT_TRUE(r.host.has_event("fill_bias_entries_from_moldID -0.4 0.6"));
    // Collects only the lines shown under the priming title, which leaves out "Prime complete.".
    // Four must remain: the recording of the run, then the three timed steps in order.
    std::vector<std::string> steps;
    for (const auto& s : r.host.statuses())
        if (s.text == "Priming cartridge...") steps.push_back(s.sub_text);
    EXPECT_EQ(steps, (std::vector<std::string>{"Recording the run", "Filling cartridge",
                                               "Wetting the sensing constriction",
                                               "Setting measurement pressures"}));

    r.ic.end_run_routine().start();
    ASSERT_TRUE(r.settle());
    rows = routine_rows(r.db_path());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].type, "fill");
    EXPECT_TRUE(rows[0].completed_at);
    EXPECT_EQ(rows[1].type, "end_run");
    EXPECT_FALSE(r.ic.current_fill_routine_id);
    EXPECT_FALSE(r.acq.acquisition_running());
    EXPECT_FALSE(r.ic.bias().biasON());
    EXPECT_EQ(r.host.statuses().back().text, "Run ended.");
    // The fill was not interrupted, so no box.
    EXPECT_FALSE(r.host.has_event("prime_interrupted_popup_callback"));
    // The acquisition ended inside the run: nothing is saved after the fill completed.
    const auto saved = r.host.saves().size();
    // The condition is never true, so this simply pumps for 300 ms. That is longer than one 0.2 s
    // acquisition, so one still going would show up as another save.
    r.host.pump_until([] { return false; }, 300ms);
    EXPECT_EQ(r.host.saves().size(), saved);
}

TEST(FillRoutine, CancelDuringThePrimeEndsTheRunWithoutAcquiring) {
    RunRig r;
    // Steps of five seconds replace the rig's short ones, so the cancellation falls within the
    // first step, "filling the cartridge".
    r.ic.cartridge_prime_routine().set_step_seconds(5.0);
    r.ic.cartridge_prime_routine().start(mold_042F());
    ASSERT_TRUE(r.host.pump_until([&] { return r.ic.current_fill_routine_id.has_value(); }, 5s));
    r.host.flags().afanda_cancelled_bool = true;  // the package's cancel control
    // The test starts no end run itself, yet expects its row and the box below, so autoCancel has
    // to bring it about.
    r.ic.autoCancel();
    ASSERT_TRUE(r.settle());

    EXPECT_TRUE(r.host.saves().empty());
    // The prime was interrupted, but the end run cleared the mark when it queued the box. The
    // status message isn't cleared with it, so the check for "filling" still finds its text.
    EXPECT_TRUE(r.ic.cartridge_prime_routine().was_interrupted() == false);  // reported
    EXPECT_TRUE(r.host.has_event("prime_interrupted_popup_callback Cancelled by user"));
    EXPECT_NE(r.ic.cartridge_prime_routine().interrupt_status_message().find("filling"),
              std::string::npos);
    const auto rows = routine_rows(r.db_path());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].completed_at);
    EXPECT_EQ(rows[1].type, "end_run");
}

TEST(FillRoutine, EmStopEndRunAnnouncesItselfAndCompletesAFillOfAnotherStart) {
    RunRig r;
    // A fill left running today, e.g. by an earlier start of the program.
    const auto fill = r.host.db_controller().add_routine("fill");
    EndRunRoutine::Options o;
    // With show_popup off, the box expected below can only come from em_stop.
    o.show_popup = false;
    o.override_fluid_safe_check = true;
    o.em_stop = true;
    o.cancel_reason_str = "Leak detected";
    // Nothing was primed in this rig, so the controller holds no fill id and the end run has to
    // find the open fill in the database.
    r.ic.end_run_routine().start(o);
    ASSERT_TRUE(r.settle());
    EXPECT_TRUE(r.host.has_event("em_stop_popup_callback Leak detected"));
    const auto rows = routine_rows(r.db_path());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, fill);
    EXPECT_TRUE(rows[0].completed_at);
    EXPECT_EQ(rows[1].type, "end_run");
}

TEST(FillRoutine, AStartCompletesAFillAnEarlierStartLeftRunning) {
    RunRig r;
    // One fill is completed and one left open, so the test can tell completing the open one from
    // rewriting both. The rows are read in between to keep the first one's completion time for
    // comparison.
    const auto ended = r.host.db_controller().add_routine("fill");
    r.host.db_controller().update_routine_complete(ended);
    const auto before = routine_rows(r.db_path());
    const auto left = r.host.db_controller().add_routine("fill");
    // The routines as the next start of the program sets them up.
    {
        vantorel::console::Capture quiet;
        r.ic.init_routines(r.acq);
    }
    const auto rows = routine_rows(r.db_path());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].completed_at, before[0].completed_at) << "an ended fill is left as it is";
    EXPECT_EQ(rows[1].id, left);
    EXPECT_TRUE(rows[1].completed_at);
    // Nothing running: a further start changes nothing.
    r.ic.init_routines(r.acq);
    EXPECT_EQ(routine_rows(r.db_path())[1].completed_at, rows[1].completed_at);
}

// Nobody pumps the host during the 50 ms, so the step is still queued when the caller gives up.
// The later pump does take up the queued task, but it finds the step abandoned and returns before
// calling it, so `ran` stays false.
TEST(FillRoutine, AGuiStepThatNeverRunsIsGivenUp) {
    FakeLumoHost host;
    vantorel::console::Capture cap;
    bool ran = false;
    EXPECT_FALSE(run_on_gui_thread(
        host, [&] { ran = true; }, 50ms));
    host.pump();  // too late: the step was abandoned
    EXPECT_FALSE(ran);
    EXPECT_TRUE(cap.contains("did not run in time"));
}

}  // namespace
}  // namespace acquire
