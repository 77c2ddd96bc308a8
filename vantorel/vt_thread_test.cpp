/*
 * Runs real threads to check the flags, the life cycle and the bounded shutdown of VantorelThread.
 * Tasks report through atomics, and the tests wait until a task is known to be running before they
 * stop it or shut it down. Timeouts that should not be reached are generous, while those that must
 * expire are short.
 */
#include "vantorel/vt_thread.h"

#include "vantorel/util/console.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;
using vantorel::VantorelThread;

namespace {

// Polls `stopped` like a long task, until asked to stop.
void poll_until_stopped(std::atomic<bool>& running) {
    // Set from inside the task, so a test that sees it knows the target has really begun.
    running = true;
    while (!VantorelThread::current_stopped())
        std::this_thread::sleep_for(1ms);
}

// Gives up after 5000 sleeps of 1 ms, about 5 s or more, and does so silently, so the expectations
// after the call have to catch a flag that was not set.
void wait_for(const std::atomic<bool>& flag) {
    for (int i = 0; i < 5000 && !flag; ++i)
        std::this_thread::sleep_for(1ms);
}

}  // namespace

TEST(VantorelThread, FlagsOfAnUnstartedThread) {
    VantorelThread placeholder;  // no target, never started
    EXPECT_FALSE(placeholder.is_alive());
    EXPECT_FALSE(placeholder.stopped());
    EXPECT_FALSE(placeholder.interrupted());
    // With no thread to wait for, even a zero timeout counts as ended.
    EXPECT_TRUE(placeholder.join_for(0ms));
    placeholder.join();  // returns at once

    VantorelThread t("genStatsThread");
    EXPECT_EQ(t.name(), "genStatsThread");
    t.stop();
    EXPECT_TRUE(t.stopped());
    EXPECT_FALSE(t.interrupted());
    t.reset();
    EXPECT_FALSE(t.stopped());
    t.interrupt();
    EXPECT_TRUE(t.stopped());
    EXPECT_TRUE(t.interrupted());
    t.reset();  // an interrupted, reset thread is not stopped but stays interrupted
    EXPECT_FALSE(t.stopped());
    EXPECT_TRUE(t.interrupted());
}

TEST(VantorelThread, RunsTargetAndStopsOnRequest) {
    std::atomic<bool> running{false};
    std::atomic<VantorelThread*> seen{nullptr};
    VantorelThread t("saveStatsThread", [&] {
        seen = VantorelThread::current();
        poll_until_stopped(running);
    });
    EXPECT_EQ(VantorelThread::current(), nullptr);  // not on a VantorelThread here
    EXPECT_FALSE(VantorelThread::current_stopped());
    t.start();
    // Holds without waiting for the task: start() itself sets the started mark, and this target
    // cannot end before the stop below.
    EXPECT_TRUE(t.is_alive());
    wait_for(running);
    EXPECT_FALSE(t.join_for(20ms));  // still polling
    t.stop();
    EXPECT_TRUE(t.join_for(5s));
    EXPECT_FALSE(t.is_alive());
    // Read after the join, so the store made by the task is complete.
    EXPECT_EQ(seen.load(), &t);
    EXPECT_FALSE(t.interrupted());
    EXPECT_THROW(t.start(), std::logic_error);  // a thread runs once
}

TEST(VantorelThread, ExceptionBecomesConsoleLine) {
    // Created before the start because the line is written on the worker thread; the join then
    // makes sure it is there before it is read.
    vantorel::console::Capture cap;
    VantorelThread t("updateCheckThread", [] { throw std::runtime_error("no network"); });
    t.start();
    t.join();
    EXPECT_EQ(cap.lines(), std::vector<std::string>{
                               "AA Error: Exception in thread updateCheckThread: no network"});
}

TEST(VantorelThread, ShutdownAllInterruptsLiveThreads) {
    std::atomic<bool> a_running{false}, b_running{false};
    VantorelThread a("a", [&] { poll_until_stopped(a_running); });
    VantorelThread b("b", [&] { poll_until_stopped(b_running); });
    a.start();
    b.start();
    // Both tasks must be polling first, so that the shutdown is tested on running targets and not
    // on threads still starting up.
    wait_for(a_running);
    wait_for(b_running);
    // The 5 s are shared by both threads, not granted to each.
    EXPECT_TRUE(VantorelThread::shutdown_all(5s));
    EXPECT_FALSE(a.is_alive());
    EXPECT_FALSE(b.is_alive());
    EXPECT_TRUE(a.interrupted());
    EXPECT_TRUE(b.interrupted());
}

TEST(VantorelThread, ShutdownWaitIsBoundedAndRunningThreadIsDetached) {
    // A task that ignores `stopped`: shutdown gives up after its bound, and
    // destroying the object leaves the thread to finish on its own.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto stopped_seen = std::make_shared<std::atomic<bool>>(false);
    {
        auto t = std::make_unique<VantorelThread>("stubborn", [release, finished, stopped_seen] {
            while (!*release)
                std::this_thread::sleep_for(1ms);
            *stopped_seen = VantorelThread::current_stopped();
            *finished = true;
        });
        t->start();
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(VantorelThread::shutdown_all(50ms));
        // The upper limit leaves wide room over 50 ms for a slow machine, yet still catches a wait
        // without a bound.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
        EXPECT_TRUE(t->is_alive());
    }  // destroyed while running: no std::terminate
    *release = true;
    // The task writes stopped_seen before finished, so once finished is true the other value can
    // be read.
    wait_for(*finished);
    EXPECT_TRUE(*finished);
    // The stop request came from shutdown_all, and the task reads it after its object is
    // destroyed, through the shared state.
    EXPECT_TRUE(*stopped_seen);  // the flags outlive the object
}
