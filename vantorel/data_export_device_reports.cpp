/*
 * Builds each of two pressure-test reports completely in memory, as lines of cells, and hands it
 * to delimited::write_lines in a single call at the end. JSON input passes through required() or
 * list_of(), which throw on a missing key or a wrong type, and then through field(), which turns
 * one value into one cell. Lines differ in length: titles and parameters come first, then a
 * heading line, then the samples.
 */
#include "vantorel/data_export_device_reports.h"

#include "vantorel/util/delimited.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace vantorel::data_export {

namespace {

using Json = nlohmann::json;
using Line = std::vector<TableCell>;

// Comma-separated, quoted only where needed, no delimiter after the last field.
constexpr delimited::Format kReportFormat{',', delimited::TextRule::quote, false};

// Returns a reference into `dict`, so the result lives no longer than the dictionary. A key whose
// value is null counts as present; dict_name only serves the message.
const Json& required(const Json& dict, const char* dict_name, const std::string& key) {
    if (!dict.is_object() || !dict.contains(key))
        throw std::invalid_argument(fmt::format("{} has no \"{}\"", dict_name, key));
    return dict.at(key);
}

// One field: null empty, a whole number as an integer, a real in its shortest
// form, a text as it is, a flag as True or False.
TableCell field(const Json& v) {
    if (v.is_null()) return {};
    if (v.is_boolean()) return std::string(v.get<bool>() ? "True" : "False");
    // Has to precede the is_number() test, which is true for integers as well. 3 becomes the text
    // "3" here, while 3.0 goes on as a double.
    if (v.is_number_integer()) return v.dump();
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) return v.get<std::string>();
    // What remains, such as a list or an object, is written as its JSON text.
    return v.dump();
}

const Json& list_of(const Json& dict, const std::string& key) {
    const Json& v = required(dict, "test_data_dict", key);
    // Also rejects a key that is present but null, which required() lets through.
    if (!v.is_array()) throw std::invalid_argument(fmt::format("\"{}\" is not a list", key));
    return v;
}

}  // namespace

void write_alicat_params_and_data_to_csv(const std::string& outfilename, const Json& paramdict,
                                         const Json& test_data_dict) {
    std::vector<Line> lines;
    lines.push_back({std::string("Start Time"),
                     field(required(test_data_dict, "test_data_dict", "start_time"))});
    lines.push_back({std::string("Instrument Build No."),
                     field(required(paramdict, "paramdict", "inst_number"))});
    lines.push_back({std::string("Pressure Controller Parameters:")});
    // The order of this list is the order of the lines in the file, and each key doubles as its
    // line's label.
    for (const char* key : {"serial", "p", "i", "d", "valveoffset", "servotype", "deadband"})
        lines.push_back({std::string(key), field(required(paramdict, "paramdict", key))});
    lines.push_back(
        {std::string("dt (s)"), field(required(test_data_dict, "test_data_dict", "period"))});
    // These names are both the column headings and the keys looked up below.
    const std::array<std::string, 3> columns = {"set_ps", "2r5_measured_ps", "250_measured_ps"};
    lines.push_back({columns[0], columns[1], columns[2]});
    const Json& set_ps = list_of(test_data_dict, columns[0]);
    const Json& small = list_of(test_data_dict, columns[1]);
    const Json& large = list_of(test_data_dict, columns[2]);
    // With lists of 100, 100 and 98 samples, 98 lines are written. One empty list leaves just the
    // heading line.
    const std::size_t n = std::min({set_ps.size(), small.size(), large.size()});
    for (std::size_t i = 0; i < n; ++i)
        lines.push_back({field(set_ps[i]), field(small[i]), field(large[i])});
    delimited::write_lines(outfilename, lines, kReportFormat);
}

void write_pressure_sensing_report_to_csv(const std::string& outfilename,
                                          const std::string& start_time, const Json& build_no,
                                          const std::vector<double>& t_vect,
                                          const std::vector<double>& v_supply_vect,
                                          const std::vector<std::array<double, 7>>& p_vect) {
    // The loop below indexes all three vectors by the sample times. Shorter ones would be read
    // past their end; surplus entries of longer ones are ignored.
    if (v_supply_vect.size() < t_vect.size() || p_vect.size() < t_vect.size())
        throw std::invalid_argument(
            fmt::format("pressure sensing report: {} sample times but {} supply voltages and {} "
                        "pressure samples",
                        t_vect.size(), v_supply_vect.size(), p_vect.size()));
    std::vector<Line> lines;
    lines.push_back({std::string("Start Time"), start_time});
    lines.push_back({std::string("Instrument Build No."), field(build_no)});
    lines.push_back({std::string("Test data:")});
    Line header;
    // Nine headings for the nine values of each sample line; the two have to change together.
    for (const char* h : {"dt (s)", "p1", "p5", "p3", "p2", "p7", "p6", "p_supply", "v_supply(V)"})
        header.push_back(std::string(h));
    lines.push_back(std::move(header));
    for (std::size_t i = 0; i < t_vect.size(); ++i) {
        // Nine slots: the time in 0, the readings in 1 to 7 and the supply voltage in 8.
        std::array<double, kPressureSensorDisplayOrder.size() + 2> values{};
        values.front() = t_vect[i];
        // Channels count from 1 and array slots from 0: for k = 1 the order names channel 5, so
        // values[2] takes p_vect[i][4].
        for (std::size_t k = 0; k < kPressureSensorDisplayOrder.size(); ++k)
            values[k + 1] = p_vect[i][static_cast<std::size_t>(kPressureSensorDisplayOrder[k] - 1)];
        values.back() = v_supply_vect[i];
        lines.emplace_back(values.begin(), values.end());
    }
    delimited::write_lines(outfilename, lines, kReportFormat);
}

}  // namespace vantorel::data_export
