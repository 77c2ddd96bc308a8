// The queue of work that worker threads hand to the GUI thread: callables
// without arguments, run later, in the order they were put, by whoever drains
// the queue (the main window's timer; tests drain by hand).
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace vantorel {

class TaskQueue {
  public:
    using Task = std::function<void()>;

    // Any thread.
    void put(Task task);
    // Runs up to `max_tasks` queued tasks (all when 0) on the calling thread and
    // returns how many ran. A task may put further tasks; they run in a later
    // drain. An exception of a task becomes an "AA Error: " console line.
    std::size_t drain(std::size_t max_tasks = 0);
    // Removes up to `max_tasks` queued tasks without waiting and returns them in
    // queue order, for a caller that runs them elsewhere (the main window's
    // pump hands them to the event loop).
    std::vector<Task> take(std::size_t max_tasks);
    std::size_t size() const;
    bool empty() const { return size() == 0; }

  private:
    mutable std::mutex mutex_;
    std::deque<Task> tasks_;
};

}  // namespace vantorel
