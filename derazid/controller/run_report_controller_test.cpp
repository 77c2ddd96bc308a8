// The FCS and run-report exports over the common flow: names beside each
// record, signature first, audit rows, and what a record that cannot be
// written does to the others.
#include "derazid/controller/run_report_controller.h"

#include <gtest/gtest.h>

#include "derazid/controller/export_fcs_controller.h"
#include "tests/support/data_fixtures.h"
#include "tests/support/fake_export_host.h"
#include "tests/support/fcs_reader.h"
#include "tests/support/report_fixture.h"
#include "tests/support/test_support.h"
#include "vantorel/RefFiles.h"
#include "vantorel/data_keys.h"
#include "vantorel/mold_id.h"
#include "vantorel/util/console.h"

#include <sys/stat.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
namespace keys = vantorel::keys;
namespace rr = derazid::run_report_controller;
using derazid::ExportFlow;
using derazid::ExportOutcome;
using vantorel::DataPtr;
using vantorel::testing::TempDir;
using Status = ExportOutcome::Status;

// Gives empty bytes for each picture, so the reports here are built without any plotting.
class NoPictures : public vantorel::data_export::ReportPlots {
  public:
    std::vector<std::uint8_t> csd_image(const vantorel::data_export::ReportCsdImage&) override {
        return {};
    }
    std::vector<std::uint8_t> panel_image(const vantorel::data_export::ReportPanelImage&) override {
        return {};
    }
    std::vector<std::uint8_t> scatter_image(
        const vantorel::data_export::ReportScatterImage&) override {
        return {};
    }
};

// Sets up the export flow on a fake window, dialog and signer, with a folder of its own for each
// test. Tests put records in the window, run an export, then compare the files on disk, the audit
// rows, the boxes and the progress lines.
class DialogExportsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Named after the running test, so the files of one test can't appear in the listing of
        // another.
        data_dir = fs::path(vantorel::RefFiles::Paths().at("DataDir")) /
                   ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(data_dir);
        w.current_folder = data_dir.string();
    }
    void TearDown() override {
        std::error_code ec;
        // The error code overload keeps a failed removal from throwing out of the teardown.
        fs::remove_all(data_dir, ec);
    }
    // Makes a record of two events with three fluorescence channels. The folder is only written
    // into the path and not created, which lets a test point a record at a folder that doesn't
    // exist.
    DataPtr stats(const std::string& name, const fs::path& folder) {
        DataPtr r = vantorel::testing::make_stats_record(
            name,
            {{12.5, 20.0, 80.0, {0.25, 1.5, 0.0}, 100}, {8.0, 30.0, 150.0, {0.5, 0.7, 0}, 200}});
        r->set(keys::fluor_config, vantorel::BoolArray{true, true, false});
        r->absPath = (folder / name).string();
        return r;
    }
    // A converter script; "$2" is the PDF.
    std::string converter(const std::string& body) {
        // The script lives outside the data folder, so it never shows up in files().
        const fs::path p = bin.path() / "conv.sh";
        vantorel::testing::write_text_file(p, "#!/bin/sh\n" + body + "\n");
        ::chmod(p.c_str(), 0755);
        w.settings.set("pdf_converter", p.string());
        return p.string();
    }
    ExportOutcome reports(const nlohmann::ordered_json& form,
                          vantorel::CustomCSDParameters* local = nullptr) {
        const rr::RunReportServices s{table, false, "jdoe", plots};
        // The form is captured by value, so the reader hands out a fresh copy on each call.
        return rr::make_run_reports(
            flow, &dialog, [form] { return std::make_optional(form); }, s, local);
    }
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(data_dir))
            out.push_back(e.path().filename().string());
        // Directory iteration has no fixed order; sorting lets the tests compare with a plain
        // list.
        std::sort(out.begin(), out.end());
        return out;
    }

    // Declaration order matters from here on: the window is built from the path of the database
    // folder and the flow from the window, and they are destroyed in the reverse order.
    TempDir db_dir{"dlg_db"};
    TempDir bin{"dlg_bin"};
    fs::path data_dir;
    vantorel::testing::FakeExportWindow w{db_dir.path()};
    ExportFlow flow{w};
    vantorel::testing::FakeExportDialog dialog;
    vantorel::MoldCalTable table{vantorel::RefFiles::resource_path("reffiles/MoldCal_2_5.csv")};
    NoPictures plots;
    vantorel::console::Capture console;
    // A fixed signing time, nine hours after midnight, so nothing depends on the clock.
    const std::chrono::system_clock::time_point signed_at =
        std::chrono::sys_days{std::chrono::year{2024} / 1 / 5} + std::chrono::hours{9};
};

TEST_F(DialogExportsTest, FcsFilesBesideEachRecordWithSignatureAndAuditRows) {
    DataPtr a = stats("20240105_003_ss00.h5", data_dir);
    DataPtr b = stats("20240105_004_ss00.h5", data_dir);
    // A raw record between the two statistics records: it must give no file, no audit row and no
    // progress line.
    auto raw = std::make_shared<vantorel::VantorelData>();
    raw->set(keys::datatype, std::string("raw"));
    w.loaded = {a, raw, b};
    w.gmp = 1;
    w.signer.sign_as("lab.user", signed_at);
    // Takes the plain name in advance, so the first record has to move on to "_01" while the
    // second keeps its plain name.
    vantorel::testing::write_text_file(data_dir / "20240105_003_ss00.fcs", "older export");

    const ExportOutcome out = derazid::export_fcs_controller::export_fcs(flow);
    ASSERT_EQ(out.status, Status::written) << console.text();
    // One signature covers both files.
    EXPECT_EQ(w.signer.requests, 1);
    EXPECT_EQ(files(),
              (std::vector<std::string>{"20240105_003_ss00.fcs", "20240105_003_ss00_01.fcs",
                                        "20240105_004_ss00.fcs"}));
    for (const char* name : {"20240105_003_ss00_01.fcs", "20240105_004_ss00.fcs"}) {
        nlohmann::json read;
        ASSERT_TRUE(vantorel::testing::passes_strict_fcs_reader(data_dir / name, &read)) << name;
        EXPECT_EQ(read.at("parameters"), 11);
        // Two events, as many as stats() puts into each record.
        EXPECT_EQ(read.at("events"), 2);
    }
    const auto rows = w.db->get_audit_log_records();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].file_type, "data_export");
    // The audit row carries the name really written, with its "_01", not the name first tried.
    EXPECT_EQ(rows[0].file_name, "20240105_003_ss00_01.fcs");
    EXPECT_EQ(rows[1].e_sign_name, "lab.user");
    EXPECT_EQ(w.progress,
              (std::vector<std::string>{"20240105_003_ss00.h5", "20240105_004_ss00.h5", "end"}));
    EXPECT_EQ(w.boxes.box_lines(),
              std::vector<std::string>{"Export complete!: These files generated:\n"
                                       "- 20240105_003_ss00_01.fcs\n- 20240105_004_ss00.fcs"});

    // Refused: nothing more, no row.
    w.signer.refuse();
    // A refused signature stops the run before any write: the counts below stay at the three files
    // and two rows of the first run.
    EXPECT_EQ(derazid::export_fcs_controller::export_fcs(flow).status, Status::stopped);
    EXPECT_EQ(files().size(), 3u);
    EXPECT_EQ(w.db->get_audit_log_records().size(), 2u);
}

TEST_F(DialogExportsTest, FcsWriteFailureNamesTheFileAndListsThoseWrittenBefore) {
    DataPtr a = stats("20240105_003_ss00.h5", data_dir);
    // Its folder is gone: its file cannot be written.
    DataPtr b = stats("20240105_004_ss00.h5", data_dir / "gone");
    DataPtr c = stats("20240105_005_ss00.h5", data_dir);
    w.loaded = {a, b, c};
    EXPECT_EQ(derazid::export_fcs_controller::export_fcs(flow).status, Status::failed);
    // The first file stays although the run failed, and the third record is not written after the
    // failure of the second. This is unlike the run reports, which carry on past a failed record.
    EXPECT_EQ(files(), std::vector<std::string>{"20240105_003_ss00.fcs"});
    const auto lines = w.boxes.box_lines();
    ASSERT_EQ(lines.size(), 1u);
    // rfind from position 0 is a prefix test; what follows the first line of the message is left
    // open here.
    EXPECT_EQ(
        lines[0].rfind("Export Error: The file 20240105_004_ss00.fcs could not be written.\n", 0),
        0u)
        << lines[0];
    EXPECT_NE(lines[0].find("\n\nThese files generated:\n- 20240105_003_ss00.fcs"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(w.boxes.count("Export complete!"), 0u);
}

// The script decides by the output name in "$2": for a name with 004 it reads its input to the
// end, prints an error and exits with 1, otherwise it copies its input to the output file. Reading
// the input even when failing keeps the sender from meeting a closed pipe.
TEST_F(DialogExportsTest, RunReportsGoOnPastAFailedReportAndListItAfterwards) {
    // The stand-in converter fails for the second record only.
    converter(R"(case "$2" in *004*) cat > /dev/null; echo 'boom' >&2; exit 1;; esac; cat > "$2")");
    const fs::path folder = data_dir;
    DataPtr a = vantorel::testing::make_report_record(folder, vantorel::testing::report_events(),
                                                      1e-3, "20240105_003_ss00.h5");
    DataPtr b = vantorel::testing::make_report_record(folder, vantorel::testing::report_events(),
                                                      1e-3, "20240105_004_ss00.h5");
    w.loaded = {a, b};
    w.gmp = 1;
    w.signer.sign_as("lab.user", signed_at);
    vantorel::CustomCSDParameters local;
    // Sets non-default and empty values side by side: the null spacing must fall back to its
    // default while the 5.0 must come through.
    const nlohmann::ordered_json form = {
        {"background_subtraction", false},      {"bin_spacing_mode", 1},
        {"percent_of_center_spacing", nullptr}, {"equal_bins_spacing", 5.0},
        {"concentration_units_mode", 1},        {"number_volume_mode", 0},
        {"show_flx", {true, false, true}},      {"threshold_mode", 1}};
    const ExportOutcome out = reports(form, &local);
    // One report written is enough for this status; the failed one is found in the skipped list
    // instead.
    ASSERT_EQ(out.status, Status::written) << console.text();
    EXPECT_EQ(files(), std::vector<std::string>{"20240105_003_ss00.pdf"});
    ASSERT_EQ(out.skipped.size(), 1u);
    EXPECT_EQ(out.skipped[0].path, (folder / "20240105_004_ss00.pdf").string());
    const auto rows = w.db->get_audit_log_records();
    // Two records were tried but only the written report gets an audit row.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].file_type, "report");
    EXPECT_EQ(rows[0].file_name, "20240105_003_ss00.pdf");
    EXPECT_EQ(dialog.destroyed, 1);
    const auto lines = w.boxes.box_lines();
    // The order counts: the completion box comes first, then the box with the failed reports.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Export complete!: These files generated:\n- 20240105_003_ss00.pdf");
    EXPECT_EQ(lines[1].rfind("Run Report Error: These reports could not be written:\n"
                             "- 20240105_004_ss00.pdf: exit status 1",
                             0),
              0u)
        << lines[1];
    EXPECT_TRUE(console.contains("AA Error: PDF report failed for " +
                                 (folder / "20240105_004_ss00.pdf").string() + ": exit status 1"))
        << console.text();
    // The form refilled the run's options; the empty spacing kept its default.
    EXPECT_EQ(local.bin_spacing_mode, 1);
    EXPECT_EQ(local.equal_bins_spacing, 5.0);
    EXPECT_EQ(local.percent_of_center_spacing, 2.0);
    EXPECT_EQ(local.concentration_units_mode, 1);
    EXPECT_EQ(local.show_flx, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(local.threshold_mode, 1);
    // The failed record still gets its progress line, since progress follows the records tried and
    // not the files written.
    EXPECT_EQ(w.progress,
              (std::vector<std::string>{"20240105_003_ss00.h5", "20240105_004_ss00.h5", "end"}));
}

// The script exits with 0 but writes nothing, so a good exit status alone must not count as a
// written report. With no report left, the run as a whole is failed.
TEST_F(DialogExportsTest, EveryReportFailedKeepsTheDialogWithoutACompletionBox) {
    converter("cat > /dev/null; exit 0");
    w.loaded = {
        vantorel::testing::make_report_record(data_dir, vantorel::testing::report_events(), 1e-3)};
    const ExportOutcome out = reports({{"background_subtraction", false}});
    EXPECT_EQ(out.status, Status::failed);
    EXPECT_TRUE(files().empty());
    // The dialog stays open and is brought to the front once, so the user can try again from the
    // same form.
    EXPECT_EQ(dialog.destroyed, 0);
    EXPECT_EQ(dialog.fronted, 1);
    EXPECT_EQ(w.boxes.count("Export complete!"), 0u);
    EXPECT_EQ(w.boxes.count("Run Report Error"), 1u);
}

// The converter is looked for before the flow runs, so the signer stays unasked even though it is
// ready to sign.
TEST_F(DialogExportsTest, MissingConverterIsTheErrorBoxBeforeAnySignature) {
    w.settings.set("pdf_converter", std::string("no-such-pdf-converter"));
    w.loaded = {
        vantorel::testing::make_report_record(data_dir, vantorel::testing::report_events(), 1e-3)};
    w.gmp = 1;
    w.signer.sign_as("lab.user", signed_at);
    // The form can be empty here because the run ends before it is read.
    EXPECT_EQ(reports({}).status, Status::stopped);
    EXPECT_EQ(w.signer.requests, 0);
    EXPECT_TRUE(files().empty());
    const auto lines = w.boxes.box_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Run Report Error: No run report can be written:\n", 0), 0u)
        << lines[0];
    // The early return also brings the dialog back to the front after the error box.
    EXPECT_EQ(dialog.fronted, 1);
}

}  // namespace
