// Finding and fitting the events of a conditioned measurement.
//
// The electrical trace gives three kinds of event: positive pulses
// (particles), negative pulses (the non-particle side, the background) and
// baseline events (fits at spread-out positions). Each electrical event also
// carries the pulse fitted near the same position on every fluorescence
// channel that is present. Every pulse is fitted with `lorenzfunc2`
// ("ac_lorentz2") and becomes a `VantorelPeak`.
//
// The trace is cut into chunks of about 20000 samples that are searched on a
// pool of worker threads and the calling thread; the calling thread takes the
// results in chunk order, checks the cancel hook, reports progress and merges,
// and searches chunks itself while the next one to merge is not done. Within
// a chunk the candidates' fits are shared out among the same threads (so the
// last chunks do not leave threads idle) and kept in candidate order. A chunk
// search allocates nothing per sample: the fit windows are views into the
// trace and the fit's arrays live in a per-thread workspace.
#pragma once

#include "vantorel/pulse_fit.h"
#include "vantorel/util/lm_fit.h"
#include "vantorel/vt_peak.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vantorel {
class VantorelData;
}

namespace vantorel::peak_analysis {

inline constexpr std::size_t kChunkLen = 20000;
inline constexpr int kMinFitPoints = 14;
inline constexpr double kFitFtol = 1e-4;
inline constexpr const char* kFitFormName = "ac_lorentz2";

// One entry per channel: electrical, FL1, FL2, FL3. An absent channel is an
// empty optional.
using Traces = std::array<std::optional<std::span<const double>>, 4>;
using PerChannel = std::array<double, 4>;

struct Events {
    std::vector<VantorelPeak> pos;
    std::vector<VantorelPeak> neg;
    std::vector<VantorelPeak> base;
};

struct PassFlags {
    bool pos = true;
    bool neg = true;
    bool base = true;
};

// Everything a search needs besides the traces.
struct SearchParams {
    double samprate = 200000.0;
    PassFlags passes;
    double threshold = 0.000125;                           // normalised voltage
    PerChannel fit_widths = {400.0, 400.0, 400.0, 400.0};  // us
    PerChannel sigmas = {0.0, 0.0, 0.0, 0.0};              // noise sigma per channel
    PerChannel lin_scale = {0.0, 0.0, 0.0, 0.0};           // linearizing factor per channel
};

// Buffers of one searching thread.
struct SearchWork {
    pulse_fit::Work fit;  // the fits' buffers and solvers
    std::vector<double> model, tmp, neg;
    std::vector<std::uint32_t> above;
    std::vector<std::uint8_t> blocked;
    std::vector<std::size_t> accepted;
    std::vector<std::optional<VantorelPeak>> slots;  // the events of one pass, in candidate order
};

// ---- the pool ----------------------------------------------------------------

using ProgressFn = std::function<void(double)>;
using CancelFn = std::function<bool()>;

// Chunks the traces (n = 1 + N / 20000 nearly equal chunks), searches them on
// `workers` threads (at least one, the calling thread among them) and merges
// in chunk order. Before chunk k is merged the cancel hook is asked (true:
// return what was merged so far) and progress receives k / n. Both run on
// the calling thread. An error of a chunk search is rethrown when that
// chunk's turn comes. Prints
// "Time to process: {:.3f} s".
Events process_pool_gather_stats(const Traces& traces, int workers, const SearchParams& params,
                                 const ProgressFn& progress = {}, const CancelFn& cancel = {});

// The loop of process_pool_gather_stats over given chunk bounds.
struct Chunking {
    std::vector<std::size_t> starts;
    std::vector<std::size_t> lengths;
    int baseline_per_chunk = 1;
};
Chunking make_chunks(std::size_t n_samples);
Events loop_on_sub_tois(const Traces& traces, const Chunking& chunks, int workers,
                        const SearchParams& params, const ProgressFn& progress,
                        const CancelFn& cancel);

// ---- the chunk search ------------------------------------------------------------

// Positive, negative and baseline passes over one chunk. `n_baseline` empty: no
// baseline pass. Indices are those of the whole trace (chunk start added).
// With `honour_thread_stop`, a stop request of the VantorelThread running the
// call makes it return three empty lists after the current candidate.
Events gather_peaks_pos_neg_index(const Traces& chunk, const SearchParams& params,
                                  std::optional<int> n_baseline, std::int64_t start,
                                  SearchWork& work, bool honour_thread_stop = true);

// Candidate indices by decreasing height (ties: lower index first), each more
// than `separation` from every higher accepted one, then those outside
// (end_guard, n - end_guard) removed.
std::vector<std::size_t> get_indices_to_fit_by_size(std::span<const double> t, double threshold,
                                                    std::size_t separation, std::size_t end_guard);
void get_indices_to_fit_by_size(std::span<const double> t, double threshold, std::size_t separation,
                                std::size_t end_guard, SearchWork& work,
                                std::vector<std::size_t>& out);

// Geometry of a chunk search derived from the fit widths.
struct SearchGeometry {
    std::array<std::size_t, 4> half_search{};
    std::array<std::size_t, 4> half_fit{};
    std::size_t separation = 0;
    std::size_t end_guard = 0;
};
SearchGeometry search_geometry(const Traces& chunk, const PerChannel& fit_widths, double samprate);

// One event at candidate x (chunk index): the electrical fit, then each
// present fluorescence channel (candidate moved to its local maximum).
std::optional<VantorelPeak> get_multichannel_peak(const Traces& chunk, std::size_t x,
                                                  std::int64_t offset, double samprate,
                                                  const SearchGeometry& g, const PerChannel& sigmas,
                                                  const PerChannel& lin_scale, bool move_elec,
                                                  bool need_all, SearchWork& work);

// One channel's fit at x; the electrical fields of the result hold it.
std::optional<VantorelPeak> get_single_channel_peak(std::span<const double> t, std::size_t x,
                                                    std::size_t half_search, std::size_t half_fit,
                                                    double sigma, std::int64_t offset, double u,
                                                    bool move, double max_width, double lin,
                                                    SearchWork& work);

// The pulse fit of one window (M >= 14 samples). pk_index is stored as given.
std::optional<VantorelPeak> get_vt_ac2(std::span<const double> window, double sigma,
                                       std::int64_t pk_index, double u, SearchWork& work);

// ---- automatic transit time -----------------------------------------------------

struct TransitTime {
    double count = 0;
    double mean = 0;
    double std = 0;
};

std::array<TransitTime, 4> autott(
    const Traces& traces, double samprate = 100000.0,
    const std::array<std::optional<std::pair<double, double>>, 4>& noise = {},
    double thresh_factor = 5, double fit_width = 400, double sub_len = 200000.0,
    int min_events = 20);

// ---- raw-trace characterisation ---------------------------------------------------

struct RawAnalysis {
    std::vector<std::vector<double>> polished;  // row 0 electrical; rows 1-3 when n_fluor > 0
    std::array<TransitTime, 4> tt;
    struct Blockage {
        std::vector<std::int64_t> positions;
        std::optional<double> gradcut;
        std::optional<double> lpcut;
    } blockage;
    std::array<std::optional<std::pair<double, double>>, 4> noise;
    double fft_noise = 0;
    double fft_span = 0;
    std::array<std::optional<std::pair<double, double>>, 3> fft_fl;
};

// `samples`: the recorded rows (unconditioned); rows not recorded are absent.
RawAnalysis raw_data_analysis(const std::vector<std::span<const double>>& samples, int n_fluor,
                              const VantorelData& record,
                              std::optional<double> blockpos_lpcut = std::nullopt,
                              std::optional<double> blockpos_gradcut = std::nullopt);

// ---- stride cut ---------------------------------------------------------------------

inline constexpr double kStride60 = 4050;
inline constexpr double kStrideTol = 300;
inline constexpr int kStrideNeighbours = 50;
inline constexpr std::size_t kStrideMinEvents = 100;
inline constexpr double kStrideWidth = 20;

std::vector<std::int64_t> get_pk_indices(std::span<const VantorelPeak> peaks);
// True when some index in `sorted_indices` lies at a distance d from the
// event's index with |d - stride| < width.
bool pk_in_stride(const VantorelPeak& pk, std::span<const std::int64_t> sorted_indices,
                  double stride, double width);
std::pair<std::vector<VantorelPeak>, std::vector<VantorelPeak>> cut_spurious_60hz_strides_n(
    std::span<const VantorelPeak> pos, std::span<const VantorelPeak> neg);
std::pair<std::vector<VantorelPeak>, std::vector<VantorelPeak>> cut_spurious_100hz_strides_n(
    std::span<const VantorelPeak> pos, std::span<const VantorelPeak> neg);

}  // namespace vantorel::peak_analysis
