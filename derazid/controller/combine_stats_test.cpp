/*
 * Checks how several statistics records become one combined record: which keys are merged, summed
 * or averaged, which filters stay, and when a differing mold ID stops the work. Tests build small
 * records with stats(), pass them through the merge or through combine(), and compare the status,
 * the combined record and the returned lists. The fixture near the end adds a database, a pinned
 * clock and a temporary folder, and there the combined record is written as a file. The order is
 * combine first, then write, because the writer takes the combined record and stores the new file
 * name in it.
 */
#include "derazid/controller/combine_stats.h"

#include "tests/support/analysis_doubles.h"
#include "tests/support/data_fixtures.h"
#include "tests/support/test_support.h"
#include "vantorel/csd_builder.h"
#include "vantorel/data_files.h"
#include "vantorel/util/console.h"
#include "vantorel/util/h5.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

namespace derazid {
namespace {

namespace fs = std::filesystem;
namespace keys = vantorel::keys;
using vantorel::DataPtr;
using vantorel::DataValue;
using vantorel::OptRealArray;
using vantorel::RealArray;
using vantorel::VantorelData;
using vantorel::testing::make_stats_record;
using vantorel::testing::PeakSpec;
using Status = CombineResult::Status;

// A statistics record of the raw file 20240105_00<n>.h5 with two events.
DataPtr stats(int n, const std::string& prefix = "run_") {
    // The number follows two literal zeros, so one digit keeps the three-digit form: 3 gives
    // "run_20240105_003_ss00.h5".
    const std::string name = prefix + "20240105_00" + std::to_string(n) + "_ss00.h5";
    DataPtr r = make_stats_record(name, {{30.0, 20.0, 80.0}, {25.0, 15.0, 60.0}});
    r->set(keys::filename, "20240105_00" + std::to_string(n) + ".h5");
    r->set(keys::sampleDescription, std::string("beads"));
    // Set here so that a test can see the flag dropped from the copies and kept on the originals.
    r->set(keys::modified, true);
    return r;
}

// std::tm counts years from 1900 and months from 0, hence the two subtractions. A tm_isdst of -1
// lets mktime decide about summer time. The added 250 microseconds give the clock a fraction of a
// second, the same .000250 that the generation dates in these tests carry.
std::chrono::system_clock::time_point local_time(int y, int mo, int d, int h) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) +
           std::chrono::microseconds(250);
}

// The capture keeps the progress lines out of the test output, and the constant date makes the
// stored generation date predictable. A test that wants to read the console lines has to call
// combine_stats_records itself.
CombineResult combine(const std::vector<DataPtr>& list) {
    vantorel::console::Capture quiet;
    return combine_stats_records(list, "2024-03-05T12:00:00.000250");
}

TEST(CombineStats, KeysTheComponentsAgreeOnAreTakenOver) {
    struct Case {
        const char* name;
        DataValue a, b;
        bool taken;
    };
    // Numbers agree within a small tolerance: a difference of 1e-10 is accepted and one of 1e-8 is
    // not. An integer 4 agrees with a real 4.0, but a one-element array does not agree with a
    // plain number. NaN differs from itself, so the key is left out, while two empty values count
    // as equal.
    const Case cases[] = {
        {"equal", 1.0, 1.0, true},
        {"within 1e-9", 1.0, 1.0 + 1e-10, true},
        {"beyond 1e-9", 1.0, 1.0 + 1e-8, false},
        {"int and real", std::int64_t{4}, 4.0, true},
        {"arrays", RealArray{1.0, 2.0}, RealArray{1.0, 2.0 + 1e-12}, true},
        {"shapes", RealArray{1.0}, 1.0, false},
        {"NaN", std::nan(""), std::nan(""), false},
        {"texts", std::string("x"), std::string("x"), true},
        {"other texts", std::string("x"), std::string("y"), false},
        {"empty values", std::monostate{}, std::monostate{}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = stats(3), b = stats(4);
        a->set("probe", c.a);
        b->set("probe", c.b);
        // A new record for each case, so that a "probe" taken over earlier cannot make a later
        // case pass.
        VantorelData combined;
        merge_component_keys(combined, {a, b});
        EXPECT_EQ(combined.contains("probe"), c.taken);
        if (c.taken) {
            // index() compares the kind of value held, not the number. In the "int and real" case
            // it shows that the first component's integer is stored, not the second's real.
            EXPECT_EQ(combined.at("probe").index(), c.a.index()) << "the first's value";
        }
    }

    // A differing description is replaced by a sentence, whereas a differing file name is left
    // out. A key that one component lacks is left out too.
    auto a = stats(3), b = stats(4);
    b->set(keys::sampleDescription, std::string("other beads"));
    a->set("only_in_first", 1.0);
    VantorelData combined;
    merge_component_keys(combined, {a, b});
    EXPECT_EQ(combined.text(keys::sampleDescription), "Descriptions differ among component files.");
    EXPECT_FALSE(combined.contains("only_in_first"));
    EXPECT_FALSE(combined.contains(keys::filename)) << "the raw files differ";
    EXPECT_FALSE(combined.contains(keys::acqtime)) << "set by the totals, never merged";

    // With one component there is nothing to disagree with, so the raw file name is taken over.
    VantorelData single;
    merge_component_keys(single, {a});
    EXPECT_EQ(single.text(keys::filename), "20240105_003.h5");
}

TEST(CombineStats, ComponentsAreCopiesAndTheLoadedRecordsStayAsTheyWere) {
    auto a = stats(3), b = stats(4);
    // Path and key count are noted before the call, because a change made to the loaded record by
    // combining would otherwise go unseen.
    const std::string path_a = a->absPath;
    const std::size_t keys_a = a->size();
    const auto r = combine({a, b});
    ASSERT_EQ(r.status, Status::combined);
    ASSERT_EQ(r.combined->components().size(), 2u);
    // This compares pointers: the combined record must hold another object than the one passed in.
    // The result's own components list, checked next, keeps the original pointers.
    EXPECT_NE(r.combined->components()[0], a);
    EXPECT_EQ(r.components, (std::vector<DataPtr>{a, b}));
    EXPECT_FALSE(r.combined->components()[0]->contains(keys::modified));
    EXPECT_EQ(a->absPath, path_a);
    EXPECT_TRUE(a->flag(keys::modified));
    EXPECT_EQ(a->size(), keys_a);
    EXPECT_EQ(std::get<vantorel::TextArray>(r.combined->at(keys::statsfnames)),
              (vantorel::TextArray{"run_20240105_003_ss00.h5", "run_20240105_004_ss00.h5"}));
    // The raw files are 003 and 004, so a fixed word takes the place of a single file name.
    EXPECT_EQ(r.combined->text(keys::filename), "Multiple");
    EXPECT_EQ(r.combined->text(keys::comb_gen_date), "2024-03-05T12:00:00.000250");
}

TEST(CombineStats, TotalsAndTheEarliestRawTimeStamp) {
    auto a = stats(3), b = stats(4), c = stats(5);
    // The delivered power is averaged, not summed: (10 + 20 + 60) / 3 = 30. Acquisition time and
    // peak count are summed, the latter as 3 records of 2 peaks = 6.
    a->set(keys::calculated_delivered_power, 10.0);
    b->set(keys::calculated_delivered_power, 20.0);
    c->set(keys::calculated_delivered_power, 60.0);
    b->set(keys::timestamp_raw, std::string("2024-01-05T09:00:00"));
    // One component without this key must not stop the combination.
    c->erase(keys::calculated_delivered_power2);
    auto r = combine({a, b, c});
    ASSERT_EQ(r.status, Status::combined);
    EXPECT_DOUBLE_EQ(r.combined->real(keys::acqtime), 180.0);
    EXPECT_EQ(r.combined->integer(keys::npeaks), 6);
    EXPECT_DOUBLE_EQ(r.combined->real(keys::calculated_delivered_power), 30.0);
    EXPECT_EQ(r.combined->text(keys::timestamp_raw), "2024-01-05T09:00:00");

    // One missing time stamp is enough to leave the combined one empty, although the other two
    // components still have theirs.
    c->erase(keys::timestamp_raw);
    r = combine({a, b, c});
    EXPECT_TRUE(vantorel::is_none(r.combined->at(keys::timestamp_raw)));

    // Box dates that differ: the first component's, for the file and the
    // report's mold look-up alike.
    a->set(keys::cartridge_box_date, std::int64_t{231115});
    b->set(keys::cartridge_box_date, std::int64_t{240101});
    r = combine({a, b});
    EXPECT_EQ(r.combined->integer(keys::cartridge_box_date), 231115);
}

TEST(CombineStats, OnlyFiltersOfEveryComponentAreKeptOneNamePerDroppedFilter) {
    auto a = stats(3), b = stats(4), c = stats(5);
    const auto keep = vantorel::testing::linear_filter("keep", "pk_arbdia", 10, 500);
    const auto partial = vantorel::testing::linear_filter("partial", "pk_arbdia", 70, 500);
    // The braces copy the shared pointers, not the records, so the filter is added to the records
    // that a, b and c point to.
    for (auto& r : {a, b, c})
        r->add_peak_filter(keep);
    // The filter is in two of three components, so it is dropped. Its name must be listed once,
    // although two components held it.
    a->add_peak_filter(partial);
    b->add_peak_filter(partial);
    const auto r = combine({a, b, c});
    ASSERT_EQ(r.status, Status::combined);
    EXPECT_EQ(r.dropped_filters, (std::vector<std::string>{"partial"}));
    ASSERT_EQ(r.combined->filters()->size(), 1u);
    EXPECT_EQ(r.combined->filters()->front().name, "keep");
}

TEST(CombineStats, RefinesRoundedToThreeDecimals) {
    struct Case {
        double ds_a, ds_b, lin_a, lin_b;
        std::optional<double> comp_ds;
        double lin;
    };
    // In the first row 1.0004 and 1.0001 both round to 1.000 and agree. In the second, 1.0006
    // rounds to 1.001, so no common value is stored. In the third the linear values 0.5 and 0.7
    // differ, and the combined one falls back to 0.
    const Case cases[] = {
        {1.0004, 1.0001, 0.0, 0.0, 1.0, 0.0},
        {1.0004, 1.0006, 0.5, 0.5, std::nullopt, 0.5},
        {1.1, 1.1, 0.5, 0.7, 1.1, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ds_b);
        auto a = stats(3), b = stats(4);
        a->set(keys::dsRefine, c.ds_a);
        b->set(keys::dsRefine, c.ds_b);
        a->set(keys::linRefine, c.lin_a);
        b->set(keys::linRefine, c.lin_b);
        // These are compared element by element: the first and third agree and are kept, while 2.0
        // against 2.5 leaves a gap in the middle.
        a->set(keys::mesf_refine, RealArray{1.0, 2.0, 3.0});
        b->set(keys::mesf_refine, RealArray{1.0, 2.5, 3.0});
        const auto r = combine({a, b});
        ASSERT_EQ(r.status, Status::combined);
        const DataValue& ds = r.combined->at(keys::comp_dsRefine);
        if (c.comp_ds) {
            EXPECT_DOUBLE_EQ(std::get<double>(ds), *c.comp_ds);
        } else {
            EXPECT_TRUE(vantorel::is_none(ds));
        }
        EXPECT_DOUBLE_EQ(r.combined->real(keys::linRefine), c.lin);
        // The combined record's own dsRefine is 1.0 in each row, even where the components share
        // 1.1. The shared value is found under comp_dsRefine.
        EXPECT_DOUBLE_EQ(r.combined->real(keys::dsRefine), 1.0);
        EXPECT_EQ(std::get<OptRealArray>(r.combined->at(keys::comp_mesf_refine)),
                  (OptRealArray{1.0, std::nullopt, 3.0}));
    }
}

TEST(CombineStats, AnyOtherMoldIdStopsTheCombinationEvenOnARawRecord) {
    auto a = stats(3), b = stats(4);
    auto raw = std::make_shared<VantorelData>();
    raw->set(keys::datatype, std::string("raw"));
    raw->set(keys::moldID, std::string("OTHER"));
    raw->absPath = "/data/20240105_009.h5";
    // The mold ID is compared before the data type matters: the raw record would be ignored, yet
    // its other ID still ends the combination.
    EXPECT_EQ(combine({a, raw, b}).status, Status::mold_mismatch);
    raw->set(keys::moldID, a->text(keys::moldID));
    // combine() has a capture of its own, so the function is called directly here to let this test
    // read the lines. They follow the order of the input list, with the ignored file between the
    // two added ones.
    vantorel::console::Capture console;
    const auto r = combine_stats_records({a, raw, b}, "t");
    EXPECT_EQ(r.status, Status::combined);
    EXPECT_EQ(r.ignored, (std::vector<DataPtr>{raw}));
    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{
                  "AA: Combining stats files:", "AA: Added stats file: " + a->absPath + "...",
                  "AA: Ignored file: /data/20240105_009.h5",
                  "AA: Added stats file: " + b->absPath + "..."}));
    // A list holding nothing but raw records and an empty list give different statuses.
    EXPECT_EQ(combine({raw}).status, Status::no_stats);
    EXPECT_EQ(combine({}).status, Status::empty);
}

TEST(CombineStats, DefaultPrefixNamesAndTheSuccessBox) {
    auto a = stats(3, "run_");
    EXPECT_EQ(combine_default_prefix(a.get()), "run");
    EXPECT_EQ(combine_default_prefix(stats(3, "").get()), "") << "no underscore before the date";
    EXPECT_EQ(combine_default_prefix(nullptr), "");

    vantorel::testing::TempDir dir;
    const std::string folder = dir.path().string();
    const std::array<int, 3> day{2024, 3, 5};
    struct Case {
        std::string prefix, name;
    };
    // The underscore before the date is added when the prefix lacks one and is not doubled when it
    // has one. An empty prefix gets none.
    for (const auto& c : {Case{"run", "run_20240305_cc07.h5"}, Case{"run_", "run_20240305_cc07.h5"},
                          Case{"", "20240305_cc07.h5"}}) {
        SCOPED_TRACE(c.prefix);
        vantorel::util_file_io::LogDict log;
        // The number is passed by reference and may be changed by the call. It stays 7 here
        // because no file of that name exists in the folder yet.
        std::int64_t number = 7;
        EXPECT_EQ(combined_file_name(folder, c.prefix, log, number, day).second, c.name);
        EXPECT_EQ(number, 7);
        EXPECT_EQ(log["lastCCFileName"], c.name);
    }
    // An empty file is enough to occupy the name, so the next call moves on from 07 to 08.
    vantorel::testing::write_text_file(dir.path() / "run_20240305_cc07.h5", "");
    vantorel::util_file_io::LogDict log;
    std::int64_t number = 7;
    EXPECT_EQ(combined_file_name(folder, "run", log, number, day).second, "run_20240305_cc08.h5");
    EXPECT_EQ(number, 8) << "the row takes the name's number";

    EXPECT_EQ(combined_report_name(folder, "run_20240305_cc07.h5").second, "run_20240305_cc07.pdf");
    // The report has to keep the combined file's name, so a taken name gets a suffix instead of a
    // higher daily number.
    vantorel::testing::write_text_file(dir.path() / "run_20240305_cc07.pdf", "");
    EXPECT_EQ(combined_report_name(folder, "run_20240305_cc07.h5").second,
              "run_20240305_cc07_01.pdf");

    EXPECT_EQ(combined_success_message("c.h5", "c.pdf"),
              "Combined file*: \n  c.h5\n\nRun report: \n  c.pdf\n\n"
              "*View/modify components using the Derazid software.");
    EXPECT_EQ(combined_success_message("c.h5", "", std::string("no converter")),
              "Combined file*: \n  c.h5\n\nRun report: \n  not written: no converter\n\n"
              "*View/modify components using the Derazid software.");
}

class CombinedFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The builder and the clock must be in place before a test writes. The clock is held at 5
        // March 2024, which makes the names start with run_20240305.
        window.db->set_csd_builder(vantorel::plot_routines::make_db_csd_builder());
        window.db->set_clock([] { return local_time(2024, 3, 5, 12); });
        fs::create_directories(folder);
    }
    std::int64_t rows(const std::string& table) {
        // A table name cannot be bound as an SQL parameter, so it is joined into the text.
        // COUNT(*) gives one row even for an empty table.
        SQLite::Statement st(window.db->session(), "SELECT COUNT(*) FROM " + table);
        st.executeStep();
        return st.getColumn(0).getInt64();
    }

    // Members are built in the order of declaration, and both window and folder use dir, so dir
    // has to stay first.
    vantorel::testing::TempDir dir;
    vantorel::testing::FakeAnalysisWindow window{(dir.path() / "refs").string()};
    fs::path folder = dir.path() / "out";
};

TEST_F(CombinedFileTest, FileBeforeRowsAndAFailedWriteLeavesNeither) {
    vantorel::console::Capture console;
    auto r = combine_stats_records({stats(3), stats(4)}, "2024-03-05T12:00:00.000250");
    int saves = 0;
    // The last argument is called to save the log. Counting the calls shows that a successful
    // write saves it once.
    const auto out = write_combined_file(*window.db, *r.combined, window.mold.get(),
                                         folder.string(), "run", window.log, [&] { ++saves; });
    ASSERT_TRUE(out.written) << out.error;
    EXPECT_EQ(out.short_name, "run_20240305_cc00.h5");
    EXPECT_EQ(out.daily_number, 0);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(window.log["lastCCFileName"], "run_20240305_cc00.h5");
    EXPECT_EQ(r.combined->text(keys::statsfname), "run_20240305_cc00.h5");
    EXPECT_TRUE(fs::exists(folder / out.short_name));
    EXPECT_EQ(rows("combined_files"), 1);
    EXPECT_GT(rows("csds"), 0);
    EXPECT_TRUE(console.contains("AA: Combined stats file generated: run_20240305_cc00.h5"));

    // Two components of one name cannot be stored side by side.
    auto again = combine_stats_records({stats(3), stats(3)}, "t");
    // The day's next number would be 01. After the failure the row count is still 1 and no file of
    // that name exists.
    const auto failed = write_combined_file(*window.db, *again.combined, window.mold.get(),
                                            folder.string(), "run", window.log, {});
    EXPECT_FALSE(failed.written);
    EXPECT_EQ(rows("combined_files"), 1);
    EXPECT_FALSE(fs::exists(folder / "run_20240305_cc01.h5"));
    std::size_t files = 0;
    // Counting the entries also finds a leftover file whose name the test does not know.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder))
        ++files;
    EXPECT_EQ(files, 1u) << "no temporary file left";
}

}  // namespace
}  // namespace derazid
