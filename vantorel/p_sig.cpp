/*
 * Plays a sine on a board's analog output, captures analog input as volts, and measures amplitude
 * and phase at the known frequency with a software lock-in. A pSignal holds whole periods of the
 * sine and their output codes; pSigStartSignal copies the codes into a driver buffer that a
 * continuous background scan keeps reading. The buffer's handle stays in a per-board map shared by
 * start and stop, because it may be freed only after the output has ended. The transfer and
 * channel-scan functions build on these parts and stop the output after a failed capture too.
 */
#include "vantorel/p_sig.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <span>
#include <thread>
#include <utility>

#include "daq_wrapper/daq_wrapper.h"
#include "vantorel/util/console.h"
#include "vantorel/util/pynum.h"
#include "vantorel/util/util_hw_params.h"
#include "vantorel/util/util_math.h"

namespace vantorel::p_sig {
namespace dw = daq_wrapper;

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kFftMinFrequency = 1.0;
constexpr double kFftScale = 0.707;

// ---- waits ----------------------------------------------------------------------

std::mutex sleeper_mutex;
// Replacement for real sleeping, guarded by sleeper_mutex. While it is empty, wait_seconds sleeps
// the thread.
Sleeper sleeper_fn;

void wait_seconds(double s) {
    // Copies the function under the lock and calls it after release, so a long wait does not block
    // set_sleeper and a sleeper may itself call set_sleeper without deadlock.
    Sleeper f;
    {
        std::lock_guard lock(sleeper_mutex);
        f = sleeper_fn;
    }
    if (f)
        f(s);
    else
        std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

// ---- buffers of running outputs ---------------------------------------------------

std::mutex outputs_mutex;
// Holds at most one handle per board. An entry is added only after a_out_scan has succeeded, and
// whoever takes it out has to free it.
std::map<int, dw::MemHandle> output_buffers;  // board -> buffer of its running output

// Finding and erasing happen under one lock, so two callers can't both get the same handle and
// free it twice.
std::optional<dw::MemHandle> take_output_buffer(int board) {
    std::lock_guard lock(outputs_mutex);
    const auto it = output_buffers.find(board);
    if (it == output_buffers.end()) return std::nullopt;
    const dw::MemHandle h = it->second;
    output_buffers.erase(it);
    return h;
}

// The output has stopped: its buffer can go.
void free_output_buffer(int board) {
    if (const auto h = take_output_buffer(board)) dw::daq().win_buf_free(*h);
}

// Count 0 maps to -10 V, the bottom of the BIP10VOLTS range that capture scans with.
double counts_to_volts(std::uint16_t count) {
    return count * util_hw_params::adcvgain - 10.0;
}

// The rate travels with the samples because capture may replace the requested one; a lock-in
// computed with the wrong rate would look at the wrong frequency.
struct Captured {
    std::vector<double> volts;
    int rate = 0;  // the rate the capture ran at
};

Captured capture(int receiver_channel, double freq, int sample_rate, int board) {
    // Written as a negated comparison so that NaN is refused along with zero and negative values;
    // the sample count below divides by freq.
    if (!(freq > 0)) throw std::invalid_argument("A capture needs a frequency above 0");
    if (sample_rate < kMinRateFactor * freq) {
        console::print("_sampleRate < 10 x _freq; changed to 1000000");
        sample_rate = kDefaultCaptureRate;
    }
    // Samples that span kCapturePeriods periods, rounded down. If that were 5 periods, 100 Hz at
    // 50000 samples per second would give 2500. It must follow the rate change above, or the
    // capture would cover a different time.
    const auto n = static_cast<std::int64_t>(kCapturePeriods / freq * sample_rate);
    dw::DaqLibrary& lib = dw::daq();
    const dw::MemHandle h = lib.win_buf_alloc(n);
    Captured out;
    out.rate = sample_rate;
    try {
        lib.a_in_scan(board, receiver_channel, receiver_channel, n, sample_rate, dw::BIP10VOLTS, h,
                      dw::FOREGROUND);
        // The span is only a view of the driver's buffer, so the volts are copied out before
        // win_buf_free. Reading right after the call relies on the foreground scan having
        // finished.
        const std::span<std::uint16_t> counts = lib.buffer_samples(h);
        out.volts.resize(static_cast<std::size_t>(n));
        for (std::size_t k = 0; k < out.volts.size(); ++k)
            out.volts[k] = counts_to_volts(counts[k]);
    } catch (...) {
        lib.win_buf_free(h);
        throw;
    }
    lib.win_buf_free(h);
    return out;
}

// Times of `n` points evenly from 0 to t, and the first source points that a
// trace of that length shows.
void source_trace(const pSignal& table, double t, std::vector<double>& sig_x,
                  std::vector<double>& sig_v) {
    // Counts output points, not captured samples: 2000 points per second over 0.05 s give 100. The
    // std::min keeps the end iterator inside the table when the trace lasts longer than it.
    const auto n_sig = static_cast<std::size_t>(table.outRate * t);
    sig_x = pynum::linspace(0.0, t, n_sig);
    sig_v.assign(table.sigV.begin(),
                 table.sigV.begin() + static_cast<std::ptrdiff_t>(std::min(n_sig, table.npts)));
}

}  // namespace

// Returns the previous sleeper so that a caller can put it back later; passing an empty one brings
// back real sleeping.
Sleeper set_sleeper(Sleeper sleeper) {
    std::lock_guard lock(sleeper_mutex);
    return std::exchange(sleeper_fn, std::move(sleeper));
}

// ---- the table --------------------------------------------------------------------

pSignal::pSignal(double amp_, double freq_, double dc_, int res_, int boardNum_, int DARange_)
    : boardNum(boardNum_), DARange(DARange_), amp(amp_), res(res_), dc(dc_), freq(freq_) {
    build();
}

void pSignal::set_freq(double f) {
    freq = f;
    build();
}
void pSignal::set_amp(double a) {
    amp = a;
    build();
}
void pSignal::set_boardNum(int b) {
    boardNum = b;
    build();
}
void pSignal::set_DARange(int r) {
    DARange = r;
    build();
}
void pSignal::set_res(int r) {
    res = r;
    build();
}

std::vector<double> pSignal::makeSigV(double amp, double /*freq*/, int res, double dc) {
    std::vector<double> v(static_cast<std::size_t>(std::max(res, 0)));
    // Dividing by res rather than res - 1 leaves out the end point, which is the first point of
    // the next period. With res = 4, amp = 1 and dc = 0 the values are 0, 1, 0, -1, and periods
    // join without a doubled sample.
    for (int k = 0; k < res; ++k)
        v[static_cast<std::size_t>(k)] = dc + amp * std::sin(kTwoPi * k / res);
    return v;
}

// The first failed conversion ends the loop: the remaining codes stay 0 and codes_valid turns
// false, which makes pSigStartSignal refuse the table. Construction itself doesn't fail for this
// reason.
std::vector<std::uint16_t> pSignal::makeSigInt() {
    std::vector<std::uint16_t> codes(sigV.size(), 0);
    codes_valid = true;
    dw::DaqLibrary& lib = dw::daq();
    for (std::size_t k = 0; k < sigV.size(); ++k) {
        try {
            codes[k] = static_cast<std::uint16_t>(lib.from_eng_units(boardNum, DARange, sigV[k]));
        } catch (const dw::ULError&) {
            console::print("Invalid board number");
            codes_valid = false;
            break;
        }
    }
    return codes;
}

void pSignal::build() {
    if (!(res > 0)) throw std::invalid_argument("A sine table needs at least one point per period");
    if (!(freq > 0)) throw std::invalid_argument("A sine table needs a frequency above 0");
    // Keeps freq * res within the output rate limit. With a limit of 1000 points per second and
    // res = 3, freq becomes 333 and outRate 999. Callers must read table.freq afterwards, since it
    // can differ from what they asked for.
    if (freq > kMaxOutputRate / res) {
        console::print("Frequency too high for resolution; used max allowable frequency instead.");
        freq = std::trunc(kMaxOutputRate / res);
    }
    outRate = freq * res;
    const std::vector<double> period = makeSigV(amp, freq, res, dc);
    sigV.clear();
    // Appends whole periods only, so the continuous output wraps from the last point to the first
    // without a jump. Both minimums must be met: with res = 4 and a minimum of 10 points, at least
    // three periods (12 points) are stored.
    do {
        sigV.insert(sigV.end(), period.begin(), period.end());
    } while (static_cast<double>(sigV.size()) / outRate < kMinTableSeconds ||
             sigV.size() < kMinTablePoints);
    npts = sigV.size();
    sigInt = makeSigInt();
}

// ---- output -----------------------------------------------------------------------

void pSigStartSignal(int source_channel, const pSignal& table) {
    if (!table.codes_valid) {
        const std::string msg = fmt::format(
            "Port signal not started: the output codes of the table for board {} could not be "
            "made",
            table.boardNum);
        console::print(msg);
        throw PSigError(msg);
    }
    dw::DaqLibrary& lib = dw::daq();
    // A buffer still held for this board belongs to an output that must end first.
    if (const auto old = take_output_buffer(table.boardNum)) {
        lib.stop_background(table.boardNum, dw::AOFUNCTION);
        lib.win_buf_free(*old);
    }
    const auto n = static_cast<std::int64_t>(table.npts);
    const dw::MemHandle h = lib.win_buf_alloc(n);
    try {
        // The codes go into the buffer before the scan starts reading it. If either call throws,
        // the handle is not yet in the map, so it has to be freed here.
        lib.win_array_to_buf(table.sigInt.data(), h, 0, n);
        lib.a_out_scan(table.boardNum, source_channel, source_channel, n,
                       static_cast<int>(table.outRate), table.DARange, h,
                       dw::BACKGROUND | dw::CONTINUOUS);
    } catch (...) {
        lib.win_buf_free(h);
        throw;
    }
    std::lock_guard lock(outputs_mutex);
    output_buffers[table.boardNum] = h;
}

void pSigStopAOSignal(int board) {
    // Stop first, free second, as the running scan still reads the buffer. If the stop throws, the
    // handle stays in the map for a later stop or start to deal with.
    dw::daq().stop_background(board, dw::AOFUNCTION);
    free_output_buffer(board);
}

// ---- capture and lock-in ------------------------------------------------------------

std::vector<double> pSigAcquire(int receiver_channel, double freq, int sample_rate, int board) {
    return capture(receiver_channel, freq, sample_rate, board).volts;
}

LockIn measureAmpLockin(const std::vector<double>& samples, double sample_rate, double freq,
                        std::optional<double> tau) {
    const std::size_t n = samples.size();
    if (n < 2) throw std::invalid_argument("A lock-in needs at least 2 samples");
    const double dt = 1.0 / sample_rate;
    double t = tau.value_or(kLockinPeriods / freq);
    auto m = static_cast<std::int64_t>(t * sample_rate);
    // The window may cover at most n - 1 samples. With 1000 samples at 1000 per second and tau =
    // 2, m falls from 2000 to 999 and t becomes 0.999 s.
    if (m > static_cast<std::int64_t>(n) - 1) {
        m = static_cast<std::int64_t>(n) - 1;
        console::print("_data does not allow full averaging time; average over full dataset");
        // The window actually used, so that the reference keeps the signal's
        // frequency and the sums are averaged over that window.
        t = static_cast<double>(m) / sample_rate;
    }
    if (m < 1) throw std::invalid_argument("The lock-in window holds no sample");
    double si = 0, sq = 0;
    for (std::int64_t k = 0; k < m; ++k) {
        // Phase of the reference at sample k. Since t and m describe the same window, one step
        // advances it by freq / sample_rate turns when t * sample_rate is whole.
        const double theta = kTwoPi * freq * t * static_cast<double>(k) / static_cast<double>(m);
        const double x = samples[static_cast<std::size_t>(k)];
        si += std::sin(theta) * x * dt;
        sq += std::sin(theta + std::numbers::pi / 2) * x * dt;
    }
    // Dividing by t turns the sums into averages. An input of 2 * sin(theta) over whole periods
    // gives I = 1 and Q = 0, since sin squared averages one half; the factor 2 below restores the
    // amplitude of 2.
    LockIn r;
    r.I = si / t;
    r.Q = sq / t;
    r.amplitude = 2 * std::sqrt(r.I * r.I + r.Q * r.Q);
    r.phase = std::atan(r.Q / r.I);
    return r;
}

AmpPhase acquireAndMeasureLockin(int receiver_channel, double freq, int sample_rate, int board) {
    const Captured c = capture(receiver_channel, freq, sample_rate, board);
    const LockIn l = measureAmpLockin(c.volts, c.rate, freq);
    return {l.amplitude, l.phase};
}

double measureAmpFFT(const std::vector<double>& samples, double sample_rate, double freq) {
    const auto [f, pxx] = util_math::nps(samples, sample_rate, kFftMinFrequency);
    if (f.empty()) throw std::invalid_argument("Too few samples for a spectral amplitude");
    // Picks the spectral line nearest to freq; the strict comparison keeps the earlier one on a
    // tie.
    std::size_t best = 0;
    for (std::size_t i = 1; i < f.size(); ++i)
        if (std::abs(f[i] - freq) < std::abs(f[best] - freq)) best = i;
    return std::sqrt(pxx[best]) / kFftScale;
}

// ---- transfer over frequencies ------------------------------------------------------

TransferResult measure_v_source_to_receiver(int source_channel, int receiver_channel,
                                            const std::vector<double>& freqs, double amp,
                                            double gain, double dc, double delay) {
    TransferResult out;
    out.amplitudes.assign(freqs.size(), 0.0);
    if (freqs.empty()) return out;
    pSignal table(amp, 100, dc, kTransferPointsPerPeriod);
    bool clipping = false;
    // Sets got only after the lock-in has succeeded as well, so a trace and its amplitude are
    // present together or not at all. Exceptions become false, which lets the caller retry.
    auto attempt = [&](std::optional<Captured>& got, double& amplitude) {
        try {
            Captured c = capture(receiver_channel, table.freq, kDefaultCaptureRate, 0);
            // Using the default rate here matches the capture: the rate passed in is the default,
            // and the only value capture would replace it with is the same one.
            amplitude = measureAmpLockin(c.volts, kDefaultCaptureRate, table.freq).amplitude;
            got = std::move(c);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    };
    for (std::size_t i = 0; i < freqs.size(); ++i) {
        const double f = freqs[i];
        // Rebuilds the table for the whole-number part of f. Anything below 1 truncates to 0,
        // which build refuses with an exception; no output of this loop is running at that point.
        table.set_freq(std::trunc(f));
        pSigStartSignal(source_channel, table);
        if (delay > 0) wait_seconds(delay);

        std::optional<Captured> got;
        double amplitude = 0;
        if (!attempt(got, amplitude)) {
            const std::string first = fmt::format("Second attempt at {:0.1f}... ", f);
            // The retry begins with a stopped output and a fresh buffer. If the source can't
            // restart, the pending message is printed before the error goes on; if only the
            // capture fails again, the amplitude stays 0 and the loop continues.
            pSigStopAOSignal(table.boardNum);
            try {
                pSigStartSignal(source_channel, table);
            } catch (...) {
                console::print(first);
                throw;
            }
            if (attempt(got, amplitude))
                console::print(first + "success. ");
            else
                console::print(first + fmt::format("Failed at {:0.1f}, stopping source ", f));
        }
        pSigStopAOSignal(table.boardNum);

        TransferRecord rec;
        if (got) {
            out.amplitudes[i] = amplitude;
            const double t = static_cast<double>(got->volts.size()) / kDefaultCaptureRate;
            rec.sig_x.emplace();
            rec.sig_v.emplace();
            source_trace(table, t, *rec.sig_x, *rec.sig_v);
            rec.rec_x = pynum::linspace(0.0, t, got->volts.size());
            clipping = std::any_of(got->volts.begin(), got->volts.end(),
                                   [](double v) { return std::abs(v) > kClippingVolts; });
            rec.rec_v = std::move(got->volts);
        }
        rec.clipping_detected = clipping;
        // Replaced on every pass, so the caller receives the record of the last frequency only,
        // while amplitudes keeps one entry per frequency.
        out.record = std::move(rec);
    }
    for (double& a : out.amplitudes)
        a /= gain;
    return out;
}

// ---- channel scan -------------------------------------------------------------------

ScanRecord measure_v_source_to_receiver_scan(ScanBoard& board, int source_channel,
                                             int first_receiver, int last_receiver, double freq,
                                             double amp, double gain, double dc) {
    const int k = last_receiver - first_receiver + 1;
    if (k < 1) throw std::invalid_argument("The last receiver channel lies before the first");
    const auto s = static_cast<std::int64_t>(kCapturePeriods / freq * kScanRate);
    const pSignal table(amp, freq, dc, kScanPointsPerPeriod, 0);
    pSigStartSignal(source_channel, table);

    std::vector<std::vector<double>> rows;
    try {
        wait_seconds(kScanSettleSeconds);
        const ScanBoard::ScanStart scan =
            board.start_data_scan(first_receiver, last_receiver, s, kScanRate);
        try {
            // Waits before the first status query and then between queries, so the board isn't
            // polled without pause.
            do {
                wait_seconds(kScanPollSeconds);
            } while (board.get_data_scan_stats().status == dw::RUNNING);
            board.stop_background_analog_input();
        } catch (...) {
            // The scan's buffer goes only once its input has stopped.
            try {
                // If this stop throws, the free is skipped because the input might still be
                // writing. The inner handler swallows that second error, so the throw below passes
                // on the original one.
                board.stop_background_analog_input();
                dw::daq().win_buf_free(scan.buffer);
            } catch (...) {
            }
            throw;
        }
        // total_points counts all channels together. With 12000 points, 3 channels and a ratio of
        // 4, each channel has 4000 points and 1000 after averaging. The std::max avoids dividing
        // by a ratio of 0.
        const std::int64_t per_channel = scan.total_points / k;
        const std::int64_t after_avg = per_channel / std::max(1, scan.averaging_ratio);
        rows = board.format_scan_data(scan.buffer, per_channel, k, scan.averaging_ratio, after_avg);
    } catch (...) {
        // The output stops before the error goes on.
        try {
            board.stop_background_analog_output();
            free_output_buffer(table.boardNum);
        } catch (...) {
        }
        throw;
    }
    board.stop_background_analog_output();
    free_output_buffer(table.boardNum);

    ScanRecord out;
    std::size_t n = 0;
    for (auto& row : rows) {
        // Runs before gain is divided out of the row, so the lock-in amplitudes refer to the volts
        // as received while the returned traces are scaled by gain.
        const LockIn l = measureAmpLockin(row, kScanRate, freq);
        out.lockin_amps.push_back(l.amplitude);
        out.lockin_phases.push_back(l.phase);
        for (double& v : row)
            v /= gain;
        n = std::max(n, row.size());
    }
    // The time axis follows the longest row, at kScanRate samples per second.
    const double t = static_cast<double>(n) / kScanRate;
    source_trace(table, t, out.sig_x, out.sig_v);
    out.rec_x = pynum::linspace(0.0, t, n);
    out.rec_v = std::move(rows);
    return out;
}

}  // namespace vantorel::p_sig
