// Statistics generation: turns raw measurement records into statistics
// records. A run works through its records on the thread "genStatsThread",
// each in the stages of derazid/controller/stats_generation_stages.h: the raw
// file is marked in work, its traces are read and conditioned, the events are
// found and fitted on a pool of worker threads, the statistics fields are
// filled from the mold calibration row (mains-stride cuts and the mold's
// default filters included), and the saving controller writes the statistics
// file beside the raw file. Only one run exists at a time.
//
// The raw file's root attribute "autostatsgen_complete" is -1 while its
// record is in work, true once its statistics file is written, and false
// after an interrupted or failed run (a failed file also goes on the back
// end's exception list, so the back end does not pick it up again).
#pragma once

#include "derazid/controller/analysis_host.h"
#include "derazid/controller/stats_saving_controller.h"
#include "derazid/model/stats_generation_parameters.h"
#include "vantorel/data.h"
#include "vantorel/vt_thread.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace derazid {

class StatsGenerationController {
  public:
    StatsGenerationController(const StatsGenerationPorts& ports, AnalysisView& view,
                              vantorel::TaskQueue& task_queue,
                              std::vector<ProgressBar*> progress_bar_list,
                              StatsGenerationParameters& stats_generation_parameters,
                              StatsGenerationParameters& stats_generation_parameters_fluor,
                              std::string software_version);
    ~StatsGenerationController();
    StatsGenerationController(const StatsGenerationController&) = delete;
    StatsGenerationController& operator=(const StatsGenerationController&) = delete;

    // Any thread. Prepares what conditioning the raw records of `records` needs
    // per trace length (the notch's transform plans), once per length, on the
    // pool's threads; with `wait`, returns when that is done, and the
    // conditioning's and reading's buffers are prepared for the first record
    // too. A window calls it as files are loaded; a run calls it for its
    // records anyway.
    static void prepare_for(const std::vector<vantorel::DataPtr>& records, bool wait = false);

    // GUI thread. Starts a run over the raw records of `records` and returns;
    // returns false when nothing was started (a run is active, or the user or
    // a remembered answer declined a missing mold ID).
    bool generate_stats_files(const std::vector<vantorel::DataPtr>& records,
                              std::recursive_mutex* raw_file_lock = nullptr,
                              bool checkbutton_option = false,
                              std::optional<int> n_workers = std::nullopt);
    // The body of "genStatsThread".
    void generate_stats_thread_target();
    // GUI thread; never waits. Interrupts the run; once its thread has ended,
    // the view's end with "Stats generation interrupted" and then
    // `on_stopped` run from the task queue (at once on the queue when no run
    // is active).
    void stop_gen_stats_thread(std::function<void()> on_stopped = {});
    // Generation thread: posts the value to every progress bar.
    void update_progress_bar_function(double progress);

    // Seconds spent on each stage of the latest record processed.
    struct StageTimes {
        double read = 0, condition = 0, search = 0, fields = 0, save = 0;
    };
    StageTimes last_stage_times() const;

    bool is_running() const;
    // Waits for the current run's thread (tests and the whole-file command).
    void join();
    // The `filename` of the record in work.
    std::string current_file_name_being_processed() const;
    int max_processes() const { return max_processes_; }
    int threshold_select_method() const { return threshold_select_method_; }
    const std::vector<std::string>& process_without_popup_for_mold_id_list() const {
        return process_without_popup_;
    }
    const std::vector<std::string>& skip_without_popup_for_mold_id_list() const {
        return skip_without_popup_;
    }

    // Cartridge classes holding any of these texts get the 60 Hz stride cut
    // (configuration).
    std::vector<std::string> stride_cut_60hz_markers;

    // Workers of the thread pool: every processor (at least 1). Verbose: the
    // memory and processor lines and the result.
    static int get_best_n_workers(bool verbose = false);
    // (whole gigabytes of physical memory, processor count), with the first two
    // lines of get_best_n_workers.
    static std::pair<int, int> get_max_system_processes();

  private:
    void process_record(const vantorel::DataPtr& record);
    void mark_raw_file(const std::string& path, const vantorel::DataValue& value);
    void finish_run();

    StatsGenerationPorts ports_;
    AnalysisView& view_;
    vantorel::TaskQueue& task_queue_;
    std::vector<ProgressBar*> progress_bar_list_;
    StatsGenerationParameters& params_;
    StatsGenerationParameters& params_fluor_;
    std::string software_version_;

    std::vector<vantorel::DataPtr> dataList_;
    std::unique_ptr<vantorel::VantorelThread> gen_stats_thread_;
    int threshold_select_method_ = 0;
    std::recursive_mutex* raw_file_lock_ = nullptr;
    std::vector<std::string> process_without_popup_;
    std::vector<std::string> skip_without_popup_;
    int max_processes_ = 1;

    mutable std::mutex state_mutex_;
    std::string current_file_name_;
    StageTimes stage_times_;
    bool run_finished_ = true;
    std::vector<std::function<void()>> pending_stops_;
};

}  // namespace derazid
