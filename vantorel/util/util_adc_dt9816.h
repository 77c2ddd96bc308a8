// Placeholder driver of the second maker's "DT9816" board, which enumeration
// never finds: every operation does nothing and gives nothing.
#pragma once

#include "daq_wrapper/daq_library.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vantorel {

class AdcBoardDT9816 {
  public:
    AdcBoardDT9816(int hardware_version, std::string board_name);

    int hardware_version() const { return hardware_version_; }
    const std::string& board_name() const { return board_name_; }
    bool config_successful() const { return config_successful_; }

    // Marks the board configured (and says so when verbose), as the boards
    // without set-up do.
    void config_hardware(bool verbose = true);
    void config_all_ports_input() {}
    void output_da_value(int, double) {}
    std::optional<double> get_one_ad(int) { return std::nullopt; }
    void start_data_scan(int, int, double, double) {}
    void stop_daq_in_scan() {}
    std::optional<daq_wrapper::StatusResult> get_data_scan_stats() { return std::nullopt; }
    void format_scan_data(daq_wrapper::MemHandle, std::int64_t, int, std::int64_t, std::int64_t) {}

  private:
    int hardware_version_;
    std::string board_name_;
    bool config_successful_ = false;
};

}  // namespace vantorel
