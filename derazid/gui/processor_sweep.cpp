/*
 * Times one generation run per worker count on a background thread and collects the results for a
 * table and a plot. Each pass loads a record, starts a run through the GUI queue, polls until it
 * is seen running or has saved a file, waits for its end and removes what it saved. on_gui is the
 * bridge for calls whose answer the sweep needs; plain posts serve those it need not wait for.
 */
#include "derazid/gui/processor_sweep.h"

#include "vantorel/util/console.h"

#include <fmt/format.h>

#include <future>
#include <thread>

namespace derazid {

namespace console = vantorel::console;

SpeedTest::~SpeedTest() {
    join();
}

void SpeedTest::join() {
    if (thread_) thread_->join();
}

template <class R>
R SpeedTest::on_gui(std::function<R()> fn) {
    // std::function needs a copyable target and packaged_task is move-only, hence the shared
    // pointer. An exception thrown by fn is stored in the future and rethrown by get() on the
    // sweep's thread.
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    std::future<R> result = task->get_future();
    ports_.post([task] { (*task)(); });
    // Blocks until the queue has run the task, so on_gui must not be called from the thread that
    // empties the queue.
    return result.get();
}

void SpeedTest::start(const std::string& reference_file, const std::string& test_type) {
    join();
    // Set before the thread exists, since its target reads it.
    test_type_ = test_type;
    thread_ = std::make_unique<vantorel::VantorelThread>(
        "speedTestThread", [this, reference_file] { speed_test_thread_target(reference_file); });
    thread_->start();
}

void SpeedTest::speed_test_thread_target(const std::string& file) {
    using clock = std::chrono::steady_clock;
    result = {};
    result.test_type_str = test_type_;
    const int n = ports_.processors ? ports_.processors() : 1;
    // With 4 processors the passes use 1, 2 and 3 workers; with 1, or without the processors port,
    // there are none.
    for (int c = 1; c < n; ++c) {
        console::print(fmt::format("\n\nProcessing with {:d} workers...", c));
        const vantorel::DataPtr record = ports_.load_raw(file);
        // Taken after loading, so the time covers the start and the run but not reading the
        // record.
        const auto t0 = clock::now();
        const bool started =
            on_gui<bool>([this, record, c] { return ports_.start_run(record, c); });
        // Wait until the run is seen running; a run that ends before it is
        // seen counts when it saved its file.
        bool seen = false;
        std::optional<std::string> saved;
        if (started) {
            while (clock::now() - t0 < start_timeout) {
                if (ports_.run_running()) {
                    seen = true;
                    break;
                }
                saved = on_gui<std::optional<std::string>>([this] { return ports_.saved_file(); });
                if (saved) break;
                std::this_thread::sleep_for(poll_running);
            }
        }
        // Also reached when start_run returned false. The counts measured so far are kept and
        // still printed and plotted.
        if (!seen && !saved) {
            console::aa_error("Speed test run did not start, sweep ended.");
            break;
        }
        // The end is noticed at a poll, so the measured time can include up to about one
        // poll_ended interval beyond the run itself.
        while (ports_.run_running())
            std::this_thread::sleep_for(poll_ended);
        const double dt = std::chrono::duration<double>(clock::now() - t0).count();
        result.n_cpus_vect.push_back(c);
        result.dt_vect.push_back(dt);
        console::print(fmt::format(" Total time: {:.3f}", dt));
        // Already known when the run finished before it was seen running. A run that saved nothing
        // still keeps its time in the result.
        if (!saved)
            saved = on_gui<std::optional<std::string>>([this] { return ports_.saved_file(); });
        if (saved) {
            ports_.delete_saved(*saved);
            ports_.post([this] { ports_.clear_loaded_list(); });
        }
    }
    console::print("No. workers\tTime(s)");
    for (std::size_t i = 0; i < result.n_cpus_vect.size(); ++i)
        console::print(fmt::format("{:d}\t{:.3f}", result.n_cpus_vect[i], result.dt_vect[i]));
    const auto [mem, procs] =
        ports_.max_system_processes ? ports_.max_system_processes() : std::pair<int, int>{0, n};
    result.mem_gb = mem;
    result.n_processors = procs;
    // One processor: the table heading only, no plot.
    if (n <= 1) return;
    // The plot gets its own copy, because it runs later on the GUI thread while result belongs to
    // the sweep.
    const auto r = result;
    ports_.post([this, r] {
        if (ports_.plot) ports_.plot(r);
    });
}

}  // namespace derazid
