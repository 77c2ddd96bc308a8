// Driver of the pressure-sensor board (USB-201, board number 3, +-10 V):
// single analog readings and the bits of port A. Nothing here stops a scan.
#pragma once

#include <string>

namespace vantorel {

class AdcBoardUSB201 {
  public:
    AdcBoardUSB201(int hardware_version, std::string board_name);

    int hardware_version() const { return hardware_version_; }
    const std::string& board_name() const { return board_name_; }
    int board_num() const { return board_num_; }
    int range() const { return range_; }
    bool config_successful() const { return config_successful_; }

    // The board needs no set-up: marks it configured (and says so when verbose).
    void config_hardware(bool verbose = true);
    int read_a_bit(int bit);
    double get_one_ad(int channel);

  private:
    int hardware_version_;
    std::string board_name_;
    int board_num_;
    int range_;
    bool config_successful_ = false;
};

}  // namespace vantorel
