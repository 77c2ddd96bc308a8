/*
 * Runs the statistics controller against a fake analysis window and checks what a run leaves
 * behind: the statistics file, the raw file's mark, the database row, the order of view events,
 * beeps and console lines. A controller test builds the window, writes a synthetic raw file,
 * starts a run and then pumps the task queue with finish(); outcomes are checked after that, since
 * the run's window work and saving go through the queue. The remaining tests check the synthetic
 * writer itself, the fast and row-by-row readers against the plain library reader, and the worker
 * count.
 */
#include "derazid/controller/stats_generation_controller.h"
#include "derazid/controller/stats_generation_stages.h"

#include "tests/support/analysis_doubles.h"
#include "tests/support/synthetic_acquisition.h"
#include "tests/support/test_support.h"
#include "vantorel/data_files.h"
#include "vantorel/peak_functional_forms.h"
#include "vantorel/raw_chunk_reader.h"
#include "vantorel/util/console.h"
#include "vantorel/util/h5.h"
#include "vantorel/util_file_io_raw.h"
#include "vantorel/vt_peak.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>

namespace derazid {
namespace {

namespace fs = std::filesystem;
using vantorel::DataPtr;
using vantorel::VantorelData;
using vantorel::console::Capture;
using vantorel::testing::FakeAnalysisWindow;
using vantorel::testing::SyntheticOptions;
using vantorel::testing::SyntheticTruth;
using vantorel::testing::TempDir;
using vantorel::testing::write_synthetic_acquisition;
namespace h5 = vantorel::h5;
namespace keys = vantorel::keys;

// The number ends up in the file name (5 gives 20240131_005.h5), so files sharing a folder need
// different numbers. The gap must leave room for the pulses: 60 pulses at least 400 samples apart
// span 59 * 400 = 23600 of the 120000 samples.
SyntheticOptions small(int number = 5, int pulses = 60, std::int64_t samples = 120000) {
    SyntheticOptions o;
    o.number = number;
    o.samples = samples;
    o.pulses = pulses;
    o.tail = 2000;
    o.min_gap = 400;
    return o;
}

// Opens the file anew on each call and closes it on return, so the answer comes from disk and no
// handle stays behind. Callers use std::get<bool>, which throws if the mark holds another type, so
// a leftover numeric -1 cannot pass as true or false.
h5::Value raw_mark(const std::string& path) {
    return h5::File::open(path).attr(std::string(keys::autostatsgen_complete));
}

// Steps once and reads the first column, so the query must yield a row; COUNT(*) does so even when
// nothing matches.
std::int64_t count(SQLite::Database& db, const std::string& sql) {
    SQLite::Statement st(db, sql);
    st.executeStep();
    return st.getColumn(0).getInt64();
}

// A test must call make_window() before raw_record(), which takes the mold table from the window.
class StatsGenerationTest : public ::testing::Test {
  protected:
    // Both flags go to the fake window. The version text given to the controller is what the first
    // test later finds in the record's software_version_stats.
    void make_window(bool back_end = false, int gmp = 0) {
        window =
            std::make_unique<FakeAnalysisWindow>((dir.path() / "refs").string(), back_end, gmp);
        // Rows are built without CSD data; nothing in these tests looks at it.
        window->db->set_csd_builder([](const VantorelData&) { return vantorel::CsdRows{}; });
        gen = std::make_unique<StatsGenerationController>(
            window->generation_ports(), window->view, window->queue,
            std::vector<ProgressBar*>{&bar}, window->elec, window->fluor, "9.9.9");
    }
    // Each call makes a separate record, so two records can stand for the same raw file with their
    // own fields.
    DataPtr raw_record(const std::string& path) {
        return VantorelData::create({path, "raw", window->mold.get()});
    }
    // Files of one test share a folder. The returned truth carries the path and the true pulse
    // positions and amplitudes.
    SyntheticTruth acquisition(const SyntheticOptions& o) {
        return write_synthetic_acquisition((dir.path() / "Data" / "run").string(), o);
    }
    // Runs the queue until generation and saving have ended and the last
    // database operation has run.
    void finish() {
        // All three conditions are needed: the generation thread may end while a save is still
        // going, and the sync lock may still be held for the database after that. A failed ASSERT
        // here leaves only this helper, so the calling test goes on to its next line.
        ASSERT_TRUE(window->drain_until([&] {
            return !gen->is_running() && !window->saving->is_saving() &&
                   !window->saving->sync_thread_lock().held();
        }));
    }

    // Members are destroyed in reverse order: the controller, which refers to the window's view,
    // queue and parameters, goes before the window, and the folder outlives both.
    TempDir dir;
    std::unique_ptr<FakeAnalysisWindow> window;
    std::unique_ptr<StatsGenerationController> gen;
    vantorel::testing::RecordingProgressBar bar;
};

TEST_F(StatsGenerationTest, RawFileBecomesStatisticsFileWithRowAndAuditEntry) {
    make_window(false, 1);
    const SyntheticTruth truth = acquisition(small());
    DataPtr rec = raw_record(truth.path);
    // The acquisition row must exist before the run, because the query below wants the statistics
    // row to carry a non-null acquisition_id.
    window->db->add_acquisition(*rec, rec->text(keys::filename), 5);
    DataPtr other = raw_record(truth.path);
    Capture cap;
    ASSERT_TRUE(gen->generate_stats_files({rec}));
    // A second start during the run does nothing, whatever it is given.
    EXPECT_FALSE(gen->generate_stats_files({other}));
    finish();

    const std::string stats = (fs::path(truth.path).parent_path() / "20240131_005_ss00.h5");
    ASSERT_TRUE(fs::exists(stats));
    // The run turns the record itself into the statistics record, so its path now names the new
    // file; the raw file has to be reached through truth.path from here on.
    EXPECT_EQ(rec->absPath, stats);
    EXPECT_EQ(std::get<bool>(raw_mark(truth.path)), true);
    // The name is kept after the run has ended, so it tells the latest record worked on and not
    // whether a run is active.
    EXPECT_EQ(gen->current_file_name_being_processed(), "20240131_005.h5");

    auto& db = window->db->session();
    EXPECT_EQ(count(db,
                    "SELECT COUNT(*) FROM stats_files WHERE stats_file_name = "
                    "'20240131_005_ss00.h5' AND acquisition_id IS NOT NULL"),
              1);
    const auto audit = window->db->get_audit_log_records();
    ASSERT_EQ(audit.size(), 1u);

    // The record's statistics fields.
    EXPECT_EQ(rec->text(keys::datatype), "stats");
    EXPECT_EQ(rec->text(keys::software_version_stats), "9.9.9");
    EXPECT_EQ(rec->real(keys::diameterScalingFactor), 2000.0);
    EXPECT_EQ(rec->integer(keys::npeaks), static_cast<std::int64_t>(rec->peaks(keys::pks)->size()));
    EXPECT_TRUE(rec->contains("baseline_means"));
    EXPECT_FALSE(rec->contains("hpCut_fluor"));
    // The run stores its noise measurement in the window's parameters. With the relative method
    // both thresholds are minsigma times that noise: a sigma of 2e-05 gives 3 * 2e-05 = 6e-05.
    const double sigma = window->elec.currentNoiseMeasurement().second;
    EXPECT_DOUBLE_EQ(rec->real("absPkThreshold"), 3.0 * sigma);
    EXPECT_DOUBLE_EQ(rec->real("absNegPkThreshold"), 3.0 * sigma);
    EXPECT_EQ(rec->real("minsigma"), 3.0);

    // The GUI thread's work, in order, and the progress values.
    const std::vector<std::string> want = {"configure", "processing 20240131_005.h5",
                                           "saving 20240131_005.h5", "end_saving",
                                           "end_processing"};
    EXPECT_EQ(window->view.events, want);
    EXPECT_EQ(window->beeps, std::vector<std::string>{"500 Hz 150 ms"});
    ASSERT_FALSE(bar.values.empty());
    EXPECT_EQ(bar.values.front(), 0.0);
    EXPECT_EQ(window->stored, std::vector<DataPtr>{rec});
    EXPECT_EQ(window->log_saves, 1);

    // An outside reader sees the file, the raw mark and the pulses.
    const fs::path positions = dir.path() / "positions.txt";
    {
        // Seventeen significant digits bring each double back unchanged. The enclosing block
        // closes the file, so it is flushed before the script reads it.
        std::ofstream out(positions);
        for (double p : truth.positions)
            out << fmt::format("{:.17g}\n", p);
    }
    std::string out;
    ASSERT_EQ(vantorel::testing::run_python(std::string(VANTOREL_SOURCE_DIR) +
                                                "/tests/python/stats_generation.py " + stats + " " +
                                                truth.path + " " + positions.string(),
                                            &out),
              0)
        << out;
}

TEST_F(StatsGenerationTest, AbsoluteMethodAndThreeRowFileWithoutFl3) {
    make_window();
    // Method 1 takes the thresholds from the parameters as set below instead of deriving them from
    // the noise.
    window->view.method = 1;
    window->elec.set_absThreshold(7.5e-05);
    window->elec.set_absNegThreshold(6.0e-05);
    SyntheticOptions o = small(6, 30, 60000);
    o.channels = 3;  // electrical, FL1, FL2; the third flag is set all the same
    o.fluor_config = std::vector<bool>{true, true, true};
    DataPtr rec = raw_record(acquisition(o).path);
    ASSERT_TRUE(gen->generate_stats_files({rec}));
    finish();
    ASSERT_TRUE(rec->is_stats());
    const double sigma = window->elec.currentNoiseMeasurement().second;
    // The absolute method works backwards: minsigma is the threshold divided by the measured
    // noise, so a sigma of 2.5e-05 gives 7.5e-05 / 2.5e-05 = 3.
    EXPECT_DOUBLE_EQ(rec->real("minsigma"), 7.5e-05 / sigma);
    EXPECT_EQ(rec->real("absPkThreshold"), 7.5e-05);
    EXPECT_EQ(rec->real("absNegPkThreshold"), 6.0e-05);
    EXPECT_TRUE(rec->contains("hpCut_fluor"));
    EXPECT_TRUE(rec->contains("minsigma_fl2"));
    // The fields follow the rows that are really in the file, not the flags: a set flag without a
    // row must not produce FL3 fields.
    EXPECT_FALSE(rec->contains("minsigma_fl3"));
    ASSERT_FALSE(rec->peaks(keys::pks)->empty());
}

TEST_F(StatsGenerationTest, FailedRunMarksRawFileFalseAndListsIt) {
    // A sample rate at which the conditioning filters cannot be made.
    make_window(/*back_end=*/true);
    const SyntheticTruth truth = acquisition(small());
    DataPtr rec = raw_record(truth.path);
    DataPtr second = raw_record(truth.path);
    // Only this record's copy of the rate changes; the file and the second record keep the good
    // one. So the second record could have been processed, and its absence from the events shows
    // that a failure ends the whole run.
    rec->set(keys::samprate, 1000.0);
    // Must be made before the run starts, since the error line is searched for in what it has
    // collected.
    Capture cap;
    ASSERT_TRUE(gen->generate_stats_files({rec, second}));
    finish();
    EXPECT_EQ(std::get<bool>(raw_mark(truth.path)), false);
    EXPECT_EQ(window->back_end.exception_list, std::vector<std::string>{truth.path});
    // Failed before its view update; the second record is not processed.
    ASSERT_EQ(window->view.events.size(), 2u);
    // rfind with position 0 is a prefix test, which leaves the rest of the message, the reason for
    // the failure, free to vary.
    EXPECT_EQ(window->view.events[1].rfind("end_processing: Stats generation failed for "
                                           "20240131_005.h5",
                                           0),
              0u)
        << window->view.events[1];
    EXPECT_TRUE(window->beeps.empty());
    EXPECT_FALSE(fs::exists(fs::path(truth.path).parent_path() / "20240131_005_ss00.h5"));
    bool said = false;
    for (const auto& l : cap.lines())
        said |= l.rfind("AA Error: Stats generation failed", 0) == 0;
    EXPECT_TRUE(said);
}

TEST_F(StatsGenerationTest, MarksWaitOutAReaderThatTakesNoLock) {
    // A reader elsewhere in the process (the window listing its folder) has
    // the raw file open read-only when the run marks it in work, and again
    // when it marks it done.
    make_window();
    const SyntheticTruth truth = acquisition(small());
    DataPtr rec = raw_record(truth.path);
    // Held in an optional so that another thread can close the file by resetting it while this
    // thread is busy pumping the queue.
    auto reader = std::make_optional(h5::File::open(truth.path));
    Capture cap;
    ASSERT_TRUE(gen->generate_stats_files({rec}));
    // The run has to sit out about 300 ms of refused or delayed marking. The lambda uses the local
    // reader by reference, so the thread must be joined before the test returns; finish() cannot
    // skip that join, even if it fails.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        reader.reset();
    });
    finish();
    release.join();
    EXPECT_TRUE(rec->is_stats());
    EXPECT_TRUE(fs::exists(fs::path(truth.path).parent_path() / "20240131_005_ss00.h5"));
    EXPECT_EQ(std::get<bool>(raw_mark(truth.path)), true);
    // Waiting for the reader must not be reported as an error, even though the run succeeds in the
    // end.
    for (const auto& l : cap.lines())
        EXPECT_EQ(l.find("AA Error"), std::string::npos) << l;
}

TEST_F(StatsGenerationTest, FailedRowIsReportedAndRawFileStaysDone) {
    make_window();
    const SyntheticTruth truth = acquisition(small(7, 20, 40000));
    DataPtr rec = raw_record(truth.path);
    // Makes the row insert fail while everything before it still works.
    window->db->session().exec("DROP TABLE stats_files");
    Capture cap;
    ASSERT_TRUE(gen->generate_stats_files({rec}));
    finish();
    EXPECT_TRUE(fs::exists(fs::path(truth.path).parent_path() / "20240131_007_ss00.h5"));
    // The mark speaks for the statistics file, not for the database row, so a failed row does not
    // turn it false.
    EXPECT_EQ(std::get<bool>(raw_mark(truth.path)), true);
    // A failed database operation must still release the lock, or later database work, and
    // finish() itself, would wait on it.
    EXPECT_FALSE(window->saving->sync_thread_lock().held());
    bool said = false;
    for (const auto& l : cap.lines())
        said |= l.rfind("AA Error: Database row of 20240131_007_ss00.h5 not added", 0) == 0;
    EXPECT_TRUE(said);
}

TEST_F(StatsGenerationTest, StopNeverBlocksAndEndsInThePartsOrder) {
    make_window(true);
    const SyntheticTruth truth = acquisition(small());
    DataPtr rec = raw_record(truth.path);
    bool followed_up = false;
    {
        // Holding the signal-processing lock keeps the run before its search.
        std::unique_lock hold(window->sp_lock);
        ASSERT_TRUE(gen->generate_stats_files({rec}, &window->back_end.lock, true));
        // Waits until a record is in work, so that the stop interrupts a record and does not
        // arrive before the run has taken one up.
        while (gen->current_file_name_being_processed().empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // This thread holds the lock the run needs, so a stop that waited for the run to end would
        // deadlock here.
        gen->stop_gen_stats_thread([&] {
            // The back end's follow-up sees the run's own end first.
            EXPECT_EQ(window->view.events.back(), "end_processing: Stats generation interrupted");
            followed_up = true;
        });
        // Still true for certain: the run cannot pass its search until the block ends and releases
        // the lock.
        EXPECT_TRUE(gen->is_running());
    }
    finish();
    // finish() watches only the run and the saving, while the follow-up is a separate queue entry,
    // so the queue is pumped until that has run too.
    ASSERT_TRUE(window->drain_until([&] { return followed_up; }));
    EXPECT_EQ(std::get<bool>(raw_mark(truth.path)), false);
    EXPECT_FALSE(fs::exists(fs::path(truth.path).parent_path() / "20240131_005_ss00.h5"));
    EXPECT_TRUE(window->beeps.empty());
    // The run reports its own plain end first, then the stop adds its message; the follow-up comes
    // after both.
    const std::vector<std::string> tail(window->view.events.end() - 2, window->view.events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"end_processing",
                                              "end_processing: Stats generation interrupted"}));
    // An interrupted file is marked false like a failed one but stays off the exception list, so
    // the back end may pick it up again.
    EXPECT_TRUE(window->back_end.exception_list.empty());

    // Stopping when nothing runs completes on the queue.
    bool idle_done = false;
    gen->stop_gen_stats_thread([&] { idle_done = true; });
    window->queue.drain();
    EXPECT_TRUE(idle_done);
}

TEST_F(StatsGenerationTest, WithoutRawRecordsARunOnlyBeepsAndEnds) {
    make_window(/*back_end=*/true);
    window->view.method = 1;  // the back end always uses the relative method
    // A record whose datatype is not raw is passed over. The start still returns true and the run
    // goes through its normal end, hence the beep but no "processing" event.
    DataPtr stats = std::make_shared<VantorelData>();
    stats->set(keys::datatype, std::string("stats"));
    ASSERT_TRUE(gen->generate_stats_files({stats}));
    finish();
    EXPECT_EQ(gen->threshold_select_method(), 0);
    EXPECT_EQ(window->view.events, (std::vector<std::string>{"configure", "end_processing"}));
    EXPECT_EQ(window->beeps.size(), 1u);
}

TEST_F(StatsGenerationTest, MissingMoldIdQuestions) {
    make_window(true);
    const std::string url = "https://downloads.vantorel.example/";
    const std::string tail =
        " Run Vantorel Tools --> Update to retrieve the most current "
        "version, or download from " +
        url + ". Proceed with default values?";
    SyntheticOptions o = small(8, 10, 30000);
    // A mold ID the calibration table does not hold, which triggers the question.
    o.mold_id = "999Z";
    const SyntheticTruth unknown = acquisition(o);

    // Back end, answer "No" with the box ticked: remembered as skip.
    window->scripted.answers = {{false, true}};
    DataPtr rec = raw_record(unknown.path);
    EXPECT_FALSE(gen->generate_stats_files({rec}, &window->back_end.lock, true));
    ASSERT_EQ(window->scripted.asked.size(), 1u);
    EXPECT_EQ(window->scripted.asked[0].title, "Mold ID not found");
    EXPECT_EQ(window->scripted.asked[0].message, "Mold ID not found in calibration table." + tail);
    EXPECT_TRUE(window->scripted.asked[0].show_check_box);
    EXPECT_EQ(window->scripted.asked[0].check_box_text, "Remember answer for this mold ID?");
    // The first "No" only declines this start. The file goes on the exception list when the
    // remembered answer is applied at the next attempt, as checked below.
    EXPECT_TRUE(window->back_end.exception_list.empty());
    // The next file of that mold: no question, on the exception list, no run.
    EXPECT_FALSE(gen->generate_stats_files({rec}, &window->back_end.lock, true));
    EXPECT_EQ(window->scripted.asked.size(), 1u);
    EXPECT_EQ(window->back_end.exception_list, std::vector<std::string>{unknown.path});
    EXPECT_FALSE(gen->is_running());
    // Declining happens before the view is touched: not even "configure" was sent.
    EXPECT_TRUE(window->view.events.empty());
}

TEST_F(StatsGenerationTest, StandAloneCountsMissingMoldsAndYesProcessesAll) {
    make_window();
    std::vector<DataPtr> recs;
    for (int i = 0; i < 5; ++i) {
        SyntheticOptions o = small(10 + i, 5, 20000);
        // Records 1 and 3 get the unknown mold, which is the "2 out of 5" in the message. Record 4
        // has a known mold but no box date, so it must not be counted.
        if (i == 1 || i == 3) o.mold_id = "999Z";
        if (i == 4) {
            o.mold_id = "012F";
            o.cartridge_box_date = 0;
        }
        recs.push_back(raw_record(acquisition(o).path));
    }
    // Set on the record only; the alternate date 230101 leads to the calibration row dated 220901
    // checked at the end.
    recs[4]->set(keys::cartridge_box_date_alternate, std::int64_t{230101});
    window->scripted.answers = {{false, false}};
    EXPECT_FALSE(gen->generate_stats_files(recs));
    ASSERT_EQ(window->scripted.asked.size(), 1u);
    EXPECT_FALSE(window->scripted.asked[0].show_check_box);
    // The first 68 characters cover the counted sentence (60) and the start of the shared text
    // after it (8), enough to tell this wording from the single-file one.
    EXPECT_EQ(window->scripted.asked[0].message.substr(0, 68),
              "Mold ID not found in calibration table for 2 out of 5 files. Run Van");
    EXPECT_FALSE(gen->is_running());

    // The earlier "No" came without a tick and was not remembered, so the same records can be
    // started again.
    ASSERT_TRUE(gen->generate_stats_files(recs));  // "Yes"
    finish();
    for (const auto& r : recs)
        EXPECT_TRUE(r->is_stats()) << r->absPath;
    EXPECT_EQ(recs[1]->text(keys::cartridge_class), "VC-400");  // the "Default" row
    // The default row's factor, against 2000.0 for the known mold in the first test.
    EXPECT_EQ(recs[1]->real(keys::diameterScalingFactor), 300.0);
    // Box date 0: calibrated with the alternate date's row.
    EXPECT_EQ(recs[4]->integer(keys::mold_cal_date), 220901);
}

TEST(SyntheticAcquisition, PulsesOfKnownFormSizeAndPositionInTheRawLayout) {
    TempDir dir;
    SyntheticOptions o;
    o.channels = 2;
    o.samples = 30000;
    o.pulses = 3;
    o.min_gap = 5000;
    o.tail = 3000;
    // With every disturbance off, a sample holds just the offset and the pulses and can be
    // compared with the formula.
    o.noise = o.mains_amp = o.drift_amp = o.fl_noise = o.fl_drift_amp = 0.0;
    const SyntheticTruth t = write_synthetic_acquisition(dir.path().string(), o);
    ASSERT_EQ(t.positions.size(), 3u);
    for (std::size_t k = 1; k < 3; ++k)
        EXPECT_GE(t.positions[k] - t.positions[k - 1], 5000.0);
    for (double a : t.amplitudes)
        EXPECT_TRUE(a >= 1e-4 && a <= 1e-3) << a;

    VantorelData rec;
    vantorel::load_raw_record(rec, t.path, nullptr);
    EXPECT_EQ(rec.text(keys::moldID), "042F");
    EXPECT_EQ(rec.integer(keys::hardware_version), 3);
    EXPECT_EQ(rec.integer(keys::cartridge_box_date), 231115);
    const auto samples = vantorel::util_file_io::get_samples_from_raw_file(t.path);
    ASSERT_EQ(samples->rows(), 2);
    ASSERT_EQ(samples->cols(), 30000);
    // Electrical row: -norm * bias * gain + dc, the pulses "ac_lorentz2".
    const double u = 1e6 / o.samprate, hw = o.width_us / u;
    const double c = t.positions[1];
    // Offsets reach from the peak to 2000 samples out on both sides, still at least 3000 from the
    // neighbouring pulses, which are 5000 or more away.
    for (int i : {-2000, -40, -3, 0, 1, 4, 40, 2000}) {
        const auto x = static_cast<std::int64_t>(std::floor(c)) + i;
        // Undoes the writer's scaling. With an offset of 1, a bias of 0.5 and a gain of 10, a
        // pulse height of 0.001 is stored as 1 - 0.005 = 0.995, and 0.005 / 0.5 / 10 gives 0.001
        // back.
        const double norm = (o.dc_offset - (*samples)(0, x)) / (o.v_high - o.v_low) / o.opampgain;
        const double want = vantorel::peak_functional_forms::lorenzfunc2(
            static_cast<double>(x), 0.0, 0.0, c, t.amplitudes[1], std::pow(hw, 1.5), hw * hw);
        // The relative part suits the peak; the fixed 1e-12 keeps the far tails, where the wanted
        // value is tiny, from demanding more than rounding allows.
        EXPECT_NEAR(norm, want, 1e-12 + 1e-9 * want) << i;
    }
}

TEST(SyntheticAcquisition, ParallelChunkReaderGivesTheLibrarysTraces) {
    TempDir dir;
    SyntheticOptions o = small(5, 40, 250001);  // a partial last chunk
    o.channels = 4;
    const SyntheticTruth t = write_synthetic_acquisition(dir.path().string(), o);
    const auto fast = vantorel::raw_chunk_reader::read_samples(t.path);
    const auto plain = vantorel::util_file_io::get_samples_from_raw_file(t.path);
    ASSERT_EQ(fast->rows(), 4);
    // Exact equality: the fast reader may differ in how it reads, never in a value.
    EXPECT_TRUE(*fast == *plain);

    // A layout it does not take (1-D samples) goes through the library reader.
    const fs::path one_d = dir.path() / "20240131_009.h5";
    {
        auto f = h5::File::create(one_d);
        f.write_dataset("samples", std::vector<double>{1.0, 2.0, 3.0});
    }
    const auto legacy = vantorel::raw_chunk_reader::read_samples(one_d.string());
    // Three values in one dimension come back as a matrix of one row and three columns.
    ASSERT_EQ(legacy->rows(), 1);
    EXPECT_EQ((*legacy)(0, 2), 3.0);
}

// Conditioning each row as soon as it is read gives the numbers of reading
// everything and then conditioning, for files of one to four rows with FL
// channels on and off, and every row comes once (also through the library
// reader's layouts).
TEST(SyntheticAcquisition, RowByRowConditioningGivesTheTwoStepResult) {
    struct Case {
        int channels;
        std::vector<bool> fluor_config;
    };
    for (const Case& c : std::vector<Case>{{1, {}},
                                           {2, {true, false, false}},
                                           {4, {true, true, true}},
                                           {4, {true, false, true}}}) {
        SCOPED_TRACE(fmt::format("{} rows", c.channels));
        TempDir dir;
        SyntheticOptions o = small(5, 40, 250001);  // a partial last chunk
        o.channels = c.channels;
        const SyntheticTruth t = write_synthetic_acquisition(dir.path().string(), o);
        {
            // The flags are written into the finished file as 0 and 1, replacing whatever the
            // writer put there. The block closes the file before either path reads it.
            auto f = h5::File::open(t.path, h5::Mode::ReadWrite);
            std::vector<std::int64_t> fc;
            for (bool b : c.fluor_config)
                fc.push_back(b ? 1 : 0);
            f.set_attr(std::string(keys::fluor_config), h5::Value(fc));
        }
        const DataPtr rec = VantorelData::create({t.path, "raw", nullptr});
        stats_stages::ConditionedChannels two =
            stats_stages::condition_channels(stats_stages::read_channels(*rec, nullptr), *rec);
        std::recursive_mutex raw_lock;
        // Starts at the clock's epoch, so any other value afterwards shows that the call filled it
        // in.
        auto done = std::chrono::steady_clock::time_point{};
        stats_stages::ConditionedChannels one =
            stats_stages::read_and_condition_channels(*rec, &raw_lock, &done);
        EXPECT_NE(done, std::chrono::steady_clock::time_point{});
        EXPECT_EQ(one.present, two.present);
        ASSERT_EQ(one.traces->rows(), two.traces->rows());
        EXPECT_TRUE(*one.traces == *two.traces);
        // All four channels are compared even when the file has fewer rows, so both paths must
        // also agree on which channels have no noise value.
        for (int ch = 0; ch < 4; ++ch) {
            ASSERT_EQ(one.noise[ch].has_value(), two.noise[ch].has_value()) << ch;
            if (one.noise[ch]) {
                EXPECT_EQ(one.noise[ch]->second, two.noise[ch]->second) << ch;
            }
            // Only the lengths of the polished traces are compared here.
            ASSERT_EQ(one.polished[ch].size(), two.polished[ch].size()) << ch;
        }
    }
}

// Every row is handed on once, whatever the layout.
TEST(SyntheticAcquisition, RowByRowReadHandsEachRowOnOnce) {
    TempDir dir;
    SyntheticOptions o = small(5, 40, 250001);
    o.channels = 4;
    const SyntheticTruth t = write_synthetic_acquisition(dir.path().string(), o);
    const fs::path one_d = dir.path() / "20240131_009.h5";
    {
        auto f = h5::File::create(one_d);
        f.write_dataset("samples", std::vector<double>{1.0, 2.0, 3.0});
    }
    for (const std::string& path : {t.path, one_d.string()}) {
        // The callback may be called from several threads at once, so the list is guarded, and the
        // order of arrival says nothing; hence the sort below.
        std::mutex mu;
        std::vector<std::size_t> rows;
        const auto m = vantorel::raw_chunk_reader::read_samples_by_row(
            path, [&](std::size_t r, vantorel::TraceMatrix&) {
                std::lock_guard lock(mu);
                rows.push_back(r);
            });
        std::sort(rows.begin(), rows.end());
        // For four rows this is 0, 1, 2, 3, and for the one-dimensional file just 0. A missing or
        // repeated row breaks the equality.
        std::vector<std::size_t> want(static_cast<std::size_t>(m->rows()));
        std::iota(want.begin(), want.end(), std::size_t{0});
        EXPECT_EQ(rows, want) << path;
        EXPECT_TRUE(*m == *vantorel::util_file_io::get_samples_from_raw_file(path)) << path;
    }
}

TEST(StatsGenerationWorkers, AtLeastOneAndTheSystemLines) {
    Capture cap;
    const int n = StatsGenerationController::get_best_n_workers(true);
    EXPECT_GE(n, 1);
    // Checked before the call further down, which writes the first two lines again.
    ASSERT_EQ(cap.lines().size(), 3u);
    EXPECT_EQ(cap.lines()[0].rfind("RAM: ", 0), 0u);
    EXPECT_EQ(cap.lines()[0].substr(cap.lines()[0].size() - 3), " GB");
    EXPECT_EQ(cap.lines()[1].rfind("CPU Count: ", 0), 0u);
    EXPECT_EQ(cap.lines()[2], fmt::format("Best N Workers (calculated): {}", n));
    const auto [gb, cpus] = StatsGenerationController::get_max_system_processes();
    // Whole gigabytes, so a machine with less than one reports 0.
    EXPECT_GE(gb, 0);
    EXPECT_GE(cpus, 1);
}

}  // namespace
}  // namespace derazid
