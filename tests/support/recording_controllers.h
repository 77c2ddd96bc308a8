// Recording doubles of the instrument-control package's ADC and DIO
// controllers, for the tower, hinge, valve, pressure and discovery
// operations. Writes, reads and (through HwWaitLog) the fixed waits go into
// one event log in the order they happen:
//   "bit 7 = 0", "port A = 128", "read bit 21", "read port A", "wait 0.2".
#pragma once

#include "vantorel/util/hw_interfaces.h"
#include "vantorel/util/hw_wait.h"

#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vantorel::testing {

class HwEventLog {
  public:
    void add(std::string event);
    std::vector<std::string> events() const;
    void clear();

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// Records every hardware wait into the log (as "wait <seconds>") instead of waiting.
class HwWaitLog {
  public:
    explicit HwWaitLog(HwEventLog& log);

  private:
    hw_wait::Recorder recorder_;
};

// Keeps the 24 output levels; reads give them back.
class RecordingDio final : public DioControllerInterface {
  public:
    explicit RecordingDio(HwEventLog& log) : log_(log) {}

    void set_a_bit(int bit, int value) override;
    void set_a_port(std::string_view port, int value) override;
    int read_a_bit(int bit) override;
    int read_a_port(std::string_view port) override;
    void init_hardware(const std::string& board_name) override;
    bool initialized() const override { return initialized_; }

    int level(int bit) const;
    void set_level(int bit, int value);  // without logging
    // What init_hardware sets initialized to (true by default, for a named board).
    bool init_succeeds = true;
    void set_initialized(bool v) { initialized_ = v; }

  private:
    HwEventLog& log_;
    mutable std::mutex mutex_;
    std::array<int, 24> levels_{};
    bool initialized_ = false;
};

class RecordingAdc final : public AdcControllerInterface {
  public:
    explicit RecordingAdc(HwEventLog& log) : log_(log) {}

    BoardStatus init_hardware(const std::vector<std::string>& board_names, bool verbose) override;
    AdcBoardUSB2527* adc_USB2527() override { return main_board; }
    std::pair<int, int> get_instrument_numbers(bool verbose) override;

    int get_fuse_status_bit_val() override { return bit(0); }
    int get_cartridge_in_bit_val() override { return bit(3); }
    int get_upper_limit_bit_val() override { return bit(1); }
    int get_lower_limit_bit_val() override { return bit(2); }
    int get_enable_stage_motion_bit_val() override { return bit(7); }
    int get_hinge_closed_bit_val() override { return bit(1); }

    // The level of an input bit; by default from `inputs` (0 when missing).
    std::function<int(int bit)> input_level;
    std::map<int, int> inputs;
    AdcBoardUSB2527* main_board = nullptr;
    std::pair<int, int> instrument_numbers{0, 0};
    // Board name -> configured, for init_hardware (true when missing).
    std::map<std::string, bool> configured;

  private:
    int bit(int b);
    HwEventLog& log_;
};

}  // namespace vantorel::testing
