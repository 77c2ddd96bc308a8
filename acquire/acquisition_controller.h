// Acquisitions: one (or, in continuous mode, one after another) on the thread
// acqThread. Each scans the main ADC board under daqLock for the chosen
// acquisition time (the electrical channel at 200 kHz, or channels 3 to 7 in
// fluorescence mode), formats the counts into volts, builds the raw record,
// hands it to the shell's raw save and shows it as the latest acquisition.
// Interrupting acqThread during a scan ends it and saves nothing.
#pragma once

#include "acquire/lumo_host.h"
#include "vantorel/data.h"
#include "vantorel/vt_thread.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace acquire {

class InstrumentController;

// The keys of the front end (bias, currents, noise, pressures, photodiodes,
// laser powers) that an acquisition on the simulated instrument takes from
// the recording it replayed.
const std::vector<std::string_view>& recorded_front_end_keys();

class AcquisitionController {
  public:
    // `instrument` must outlive the controller.
    AcquisitionController(LumoHost& host, InstrumentController& instrument,
                          std::string software_version);
    // Interrupts a running acquisition and waits a short while for it.
    ~AcquisitionController();
    AcquisitionController(const AcquisitionController&) = delete;
    AcquisitionController& operator=(const AcquisitionController&) = delete;

    // Starts one acquisition, or with `continuous` acquisitions one after
    // another until acquisition_cancelled_bool is set or acqThread is
    // interrupted, and returns at once. False (with a console line) while one
    // runs already. Any thread.
    bool acquire_toi(bool continuous = false);

    // The thread of the running (or last) acquisition; a thread that never
    // ran before the first. Any thread: the shell interrupts it.
    std::shared_ptr<vantorel::VantorelThread> acqThread() const;
    bool acquisition_running() const;
    // Interrupts the running acquisition and returns at once; embedded in
    // another routine the status line is left to that routine.
    void stop_acquisition(bool embedded_in_other_routine = false);
    // Waits until no acquisition runs; true when none does.
    bool wait_for_acquisition(std::chrono::milliseconds timeout) const;

    // Flags the last saved raw file for the live back end: "user_marked_good_data"
    // true (and "autostatsgen_complete" false when the file has none), written
    // in place. While another reader holds the file it tries again for 1 s,
    // then reports the failure; the file is left as it was. (done, message).
    std::pair<bool, std::string> flag_current_file_for_processing();

    // Acquisitions saved since the controller was made.
    int acquisitions_saved() const { return saved_; }
    // The status polling interval of a scan (30 ms).
    void set_poll_interval(std::chrono::milliseconds ms) { poll_interval_ = ms; }

  private:
    void run(bool continuous);
    // The record of one acquisition, or nothing when it was interrupted or failed.
    std::optional<std::pair<vantorel::DataPtr, std::string>> acquire_one(bool& interrupted);
    vantorel::DataPtr build_raw_record(const vantorel::TracesPtr& samples,
                                       const SampleEntries& entries, double acq_time,
                                       const std::string& start_local, bool fluor_mode,
                                       const std::string& short_name);
    void add_recorded_front_end(vantorel::VantorelData& rec);
    void plot_live_toi(const vantorel::DataPtr& rec, const std::string& fname);

    LumoHost& host_;
    InstrumentController& instrument_;
    const std::string software_version_;
    mutable std::mutex thread_mutex_;
    std::shared_ptr<vantorel::VantorelThread> acq_thread_;
    std::atomic<bool> quiet_stop_{false};
    std::atomic<int> saved_{0};
    std::atomic<std::chrono::milliseconds> poll_interval_{std::chrono::milliseconds(30)};
};

}  // namespace acquire
