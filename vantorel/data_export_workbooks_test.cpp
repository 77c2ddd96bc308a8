/*
 * Writes the peak-data, key-data and audit workbooks and the pressure reports into temporary
 * folders and compares them with rows worked out by hand. As a rule a test builds its input, runs
 * one export, lists the expected rows as JSON and lets a script read the file through
 * outside_check(). Results that depend on time are made repeatable by ScopedTimeZone and, for the
 * audit log, by a clock set for each entry. Other checks cover refused input, ignored file names
 * and files that must stay as they were.
 */
#include "vantorel/data_export_workbooks.h"

#include <gtest/gtest.h>

#include "tests/support/data_fixtures.h"
#include "tests/support/fake_db_window.h"
#include "tests/support/test_support.h"
#include "vantorel/controller/vt_db_controller.h"
#include "vantorel/data_export_device_reports.h"
#include "vantorel/data_keys.h"
#include "vantorel/util/atomic_write.h"
#include "vantorel/util/console.h"

#include <cmath>
#include <ctime>
#include <filesystem>
#include <limits>

namespace {

namespace fs = std::filesystem;
namespace dx = vantorel::data_export;
namespace keys = vantorel::keys;
using nlohmann::json;
using vantorel::DataPtr;
using vantorel::testing::make_comb_record;
using vantorel::testing::make_stats_record;
using vantorel::testing::PeakSpec;
using vantorel::testing::TempDir;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Marks a cell that must be numeric; a plain string in a row stands for a text cell and a null for
// an empty one.
json num(double x) {
    return {{"num", x}};
}
const json kNA = {{"na", true}};

// The script's output is attached to the failure, because its exit code alone would not say which
// cell differs.
void outside_check(const std::string& cmd, const fs::path& file, const json& spec) {
    std::string out;
    EXPECT_EQ(vantorel::testing::run_outside_check("workbook_exports.py", cmd, file, spec, &out), 0)
        << out;
}

// The process's time zone for the life of the object (POSIX form, "XST-2"
// is two hours east of UTC).
class ScopedTimeZone {
  public:
    // Changing TZ is not enough: the C library takes over the new zone when tzset() runs, so the
    // call has to follow the change.
    explicit ScopedTimeZone(const std::string& tz) : env_(std::in_place, "TZ", tz) { tzset(); }
    // The old value must be back before tzset() reads it. Members are destroyed only after this
    // body has run, so without the explicit reset() the library would keep the temporary zone.
    ~ScopedTimeZone() {
        env_.reset();
        tzset();
    }

  private:
    // Optional so that the destructor can end the change early, before its own last statement.
    std::optional<vantorel::testing::ScopedEnv> env_;
};

// Sorted, since the order of a directory listing is not fixed and the tests compare whole lists.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// ---- peak data --------------------------------------------------------------------

// One row as the workbook should hold it: the time from the raw file's start
// (14:03:27.512 UTC on 2024-01-05) and the sample rate of 1 MHz, the diameter
// scaled by `ds`, the brightness in V and, with the record's own factor, in
// ERF units.
json peak_row(const vantorel::VantorelData& rec, const PeakSpec& s, double ds) {
    // The raw file's start in seconds since 1970. An event's index counts samples, so at 1 MHz
    // index 250000 is 0.25 s later, at 1704463407.762.
    const double t0 = 1704463407.512;
    json row = {num(t0 + s.index / 1e6), num(s.arbdia * ds), num(s.width)};
    // A worksheet number cannot be NaN, so such a ratio is expected as the text N/A while the rest
    // of the row stays numeric.
    row.push_back(std::isfinite(s.sn) ? num(s.sn) : kNA);
    row.push_back(num(1.0));  // symmetry: both half-widths 1
    // Adds two cells per channel, volts and then ERF, which brings the row from five cells to the
    // eleven of the header.
    for (int c = 0; c < 3; ++c) {
        row.push_back(num(s.fl[c]));
        row.push_back(num(s.fl[c] * rec.get_mesf_scaling(c)));
    }
    return row;
}

// Fixes the zone to UTC, so the expected event times do not depend on the machine, and captures
// the console for the message printed after an export.
class PeakDataWorkbook : public ::testing::Test {
  protected:
    ScopedTimeZone tz{"UTC0"};
    TempDir dir;
    vantorel::console::Capture console;
};

TEST_F(PeakDataWorkbook, EventsAndBackgroundAsNumbersWithHeadersAndWidths) {
    // The events differ in each field that is set, so swapped columns or rows would show. The
    // second has no valid S/N.
    const std::vector<PeakSpec> pks = {
        {.width = 30.0, .sn = 20.0, .arbdia = 50.0, .fl = {0.5, 0.25, 0.0}, .index = 1000},
        {.width = 42.5, .sn = kNaN, .arbdia = 80.0, .fl = {1.5, 0.0, 2.0}, .index = 250000},
    };
    const std::vector<PeakSpec> neg = {{.width = 12.0, .sn = 4.0, .arbdia = 31.0, .index = 77}};
    DataPtr rec = make_stats_record("20240105_003_ss00.h5", pks, neg);
    // Scales the diameters in both sheets: 50 becomes 55, 80 becomes 88, and the background
    // event's 31 becomes 34.1. The other columns are unaffected.
    rec->set(keys::dsRefine, 1.1);
    const fs::path file = dir.path() / "20240105_003_pks.xlsx";
    dx::export_peak_data_write_to_xlsx(file.string(), *rec);

    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"20240105_003_pks.xlsx"});
    EXPECT_TRUE(console.contains("AA: Peak Data file generated:" + file.string()));
    json spec;
    spec["events"] = {peak_row(*rec, pks[0], 1.1), peak_row(*rec, pks[1], 1.1)};
    spec["background"] = {peak_row(*rec, neg[0], 1.1)};
    outside_check("check_peaks", file, spec);
}

TEST_F(PeakDataWorkbook, CombinedRecordGivesItsComponentsEventsInOrderAndNoBackgroundRows) {
    const std::vector<PeakSpec> a_pks = {{.arbdia = 60.0, .index = 10},
                                         {.arbdia = 61.0, .index = 20}};
    const std::vector<PeakSpec> b_pks = {{.arbdia = 90.0, .index = 5}};
    DataPtr a = make_stats_record("20240105_003_ss00.h5", a_pks);
    DataPtr b = make_stats_record("20240105_004_ss00.h5", b_pks);
    DataPtr comb = make_comb_record("20240105_cc01.h5", {a, b});
    // Set on the combined record only. Its factor applies to the components' events, so 60 nm is
    // written as 120.
    comb->set(keys::dsRefine, 2.0);
    const fs::path file = dir.path() / "comb.xlsx";
    dx::export_peak_data_write_to_xlsx(file.string(), *comb);

    json spec;
    // The rows follow the order of the components, not time: the event of the second has index 5
    // and still comes last. The ERF factor is taken from the component, the diameter factor from
    // the combined record.
    spec["events"] = {peak_row(*a, a_pks[0], 2.0), peak_row(*a, a_pks[1], 2.0),
                      peak_row(*b, b_pks[0], 2.0)};
    // ERF columns of a combined record: the component's factor times the
    // combined record's refinement of 1.
    spec["background"] = json::array();
    outside_check("check_peaks", file, spec);
}

TEST_F(PeakDataWorkbook, OtherNamesAreIgnoredAndTooManyEventsAreRefusedWhole) {
    DataPtr rec = make_stats_record("x_ss00.h5", {{.arbdia = 50.0}});
    // The ending decides: for a name that does not end in .xlsx the export returns without writing
    // or throwing.
    dx::export_peak_data_write_to_xlsx((dir.path() / "x.csv").string(), *rec);
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // The sheet limit, checked on a combined record of 3 x 2 events against a
    // capacity of 5 rows, and the real capacity below the header row.
    DataPtr part =
        make_stats_record("p_ss00.h5", {{.arbdia = 50.0}, {.arbdia = 60.0}}, {{.arbdia = 30.0}});
    // The same component three times counts three times: 3 * 2 = 6 events and 3 * 1 = 3 background
    // events.
    DataPtr comb = make_comb_record("c.h5", {part, part, part});
    EXPECT_EQ(dx::peak_event_count(*comb, keys::filteredPeaks), 6u);
    EXPECT_EQ(dx::peak_event_count(*comb, keys::filteredNegPeaks), 3u);
    // Passing a small capacity tests the limit without a million events. Six events exceed five
    // rows, and the message must name the record, its count and the limit.
    const auto err = dx::peak_data_row_limit_error(*comb, 5);
    ASSERT_TRUE(err);
    EXPECT_NE(err->find("c.h5 has 6 events"), std::string::npos) << *err;
    EXPECT_NE(err->find("5 rows"), std::string::npos) << *err;
    // The boundary case: six events in six rows still fit, so only a larger count is refused.
    EXPECT_FALSE(dx::peak_data_row_limit_error(*comb, 6));
    // An xlsx sheet has 1048576 rows, and the header takes one of them.
    EXPECT_EQ(dx::peak_data_max_events(), 1048575u);
    EXPECT_FALSE(dx::peak_data_row_limit_error(*comb));
}

TEST_F(PeakDataWorkbook, CompiledValuesHoldBothListsAndTheHeaders) {
    DataPtr rec =
        make_stats_record("x_ss00.h5", {{.arbdia = 50.0}, {.arbdia = 70.0}}, {{.arbdia = 20.0}});
    const auto v = dx::export_peak_data_compile_values(*rec);
    EXPECT_EQ(v.headers.size(), 11u);
    EXPECT_EQ(v.headers[6], "FL1 Brightness (ERF)");
    EXPECT_EQ(v.events.rows(), 2u);
    EXPECT_EQ(v.background.rows(), 1u);
    // The first index is the column and the second the event: column 1 is the diameter, event 1
    // the second in the list.
    EXPECT_DOUBLE_EQ(v.events.columns[1][1], 70.0);
    auto raw = std::make_shared<vantorel::VantorelData>();
    raw->set(keys::datatype, std::string("raw"));
    // A raw record has no event lists to compile, which must be an error and not an empty result.
    EXPECT_THROW(dx::export_peak_data_compile_values(*raw), std::invalid_argument);
}

// ---- key data -------------------------------------------------------------------

TEST(KeyDataWorkbook, FifteenColumnsNumbersAsNumbersTextsAsTexts) {
    TempDir dir;
    DataPtr a = make_stats_record("20240105_003_ss00.h5", {{.arbdia = 50.0}});
    a->set(keys::cartridgeCalVers, std::string("2.5"));
    a->set(keys::software_version_stats, std::string("3.5.0"));
    // Stays a text here, unlike on the metadata sheet of the CSD workbook, where a text that reads
    // as a number becomes one.
    a->set(keys::cartridge_class, std::string("12.5"));
    a->set(keys::linearityScalingFactor, 0.25);
    // Three values, of which the sheet shows the second, 5.0, as the P5 pressure.
    a->set(keys::setPs, vantorel::RealArray{2.5, 5.0, 7.5});
    a->set(keys::dsRefine, 1.02);
    a->set(keys::csRefine, 0.97);
    // Stored as an integer to show that it ends up as a numeric cell like the reals beside it.
    a->set(keys::linRefine, std::int64_t{3});
    a->set(keys::csMeanTT, 35.5);
    // Missing and empty values, a single set pressure.
    DataPtr b = make_stats_record("20240105_004_ss00.h5", {});
    b->erase(keys::cartridgeCalVers);
    b->set(keys::software_version_stats, std::monostate{});
    // A single number has no second set pressure, so the P5 cell must stay empty and not repeat
    // the 2.5.
    b->set(keys::setPs, 2.5);
    b->erase(keys::linearityScalingFactor);
    b->set(keys::cartridge_class, std::monostate{});
    b->set(keys::dsRefine, 1.0);
    b->set(keys::csRefine, 1.0);
    b->set(keys::linRefine, 0.0);
    // NaN is a value, not a missing one: its cell reads N/A, while erased keys and empty values
    // leave theirs blank.
    b->set(keys::csMeanTT, kNaN);

    const auto headers = dx::build_ov_value_list();
    ASSERT_EQ(headers.size(), 15u);
    const fs::path file = dir.path() / "keys.xlsx";
    dx::export_for_ov_db(file.string(), headers,
                         {dx::build_ov_value_list(*a), dx::build_ov_value_list(*b)});

    json spec;
    // Columns 13 and 15 are null in both rows because no record key belongs to them. The other
    // nulls of the second row are the values erased or emptied above and the P5 pressure.
    spec["rows"] = {
        {"20240105_003_ss00.h5", "2.5", "3.5.0", "M100", "12.5", num(2e-06), num(1.0), num(0.25),
         num(5.0), num(1.02), num(0.97), num(3.0), nullptr, num(35.5), nullptr},
        {"20240105_004_ss00.h5", nullptr, nullptr, "M100", nullptr, num(2e-06), num(1.0), nullptr,
         nullptr, num(1.0), num(1.0), num(0.0), nullptr, kNA, nullptr},
    };
    outside_check("check_keydata", file, spec);

    // No record: the header row alone; another extension: nothing.
    const fs::path empty = dir.path() / "empty.xlsx";
    // An empty list is valid input and still gives a workbook, in contrast to a wrong ending,
    // which gives no file.
    dx::export_for_ov_db(empty.string(), headers, {});
    outside_check("check_keydata", empty, {{"rows", json::array()}});
    dx::export_for_ov_db((dir.path() / "keys.csv").string(), headers, {});
    EXPECT_FALSE(fs::exists(dir.path() / "keys.csv"));
}

// ---- audit workbook -------------------------------------------------------------------

class AuditWorkbook : public ::testing::Test {
  protected:
    // Opens a real controller on databases in the test's own folder, so the entries in the report
    // come from the log itself and not from hand-filled structs.
    void SetUp() override {
        const std::string res = std::string(VANTOREL_SOURCE_DIR) + "/resources";
        db = std::make_unique<vantorel::VtDBController>(
            &host, std::nullopt, true, false,
            vantorel::VtDBController::Paths{(dir.path() / "db.sqlite3").string(),
                                            (dir.path() / "audit_db.sqlite3").string(),
                                            res + "/migration_config.toml", res + "/migrations"});
        // The file that the "create" entry refers to by folder and name.
        vantorel::testing::write_text_file(dir.path() / "20240105_003_pks.xlsx", "x");
    }
    // Sets the log's clock to a fixed moment before adding the entry. ASSERT_TRUE leaves only this
    // helper, not the calling test, so a test that goes on to index the entries has to check their
    // number itself.
    void add_at(std::chrono::system_clock::time_point t, auto&&... args) {
        db->set_clock([t] { return t; });
        ASSERT_TRUE(db->add_audit_log_entry(args...));
    }
    // A moment in January 2024, taken as UTC whatever the time zone of the process, because
    // sys_days counts from the UTC epoch.
    static std::chrono::system_clock::time_point at(int d, int h, int m, int s, int us = 0) {
        using namespace std::chrono;
        return sys_days{year{2024} / 1 / d} + hours{h} + minutes{m} + seconds{s} + microseconds{us};
    }

    // Two hours away from UTC, so local and UTC columns hold different texts and an exchange of
    // the two would be noticed.
    ScopedTimeZone tz{"XST-2"};
    TempDir dir;
    vantorel::testing::FakeDbWindow host;
    // Declared last and therefore destroyed first, while the window it points to and the folder
    // with its database files still exist.
    std::unique_ptr<vantorel::VtDBController> db;
};

TEST_F(AuditWorkbook, DetailsHeadersEntriesWidthsAndProtection) {
    const std::string folder = dir.path().string();
    // The 250 microseconds check that time stamps keep six decimals. The signature is a second
    // earlier than the entry, so the two times cannot be mixed up.
    add_at(at(5, 9, 15, 0, 250), "login", std::nullopt, std::nullopt, std::nullopt,
           std::string("lab.user"), at(5, 9, 14, 59), std::nullopt);
    // Late enough that local time falls on the next day: 22:30 UTC on the 5th is 00:30 on the 6th.
    add_at(at(5, 22, 30, 0), "create", folder, std::string("20240105_003_pks.xlsx"),
           std::string("data_export"), std::string("lab.user"), at(5, 22, 29, 0),
           std::string("authorship"));
    const auto entries = db->get_audit_log_records();
    // An ASSERT, because the expected rows below read entries[0] and entries[1].
    ASSERT_EQ(entries.size(), 2u);

    const fs::path file = dir.path() / "audit.xlsx";
    // The report's own time is passed in instead of read from the system clock, which makes the
    // header lines predictable.
    dx::audit_report_write_to_xlsx(file.string(), entries, "Admin User", "mollusqwirt",
                                   at(5, 23, 30, 5));
    json spec;
    spec["user"] = "Admin User";
    spec["local"] = "01/06/2024 01:30:05";  // two hours east of UTC
    spec["utc"] = "01/05/2024 23:30:05";
    spec["password"] = "mollusqwirt";
    // Ten cells per entry. The number comes from the entry, since the database assigns it. The
    // signature time appears in local time only, and "authorship" is written as its stored number,
    // 1.
    spec["rows"] = {
        // A login: no file cells, the signer and the signature time (local).
        {num(static_cast<double>(entries[0].id)), "2024-01-05 09:15:00.000250",
         "2024-01-05 11:15:00.000250", "login", nullptr, nullptr, nullptr, "lab.user",
         "2024-01-05 11:14:59.000000", nullptr},
        // A created file: keys for activity and file type, the reason's number.
        {num(static_cast<double>(entries[1].id)), "2024-01-05 22:30:00.000000",
         "2024-01-06 00:30:00.000000", "create", folder, "20240105_003_pks.xlsx", "data_export",
         "lab.user", "2024-01-06 00:29:00.000000", num(1.0)},
    };
    outside_check("check_audit", file, spec);
}

// Audit reports differ from the other exports, which replace an older file of the same name. The
// folder is listed in full at the end; the -shm and -wal names in it belong to SQLite, whose
// databases are still open at that point.
TEST_F(AuditWorkbook, AnExistingFileIsNeverReplaced) {
    add_at(at(5, 9, 0, 0), "failed_auth");
    const fs::path file = dir.path() / "audit.xlsx";
    vantorel::testing::write_text_file(file, "someone else's workbook");
    // Caught by hand because EXPECT_THROW would show the type alone, and the cause and file name
    // matter here: they tell an existing file from other write failures.
    try {
        dx::audit_report_write_to_xlsx(file.string(), db->get_audit_log_records(), "u", "pw");
        FAIL() << "an existing file was replaced";
    } catch (const vantorel::util_file_io::FileWriteError& e) {
        EXPECT_EQ(e.cause(), vantorel::util_file_io::kFileExistsCause);
        EXPECT_EQ(e.file(), file.string());
    }
    EXPECT_EQ(vantorel::testing::read_text_file(file), "someone else's workbook");
    // Only the two files: no temporary left behind.
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"20240105_003_pks.xlsx", "audit.xlsx", "audit_db.sqlite3",
                                        "audit_db.sqlite3-shm", "audit_db.sqlite3-wal",
                                        "db.sqlite3", "db.sqlite3-shm", "db.sqlite3-wal"}));
}

// Pins only what a reader of the sheet needs: a width of at least one unit per character, and more
// for a longer text. The exact padding is left open.
TEST(FittedColumns, WidthGrowsWithTheText) {
    EXPECT_GE(dx::fitted_column_width(10), 10.0);
    EXPECT_LT(dx::fitted_column_width(10), dx::fitted_column_width(11));
}

// ---- pressure test reports ---------------------------------------------------------------

TEST(PressureReports, ControllerReportReadBackByTheCsvModule) {
    TempDir dir;
    const fs::path file = dir.path() / "alicat.csv";
    // The serial contains a comma and has to be quoted, the null must become an empty field, and
    // the build number is taken out to stand in the second row. A json object sorts its keys, so
    // the order of the rows has to come from the writer.
    const json params = {
        {"serial", "A12,345"},    {"p", 100},           {"i", 5000},        {"d", 0.5},
        {"valveoffset", nullptr}, {"servotype", "PID"}, {"deadband", 0.01}, {"inst_number", 17}};
    // Lists of four, three and five samples: the table ends with the shortest, so three rows are
    // written and the remaining values are dropped.
    const json data = {{"start_time", "Jan 05, 2024 14:03:27"},
                       {"period", 0.25},
                       {"set_ps", {1.0, 2.0, 3.0, 4.0}},
                       {"2r5_measured_ps", {0.98, 1.99, 3.01}},
                       {"250_measured_ps", {0.9, "say \"2\"", 2.95, 3.9, 4.9}}};
    dx::write_alicat_params_and_data_to_csv(file.string(), params, data);
    json spec;
    spec["rows"] = {
        {"Start Time", "Jan 05, 2024 14:03:27"},
        {"Instrument Build No.", "17"},
        {"Pressure Controller Parameters:"},
        {"serial", "A12,345"},
        {"p", "100"},
        {"i", "5000"},
        {"d", "0.5"},
        {"valveoffset", ""},
        {"servotype", "PID"},
        {"deadband", "0.01"},
        {"dt (s)", "0.25"},
        {"set_ps", "2r5_measured_ps", "250_measured_ps"},
        // Three samples: the shortest list.
        {"1.0", "0.98", "0.9"},
        {"2.0", "1.99", "say \"2\""},
        {"3.0", "3.01", "2.95"},
    };
    outside_check("check_pressure", file, spec);
    // Quoted only where needed.
    const std::string text = vantorel::testing::read_text_file(file);
    // rfind() with position 0 matches only at the start of the text. The raw text is compared
    // because a CSV reader would hide needless quotes and the CR LF line ends.
    EXPECT_EQ(text.rfind("Start Time,\"Jan 05, 2024 14:03:27\"\r\nInstrument Build No.,17\r\n", 0),
              0u)
        << text;

    // A missing setting: an error, and the earlier file stays as it was.
    json incomplete = params;
    incomplete.erase("deadband");
    // Written to the same path as before, so the unchanged text below shows that the settings are
    // checked before the old file is replaced.
    EXPECT_THROW(dx::write_alicat_params_and_data_to_csv(file.string(), incomplete, data),
                 std::invalid_argument);
    EXPECT_EQ(vantorel::testing::read_text_file(file), text);
}

TEST(PressureReports, SensingReportPutsTheChannelsInDisplayOrder) {
    TempDir dir;
    const fs::path file = dir.path() / "sensing.csv";
    // Seven channels per sample in the order they are measured. The values differ, so a wrong
    // place in the display order can be seen in either row.
    const std::vector<std::array<double, 7>> p = {{1.1, 2.2, 3.3, 4.4, 5.5, 6.6, 7.7},
                                                  {10.0, 20.0, 30.0, 40.0, 50.0, 60.0, 70.0}};
    dx::write_pressure_sensing_report_to_csv(file.string(), "2024-01-05 14:03:27", json(4),
                                             {0.0, 0.5}, {12.0, 11.875}, p);
    json spec;
    // The display order is not the measured one: the second value after p1 is channel 5, and
    // channel 4 appears under p7, so 4.4 and 40.0 stand there. Channel 7 is the supply pressure.
    spec["rows"] = {
        {"Start Time", "2024-01-05 14:03:27"},
        {"Instrument Build No.", "4"},
        {"Test data:"},
        {"dt (s)", "p1", "p5", "p3", "p2", "p7", "p6", "p_supply", "v_supply(V)"},
        // t, r1, r5, r3, r2, r4, r6, r7, v
        {"0.0", "1.1", "5.5", "3.3", "2.2", "4.4", "6.6", "7.7", "12.0"},
        {"0.5", "10.0", "50.0", "30.0", "20.0", "40.0", "60.0", "70.0", "11.875"},
    };
    outside_check("check_pressure", file, spec);

    // Three times, one voltage and two pressure rows do not match. Here that is an error; the
    // controller report instead cuts its lists to the shortest.
    EXPECT_THROW(dx::write_pressure_sensing_report_to_csv((dir.path() / "short.csv").string(), "t",
                                                          json("B4"), {0.0, 0.5, 1.0}, {12.0}, p),
                 std::invalid_argument);
    EXPECT_FALSE(fs::exists(dir.path() / "short.csv"));
}

}  // namespace
