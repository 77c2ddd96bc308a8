#include "vantorel/task_queue.h"

#include "vantorel/util/console.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace vantorel {
namespace {

// The queue between the saving and generation threads and the GUI thread.
TEST(StatsSavingTaskQueue, RunsInOrderInBoundedDrainsAndSurvivesAFailingTask) {
    TaskQueue q;
    std::vector<int> ran;
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i)
            q.put([&ran, i] { ran.push_back(i); });
        q.put([] { throw std::runtime_error("broken"); });
        q.put([&ran] { ran.push_back(5); });
    });
    worker.join();
    console::Capture cap;
    EXPECT_EQ(q.drain(2), 2u);
    EXPECT_EQ(ran, (std::vector<int>{0, 1}));
    // A task put while draining runs in a later drain.
    q.put([&] { q.put([&ran] { ran.push_back(6); }); });
    EXPECT_EQ(q.drain(), 6u);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(cap.lines(), std::vector<std::string>{"AA Error: broken"});
    EXPECT_EQ(q.drain(), 1u);
    EXPECT_EQ(ran.back(), 6);
    EXPECT_TRUE(q.empty());
}

}  // namespace
}  // namespace vantorel
