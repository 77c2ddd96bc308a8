// Transit time, concentration scaling, measured volume, baseline statistics
// and noise thresholds of a record and of a list of records.
#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "vantorel/data.h"
#include "vantorel/util/console.h"
#include "vantorel/util/util_hw_params.h"
#include "vantorel/util/util_math_baseline.h"
#include "vantorel/vt_peak.h"

namespace vantorel {

namespace {

// Marks a number that can't be known. It passes through arithmetic unchanged and makes ordinary
// comparisons false, so code below tests for it with std::isnan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kMinTTParticles = 10;      // more than this many are needed
constexpr double kTTSnThreshold = 10.0;  // strictly above
constexpr double kDefaultMeanTT = 40.0;
constexpr double kDefaultStdTT = 1.0;

using Set4 = std::array<double, 4>;

// Widths of the events whose signal-to-noise is above the threshold.
std::vector<double> tt_widths(const PeakListPtr& list) {
    // A missing list gives no widths, which the caller handles like a list with too few events.
    std::vector<double> w;
    if (!list) return w;
    for (const auto& p : *list)
        if (p.ch[0].sn > kTTSnThreshold) w.push_back(p.ch[0].width);
    return w;
}

// Folds an absent key and a value that as_real can't convert into one empty result, so callers
// need a single check.
std::optional<double> real_or_none(const VantorelData& rec, std::string_view key) {
    const DataValue* v = rec.find(key);
    return v ? as_real(*v) : std::nullopt;
}

// A stored list of four that may be empty (missing, no value or no elements).
std::optional<Set4> stored_four(const VantorelData& rec, std::string_view key) {
    const DataValue* v = rec.find(key);
    if (!v) return std::nullopt;
    const auto a = as_reals(*v);
    if (!a || a->empty()) return std::nullopt;
    // One to three values are neither "none" nor a complete set, so they raise an error instead of
    // being padded. From a longer list the first four are taken.
    if (a->size() < 4) throw MissingKeyError(fmt::format("'{}' does not hold four values", key));
    return Set4{(*a)[0], (*a)[1], (*a)[2], (*a)[3]};
}

// The first entry of cartridge_size_range, or NaN if the key is missing or gives no numbers.
double size_minimum(const VantorelData& rec) {
    const DataValue* v = rec.find(keys::cartridge_size_range);
    if (!v) return kNaN;
    const auto a = as_reals(*v);
    return a && !a->empty() ? (*a)[0] : kNaN;
}

// Both sets hold one threshold for each fluorescence channel. The flag picks the unit, so a caller
// must pass the same flag here as for the scaling.
std::array<double, 3> default_fl(bool mesf) {
    return mesf ? util_hw_params::DEFAULT_FL_THRESHOLDS_ERF : util_hw_params::DEFAULT_FL_THRESHOLDS;
}

// Puts the diameter first and the three fluorescence channels after it. Every list of four in this
// code keeps that order.
Set4 default_set(double first, bool mesf) {
    const auto d = default_fl(mesf);
    return {first, d[0], d[1], d[2]};
}

// Falls back to the record's short text form when statsfname is missing or is not a text.
std::string record_name(const VantorelData& rec) {
    if (const DataValue* v = rec.find(keys::statsfname))
        if (const auto* s = std::get_if<std::string>(v)) return *s;
    return rec.str();
}

}  // namespace

// ---- transit time and volume ------------------------------------------------

void VantorelData::update_csMeanTT() {
    // Picks the transit time by tt_method and then refreshes what depends on it. 0 keeps the
    // stored time, 1 is the built-in default, 2 uses all events and 3 the filtered ones. Methods 1
    // to 3 are chosen anew on each call, so a stored 2 doesn't bind the next run; only 0 is
    // sticky. Raw records are left alone.
    if (!is_stats() && !is_comb()) return;
    const DataValue* method = find(keys::tt_method);
    const auto stored = method ? as_real(*method) : std::nullopt;
    if (stored && *stored == 0.0) {
        if (is_comb()) {
            // A comb record takes the plain average of its components' stored times, not weighted
            // by their event numbers. With no components the result is NaN, which avoids a
            // division by zero.
            const auto& comps = components();
            double sum = 0.0;
            for (const auto& c : comps)
                sum += c->real(keys::csMeanTT);
            set(keys::csMeanTT, comps.empty() ? kNaN : sum / static_cast<double>(comps.size()));
        }
    } else {
        // Tries the filtered events, then all events, then the default. More than ten usable
        // widths are needed at each stage, so eleven is the smallest number that counts.
        std::vector<double> w;
        std::int64_t new_method = 1;
        const FilterList* fl = filters();
        // Without filters the filtered list holds the same events as the complete one, and method
        // 3 would claim a selection that never took place.
        if (fl && !fl->empty()) {
            w = tt_widths(peaks(keys::filteredPeaks));
            if (static_cast<int>(w.size()) > kMinTTParticles) new_method = 3;
        }
        // Replaces the widths gathered above instead of adding to them, as the filtered events are
        // part of this list too. With 10 usable events passing the filters and 5 failing, the
        // first stage falls short and this one finds 15.
        if (new_method != 3) {
            w = tt_widths(peaks(keys::pks));
            if (static_cast<int>(w.size()) > kMinTTParticles) new_method = 2;
        }
        // At least eleven widths exist here, so the divisions by their number are defined. The
        // variance is divided by n and not n - 1: widths 30 to 40 give a mean of 35, squared
        // deviations of 110 and a deviation of sqrt(110 / 11), about 3.16. The other branch stores
        // a csN of 0, which tells readers that no event was used.
        if (new_method != 1) {
            double sum = 0.0;
            for (double x : w)
                sum += x;
            const double mean = sum / static_cast<double>(w.size());
            double var = 0.0;
            for (double x : w)
                var += (x - mean) * (x - mean);
            const double sd = std::sqrt(var / static_cast<double>(w.size()));
            set(keys::tt_method, new_method);
            set(keys::csMeanTT, mean);
            set(keys::csStdTT, sd);
            set(keys::csN, static_cast<std::int64_t>(w.size()));
            set(keys::csCV, sd / mean);
        } else {
            set(keys::tt_method, std::int64_t{1});
            set(keys::csMeanTT, kDefaultMeanTT);
            set(keys::csStdTT, kDefaultStdTT);
            set(keys::csN, std::int64_t{0});
            set(keys::csCV, std::int64_t{0});
        }
        // Components take over the comb record's values in place of their own. This has to come
        // before update_concScalingFactor, which reads csMeanTT from each component. Both branches
        // above have set all five keys, so at() finds them.
        if (is_comb()) {
            for (const auto& c : components())
                for (auto key :
                     {keys::tt_method, keys::csMeanTT, keys::csStdTT, keys::csN, keys::csCV})
                    c->set(key, at(key));
        }
    }
    // Also needed for method 0: the stored time stays, but the factor and the volume have to agree
    // with it.
    update_concScalingFactor();
}

// Transit time divided by csA times the acquisition time. With 40, 2e-06 and 60 this is 40 /
// 1.2e-04, about 333333. A comb record gets no factor of its own; it has each component compute
// one and then sums their volumes.
void VantorelData::update_concScalingFactor() {
    if (is_comb()) {
        for (const auto& c : components())
            c->update_concScalingFactor();
    } else if (is_stats()) {
        const auto cs_a = real_or_none(*this, keys::csA);
        const auto acq = real_or_none(*this, keys::acqtime);
        // Both values are divisors, so zero counts as unknown just like a missing value. The NaN
        // stored here carries on into measured_volume without a further check there.
        if (!cs_a || !acq || *cs_a == 0.0 || *acq == 0.0) {
            console::aa_warning(fmt::format(
                "{}: no concentration calibration (csA) or acquisition time, measured volume "
                "unknown.",
                record_name(*this)));
            set(keys::concScalingFactor, kNaN);
        } else {
            set(keys::concScalingFactor, real(keys::csMeanTT) / (*cs_a * *acq));
        }
    } else {
        return;
    }
    // The volume is derived from the factor just stored, so it can only be updated after it.
    update_measured_volume();
}

// For a stats record the volume is the reciprocal of factor times csRefine. A comb record adds up
// its components and divides by its own csRefine: 3 nL and 5 nL with a csRefine of 2 make 4 nL.
// One component with an unknown volume makes the sum NaN.
void VantorelData::update_measured_volume() {
    if (is_stats()) {
        set(keys::measured_volume, 1.0 / (real(keys::concScalingFactor) * real(keys::csRefine)));
    } else if (is_comb()) {
        double sum = 0.0;
        for (const auto& c : components()) {
            // Refreshed first, so that a changed csRefine of the component is part of the sum.
            c->update_measured_volume();
            sum += c->real(keys::measured_volume);
        }
        set(keys::measured_volume, sum / real(keys::csRefine));
    }
}

// ---- thresholds -------------------------------------------------------------------

std::array<double, 4> VantorelData::get_top_level_scaling_for_all_tois(bool mesf) const {
    // One factor for each of the four values, taken from this record and not from its components.
    // The fluorescence factors stay 1 unless ERF units are asked for: a dsRefine of 1.5 with
    // channel factors 20, 30 and 40 gives {1.5, 20, 30, 40}.
    Set4 f{real(keys::dsRefine), 1.0, 1.0, 1.0};
    if (mesf)
        for (int c = 0; c < 3; ++c)
            f[static_cast<std::size_t>(c) + 1] = get_mesf_scaling(c);
    return f;
}

// Means are stored unscaled and scaled on each read, so a later change of a refinement takes
// effect without rewriting them. NaN entries stay NaN.
std::optional<std::array<double, 4>> VantorelData::get_scaled_baseline_means(bool mesf) const {
    auto v = stored_four(*this, keys::baseline_means);
    if (!v) return std::nullopt;
    const Set4 f = get_top_level_scaling_for_all_tois(mesf);
    for (std::size_t i = 0; i < 4; ++i)
        (*v)[i] *= f[i];
    return v;
}

// Takes the same factors as the means. That holds because the scaling is a pure multiplication
// with no offset.
std::optional<std::array<double, 4>> VantorelData::get_scaled_baseline_stds(bool mesf) const {
    auto v = stored_four(*this, keys::baseline_stds);
    if (!v) return std::nullopt;
    const Set4 f = get_top_level_scaling_for_all_tois(mesf);
    for (std::size_t i = 0; i < 4; ++i)
        (*v)[i] *= f[i];
    return v;
}

// Mode 0 computes thresholds from the baseline, mode 1 takes the user's, and any other mode yields
// nothing.
std::optional<std::array<double, 4>> VantorelData::get_scaled_baseline_noise_thresholds(
    int threshold_mode, bool mesf) const {
    if (threshold_mode == 0) {
        const auto means = get_scaled_baseline_means(mesf);
        const auto stds = get_scaled_baseline_stds(mesf);
        if (means && stds)
            return util_data::calculate_thresholds_from_means_and_stds(*means, *stds);
        // Reached when either the means or the deviations are missing, since one is of no use
        // without the other. The defaults already come in the unit chosen by mesf.
        return default_set(size_minimum(*this), mesf);
    }
    if (threshold_mode == 1) return get_user_thresholds(mesf);
    return std::nullopt;
}

std::array<double, 4> VantorelData::get_user_thresholds(bool mesf) const {
    auto v = stored_four(*this, keys::user_thresholds_v);
    // Mode 0 returns a value on each of its paths and never calls back into this method, so the
    // dereference holds and the two can't recurse without end.
    if (!v) return *get_scaled_baseline_noise_thresholds(0, mesf);
    const Set4 f = get_top_level_scaling_for_all_tois(mesf);
    for (std::size_t i = 0; i < 4; ++i)
        (*v)[i] *= f[i];
    return *v;
}

// The inverse of get_user_thresholds: each value is divided by its channel's factor before it is
// stored. With a factor of 30, a threshold of 3 ERF is stored as 0.1. The index shift skips the
// diameter factor at position 0.
void VantorelData::set_user_thresholds(const std::array<double, 3>& new_flx_thresholds, bool mesf) {
    const Set4 f = get_top_level_scaling_for_all_tois(mesf);
    std::array<double, 3> v{};
    for (std::size_t i = 0; i < 3; ++i)
        v[i] = new_flx_thresholds[i] / f[i + 1];
    // The caller sets only the fluorescence channels; the diameter entry comes from the cartridge.
    // If it is unknown, an empty entry is stored instead of NaN, which changes the type of the
    // stored list.
    const double first = size_minimum(*this);
    if (std::isnan(first))
        set(keys::user_thresholds_v, OptRealArray{std::nullopt, v[0], v[1], v[2]});
    else
        set(keys::user_thresholds_v, RealArray{first, v[0], v[1], v[2]});
    set_modified(true);
}

// ---- baseline statistics ------------------------------------------------------------

VantorelData::BaselineAttrStats VantorelData::calculate_one_baseline_mean_and_std_from_peaks(
    std::string_view attr) const {
    // Returned with its fields empty at every early exit: no baseline events, an unknown
    // attribute, values that are all zero, or fewer than four values.
    BaselineAttrStats out;
    const PeakListPtr base = peaks(keys::baseline_peaks);
    if (!base || base->empty() || !VantorelPeak::resolve(attr)) return out;
    const auto values =
        get_attribute_all_peaks(attr, keys::baseline_peaks).value_or(std::vector<double>{});
    // A channel with nothing but zeros carries no signal to fit, so it is skipped silently instead
    // of ending up in the failure message below.
    bool any_nonzero = false;
    for (double v : values)
        any_nonzero = any_nonzero || v != 0.0;
    if (!any_nonzero || values.size() < 4) return out;
    // On average four values per bin. The check above guarantees at least one bin; 2000 values
    // give 500.
    const int nbins = static_cast<int>(values.size() / 4);
    try {
        const auto hist = util_math::get_centered_histo_gaussian(values, nbins, true);
        // Stored before the fit is tried, so a histogram whose fit fails can still be shown while
        // mean and stdev stay empty.
        out.hist_x = hist.centers;
        out.hist_y = hist.values;
        const auto fit = util_math::fit_to_gaussian_at_max(hist.centers, hist.values);
        out.fit_x = fit.fit_x;
        out.fit_y = fit.fit_y;
        out.mean = fit.mean;
        // The fitted curve has no factor 1/2 in its exponent, so this width is sqrt(2) times the
        // usual standard deviation: a spread of 5 gives about 7.07.
        out.stdev = fit.width;
    } catch (const util_math::BaselineFitError&) {
        // The unit test compares this text letter for letter, so any change to the wording has to
        // be made in both places.
        console::print(fmt::format("could not fit histogram, skipping attribue: {}.", attr));
    }
    return out;
}

// Computes the statistics without storing them in the record. Nothing is returned only if there
// are no baseline events; an attribute that fails leaves NaN in its own place and the others
// remain usable.
std::optional<std::pair<std::array<double, 4>, std::array<double, 4>>>
VantorelData::calculate_baseline_means_and_stds_from_peaks() const {
    const PeakListPtr base = peaks(keys::baseline_peaks);
    if (!base || base->empty()) return std::nullopt;
    Set4 means{}, stds{};
    // Must stay in the common order of diameter, then channels 1 to 3, as the results are matched
    // by position.
    const std::array<std::string_view, 4> attrs{"pk_arbdia", "fl1_size", "fl2_size", "fl3_size"};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto s = calculate_one_baseline_mean_and_std_from_peaks(attrs[i]);
        means[i] = s.mean.value_or(kNaN);
        stds[i] = s.stdev.value_or(kNaN);
    }
    return std::make_pair(means, stds);
}

// ---- lists of records -------------------------------------------------------------------

namespace util_data {

// Each threshold lies a fixed number of deviations above the mean. A NaN mean or deviation gives a
// NaN threshold, which the list function below replaces for the fluorescence channels.
std::array<double, 4> calculate_thresholds_from_means_and_stds(const std::array<double, 4>& means,
                                                               const std::array<double, 4>& stds) {
    Set4 t{};
    for (std::size_t i = 0; i < 4; ++i)
        t[i] = means[i] + util_hw_params::DEFAULT_FL_THRESHOLD_N_SIGMA * stds[i];
    return t;
}

// Weights each record by its number of baseline events. Records without stored statistics are
// passed over, so one incomplete record doesn't void the result.
std::optional<std::pair<std::array<double, 4>, std::array<double, 4>>>
get_combined_baseline_mean_std_from_data_list(const std::vector<DataPtr>& data_list, bool mesf) {
    std::vector<util_math::BaselineStatsTuple> tuples;
    for (const auto& rec : data_list) {
        if (!rec || !rec->contains(keys::baseline_peaks)) continue;
        const auto means = rec->get_scaled_baseline_means(mesf);
        const auto stds = rec->get_scaled_baseline_stds(mesf);
        if (!means || !stds) continue;
        const auto base = rec->peaks(keys::baseline_peaks);
        tuples.push_back({base ? static_cast<double>(base->size()) : 0.0, *means, *stds});
    }
    if (tuples.empty()) return std::nullopt;
    return util_math::combine_baseline_stats(tuples);
}

// Plot mode 0 looks at the active record alone, 1 takes the largest threshold of the listed
// records and 2 combines them into one set. A missing or raw active record gives no thresholds at
// all, whatever the list holds.
std::optional<std::array<double, 4>> get_baseline_thresholds_from_data_list(
    const VantorelData* active_data, const std::vector<DataPtr>& data_list, int plot_mode,
    int threshold_mode, bool mesf) {
    if (!active_data || active_data->is_raw()) return std::nullopt;
    std::optional<Set4> result;
    auto stats_and_comb = [&] {
        // Bare pointers are enough, since data_list keeps the records alive for the whole call.
        std::vector<const VantorelData*> out;
        for (const auto& r : data_list)
            if (r && (r->is_stats() || r->is_comb())) out.push_back(r.get());
        return out;
    };
    if (plot_mode == 0) {
        if (active_data->is_stats() || active_data->is_comb())
            result = active_data->get_scaled_baseline_noise_thresholds(threshold_mode, mesf);
    } else if (plot_mode == 1) {
        // Starting from NaN lets the first real number in, however small. Thresholds 0.04 and NaN
        // give 0.04, and a channel that is NaN in all records stays NaN for the defaults below.
        Set4 mx{kNaN, kNaN, kNaN, kNaN};
        // Tells "no record had thresholds" apart from "all thresholds were NaN".
        bool any = false;
        for (const auto* r : stats_and_comb()) {
            const auto t = r->get_scaled_baseline_noise_thresholds(threshold_mode, mesf);
            if (!t) continue;
            any = true;
            for (std::size_t i = 0; i < 4; ++i)
                if (!std::isnan((*t)[i]) && (std::isnan(mx[i]) || (*t)[i] > mx[i])) mx[i] = (*t)[i];
        }
        if (any) result = mx;
    } else if (plot_mode == 2) {
        if (threshold_mode == 0) {
            // Pools the statistics first and derives the threshold afterwards, which differs from
            // averaging the thresholds. The spread between records adds to the pooled deviation,
            // so the result can exceed each single threshold.
            const auto pooled = get_combined_baseline_mean_std_from_data_list(data_list, mesf);
            if (pooled)
                result = calculate_thresholds_from_means_and_stds(pooled->first, pooled->second);
        } else {
            // Takes in every threshold mode other than 0. A NaN in one record makes that channel's
            // average NaN.
            Set4 sum{};
            std::size_t n = 0;
            for (const auto* r : stats_and_comb()) {
                const auto t = r->get_user_thresholds(mesf);
                for (std::size_t i = 0; i < 4; ++i)
                    sum[i] += t[i];
                ++n;
            }
            if (n > 0) {
                for (auto& s : sum)
                    s /= static_cast<double>(n);
                result = sum;
            }
        }
    }
    // Defaults fill only the fluorescence channels. Position 0 has no such default, so an unknown
    // diameter threshold remains NaN.
    const auto defaults = default_fl(mesf);
    if (result) {
        for (std::size_t i = 1; i < 4; ++i)
            if (std::isnan((*result)[i])) (*result)[i] = defaults[i - 1];
        return result;
    }
    // Reached when no branch produced a result, for instance with a threshold mode above 1 in plot
    // modes 0 and 1.
    return default_set(size_minimum(*active_data), mesf);
}

}  // namespace util_data

}  // namespace vantorel
