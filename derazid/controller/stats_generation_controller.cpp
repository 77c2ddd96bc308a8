/*
 * Turns raw records into statistics files on one thread of its own. generate_stats_files settles
 * unknown molds with the user and starts the thread, which takes the records in order through
 * process_record: mark the raw file, condition its channels, search events, fill the fields, save,
 * mark again. The thread reaches the view and the progress bars through task_queue_. state_mutex_
 * guards what other threads read or hand over: the file name, the stage times and the pending stop
 * callbacks. The first failure or an interrupt ends the run, and later records are not begun.
 */
#include "derazid/controller/stats_generation_controller.h"

#include "derazid/controller/stats_generation_stages.h"
#include "vantorel/raw_chunk_reader.h"
#include "vantorel/util/console.h"
#include "vantorel/util/h5.h"
#include "vantorel/util/num_cast.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace derazid {

namespace {

using vantorel::DataPtr;
using vantorel::DataValue;
using vantorel::VantorelData;
namespace console = vantorel::console;
namespace keys = vantorel::keys;

// How long a mark of the raw file is tried again while another reader in the
// process has the file open, and the pause between tries.
constexpr std::chrono::milliseconds kMarkRetryFor{2000};
constexpr std::chrono::milliseconds kMarkRetryStep{10};

// An integer key as the mold table's look-up takes it (number or text).
vantorel::mold_id::IntOrText int_or_text(const VantorelData& rec, std::string_view key) {
    // A missing key and a value of an unsupported type both give 0, which box_date takes as no
    // date.
    const DataValue* v = rec.find(key);
    if (!v) return 0;
    if (const auto* i = std::get_if<std::int64_t>(v)) return *i;
    if (const auto* d = std::get_if<double>(v)) {
        if (const auto t = vantorel::num_cast::truncated<long long>(*d)) return *t;
        return fmt::format("{}", *d);  // refused by the look-up as no integer
    }
    if (const auto* b = std::get_if<bool>(v)) return *b ? 1 : 0;
    if (const auto* s = std::get_if<std::string>(v)) return *s;
    return 0;
}

// The box date of the calibration look-up: `cartridge_box_date`, or the
// alternate one when the first is 0.
vantorel::mold_id::IntOrText box_date(const VantorelData& rec) {
    const auto primary = int_or_text(rec, keys::cartridge_box_date);
    bool zero = false;
    try {
        // Text that is no integer makes to_int throw; zero then stays false and the primary value
        // goes to the look-up unchanged. A missing primary date reads as 0 and so selects the
        // alternate.
        zero = primary.to_int() == 0;
    } catch (const std::invalid_argument&) {
    }
    return zero ? int_or_text(rec, keys::cartridge_box_date_alternate) : primary;
}

// Used both for the check before a run and by process_record, so the two look a record up in the
// same way. A mold ID that is not text is passed as none.
vantorel::SiMold mold_row(const vantorel::MoldCalTable& table, const VantorelData& rec) {
    std::optional<std::string> mold;
    if (const auto* v = rec.find(keys::moldID); v && std::holds_alternative<std::string>(*v))
        mold = std::get<std::string>(*v);
    return table.get_mold_cal(mold, int_or_text(rec, keys::hardware_version), box_date(rec));
}

std::string text_or_empty(const VantorelData& rec, std::string_view key) {
    const auto* v = rec.find(key);
    return (v && std::holds_alternative<std::string>(*v)) ? std::get<std::string>(*v) : "";
}

// k is the number of records not found, n the number of raw records: 2 and 5 give "2 out of 5
// files". With n at most 1 the counts are left out.
std::string mold_message(const std::string& url, std::size_t k, std::size_t n) {
    const std::string tail =
        " Run Vantorel Tools --> Update to retrieve the most current "
        "version, or download from " +
        url + ". Proceed with default values?";
    if (n <= 1) return "Mold ID not found in calibration table." + tail;
    return fmt::format("Mold ID not found in calibration table for {} out of {} files.", k, n) +
           tail;
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

// The thread object is created here but not started, so is_running can use the pointer before the
// first run.
StatsGenerationController::StatsGenerationController(
    const StatsGenerationPorts& ports, AnalysisView& view, vantorel::TaskQueue& task_queue,
    std::vector<ProgressBar*> progress_bar_list,
    StatsGenerationParameters& stats_generation_parameters,
    StatsGenerationParameters& stats_generation_parameters_fluor, std::string software_version)
    : ports_(ports),
      view_(view),
      task_queue_(task_queue),
      progress_bar_list_(std::move(progress_bar_list)),
      params_(stats_generation_parameters),
      params_fluor_(stats_generation_parameters_fluor),
      software_version_(std::move(software_version)),
      gen_stats_thread_(std::make_unique<vantorel::VantorelThread>()) {}

StatsGenerationController::~StatsGenerationController() {
    // A thread that joined itself would wait for ever, so the run's own thread is excluded.
    if (gen_stats_thread_ && gen_stats_thread_->is_alive() &&
        vantorel::VantorelThread::current() != gen_stats_thread_.get()) {
        // Interrupting before the release means that a run woken by it finds the interrupt already
        // set at its next check.
        gen_stats_thread_->interrupt();
        // The saving thread may wait for a database operation that nobody
        // runs any more.
        ports_.saving.sync_thread_lock().release();
        gen_stats_thread_->join();
    }
}

// hardware_concurrency may return 0 when the number is unknown; the result is then 1. With
// verbose, get_max_system_processes is called for its printing and its result is dropped.
int StatsGenerationController::get_best_n_workers(bool verbose) {
    const int processors = static_cast<int>(std::thread::hardware_concurrency());
    if (verbose) get_max_system_processes();
    const int workers = std::max(1, processors);
    if (verbose) console::print(fmt::format("Best N Workers (calculated): {}", workers));
    return workers;
}

// Memory is pages times page size in units of 1e9 bytes, rounded down: 16.8e9 bytes print as
// "16.00 GB" and return 16.
std::pair<int, int> StatsGenerationController::get_max_system_processes() {
    const double bytes =
        static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
    const double gb = bytes / 1e9;
    const int processors = static_cast<int>(std::thread::hardware_concurrency());
    const int whole = static_cast<int>(std::floor(gb));
    console::print(fmt::format("RAM: {:.2f} GB", static_cast<double>(whole)));
    console::print(fmt::format("CPU Count: {}", processors));
    return {whole, processors};
}

// The times of the last record that was completed; a failed or interrupted record leaves them as
// they were.
StatsGenerationController::StageTimes StatsGenerationController::last_stage_times() const {
    std::lock_guard lock(state_mutex_);
    return stage_times_;
}

bool StatsGenerationController::is_running() const {
    return gen_stats_thread_->is_alive();
}

void StatsGenerationController::join() {
    // Called from the run's own thread, this returns at once instead of waiting for itself.
    if (vantorel::VantorelThread::current() == gen_stats_thread_.get()) return;
    gen_stats_thread_->join();
}

// Returns a copy made under the lock, since the run's thread changes the name. The last name stays
// after the run ends.
std::string StatsGenerationController::current_file_name_being_processed() const {
    std::lock_guard lock(state_mutex_);
    return current_file_name_;
}

// True means that the run has started, not that it is done. False means that one is still going or
// that a mold not found was refused, now or by a remembered answer. With no raw record left the
// thread still starts, finds nothing to do and reports a normal end.
bool StatsGenerationController::generate_stats_files(const std::vector<DataPtr>& records,
                                                     std::recursive_mutex* raw_file_lock,
                                                     bool checkbutton_option,
                                                     std::optional<int> n_workers) {
    if (is_running()) return false;
    // A requested count of 0 or less becomes 1.
    max_processes_ = std::max(1, n_workers ? *n_workers : get_best_n_workers());
    raw_file_lock_ = raw_file_lock;
    // Read here once, so the whole run uses one method and its thread need not ask the view. With
    // a back end the view is not asked and the method is 0.
    threshold_select_method_ = ports_.back_end ? 0 : view_.threshold_select_method();

    std::vector<DataPtr> raws;
    for (const DataPtr& r : records)
        if (r && r->is_raw()) raws.push_back(r);

    std::vector<DataPtr> not_found;
    // A row whose MoldID is "Default" is taken to mean that the table has no entry for the mold.
    for (const DataPtr& r : raws)
        if (mold_row(ports_.molds.moldCalTable(), *r).MoldID == "Default") not_found.push_back(r);

    const std::string url = ports_.molds.mold_cal_download_url();
    if (!not_found.empty()) {
        if (checkbutton_option) {
            for (const DataPtr& r : not_found) {
                const std::string mold = text_or_empty(*r, keys::moldID);
                // Answers are remembered by mold text for as long as this controller lives. If
                // three files share a mold and the first gets a remembered yes, the other two pass
                // without a question. Records without a mold ID share the empty text and so one
                // answer.
                if (contains(process_without_popup_, mold)) continue;
                // A remembered no ends the whole call, not just this record, and no file has been
                // marked yet. With a back end the path also goes on its exception list.
                if (contains(skip_without_popup_, mold)) {
                    if (ports_.back_end) ports_.back_end->add_to_exception_list(r->absPath);
                    return false;
                }
                bool remember = true;
                const bool yes = ports_.prompts.ask_with_checkbox(
                    "Mold ID not found", mold_message(url, 1, 1), true,
                    "Remember answer for this mold ID?", remember);
                if (yes) {
                    if (remember) process_without_popup_.push_back(mold);
                } else {
                    if (remember) skip_without_popup_.push_back(mold);
                    return false;
                }
            }
        } else {
            // One question covers the whole list here, and its answer is not remembered.
            bool unused = false;
            const bool yes = ports_.prompts.ask_with_checkbox(
                "Mold ID not found", mold_message(url, not_found.size(), raws.size()), false, "",
                unused);
            if (!yes) return false;
        }
    }

    // The run's thread walks dataList_ without a lock, so it may be replaced only while no run is
    // alive, as tested at the top.
    dataList_ = std::move(raws);
    // Plans not made yet are made while the first file is read.
    prepare_for(dataList_);
    {
        // Must come before the thread starts: a reset made later could wipe out the end of a very
        // short run or a stop already requested for this one.
        std::lock_guard lock(state_mutex_);
        run_finished_ = false;
        pending_stops_.clear();
    }
    gen_stats_thread_ = std::make_unique<vantorel::VantorelThread>(
        "genStatsThread", [this] { generate_stats_thread_target(); });
    gen_stats_thread_->start();
    view_.configure_for_stats_processing();
    return true;
}

// Collects the sample counts of the raw records, leaving out missing, non-numeric and below-1
// values, and has the conditioning planned for them. The buffers are prepared only when wait is
// true.
void StatsGenerationController::prepare_for(const std::vector<DataPtr>& records, bool wait) {
    std::vector<std::size_t> lengths;
    for (const DataPtr& r : records) {
        if (!r || !r->is_raw()) continue;
        if (const auto* v = r->find(keys::n_samp))
            if (const auto n = vantorel::as_real(*v); n && *n >= 1)
                lengths.push_back(static_cast<std::size_t>(*n));
    }
    // std::unique drops only neighbouring duplicates, so the lengths are sorted first: 5000, 4000,
    // 5000 becomes 4000, 5000.
    std::sort(lengths.begin(), lengths.end());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    // The buffers are prepared for the first record's length (they are kept
    // for one length at a time), the reading's for the shape of its file.
    if (wait)
        for (const DataPtr& r : records)
            if (r && r->is_raw())
                if (const auto* v = r->find(keys::n_samp))
                    if (const auto n = vantorel::as_real(*v); n && *n >= 1) {
                        stats_stages::prepare_conditioning_buffers(*r,
                                                                   static_cast<std::size_t>(*n));
                        vantorel::raw_chunk_reader::prepare_buffers(r->absPath);
                        break;
                    }
    vantorel::util_sig_processing::plan_conditioning(std::move(lengths), wait);
}

// The value must be a bool or a 64-bit integer; another type makes std::get throw. This class
// writes -1 while a file is in work, true once its statistics are saved and false after a failure
// or an interrupt.
void StatsGenerationController::mark_raw_file(const std::string& path, const DataValue& value) {
    vantorel::h5::Value v;
    if (const auto* b = std::get_if<bool>(&value))
        v = *b;
    else
        v = std::get<std::int64_t>(value);
    auto write = [&] {
        // The lock is taken afresh for each try and let go before the pause, so a reader waiting
        // for it gets its turn. The file is declared after the lock and so closes before the lock
        // is released.
        std::unique_lock<std::recursive_mutex> lock;
        if (raw_file_lock_) lock = std::unique_lock(*raw_file_lock_);
        auto file = vantorel::h5::File::open(path, vantorel::h5::Mode::ReadWrite);
        file.set_attr(std::string(keys::autostatsgen_complete), v);
    };
    // The library will not open a file for writing while it is open read-only
    // elsewhere in the process. Not every reader there takes the raw-file lock
    // (the window listing its folder reads every file's mark), and such a read
    // is over in moments: the mark is tried again for a while before the run
    // fails on it.
    const auto give_up = std::chrono::steady_clock::now() + kMarkRetryFor;
    for (;;) {
        try {
            write();
            return;
        } catch (const std::exception&) {
            // A path that is no regular file is not tried again, as waiting would not help. The
            // error_code form keeps this test from throwing in place of the original exception.
            // With 10 ms pauses over 2000 ms there are at most about 200 tries.
            std::error_code ec;
            if (std::chrono::steady_clock::now() >= give_up ||
                !std::filesystem::is_regular_file(path, ec))
                throw;
        }
        std::this_thread::sleep_for(kMarkRetryStep);
    }
}

// Puts one task per bar in the queue. The task holds a bare pointer, so the bars must live until
// the queue has run it.
void StatsGenerationController::update_progress_bar_function(double progress) {
    for (ProgressBar* bar : progress_bar_list_)
        task_queue_.put([bar, progress] { bar->set_value(progress); });
}

// Works as a pair with stop_gen_stats_thread under the same mutex: a stop requested before this
// point waits in pending_stops_ and is queued here, a later one is queued by its caller. No stop
// is lost or reported twice.
void StatsGenerationController::finish_run() {
    std::lock_guard lock(state_mutex_);
    run_finished_ = true;
    for (auto& stop : pending_stops_)
        task_queue_.put(std::move(stop));
    pending_stops_.clear();
}

// Requests the stop and returns without waiting. The completion goes to the queue once the run is
// over, so on_stopped may rely on the run's work being finished; an empty on_stopped is allowed.
void StatsGenerationController::stop_gen_stats_thread(std::function<void()> on_stopped) {
    gen_stats_thread_->interrupt();
    auto completion = [view = &view_, on_stopped = std::move(on_stopped)] {
        view->end_stats_processing(std::string("Stats generation interrupted"));
        if (on_stopped) on_stopped();
    };
    std::lock_guard lock(state_mutex_);
    // The run may have ended between the interrupt and this lock. The completion is then queued
    // directly, since finish_run has already emptied the list.
    if (run_finished_)
        task_queue_.put(std::move(completion));
    else
        pending_stops_.push_back(std::move(completion));
}

// Body of the run's thread. The exceptions of a record are caught here, since none may leave a
// thread function.
void StatsGenerationController::generate_stats_thread_target() {
    vantorel::VantorelThread* self = vantorel::VantorelThread::current();
    bool failed = false;
    for (const DataPtr& record : dataList_) {
        const std::string path = record->absPath;
        std::optional<std::string> error;
        try {
            process_record(record);
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "unknown error";
        }
        if (error) {
            failed = true;
            const std::string why = fmt::format("Stats generation failed for {}: {}",
                                                text_or_empty(*record, keys::filename), *error);
            console::aa_error(why);
            // Never left in work: false, and on the back end's exception list so
            // that its scan does not retry it for ever.
            try {
                mark_raw_file(path, false);
            } catch (const std::exception& e) {
                // A mark that fails is only logged, so the record is still reset and the view is
                // still told that the run has ended.
                console::aa_error(std::string("Could not mark the raw file: ") + e.what());
            }
            record->set(keys::autostatsgen_complete, false);
            // The path is captured by value because the task may run after this loop has moved on
            // or ended.
            if (BackEndHost* be = ports_.back_end)
                task_queue_.put([be, path] { be->add_to_exception_list(path); });
            task_queue_.put([view = &view_, why] { view->end_stats_processing(why); });
            break;
        }
        // Looked at between records too: a file that was just completed keeps its result and the
        // next one is not started.
        if (self && self->interrupted()) break;
    }
    const bool interrupted = self && self->interrupted();
    // A failure has already queued its own end message, so the run sends one in either case. An
    // interrupted run ends without the beep, and the message of the stop follows from finish_run.
    if (!failed) {
        if (!interrupted && ports_.beep) task_queue_.put([beep = ports_.beep] { beep(500, 150); });
        task_queue_.put([view = &view_] { view->end_stats_processing(std::nullopt); });
    }
    // Comes last, so the stop callbacks are queued behind the run's own end message.
    finish_run();
}

// Takes one record from its raw file to a saved statistics file. Failures leave as exceptions, and
// the calling loop then sets the mark back to false.
void StatsGenerationController::process_record(const DataPtr& record) {
    namespace stages = stats_stages;
    VantorelData& rec = *record;
    vantorel::VantorelThread* self = vantorel::VantorelThread::current();

    // The raw file is marked in work until its statistics file is written.
    const std::string raw_path = rec.absPath;
    mark_raw_file(raw_path, std::int64_t{-1});
    rec.set(keys::autostatsgen_complete, std::int64_t{-1});
    const std::string fname = text_or_empty(rec, keys::filename);
    {
        std::lock_guard lock(state_mutex_);
        current_file_name_ = fname;
    }
    console::print("");
    console::aa("Now processing: " + fname);

    using clock = std::chrono::steady_clock;
    StageTimes times;
    // Stores the seconds since the previous call, or since its creation on the first, and starts
    // the next stretch. The last time point lives inside the mutable lambda.
    auto lap = [last = clock::now()](double& into) mutable {
        const auto now = clock::now();
        into = std::chrono::duration<double>(now - last).count();
        last = now;
    };

    // Each channel is conditioned as soon as its row is read. The lock of
    // the conditioning is taken before the raw file's (the only order both
    // are ever held in).
    stages::ConditionedChannels conditioned;
    {
        std::lock_guard lock(ports_.signal_processing_lock);
        // Taken once the lock is held, so waiting for the lock does not count as reading.
        // read_done starts at the same moment, which gives 0 if it is not moved on.
        const auto read_start = clock::now();
        auto read_done = read_start;
        conditioned = stages::read_and_condition_channels(rec, raw_file_lock_, &read_done);
        times.read = std::chrono::duration<double>(read_done - read_start).count();
        // The noise of channel 0 goes to params_, that of channels 1 to 3 to params_fluor_, and
        // missing measurements are skipped.
        if (conditioned.noise[0]) params_.set_currentNoiseMeasurement(*conditioned.noise[0]);
        for (int c = 1; c < 4; ++c)
            if (conditioned.present[c] && conditioned.noise[c])
                params_fluor_.set_currentNoiseMeasurement(*conditioned.noise[c]);
    }
    {
        double all = 0;
        lap(all);
        // Reading and conditioning overlap, so conditioning gets the remainder: 5.0 s in total
        // with 3.0 s of reading gives 2.0 s. Time spent waiting for the lock falls into this
        // share.
        times.condition = all - times.read;
    }
    const std::array<bool, 4> present = conditioned.present;
    task_queue_.put([view = &view_, record] { view->update_during_stats_processing(record); });

    // Without widths the search cannot be set up; the exception ends the run through the failure
    // path.
    const auto widths = params_.get_fit_width_from_data(fit_width_inputs_from(rec));
    if (!widths) throw std::runtime_error("no fit widths for a record that is not raw");
    const vantorel::SiMold mold = mold_row(ports_.molds.moldCalTable(), rec);
    const stages::Thresholds thresholds =
        stages::event_thresholds(conditioned, threshold_select_method_, params_);
    const auto search_start = clock::now();
    vantorel::peak_analysis::Events events;
    {
        // The conditioning lock was let go after the channels were read and is taken again for the
        // search. The last argument lets the search ask whether the current thread has been
        // stopped.
        std::lock_guard lock(ports_.signal_processing_lock);
        events = stages::search_events(
            conditioned, stages::search_params(rec, conditioned, thresholds, *widths, mold),
            max_processes_, [this](double p) { update_progress_bar_function(p); },
            [] { return vantorel::VantorelThread::current_stopped(); });
    }
    lap(times.search);

    // Interrupted: the raw file is not in work any more, and the run ends.
    if (self && self->interrupted()) {
        mark_raw_file(raw_path, false);
        rec.set(keys::autostatsgen_complete, false);
        return;
    }

    stages::FillInputs fill;
    // fill holds pointers to the table and to the local mold, so it must not outlive this call.
    fill.table = &ports_.molds.moldCalTable();
    fill.mold = &mold;
    fill.software_version = software_version_;
    fill.user = ports_.user.win_username();
    fill.stride_cut_60hz_markers = stride_cut_60hz_markers;
    if (params_.applyDefaultPeakFilters())
        fill.default_filters = ports_.molds.get_default_filters_from_mold_cal_data(mold);
    fill.thresholds = thresholds;
    fill.fit_widths = *widths;
    fill.present = present;
    fill.search_start = search_start;
    // The tables are compressed while the filters are applied and the file
    // is made.
    fill.on_event_tables = [this, record](const VantorelData&) {
        ports_.saving.start_compressing_tables(record);
    };
    // The events are moved in and must not be used after this line.
    stages::fill_statistics_fields(rec, fill, std::move(events));
    lap(times.fields);

    ports_.saving.save_stats_files({record}, false, true);
    // Waits for the save to end, so that the list read next covers this record.
    ports_.saving.join();
    const auto written = ports_.saving.written();
    // The save reports success through this list; a record missing from it is treated as a
    // failure, and its raw file ends up marked false.
    if (std::find(written.begin(), written.end(), record) == written.end())
        throw std::runtime_error("the statistics file was not written");
    // Set only once the statistics file is known to be written. If the process ends before this,
    // the raw file keeps -1.
    mark_raw_file(raw_path, true);
    lap(times.save);
    // The times are published whole under the lock, so a reader does not see a half-filled set.
    std::lock_guard lock(state_mutex_);
    stage_times_ = times;
}

}  // namespace derazid
