// The simulated instrument behind the simulated board library: twelve switch
// inputs (set from the check boxes of its window, mock_instrument_view),
// acquisitions that replay the recorded raw files of a folder in turn, and
// the port-signal flags of the simulated output scans.
//
// Every value read across threads is atomic: the switch copies (written by
// the window's clicks on the GUI thread), the status value and count (written
// by the acquisition thread), the cancel flag and the port-signal flags.
// Callers run one simulated acquisition at a time.
#pragma once

#include "daq_wrapper/daq_library.h"
#include "vantorel/data.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantorel::daq_wrapper::daq_mock {

class BoardLibrary;

// Hardware version offered for the simulated instrument; also what it
// answers as before config.
inline constexpr int DEFAULT_MOCK_HARDWARE_VERSION = 10;
// Rows replayed per acquisition before config: the electrical row only.
inline constexpr int DEFAULT_MOCK_NUM_CHANNELS = 1;

// The switch inputs, in the window's order.
enum class Switch {
    stage_up,
    stage_down,
    cartridge_loaded,
    motor_power,
    stage_enabled_bit,
    p2_p3_connection,
    p2_el3_connection,
    p6_p7_connection,
    p6_el3_connection,
    p2_p7_connection,
    cartridge_in,
    hinge_closed,
};

struct SwitchSpec {
    Switch id;
    std::string_view text;  // the check box's text
    std::string_view name;
    bool initial;
};

inline constexpr std::array<SwitchSpec, 12> SWITCH_TABLE{{
    {Switch::stage_up, "Stage Up", "stage_up", false},
    {Switch::stage_down, "Stage Down", "stage_down", false},
    {Switch::cartridge_loaded, "Cartridge Loaded", "cartridge_loaded", true},
    {Switch::motor_power, "Motor Power", "motor_power", true},
    {Switch::stage_enabled_bit, "Stage Enabled Bit", "stage_enabled_bit", true},
    {Switch::p2_p3_connection, "M1: P2-P3", "p2_p3_connection", true},
    {Switch::p2_el3_connection, "M2: P2-Sense", "p2_el3_connection", true},
    {Switch::p6_p7_connection, "M3: P6-P7", "p6_p7_connection", true},
    {Switch::p6_el3_connection, "M4: P6-Sense", "p6_el3_connection", true},
    {Switch::p2_p7_connection, "Leak: P2-P7", "p2_p7_connection", false},
    {Switch::cartridge_in, "Cartridge In", "cartridge_in", false},
    {Switch::hinge_closed, "Hinge Interface Closed", "hinge_closed", true},
}};

class MockInstrument {
  public:
    using Clock = std::chrono::steady_clock;

    // Prints "mock instrument instantiated" and lists the recorded files of
    // `test_data_path` (empty: the folder of recorded acquisitions). Buffers
    // are written through `boards`, which must outlive the instrument.
    explicit MockInstrument(BoardLibrary& boards, std::string test_data_path = "");
    // Ends a running acquisition without data and waits for its thread.
    ~MockInstrument();
    MockInstrument(const MockInstrument&) = delete;
    MockInstrument& operator=(const MockInstrument&) = delete;

    // ---- configuration -----------------------------------------------------
    // Hardware version, and rows replayed per acquisition: 1 (electrical) or
    // 4 (electrical, FL1 to FL3). Throws std::invalid_argument for a count below 1.
    void config(int hardware_version, int num_channels);
    // Nothing until config.
    std::optional<int> hardware_version() const;
    std::optional<int> num_channels() const;
    // What the library works with: the configured values, else
    // DEFAULT_MOCK_HARDWARE_VERSION and DEFAULT_MOCK_NUM_CHANNELS.
    int effective_hardware_version() const;
    int effective_num_channels() const;

    std::atomic<bool> instrument_connected{true};
    // A port signal runs on analog output da_vlo (0) / da_vhi (1).
    std::atomic<bool> da_vlo_high{false};
    std::atomic<bool> da_vhi_high{false};

    // ---- switches ------------------------------------------------------------
    // The plain copy of a switch that the library reads from any thread. Until
    // the window is built it holds the switch's initial state.
    bool switch_state(Switch s) const;
    // The click callback of a switch's check box: copies the box's new value.
    void switch_callback(Switch s, bool value);

    // ---- recorded files ------------------------------------------------------
    const std::string& test_data_path() const { return test_data_path_; }
    std::vector<std::string> test_data_file_list() const;
    // Lists the folder's ".h5" files again.
    void update_test_data_file_list();
    // The file at position next_data_file_counter modulo the list's length;
    // the counter then grows by one. Empty when the list is empty.
    std::string get_next_test_data_filename();
    std::int64_t next_data_file_counter() const { return next_data_file_counter_; }

    // ---- acquisitions --------------------------------------------------------
    // Starts a replay of `count` points at `rate` points per second per
    // channel into `buffer` and returns at once; the simulated acquisition
    // lasts count / rate / num_channels seconds. Throws ULError ALREADYACTIVE
    // while one runs, BADRATE for a rate that is not positive.
    void start_acquisition(std::int64_t count, double rate, MemHandle buffer);
    // Ends the running acquisition without data.
    void stop_acquisition();
    void reset_p_signalling_flags();
    // Waits until the last acquisition's thread has ended.
    void wait_for_acquisition();

    // Replays the next recorded file into `buffer`: its first num_channels
    // rows as board counts, each value repeated count // (values kept) times,
    // at most `count` values (and no more than the buffer holds) from the
    // first point on. When there is no file, it cannot be read or it has too
    // few rows, a console line says so and the buffer gets a simulated trace
    // of the same pulse model instead (at `rate` per channel).
    void replay_next_file(std::int64_t count, double rate, MemHandle buffer);

    double acquisition_time() const { return acquisition_time_; }
    // Nothing before the first acquisition.
    std::optional<std::int64_t> acquisition_total_count() const;
    std::optional<Clock::time_point> acquisition_start_time() const;
    std::int64_t acquisition_status_count() const { return acquisition_status_count_; }
    // RUNNING while an acquisition runs, else IDLE.
    int acquisition_status_value() const { return acquisition_status_value_; }
    bool acquisition_cancel_flag() const { return acquisition_cancel_flag_; }
    MemHandle mem_handle() const { return mem_handle_; }
    std::int64_t averaging_ratio() const { return averaging_ratio_; }

  private:
    void acquisition_loop(Clock::time_point start, std::int64_t count, double rate,
                          MemHandle buffer);
    TracesPtr simulated_rows(std::int64_t count, double rate, int num_channels);

    BoardLibrary& boards_;
    const std::string test_data_path_;

    std::atomic<int> hardware_version_{-1};  // -1: not configured
    std::atomic<int> num_channels_{-1};
    std::array<std::atomic<bool>, SWITCH_TABLE.size()> switches_;

    mutable std::mutex files_mutex_;
    std::vector<std::string> test_data_file_list_;
    std::atomic<std::int64_t> next_data_file_counter_{0};

    mutable std::mutex acquisition_mutex_;  // the thread, the start time
    std::thread acquisition_thread_;
    std::optional<Clock::time_point> acquisition_start_time_;
    std::atomic<double> acquisition_time_{0.0};
    std::atomic<std::int64_t> acquisition_total_count_{-1};
    std::atomic<std::int64_t> acquisition_status_count_{0};
    std::atomic<int> acquisition_status_value_{IDLE};
    std::atomic<bool> acquisition_cancel_flag_{false};
    std::atomic<MemHandle> mem_handle_{0};
    std::atomic<std::int64_t> averaging_ratio_{1};
};

}  // namespace vantorel::daq_wrapper::daq_mock
