// Writes statistics and combined records to their files and records each file
// in the main database and, in GMP mode, in the audit trail.
//
// Thread-safe mode (statistics generation): the work runs on the thread
// "saveStatsThread"; every database write, settings save and view update is
// posted to the GUI thread, and the synchronisation latch keeps the saving
// thread from running more than one record ahead of the database: it is taken
// before each record and released by that record's posted database operation,
// whether or not it succeeds. Direct mode (the window's save commands) runs
// everything on the calling (GUI) thread; a combined record first asks for its
// folder and name prefix.
#pragma once

#include "derazid/controller/analysis_host.h"
#include "vantorel/data.h"
#include "vantorel/data_files.h"
#include "vantorel/sync_latch.h"
#include "vantorel/task_queue.h"
#include "vantorel/vt_thread.h"

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace derazid {

// A record whose file could not be written.
class StatsSaveError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class StatsSavingController {
  public:
    StatsSavingController(const StatsSavingPorts& ports, AnalysisView& view,
                          vantorel::TaskQueue& queue);
    ~StatsSavingController();
    StatsSavingController(const StatsSavingController&) = delete;
    StatsSavingController& operator=(const StatsSavingController&) = delete;

    // `modify_default_prefix` true selects direct mode. Thread-safe mode: does
    // nothing while a saving thread runs, else starts one and returns at once.
    // Direct mode: returns when every record is done.
    void save_stats_files(const std::vector<vantorel::DataPtr>& records,
                          bool modify_default_prefix = false, bool verbose = true);
    // The loop over dataList. A write error ends the loop (no row for that
    // record; in thread-safe mode its latch is released); the view's end of
    // saving runs in every case.
    void save_stats_target();
    // Writes one record; throws StatsSaveError when its file cannot be written.
    void finish_saving_stats(const vantorel::DataPtr& record,
                             const std::optional<std::string>& prefix = std::nullopt);

    // Starts compressing the event tables of `record`, about to be saved,
    // for its next save to use (nothing while a saving thread runs).
    void start_compressing_tables(const vantorel::DataPtr& record);

    // True while the saving thread runs.
    bool is_saving() const;
    // Waits for the current saving thread (at once when there is none).
    void join();
    // The records whose file the latest save wrote, in order (read it after
    // the save has ended).
    std::vector<vantorel::DataPtr> written() const;

    vantorel::SyncLatch& sync_thread_lock() { return sync_thread_lock_; }
    bool operate_thread_safe() const { return operate_thread_safe_; }

    // A combined record's default prefix: its statsfname without the part that
    // matches the combined-file pattern, then without one trailing "_".
    static std::string default_prefix(const vantorel::VantorelData& record);

  private:
    // Posted in thread-safe mode, run at once in direct mode.
    void gui(std::function<void()> task);

    StatsSavingPorts ports_;
    AnalysisView& view_;
    vantorel::TaskQueue& queue_;
    std::vector<vantorel::DataPtr> dataList_;
    std::unique_ptr<vantorel::VantorelThread> save_stats_thread_;
    vantorel::SyncLatch sync_thread_lock_;
    bool operate_thread_safe_ = false;
    std::optional<std::int64_t> daily_comb_number_;
    bool verbose_ = true;
    std::unique_ptr<SQLite::Database> session_;  // this save's own connection
    // The event tables of the record about to be written, compressed while
    // the connection is opened and the file named, created and filled.
    std::mutex tables_mutex_;
    std::unique_ptr<vantorel::PeakTablesInFlight> tables_;
    vantorel::DataPtr tables_record_;
    // The tables in flight for `record`, else none.
    std::unique_ptr<vantorel::PeakTablesInFlight> take_tables(const vantorel::DataPtr& record);
    mutable std::mutex written_mutex_;
    std::vector<vantorel::DataPtr> written_;
};

}  // namespace derazid
