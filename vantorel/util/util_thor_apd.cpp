/*
 * Turns a wanted gain or bias into a voltage within the photodiode's limits, sends it to its
 * output channel and remembers what was set. The constructor reads and checks the whole record
 * before init_hardware sends the first voltage, so a refused record leaves the output alone.
 * set_relative_gain goes through the fit and set_bias_voltage goes round it; both end in
 * send_bias. When present_ is false the setters only print a line and the getters give fixed
 * values, so the output pointer is not used and may be null.
 */
#include "vantorel/util/util_thor_apd.h"

#include "vantorel/util/console.h"
#include "vantorel/util/util_math.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace vantorel {

namespace {

// Returns a reference into the record, good only as long as the record lives. A key whose value is
// null counts as there.
const nlohmann::json& field(const nlohmann::json& record, const char* key) {
    if (!record.contains(key))
        throw std::invalid_argument(fmt::format("APD parameter record lacks \"{}\".", key));
    return record.at(key);
}

// Whole numbers pass as well as fractions; a number written as a string is refused.
double number(const nlohmann::json& record, const char* key) {
    const nlohmann::json& v = field(record, key);
    if (!v.is_number())
        throw std::invalid_argument(fmt::format("APD parameter \"{}\" is not a number.", key));
    return v.get<double>();
}

}  // namespace

ThorAPD::ThorAPD(ApdBiasOutput* apd_controller, const nlohmann::json& params_dict,
                 bool set_relative_gain_on_startup, std::optional<double> startup_gain)
    : apd_controller_(apd_controller) {
    present_ = params_dict.is_object() && !params_dict.empty();
    if (present_) {
        if (!apd_controller_) throw std::invalid_argument("APD without a bias output.");
        fl_chan_ = static_cast<int>(number(params_dict, "fl_chan"));
        const nlohmann::json& serial = field(params_dict, "serial");
        // A serial given as a number is kept as its JSON text, so 1234 becomes "1234".
        serial_ = serial.is_string() ? serial.get<std::string>() : serial.dump();
        bias_v_min_ = number(params_dict, "bias_v_min");
        bias_v_max_ = number(params_dict, "bias_v_max");
        da_chan_ = static_cast<int>(number(params_dict, "da_chan"));
        gain_min_ = number(params_dict, "gain_min");
        gain_max_ = number(params_dict, "gain_max");
        const nlohmann::json& fit = field(params_dict, "gain_to_voltage_fit_params");
        if (!fit.is_array() || fit.size() != 3 ||
            !std::all_of(fit.begin(), fit.end(), [](const auto& v) { return v.is_number(); }))
            throw std::invalid_argument(
                "APD parameter \"gain_to_voltage_fit_params\" is not three numbers.");
        for (size_t i = 0; i < 3; ++i)
            fit_params_[i] = fit[i].get<double>();
    }
    init_hardware(set_relative_gain_on_startup, startup_gain);
}

void ThorAPD::init_hardware(bool set_relative_gain_on_startup, std::optional<double> startup_gain) {
    if (!present_) {
        // Called for its console line only; the value is not used.
        set_relative_gain(1.0);
        return;
    }
    if (set_relative_gain_on_startup) {
        const double g = startup_gain.value_or(0.0);
        // Only a missing gain or exactly 0 becomes 10; a negative one goes on and is clamped to 1.
        set_relative_gain(g == 0.0 ? 10.0 : g);
    } else {
        set_bias_voltage(bias_v_min_);
    }
}

void ThorAPD::send_bias(double bias) {
    apd_controller_->apd_set_bias(da_chan_, bias);
}

void ThorAPD::set_relative_gain(double relative_gain_value) {
    if (!present_) {
        console::print("APD not found in hardware config file, cannot set relative gain.");
        return;
    }
    const double g = std::clamp(relative_gain_value, relative_gain_min, relative_gain_max);
    relative_gain_ = g;
    gain_ = 5.0 * g;
    double bias = get_bias_voltage_from_relative_gain(g);
    // Only the bias is held back; the gains keep the values asked for. With a maximum of 40 V and
    // g = 10, a fit of 64.25 V sends 40 V while the gain reads 50.
    if (bias < bias_v_min_ || bias > bias_v_max_) {
        const double fitted = bias;
        bias = std::clamp(bias, bias_v_min_, bias_v_max_);
        console::print(fmt::format(
            "\tAPD{:d} bias from the gain fit ({:0.3f} V) lies outside {:0.3f} to {:0.3f} V; "
            "using {:0.3f} V.",
            fl_chan_, fitted, bias_v_min_, bias_v_max_, bias));
    }
    bias_v_ = bias;
    send_bias(bias);
    console::print(fmt::format("\tAPD{:d} gain: {:0.1f} (Vbias = {:0.3f})", fl_chan_, g, bias));
}

void ThorAPD::set_bias_voltage(double value) {
    if (!present_) {
        console::print("APD not found in hardware config file, cannot set bias voltage.");
        return;
    }
    const double bias = std::clamp(value, bias_v_min_, bias_v_max_);
    bias_v_ = bias;
    relative_gain_ = 1.0;
    send_bias(bias);
    console::print(
        fmt::format("\tAPD{:d} voltage set directly to: {:0.3f} (Relative gain = {:0.1f})",
                    fl_chan_, bias, *relative_gain_));
}

double ThorAPD::get_bias_voltage_from_relative_gain(double g) const {
    if (!present_) return 0.0;
    // With a = 1.5, b = 2 and c = 0.1, g = 4 gives 0.4 + 16 = 16.4 V.
    return util_math::func_powerlaw2(g, fit_params_[0], fit_params_[1], fit_params_[2]);
}

std::optional<double> ThorAPD::get_gain() const {
    return present_ ? gain_ : std::optional<double>(1.0);
}
std::optional<double> ThorAPD::get_relative_gain() const {
    return present_ ? relative_gain_ : std::optional<double>(1.0);
}
std::optional<double> ThorAPD::get_bias_v() const {
    return present_ ? bias_v_ : std::optional<double>(0.0);
}

}  // namespace vantorel
