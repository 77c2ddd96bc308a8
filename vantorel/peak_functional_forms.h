// Pulse shapes fitted to events, the re-evaluation of a stored fit, and the
// Gaussian shapes of the range fits.
//
// Every form comes as a single-point function (for the fits) and as a whole-
// array function writing into a caller's buffer (for drawing); the array forms
// allocate nothing per sample. Fit-form names are texts in files; they are
// mapped once to `FitForm` for the hot paths.
#pragma once

#include "vantorel/util/iir_filter.h"
#include "vantorel/vt_peak.h"

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vantorel::peak_functional_forms {

inline constexpr std::array<std::string_view, 3> ALLOWED_FIT_FORM_STRINGS = {
    "ac_lorentz", "filtered_exp", "ac_lorentz2"};

enum class FitForm { ac_lorentz, filtered_exp, ac_lorentz2 };

// The form of a name of ALLOWED_FIT_FORM_STRINGS, or nothing.
std::optional<FitForm> fit_form_from_name(std::string_view name);
std::string_view fit_form_name(FitForm form);

// Low-pass cut-off applied to "filtered_exp", in Hz.
inline constexpr double kFilteredExpCutoffHz = 40000.0;

// "ac_lorentz2": b + m(c - x) + A / (1 + (c - x)^1.5 / L) before the centre,
// b + m(c - x) + A / (1 + (x - c)^2 / R) from the centre on.
double lorenzfunc2(double x, double base, double slope, double center, double amplitude,
                   double lwidth, double rwidth);
void lorenzfunc2(std::span<const double> x, double base, double slope, double center,
                 double amplitude, double lwidth, double rwidth, std::span<double> out);
std::vector<double> lorenzfunc2(std::span<const double> x, double base, double slope, double center,
                                double amplitude, double lwidth, double rwidth);

// "ac_lorentz": b + m(x - c) + 1 / (|x - c|^1.8 / (R + L w) + 1 / A) with
// w = (pi/2 - atan(x - c)) / pi.
double lorenzfunc(double x, double base, double slope, double center, double amplitude,
                  double lwidth, double rwidth);
void lorenzfunc(std::span<const double> x, double base, double slope, double center,
                double amplitude, double lwidth, double rwidth, std::span<double> out);
std::vector<double> lorenzfunc(std::span<const double> x, double base, double slope, double center,
                               double amplitude, double lwidth, double rwidth);

// The suite's one low-pass (vantorel/util/iir_filter.h).
using iir_filter::lowpass;

// "filtered_exp": a two-sided exponential, base + height exp((center - x) / rwidth)
// after the centre and base + height exp((x - center) / lwidth) up to it, then
// low-passed at 40 kHz with the points of x taken as consecutive samples at
// the sample rate. The filter is designed once per function object.
class NonGaussianFunction {
  public:
    explicit NonGaussianFunction(double samprate);
    void operator()(std::span<const double> x, double base, double height, double center,
                    double rwidth, double lwidth, std::span<double> out) const;
    std::vector<double> operator()(std::span<const double> x, double base, double height,
                                   double center, double rwidth, double lwidth) const;
    double samprate() const { return samprate_; }

  private:
    double samprate_;
    std::vector<double> b_;
    std::vector<double> a_;
};

NonGaussianFunction make_non_gaussian_function(double samprate);
std::vector<double> non_gaussian(std::span<const double> x, double samprate, double base,
                                 double height, double center, double rwidth, double lwidth);

// base + height exp(-((x - mean) / sigma)^2); no factor 1/2 in the exponent.
double gaussian(double x, double base, double height, double mean, double sigma);
std::vector<double> gaussian(std::span<const double> x, double base, double height, double mean,
                             double sigma);
double gaussian_zerobaseline(double x, double height, double mean, double sigma);
void gaussian_zerobaseline(std::span<const double> x, double height, double mean, double sigma,
                           std::span<double> out);
std::vector<double> gaussian_zerobaseline(std::span<const double> x, double height, double mean,
                                          double sigma);

// Replacements for the stored parameters of one evaluation. "height" is the
// amplitude of the Lorentzian forms; a slope has no effect on "filtered_exp".
struct FitOverrides {
    std::optional<double> base = std::nullopt;
    std::optional<double> slope = std::nullopt;
    std::optional<double> center = std::nullopt;
    std::optional<double> height = std::nullopt;
    std::optional<double> lwidth = std::nullopt;
    std::optional<double> rwidth = std::nullopt;
};

// The stored fit of one channel ("vuzu", "fl1", "fl2", "fl3") evaluated at x
// (us). Nothing for another channel name, a channel without parameters, or a
// parameter count that fits neither its form nor (without a known form name)
// the 6-parameter "ac_lorentz" and 5-parameter "filtered_exp". The record is
// not changed. "filtered_exp" needs more than 12 points (see lowpass).
std::optional<std::vector<double>> get_y_from_fit_pars(std::string_view channel,
                                                       std::span<const double> x, double samprate,
                                                       const VantorelPeak& peak,
                                                       const FitOverrides& alt = {});

}  // namespace vantorel::peak_functional_forms
