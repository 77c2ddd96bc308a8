/*
 * These tests drive a MainWindowBase through its life: the timed pump that empties the task queue,
 * the table of named timers, the question asked on closing, the main loop, and the unattended
 * screenshot. Some call check_task_queue() by hand and then run_posted(), which separates taking
 * tasks from running them; others let real timers fire through wait_until() or start_mainloop().
 * Prompts and figure windows are shared between windows, so tests that alter them put them back or
 * take them down before ending.
 */
#include "vantorel/gui/main_window_base.h"

#include "tests/support/fake_prompts.h"
#include "tests/support/test_support.h"
#include "vantorel/gui/figure_window.h"
#include "vantorel/gui/plot_routines.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/console.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

using vantorel::BoxAnswer;
using vantorel::gui::MainWindowBase;
using vantorel::testing::FakePrompts;

namespace {

// Lets posted callables and timers run until `done` or `ms` have passed.
template <class P>
bool wait_until(P done, int ms = 3000) {
    // The condition is tested before the clock, so one that already holds returns without entering
    // the event loop. A timeout gives false, which turns a missed callback into a failed assertion
    // instead of a hang.
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QTest::qWait(5);
    }
    return true;
}

// Delivers only queued calls, to all receivers, and fires no timers. The pump's next tick
// therefore cannot slip in between two checks.
void run_posted() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

}  // namespace

// With 120 tasks and 50 per tick, the three ticks take 50, 50 and 20, leaving 70, 20 and 0 in the
// queue.
TEST(MainWindowBase, PumpHandsOverFiftyTasksPerTick) {
    MainWindowBase w;
    std::vector<int> ran;
    for (int i = 0; i < 120; ++i)
        w.task_queue().put([&ran, i] { ran.push_back(i); });
    const std::size_t expected_left[] = {70, 20, 0};
    const std::size_t expected_ran[] = {50, 100, 120};
    for (int tick = 0; tick < 3; ++tick) {
        w.check_task_queue();
        // The tick itself runs nothing; it posts, and arms the next tick.
        EXPECT_EQ(w.task_queue().size(), expected_left[tick]) << tick;
        // Before run_posted() the count still shows the previous tick's total: 0, then 50, then
        // 100.
        EXPECT_EQ(ran.size(), tick == 0 ? 0u : expected_ran[tick - 1]) << tick;
        EXPECT_TRUE(w.is_pending(MainWindowBase::kTaskQueueTimer));
        run_posted();
        EXPECT_EQ(ran.size(), expected_ran[tick]) << tick;
    }
    // Tasks must run in the order they were put, across tick borders as well.
    for (int i = 0; i < 120; ++i)
        ASSERT_EQ(ran[static_cast<std::size_t>(i)], i);
}

TEST(MainWindowBase, PumpRunsOnItsTimerAndSpreadsABurst) {
    MainWindowBase w;
    int ran = 0;
    w.start_polling();
    // The clock starts before the burst is queued. The lower bound of 250 ms is less than three
    // full ticks, which leaves room for a timer that fires a little early.
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 120; ++i)
        w.task_queue().put([&ran] { ++ran; });
    ASSERT_TRUE(wait_until([&] { return ran == 120; }));
    // Three ticks of 100 ms are needed for 120 tasks.
    EXPECT_GE(t.elapsed(), 250);
    w.stop_polling();
}

TEST(MainWindowBase, AFailingTaskKeepsNeitherTheOthersNorThePump) {
    MainWindowBase w;
    vantorel::console::Capture cap;
    std::vector<std::string> ran;
    w.task_queue().put([&] { ran.push_back("first"); });
    w.task_queue().put([] { throw std::runtime_error("boom"); });
    // An int is not a std::exception, so this task passes only if the guard around tasks catches
    // other thrown types too.
    w.task_queue().put([] { throw 42; });
    w.task_queue().put([&] { ran.push_back("last"); });
    w.check_task_queue();
    run_posted();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "last"}));
    EXPECT_TRUE(cap.contains("AA Error: boom"));
    // The next tick is armed by check_task_queue() before the posted tasks run, so a throwing task
    // cannot stop the pump.
    EXPECT_TRUE(w.is_pending(MainWindowBase::kTaskQueueTimer));
}

TEST(MainWindowBase, NothingMovesOnceClosingHasBegun) {
    MainWindowBase w;
    w.start_polling();
    w._schedule("other", 50, [] {});
    // The two entries are the pump's own timer from start_polling() and "other".
    EXPECT_EQ(w.pending_timers().size(), 2u);
    w.stop_polling();
    EXPECT_TRUE(w._closing());
    EXPECT_TRUE(w.pending_timers().empty());
    int ran = 0;
    w.task_queue().put([&ran] { ++ran; });
    w.check_task_queue();
    // After stop_polling() the queue still accepts a task, but a tick neither takes it nor arms a
    // successor. The task waits until polling starts again.
    EXPECT_EQ(w.task_queue().size(), 1u);
    EXPECT_TRUE(w.pending_timers().empty());
    // Longer than two pump ticks and the 50 ms timer together, so a timer that survived would have
    // shown itself.
    QTest::qWait(250);
    EXPECT_EQ(ran, 0);
    // Polling again starts from a clear table.
    w.start_polling();
    EXPECT_FALSE(w._closing());
    ASSERT_TRUE(wait_until([&] { return ran == 1; }));
    w.stop_polling();
}

TEST(MainWindowBase, SchedulingANameAgainReplacesItsTimer) {
    MainWindowBase w;
    std::vector<std::string> fired;
    EXPECT_TRUE(w._schedule("task_queue", 100, [&] { fired.push_back("early"); }));
    // The first timer is due at 100 ms and its replacement at about 130 ms, so an early timer left
    // alive would fire first and be recorded.
    QTest::qWait(30);
    EXPECT_TRUE(w._schedule("task_queue", 100, [&] { fired.push_back("late"); }));
    EXPECT_EQ(w.pending_timers(), (std::vector<std::string>{"task_queue"}));
    ASSERT_TRUE(wait_until([&] { return !fired.empty(); }));
    // Gives a second, unwanted firing time to appear before the list is compared.
    QTest::qWait(150);
    EXPECT_EQ(fired, (std::vector<std::string>{"late"}));
    // A fired timer stays in the table, no longer pending.
    EXPECT_FALSE(w.is_pending("task_queue"));
    // A failing timer callback is reported and changes nothing else.
    vantorel::console::Capture cap;
    w._schedule("bad", 0, [] { throw std::runtime_error("timer failed"); });
    ASSERT_TRUE(wait_until([&] { return cap.contains("AA Error: timer failed"); }));
}

TEST(MainWindowBase, CloseAsksFirstAndCancelChangesNothing) {
    FakePrompts prompts;
    vantorel::gui::ScopedPrompts scoped(prompts);
    MainWindowBase w;
    w.root()->show();
    w.start_polling();
    auto* fig = vantorel::plot_routines::get_clean_figure("Close test plot");
    fig->show();

    // The default answer of the box is Cancel.
    EXPECT_FALSE(w.cleanClose(true));
    // ASSERT rather than EXPECT, because the next line indexes the first question.
    ASSERT_EQ(prompts.asked().size(), 1u);
    const auto box = prompts.asked()[0];
    EXPECT_EQ(box.title, "Attention!");
    EXPECT_EQ(box.message, "Are you sure you want to exit?");
    EXPECT_EQ(box.icon, vantorel::BoxIcon::warning);
    EXPECT_EQ(box.buttons, vantorel::BoxButtons::ok_cancel);
    EXPECT_EQ(box.default_answer, BoxAnswer::cancel);
    EXPECT_TRUE(w.root_alive());
    EXPECT_TRUE(w.is_pending(MainWindowBase::kTaskQueueTimer));
    EXPECT_FALSE(w._closing());

    // The close box asks the same question.
    w.root()->close();
    // One question came from cleanClose(true) and one from the window's close event.
    EXPECT_EQ(prompts.count("Attention!"), 2u);
    EXPECT_TRUE(w.root_alive());

    prompts.answer_box(BoxAnswer::ok);
    EXPECT_TRUE(w.cleanClose(true));
    EXPECT_FALSE(w.root_alive());
    EXPECT_EQ(w.root(), nullptr);
    EXPECT_TRUE(w._closing());
    EXPECT_TRUE(w.pending_timers().empty());
    // Closing the root also takes down figure windows that were opened on their own.
    EXPECT_EQ(vantorel::gui::FigureWindow::find("Close test plot"), nullptr);
    // Nothing can be armed once the root is gone.
    EXPECT_FALSE(w._schedule("late", 10, [] {}));
    // Objects given to deleteLater() are destroyed here, as no event loop runs later in this test
    // to do it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(MainWindowBase, MainLoopEndsWithTheRoot) {
    MainWindowBase w;
    w.root()->show();
    w.start_polling();
    bool task_ran = false;
    w.task_queue().put([&] { task_ran = true; });
    // Passing false closes without a question. The loop must block until this timer fires, hence
    // the 250 ms bound below.
    w._schedule("close", 300, [&] { w.cleanClose(false); });
    QElapsedTimer t;
    t.start();
    w.start_mainloop();
    EXPECT_GE(t.elapsed(), 250);
    EXPECT_TRUE(task_ran);
    EXPECT_FALSE(w.root_alive());
    // A loop started without a root returns at once.
    w.start_mainloop();
}

TEST(MainWindowBase, ScreenshotOnceTheQueueStayedEmpty) {
    const vantorel::testing::TempDir dir("shot");
    const std::string png = (dir.path() / "main.png").string();
    vantorel::console::Capture cap;
    {
        MainWindowBase w;
        auto* label = new QLabel("Screenshot test", w.root());
        w.root()->setCentralWidget(label);
        w.root()->resize(320, 200);
        w.root()->show();
        w.start_polling();
        // Work that keeps the queue busy for a while delays the picture.
        int remaining = 5;
        std::function<void()> busy = [&] {
            if (--remaining > 0) w.task_queue().put(busy);
        };
        // Each run puts itself back for a later tick until remaining falls from 5 to 0: five runs,
        // four of them requeued. Those four extra ticks of 100 ms are the 400 added to the idle
        // time below.
        w.task_queue().put(busy);
        w.arm_screenshot(png);
        EXPECT_TRUE(vantorel::gui::qt_prompts().unattended());
        QElapsedTimer t;
        t.start();
        // The test never closes the window itself; the loop returns because taking the picture
        // closes the root.
        w.start_mainloop();
        EXPECT_GE(t.elapsed(), MainWindowBase::kScreenshotIdleMs + 400);
        EXPECT_EQ(remaining, 0);
        EXPECT_FALSE(w.screenshot_failed());
        EXPECT_FALSE(w.root_alive());
    }
    // arm_screenshot() switched the shared prompts to unattended, and this outlives the window, so
    // later tests need it reset.
    vantorel::gui::qt_prompts().set_unattended(false);
    const QImage img(QString::fromStdString(png));
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), QSize(320, 200));
    EXPECT_TRUE(cap.contains("Screenshot: " + png));
}
