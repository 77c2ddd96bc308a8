/*
 * Tests console output by installing a Capture, printing through the public functions and
 * comparing the stored lines, including with several threads and with nested captures.
 */
#include "vantorel/util/console.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using vantorel::console::Capture;

TEST(Console, PrefixesAndEmptyLine) {
    Capture cap;
    vantorel::console::aa("Received shut_down");
    vantorel::console::aa_error("boom");
    vantorel::console::aa_warning("careful");
    vantorel::console::print("");
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{"AA: Received shut_down", "AA Error: boom",
                                                     "AA Warning: careful", ""}));
}

TEST(Console, LinesFromManyThreadsStayWhole) {
    Capture cap;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                vantorel::console::aa("thread " + std::to_string(t));
        });
    }
    for (auto& th : threads)
        th.join();
    const auto lines = cap.lines();
    // 8 threads with 200 lines each; a lost or split line would change the count or fail the
    // prefix check below.
    ASSERT_EQ(lines.size(), 1600u);
    for (const auto& l : lines)
        EXPECT_EQ(l.rfind("AA: thread ", 0), 0u) << l;
}

TEST(Console, CapturesNestAndRestore) {
    Capture outer;
    {
        Capture inner;
        vantorel::console::print("inner");
        EXPECT_TRUE(inner.contains("inner"));
    }
    vantorel::console::print("outer");
    // The inner capture stores lines without passing them on, so the outer one sees only what is
    // printed after the inner has ended.
    EXPECT_EQ(outer.lines(), std::vector<std::string>{"outer"});
}
