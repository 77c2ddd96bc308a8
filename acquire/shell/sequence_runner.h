// The worker of the acquisition program's long sequences (autofocus and
// align, the service calibrations). One sequence at a time runs on a
// VantorelThread; while it runs the owner keeps the view locked (only the
// cancel control live) through the lock and unlock callbacks, which the
// runner calls from its worker (the view's lockouts may be set from any
// thread). Questions are asked from the worker through the prompts service,
// which opens them on the GUI thread while the worker waits; what changes
// widgets goes through the task queue.
//
// Follow-ups queued with `then` while a sequence runs (the clean-up of a
// stopped sequence) run on the worker right after the sequence's body has
// returned, before the view is unlocked.
#pragma once

#include "vantorel/vt_thread.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace acquire::shell {

class SequenceRunner {
  public:
    using Hook = std::function<void()>;
    SequenceRunner(Hook lock_view, Hook unlock_view);
    ~SequenceRunner();
    SequenceRunner(const SequenceRunner&) = delete;
    SequenceRunner& operator=(const SequenceRunner&) = delete;

    // Starts `body` on the worker; false (nothing started) while another
    // sequence runs. An exception escaping the body is printed as an
    // "AA Error" line; the follow-ups and the unlock still run.
    bool start(const std::string& name, std::function<void()> body);
    bool busy() const { return busy_; }
    // Queues `task` after the running body (on the worker); with no sequence
    // running, it runs at once on the calling thread.
    void then(std::function<void()> task);
    // True when the calling code runs on the runner's worker.
    bool on_worker() const;
    // Waits for the running sequence to end (tests, shutdown). True when idle.
    bool wait_idle(std::chrono::milliseconds timeout);

  private:
    void run(std::function<void()> body);

    Hook lock_view_, unlock_view_;
    std::atomic<bool> busy_{false};
    std::mutex mutex_;
    std::deque<std::function<void()>> followups_;
    std::unique_ptr<vantorel::VantorelThread> thread_;
};

}  // namespace acquire::shell
