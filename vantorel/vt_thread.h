// The worker thread of every long task: a named thread with a stop request
// (`stop`, `reset`, `stopped`) and an interrupted flag (`interrupt`,
// `interrupted`). Long tasks poll `stopped`; callers test `interrupted` to tell
// a cancelled run from a finished one.
//
// Worker threads never hold a program up at exit: the program's shutdown calls
// VantorelThread::shutdown_all, which interrupts every live thread and waits a
// bounded time for them; one still running after that is left to the end of
// the process. Destroying a VantorelThread whose task is still running
// detaches it (the flags and the target stay alive until the task ends).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace vantorel {

class VantorelThread {
  public:
    // A thread without a target, for owners that need something to test
    // before the first real task: is_alive() is false and the flags work.
    VantorelThread() : VantorelThread(std::string()) {}
    explicit VantorelThread(std::string name, std::function<void()> target = {});
    ~VantorelThread();
    VantorelThread(const VantorelThread&) = delete;
    VantorelThread& operator=(const VantorelThread&) = delete;

    // Runs the target on a new thread. A thread starts once; a second start
    // throws std::logic_error. An exception escaping the target becomes an
    // "AA Error: " console line.
    void start();
    // True from start() until the target has returned.
    bool is_alive() const;
    // Waits for the target to return (at once for a thread never started).
    // Throws std::logic_error when called from the thread itself.
    void join();
    // As join, at most `timeout`; true when the thread has ended.
    bool join_for(std::chrono::milliseconds timeout);

    const std::string& name() const;

    // Asks the task to end soon.
    void stop();
    // Clears the stop request; the interrupted flag stays as it is.
    void reset();
    // True while a stop is requested.
    bool stopped() const;
    // stop(), and marks the run as cancelled.
    void interrupt();
    bool interrupted() const;

    // The VantorelThread whose target is running the calling code, or nullptr
    // (any other thread, or the object was destroyed while its task ran).
    static VantorelThread* current();
    // True when the calling code runs on a VantorelThread that is asked to
    // stop; false on any other thread. Safe even after the object is gone.
    static bool current_stopped();

    // Interrupts every live VantorelThread and waits up to `timeout` in all
    // for them to end. True when none is left running.
    static bool shutdown_all(std::chrono::milliseconds timeout);

    struct State;  // shared with the running thread

  private:
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace vantorel
