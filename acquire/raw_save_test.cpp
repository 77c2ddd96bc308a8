/*
 * Drives the raw-file save against a real database and a real folder, both under one temporary
 * directory, and checks each outcome in the files on disk, the rows and the attributes inside the
 * files. The fixture hands the save a session of its own but counts rows through the controller's
 * session, so a row shows up only once the save has committed it. The tests go from the plain
 * save, through a number taken between writing and placing, to the two points of failure: the
 * rename and the write.
 */
#include "acquire/raw_save.h"

#include "tests/support/test_support.h"
#include "vantorel/controller/vt_db_controller.h"
#include "vantorel/data_keys.h"
#include "vantorel/util/console.h"
#include "vantorel/util/h5.h"
#include "vantorel/util_file_io.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>

namespace acquire {
namespace {

namespace fs = std::filesystem;
namespace h5 = vantorel::h5;
namespace keys = vantorel::keys;
using vantorel::VtDBController;
using vantorel::testing::TempDir;

// Expected names use the local calendar date, so the save must date its files in local time too.
// tm_year counts from 1900 and tm_mon from 0: 124, 0 and 5 print as 20240105.
std::string today_yyyymmdd() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return fmt::format("{:04d}{:02d}{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// The "filename" set here is an old date with a three-digit number, so finding today's name later
// proves that the save rewrote it. No "wafer" is set either, so a wafer in the file can only come
// from the save.
vantorel::DataPtr raw_record(const std::string& mold) {
    auto d = std::make_shared<vantorel::VantorelData>();
    d->set(keys::datatype, std::string("raw"));
    d->set(keys::filename, std::string("20240101_001.h5"));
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
    d->set(keys::n_samp, std::int64_t{8});
    d->set(keys::opampgain, 1e6);
    d->set(keys::samprate, 200000.0);
    d->set(keys::acqtime, 1.0);
    d->set(keys::v_high, 0.6);
    d->set(keys::v_low, -0.4);
    d->set(keys::software_version, std::string("1.2.3"));
    // Two rows of 8 columns, matching n_samp; the 16 elements run from 0.0 to 1.5 in storage
    // order. The failed-rename test reads the 8 columns back to show that the samples survived.
    auto m = std::make_shared<vantorel::TraceMatrix>(2, 8);
    for (Eigen::Index i = 0; i < m->size(); ++i)
        m->data()[i] = 0.1 * static_cast<double>(i);
    d->set(keys::samples, m);
    return d;
}

// std::get throws when the attribute holds another type, so a value stored with the wrong type
// fails the test as a wrong text would.
std::string attr_text(const fs::path& file, const std::string& key) {
    const auto f = h5::File::open(file);
    return std::get<std::string>(f.attr(key));
}

// Holds one fresh database and an empty data folder per test, so every test starts at number 0 of
// the day.
class RawSave : public ::testing::Test {
  protected:
    // The database files lie beside the data folder, not in it, so files() lists nothing but what
    // the save and the test put there.
    RawSave() {
        const std::string res = std::string(VANTOREL_SOURCE_DIR) + "/resources";
        db = std::make_unique<VtDBController>(
            nullptr, std::nullopt, false, true,
            VtDBController::Paths{(dir.path() / "db.sqlite3").string(),
                                  (dir.path() / "audit_db.sqlite3").string(),
                                  res + "/migration_config.toml", res + "/migrations"});
        session = db->get_new_session();
        fs::create_directories(data);
    }
    // COUNT(*) yields one row even for an empty table, so the result of executeStep needs no
    // check.
    std::int64_t rows() {
        SQLite::Statement st(db->session(), "SELECT COUNT(*) FROM acquisitions");
        st.executeStep();
        return st.getColumn(0).getInt64();
    }
    // Directory order is unspecified, hence the sort. Every entry is listed, so a leftover
    // temporary file breaks the comparison.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(data))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // Declaration order matters: `data` is built from `dir`, and members are destroyed in reverse,
    // so the session and the controller close before the directory object goes.
    TempDir dir{"raw_save"};
    fs::path data = dir.path() / "Data";
    std::unique_ptr<VtDBController> db;
    std::unique_ptr<SQLite::Database> session;
};

// The underscore belongs to the returned prefix. A raw name without a prefix and a name that is no
// raw name both give an empty string, so the result alone can't tell them apart.
TEST(RawSavePrefix, TakenFromTheProposedName) {
    EXPECT_EQ(raw_file_prefix("/d/run7_20240101_003.h5"), "run7_");
    EXPECT_EQ(raw_file_prefix("/d/20240101_003.h5"), "");
    EXPECT_EQ(raw_file_prefix("20240101_0003.h5"), "");
    EXPECT_EQ(raw_file_prefix("/d/notes.h5"), "");
}

// Numbers 0 then 1 of the day, files named by them in the folder itself, the
// wafer of the row's mold in the file, nothing left under a temporary name.
TEST_F(RawSave, NumbersTheDaysFilesAndStoresTheWafer) {
    vantorel::console::Capture quiet;
    const std::string day = today_yyyymmdd();
    auto first = raw_record("WX12.3");
    // The folder is given once with a trailing slash and once without, and both must reach the
    // same place. The second save passes "run7" with no underscore and still expects "run7_"
    // before the date.
    const std::string a = save_raw_acquisition(*db, *session, *first, data.string() + "/", "");
    auto second = raw_record("WX12.3");
    const std::string b = save_raw_acquisition(*db, *session, *second, data.string(), "run7");
    EXPECT_EQ(fs::path(a), data / (day + "_0000.h5"));
    EXPECT_EQ(fs::path(b), data / ("run7_" + day + "_0001.h5"));
    EXPECT_EQ(files(), (std::vector<std::string>{day + "_0000.h5", "run7_" + day + "_0001.h5"}));
    EXPECT_EQ(rows(), 2);
    // The mold "WX12.3" gives the wafer "WX12", the part before the dot. The record in memory must
    // carry it as well as the file.
    EXPECT_EQ(attr_text(a, "wafer"), "WX12");
    EXPECT_EQ(attr_text(a, "filename"), day + "_0000.h5");
    EXPECT_EQ(attr_text(b, "filename"), "run7_" + day + "_0001.h5");
    EXPECT_EQ(first->text(keys::wafer), "WX12");
    // The back end takes the file up: a raw name, flagged good, not processed.
    EXPECT_EQ(vantorel::util_file_io::get_file_type(a), "raw");
    const auto f = h5::File::open(a);
    EXPECT_EQ(std::get<bool>(f.attr("user_marked_good_data")), true);
    EXPECT_EQ(std::get<bool>(f.attr("autostatsgen_complete")), false);
    SQLite::Statement st(db->session(),
                         "SELECT file, file_name, acquisition_number FROM acquisitions ORDER BY id");
    ASSERT_TRUE(st.executeStep());
    // `file` holds the full name exactly as returned to the caller, `file_name` only the base
    // name.
    EXPECT_EQ(st.getColumn(0).getString(), a);
    EXPECT_EQ(st.getColumn(1).getString(), day + "_0000.h5");
    EXPECT_EQ(st.getColumn(2).getInt64(), 0);
}

// Another program took the provisional number meanwhile: the file gets the
// next one, its name attribute with it.
TEST_F(RawSave, ANumberTakenMeanwhileRenamesTheNameAttribute) {
    vantorel::console::Capture quiet;
    const std::string day = today_yyyymmdd();
    auto rec = raw_record("M5");
    // The two halves of the save are called separately here, which leaves a gap for a competing
    // row to be added before the file is placed.
    const PendingRaw pending = write_pending_raw(*rec, data.string(), "", 0);
    EXPECT_EQ(vantorel::util_file_io::get_file_type(pending.tmp_fname), std::nullopt);
    EXPECT_EQ(attr_text(pending.tmp_fname, "filename"), day + "_0000.h5");
    auto other = raw_record("M5");
    // Only the row matters for the numbering; no file is made at that path. With 0 taken, the
    // placing step has to move on to 1.
    db->add_acquisition(*other, "/elsewhere/x.h5", 0);

    const std::string placed = place_pending_raw(*db, *session, *rec, pending);
    EXPECT_EQ(fs::path(placed), data / (day + "_0001.h5"));
    EXPECT_EQ(attr_text(placed, "filename"), day + "_0001.h5");
    EXPECT_EQ(rec->text(keys::filename), day + "_0001.h5");
    EXPECT_FALSE(fs::exists(pending.tmp_fname));
}

// A file of the numbered name exists: it is never replaced, no row is added,
// no number used, and the data stays under its temporary name, which the
// error names.
TEST_F(RawSave, AFailedRenameKeepsTheTemporaryFileAndAddsNoRow) {
    const std::string day = today_yyyymmdd();
    const fs::path taken = data / (day + "_0000.h5");
    // The file has no row, so the database still offers number 0 and the rename meets an existing
    // name.
    vantorel::testing::write_text_file(taken, "someone else's file");
    auto rec = raw_record("M5");
    vantorel::console::Capture cap;
    try {
        save_raw_acquisition(*db, *session, *rec, data.string(), "");
        // FAIL records the failure and returns from the test; it throws nothing, so the handler
        // below runs only for a real RawSaveError.
        FAIL() << "the save went through";
    } catch (const RawSaveError& e) {
        EXPECT_EQ(fs::path(e.kept_fname()).parent_path(), data);
        EXPECT_TRUE(fs::exists(e.kept_fname()));
        EXPECT_NE(std::string(e.what()).find(e.kept_fname()), std::string::npos);
        EXPECT_TRUE(cap.contains("AA Error: The acquisition has no database row; its data is "
                                 "kept in " +
                                 e.kept_fname()));
        EXPECT_EQ(vantorel::util_file_io::get_file_type(e.kept_fname()), std::nullopt);
        // The kept file holds the samples.
        EXPECT_EQ(vantorel::util_file_io::get_samples_from_raw_file(e.kept_fname())->cols(), 8);
    }
    EXPECT_EQ(vantorel::testing::read_text_file(taken), "someone else's file");
    EXPECT_EQ(rows(), 0);
    // Number 0 is offered again, which shows that the rollback gave it back.
    EXPECT_EQ(db->get_next_daily_acquisition_number(), 0);
}

// A record that cannot be written leaves nothing behind.
TEST_F(RawSave, AnUnwritableRecordLeavesNoFileAndNoRow) {
    vantorel::console::Capture quiet;
    auto rec = raw_record("M5");
    // Without its samples the record can't be written, so the save fails before any numbering
    // starts.
    rec->erase(keys::samples);
    EXPECT_THROW(save_raw_acquisition(*db, *session, *rec, data.string(), ""), RawSaveError);
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(rows(), 0);
}

}  // namespace
}  // namespace acquire
