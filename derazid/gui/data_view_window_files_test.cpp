// The file browser, the loaded list and the page refresh of the analysis
// window, driven through the main view's widgets with real events.
#include "derazid/gui/data_view_window.h"

#include "derazid/gui/plot_controller.h"
#include "derazid/view/file_lists.h"
#include "derazid/view/main_view.h"
#include "derazid/view/filtering/peak_filtering_frame.h"
#include "derazid/view/plotting_frame.h"
#include "derazid/view/quantification_frame.h"
#include "derazid/view/threshold_options_canvas.h"
#include "tests/support/data_fixtures.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/measurement_files.h"
#include "tests/support/test_support.h"
#include "vantorel/RefFiles.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/console.h"
#include "vantorel/util/h5.h"
#include "vantorel/util/pyformat.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

namespace fs = std::filesystem;
namespace RefFiles = vantorel::RefFiles;
namespace vt = vantorel::testing;
using derazid::DataViewWindow;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using vantorel::BoxAnswer;
using vantorel::DataPtr;

namespace {

template <class P>
bool wait_until(P done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QTest::qWait(5);
    }
    return true;
}

// The delayed update of a selection and one tick of the pump after it.
void settle() {
    // The wait runs the event loop, so the window's timers fire during it; a plain sleep would
    // leave them pending. One selection delay lets a pending selection update run, two pump
    // periods cover a full tick whatever the timer's phase at the start, and 50 ms is slack. Tests
    // call this before they read state that follows a selection.
    QTest::qWait(DataViewWindow::kSelectionDelayMs + 2 * DataViewWindow::kPumpPeriodMs + 50);
}

// Reads the displayed text in row order, so a star appended to a modified record's entry is part
// of the result.
std::vector<std::string> entries(const QListWidget* lbox) {
    std::vector<std::string> out;
    for (int i = 0; i < lbox->count(); ++i)
        out.push_back(lbox->item(i)->text().toStdString());
    return out;
}

// Walks the rows instead of asking the widget for its selected items, so the indexes come back
// ascending, whatever order the rows were clicked in.
std::vector<int> selected(const QListWidget* lbox) {
    std::vector<int> out;
    for (int i = 0; i < lbox->count(); ++i)
        if (lbox->item(i)->isSelected()) out.push_back(i);
    return out;
}

// The point is in viewport coordinates, which is why the tests send their mouse events to the
// viewport and not to the list widget itself. The row must exist, because its item is used without
// a check.
QPoint row_center(const QListWidget* lbox, int row) {
    return lbox->visualItemRect(lbox->item(row)).center();
}

void click_row(QListWidget* lbox, int row, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // Scrolling comes first because row_center gives the row's present place; a row scrolled out
    // of sight would yield a point outside the viewport and the click would miss it.
    lbox->scrollToItem(lbox->item(row));
    QTest::mouseClick(lbox->viewport(), Qt::LeftButton, mods, row_center(lbox, row));
}

bool is_blue(const QListWidgetItem* item) {
    // An item whose colour was never set has a default brush, whose colour is not blue, so an
    // entry left alone counts as unmarked.
    return item->foreground().color() == QColor(QStringLiteral("blue"));
}

// A window whose operations of controllers not built yet are recorded.
class RecordingWindow : public DataViewWindow {
  public:
    using DataViewWindow::DataViewWindow;
    // Records the position instead of opening a menu, so a test can check both that a menu was
    // asked for and where, and no popup is left open.
    void currently_loaded_context_menu_update_and_show(int x, int y) override {
        menus.emplace_back(x, y);
    }
    // Counts the calls, so a test can tell that a refresh got as far as colouring the filter list.
    void highlight_filters() override { ++highlights; }
    std::vector<std::pair<int, int>> menus;
    int highlights = 0;
};

// Each test in an empty Vantorel root with the installation's mold table and
// the scripted prompts service.
class FileBrowserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both variables are set before reload_for_tests and before any path is asked for, so the
        // tree made below lies in this test's temporary folder. TearDown mirrors this: it restores
        // the variables first and reloads afterwards.
        root_env_ = std::make_unique<vt::ScopedEnv>("VANTOREL_ROOT", root_.path().string());
        user_env_ = std::make_unique<vt::ScopedEnv>("USER", "tester");
        RefFiles::reload_for_tests();
        fs::create_directories(RefFiles::REFS_DIR());
        {
            // The capture is held in its own block, so it covers the output of the set-up steps
            // and ends before the test body starts.
            vantorel::console::Capture quiet;
            RefFiles::setup_tree();
            RefFiles::copy_ref_file_from_install(RefFiles::DVFiles().at("CartridgeCalLocal"));
        }
        scoped_prompts_ = std::make_unique<vantorel::gui::ScopedPrompts>(prompts);
    }
    void TearDown() override {
        // The window goes first, while the prompts service, the environment and the temporary
        // folder it was built with still exist.
        window.reset();
        // No event loop runs between tests, so objects handed to deleteLater would outlive this
        // one. Sending their deferred-delete events by hand destroys them now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        scoped_prompts_.reset();
        user_env_.reset();
        root_env_.reset();
        RefFiles::reload_for_tests();
    }

    // A test must call this before it uses folder(), files() or loaded(), since these go through
    // the window pointer, which is null until here. The window starts with nothing clicked and its
    // start-up updates already run, so what a test sees later comes from its own actions.
    RecordingWindow& make() {
        derazid::DataViewServices s;
        vantorel::SiteSettings site;
        // The update page points at the local machine, so the tests do not depend on a network.
        site.set("update_page_url", std::string("https://127.0.0.1:9/"));
        s.site_settings = site;
        {
            vantorel::console::Capture quiet;
            window = std::make_unique<RecordingWindow>(derazid::DataViewerArgs{}, std::move(s));
        }
        // An EXPECT and not an ASSERT, because a fatal assertion can stand only in a function that
        // returns void and this one returns the window.
        EXPECT_TRUE(window->started());
        // The start's own selection update and first states.
        settle();
        return *window;
    }
    fs::path folder() const { return fs::path(window->path()); }
    derazid::FilesListFrame& files() { return *window->view()->files_list_frame; }
    derazid::CurrentlyLoadedSelectFrame& loaded() {
        return *window->view()->currently_loaded_select_frame;
    }
    // Takes the names from the records, not from the widget. Comparing them with
    // entries(loaded().lbox) shows whether the displayed list has kept step with the data.
    std::vector<std::string> loaded_names() const {
        std::vector<std::string> out;
        for (const DataPtr& r : window->loaded_data_list())
            out.push_back(r->str());
        return out;
    }
    // Setting a box from code emits no clicked signal, so the callback is called directly once the
    // four boxes have their final state. The last argument is the Hidden box: with it on, files
    // without a mark are listed too.
    void set_filters(bool raw, bool stats, bool comb, bool hidden) {
        files().raw_filter_checkbutton->setChecked(raw);
        files().stats_filter_checkbutton->setChecked(stats);
        files().comb_filter_checkbutton->setChecked(comb);
        files().good_filter_checkbutton->setChecked(hidden);
        window->files_filter_checkbutton_callback();
        settle();
    }
    int row_of(const std::string& name) {
        const auto e = entries(files().lbox);
        const auto it = std::find(e.begin(), e.end(), name);
        return it == e.end() ? -1 : static_cast<int>(it - e.begin());
    }
    fs::path db_path() const { return fs::path(RefFiles::REFS_DIR()) / "db.sqlite3"; }

    // Members are destroyed in reverse order of declaration, so the folder outlives everything
    // that uses it, and the prompts object outlives both the scope that installs it and the window
    // that asks it.
    vt::TempDir root_{"vt_files"};
    std::unique_ptr<vt::ScopedEnv> root_env_, user_env_;
    vt::FakePrompts prompts;
    std::unique_ptr<vantorel::gui::ScopedPrompts> scoped_prompts_;
    std::unique_ptr<RecordingWindow> window;
};

}  // namespace

// ---- listing ----------------------------------------------------------------------------

TEST_F(FileBrowserTest, FiltersAndHiddenChooseTheFilesInTextOrderMarkedOnesBlue) {
    make();
    const fs::path d = folder();
    vt::write_raw_file(d, 1, true);
    vt::write_raw_file(d, 2, false);
    // This raw file carries no mark at all. It is treated like one marked false: listed with
    // Hidden on, and not blue.
    vt::write_raw_file(d, 3, std::nullopt);
    vt::write_stats_file(d, "20240131_001_ss00.h5", true);
    vt::write_stats_file(d, "20240131_001_ss01.h5", false);
    vt::write_comb_file(d, "20240131_cc00.h5", true);
    // The list takes this file by its name, though it is not HDF5. It counts as a statistics file
    // without a mark, so it needs both the stats filter and Hidden.
    vt::write_not_hdf5_file(d, "20240131_002_ss00.pkl");
    // The name fits none of the three types. The file is therefore listed when all three type
    // filters are on and is left out as soon as one is off, as in the first and the last case
    // below.
    vt::write_plain_h5_file(d, "notes.h5", true);
    // An .h5 name with content that cannot be opened: its mark cannot be read, so it is listed
    // with Hidden on, as an unmarked file, and must not stop the listing of the others.
    vt::write_not_hdf5_file(d, "20240131_004_ss00.h5");
    vt::write_plain_h5_file(d / "sub", "20240131_009_ss00.h5", true);  // not listed
    vt::write_not_hdf5_file(d, "readme.txt");

    struct Case {
        const char* what;
        bool raw, stats, comb, hidden;
        std::vector<std::string> listed;
    };
    // The expected lists are in plain character order. '.' sorts before '_', so 20240131_001.h5
    // comes before 20240131_001_ss00.h5; digits sort before letters, so the cc00 file follows
    // 004_ss00 and notes.h5 is last.
    const std::vector<Case> cases{
        {"the start's filters",
         false,
         true,
         true,
         false,
         {"20240131_001_ss00.h5", "20240131_cc00.h5"}},
        {"all types, marked only",
         true,
         true,
         true,
         false,
         {"20240131_001.h5", "20240131_001_ss00.h5", "20240131_cc00.h5", "notes.h5"}},
        {"all types and hidden ones",
         true,
         true,
         true,
         true,
         {"20240131_001.h5", "20240131_001_ss00.h5", "20240131_001_ss01.h5", "20240131_002.h5",
          "20240131_002_ss00.pkl", "20240131_003.h5", "20240131_004_ss00.h5", "20240131_cc00.h5",
          "notes.h5"}},
        {"raw only",
         true,
         false,
         false,
         true,
         {"20240131_001.h5", "20240131_002.h5", "20240131_003.h5"}},
        {"raw and stats",
         true,
         true,
         false,
         true,
         {"20240131_001.h5", "20240131_001_ss00.h5", "20240131_001_ss01.h5", "20240131_002.h5",
          "20240131_002_ss00.pkl", "20240131_003.h5", "20240131_004_ss00.h5"}},
    };
    // These four are written with a true mark. Colour depends on the mark alone and not on the
    // filters, so one set serves all the cases.
    const std::set<std::string> marked{"20240131_001.h5", "20240131_001_ss00.h5",
                                       "20240131_cc00.h5", "notes.h5"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vantorel::console::Capture quiet;
        set_filters(c.raw, c.stats, c.comb, c.hidden);
        EXPECT_EQ(entries(files().lbox), c.listed);
        for (int i = 0; i < files().lbox->count(); ++i) {
            const QListWidgetItem* item = files().lbox->item(i);
            // Compared in both directions: a marked entry that is not blue fails, and so does a
            // blue entry without a mark. With raw only and Hidden on, 001 must be blue while 002
            // and 003 must not.
            EXPECT_EQ(is_blue(item), marked.count(item->text().toStdString()) == 1)
                << item->text().toStdString();
        }
    }

    // A real click on a filter refreshes too.
    set_filters(false, true, true, false);
    // The boxes were just set to stats and combined, marked only. Turning Raw on gives the second
    // case's settings. The list is read without a settle, so the refresh has to happen within the
    // click.
    QTest::mouseClick(files().raw_filter_checkbutton, Qt::LeftButton);
    EXPECT_TRUE(files().filter_raw_files());
    EXPECT_EQ(entries(files().lbox), cases[1].listed);
}

TEST_F(FileBrowserTest, ShowHideOnARawFileMarksItsRowAndEveryStatsFileRecordedForIt) {
    make();
    const fs::path d = folder();
    const std::string raw = vt::write_raw_file(d, 1, true);
    const std::string stats = vt::write_stats_file(d, "20240131_001_ss00.h5", true);
    // Recorded for the acquisition, in another folder.
    const std::string elsewhere =
        vt::write_stats_file(d / "reprocessed", "20240131_001_ss01.h5", true);
    const std::string comb = vt::write_comb_file(d, "20240131_cc00.h5", true);
    // A statistics file of another acquisition in the same folder. It is the control: its mark has
    // to stay true through the raw file's hiding and showing.
    const std::string other = vt::write_stats_file(d, "20240131_002_ss00.h5", true);
    // The acquisition's row starts as marked and has two statistics files recorded for it, one of
    // them outside the browsed folder. The files to change are thus found through the database and
    // not by listing the folder.
    const std::int64_t acq = vt::add_acquisition_rows(db_path(), raw, true, {stats, elsewhere});
    set_filters(true, true, true, true);
    ASSERT_THAT(entries(files().lbox), ElementsAre("20240131_001.h5", "20240131_001_ss00.h5",
                                                   "20240131_002_ss00.h5", "20240131_cc00.h5"));
    EXPECT_EQ(files().toggle_hidden_button->text().toStdString(), "Show/Hide");
    // With nothing selected there is nothing to show or hide, so the text is neutral and the
    // button is off.
    EXPECT_FALSE(files().toggle_hidden_button->isEnabled());

    click_row(files().lbox, 0);
    settle();
    EXPECT_EQ(files().toggle_hidden_button->text().toStdString(), "Hide Selected");
    // True goes with the text "Hide Selected": the selected file is marked now, so the click below
    // writes False.
    EXPECT_TRUE(files().show_file_var);
    QTest::mouseClick(files().toggle_hidden_button, Qt::LeftButton);
    // The first value is the acquisition's mark in the database; the others are the files' own
    // marks in the order given. Here the row and the raw file with its two recorded statistics
    // files turn false, while comb and other stay true.
    EXPECT_THAT(vt::read_marks_outside({raw, stats, elsewhere, comb, other}, db_path(), acq),
                ElementsAre("0", "False", "False", "False", "True", "True"));
    // The same place is selected again; Hidden on keeps the file listed.
    EXPECT_THAT(selected(files().lbox), ElementsAre(0));
    // The button's text follows the selection through the delayed update, so it is read after a
    // settle, whereas the marks above are already written when the click returns.
    settle();
    EXPECT_EQ(files().toggle_hidden_button->text().toStdString(), "Show Selected");
    EXPECT_FALSE(is_blue(files().lbox->item(0)));

    // A combined file: only itself.
    click_row(files().lbox, 3);
    settle();
    QTest::mouseClick(files().toggle_hidden_button, Qt::LeftButton);
    // Compared with the list above, the fifth value alone has changed: hiding the combined file
    // leaves the acquisition's row and the remaining files as they were.
    EXPECT_THAT(vt::read_marks_outside({raw, stats, elsewhere, comb, other}, db_path(), acq),
                ElementsAre("0", "False", "False", "False", "False", "True"));

    // Shown again: the raw file's row and files follow.
    click_row(files().lbox, 0);
    settle();
    EXPECT_EQ(files().toggle_hidden_button->text().toStdString(), "Show Selected");
    QTest::mouseClick(files().toggle_hidden_button, Qt::LeftButton);
    EXPECT_THAT(vt::read_marks_outside({raw, stats, elsewhere}, db_path(), acq),
                ElementsAre("1", "True", "True", "True"));

    // With Hidden off an unmarked file leaves the list and the same index
    // now selects the next file.
    set_filters(true, true, true, false);
    // The combined file is still unmarked from the step above, so with Hidden off it is missing
    // here and three rows remain.
    ASSERT_THAT(entries(files().lbox),
                ElementsAre("20240131_001.h5", "20240131_001_ss00.h5", "20240131_002_ss00.h5"));
    click_row(files().lbox, 2);
    settle();
    QTest::mouseClick(files().toggle_hidden_button, Qt::LeftButton);
    // Row 2 was the last one. Once its file is hidden two rows are left, index 2 lies past the
    // end, and the selection is empty instead of falling back to row 1.
    EXPECT_THAT(entries(files().lbox), ElementsAre("20240131_001.h5", "20240131_001_ss00.h5"));
    EXPECT_THAT(selected(files().lbox), ElementsAre());
}

TEST_F(FileBrowserTest, ShowHideOnARawFileWaitsWhileARunReadsIt) {
    make();
    const fs::path d = folder();
    const std::string raw = vt::write_raw_file(d, 1, false);
    set_filters(true, false, false, true);
    click_row(files().lbox, 0);
    settle();
    ASSERT_EQ(files().toggle_hidden_button->text().toStdString(), "Show Selected");
    // A run's read: the raw-file lock held with the file open read-only.
    std::atomic<bool> reading{false};
    // The thread takes the lock before it opens the file. Locals are destroyed in reverse order,
    // so the file is closed before the lock is released, and whoever gets the lock next finds the
    // file free.
    std::thread run([&] {
        std::lock_guard lock(window->raw_file_lock());
        const vantorel::h5::File open = vantorel::h5::File::open(raw);
        // Set once the lock is held and the file is open. The main thread spins on it, so the
        // click below is certain to meet a read in progress and not one about to start.
        reading = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    while (!reading)
        std::this_thread::yield();
    vantorel::console::Capture console;
    // HDF5 refuses to open a file for writing that the same process holds open read-only. The
    // click therefore has to wait for the lock, up to about 200 ms, before it writes the mark.
    QTest::mouseClick(files().toggle_hidden_button, Qt::LeftButton);
    run.join();
    // The console message would mean that the write was tried while the file was still open for
    // reading.
    EXPECT_FALSE(console.contains("AA: IO error when attempting to mark as good"));
    EXPECT_THAT(vt::read_marks_outside({raw}), ElementsAre("True"));
}

TEST_F(FileBrowserTest, AFileThatCannotBeMarkedSaysSoAndTheOthersAreMarked) {
    make();
    const fs::path d = folder();
    vt::write_not_hdf5_file(d, "20240131_004_ss00.h5");
    const std::string good = vt::write_stats_file(d, "20240131_005_ss00.h5", false);
    set_filters(false, true, false, true);
    // The unreadable file comes first, so marking the second one shows that the loop goes on after
    // a failure.
    ASSERT_THAT(entries(files().lbox), ElementsAre("20240131_004_ss00.h5", "20240131_005_ss00.h5"));
    click_row(files().lbox, 0);
    // Control adds row 1 to the selection; a plain click would replace row 0.
    click_row(files().lbox, 1, Qt::ControlModifier);
    settle();
    // Neither is marked: showing them.
    EXPECT_EQ(files().toggle_hidden_button->text().toStdString(), "Show Selected");
    vantorel::console::Capture console;
    QTest::mouseClick(files().toggle_hidden_button, Qt::LeftButton);
    EXPECT_TRUE(console.contains("AA: IO error when attempting to mark as good"));
    EXPECT_THAT(vt::read_marks_outside({good}), ElementsAre("True"));
    // Hidden is on, so neither file leaves the list and both indexes are selected again after the
    // refresh.
    EXPECT_THAT(selected(files().lbox), ElementsAre(0, 1));
}

// ---- selections -------------------------------------------------------------------------

TEST_F(FileBrowserTest, OneSelectedIsPreviewedTwoLeaveNoneADoubleClickLoads) {
    RecordingWindow& w = make();
    derazid::View& v = *w.view();
    const fs::path d = folder();
    const std::string a = vt::write_stats_file(d, "20240131_001_ss00.h5", true);
    vt::write_stats_file(d, "20240131_002_ss00.h5", true);
    w.updateFileList();
    settle();
    // A button on every page shows how the refresh left it.
    std::map<std::string, QPushButton*> probe;
    // Each page as its widget and its frame base.
    const auto page = [](auto* p) { return std::pair<QWidget*, derazid::DerazidFrame*>{p, p}; };
    const std::vector<std::pair<std::string, std::pair<QWidget*, derazid::DerazidFrame*>>> pages{
        {"Info", page(v.currently_loaded_info_frame)},
        {"Data Visualization", page(v.plotting_frame)},
        {"Quantification", page(v.quantification_frame)},
        {"Compensation", page(v.compensation_frame)},
        {"Peak Filtering", page(v.peak_filtering_frame)},
        {"Data Output", page(v.data_output_frame)},
        {"Raw Data", page(v.raw_data_frame_page)},
        {"R+D", page(v.r_and_d_frame)}};
    for (const auto& [name, p] : pages) {
        // The page is the button's parent and owns it. Adding it to the frame's buttons as well
        // puts it under the same enabling and disabling as the page's own buttons.
        probe[name] = new QPushButton(p.first);
        p.second->buttons.push_back(probe[name]);
    }
    // The pages whose buttons are still on while a file is previewed; the probes of the other six
    // must be turned off.
    const std::set<std::string> shows_preview{"Info", "R+D"};
    // Switches the probes on before a refresh, so one found off afterwards was turned off by that
    // refresh. One found on was either turned on or left alone; the check does not tell these
    // apart.
    const auto probes_on = [&] {
        for (const auto& [name, button] : probe)
            button->setEnabled(true);
    };

    settle();
    probes_on();
    click_row(files().lbox, 0);
    EXPECT_EQ(w.active_data(), nullptr) << "not before the delay";
    settle();
    ASSERT_NE(w.active_data(), nullptr);
    EXPECT_EQ(w.active_data()->absPath, a);
    // A preview becomes the active record without joining the loaded list, so the active record
    // need not be one of the loaded ones.
    EXPECT_TRUE(w.loaded_data_list().empty());
    EXPECT_FALSE(w.active_data()->contains(vantorel::keys::pks)) << "attributes only";
    for (const auto& [name, button] : probe)
        EXPECT_EQ(button->isEnabled(), shows_preview.count(name) == 1) << name;
    EXPECT_EQ(files().toggle_hidden_button->text().toStdString(), "Hide Selected");
    EXPECT_TRUE(files().toggle_hidden_button->isEnabled());
    // Nothing loaded: all four buttons of the loaded list off, "Clear" too.
    for (QPushButton* b : {loaded().move_up_list_button, loaded().removeLoadedFileButton,
                           loaded().move_down_list_button, loaded().clearListButton})
        EXPECT_FALSE(b->isEnabled()) << b->accessibleName().toStdString();

    // Two selected: no active record, the loaded list keeps its records.
    w.loadCurrent("add", {a});
    ASSERT_EQ(w.loaded_data_list().size(), 1u);
    settle();
    // Loading has just refreshed the pages, so the probes are switched on again to make the next
    // check depend on the two-file selection alone.
    probes_on();
    click_row(files().lbox, 0);
    click_row(files().lbox, 1, Qt::ControlModifier);
    settle();
    EXPECT_EQ(w.active_data(), nullptr);
    EXPECT_EQ(w.loaded_data_list().size(), 1u);
    EXPECT_THAT(entries(loaded().lbox), ElementsAre("20240131_001_ss00.h5"));
    EXPECT_THAT(selected(loaded().lbox), ElementsAre());
    // No active record: every button of the loaded list but "Clear" off.
    EXPECT_FALSE(loaded().removeLoadedFileButton->isEnabled());
    // Clear acts on the whole list and needs no active record, unlike Remove and the two moves.
    EXPECT_TRUE(loaded().clearListButton->isEnabled());
    EXPECT_EQ(files().toggle_hidden_button->text().toStdString(), "Hide Selected");
    // Every page set for no file; the R+D page keeps its state.
    for (const auto& [name, button] : probe)
        EXPECT_EQ(button->isEnabled(), name == "R+D") << name;

    // A double click previews the file, then loads it: active, selection cleared.
    QTest::mouseClick(files().lbox->viewport(), Qt::LeftButton, Qt::NoModifier,
                      row_center(files().lbox, 1));
    // The double click follows without a settle, so the delayed preview of the plain click is
    // still due when the load is asked for.
    QTest::mouseDClick(files().lbox->viewport(), Qt::LeftButton, Qt::NoModifier,
                       row_center(files().lbox, 1));
    settle();
    ASSERT_EQ(w.loaded_data_list().size(), 2u);
    // By now the delay of the first click has run out too. The active record must be the very
    // object in the loaded list, so a late preview of the same file may not replace it.
    EXPECT_EQ(w.active_data(), w.loaded_data_list()[1]);
    EXPECT_TRUE(w.active_data()->contains(vantorel::keys::pks)) << "read whole";
    EXPECT_THAT(selected(files().lbox), ElementsAre());
    EXPECT_THAT(selected(loaded().lbox), ElementsAre(1));
    EXPECT_EQ(files().toggle_hidden_button->text().toStdString(), "Show/Hide");
    EXPECT_FALSE(files().toggle_hidden_button->isEnabled());
    // A loaded record: no page is set for no file (the Raw Data page turns
    // its buttons off for a statistics record).
    probes_on();
    // Refreshes directly, without a change of selection, to see what the pages do for a loaded
    // statistics record.
    w.updateGUI();
    for (const auto& [name, button] : probe)
        EXPECT_EQ(button->isEnabled(), name != "Raw Data") << name;
    // A lower bound, because the number of refreshes on the way here is not part of the behaviour
    // under test.
    EXPECT_GE(w.highlights, 1) << "a statistics record colours the filter list";
}

TEST_F(FileBrowserTest, CtrlASelectsEveryEntryAndStartsTheUpdate) {
    RecordingWindow& w = make();
    for (int i = 0; i < 3; ++i)
        vt::write_stats_file(folder(), fmt::format("20240131_00{}_ss00.h5", i), true);
    w.updateFileList();
    settle();
    click_row(files().lbox, 0);
    settle();
    // One file is previewed first, so that there is an active record whose disappearance at the
    // end proves that the key press started an update.
    ASSERT_NE(w.active_data(), nullptr);
    w.root()->activateWindow();
    // Key events need a focused widget, and focus needs an active window. Without this wait the
    // shortcut could arrive before the window system has activated the window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.root()));
    files().lbox->setFocus();
    QTest::keyClick(files().lbox, Qt::Key_A, Qt::ControlModifier);
    EXPECT_THAT(selected(files().lbox), ElementsAre(0, 1, 2));
    settle();
    // Three selected files are treated like two: there is no single file to preview, so no record
    // is active.
    EXPECT_EQ(w.active_data(), nullptr);
}

TEST_F(FileBrowserTest, SelectionUpdatesDieWithTheWindow) {
    // Written before make(), so the window lists it at its start. The path comes from RefFiles
    // because folder() needs a window.
    vt::write_stats_file(fs::path(RefFiles::Paths().at("DataDir")), "20240131_001_ss00.h5");
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "window destroyed" : "window closed");
        RecordingWindow& w = make();
        ASSERT_EQ(files().lbox->count(), 1);
        click_row(files().lbox, 0);
        // No settle follows, so whatever the two clicks left to timers is still pending when the
        // window is closed or destroyed.
        QTest::mouseDClick(files().lbox->viewport(), Qt::LeftButton, Qt::NoModifier,
                           row_center(files().lbox, 0));
        if (destroy) {
            // The window is freed with updates pending. The settle after it gives their timers
            // time to fire, and the test passes if none of them reaches the dead object.
            window.reset();
            settle();
        } else {
            // A closed window still exists, so its state can be read: after the delay no preview
            // has become active and nothing has been loaded.
            w.cleanClose(false);
            settle();
            EXPECT_EQ(w.active_data(), nullptr);
            EXPECT_TRUE(w.loaded_data_list().empty());
            // Destroyed before the next round, because make() builds the new window before it lets
            // go of the old one, and two would then exist for a while.
            window.reset();
        }
    }
}

// ---- the loaded list ----------------------------------------------------------------------

TEST_F(FileBrowserTest, RemoveMoveAndClearKeepTheListAndTheActiveRecordInStep) {
    RecordingWindow& w = make();
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i)
        paths.push_back(vt::write_stats_file(folder(), fmt::format("20240131_001_ss0{}.h5", i)));
    w.loadCurrent("add", paths);
    ASSERT_EQ(w.loaded_data_list().size(), 5u);
    // After adding, the last record of the batch is active: index 4 of five.
    EXPECT_EQ(w.active_data(), w.loaded_data_list()[4]);
    EXPECT_THAT(selected(loaded().lbox), ElementsAre(4));

    click_row(loaded().lbox, 1);
    click_row(loaded().lbox, 3, Qt::ControlModifier);
    // Clicked before the selection delay has run, so Remove has to take the rows selected now.
    // Rows 1 and 3 are ss01 and ss03; ss00, ss02 and ss04 remain.
    QTest::mouseClick(loaded().removeLoadedFileButton, Qt::LeftButton);
    EXPECT_THAT(loaded_names(), ElementsAre("20240131_001_ss00.h5", "20240131_001_ss02.h5",
                                            "20240131_001_ss04.h5"));
    EXPECT_EQ(entries(loaded().lbox), loaded_names());
    // The active record is the one that moved up into the first removed place: index 1, now ss02.
    EXPECT_EQ(w.active_data(), w.loaded_data_list()[1]);
    EXPECT_THAT(selected(loaded().lbox), ElementsAre(1));
    settle();

    // Not past either end.
    const auto before = loaded_names();
    click_row(loaded().lbox, 0);
    // Row 0 cannot move up and row 2, the last of three, cannot move down. Both clicks must leave
    // the order as it was and not wrap round.
    QTest::mouseClick(loaded().move_up_list_button, Qt::LeftButton);
    EXPECT_EQ(loaded_names(), before);
    click_row(loaded().lbox, 2);
    QTest::mouseClick(loaded().move_down_list_button, Qt::LeftButton);
    EXPECT_EQ(loaded_names(), before);
    settle();
    const DataPtr active = w.active_data();
    EXPECT_EQ(active->str(), "20240131_001_ss04.h5");
    click_row(loaded().lbox, 1);
    // Row 1 changes places with row 0: ss00, ss02, ss04 becomes ss02, ss00, ss04. The widget's
    // entries are then compared too, since the records and the rows must be moved together.
    QTest::mouseClick(loaded().move_up_list_button, Qt::LeftButton);
    EXPECT_THAT(loaded_names(), ElementsAre("20240131_001_ss02.h5", "20240131_001_ss00.h5",
                                            "20240131_001_ss04.h5"));
    EXPECT_EQ(entries(loaded().lbox), loaded_names());
    settle();

    // A modified record is starred and asked about; Cancel keeps it.
    w.loaded_data_list()[0]->set_modified(true);
    w.updateGUI();
    EXPECT_EQ(entries(loaded().lbox)[0], "20240131_001_ss02.h5 *");
    click_row(loaded().lbox, 0);
    // The answer is given in advance because the box is asked and answered inside the click;
    // nothing could answer it afterwards.
    prompts.answer_box(BoxAnswer::cancel);
    QTest::mouseClick(loaded().removeLoadedFileButton, Qt::LeftButton);
    // A count of exactly one also shows that removing the two unmodified records earlier asked
    // nothing.
    ASSERT_EQ(prompts.count("Unsaved changes"), 1u);
    EXPECT_EQ(prompts.asked().back().message,
              "Changes to this file (*) will be lost, are you sure?");
    EXPECT_EQ(w.loaded_data_list().size(), 3u);
    prompts.answer_box(BoxAnswer::cancel);
    QTest::mouseClick(loaded().clearListButton, Qt::LeftButton);
    EXPECT_EQ(prompts.asked().back().message, "Changes to (*) files will be lost, are you sure?");
    EXPECT_EQ(w.loaded_data_list().size(), 3u);
    EXPECT_EQ(loaded().lbox->count(), 3);
    prompts.answer_box(BoxAnswer::ok);
    QTest::mouseClick(loaded().clearListButton, Qt::LeftButton);
    EXPECT_TRUE(w.loaded_data_list().empty());
    EXPECT_EQ(w.active_data(), nullptr);
    EXPECT_EQ(loaded().lbox->count(), 0);
    settle();
    EXPECT_FALSE(loaded().removeLoadedFileButton->isEnabled());
    // With no active record Clear stays on even though the list is empty. It was off in the
    // preview test, where a record was active but nothing was loaded.
    EXPECT_TRUE(loaded().clearListButton->isEnabled());

    // Removing the last record leaves none.
    w.loadCurrent("add", {paths[0]});
    click_row(loaded().lbox, 0);
    QTest::mouseClick(loaded().removeLoadedFileButton, Qt::LeftButton);
    EXPECT_TRUE(w.loaded_data_list().empty());
    EXPECT_EQ(w.active_data(), nullptr);
}

TEST_F(FileBrowserTest, ImageButtonsNameThemselves) {
    make();
    const std::vector<std::pair<QPushButton*, std::string>> named{
        {files().add_files_selected_button, "Add"},
        {loaded().move_up_list_button, "Move Up"},
        {loaded().removeLoadedFileButton, "Remove"},
        {loaded().move_down_list_button, "Move Down"}};
    // These buttons show a picture, so the tool tip and the accessible name carry the text a user
    // or a screen reader gets, and both must agree.
    for (const auto& [b, text] : named) {
        EXPECT_EQ(b->toolTip().toStdString(), text);
        EXPECT_EQ(b->accessibleName().toStdString(), text);
        EXPECT_FALSE(b->icon().isNull()) << text;
    }
    EXPECT_EQ(files().title().toStdString(), "Select/Quickview");
    EXPECT_EQ(loaded().title().toStdString(), "Currently Loaded");
    // Extended selection is what makes Control-click add a row and Ctrl+A take all of them; the
    // handlers for several files rely on it in both lists.
    EXPECT_EQ(files().lbox->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(loaded().lbox->selectionMode(), QAbstractItemView::ExtendedSelection);
}

TEST_F(FileBrowserTest, RightClickMakesARecordActiveAndOpensTheMenuOnlyForACombinedOne) {
    RecordingWindow& w = make();
    const std::string s = vt::write_stats_file(folder(), "20240131_001_ss00.h5");
    const std::string c = vt::write_comb_file(folder(), "20240131_cc00.h5");
    // Loaded in the order given, so the combined file is row 0 and the statistics file, being
    // last, starts as the active record.
    w.loadCurrent("add", {c, s});
    ASSERT_EQ(w.loaded_data_list().size(), 2u);
    EXPECT_EQ(w.active_data(), w.loaded_data_list()[1]);

    QListWidget* lbox = loaded().lbox;
    QTest::mouseClick(lbox->viewport(), Qt::RightButton, Qt::NoModifier, row_center(lbox, 0));
    // Checked without a settle: a right click makes the record active at once, because the menu
    // that opens with it acts on the active record's row.
    EXPECT_EQ(w.active_data(), w.loaded_data_list()[0]);
    EXPECT_TRUE(w.active_data()->is_comb());
    ASSERT_EQ(w.menus.size(), 1u);
    // The menu gets screen coordinates, while the click was sent in viewport coordinates, so the
    // expected point is converted first.
    const QPoint global = lbox->viewport()->mapToGlobal(row_center(lbox, 0));
    EXPECT_EQ(w.menus[0], std::make_pair(global.x(), global.y()));
    EXPECT_THAT(selected(lbox), ElementsAre(0));

    QTest::mouseClick(lbox->viewport(), Qt::RightButton, Qt::NoModifier, row_center(lbox, 1));
    EXPECT_EQ(w.active_data(), w.loaded_data_list()[1]);
    EXPECT_EQ(w.menus.size(), 1u) << "a statistics record gets no menu";
    EXPECT_THAT(selected(lbox), ElementsAre(1));
    // Below the last entry: the last one.
    QTest::mouseClick(lbox->viewport(), Qt::RightButton, Qt::NoModifier,
                      QPoint(5, lbox->viewport()->height() - 3));
    EXPECT_THAT(selected(lbox), ElementsAre(1));
    settle();
}

// ---- loading ------------------------------------------------------------------------------

TEST_F(FileBrowserTest, AnUnreadableFileIsNamedInOneBoxAfterTheOthersHaveLoaded) {
    RecordingWindow& w = make();
    const std::string a = vt::write_stats_file(folder(), "20240131_001_ss00.h5");
    const std::string bad = vt::write_not_hdf5_file(folder(), "20240131_002_ss00.h5");
    const std::string bad2 = vt::write_not_hdf5_file(folder(), "20240131_cc07.h5");
    const std::string b = vt::write_comb_file(folder(), "20240131_cc00.h5");
    vantorel::console::Capture console;
    // Two readable files, two with a fitting name but unreadable content, and one whose name fits
    // no type. The bad ones stand between and after the good ones, so a load that stopped at the
    // first failure would miss the combined file.
    w.loadCurrent("add", {a, bad, "notes.txt", b, bad2});
    EXPECT_THAT(loaded_names(), ElementsAre("20240131_001_ss00.h5", "20240131_cc00.h5"));
    // Active is the last record that loaded, index 1, and not the last path asked for, which
    // failed.
    EXPECT_EQ(w.active_data(), w.loaded_data_list()[1]);
    EXPECT_TRUE(console.contains("Could not recognize file type, not loading: notes.txt"));
    EXPECT_TRUE(console.contains("AA Error: Could not load " + bad + ": "));
    EXPECT_TRUE(console.contains("AA Error: Could not load " + bad2 + ": "));
    // Two files failed but one box is asked, with both names in it, so a large batch does not
    // raise a box per file.
    ASSERT_EQ(prompts.count("Load Error"), 1u);
    const std::string text = prompts.asked().back().message;
    EXPECT_THAT(text, HasSubstr(bad));
    EXPECT_THAT(text, HasSubstr(bad2));
    EXPECT_THAT(text, ::testing::Not(HasSubstr(a)));
    // "Add" with nothing selected: the last record becomes active again.
    w.set_active_data(nullptr);
    QTest::mouseClick(files().add_files_selected_button, Qt::LeftButton);
    EXPECT_EQ(w.active_data(), w.loaded_data_list()[1]);
}

// A statistics file whose writer ended before its database row was added:
// loading it adds the row once; previewing it adds none.
TEST_F(FileBrowserTest, AStatisticsFileWithoutItsRowGetsItWhenLoaded) {
    RecordingWindow& w = make();
    const std::string s = vt::write_stats_file(folder(), "20240131_001_ss00.h5");
    {
        // The settings a generated file carries and its row records.
        auto f = vantorel::h5::File::open(s, vantorel::h5::Mode::ReadWrite);
        for (const char* k : {"csMeanTT", "csStdTT", "csA", "diameterScalingFactor", "dsRefine",
                              "concScalingFactor", "csRefine", "hpCut", "lpCut", "minsigma",
                              "absPkThreshold", "absNegPkThreshold", "fitwidth", "statsgentime"})
            f.set_attr(k, 1.5);
        f.set_attr("csN", std::int64_t{40});
        f.set_attr("cartridgeCalVers", std::string("2.5"));
        // Closed before the window reads the file, so the attributes are on disk and no writable
        // handle is left open.
        f.close();
    }
    auto& db = w.db_controller();
    ASSERT_FALSE(db.get_stats_file_id("20240131_001_ss00.h5"));
    vantorel::console::Capture console;
    w.loadCurrent("select", {s});
    // A preview reads the file without touching the database, so the row is still absent and the
    // load below is what adds it.
    EXPECT_FALSE(db.get_stats_file_id("20240131_001_ss00.h5"));
    w.loadCurrent("add", {s});
    EXPECT_TRUE(db.get_stats_file_id("20240131_001_ss00.h5"));
    EXPECT_TRUE(
        console.contains("AA: 20240131_001_ss00.h5 had no row in the database; its row was added."))
        << console.text();
    w.loadCurrent("add", {s});
    // The first and the last occurrence are at the same place, so the message appears exactly once
    // although the file has been loaded twice. The check above has already ruled out that it is
    // absent.
    EXPECT_EQ(console.text().find("had no row"), console.text().rfind("had no row"));
}

TEST_F(FileBrowserTest, AddFromAnotherFolderLoadsTheChosenFilesInTextOrder) {
    RecordingWindow& w = make();
    const fs::path other = root_.path() / "elsewhere";
    const std::string b = vt::write_stats_file(other, "20240131_002_ss00.h5");
    const std::string a = vt::write_stats_file(other, "20240131_001_ss00.h5");
    // Several chosen paths are given as one text with a newline between them. They are in reverse
    // order here, 002 before 001, so the order of the loaded names shows that the window sorts
    // them.
    prompts.answer_file(b + "\n" + a);
    QTest::mouseClick(files().add_files_from_dialog_button, Qt::LeftButton);
    ASSERT_FALSE(prompts.asked().empty());
    EXPECT_EQ(prompts.asked().back().options.title, "Add Raw and/or Stats Files");
    EXPECT_EQ(prompts.asked().back().options.initial_dir, w.path());
    EXPECT_THAT(loaded_names(), ElementsAre("20240131_001_ss00.h5", "20240131_002_ss00.h5"));
    prompts.answer_file("");
    QTest::mouseClick(files().add_files_from_dialog_button, Qt::LeftButton);
    EXPECT_EQ(w.loaded_data_list().size(), 2u);
}

// ---- the refresh of a raw record ----------------------------------------------------------

TEST_F(FileBrowserTest, ALoadedRawRecordGetsANoiseEstimateUnlessGenerationHoldsTheLock) {
    RecordingWindow& w = make();
    const std::string raw = vt::write_raw_file(folder(), 1, true, 40000);
    auto& params = w.stats_generation_parameters();
    // A marker value: the real estimate at the end must lie between 0 and 1, so 123 still being
    // there means that no estimate was made.
    params.set_currentNoiseMeasurement({0.0, 123.0});

    // A preview gets none.
    w.loadCurrent("select", {raw});
    ASSERT_NE(w.active_data(), nullptr);
    EXPECT_EQ(params.currentNoiseMeasurement().second, 123.0);

    // Held by another thread (statistics generation): the old estimate stays,
    // the transit time is the record's.
    std::mutex m;
    std::condition_variable cv;
    bool held = false, release = false;
    // The thread holds the processing lock until release is set. Waiting on the condition gives up
    // m but not that lock, so the main thread can signal while the lock stays taken.
    std::thread generation([&] {
        std::lock_guard hold(w.signal_processing_lock());
        std::unique_lock l(m);
        held = true;
        cv.notify_all();
        cv.wait(l, [&] { return release; });
    });
    {
        std::unique_lock l(m);
        // Without this wait the load could run before the thread has the lock and would then make
        // an estimate. The predicate also covers a notification sent before the wait began.
        cv.wait(l, [&] { return held; });
    }
    // This must return while the lock is held elsewhere. The release comes later in this same
    // thread, so a refresh that waited for the lock would hang the test.
    w.loadCurrent("add", {raw});
    ASSERT_TRUE(w.active_data()->is_raw());
    EXPECT_EQ(params.currentNoiseMeasurement().second, 123.0);
    const auto tt = w.active_data()->reals(vantorel::keys::autott);
    // Guards the two reads below: elements 1 and 2 of the record's array form the current pair, so
    // at least three values are needed.
    ASSERT_GE(tt.size(), 3u);
    EXPECT_EQ(params.currentAutoTT(), std::make_pair(tt[1], tt[2]));
    {
        std::lock_guard l(m);
        // Set under m, so the change cannot fall between the waiting thread's test of the flag and
        // its going to sleep, which would lose the wake-up.
        release = true;
    }
    cv.notify_all();
    // After the join the processing lock is certainly free, so the next refresh can take it and
    // make the estimate.
    generation.join();

    // Free: a fresh estimate of the conditioned trace.
    w.updateGUI();
    const double sigma = params.currentNoiseMeasurement().second;
    EXPECT_NE(sigma, 123.0);
    EXPECT_GT(sigma, 0.0);
    EXPECT_LT(sigma, 1.0);
}

// ---- thresholds and modes -----------------------------------------------------------------

TEST_F(FileBrowserTest, ThresholdEntriesFollowTheDataUnlessCustom) {
    RecordingWindow& w = make();
    derazid::ThresholdOptionsCanvas* canvas = w.view()->plotting_frame->threshold_options_canvas;
    derazid::ThresholdEntryCanvas& e = *canvas->threshold_entry_canvas;
    DataPtr rec = vt::make_stats_record(
        "20240131_001_ss00.h5", {{30.0, 20.0, 80.0}}, {},
        {{30.0, 5.0, 50.0, {0.01, 0.02, 0.03}}, {30.0, 5.0, 50.0, {0.03, 0.05, 0.07}}});
    // The record is put into the list directly, without loadCurrent, so no file is needed; it must
    // then be made active by hand.
    w.loaded_data_list().push_back(rec);
    w.set_active_data(rec);
    const auto expected = vantorel::util_data::get_baseline_thresholds_from_data_list(
        rec.get(), w.loaded_data_list(), 0, 0, false);
    ASSERT_TRUE(expected);

    w.threshold_mode_var = 0;
    w.threshold_mode_change_callback();
    EXPECT_FALSE(e.fl1_thresh_min_entry->isEnabled());
    // Position 1 of the expected values belongs to the first entry and position 2 to the second,
    // so fl2 is compared with index 2. The text has three significant digits.
    EXPECT_EQ(e.fl2_thresh_min_entry->text().toStdString(),
              vantorel::pyformat::format("#.3g", (*expected)[2]));
    const auto read = w.get_fl_min_thresholds_from_entries();
    ASSERT_TRUE(read);
    // The values read back count the entries from 0, so index 0 here matches index 1 of the
    // expected values.
    EXPECT_NEAR((*read)[0], (*expected)[1], 1e-3 * std::abs((*expected)[1]));

    // Custom: what the user typed stays through every recomputation.
    w.threshold_mode_var = 2;
    w.threshold_mode_change_callback();
    ASSERT_TRUE(e.fl1_thresh_min_entry->isEnabled());
    for (QLineEdit* entry :
         {e.fl1_thresh_min_entry, e.fl2_thresh_min_entry, e.fl3_thresh_min_entry}) {
        entry->clear();
        QTest::keyClicks(entry, "7.5");
    }
    // Three different ways to a recomputation: a change of units, a change of plot mode and a
    // plain refresh. None may overwrite the typed text in custom mode.
    w.erf_units_checkbutton_callback();
    w.plot_controller()->plot_controller_plot_mode_var.set(2);
    w.plot_mode_change_callback();
    w.updateGUI();
    EXPECT_EQ(e.fl3_thresh_min_entry->text().toStdString(), "7.5");
    // An exact comparison is fine here, since 7.5 has an exact binary representation.
    EXPECT_EQ(w.get_fl_min_thresholds_from_entries(), (std::array<double, 3>{7.5, 7.5, 7.5}));

    // An entry without a number: the asking command gets nothing.
    e.fl2_thresh_min_entry->clear();
    vantorel::console::Capture console;
    EXPECT_FALSE(w.get_fl_min_thresholds_from_entries());
    EXPECT_TRUE(console.contains("AA Error: "));

    // No data: the entries empty.
    w.threshold_mode_var = 0;
    w.reset_loaded_data();
    w.threshold_mode_change_callback();
    EXPECT_TRUE(e.fl1_thresh_min_entry->text().isEmpty());
}

TEST_F(FileBrowserTest, PlotModeOneDisablesTheDifferenceButton) {
    RecordingWindow& w = make();
    QPushButton* diff = w.view()->plotting_frame->diff_csd_button;
    // The expected state changes at each step, off, on, off, on, so a callback that left the
    // button alone would fail at the next one.
    for (const auto& [mode, on] :
         std::vector<std::pair<int, bool>>{{1, false}, {0, true}, {1, false}, {2, true}}) {
        w.plot_controller()->plot_controller_plot_mode_var.set(mode);
        w.plot_mode_change_callback();
        EXPECT_EQ(diff->isEnabled(), on) << mode;
    }
}

// ---- the view -----------------------------------------------------------------------------

TEST_F(FileBrowserTest, StatisticsHooksSpareStopAndTheParameterPlotButton) {
    RecordingWindow& w = make();
    derazid::View& v = *w.view();
    // Generic because the pages have different types. The new button is owned by the page and is
    // also put into its list of buttons, which makes it subject to the hooks.
    auto button = [](auto* page, const char* name) {
        auto* b = new QPushButton(page);
        b->setObjectName(name);
        page->buttons.push_back(b);
        return b;
    };
    QPushButton* stop = v.raw_data_frame_page->stopGenStatsButt;
    QPushButton* start = button(v.raw_data_frame_page, "startGenStatsButt");
    QPushButton* parametric = v.r_and_d_frame->plot_parametric_button;
    QPushButton* other_rd = button(v.r_and_d_frame, "other");
    QPushButton* info = button(v.currently_loaded_info_frame, "info");
    const std::string s = vt::write_stats_file(folder(), "20240131_001_ss00.h5");
    w.loadCurrent("add", {s});
    // Off for a statistics record; on here to see the hook turn it off.
    start->setEnabled(true);

    v.update_during_stats_processing(nullptr);
    // Stop is usable as soon as the hook returns; the settle below then shows that later ticks do
    // not turn it off again.
    EXPECT_TRUE(stop->isEnabled());
    settle();
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(stop->isEnabled());
    // While statistics are being processed the info page stays usable. Saving, further down, turns
    // its button off too.
    EXPECT_TRUE(info->isEnabled());

    v.update_during_stats_saving(w.active_data());
    settle();
    // On this page the parametric plot button is spared during saving, while the ordinary button
    // added beside it goes off.
    EXPECT_TRUE(parametric->isEnabled());
    EXPECT_FALSE(other_rd->isEnabled());
    EXPECT_FALSE(info->isEnabled());
    EXPECT_FALSE(loaded().clearListButton->isEnabled());

    // The end refreshes the pages (the loaded list enables its buttons again).
    v.end_stats_saving();
    // Read without a settle, so the end of saving must refresh the buttons itself and not leave it
    // to a later tick.
    EXPECT_TRUE(loaded().clearListButton->isEnabled());
}

TEST_F(FileBrowserTest, TheWindowTakesItsContentWithinTheScreenAtTenTen) {
    RecordingWindow& w = make();
    const QSize screen = w.root()->screen()->size();
    const QSize content = w.view()->master_frame->sizeHint();
    EXPECT_EQ(w.root()->pos(), QPoint(10, 10));
    // Content that needs at least the screen's height with a 25 pixel margin gets a window 10
    // pixels less than the screen, and a scroll bar. On a screen 800 high, content of 780 gives
    // 805, so the height is 790; content of 700 gives at least 725.
    if (content.height() + 25 >= screen.height()) {
        EXPECT_EQ(w.root()->height(), screen.height() - 10);
        EXPECT_TRUE(w.view()->master_canvas->verticalScrollBar()->isVisible());
    } else {
        EXPECT_GE(w.root()->height(), content.height() + 25);
    }
    // The same limit applies to the width, but when the content fits, the width must be exactly
    // the content plus 25, where the height may be larger.
    if (content.width() + 25 >= screen.width())
        EXPECT_EQ(w.root()->width(), screen.width() - 10);
    else
        EXPECT_EQ(w.root()->width(), content.width() + 25);
}

TEST_F(FileBrowserTest, TheMoldQuestionGoesToThePromptsServicesDialog) {
    RecordingWindow& w = make();
    prompts.answer_box(BoxAnswer::yes);
    prompts.answer_check_box(false);
    // Starts as the opposite of the scripted tick, so finding it false afterwards proves that the
    // dialog's box was written back through the reference. The return value carries the yes or no
    // separately.
    bool remember = true;
    EXPECT_TRUE(w.analysis_prompts().ask_with_checkbox(
        "Mold ID not found", "Proceed with default values?", true,
        "Remember answer for this mold ID?", remember));
    EXPECT_FALSE(remember);
    ASSERT_FALSE(prompts.asked().empty());
    EXPECT_EQ(prompts.asked().back().kind, "check_box");
    EXPECT_EQ(prompts.asked().back().check_box_text, "Remember answer for this mold ID?");
}

TEST_F(FileBrowserTest, TheModeChoosesTheLabelTablesTheCompensationTabAndTheButton) {
    RecordingWindow& w = make();
    derazid::View& v = *w.view();
    ASSERT_TRUE(v.fluor_mode);
    EXPECT_EQ(v.filter_type_labels_list.size(), derazid::constants::FILTER_TYPES_ALL.size());
    EXPECT_EQ(v.scatter_par_labels_list.size(), derazid::constants::PEAK_PARAMETERS.size());
    EXPECT_TRUE(v.tab_visible(v.compensation_frame));
    // The button names the mode a click leads to, not the present one, so its text changes with
    // each switch.
    EXPECT_EQ(v.toggle_fluor_mode_button->text().toStdString(), "VUZU-only Mode");
    QTest::mouseClick(v.toggle_fluor_mode_button, Qt::LeftButton);
    EXPECT_FALSE(v.fluor_mode);
    ASSERT_EQ(v.filter_type_labels_list.size(), derazid::constants::FILTER_TYPES_VUZU.size());
    // Checks the labels as well as the size, so a table of the right length with other entries
    // would fail.
    for (const auto& t : v.filter_type_labels_list)
        EXPECT_NE(t.label.find("VUZU"), std::string_view::npos) << t.label;
    EXPECT_EQ(v.scatter_par_labels_list.size(), derazid::constants::PEAK_PARAMETERS_VUZU.size());
    EXPECT_FALSE(v.tab_visible(v.compensation_frame));
    EXPECT_EQ(v.toggle_fluor_mode_button->text().toStdString(), "F-VUZU Mode");
    // The frames keep the lists' order.
    ASSERT_EQ(v.frames.size(), 10u);
    // The positions are checked as well as the size, because a frame inserted or moved would shift
    // the ones after it for code that goes by index.
    EXPECT_EQ(v.frames[1], v.currently_loaded_select_frame);
    EXPECT_EQ(v.frames[3], v.files_list_frame);
}
