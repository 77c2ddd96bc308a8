/*
 * Tests the acquisition controller from start to saved record on a simulated instrument, with a
 * fake host that logs saves, events and status lines. Package brings up the whole set in the order
 * the controllers need and stops a running acquisition before it is torn down. The tests start an
 * acquisition, pump the host's queue until the thread has ended, and then look at what the host
 * received. They cover both modes, an interrupt during a scan, a continuous run, an invalid time
 * and flagging a file that a reader holds open.
 */
#include "acquire/acquisition_controller.h"

#include "acquire/instrument_controller.h"
#include "daq_wrapper/recorded_data.h"
#include "tests/support/fake_lumo_host.h"
#include "tests/support/simulated_rig.h"
#include "tests/support/test_support.h"
#include "vantorel/util/console.h"
#include "vantorel/util/h5.h"
#include "vantorel/util_file_io_raw.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace acquire {
namespace {

namespace fs = std::filesystem;
namespace keys = vantorel::keys;
using namespace std::chrono_literals;
using vantorel::testing::FakeLumoHost;
using vantorel::testing::SimulatedRig;
using vantorel::testing::TempDir;
using Clock = std::chrono::steady_clock;

// Every key the raw save reads, and the two the back end needs.
const std::vector<std::string_view> kSavedKeys = {keys::moldID,
                                                  keys::user_marked_good_data,
                                                  keys::sampleDescription,
                                                  keys::filename,
                                                  keys::autott,
                                                  keys::i_high,
                                                  keys::i_low,
                                                  keys::noisemeasure,
                                                  keys::v_sense,
                                                  keys::heldP,
                                                  keys::n_samp,
                                                  keys::opampgain,
                                                  keys::samprate,
                                                  keys::acqtime,
                                                  keys::v_high,
                                                  keys::v_low,
                                                  keys::software_version,
                                                  keys::samples,
                                                  keys::autostatsgen_complete};
// What statistics generation reads besides.
const std::vector<std::string_view> kStatsKeys = {keys::hardware_version, keys::instrument_number,
                                                  keys::fluor_config,     keys::cartridge_box_date,
                                                  keys::timestamp_raw,    keys::date,
                                                  keys::apd_gains,        keys::setPs,
                                                  keys::fl1_name,         keys::fl2_name,
                                                  keys::fl3_name,         keys::fl1_center,
                                                  keys::fl2_center,       keys::fl3_center};

// The package on the simulated instrument, started as the shell does.
struct Package {
    // The steps build on one another: boards are connected before the configuration is loaded,
    // controllers are set up before they are checked, and the routines come last because they take
    // the acquisition controller. The capture keeps the start-up output off the test's console.
    explicit Package(std::vector<std::string> args = {"acquire", "-f"}) {
        vantorel::console::Capture quiet;
        ic.initiate_instrument_connections_and_configure_boards(false, args);
        ic.load_hw_config_file(true, false);
        ic.init_sw_tools();
        ic.init_hardware_controllers(std::nullopt, false);
        ic.check_hardware_initialization(false);
        ic.init_routines(acq);
        host.set_path(data.path().string() + "/");
        // Polls faster than the default 30 ms, so the tests notice the end of a scan or an
        // interrupt sooner.
        acq.set_poll_interval(5ms);
    }
    // The acquisition is ended first, since its thread uses the host and the instrument. The wait
    // is longer than the controller's own, and the routines are ended after it.
    ~Package() {
        acq.stop_acquisition(true);
        acq.wait_for_acquisition(10s);
        ic.end_routines();
    }
    // Waits (draining the GUI queue) until no acquisition runs.
    bool wait_done(std::chrono::milliseconds t = 20s) {
        // Pumping matters as well as waiting: the plot task sits in the host's queue until someone
        // drains it.
        return host.pump_until([this] { return !acq.acquisition_running(); }, t);
    }

    // The order of the members counts. The rig is there before the instrument controller is made,
    // and acq, which refers to host and ic, comes last and is therefore destroyed first.
    SimulatedRig rig;
    TempDir data{"vt_acq"};
    FakeLumoHost host;
    InstrumentController ic{host, true};
    AcquisitionController acq{host, ic, "1.2.3"};
};

// `rows` is the number of trace rows expected in the record for the mode.
struct ModeCase {
    bool fluor;
    int rows;
};

class OneAcquisition : public ::testing::TestWithParam<ModeCase> {};

TEST_P(OneAcquisition, GivesTheRecordAndTheRecordingsRows) {
    const ModeCase mode = GetParam();
    Package p;
    p.host.flags().acq_fluor_mode = mode.fluor;
    p.ic.configure_mock_instrument(10, mode.fluor ? 4 : 1);
    // The first recording in the list is the one replayed by the first acquisition, so the record
    // can be compared with it below.
    const std::string recording = p.rig.instrument.test_data_file_list().at(0);

    const auto t0 = Clock::now();
    ASSERT_TRUE(p.acq.acquire_toi(false));
    // Relies on the first acquisition still being in its scan, which lasts about a second.
    EXPECT_FALSE(p.acq.acquire_toi(false));  // one at a time
    ASSERT_TRUE(p.wait_done());
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    // The simulated scan takes real time, so a run that ends sooner than the bound didn't wait for
    // its scan.
    EXPECT_GE(took, mode.fluor ? 1.25 : 1.0);

    const auto saves = p.host.saves();
    ASSERT_EQ(saves.size(), 1u);
    const vantorel::VantorelData& rec = *saves[0].datad;
    for (const auto key : kSavedKeys)
        EXPECT_TRUE(rec.contains(key)) << key;
    for (const auto key : kStatsKeys)
        EXPECT_TRUE(rec.contains(key)) << key;
    EXPECT_EQ(std::get<bool>(rec.at(keys::user_marked_good_data)), true);
    EXPECT_EQ(std::get<bool>(rec.at(keys::autostatsgen_complete)), false);
    EXPECT_EQ(rec.reals(keys::autott).size(), 3u);
    EXPECT_EQ(rec.reals(keys::noisemeasure).size(), 2u);
    // 1.0 s at 200000 samples per second.
    EXPECT_EQ(rec.integer(keys::n_samp), 200000);
    EXPECT_EQ(rec.real(keys::samprate), 200000.0);
    EXPECT_EQ(rec.real(keys::acqtime), 1.0);
    EXPECT_EQ(rec.text(keys::software_version), "1.2.3");
    EXPECT_EQ(rec.integer(keys::hardware_version), 10);
    EXPECT_EQ(rec.integer(keys::instrument_number), 0);
    // The entry is text that consists of digits alone, so it is stored as an integer. The mold ID
    // below is stored as the text it was entered as.
    EXPECT_EQ(rec.integer(keys::cartridge_box_date), 231115);
    EXPECT_EQ(rec.text(keys::moldID), "042F");
    EXPECT_EQ(rec.text(keys::sampleDescription), "beads");
    EXPECT_EQ(rec.text(keys::fl3_name), "698/70");
    // Three equal flags: all true in fluorescence, and all false in electrical mode even though
    // the instrument's channels are configured.
    EXPECT_EQ(std::get<vantorel::BoolArray>(rec.at(keys::fluor_config)),
              vantorel::BoolArray(3, mode.fluor));
    EXPECT_EQ(rec.text(keys::filename), fs::path(saves[0].fname).filename().string());
    EXPECT_EQ(fs::path(saves[0].fname).parent_path(), p.data.path());

    // The front end and the traces are the recording's.
    vantorel::VantorelData recorded;
    vantorel::daq_wrapper::recorded_data::get_datad_from_test_data(recording, recorded);
    // These two tell the recording from the defaults: v_high would otherwise come from the bias
    // controller, and i_low would be 0.0.
    EXPECT_EQ(rec.real(keys::v_high), recorded.real(keys::v_high));
    EXPECT_EQ(rec.real(keys::i_low), recorded.real(keys::i_low));
    const auto rows = vantorel::util_file_io::get_samples_from_raw_file(recording);
    const auto& got = *std::get<vantorel::TracesPtr>(rec.at(keys::samples));
    ASSERT_EQ(got.rows(), mode.rows);
    ASSERT_EQ(got.cols(), rows->cols());
    // Exact equality, without a tolerance. In electrical mode just the first row of the recording
    // is compared.
    EXPECT_TRUE(got == rows->topRows(mode.rows));

    // The window heard of it, the lockout came and went, nothing was left allocated.
    EXPECT_TRUE(p.host.has_event("plot_live_toi " + rec.text(keys::filename)));
    const auto events = p.host.events();
    EXPECT_EQ(events.front(), "set_acquisition_lockout_state");
    EXPECT_NE(std::find(events.begin(), events.end(), "end_acquisition_lockout_state"),
              events.end());
    // After a single acquisition that wasn't interrupted, run() posts no closing status, so the
    // line from the plot step stays the last one.
    EXPECT_EQ(p.host.statuses().back().text, "Latest acquisition: " + rec.text(keys::filename));
    // On this path the scan buffer is freed by the formatting.
    EXPECT_EQ(p.rig.boards.live_buffers(), 0u);
    EXPECT_EQ(p.acq.acquisitions_saved(), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, OneAcquisition,
                         ::testing::Values(ModeCase{true, 4}, ModeCase{false, 1}),
                         [](const auto& info) {
                             // Gives the cases readable names, so a failure shows up with the
                             // ending "/electrical" or "/fluorescence" and not with an index.
                             return info.param.fluor ? "fluorescence" : "electrical";
                         });

TEST(Acquisition, AnInterruptMidScanSavesNothing) {
    Package p;
    ASSERT_TRUE(p.acq.acquire_toi(false));
    // Wait for the simulated scan to run, then interrupt it.
    ASSERT_TRUE(
        p.host.pump_until([&] { return p.rig.instrument.acquisition_status_value() == 1; }, 5s));
    // Moves the interrupt well into the scan of about a second, so that it meets the polling loop
    // and not the start or the end.
    std::this_thread::sleep_for(200ms);
    p.acq.acqThread()->interrupt();
    ASSERT_TRUE(p.wait_done(3s));
    EXPECT_TRUE(p.host.saves().empty());
    EXPECT_EQ(p.acq.acquisitions_saved(), 0);
    EXPECT_FALSE(p.host.has_event("plot_live_toi"));
    EXPECT_TRUE(p.host.has_event("end_acquisition_lockout_state"));
    // Here the buffer is freed by the interrupt branch, as formatting is not reached.
    EXPECT_EQ(p.rig.boards.live_buffers(), 0u);
    // The simulated instrument is idle again within its 30 ms step.
    EXPECT_TRUE(
        p.host.pump_until([&] { return p.rig.instrument.acquisition_status_value() == 0; }, 1s));
    // The thread was interrupted directly and not through an embedded stop, so quiet_stop_ is
    // still false and the closing status appears.
    EXPECT_EQ(p.host.statuses().back().text, "Acquisition stopped.");
}

TEST(Acquisition, ContinuousRunsUntilCancelled) {
    Package p;
    p.host.flags().acq_fluor_mode = false;
    p.ic.configure_mock_instrument(10, 1);
    // Short scans of 0.2 s, or 40000 samples, let two acquisitions fit easily into the wait.
    p.host.set_acq_time("0.2");
    p.host.set_write_raw_files(true);
    p.host.flags().acquisition_cancelled_bool = true;  // left over: cleared by the start
    ASSERT_TRUE(p.acq.acquire_toi(true));
    ASSERT_TRUE(p.host.pump_until([&] { return p.host.saves().size() >= 2; }, 10s));
    // Cancelling takes effect after the save of the acquisition in progress, so the number of
    // saves may still grow; hence the check for at least two.
    p.host.flags().acquisition_cancelled_bool = true;
    ASSERT_TRUE(p.wait_done(5s));
    const auto saves = p.host.saves();
    ASSERT_GE(saves.size(), 2u);
    // Each pass proposes a name of its own, so a later acquisition doesn't replace an earlier one.
    EXPECT_NE(saves[0].fname, saves[1].fname);
    EXPECT_EQ(p.host.statuses().back().text, "Acquisition stopped.");
}

TEST(Acquisition, AnInvalidTimeStartsNoScan) {
    Package p;
    p.host.set_acq_time("abc");
    vantorel::console::Capture cap;
    // Starting succeeds even so, because the time is parsed on the acquisition thread; the failure
    // shows in the status line.
    ASSERT_TRUE(p.acq.acquire_toi(false));
    ASSERT_TRUE(p.wait_done(2s));
    EXPECT_TRUE(p.host.saves().empty());
    EXPECT_EQ(p.host.statuses().back().text, "Invalid acquisition time.");
    // No total count means that the simulated instrument was not asked for a scan at all.
    EXPECT_EQ(p.rig.instrument.acquisition_total_count(), std::nullopt);
}

TEST(Acquisition, FlaggingTheLastFileWaitsForItsReaderThenGivesUp) {
    namespace h5 = vantorel::h5;
    Package p;
    EXPECT_FALSE(p.acq.flag_current_file_for_processing().first);  // nothing saved yet
    // Flagging works on a real file, so the fake host has to write one.
    p.host.set_write_raw_files(true);
    p.host.use_database(p.data.path());
    p.host.flags().acq_fluor_mode = false;
    p.ic.configure_mock_instrument(10, 1);
    ASSERT_TRUE(p.acq.acquire_toi(false));
    ASSERT_TRUE(p.wait_done());
    const std::string file = p.host.last_saved_fname();
    ASSERT_TRUE(fs::exists(file));
    {
        // Puts the file into the state before flagging: marked as not good and without the second
        // attribute. The scope closes the file again, so this handle doesn't block the tries
        // below.
        auto f = h5::File::open(file, h5::Mode::ReadWrite);
        f.set_attr(std::string(keys::user_marked_good_data), h5::Value(false));
        f.delete_attr(std::string(keys::autostatsgen_complete));
    }
    // Opens the file afresh for each question and closes it on return, so the answer comes from
    // the file and no handle stays behind.
    auto flagged = [&] {
        auto f = h5::File::open(file);
        return std::get<bool>(f.attr(std::string(keys::user_marked_good_data)));
    };

    {
        // A reader that keeps the file: one second of tries, then the failure.
        auto reader = h5::File::open(file);
        vantorel::console::Capture cap;
        const auto t0 = Clock::now();
        const auto [ok, message] = p.acq.flag_current_file_for_processing();
        EXPECT_FALSE(ok);
        // The controller's deadline starts after t0, so giving up can't come earlier than a second
        // from here.
        EXPECT_GE(Clock::now() - t0, 1s);
        EXPECT_NE(message.find("could not be flagged"), std::string::npos);
        EXPECT_TRUE(cap.contains("AA Error: "));
    }
    // The failed attempt has left the old value in the file.
    EXPECT_FALSE(flagged());
    {
        // A reader that lets go within the second.
        auto reader = std::make_unique<h5::File>(h5::File::open(file));
        // The reader lets go after 300 ms, well within the second, so one of the tries that follow
        // at 50 ms steps gets the file.
        std::thread release([&] {
            std::this_thread::sleep_for(300ms);
            reader.reset();
        });
        const auto [ok, message] = p.acq.flag_current_file_for_processing();
        // Joined before the check, and before the reader that the thread refers to goes out of
        // scope.
        release.join();
        EXPECT_TRUE(ok) << message;
    }
    EXPECT_TRUE(flagged());
    auto f = h5::File::open(file);
    // The attribute was deleted above, so its presence shows that flagging wrote it anew as false.
    EXPECT_EQ(std::get<bool>(f.attr(std::string(keys::autostatsgen_complete))), false);
    p.host.pump();  // the database update, on a row the fake's save never wrote
}

}  // namespace
}  // namespace acquire
