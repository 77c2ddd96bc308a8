/*
 * Exercises the loaders and the writer of measurement files on real HDF5 files in a temporary
 * folder. Records come from the shared fixtures, are saved with save_record_to_h5, checked by a
 * Python script that reads them independently, and loaded back through VantorelData::create. In
 * the other direction the same script writes current, old and damaged files for the loaders to
 * read. Failures are expected as a MeasurementFileError when loading and as a (false, message)
 * pair when saving, and the tests look for the file's path in both.
 */
#include "vantorel/data_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>

#include "tests/support/data_fixtures.h"
#include "tests/support/test_support.h"
#include "vantorel/util/console.h"
#include "vantorel/util/h5.h"
#include "vantorel/util_file_io_raw.h"
#include "vantorel/vt_peak.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The path starts from a macro set at build time, so the script is found whatever the working
// directory is.
std::string script() {
    return std::string(VANTOREL_SOURCE_DIR) + "/tests/python/measurement_files.py";
}

::testing::AssertionResult python(const std::string& command, const fs::path& path) {
    // The script's output is kept and shown only when it exits with a non-zero code, so a failed
    // check reports its own reason.
    std::string out;
    const int rc = testing::run_python(script() + " " + command + " " + path.string(), &out);
    if (rc == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << command << " failed:\n" << out;
}

// Goes through the ordinary constructor path, so a test sees the record as callers do, defaults
// filled in. A load failure leaves here as an exception.
DataPtr load(const fs::path& p, std::string_view ftype, LoadMode mode = LoadMode::load) {
    VantorelData::Args a;
    a.fname = p.string();
    a.ftype = std::string(ftype);
    a.mode = mode;
    return VantorelData::create(a);
}

// GoogleTest builds a new fixture object for each test, so tests share no folder and can reuse the
// same file names. The aliases below only give the suites their own names.
class FilesTest : public ::testing::Test {
  protected:
    TempDir dir;
};

using StatsFileTest = FilesTest;
using CombFileTest = FilesTest;
using MeasurementFilesTest = FilesTest;
using RawFileLoaderTest = FilesTest;

// A triangle with corners (0.1, 50), (1, 50) and (1, 90), the first coordinate being fl1_size and
// the second pk_arbdia.
vantorel::PeakFilter polygon() {
    return vantorel::PeakFilter(
        "poly", "fl1_size", "pk_arbdia",
        std::vector<vantorel::Vertex>{{0.1, 50.0}, {1.0, 50.0}, {1.0, 90.0}},
        std::string("Polygon"));
}

// The statistics record that check_stats of the outside reader expects.
DataPtr stats_record(const std::string& statsfname) {
    // The two braces in the first list give two events in pks, the one in the second gives one in
    // negpks; baseline_peaks stays empty. The tests that load the file back count on these sizes.
    DataPtr r = testing::make_stats_record(statsfname, {{}, {}}, {{}});
    PeakList& pks = *r->peaks(keys::pks);
    PeakChannel& e = pks[0].ch[0];
    // These 19 characters are longer than the stored field: the loaded text is expected to be the
    // first 15, "gaussian_abcdef".
    e.set_fit_form("gaussian_abcdefghij");
    e.index = 1234;
    e.arbdia_raw = 80.0;
    e.linearizing_s = 0.5;
    const double params[] = {1.0, 2.0};
    e.set_params(params);
    // A channel's values are stored only when its index is not 0, so this index is what lets the
    // size 0.25 survive. The second event leaves it at 0 and its size 0.75 must come back as 0.0.
    pks[0].ch[1].index = 1234;
    pks[0].ch[1].size = 0.25;
    pks[0].ch[1].set_fit_form("flg");
    pks[1].ch[1].size = 0.75;  // index 0: not stored
    r->set(keys::autostatsgen_complete, std::int64_t{-1});
    r->set(keys::user_marked_good_data, true);
    r->set("names", TextArray{"a", "bé"});
    r->set(keys::cartridge_size_range, OptRealArray{std::nullopt, std::nullopt});
    // Passing false appends the filter without narrowing the filtered lists, so the record's
    // events stay as they were set up.
    r->add_peak_filter(testing::linear_filter("lin", "pk_arbdia", 10, 100000), false);
    r->add_peak_filter(polygon(), false);
    return r;
}

TEST_F(StatsFileTest, WrittenFileReadsInH5pyAndLoadsBack) {
    const fs::path path = dir.path() / "20240105_003_ss00.h5";
    DataPtr rec = stats_record(path.filename().string());
    rec->set("an_event_list", rec->at(keys::pks));  // cannot be stored: reported
    console::Capture cap;
    // An item that cannot be stored does not fail the save: the result is still true, and the key
    // is named on the console.
    const auto [ok, msg] = save_record_to_h5(*rec, path.string(), "stats");
    ASSERT_TRUE(ok) << msg;
    EXPECT_TRUE(cap.contains("an_event_list")) << cap.text();
    EXPECT_TRUE(vantorel::testing::temporary_files_in(path.parent_path()).empty());
    // The independent check comes before the load, because a mistake shared by writer and loader
    // would cancel out in a round trip.
    ASSERT_TRUE(python("check_stats", path));

    DataPtr back = load(path, "stats");
    // The path is built from the file's folder and its stored statsfname. The two agree here
    // because the record was given the name of the file.
    EXPECT_EQ(back->absPath, path.string());
    // Filling in defaults after reading must not mark the record as changed.
    EXPECT_FALSE(back->flag(keys::modified));
    EXPECT_EQ(std::get<std::int64_t>(back->at(keys::autostatsgen_complete)), -1);
    EXPECT_EQ(std::get<TextArray>(back->at("names")), (TextArray{"a", "bé"}));
    EXPECT_EQ(std::get<double>(back->at(keys::csA)), 2e-06);
    EXPECT_EQ(*back->matrix(keys::fl_s_matrix), Matrix3::Identity());
    EXPECT_EQ(std::get<BoolArray>(back->at(keys::fluor_config)), (BoolArray{true, true, true}));
    // Not stored, filled again by the defaults.
    EXPECT_EQ(std::get<OptRealArray>(back->at(keys::cartridge_size_range)),
              (OptRealArray{std::nullopt, std::nullopt}));
    EXPECT_FALSE(back->contains("an_event_list"));

    const PeakList& pks = *back->peaks(keys::pks);
    ASSERT_EQ(pks.size(), 2u);
    EXPECT_EQ(pks[0].ch[0].fit_form_text(), "gaussian_abcdef");
    EXPECT_EQ(pks[0].ch[0].n_params, 2);
    EXPECT_EQ(pks[0].ch[1].fit_form_text(), "flg");
    EXPECT_EQ(pks[1].ch[1].size, 0.0);
    EXPECT_EQ(back->peaks(keys::negpks)->size(), 1u);
    EXPECT_TRUE(back->peaks(keys::baseline_peaks)->empty());
    EXPECT_TRUE(back->peaks(keys::filteredPeaks));

    const FilterList& filters = *back->filters();
    ASSERT_EQ(filters.size(), 2u);
    // The filters are looked up rather than compared by position, so the test does not depend on
    // the order in which they are read back.
    for (const auto& f : *rec->filters())
        EXPECT_NE(std::find(filters.begin(), filters.end(), f), filters.end()) << f.name;
    const auto lin =
        std::find_if(filters.begin(), filters.end(), [](const auto& f) { return f.name == "lin"; });
    ASSERT_EQ(lin->vertices->size(), 2u);
    // The linear filter's vertices have no second coordinate. It must come back as absent, not as
    // a number such as 0.
    EXPECT_FALSE((*lin->vertices)[1].second.has_value());
}

// Tables compressed ahead of the save are stored as the save alone stores
// them, and only for the lists the record still holds when it is written: a
// list replaced meanwhile is written as it now is.
TEST_F(StatsFileTest, TablesCompressedAheadStoreWhatTheRecordHolds) {
    const fs::path plain = dir.path() / "20240105_003_ss00.h5";
    const fs::path ahead = dir.path() / "20240105_003_ss01.h5";
    DataPtr rec = stats_record(plain.filename().string());
    // A thousand copies of one event, told apart by the index set in the loop, so a lost or
    // misplaced row changes the stored bytes.
    PeakList many(1000, (*rec->peaks(keys::pks))[0]);
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i].ch[0].index = static_cast<std::int64_t>(i);
    rec->set(keys::pks, std::make_shared<PeakList>(many));
    {
        // The object has to outlive the save that draws on it, hence the block around both.
        PeakTablesInFlight tables(*rec);
        // Replaces negpks after its compression has begun. The save then offers a list other than
        // the one being compressed, write() returns false, and the three new events are written
        // the ordinary way.
        rec->set(keys::negpks, std::make_shared<PeakList>(3, (*rec->peaks(keys::negpks))[0]));
        ASSERT_TRUE(save_record_to_h5(*rec, ahead.string(), "stats", &tables).first);
    }
    ASSERT_TRUE(save_record_to_h5(*rec, plain.string(), "stats").first);

    auto a = h5::File::open(ahead);
    auto b = h5::File::open(plain);
    // One name for each route: pks takes the table compressed ahead, negpks the list that was
    // replaced.
    for (const std::string name : {"pks", "negpks"}) {
        h5::Handle da(H5Dopen2(a.id(), name.c_str(), H5P_DEFAULT));
        h5::Handle db(H5Dopen2(b.id(), name.c_str(), H5P_DEFAULT));
        ASSERT_TRUE(da && db) << name;
        h5::Handle dcpl(H5Dget_create_plist(da.get()));
        hsize_t chunk[1] = {0};
        // The return value is the number of dimensions, which must be 1 for chunk[0] to be the
        // number of rows in a chunk.
        ASSERT_EQ(H5Pget_chunk(dcpl.get(), 1, chunk), 1);
        const auto rows = static_cast<hsize_t>(a.dataset(name).shape().at(0));
        ASSERT_GT(rows, 0u);
        // Steps by whole chunks, since a direct chunk read needs an offset that lies on a chunk's
        // first row. With 1000 rows and chunks of 400, say, the offsets would be 0, 400 and 800.
        for (hsize_t first = 0; first < rows; first += chunk[0]) {
            const hsize_t offset[1] = {first};
            hsize_t size_a = 0, size_b = 0;
            ASSERT_GE(H5Dget_chunk_storage_size(da.get(), offset, &size_a), 0);
            ASSERT_GE(H5Dget_chunk_storage_size(db.get(), offset, &size_b), 0);
            std::vector<unsigned char> ca(size_a), cb(size_b);
            std::uint32_t ma = 1, mb = 1;
            // H5Dread_chunk returns the bytes as they lie in the file, still compressed. The
            // comparison therefore covers the compressed form and not just the decoded values.
            ASSERT_GE(H5Dread_chunk(da.get(), H5P_DEFAULT, offset, &ma, ca.data()), 0);
            ASSERT_GE(H5Dread_chunk(db.get(), H5P_DEFAULT, offset, &mb, cb.data()), 0);
            EXPECT_EQ(ca, cb) << name << " rows from " << first;
        }
    }
    // Both files are closed before one of them is opened again by the loader.
    a.close();
    b.close();
    DataPtr back = load(ahead, "stats");
    EXPECT_EQ(back->peaks(keys::pks)->size(), 1000u);
    EXPECT_EQ(back->peaks(keys::pks)->back().ch[0].index, 999);
    EXPECT_EQ(back->peaks(keys::negpks)->size(), 3u);
    EXPECT_TRUE(back->peaks(keys::baseline_peaks)->empty());
}

TEST_F(StatsFileTest, CopiedFileTakesItsPathFromStatsfname) {
    const fs::path path = dir.path() / "20240105_003_ss00.h5";
    ASSERT_TRUE(
        save_record_to_h5(*stats_record(path.filename().string()), path.string(), "stats").first);
    fs::create_directory(dir.path() / "other");
    // The copy's own name differs from the statsfname stored inside it. The loaded path must
    // combine the new folder with the stored name, giving other/20240105_003_ss00.h5.
    const fs::path copy = dir.path() / "other" / "20240105_009_ss01.h5";
    fs::copy_file(path, copy);
    EXPECT_EQ(load(copy, "stats")->absPath,
              (dir.path() / "other" / "20240105_003_ss00.h5").string());

    // A stored name with folder parts cannot lead outside the file's folder.
    {
        auto f = h5::File::open(copy, h5::Mode::ReadWrite);
        // Only the last part of the stored name may count, so the expected path is the same as
        // before the change.
        f.set_attr("statsfname", "../../etc/20240105_003_ss00.h5");
        f.close();
    }
    EXPECT_EQ(load(copy, "stats")->absPath,
              (dir.path() / "other" / "20240105_003_ss00.h5").string());
}

TEST_F(StatsFileTest, ReadsFilesThatH5pyWrote) {
    const fs::path full = dir.path() / "20240105_003_ss00.h5";
    ASSERT_TRUE(python("write_stats", full));
    DataPtr rec = load(full, "stats");
    const PeakList& pks = *rec->peaks(keys::pks);
    ASSERT_EQ(pks.size(), 2u);
    EXPECT_EQ(pks[1].ch[0].index, 1001);
    EXPECT_EQ(pks[1].ch[0].sym, 21.0 / 10.0);  // computed, the stored 99 is not read
    EXPECT_EQ(pks[0].ch[3].size, 4.5);
    EXPECT_EQ(pks[0].ch[2].integral, 4.5);
    EXPECT_EQ(pks[0].ch[0].n_params, 3);
    EXPECT_EQ(pks[0].ch[1].fit_form_text(), "flform");
    EXPECT_EQ(rec->peaks(keys::negpks)->size(), 1u);
    const FilterList& filters = *rec->filters();
    ASSERT_EQ(filters.size(), 1u);
    ASSERT_EQ(filters[0].vertices->size(), 2u);  // the repeated vertex dropped
    EXPECT_EQ(*(*filters[0].vertices)[1].first, 100000.0);

    const fs::path old = dir.path() / "20240105_004_ss00.h5";
    // This file lacks things the current layout has. A missing table gives a warning and an empty
    // list, a missing column the field's default, and the load still succeeds.
    ASSERT_TRUE(python("write_old_stats", old));
    console::Capture cap;
    rec = load(old, "stats");
    EXPECT_TRUE(cap.contains("AA Warning:  baseline_peaks not in stats file")) << cap.text();
    EXPECT_TRUE(rec->peaks(keys::baseline_peaks)->empty());
    const PeakList& o = *rec->peaks(keys::pks);
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o[0].ch[0].fit_form_text(), "gaussian");
    EXPECT_EQ(o[0].ch[0].size, 0.5);
    EXPECT_EQ(o[0].ch[0].sym, 1.5);
    EXPECT_TRUE(std::isinf(o[1].ch[0].sym));  // width1 0
    EXPECT_TRUE(std::isnan(o[0].ch[0].integral));
    EXPECT_EQ(o[0].ch[0].linearizing_s, 0.0);
    EXPECT_EQ(o[0].ch[1].size, 0.0);  // fluorescence defaults
    // In negpks the first fluorescence channel does have stored columns, so its values are read,
    // while its missing parameters and the second channel fall back to defaults.
    const VantorelPeak& n = (*rec->peaks(keys::negpks))[0];
    EXPECT_EQ(n.ch[1].size, 0.125);
    EXPECT_EQ(n.ch[1].diffchis, 4.5);
    EXPECT_EQ(n.ch[1].sym, 3.0);
    EXPECT_EQ(n.ch[1].n_params, 0);  // fl1_params missing: default
    EXPECT_EQ(n.ch[2].size, 0.0);
    // The two log flags differ, so reading them in the wrong order would show.
    const auto poly = std::find_if(rec->filters()->begin(), rec->filters()->end(),
                                   [](const auto& f) { return f.name == "poly"; });
    ASSERT_NE(poly, rec->filters()->end());
    EXPECT_FALSE(poly->log_p1);
    EXPECT_TRUE(poly->log_p2);
}

TEST_F(StatsFileTest, SelectModeReadsAttributesOnly) {
    // A table that cannot be read (no pk_width1) does not matter in mode select.
    const fs::path bad = dir.path() / "20240105_005_ss00.h5";
    ASSERT_TRUE(python("write_bad_stats", bad));
    // Select mode leaves the event tables unopened: the list is absent (null) rather than empty,
    // and the missing column goes unnoticed.
    DataPtr sel = load(bad, "stats", LoadMode::select);
    EXPECT_EQ(sel->text(keys::moldID), "M100");
    EXPECT_FALSE(sel->peaks(keys::pks));
    try {
        load(bad, "stats");
        FAIL() << "a table without pk_width1 was loaded";
    } catch (const MeasurementFileError& e) {
        EXPECT_NE(std::string(e.what()).find("pk_width1"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(bad.string()), std::string::npos) << e.what();
    }
}

TEST_F(MeasurementFilesTest, UnreadableFilesFailNamingFileAndItem) {
    const fs::path good = dir.path() / "20240105_003_ss00.h5";
    ASSERT_TRUE(
        save_record_to_h5(*stats_record(good.filename().string()), good.string(), "stats").first);
    // Damages a copy and leaves `good` intact, since the last case below loads it as the wrong
    // type.
    auto variant = [&](const std::string& name, auto&& edit) {
        const fs::path p = dir.path() / name;
        fs::copy_file(good, p);
        edit(p);
        return p;
    };
    const fs::path no_name = variant("a_ss00.h5", [](const fs::path& p) {
        auto f = h5::File::open(p, h5::Mode::ReadWrite);
        f.delete_attr("statsfname");
        f.close();
    });
    const fs::path no_filters = variant("b_ss00.h5", [](const fs::path& p) {
        auto f = h5::File::open(p, h5::Mode::ReadWrite);
        H5Ldelete(f.id(), "peak_filters", H5P_DEFAULT);
        f.close();
    });
    // Half a file still exists under its name but can no longer be read as HDF5, unlike the
    // missing file.
    const fs::path cut =
        variant("c_ss00.h5", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); });
    const fs::path pkl = dir.path() / "20240105_003_ss00.pkl";
    testing::write_text_file(pkl, "(dp0\n.");

    struct Case {
        fs::path path;
        std::string ftype;
        std::string item;
    };
    // Each row gives a file, the type it is loaded as, and the word the message must contain
    // besides the path. The last file is sound as statistics but has no "datads", which a combined
    // record needs.
    const std::vector<Case> cases = {
        {dir.path() / "missing_ss00.h5", "stats", "missing_ss00.h5"},
        {pkl, "stats", "pkl"},
        {cut, "stats", "c_ss00.h5"},
        {no_name, "stats", "statsfname"},
        {no_filters, "stats", "peak_filters"},
        {good, "comb", "datads"},
    };
    for (const Case& c : cases) {
        try {
            load(c.path, c.ftype);
            // ADD_FAILURE records the failure and goes on, so the remaining cases still run.
            ADD_FAILURE() << c.path << " loaded";
        } catch (const MeasurementFileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.path.string()), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.item), std::string::npos) << e.what();
        }
    }
    // The filters are needed in mode load only.
    EXPECT_NO_THROW(load(no_filters, "stats", LoadMode::select));
}

TEST_F(MeasurementFilesTest, FailedWriteKeepsThePreviousFile) {
    const fs::path path = dir.path() / "20240105_cc01.h5";
    DataPtr a = testing::make_stats_record("20240105_003_ss00.h5", {{}});
    // Same statsfname as `a`, which makes the second save below impossible.
    DataPtr twin = testing::make_stats_record("20240105_003_ss00.h5", {{}});
    ASSERT_TRUE(save_record_to_h5(*testing::make_comb_record(path.filename().string(), {a}),
                                  path.string(), "comb")
                    .first);
    const auto before = fs::file_size(path);
    // Two components of one name cannot both be stored.
    const auto [ok, msg] = save_record_to_h5(
        *testing::make_comb_record(path.filename().string(), {a, twin}), path.string(), "comb");
    EXPECT_FALSE(ok);
    EXPECT_NE(msg.find(path.string()), std::string::npos) << msg;
    // The failed save must leave the earlier file in place under its name: same size, and still
    // one component when loaded.
    EXPECT_EQ(fs::file_size(path), before);
    EXPECT_TRUE(vantorel::testing::temporary_files_in(path.parent_path()).empty());
    EXPECT_EQ(load(path, "comb")->components().size(), 1u);
}

TEST_F(CombFileTest, ComponentsLoadInNameOrder) {
    const fs::path path = dir.path() / "20240105_cc01.h5";
    // The components are passed with 004 before 003, so the order found after loading cannot be
    // that of the list handed to the writer.
    DataPtr c4 = stats_record("20240105_004_ss00.h5");
    DataPtr c3 = stats_record("20240105_003_ss00.h5");
    // Cuts each component to one event, which makes the joined list two long. The loop variable is
    // a copied pointer to the same record, so the change reaches c4 and c3.
    for (auto& c : {c4, c3})
        c->set(keys::pks, testing::make_peaks({{}}));
    ASSERT_TRUE(save_record_to_h5(*testing::make_comb_record(path.filename().string(), {c4, c3}),
                                  path.string(), "comb")
                    .first);
    ASSERT_TRUE(python("check_comb", path));

    DataPtr rec = load(path, "comb");
    ASSERT_EQ(rec->components().size(), 2u);
    EXPECT_EQ(rec->components()[0]->text(keys::statsfname), "20240105_003_ss00.h5");
    // No statistics file of this name was written here: a component's path is the combined file's
    // folder plus its stored name.
    EXPECT_EQ(rec->components()[1]->absPath, (dir.path() / "20240105_004_ss00.h5").string());
    EXPECT_EQ(rec->components()[1]->filters()->size(), 2u);
    EXPECT_EQ(rec->peaks(keys::pks)->size(), 2u);  // the components' events together

    const fs::path theirs = dir.path() / "20240105_cc02.h5";
    ASSERT_TRUE(python("write_comb", theirs));
    rec = load(theirs, "comb");
    ASSERT_EQ(rec->components().size(), 2u);
    EXPECT_EQ(rec->components()[0]->text(keys::statsfname), "20240105_003_ss00.h5");
    EXPECT_EQ(rec->components()[0]->peaks(keys::pks)->size(), 2u);
    EXPECT_EQ(rec->components()[1]->peaks(keys::pks)->size(), 1u);

    // Select mode still creates the components, with attributes but no event lists.
    DataPtr sel = load(theirs, "comb", LoadMode::select);
    ASSERT_EQ(sel->components().size(), 2u);
    EXPECT_FALSE(sel->components()[0]->peaks(keys::pks));
}

TEST_F(RawFileLoaderTest, ReadsAttributesAndSmallDataSetsNotTraces) {
    const fs::path modern = dir.path() / "20240105_003.h5";
    const fs::path legacy = dir.path() / "20240105_004.h5";
    ASSERT_TRUE(python("write_raw", modern));
    ASSERT_TRUE(python("write_legacy_raw", legacy));

    console::Capture cap;
    DataPtr m = load(modern, "raw");
    EXPECT_TRUE(cap.contains("weird")) << cap.text();  // a 3-D array: reported by key
    EXPECT_FALSE(m->contains("weird"));
    EXPECT_FALSE(m->contains(keys::samples));
    // The value keeps its stored type: an integer -1 in this file, a boolean in the older one
    // below. Code reading this key has to accept both.
    EXPECT_EQ(std::get<std::int64_t>(m->at(keys::autostatsgen_complete)), -1);
    EXPECT_EQ(std::get<RealArray>(m->at(keys::calPs)), (RealArray{1.0, 2.0}));
    EXPECT_EQ(std::get<double>(m->at("one_value")), 3.25);
    EXPECT_EQ(std::get<IntArray>(m->at("extra_ints")), (IntArray{0, 1, 2}));
    EXPECT_EQ(*m->matrix(keys::fl_s_matrix), Matrix3::Identity());
    EXPECT_TRUE(m->flag(keys::user_marked_good_data));
    EXPECT_EQ(m->text(keys::moldID), "M100");  // raw defaults filled
    EXPECT_FALSE(m->flag(keys::modified));

    DataPtr l = load(legacy, "raw");
    EXPECT_EQ(std::get<bool>(l->at(keys::autostatsgen_complete)), true);
    // The older file holds a single number where the newer one holds an array, and it is loaded as
    // a plain double.
    EXPECT_EQ(std::get<double>(l->at(keys::calPs)), 1.5);
    EXPECT_EQ(std::get<RealArray>(l->at("samples_fluor")).size(), 400u);
    EXPECT_FALSE(l->flag(keys::user_marked_good_data));
    // The fraction of a second is either absent or exactly six digits.
    EXPECT_TRUE(std::regex_match(l->text(keys::timestamp_raw),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)")))
        << l->text(keys::timestamp_raw);
}

TEST_F(MeasurementFilesTest, AddSamplesToDataReadsTheRawFileBesideTheRecord) {
    const fs::path raw = dir.path() / "20240105_003.h5";
    ASSERT_TRUE(python("write_raw", raw));
    DataPtr rec = testing::make_stats_record("20240105_003_ss00.h5", {{}});
    // The folder of absPath is where the raw file is looked for, under the record's name without
    // "_ss00".
    rec->absPath = (dir.path() / "20240105_003_ss00.h5").string();
    int calls = 0;
    // The callback receives a record whose traces are already loaded and returns the polished
    // ones. It scales a copy, because doubling the shared matrix would change the samples as well:
    // 999 must stay 999 there and become 1998 in polished_samples.
    rec->add_samples_to_data([&](const VantorelData& r) {
        ++calls;
        auto out = std::make_shared<TraceMatrix>(*std::get<TracesPtr>(r.at(keys::samples)));
        *out *= 2.0;
        return out;
    });
    EXPECT_EQ(calls, 1);
    const TraceMatrix& s = *std::get<TracesPtr>(rec->at(keys::samples));
    ASSERT_EQ(s.rows(), 2);
    EXPECT_EQ(s(1, 499), 999.0);
    EXPECT_EQ((*std::get<TracesPtr>(rec->at(keys::polished_samples)))(1, 499), 1998.0);
}

}  // namespace
}  // namespace vantorel
