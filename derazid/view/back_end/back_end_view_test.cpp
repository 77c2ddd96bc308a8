// The live back end's window, offscreen: its pages by hardware version and
// fluorescence mode, the scatter parameter's effect on the Live View page,
// placement, and the statistics hooks.
#include "derazid/view/back_end/back_end_view.h"

#include "derazid/view/threshold_options_canvas.h"
#include "tests/support/gui/back_end_window.h"
#include "vantorel/view/channel_select_frame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <thread>

using vantorel::PipeEnd;
using vantorel::testing::BackEndWindowTest;
using vantorel::testing::wait_for;

namespace {

// Reads the tabs and the parameter box back as plain lists of texts, so a test can compare content
// and order in a single expectation.
class BackEndViewTest : public BackEndWindowTest {
  protected:
    // Hidden tabs still count in the notebook, so each one is asked whether it is visible. The
    // result keeps the tab order.
    std::vector<std::string> shown_tabs() {
        std::vector<std::string> out;
        QTabWidget* nb = view().notebook;
        for (int i = 0; i < nb->count(); ++i)
            if (nb->isTabVisible(i)) out.push_back(nb->tabText(i).toStdString());
        return out;
    }
    std::vector<std::string> parameter_names() {
        std::vector<std::string> out;
        QComboBox* box = view().live_nb_frame_view->live_parameter_select_dropdown_box;
        for (int i = 0; i < box->count(); ++i)
            out.push_back(box->itemText(i).toStdString());
        return out;
    }
};

// Comparing with these lists also checks that R&D stays hidden, since neither of them names it.
const std::vector<std::string> kThreePages{"Live View", "Quantification", "Data Processing"};
const std::vector<std::string> kFivePages{"Live View", "Quantification", "Thresholds",
                                          "Data Processing", "Compensation"};

}  // namespace

// Starts outside fluorescence mode and then switches it on and off through the pipe, checking
// after each switch that the tabs, the parameter box and the channel checks follow.
TEST_F(BackEndViewTest, HardwareVersionThreeShowsThreePagesUntilFluorescenceModeComes) {
    derazid::DataViewWindow& w = make(3, 3, /*with_pipe=*/true);
    derazid::BackEndView& v = view();
    derazid::AAEngineNBFrameLiveView& live = *v.live_nb_frame_view;
    EXPECT_EQ(w.root()->windowTitle().toStdString(),
              "Auto-analysis Engine - " + w.software_version());
    EXPECT_FALSE(v.fluor_mode);
    EXPECT_EQ(shown_tabs(), kThreePages);
    EXPECT_FALSE(live.live_global_options_frame->mesf_units_checkbutton->isVisibleTo(w.root()));
    EXPECT_FALSE(live.channel_select_frame->isVisibleTo(w.root()));
    EXPECT_FALSE(live.show_live_parameter_bool());
    EXPECT_FALSE(live.show_fl1_check_var() || live.show_fl2_check_var() ||
                 live.show_fl3_check_var());
    EXPECT_EQ(live.selected_live_parameter(), "Transit time");
    EXPECT_EQ(parameter_names(),
              (std::vector<std::string>{"Transit time", "Symmetry", "VUZU S/N"}));

    // Messages are read in the order they arrive, so the set-up notice has to be taken before the
    // replies to the mode changes.
    EXPECT_EQ(next_message(), PipeEnd::Message("Pipe is set up."));
    acquire.send_pair("set_fluor_mode", 1);
    EXPECT_EQ(next_message(), PipeEnd::Message("AA: Received set_fluor_mode = 1"));
    // The reply is not taken as proof that the view has changed; the test waits for the flag
    // itself before it looks at the tabs.
    ASSERT_TRUE(wait_for([&] { return v.fluor_mode; }));
    EXPECT_EQ(shown_tabs(), kFivePages) << "Thresholds and Compensation in their places";
    EXPECT_TRUE(live.show_live_parameter_bool());
    EXPECT_TRUE(live.show_fl1_check_var() && live.show_fl2_check_var() &&
                live.show_fl3_check_var());
    EXPECT_EQ(live.selected_live_parameter(), "FLx Brightness");
    // Only the count is checked here: five names against the three outside fluorescence mode. The
    // names themselves are looked up one by one in the scatter parameter test.
    EXPECT_EQ(parameter_names().size(), 5u);

    // Switching back has to undo the change completely, including the selection, which returns
    // from "FLx Brightness" to "Transit time".
    acquire.send_pair("set_fluor_mode", 0);
    EXPECT_EQ(next_message(), PipeEnd::Message("AA: Received set_fluor_mode = 0"));
    ASSERT_TRUE(wait_for([&] { return !v.fluor_mode; }));
    EXPECT_EQ(shown_tabs(), kThreePages);
    EXPECT_FALSE(live.show_live_parameter_bool());
    EXPECT_EQ(live.selected_live_parameter(), "Transit time");
}

TEST_F(BackEndViewTest, HardwareVersionTenStartsInFluorescenceModeWithItsOptions) {
    derazid::DataViewWindow& w = make(10, 2);
    derazid::AAEngineNBFrameLiveView& live = *view().live_nb_frame_view;
    EXPECT_TRUE(view().fluor_mode);
    EXPECT_EQ(shown_tabs(), kFivePages);
    QCheckBox* erf = live.live_global_options_frame->mesf_units_checkbutton;
    EXPECT_TRUE(erf->isVisibleTo(w.root()));
    EXPECT_TRUE(live.show_live_parameter_bool());
    // Two channels: the first two checks, placed beside the history options.
    EXPECT_TRUE(live.channel_select_frame->isVisibleTo(w.root()));
    EXPECT_TRUE(live.channel_select_frame->show_fl2_check->isVisibleTo(w.root()));
    EXPECT_FALSE(live.channel_select_frame->show_fl3_check->isVisibleTo(w.root()));
    EXPECT_TRUE(live.show_fl1_check_var());
    EXPECT_TRUE(live.show_fl2_check_var());
    EXPECT_FALSE(live.show_fl3_check_var());
    // "ERF Units" is the window's flag.
    erf->click();
    EXPECT_TRUE(w.mesf_units_var);
    erf->click();
    EXPECT_FALSE(w.mesf_units_var);
    // The range entries start at 250 and 1000 nm; written numbers read as
    // Python writes them.
    derazid::IntegrationCanvas& range = *view().live_nb_frame_measurements->integration_canvas;
    EXPECT_EQ(range.int_x1_entry->text().toStdString(), "250");
    EXPECT_EQ(range.int_x2_entry->text().toStdString(), "1000");
    // Floating-point arguments select the double overload, which is why 50.0 keeps its decimal
    // while the starting text "250" has none.
    view().update_int_range_for_new_run(50.0, 300.5);
    EXPECT_EQ(range.int_x1_entry->text().toStdString(), "50.0");
    EXPECT_EQ(range.int_x2_entry->text().toStdString(), "300.5");
}

// Checks which controls the page offers, then moves between automatic (mode 0) and custom (mode 2)
// thresholds and watches the window's mode variable and the entries' enabled state.
TEST_F(BackEndViewTest, ThresholdsPageTakesTheWindowsModeInItsBackEndForm) {
    derazid::DataViewWindow& w = make(10);
    QWidget* page = view().live_nb_frame_thresholding;
    derazid::ThresholdOptionsCanvas& c =
        *view().live_nb_frame_thresholding->threshold_options_canvas;
    derazid::ThresholdEntryCanvas& entries = *c.threshold_entry_canvas;
    // isVisibleTo asks whether a control would show if the page did, so the check holds although
    // Thresholds is not the selected tab.
    EXPECT_TRUE(c.threshold_mode_radio_auto->isVisibleTo(page));
    EXPECT_TRUE(c.threshold_mode_radio_custom->isVisibleTo(page));
    EXPECT_FALSE(c.threshold_mode_radio_data_values->isVisibleTo(page));
    EXPECT_FALSE(c.apply_to_canvas->isVisibleTo(page));
    EXPECT_TRUE(entries.set_fl_thresholds_button->isVisibleTo(page));
    EXPECT_TRUE(c.threshold_mode_radio_auto->isChecked());
    EXPECT_FALSE(entries.fl1_thresh_min_entry->isEnabled()) << "mode 0 at start";
    EXPECT_TRUE(entries.fl1_thresh_min_entry->text().isEmpty()) << "no live data yet";

    // A click sends the same signals as a user's, so this covers the path from the radio button to
    // the window's mode variable as well as the entries.
    c.threshold_mode_radio_custom->click();
    EXPECT_EQ(w.threshold_mode_var, 2);
    EXPECT_TRUE(entries.fl1_thresh_min_entry->isEnabled());
    EXPECT_TRUE(entries.set_fl_thresholds_button->isEnabled());
    c.threshold_mode_radio_auto->click();
    EXPECT_EQ(w.threshold_mode_var, 0);
    EXPECT_FALSE(entries.fl3_thresh_min_entry->isEnabled());
}

// Chooses each scatter parameter in turn and checks what the choice does to the log checks, the
// plot mode and whether the mode buttons are enabled.
TEST_F(BackEndViewTest, TheScatterParameterSetsTheLogChecksAndPlotModes) {
    make(10);
    derazid::AAEngineNBFrameLiveView& live = *view().live_nb_frame_view;
    QComboBox* box = live.live_parameter_select_dropdown_box;
    struct Row {
        const char* name;
        bool log_x, log_y, modes_enabled;
        int mode_after;  // from time series
    };
    // In this order: "Symmetry" after "Flx vs. Fly" enables the modes again.
    const Row rows[] = {
        {"Flx vs. Fly", true, true, false, 0},    {"Symmetry", false, true, true, 1},
        {"FLx Brightness", false, true, true, 1}, {"Transit time", false, false, true, 1},
        {"VUZU S/N", false, false, true, 1},
    };
    // The rows share one window, so each starts from the state the previous one left. That is what
    // lets "Symmetry" show that the buttons "Flx vs. Fly" disabled come back.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Every row begins in mode 1 with both log checks opposite to the expected values, so a
        // choice that did nothing would fail. "Flx vs. Fly" must then force mode 0, while the
        // others keep 1.
        live.set_live_parameter_plot_mode_var(1);
        live.log_x_check->setChecked(!r.log_x);
        live.log_y_check->setChecked(!r.log_y);
        const int i = box->findText(r.name);
        // findText gives -1 for an unknown name, and the row must stop there, since index -1 would
        // clear the selection.
        ASSERT_GE(i, 0);
        box->setCurrentIndex(i);
        // Qt emits textActivated only for a user's choice, not for setCurrentIndex, so the test
        // sends it by hand.
        Q_EMIT box->textActivated(box->itemText(i));
        EXPECT_EQ(live.log_x_check_var(), r.log_x);
        EXPECT_EQ(live.log_y_check_var(), r.log_y);
        EXPECT_EQ(live.live_parameter_plot_mode_overlay_radio->isEnabled(), r.modes_enabled);
        EXPECT_EQ(live.live_parameter_plot_mode_timeseries_radio->isEnabled(), r.modes_enabled);
        EXPECT_EQ(live.live_parameter_plot_mode_var(), r.mode_after);
    }
}

TEST_F(BackEndViewTest, PlacedAtTheCornerUnlessTheWindowWouldPassTheScreensBottom) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const int bottom = screen->geometry().height();
    struct Case {
        std::pair<int, int> corner, placed;
    };
    // The first corner leaves 40 pixels above the screen's bottom, too few for the window, so both
    // coordinates fall back to the default. The second corner leaves room and is kept.
    for (const Case& c : {Case{{30, bottom - 40}, {650, 10}}, Case{{30, 40}, {30, 40}}}) {
        SCOPED_TRACE(c.corner.second);
        derazid::DataViewWindow& w = make(10, 3, false, c.corner);
        EXPECT_EQ(w.root()->pos(), QPoint(c.placed.first, c.placed.second));
        // Placing the window again with the same corner must give the same position, and the
        // returned size must match the root's real one.
        const auto [x, y, width, height] = view().set_ui_size_and_position(c.corner);
        EXPECT_EQ(std::make_pair(x, y), c.placed);
        EXPECT_GT(width, 0);
        EXPECT_GT(height, 0);
        EXPECT_EQ(w.root()->size(), QSize(width, height));
        // The window is destroyed before the next case builds its own.
        window.reset();
    }
}

// Follows a statistics run as the view sees it: bars part-way, finished, interrupted, saving,
// saved, and finally texts posted from another thread.
TEST_F(BackEndViewTest, StatisticsHooksDriveTheStatusLineAndBothBars) {
    make(10);
    derazid::BackEndView& v = view();
    derazid::AAEngineStatusFrame& status = *v.live_nb_frame_processing->report_subframe;
    QProgressBar* master = v.master_progress_bar.bar();
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(v.stats_progress_bar.bar(), status.stats_progress_bar);
    EXPECT_EQ(status.stats_processing_label->text().toStdString(), "0 files");
    EXPECT_EQ(status.stats_message_label->text().toStdString(), "Ready.");

    // Both bars are driven through their common base class with a fraction, and 0.25 must appear
    // as a quarter of the integer scale.
    for (derazid::ProgressBar* bar : {static_cast<derazid::ProgressBar*>(&v.stats_progress_bar),
                                      static_cast<derazid::ProgressBar*>(&v.master_progress_bar)})
        bar->set_value(0.25);
    EXPECT_EQ(status.stats_progress_bar->value(), derazid::kProgressBarScale / 4);
    EXPECT_EQ(master->value(), derazid::kProgressBarScale / 4);
    v.end_stats_processing(std::nullopt);
    EXPECT_EQ(v.stats_message(), "Finished processing stats file.");
    EXPECT_EQ(status.stats_progress_bar->value(), 0);
    EXPECT_EQ(master->value(), 0);
    // A message that is given replaces the default text.
    v.end_stats_processing(std::string("Stats generation interrupted"));
    EXPECT_EQ(v.stats_message(), "Stats generation interrupted");

    auto record = std::make_shared<vantorel::VantorelData>();
    record->set(vantorel::keys::filename, std::string("20240131_0001_0001_ss00.h5"));
    v.update_during_stats_saving(record);
    // The name has 26 characters and the last 16 are kept, so "20240131_0" is cut from the front.
    EXPECT_EQ(v.stats_message(), "Saving 001_0001_ss00.h5");
    v.end_stats_saving();
    EXPECT_EQ(v.stats_message(), "Finished saving stats file.");

    // From another thread: shown once the task queue runs.
    std::thread([&] {
        // These go through the task queue and touch no widget, which is what allows the call from
        // a worker thread.
        v.update_stats_message_label("from a worker");
        v.update_stats_processing_label("7 files");
    }).join();
    // The worker has finished, so both texts are already queued, yet the label keeps the old one
    // until drain runs the tasks on this thread.
    EXPECT_EQ(v.stats_message(), "Finished saving stats file.");
    window->task_queue().drain();
    EXPECT_EQ(v.stats_message(), "from a worker");
    EXPECT_EQ(v.stats_processing(), "7 files");
}

TEST(BackEndLastChars, CountsCharactersNotBytes) {
    // This name has 15 characters, fewer than the default 16, so it comes back whole.
    EXPECT_EQ(derazid::last_chars("20240131_005.h5"), "20240131_005.h5");
    EXPECT_EQ(derazid::last_chars("abcdefghijklmnopqrstuvwxyz"), "klmnopqrstuvwxyz");
    // "é" and 15 letters: 16 characters in 17 bytes.
    const std::string sixteen = "\xc3\xa9" + std::string("bcdefghijklmnop");
    // The last 16 bytes would begin at the second byte of "é" and give broken UTF-8. Counting
    // characters keeps all 17 bytes here and drops only the "x" below.
    EXPECT_EQ(derazid::last_chars(sixteen), sixteen);
    EXPECT_EQ(derazid::last_chars("x" + sixteen), sixteen);
}

// Guards the rule that a text already shown is not posted again: with nothing going on, the task
// queue must stay empty from tick to tick.
TEST_F(BackEndViewTest, AnIdleBackEndPostsNothing) {
    make(10);
    derazid::BackEndController& b = back_end();
    const int from = b.directory_ticks;
    // Two ticks pass first, so that whatever start-up posts is not counted.
    ASSERT_TRUE(wait_for([&] { return b.directory_ticks >= from + 2; }));
    // Its lines stay as they are, so nothing waits on the queue at any tick.
    bool ever_posted = false;
    // Samples the queue about every 5 ms over six more ticks. The wait runs the event loop, so the
    // window goes on working between samples.
    while (b.directory_ticks < from + 8) {
        ever_posted = ever_posted || !window->task_queue().empty();
        QTest::qWait(5);
    }
    EXPECT_FALSE(ever_posted);
    EXPECT_EQ(view().stats_message(), "Ready.");
    EXPECT_EQ(view().stats_processing(), "0 files");
}
