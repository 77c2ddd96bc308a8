/*
 * Runs a named task on a std::thread and lets other code ask it to stop, wait for it or abandon
 * it. Flags and the end signal live in a State shared by the object, the running thread and a
 * process-wide registry, so they outlast the object. start registers the state and launches
 * run_thread, which calls the target, leaves the registry and then signals the end that join_for
 * and shutdown_all wait for. Stopping is cooperative: the target has to poll the flag.
 */
#include "vantorel/vt_thread.h"

#include "vantorel/util/console.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <unordered_set>
#include <vector>

namespace vantorel {

struct VantorelThread::State {
    std::string name;
    std::function<void()> target;
    std::atomic<bool> stop{false};
    std::atomic<bool> interrupted{false};
    // Cleared by the destructor, so a task that outlives its object gets nullptr from current()
    // and not a dangling pointer.
    std::atomic<VantorelThread*> owner{nullptr};

    mutable std::mutex mutex;
    std::condition_variable ended_cv;
    bool started = false;  // guarded by mutex
    bool ended = false;    // guarded by mutex

    // ended is set under the mutex so that a waiter cannot miss the signal between testing ended
    // and going to sleep.
    void mark_ended() {
        {
            std::lock_guard lock(mutex);
            ended = true;
        }
        ended_cv.notify_all();
    }

    bool wait_ended_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex);
        // The predicate covers spurious wakeups and a thread that ended before the wait began;
        // false means the deadline passed first.
        return ended_cv.wait_until(lock, deadline, [this] { return ended; });
    }
};

namespace {

using StatePtr = std::shared_ptr<VantorelThread::State>;

// The threads whose targets are running, for shutdown_all. Never destroyed,
// since detached threads may still leave it during the process's exit.
struct Registry {
    std::mutex mutex;
    std::unordered_set<StatePtr> live;

    static Registry& instance() {
        static Registry* r = new Registry;
        return *r;
    }
};

// A plain pointer is enough, because run_thread holds a shared reference for as long as this is
// set.
thread_local VantorelThread::State* tls_current = nullptr;

void run_thread(StatePtr state) {
    tls_current = state.get();
    try {
        // An empty target is skipped, so such a thread starts and ends at once. An exception
        // leaving a std::thread function would terminate the process, hence both handlers.
        if (state->target) state->target();
    } catch (const std::exception& e) {
        console::aa_error("Exception in thread " + state->name + ": " + e.what());
    } catch (...) {
        console::aa_error("Exception in thread " + state->name + ": unknown exception");
    }
    tls_current = nullptr;
    {
        auto& reg = Registry::instance();
        std::lock_guard lock(reg.mutex);
        // The thread leaves the registry before it signals its end, so whoever sees ended no
        // longer finds it among the live threads.
        reg.live.erase(state);
    }
    state->mark_ended();
}

}  // namespace

VantorelThread::VantorelThread(std::string name, std::function<void()> target)
    : state_(std::make_shared<State>()) {
    state_->name = std::move(name);
    state_->target = std::move(target);
    state_->owner = this;
}

VantorelThread::~VantorelThread() {
    state_->owner = nullptr;
    // Not joinable means never started or already joined. Past this point the thread must be
    // joined or detached, because destroying a joinable std::thread calls std::terminate.
    if (!thread_.joinable()) return;
    bool ended;
    {
        std::lock_guard lock(state_->mutex);
        ended = state_->ended;
    }
    if (ended || std::this_thread::get_id() == thread_.get_id()) {
        if (std::this_thread::get_id() == thread_.get_id())
            thread_.detach();  // destroyed by its own task
        else
            thread_.join();  // the thread is only returning
    } else {
        // Still running: it keeps its own reference to the shared state.
        thread_.detach();
    }
}

void VantorelThread::start() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->started) throw std::logic_error("threads can only be started once");
        state_->started = true;
    }
    {
        auto& reg = Registry::instance();
        std::lock_guard lock(reg.mutex);
        // Registered before the launch: a short task could otherwise erase itself first and then
        // be inserted for good.
        reg.live.insert(state_);
    }
    try {
        thread_ = std::thread(run_thread, state_);
    } catch (...) {
        {
            auto& reg = Registry::instance();
            std::lock_guard lock(reg.mutex);
            reg.live.erase(state_);
        }
        // The launch failed, so the state is marked ended: is_alive() turns false and waiters are
        // released. started stays true, so the object cannot be started again.
        state_->mark_ended();
        throw;
    }
}

bool VantorelThread::is_alive() const {
    std::lock_guard lock(state_->mutex);
    return state_->started && !state_->ended;
}

void VantorelThread::join() {
    if (!thread_.joinable()) return;
    if (std::this_thread::get_id() == thread_.get_id())
        throw std::logic_error("cannot join current thread");
    thread_.join();
}

bool VantorelThread::join_for(std::chrono::milliseconds timeout) {
    if (!thread_.joinable()) return true;
    if (std::this_thread::get_id() == thread_.get_id())
        throw std::logic_error("cannot join current thread");
    // std::thread has no timed join, so the timeout is spent on the end signal; the join after it
    // waits only for the thread to return.
    if (!state_->wait_ended_until(std::chrono::steady_clock::now() + timeout)) return false;
    thread_.join();
    return true;
}

const std::string& VantorelThread::name() const {
    return state_->name;
}

void VantorelThread::stop() {
    state_->stop = true;
}

void VantorelThread::reset() {
    state_->stop = false;
}

bool VantorelThread::stopped() const {
    return state_->stop;
}

void VantorelThread::interrupt() {
    stop();
    state_->interrupted = true;
}

bool VantorelThread::interrupted() const {
    return state_->interrupted;
}

VantorelThread* VantorelThread::current() {
    return tls_current ? tls_current->owner.load() : nullptr;
}

bool VantorelThread::current_stopped() {
    return tls_current && tls_current->stop;
}

bool VantorelThread::shutdown_all(std::chrono::milliseconds timeout) {
    // One deadline serves all threads: with 5 s and a first thread that takes 3 s, the others have
    // 2 s left.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<StatePtr> live;
    {
        auto& reg = Registry::instance();
        std::lock_guard lock(reg.mutex);
        // Copied so that the registry lock is free during the wait; ending threads need it to
        // erase themselves. The copies also keep the states alive.
        live.assign(reg.live.begin(), reg.live.end());
    }
    for (const auto& s : live) {
        // Every thread is flagged before the first wait, so they wind down side by side and not
        // one after another.
        s->stop = true;
        s->interrupted = true;
    }
    bool all_ended = true;
    for (const auto& s : live) {
        // The caller's own thread cannot end while it waits here.
        if (s.get() == tls_current) continue;
        if (!s->wait_ended_until(deadline)) all_ended = false;
    }
    return all_ended;
}

}  // namespace vantorel
