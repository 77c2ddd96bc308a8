/*
 * Runs one sequence at a time, with busy_ as the gate: start claims it atomically and run releases
 * it as its last step. Between the two, the worker goes through the body, the queued follow-ups
 * and the unlock hook, each guarded so that a std::exception from one does not skip the next.
 */
#include "acquire/shell/sequence_runner.h"

#include "vantorel/util/console.h"

#include <thread>

namespace acquire::shell {

SequenceRunner::SequenceRunner(Hook lock_view, Hook unlock_view)
    : lock_view_(std::move(lock_view)), unlock_view_(std::move(unlock_view)) {}

SequenceRunner::~SequenceRunner() {
    if (thread_) thread_->join_for(std::chrono::seconds(5));
}

bool SequenceRunner::start(const std::string& name, std::function<void()> body) {
    bool expected = false;
    if (!busy_.compare_exchange_strong(expected, true)) return false;
    // The earlier worker clears busy_ just before it returns, so its thread may still be
    // finishing; it is joined before its object is replaced.
    if (thread_) thread_->join();
    if (lock_view_) lock_view_();
    thread_ = std::make_unique<vantorel::VantorelThread>(
        name, [this, body = std::move(body)]() mutable { run(std::move(body)); });
    thread_->start();
    return true;
}

void SequenceRunner::run(std::function<void()> body) {
    auto guarded = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const std::exception& e) {
            vantorel::console::aa_error(e.what());
        }
    };
    guarded(body);
    for (;;) {
        std::function<void()> next;
        {
            // The lock covers only the queue, not the task, so a follow-up may itself call then
            // without deadlocking; the loop picks up what it adds.
            std::lock_guard lock(mutex_);
            if (followups_.empty()) break;
            next = std::move(followups_.front());
            followups_.pop_front();
        }
        guarded(next);
    }
    if (unlock_view_) guarded(unlock_view_);
    busy_ = false;
}

void SequenceRunner::then(std::function<void()> task) {
    if (!busy_) {
        task();
        return;
    }
    std::lock_guard lock(mutex_);
    followups_.push_back(std::move(task));
}

bool SequenceRunner::on_worker() const {
    return thread_ && vantorel::VantorelThread::current() == thread_.get();
}

bool SequenceRunner::wait_idle(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (busy_) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace acquire::shell
