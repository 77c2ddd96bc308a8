// Driver of the analog-output board (USB-3101/3102/3104, board number 2,
// 0 to 10 V): analog outputs, single readings and the bits of port A.
#pragma once

#include <string>

namespace vantorel {

class AdcBoardUSB31XX {
  public:
    AdcBoardUSB31XX(int hardware_version, std::string board_name);

    int hardware_version() const { return hardware_version_; }
    const std::string& board_name() const { return board_name_; }
    int board_num() const { return board_num_; }
    int range() const { return range_; }
    bool config_successful() const { return config_successful_; }

    // The board needs no set-up: marks it configured (and says so when verbose).
    void config_hardware(bool verbose = true);
    // Sets the output without stopping anything.
    void output_da_value(int channel, double volts);
    int read_a_bit(int bit);
    double get_one_ad(int channel);
    void stop_background_analog_output();

  private:
    int hardware_version_;
    std::string board_name_;
    int board_num_;
    int range_;
    bool config_successful_ = false;
};

}  // namespace vantorel
