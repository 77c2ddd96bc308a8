// Trace conditioning: from a recorded trace to the "polished" trace on which
// pulses are found and fitted, with its baseline noise.
//
// The electrical trace is normalised to the bias and amplifier gain and
// inverted (particles give positive pulses), high-passed, low-passed and
// notched at a fixed interference line; a fluorescence trace is normalised to
// its gain only and band-limited without a notch. Every polished trace gets a
// noise estimate from the non-particle side of its sample histogram and has
// its median removed.
//
// All functions are stateless. The array forms write into caller buffers and
// take a reusable work buffer, so conditioning a whole trace allocates only
// once per call; the record forms read the gains and the sample rate from a
// `VantorelData`.
#pragma once

#include "vantorel/analysis_defaults.h"
#include "vantorel/data.h"
#include "vantorel/util/fft_plan.h"
#include "vantorel/util/iir_filter.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vantorel::util_sig_processing {

// The analysis defaults (DEFAULT_HP_CUT, ...) are read here under this
// namespace too.
using namespace analysis_defaults;

inline constexpr double FFT_NOISE_MEASURE_AVG_F_MIN = 10;
inline constexpr double FFT_NOISE_MEASURE_AVG_F_MAX = 1000;

// Butterworth order of the conditioning filters.
inline constexpr int kFilterOrder = iir_filter::kLowpassOrder;
// Equal bins of the noise histogram.
inline constexpr std::size_t kNoiseHistBins = 10000;
// Share of all samples below the noise point (about -2 sigma).
inline constexpr double kNoiseTailFraction = 0.025;

// ---- presets ------------------------------------------------------------------
struct SignalProcessingParameters {
    bool norm = true;
    std::optional<double> hpCut;
    std::optional<double> lpCut;
    std::optional<double> notch_f;
    std::optional<double> notch_w;
};

inline const SignalProcessingParameters signal_processing_parameters_raw{false, {}, {}, {}, {}};
inline const SignalProcessingParameters signal_processing_parameters_raw_fluor{
    false, {}, {}, {}, {}};
inline const SignalProcessingParameters signal_processing_parameters_polished{
    true, DEFAULT_HP_CUT, DEFAULT_LP_CUT, DEFAULT_NOTCH_F_VUZU, DEFAULT_NOTCH_W_VUZU};
inline const SignalProcessingParameters signal_processing_parameters_polished_fluor{
    true, DEFAULT_HP_CUT_FLUOR, DEFAULT_LP_CUT_FLUOR, {}, {}};

// (offset, sigma) in the trace's units.
using NoiseMeasure = std::pair<double, double>;

// A noise sigma with which thresholds and fits can work: finite and above 0.
inline bool noise_usable(double sigma) {
    return sigma > 0.0 && sigma < std::numeric_limits<double>::infinity();
}

// ---- elementary steps -----------------------------------------------------------

// s * x / bias / gain with bias = v_high - v_low (1.0 when exactly 0) and
// s = -1 when inverting. `out` may be `x`.
void normalize(std::span<const double> x, double v_high, double v_low, double gain, bool invert,
               std::span<double> out);
std::vector<double> normalize(std::span<const double> x, double v_high, double v_low, double gain,
                              bool invert = true);

// The suite's one low-pass (vantorel/util/iir_filter.h): 3rd-order Butterworth
// at cutoff / (samprate / 2), forward and backward, odd padding of 12 samples
// each end, steady-state starts.
using iir_filter::lowpass;

// x - lowpass(x). `out` may be `x`.
void highpass(std::span<const double> x, double samprate, double cutoff, std::span<double> out,
              std::vector<double>& work);
std::vector<double> highpass(std::span<const double> x, double samprate, double cutoff);

// The real-FFT bins [int(N / rate * (centre - width / 2)), int(N / rate *
// (centre + width / 2))) set to zero. `out` may be `x`.
void notch(std::span<const double> x, double centre, double width, double samprate,
           std::span<double> out);
std::vector<double> notch(std::span<const double> x, double centre = 32300, double width = 300,
                          double samprate = 200000);

// (median, sigma) from the histogram of the non-zero samples: sigma is half the
// magnitude of the right edge of the first bin at which 2.5 % of all samples
// are reached, else the magnitude of the lowest bin's right edge. Always
// non-negative; NaN for an empty trace. Throws std::invalid_argument when the
// trace holds NaN or infinite values.
NoiseMeasure get_noise_from_hist_no_fit(std::span<const double> x);

// ---- conditioning -------------------------------------------------------------

// What conditioning reads of a record.
struct ChannelScaling {
    double samprate = 200000.0;
    double v_high = 0.0;
    double v_low = 0.0;
    double gain = 1.0;
    bool invert = false;
};

// The electrical (fluor false) or fluorescence scaling of a record. Throws
// MissingKeyError for a missing `samprate`, or, when `need_gains`, a missing
// `v_high`, `v_low`, `gain` (with `opampgain` missing or 0) or `opampgain_fluor`.
ChannelScaling channel_scaling(const VantorelData& record, bool fluor, bool need_gains = true);

// Reusable buffers of conditioning (one per thread): the padded trace the
// filters run in, the other side of filter passes split into blocks, the
// spectrum of the notch and the noise histogram's counts. Kept from call to
// call, a work object conditions traces of one length without fresh memory.
struct ConditionWork {
    fft_plan::RealBuffer padded;
    fft_plan::RealBuffer spare;
    fft_plan::ComplexBuffer spectrum;
    std::vector<std::int64_t> hist_counts;
};

// Sizes the buffers of `work` for traces of n samples under preset p and
// writes them once (on the pool's threads), so that the first trace
// conditioned with them does not pay for fresh memory.
void prepare_condition_work(ConditionWork& work, std::size_t n, const SignalProcessingParameters& p,
                            double samprate = 200000.0);

// Conditions x into out (same length; may be x) in the preset's order:
// normalise, high-pass, low-pass, notch, noise and median removal. Returns the
// noise measure (0.0, sigma) when `norm`, else nothing.
std::optional<NoiseMeasure> condition_trace(std::span<const double> x, const ChannelScaling& sc,
                                            const SignalProcessingParameters& p,
                                            std::span<double> out, ConditionWork& work);

// Conditioning a trace that arrives in parts (as a reader inflates it): each
// part is normalised where it lies, while it is still in the cache of the
// thread that read it, and copied into the filters' buffer; the rest of
// conditioning then starts from there.
//
// begin_parts sizes `work` for a trace of n samples under preset p (nothing
// written); it must come before the parts of that trace.
void begin_parts(ConditionWork& work, std::size_t n, const SignalProcessingParameters& p);
// Normalises x[first, last) of a trace of `work`'s length in place (when
// `norm`) and copies it into work, as condition_trace's first step does.
// Parts of one trace may be handled at once on several threads when they do
// not overlap.
void condition_part(std::span<double> x, std::size_t first, std::size_t last,
                    const ChannelScaling& sc, const SignalProcessingParameters& p,
                    ConditionWork& work);
// condition_trace of a trace every sample of which went through
// condition_part (x holds it normalised), in place: the same numbers as
// condition_trace of the trace as it was read.
// With `ready`, conditioning starts while the parts are still coming: before
// it reads sample i of the trace (in x or in work) it calls ready(k) with
// k > i, which returns once the first k samples have gone through
// condition_part. The high-pass's forward pass follows the parts as they
// come; the rest of conditioning waits for the whole trace.
std::optional<NoiseMeasure> condition_parted_trace(
    std::span<double> x, const ChannelScaling& sc, const SignalProcessingParameters& p,
    ConditionWork& work, const std::function<void(std::size_t)>& ready = {});

// Plans the transforms of the notch for traces of these lengths (each length
// once per process) on the pool's threads; returns at once unless `wait`.
// Conditioning a trace whose plan is still being made waits for it.
void plan_conditioning(std::vector<std::size_t> lengths, bool wait = false);

// The record form: (conditioned trace, noise measure or nothing). `record` may
// be null only when nothing needs it (no norm and no filter).
std::pair<std::vector<double>, std::optional<NoiseMeasure>> apply_signal_processing(
    std::span<const double> samples, bool fluor, const VantorelData* record,
    const SignalProcessingParameters& p = {});

// Polished traces of every row of the record's `samples`: row 0 with the
// polished electrical preset, rows 1-3 with the polished fluorescence preset.
// Channels are conditioned in parallel. Noise measures per row into `noise`
// when given.
TracesPtr make_polished_samples_from_raw(const VantorelData& record,
                                         std::vector<NoiseMeasure>* noise = nullptr);

// ---- noise spectrum, blockages --------------------------------------------------

// (mean power spectral density over [f_min index, f_max index), f_max - f_min).
std::pair<double, double> get_fft_noisemeasure(std::span<const double> x,
                                               double samprate = 200000.0,
                                               double f_min = FFT_NOISE_MEASURE_AVG_F_MIN,
                                               double f_max = FFT_NOISE_MEASURE_AVG_F_MAX);

// Centre indices of the runs of samples above stdcut * std(x).
std::vector<std::int64_t> find_quick_peaks(std::span<const double> x, double stdcut = 10);

struct ClogSettings {
    std::optional<double> gradcut;       // 1e-06
    std::optional<double> samprate;      // 200000.0
    std::optional<double> lpcut;         // 500
    std::optional<double> pk_std_cut;    // 5
    std::optional<double> pk_halfwidth;  // 300 samples
};
std::vector<std::int64_t> get_clog_new(std::span<const double> x, const ClogSettings& s = {});
std::vector<std::int64_t> get_blockpos(std::span<const double> x,
                                       std::optional<double> gradcut = DEFAULT_BLOCKPOS_GRAD_CUT,
                                       std::optional<double> samprate = 200000.0,
                                       std::optional<double> lpcut = DEFAULT_BLOCKPOS_LP_CUT);

// One index per run of consecutive indices: element r - 1 of the run with
// r = round-half-even(len / 2), the only element for a run of one.
std::vector<std::int64_t> run_representatives(std::span<const std::int64_t> indices);

}  // namespace vantorel::util_sig_processing
