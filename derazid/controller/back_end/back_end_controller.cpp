/*
 * Runs the live back end from two timers that re-arm themselves: one obeys commands arriving on
 * the pipe from Acquire, the other scans the current folder and hands one raw file at a time to
 * statistics generation. A file's place in the work is kept in its own autostatsgen_complete
 * attribute: false is pending, -1 is in work, other values count as done. The exception list
 * overrides this and keeps a file out of the scan. Pause and skip act by changing the attribute,
 * the list and the pause flag, which the next directory tick reads. The file accesses here hold
 * raw_file_lock_, which generation also receives.
 */
#include "derazid/controller/back_end/back_end_controller.h"

#include "derazid/controller/back_end/live_csd/stop_point_controller.h"
#include "derazid/controller/stats_generation_controller.h"
#include "derazid/gui/data_view_window.h"
#include "derazid/view/back_end/back_end_view.h"
#include "vantorel/gui/guarded.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/console.h"
#include "vantorel/util/h5.h"
#include "vantorel/util_file_io.h"

#include <QPushButton>

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

namespace derazid {

namespace console = vantorel::console;
namespace fs = std::filesystem;
namespace h5 = vantorel::h5;
namespace keys = vantorel::keys;
namespace ufio = vantorel::util_file_io;
using vantorel::PipeEnd;
using vantorel::gui::run_guarded;

namespace {

// The name Python gives the type of a received item.
std::string python_type(const PipeEnd::Message& m) {
    // The integer test has to come before is_number, which is true for integers as well; otherwise
    // 3 would be reported as a float.
    if (m.is_string()) return "<class 'str'>";
    if (m.is_boolean()) return "<class 'bool'>";
    if (m.is_number_integer()) return "<class 'int'>";
    if (m.is_number()) return "<class 'float'>";
    if (m.is_object()) return "<class 'dict'>";
    if (m.is_array()) return "<class 'list'>";
    return "<class 'NoneType'>";
}

// Runs `fn` when the scope ends, however it ends.
template <class F>
class ScopeExit {
  public:
    explicit ScopeExit(F fn) : fn_(std::move(fn)) {}
    // An exception that leaves a destructor ends the program, hence the call through run_guarded.
    ~ScopeExit() { run_guarded(fn_); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

  private:
    F fn_;
};

// Accepts false, 0 and 0.0, since the flag may be stored as a bool or a number. A text is never
// false here, whatever it holds.
bool is_false(const h5::Value& v) {
    if (const auto* b = std::get_if<bool>(&v)) return !*b;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i == 0;
    if (const auto* d = std::get_if<double>(&v)) return *d == 0.0;
    return false;
}

bool is_true(const h5::Value& v) {
    if (const auto* b = std::get_if<bool>(&v)) return *b;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i != 0;
    if (const auto* d = std::get_if<double>(&v)) return *d != 0.0;
    if (const auto* s = std::get_if<std::string>(&v)) return !s->empty();
    return false;
}

// -1 marks a file whose statistics are being generated. It can only be stored as a number, so a
// bool is never in work.
bool is_in_work(const h5::Value& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i == -1;
    if (const auto* d = std::get_if<double>(&v)) return *d == -1.0;
    return false;
}

// A received list as Python prints the tuple it stands for: ('a', 1, 2),
// ('a',).
std::string tuple_repr(const PipeEnd::Message& item) {
    std::string out = "(";
    for (std::size_t i = 0; i < item.size(); ++i) {
        if (i) out += ", ";
        out += vantorel::describe(item[i]);
    }
    if (item.size() == 1) out += ",";
    return out + ")";
}

bool same_time(const std::timespec& a, const std::timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The length test comes first so that the three indexes stay inside the name. The comparison is
// case-sensitive: "a.h5" passes, "a.H5" does not.
bool ends_with_h5(const char* name) {
    const std::size_t n = std::char_traits<char>::length(name);
    return n >= 3 && name[n - 3] == '.' && name[n - 2] == 'h' && name[n - 1] == '5';
}

}  // namespace

BackEndController::BackEndController(DataViewWindow& controller_, QWidget* root_,
                                     BackEndView& view_, vantorel::TaskQueue& stats_gen_queue_)
    : controller(controller_), root(root_), view(view_), stats_gen_queue(stats_gen_queue_) {
    // The folder must be set before the startup scan, which reads it. The buttons are wired only
    // after the startup question has been answered.
    current_processing_path = ufio::get_rawdata_directory();
    files_to_be_processed.clear();
    file_being_processed.reset();
    pause_flag = false;
    startup_scan_and_question();
    _config_ui();
}

BackEndController::~BackEndController() = default;

// ---- pollers ----------------------------------------------------------------------

void BackEndController::check_derazid_conn() {
    if (controller._closing()) return;
    PipeEnd* conn = controller.derazid_conn();
    // After "shut_down" the poller stops for good.
    if (!conn) return;
    // Declared after the two early returns, so those end the polling. Every later way out re-arms
    // the timer, an exception included, unless the window is closing or the handled message closed
    // the connection.
    ScopeExit rearm([this] {
        if (!controller._closing() && controller.derazid_conn())
            controller._schedule(DataViewWindow::kCheckConnTimer, kPollMs,
                                 [this] { check_derazid_conn(); });
    });
    ++conn_ticks;
    conn->poll();
    // One message is handled per tick. End of pipe is looked at only when no message was received,
    // so commands sent just before Acquire closed are still carried out. Do not use conn after
    // parse_conn_item, because a "shut_down" closes it.
    if (auto item = conn->recv()) {
        if (!item->is_null()) parse_conn_item(*item);
    } else if (conn->eof()) {
        console::aa("Pipe to Acquire closed, shutting down.");
        shut_down();
    }
}

// ---- the pipe ------------------------------------------------------------------------

void BackEndController::parse_conn_item(const PipeEnd::Message& conn_item) {
    // An item that is not a list is only logged here; a list that cannot be used is also answered
    // over the pipe.
    if (!conn_item.is_array()) {
        console::aa_error(
            fmt::format("parse_conn_item() expected tuple, got {}", python_type(conn_item)));
        return;
    }
    const std::string parse_failure =
        fmt::format("AA: Could not parse the tuple: {}", tuple_repr(conn_item));
    if (!vantorel::is_pair(conn_item)) {
        send_message_to_acquire_via_pipe(parse_failure);
        return;
    }
    // A key that is not a text makes get throw, and so may a handler. Either way Acquire gets the
    // parse failure as its answer and the poller carries on.
    try {
        const std::string key = conn_item[0].get<std::string>();
        const PipeEnd::Message& val = conn_item[1];
        if (key == "update_path") {
            if (!val.is_string()) throw std::invalid_argument("the folder is not a text");
            update_current_processing_path(val.get<std::string>());
            send_message_to_acquire_via_pipe("AA: Received update_path");
        } else if (key == "set_fluor_mode") {
            send_message_to_acquire_via_pipe(
                fmt::format("AA: Received set_fluor_mode = {}", vantorel::describe(val)));
            // Takes a bool or a number: 0 gives off, 1 or 0.5 gives on. Anything else throws, and
            // the parse failure then follows the acknowledgement already sent.
            bool on = false;
            if (val.is_boolean())
                on = val.get<bool>();
            else if (val.is_number())
                on = val.get<double>() != 0.0;
            else
                throw std::invalid_argument("the mode is not a number");
            controller.set_fluor_mode(on);
        } else if (key == "combine_stats") {
            send_message_to_acquire_via_pipe("AA: Received combine_stats");
            if (!active_stats_list.empty()) {
                send_message_to_acquire_via_pipe(
                    fmt::format("AA: combining {:d} acquisitions", active_stats_list.size()));
                combine_stats_button_callback();
            }
        } else if (key == "reload_mold_cal") {
            send_message_to_acquire_via_pipe("AA: Received reload_mold_cal");
            controller.load_mold_cal_table_from_file();
        } else if (key == "shut_down") {
            // The acknowledgement has to go out first, since shut_down closes the pipe it travels
            // on.
            send_message_to_acquire_via_pipe("AA: Received shut_down");
            shut_down();
        } else {
            send_message_to_acquire_via_pipe(
                fmt::format("AA: Could not handle the instruction key: {}", key));
        }
    } catch (const std::exception&) {
        send_message_to_acquire_via_pipe(parse_failure);
    }
}

void BackEndController::send_message_to_acquire_via_pipe(const std::string& str_msg) {
    console::print(str_msg);
    if (PipeEnd* conn = controller.derazid_conn()) {
        conn->send_line(str_msg);
        conn->flush();
    }
}

void BackEndController::shut_down() {
    // With the connection gone, check_derazid_conn finds none and does not re-arm.
    controller.close_derazid_conn();
    controller.cleanClose(false);
}

void BackEndController::update_current_processing_path(const std::string& new_path) {
    std::error_code ec;
    // The error_code overloads turn a bad path into the error line below instead of an exception,
    // and the old folder stays in force. The canonical form gives a folder one spelling, which
    // matters because the exception list compares whole paths as text.
    if (!new_path.empty() && fs::is_directory(new_path, ec)) {
        const fs::path canonical = fs::canonical(new_path, ec);
        if (!ec) {
            current_processing_path = canonical.string();
            console::aa("Updated current search path: " + current_processing_path);
            return;
        }
    }
    console::aa_error("Current search path not updated, path does not exist: " + new_path);
}

// ---- the scan ------------------------------------------------------------------------------

bool BackEndController::on_exception_list(const std::string& raw_path) const {
    return exception_set_.count(raw_path) != 0;
}

void BackEndController::add_to_exception_list(const std::string& raw_path) {
    // The set answers lookups and the vector keeps the order of arrival. Only a path new to the
    // set is appended, so the two hold the same paths without duplicates.
    if (exception_set_.insert(raw_path).second) _exception_list.push_back(raw_path);
}

BackEndController::FileState BackEndController::read_file_state(const std::string& path) {
    std::lock_guard lock(raw_file_lock_);
    h5::File file;
    try {
        file = h5::File::open(path, h5::Mode::ReadOnly);
    } catch (const std::exception&) {
        // Still being written, or not HDF5: the next scan tries again.
        return FileState::unread;
    }
    ++scan_opens;
    // Failures from here on differ from a failed open: the file could be opened but its attributes
    // could not be read, so it goes on the exception list and is not tried again. A file not
    // marked as good returns before its processing state is read.
    try {
        const h5::Value good = file.attr(std::string(keys::user_marked_good_data));
        if (!is_true(good)) return FileState::not_flagged;
        const h5::Value state = file.attr(std::string(keys::autostatsgen_complete));
        if (is_false(state)) return FileState::pending;
        if (is_in_work(state)) return FileState::in_work;
        return FileState::done;
    } catch (const std::exception&) {
        console::aa_warning(
            fmt::format(" Exception reading autostatsgen_complete from file {:s}", path));
        add_to_exception_list(path);
        return FileState::unread;
    }
}

// Runs at every directory tick, so it avoids work at two levels: the folder is listed again only
// when its time stamp changed or is recent, and a file is opened again only when it changed, is
// recent or has no settled state.
BackEndController::ScanResult BackEndController::scan(bool report_in_work) {
    ScanResult result;
    const std::string folder = current_processing_path;
    // Cache entries hold bare names, so those of another folder must not be matched against this
    // one.
    if (folder != scan_cache_folder_) {
        scan_cache_.clear();
        scan_cache_folder_ = folder;
        scan_listing_valid_ = false;
    }
    const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return result;
    struct DirFd {
        int fd;
        ~DirFd() { ::close(fd); }
    } dir_guard{dir_fd};

    // Two changes close together can leave the same time stamp, so a recent stamp does not prove
    // that nothing changed. If now were 1000 and the window 5, the limit would be 995: a stamp of
    // 995 or later is read again, one of 994 may use the cache.
    const std::time_t recent_limit =
        std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) -
        kRecentChangeSeconds;
    struct stat dir_st {};
    if (::fstat(dir_fd, &dir_st) != 0) return result;
    // The folder's time changes with every file added, removed or renamed.
    if (!scan_listing_valid_ || !same_time(scan_listing_mtime_, dir_st.st_mtim) ||
        dir_st.st_mtim.tv_sec >= recent_limit) {
        // closedir also closes the descriptor it was given, and dir_fd is still needed for fstatat
        // below, so the listing works on a duplicate. If fdopendir fails, the duplicate has to be
        // closed here.
        const int list_fd = ::dup(dir_fd);
        DIR* dir = list_fd >= 0 ? ::fdopendir(list_fd) : nullptr;
        if (!dir) {
            if (list_fd >= 0) ::close(list_fd);
            return result;
        }
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(dir)) {
            // Only a quick filter: some file systems report no type, and links pass too. The
            // S_ISREG test below decides.
            if (e->d_type == DT_DIR) continue;
            if (ends_with_h5(e->d_name)) names.emplace_back(e->d_name);
        }
        ::closedir(dir);
        // Name order carries through to the candidates, so the first one in this order is the next
        // file processed.
        std::sort(names.begin(), names.end());
        // The pointers refer into scan_cache_, which must therefore stay unchanged until the new
        // list replaces it below.
        std::unordered_map<std::string, ScanEntry*> old;
        old.reserve(scan_cache_.size());
        for (ScanEntry& e : scan_cache_)
            old.emplace(e.name, &e);
        std::vector<ScanEntry> listed;
        listed.reserve(names.size());
        for (std::string& name : names) {
            if (const auto it = old.find(name); it != old.end()) {
                // A name already known keeps its state, size and time, so a new file in the folder
                // does not cause all the others to be opened again.
                listed.push_back(std::move(*it->second));
                continue;
            }
            ScanEntry entry;
            // The name alone settles this, so such an entry is neither examined nor opened by
            // later scans.
            if (!std::regex_search(name, ufio::rawFormat())) entry.state = FileState::not_raw;
            entry.name = std::move(name);
            listed.push_back(std::move(entry));
        }
        scan_cache_ = std::move(listed);
        scan_listing_mtime_ = dir_st.st_mtim;
        scan_listing_valid_ = true;
    }

    // One buffer serves all paths: it is cut back to the folder part and the next name appended.
    // "/data" becomes "/data/" first, while "/" stays as it is.
    std::string path = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    const std::size_t prefix_length = path.size();
    for (ScanEntry& entry : scan_cache_) {
        if (entry.state == FileState::not_raw) continue;
        path.resize(prefix_length);
        path += entry.name;
        if (on_exception_list(path)) continue;
        struct stat st {};
        if (::fstatat(dir_fd, entry.name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) {
            entry.state = FileState::unread;
            // No real file has this size, so the entry is read afresh if the file comes back.
            entry.size = -1;
            continue;
        }
        const bool unchanged = entry.size == static_cast<long long>(st.st_size) &&
                               same_time(entry.mtime, st.st_mtim) &&
                               st.st_mtim.tv_sec < recent_limit;
        // A pending file is opened at each scan, so that it is offered on its present attribute
        // and not on a remembered one.
        const bool known = entry.state != FileState::unread && entry.state != FileState::pending;
        if (!(unchanged && known)) {
            entry.state = read_file_state(path);
            entry.size = static_cast<long long>(st.st_size);
            entry.mtime = st.st_mtim;
            // read_file_state may have just put the file on the list.
            if (on_exception_list(path)) continue;
        }
        if (entry.state == FileState::pending)
            result.candidates.push_back(path);
        else if (report_in_work && entry.state == FileState::in_work)
            result.in_work.push_back(path);
    }
    return result;
}

std::vector<std::string> BackEndController::_scan_for_raw_files() {
    return scan(false).candidates;
}

void BackEndController::startup_scan_and_question() {
    ScanResult found = scan(true);
    std::vector<std::string> waiting = found.candidates;
    waiting.insert(waiting.end(), found.in_work.begin(), found.in_work.end());
    std::sort(waiting.begin(), waiting.end());
    // The files are held back before the question is asked and stay so after "No". After "Yes",
    // with a pending and b in work, b is marked pending and both leave the list.
    for (const std::string& f : waiting)
        add_to_exception_list(f);
    if (waiting.empty()) return;
    const bool yes =
        vantorel::gui::app_prompts().ask_yes_no(kProcessExistingTitle, kProcessExistingMessage);
    if (!yes) return;
    // The regular scan returns pending files only, so one left in work would never be offered
    // again without this.
    for (const std::string& f : found.in_work)
        mark_pending(f, false);
    const std::unordered_set<std::string> offered(waiting.begin(), waiting.end());
    // The vector and the set must lose the same paths, or on_exception_list and the ordered list
    // would disagree.
    _exception_list.erase(std::remove_if(_exception_list.begin(), _exception_list.end(),
                                         [&](const std::string& f) { return offered.count(f); }),
                          _exception_list.end());
    for (const std::string& f : waiting)
        exception_set_.erase(f);
}

// ---- the directory tick ----------------------------------------------------------------

bool BackEndController::generation_running() const {
    const StatsGenerationController* gen = controller.stats_generation_controller();
    return gen && gen->is_running();
}

void BackEndController::_check_directory_for_processing() {
    if (controller._closing()) return;
    // Also re-arms when start_next_file throws, so one bad file does not end the scanning.
    ScopeExit rearm([this] {
        if (!controller._closing())
            controller._schedule(DataViewWindow::kCheckDirectoryTimer, kPollMs,
                                 [this] { _check_directory_for_processing(); });
    });
    ++directory_ticks;
    files_to_be_processed = _scan_for_raw_files();
    view.update_stats_processing_label(fmt::format("{} files", files_to_be_processed.size()));
    // The pause test comes before the others, so a paused back end still counts and names waiting
    // files but starts none.
    if (pause_flag) {
        if (files_to_be_processed.empty())
            view.update_stats_message_label("Paused.  No files.");
        else
            view.update_stats_message_label(
                "Paused. Next file: " +
                last_chars(fs::path(files_to_be_processed.front()).filename().string()));
        return;
    }
    // Only one file is generated at a time; the next has to wait for a tick that finds no
    // generation running.
    if (generation_running()) {
        view.update_stats_message_label(
            "Processing " +
            last_chars(
                controller.stats_generation_controller()->current_file_name_being_processed()));
        return;
    }
    // A close in progress (waiting for the stopped generation) starts nothing.
    if (!files_to_be_processed.empty() && !controller.close_pending()) {
        start_next_file();
        return;
    }
    view.update_stats_message_label("Ready.");
}

void BackEndController::start_next_file() {
    StatsGenerationController* gen = controller.stats_generation_controller();
    if (!gen) return;
    // The caller has made sure that the list is not empty.
    const std::string path = files_to_be_processed.front();
    file_being_processed = path;
    vantorel::DataPtr record;
    try {
        // Held for the load only: the lock is released at the end of the try block, before
        // generation is given its address.
        std::lock_guard lock(raw_file_lock_);
        vantorel::VantorelData::Args a;
        a.fname = path;
        a.ftype = "raw";
        a.mold = &controller.moldCalTable();
        a.mode = vantorel::LoadMode::load;
        record = vantorel::VantorelData::create(a);
    } catch (const std::exception& e) {
        // Never retried: it would hold up every later file.
        add_to_exception_list(path);
        throw std::runtime_error(
            fmt::format("Raw file {} could not be loaded and is skipped: {}", path, e.what()));
    }
    const bool started = gen->generate_stats_files({record}, &raw_file_lock_, true);
    // Declined (a missing mold ID not processed): skipped from now on, so
    // that the question does not come back at every tick.
    if (!started && !gen->is_running()) add_to_exception_list(path);
}

// ---- PAUSE, GO, SKIP --------------------------------------------------------------------

void BackEndController::mark_pending(const std::string& path, bool unless_done) {
    try {
        std::lock_guard lock(raw_file_lock_);
        auto file = h5::File::open(path, h5::Mode::ReadWrite);
        const std::string key(keys::autostatsgen_complete);
        // With unless_done set, a stored bool true is left alone, so finished statistics are not
        // made again. Errors are logged and not thrown, so the callers carry on with their
        // remaining steps.
        if (unless_done && file.has_attr(key)) {
            const h5::Value now = file.attr(key);
            if (const auto* b = std::get_if<bool>(&now); b && *b) return;
        }
        file.set_attr(key, h5::Value(false));
    } catch (const std::exception& e) {
        console::aa_error(fmt::format("Could not mark {} for processing: {}", path, e.what()));
    }
}

void BackEndController::stop_generation(std::function<void()> on_stopped) {
    if (StatsGenerationController* gen = controller.stats_generation_controller())
        gen->stop_gen_stats_thread(std::move(on_stopped));
}

void BackEndController::pause() {
    // The callback keeps its own copy of the path, because it runs after the thread has stopped
    // and file_being_processed may have changed by then.
    if (generation_running() && file_being_processed) {
        // Once the thread has ended the file is pending again, and next.
        // A file whose statistics file was already written stays done.
        stop_generation([this, f = *file_being_processed] { mark_pending(f, true); });
    }
    pause_flag = true;
    AAEngineProcessingStatusFrame* a = view.live_nb_frame_processing->action_subframe;
    a->pause_button->setEnabled(false);
    a->skip_button->setEnabled(true);
    a->go_button->setEnabled(true);
}

void BackEndController::go() {
    AAEngineProcessingStatusFrame* a = view.live_nb_frame_processing->action_subframe;
    a->go_button->setEnabled(false);
    a->pause_button->setEnabled(true);
    a->skip_button->setEnabled(true);
    // Nothing starts here; the next directory tick sees the cleared flag and takes the first
    // waiting file.
    pause_flag = false;
}

void BackEndController::skip() {
    // A running file goes on the exception list as well as being marked pending, so the scan does
    // not pick it up again at once. When paused with nothing running, the file skipped is the
    // first waiting one, which the paused label names.
    if (generation_running() && file_being_processed) {
        add_to_exception_list(*file_being_processed);
        mark_pending(*file_being_processed, false);
        stop_generation();
        view.update_stats_message_label("Ready.");
    } else if (pause_flag) {
        if (!files_to_be_processed.empty()) add_to_exception_list(files_to_be_processed.front());
    }
}

void BackEndController::skip_all() {
    for (const std::string& f : files_to_be_processed)
        add_to_exception_list(f);
    // The running file is handled separately, since the list holds the last tick's pending files
    // and need not include it. Files that arrive later are still processed.
    if (generation_running() && file_being_processed) {
        add_to_exception_list(*file_being_processed);
        mark_pending(*file_being_processed, false);
        stop_generation();
        view.update_stats_message_label("Ready.");
    }
}

// ---- wiring ---------------------------------------------------------------------------

void BackEndController::_config_ui() {
    AAEngineProcessingStatusFrame* a = view.live_nb_frame_processing->action_subframe;
    // The button is also the connection's context object, so the connection ends with it. The
    // bound functions hold a plain pointer to this controller, which must still exist when a
    // button is clicked.
    auto bind = [](QPushButton* b, std::function<void()> fn) {
        QObject::connect(b, &QPushButton::clicked, b, [fn = std::move(fn)] { run_guarded(fn); });
    };
    bind(a->pause_button, [this] { pause(); });
    bind(a->go_button, [this] { go(); });
    bind(a->skip_button, [this] { skip(); });
    // Matches the cleared pause flag: processing starts out running, so there is nothing to
    // resume.
    a->go_button->setEnabled(false);
    a->pause_button->setEnabled(true);
    a->skip_button->setEnabled(true);

    view.update_int_range_for_new_run(DEFAULT_X1, DEFAULT_X2);
    _config_live_ui();
}

}  // namespace derazid
