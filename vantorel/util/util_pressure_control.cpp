/*
 * Drives the pressure controller by text commands and sequences it with the manifold valves. Polls
 * go through get_pressure_value and set points through set_pressure_value; the longer procedures
 * combine these with waits. The port's lock covers one exchange, not a whole procedure, so another
 * thread's exchange can fall between a set point and its reading. set_valve_pressure and
 * test_house_pressure close the valves before they change the set point.
 */
#include "vantorel/util/util_pressure_control.h"

#include "vantorel/util/console.h"
#include "vantorel/util/hw_wait.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pynum.h"
#include "vantorel/util/util_hw_params.h"
#include "vantorel/util/util_manifold_valves.h"

#include <fmt/format.h>

#include <mutex>
#include <stdexcept>

namespace vantorel::util_pressure_control {

namespace hw = util_hw_params;
namespace mv = util_manifold_valves;

namespace {

// Python's str.split(" ").
std::vector<std::string> split_single_blanks(const std::string& s) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = s.find(' ', from);
        if (at == std::string::npos) {
            out.push_back(s.substr(from));
            return out;
        }
        out.push_back(s.substr(from, at - from));
        from = at + 1;
    }
}

}  // namespace

int set_point_count(double psi) {
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(psi >= 0.0 && psi <= kFullScalePsi))
        throw std::invalid_argument(
            fmt::format("set point {} PSI is outside 0 to 15 PSI: nothing was sent", psi));
    // The cast drops the fraction: 1 PSI gives 4266.67 and is sent as 4266.
    return static_cast<int>(psi / kFullScalePsi * kFullScaleCount);
}

double get_pressure_value(serial::SerialPort& port) {
    std::string reply;
    {
        std::lock_guard lock(port.exchange_mutex());
        port.reset_input_buffer();
        port.write("A\r");
        reply = serial::decode_utf8(port.read(16));
    }
    console::print(reply);
    // An empty reply still splits into one empty field, so a poll that brings nothing takes the
    // zero path below.
    const std::vector<std::string> fields = split_single_blanks(reply);
    if (fields.size() < 2) {
        console::print("reading pressure value failed, returning zero");
        return 0.0;
    }
    return pynum::parse_python_float(fields[1]);
}

void set_pressure_value(serial::SerialPort& port, double psi) {
    const int count = set_point_count(psi);
    std::lock_guard lock(port.exchange_mutex());
    // A set point still waiting in the output buffer is dropped here, so calls in quick succession
    // may send only the latest.
    port.reset_output_buffer();
    port.reset_input_buffer();
    port.write("\r");
    port.write(fmt::format("A{}\r", count));
}

void set_valve_pressure(DigitalIO& dio, serial::SerialPort& port, int valve, double psi) {
    // Called only for its throw: without it an out-of-range psi would be refused after the valves
    // had already closed.
    set_point_count(psi);
    mv::close_all_manifold_valves(dio);
    set_pressure_value(port, psi);
    mv::open_manifold_valve(dio, valve);
}

std::string make_port_pressure_list_str(const std::string& title, const std::vector<int>& ports,
                                        const std::vector<double>& pressures) {
    std::string s = "\n" + title + "\nPort Number:\t";
    for (int p : ports)
        s += std::to_string(p) + "\t";
    s += "\nPress (PSI):\t";
    for (double p : pressures)
        s += pyformat::repr(p) + "\t";
    return s;
}

double test_house_pressure(DigitalIO& dio, serial::SerialPort& port) {
    mv::close_all_manifold_valves(dio);
    set_pressure_value(port, hw::set_pressure_for_supply_test);
    hw_wait::sleep(1.0);
    const double reading = get_pressure_value(port);
    set_pressure_value(port, 0.0);
    hw_wait::sleep(0.5);
    return reading;
}

void set_250ml_volume(DigitalIO& dio) {
    mv::open_manifold_valve(dio, 5);
}

void set_2r5ml_volume(DigitalIO& dio) {
    mv::close_all_manifold_valves(dio);
}

std::pair<std::vector<double>, std::vector<double>> set_and_measure_pressure(
    serial::SerialPort& port, const std::vector<double>& set_points, int reads) {
    std::pair<std::vector<double>, std::vector<double>> out;
    for (double sp : set_points) {
        set_pressure_value(port, sp);
        for (int i = 0; i < reads; ++i) {
            // The wait precedes each read, so the first reading comes 0.1 s after the set point.
            // Three set points with 10 reads give 30 pairs; zero reads still send the set points.
            hw_wait::sleep(0.1);
            out.second.push_back(get_pressure_value(port));
            out.first.push_back(sp);
        }
    }
    return out;
}

}  // namespace vantorel::util_pressure_control
