/*
 * Carries one record from raw traces to filled statistics fields. The channel rows stay in one
 * matrix that is read, conditioned in place and then viewed by the `polished` spans, so the matrix
 * must outlive the search. The noise measures taken while conditioning give the thresholds and
 * sigmas of the search, and its events are moved into the record by fill_statistics_fields.
 * Reading and conditioning can run as two calls or overlapped in read_and_condition_channels. Both
 * ways, and the preparation of the buffers, share one static set of filter buffers under a mutex,
 * so one record at a time is conditioned.
 */
#include "derazid/controller/stats_generation_stages.h"

#include "vantorel/data_keys.h"
#include "vantorel/raw_chunk_reader.h"
#include "vantorel/vt_peak.h"

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <mutex>
#include <span>
#include <stdexcept>
#include <tuple>

namespace derazid::stats_stages {

namespace {

using vantorel::DataValue;
using vantorel::VantorelData;
namespace keys = vantorel::keys;

// The filters' buffers, one per channel, kept from record to record.
struct ConditionBuffers {
    // Held for a whole conditioning run, not per channel: the channels of one record work in
    // parallel on separate entries of `work`, but two records must not use the same entry.
    std::mutex mutex;
    std::array<sp::ConditionWork, 4> work;
};
ConditionBuffers& condition_buffers() {
    // Built on first use and kept until the program ends, so the buffers' memory is reused by
    // later records.
    static ConditionBuffers b;
    return b;
}

// The local date and time now, ISO 8601 with microseconds.
std::string iso_now_micro() {
    // Seconds and microseconds both come from this single clock reading, so they cannot disagree
    // across a second's turn.
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    // The remainder within the second, padded to six digits when printed: 45 microseconds give
    // ".000045".
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()) %
                    std::chrono::seconds(1);
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:06d}", tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                       static_cast<long long>(us.count()));
}

// A missing value becomes an empty DataValue, so the key is still set and replaces what the record
// held under it.
DataValue opt_real(const std::optional<double>& v) {
    return v ? DataValue(*v) : DataValue();
}
DataValue opt_int(const std::optional<int>& v) {
    return v ? DataValue(static_cast<std::int64_t>(*v)) : DataValue();
}

// The calibration row's fields and the statistics fields' starting values.
void fill_calibration_fields(VantorelData& rec, const FillInputs& in) {
    // `mold` and `table` default to null in FillInputs and are dereferenced here without a check;
    // the caller must set both.
    const vantorel::SiMold& mold = *in.mold;
    rec.set(keys::datatype, std::string(keys::kind_stats));
    rec.set(keys::stats_gen_date, iso_now_micro());
    rec.set(keys::software_version_stats, in.software_version);
    rec.set(keys::win_user_name_stats, in.user);
    rec.set(keys::cartridgeCalVers, in.table->version);
    rec.set(keys::cartridge_class, mold.cartridgeClass);
    rec.set(keys::mold_cal_date, opt_int(mold.mold_cal_date));
    rec.set(keys::mold_cal_hw_version, opt_int(mold.mold_cal_hw_version));
    rec.set(keys::csA, opt_real(mold.csA));
    rec.set(keys::csMeanTT, 1.0);
    rec.set(keys::csStdTT, 1.0);
    rec.set(keys::csCV, 1.0);
    rec.set(keys::tt_method, DataValue());
    rec.set(keys::csN, std::int64_t{0});
    rec.set(keys::concScalingFactor, 1.0);
    rec.set(keys::csRefine, 1.0);
    rec.set(keys::measured_volume, DataValue());
    rec.set(keys::diameterScalingFactor, opt_real(mold.diameterScalingFactor));
    rec.set(keys::dsRefine, 1.0);
    rec.set(keys::mesf_refine, vantorel::RealArray{1.0, 1.0, 1.0});
    rec.set(keys::linearityScalingFactor, opt_real(mold.linearizer));
    rec.set(keys::linRefine, 0.0);
}

// The baseline events with their means and deviations (the positive and
// negative lists are set once their strides are cut).
void fill_events_and_baseline(VantorelData& rec, pa::Events& events) {
    // The list must be in the record before the next call, which computes from the record's own
    // baseline peaks. `events.base` is moved from and not to be read afterwards.
    rec.set(keys::baseline_peaks, std::make_shared<vantorel::PeakList>(std::move(events.base)));
    if (auto b = rec.calculate_baseline_means_and_stds_from_peaks()) {
        rec.set(keys::baseline_means, vantorel::RealArray(b->first.begin(), b->first.end()));
        rec.set(keys::baseline_stds, vantorel::RealArray(b->second.begin(), b->second.end()));
    } else {
        // Without a result both keys are emptied, so no earlier means or deviations remain beside
        // the new peaks.
        rec.set(keys::baseline_means, DataValue());
        rec.set(keys::baseline_stds, DataValue());
    }
}

// The event lists less the events of spurious mains strides (60 Hz for the
// marked cartridge classes, 100 Hz always), then filtered.
std::size_t fill_cut_and_filtered_events(VantorelData& rec, const FillInputs& in,
                                         pa::Events& events) {
    std::vector<vantorel::VantorelPeak> pos = std::move(events.pos), neg = std::move(events.neg);
    const std::string& cartridge_class = in.mold->cartridgeClass;
    // A marker matches anywhere in the class name: "ab" would mark a class "xaby". With no markers
    // the 60 Hz cut is skipped.
    const bool cut60 = std::any_of(
        in.stride_cut_60hz_markers.begin(), in.stride_cut_60hz_markers.end(),
        [&](const std::string& m) { return cartridge_class.find(m) != std::string::npos; });
    if (cut60) std::tie(pos, neg) = pa::cut_spurious_60hz_strides_n(pos, neg);
    // Works on what the 60 Hz cut left, and takes both lists together because a cut returns the
    // two as a pair.
    std::tie(pos, neg) = pa::cut_spurious_100hz_strides_n(pos, neg);
    auto pks = std::make_shared<vantorel::PeakList>(std::move(pos));
    auto negpks = std::make_shared<vantorel::PeakList>(std::move(neg));
    rec.set(keys::pks, pks);
    rec.set(keys::negpks, negpks);
    // The lists are already cut here, and the baseline was set by fill_events_and_baseline, so the
    // callback finds all three tables in place.
    if (in.on_event_tables) in.on_event_tables(rec);

    // The filtered keys start out on the same shared lists as pks and negpks, so a record without
    // filters still has them filled.
    rec.set(keys::filteredPeaks, pks);
    rec.set(keys::filteredNegPeaks, negpks);
    // Emptied first so that filters already in the record are not added to the default ones.
    rec.set(keys::peak_filters, vantorel::FilterList{});
    if (in.default_filters)
        for (const auto& f : *in.default_filters)
            rec.add_peak_filter(f, false);
    // Run once, after the whole filter list is gathered.
    rec.apply_peak_filters();
    // Counts the events left by the stride cuts, taken from pks and not from filteredPeaks; it is
    // stored as npeaks.
    return pks->size();
}

// The conditioning presets, thresholds and fit widths the events were found
// with.
void fill_search_settings(VantorelData& rec, const FillInputs& in, std::size_t npeaks) {
    rec.set(keys::hpCut, sp::DEFAULT_HP_CUT);
    rec.set(keys::lpCut, sp::DEFAULT_LP_CUT);
    rec.set(keys::notch_f_vuzu, sp::DEFAULT_NOTCH_F_VUZU);
    rec.set(keys::notch_w_vuzu, sp::DEFAULT_NOTCH_W_VUZU);
    if (in.present[1]) {
        rec.set(keys::hpCut_fluor, sp::DEFAULT_HP_CUT_FLUOR);
        rec.set(keys::lpCut_fluor, sp::DEFAULT_LP_CUT_FLUOR);
    }
    rec.set(keys::minsigma, in.thresholds.minsigma);
    rec.set(keys::absPkThreshold, in.thresholds.threshold);
    rec.set(keys::absNegPkThreshold, in.thresholds.neg_threshold);
    // Indexed by channel less one: channel 1 takes "_fluor", channel 2 "_fl2" and channel 3
    // "_fl3".
    static constexpr std::array<const char*, 3> suffix{"_fluor", "_fl2", "_fl3"};
    for (int c = 1; c < 4; ++c) {
        if (!in.present[c]) continue;
        // The thresholds are derived from channel 0 alone, so a present fluorescence channel gets
        // these keys with empty values.
        rec.set(std::string(keys::minsigma) + suffix[c - 1], DataValue());
        rec.set(std::string(keys::absPkThreshold) + suffix[c - 1], DataValue());
        rec.set(std::string(keys::absNegPkThreshold) + suffix[c - 1], DataValue());
    }
    rec.set(keys::fitwidth, in.fit_widths[0]);
    rec.set(keys::fitwidth_fluor, in.fit_widths[1]);
    rec.set(keys::fitwidth_fl2, in.fit_widths[2]);
    rec.set(keys::fitwidth_fl3, in.fit_widths[3]);
    rec.set(keys::npeaks, static_cast<std::int64_t>(npeaks));
    // A steady clock, so setting the system time does not distort the duration. It also covers the
    // filling done up to this point.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - in.search_start).count();
    // Rounded to hundredths: 12.3456 s becomes 1234.56, then 1235, then 12.35.
    rec.set(keys::statsgentime, std::round(seconds * 100.0) / 100.0);
}

// Every stage divides by the sampling rate.
void require_sampling_rate(const VantorelData& rec) {
    // Zero, negative, infinite and NaN rates are refused before any samples are read, with the
    // file's path in the message.
    const double rate = rec.real(keys::samprate);
    if (!std::isfinite(rate) || rate <= 0.0)
        throw std::runtime_error(
            fmt::format("{}: samprate {} is not a sampling rate", rec.absPath, rate));
}

// The channels present in a file of `rows` rows: the electrical one always,
// FLn when the file has its row and its `fluor_config` entry is on.
std::array<bool, 4> channels_present(const VantorelData& rec, Eigen::Index rows) {
    // The entry may be stored as booleans or as numbers, where anything but zero is on. If it is
    // absent or of another kind, the list stays empty and only the electrical channel is present.
    std::vector<bool> fluor_config;
    if (const auto* v = rec.find(keys::fluor_config)) {
        if (const auto* b = std::get_if<vantorel::BoolArray>(v))
            fluor_config = *b;
        else if (auto r = vantorel::as_reals(*v))
            for (double x : *r)
                fluor_config.push_back(x != 0.0);
    }
    std::array<bool, 4> present{true, false, false, false};
    // Entry c - 1 belongs to row c. With 3 rows and {on, off, on}, channel 1 is present, channel 2
    // is switched off, and channel 3 is dropped because the file has no row 3.
    for (int c = 1; c < 4; ++c)
        present[c] = rows > c && static_cast<std::size_t>(c - 1) < fluor_config.size() &&
                     fluor_config[c - 1];
    return present;
}

const sp::SignalProcessingParameters& preset(int c) {
    return c > 0 ? sp::signal_processing_parameters_polished_fluor
                 : sp::signal_processing_parameters_polished;
}

}  // namespace

RawChannels read_channels(const VantorelData& rec, std::recursive_mutex* raw_file_lock) {
    require_sampling_rate(rec);
    RawChannels raw;
    raw.samples = vantorel::raw_chunk_reader::read_samples(rec.absPath, raw_file_lock);
    raw.present = channels_present(rec, raw.samples->rows());
    return raw;
}

ConditionedChannels condition_channels(RawChannels&& raw, const VantorelData& rec) {
    ConditionedChannels out;
    out.present = raw.present;
    // The matrix changes owner without a copy of the samples, and `raw` no longer holds it.
    out.traces = std::move(raw.samples);
    vantorel::TraceMatrix& m = *out.traces;
    const auto n = static_cast<std::size_t>(m.cols());
    // Worked out before the parallel loop, so the record is read on the calling thread only.
    std::array<sp::ChannelScaling, 4> scaling;
    for (int c = 0; c < 4; ++c)
        if (out.present[c]) scaling[c] = sp::channel_scaling(rec, c > 0);
    auto& [work_mutex, work] = condition_buffers();
    std::lock_guard lock(work_mutex);
    tbb::parallel_for(0, 4, [&](int c) {
        if (!out.present[c]) return;
        // Rows lie one after another in memory: with n = 1000, channel 2 starts at sample 2000.
        // The spans of different channels therefore never overlap.
        std::span<double> row(m.data() + static_cast<std::size_t>(c) * n, n);
        // The same span is passed as source and destination, so the raw samples are gone
        // afterwards.
        out.noise[c] = sp::condition_trace(row, scaling[c],
                                           c > 0 ? sp::signal_processing_parameters_polished_fluor
                                                 : sp::signal_processing_parameters_polished,
                                           row, work[static_cast<std::size_t>(c)]);
        // A view into `out.traces`, valid only as long as that matrix is kept.
        out.polished[c] = row;
    });
    return out;
}

ConditionedChannels read_and_condition_channels(const VantorelData& rec,
                                                std::recursive_mutex* raw_file_lock,
                                                std::chrono::steady_clock::time_point* read_done) {
    require_sampling_rate(rec);
    ConditionedChannels out;
    std::optional<std::array<bool, 4>> present;
    std::mutex present_mutex;
    // The row count is known only once the reader has a matrix, so the first callback to arrive
    // decides the channels and later ones reuse the answer. The lock is needed because parts
    // arrive on several threads.
    auto present_in = [&](const vantorel::TraceMatrix& m) {
        std::lock_guard pl(present_mutex);
        if (!present) present = channels_present(rec, m.rows());
        return *present;
    };
    std::atomic<Eigen::Index> handed{0};
    std::atomic<std::size_t> read_in{0};  // samples of all rows in the matrix
    std::chrono::steady_clock::time_point last_in = std::chrono::steady_clock::now();
    auto& [work_mutex, work] = condition_buffers();
    std::lock_guard lock(work_mutex);
    // Each part of a present row is normalised and copied into the row's
    // filter buffer by the thread that read it; the row's scaling and buffer
    // are set up by whichever part comes first.
    std::array<std::once_flag, 4> begun;
    std::array<sp::ChannelScaling, 4> scaling;
    std::array<std::atomic<std::size_t>, 4> parted{};
    const vantorel::raw_chunk_reader::PartReady condition_part =
        [&](std::size_t r, std::size_t first, std::size_t last, vantorel::TraceMatrix& m) {
            // fetch_add returns the sum before this part, so exactly one thread sees the total
            // reached. With 4 rows of 1000 samples, that is a part of 500 finding 3500. Counting
            // comes before the channel test because rows that are not conditioned are read too.
            if (read_in.fetch_add(last - first) + (last - first) ==
                static_cast<std::size_t>(m.size()))
                last_in = std::chrono::steady_clock::now();
            if (r >= 4 || !present_in(m)[r]) return;
            const auto n = static_cast<std::size_t>(m.cols());
            const int c = static_cast<int>(r);
            // Other threads with parts of this row wait here until its scaling and buffer are
            // ready.
            std::call_once(begun[r], [&] {
                scaling[r] = sp::channel_scaling(rec, c > 0);
                sp::begin_parts(work[r], n, preset(c));
            });
            std::span<double> row(m.data() + r * n, n);
            sp::condition_part(row, first, last, scaling[r], preset(c), work[r]);
            // Counted after the part is in the buffer, so the sum never includes unfinished work.
            parted[r].fetch_add(last - first);
        };
    // A row is conditioned as soon as it is handed on, its high-pass following
    // the reading of its parts.
    const vantorel::raw_chunk_reader::RowStarted condition_row =
        [&](std::size_t r, vantorel::TraceMatrix& m, vantorel::raw_chunk_reader::RowFeed& feed) {
            // Without parts `read_in` stays zero, and the last row handed on marks the end of
            // reading instead.
            if (handed.fetch_add(1) + 1 == m.rows() && read_in.load() == 0)
                last_in = std::chrono::steady_clock::now();  // rows of the ordinary reader
            if (r >= 4 || !present_in(m)[r]) return;
            const int c = static_cast<int>(r);
            const auto n = static_cast<std::size_t>(m.cols());
            std::span<double> row(m.data() + r * n, n);
            if (parted[r].load() == 0) {
                // A row of the ordinary reader: whole and as stored.
                out.noise[r] = sp::condition_trace(row, sp::channel_scaling(rec, c > 0), preset(c),
                                                   row, work[r]);
            } else {
                // The callback lets the filter block until the samples it needs next have been
                // read.
                out.noise[r] = sp::condition_parted_trace(
                    row, scaling[r], preset(c), work[r],
                    [&feed](std::size_t count) { feed.wait_for(count); });
                // Checked after conditioning, when every sample must have passed through
                // condition_part; a partly filled row raises an error instead of giving a
                // plausible trace.
                if (const std::size_t done = parted[r].load(); done != n)
                    throw std::logic_error(
                        fmt::format("{}: row {} was conditioned with {} of {} samples", rec.absPath,
                                    r, done, n));
            }
            out.polished[r] = row;
        };
    // The callbacks hold references to the locals above, which are read without locks once this
    // call has returned.
    out.traces = vantorel::raw_chunk_reader::read_samples_streamed(rec.absPath, condition_row,
                                                                   raw_file_lock, &condition_part);
    if (read_done) *read_done = last_in;
    // The fallback serves a read in which no callback had to decide the channels.
    out.present = present ? *present : channels_present(rec, out.traces->rows());
    return out;
}

// Follows the same switch rules as channels_present, but without a row count: a channel that is
// switched on gets its buffer even if the file later proves to lack the row.
void prepare_conditioning_buffers(const VantorelData& rec, std::size_t n) {
    std::array<bool, 4> on{true, false, false, false};
    if (const auto* v = rec.find(keys::fluor_config)) {
        std::vector<bool> fc;
        if (const auto* b = std::get_if<vantorel::BoolArray>(v))
            fc = *b;
        else if (auto r = vantorel::as_reals(*v))
            for (double x : *r)
                fc.push_back(x != 0.0);
        for (std::size_t c = 1; c < 4; ++c)
            on[c] = c - 1 < fc.size() && fc[c - 1];
    }
    // Used when the record has no usable rate; preparing buffers does not throw for that, unlike
    // the reading functions.
    double samprate = 200000.0;
    if (const auto* v = rec.find(keys::samprate))
        if (const auto r = vantorel::as_real(*v); r && std::isfinite(*r) && *r > 0.0) samprate = *r;
    auto& [work_mutex, work] = condition_buffers();
    std::lock_guard lock(work_mutex);
    for (std::size_t c = 0; c < 4; ++c)
        if (on[c])
            sp::prepare_condition_work(work[c], n,
                                       c > 0 ? sp::signal_processing_parameters_polished_fluor
                                             : sp::signal_processing_parameters_polished,
                                       samprate);
}

// With offset 0.25, sigma 0.5 and minSigma 6, method 0 gives a threshold of 0.25 + 6 * 0.5 = 3.25.
// Any other method value takes the absolute thresholds and works backwards: offset 0.5, sigma 2
// and threshold 10.5 amount to 5 sigmas.
Thresholds event_thresholds(const ConditionedChannels& c, int threshold_select_method,
                            const StatsGenerationParameters& params) {
    const auto [offset, sigma] = c.noise[0].value_or(sp::NoiseMeasure{0.0, 0.0});
    Thresholds t;
    if (threshold_select_method == 0) {
        t.minsigma = params.minSigma();
        t.threshold = offset + t.minsigma * sigma;
        t.neg_threshold = t.threshold;
    } else {
        t.threshold = params.absThreshold();
        t.neg_threshold = params.absNegThreshold();
        t.minsigma = (t.threshold - offset) / sigma;
    }
    return t;
}

pa::SearchParams search_params(const VantorelData& rec, const ConditionedChannels& c,
                               const Thresholds& t, const std::array<double, 4>& fit_widths,
                               const vantorel::SiMold& mold) {
    pa::SearchParams search;
    search.samprate = rec.real(keys::samprate);
    search.passes = {true, true, true};
    search.threshold = t.threshold;
    search.fit_widths = fit_widths;
    // A channel without a noise measure gets sigma 0.
    for (int ch = 0; ch < 4; ++ch)
        search.sigmas[ch] = c.noise[ch] ? c.noise[ch]->second : 0.0;
    // Only the electrical channel is given the mold's linearizer, 0 when the mold has none.
    search.lin_scale = {mold.linearizer.value_or(0.0), 0.0, 0.0, 0.0};
    return search;
}

pa::Events search_events(const ConditionedChannels& c, const pa::SearchParams& params, int workers,
                         const pa::ProgressFn& progress, const pa::CancelFn& cancel) {
    // Absent channels keep their default entry, so positions still match channel numbers. The
    // spans point into `c.traces`, which must stay alive until the search returns.
    pa::Traces traces;
    for (int ch = 0; ch < 4; ++ch)
        if (c.present[ch]) traces[ch] = c.polished[ch];
    return pa::process_pool_gather_stats(traces, workers, params, progress, cancel);
}

// The order matters: the baseline must be set before the cut lists are announced through
// on_event_tables, and the count after the cuts feeds the search settings. `events` is taken by
// value because its lists are moved out piece by piece.
void fill_statistics_fields(VantorelData& rec, const FillInputs& in, pa::Events events) {
    fill_calibration_fields(rec, in);
    fill_events_and_baseline(rec, events);
    const std::size_t npeaks = fill_cut_and_filtered_events(rec, in, events);
    fill_search_settings(rec, in, npeaks);
    // The file stores true; the raw file is marked true once it is written.
    rec.set(keys::autostatsgen_complete, true);
}

}  // namespace derazid::stats_stages
