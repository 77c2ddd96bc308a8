/*
 * Drives the combine and save paths of the window end to end: a test makes a window, loads written
 * statistics files, presses the real buttons or calls their callbacks, and then looks at the disk,
 * the database, the prompts, the console and the loaded list. load_three sets up the starting list
 * and fills folder, files and raw, which later checks compare against. combine_through_the_page
 * then goes from the button to the dialog's "Save", and needs records loaded before it. The
 * combination has ended when that click returns, so the checks follow at once without waiting.
 */
#include "derazid/controller/combine_stats.h"
#include "derazid/gui/data_view_window.h"
#include "derazid/view/main_view.h"
#include "derazid/view/save_stats_file_dialog_frame.h"
#include "tests/support/gui/analysis_window.h"
#include "tests/support/gui/gui_events.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
namespace keys = vantorel::keys;
using derazid::DataViewWindow;
using vantorel::DataPtr;
using vantorel::testing::DialogStep;

// The day comes from the database controller's clock, so that expected names agree with the
// window's. Year, month and day are padded with zeros: 2024, 1, 5 gives "20240105".
std::string today_text(DataViewWindow& w) {
    const auto d = derazid::local_day(w.db_controller().now());
    return fmt::format("{:04d}{:02d}{:02d}", d[0], d[1], d[2]);
}

// The result of executeStep is not looked at, so the query must yield a row. SELECT COUNT(*) does
// so even for an empty table, where it gives 0.
std::int64_t count(DataViewWindow& w, const std::string& sql) {
    SQLite::Statement st(w.db_controller().session(), sql);
    st.executeStep();
    return st.getColumn(0).getInt64();
}

// Where a person looks at what the end-to-end run wrote: beside the test
// executable's build folder.
fs::path test_output_dir() {
    // Needs a living application object. The parent of the executable's folder is taken, so
    // "/b/tests/bin" leads to "/b/tests/test-output".
    return fs::path(QCoreApplication::applicationDirPath().toStdString()).parent_path() /
           "test-output";
}

// The helpers return void because gtest's ASSERT macros leave the function by a plain return.
class CombineWindowTest : public vantorel::testing::AnalysisWindowTest {
  protected:
    // Three statistics files of one mold with the filter "keep" on all and
    // "partial" on the first two, loaded; a raw record with unsaved changes
    // after them.
    void load_three(DataViewWindow& w) {
        // The components lie one level below the data folder, while the combined file and its
        // report are expected directly in it.
        folder = fs::path(w.path()) / "run";
        for (int n : {3, 4, 5})
            files.push_back(write_stats_file(folder, n).string());
        // loadCurrent takes the records in the order of the given paths, so record i belongs to
        // files[i]. The first test relies on this when it compares absPath.
        w.loadCurrent("add", files);
        ASSERT_EQ(w.loaded_data_list().size(), 3u);
        const auto keep = vantorel::testing::linear_filter("keep", "pk_arbdia", 10, 500);
        const auto partial = vantorel::testing::linear_filter("partial", "pk_arbdia", 70, 500);
        for (const auto& r : w.loaded_data_list())
            r->add_peak_filter(keep);
        w.loaded_data_list()[0]->add_peak_filter(partial);
        w.loaded_data_list()[1]->add_peak_filter(partial);
        // This record is built in memory and pushed by hand, not through loadCurrent. It becomes
        // entry 3 of the list, behind the components, and its modified mark lets a test see that
        // combining leaves it alone.
        raw = std::make_shared<vantorel::VantorelData>();
        raw->set(keys::datatype, std::string("raw"));
        raw->set(keys::moldID, w.loaded_data_list()[0]->text(keys::moldID));
        raw->set(keys::modified, true);
        raw->absPath = (folder / "20240105_009.h5").string();
        w.loaded_data_list().push_back(raw);
        // The third component is made active, so that a combined record found active afterwards is
        // a real change. The list and the filters were changed behind the page's back, hence the
        // refresh before a button is pressed.
        w.set_active_data(w.loaded_data_list()[2]);
        w.updateGUI();
    }
    // Presses "All Loaded" under "Combine", then the dialog's "Save".
    void combine_through_the_page(DataViewWindow& w) {
        QPushButton* combine = w.view()->data_output_frame->combineStatsButt;
        ASSERT_TRUE(combine->isEnabled());
        // The click returns with the dialog still open: it is modal but does not block, so its
        // fields can be read here and its button pressed from the same function.
        QTest::mouseClick(combine, Qt::LeftButton);
        ASSERT_NE(w.combine_stats_popup(), nullptr);
        ASSERT_TRUE(w.combine_stats_popup()->isVisible());
        EXPECT_EQ(w.combine_stats_popup()->windowTitle().toStdString(),
                  "Combine Data and Generate Run Report");
        EXPECT_TRUE(w.combine_stats_popup()->isModal());
        // The offered prefix is fixed here, so this helper serves sets of components for which the
        // dialog offers "run".
        EXPECT_EQ(w.combine_stats_frame()->file_prefix_str_var(), "run");
        QTest::mouseClick(w.combine_stats_frame()->save_button, Qt::LeftButton);
        EXPECT_EQ(w.combine_stats_popup(), nullptr) << "gone before the combination";
    }
    // Looks at regular files directly in the data folder and does not descend into subfolders.
    // Directory order is unspecified, so the names are sorted to let two listings be compared.
    std::vector<std::string> data_folder_files(DataViewWindow& w) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(w.path()))
            if (e.is_regular_file()) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path folder;
    std::vector<std::string> files;
    DataPtr raw;
};

TEST_F(CombineWindowTest, ThreeStatisticsFilesBecomeOneCombinedFileWithRowsAndReport) {
    DataViewWindow& w = make();
    load_three(w);
    // Shared pointers to the three components keep the records alive once they leave the loaded
    // list. The end of the range, begin() + 3, leaves out the raw record.
    const std::vector<DataPtr> components(w.loaded_data_list().begin(),
                                          w.loaded_data_list().begin() + 3);
    vantorel::console::Capture console;
    combine_through_the_page(w);

    // The first combined file of the day has the number 00. The report bears the same stem with
    // its own ending.
    const std::string name = "run_" + today_text(w) + "_cc00.h5";
    const fs::path combined = fs::path(w.path()) / name;
    // An ASSERT, since the copies and outside checks further down need the file. The captured
    // console text tells why it is absent.
    ASSERT_TRUE(fs::exists(combined)) << console.text();
    EXPECT_TRUE(fs::exists(fs::path(w.path()) / ("run_" + today_text(w) + "_cc00.pdf")));
    // A box line is the title, ": " and the message, so a box without a title begins with ": ".
    // The filter "partial" is on two of three components and is therefore reported before the
    // success box.
    EXPECT_EQ(
        prompts.box_lines(),
        (std::vector<std::string>{
            ": partial will not be added because it is not common across all stats files",
            "Combined file generated successfully!: " +
                derazid::combined_success_message(name, "run_" + today_text(w) + "_cc00.pdf")}))
        << "the filter box has no title";
    EXPECT_EQ(prompts.asked()[0].title, "");
    const std::string box = prompts.asked().back().message;
    EXPECT_EQ(std::count(box.begin(), box.end(), '\n'), 6) << "seven lines";
    EXPECT_TRUE(console.contains("AA: Combining stats files:"));
    EXPECT_TRUE(console.contains("AA: Ignored file: " + raw->absPath));
    EXPECT_TRUE(console.contains("AA: Combined stats file generated: " + name));
    EXPECT_TRUE(console.contains("*A* Make report"));

    // The loaded list: the raw record as it was, then the combined record,
    // active; the components are gone, their records untouched.
    ASSERT_EQ(w.loaded_data_list().size(), 2u);
    EXPECT_EQ(w.loaded_data_list()[0], raw);
    EXPECT_TRUE(raw->flag(keys::modified));
    EXPECT_EQ(w.active_data(), w.loaded_data_list()[1]);
    EXPECT_TRUE(w.active_data()->is_comb());
    EXPECT_EQ(w.active_data()->absPath, combined.string());
    // Combining must neither rename the source records nor take their peaks away. The pointers
    // copied before the press make this visible now.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(components[i]->absPath, files[i]);
        EXPECT_TRUE(components[i]->contains(keys::pks));
    }
    EXPECT_EQ(
        vantorel::testing::read_text_file(vantorel::RefFiles::DVFiles().at("DVLog")).find(name) !=
            std::string::npos,
        true)
        << "lastCCFileName saved";

    std::string out;
    // What the outside check expects in the file: the components in load order and "keep" alone
    // among the filters, as "partial" was dropped. The extra pair of braces makes "filters" an
    // array with one object.
    nlohmann::json h5_spec = {
        {"components",
         {"run_20240105_003_ss00.h5", "run_20240105_004_ss00.h5", "run_20240105_005_ss00.h5"}},
        {"filters",
         {{{"name", "keep"}, {"par_1", "pk_arbdia"}, {"par_2", "pk_arbdia"}, {"type", "Linear"}}}},
        {"sampleDescription", "beads"}};
    const fs::path checks = root_.path() / "checks";
    fs::create_directories(checks);
    // The outside check reads a copy in a folder of its own. This form of copy_file throws when
    // the target is already there, so the name can be used once per folder.
    fs::copy_file(combined, checks / name);
    EXPECT_EQ(vantorel::testing::run_outside_check("combined_files.py", "h5", checks / name,
                                                   h5_spec, &out),
              0)
        << out;
    const std::string db = w.db_controller().db_path();
    // The database is checked in place, by the full path of the combined file and the number 0
    // that stands as "cc00" in its name.
    EXPECT_EQ(vantorel::testing::run_outside_check(
                  "combined_files.py", "db", db,
                  {{"combined_file_name", combined.string()}, {"daily_combined_number", 0}}, &out),
              0)
        << out;

    std::error_code ec;
    fs::create_directories(test_output_dir(), ec);
    // The calls with an error code do not throw, so a failure to keep these copies for a person
    // does not fail the test. Copies of an earlier run are overwritten.
    fs::copy_file(combined, test_output_dir() / name, fs::copy_options::overwrite_existing, ec);
    fs::copy_file(db, test_output_dir() / "combined_db.sqlite3",
                  fs::copy_options::overwrite_existing, ec);
}

TEST_F(CombineWindowTest, AFileThatCannotBeWrittenLeavesNoRowAndNoFile) {
    DataViewWindow& w = make();
    // Two components of one name cannot be stored side by side.
    const auto a = write_stats_file(fs::path(w.path()) / "a", 3);
    const auto b = write_stats_file(fs::path(w.path()) / "b", 3);
    w.loadCurrent("add", {a.string(), b.string()});
    // Taken after loading and before the press, so a difference later can come from the
    // combination alone. Comparing whole listings finds a leftover under whatever name it has.
    const auto before = data_folder_files(w);
    vantorel::console::Capture console;
    combine_through_the_page(w);
    EXPECT_EQ(prompts.box_lines(),
              (std::vector<std::string>{"Save Error!: Combined file could not be generated."}));
    // The failed save must leave neither the row of the combined file nor rows in the csds table.
    EXPECT_EQ(count(w, "SELECT COUNT(*) FROM combined_files"), 0);
    EXPECT_EQ(count(w, "SELECT COUNT(*) FROM csds"), 0);
    EXPECT_EQ(data_folder_files(w), before) << "no file, no temporary file, no report";
    EXPECT_EQ(w.loaded_data_list().size(), 2u) << "nothing reloaded";
    EXPECT_FALSE(console.contains("*A* Make report"));
}

// Presses twice on one window: the first signature is cancelled, the second given. The refusal has
// to leave the list and the dialog in a state from which the second press can start again.
TEST_F(CombineWindowTest, GmpSignsBothFilesAndARefusedSignatureWritesNothing) {
    DataViewWindow& w = make_gmp(1);
    ASSERT_TRUE(w.started());
    load_three(w);
    sign_script = {};
    dialogs.sign->script = {DialogStep::Cancel()};
    vantorel::console::Capture console;
    combine_through_the_page(w);
    EXPECT_TRUE(console.contains("Invalid electronic signature, report will not be created"));
    EXPECT_EQ(count(w, "SELECT COUNT(*) FROM combined_files"), 0);
    // Three components and the raw record are still there, which the second press needs.
    EXPECT_EQ(w.loaded_data_list().size(), 4u);
    EXPECT_TRUE(w.db_controller()
                    .get_audit_log_records(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                           std::string("create"))
                    .empty());

    // The script is replaced before the press, because the signature is asked for while the click
    // is running.
    dialogs.sign->script = {DialogStep::Ok("pw")};
    combine_through_the_page(w);
    const auto entries = w.db_controller().get_audit_log_records(
        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::string("create"));
    // Exactly two entries of the kind "create" after both presses: one for the combined file, one
    // for the report. The ASSERT guards the indexing below.
    ASSERT_EQ(entries.size(), 2u) << console.text();
    EXPECT_EQ(entries[0].file_type, std::optional<std::string>("comb"));
    EXPECT_EQ(entries[1].file_type, std::optional<std::string>("report"));
    EXPECT_EQ(entries[0].e_sign_name, std::optional<std::string>("tester"));
}

TEST_F(CombineWindowTest, OpenDialogIsOnlyRaisedCancelTakesItDown) {
    DataViewWindow& w = make();
    load_three(w);
    w.combine_stats_button_callback();
    QDialog* first = w.combine_stats_popup();
    ASSERT_NE(first, nullptr);
    // A call while the dialog is open must give back the same object and not build a second one.
    w.combine_stats_button_callback();
    EXPECT_EQ(w.combine_stats_popup(), first);
    QTest::mouseClick(w.combine_stats_frame()->cancel_button, Qt::LeftButton);
    EXPECT_EQ(w.combine_stats_popup(), nullptr);
    // Qt carries out a deferred delete when an event loop runs, and none runs here. Sending these
    // events by hand removes the cancelled dialog before the next one is opened.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The live back end's form: its folder and prefix.
    const fs::path live = fs::path(w.path()) / "live";
    fs::create_directories(live);
    // Folder and prefix are handed over here, and the folder must then appear both as the window's
    // save path and on the dialog's label.
    w.combine_stats_button_callback(std::nullopt, live.string(), std::string("live_run"));
    ASSERT_NE(w.combine_stats_popup(), nullptr);
    EXPECT_EQ(w.file_save_path(), live.string());
    EXPECT_EQ(w.combine_stats_frame()->file_prefix_str_var(), "live_run");
    EXPECT_EQ(w.combine_stats_frame()->path_label->text().toStdString(), live.string());
    w.destroy_combine_stats_popup();
    // The dialog was opened, raised, cancelled, opened again and taken down, but "Save" was not
    // pressed, so there is no row.
    EXPECT_EQ(count(w, "SELECT COUNT(*) FROM combined_files"), 0);
}

TEST_F(CombineWindowTest, SavingACombinedRecordAsksForItsPrefixInSaveCombinedFile) {
    DataViewWindow& w = make();
    load_three(w);
    combine_through_the_page(w);
    ASSERT_TRUE(w.active_data() && w.active_data()->is_comb());
    const std::string today = today_text(w);

    // Cancel: nothing saved.
    vantorel::testing::on_next_modal([&](QWidget* modal) {
        EXPECT_EQ(modal->windowTitle().toStdString(), "Save Combined File");
        QTest::mouseClick(w.save_stats_frame()->cancel_button, Qt::LeftButton);
    });
    QTest::mouseClick(w.view()->data_output_frame->saveSingleStatsButt, Qt::LeftButton);
    EXPECT_EQ(w.save_stats_popup(), nullptr);
    // The one row is that of the combination itself.
    EXPECT_EQ(count(w, "SELECT COUNT(*) FROM combined_files"), 1);

    vantorel::testing::on_next_modal([&](QWidget*) {
        derazid::SaveStatsFileDialogFrame* f = w.save_stats_frame();
        EXPECT_EQ(f->file_prefix_str_var(), "run") << "the name less its date and number";
        f->prefix_entry->clear();
        // The text is typed key by key so that the entry's check sees each character. Setting the
        // text in one go would pass by a line edit's validator.
        QTest::keyClicks(f->prefix_entry, "again (2)");
        EXPECT_EQ(f->file_prefix_str_var(), "again 2") << "the parenthesis refused";
        QTest::mouseClick(f->save_button, Qt::LeftButton);
    });
    QTest::mouseClick(w.view()->data_output_frame->saveSingleStatsButt, Qt::LeftButton);
    EXPECT_EQ(w.save_stats_popup(), nullptr);
    // The number goes on to 01 under the new prefix, so it does not start again at 00 when the
    // prefix changes.
    EXPECT_TRUE(fs::exists(fs::path(w.path()) / ("again 2_" + today + "_cc01.h5")));
    // Saving again adds a second row beside the first and does not replace it.
    EXPECT_EQ(count(w, "SELECT COUNT(*) FROM combined_files"), 2);
}

}  // namespace
