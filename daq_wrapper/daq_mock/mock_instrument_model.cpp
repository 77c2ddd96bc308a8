/*
 * Plays the part of an instrument by timing an acquisition on its own thread and filling the
 * library buffer at the end. start_acquisition sets the shared status and launches
 * acquisition_loop, which advances the status count by the clock, then has replay_next_file copy a
 * recorded or simulated trace through BoardLibrary, and last reports IDLE. Status, count and
 * cancel flag are atomics that other threads can poll without a lock. acquisition_mutex_ guards
 * the thread object and is held while joining, so the acquisition thread itself must not take it.
 */
#include "daq_wrapper/daq_mock/mock_instrument_model.h"

#include "daq_wrapper/daq_mock/board_library.h"
#include "daq_wrapper/daq_mock/synthetic_acquisition.h"
#include "daq_wrapper/recorded_data.h"
#include "vantorel/RefFiles.h"
#include "vantorel/util/console.h"
#include "vantorel/util_file_io_aux.h"
#include "vantorel/util/util_hw_params.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vantorel::daq_wrapper::daq_mock {

namespace {

// Also the longest sleep before the loop notices a cancel.
constexpr auto kLoopPeriod = std::chrono::milliseconds(30);
// Pulses per second of a simulated trace, as in the recordings.
constexpr double kSimulatedPulseRate = 400.0;

std::size_t index_of(Switch s) {
    // The enum value is the position in switches_, whose size comes from SWITCH_TABLE, so a new
    // switch needs a table row as well.
    return static_cast<std::size_t>(s);
}

std::string default_folder(std::string path) {
    return path.empty() ? RefFiles::Paths().at("TestAcquireFileDir") : path;
}

}  // namespace

MockInstrument::MockInstrument(BoardLibrary& boards, std::string test_data_path)
    : boards_(boards), test_data_path_(default_folder(std::move(test_data_path))) {
    console::print("mock instrument instantiated");
    for (const SwitchSpec& s : SWITCH_TABLE)
        switches_[index_of(s.id)] = s.initial;
    test_data_file_list_ = util_file_io::get_test_data_file_list(test_data_path_);
}

MockInstrument::~MockInstrument() {
    // Set before waiting; otherwise the join would last for the rest of the simulated acquisition.
    acquisition_cancel_flag_ = true;
    wait_for_acquisition();
}

// ---- configuration -------------------------------------------------------------

void MockInstrument::config(int hardware_version, int num_channels) {
    if (num_channels < 1) throw std::invalid_argument("the simulated instrument needs a channel");
    hardware_version_ = hardware_version;
    // The channel count is read when an acquisition starts, for its duration, and again when its
    // data is replayed, so a change in between affects only the replay.
    num_channels_ = num_channels;
}

std::optional<int> MockInstrument::hardware_version() const {
    const int v = hardware_version_;
    return v < 0 ? std::nullopt : std::optional<int>(v);
}

std::optional<int> MockInstrument::num_channels() const {
    const int n = num_channels_;
    return n < 0 ? std::nullopt : std::optional<int>(n);
}

int MockInstrument::effective_hardware_version() const {
    return hardware_version().value_or(DEFAULT_MOCK_HARDWARE_VERSION);
}

int MockInstrument::effective_num_channels() const {
    return num_channels().value_or(DEFAULT_MOCK_NUM_CHANNELS);
}

// ---- switches ------------------------------------------------------------------

bool MockInstrument::switch_state(Switch s) const {
    return switches_[index_of(s)];
}

void MockInstrument::switch_callback(Switch s, bool value) {
    switches_[index_of(s)] = value;
}

// ---- recorded files -------------------------------------------------------------

std::vector<std::string> MockInstrument::test_data_file_list() const {
    std::lock_guard lock(files_mutex_);
    return test_data_file_list_;
}

void MockInstrument::update_test_data_file_list() {
    // Listed before taking the lock, so that readers of the old list wait only for the move.
    auto files = util_file_io::get_test_data_file_list(test_data_path_);
    std::lock_guard lock(files_mutex_);
    test_data_file_list_ = std::move(files);
}

std::string MockInstrument::get_next_test_data_filename() {
    std::lock_guard lock(files_mutex_);
    if (test_data_file_list_.empty()) return {};
    const auto n = static_cast<std::int64_t>(test_data_file_list_.size());
    // With 3 files, counter 7 picks position 1. The counter carries on when the list is refreshed
    // and stands still while the list is empty.
    const std::int64_t k = next_data_file_counter_++;
    return test_data_file_list_[static_cast<std::size_t>(k % n)];
}

// ---- acquisitions -----------------------------------------------------------------

std::optional<std::int64_t> MockInstrument::acquisition_total_count() const {
    const std::int64_t n = acquisition_total_count_;
    return n < 0 ? std::nullopt : std::optional<std::int64_t>(n);
}

std::optional<MockInstrument::Clock::time_point> MockInstrument::acquisition_start_time() const {
    std::lock_guard lock(acquisition_mutex_);
    return acquisition_start_time_;
}

void MockInstrument::start_acquisition(std::int64_t count, double rate, MemHandle buffer) {
    // Written as a negation so that NaN is refused too.
    if (!(rate > 0)) throw ULError(BADRATE);
    if (count < 0) throw ULError(BADCOUNT);
    std::lock_guard lock(acquisition_mutex_);
    if (acquisition_status_value_ == RUNNING) throw ULError(ALREADYACTIVE);
    // The previous acquisition has reported IDLE; its thread is at its end.
    if (acquisition_thread_.joinable()) acquisition_thread_.join();

    // 400000 points at 100000 per second on 4 channels last 1 second.
    acquisition_time_ = static_cast<double>(count) / rate / effective_num_channels();
    const Clock::time_point start = Clock::now();
    acquisition_start_time_ = start;
    // All status values are set before the thread exists, so the caller finds RUNNING on return
    // and the thread's final IDLE cannot be overwritten from here.
    acquisition_status_count_ = 0;
    acquisition_total_count_ = count;
    mem_handle_ = buffer;
    acquisition_cancel_flag_ = false;
    acquisition_status_value_ = RUNNING;
    acquisition_thread_ = std::thread(
        [this, start, count, rate, buffer] { acquisition_loop(start, count, rate, buffer); });
}

void MockInstrument::acquisition_loop(Clock::time_point start, std::int64_t count, double rate,
                                      MemHandle buffer) {
    const double duration = acquisition_time_;
    while (true) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (elapsed > duration) break;
        // After 0.25 s of a 1 s acquisition of 400000 points this reports 100000. The count is
        // only a clock reading: the samples reach the buffer after the loop.
        acquisition_status_count_ =
            static_cast<std::int64_t>(std::floor(elapsed / duration * static_cast<double>(count)));
        std::this_thread::sleep_for(kLoopPeriod);
        if (acquisition_cancel_flag_) break;
    }
    // The status stays RUNNING during the replay, so a reader that waits for IDLE finds the buffer
    // already written.
    if (!acquisition_cancel_flag_) {
        // An exception leaving a thread function would terminate the process.
        try {
            replay_next_file(count, rate, buffer);
        } catch (const std::exception& e) {
            console::print(fmt::format("Mock instrument: replay failed: {}", e.what()));
        }
    }
    // The count goes back first, so that whoever sees IDLE sees count 0 too.
    acquisition_status_count_ = 0;
    acquisition_status_value_ = IDLE;
    // This write comes after IDLE is visible. The join in start_acquisition keeps it from wiping
    // out a cancel meant for the next acquisition.
    acquisition_cancel_flag_ = false;
}

void MockInstrument::stop_acquisition() {
    // Returns at once; the status stays RUNNING until the loop wakes and sees the flag. Once the
    // replay has begun, the flag no longer stops it.
    acquisition_cancel_flag_ = true;
}

void MockInstrument::reset_p_signalling_flags() {
    da_vlo_high = false;
    da_vhi_high = false;
}

void MockInstrument::wait_for_acquisition() {
    // Does not cancel anything. Holding the mutex through the join makes a concurrent
    // start_acquisition wait as well.
    std::lock_guard lock(acquisition_mutex_);
    if (acquisition_thread_.joinable()) acquisition_thread_.join();
}

void MockInstrument::replay_next_file(std::int64_t count, double rate, MemHandle buffer) {
    const int channels = effective_num_channels();
    TracesPtr rows;
    std::string why;
    const std::string name = get_next_test_data_filename();
    if (name.empty()) {
        why = fmt::format("no recorded files in {}", test_data_path_);
    } else {
        try {
            rows = recorded_data::get_samples_from_test_data(name);
            if (rows->rows() < channels)
                why = fmt::format("{} holds {} sample row(s), {} needed", name, rows->rows(),
                                  channels);
            else if (rows->cols() == 0)
                why = fmt::format("{} holds no samples", name);
        } catch (const std::exception& e) {
            why = fmt::format("could not read {}: {}", name, e.what());
        }
    }
    // A non-empty reason is what selects the simulated trace, so each failure above has to set
    // one.
    if (!why.empty()) {
        console::print(fmt::format("Mock instrument: {}; replaying a simulated trace", why));
        rows = simulated_rows(count, rate, channels);
    } else if (rows->rows() > channels) {
        // Copies the leading rows into a new matrix and leaves the one that was read as it is.
        rows = std::make_shared<TraceMatrix>(rows->topRows(channels));
    }

    const std::int64_t values = rows->size();
    // Whole-number division: 4 rows of 75000 samples are 300000 values, so a count of 1000000
    // gives 3. The ratio is 0 when the trace has more values than count.
    const std::int64_t ratio = values > 0 ? count / values : 0;
    averaging_ratio_ = ratio;
    const std::vector<std::uint16_t> counts =
        recorded_data::get_ad_data_from_samples(*rows, channels, ratio);
    const auto room = static_cast<std::int64_t>(boards_.buffer_samples(buffer).size());
    // win_array_to_buf refuses a copy that overruns the buffer, so the length is cut to the
    // smallest of the three.
    const std::int64_t n = std::min({static_cast<std::int64_t>(counts.size()), count, room});
    if (n > 0) boards_.win_array_to_buf(counts.data(), buffer, 0, n);
}

TracesPtr MockInstrument::simulated_rows(std::int64_t count, double rate, int num_channels) {
    // Rows long enough to fill the buffer at the trace's own sample rate: a
    // scan faster than the acquisition rate repeats each sample.
    const double base_rate = util_hw_params::samprate;
    // A rate of 2.5 times samprate gives r0 = 2 and a trace rate of 1.25 times samprate.
    const double r0 = std::max(1.0, std::floor(rate / base_rate));
    const double trace_rate = rate > 0 ? rate / r0 : base_rate;
    const int interleaved = num_channels == 4 ? 5 : num_channels;
    // For count 1000000, 4 channels (taken as 5) and r0 = 2 this gives 100000 samples per row.
    const auto n = std::max<std::int64_t>(
        1, static_cast<std::int64_t>(std::ceil(static_cast<double>(count) / interleaved / r0)));
    SyntheticOptions o;
    o.channels = std::clamp(num_channels, 1, 4);
    o.samples = n;
    o.samprate = trace_rate;
    o.tail = 2000;
    // With an empty file list the counter does not move, so equal requests then give the same
    // trace.
    o.seed = 1000 + static_cast<std::uint64_t>(next_data_file_counter_.load());
    o.count_grid = true;
    // The most pulses make_synthetic_trace accepts without throwing: 10001 samples at a gap of
    // 1000 have room for (10001 - 1 - 2000) / 1000 + 1 = 9.
    const double room = (static_cast<double>(n) - 1 - 2 * o.min_gap) / o.min_gap + 1;
    o.pulses = static_cast<int>(
        std::clamp(std::round(kSimulatedPulseRate * static_cast<double>(n) / trace_rate), 0.0,
                   std::max(0.0, std::floor(room))));
    TracesPtr rows = make_synthetic_trace(o).samples;
    // The generator was given at most 4 channels, so a request for 6 comes back with 4 rows and is
    // replaced here.
    if (rows->rows() != num_channels) {
        // A channel count the pulse model does not make: zeros throughout.
        rows = std::make_shared<TraceMatrix>(TraceMatrix::Zero(num_channels, n));
    }
    return rows;
}

}  // namespace vantorel::daq_wrapper::daq_mock
