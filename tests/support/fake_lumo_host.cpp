/*
 * Plays the host that acquisition code calls, answering from settable fields and recording what it
 * is told. Calls may come from several threads, while the test thread runs the posted tasks
 * through pump or pump_until and then reads the saves, statuses and events. mutex_ guards the
 * folder, acquisition time, sample entries and these records, and the getters return copies, so a
 * test can inspect them while work goes on. The mode switches and db_ are not under mutex_, so
 * they must be set before other threads start.
 */
#include "tests/support/fake_lumo_host.h"

#include "vantorel/util_file_io_raw.h"

#include <fmt/format.h>

#include <stdexcept>
#include <thread>

namespace vantorel::testing {

FakeLumoHost::FakeLumoHost() {
    entries_.moldID = "042F";
    entries_.cartridge_box_date = "231115";
    entries_.sampleDescription = "beads";
}

FakeLumoHost::~FakeLumoHost() = default;

void FakeLumoHost::set_path(std::string p) {
    std::lock_guard lock(mutex_);
    path_ = std::move(p);
}

void FakeLumoHost::set_acq_time(std::string t) {
    std::lock_guard lock(mutex_);
    acq_time_ = std::move(t);
}

void FakeLumoHost::set_entries(acquire::SampleEntries e) {
    std::lock_guard lock(mutex_);
    entries_ = std::move(e);
}

void FakeLumoHost::use_database(const std::filesystem::path& dir) {
    const std::string res = std::string(VANTOREL_SOURCE_DIR) + "/resources";
    VtDBController::Paths paths{(dir / "db.sqlite3").string(), (dir / "audit_db.sqlite3").string(),
                                res + "/migration_config.toml", res + "/migrations"};
    // Passing this as the DbHost sends whatever the controller posts into tasks_, so it runs only
    // when the test pumps.
    db_ = std::make_unique<VtDBController>(this, std::nullopt, false, true, paths);
}

bool FakeLumoHost::pump_until(const std::function<bool()>& done,
                              std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        tasks_.drain();
        // The condition is tested before the deadline, so even a zero timeout gives one drain and
        // one check. It is called without mutex_ held, so it may use saves(), has_event() and the
        // other locking getters.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void FakeLumoHost::pump() {
    tasks_.drain();
}

std::vector<FakeLumoHost::Save> FakeLumoHost::saves() const {
    std::lock_guard lock(mutex_);
    return saves_;
}

std::vector<FakeLumoHost::Status> FakeLumoHost::statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
}

std::vector<std::string> FakeLumoHost::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

// Matches the start of an entry only: "beep" finds "beep 440 100", but "440" does not.
bool FakeLumoHost::has_event(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    for (const auto& e : events_)
        if (e.rfind(prefix, 0) == 0) return true;
    return false;
}

void FakeLumoHost::event(std::string e) {
    // std::mutex is not recursive, so a caller that already holds mutex_ must release it before
    // recording an event.
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
}

std::string FakeLumoHost::path() const {
    std::lock_guard lock(mutex_);
    return path_;
}

std::string FakeLumoHost::acq_time_text() const {
    std::lock_guard lock(mutex_);
    return acq_time_;
}

acquire::SampleEntries FakeLumoHost::sample_entries() {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::string FakeLumoHost::save_raw_to_db_and_h5(const DataPtr& datad, const std::string& fname) {
    // The file is written before the lock is taken, so slow disk work does not block the getters.
    // A failed write throws here, leaving saves_ and last_saved_ as they were.
    if (write_raw_files_) {
        const auto [ok, message] = util_file_io::save_raw_to_h5(*datad, fname);
        if (!ok) throw std::runtime_error(message);
    }
    std::lock_guard lock(mutex_);
    saves_.push_back({datad, fname});
    last_saved_ = fname;
    return fname;
}

std::string FakeLumoHost::last_saved_fname() const {
    std::lock_guard lock(mutex_);
    return last_saved_;
}

void FakeLumoHost::set_user_lockout_state(const std::optional<std::vector<std::string>>&, bool) {
    event("set_user_lockout_state");
}
void FakeLumoHost::end_user_lockout_state() {
    event("end_user_lockout_state");
}
void FakeLumoHost::set_acquisition_lockout_state() {
    event("set_acquisition_lockout_state");
}
void FakeLumoHost::end_acquisition_lockout_state() {
    event("end_acquisition_lockout_state");
}

void FakeLumoHost::update_status_message(const std::string& text, const std::string& sub_text,
                                         const std::string& style) {
    std::lock_guard lock(mutex_);
    statuses_.push_back({text, sub_text, style});
}

void FakeLumoHost::fill_bias_entries_from_moldID(double low_voltage, double high_voltage) {
    event(fmt::format("fill_bias_entries_from_moldID {} {}", low_voltage, high_voltage));
}

void FakeLumoHost::beep(int hz, int ms) {
    event(fmt::format("beep {} {}", hz, ms));
}

VtDBController& FakeLumoHost::db_controller() {
    if (!db_) throw std::logic_error("FakeLumoHost: use_database was not called");
    return *db_;
}

void FakeLumoHost::plot_live_toi(const DataPtr& datad, const std::string&, const std::string&) {
    event("plot_live_toi " + datad->text(keys::filename));
}

void FakeLumoHost::set_ui_window_title() {
    event("set_ui_window_title");
}

void FakeLumoHost::prime_interrupted_popup_callback(const std::string& reason_str) {
    event("prime_interrupted_popup_callback " + reason_str);
}

void FakeLumoHost::em_stop_popup_callback(const std::string& reason_str) {
    event("em_stop_popup_callback " + reason_str);
}

bool FakeLumoHost::mc_board_enumeration_timout_callback(const std::string& board_name) {
    event("mc_board_enumeration_timout_callback " + board_name);
    return false;
}

}  // namespace vantorel::testing
