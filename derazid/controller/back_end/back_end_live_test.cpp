// The live run of the back end, offscreen: fill routines, acquisitions and
// statistics rows written step by step into the real database file as the
// acquisition program and the saving thread write them, with the database's
// clock injected; small statistics files on disk.
#include "derazid/controller/back_end/back_end_controller.h"

#include "derazid/controller/combine_stats.h"
#include "derazid/view/back_end/back_end_pages.h"
#include "derazid/view/save_stats_file_dialog_frame.h"
#include "tests/support/gui/back_end_window.h"
#include "tests/support/measurement_files.h"
#include "vantorel/gui/figure_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>

namespace fs = std::filesystem;
namespace h5 = vantorel::h5;
using vantorel::testing::BackEndWindowTest;
using vantorel::testing::wait_for;
using Clock = std::chrono::system_clock;

namespace {

// Runs a real back-end window against a database and folder of statistics files, and checks how
// its two pollers keep the live set in step with the newest fill routine. A test adds a routine
// and then rows through stats_of; the database poller picks up the routine, and files of its
// acquisitions join active_stats_list, with their ids in last_stats_ids. Ids set aside by a new
// fill, a Reset or a failed load go to stats_ids_ignore_list. Tests wait with live_size for an
// expected change and use ticks to show that nothing further happens. start() must come first,
// because the other helpers reach into the window it makes.
class BackEndLiveTest : public BackEndWindowTest {
  protected:
    // The clock is installed before any routine is added and reads the member `now` at every call,
    // so a test moves the database's time just by assigning to it. With completed_fill_first, a
    // fill that has already ended is in the database before the test goes on.
    derazid::DataViewWindow& start(bool completed_fill_first = false, bool with_pipe = false) {
        derazid::DataViewWindow& w = make(10, 3, with_pipe);
        w.db_controller().set_clock([this] { return now; });
        if (completed_fill_first) {
            const auto id = w.db_controller().add_routine("fill");
            w.db_controller().update_routine_complete(id);
        }
        return w;
    }
    // Uses the window's own controller, so rows written here go through the same connection that
    // the window works with.
    vantorel::VtDBController& db() { return window->db_controller(); }

    // An acquisition of `fill` with one statistics file of `events` events
    // (mold 042F, the row with plot range 50-450 nm); its statistics id.
    long long stats_of(std::optional<long long> fill, int number, std::size_t events = 40,
                       SQLite::Database* session = nullptr) {
        // The number sets the file name, so it must differ between calls within one test: 1 gives
        // 20240131_1001_ss00.h5, and a repeated 1 would name the same file again. The date part is
        // fixed and does not follow `now`.
        const std::string name = "20240131_" + std::to_string(1000 + number) + "_ss00.h5";
        const std::string path = vantorel::testing::write_stats_file(live, name, true, events);
        {
            // The attributes are added and the file closed before any row mentions it. The row is
            // what announces a file to the live run, so it must not point at a half-written one.
            auto f = h5::File::open(path, h5::Mode::ReadWrite);
            f.set_attr("moldID", std::string("042F"));
            f.set_attr("hardware_version", std::int64_t{10});
            f.set_attr("cartridge_box_date", std::int64_t{231115});
            f.set_attr("sampleDescription", std::string("beads"));
            f.close();
        }
        // With a session given, both inserts go through that connection and so belong to whatever
        // transaction it holds open; otherwise they go through the window's own connection.
        auto& s = session ? *session : db().session();
        SQLite::Statement acq(s,
                              "INSERT INTO acquisitions (file, file_name, user_marked_good_data, "
                              "fill_routine_id) VALUES (?, ?, 1, ?)");
        acq.bind(1, (live / ("raw_" + std::to_string(number) + ".h5")).string());
        acq.bind(2, "raw_" + std::to_string(number) + ".h5");
        // The routine id is bound as text. Without a fill the column is bound to NULL, which makes
        // an acquisition that belongs to no routine.
        if (fill)
            acq.bind(3, std::to_string(*fill));
        else
            acq.bind(3);
        acq.exec();
        // Read from the same connection and before the next insert, because SQLite keeps only the
        // latest row id per connection. The statistics row below needs this one as its foreign id.
        const std::int64_t acquisition = s.getLastInsertRowid();
        SQLite::Statement st(
            s, "INSERT INTO stats_files (stats_file_name, file, acquisition_id) VALUES (?, ?, ?)");
        st.bind(1, name);
        st.bind(2, path);
        st.bind(3, acquisition);
        st.exec();
        // By now the last insert is the statistics row, so this is the id that tests compare with
        // last_stats_ids, not the acquisition's.
        return s.getLastInsertRowid();
    }
    std::vector<std::string> live_paths() {
        std::vector<std::string> out;
        for (const auto& d : back_end().active_stats_list)
            out.push_back(d->absPath);
        return out;
    }
    // A set that already has n members meets the condition, so this shows that a size was reached,
    // not that it stays. Where a test must prove that nothing more joins, it calls ticks()
    // afterwards.
    bool live_size(std::size_t n) {
        return wait_for([&] { return back_end().active_stats_list.size() == n; });
    }
    // `n` ticks of both live pollers.
    bool ticks(int n) {
        // The targets are relative to the counts at the call: with db_ticks at 7 and
        // active_stats_ticks at 5, ticks(3) waits for 10 and 8. Both must be reached, since the
        // two pollers count separately and either may lag.
        const int db_until = back_end().db_ticks + n;
        const int set_until = back_end().active_stats_ticks + n;
        return wait_for([&] {
            return back_end().db_ticks >= db_until && back_end().active_stats_ticks >= set_until;
        });
    }
    derazid::IntegrationCanvas& range() {
        return *view().live_nb_frame_measurements->integration_canvas;
    }
    // Returned as text, not numbers, so that tests can tell the starting "250" from a value
    // written from the mold row such as "50.0", and can see an empty entry.
    std::pair<std::string, std::string> range_texts() {
        return {range().int_x1_entry->text().toStdString(),
                range().int_x2_entry->text().toStdString()};
    }
    derazid::AAEngineNBFrameLiveView& live_page() { return *view().live_nb_frame_view; }

    // Starts at the real time and then stands still, so the database's date cannot change in the
    // middle of a test unless the test assigns a new value.
    Clock::time_point now = Clock::now();
};

// The tm fields have their own origins: years count from 1900 and months from 0, so January 2024
// is stored as 124 and 0. mktime reads the result as local time, which is what the midnight test
// needs.
Clock::time_point local_time(int year, int month, int day, int hour, int minute) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    // -1 lets mktime work out whether daylight saving applies. The zero left by the initialiser
    // would mean standard time and shift summer dates by an hour.
    tm.tm_isdst = -1;
    return Clock::from_time_t(std::mktime(&tm));
}

}  // namespace

// Walks through two fills in a row: files join the first, a range set by hand survives its next
// file, and the second fill drops the set and the range that went with it.
TEST_F(BackEndLiveTest, FollowsTheNewestFillRoutineAndStartsAnewWithTheNext) {
    start();
    derazid::BackEndController& b = back_end();
    // The entries show starting numbers although no range is in force yet: int_x_range stays empty
    // until a mold row or the Set button fills it.
    EXPECT_EQ(range_texts(), std::make_pair(std::string("250"), std::string("1000")));
    EXPECT_FALSE(b.int_x_range.has_value());
    EXPECT_FALSE(live_page().combine_live_csd_data_button->isEnabled());

    const long long fill_a = db().add_routine("fill");
    ASSERT_TRUE(wait_for([&] { return b._last_fill_id_and_status.first == fill_a; }));
    EXPECT_EQ(b._last_fill_id_and_status.second, false);
    // A running fill with no statistics rows must leave the set empty, so both pollers are given
    // time to do something wrong.
    ASSERT_TRUE(ticks(2));
    EXPECT_TRUE(b.active_stats_list.empty());

    // A file of another routine's acquisition never joins.
    stats_of(std::nullopt, 0);
    // The file without a routine was inserted first. Finding a1 alone in last_stats_ids therefore
    // shows that the other was passed over, not merely that it had yet to be reached.
    const long long a1 = stats_of(fill_a, 1);
    ASSERT_TRUE(live_size(1));
    EXPECT_EQ(b.last_stats_ids, std::vector<long long>{a1});
    ASSERT_TRUE(b.current_mold_data.has_value());
    EXPECT_EQ(b.current_mold_data->MoldID, "042F");
    // The 042F row's plot range of 50 to 450 nm replaces the starting texts, and the flag below
    // records that this run has had its range set.
    EXPECT_EQ(range_texts(), std::make_pair(std::string("50.0"), std::string("450.0")));
    EXPECT_EQ(b.int_x_range, std::make_pair(50.0, 450.0));
    EXPECT_TRUE(b.int_range_updated_for_new_run);
    EXPECT_TRUE(wait_for([&] { return live_page().combine_live_csd_data_button->isEnabled(); }));
    ASSERT_TRUE(b.fig);
    EXPECT_EQ(b.fig->title(), "Live Results");
    ASSERT_TRUE(b.fig_live_par);
    EXPECT_EQ(b.fig_live_par->title(), "Live Scatter: FLx Brightness");
    // The mold's default filters are on the member.
    ASSERT_NE(b.active_stats_single->filters(), nullptr);
    // Kept for comparison after the second file: if the defaults were added again on each load,
    // the first member's count would grow.
    const std::size_t filters = b.active_stats_single->filters()->size();

    // The range set by hand stays for the routine's next files.
    QLineEdit* x2 = range().int_x2_entry;
    // Selecting the old text first makes the typed digits replace "450.0" instead of being added
    // to it.
    x2->selectAll();
    QTest::keyClicks(x2, "300");
    QTest::mouseClick(range().apply_int_range_button, Qt::LeftButton);
    EXPECT_EQ(b.int_x_range, std::make_pair(50.0, 300.0));
    // Read after the Set click, so the comparison below asks for a further redraw, one that comes
    // with the second file.
    const int redraws = b.live_csd_redraws;
    const long long a2 = stats_of(fill_a, 2);
    ASSERT_TRUE(live_size(2));
    // active_stats_single follows the newest member, so it must be the last entry of the list.
    EXPECT_EQ(b.active_stats_single->absPath, live_paths().back());
    EXPECT_EQ(b.last_stats_ids, (std::vector<long long>{a1, a2}));
    EXPECT_EQ(b.int_x_range, std::make_pair(50.0, 300.0));
    EXPECT_GT(b.live_csd_redraws, redraws);
    ASSERT_TRUE(ticks(3));
    EXPECT_EQ(b.active_stats_list.size(), 2u) << "nothing new: nothing loaded";
    EXPECT_EQ(b.active_stats_list.front()->filters()->size(), filters) << "filters added once";

    // A new running fill: the set is emptied, the old ids are put aside and
    // the range comes from the next file's mold row again.
    const long long fill_b = db().add_routine("fill");
    // The new fill alone empties the set; no file of its own is needed for that.
    ASSERT_TRUE(live_size(0));
    EXPECT_EQ(b._last_fill_id_and_status.first, fill_b);
    EXPECT_EQ(b.stats_ids_ignore_list, (std::vector<long long>{a1, a2}));
    EXPECT_FALSE(b.int_range_updated_for_new_run);
    EXPECT_FALSE(live_page().combine_live_csd_data_button->isEnabled());
    EXPECT_EQ(b.ax, nullptr);
    const long long b1 = stats_of(fill_b, 3);
    ASSERT_TRUE(live_size(1));
    EXPECT_EQ(b.last_stats_ids, std::vector<long long>{b1});
    // Back to 450 from the hand-set 300: the hand-set range lasted only as long as the first fill.
    EXPECT_EQ(b.int_x_range, std::make_pair(50.0, 450.0));
}

// Files waiting in the queue are put on the exception list when a fill ends while it is being
// followed. A fill that had already ended when the window started must not have that effect.
TEST_F(BackEndLiveTest, TheEndOfTheFollowedFillSkipsWhatWaitsAnEarlierEndSkipsNothing) {
    for (const bool ended_before_start : {true, false}) {
        SCOPED_TRACE(ended_before_start ? "ended before the start" : "ends while followed");
        // Both passes use the same folder and the same name for the waiting file, so what the
        // first pass left must go before the second window starts.
        for (const auto& e : fs::directory_iterator(live))
            fs::remove_all(e.path());
        start(ended_before_start);
        derazid::BackEndController& b = back_end();
        // Paused: the pending file waits in the queue.
        QTest::mouseClick(view().live_nb_frame_processing->action_subframe->pause_button,
                          Qt::LeftButton);
        const std::string waiting =
            attributes_only(live / "20240131_001.h5", h5::Value(true), h5::Value(false));
        // The file must be in the queue before the fill ends, or there would be nothing to skip.
        ASSERT_TRUE(wait_for([&] { return b.files_to_be_processed.size() == 1; }));
        if (ended_before_start) {
            ASSERT_TRUE(wait_for([&] { return b._last_fill_id_and_status.second == true; }));
            // The ended fill has been noticed by now; the extra ticks give a mistaken skip the
            // chance to show.
            ASSERT_TRUE(ticks(3));
            EXPECT_FALSE(b.on_exception_list(waiting));
        } else {
            const long long fill = db().add_routine("fill");
            // The fill has to be seen running first. Completing it earlier could make it look like
            // the other case, a fill that was over when first read.
            ASSERT_TRUE(wait_for([&] { return b._last_fill_id_and_status.first == fill; }));
            db().update_routine_complete(fill);
            ASSERT_TRUE(wait_for([&] { return b.on_exception_list(waiting); }));
            EXPECT_EQ(b._last_fill_id_and_status.second, true);
        }
        // The window goes before the next pass makes another. Objects handed to deleteLater are
        // destroyed only when their DeferredDelete events are delivered, which the next line
        // forces.
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Compares two ways of emptying the set: switching off forgets the loaded ids so that the files
// come back, while Reset sets them aside for good.
TEST_F(BackEndLiveTest, ResetAndTheLiveSwitchRebuildTheSetWithEachFileOnce) {
    start();
    derazid::BackEndController& b = back_end();
    const long long fill = db().add_routine("fill");
    const long long s1 = stats_of(fill, 1);
    const long long s2 = stats_of(fill, 2);
    ASSERT_TRUE(live_size(2));

    // Off: nothing loaded, the set and the loaded list emptied, Reset disabled.
    live_page().show_live_csd_checkbutton->click();
    EXPECT_FALSE(b.real_time_csd_enabled);
    EXPECT_TRUE(b.active_stats_list.empty());
    EXPECT_TRUE(b.last_stats_ids.empty());
    EXPECT_FALSE(live_page().clear_data_button->isEnabled());
    EXPECT_FALSE(b.fig);
    // Written while the switch is off, so it must stay out now and still be found when the set is
    // rebuilt.
    const long long s3 = stats_of(fill, 3);
    ASSERT_TRUE(ticks(3));
    EXPECT_TRUE(b.active_stats_list.empty());
    // On: every file of the routine, once.
    live_page().show_live_csd_checkbutton->click();
    EXPECT_TRUE(live_page().clear_data_button->isEnabled());
    ASSERT_TRUE(live_size(3));
    ASSERT_TRUE(ticks(3));
    // Three paths with three distinct values rule out a file loaded twice; the size alone would
    // not show that one had replaced another.
    const auto paths = live_paths();
    EXPECT_EQ(paths.size(), 3u);
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), 3u);
    EXPECT_EQ(b.last_stats_ids, (std::vector<long long>{s1, s2, s3}));

    // Reset: only what comes afterwards is shown; the range stays.
    const auto range_before = b.int_x_range;
    QTest::mouseClick(live_page().clear_data_button, Qt::LeftButton);
    EXPECT_TRUE(b.active_stats_list.empty());
    EXPECT_FALSE(b.active_stats_single);
    EXPECT_EQ(b.int_x_range, range_before);
    ASSERT_TRUE(b.fig) << "the open window is cleared, not closed";
    const long long s4 = stats_of(fill, 4);
    // One member, not four: s1 to s3 still belong to the running fill but are now ignored.
    ASSERT_TRUE(live_size(1));
    EXPECT_EQ(b.last_stats_ids, std::vector<long long>{s4});
    // Off and on again: the files put aside by Reset never come back.
    live_page().show_live_csd_checkbutton->click();
    live_page().show_live_csd_checkbutton->click();
    // The rebuild goes through the routine's rows again and may take only s4, so the ids set aside
    // by Reset must outlive the switch.
    ASSERT_TRUE(live_size(1));
    ASSERT_TRUE(ticks(3));
    EXPECT_EQ(b.last_stats_ids, std::vector<long long>{s4});
}

// Follows the text in the entries, the validated values behind them and the range in force, which
// need not agree until Set is clicked.
TEST_F(BackEndLiveTest, SetWithOneEntryEmptyIntegratesOverTheShownRange) {
    start();
    derazid::BackEndController& b = back_end();
    const long long fill = db().add_routine("fill");
    stats_of(fill, 1);
    ASSERT_TRUE(live_size(1));
    // Key validation: numbers and empty text only.
    QLineEdit* x1 = range().int_x1_entry;
    x1->selectAll();
    // The letter is refused as it is typed, leaving "80", and the validated value follows the
    // accepted text.
    QTest::keyClicks(x1, "8a0");
    EXPECT_EQ(x1->text().toStdString(), "80");
    EXPECT_EQ(b.int_x1_validation_value, 80.0);
    x1->selectAll();
    QTest::keyClick(x1, Qt::Key_Backspace);
    EXPECT_EQ(x1->text().toStdString(), "");
    // Empty text is accepted but means no value, which is not the same as 0.
    EXPECT_FALSE(b.int_x1_validation_value.has_value());

    QTest::mouseClick(range().apply_int_range_button, Qt::LeftButton);
    // The upper entry still holds the mold's 450, yet one empty entry is enough to leave no range
    // in force.
    EXPECT_FALSE(b.int_x_range.has_value());
    // The entries show the range the plot used: the diameter range it shows.
    const auto [t1, t2] = range_texts();
    EXPECT_FALSE(t1.empty());
    EXPECT_FALSE(t2.empty());
    // The validated values are refilled along with the texts, so a further click on Set would have
    // two numbers to work with. Only their order is checked, since the numbers depend on the plot.
    ASSERT_TRUE(b.int_x1_validation_value && b.int_x2_validation_value);
    EXPECT_LT(*b.int_x1_validation_value, *b.int_x2_validation_value);
}

// Moves the clock from 23:58 to 00:01 the next day with a fill still running. A search limited to
// today's routines would lose the fill here, and with it the set and the skip at its end.
TEST_F(BackEndLiveTest, ARunOverMidnightKeepsItsFillAndSeesItsEnd) {
    now = local_time(2024, 1, 31, 23, 58);
    start();
    derazid::BackEndController& b = back_end();
    // Pausing keeps the file added later in the queue, so that the end of the fill has something
    // to skip.
    QTest::mouseClick(view().live_nb_frame_processing->action_subframe->pause_button,
                      Qt::LeftButton);
    const long long fill = db().add_routine("fill");
    stats_of(fill, 1);
    ASSERT_TRUE(live_size(1));
    now = local_time(2024, 2, 1, 0, 1);
    stats_of(fill, 2);
    ASSERT_TRUE(live_size(2));
    EXPECT_EQ(b._last_fill_id_and_status.first, fill);
    const std::string waiting =
        attributes_only(live / "20240201_001.h5", h5::Value(true), h5::Value(false));
    ASSERT_TRUE(wait_for([&] { return b.files_to_be_processed.size() == 1; }));
    // The fill ends on the day after it began; the waiting file reaching the exception list is the
    // proof that this end was seen.
    db().update_routine_complete(fill);
    ASSERT_TRUE(wait_for([&] { return b.on_exception_list(waiting); }));
    EXPECT_EQ(b.active_stats_list.size(), 2u) << "the set stays after the end";
}

// In the cases below, mode 0 plots against diameter and mode 1 against time. The key goes on the y
// axis, except that pk_width in mode 0 takes the x axis and puts diameter on y.
TEST(LiveScatterAxes, AxesByModeAndKeyAndErfLabels) {
    // `key` and `label` describe the chosen parameter, `mode` and `mesf` the settings, and `want`
    // the attribute and label expected on each axis.
    struct Case {
        std::string key, label;
        int mode;
        bool mesf;
        derazid::LiveScatterAxes want;
    };
    const std::vector<Case> cases = {
        {"pk_width",
         "Transit time (us)",
         0,
         false,
         {"pk_width", "Transit time (us)", "pk_arbdia", "Diameter (nm)"}},
        {"pk_sym", "Symmetry ", 0, false, {"pk_arbdia", "Diameter (nm)", "pk_sym", "Symmetry "}},
        {"pk_sym", "Symmetry ", 1, false, {"time", "Time (s)", "pk_sym", "Symmetry "}},
        {"pk_width",
         "Transit time (us)",
         1,
         false,
         {"time", "Time (s)", "pk_width", "Transit time (us)"}},
        {"flx_size",
         "FLx Brightness (V)",
         0,
         true,
         {"pk_arbdia", "Diameter (nm)", "flx_size", "FLx Brightness (ERF)"}},
        {"pk_sn", "VUZU S/N ", 1, true, {"time", "Time (s)", "pk_sn", "VUZU S/N "}},
    };
    for (const Case& c : cases) {
        // Names the key and mode in a failure message, since every case runs through the same four
        // checks. With mesf set, "FLx Brightness (V)" becomes "FLx Brightness (ERF)", while "VUZU
        // S/N " has no volt unit and stays as it is.
        SCOPED_TRACE(c.key + " mode " + std::to_string(c.mode));
        const auto a = derazid::live_scatter_axes(c.key, c.label, c.mode, c.mesf);
        EXPECT_EQ(a.x_attr, c.want.x_attr);
        EXPECT_EQ(a.x_label, c.want.x_label);
        EXPECT_EQ(a.y_attr, c.want.y_attr);
        EXPECT_EQ(a.y_label, c.want.y_label);
    }
}

TEST_F(BackEndLiveTest, TheScatterFollowsTheParameterList) {
    start();
    derazid::BackEndController& b = back_end();
    const long long fill = db().add_routine("fill");
    stats_of(fill, 1);
    ASSERT_TRUE(live_size(1));
    QComboBox* box = live_page().live_parameter_select_dropdown_box;
    // Setting the index from code does not make a combo box emit textActivated, which Qt keeps for
    // choices by the user, so the signal is sent by hand after the index is in place.
    const auto choose = [&](const QString& name) {
        box->setCurrentIndex(box->findText(name));
        Q_EMIT box->textActivated(name);
    };
    choose("Flx vs. Fly");
    ASSERT_TRUE(b.fig_live_par);
    EXPECT_EQ(b.fig_live_par->title(), "Live Scatter: Colocalization");
    // The choice also sets the log x box: on for colocalization, and off again for transit time
    // below.
    EXPECT_TRUE(live_page().log_x_check->isChecked());
    choose("Transit time");
    ASSERT_TRUE(b.fig_live_par);
    EXPECT_EQ(b.fig_live_par->title(), "Live Scatter: Transit time");
    EXPECT_FALSE(live_page().log_x_check->isChecked());
    EXPECT_EQ(vantorel::gui::FigureWindow::find("Live Scatter: Colocalization"), nullptr)
        << "the old window closed";
    // Off: the window closes and is forgotten.
    live_page().show_live_parameter_checkbutton->click();
    EXPECT_FALSE(b.fig_live_par);
    EXPECT_TRUE(b.ax_live_par.empty());
}

// A row whose file is gone must cost one message and one ignored id, without holding up the files
// that follow it.
TEST_F(BackEndLiveTest, AStatisticsFileThatDoesNotLoadIsPutAside) {
    start();
    derazid::BackEndController& b = back_end();
    const long long fill = db().add_routine("fill");
    const long long gone = stats_of(fill, 1);
    const std::string path = db().get_stats_name_from_id(gone);
    // Only the file is removed. Its row stays, so the live run still finds the id and fails when
    // it loads it.
    fs::remove(path);
    // Capturing starts before the wait below, because the message is written while that wait runs.
    vantorel::console::Capture console;
    const long long good = stats_of(fill, 2);
    ASSERT_TRUE(live_size(1));
    EXPECT_TRUE(console.contains("AA Error: Could not load the statistics file of id " +
                                 std::to_string(gone) + ": "))
        << console.text();
    EXPECT_EQ(b.stats_ids_ignore_list, std::vector<long long>{gone});
    EXPECT_EQ(b.last_stats_ids, std::vector<long long>{good});
    // Not tried again; the next file joins.
    const long long next = stats_of(fill, 3);
    ASSERT_TRUE(live_size(2));
    EXPECT_EQ(b.last_stats_ids, (std::vector<long long>{good, next}));
    // Still one entry after another file has joined: the failed id was neither added again nor
    // dropped.
    EXPECT_EQ(b.stats_ids_ignore_list, std::vector<long long>{gone});
}

// Takes the live set through the combine dialog to a saved file, its PDF and its database row, and
// checks that the set itself is left alone.
TEST_F(BackEndLiveTest, CombineSavesTheLiveSetIntoTheAcquisitionsCurrentFolder) {
    start(false, /*with_pipe=*/true);
    // Messages are read in order, so the greeting is taken off first or it would be mistaken for a
    // reply further down.
    ASSERT_EQ(next_message(), vantorel::PipeEnd::Message("Pipe is set up."));
    derazid::BackEndController& b = back_end();
    const long long fill = db().add_routine("fill");
    stats_of(fill, 1, 60);
    stats_of(fill, 2, 60);
    ASSERT_TRUE(live_size(2));
    ASSERT_TRUE(wait_for([&] { return live_page().combine_live_csd_data_button->isEnabled(); }));
    // A copy of the member pointers, compared at the end to show that combining neither replaced
    // nor reordered them.
    const std::vector<vantorel::DataPtr> members(b.active_stats_list.begin(),
                                                 b.active_stats_list.end());
    // The acquisition program has moved on to another folder since the back
    // end started: the combined file goes there.
    const fs::path saved = root_.path() / "saved";
    fs::create_directories(saved);
    // The log is loaded, changed in one entry and saved whole, so its other entries survive. It
    // must be written before the click, which is when the dialog's folder is expected to be read.
    auto tarn = vantorel::util_file_io::load_log_dict(vantorel::RefFiles::AcqFiles().at("TarnLog"));
    tarn["currentPath"] = saved.string();
    vantorel::util_file_io::save_log_dict_to_file(tarn,
                                                  vantorel::RefFiles::AcqFiles().at("TarnLog"));

    QTest::mouseClick(live_page().combine_live_csd_data_button, Qt::LeftButton);
    QDialog* dialog = window->combine_stats_popup();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Combine Data and Generate Run Report");
    EXPECT_EQ(window->file_save_path(), saved.string());
    EXPECT_EQ(window->combine_stats_frame()->path_label->text().toStdString(), saved.string());
    EXPECT_EQ(window->combine_stats_frame()->file_prefix_str_var(),
              derazid::combine_default_prefix(members.front().get()));

    // The pipe's request while the dialog is open only raises it.
    acquire.send_pair("combine_stats", nullptr);
    EXPECT_EQ(next_message(), vantorel::PipeEnd::Message("AA: Received combine_stats"));
    EXPECT_EQ(next_message(), vantorel::PipeEnd::Message("AA: combining 2 acquisitions"));
    // The same pointer as before shows that no second dialog was made, although the request was
    // answered with the count of two acquisitions.
    EXPECT_EQ(window->combine_stats_popup(), dialog);

    QLineEdit* prefix = window->combine_stats_frame()->prefix_entry;
    prefix->selectAll();
    QTest::keyClicks(prefix, "live");
    vantorel::console::Capture console;
    QTest::mouseClick(window->combine_stats_frame()->save_button, Qt::LeftButton);
    // The date comes from the database's clock, not the system's. With `now` on 31 January 2024
    // the name would be live_20240131_cc00.h5.
    const auto d = derazid::local_day(db().now());
    const std::string name = fmt::format("live_{:04d}{:02d}{:02d}_cc00.h5", d[0], d[1], d[2]);
    ASSERT_TRUE(fs::exists(saved / name)) << console.text();
    // The PDF shares the file's name; cutting three characters removes ".h5".
    EXPECT_TRUE(fs::exists(saved / (name.substr(0, name.size() - 3) + ".pdf"))) << console.text();
    ASSERT_FALSE(prompts.asked().empty());
    EXPECT_EQ(prompts.asked().back().title, "Combined file generated successfully!");
    SQLite::Statement rows(db().session(), "SELECT combined_file_name FROM combined_files");
    ASSERT_TRUE(rows.executeStep());
    EXPECT_EQ(rows.getColumn(0).getString(), (saved / name).string());
    // The live set and the window's (empty) loaded list stay as they were.
    EXPECT_EQ(
        std::vector<vantorel::DataPtr>(b.active_stats_list.begin(), b.active_stats_list.end()),
        members);
    EXPECT_TRUE(window->loaded_data_list().empty());
    // The combined file also lies on disk by now, so the pollers get time to show that they do not
    // take it into the live set.
    ASSERT_TRUE(ticks(2));
    EXPECT_EQ(b.active_stats_list.size(), 2u);
}

// A read that fails must not be taken for an answer of "no routine" or "no files", which would
// empty the set or set its ids aside.
TEST_F(BackEndLiveTest, AFailedDatabaseReadLeavesTheFollowedRunAsItWas) {
    start();
    derazid::BackEndController& b = back_end();
    const long long fill = db().add_routine("fill");
    const long long s1 = stats_of(fill, 1);
    const long long s2 = stats_of(fill, 2);
    ASSERT_TRUE(live_size(2));
    // Renaming a table makes queries on it fail without losing its rows, and renaming it back
    // restores them. Only one table can be away at a time, since both would take the same name.
    const auto away = [&](const char* table, bool gone) {
        db().session().exec(fmt::format("ALTER TABLE {} RENAME TO {}", gone ? table : "away",
                                        gone ? "away" : table));
    };
    const std::string failure = "AA Error: The live run could not be read from the database: ";
    // Counts how often the message occurs, not just whether it does, so that a message repeated on
    // each failing tick would be noticed.
    const auto lines = [&](const vantorel::console::Capture& c) {
        const std::string text = c.text();
        std::size_t n = 0;
        for (auto at = text.find(failure); at != std::string::npos; at = text.find(failure, at + 1))
            ++n;
        return n;
    };

    // The routine table does not answer: the routine is still followed, and
    // when it answers again the set is not taken for a new one.
    {
        vantorel::console::Capture console;
        away("routines", true);
        ASSERT_TRUE(ticks(4));
        EXPECT_EQ(lines(console), 1u) << "one line for the whole streak";
        EXPECT_EQ(b._last_fill_id_and_status.first, fill);
        away("routines", false);
        ASSERT_TRUE(ticks(3));
    }
    // Two members with the same ids and nothing ignored: the fill was recognised as the one
    // already followed, not as a new one.
    EXPECT_EQ(b.active_stats_list.size(), 2u);
    EXPECT_EQ(b.last_stats_ids, (std::vector<long long>{s1, s2}));
    EXPECT_TRUE(b.stats_ids_ignore_list.empty());

    // The statistics rows do not answer: nothing changes, nothing is put
    // aside, and the next file joins once they answer again.
    {
        vantorel::console::Capture console;
        away("stats_files", true);
        ASSERT_TRUE(ticks(4));
        // A second streak, after reads that worked, is reported once again.
        EXPECT_EQ(lines(console), 1u);
        away("stats_files", false);
    }
    // Written only after the table has its name back, because the insert itself needs stats_files.
    const long long s3 = stats_of(fill, 3);
    ASSERT_TRUE(live_size(3));
    EXPECT_EQ(b.last_stats_ids, (std::vector<long long>{s1, s2, s3}));
    EXPECT_TRUE(b.stats_ids_ignore_list.empty());
}

// Polls must go on at their usual pace while another connection holds the write lock, and rows
// must appear only once they are committed.
TEST_F(BackEndLiveTest, AWriterHoldingTheLockDoesNotStallThePolls) {
    start();
    derazid::BackEndController& b = back_end();
    const long long fill = db().add_routine("fill");
    stats_of(fill, 1);
    ASSERT_TRUE(live_size(1));

    // Another program's connection saves an acquisition and its statistics
    // row in one write transaction and holds it open.
    auto writer = vantorel::models::open_database(db().db_path());
    // IMMEDIATE takes the write lock at once instead of at the first insert, so it is held from
    // here to the commit.
    auto held =
        std::make_unique<SQLite::Transaction>(*writer, SQLite::TransactionBehavior::IMMEDIATE);
    // Goes through the writer's connection, so both rows stay inside its open transaction.
    stats_of(fill, 2, 40, writer.get());
    QElapsedTimer clock;
    clock.start();
    const int db_from = b.db_ticks, set_from = b.active_stats_ticks;
    qint64 last_tick = 0, longest_gap = 0;
    int seen = b.db_ticks;
    // Waiting in steps of 5 ms keeps the event loop running, so the pollers can tick, and times
    // each new tick to within a few milliseconds if nothing blocks.
    while (clock.elapsed() < 1000) {
        QTest::qWait(5);
        if (b.db_ticks != seen) {
            seen = b.db_ticks;
            // The first gap counts from the start of the clock. Ticks at 200, 450 and 700 ms would
            // give gaps of 200, 250 and 250, so 250 is kept; a poll blocked by the lock would show
            // up as one long gap.
            longest_gap = std::max(longest_gap, clock.elapsed() - last_tick);
            last_tick = clock.elapsed();
        }
    }
    EXPECT_GE(b.db_ticks - db_from, 3);
    EXPECT_GE(b.active_stats_ticks - set_from, 3);
    EXPECT_LT(longest_gap, 600) << "a tick waited for the writer";
    EXPECT_EQ(b.active_stats_list.size(), 1u) << "nothing of an open transaction is seen";
    // The commit comes before the object is dropped, because a transaction destroyed without one
    // is rolled back and the second file would never appear.
    held->commit();
    held.reset();
    ASSERT_TRUE(live_size(2));
}
