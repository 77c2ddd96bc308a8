// A lock that one thread takes and another releases: the saving thread takes
// it before each record and the database operation that the GUI thread runs
// for that record releases it. Releasing it when it is free does nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vantorel {

class SyncLatch {
  public:
    // Waits until the latch is free, then takes it.
    void acquire() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return !held_; });
        held_ = true;
    }
    // As acquire, at most `timeout`; true when taken.
    bool try_acquire_for(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, timeout, [this] { return !held_; })) return false;
        held_ = true;
        return true;
    }
    // Any thread; harmless when not held.
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        cv_.notify_all();
    }
    bool held() const {
        std::lock_guard lock(mutex_);
        return held_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool held_ = false;
};

}  // namespace vantorel
