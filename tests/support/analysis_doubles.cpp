/*
 * Plays the analysis window for statistics generation and saving: view calls become text entries,
 * questions get scripted answers, and database work goes to a real controller. The controllers
 * reach all this through ports that refer to the window's own members, so the window must outlive
 * them. Posted work waits in one queue and runs on whichever thread drains it, which is why
 * waiting for a result means draining as well.
 */
#include "tests/support/analysis_doubles.h"

#include <fmt/format.h>

#include <filesystem>
#include <thread>

namespace vantorel::testing {

namespace fs = std::filesystem;

void RecordingView::configure_for_stats_processing() {
    events.push_back("configure");
}
void RecordingView::update_during_stats_processing(const DataPtr& record) {
    events.push_back("processing " + record->text(keys::filename));
}
void RecordingView::end_stats_processing(const std::optional<std::string>& message) {
    events.push_back(message ? "end_processing: " + *message : "end_processing");
}
void RecordingView::update_during_stats_saving(const DataPtr& record) {
    events.push_back("saving " + record->str());
}
void RecordingView::end_stats_saving() {
    events.push_back("end_saving");
}

bool ScriptedPrompts::ask_with_checkbox(const std::string& title, const std::string& message,
                                        bool show_check_box, const std::string& check_box_text,
                                        bool& check_box) {
    // Recorded before an answer is looked up, so unscripted questions are listed too.
    asked.push_back({title, message, show_check_box, check_box_text});
    if (answers.empty()) return true;
    const Answer a = answers.front();
    answers.pop_front();
    // The scripted box value counts only when the box would be shown; otherwise the caller's value
    // stands.
    if (show_check_box) check_box = a.check_box;
    return a.yes;
}

void ScriptedPrompts::save_stats_file_dialog(const std::string&, std::string& folder,
                                             const std::string& default_prefix,
                                             const std::function<void(const std::string&)>& save) {
    dialog_default_prefixes.push_back(default_prefix);
    // The folder is set before save runs, so a callback that reads it sees the chosen one.
    if (save_folder) folder = *save_folder;
    if (save_prefix) save(*save_prefix);
}

FakeAnalysisWindow::FakeAnalysisWindow(const std::string& db_dir, bool back_end, int gmp_level,
                                       const std::string& mold_table)
    : gmp(gmp_level), log(util_file_io::default_log_dict()), back_end_(back_end) {
    const std::string src(VANTOREL_SOURCE_DIR);
    mold = std::make_unique<MoldCalTable>(
        mold_table.empty() ? src + "/resources/reffiles/MoldCal_2_5.csv" : mold_table);
    // The folder must exist before the controller opens its database files in it.
    fs::create_directories(db_dir);
    VtDBController::Paths paths{(fs::path(db_dir) / "db.sqlite3").string(),
                                (fs::path(db_dir) / "audit_db.sqlite3").string(),
                                src + "/resources/migration_config.toml",
                                src + "/resources/migrations"};
    // The controller receives this window while the constructor is still running; back_end_, mold
    // and the queue are already set by then.
    db = std::make_unique<VtDBController>(this, std::vector<vantorel::PeakFilter>{},
                                          /*init_audit_db=*/true, !back_end, paths);
    // Comes after db, which saving_ports dereferences.
    saving = std::make_unique<derazid::StatsSavingController>(saving_ports(), view, queue);
}

FakeAnalysisWindow::~FakeAnalysisWindow() {
    // Let a saving thread still waiting for a posted operation finish.
    if (saving) {
        drain_until([&] { return !saving->is_saving(); }, std::chrono::seconds(30));
        // Reset by hand because save_path, log and stored are declared after saving and would
        // otherwise be destroyed before it.
        saving.reset();
    }
    queue.drain();
}

FilterList FakeAnalysisWindow::get_default_filters_from_mold_cal_data(const SiMold&) {
    return default_filters;
}

derazid::StatsGenerationPorts FakeAnalysisWindow::generation_ports() {
    // The back end entry is null unless the window was made as a back end.
    return {*this,
            scripted,
            auth,
            back_end_ ? &back_end : nullptr,
            sp_lock,
            *saving,
            [this](int frequency_hz, int duration_ms) {
                beeps.push_back(fmt::format("{} Hz {} ms", frequency_hz, duration_ms));
            }};
}

derazid::StatsSavingPorts FakeAnalysisWindow::saving_ports() {
    return {*db, *this, *this, scripted, auth, gmp};
}

bool FakeAnalysisWindow::drain_until(const std::function<bool()>& done,
                                     std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        queue.drain();
        if (done()) {
            // Another thread may post work and then make the condition true, so the queue is
            // emptied once more before returning.
            queue.drain();
            return true;
        }
        // Tested after done, so a condition that holds is reported even when the time has just run
        // out.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace vantorel::testing
