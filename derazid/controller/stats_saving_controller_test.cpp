/*
 * Runs statistics and combined-file saves against real files in a temporary folder and a real
 * SQLite database, then checks file names, rows, audit entries, view events and the records
 * themselves. A thread-safe save returns before its work is done, so these tests call finish()
 * after it, which drains the GUI queue until the thread has ended and the latch is free.
 * Direct-mode saves are complete on return and need no such wait. The last test exercises the
 * latch alone, without a window.
 */
#include "derazid/controller/stats_saving_controller.h"

#include "tests/support/analysis_doubles.h"
#include "tests/support/data_fixtures.h"
#include "tests/support/test_support.h"
#include "vantorel/data_files.h"
#include "vantorel/util/console.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>

namespace derazid {
namespace {

namespace fs = std::filesystem;
using vantorel::DataPtr;
using vantorel::VantorelData;
using vantorel::console::Capture;
using vantorel::testing::FakeAnalysisWindow;
using vantorel::testing::make_comb_record;
using vantorel::testing::make_stats_record;
using vantorel::testing::TempDir;
namespace keys = vantorel::keys;
using vantorel::SyncLatch;

// The query must yield a row, as COUNT(*) does even over an empty table, because the column is
// read straight after one step.
std::int64_t count(SQLite::Database& db, const std::string& sql) {
    SQLite::Statement st(db, sql);
    st.executeStep();
    return st.getColumn(0).getInt64();
}

// Local date as YYYYMMDD, used to predict the names of combined files. tm_year counts from 1900
// and tm_mon from 0, so 124, 2, 5 gives 20240305.
std::string today() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return fmt::format("{:04d}{:02d}{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

class StatsSavingTest : public ::testing::Test {
  protected:
    // Called by each test rather than from SetUp because the GMP level differs between tests. The
    // record folder is created here since a save into a folder that does not exist fails, which
    // the write-error test relies on.
    void make_window(int gmp = 0) {
        window = std::make_unique<FakeAnalysisWindow>((dir.path() / "refs").string(), false, gmp);
        window->db->set_csd_builder([](const VantorelData&) { return vantorel::CsdRows{}; });
        fs::create_directories(folder());
    }
    fs::path folder() const { return dir.path() / "Data" / "run"; }
    // A new statistics record of the raw file 20240131_005.h5 in folder().
    DataPtr new_stats() {
        // The record has no file name of its own yet and its path is the raw file's; the save
        // derives 20240131_005_ssNN.h5 from that.
        DataPtr r = make_stats_record("", {{30.0, 20.0, 80.0}, {25.0, 15.0, 60.0}});
        r->set(keys::filename, std::string("20240131_005.h5"));
        r->absPath = (folder() / "20240131_005.h5").string();
        r->set(keys::cartridgeCalVers, std::string("2.5.0"));
        // Only keys the fixture left out get 1.0; values it has already set are kept.
        for (auto k :
             {"csMeanTT", "csStdTT", "concScalingFactor", "csRefine", "dsRefine", "hpCut", "lpCut",
              "minsigma", "absPkThreshold", "absNegPkThreshold", "fitwidth", "statsgentime"})
            if (!r->contains(k)) r->set(k, 1.0);
        if (!r->contains("csN")) r->set("csN", std::int64_t{0});
        return r;
    }
    // Both conditions are needed: the thread can end while the last record's database operation is
    // still queued, and that operation is what releases the latch.
    void finish() {
        ASSERT_TRUE(window->drain_until([&] {
            return !window->saving->is_saving() && !window->saving->sync_thread_lock().held();
        }));
    }

    // Declared before the window so that the window, with its database and files in this folder,
    // is destroyed first.
    TempDir dir;
    std::unique_ptr<FakeAnalysisWindow> window;
};

TEST_F(StatsSavingTest, NewThenResavedStatisticsFiles) {
    make_window();
    DataPtr raw = std::make_shared<VantorelData>();
    // Only the first pair is spelled out; it fixes the element type for the braced ones after it.
    for (auto [k, v] : {std::pair{"i_high", 1e-6},
                        {"i_low", -1e-6},
                        {"v_sense", 0.1},
                        {"opampgain", 10.0},
                        {"samprate", 2e5},
                        {"acqtime", 10.0},
                        {"v_high", 0.5},
                        {"v_low", -0.5}})
        raw->set(k, v);
    raw->set("moldID", std::string("042F"));
    raw->set("user_marked_good_data", true);
    raw->set("filename", std::string("20240131_005.h5"));
    raw->set("sampleDescription", std::string("beads"));
    raw->set("noisemeasure", vantorel::RealArray{0.0, 1e-5});
    raw->set("autott", vantorel::RealArray{0.0, 0.0, 0.0});
    raw->set("heldP", std::int64_t{2});
    raw->set("n_samp", std::int64_t{2000000});
    raw->set("software_version", std::string("1.0.0"));
    // Enters the raw file as an acquisition, so that statistics rows derived from it have
    // something to refer to.
    window->db->add_acquisition(*raw, "20240131_005.h5", 5);

    DataPtr first = new_stats();
    window->saving->save_stats_files({first});
    finish();
    DataPtr second = new_stats();
    // 20240131_005_ss00.h5 exists by now, so this save takes number 01. The finish() before it
    // matters: a save requested while a thread is running does nothing.
    window->saving->save_stats_files({second});
    finish();
    EXPECT_TRUE(fs::exists(folder() / "20240131_005_ss00.h5"));
    EXPECT_TRUE(fs::exists(folder() / "20240131_005_ss01.h5"));
    // The save also updates the record in memory: new name, user name and a cleared modified flag.
    EXPECT_EQ(second->text(keys::statsfname), "20240131_005_ss01.h5");
    EXPECT_EQ(second->text(keys::win_user_name_stats), "tester");
    EXPECT_FALSE(second->flag(keys::modified));

    // Re-saving the saved record: the next number, in its own folder, with no
    // raw file behind the row.
    window->saving->save_stats_files({first});
    finish();
    EXPECT_EQ(first->absPath, (folder() / "20240131_005_ss02.h5").string());
    auto& db = window->db->session();
    // The two linked rows come from the saves made from the raw file; the re-save adds a third row
    // without a link.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM stats_files WHERE acquisition_id IS NOT NULL"), 2);
    EXPECT_EQ(count(db,
                    "SELECT COUNT(*) FROM stats_files WHERE acquisition_id IS NULL AND "
                    "stats_file_name = '20240131_005_ss02.h5'"),
              1);
    // GMP level 0: no audit entries.
    EXPECT_TRUE(window->db->get_audit_log_records().empty());
    EXPECT_EQ(window->view.events.back(), "end_saving");
}

TEST_F(StatsSavingTest, RawRecordsWriteNothingButSavingEnds) {
    make_window();
    DataPtr raw = std::make_shared<VantorelData>();
    raw->set(keys::datatype, std::string("raw"));
    window->saving->save_stats_files({raw});
    finish();
    // The raw record is passed over without a "saving" event, yet the end of saving is still
    // reported.
    EXPECT_EQ(window->view.events, std::vector<std::string>{"end_saving"});
    EXPECT_TRUE(window->saving->written().empty());
}

TEST_F(StatsSavingTest, WriteErrorEndsTheSaveAndFreesTheLatch) {
    // GMP level 1, so that an audit entry would show up if the failed record were logged.
    make_window(1);
    DataPtr lost = new_stats();
    lost->absPath = (dir.path() / "missing" / "20240131_005.h5").string();
    DataPtr next = new_stats();
    Capture cap;
    // The failing record comes first: that `next` is not written either shows that the loop ends
    // instead of skipping to the next record.
    window->saving->save_stats_files({lost, next});
    finish();
    EXPECT_TRUE(window->saving->written().empty());
    EXPECT_FALSE(fs::exists(folder() / "20240131_005_ss00.h5"));
    EXPECT_EQ(window->view.events.back(), "end_saving");
    EXPECT_EQ(count(window->db->session(), "SELECT COUNT(*) FROM stats_files"), 0);
    EXPECT_TRUE(window->db->get_audit_log_records().empty());
    // The next save is not held up.
    window->saving->save_stats_files({next});
    finish();
    // The failed attempt used up no number, and the one audit entry belongs to this save.
    EXPECT_TRUE(fs::exists(folder() / "20240131_005_ss00.h5"));
    EXPECT_EQ(window->db->get_audit_log_records().size(), 1u);
}

TEST_F(StatsSavingTest, DirectCombinedFileAsksForPrefixAndFolder) {
    make_window(1);
    DataPtr a = new_stats();
    a->set(keys::statsfname, std::string("20240131_005_ss00.h5"));
    a->set(keys::acqtime, 10.0);
    DataPtr comb = make_comb_record("Beads_20240130_cc03.h5", {a});
    comb->absPath = (folder() / "Beads_20240130_cc03.h5").string();
    comb->set(keys::sampleDescription, std::string("beads"));
    const fs::path chosen = dir.path() / "Data" / "chosen";
    fs::create_directories(chosen);
    const std::string first_name = "MySample_" + today() + "_cc00.h5";
    // Number 00 of today is already taken in the chosen folder, so the save has to move on to 01.
    vantorel::testing::write_text_file(chosen / first_name, "taken");

    // Cancel writes nothing.
    window->saving->save_stats_files({comb}, true);
    // The default prefix drops the date and number part of "Beads_20240130_cc03.h5" and then the
    // trailing "_", leaving "Beads".
    EXPECT_EQ(window->scripted.dialog_default_prefixes, std::vector<std::string>{"Beads"});
    EXPECT_TRUE(window->saving->written().empty());

    window->scripted.save_prefix = "MySample";
    window->scripted.save_folder = chosen.string();
    window->saving->save_stats_files({comb}, true);
    const std::string name = "MySample_" + today() + "_cc01.h5";
    EXPECT_TRUE(fs::exists(chosen / name));
    EXPECT_EQ(comb->absPath, (chosen / name).string());
    EXPECT_EQ(window->log["lastCCFileName"], name);
    // One pair of events per call: the cancelled save also announces its record and ends. Both
    // show the old name, as the new one is only settled after the dialog.
    const std::vector<std::string> want = {"saving Beads_20240130_cc03.h5", "end_saving",
                                           "saving Beads_20240130_cc03.h5", "end_saving"};
    EXPECT_EQ(window->view.events, want);
    // One row and one audit entry after two calls, so the cancelled one left no trace in the
    // database.
    EXPECT_EQ(count(window->db->session(), "SELECT COUNT(*) FROM combined_files"), 1);
    const auto audit = window->db->get_audit_log_records();
    ASSERT_EQ(audit.size(), 1u);
}

// Unlike a mutex, the latch may be released by a thread that did not take it; the saving thread
// takes it and the GUI thread releases it.
TEST(StatsSavingLatch, ReleaseIsIdempotentAndHandsOverAcrossThreads) {
    SyncLatch latch;
    latch.release();  // not held: harmless
    latch.acquire();
    // A second take fails even on the thread that holds the latch, so it is not recursive.
    EXPECT_FALSE(latch.try_acquire_for(std::chrono::milliseconds(5)));
    std::thread other([&] { latch.release(); });
    other.join();
    EXPECT_TRUE(latch.try_acquire_for(std::chrono::milliseconds(500)));
    latch.release();
    latch.release();
    EXPECT_FALSE(latch.held());
}

}  // namespace
}  // namespace derazid
