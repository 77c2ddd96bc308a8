// What statistics generation and saving use of their neighbours, as narrow
// ports: the analysis window's view, its prompts, its mold calibration, save
// settings and loaded records, the live back end and the sign-in service.
// The GUI layer implements these; tests use recording doubles
// (tests/support/analysis_doubles.h).
#pragma once

#include "vantorel/controller/vt_db_controller.h"
#include "vantorel/data.h"
#include "vantorel/mold_id.h"
#include "vantorel/util_file_io.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace derazid {

class StatsSavingController;

// A progress bar of maximum 1. Only the GUI thread calls it.
class ProgressBar {
  public:
    virtual ~ProgressBar() = default;
    virtual void set_value(double value) = 0;
};

// The Raw Data page's threshold and fit-width entries. Only the GUI thread
// calls it.
class RawDataFrame {
  public:
    enum class Entry { minSigma, absPkThreshold, fitWidth };
    virtual ~RawDataFrame() = default;
    // 0 relative, 1 absolute.
    virtual int thresholdSelectMethod() const = 0;
    virtual std::string get_text(Entry e) const = 0;
    // The program's own change of the text (not validated).
    virtual void set_text(Entry e, const std::string& text) = 0;
    // True when the entry is editable ("normal" or "enabled").
    virtual bool get_state(Entry e) const = 0;
    // Editable, or read-only.
    virtual void set_editable(Entry e, bool editable) = 0;
    // Validation of every key stroke on or off.
    virtual void set_validation(Entry e, bool on) = 0;
    // The "Auto" check box of the default fit width.
    virtual bool use_default_value() const = 0;
    // The read-only noise and transit-time entries, rewritten by the window's
    // refresh of a loaded raw record.
    virtual void update_noise_entry(const std::string& text) { (void)text; }
    virtual void update_transit_time_entry(const std::string& text) { (void)text; }
};

// The analysis window's view (main view stand-alone, back-end view in back-end
// mode). Only the GUI thread calls it.
class AnalysisView {
  public:
    virtual ~AnalysisView() = default;
    virtual void configure_for_stats_processing() = 0;
    virtual void update_during_stats_processing(const vantorel::DataPtr& record) = 0;
    virtual void end_stats_processing(const std::optional<std::string>& message) = 0;
    virtual void configure_for_stats_saving() {}
    virtual void update_during_stats_saving(const vantorel::DataPtr& record) = 0;
    virtual void end_stats_saving() = 0;
    // The Raw Data page's threshold method: 0 relative, 1 absolute.
    virtual int threshold_select_method() const { return 0; }
    // The Raw Data page (stand-alone only).
    virtual RawDataFrame* raw_data_frame() { return nullptr; }
};

// Questions to the user (modal; GUI thread).
class AnalysisPrompts {
  public:
    virtual ~AnalysisPrompts() = default;
    // The Yes/No dialog with an optional check box. `check_box` holds the box's
    // state (ticked at first) and receives the user's choice. True only for
    // "Yes".
    virtual bool ask_with_checkbox(const std::string& title, const std::string& message,
                                   bool show_check_box, const std::string& check_box_text,
                                   bool& check_box) = 0;
    // The "Save Combined File" window: folder and prefix of a combined file.
    // Runs `save` with the prefix typed when the user presses "Save"; returns
    // once the window is closed (also after "Cancel", without calling `save`).
    // `folder` is the window's save folder, which the dialog may change.
    virtual void save_stats_file_dialog(const std::string& title, std::string& folder,
                                        const std::string& default_prefix,
                                        const std::function<void(const std::string&)>& save) = 0;
};

// The live back end (present in back-end mode only).
class BackEndHost {
  public:
    virtual ~BackEndHost() = default;
    // Adds a raw-file path that the back end's scan skips from now on.
    virtual void add_to_exception_list(const std::string& raw_path) = 0;
    virtual std::recursive_mutex& raw_file_lock() = 0;
};

// The sign-in service.
class WinAuthHost {
  public:
    virtual ~WinAuthHost() = default;
    virtual std::string win_username() const = 0;
};

// The mold calibration as statistics generation reads it.
class MoldCalibration {
  public:
    virtual ~MoldCalibration() = default;
    virtual const vantorel::MoldCalTable& moldCalTable() const = 0;
    // The mold's default peak filters (the filter library's naming rule).
    virtual vantorel::FilterList get_default_filters_from_mold_cal_data(
        const vantorel::SiMold& mold) = 0;
    // Where the "Mold ID not found" question sends the user (a setting).
    virtual std::string mold_cal_download_url() const {
        return "https://downloads.vantorel.example/";
    }
};

// The folder for saved combined files (the save dialog shows it) and the
// settings record DVLog.pkl. Only the GUI thread calls it.
class SaveSettings {
  public:
    virtual ~SaveSettings() = default;
    virtual std::string file_save_path() const = 0;
    virtual void set_file_save_path(const std::string& folder) = 0;
    virtual vantorel::util_file_io::LogDict& logDict() = 0;
    // Saves the settings record with the current folder.
    virtual void updateLogFile() = 0;
};

// The analysis window's loaded records. Only the GUI thread calls it.
class DataStore {
  public:
    virtual ~DataStore() = default;
    // A fresh record read from the saved record's file replaces it in the
    // loaded list (or is appended) and becomes the active record.
    virtual void update_data_store(const vantorel::DataPtr& saved) = 0;
};

// What statistics saving works with.
struct StatsSavingPorts {
    vantorel::VtDBController& db;
    SaveSettings& settings;
    DataStore& store;
    AnalysisPrompts& prompts;
    WinAuthHost& user;
    int gmp_level = 0;  // above 0: every written file gets an audit entry
};

// What statistics generation works with.
struct StatsGenerationPorts {
    MoldCalibration& molds;
    AnalysisPrompts& prompts;
    WinAuthHost& user;
    // The live back end; present in back-end mode only.
    BackEndHost* back_end = nullptr;
    // Held while traces are conditioned and searched.
    std::recursive_mutex& signal_processing_lock;
    // Built before the generation controller; writes the statistics files.
    StatsSavingController& saving;
    // The system beeper (frequency in Hz, duration in ms); may be empty.
    std::function<void(int frequency_hz, int duration_ms)> beep;
};

}  // namespace derazid
