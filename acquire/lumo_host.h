// What the instrument-control package needs of the acquisition program's main
// window (LumoGui): its task queue, locks and flags, the data folder and the
// sample entries, the raw save, the lockout setters, the status line, beeps,
// and the few window operations that a routine or an acquisition ends with.
// The main window implements it; tests use tests/support/fake_lumo_host.h.
//
// Threads: the operations marked "any thread" may be called from the
// package's acquisition and routine threads; the shell hands whatever touches
// a widget to its GUI thread. The operations marked "GUI thread" are only
// called from callables the package put on task_queue().
#pragma once

#include "vantorel/data.h"
#include "vantorel/task_queue.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantorel {
class VtDBController;
}

namespace acquire {

// The main window's flags shared with the package's threads. Each is written
// by one side and read by the other without a lock.
struct LumoFlags {
    // Toolkit flags of the window.
    std::atomic<bool> FluidSafeOverrideBool{false};
    std::atomic<bool> laser_safe_override_bool{false};
    // Set only by the package's cancel control; a running routine ends at its
    // next step.
    std::atomic<bool> afanda_cancelled_bool{false};
    // Set when the operator stops continuous acquisition.
    std::atomic<bool> acquisition_cancelled_bool{false};
    std::atomic<bool> hold_analyte_flow_var{false};
    std::atomic<bool> check_fill_monitors_before_acquisition_var{true};
    std::atomic<bool> air_leak_monitoring_var{true};
    std::atomic<bool> top_cartridge_leak_override_bool{false};
    // Plain flags of the window for the package.
    std::atomic<bool> prime_warning_popup_is_displayed{false};
    std::atomic<bool> apd_default_calibration_detected{false};
    // Fluorescence measurement on (true) or electrical only.
    std::atomic<bool> acq_fluor_mode{false};
};

// The texts of the sample entries as they stand, the two calibration-particle
// entries already "1.0" when empty.
struct SampleEntries {
    std::string moldID;
    std::string calPsEntry = "1.0";
    std::string calPsConcEntry = "1.0";
    std::string cartridge_box_date;
    std::string sampleDescription;
    // The file-name prefix (saved as "currentSavePrefix"), possibly empty.
    std::string file_prefix;
};

class LumoHost {
  public:
    virtual ~LumoHost() = default;

    // ---- any thread ------------------------------------------------------------
    virtual vantorel::TaskQueue& task_queue() = 0;
    // Board locks: daqLock around every scan of the main board, daq2Lock
    // around the other boards' tools; printLock around multi-line reports.
    virtual std::mutex& daqLock() = 0;
    virtual std::mutex& daq2Lock() = 0;
    virtual std::mutex& printLock() = 0;
    virtual LumoFlags& flags() = 0;

    virtual std::string software_version() const = 0;
    // True with "-f" on the command line.
    virtual bool mock_instrument_mode() const = 0;
    // The data folder, as it was set.
    virtual std::string path() const = 0;
    // The acquisition time list's current text (seconds), e.g. "1.0".
    virtual std::string acq_time_text() const = 0;
    // The sample entries, read afresh.
    virtual SampleEntries sample_entries() = 0;

    // Turns one finished acquisition into its database row and raw file and
    // gives the full name of the file written (the save may number it anew).
    // Called on the acquisition thread. Failures throw.
    virtual std::string save_raw_to_db_and_h5(const vantorel::DataPtr& datad,
                                              const std::string& fname) = 0;
    // The full name of the last raw file saved; empty before the first.
    virtual std::string last_saved_fname() const = 0;

    // Lockouts of the window's controls. `enabled` names the controls left
    // usable (nothing: none); `save_states` keeps their states for the end.
    virtual void set_user_lockout_state(const std::optional<std::vector<std::string>>& enabled,
                                        bool save_states = true) = 0;
    virtual void end_user_lockout_state() = 0;
    virtual void set_acquisition_lockout_state() = 0;
    virtual void end_acquisition_lockout_state() = 0;

    // The status line: a text, a sub-text and the style "on" or "off".
    virtual void update_status_message(const std::string& text, const std::string& sub_text,
                                       const std::string& style) = 0;
    // Writes both values into the bias frame's voltage entries.
    virtual void fill_bias_entries_from_moldID(double low_voltage, double high_voltage) = 0;
    // A tone of `hz` for `ms`; blocks only the calling thread.
    virtual void beep(int hz, int ms) = 0;

    // The optics controllers' reports and writes. The defaults do nothing.
    // A laser power outside the laser's range (its range record), a measured
    // power out of spec ("requested_commanded_power", "laser_measured_power"):
    // error boxes of the window.
    virtual void requested_laser_power_out_of_range_callback(const nlohmann::json& /*err_dict*/) {}
    virtual void laser_power_out_of_spec_callback(const nlohmann::json& /*err_dict*/) {}
    // Merges the entries into the hardware configuration and saves it.
    virtual void update_hw_config_dict_and_file(const nlohmann::json& /*new_entries*/,
                                                bool /*overwrite*/ = false) {}
    // A feature search that runs long asks whether to go on (the window's
    // question; the caller waits for the answer). True: continue. The
    // default continues.
    virtual bool confirm_extended_search() { return true; }

    // ---- GUI thread --------------------------------------------------------------
    // A board did not answer within its time-out while the instrument
    // connected (start-up): the shell's recovery offer. True when the
    // registry updater ran. The connection fails either way.
    virtual bool mc_board_enumeration_timout_callback(const std::string& board_name) = 0;
    virtual vantorel::VtDBController& db_controller() = 0;
    // Shows the latest acquisition ("Latest acquisition: <file>") with its
    // electrical and fluorescence annotation texts.
    virtual void plot_live_toi(const vantorel::DataPtr& datad, const std::string& annotation,
                               const std::string& annotation_fluor) = 0;
    // The model and software version in the window title.
    virtual void set_ui_window_title() = 0;
    // Interruption boxes: a prime that ended early, a completed EM stop.
    virtual void prime_interrupted_popup_callback(const std::string& reason_str) = 0;
    virtual void em_stop_popup_callback(const std::string& reason_str) = 0;
};

}  // namespace acquire
