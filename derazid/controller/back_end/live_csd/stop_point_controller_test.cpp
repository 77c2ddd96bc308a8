// The stop point on the live back end's Quantification page, offscreen: key
// strokes into its entries, the comparison, and the STOP command on the pipe
// with its box opened only after the redraw that reached the target.
#include "derazid/controller/back_end/live_csd/stop_point_controller.h"

#include "derazid/view/back_end/live_csd/stop_point_canvas.h"
#include "tests/support/gui/back_end_window.h"
#include "tests/support/measurement_files.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <cmath>

using derazid::StopPointController;
using vantorel::testing::BackEndWindowTest;
using vantorel::testing::wait_for;

namespace {

// Drives the controller through real clicks and key strokes on its canvas, so that the validators
// and the button handlers take part in the tests.
class StopPointTest : public BackEndWindowTest {
  protected:
    StopPointController& sp() { return *back_end().stop_point(); }
    derazid::StopPointCanvas& canvas() { return sp().stop_point_canvas; }
    std::string percent_text() { return canvas().percent_error_entry->text().toStdString(); }
    std::string count_text() { return canvas().number_of_particles_entry->text().toStdString(); }
    void switch_on(int mode) {
        // A second click would switch the stop point off again. The switch has to come before the
        // mode, since the radio buttons are disabled while it is off.
        if (!canvas().set_acquisition_stop_point_check->isChecked())
            QTest::mouseClick(canvas().set_acquisition_stop_point_check, Qt::LeftButton);
        QTest::mouseClick(
            mode == 0 ? canvas().percent_error_radio : canvas().number_of_particles_radio,
            Qt::LeftButton);
    }
    static void empty(QLineEdit* e) {
        e->setFocus();
        // Selecting everything makes the Backspace one edit to an empty text, which validation
        // accepts without moving a target; deleting digit by digit would set a target at each
        // step.
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Backspace);
    }
    std::size_t boxes() { return prompts.count(StopPointController::kStoppedTitle); }
    // Every message on the pipe until none comes for a while.
    std::vector<std::string> drain(int ms = 300) {
        // The wait applies to each message anew, so an empty result means one full period of
        // silence. Messages that are not strings are dropped.
        std::vector<std::string> out;
        while (auto m = next_message(ms))
            if (m->is_string()) out.push_back(m->get<std::string>());
        return out;
    }
};

}  // namespace

TEST_F(StopPointTest, StartsOffWithTheDefaultTargetsAndCoupledEntries) {
    make();
    EXPECT_FALSE(sp().set_acquisition_stop_point_bool());
    EXPECT_EQ(sp().acquisition_stop_point_method(), 0);
    EXPECT_EQ(sp().current_percent_error_threshold(), 0.1);
    // 1 / (0.1 * 0.1) is a hair below 100 in doubles, which is why the count entry below reads
    // "99".
    EXPECT_LT(sp().current_number_of_particles_threshold(), 100.0);
    EXPECT_EQ(percent_text(), "10.0");
    EXPECT_EQ(count_text(), "99");
    EXPECT_TRUE(canvas().percent_error_entry->isReadOnly());
    EXPECT_TRUE(canvas().number_of_particles_entry->isReadOnly());
    EXPECT_FALSE(canvas().percent_error_radio->isEnabled());
    EXPECT_FALSE(canvas().number_of_particles_radio->isEnabled());

    switch_on(1);
    EXPECT_TRUE(canvas().percent_error_entry->isReadOnly());
    EXPECT_FALSE(canvas().number_of_particles_entry->isReadOnly());
    switch_on(0);
    EXPECT_FALSE(canvas().percent_error_entry->isReadOnly());
    EXPECT_TRUE(canvas().number_of_particles_entry->isReadOnly());
    // Off keeps thresholds and mode.
    QTest::mouseClick(canvas().set_acquisition_stop_point_check, Qt::LeftButton);
    EXPECT_EQ(sp().acquisition_stop_point_method(), 0);
    EXPECT_TRUE(canvas().percent_error_entry->isReadOnly());
}

TEST_F(StopPointTest, KeyStrokesSetTheCoupledTargetsOrAreRefused) {
    make();
    struct Step {
        // The key to type, then the texts of both entries and the stored error target expected
        // after it.
        std::string key, percent, count;
        double p;
    };
    struct Case {
        const char* what;
        int mode;
        std::vector<Step> steps;
    };
    // n0 uses the same expression as the controller, so it can be compared for exact equality
    // further down.
    const double p0 = 0.1, n0 = 1.0 / (0.1 * 0.1);
    const std::vector<Case> cases = {
        {"5 percent", 0, {{"5", "5", "399", 0.05}}},
        {"150 refused at its last key",
         0,
         {{"1", "1", "10000", 0.01}, {"5", "15", "44", 0.15}, {"0", "15", "44", 0.15}}},
        {"zeros and a point change nothing",
         0,
         {{"0", "0", "99", p0}, {".", "0.", "99", p0}, {"5", "0.5", "40000", 0.005}}},
        {"a lone point", 0, {{".", ".", "99", p0}}},
        {"count 100",
         1,
         {{"1", "100.0", "1", 1.0},
          {"0", "31.6", "10", 1.0 / std::sqrt(10.0)},
          {"0", "10.0", "100", 0.1}}},
        {"count 0 refused", 1, {{"0", "10.0", "", p0}}},
        {"letters refused", 1, {{"x", "10.0", "", p0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // From the defaults each time.
        ASSERT_TRUE(sp().set_current_percent_error_threshold(p0));
        // The setter refreshes only the count entry, so the percent text of the previous case has
        // to be replaced by hand.
        canvas().percent_error_entry->setText("10.0");
        switch_on(c.mode);
        QLineEdit* entry =
            c.mode == 0 ? canvas().percent_error_entry : canvas().number_of_particles_entry;
        empty(entry);
        EXPECT_EQ(entry->text().toStdString(), "");
        // Keys add up within a case: "1", "5", "0" propose 1, 15 and 150, and the last is refused,
        // leaving "15" with its count of 1 / 0.0225 = 44.4, shown as "44".
        for (const Step& s : c.steps) {
            SCOPED_TRACE("key " + s.key);
            QTest::keyClicks(entry, QString::fromStdString(s.key));
            EXPECT_EQ(percent_text(), s.percent);
            EXPECT_EQ(count_text(), s.count);
            EXPECT_DOUBLE_EQ(sp().current_percent_error_threshold(), s.p);
        }
        // An empty last count means that the key was refused, so N must still be the default.
        if (c.mode == 1 && c.steps.back().count.empty()) {
            EXPECT_EQ(sp().current_number_of_particles_threshold(), n0);
        }
    }
    // A target whose count cannot be formed is refused.
    EXPECT_FALSE(sp().set_current_percent_error_threshold(0.0));
    // 1e-6 would need a count of 1e12, above kMaxCount; 1e-4 needs 1e8 and is accepted.
    EXPECT_FALSE(sp().set_current_percent_error_threshold(1e-6));
    EXPECT_TRUE(sp().set_current_percent_error_threshold(1e-4));
    EXPECT_FALSE(sp().set_current_number_of_particles_threshold(-3));
    // The refused -3 has left the last accepted target in place.
    EXPECT_DOUBLE_EQ(sp().current_percent_error_threshold(), 1e-4);
}

TEST_F(StopPointTest, TheComparisonStopsAtTheTargetOfEachMode) {
    make(10, 3, true);
    // Taken off the pipe first, so that the drains below see stop commands only.
    ASSERT_TRUE(next_message().has_value());  // "Pipe is set up."
    const auto error_of = [](long long n) {
        // The lower error is made 10 % smaller so that the choice of side shows: for n = 100 the
        // pair is 0.09 and 0.1, and a comparison with the lower one would stop too early.
        const double e = 1.0 / std::sqrt(static_cast<double>(n));
        return vantorel::vt_hist::ErrPair{e * 0.9, e};
    };
    // Off: nothing at all.
    sp().compare_stop_point_callback(1.0, error_of(10000), 10000);
    EXPECT_TRUE(drain().empty());

    switch_on(1);
    // The target is still the default just under 100, so 99 stays below it and 100 is the first
    // count to exceed it.
    sp().compare_stop_point_callback(1.0, error_of(99), 99);
    EXPECT_TRUE(drain().empty());
    sp().compare_stop_point_callback(1.0, error_of(100), 100);
    EXPECT_EQ(drain(), std::vector<std::string>{StopPointController::kStopCommand});
    // The box comes through the task queue, so it has to be waited for even though the command is
    // already on the pipe.
    ASSERT_TRUE(wait_for([&] { return boxes() == 1; }));
    EXPECT_EQ(prompts.box_lines().back(),
              "Acquisition Stopped: Number of particles measured: 100 \n"
              "Number of particles threshold was: 99 ");

    switch_on(0);
    // An error of exactly 0.1 is not below the target, and a concentration of 0 is skipped
    // although its count is high.
    sp().compare_stop_point_callback(1.0, error_of(100), 100);
    sp().compare_stop_point_callback(0.0, error_of(1000), 1000);
    EXPECT_TRUE(drain().empty());
    // 1 / sqrt(101) = 0.0995 is the first error below 0.1; the box rounds it to the same "10.0 %"
    // as the threshold.
    sp().compare_stop_point_callback(1.0, error_of(101), 101);
    EXPECT_EQ(drain(), std::vector<std::string>{StopPointController::kStopCommand});
    ASSERT_TRUE(wait_for([&] { return boxes() == 2; }));
    EXPECT_EQ(prompts.box_lines().back(),
              "Acquisition Stopped: Error measured: 10.0 %\nError threshold was: 10.0 %");
}

TEST_F(StopPointTest, EveryRedrawPastTheTargetSendsAgainAndItsBoxFollowsTheRedraw) {
    make(10, 3, true);
    ASSERT_TRUE(next_message().has_value());
    derazid::BackEndController& b = back_end();
    // A live set of one file with 400 particles in range, drawn by hand.
    const std::string path =
        vantorel::testing::write_stats_file(live, "20240131_001_ss00.h5", true, 400);
    vantorel::VantorelData::Args a;
    a.fname = path;
    a.ftype = "stats";
    a.mold = &window->moldCalTable();
    b.active_stats_list = {vantorel::VantorelData::create(a)};
    b.active_stats_single = b.active_stats_list.back();
    // The integration range must be set, because the comparison needs an integrated result from
    // the redraw.
    b.int_x_range = std::make_pair(10.0, 1000.0);
    ASSERT_TRUE(b.update_live_csd_plot().has_value());
    EXPECT_TRUE(drain().empty()) << "off";

    // A target above the count: nothing until it is lowered.
    switch_on(1);
    // The setter is called directly here: 5000 lies above the file's 400 particles, and 50 further
    // down lies below them.
    ASSERT_TRUE(sp().set_current_number_of_particles_threshold(5000));
    b.update_live_csd_plot();
    EXPECT_TRUE(drain().empty());
    ASSERT_TRUE(sp().set_current_number_of_particles_threshold(50));
    // The same data is drawn three times to show that a reached target does not latch: each redraw
    // adds one command and one box.
    for (int redraw = 1; redraw <= 3; ++redraw) {
        SCOPED_TRACE(redraw);
        b.update_live_csd_plot();
        // Sent in the redraw; the box only once the task queue runs.
        EXPECT_EQ(boxes(), static_cast<std::size_t>(redraw - 1));
        EXPECT_EQ(drain(), std::vector<std::string>{StopPointController::kStopCommand});
        // Waiting for this redraw's box keeps the count exact for the check at the start of the
        // next round.
        ASSERT_TRUE(wait_for([&] { return boxes() == static_cast<std::size_t>(redraw); }));
    }
    // The live "Log Y" check redraws, and so stops again.
    view().live_nb_frame_view->live_csd_log_y_check->click();
    EXPECT_EQ(drain(), std::vector<std::string>{StopPointController::kStopCommand});
    ASSERT_TRUE(wait_for([&] { return boxes() == 4; }));
    // Switched off: silence.
    QTest::mouseClick(canvas().set_acquisition_stop_point_check, Qt::LeftButton);
    // The target of 50 is still exceeded, so the silence comes from the switch alone.
    b.update_live_csd_plot();
    EXPECT_TRUE(drain().empty());
}
