/*
 * Writes statistics and combined records to their files and has each one entered in the database.
 * A save runs either on its own thread, with view, store, settings and database work posted to the
 * queue, or directly on the caller's thread with a dialog for combined files. In the threaded mode
 * a latch paces the loop: it is taken for each record and its release is handed to that record's
 * database call. Peak tables can be compressed ahead of the save and are passed on under their own
 * mutex, matched by record.
 */
#include "derazid/controller/stats_saving_controller.h"

#include "vantorel/data_files.h"
#include "vantorel/util/console.h"
#include "vantorel/util_file_io.h"

#include <exception>
#include <filesystem>
#include <regex>
#include <utility>

namespace derazid {

namespace fs = std::filesystem;
using vantorel::DataPtr;
using vantorel::VantorelData;
namespace console = vantorel::console;
namespace keys = vantorel::keys;
namespace ufio = vantorel::util_file_io;

// Starts with an idle thread object, so is_saving and join can use the pointer without a null
// test.
StatsSavingController::StatsSavingController(const StatsSavingPorts& ports, AnalysisView& view,
                                             vantorel::TaskQueue& queue)
    : ports_(ports),
      view_(view),
      queue_(queue),
      save_stats_thread_(std::make_unique<vantorel::VantorelThread>()) {}

// The saving thread must not join itself, hence the test of the current thread.
StatsSavingController::~StatsSavingController() {
    if (save_stats_thread_ && save_stats_thread_->is_alive() &&
        vantorel::VantorelThread::current() != save_stats_thread_.get()) {
        // Nobody drains the queue any more: free the saving thread's wait.
        save_stats_thread_->interrupt();
        sync_thread_lock_.release();
        save_stats_thread_->join();
    }
}

// In threaded mode a task runs later, when the queue is drained, so it must capture copies or
// long-lived pointers and no references to locals.
void StatsSavingController::gui(std::function<void()> task) {
    if (operate_thread_safe_)
        queue_.put(std::move(task));
    else
        task();
}

void StatsSavingController::start_compressing_tables(const DataPtr& record) {
    // Nothing is prepared while a save runs, since the save looks after the tables itself.
    if (!record || !record->is_stats() || is_saving()) return;
    std::unique_ptr<vantorel::PeakTablesInFlight> tables;
    try {
        tables = std::make_unique<vantorel::PeakTablesInFlight>(*record);
    } catch (const std::exception&) {
        return;  // the save compresses them itself
    }
    std::lock_guard lock(tables_mutex_);
    // Replaces tables prepared for another record; one set is kept at a time, together with the
    // record it belongs to.
    tables_ = std::move(tables);
    tables_record_ = record;
}

// Empties the slot whatever is asked for: the tables are returned if they belong to `record` and
// dropped otherwise, so a null record simply clears it.
std::unique_ptr<vantorel::PeakTablesInFlight> StatsSavingController::take_tables(
    const DataPtr& record) {
    std::unique_ptr<vantorel::PeakTablesInFlight> mine, other;
    {
        std::lock_guard lock(tables_mutex_);
        if (record && tables_record_ == record)
            mine = std::move(tables_);
        else
            other = std::move(tables_);
        tables_record_.reset();
    }
    // Another record's tables finish here, outside the lock.
    return mine;
}

bool StatsSavingController::is_saving() const {
    return save_stats_thread_->is_alive();
}

void StatsSavingController::join() {
    // A call from the saving thread returns at once, as it would otherwise wait for itself.
    if (vantorel::VantorelThread::current() == save_stats_thread_.get()) return;
    save_stats_thread_->join();
}

std::vector<DataPtr> StatsSavingController::written() const {
    std::lock_guard lock(written_mutex_);
    return written_;
}

// Strips the combined-file pattern from the stored name, then one trailing underscore: a remaining
// "runA_" becomes "runA". A missing or non-text name gives an empty prefix.
std::string StatsSavingController::default_prefix(const VantorelData& record) {
    const auto* v = record.find(keys::statsfname);
    std::string name =
        (v && std::holds_alternative<std::string>(*v)) ? std::get<std::string>(*v) : std::string();
    name = std::regex_replace(name, ufio::combFormat(), "");
    if (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

void StatsSavingController::save_stats_files(const std::vector<DataPtr>& records,
                                             bool modify_default_prefix, bool verbose) {
    // Letting the user change the prefix needs a dialog, so that mode runs on the caller's thread;
    // otherwise the save gets its own thread.
    const bool thread_safe = !modify_default_prefix;
    if (thread_safe && is_saving()) return;
    // These members are read by the saving thread and must be set before it starts.
    operate_thread_safe_ = thread_safe;
    verbose_ = verbose;
    dataList_ = records;
    {
        std::lock_guard lock(written_mutex_);
        written_.clear();
    }
    if (thread_safe) {
        // The old thread object can be replaced because is_saving was false above.
        save_stats_thread_ = std::make_unique<vantorel::VantorelThread>(
            "saveStatsThread", [this] { save_stats_target(); });
        save_stats_thread_->start();
    } else {
        save_stats_target();
    }
}

void StatsSavingController::save_stats_target() {
    try {
        // The first record's tables are compressed while the connection opens
        // (when they are not under way already).
        for (const DataPtr& record : dataList_)
            if (record && record->is_stats()) {
                std::lock_guard lock(tables_mutex_);
                if (tables_record_ != record) {
                    tables_ = std::make_unique<vantorel::PeakTablesInFlight>(*record);
                    tables_record_ = record;
                }
                // Only the first statistics record is prepared here; later ones get their tables
                // in finish_saving_stats.
                break;
            }
        session_ = ports_.db.get_new_session();
        for (const DataPtr& record : dataList_) {
            if (!record || !(record->is_stats() || record->is_comb())) continue;
            // Waits until the previous record's latch has been released, so the files do not run
            // ahead of their database calls.
            if (operate_thread_safe_) sync_thread_lock_.acquire();
            try {
                gui([view = &view_, record] { view->update_during_stats_saving(record); });
                std::string prefix;
                if (record->is_comb()) {
                    prefix = default_prefix(*record);
                    daily_comb_number_ = ports_.db.get_next_daily_combined_number(session_.get());
                } else {
                    // Cleared so that a statistics record following a combined one is not named
                    // with its daily number.
                    daily_comb_number_.reset();
                }
                if (!operate_thread_safe_ && record->is_comb()) {
                    std::string folder = ufio::getPath(record->absPath);
                    ports_.settings.set_file_save_path(folder);
                    ports_.prompts.save_stats_file_dialog(
                        "Save Combined File", folder, prefix, [&](const std::string& typed) {
                            // finish_saving_stats takes the folder of a combined file from the
                            // settings in this mode, so the path must be set before the call.
                            ports_.settings.set_file_save_path(folder);
                            finish_saving_stats(record, typed);
                        });
                } else {
                    finish_saving_stats(record, prefix);
                }
            } catch (...) {
                // No database operation was posted for this record.
                if (operate_thread_safe_) sync_thread_lock_.release();
                // Ends the loop: later records are not written, while those already done stay in
                // `written_`.
                throw;
            }
        }
    } catch (const std::exception& e) {
        console::aa_error(e.what());
    }
    // Drops tables that no record took, for instance after an error.
    take_tables(nullptr);
    session_.reset();
    // Reached after a reported error as well, so the view leaves its saving state either way.
    gui([view = &view_] { view->end_stats_saving(); });
}

void StatsSavingController::finish_saving_stats(const DataPtr& record,
                                                const std::optional<std::string>& prefix) {
    VantorelData& rec = *record;
    const bool comb = rec.is_comb();
    const std::string datatype(rec.kind());
    // A statistics record's tables are compressed while its file is named and
    // the rest of it written.
    std::unique_ptr<vantorel::PeakTablesInFlight> tables = take_tables(record);
    // Covers records whose tables were not prepared; combined records go without and pass null to
    // the writer.
    if (!tables && rec.is_stats()) tables = std::make_unique<vantorel::PeakTablesInFlight>(rec);

    // Folder: the chosen save folder for a combined file saved by the user,
    // else the folder of the record's current file.
    std::string folder = (!operate_thread_safe_ && comb) ? ports_.settings.file_save_path()
                                                         : ufio::getPath(rec.absPath);
    // The last resort when neither the settings nor getPath yields a folder.
    if (folder.empty()) folder = fs::path(rec.absPath).parent_path().string();

    std::string basename;
    if (const auto* v = rec.find(keys::filename); v && std::holds_alternative<std::string>(*v))
        basename = std::get<std::string>(*v);
    std::optional<int> daily;
    if (daily_comb_number_) daily = static_cast<int>(*daily_comb_number_);

    std::optional<ufio::NamedFile> named;
    if (comb && operate_thread_safe_) {
        // The settings record belongs to the GUI thread: name with a scratch
        // copy (the daily number is given, so its last name is not read) and
        // hand the name over there.
        ufio::LogDict scratch = ufio::default_log_dict();
        named = ufio::generate_filename(datatype, folder, basename, &scratch, prefix.value_or(""),
                                        daily);
    } else {
        named = ufio::generate_filename(datatype, folder, basename,
                                        comb ? &ports_.settings.logDict() : nullptr,
                                        prefix.value_or(""), daily);
    }
    if (!named) throw StatsSaveError("No file name for a record of type " + datatype);
    const auto [full_fname, short_fname] = *named;
    // The name is captured by copy, as the task may run after this function has returned. It is
    // posted before updateLogFile so that the log file is written with the new name.
    if (comb && operate_thread_safe_)
        gui([c = &ports_.settings, s = short_fname] { c->logDict()["lastCCFileName"] = s; });

    gui([c = &ports_.settings] { c->updateLogFile(); });
    // Set before the record is written, so the file holds its own name.
    rec.set(keys::statsfname, short_fname);

    std::optional<std::string> raw_fname;
    // Must be read before absPath is changed to the new file below; the raw name is passed on only
    // if the current file name matches the raw format.
    const std::string current = fs::path(rec.absPath).filename().string();
    if (std::regex_search(current, ufio::rawFormat())) raw_fname = current;

    const std::string user = ports_.user.win_username();
    rec.set(keys::win_user_name_stats, user);
    rec.set_modified(false);

    const auto [ok, message] = vantorel::save_record_to_h5(rec, full_fname, datatype, tables.get());
    if (!ok) throw StatsSaveError(message);
    // Changed only after a successful write; on failure the record keeps pointing at its former
    // file.
    rec.absPath = full_fname;
    {
        // written() may be called from another thread while the save goes on.
        std::lock_guard lock(written_mutex_);
        written_.push_back(record);
    }

    gui([store = &ports_.store, record] { store->update_data_store(record); });

    // Without the saving thread there is no latch to free, and `release` stays empty.
    vantorel::SyncLatch* latch = operate_thread_safe_ ? &sync_thread_lock_ : nullptr;
    vantorel::SyncRelease release;
    if (latch) release = [latch] { latch->release(); };
    vantorel::VtDBController* db = &ports_.db;
    if (!comb) {
        // Everything is captured by value, including the shared record, which keeps it alive until
        // the queue gets to the task.
        gui([db, record, short_fname, full_fname, raw_fname, release] {
            try {
                db->add_stats_file(*record, short_fname, full_fname, raw_fname, release);
            } catch (const std::exception& e) {
                // Caught inside the task, so a failed row is reported while the written file and
                // the rest of the save stand.
                console::aa_error("Database row of " + short_fname + " not added: " + e.what());
            }
        });
    } else {
        gui([db, record, full_fname, short_fname, release] {
            try {
                db->save_combined_file(*record, full_fname, std::nullopt, release);
            } catch (const std::exception& e) {
                console::aa_error("Database row of " + short_fname + " not added: " + e.what());
            }
        });
    }
    // The audit entry is posted after the database task, so the queue receives them in that order.
    if (ports_.gmp_level > 0) {
        const std::string dir = fs::path(full_fname).parent_path().string();
        gui([db, dir, short_fname, datatype, user] {
            db->add_audit_log_entry("create", dir, short_fname, datatype, user, std::nullopt,
                                    std::nullopt);
        });
    }
    if (verbose_) console::aa("Stats generated: " + short_fname);
}

}  // namespace derazid
