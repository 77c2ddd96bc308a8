/*
 * Drives the export flow against a fake window, signer, prompts and dialog, and checks what a user
 * would be left with: files, audit rows, boxes, console lines and an open or closed dialog. Tests
 * set the GMP level, scope, signature and dialog answers on the fakes before they run an export.
 * Some runs go through the csd_export functions and so cover the row these use as well; others
 * hand run() a request with a small writer of their own. What the fakes record adds up within a
 * test, so later checks count from what earlier runs left.
 */
#include "derazid/controller/export_flow.h"

#include <gtest/gtest.h>

#include "derazid/controller/csd_export.h"
#include "tests/support/data_fixtures.h"
#include "tests/support/fake_export_host.h"
#include "tests/support/test_support.h"
#include "vantorel/RefFiles.h"
#include "vantorel/controller/vt_db_controller.h"
#include "vantorel/data_keys.h"
#include "vantorel/site_settings.h"
#include "vantorel/util/console.h"

#include <filesystem>

namespace {

namespace fs = std::filesystem;
namespace keys = vantorel::keys;
using derazid::ExportFlow;
using derazid::ExportOutcome;
using derazid::ExportRow;
using vantorel::BoxIcon;
using vantorel::DataPtr;
using vantorel::testing::FakeESigner;
using vantorel::testing::FakePrompts;
using vantorel::testing::TempDir;
using Status = ExportOutcome::Status;

using FakeDialog = vantorel::testing::FakeExportDialog;
using Window = vantorel::testing::FakeExportWindow;

// Makes a statistics record with a path in the folder. The flow takes the name proposed in the
// save dialog and the folder of a file beside the record from that path.
DataPtr stats(const std::string& name, const fs::path& folder) {
    DataPtr r = vantorel::testing::make_stats_record(name, {{.arbdia = 80.0}, {.arbdia = 120.0}});
    r->absPath = (folder / name).string();
    return r;
}

// Gives each test a window with two statistics records around a raw one, a form and a dialog. The
// window is built on db_dir and the flow keeps a reference to the window, so these members must
// stay declared in that order.
class ExportFlowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A folder inside the data directory (allowed in GMP mode) and one outside.
        data_dir = fs::path(vantorel::RefFiles::Paths().at("DataDir")) /
                   ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The folder carries the test's name, so tests do not find each other's files.
        fs::create_directories(data_dir);
        a = stats("20240105_003_ss00.h5", data_dir);
        b = stats("20240105_004_ss00.h5", data_dir);
        // A raw record in the middle of the list: the flow must pass over it and still keep a
        // before b.
        auto raw = std::make_shared<vantorel::VantorelData>();
        raw->set(keys::datatype, std::string("raw"));
        raw->set(keys::statsfname, std::string("raw.h5"));
        w.loaded = {a, raw, b};
        w.active = a;
        w.current_folder = data_dir.string();
    }
    void TearDown() override {
        // data_dir is a plain path that does not clean up after itself; the error code keeps a
        // failed removal from throwing.
        std::error_code ec;
        fs::remove_all(data_dir, ec);
    }

    std::optional<nlohmann::ordered_json> form() const {
        return nlohmann::ordered_json{{"bin_spacing_mode", 1}, {"equal_bins_spacing", 10}};
    }
    ExportOutcome export_csd() {
        return derazid::csd_export::export_csd(flow, &dialog, [this] { return form(); });
    }

    TempDir db_dir{"flow_db"};
    TempDir outside{"flow_out"};
    fs::path data_dir;
    Window w{db_dir.path()};
    ExportFlow flow{w};
    FakeDialog dialog;
    DataPtr a, b;
    vantorel::console::Capture console;
    // A fixed moment, nine hours into the day, so the signatures do not depend on the clock.
    const std::chrono::system_clock::time_point signed_at =
        std::chrono::sys_days{std::chrono::year{2024} / 1 / 5} + std::chrono::hours{9};
};

TEST_F(ExportFlowTest, GmpSuccessWritesOneFileWithItsAuditRowAndTheCompletionBox) {
    w.gmp = 1;
    w.signer.sign_as("lab.user", signed_at);
    const fs::path file = data_dir / "out.xlsx";
    w.boxes.answer_file(file.string());
    const ExportOutcome out = export_csd();

    ASSERT_EQ(out.status, Status::written) << console.text();
    EXPECT_EQ(out.files, std::vector<std::string>{file.string()});
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(w.signer.requests, 1);
    const auto rows = w.db->get_audit_log_records();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].activity_type, "create");
    EXPECT_EQ(rows[0].file_type, "data_export");
    EXPECT_EQ(rows[0].file_name, "out.xlsx");
    EXPECT_EQ(rows[0].file_path, data_dir.string());
    EXPECT_EQ(rows[0].e_sign_name, "lab.user");
    EXPECT_EQ(rows[0].e_sign_reason, "authorship");
    EXPECT_EQ(dialog.destroyed, 1);
    EXPECT_EQ(w.boxes.box_lines(),
              std::vector<std::string>{"Export complete!: These files generated:\n- out.xlsx"});
    // The save dialog: started in the window's folder with the three file types.
    const auto asked = w.boxes.asked();
    ASSERT_EQ(asked.front().kind, "save");
    EXPECT_EQ(asked.front().options.initial_dir, data_dir.string());
    // No name is proposed while the scope takes every loaded record, even though a record is
    // active.
    EXPECT_EQ(asked.front().options.initial_file, "");
    EXPECT_EQ(asked.front().options.default_extension, ".xlsx");
    ASSERT_EQ(asked.front().options.filetypes.size(), 3u);
    EXPECT_EQ(asked.front().options.filetypes[2].label, "Zirivazi LINK");
    EXPECT_EQ(asked.front().options.filetypes[2].patterns, "*.lum");
    EXPECT_TRUE(w.progress.empty());
}

TEST_F(ExportFlowTest, SubtractedWorkbookGetsAReportRowAndStopsWithoutTwoRecords) {
    w.gmp = 1;
    w.signer.sign_as("lab.user", signed_at);
    const fs::path file = data_dir / "sub.xlsx";
    w.boxes.answer_file(file.string());
    const auto pair = [this] { return std::make_optional(std::make_pair(a, b)); };
    // The subtracted export takes its two records from a callback, and its audit type is report
    // where the plain export has data_export.
    ASSERT_EQ(derazid::csd_export::export_subtracted(
                  flow, &dialog, [this] { return form(); }, pair)
                  .status,
              Status::written);
    const auto rows = w.db->get_audit_log_records();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].file_type, "report");
    EXPECT_EQ(w.boxes.count("Export complete!"), 1u);

    // The Subtract CSDs form gives nothing: nothing written, no row, no box.
    const fs::path none = data_dir / "none.xlsx";
    w.signer.sign_as("lab.user", signed_at);
    w.boxes.answer_file(none.string());
    // An empty pair must stop the run before anything is written, so the audit and box counts
    // below stay at the 1 of the first export.
    const auto nothing = [] { return std::optional<std::pair<DataPtr, DataPtr>>{}; };
    EXPECT_EQ(derazid::csd_export::export_subtracted(
                  flow, &dialog, [this] { return form(); }, nothing)
                  .status,
              Status::stopped);
    EXPECT_FALSE(fs::exists(none));
    EXPECT_EQ(w.db->get_audit_log_records().size(), 1u);
    EXPECT_EQ(w.boxes.count("Export complete!"), 1u);
}

TEST_F(ExportFlowTest, RefusedSignatureWritesNothingAndKeepsTheDialogOpen) {
    w.gmp = 1;
    w.signer.refuse();
    const fs::path file = data_dir / "out.csv";
    // The answer is needed even though nothing gets written, because this row signs only after the
    // destination is settled.
    w.boxes.answer_file(file.string());
    EXPECT_EQ(export_csd().status, Status::stopped);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(w.db->get_audit_log_records().empty());
    EXPECT_EQ(dialog.destroyed, 0);
    EXPECT_TRUE(w.boxes.box_lines().empty());
    EXPECT_TRUE(console.contains("Invalid electronic signature, report will not be created"));
    // The signature came after the save dialog.
    EXPECT_EQ(w.boxes.asked().size(), 1u);
    EXPECT_EQ(w.signer.requests, 1);
}

// Each case fails the folder check by a different rule: at level 1 an existing folder outside the
// data directory, at level 0 a folder that does not exist. Both must stop with a box and before
// the signature is asked.
TEST_F(ExportFlowTest, RefusedFoldersShowInvalidPathBeforeAnySignature) {
    struct Case {
        int gmp;
        fs::path file;
        std::string message;
    };
    const std::string data = vantorel::RefFiles::Paths().at("DataDir");
    const Case cases[] = {
        {1, outside.path() / "x.xlsx",
         "Invalid path.\nIn GMP mode, all paths must be subfolders of " + data},
        {0, outside.path() / "missing" / "x.xlsx", "Invalid path.\nPath does not exist."},
    };
    for (const auto& c : cases) {
        w.gmp = c.gmp;
        w.boxes.answer_file(c.file.string());
        EXPECT_EQ(export_csd().status, Status::stopped);
        EXPECT_FALSE(fs::exists(c.file));
        // Boxes collect across the cases, so the newest line is the one to compare.
        const auto lines = w.boxes.box_lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "Invalid Path: " + c.message);
        EXPECT_EQ(w.boxes.asked().back().icon, BoxIcon::error);
        EXPECT_TRUE(console.contains("Attempted to set path to: " + c.file.parent_path().string() +
                                     "\nError message: " + c.message));
    }
    EXPECT_EQ(w.signer.requests, 0);
    // One call for each of the two refused cases.
    EXPECT_EQ(dialog.fronted, 2);
    EXPECT_EQ(dialog.destroyed, 0);
    // Outside GMP mode any existing folder will do, without an audit row.
    w.gmp = 0;
    // The same path that the first case saw refused at level 1 is accepted here at level 0.
    w.boxes.answer_file((outside.path() / "x.xlsx").string());
    EXPECT_EQ(export_csd().status, Status::written);
    EXPECT_TRUE(w.db->get_audit_log_records().empty());
    EXPECT_EQ(w.signer.requests, 0);
}

// An empty answer is a cancelled dialog, and .txt is not among the accepted extensions. Both leave
// choose_file() before the folder check and the signature, and each brings the dialog to the front
// once.
TEST_F(ExportFlowTest, CancelledDialogOrAnotherExtensionEndsWithoutAMessage) {
    w.gmp = 1;
    w.boxes.answer_file("");
    EXPECT_EQ(export_csd().status, Status::stopped);
    w.boxes.answer_file((data_dir / "out.txt").string());
    EXPECT_EQ(export_csd().status, Status::stopped);
    EXPECT_TRUE(w.boxes.box_lines().empty());
    EXPECT_EQ(w.signer.requests, 0);
    EXPECT_EQ(dialog.fronted, 2);
    EXPECT_TRUE(fs::is_empty(data_dir));
}

TEST_F(ExportFlowTest, UnwritableTargetShowsExportErrorAndLeavesNothing) {
    w.gmp = 1;
    w.signer.sign_as("lab.user", signed_at);
    // A folder of the file's name (a permission test would not hold as root).
    const fs::path file = data_dir / "held.xlsx";
    fs::create_directory(file);
    w.boxes.answer_file(file.string());
    // Failed rather than stopped shows that the target got as far as the writer: this row does not
    // refuse an existing name.
    EXPECT_EQ(export_csd().status, Status::failed);
    const auto lines = w.boxes.box_lines();
    ASSERT_EQ(lines.size(), 1u);
    // Only the start is compared, since the text after the line break is the cause as the writer
    // gives it.
    EXPECT_EQ(lines[0].rfind("Export Error: The file held.xlsx could not be written.\n", 0), 0u)
        << lines[0];
    EXPECT_TRUE(w.db->get_audit_log_records().empty());
    EXPECT_EQ(dialog.destroyed, 0);
    EXPECT_EQ(w.boxes.count("Export complete!"), 0u);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(data_dir))
        left.push_back(e.path().filename().string());
    // Anything beyond the blocking folder would be a partial or temporary file left behind by the
    // writer.
    EXPECT_EQ(left, std::vector<std::string>{"held.xlsx"});
    EXPECT_TRUE(fs::is_directory(file));
}

TEST_F(ExportFlowTest, SelectedFileOnlyProposesTheActiveRecordsNameAndWritesItAlone) {
    w.scope = 1;
    // b is not the first loaded record, so taking the head of the list instead of the active
    // record would show.
    w.active = b;
    const fs::path file = data_dir / "one.csv";
    w.boxes.answer_file(file.string());
    std::vector<DataPtr> written;
    derazid::ExportRequest request;
    request.row = derazid::csd_export::csd_row();
    request.dialog = &dialog;
    request.write = [&](const derazid::ExportTarget& t) {
        written = t.records;
        EXPECT_FALSE(t.password);  // no protection outside GMP mode
        vantorel::testing::write_text_file(t.path, "x");
    };
    EXPECT_EQ(flow.run(request).status, Status::written);
    EXPECT_EQ(written, std::vector<DataPtr>{b});
    const auto o = w.boxes.asked().front().options;
    EXPECT_EQ(o.initial_dir, data_dir.string());
    EXPECT_EQ(o.initial_file, "20240105_004_ss00");

    // All loaded: the statistics and combined records in list order, raw ones passed over.
    w.scope = 0;
    EXPECT_EQ(flow.scope_records(), (std::vector<DataPtr>{a, b}));
}

TEST_F(ExportFlowTest, GmpProtectionUsesTheSitePassword) {
    w.gmp = 1;
    // A value set just for this test shows that the password is read from the settings during the
    // run.
    w.settings.set("vantorelPassword", std::string("changed-pw"));
    w.signer.sign_as("lab.user", signed_at);
    w.boxes.answer_file((data_dir / "p.xlsx").string());
    std::optional<std::string> password;
    derazid::ExportRequest request;
    // No dialog is set in this request, which is allowed: run() tests the pointer before each use.
    request.row = derazid::csd_export::csd_row();
    request.write = [&](const derazid::ExportTarget& t) {
        password = t.password;
        vantorel::testing::write_text_file(t.path, "x");
    };
    EXPECT_EQ(flow.run(request).status, Status::written);
    EXPECT_EQ(password, "changed-pw");
    EXPECT_FALSE(console.contains("changed-pw"));
}

// An export that writes one file beside each record, signs first and shows
// progress (the shape of the FCS and peak-data exports).
TEST_F(ExportFlowTest, FilesBesideEachRecordWithProgressAndFreshNames) {
    ExportRow row;
    row.signature = ExportRow::Signature::first;
    row.destination = ExportRow::Destination::beside_each_record;
    row.beside_kind = "fcs";
    row.progress = true;
    row.audit_file_type = "data_export";
    w.gmp = 1;
    w.signer.sign_as("lab.user", signed_at);
    // This name is taken, so the first record has to get the _01 name and the older file must keep
    // its content.
    vantorel::testing::write_text_file(data_dir / "20240105_003_ss00.fcs", "older export");

    derazid::ExportRequest request;
    request.row = row;
    request.write = [](const derazid::ExportTarget& t) {
        vantorel::testing::write_text_file(t.path, t.records.at(0)->text(keys::statsfname));
    };
    const ExportOutcome out = flow.run(request);
    ASSERT_EQ(out.status, Status::written);
    EXPECT_EQ(out.files, (std::vector<std::string>{(data_dir / "20240105_003_ss00_01.fcs").string(),
                                                   (data_dir / "20240105_004_ss00.fcs").string()}));
    EXPECT_EQ(vantorel::testing::read_text_file(data_dir / "20240105_003_ss00.fcs"),
              "older export");
    // Each record is announced before its file is written, and a single end follows the last one.
    EXPECT_EQ(w.progress,
              (std::vector<std::string>{"20240105_003_ss00.h5", "20240105_004_ss00.h5", "end"}));
    // One signature covers the run, yet each of the two files has its own audit row.
    EXPECT_EQ(w.db->get_audit_log_records().size(), 2u);
    EXPECT_EQ(w.boxes.box_lines(),
              std::vector<std::string>{"Export complete!: These files generated:\n"
                                       "- 20240105_003_ss00_01.fcs\n- 20240105_004_ss00.fcs"});
    EXPECT_TRUE(w.boxes.asked().size() == 1);  // no save dialog

    // A refused signature comes before anything else: no progress, no file.
    w.progress.clear();
    w.signer.refuse();
    EXPECT_EQ(flow.run(request).status, Status::stopped);
    EXPECT_TRUE(w.progress.empty());
    EXPECT_EQ(w.db->get_audit_log_records().size(), 2u);

    // A failed record: the progress display still ends; no completion box.
    w.signer.sign_as("lab.user", signed_at);
    // A plain runtime_error, unlike ExportSkipped, ends the run.
    request.write = [](const derazid::ExportTarget&) { throw std::runtime_error("disk full"); };
    EXPECT_EQ(flow.run(request).status, Status::failed);
    // The second record is absent because the run stops at the first failure, before announcing
    // it.
    EXPECT_EQ(w.progress, (std::vector<std::string>{"20240105_003_ss00.h5", "end"}));
    EXPECT_EQ(w.boxes.count("Export Error"), 1u);
}

TEST_F(ExportFlowTest, CompletionBoxWithoutFilesShowsTheHeadingAlone) {
    // The box function is static and needs only prompts, so the fixture's window and flow take no
    // part.
    FakePrompts p;
    ExportFlow::export_complete_popup(p, {});
    EXPECT_EQ(p.box_lines(), std::vector<std::string>{"Export complete!: These files generated:"});
    EXPECT_EQ(p.asked().front().icon, BoxIcon::info);
}

}  // namespace
