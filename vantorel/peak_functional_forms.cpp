/*
 * Evaluates pulse shapes over time points and redraws a fit stored in a peak record. The array
 * forms of the Lorentzians and Gaussians call a single-point function for each sample, so a change
 * to a formula belongs there. The filtered exponential has no single-point form, because its
 * samples are computed first and then low-passed as a whole. Re-evaluating a stored fit settles
 * the channel, the form and the parameter count in that order, and gives nothing as soon as one of
 * them does not fit.
 */
#include "vantorel/peak_functional_forms.h"

#include "vantorel/util/iir_filter.h"

#include <cmath>
#include <stdexcept>

namespace vantorel::peak_functional_forms {

namespace {

// The loops index out by the length of x, so a shorter out would be written past its end.
void check_sizes(std::span<const double> x, std::span<double> out) {
    if (x.size() != out.size()) throw std::invalid_argument("x and out differ in length");
}

// Number of parameters each form takes.
std::size_t param_count(FitForm f) {
    // Five are base, height, center, rwidth, lwidth; the Lorentzian forms add a slope.
    return f == FitForm::filtered_exp ? 5 : 6;
}

}  // namespace

// The match is exact and case-sensitive; an empty name gives nothing.
std::optional<FitForm> fit_form_from_name(std::string_view name) {
    if (name == "ac_lorentz") return FitForm::ac_lorentz;
    if (name == "filtered_exp") return FitForm::filtered_exp;
    if (name == "ac_lorentz2") return FitForm::ac_lorentz2;
    return std::nullopt;
}

// The indices rely on the order of ALLOWED_FIT_FORM_STRINGS, so reordering that array means
// changing them too.
std::string_view fit_form_name(FitForm form) {
    switch (form) {
        case FitForm::ac_lorentz:
            return ALLOWED_FIT_FORM_STRINGS[0];
        case FitForm::filtered_exp:
            return ALLOWED_FIT_FORM_STRINGS[1];
        case FitForm::ac_lorentz2:
            return ALLOWED_FIT_FORM_STRINGS[2];
    }
    // Reached only by a value outside the enumerators.
    return {};
}

// ---- "ac_lorentz2" ----------------------------------------------------------

double lorenzfunc2(double x, double base, double slope, double center, double amplitude,
                   double lwidth, double rwidth) {
    // Positive before the centre, which the power 1.5 needs: a negative base would give NaN. With
    // lwidth 8 and x 4 before the centre, 4^1.5 / 8 is 1 and the peak term is half the amplitude.
    const double d = center - x;
    if (x < center) return base + slope * d + amplitude / (1.0 + std::pow(d, 1.5) / lwidth);
    // x equal to the centre lands here, with e = 0 and the full amplitude. The slope term still
    // uses d, now negative, so the baseline is one straight line through both sides.
    const double e = x - center;
    return base + slope * d + amplitude / (1.0 + (e * e) / rwidth);
}

void lorenzfunc2(std::span<const double> x, double base, double slope, double center,
                 double amplitude, double lwidth, double rwidth, std::span<double> out) {
    check_sizes(x, out);
    for (std::size_t i = 0; i < x.size(); ++i) {
        out[i] = lorenzfunc2(x[i], base, slope, center, amplitude, lwidth, rwidth);
    }
}

std::vector<double> lorenzfunc2(std::span<const double> x, double base, double slope, double center,
                                double amplitude, double lwidth, double rwidth) {
    std::vector<double> out(x.size());
    lorenzfunc2(x, base, slope, center, amplitude, lwidth, rwidth, out);
    return out;
}

// ---- "ac_lorentz" -----------------------------------------------------------

double lorenzfunc(double x, double base, double slope, double center, double amplitude,
                  double lwidth, double rwidth) {
    const double d = x - center;
    // Falls from near 1 far before the centre, through 1/2 at it, to near 0 far after. The width
    // term therefore glides from rwidth + lwidth to rwidth without a break at the centre.
    const double w = (M_PI / 2 - std::atan(d)) / M_PI;
    // The absolute value keeps the fractional power real before the centre. At the centre the
    // power is 0 and 1 / (1 / amplitude) leaves the amplitude.
    return base + slope * d +
           1.0 / (std::pow(std::fabs(d), 1.8) / (rwidth + lwidth * w) + 1.0 / amplitude);
}

void lorenzfunc(std::span<const double> x, double base, double slope, double center,
                double amplitude, double lwidth, double rwidth, std::span<double> out) {
    check_sizes(x, out);
    for (std::size_t i = 0; i < x.size(); ++i) {
        out[i] = lorenzfunc(x[i], base, slope, center, amplitude, lwidth, rwidth);
    }
}

std::vector<double> lorenzfunc(std::span<const double> x, double base, double slope, double center,
                               double amplitude, double lwidth, double rwidth) {
    std::vector<double> out(x.size());
    lorenzfunc(x, base, slope, center, amplitude, lwidth, rwidth, out);
    return out;
}

// ---- low-pass and "filtered_exp" ----------------------------------------------

NonGaussianFunction::NonGaussianFunction(double samprate) : samprate_(samprate) {
    // The cut-off is given as a fraction of half the sample rate: at 200000 Hz it is 40000 /
    // 100000 = 0.4. The rate must be above 80000 Hz to keep it below 1.
    auto c = iir_filter::butter(iir_filter::kLowpassOrder, kFilteredExpCutoffHz / (samprate / 2));
    b_ = std::move(c.b);
    a_ = std::move(c.a);
}

// Note the argument order: rwidth comes before lwidth, the reverse of the Lorentzian forms.
void NonGaussianFunction::operator()(std::span<const double> x, double base, double height,
                                     double center, double rwidth, double lwidth,
                                     std::span<double> out) const {
    check_sizes(x, out);
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Both branches give base + height at the centre, so the unfiltered shape is continuous
        // there.
        out[i] = x[i] > center ? base + height * std::exp((center - x[i]) / rwidth)
                               : base + height * std::exp((x[i] - center) / lwidth);
    }
    std::vector<double> work;
    // Filters in place, forward and then backward, so the pulse is not delayed. The scratch vector
    // is local, which leaves the function object unchanged by a call.
    iir_filter::filtfilt(b_, a_, out, out, work);
}

std::vector<double> NonGaussianFunction::operator()(std::span<const double> x, double base,
                                                    double height, double center, double rwidth,
                                                    double lwidth) const {
    std::vector<double> out(x.size());
    (*this)(x, base, height, center, rwidth, lwidth, out);
    return out;
}

NonGaussianFunction make_non_gaussian_function(double samprate) {
    return NonGaussianFunction(samprate);
}

// Designs the filter anew on each call; for repeated evaluations at one rate, keep a
// NonGaussianFunction instead.
std::vector<double> non_gaussian(std::span<const double> x, double samprate, double base,
                                 double height, double center, double rwidth, double lwidth) {
    return NonGaussianFunction(samprate)(x, base, height, center, rwidth, lwidth);
}

// ---- Gaussians ----------------------------------------------------------------

double gaussian(double x, double base, double height, double mean, double sigma) {
    // sigma is the distance at which the peak falls to 1/e, which is sqrt(2) times the standard
    // deviation.
    const double u = (x - mean) / sigma;
    return base + height * std::exp(-(u * u));
}

std::vector<double> gaussian(std::span<const double> x, double base, double height, double mean,
                             double sigma) {
    std::vector<double> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        out[i] = gaussian(x[i], base, height, mean, sigma);
    return out;
}

double gaussian_zerobaseline(double x, double height, double mean, double sigma) {
    const double u = (x - mean) / sigma;
    return height * std::exp(-(u * u));
}

void gaussian_zerobaseline(std::span<const double> x, double height, double mean, double sigma,
                           std::span<double> out) {
    check_sizes(x, out);
    for (std::size_t i = 0; i < x.size(); ++i) {
        out[i] = gaussian_zerobaseline(x[i], height, mean, sigma);
    }
}

std::vector<double> gaussian_zerobaseline(std::span<const double> x, double height, double mean,
                                          double sigma) {
    std::vector<double> out(x.size());
    gaussian_zerobaseline(x, height, mean, sigma, out);
    return out;
}

// ---- re-evaluation of a stored fit ------------------------------------------

std::optional<std::vector<double>> get_y_from_fit_pars(std::string_view channel,
                                                       std::span<const double> x, double samprate,
                                                       const VantorelPeak& peak,
                                                       const FitOverrides& alt) {
    // Index into peak.ch; an unknown channel name returns before the record is read.
    std::size_t ci = 0;
    if (channel == "vuzu") {
        ci = 0;
    } else if (channel == "fl1") {
        ci = 1;
    } else if (channel == "fl2") {
        ci = 2;
    } else if (channel == "fl3") {
        ci = 3;
    } else {
        return std::nullopt;
    }
    const PeakChannel& c = peak.ch[ci];
    if (!c.has_params()) return std::nullopt;

    std::optional<FitForm> form = fit_form_from_name(c.fit_form_text());
    if (!form) {
        // The count decides only when the name is unknown. Six parameters then mean "ac_lorentz",
        // although "ac_lorentz2" takes six as well.
        if (c.n_params == 6) {
            form = FitForm::ac_lorentz;
        } else if (c.n_params == 5) {
            form = FitForm::filtered_exp;
        } else {
            return std::nullopt;
        }
    }
    // A named form with a parameter vector of another length cannot be drawn.
    if (c.n_params != param_count(*form)) return std::nullopt;

    // A copy, so that replacements never reach the stored record.
    std::array<double, kFitParamCapacity> p = c.params;
    auto put = [&p](std::size_t i, const std::optional<double>& v) {
        if (v) p[i] = *v;
    };
    std::vector<double> y(x.size());
    if (*form == FitForm::filtered_exp) {
        // Positions follow the stored order of this form: height is second and rwidth precedes
        // lwidth. alt.slope has no slot here.
        put(0, alt.base);
        put(1, alt.height);
        put(2, alt.center);
        put(3, alt.rwidth);
        put(4, alt.lwidth);
        const NonGaussianFunction f(samprate);
        f(x, p[0], p[1], p[2], p[3], p[4], y);
        return y;
    }
    // In the Lorentzian order slope is second, height fills the amplitude slot at 3, and lwidth
    // precedes rwidth.
    put(0, alt.base);
    put(1, alt.slope);
    put(2, alt.center);
    put(3, alt.height);
    put(4, alt.lwidth);
    put(5, alt.rwidth);
    if (*form == FitForm::ac_lorentz2) {
        lorenzfunc2(x, p[0], p[1], p[2], p[3], p[4], p[5], y);
    } else {
        lorenzfunc(x, p[0], p[1], p[2], p[3], p[4], p[5], y);
    }
    return y;
}

}  // namespace vantorel::peak_functional_forms
