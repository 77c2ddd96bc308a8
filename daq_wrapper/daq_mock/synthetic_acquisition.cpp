/*
 * Generates traces with known pulses, so that results can be compared with the truth returned
 * beside them. make_synthetic_trace draws pulse positions and amplitudes, lays noise and slow
 * sines into each row, adds the pulses, and then applies gain and offset.
 * write_synthetic_acquisition wraps such a trace in the metadata of a raw recording and saves it.
 * One generator seeded from the options feeds every draw in sequence, so adding, removing or
 * reordering draws changes the traces that existing seeds give.
 */
#include "daq_wrapper/daq_mock/synthetic_acquisition.h"

#include "vantorel/data.h"
#include "vantorel/util_file_io_raw.h"
#include "vantorel/util/util_hw_params.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>
#include <stdexcept>

namespace vantorel::daq_wrapper::daq_mock {

namespace {

// Adds to what the trace already holds, so overlapping pulses sum. Each pulse is cut off beyond
// tail samples from its centre and at the ends of the trace.
void add_pulses(double* trace, std::int64_t n, const std::vector<double>& centres,
                const std::vector<double>& amps, double L, double R, int tail) {
    for (std::size_t k = 0; k < centres.size(); ++k) {
        const auto c0 = static_cast<std::int64_t>(std::floor(centres[k]));
        const std::int64_t i0 = std::max<std::int64_t>(c0 - tail, 0);
        const std::int64_t i1 = std::min<std::int64_t>(c0 + tail + 1, n);
        // "ac_lorentz2" with base and slope 0, written out for speed.
        const double c = centres[k], A = amps[k];
        for (std::int64_t i = i0; i < i1; ++i) {
            const double x = static_cast<double>(i);
            // The rising side falls off with distance to the power 1.5, the other side with its
            // square; both give the full A at the centre.
            if (x < c) {
                const double d = c - x;
                trace[i] += A / (1.0 + d * std::sqrt(d) / L);
            } else {
                const double d = x - c;
                trace[i] += A / (1.0 + d * d / R);
            }
        }
    }
}

std::vector<double> log_uniform(std::mt19937_64& rng, double lo, double hi, int k) {
    // Uniform in the logarithm, so each decade is equally likely: between 0.01 and 1, half the
    // draws lie below 0.1. Both limits must be above zero.
    std::uniform_real_distribution<double> u(std::log(lo), std::log(hi));
    std::vector<double> out(static_cast<std::size_t>(k));
    for (double& a : out)
        a = std::exp(u(rng));
    return out;
}

}  // namespace

SyntheticTrace make_synthetic_trace(const SyntheticOptions& o) {
    if (o.channels < 1 || o.channels > 4) throw std::runtime_error("channels must be 1 to 4");
    const std::int64_t N = o.samples;
    const int K = o.pulses;
    const double fs = o.samprate;
    // Microseconds per sample, used to turn the pulse widths into samples.
    const double u = 1e6 / fs;
    std::mt19937_64 rng(o.seed);

    // Pulse centres at least min_gap apart, away from both ends.
    const double free = (static_cast<double>(N) - 1 - 2 * o.min_gap) - (K - 1) * o.min_gap;
    if (K > 0 && free < 0)
        throw std::runtime_error(
            fmt::format("{} pulses do not fit {} samples at a gap of {}", K, N, o.min_gap));
    std::vector<double> offs(static_cast<std::size_t>(K));
    // With no pulses the check above is skipped and free may be negative; the limit keeps the
    // distribution's range valid.
    std::uniform_real_distribution<double> uf(0.0, std::max(free, 0.0));
    for (double& x : offs)
        x = uf(rng);
    std::sort(offs.begin(), offs.end());
    SyntheticTruth truth;
    truth.positions.resize(offs.size());
    // The offsets are sorted, so adding k gaps keeps neighbours at least min_gap apart. With the
    // numbers above, the last centre is at most 1000 + 4000 + 4000 = 9000, one gap before the
    // final sample.
    for (int k = 0; k < K; ++k)
        truth.positions[k] = o.min_gap + offs[k] + k * o.min_gap;
    truth.amplitudes = log_uniform(rng, o.amp_min, o.amp_max, K);
    std::vector<std::vector<double>> fl_amps;
    // Fluorescence channels share the pulse positions but draw their own amplitudes.
    for (int c = 1; c < o.channels; ++c)
        fl_amps.push_back(log_uniform(rng, o.fl_amp_min, o.fl_amp_max, K));
    // Three entries per pulse whatever the channel count; those of channels not made stay 0.
    truth.fl_amplitudes.assign(static_cast<std::size_t>(K), {0.0, 0.0, 0.0});
    for (std::size_t c = 0; c < fl_amps.size(); ++c)
        for (int k = 0; k < K; ++k)
            truth.fl_amplitudes[k][c] = fl_amps[c][k];

    const double hw = o.width_us / u, fl_hw = o.fl_width_us / u;
    // These make each side fall to half height at the half width. At 200000 samples per second a
    // width of 20 us is 4 samples, so L = 8 and R = 16, and a distance of 4 gives A / 2 on either
    // side.
    const double L = std::pow(hw, 1.5), R = hw * hw;
    const double FL_L = std::pow(fl_hw, 1.5), FL_R = fl_hw * fl_hw;

    auto samples = std::make_shared<TraceMatrix>(o.channels, N);
    std::uniform_real_distribution<double> phase(0.0, 2 * std::numbers::pi);
    // Equal voltages would scale the whole row to zero, so 1 is used instead.
    const double bias = (o.v_high - o.v_low) != 0.0 ? o.v_high - o.v_low : 1.0;
    {
        double* row = samples->row(0).data();
        std::normal_distribution<double> white(0.0, o.noise);
        const double ph_m = phase(rng), ph_d = phase(rng);
        for (std::int64_t i = 0; i < N; ++i) {
            const double t = static_cast<double>(i) / fs;
            row[i] = white(rng) +
                     o.mains_amp * std::sin(2 * std::numbers::pi * o.mains_freq * t + ph_m) +
                     o.drift_amp * std::sin(2 * std::numbers::pi * o.drift_freq * t + ph_d);
        }
        add_pulses(row, N, truth.positions, truth.amplitudes, L, R, o.tail);
        // Noise, drift and pulses are scaled together and inverted; the offset comes after the
        // gain. An amplitude of 0.01 at a bias of 0.4 and a gain of 10 becomes a dip of 0.04,
        // while the truth keeps 0.01.
        for (std::int64_t i = 0; i < N; ++i)
            row[i] = -row[i] * bias * o.opampgain + o.dc_offset;
    }
    for (int c = 1; c < o.channels; ++c) {
        double* row = samples->row(c).data();
        std::normal_distribution<double> white(0.0, o.fl_noise);
        const double ph = phase(rng);
        for (std::int64_t i = 0; i < N; ++i) {
            const double t = static_cast<double>(i) / fs;
            row[i] = white(rng) +
                     o.fl_drift_amp * std::sin(2 * std::numbers::pi * o.fl_drift_freq * t + ph);
        }
        add_pulses(row, N, truth.positions, fl_amps[c - 1], FL_L, FL_R, o.tail);
        // Unlike the electrical row, this one is not inverted, and its offset is multiplied by the
        // gain.
        for (std::int64_t i = 0; i < N; ++i)
            row[i] = (row[i] + o.fl_offset) * o.opampgain_fluor;
    }
    if (o.count_grid) {
        using util_hw_params::adcvgain;
        double* v = samples->data();
        for (Eigen::Index i = 0; i < samples->size(); ++i) {
            // Rounds each value to the nearest 16-bit count and back. Values outside the range
            // stick at its ends: anything below -10 becomes count 0, which is exactly -10.
            const double c = std::clamp(std::nearbyint((v[i] + 10.0) / adcvgain), 0.0, 65535.0);
            v[i] = c * adcvgain - 10.0;
        }
    }
    return {samples, std::move(truth)};
}

SyntheticTruth write_synthetic_acquisition(const std::string& folder, const SyntheticOptions& o) {
    SyntheticTrace made = make_synthetic_trace(o);
    SyntheticTruth& truth = made.truth;
    const auto& samples = made.samples;
    const std::int64_t N = o.samples;
    const int K = o.pulses;
    const double fs = o.samprate;

    // The number is padded to three digits, so 7 gives 007.
    const std::string fname = fmt::format("{}_{:03d}.h5", o.date, o.number);
    std::filesystem::create_directories(folder);
    truth.path = (std::filesystem::path(folder) / fname).string();
    const std::string& d = o.date;
    const bool fl = o.channels == 4;

    VantorelData rec;
    rec.absPath = truth.path;
    rec.set(keys::datatype, std::string("raw"));
    rec.set(keys::filename, fname);
    rec.set(keys::date, d);
    // The date is cut into 4, 2 and 2 characters for year, month and day, so it must come without
    // separators; substr throws if it has fewer than six characters.
    rec.set(keys::timestamp_raw,
            d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + "T10:15:30.250000");
    rec.set(keys::n_samp, N);
    rec.set(keys::samprate, fs);
    rec.set(keys::acqtime, static_cast<double>(N) / fs);
    rec.set(keys::moldID, o.mold_id);
    rec.set(keys::cartridge_box_date, o.cartridge_box_date);
    // An explicit option wins; otherwise 4 channels are recorded as version 10 and fewer as
    // version 3.
    rec.set(keys::hardware_version, o.hardware_version.value_or(o.channels == 4 ? 10 : 3));
    rec.set(keys::instrument_number, std::int64_t{7});
    rec.set(keys::sampleDescription,
            fmt::format("synthetic: {} pulses, seed {}, {} channel(s)", K, o.seed, o.channels));
    rec.set(keys::software_version, std::string("1.0.0"));
    rec.set(keys::win_user_name_raw, std::string("synthetic"));
    rec.set(keys::user_marked_good_data, o.user_marked_good_data);
    rec.set(keys::autostatsgen_complete, false);
    rec.set(vantorel::keys::wafer, o.mold_id);
    rec.set(vantorel::keys::v_high, o.v_high);
    rec.set(vantorel::keys::v_low, o.v_low);
    rec.set(vantorel::keys::opampgain, o.opampgain);
    rec.set(keys::opampgain_fluor, o.opampgain_fluor);
    rec.set(vantorel::keys::i_high, 1.25e-06);
    rec.set(vantorel::keys::i_low, -1.25e-06);
    rec.set(vantorel::keys::v_sense, 0.1);
    rec.set(vantorel::keys::heldP, std::int64_t{2});
    rec.set(vantorel::keys::setPs, RealArray{0.0, 1.5, 0.0, 0.0, 0.0, 1.5, 0.0});
    rec.set(keys::measuredPs, RealArray{0.01, 1.49, 0.02, 0.0, 0.01, 1.51, 0.0});
    rec.set(keys::measuredPs_v, RealArray{0.501, 0.649, 0.502, 0.5, 0.501, 0.651, 0.5});
    rec.set(keys::calPs, 1.0);
    rec.set(keys::calPsConc, 1.0);
    // The white noise as the acquisition's own estimate.
    rec.set(vantorel::keys::noisemeasure, RealArray{0.0, o.noise});
    rec.set(keys::autott, IntArray{0, 0, 0});
    rec.set(vantorel::keys::nblockages, std::int64_t{0});
    rec.set(vantorel::keys::saturated_flags,
            BoolArray(static_cast<std::size_t>(o.channels), false));
    // Without an explicit setting all three flags go on together as soon as there is more than one
    // channel.
    std::vector<bool> flc = o.fluor_config.value_or(std::vector<bool>(3, o.channels > 1));
    rec.set(keys::fluor_config, BoolArray(flc.begin(), flc.end()));
    if (o.channels > 1) {
        rec.set(keys::autott_fluor, IntArray{0, 0, 0});
        rec.set(keys::autott_fl2, IntArray{0, 0, 0});
        rec.set(keys::autott_fl3, IntArray{0, 0, 0});
    }
    // Laser powers and filter centres are written only for the full set of 4 channels, whereas the
    // keys above need just one fluorescence row.
    if (fl) {
        rec.set(keys::calculated_delivered_power, 20.0);
        rec.set(keys::measured_laser_power, 19.5);
        rec.set(keys::fl1_center, 525.0);
        rec.set(keys::fl2_center, 593.0);
        rec.set(keys::fl3_center, 692.0);
    }
    rec.set(keys::samples, TracesPtr(samples));
    const auto [ok, message] = util_file_io::save_raw_to_h5(rec, truth.path);
    // A failed save ends in an exception, so a returned truth means that saving reported success.
    if (!ok) throw std::runtime_error(message);
    return truth;
}

}  // namespace vantorel::daq_wrapper::daq_mock
