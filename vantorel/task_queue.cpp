/*
 * Keeps the queued tasks in a deque behind one mutex, so that threads may put tasks while another
 * drains or takes them. The mutex is held only while the deque is touched, not while a task runs.
 */
#include "vantorel/task_queue.h"

#include "vantorel/util/console.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace vantorel {

void TaskQueue::put(Task task) {
    // An empty function would throw std::bad_function_call when drain calls it.
    if (!task) return;
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
}

std::size_t TaskQueue::drain(std::size_t max_tasks) {
    std::size_t limit;
    {
        std::lock_guard lock(mutex_);
        // Fixing the limit up front keeps a task that queues itself again from holding drain in an
        // endless loop.
        limit = tasks_.size();
    }
    if (max_tasks != 0 && max_tasks < limit) limit = max_tasks;
    std::size_t ran = 0;
    while (ran < limit) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            // Another thread may have removed tasks since the limit was read.
            if (tasks_.empty()) break;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        ++ran;
        try {
            // Runs without the lock, since a task that calls put would otherwise deadlock on the
            // mutex.
            task();
        } catch (const std::exception& e) {
            console::aa_error(e.what());
        } catch (...) {
            console::aa_error("unknown error in a queued task");
        }
    }
    return ran;
}

std::vector<TaskQueue::Task> TaskQueue::take(std::size_t max_tasks) {
    std::vector<Task> out;
    std::lock_guard lock(mutex_);
    // Unlike in drain, a max_tasks of 0 takes nothing here.
    const std::size_t n = std::min(max_tasks, tasks_.size());
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(std::move(tasks_.front()));
        tasks_.pop_front();
    }
    return out;
}

std::size_t TaskQueue::size() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

}  // namespace vantorel
