// One avalanche photodiode (APD) of a fluorescence channel: its bias and gain
// model. The bias is set through the instrument-control package's analog
// output (ApdBiasOutput); the parameters come from the photodiode's record
// in the hardware configuration (APD1_PARAMS_DICT to APD3_PARAMS_DICT).
//
// Gain law: a relative gain g in [1, 10] is the gain 5 g, reached with the
// bias c g + b g^a for the record's gain_to_voltage_fit_params (a, b, c).
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>

namespace vantorel {

// What the photodiode needs of the instrument-control package: the bias
// voltage written to an analog-output channel.
class ApdBiasOutput {
  public:
    virtual ~ApdBiasOutput() = default;
    virtual void apd_set_bias(int chan, double val) = 0;
};

class ThorAPD {
  public:
    static constexpr double relative_gain_min = 1.0;
    static constexpr double relative_gain_max = 10.0;

    // A null or empty record makes an absent photodiode, which sends nothing.
    // A record lacking one of its fields throws std::invalid_argument, as does
    // a present photodiode without an output. Then init_hardware.
    ThorAPD(ApdBiasOutput* apd_controller, const nlohmann::json& params_dict,
            bool set_relative_gain_on_startup = false, std::optional<double> startup_gain = 10.0);

    // Present and asked to: the start gain (10 when it is 0 or none);
    // present otherwise: the minimum bias; absent: only the absent line.
    void init_hardware(bool set_relative_gain_on_startup, std::optional<double> startup_gain);

    // Clamped to [1, 10]; gain 5 g; the bias from the fit, itself held within
    // [bias_v_min, bias_v_max] (with a console line when the fit leaves it).
    void set_relative_gain(double relative_gain_value);
    // Clamped to [bias_v_min, bias_v_max]; the relative gain becomes 1.0, the
    // gain keeps its last value.
    void set_bias_voltage(double value);
    // c g + b g^a; 0.0 when absent. Not clamped.
    double get_bias_voltage_from_relative_gain(double g) const;

    // The last values set (none before the first); 1.0, 1.0 and 0.0 when absent.
    std::optional<double> get_gain() const;
    std::optional<double> get_relative_gain() const;
    std::optional<double> get_bias_v() const;

    bool present() const { return present_; }
    int fl_chan() const { return fl_chan_; }
    const std::string& serial() const { return serial_; }
    double bias_v_min() const { return bias_v_min_; }
    double bias_v_max() const { return bias_v_max_; }
    int da_chan() const { return da_chan_; }
    double gain_min() const { return gain_min_; }
    double gain_max() const { return gain_max_; }
    const std::array<double, 3>& gain_to_voltage_fit_params() const { return fit_params_; }

  private:
    void send_bias(double bias);

    ApdBiasOutput* apd_controller_ = nullptr;
    bool present_ = false;
    int fl_chan_ = 0;
    std::string serial_;
    double bias_v_min_ = 0.0;
    double bias_v_max_ = 0.0;
    int da_chan_ = 0;
    double gain_min_ = 0.0;
    double gain_max_ = 0.0;
    std::array<double, 3> fit_params_{0, 0, 0};
    std::optional<double> bias_v_;
    std::optional<double> gain_;
    std::optional<double> relative_gain_;
};

}  // namespace vantorel
