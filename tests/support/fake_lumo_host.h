// A stand-in for the acquisition program's main window as the instrument-
// control package sees it: a real task queue that the test drains as its GUI
// thread, the locks and flags, settable folder, acquisition time and sample
// entries, and a record of every save, status line, lockout call and window
// operation. With use_database it holds a real database controller on a
// database file of the test's own.
#pragma once

#include "acquire/lumo_host.h"
#include "vantorel/controller/vt_db_controller.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantorel::testing {

class FakeLumoHost : public acquire::LumoHost, public DbHost {
  public:
    FakeLumoHost();
    ~FakeLumoHost() override;

    // ---- what the test sets (before the package runs) ------------------------
    void set_path(std::string p);
    void set_acq_time(std::string t);
    void set_entries(acquire::SampleEntries e);
    void set_mock_instrument_mode(bool on) { mock_mode_ = on; }
    // The save also writes the raw file (save_raw_to_h5) under the name given.
    void set_write_raw_files(bool on) { write_raw_files_ = on; }
    // A real main database in `dir` (made and migrated).
    void use_database(const std::filesystem::path& dir);

    // ---- the GUI thread --------------------------------------------------------
    // Runs the queued tasks (and those they queue) until `done` holds or the
    // time is up; true when it holds.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Runs what is queued now.
    void pump();

    // ---- what happened ---------------------------------------------------------
    struct Save {
        DataPtr datad;
        std::string fname;
    };
    struct Status {
        std::string text, sub_text, style;
    };
    std::vector<Save> saves() const;
    std::vector<Status> statuses() const;
    // Names of the other calls in order: "set_user_lockout_state",
    // "end_user_lockout_state", "set_acquisition_lockout_state",
    // "end_acquisition_lockout_state", "plot_live_toi <file>",
    // "fill_bias_entries_from_moldID <low> <high>", "set_ui_window_title",
    // "prime_interrupted_popup_callback <reason>", "em_stop_popup_callback <reason>",
    // "beep <hz> <ms>", "mc_board_enumeration_timout_callback <board>".
    std::vector<std::string> events() const;
    bool has_event(const std::string& prefix) const;

    // ---- LumoHost ----------------------------------------------------------------
    TaskQueue& task_queue() override { return tasks_; }
    std::mutex& daqLock() override { return daq_lock_; }
    std::mutex& daq2Lock() override { return daq2_lock_; }
    std::mutex& printLock() override { return print_lock_; }
    acquire::LumoFlags& flags() override { return flags_; }
    std::string software_version() const override { return "1.2.3"; }
    bool mock_instrument_mode() const override { return mock_mode_; }
    std::string path() const override;
    std::string acq_time_text() const override;
    acquire::SampleEntries sample_entries() override;
    std::string save_raw_to_db_and_h5(const DataPtr& datad, const std::string& fname) override;
    std::string last_saved_fname() const override;
    void set_user_lockout_state(const std::optional<std::vector<std::string>>& enabled,
                                bool save_states) override;
    void end_user_lockout_state() override;
    void set_acquisition_lockout_state() override;
    void end_acquisition_lockout_state() override;
    void update_status_message(const std::string& text, const std::string& sub_text,
                               const std::string& style) override;
    void fill_bias_entries_from_moldID(double low_voltage, double high_voltage) override;
    void beep(int hz, int ms) override;
    bool mc_board_enumeration_timout_callback(const std::string& board_name) override;
    VtDBController& db_controller() override;
    void plot_live_toi(const DataPtr& datad, const std::string& annotation,
                       const std::string& annotation_fluor) override;
    void set_ui_window_title() override;
    void prime_interrupted_popup_callback(const std::string& reason_str) override;
    void em_stop_popup_callback(const std::string& reason_str) override;

    // ---- DbHost ----------------------------------------------------------------------
    void post(std::function<void()> task) override { tasks_.put(std::move(task)); }

  private:
    void event(std::string e);

    TaskQueue tasks_;
    std::mutex daq_lock_, daq2_lock_, print_lock_;
    acquire::LumoFlags flags_;
    bool mock_mode_ = true;
    bool write_raw_files_ = false;
    mutable std::mutex mutex_;
    std::string path_;
    std::string acq_time_ = "1.0";
    acquire::SampleEntries entries_;
    std::string last_saved_;
    std::vector<Save> saves_;
    std::vector<Status> statuses_;
    std::vector<std::string> events_;
    std::unique_ptr<VtDBController> db_;
};

}  // namespace vantorel::testing
