// The peak-data, key-data, integration-range and audit exports over the common
// export flow, with a real audit database and scripted boxes and signatures.
#include <gtest/gtest.h>

#include "derazid/controller/audit_report_controller.h"
#include "derazid/controller/export_for_ov_db_controller.h"
#include "derazid/controller/export_integration_ranges_controller.h"
#include "derazid/controller/export_peak_data_controller.h"
#include "tests/support/data_fixtures.h"
#include "tests/support/fake_export_host.h"
#include "tests/support/test_support.h"
#include "vantorel/RefFiles.h"
#include "vantorel/csd_builder.h"
#include "vantorel/data_keys.h"
#include "vantorel/util/console.h"
#include "vantorel/vt_hist.h"

#include <cmath>
#include <ctime>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
namespace keys = vantorel::keys;
namespace ranges = derazid::export_integration_ranges_controller;
namespace audit_report = derazid::audit_report_controller;
using derazid::ExportFlow;
using derazid::ExportOutcome;
using nlohmann::json;
using nlohmann::ordered_json;
using vantorel::DataPtr;
using vantorel::testing::make_comb_record;
using vantorel::testing::make_stats_record;
using vantorel::testing::PeakSpec;
using Status = ExportOutcome::Status;
using Clock = std::chrono::system_clock;

// A cell expected to hold this number, in the form the outside check reads.
json num(double x) {
    return {{"num", x}};
}
// A cell expected to show "N/A", used where a concentration is infinite or not a number.
const json kNA = {{"na", true}};

// Hands the workbook and its expected contents to a command of workbook_exports.py, so the file is
// read back by code other than the exporter's. A result of 0 means agreement; otherwise the
// script's own output is added to the failure message.
void outside_check(const std::string& cmd, const fs::path& file, const json& spec) {
    std::string out;
    EXPECT_EQ(vantorel::testing::run_outside_check("workbook_exports.py", cmd, file, spec, &out), 0)
        << out;
}

// One event per diameter; the other fields of each event keep their defaults.
std::vector<PeakSpec> at_diameters(std::initializer_list<double> d) {
    std::vector<PeakSpec> out;
    for (double x : d)
        out.push_back({.arbdia = x});
    return out;
}

// A record of type "raw" without path or events. The exports leave such records out, so tests mix
// them in to show that they add no file, row or progress step.
DataPtr raw_record(const std::string& filename) {
    auto raw = std::make_shared<vantorel::VantorelData>();
    raw->set(keys::datatype, std::string("raw"));
    raw->set(keys::filename, filename);
    return raw;
}

// Records what the export does to its dialog: the counters tell whether it was raised or closed,
// and each error is kept as "title: message" for comparison.
class FakeIntegrationDialog : public ranges::IntegrationDialog {
  public:
    void bring_to_front() override { ++fronted; }
    void destroy_popup() override { ++destroyed; }
    void show_error(const std::string& title, const std::string& message) override {
        errors.push_back(title + ": " + message);
    }
    int fronted = 0;
    int destroyed = 0;
    std::vector<std::string> errors;
};

class WorkbookExports : public ::testing::Test {
  protected:
    // Gives each test a folder of its own under the data directory, named after the test. Exports
    // choose free file names, so leftovers of another test in a shared folder would change the
    // expected numbers.
    void SetUp() override {
        data_dir = fs::path(vantorel::RefFiles::Paths().at("DataDir")) /
                   ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(data_dir);
        w.current_folder = data_dir.string();
    }
    void TearDown() override {
        // The error_code form keeps a failed removal from throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(data_dir, ec);
    }
    // A statistics record of 1 uL in the data folder, with a file of its name.
    DataPtr stats(const std::string& name, std::initializer_list<double> diameters) {
        // 1e-3 is the volume in mL, so one event stands for 1000 per mL. The empty file has to
        // exist because the range tests resolve record paths with fs::canonical, which throws for
        // a missing file.
        DataPtr r = make_stats_record(name, at_diameters(diameters));
        r->absPath = (data_dir / name).string();
        r->set(keys::measured_volume, 1e-3);
        vantorel::testing::write_text_file(r->absPath, "");
        return r;
    }
    // Scripts the answer to a signature request. Tests call it again before each export that is to
    // be signed.
    void sign() { w.signer.sign_as("lab.user", Clock::now()); }
    // One "type name" line per audit entry in log order, with an absent type or name as empty
    // text.
    std::vector<std::string> audit_types() {
        std::vector<std::string> out;
        for (const auto& e : w.db->get_audit_log_records())
            out.push_back(e.file_type.value_or("") + " " + e.file_name.value_or(""));
        return out;
    }

    // Members are built in this order and depend on it: the window needs the database folder's
    // path, and the flow needs the window.
    vantorel::testing::TempDir db_dir{"wb_db"};
    fs::path data_dir;
    vantorel::testing::FakeExportWindow w{db_dir.path()};
    ExportFlow flow{w};
    vantorel::console::Capture console;
};

// ---- peak data --------------------------------------------------------------------

TEST_F(WorkbookExports, PeakDataBesideEachRecordSignedFirstWithProgressAuditAndFreshNames) {
    // Two statistics records with a raw one loaded between them; files, progress and audit entries
    // must all skip the raw one and keep the loading order.
    DataPtr a = stats("20240105_003_ss00.h5", {80.0, 120.0});
    DataPtr b = stats("20240105_004_ss00.h5", {90.0});
    w.loaded = {a, raw_record("20240105_001.h5"), b};
    w.gmp = 1;
    sign();
    const ExportOutcome out = derazid::export_peak_data_controller::export_peak_data(flow);
    ASSERT_EQ(out.status, Status::written) << console.text();
    // Each workbook lies beside its record and adds "_pks" to the record's name.
    EXPECT_EQ(out.files,
              (std::vector<std::string>{(data_dir / "20240105_003_ss00_pks.xlsx").string(),
                                        (data_dir / "20240105_004_ss00_pks.xlsx").string()}));
    EXPECT_EQ(w.progress,
              (std::vector<std::string>{"20240105_003_ss00.h5", "20240105_004_ss00.h5", "end"}));
    // One audit entry per workbook, of type "data_export"; the key-data and range exports log
    // theirs as "report".
    EXPECT_EQ(audit_types(), (std::vector<std::string>{"data_export 20240105_003_ss00_pks.xlsx",
                                                       "data_export 20240105_004_ss00_pks.xlsx"}));
    EXPECT_EQ(
        w.boxes.box_lines(),
        std::vector<std::string>{"Export complete!: These files generated:\n"
                                 "- 20240105_003_ss00_pks.xlsx\n- 20240105_004_ss00_pks.xlsx"});
    EXPECT_TRUE(console.contains("AA: Peak Data file generated:" +
                                 (data_dir / "20240105_003_ss00_pks.xlsx").string()));

    // The second export of the active record alone: the number 01 without "_pks".
    w.scope = 1;
    // Only the active record counts in this scope, so although `b` is still loaded, a single file
    // results.
    w.active = a;
    sign();
    EXPECT_EQ(derazid::export_peak_data_controller::export_peak_data(flow).files,
              std::vector<std::string>{(data_dir / "20240105_003_ss00_01.xlsx").string()});

    // A refused signature comes before everything: no progress, no file.
    w.progress.clear();
    // A scripted refusal stands for a cancelled signature. The progress list was cleared just
    // before, so any step after the refusal would show.
    w.signer.refuse();
    EXPECT_EQ(derazid::export_peak_data_controller::export_peak_data(flow).status, Status::stopped);
    EXPECT_TRUE(w.progress.empty());
    EXPECT_FALSE(fs::exists(data_dir / "20240105_003_ss00_02.xlsx"));
    EXPECT_TRUE(w.boxes.asked().size() == 2);  // the two completion boxes, no save dialog
}

TEST_F(WorkbookExports, PeakDataRefusesARecordBeyondTheSheetAndWritesTheOthers) {
    // 1,049 components sharing one record of 1,000 events: 1,049,000 events.
    std::vector<PeakSpec> thousand(1000, PeakSpec{.arbdia = 70.0});
    DataPtr part = make_stats_record("20240105_009_ss00.h5", thousand);
    // A worksheet has 1,048,576 rows, one of them the header, so 1,049,000 events are 425 too
    // many. Repeating one shared part reaches that count while only 1,000 events are held in
    // memory.
    DataPtr big = make_comb_record("20240105_cc01.h5", std::vector<DataPtr>(1049, part));
    big->absPath = (data_dir / "20240105_cc01.h5").string();
    // Loaded after the oversized record, so its file shows that the export carries on past the
    // refusal.
    DataPtr small = stats("20240105_003_ss00.h5", {80.0});
    w.loaded = {big, small};

    const ExportOutcome out = derazid::export_peak_data_controller::export_peak_data(flow);
    // One refused record does not make the export fail; the status is still "written", and the
    // refusal is told on the console only.
    ASSERT_EQ(out.status, Status::written);
    EXPECT_EQ(out.files,
              std::vector<std::string>{(data_dir / "20240105_003_ss00_pks.xlsx").string()});
    EXPECT_TRUE(console.contains(
        "AA Error: 20240105_cc01.h5 has 1049000 events, more than the 1048575 rows a worksheet "
        "holds below its header; no peak data file was written for it."))
        << console.text();
    EXPECT_FALSE(fs::exists(data_dir / "20240105_cc01_pks.xlsx"));
    // The refused record gets no progress step either.
    EXPECT_EQ(w.progress, (std::vector<std::string>{"20240105_003_ss00.h5", "end"}));
}

// ---- key data --------------------------------------------------------------------

TEST_F(WorkbookExports, KeyDataOfRawRecordsOnlyIsTheHeaderRowAfterALinePerRecord) {
    // With nothing but raw records there is nothing to tabulate, yet the export still asks for a
    // file and writes it.
    w.loaded = {raw_record("20240105_001.h5"), raw_record("20240105_002.h5")};
    w.gmp = 1;
    sign();
    const fs::path file = data_dir / "keys.xlsx";
    w.boxes.answer_file(file.string());
    const ExportOutcome out = derazid::export_for_ov_db_controller::export_key_data(flow);
    ASSERT_EQ(out.status, Status::written) << console.text();
    EXPECT_TRUE(
        console.contains("Ignoring 20240105_001.h5 because it is not a stats or combined file."));
    EXPECT_TRUE(
        console.contains("Ignoring 20240105_002.h5 because it is not a stats or combined file."));
    // Ignored records report no progress, so only the closing step remains.
    EXPECT_EQ(w.progress, std::vector<std::string>{"end"});
    EXPECT_EQ(audit_types(), std::vector<std::string>{"report keys.xlsx"});
    // No data rows are expected below the header.
    outside_check("check_keydata", file, {{"rows", json::array()}});
    // The first box asked is the save dialog; it has to open in the current folder and offer Excel
    // files only.
    const auto o = w.boxes.asked().front().options;
    EXPECT_EQ(o.initial_dir, data_dir.string());
    EXPECT_EQ(o.initial_file, "");
    EXPECT_EQ(o.default_extension, ".xlsx");
    ASSERT_EQ(o.filetypes.size(), 1u);
    EXPECT_EQ(o.filetypes[0].label, "Excel Files");

    // Signature first: a refusal asks for no file.
    const std::size_t asked = w.boxes.asked().size();
    w.signer.refuse();
    EXPECT_EQ(derazid::export_for_ov_db_controller::export_key_data(flow).status, Status::stopped);
    // Compared with the count before the call, since the boxes of the first export are still on
    // record.
    EXPECT_EQ(w.boxes.asked().size(), asked);
}

TEST_F(WorkbookExports, KeyDataThatCannotBeWrittenSaysSoInsteadOfCompleting) {
    DataPtr a = stats("20240105_003_ss00.h5", {80.0});
    w.loaded = {a};
    const fs::path file = data_dir / "held.xlsx";
    fs::create_directory(file);  // a folder of the file's name
    // A directory stands at the chosen path, so the workbook cannot be put there.
    w.boxes.answer_file(file.string());
    EXPECT_EQ(derazid::export_for_ov_db_controller::export_key_data(flow).status, Status::failed);
    // Matched up to the space after the path; the text that follows is left open.
    EXPECT_TRUE(console.contains("Failed to write file " + file.string() + " "));
    EXPECT_EQ(w.boxes.count("Export Error"), 1u);
    EXPECT_EQ(w.boxes.count("Export complete!"), 0u);
    // The records are worked through before the file is written, so progress runs to its end even
    // though the write fails.
    EXPECT_EQ(w.progress, (std::vector<std::string>{"20240105_003_ss00.h5", "end"}));
}

// ---- integration ranges ----------------------------------------------------------

ordered_json integration_form(json ranges, int volume = 0) {
    // The form as the dialog hands it over. `volume` 0 asks for particle numbers and 1 for
    // particle volumes; with units mode 0 the expected headers read per mL in both cases.
    return {{"background_subtraction", false},
            {"number_volume_mode", volume},
            {"concentration_units_mode", 0},
            {"ranges", std::move(ranges)}};
}

// Number mode: N events of 1 uL give N / 0.001 per mL, the errors the count's
// errors per mL (from four events on the square root of N, below it fixed
// pairs; none at all gives no lower error and the upper limit 1.148).
std::vector<json> number_cells(int n) {
    // Fixed errors for 0 to 3 events, indexed by the count, in events rather than per mL.
    static const double lower[] = {0.0, 1.0, 1.57, 1.84};
    static const double upper[] = {1.148, 1.36, 1.57, 1.84};
    const double lo = n < 4 ? lower[n] : std::sqrt(n);
    const double hi = n < 4 ? upper[n] : std::sqrt(n);
    // Two events give 2000, 1570, 1570 and 2; no events give 0, 0, 1148 and 0. The last cell is
    // the plain count and is not divided by the volume.
    return {num(n / 1e-3), num(lo / 1e-3), num(hi / 1e-3), num(n)};
}

TEST_F(WorkbookExports, IntegrationWorkbookOfTwoRangesWithOneRowPerFile) {
    // Taken by itself, this copy would give 4 events in the first range and 1 in the second. The
    // expected counts of 1 and 0 therefore show that the later copy has replaced it.
    DataPtr a = stats("20240105_003_ss00.h5", {100.0, 200.0, 250.0, 280.0, 350.0});
    // 100 and 300 fall in the first range, 300 and 350 in the second: both limits count as inside,
    // so the event on the shared limit is counted twice.
    DataPtr b = stats("20240105_004_ss00.h5", {100.0, 300.0, 350.0});
    // The same file loaded again through a linked folder, with other events.
    fs::create_directory_symlink(data_dir, data_dir / "link");
    DataPtr a_again = stats("20240105_003_ss00.h5", {120.0});
    // A different spelling of the same file: resolved through the link, it equals the path of `a`,
    // and that is how the export recognises the copy.
    a_again->absPath = (data_dir / "link" / "20240105_003_ss00.h5").string();
    // A record without measured volume: concentrations that are not numbers.
    DataPtr c = stats("20240105_005_ss00.h5", {100.0});
    c->set(keys::measured_volume, 0.0);
    w.loaded = {a, raw_record("20240105_001.h5"), b, a_again, c};
    w.gmp = 1;
    sign();
    FakeIntegrationDialog dialog;
    const fs::path file = data_dir / "ranges.xlsx";
    w.boxes.answer_file(file.string());
    const ExportOutcome out = ranges::export_integration_ranges(flow, &dialog, [] {
        // The second range is given in whole numbers on purpose; its label still has to read
        // "300.0 - 1000.0 nm".
        return integration_form({{50.0, 300.0}, {300, 1000}});
    });
    ASSERT_EQ(out.status, Status::written) << console.text();
    // Success closes the dialog, exactly once.
    EXPECT_EQ(dialog.destroyed, 1);
    // One entry for the one workbook, however many records went into it.
    EXPECT_EQ(audit_types(), std::vector<std::string>{"report ranges.xlsx"});
    EXPECT_EQ(w.boxes.box_lines(),
              std::vector<std::string>{"Export complete!: These files generated:\n- ranges.xlsx"});

    // Puts the cells of both ranges side by side in one row: value, lower error, upper error and
    // count of the first, then the same of the second.
    auto row = [](std::vector<json> r1, std::vector<json> r2) {
        json values = json::array();
        for (auto& v : r1)
            values.push_back(v);
        for (auto& v : r2)
            values.push_back(v);
        return values;
    };
    // Keys are compared with links resolved. The data folder itself may lie behind a link, so the
    // expected side is resolved in the same way.
    const std::string key_a = fs::canonical(a->absPath).string();
    const std::string key_b = fs::canonical(b->absPath).string();
    const std::string key_c = fs::canonical(c->absPath).string();
    json spec;
    spec["labels"] = {"50.0 - 300.0 nm", "300.0 - 1000.0 nm"};
    spec["value_header"] = "Concentration \n(Particles/mL)";
    // Rows stand in the order in which each file first appears among the loaded records; the raw
    // record has none.
    spec["rows"] = {
        // The later copy's results at the first copy's place: 120 nm only.
        {{"key", key_a}, {"values", row(number_cells(1), number_cells(0))}},
        // 300 nm lies in both ranges.
        {{"key", key_b}, {"values", row(number_cells(2), number_cells(2))}},
        // 1 / 0 and 0 / 0: "N/A"; the counts stay numbers.
        {{"key", key_c}, {"values", {kNA, kNA, kNA, num(1), kNA, kNA, kNA, num(0)}}},
    };
    outside_check("check_ranges", file, spec);
}

// The expected figures come from the library's own size distribution, so this test pins the choice
// of mode, the header and the cells, not the integration itself.
TEST_F(WorkbookExports, IntegrationInVolumeModeUsesTheVolumeHeaderAndIntegrals) {
    DataPtr a = stats("20240105_003_ss00.h5", {100.0, 150.0, 200.0});
    w.loaded = {a};
    const fs::path file = data_dir / "volume.xlsx";
    w.boxes.answer_file(file.string());
    // Without a dialog to close or raise, the export must still run to the end.
    ASSERT_EQ(ranges::export_integration_ranges(flow, nullptr,
                                                [] {
                                                    return integration_form({{50.0, 300.0}}, 1);
                                                })
                  .status,
              Status::written);
    // The edges must be those the export uses; integrals over other bins could differ from the
    // workbook's.
    vantorel::plot_routines::CsdOptions o;
    o.bin_edges = vantorel::vt_hist::get_bin_edges();
    const auto in =
        vantorel::plot_routines::get_csd_general(*a, o)->integrateCSD({50.0, 300.0}, true);
    // The count is optional and is dereferenced below, so its absence has to stop the test here.
    ASSERT_TRUE(in.count);
    json spec;
    spec["labels"] = {"50.0 - 300.0 nm"};
    spec["value_header"] = "Particle Volume \n(nm^3/mL)";
    spec["rows"] = {
        {{"key", fs::canonical(a->absPath).string()},
         {"values",
          {num(in.value), num(in.err[0]), num(in.err[1]), num(static_cast<double>(*in.count))}}}};
    // By number, these three events would give only 3 / 0.001 = 3000 per mL, so a workbook written
    // in the wrong mode cannot pass.
    outside_check("check_ranges", file, spec);
    // A volume integral, not the number one.
    EXPECT_GT(in.value, 1e9);  // about 1e6 nm^3 per event and 1 uL
}

TEST_F(WorkbookExports, IntegrationFormErrorsStopBeforeTheSignature) {
    w.loaded = {stats("20240105_003_ss00.h5", {100.0})};
    // At this level a signature would be requested if the export got that far, which gives the
    // zero requests checked below their meaning.
    w.gmp = 1;
    FakeIntegrationDialog dialog;
    // Each form has to be turned down for its own reason, before any signature, file box or change
    // to the dialog.
    const std::vector<std::optional<ordered_json>> forms = {
        std::nullopt,                                     // the form showed its error
        ordered_json{{"background_subtraction", false}},  // no ranges
        integration_form({{300.0, 50.0}}),                // minimum above maximum
        integration_form(json::array()),                  // no range at all
    };
    for (const auto& f : forms) {
        EXPECT_EQ(ranges::export_integration_ranges(flow, &dialog, [&] { return f; }).status,
                  Status::stopped);
    }
    EXPECT_EQ(w.signer.requests, 0);
    EXPECT_TRUE(w.boxes.asked().empty());
    EXPECT_TRUE(dialog.errors.empty());
    // The dialog stays open, so that the input can be corrected.
    EXPECT_EQ(dialog.destroyed, 0);
}

// Fixes the order of the checks for an empty scope: the form, then the signature, and only then
// whether there are any records.
TEST_F(WorkbookExports, IntegrationOfAnEmptyScopeShowsDataErrorOverTheDialogOnceSigned) {
    FakeIntegrationDialog dialog;
    w.gmp = 1;
    // Nothing is loaded yet, so a missing "Data Error" after this refusal shows that the signature
    // comes first.
    w.signer.refuse();
    const auto form = [] { return integration_form({{50.0, 300.0}}); };
    EXPECT_EQ(ranges::export_integration_ranges(flow, &dialog, form).status, Status::stopped);
    EXPECT_TRUE(dialog.errors.empty());  // refused first
    sign();
    EXPECT_EQ(ranges::export_integration_ranges(flow, &dialog, form).status, Status::stopped);
    EXPECT_EQ(dialog.errors, std::vector<std::string>{"Data Error: No data files are loaded"});
    // "Selected File Only" without an active record is empty too; a scope of
    // raw records is not.
    w.scope = 1;
    // Signed again, so that the call gets past the signature to the empty-scope check.
    sign();
    ranges::export_integration_ranges(flow, &dialog, form);
    EXPECT_EQ(dialog.errors.size(), 2u);
    EXPECT_TRUE(w.boxes.asked().empty());
    // One refused and two given: every call so far asked for a signature, though none had data to
    // export.
    EXPECT_EQ(w.signer.requests, 3);

    w.scope = 0;
    w.loaded = {raw_record("20240105_001.h5")};
    sign();
    w.boxes.answer_file((data_dir / "raw_only.xlsx").string());
    EXPECT_EQ(ranges::export_integration_ranges(flow, &dialog, form).status, Status::written);
    outside_check("check_ranges", data_dir / "raw_only.xlsx",
                  {{"labels", {"50.0 - 300.0 nm"}},
                   {"value_header", "Concentration \n(Particles/mL)"},
                   {"rows", json::array()}});
}

// ---- audit report ---------------------------------------------------------------

class AuditReport : public WorkbookExports {
  protected:
    // The base set-up must run first because it chooses and creates the folder used here. The two
    // entries, one without a file and one with, are the whole log that the report tests count on.
    void SetUp() override {
        WorkbookExports::SetUp();
        w.gmp = 1;
        vantorel::testing::write_text_file(data_dir / "20240105_003_ss00.h5", "");
        ASSERT_TRUE(w.db->add_audit_log_entry("login", std::nullopt, std::nullopt, std::nullopt,
                                              std::string("lab.user"), Clock::now()));
        ASSERT_TRUE(w.db->add_audit_log_entry(
            "create", data_dir.string(), std::string("20240105_003_ss00.h5"), std::string("stats"),
            std::string("lab.user"), Clock::now(), std::string("authorship")));
    }
    // Runs the report with a fixed form and user name. The clock can be replaced, which lets a
    // test act at the moment the report asks for the time.
    ExportOutcome report(const ordered_json& form,
                         std::function<Clock::time_point()> clock = Clock::now) {
        return audit_report::make_audit_report(
            flow, &dialog, [form] { return std::make_optional(form); }, "Admin User", clock);
    }
    // A form without criteria, which matches both entries.
    const ordered_json any = ordered_json::object();
    vantorel::testing::FakeExportDialog dialog;
};

// The level is 1, where the other exports ask for a signature and log their file. The audit report
// does neither, so the log still holds the two entries from the set-up.
TEST_F(AuditReport, WritesTheProtectedWorkbookWithoutSignatureOrAuditEntry) {
    const fs::path file = data_dir / "audit.xlsx";
    w.boxes.answer_file(file.string());
    const ExportOutcome out = report(any);
    ASSERT_EQ(out.status, Status::written) << console.text();
    EXPECT_EQ(w.signer.requests, 0);
    EXPECT_EQ(w.db->get_audit_log_records().size(), 2u);
    EXPECT_TRUE(console.contains("Printing audit report for 2 records..."));
    EXPECT_EQ(dialog.destroyed, 1);
    EXPECT_EQ(w.boxes.box_lines(),
              std::vector<std::string>{"Export complete!: These files generated:\n- audit.xlsx"});
    const auto o = w.boxes.asked().front().options;
    // The dialog offers no overwriting because the report refuses an existing file itself.
    EXPECT_FALSE(o.confirm_overwrite);
    EXPECT_EQ(o.initial_dir, data_dir.string());
    EXPECT_EQ(o.initial_file, "");
    EXPECT_EQ(o.default_extension, ".xlsx");
}

TEST_F(AuditReport, NoMatchingEntryKeepsTheDialogOpenWithoutAskingForAFile) {
    // The log holds only a "login" and a "create" entry, so this search finds nothing.
    EXPECT_EQ(report({{"activity_type", "delete"}}).status, Status::stopped);
    EXPECT_TRUE(console.contains("No matching records were found."));
    EXPECT_EQ(w.boxes.box_lines(),
              std::vector<std::string>{
                  "Audit report: No matching records were found, adjust search criteria."});
    // The dialog is raised again after the message and not closed, so the criteria can be changed.
    EXPECT_EQ(dialog.fronted, 1);
    EXPECT_EQ(dialog.destroyed, 0);
    EXPECT_EQ(w.boxes.asked().size(), 1u);  // the box alone
}

TEST_F(AuditReport, AnExistingFileIsRefusedAtTheDialogAndAtTheMove) {
    const fs::path file = data_dir / "audit.xlsx";
    vantorel::testing::write_text_file(file, "older report");
    w.boxes.answer_file(file.string());
    // The check straight after the file choice stops the report; the older file must keep its
    // contents.
    EXPECT_EQ(report(any).status, Status::stopped);
    EXPECT_EQ(w.boxes.box_lines(),
              std::vector<std::string>{"File exists: The file audit.xlsx already exists at the "
                                       "location specified.\n\tChoose a new filename."});
    EXPECT_EQ(dialog.fronted, 1);

    // A file made after the check (here: while the report is being written)
    // is not replaced either.
    const fs::path late = data_dir / "late.xlsx";
    w.boxes.answer_file(late.string());
    // Stands in for the clock: the report calls it after the existence check has passed, so the
    // file appears between that check and the final move.
    const auto make_late_file = [&] {
        vantorel::testing::write_text_file(late, "made meanwhile");
        return Clock::now();
    };
    // "failed" here, where the earlier check gave "stopped": by now the report was under way and
    // could not be put in place.
    EXPECT_EQ(report(any, make_late_file).status, Status::failed);
    EXPECT_EQ(vantorel::testing::read_text_file(late), "made meanwhile");
    EXPECT_TRUE(console.contains("Audit report could not be created: " + late.string()));
    EXPECT_EQ(w.boxes.count("Export Error"), 1u);
    EXPECT_EQ(w.boxes.count("Export complete!"), 0u);
    // Raised once for each of the two refusals.
    EXPECT_EQ(dialog.fronted, 2);
    EXPECT_EQ(dialog.destroyed, 0);
    EXPECT_EQ(vantorel::testing::read_text_file(file), "older report");
}

// The query over a real audit file whose entries lie around two midnights,
// local time two hours east of UTC.
class AuditQueries : public ::testing::Test {
  protected:
    void SetUp() override {
        // POSIX zone strings count westwards, so "XST-2" is two hours east of UTC. tzset() has to
        // follow for the C library to take up the change.
        setenv("TZ", "XST-2", 1);
        tzset();
        const std::string res = std::string(VANTOREL_SOURCE_DIR) + "/resources";
        db = std::make_unique<vantorel::VtDBController>(
            &host, std::nullopt, true, false,
            vantorel::VtDBController::Paths{(dir.path() / "db.sqlite3").string(),
                                            (dir.path() / "audit_db.sqlite3").string(),
                                            res + "/migration_config.toml", res + "/migrations"});
        vantorel::testing::write_text_file(dir.path() / "f.h5", "");
        const std::string folder = dir.path().string();
        add(at(4, 23, 0, 0), "create", "stats");              // 1: local 01-05 01:00
        add(at(5, 12, 0, 0), "login", std::nullopt);          // 2: local 01-05 14:00
        add(at(5, 22, 30, 0), "create", "report");            // 3: local 01-06 00:30
        add(at(6, 0, 0, 0), "create", "data_export");         // 4: midnight UTC exactly
        add(at(6, 23, 59, 59), "failed_auth", std::nullopt);  // 5: local 01-07 01:59:59
    }
    // The zone belongs to the whole process, so the previous value is put back, or the variable
    // removed if there was none; later tests would otherwise run in the wrong local time.
    void TearDown() override {
        if (old_tz)
            setenv("TZ", old_tz->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static Clock::time_point at(int d, int h, int m, int s) {
        using namespace std::chrono;
        // sys_days counts in UTC, so these instants do not depend on the zone set above.
        return sys_days{year{2024} / 1 / d} + hours{h} + minutes{m} + seconds{s};
    }
    void add(Clock::time_point t, const std::string& activity,
             const std::optional<std::string>& file_type) {
        // The entry is added without a time of its own, so the controller's clock is fixed to `t`
        // first. Entries get ids 1 to 5 in the order of the calls, and the expected lists refer to
        // those ids.
        db->set_clock([t] { return t; });
        // Only "create" entries name a folder and a file.
        const bool file = activity == "create";
        ASSERT_TRUE(db->add_audit_log_entry(
            activity, file ? std::optional<std::string>(dir.path().string()) : std::nullopt,
            file ? std::optional<std::string>("f.h5") : std::nullopt, file_type));
    }

    // Initialised when the fixture is constructed, before SetUp changes the variable. The text is
    // copied because a later setenv may invalidate the pointer from getenv.
    std::optional<std::string> old_tz = [] {
        const char* v = std::getenv("TZ");
        return v ? std::optional<std::string>(v) : std::nullopt;
    }();
    vantorel::testing::TempDir dir{"audit_q"};
    vantorel::testing::FakeDbWindow host;
    std::unique_ptr<vantorel::VtDBController> db;
    vantorel::console::Capture console;
};

TEST_F(AuditQueries, DateRangesWithBothMidnightsActivityAndFileType) {
    struct Case {
        const char* what;
        ordered_json form;
        std::vector<std::int64_t> ids;
    };
    const json day5 = {2024, 1, 5}, day6 = {2024, 1, 6};
    // Local 5 January runs from 22:00 UTC on the 4th to 22:00 on the 5th, so it takes in entries 1
    // and 2 but not 3, at 22:30. A day includes the midnight that ends it, so entry 4, at exactly
    // 00:00 UTC on the 6th, belongs to both UTC days. A criterion that is null, such as
    // e_sign_name in the last case, restricts nothing.
    const Case cases[] = {
        {"both dates empty", {}, {1, 2, 3, 4, 5}},
        {"one date only", {{"t0_int_tuple_utc", day5}}, {1, 2, 3, 4, 5}},
        {"the same UTC day, to midnight after it included",
         {{"t0_int_tuple_utc", day5}, {"t1_int_tuple_utc", day5}},
         {2, 3, 4}},
        {"the next UTC day, from its midnight",
         {{"t0_int_tuple_utc", day6}, {"t1_int_tuple_utc", day6}},
         {4, 5}},
        {"the same local day", {{"t0_int_tuple_loc", day5}, {"t1_int_tuple_loc", day5}}, {1, 2}},
        {"two local days", {{"t0_int_tuple_loc", day5}, {"t1_int_tuple_loc", day6}}, {1, 2, 3, 4}},
        {"last day before the first: no date criterion",
         {{"t0_int_tuple_utc", day6}, {"t1_int_tuple_utc", day5}, {"activity_type", "create"}},
         {1, 3, 4}},
        {"activity", {{"activity_type", "failed_auth"}}, {5}},
        {"file type", {{"file_type", "report"}}, {3}},
        {"activity, file type and day",
         {{"t0_int_tuple_utc", day5},
          {"t1_int_tuple_utc", day5},
          {"activity_type", "create"},
          {"file_type", "data_export"},
          {"e_sign_name", nullptr}},
         {4}},
    };
    for (const auto& c : cases) {
        // The empty braces of the first case make a null form, which is passed on as an empty
        // object.
        const auto entries = audit_report::fetch_audit_entries(
            *db, audit_report::AuditQuery::from_dict(c.form.is_null() ? ordered_json::object()
                                                                      : c.form));
        std::vector<std::int64_t> ids;
        for (const auto& e : entries)
            ids.push_back(e.id);
        // Compared as a list, so the entries must also come in the order of their ids.
        EXPECT_EQ(ids, c.ids) << c.what;
    }
    // Left by the case with reversed dates: the range is dropped with this message and the
    // activity alone selects.
    EXPECT_TRUE(console.contains("Invalid date range, second date precedes the first."));
    // A date has to be an array of year, month and day; text is rejected, not parsed.
    EXPECT_THROW(audit_report::AuditQuery::from_dict({{"t0_int_tuple_loc", "2024-01-05"}}),
                 std::invalid_argument);
}

}  // namespace
