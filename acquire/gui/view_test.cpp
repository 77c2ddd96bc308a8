/*
 * Checks the acquisition view through its real widgets, mostly looked up by object name. Each test
 * builds a Shell, which puts a View into a main window base and configures it for an idle
 * instrument. The test thread plays the GUI thread: calls it makes on the view act at once, while
 * changes asked for by another thread sit in the task queue until pump() runs them. Tests with
 * worker threads therefore join the thread first, check that nothing has changed, pump, and check
 * again.
 */
#include "acquire/gui/view.h"

#include "acquire/constants.h"
#include "acquire/gui/status_message_controller.h"
#include "vantorel/gui/main_window_base.h"
#include "vantorel/gui/styles.h"
#include "vantorel/util/console.h"
#include "vantorel/view/util_tk.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <thread>

namespace acquire::gui {
namespace {

using vantorel::view::widget_state;
using vantorel::view::WidgetState;

// The shell as the view sees it: a main window base whose queue the test
// drains as its GUI thread.
struct Shell {
    // The defaults describe a version 10 instrument with one laser, which has every instrument
    // frame except the second laser's.
    explicit Shell(int hardware_version = 10, int lasers = 1, bool fluor = true) {
        view = new View(base.root(), &base, base.task_queue());
        // Makes the frames that depend on version and laser count. It comes before the idle set-up
        // so that this finds the complete view.
        view->controller_dependent_UI_init(hardware_version, lasers, fluor);
        view->configure_for_not_running();
        // The window has to be shown, because isVisible() stays false for a widget while any of
        // its ancestors is hidden.
        base.root()->show();
    }
    void pump() {
        // The queue is looked at again after each batch, so a task that queues another one while
        // it runs still gets that one run in the same call.
        while (!base.task_queue().empty())
            for (auto& task : base.task_queue().take(1000))
                task();
    }
    template <class W = QWidget>
    W* named(const char* name) const {
        // findChild searches the whole tree below the view and gives null both for an unknown name
        // and for a widget of another class than W. The type asked for is thus part of what a test
        // checks.
        return view->findChild<W*>(name);
    }
    // Any state other than normal counts as off, which is what the 0 entries in the lockout table
    // mean.
    bool on(const char* name) const { return widget_state(named(name)) == WidgetState::normal; }

    vantorel::gui::MainWindowBase base;
    // Not owned here: the view is the window's central widget, and Qt deletes it together with the
    // window.
    View* view = nullptr;
};

// ---- the widgets ----------------------------------------------------------------------

TEST(AcquireView, EveryNamedWidgetIsThere) {
    Shell s;
    const char* widgets[] = {names::sample_details_frame,
                             names::moldIDEntry,
                             names::calPsEntry,
                             names::calPsConcEntry,
                             names::cartridge_box_date_entry,
                             names::sampleDescriptionEntry,
                             names::file_prefix_entry,
                             names::path_label,
                             names::path_button,
                             names::bias_control_frame,
                             names::v_low_entry,
                             names::v_high_entry,
                             names::status_frame,
                             names::status_message_entry,
                             names::status_sub_message_entry,
                             names::acquisition_control_frame,
                             names::acqTimeOptions,
                             names::acquire_single_button,
                             names::acquire_continuous_button,
                             names::stop_acquire_continuous_button,
                             names::flag_last_acquisition_button,
                             names::fluor_mode_button,
                             names::cartridge_init_frame,
                             names::prime_and_acquire_button,
                             names::end_run_button,
                             names::autoCancelButt,
                             names::restart_aa_engine_button,
                             names::r_and_d_frame};
    // EXPECT rather than ASSERT, so one run lists all missing names instead of stopping at the
    // first.
    for (const char* n : widgets)
        EXPECT_NE(s.named(n), nullptr) << n;
    // The frame's member and the name lookup must lead to the same widget, since tests and callers
    // use both ways in.
    EXPECT_EQ(s.view->sample_details_frame()->moldIDEntry, s.named<QLineEdit>(names::moldIDEntry));
    // Qt reads a single & in a button's text as a shortcut marker, so the doubled one is what
    // shows as "Prime & Acquire".
    EXPECT_EQ(s.named<QPushButton>(names::prime_and_acquire_button)->text(), "Prime && Acquire");
    EXPECT_EQ(s.named<QPushButton>(names::autoCancelButt)->text(), "Cancel");
    EXPECT_EQ(s.base.root()->centralWidget(), s.view);
    EXPECT_EQ(vantorel::styles::style_of(s.named(names::acquisition_control_frame)),
              vantorel::styles::DVFrameStyleName);

    // The acquisition time list: the five options, the default chosen.
    auto* times = s.named<QComboBox>(names::acqTimeOptions);
    // ASSERT, because the loop below relies on there being five items to read.
    ASSERT_EQ(times->count(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(times->itemText(i), kAcqTimeOptions[i]);
    EXPECT_EQ(s.view->acq_time_text(), std::string(DEFAULT_ACQ_TIME));
}

TEST(AcquireView, TheInstrumentsFramesByVersionAndLasers) {
    // The expected frames are built up in steps: these two exist on every version, the next set
    // joins at version 3 and the largest one at version 10.
    const std::set<std::string> always = {names::pressure_sensors_control_frame,
                                          names::lockout_control_frame};
    const std::set<std::string> from3 = {names::top_illumination_control_frame,
                                         names::sample_pressure_control_frame};
    std::set<std::string> from10 = {names::views_frame,
                                    names::optomech_control_frame,
                                    names::optomech_utilities_frame,
                                    names::excitation_illumination_control_frame,
                                    names::back_illumination_control_frame,
                                    names::apd_settings_frame,
                                    names::template_control_frame,
                                    names::image_measurements_frame,
                                    names::camera_control_frame,
                                    names::service_util_frame,
                                    names::advanced_util_frame};
    // Union of the given sets. A frame named in two of them is kept once.
    auto join = [](std::initializer_list<std::set<std::string>> sets) {
        std::set<std::string> out;
        for (const auto& s : sets)
            out.insert(s.begin(), s.end());
        return out;
    };
    // Versions 2 and 3 sit on either side of the first threshold. The last two rows differ in the
    // laser count alone, so the second excitation frame must come from that and not from the
    // version.
    const struct {
        int version, lasers;
        std::set<std::string> frames;
    } cases[] = {
        {0, 0, always},
        {2, 0, always},
        {3, 0, join({always, from3})},
        {10, 1, join({always, from3, from10})},
        {10, 2, join({always, from3, from10, {names::excitation_illumination_control_frame2}})},
    };
    for (const auto& c : cases) {
        Shell s(c.version, c.lasers, c.version >= 10);
        // Runs over the full list of instrument frames and not just the expected ones, so a frame
        // that appears on a version that should not have it fails too.
        for (const InstrumentFrame& f : kInstrumentFrames) {
            const bool expected = c.frames.count(f.name) > 0;
            // The view's own lookup and the search by object name have to agree on whether the
            // frame exists.
            EXPECT_EQ(s.view->frame_named(f.name) != nullptr, expected)
                << f.name << " on version " << c.version << " with " << c.lasers << " lasers";
            EXPECT_EQ(s.named(f.name) != nullptr, expected) << f.name;
        }
        // Made once: a second set-up adds nothing.
        const auto count = s.view->findChildren<AcquireFrame*>().size();
        s.view->controller_dependent_UI_init(c.version, c.lasers, c.version >= 10);
        EXPECT_EQ(s.view->findChildren<AcquireFrame*>().size(), count);
        // The button exists on every version and is merely hidden below version 10, so code may
        // look it up without asking for the version first.
        EXPECT_EQ(s.named(names::fluor_mode_button)->isHidden(), c.version < 10);
    }
}

// ---- lockouts ---------------------------------------------------------------------------

TEST(AcquireView, LockoutStates) {
    Shell s;
    // Columns: idle; a routine's user lockout leaving Cancel; an acquisition;
    // End Run's user lockout (nothing usable) over the acquisition; the
    // acquisition ended while End Run holds; everything ended.
    enum Step { idle, routine, acquiring, end_run_over_acq, acq_ended, all_ended };
    // One row per control and one column per Step, in the enum's order. End Run, for example,
    // reads 1, 0, 1, 0, 0, 1: usable when idle and during an acquisition, but off as soon as a
    // user lockout holds. Cancel is on in the routine column alone.
    const struct {
        const char* control;
        std::array<bool, 6> on;
    } table[] = {
        {names::moldIDEntry, {1, 0, 0, 0, 0, 1}},
        {names::cartridge_box_date_entry, {1, 0, 0, 0, 0, 1}},
        {names::v_low_entry, {1, 0, 0, 0, 0, 1}},
        {names::path_button, {1, 0, 0, 0, 0, 1}},
        {names::acqTimeOptions, {1, 0, 0, 0, 0, 1}},
        {names::acquire_single_button, {1, 0, 0, 0, 0, 1}},
        {names::acquire_continuous_button, {1, 0, 0, 0, 0, 1}},
        {names::stop_acquire_continuous_button, {0, 0, 1, 0, 0, 0}},
        {names::flag_last_acquisition_button, {1, 0, 1, 0, 0, 1}},
        {names::fluor_mode_button, {1, 0, 0, 0, 0, 1}},
        {names::prime_and_acquire_button, {1, 0, 0, 0, 0, 1}},
        {names::end_run_button, {1, 0, 1, 0, 0, 1}},
        {names::autoCancelButt, {0, 1, 0, 0, 0, 0}},
        {names::restart_aa_engine_button, {1, 0, 1, 0, 0, 1}},
    };
    // Compares the whole table at each step, so a control that a transition should have left alone
    // is noticed as well.
    auto check = [&](Step step) {
        for (const auto& row : table)
            EXPECT_EQ(s.on(row.control), row.on[step]) << row.control << " at step " << step;
    };
    check(idle);
    // The list names the controls that stay usable during the lockout.
    s.view->set_user_lockout_state(std::vector<std::string>{std::string(kCancelControlName)});
    check(routine);
    s.view->end_user_lockout_state();
    check(idle);
    s.view->set_acquisition_lockout_state();
    check(acquiring);
    // No list means that nothing stays usable. This lockout is laid over the acquisition's, so
    // even Stop and End Run go off.
    s.view->set_user_lockout_state(std::nullopt);
    check(end_run_over_acq);
    // The acquisition ends underneath a user lockout that still holds. No control may come back
    // yet, which is why this column equals the one before it.
    s.view->end_acquisition_lockout_state();
    check(acq_ended);
    EXPECT_TRUE(s.view->lockout_active());
    s.view->end_user_lockout_state();
    check(all_ended);
    EXPECT_FALSE(s.view->lockout_active());

    // Two routines' lockouts ending in either order leave the view locked
    // until the last one ends.
    s.view->set_user_lockout_state(std::vector<std::string>{names::autoCancelButt});
    // The second lockout leaves nothing usable, so Cancel, which the first one had left on, goes
    // off too. After one end the controls must still all be off, and the second end brings back
    // the idle state.
    s.view->set_user_lockout_state(std::nullopt);
    s.view->end_user_lockout_state();
    check(end_run_over_acq);
    s.view->end_user_lockout_state();
    check(idle);
    // An end without a lockout changes nothing.
    s.view->end_acquisition_lockout_state();
    check(idle);
}

TEST(AcquireView, LockoutsFromAWorkerThreadWaitForTheQueue) {
    Shell s;
    std::thread worker([&] {
        s.view->set_acquisition_lockout_state();
        s.view->set_voltage_entries_ts(-0.6, 0.6);
    });
    // Joining first makes sure both requests are in the queue, so the unchanged widgets below
    // prove that the calls waited and not that the worker was slow.
    worker.join();
    EXPECT_TRUE(s.on(names::acquire_single_button));
    EXPECT_EQ(s.named<QLineEdit>(names::v_low_entry)->text(), "");
    s.pump();
    EXPECT_FALSE(s.on(names::acquire_single_button));
    EXPECT_TRUE(s.on(names::stop_acquire_continuous_button));
    // The numbers become entry text without padding: -0.6 reads back as "-0.6".
    EXPECT_EQ(s.view->bias_control_frame()->voltage_entries(),
              std::make_pair(std::string("-0.6"), std::string("0.6")));
    std::thread([&] { s.view->end_acquisition_lockout_state(); }).join();
    s.pump();
    EXPECT_TRUE(s.on(names::acquire_single_button));
    EXPECT_FALSE(s.on(names::stop_acquire_continuous_button));
}

// ---- measurement mode and panels --------------------------------------------------------

TEST(AcquireView, FluorescenceDisplay) {
    const struct {
        int version, lasers;
        bool fluor;
        std::map<std::string, bool> shown;
        const char* button;
    } cases[] = {
        {10,
         2,
         true,
         {{names::excitation_illumination_control_frame, true},
          {names::excitation_illumination_control_frame2, true},
          {names::apd_settings_frame, true},
          {names::camera_control_frame, true},
          {names::back_illumination_control_frame, true}},
         kFluorModeText},
        {10,
         2,
         false,
         {{names::excitation_illumination_control_frame, false},
          {names::excitation_illumination_control_frame2, false},
          {names::apd_settings_frame, false},
          {names::camera_control_frame, true},
          {names::back_illumination_control_frame, true}},
         kElectricalModeText},
        {3, 0, false, {{names::top_illumination_control_frame, true}}, kElectricalModeText},
    };
    for (const auto& c : cases) {
        // The view starts in the opposite mode, so the call under test has to change something. A
        // view that ignored it would fail.
        Shell s(c.version, c.lasers, !c.fluor);
        s.view->view_configure_fluor_display(c.fluor);
        EXPECT_EQ(s.view->fluor_mode, c.fluor);
        // isHidden() reads the widget's own flag. isVisible() would also be false because of a
        // hidden ancestor and would say nothing about the mode.
        for (const auto& [name, shown] : c.shown)
            EXPECT_EQ(!s.view->frame_named(name)->isHidden(), shown)
                << name << " version " << c.version << " fluor " << c.fluor;
        EXPECT_EQ(s.named<QPushButton>(names::fluor_mode_button)->text(), c.button);
    }
}

TEST(AcquireView, RAndDPanelAndTemplateFrameToggle) {
    Shell s(10, 1, true);
    QWidget* rd = s.named(names::r_and_d_frame);
    QWidget* bias = s.named(names::bias_control_frame);
    EXPECT_TRUE(rd->isHidden());
    // The bias and lockout frames live inside this panel, so showing or hiding the panel takes
    // them along.
    EXPECT_TRUE(rd->isAncestorOf(bias));
    EXPECT_TRUE(rd->isAncestorOf(s.named(names::lockout_control_frame)));
    s.view->toggle_r_and_d();
    EXPECT_TRUE(s.view->r_and_d_shown());
    // True only when the panel and everything above it are shown, so this proves more than the
    // panel's own flag would.
    EXPECT_TRUE(bias->isVisible());
    s.view->toggle_r_and_d();
    EXPECT_FALSE(s.view->r_and_d_shown());

    QWidget* t = s.named(names::template_control_frame);
    EXPECT_TRUE(t->isHidden());
    s.view->toggle_template_creation_frame();
    EXPECT_FALSE(t->isHidden());
    s.view->toggle_template_creation_frame();
    EXPECT_TRUE(t->isHidden());

    // Version 3 has no template frame, so the toggle has to cope with its absence by printing a
    // line. The capture is opened before the call in order to catch it.
    Shell electrical(3, 0, false);
    vantorel::console::Capture cap;
    electrical.view->toggle_template_creation_frame();
    EXPECT_TRUE(cap.contains("This instrument has no template-creation frame."));
}

TEST(AcquireView, SizeAndPositionAtTheTopLeftOfTheScreen) {
    Shell s;
    const auto [x, y, w, h] = s.view->set_ui_size_and_position();
    const QRect frame = s.base.root()->frameGeometry();
    // The returned numbers describe the outer frame with the window's borders, not just the client
    // area.
    EXPECT_EQ(QRect(x, y, w, h), frame);
    EXPECT_EQ(QPoint(x, y), s.base.root()->screen()->availableGeometry().topLeft());
    // The window may be larger than the layout asks for but not smaller, or widgets would be
    // squeezed.
    EXPECT_GE(w, s.view->sizeHint().width());
    EXPECT_GE(h, s.view->sizeHint().height());
}

// ---- commands, entries, status ----------------------------------------------------------

TEST(AcquireView, EachControlRunsItsBoundCommandGuarded) {
    Shell s;
    std::vector<Command> ran;
    for (const CommandControl& cc : kCommandControls) {
        // A copy per turn, which the lambda keeps by value; the list it writes to is shared by
        // reference.
        const Command c = cc.command;
        s.view->bind(c, [&ran, c] { ran.push_back(c); });
        // Every control usable for the click.
        vantorel::view::set_widget_state(s.view->control_of(c), WidgetState::normal);
    }
    for (const CommandControl& cc : kCommandControls) {
        auto* b = s.named<QPushButton>(cc.control);
        ASSERT_NE(b, nullptr) << cc.control;
        ASSERT_EQ(s.view->control_of(cc.command), b);
        // QTest delivers the click directly to the button, so the command has run when this
        // returns and no pump is needed.
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Equal length and equal order together show that each click ran its own command exactly once.
    ASSERT_EQ(ran.size(), std::size(kCommandControls));
    for (std::size_t i = 0; i < ran.size(); ++i)
        EXPECT_EQ(ran[i], kCommandControls[i].command);

    // A failing command becomes an error line; the view goes on.
    s.view->bind(Command::end_run, [] { throw std::runtime_error("no instrument"); });
    vantorel::console::Capture cap;
    // Qt does not support exceptions that leave an event handler, so the command's throw has to be
    // caught before control returns to Qt.
    QTest::mouseClick(s.named<QPushButton>(names::end_run_button), Qt::LeftButton);
    EXPECT_TRUE(cap.contains("AA Error: no instrument"));
    // A disabled control starts nothing.
    ran.clear();
    // The loop above had forced every control to normal. The lockout turns this button off again,
    // and Qt drops clicks on a disabled widget.
    s.view->set_acquisition_lockout_state();
    QTest::mouseClick(s.named<QPushButton>(names::acquire_single_button), Qt::LeftButton);
    EXPECT_TRUE(ran.empty());
}

TEST(AcquireView, SampleEntriesRefuseKeystrokesOutsideTheirForms) {
    Shell s;
    // A refused key leaves the text as it was and typing goes on. With "A1" the A is refused, the
    // entry stays empty and the 1 is then accepted; with "2103159" the seventh digit is refused.
    const struct {
        const char* entry;
        const char* typed;
        const char* kept;
    } cases[] = {
        {names::moldIDEntry, "012FX", "012F"},
        {names::moldIDEntry, "E12.3.4", "E12.3.4"},
        {names::moldIDEntry, "A1", "1"},
        {names::cartridge_box_date_entry, "2103159", "210315"},
        {names::cartridge_box_date_entry, "21a", "21"},
        {names::calPsEntry, "1.5e", "1.5"},
        {names::sampleDescriptionEntry, "any text!", "any text!"},
    };
    for (const auto& c : cases) {
        auto* e = s.named<QLineEdit>(c.entry);
        // The mold entry is used by three cases, and text left from one would change how the next
        // one's keys are judged.
        e->clear();
        QTest::keyClicks(e, c.typed);
        EXPECT_EQ(e->text(), c.kept) << c.entry << " typed " << c.typed;
    }
    // The program's own text is not judged (a scanned code, say).
    s.view->sample_details_frame()->moldIDEntry->setText("not a mold");
    EXPECT_EQ(s.named<QLineEdit>(names::moldIDEntry)->text(), "not a mold");
}

TEST(AcquireView, SampleEntriesAndTimeReadFromTheAcquisitionThread) {
    Shell s;
    SampleDetailsFrame* d = s.view->sample_details_frame();
    QTest::keyClicks(d->moldIDEntry, "012F");
    d->cartridge_box_date_entry->setText("210315");  // a scanned code
    d->sampleDescriptionEntry->setText("beads");
    d->file_prefix_entry->setText("run1_");
    s.named<QComboBox>(names::acqTimeOptions)->setCurrentText(" 5.0");
    SampleEntries e;
    std::string time;
    // The test thread is blocked in join() and runs no tasks meanwhile, so these reads have to
    // finish without the GUI thread's help. A read that waited for the queue would hang here.
    std::thread([&] {
        e = s.view->sample_entries();
        time = s.view->acq_time_text();
    }).join();
    EXPECT_EQ(e.moldID, "012F");
    EXPECT_EQ(e.cartridge_box_date, "210315");
    EXPECT_EQ(e.calPsEntry, "1.0");  // empty calibration entries read as 1.0
    EXPECT_EQ(e.calPsConcEntry, "1.0");
    EXPECT_EQ(e.sampleDescription, "beads");
    EXPECT_EQ(e.file_prefix, "run1_");
    // The list item chosen above is " 5.0"; the reading drops the leading space.
    EXPECT_EQ(time, "5.0");
    QTest::keyClicks(d->calPsEntry, "0.75");
    EXPECT_EQ(s.view->sample_entries().calPsEntry, "0.75");
}

TEST(AcquireView, StatusLineFromAnyThread) {
    Shell s;
    StatusMessageController status(s.view->status_frame(), s.base.task_queue());
    auto* text = s.named<QLineEdit>(names::status_message_entry);
    auto* sub = s.named<QLineEdit>(names::status_sub_message_entry);
    EXPECT_TRUE(text->isReadOnly());

    // Called on the GUI thread, so the text is there without a pump.
    status.update_message("Ready.", "", "on");
    EXPECT_EQ(text->text(), "Ready.");
    EXPECT_EQ(vantorel::styles::style_of(text), vantorel::styles::ONEntryStyleName);

    std::thread([&] {
        status.update_message("Acquisition failed.", "The scan did not finish.", "off");
    }).join();
    EXPECT_EQ(text->text(), "Ready.");
    s.pump();
    EXPECT_EQ(text->text(), "Acquisition failed.");
    EXPECT_EQ(sub->text(), "The scan did not finish.");
    // The state word styles the sub-message entry as well as the main one.
    EXPECT_EQ(vantorel::styles::style_of(sub), vantorel::styles::OFFEntryStyleName);
    // The status line is no control: lockouts leave it alone.
    s.view->set_user_lockout_state(std::nullopt);
    EXPECT_TRUE(text->isEnabled());
}

}  // namespace
}  // namespace acquire::gui
