// Driver of the digital I/O board (USB-DIO24/37 family, board number 1): 24
// digital outputs on ports A, B, CL and CH. Every write waits dioWaitTime
// (0.2 s) afterwards; reads do not wait.
#pragma once

#include "vantorel/util/hw_interfaces.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

class DioBoardMC final : public DigitalIO {
  public:
    DioBoardMC(int hardware_version, std::string board_name);

    int hardware_version() const { return hardware_version_; }
    const std::string& board_name() const { return board_name_; }
    int board_num() const { return board_num_; }

    // All four ports as outputs, ports A and B to 0, then pinch valves 6 and
    // 3 closed. False (after printing "MC DIO Board - config_hardware()
    // failed.") when a step fails.
    bool config_hardware();
    // "A"/"a", "B"/"b", "CL"/"cl", "CH"/"ch" -> the library's port; any other
    // name has none.
    static std::optional<int> translate_port_num(std::string_view port);
    // Ports A, B, CL, CH as outputs, in that order.
    void config_all_ports_output();
    // Each named port to 0, in list order.
    void set_port_list_zero(const std::vector<std::string>& ports);
    // "showing DIO status", then each port's name and its value in binary
    // digits (8 for A and B, 4 for CL and CH).
    void show_dio_stat();

    void set_a_bit(int bit, int value) override;
    void set_a_port(std::string_view port, int value) override;
    int read_a_bit(int bit) override;
    int read_a_port(std::string_view port) override;

    // Closes one pinch valve at the level of its type on this driver's
    // hardware version.
    void dio_copy_of_close_another_pinch(int valve);

  private:
    int hardware_version_;
    std::string board_name_;
    int board_num_;
};

}  // namespace vantorel
