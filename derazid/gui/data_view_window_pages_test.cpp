// The Data Output and Raw Data pages on a real window: their states for each
// kind of active record, the threshold entries and the statistics controls
// ("Process Selected", "Process All", STOP), and the prefix rule of the save
// dialogs' form.
#include "derazid/controller/stats_generation_controller.h"
#include "derazid/controller/stats_saving_controller.h"
#include "derazid/gui/data_view_window.h"
#include "derazid/view/main_view.h"
#include "derazid/view/save_stats_file_dialog_frame.h"
#include "tests/support/gui/analysis_window.h"
#include "tests/support/synthetic_acquisition.h"
#include "vantorel/util/h5.h"
#include "vantorel/view/util_tk.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

namespace {

namespace fs = std::filesystem;
namespace keys = vantorel::keys;
using derazid::DataViewWindow;
using vantorel::testing::wait_until_true;
using vantorel::view::widget_state;
using vantorel::view::WidgetState;

// Fixture for the page tests. The accessors and helpers go through the base's window pointer, so a
// test has to call make() or make_gmp() before using any of them.
class PagesTest : public vantorel::testing::AnalysisWindowTest {
  protected:
    // Looked up through the window on every call, so it follows a window made later. A reference
    // kept from it dangles once the window is reset.
    derazid::DataOutputFrame& output() { return *window->view()->data_output_frame; }
    derazid::pages::RawDataFrame& raw_page() { return *window->view()->raw_data_frame_page; }
    // Settles the task queue's deferred widget changes.
    void settle() { QTest::qWait(120); }
    // Runs everything the window's queue holds, and what those tasks put in
    // turn, once no other thread puts any more.
    void run_queued_hooks() {
        // The condition does the work itself: each poll delivers the posted events, then looks
        // whether the queue is empty. Tasks that put further tasks just cause another round.
        ASSERT_TRUE(wait_until_true([&] {
            QCoreApplication::sendPostedEvents();
            return window->task_queue().empty();
        }));
        // The queue can be empty while events posted by its last tasks are still pending, so they
        // are delivered once more.
        QCoreApplication::sendPostedEvents();
    }

    // Writes into the "run" folder under the window's path, so the window must exist first. The
    // number ends up in the file names: 5 leads to the statistics file 20240131_005_ss00.h5. Two
    // files in one test therefore need different numbers.
    std::string raw_file(int number = 5, int pulses = 60, std::int64_t samples = 120000) {
        vantorel::testing::SyntheticOptions o;
        o.number = number;
        o.samples = samples;
        o.pulses = pulses;
        o.tail = 2000;
        o.min_gap = 400;
        return vantorel::testing::write_synthetic_acquisition(
                   (fs::path(window->path()) / "run").string(), o)
            .path;
    }
    // Loads raw files and waits until the page is ready to process the active
    // one (its refresh and threshold texts land through the queue).
    void load_raw(const std::vector<std::string>& paths) {
        // "add" puts the files in the loaded list and makes one of them active, which the page
        // then follows.
        window->loadCurrent("add", paths);
        derazid::pages::RawDataFrame& p = raw_page();
        // A failed ASSERT leaves only this helper, not the calling test, so tests that depend on
        // the state assert it again themselves.
        ASSERT_TRUE(wait_until_true(
            [&] {
                // The button alone is not enough: the threshold and noise texts may land after it
                // is enabled, and a test typing earlier could have its text overwritten.
                return p.genStatsButt->isEnabled() && !p.minSigmaEntry->text().isEmpty() &&
                       !p.noise_data_label->text().isEmpty();
            },
            10000));
        settle();
    }
    // The controls that switch on and off together with the active record. The audit report button
    // is left out because it is expected to stay enabled throughout.
    std::vector<QWidget*> output_buttons() {
        derazid::DataOutputFrame& p = output();
        return {p.saveSingleStatsButt,   p.saveAllStatsButt,
                p.combineStatsButt,      p.export_all_radio,
                p.export_selected_radio, p.run_report_button,
                p.export_button,         p.export_peak_data_button,
                p.export_fcs_button,     p.integrationRangeReportButton,
                p.subtract_csds_button};
    }
    void expect_output_buttons(bool on, const std::string& when) {
        // The list holds plain QWidget pointers, which have no text(). The caption for the failure
        // message is read as a Qt property, which push and radio buttons both have.
        for (QWidget* b : output_buttons())
            EXPECT_EQ(b->isEnabled(), on) << when << ": " << b->objectName().toStdString() << " "
                                          << b->property("text").toString().toStdString();
        EXPECT_TRUE(output().audit_report_button->isEnabled()) << when;
    }
    // True while any of three things holds: the run, the saving, or the saving's thread lock.
    // Waiting for the run alone could end the wait while its file is still being written.
    bool generating() {
        return window->stats_generation_controller()->is_running() ||
               window->stats_saving_controller()->is_saving() ||
               window->stats_saving_controller()->sync_thread_lock().held();
    }
};

TEST_F(PagesTest, TheAuditSectionIsPlacedAtAccessLevelOneOnly) {
    // Level 0 is the plain window from make(); the other levels come from make_gmp(). Level 2
    // shows that the section is tied to exactly 1, not to 1 and above.
    for (const int level : {0, 1, 2}) {
        SCOPED_TRACE(level);
        if (level == 0)
            make();
        else
            make_gmp(level);
        ASSERT_TRUE(window->started());
        // isVisibleTo() asks whether the section would show if the page did, so the result does
        // not depend on which tab is in front.
        EXPECT_EQ(output().gmp_subframe->isVisibleTo(&output()), level == 1);
        EXPECT_EQ(output().gmp_subframe->title().toStdString(), "21 CFR Part 11 Admin");
        EXPECT_TRUE(output().audit_report_button->isEnabled()) << "with nothing loaded";
        // Each turn needs a fresh window, so the old one goes before the next is made.
        window.reset();
        // Qt leaves deleteLater() objects to the event loop. Asking for DeferredDelete events by
        // type destroys them now, so nothing of this window lives on into the next turn.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Walks one window through statistics, raw, previewed, statistics again and no record. Each step
// starts from the state the last one left, so the order matters: a button that fails to switch
// back shows up.
TEST_F(PagesTest, DataOutputFollowsTheActiveRecordsKind) {
    DataViewWindow& w = make_gmp(1);
    ASSERT_TRUE(w.started());
    expect_output_buttons(false, "when built");
    const fs::path folder = fs::path(w.path()) / "run";
    const auto stats = write_stats_file(folder, 3);
    const std::string raw = raw_file();
    w.loadCurrent("add", {stats.string()});
    expect_output_buttons(true, "statistics record");
    // Picks the scope while the radio button is enabled; the raw record below disables it, yet the
    // choice of 1 has to survive.
    output().export_selected_radio->click();
    EXPECT_EQ(w.export_scope(), 1);

    w.loadCurrent("add", {raw});
    ASSERT_TRUE(w.active_data() && w.active_data()->is_raw());
    expect_output_buttons(false, "raw record with a statistics record loaded");
    EXPECT_EQ(w.export_scope(), 1) << "the scope stays";

    // Only previewed: nothing to press, although it is a statistics record.
    w.loadCurrent("select", {stats.string()});
    // Confirms the preview case is really reached: a record is active, but it is not in the loaded
    // list, even though the same file was added earlier.
    ASSERT_TRUE(w.active_data() && !w.loaded_data_list().index_of(*w.active_data()));
    expect_output_buttons(false, "preview");

    // Entry 0 is the statistics record, since it was added before the raw one. The record is set
    // directly here, so updateGUI() is called before the page is checked.
    w.set_active_data(w.loaded_data_list()[0]);
    w.updateGUI();
    expect_output_buttons(true, "statistics record again");
    w.set_active_data(nullptr);
    w.updateGUI();
    expect_output_buttons(false, "no record");
}

TEST_F(PagesTest, RawDataStatesForEachKindOfRecord) {
    DataViewWindow& w = make();
    derazid::pages::RawDataFrame& p = raw_page();
    // Tells an editable entry from its other states, which isEnabled() alone cannot do.
    auto state = [](QWidget* wdg) { return widget_state(wdg); };
    // Started with nothing loaded: every button and entry off.
    for (QWidget* b : std::initializer_list<QWidget*>{
             p.relative_radio, p.absolute_radio, p.genStatsButt, p.genStatsBatchButt,
             p.stopGenStatsButt, p.minSigmaEntry, p.absPkThresholdEntry})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    EXPECT_TRUE(p.relative_radio->isChecked());
    EXPECT_TRUE(p.use_default_value_bool());
    EXPECT_TRUE(p.apply_default_peak_filters_bool());
    EXPECT_FALSE(p.fitWidthEntry->isVisibleTo(&p)) << "built, never shown";
    EXPECT_EQ(p.genStatsPBar->value(), 0);

    const std::string raw = raw_file();
    const auto stats = write_stats_file(fs::path(w.path()) / "run", 3);

    // Needed before the checks below: the threshold and noise texts arrive through the queue, not
    // with the load call.
    load_raw({raw});
    ASSERT_TRUE(w.active_data() && w.active_data()->is_raw());
    EXPECT_TRUE(p.relative_radio->isEnabled());
    EXPECT_TRUE(p.genStatsButt->isEnabled());
    EXPECT_TRUE(p.genStatsBatchButt->isEnabled());
    EXPECT_FALSE(p.stopGenStatsButt->isEnabled());
    EXPECT_EQ(state(p.minSigmaEntry), WidgetState::normal) << "the chosen method's entry";
    // Only "not normal" is required of the entry of the method not chosen; whether it is read-only
    // or disabled is left open.
    EXPECT_NE(state(p.absPkThresholdEntry), WidgetState::normal);
    EXPECT_FALSE(p.minSigmaEntry->text().isEmpty());
    EXPECT_FALSE(p.noise_data_label->text().isEmpty()) << "the raw record's noise";
    EXPECT_TRUE(p.plot_parameters_frame->plotRawChk->isEnabled());

    // Absolute: the other entry editable.
    QTest::mouseClick(p.absolute_radio, Qt::LeftButton);
    EXPECT_EQ(state(p.absPkThresholdEntry), WidgetState::normal);
    EXPECT_NE(state(p.minSigmaEntry), WidgetState::normal);
    // Back to the relative method, so the remaining steps start from the page's initial choice.
    QTest::mouseClick(p.relative_radio, Qt::LeftButton);

    w.loadCurrent("add", {stats.string()});
    settle();
    // The raw record is still in the loaded list at this point, yet everything is off: the active
    // record decides, not what else is loaded.
    for (QWidget* b : std::initializer_list<QWidget*>{
             p.relative_radio, p.absolute_radio, p.genStatsButt, p.genStatsBatchButt,
             p.stopGenStatsButt, p.minSigmaEntry, p.absPkThresholdEntry})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    EXPECT_FALSE(p.plot_parameters_frame->plotRawChk->isEnabled()) << "through the queue";

    // A previewed raw record leaves the page cleared and off.
    w.loadCurrent("select", {raw});
    settle();
    EXPECT_FALSE(p.genStatsButt->isEnabled());
    EXPECT_TRUE(p.minSigmaEntry->text().isEmpty());
    EXPECT_TRUE(p.noise_data_label->text().isEmpty());

    // No record at all must give the same cleared page as the preview, now straight after
    // updateGUI() with no settling.
    w.set_active_data(nullptr);
    w.updateGUI();
    EXPECT_FALSE(p.relative_radio->isEnabled());
    EXPECT_FALSE(p.genStatsBatchButt->isEnabled());
    EXPECT_TRUE(p.minSigmaEntry->text().isEmpty());
}

TEST_F(PagesTest, OnlyTheUsersEditsStoreAThresholdAndARunNeedsAPositiveOne) {
    DataViewWindow& w = make();
    derazid::pages::RawDataFrame& p = raw_page();
    load_raw({raw_file()});

    // Selects the refreshed text so that typing replaces it instead of adding to it.
    p.minSigmaEntry->selectAll();
    QTest::keyClicks(p.minSigmaEntry, "4.5");
    // Stored as the keys arrive, with no Enter or change of focus: after "4", "4." and "4.5" the
    // value is 4.5.
    EXPECT_EQ(w.stats_generation_parameters().minSigma(), 4.5);
    QTest::keyClicks(p.minSigmaEntry, "x");
    EXPECT_EQ(p.minSigmaEntry->text().toStdString(), "4.5") << "refused keystroke";
    // Emptied by the user: nothing stored, the value stays.
    p.minSigmaEntry->selectAll();
    QTest::keyClick(p.minSigmaEntry, Qt::Key_Backspace);
    EXPECT_EQ(p.minSigmaEntry->text().toStdString(), "");
    EXPECT_EQ(w.stats_generation_parameters().minSigma(), 4.5);
    // The program's own refresh stores nothing either.
    w.updateGUI();
    // The refresh writes the stored 4.5 back into the emptied entry. If that write counted as an
    // edit, or the emptying had been stored, one of these two checks would fail.
    EXPECT_EQ(w.stats_generation_parameters().minSigma(), 4.5);
    EXPECT_EQ(p.minSigmaEntry->text().toStdString(), "4.5");

    // Texts a run refuses, each in the method's own entry.
    struct Case {
        // 0 is the relative method with minSigmaEntry, 1 the absolute one with
        // absPkThresholdEntry.
        int method;
        const char* text;
    };
    // Three kinds of text: nothing, zero in different spellings ("0", "0.0", "0e0"), and "2.5e-",
    // an exponent broken off before its digits.
    for (const Case c : {Case{0, ""}, Case{0, "0"}, Case{0, "0.0"}, Case{1, "2.5e-"}, Case{1, ""},
                         Case{1, "0e0"}}) {
        SCOPED_TRACE(std::string(c.text) + " method " + std::to_string(c.method));
        // The method is chosen first, because its entry takes keystrokes only while it is the
        // chosen one.
        QTest::mouseClick(c.method == 0 ? p.relative_radio : p.absolute_radio, Qt::LeftButton);
        QLineEdit* e = c.method == 0 ? p.minSigmaEntry : p.absPkThresholdEntry;
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Backspace);
        QTest::keyClicks(e, c.text);
        // The entry itself accepts these texts while typing, so the refusal below comes from
        // starting the run.
        EXPECT_EQ(e->text().toStdString(), c.text);
        // Taken before the clicks because the list of prompts keeps growing over the cases.
        const std::size_t boxes = prompts.asked().size();
        for (QPushButton* b : {p.genStatsButt, p.genStatsBatchButt}) {
            QTest::mouseClick(b, Qt::LeftButton);
            EXPECT_FALSE(w.stats_generation_controller()->is_running());
        }
        // One message from each of the two buttons: with 4 prompts before the clicks there must be
        // 6 after them.
        ASSERT_EQ(prompts.asked().size(), boxes + 2);
        EXPECT_EQ(prompts.box_lines().back(),
                  "Threshold Error: Peak detection threshold must be a positive number.");
    }
    // Checked once after all cases: none of the twelve refused clicks may have produced the file a
    // run on number 5 would write.
    EXPECT_FALSE(fs::exists(fs::path(w.path()) / "run" / "20240131_005_ss00.h5"));
}

TEST_F(PagesTest, ProcessSelectedWritesTheStatisticsFileThroughTheWindow) {
    DataViewWindow& w = make();
    derazid::pages::RawDataFrame& p = raw_page();
    const std::string raw = raw_file();
    load_raw({raw});
    // Collects the console output, so a failed check can print what the run reported.
    vantorel::console::Capture console;
    {
        // Held, the lock keeps the run before its search: its states are seen.
        std::unique_lock hold(w.signal_processing_lock());
        ASSERT_TRUE(p.genStatsButt->isEnabled());
        ASSERT_TRUE(w.active_data() && w.active_data()->is_raw());
        QTest::mouseClick(p.genStatsButt, Qt::LeftButton);
        ASSERT_TRUE(w.stats_generation_controller()->is_running())
            << ::testing::PrintToString(prompts.box_lines()) << console.text();
        EXPECT_TRUE(p.stopGenStatsButt->isEnabled());
    }
    // Waits outside the block on purpose: the run needs the lock held there, so waiting inside
    // would last until the timeout.
    ASSERT_TRUE(wait_until_true([&] { return !generating(); }, 60000)) << console.text();
    settle();
    const fs::path stats = fs::path(raw).parent_path() / "20240131_005_ss00.h5";
    ASSERT_TRUE(fs::exists(stats)) << console.text();
    // The raw file is opened again from disk, so this checks the mark the run wrote to it and not
    // a value in memory. std::get throws if the attribute has another type, which fails the test
    // too.
    EXPECT_EQ(std::get<bool>(
                  vantorel::h5::File::open(raw).attr(std::string(keys::autostatsgen_complete))),
              true);
    ASSERT_NE(w.active_data(), nullptr);
    // The window has moved on from the raw record to the file just written, without any load call
    // from the test.
    EXPECT_EQ(w.active_data()->absPath, stats.string());
    EXPECT_TRUE(w.active_data()->is_stats());
    // The run's last hooks land through the queue, its end's after the
    // saving's and the search's progress.
    run_queued_hooks();
    EXPECT_TRUE(output().saveSingleStatsButt->isEnabled()) << "a statistics record now";
    EXPECT_FALSE(p.stopGenStatsButt->isEnabled());
    EXPECT_EQ(p.genStatsPBar->value(), 0);
}

TEST_F(PagesTest, ARunWaitsWhileTheWindowReadsItsRawFile) {
    DataViewWindow& w = make();
    derazid::pages::RawDataFrame& p = raw_page();
    const std::string raw = raw_file();
    load_raw({raw});
    derazid::StatsGenerationController& run = *w.stats_generation_controller();
    vantorel::console::Capture console;
    {
        // A read of the window's in progress: the file open read-only under
        // the window's raw-file lock. The library refuses to open it for
        // writing meanwhile, so the run, which marks the file first, waits.
        std::unique_lock reading(w.raw_file_lock());
        // Declared after the lock, so it is destroyed first: the file is closed before the lock
        // lets the run go on to open it for writing.
        const vantorel::h5::File open = vantorel::h5::File::open(raw);
        QTest::mouseClick(p.genStatsButt, Qt::LeftButton);
        ASSERT_TRUE(run.is_running()) << console.text();
        // The refresh of the click and the queue's reads go on meanwhile.
        EXPECT_FALSE(wait_until_true(
            [&] { return !run.is_running() || !run.current_file_name_being_processed().empty(); },
            300))
            << "the run got past the lock: " << console.text();
    }
    // Both the lock and the open file are gone here, so the same run must now finish without
    // another click.
    ASSERT_TRUE(wait_until_true([&] { return !generating(); }, 60000)) << console.text();
    // Opening the file too early would show up as this console line, even if the window recovered
    // afterwards.
    EXPECT_EQ(console.text().find("Stats generation failed"), std::string::npos) << console.text();
    EXPECT_TRUE(fs::exists(fs::path(raw).parent_path() / "20240131_005_ss00.h5"));
    EXPECT_EQ(std::get<bool>(
                  vantorel::h5::File::open(raw).attr(std::string(keys::autostatsgen_complete))),
              true);
}

TEST_F(PagesTest, StopDuringProcessAllReturnsAtOnceAndTheRunEndsSoon) {
    DataViewWindow& w = make();
    derazid::pages::RawDataFrame& p = raw_page();
    // Much larger than the default files (400 pulses in 1000000 samples against 60 in 120000).
    // Numbers 5 and 6 keep the names apart in the shared folder.
    const std::string a = raw_file(5, 400, 1000000);
    const std::string b = raw_file(6, 400, 1000000);
    load_raw({a, b});
    // Both plot options are switched on beforehand, so the click on "Process All" can be seen to
    // switch them off.
    p.plot_parameters_frame->set_plot_controller_plot_raw_var(true);
    p.plot_parameters_frame->set_plot_controller_plot_polished_var(true);
    ASSERT_TRUE(p.genStatsBatchButt->isEnabled());
    vantorel::console::Capture console;
    {
        // Held, the lock keeps the run before its search, so STOP comes
        // while it runs.
        std::unique_lock hold(w.signal_processing_lock());
        QTest::mouseClick(p.genStatsBatchButt, Qt::LeftButton);
        ASSERT_TRUE(w.stats_generation_controller()->is_running());
        EXPECT_FALSE(p.plot_parameters_frame->plot_controller_plot_raw_var());
        EXPECT_FALSE(p.plot_parameters_frame->plot_controller_plot_polished_var());
        EXPECT_TRUE(p.stopGenStatsButt->isEnabled());
        QElapsedTimer t;
        t.start();
        QTest::mouseClick(p.stopGenStatsButt, Qt::LeftButton);
        EXPECT_LT(t.elapsed(), 500) << "the GUI thread does not wait for the run";
        EXPECT_FALSE(p.stopGenStatsButt->isEnabled()) << "off until the run ends";
    }
    // A second timer, started once the lock is released, measures how long the stopped run takes
    // to end; the one above measured only the click.
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(wait_until_true([&] { return !generating(); }, 5000)) << console.text();
    EXPECT_LT(t.elapsed(), 5000);
    settle();
    // Both raw files lie in one folder, so the first one's parent also serves for the second. No
    // claim is made about output for the first file, which was under way at STOP.
    EXPECT_FALSE(fs::exists(fs::path(a).parent_path() / "20240131_006_ss00.h5"))
        << "the second file is not processed";
    // The end of the run and the button's change are separate steps, so the button gets a wait of
    // its own.
    EXPECT_TRUE(wait_until_true([&] { return p.genStatsBatchButt->isEnabled(); }, 5000))
        << "ready again";
    EXPECT_FALSE(p.stopGenStatsButt->isEnabled());
}

// Covers the page's initial texts, the automatic size limit for a raw and a statistics record, and
// what clearing the page leaves alone.
TEST_F(PagesTest, RAndDPageEntriesChooserAndAutoLod) {
    DataViewWindow& w = make();
    derazid::RDFrame& rd = *w.view()->r_and_d_frame;
    EXPECT_EQ(rd.blockpos_grad_cut_entry->text().toStdString(), "1e-06");
    EXPECT_EQ(rd.blockpos_lp_cut_entry->text().toStdString(), "500");
    EXPECT_EQ(rd.rescale_all_target_diameter_entry->text().toStdString(), "100");
    EXPECT_EQ(rd.rescale_all_target_conc_entry->text().toStdString(), "6E9");
    EXPECT_EQ(rd.rescale_all_conc_x1_entry->text().toStdString(), "85");
    EXPECT_EQ(rd.rescale_all_conc_x2_entry->text().toStdString(), "400");
    // Fixes the count first, so that indexes 0 and 23 below are the first and last entries.
    ASSERT_EQ(rd.plot_parameter_dropdown_box->count(), 24);
    EXPECT_EQ(rd.plot_parameter_dropdown_box->itemText(0).toStdString(), "dx (px)");
    EXPECT_EQ(rd.plot_parameter_dropdown_box->itemText(23).toStdString(), "VUZU baseline noise");
    // Qt reports -1 when a combo box has nothing selected.
    EXPECT_EQ(rd.plot_parameter_dropdown_box->currentIndex(), -1) << "no initial choice";
    EXPECT_FALSE(rd.show_auto_lod_on_plots_boolVar());

    w.loadCurrent("add", {raw_file()});
    EXPECT_EQ(rd.auto_LOD_value_label_stringVar(), "NA");
    // Without baseline statistics: the cartridge's lower size limit.
    auto stats = vantorel::testing::make_stats_record("run_20240105_003_ss00.h5", {{}});
    // With both baseline arrays gone no limit can be worked out from noise, which forces the
    // fallback value.
    stats->erase("baseline_means");
    stats->erase("baseline_stds");
    // Built in memory, so it goes into the loaded list and becomes active directly instead of
    // through loadCurrent().
    w.loaded_data_list().push_back(stats);
    w.set_active_data(stats);
    w.updateGUI();
    EXPECT_EQ(rd.auto_LOD_value_label_stringVar(), "40.0");
    EXPECT_TRUE(rd.plot_parametric_button->isEnabled()) << "the page changes no state";
    // Clears the computed label but not the user's entries: "40.0" becomes empty while the 500
    // stays.
    rd.set_for_no_file();
    EXPECT_EQ(rd.auto_LOD_value_label_stringVar(), "");
    EXPECT_EQ(rd.blockpos_lp_cut_entry->text().toStdString(), "500") << "texts kept";
}

TEST_F(PagesTest, PrefixRuleOfTheSaveForm) {
    struct Case {
        const char* text;
        bool ok;
    };
    // Letters outside ASCII, spaces, dots, hyphens and underscores pass, and so does an empty
    // prefix. Path separators, colon, brackets, star and control characters do not. "run\n"
    // matters because some pattern matches let a single trailing newline through.
    const Case cases[] = {
        {"", true},        {"run_01-a.b c", true}, {"Zählung é", true}, {"測定", true},
        {"run/01", false}, {"C:", false},          {"a (2)", false},    {"a\\b", false},
        {"run\n", false},  {"tab\t", false},       {"a*", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(derazid::SaveStatsFileDialogFrame::validate_prefix(c.text), c.ok) << c.text;

    DataViewWindow& w = make();
    // The second value is what the form shows: a valid prefix is kept, while "bad (1)" is dropped
    // as a whole rather than stripped of its brackets.
    for (const auto& [given, shown] :
         std::vector<std::pair<std::string, std::string>>{{"run", "run"}, {"bad (1)", ""}}) {
        derazid::SaveStatsFileDialogFrame f(nullptr, nullptr, w, w.task_queue(), w.task_queue(),
                                            given, [] {});
        EXPECT_EQ(f.file_prefix_str_var(), shown) << given;
        // Typed key by key, so only the slash is lost: "run" becomes "runxy", and the emptied
        // prefix becomes "xy".
        QTest::keyClicks(f.prefix_entry, "x/y");
        EXPECT_EQ(f.file_prefix_str_var(), shown + "xy") << "the slash refused";
    }
}

}  // namespace
