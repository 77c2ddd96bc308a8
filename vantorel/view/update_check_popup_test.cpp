/*
 * Drives the update popup together with a real controller, a test host and a local page server,
 * mostly by clicking buttons and reading the labels. A timer on the GUI thread drains the host's
 * queue, so results arrive only while events are being processed; the tests therefore wait through
 * the rig instead of sleeping. Each test starts from the same installed versions and then varies
 * the page, the settings or the moment of a click. Two tests concern the style sheet's hold on
 * widgets that are being destroyed.
 */
#include "vantorel/view/update_check_popup.h"

#include "tests/support/update_fixtures.h"
#include "vantorel/gui/styles.h"

#include <QApplication>

#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using gui::UpdateCheckPopup;
using testing::PageEntry;

std::string text(const QLabel* l) {
    return l->text().toStdString();
}
std::string text(const QPushButton* b) {
    return b->text().toStdString();
}

// A main window stand-in, the host's 10 ms queue poller (which also records
// the longest gap between its ticks), the popups, the controller.
struct PopupRig {
    testing::UpdateWorkspace ws;
    QWidget main;
    // The host calls this factory whenever the controller needs a popup. It captures the rig,
    // whose main window becomes the popup's parent.
    testing::TestUpdateHost host{
        [this](UpdateCheckController& c) { return std::make_unique<UpdateCheckPopup>(&main, c); }};
    std::unique_ptr<UpdateCheckController> ctl;
    QTimer poller;
    Clock::time_point last_tick = Clock::now();
    Clock::duration longest_gap{};

    PopupRig() {
        ws.set_installed("3.7.1.10");
        ws.set_local_table(testing::mold_cal_table("2.5.0"));
        ws.put("good.csv", testing::mold_cal_table("2.6.0"));
        main.setGeometry(100, 120, 500, 400);
        main.show();
        QObject::connect(&poller, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            // Measured before the queue is drained, so a task that blocks the thread shows up at
            // the following tick: a drain of 300 ms yields a gap of at least that length.
            longest_gap = std::max(longest_gap, now - last_tick);
            last_tick = now;
            host.queue.drain();
        });
        poller.start(10);
    }
    // The controller goes first, while the poller, the host and the main window it may use still
    // exist.
    ~PopupRig() { ctl.reset(); }
    // The change is applied to the settings before the controller is built from them. Calling this
    // again replaces the controller.
    void make(const std::function<void(UpdateSettings&)>& change = {}) {
        UpdateSettings s = ws.settings();
        if (change) change(s);
        ctl = std::make_unique<UpdateCheckController>(host, s);
    }
    // The cast holds because the factory above makes no other kind of view; a null popup stays
    // null.
    UpdateCheckPopup* popup() const { return static_cast<UpdateCheckPopup*>(ctl->popup()); }
    // Processes events while waiting, which lets the poller run, and returns false when the time
    // is up.
    bool wait(const std::function<bool()>& done, int ms = 20000) {
        return QTest::qWaitFor(done, ms);
    }
    // Restarts the measurement from now, so that setup work before the part of interest does not
    // count as a gap.
    void reset_gap() {
        last_tick = Clock::now();
        longest_gap = {};
    }
    // Runs one manual check to its end. An existing controller is kept, so a test that needs
    // special settings calls make first. A failed assertion here leaves only this helper, not the
    // calling test.
    void checked(const std::vector<PageEntry>& entries) {
        ws.set_page(entries);
        if (!ctl) make();
        ctl->start_manual_update_check();
        ASSERT_TRUE(wait([&] { return !ctl->check_running(); }));
    }
};

TEST(UpdateCheckPopup, LayoutTextsAndFirstState) {
    PopupRig rig;
    rig.make();
    // Built directly instead of by the controller, which allows a look at the state before any
    // check. It is declared after the rig, so it goes before the controller it refers to.
    UpdateCheckPopup p(&rig.main, *rig.ctl);
    QWidget* w = p.root();
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->windowTitle().toStdString(), "Software & Calibration Updates");
    EXPECT_TRUE(w->isWindow());
    EXPECT_EQ(w->layout()->sizeConstraint(), QLayout::SetFixedSize);
    EXPECT_EQ(w->pos(), rig.main.frameGeometry().topLeft() + QPoint(50, 50));
    EXPECT_GE(w->sizeHint().width(), w->fontMetrics().horizontalAdvance(QString(65, QChar('0'))));
    EXPECT_EQ(p.mold_cal_frame->title().toStdString(), "Mold Calibration File");
    EXPECT_EQ(p.vt_tools_frame->title().toStdString(), "DO Divaz Software");
    // The window is still hidden, so the layout has to be activated by hand before positions mean
    // anything. The holders are compared because each frame's own position is relative to its
    // holder.
    w->layout()->activate();
    EXPECT_LT(p.mold_cal_frame->parentWidget()->y(), p.vt_tools_frame->parentWidget()->y());
    for (QLabel* l : {p.mold_cal_message_label, p.vt_tools_message_label})
        EXPECT_EQ(text(l), "Haven't checked for updates yet.");
    for (QProgressBar* b : {p.mold_cal_download_pbar, p.vt_tools_download_pbar}) {
        EXPECT_EQ(b->value(), 0);
        EXPECT_EQ(b->maximum(), UpdateCheckPopup::kBarSteps);
        EXPECT_EQ(b->width(), 200);
    }
    EXPECT_EQ(p.buttons[0], p.mold_cal_update_button);
    EXPECT_EQ(p.buttons[1], p.vt_tools_update_button);
    EXPECT_EQ(text(p.mold_cal_update_button), "Update Now");
    EXPECT_EQ(text(p.close_button), "Close");
    EXPECT_EQ(text(p.refresh_button), "Refresh");

    p.show_popup();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowModality(), Qt::ApplicationModal);
    // 0.5 of 1000 steps must set the bar to 500.
    p.set_mold_cal_progress(0.5);
    EXPECT_EQ(p.mold_cal_download_pbar->value(), UpdateCheckPopup::kBarSteps / 2);
}

TEST(UpdateCheckPopup, TakingThePopupDownKeepsOtherWatchersOfItsButtons) {
    // Only the popup's own handlers go with it. Whatever else watches a button
    // (the application's style sheet keeps each polished widget until it is
    // destroyed) must still hear of its end, or it keeps a dangling pointer
    // that the next style sheet change reads.
    PopupRig rig;
    rig.make();
    // The style sheet is in force before the popup is shown, so the buttons are polished under it
    // and become watched widgets.
    styles::init_all_styles(*qApp);
    auto p = std::make_unique<UpdateCheckPopup>(&rig.main, *rig.ctl);
    p->show_popup();
    // The spy stands for an outside watcher: its connection has to survive the popup's destructor,
    // which disconnects only the click signals.
    QSignalSpy destroyed(p->close_button, &QObject::destroyed);
    p.reset();
    // The destructor merely schedules the window's deletion. Without an event loop running here,
    // the deferred deletion must be delivered explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(destroyed.count(), 1);
    styles::init_all_styles(*qApp);
}

TEST(UpdateCheckPopup, ManualCheckTextsAndButtonStates) {
    PopupRig rig;
    // The page takes a moment, so that the checking state can be seen.
    rig.ws.set_page({{"cal", "2.6.0", rig.ws.url("files/good.csv")},
                     {"prod", "3.7.1.10", rig.ws.url("files/p.zip")}});
    rig.make([&](UpdateSettings& s) {
        s.page_url = rig.ws.url("trickle/page.html?chunk=100&delay=0.05");
    });
    rig.ctl->start_manual_update_check();
    UpdateCheckPopup* p = rig.popup();
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->root()->isVisible());
    EXPECT_EQ(text(p->mold_cal_message_label), "Checking for updates...");
    EXPECT_EQ(text(p->vt_tools_message_label), "Checking for updates...");
    EXPECT_FALSE(p->mold_cal_update_button->isEnabled());
    EXPECT_FALSE(p->vt_tools_update_button->isEnabled());
    EXPECT_TRUE(p->close_button->isEnabled());
    EXPECT_TRUE(p->refresh_button->isEnabled());

    ASSERT_TRUE(rig.wait([&] { return !rig.ctl->check_running(); }));
    EXPECT_EQ(text(p->mold_cal_message_label), "New MoldCal version 2.6.0 is available!");
    EXPECT_TRUE(p->mold_cal_update_button->isEnabled());
    EXPECT_EQ(text(p->vt_tools_message_label), "DO Divaz version 3.7.1.10 is up to date.");
    EXPECT_FALSE(p->vt_tools_update_button->isEnabled());
    EXPECT_LT(rig.longest_gap, 2s);  // never blocked on the network (figures: bench/)

    // Refresh runs the check again in the same popup.
    QTest::mouseClick(p->refresh_button, Qt::LeftButton);
    // The same pointer shows that the refresh reused the popup instead of building a new one.
    EXPECT_EQ(rig.popup(), p);
    EXPECT_EQ(text(p->mold_cal_message_label), "Checking for updates...");
    ASSERT_TRUE(rig.wait([&] { return !rig.ctl->check_running(); }));
    EXPECT_EQ(text(p->mold_cal_message_label), "New MoldCal version 2.6.0 is available!");

    // Close takes the popup down.
    QTest::mouseClick(p->close_button, Qt::LeftButton);
    // From here on p points to a destroyed popup, so only the controller is asked.
    EXPECT_EQ(rig.ctl->popup(), nullptr);
}

TEST(UpdateCheckPopup, FailedCheckNamesTheVersionsAndThePage) {
    PopupRig rig;
    rig.ws.set_local_table("date,2024-01-01\n");  // no version row
    rig.make();                                   // no page on the server
    rig.ctl->start_manual_update_check();
    ASSERT_TRUE(rig.wait([&] { return !rig.ctl->check_running(); }));
    UpdateCheckPopup* p = rig.popup();
    // The server's port is part of the message, so the expected text is put together from the
    // running server.
    const std::string where =
        "127.0.0.1:" + std::to_string(rig.ws.server().port()) + "/files/page.html";
    EXPECT_EQ(text(p->mold_cal_message_label),
              "Update check failed, current version is: unknown\nVerify internet connection or "
              "check for updates manually at:\n" +
                  where);
    // The suite's version is still known from the installation, so only the calibration message
    // says "unknown".
    EXPECT_EQ(text(p->vt_tools_message_label),
              "Update check failed, current version is: 3.7.1.10\nVerify internet connection or "
              "check for updates manually at:\n" +
                  where);
    EXPECT_FALSE(p->mold_cal_update_button->isEnabled());
    EXPECT_FALSE(p->vt_tools_update_button->isEnabled());
    EXPECT_TRUE(p->root()->isVisible());
}

TEST(UpdateCheckPopup, SilentCheckShowsOnlyWhenAnUpdateExists) {
    // One row for each outcome of a silent check: no newer version, no page at all, and a newer
    // table. Only the last may bring up the window: 2.6.0 against the local 2.5.0.
    struct Case {
        const char* what;
        bool page;
        std::string cal_version;
        bool shown;
    } cases[] = {{"current", true, "2.5.0", false},
                 {"failing", false, "", false},
                 {"update", true, "2.6.0", true}};
    for (const auto& c : cases) {
        // A fresh rig for each row keeps the page and the popup of one case out of the next.
        PopupRig rig;
        if (c.page) rig.ws.set_page({{"cal", c.cal_version, rig.ws.url("files/good.csv")}});
        rig.make();
        rig.ctl->start_silent_update_check();
        // The popup exists from the start of a silent check; it is merely hidden, so visibility is
        // what tells the cases apart.
        ASSERT_TRUE(rig.popup());
        EXPECT_FALSE(rig.popup()->root()->isVisible());
        ASSERT_TRUE(rig.wait([&] { return !rig.ctl->check_running(); })) << c.what;
        EXPECT_EQ(rig.popup()->root()->isVisible(), c.shown) << c.what;
    }
}

TEST(UpdateCheckPopup, CalibrationUpdateThroughTheButtons) {
    PopupRig rig;
    rig.checked({{"cal", "2.6.0", rig.ws.url("files/good.csv")}});
    UpdateCheckPopup* p = rig.popup();
    rig.reset_gap();
    QTest::mouseClick(p->mold_cal_update_button, Qt::LeftButton);
    EXPECT_EQ(rig.host.fake_prompts.count("Confirm Update"), 1u);
    // The download state is in place as soon as the click returns, with no waiting needed.
    EXPECT_EQ(text(p->mold_cal_update_button), "Cancel");
    EXPECT_TRUE(p->mold_cal_update_button->isEnabled());
    EXPECT_FALSE(p->vt_tools_update_button->isEnabled());
    // The reload alone is not enough: the labels and buttons below are read only once no check is
    // running any more.
    ASSERT_TRUE(rig.wait([&] { return rig.host.table_reloads == 1 && !rig.ctl->check_running(); }));
    EXPECT_EQ(rig.ws.local_table(), testing::mold_cal_table("2.6.0"));
    EXPECT_EQ(text(p->mold_cal_message_label), "MoldCal version 2.6.0 is up to date.");
    EXPECT_EQ(text(p->mold_cal_update_button), "Update Now");
    EXPECT_FALSE(p->mold_cal_update_button->isEnabled());
    EXPECT_EQ(p->mold_cal_download_pbar->value(), 0);
    EXPECT_LT(rig.longest_gap, 2s);  // never blocked on the network (figures: bench/)
}

TEST(UpdateCheckPopup, CancelMidTrickleReturnsWithinASecond) {
    PopupRig rig;
    rig.checked({{"cal", "2.6.0", rig.ws.url("trickle/good.csv")}});
    // Kept so that the cancelled download can be shown to have left the table untouched.
    const std::string before = rig.ws.local_table();
    UpdateCheckPopup* p = rig.popup();
    QTest::mouseClick(p->mold_cal_update_button, Qt::LeftButton);
    // Waits for the first visible progress, so the second click really interrupts a transfer. The
    // bar leaves 0 once rounding reaches one step of 1000.
    ASSERT_TRUE(rig.wait([&] { return p->mold_cal_download_pbar->value() > 0; }));
    rig.reset_gap();
    const auto t0 = Clock::now();
    QTest::mouseClick(p->mold_cal_update_button, Qt::LeftButton);  // "Cancel"
    // Times the click's own handling alone; the return to "Update Now" arrives later through the
    // queue and is awaited below.
    EXPECT_LT(Clock::now() - t0, 1s);
    ASSERT_TRUE(rig.wait([&] { return text(p->mold_cal_update_button) == "Update Now"; }));
    EXPECT_EQ(text(p->mold_cal_message_label), "New MoldCal version 2.6.0 is available!");
    EXPECT_TRUE(p->mold_cal_update_button->isEnabled());
    EXPECT_EQ(p->mold_cal_download_pbar->value(), 0);
    EXPECT_EQ(rig.ws.local_table(), before);
    EXPECT_TRUE(rig.ws.temporary_files().empty());
}

TEST(UpdateCheckPopup, StallFailsAfterTheTimeOutWhileTheGuiKeepsTicking) {
    PopupRig rig;
    // Built before the check, so that checked keeps this controller with its one-second stall
    // limit.
    rig.make([](UpdateSettings& s) { s.stall_timeout = 1s; });
    rig.checked({{"cal", "2.6.0", rig.ws.url("stall/good.csv")}});
    const std::string before = rig.ws.local_table();
    UpdateCheckPopup* p = rig.popup();
    rig.reset_gap();
    const auto t0 = Clock::now();
    // Counts timer ticks during the stall. At 10 ms apiece, one second allows about 100, so
    // requiring more than 50 leaves room for a slow machine while still catching a blocked thread.
    int ticks_before = 0;
    QTimer counter;
    QObject::connect(&counter, &QTimer::timeout, [&] { ++ticks_before; });
    counter.start(10);
    QTest::mouseClick(p->mold_cal_update_button, Qt::LeftButton);
    ASSERT_TRUE(rig.wait([&] { return text(p->mold_cal_message_label) == "Download cancelled."; }));
    const auto took = Clock::now() - t0;
    // The lower bound sits slightly under the one-second limit to allow for timer tolerance; the
    // upper one catches a stall that is not cut off in time.
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 5s);
    EXPECT_GT(ticks_before, 50);
    EXPECT_LT(rig.longest_gap, 2s);  // never blocked on the network (figures: bench/)
    // A failed download keeps its message and its "Cancel" button.
    EXPECT_EQ(text(p->mold_cal_update_button), "Cancel");
    EXPECT_EQ(rig.ws.local_table(), before);
    EXPECT_TRUE(rig.ws.temporary_files().empty());
}

TEST(UpdateCheckPopup, ClosingLeavesTheDownloadRunning) {
    PopupRig rig;
    rig.checked({{"cal", "2.6.0", rig.ws.url("trickle/good.csv?chunk=200&delay=0.05")}});
    UpdateCheckPopup* p = rig.popup();
    QTest::mouseClick(p->mold_cal_update_button, Qt::LeftButton);
    // Closes the popup right after the download begins, and with it p becomes invalid. The
    // controller owns the download, so it must carry on.
    QTest::mouseClick(p->close_button, Qt::LeftButton);
    EXPECT_EQ(rig.ctl->popup(), nullptr);
    EXPECT_TRUE(rig.ctl->download_running());
    ASSERT_TRUE(rig.wait([&] { return rig.host.table_reloads == 1 && !rig.ctl->check_running(); }));
    EXPECT_EQ(rig.ws.local_table(), testing::mold_cal_table("2.6.0"));
    // Finishing the download must not bring up a new popup.
    EXPECT_EQ(rig.ctl->popup(), nullptr);
}

TEST(UpdateCheckPopup, SuiteUpdateStartsTheInstallerAndCloses) {
    PopupRig rig;
    rig.ws.put_suite_archive("vt_suite_3.8.0.1.zip", "vt_suite_3.8.0.1", &testing::publisher_key());
    rig.checked({{"prod", "3.8.0.1", rig.ws.url("files/vt_suite_3.8.0.1.zip")}});
    UpdateCheckPopup* p = rig.popup();
    EXPECT_EQ(text(p->vt_tools_message_label), "New version 3.8.0.1 is available!");
    QTest::mouseClick(p->vt_tools_update_button, Qt::LeftButton);
    EXPECT_EQ(text(p->vt_tools_update_button), "Cancel");
    EXPECT_FALSE(p->mold_cal_update_button->isEnabled());
    // The request to close is the last step seen by the host, so the final message is already in
    // place when this wait ends.
    ASSERT_TRUE(rig.wait([&] { return rig.host.clean_closes == 1; }));
    EXPECT_FALSE(rig.host.last_close_verbose);
    EXPECT_EQ(text(p->vt_tools_message_label),
              "Download complete! DO Divaz will close and launch the installer.");
    // The marker comes from outside the GUI's event handling and may appear after the close
    // request, so it gets a wait of its own.
    EXPECT_TRUE(testing::wait_for_file(rig.ws.marker(), 10s));
}

TEST(UpdateCheckPopup, AGoneWindowLeavesNothingBehindForTheStyleSheet) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_TRUE(app);
    // The application object is shared by the tests, so its style sheet is saved here and put back
    // at the end.
    const QString before = app->styleSheet();
    styles::init_all_styles(*app);
    {
        // Inside this scope the popup goes first and schedules its window's deletion; the rig's
        // main window, the parent, then destroys that window at once. This is the other way for a
        // window to end, besides the deferred deletion.
        PopupRig rig;
        rig.make();
        UpdateCheckPopup p(&rig.main, *rig.ctl);
        p.show_popup();
        // Lets the pending show and polish events run, so the style sheet has met the popup's
        // widgets before they go.
        QCoreApplication::processEvents();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Re-polishing every styled widget visits none that has gone.
    styles::init_all_styles(*app);
    app->setStyleSheet(before);
}

}  // namespace
}  // namespace vantorel
