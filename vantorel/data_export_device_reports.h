// The instrument's comma-separated test reports: the pressure-controller
// report and the pressure-sensing report. The instrument-control package calls
// them with the data of its pressure tests.
//
// Both files: a field in double quotes only when it holds a comma, a double
// quote or a line break (an inner quote doubled), lines ending in CR LF, a
// missing value (null) as an empty field, numbers in the shortest form that
// reads back to the same value ("0.5", "2.0", "nan"), whole numbers given as
// integers without a point. An existing file is replaced once the new one is
// complete. A key missing from the dictionaries, or a list shorter than the
// report needs, throws std::invalid_argument before anything is written; a
// file that cannot be written throws util_file_io::FileWriteError.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <vector>

namespace vantorel::data_export {

// The pressure sensors' channels (from 1) in the order the analysis window
// shows them, which is also the order of the sensing report's columns.
inline constexpr std::array<int, 7> kPressureSensorDisplayOrder = {1, 5, 3, 2, 4, 6, 7};

// `paramdict`: the pressure controller's settings "serial", "p", "i", "d",
// "valveoffset", "servotype", "deadband" and the build number "inst_number".
// `test_data_dict`: "start_time", "period" (s between samples), and the lists
// "set_ps", "2r5_measured_ps", "250_measured_ps" (PSI); the sample lines stop
// at the shortest list.
void write_alicat_params_and_data_to_csv(const std::string& outfilename,
                                         const nlohmann::json& paramdict,
                                         const nlohmann::json& test_data_dict);

// One line per sample time: the time, the readings of sensor channels 1, 5, 3,
// 2, 4, 6, 7 (under "p1", "p5", "p3", "p2", "p7", "p6", "p_supply"), then the
// supply voltage. `p_vect` holds per sample the seven readings, channel 1
// first. `build_no` is a number or a text.
void write_pressure_sensing_report_to_csv(const std::string& outfilename,
                                          const std::string& start_time,
                                          const nlohmann::json& build_no,
                                          const std::vector<double>& t_vect,
                                          const std::vector<double>& v_supply_vect,
                                          const std::vector<std::array<double, 7>>& p_vect);

}  // namespace vantorel::data_export
