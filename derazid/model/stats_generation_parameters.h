// The thresholds, noise estimate, fit widths and flags with which statistics
// are generated from a raw record. The analysis window holds one set for the
// VUZU channel and one for all fluorescence channels.
#pragma once

#include "vantorel/util/pyformat.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace derazid {

// What the fit-width rule reads of a record: its datatype and its transit-time
// estimates (count, mean, ...), each missing when the record lacks the key.
struct FitWidthInputs {
    std::string datatype;
    std::optional<std::vector<double>> autott, autott_fluor, autott_fl2, autott_fl3;
};

class StatsGenerationParameters {
  public:
    // The fields with a leading underscore are read and written directly by the
    // Raw Data page's controller and by statistics generation.
    double _minSigma = 3.0;             // threshold in multiples of the noise sigma
    double _absThreshold = 7.5e-05;     // absolute threshold, conditioned-signal units
    double _absNegThreshold = 7.5e-05;  // size of the negative-peak threshold (positive)
    std::pair<double, double> _currentNoiseMeasurement{0.0, 0.0};  // (mean, sigma)
    std::pair<double, double> _currentAutoTT{0.0, 0.0};
    double _fit_width = 0.0;        // VUZU fit width, us
    double _fit_width_fluor = 0.0;  // FL1
    double _fit_width_fl2 = 0.0;
    double _fit_width_fl3 = 0.0;
    bool _use_default_fit_width = true;  // widths follow the record's transit times
    bool _applyDefaultPeakFilters = true;

    StatsGenerationParameters() = default;

    double minSigma() const { return _minSigma; }
    void set_minSigma(double value) { _minSigma = value; }
    // Text is read as Python's float() reads it (blanks around it, "1e-4",
    // "inf", "nan", digit-separating underscores); anything else throws
    // std::invalid_argument and leaves the value unchanged.
    void set_minSigma(std::string_view text);

    double absThreshold() const { return _absThreshold; }
    // Sets the absolute threshold and the negative threshold to the same value.
    void set_absThreshold(double value);
    void set_absThreshold(std::string_view text);

    double absNegThreshold() const { return _absNegThreshold; }
    void set_absNegThreshold(double value) { _absNegThreshold = value; }

    std::pair<double, double> currentNoiseMeasurement() const { return _currentNoiseMeasurement; }
    void set_currentNoiseMeasurement(std::pair<double, double> value) {
        _currentNoiseMeasurement = value;
    }

    std::pair<double, double> currentAutoTT() const { return _currentAutoTT; }
    void set_currentAutoTT(std::pair<double, double> value) { _currentAutoTT = value; }

    bool applyDefaultPeakFilters() const { return _applyDefaultPeakFilters; }
    void set_applyDefaultPeakFilters(bool value) { _applyDefaultPeakFilters = value; }

    // Fit widths (VUZU, FL1, FL2, FL3) for a raw record, stored in the fields and
    // returned. With default widths on, each is its multiple of the channel's
    // mean transit time (the estimate's second element) when that is above 0,
    // else 400 us (VUZU) or 1200 us (fluorescence); with them off, the
    // fluorescence widths take the current VUZU width. Not a raw record: no
    // result, nothing changes.
    std::optional<std::array<double, 4>> get_fit_width_from_data(const FitWidthInputs& in);
};

// Python float() of a text (vantorel/util/pyformat.h).
using vantorel::pyformat::parse_python_float;

}  // namespace derazid
