// The stages of statistics generation for one raw record, in their order:
// read the traces, condition them, search and fit the events, fill the
// statistics fields of the record, save it (the saving controller). The
// generation controller runs them on its thread, timing each; the
// whole-file command (programs/vt_stats_bench.cpp) runs the same controller.
#pragma once

#include "derazid/model/stats_generation_parameters.h"
#include "vantorel/data.h"
#include "vantorel/mold_id.h"
#include "vantorel/peak_analysis.h"
#include "vantorel/util_sig_processing.h"

#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace derazid::stats_stages {

namespace sp = vantorel::util_sig_processing;
namespace pa = vantorel::peak_analysis;

// ---- read ---------------------------------------------------------------------

// The raw file's traces (one row per channel) and the channels present:
// the electrical one always, FLn when the file has its row and its
// `fluor_config` entry is on.
struct RawChannels {
    vantorel::TracesPtr samples;
    std::array<bool, 4> present{true, false, false, false};
};
RawChannels read_channels(const vantorel::VantorelData& rec, std::recursive_mutex* raw_file_lock);

// ---- condition ----------------------------------------------------------------

// The polished trace and noise measure of every present channel, conditioned
// in parallel with the polished presets. The traces are conditioned in place:
// they take over the raw rows (`traces` holds them; `polished` views its rows).
struct ConditionedChannels {
    std::array<bool, 4> present{};
    vantorel::TracesPtr traces;
    std::array<std::span<const double>, 4> polished;
    std::array<std::optional<sp::NoiseMeasure>, 4> noise;
};
ConditionedChannels condition_channels(RawChannels&& raw, const vantorel::VantorelData& rec);

// read_channels and condition_channels at once: each channel is conditioned
// as soon as its row is read, while the next rows are still being read (the
// same numbers). `read_done`, when given, receives the time the last row was
// read.
ConditionedChannels read_and_condition_channels(
    const vantorel::VantorelData& rec, std::recursive_mutex* raw_file_lock,
    std::chrono::steady_clock::time_point* read_done = nullptr);

// Prepares the conditioning buffers (kept from record to record) for traces
// of n samples on the channels the record switches on, memory written once,
// as condition_channels will use them.
void prepare_conditioning_buffers(const vantorel::VantorelData& rec, std::size_t n);

// ---- search -------------------------------------------------------------------

// The event thresholds: method 0 the noise offset plus minSigma sigmas (the
// negative threshold the same), method 1 the absolute thresholds with the
// minSigma they amount to.
struct Thresholds {
    double minsigma = 0;
    double threshold = 0;
    double neg_threshold = 0;
};
Thresholds event_thresholds(const ConditionedChannels& c, int threshold_select_method,
                            const StatsGenerationParameters& params);

// What the search of a record needs besides its traces.
pa::SearchParams search_params(const vantorel::VantorelData& rec, const ConditionedChannels& c,
                               const Thresholds& t, const std::array<double, 4>& fit_widths,
                               const vantorel::SiMold& mold);

// Positive, negative and baseline events of the present channels.
pa::Events search_events(const ConditionedChannels& c, const pa::SearchParams& params, int workers,
                         const pa::ProgressFn& progress, const pa::CancelFn& cancel);

// ---- fill ---------------------------------------------------------------------

struct FillInputs {
    const vantorel::MoldCalTable* table = nullptr;
    const vantorel::SiMold* mold = nullptr;
    std::string software_version;
    std::string user;
    // Cartridge classes holding any of these texts get the 60 Hz stride cut.
    std::vector<std::string> stride_cut_60hz_markers;
    // The mold's default filters, when they are to be applied.
    std::optional<vantorel::FilterList> default_filters;
    Thresholds thresholds;
    std::array<double, 4> fit_widths{};
    std::array<bool, 4> present{};
    // The start of the search: statsgentime counts from here.
    std::chrono::steady_clock::time_point search_start;
    // Called once the record's event tables (pks, negpks, baseline_peaks)
    // hold what the file will store, before the filters are applied.
    std::function<void(const vantorel::VantorelData&)> on_event_tables;
};

// Makes the raw record a statistics record: the fields of the calibration
// row, the event lists with their baseline, the mains-stride cuts, the
// filters, the conditioning and search settings, and autostatsgen_complete
// true (what the file stores).
void fill_statistics_fields(vantorel::VantorelData& rec, const FillInputs& in, pa::Events events);

}  // namespace derazid::stats_stages
