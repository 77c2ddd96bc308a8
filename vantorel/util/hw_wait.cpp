/*
 * Keeps one process-wide replacement for waiting, guarded by a mutex, which sleep consults at each
 * call before falling back to a real wait. Recorder installs itself there on construction and
 * restores the earlier function on destruction, so nested recorders must end in reverse order of
 * creation.
 */
#include "vantorel/util/hw_wait.h"

#include <chrono>
#include <memory>
#include <numeric>
#include <thread>

namespace vantorel::hw_wait {

namespace {

std::mutex& function_mutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<const SleepFunction>& current() {
    static std::shared_ptr<const SleepFunction> f;
    return f;
}

}  // namespace

void sleep(double seconds) {
    std::shared_ptr<const SleepFunction> f;
    {
        std::lock_guard lock(function_mutex());
        // The copy keeps the function alive if another thread replaces it meanwhile, and lets it
        // run unlocked, so it may itself call sleep or set_sleep_function without deadlock.
        f = current();
    }
    if (f && *f) {
        (*f)(seconds);
        return;
    }
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

SleepFunction set_sleep_function(SleepFunction f) {
    std::lock_guard lock(function_mutex());
    SleepFunction previous = current() ? *current() : SleepFunction{};
    current() = f ? std::make_shared<const SleepFunction>(std::move(f)) : nullptr;
    return previous;
}

Recorder::Recorder(std::function<void(double)> also) : also_(std::move(also)) {
    previous_ = set_sleep_function([this](double seconds) {
        {
            std::lock_guard lock(mutex_);
            waits_.push_back(seconds);
        }
        // Called after the lock is released, so the callback can read waits() or total(), which
        // already include this wait.
        if (also_) also_(seconds);
    });
}

Recorder::~Recorder() {
    set_sleep_function(std::move(previous_));
}

std::vector<double> Recorder::waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
}

double Recorder::total() const {
    std::lock_guard lock(mutex_);
    return std::accumulate(waits_.begin(), waits_.end(), 0.0);
}

void Recorder::clear() {
    std::lock_guard lock(mutex_);
    waits_.clear();
}

}  // namespace vantorel::hw_wait
