// The processor-count speed test of the R+D page: one statistics generation of
// a reference raw file per worker count 1 .. n - 1 (n logical processors),
// timed, each saved file deleted with its database row, then the times
// against the counts. The sweep runs on its own thread and never touches a
// widget: starting a run, clearing the loaded list and the plot go through
// the window's task queue.
#pragma once

#include "vantorel/data.h"
#include "vantorel/gui/plot_routines_service.h"
#include "vantorel/vt_thread.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace derazid {

struct SpeedTestPorts {
    // Logical processors of the machine.
    std::function<int()> processors;
    // (memory in whole gigabytes, processors), printed.
    std::function<std::pair<int, int>()> max_system_processes;
    // Runs on the GUI thread (the window's task queue).
    std::function<void(std::function<void()>)> post;
    // A fresh raw record of the reference file.
    std::function<vantorel::DataPtr(const std::string& file)> load_raw;
    // GUI thread: starts a generation run with at most `workers` processes;
    // false when none started.
    std::function<bool(const vantorel::DataPtr& record, int workers)> start_run;
    // Whether the statistics thread runs.
    std::function<bool()> run_running;
    // GUI thread: the statistics file the last run saved (the active record's
    // file when it is a statistics record of the reference), else nothing.
    std::function<std::optional<std::string>()> saved_file;
    // The file and its database row deleted.
    std::function<void(const std::string& file)> delete_saved;
    // GUI thread: the loaded list cleared without a question.
    std::function<void()> clear_loaded_list;
    // GUI thread: the result plot.
    std::function<void(const vantorel::plot_routines::SpeedTestResult&)> plot;
};

class SpeedTest {
  public:
    explicit SpeedTest(SpeedTestPorts ports) : ports_(std::move(ports)) {}
    ~SpeedTest();

    // A run not seen running and no file saved within this time ends the
    // sweep.
    std::chrono::milliseconds start_timeout{10000};
    std::chrono::milliseconds poll_running{100};
    std::chrono::milliseconds poll_ended{1000};

    // Starts the thread "speedTestThread" on the reference file.
    void start(const std::string& reference_file, const std::string& test_type);
    // The sweep's body (the thread's target).
    void speed_test_thread_target(const std::string& file);
    vantorel::VantorelThread* thread() const { return thread_.get(); }
    void join();

    // What the last sweep measured.
    vantorel::plot_routines::SpeedTestResult result;

  private:
    // GUI-thread call made from the sweep's thread, waited for.
    template <class R>
    R on_gui(std::function<R()> fn);

    SpeedTestPorts ports_;
    std::string test_type_;
    std::unique_ptr<vantorel::VantorelThread> thread_;
};

}  // namespace derazid
