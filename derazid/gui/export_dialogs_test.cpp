// The export and report dialogs of the analysis window, end to end: the
// window's output entry points open them, real clicks press their buttons,
// boxes and file choosers are scripted, the sign-in service runs on doubles
// with a real audit database, and the files are written where the exports
// put them.
#include "derazid/gui/export_dialog_controllers.h"

#include "derazid/gui/data_view_window.h"
#include "derazid/gui/subtract_csds_controller.h"
#include "derazid/view/audit_report_popup_frame.h"
#include "derazid/view/export_popup_frame.h"
#include "derazid/view/integration_popup_frame.h"
#include "derazid/view/main_view.h"
#include "derazid/view/subtract_csds_frame.h"
#include "tests/support/data_fixtures.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/fake_win_auth.h"
#include "tests/support/fcs_reader.h"
#include "tests/support/gui/gui_events.h"
#include "tests/support/report_fixture.h"
#include "tests/support/test_support.h"
#include "vantorel/RefFiles.h"
#include "vantorel/gui/figure_window.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/console.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <qcustomplot.h>
#include <sys/stat.h>

#include <filesystem>

namespace fs = std::filesystem;
namespace RefFiles = vantorel::RefFiles;
namespace keys = vantorel::keys;
using derazid::DataViewerArgs;
using derazid::DataViewServices;
using derazid::DataViewWindow;
using vantorel::DataPtr;
using vantorel::testing::DialogStep;
using vantorel::testing::FakePrompts;

namespace {

// Presses a button as a user would. A disabled button fails here with its text as the message, but
// the ASSERT only returns from this helper: the calling test runs on, so its later checks may fail
// as a consequence.
void click(QAbstractButton* b) {
    ASSERT_TRUE(b->isEnabled()) << b->text().toStdString();
    QTest::mouseClick(b, Qt::LeftButton);
}

// Every test starts in an empty Vantorel root with the reference tree and
// the mold table, the scripted prompts service, and a sign-in service on
// doubles (user "tester", password "pw").
class ExportDialogsTest : public ::testing::Test {
  protected:
    // The order matters: both environment variables are set before RefFiles reloads, so the paths
    // it gives from then on lie under the temporary root, and data_dir is read from those paths
    // last.
    void SetUp() override {
        root_env_ =
            std::make_unique<vantorel::testing::ScopedEnv>("VANTOREL_ROOT", root_.path().string());
        user_env_ = std::make_unique<vantorel::testing::ScopedEnv>("USER", "tester");
        RefFiles::reload_for_tests();
        fs::create_directories(RefFiles::REFS_DIR());
        {
            // The block ends this capture as soon as the tree and the cartridge table are in
            // place, so it covers the messages of the setup and nothing of the test.
            vantorel::console::Capture quiet;
            RefFiles::setup_tree();
            RefFiles::copy_ref_file_from_install(RefFiles::DVFiles().at("CartridgeCalLocal"));
        }
        // The scripted prompts answer in place of the real ones from here until TearDown resets
        // this guard, so it has to be in place before a window is made.
        scoped_prompts_ = std::make_unique<vantorel::gui::ScopedPrompts>(prompts);
        // The same name as USER above and the same password that make() and sign_ok() type;
        // changing one of them alone makes the scripted logins and signatures fail.
        verifier->accounts["tester"] = "pw";
        data_dir = RefFiles::Paths().at("DataDir");
    }
    // Takes things down in the reverse sense of SetUp: figures and window go while the prompts and
    // the environment are still in place, and RefFiles reloads only after the old environment is
    // back, so that it does not keep paths into the temporary root.
    void TearDown() override {
        for (vantorel::gui::FigureWindow* f : vantorel::gui::FigureWindow::all())
            f->close();
        window.reset();
        // Objects released with deleteLater wait for an event loop, and none runs between tests.
        // Sending the deferred deletes by hand destroys them now, before the prompts and paths
        // they might still use are gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        scoped_prompts_.reset();
        user_env_.reset();
        root_env_.reset();
        RefFiles::reload_for_tests();
    }

    // `gmp_level` above 0: the login has been passed.
    DataViewWindow& make(int gmp_level = 0, vantorel::SiteSettings site = {}) {
        DataViewServices s;
        // A loopback address keeps an update lookup on this machine. It is set before the settings
        // are copied into the services below, and it replaces whatever the caller had under this
        // key.
        site.set("update_page_url", std::string("https://127.0.0.1:9/"));
        s.site_settings = site;
        vantorel::WinAuthServices auth;
        // Wraps the scripted factory so that each login dialog gets its password queued as it is
        // made. Other dialog types pass through without an answer, so a test that signs must queue
        // one with sign_ok() or sign_cancel(). The closure holds `this`, so the fixture must
        // outlive the services.
        auth.make_dialog = [this, inner = dialogs.factory()](
                               const std::string& title, const std::string& user,
                               const std::string& type, vantorel::AuthClock clock) {
            auto d = inner(title, user, type, std::move(clock));
            if (type == "login") dialogs.login->script.push_back(DialogStep::Ok("pw"));
            return d;
        };
        auth.verifier = verifier;
        auth.groups = groups;
        s.auth = auth;
        DataViewerArgs args;
        // With 0 the argument is left unset instead of being set to 0, so the window starts with
        // its own default.
        if (gmp_level > 0) args.gmp_level = gmp_level;
        // The fixture owns the window and make() hands out a reference to it; a second make() in
        // one test would destroy the first window and leave earlier references dangling.
        window = std::make_unique<DataViewWindow>(std::move(args), std::move(s));
        EXPECT_TRUE(window->started());
        return *window;
    }
    // A statistics record of 1 uL in the data folder.
    DataPtr stats(const std::string& name, std::initializer_list<double> diameters) {
        // One event per diameter: {80, 120, 120} gives three events, two of them of equal size.
        std::vector<vantorel::testing::PeakSpec> events;
        for (const double d : diameters)
            events.push_back({.arbdia = d});
        DataPtr r = vantorel::testing::make_stats_record(name, events);
        // Nothing is written here; the path only tells the exports which folder and base name to
        // use, which is why files() looks in data_dir for what they wrote.
        r->absPath = (data_dir / name).string();
        // The value is in millilitres: 1e-3 mL is the 1 uL named above.
        r->set(keys::measured_volume, 1e-3);
        return r;
    }
    // Replaces the loaded records instead of adding to them, and makes the last one active, or
    // none when the list is empty. The single-file export further down relies on the last record
    // being the active one.
    void load(std::vector<DataPtr> records) {
        window->loaded_data_list().assign(records.begin(), records.end());
        window->set_active_data(records.empty() ? nullptr : records.back());
    }
    // Queues one answer for one signature. An export of several files asks once: a single
    // sign_ok() covers both FCS files of a two-record export.
    void sign_ok() { dialogs.sign->script.push_back(DialogStep::Ok("pw")); }
    void sign_cancel() { dialogs.sign->script.push_back(DialogStep::Cancel()); }
    // Turns each audit record into "type file signer", for instance "data_export sizes.xlsx
    // tester", with an empty string for a missing part. Login rows are dropped because make() with
    // a level above 0 adds one before the test has done anything.
    std::vector<std::string> audit_rows() {
        std::vector<std::string> out;
        for (const auto& e : window->db_controller().get_audit_log_records())
            if (e.activity_type != "login")
                out.push_back(e.file_type.value_or("") + " " + e.file_name.value_or("") + " " +
                              e.e_sign_name.value_or(""));
        return out;
    }
    // Lists the names in the data folder itself, not in subfolders, with exactly this extension,
    // which includes the dot (".pdf").
    std::vector<std::string> files(const std::string& ext) const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(data_dir))
            if (e.path().extension() == ext) out.push_back(e.path().filename().string());
        // A directory iterator gives entries in no specified order, so they are sorted before
        // tests compare them with fixed lists.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Asks the controller anew at each call, because a dialog that closed and opened again has
    // another frame. Use it only while the export dialog is open, and do not keep the pointer
    // across an export that closes it.
    derazid::ExportPopupFrame* export_frame() {
        return static_cast<derazid::ExportPopupFrame*>(window->export_popup_controller()->frame());
    }
    // Writes a shell script that stands in for the PDF converter and returns its path. It lies in
    // its own folder, apart from the data. The file name is fixed, so a second call in one test
    // replaces the first script.
    std::string converter(const std::string& body) {
        const fs::path p = bin_.path() / "conv.sh";
        vantorel::testing::write_text_file(p, "#!/bin/sh\n" + body + "\n");
        ::chmod(p.c_str(), 0755);
        return p.string();
    }

    // Members are destroyed in reverse order, so the two folders, declared first, are removed
    // after everything that may still refer to files in them.
    vantorel::testing::TempDir root_{"vt_dlg"};
    vantorel::testing::TempDir bin_{"vt_dlg_bin"};
    std::unique_ptr<vantorel::testing::ScopedEnv> root_env_, user_env_;
    // Declared before scoped_prompts_, which is built from it, so that the guard goes first even
    // if TearDown has not reset it.
    FakePrompts prompts;
    std::unique_ptr<vantorel::gui::ScopedPrompts> scoped_prompts_;
    vantorel::testing::ScriptedDialogs dialogs;
    std::shared_ptr<vantorel::testing::FakeCredentialVerifier> verifier =
        std::make_shared<vantorel::testing::FakeCredentialVerifier>();
    std::shared_ptr<vantorel::testing::FakeGroupDirectory> groups =
        std::make_shared<vantorel::testing::FakeGroupDirectory>();
    std::unique_ptr<DataViewWindow> window;
    fs::path data_dir;
    // Captures from the construction of the fixture, before SetUp, so a test can search the
    // messages of its whole run and print them when an expected file is missing.
    vantorel::console::Capture console;
};

}  // namespace

// Calls each entry point directly and checks the popup it leaves on its controller. The window is
// made at level 0, so no login has to be passed first.
TEST_F(ExportDialogsTest, EachOutputEntryOpensItsDialog) {
    DataViewWindow& w = make();
    load({stats("20240105_003_ss00.h5", {80}), stats("20240105_004_ss00.h5", {90})});
    struct Case {
        std::function<void()> press;
        derazid::PopupController* controller;
        const char* title;
    };
    // The controllers are taken before any popup exists, so they must live as long as the window
    // and not be made by the button. The subtraction popup belongs to a controller nested in the
    // one the window gives out.
    const Case cases[] = {
        {[&] { w.export_button_callback(); }, w.export_popup_controller(), "Export"},
        {[&] { w.run_report_button_callback(); }, w.run_report_controller(), "Make Run Report(s)"},
        {[&] { w.integration_range_report_button_callback(); },
         w.export_integration_range_controller(), "Integration Range Report"},
        {[&] { w.audit_report_button_callback(); }, w.audit_report_controller(),
         "Generate Audit Report"},
        {[&] { w.subtract_csds_button_callback(); },
         w.subtract_csds_controller()->subtract_csds_popup_controller.get(), "Subtract CSDs"},
    };
    for (const Case& c : cases) {
        c.press();
        // Fatal, because the next checks dereference the popup.
        ASSERT_NE(c.controller->popup(), nullptr) << c.title;
        EXPECT_TRUE(c.controller->popup()->isVisible()) << c.title;
        EXPECT_EQ(c.controller->popup()->windowTitle().toStdString(), c.title);
        EXPECT_NE(c.controller->frame(), nullptr) << c.title;
    }
    // Checks the real type of the frame with dynamic_cast; the tests below reach the same frames
    // with static_cast, which would not notice a wrong one.
    EXPECT_NE(dynamic_cast<derazid::IntegrationPopupFrame*>(
                  w.export_integration_range_controller()->frame()),
              nullptr);
    EXPECT_NE(dynamic_cast<derazid::AuditReportPopupFrame*>(w.audit_report_controller()->frame()),
              nullptr);
    // The run report shows its fluorescence options in fluorescence mode
    // only; the size-distribution export never.
    auto* report = static_cast<derazid::ExportPopupFrame*>(w.run_report_controller()->frame());
    // isHidden() tells whether the frame itself was hidden, whereas isVisible() would also be
    // false because of a hidden parent.
    EXPECT_EQ(!report->fluor_export_params_frame->isHidden(), w.fluor_mode());
    EXPECT_TRUE(export_frame()->fluor_export_params_frame->isHidden());
    // The popup is destroyed so that the next call builds a frame for the new mode. `report` is
    // invalid from here until it is fetched again.
    w.run_report_controller()->destroy_popup();
    // Toggling instead of setting a fixed value covers both modes, whichever one the window starts
    // in.
    w.set_fluor_mode(!w.fluor_mode());
    w.run_report_button_callback();
    report = static_cast<derazid::ExportPopupFrame*>(w.run_report_controller()->frame());
    EXPECT_EQ(!report->fluor_export_params_frame->isHidden(), w.fluor_mode());
    // The subtraction window offers the records by name, neither chosen.
    auto* sub = w.subtract_csds_controller()->subtract_csds_popup_controller->subtraction_frame();
    ASSERT_EQ(sub->datad_1_dropdown_box->count(), 2);
    EXPECT_EQ(sub->datad_1_dropdown_box->itemText(1), "20240105_004_ss00.h5");
    // An index of -1 is how a QComboBox says that nothing is chosen.
    EXPECT_EQ(sub->datad_2_dropdown_box->currentIndex(), -1);
    EXPECT_TRUE(prompts.box_lines().empty());
}

// Level 1 makes the export ask for a signature. The first attempt is refused and the second
// accepted in the same dialog, so the single audit row at the end also shows that the refusal left
// no trace.
TEST_F(ExportDialogsTest, SizeDistributionExportWritesTheWorkbookSignedAndAudited) {
    DataViewWindow& w = make(1);
    load({stats("20240105_003_ss00.h5", {80, 120}), stats("20240105_004_ss00.h5", {90})});
    w.export_button_callback();
    // Changes one option away from its default, so that the last check can tell a fresh form from
    // a remembered one.
    click(export_frame()->csd_backgrounds_frame->background_subtract_check);

    // The signature refused: nothing written, no row, the dialog stays.
    prompts.answer_file((data_dir / "refused.xlsx").string());
    sign_cancel();
    click(export_frame()->export_button);
    EXPECT_FALSE(fs::exists(data_dir / "refused.xlsx"));
    EXPECT_TRUE(audit_rows().empty());
    // Fatal, since the second attempt clicks in this same dialog.
    ASSERT_NE(w.export_popup_controller()->popup(), nullptr);
    EXPECT_TRUE(console.contains("Invalid electronic signature, report will not be created"));

    prompts.answer_file((data_dir / "sizes.xlsx").string());
    sign_ok();
    click(export_frame()->export_button);
    EXPECT_TRUE(fs::exists(data_dir / "sizes.xlsx")) << console.text();
    EXPECT_EQ(audit_rows(), std::vector<std::string>{"data_export sizes.xlsx tester"});
    // A successful export closes the dialog, in contrast to the refused one above.
    EXPECT_EQ(w.export_popup_controller()->popup(), nullptr);
    EXPECT_EQ(prompts.box_lines().back(), "Export complete!: These files generated:\n- sizes.xlsx");
    // An export that wrote keeps no form: the next opening has the defaults.
    w.export_button_callback();
    EXPECT_FALSE(export_frame()->csd_backgrounds_frame->background_subtract_check->isChecked());
}

// Follows the subtraction window through viewing, exporting, refilling and closing. At level 0 no
// signature is asked for, so none is queued.
TEST_F(ExportDialogsTest, SubtractionWindowViewsAndExportsAMinusB) {
    DataViewWindow& w = make();
    DataPtr a = stats("20240105_003_ss00.h5", {80, 120, 120});
    DataPtr b = stats("20240105_004_ss00.h5", {90});
    auto raw = std::make_shared<vantorel::VantorelData>();
    raw->set(keys::datatype, std::string("raw"));
    // The raw record sits between the two others, so an index into the boxes is not an index into
    // the loaded list: b is third there but second in the box.
    load({a, raw, b});
    derazid::SubtractCsdsPopupController& pc =
        *w.subtract_csds_controller()->subtract_csds_popup_controller;

    w.subtract_csds_button_callback();
    derazid::SubtractCsdsFrame* f = pc.subtraction_frame();
    ASSERT_EQ(f->datad_1_dropdown_box->count(), 2);  // the raw record is not offered
    for (QPushButton* button : {f->save_button, f->view_button, f->show_CSD_options_button})
        EXPECT_FALSE(button->isEnabled());
    // B is chosen first and alone to show that one choice is not enough to enable the buttons.
    ASSERT_TRUE(vantorel::testing::user_choose(f->datad_2_dropdown_box, "20240105_004_ss00.h5"));
    EXPECT_FALSE(f->view_button->isEnabled());
    ASSERT_TRUE(vantorel::testing::user_choose(f->datad_1_dropdown_box, "20240105_003_ss00.h5"));
    for (QPushButton* button : {f->save_button, f->view_button, f->show_CSD_options_button})
        EXPECT_TRUE(button->isEnabled());

    // View CSD: A, B and A - B in the window "CSD".
    click(f->view_button);
    vantorel::gui::FigureWindow* csd = vantorel::gui::FigureWindow::find("CSD");
    ASSERT_NE(csd, nullptr) << console.text();
    QStringList names;
    // Curves whose names begin with an underscore are skipped, so the comparison fixes the named
    // curves and their order but not any auxiliary ones.
    for (int i = 0; i < csd->canvas()->graphCount(); ++i)
        if (!csd->canvas()->graph(i)->name().startsWith("_"))
            names << csd->canvas()->graph(i)->name();
    EXPECT_EQ(names, (QStringList{"A: 20240105_003_ss00.h5", "B: 20240105_004_ss00.h5", "A - B"}));
    EXPECT_NE(pc.popup(), nullptr);

    // "To Excel" while the plain export dialog is open: that dialog closes as
    // its Cancel would, and opens again in subtracted mode.
    w.export_button_callback();
    // Set in the plain dialog and checked again after the change to subtracted mode, which shows
    // that the form is carried over when the dialog is replaced.
    click(export_frame()->csd_units_frame->volume_radio);
    click(f->save_button);
    ASSERT_NE(w.export_popup_controller()->popup(), nullptr);
    EXPECT_TRUE(w.export_popup_controller()->subtracted());
    // The form kept by the closed dialog, from which the reopened one gets its volume setting.
    ASSERT_TRUE(w.export_popup_controller()->session_data);
    EXPECT_TRUE(export_frame()->csd_units_frame->volume_radio->isChecked());
    prompts.answer_file((data_dir / "a_minus_b.xlsx").string());
    click(export_frame()->export_button);
    EXPECT_TRUE(fs::exists(data_dir / "a_minus_b.xlsx")) << console.text();
    EXPECT_EQ(prompts.box_lines().back(),
              "Export complete!: These files generated:\n- a_minus_b.xlsx");
    // The export closes its own dialog only; the subtraction window stays for another pair.
    EXPECT_NE(pc.popup(), nullptr);

    // Refilling clears both choices and disables the three buttons again.
    w.subtract_csds_button_callback();
    // Pressing the entry while the window is open refills the same frame, so `f` stays valid here.
    EXPECT_FALSE(pc.box_1_selected || pc.box_2_selected);
    EXPECT_FALSE(f->save_button->isEnabled());
    EXPECT_EQ(f->datad_1_dropdown_box->currentIndex(), -1);

    // Read after the subtraction window has closed: the box, nothing written.
    ASSERT_TRUE(vantorel::testing::user_choose(f->datad_1_dropdown_box, "20240105_003_ss00.h5"));
    ASSERT_TRUE(vantorel::testing::user_choose(f->datad_2_dropdown_box, "20240105_004_ss00.h5"));
    click(f->save_button);
    // Closes the subtraction window after "To Excel" has opened the export dialog with both
    // records chosen. The choices are read when Export is pressed and not when the dialog opens,
    // so the export below finds none.
    click(f->cancel_button);
    EXPECT_EQ(pc.popup(), nullptr);
    // Gives the chooser a name to offer, so that the missing file afterwards is due to the refusal
    // and not to an unanswered chooser.
    prompts.answer_file((data_dir / "closed.xlsx").string());
    click(export_frame()->export_button);
    EXPECT_FALSE(fs::exists(data_dir / "closed.xlsx"));
    EXPECT_EQ(prompts.box_lines().back(),
              "Subtract CSDs: Choose A and B in the Subtract CSDs window first.");
    EXPECT_NE(w.export_popup_controller()->popup(), nullptr);

    // The plain button now reopens the dialog in its plain mode.
    w.export_button_callback();
    EXPECT_FALSE(w.export_popup_controller()->subtracted());
}

// Enters a range by keyboard and exports it, then repeats with no records loaded.
TEST_F(ExportDialogsTest, IntegrationReportFromItsDialog) {
    DataViewWindow& w = make();
    load({stats("20240105_003_ss00.h5", {80, 120, 400})});
    w.integration_range_report_button_callback();
    auto* f = static_cast<derazid::IntegrationPopupFrame*>(
        w.export_integration_range_controller()->frame());
    click(f->add_range_button);
    // The frame starts with one range, so the one just added is at index 1.
    auto* row = f->integration_ranges_frame->range_frames[1];
    row->min_range_entry->setFocus();
    // The typed digits replace the selected text; without selecting first they would be added to
    // whatever the entry already holds.
    row->min_range_entry->selectAll();
    QTest::keyClicks(row->min_range_entry, "300");
    row->max_range_entry->setFocus();
    row->max_range_entry->selectAll();
    // Of the events 80, 120 and 400, only 400 lies in the range 300 to 1000.
    QTest::keyClicks(row->max_range_entry, "1000");
    prompts.answer_file((data_dir / "ranges.xlsx").string());
    click(f->export_button);
    EXPECT_TRUE(fs::exists(data_dir / "ranges.xlsx")) << console.text();
    EXPECT_EQ(w.export_integration_range_controller()->popup(), nullptr);
    EXPECT_EQ(prompts.box_lines().back(),
              "Export complete!: These files generated:\n- ranges.xlsx");

    // An empty scope: "Data Error" over the dialog, which stays.
    load({});
    w.integration_range_report_button_callback();
    // The first frame went with its popup after the export, so the pointer must be fetched again.
    f = static_cast<derazid::IntegrationPopupFrame*>(
        w.export_integration_range_controller()->frame());
    click(f->export_button);
    EXPECT_EQ(prompts.box_lines().back(), "Data Error: No data files are loaded");
    EXPECT_NE(w.export_integration_range_controller()->popup(), nullptr);
}

// Covers reports whose file names come from the records: 20240105_003_ss00.h5 gives
// 20240105_003_ss00.pdf in the same folder, so no file chooser is scripted.
TEST_F(ExportDialogsTest, RunReportsFromTheDialogBesideEachRecord) {
    vantorel::SiteSettings site;
    // The script copies its standard input to the path in its second argument. The resulting "PDF"
    // holds whatever was piped in, so this test checks the file's name and audit row, not its
    // contents.
    site.set("pdf_converter", converter(R"(cat > "$2")"));
    DataViewWindow& w = make(1, site);
    DataPtr rec = vantorel::testing::make_report_record(
        data_dir, vantorel::testing::report_events(), 1e-3, "20240105_003_ss00.h5");
    load({rec});
    w.run_report_button_callback();
    auto* f = static_cast<derazid::ExportPopupFrame*>(w.run_report_controller()->frame());
    // Chosen once, before the refused attempt; the accepted one uses the same form, and its effect
    // is read back below as number_volume_mode 1.
    click(f->csd_units_frame->volume_radio);

    sign_cancel();
    click(f->export_button);
    EXPECT_TRUE(files(".pdf").empty());
    EXPECT_NE(w.run_report_controller()->popup(), nullptr);

    sign_ok();
    click(f->export_button);
    EXPECT_EQ(files(".pdf"), std::vector<std::string>{"20240105_003_ss00.pdf"}) << console.text();
    EXPECT_EQ(audit_rows(), std::vector<std::string>{"report 20240105_003_ss00.pdf tester"});
    // The controller keeps its parameters after the popup is gone, so they can be read here
    // although the frame cannot.
    EXPECT_EQ(w.run_report_controller()->local_custom_CSD_parameters.number_volume_mode, 1);
    EXPECT_EQ(w.run_report_controller()->popup(), nullptr);
    EXPECT_EQ(prompts.box_lines().back(),
              "Export complete!: These files generated:\n- 20240105_003_ss00.pdf");
}

// These exports have no options dialog, so the window's callbacks lead straight to the signature.
// FCS and peak files take their names from the records; the key export asks where to write.
TEST_F(ExportDialogsTest, ExportsWithoutADialogWriteBesideEachRecordOrWhereChosen) {
    DataViewWindow& w = make(1);
    load({stats("20240105_003_ss00.h5", {80, 120}), stats("20240105_004_ss00.h5", {90})});

    sign_cancel();
    w.export_fcs_button_callback();
    EXPECT_TRUE(files(".fcs").empty());
    EXPECT_TRUE(audit_rows().empty());

    sign_ok();
    w.export_fcs_button_callback();
    EXPECT_EQ(files(".fcs"),
              (std::vector<std::string>{"20240105_003_ss00.fcs", "20240105_004_ss00.fcs"}));
    // Checks the content too, since a file with the right name could still be unreadable.
    EXPECT_TRUE(vantorel::testing::passes_strict_fcs_reader(data_dir / "20240105_003_ss00.fcs"));

    sign_ok();
    w.export_peak_data_button_callback();
    EXPECT_EQ(files(".xlsx"), (std::vector<std::string>{"20240105_003_ss00_pks.xlsx",
                                                        "20240105_004_ss00_pks.xlsx"}))
        << console.text();

    sign_ok();
    // Only this export in the test has a file chooser to answer.
    prompts.answer_file((data_dir / "keys.xlsx").string());
    w.orvel_db_export_button_callback();
    EXPECT_TRUE(fs::exists(data_dir / "keys.xlsx")) << console.text();

    // Compares the whole log in order, so it also shows one row per file, though each export was
    // signed once, and no row from the cancelled attempt.
    EXPECT_EQ(audit_rows(), (std::vector<std::string>{
                                "data_export 20240105_003_ss00.fcs tester",
                                "data_export 20240105_004_ss00.fcs tester",
                                "data_export 20240105_003_ss00_pks.xlsx tester",
                                "data_export 20240105_004_ss00_pks.xlsx tester",
                                "report keys.xlsx tester",
                            }));
    // The scope "Selected File Only" as the Data Output page will give it.
    w.set_export_scope_source([] { return 1; });
    sign_ok();
    w.export_fcs_button_callback();
    // Two files from before plus one new one. The scope now covers the active record alone, the
    // last one loaded; exporting both again would give four.
    EXPECT_EQ(files(".fcs").size(), 3u);
    // The name 20240105_004_ss00.fcs is already taken, so the new file gets the suffix _01 and the
    // earlier one is kept.
    EXPECT_TRUE(fs::exists(data_dir / "20240105_004_ss00_01.fcs"));
}

// Uses the login made by make(1) as the audit record to report. No signature answer is queued, as
// this report is written without one.
TEST_F(ExportDialogsTest, AuditReportOfTheLoginAndACancelThatClosesWhateverTheForm) {
    DataViewWindow& w = make(1);
    w.audit_report_button_callback();
    auto* f = static_cast<derazid::AuditReportPopupFrame*>(w.audit_report_controller()->frame());
    // A bad date: Cancel closes without reading the form.
    f->t0_month_entry->setFocus();
    // A month without day and year is an incomplete date.
    QTest::keyClicks(f->t0_month_entry, "2");
    // Boxes accumulate over the test, so the count before and after is compared instead of
    // expecting an empty list.
    const std::size_t boxes = prompts.box_lines().size();
    click(f->cancel_button);
    EXPECT_EQ(w.audit_report_controller()->popup(), nullptr);
    EXPECT_EQ(prompts.box_lines().size(), boxes);
    EXPECT_FALSE(w.audit_report_controller()->session_data);

    w.audit_report_button_callback();
    f = static_cast<derazid::AuditReportPopupFrame*>(w.audit_report_controller()->frame());
    // Cancel stored no form, so the month typed before is not brought back.
    EXPECT_EQ(f->t0_month_entry->text(), "");
    // February 31: Export refuses with the box before any file chooser, and
    // the dialog stays.
    for (auto [entry, keys] : {std::pair{f->t0_month_entry, "2"},
                               {f->t0_day_entry, "31"},
                               {f->t0_year_entry, "2024"},
                               {f->t1_month_entry, "3"},
                               {f->t1_day_entry, "1"},
                               {f->t1_year_entry, "2024"}}) {
        entry->setFocus();
        QTest::keyClicks(entry, keys);
    }
    // Counts every prompt. Exactly one more after the click means that only the box appeared; a
    // file chooser would have made it two.
    const std::size_t asked = prompts.asked().size();
    click(f->export_button);
    ASSERT_EQ(prompts.asked().size(), asked + 1);
    EXPECT_EQ(prompts.asked().back().title, "Audit report");
    EXPECT_NE(w.audit_report_controller()->popup(), nullptr);
    // Empty date fields set no limit, so the export that was just refused can go through once the
    // entries are cleared.
    for (QLineEdit* e : {f->t0_month_entry, f->t0_day_entry, f->t0_year_entry, f->t1_month_entry,
                         f->t1_day_entry, f->t1_year_entry})
        e->clear();
    // The box shows "Login", while the parameters checked below hold the stored form "login", as
    // audit_rows() compares it.
    ASSERT_TRUE(vantorel::testing::user_choose(f->activity_type_box, "Login"));
    prompts.answer_file((data_dir / "audit.xlsx").string());
    click(f->export_button);
    EXPECT_TRUE(fs::exists(data_dir / "audit.xlsx")) << console.text();
    EXPECT_EQ(w.audit_report_controller()->popup(), nullptr);
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(w.audit_report_controller()->audit_parameters_dict);
    EXPECT_EQ((*w.audit_report_controller()->audit_parameters_dict)["activity_type"], "login");
    EXPECT_EQ(prompts.box_lines().back(), "Export complete!: These files generated:\n- audit.xlsx");
}
