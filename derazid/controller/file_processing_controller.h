// Keeps the Raw Data page's threshold and fit-width entries and the electrical
// statistics-generation parameters in step (stand-alone mode).
#pragma once

#include "derazid/controller/analysis_host.h"
#include "derazid/model/stats_generation_parameters.h"
#include "vantorel/data.h"
#include "vantorel/task_queue.h"

#include <string>

namespace derazid {

class FileProcessingController {
  public:
    FileProcessingController(AnalysisView& view, vantorel::TaskQueue& task_queue,
                             StatsGenerationParameters& stats_generation_parameters);

    // Entries into the parameter set (run at the start of every refresh): the
    // threshold of the chosen method, then the fit width. Empty entries and
    // text that is not a number change nothing.
    void save_values();
    // update_fit_width for the record, then update_threshold.
    void update_values(const vantorel::VantorelData* record);
    // The fit widths for the record; the entry shows the electrical width with
    // one decimal, read-only with "Auto" on, read back from the entry with it off.
    void update_fit_width(const vantorel::VantorelData* record);
    // Both threshold entries refilled from the parameter set; the chosen
    // method's entry editable and validated, the other read-only.
    void update_threshold();
    // Key-stroke validation of the text the entry would hold: accepted text
    // that reads as a number is stored at once; an empty entry is accepted
    // and stores nothing (the threshold stays until a number is typed).
    bool validate_min_sigma_entry(const std::string& text);
    bool validate_abs_threshold_entry(const std::string& text);
    // Before a run: the chosen method's entry, read whole, must be a positive
    // finite number ("", "0" and a half-typed "2.5e-" are not); it is then
    // stored. False when it is not (nothing stored).
    bool store_threshold_for_run();

  private:
    RawDataFrame* frame() const;

    AnalysisView& view_;
    vantorel::TaskQueue& task_queue_;
    StatsGenerationParameters& params_;
};

}  // namespace derazid
