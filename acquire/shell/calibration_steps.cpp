/*
 * Supplies the numbers for calibration sweeps and picks the result from the steps measured. The
 * generators build voltages and exposures to try; the pickers look at the last two steps only, so
 * the caller stops the sweep once a mean passes the target.
 */
#include "acquire/shell/calibration_steps.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace acquire::shell::calibration {

std::string time_stamp(const std::tm& t) {
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string s = fmt::format("{} {} {:>2d} {:02d}:{:02d}:{:02d} {}", days[t.tm_wday % 7],
                                months[t.tm_mon % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                                t.tm_year + 1900);
    std::replace(s.begin(), s.end(), ' ', '_');
    std::replace(s.begin(), s.end(), ':', '_');
    return s;
}

std::vector<double> top_illumination_voltages() {
    std::vector<double> v(101);
    for (int i = 0; i <= 100; ++i)
        v[i] = i * (5.0 / 100.0);
    return v;
}

// A shortest value below 1 counts as 1, since the logarithm needs a positive number. From 1000
// with n = 4 the exponents are 3, 4, 5, 6, ending at 1000000.
std::vector<int> exposure_steps(int shortest, int n) {
    std::vector<int> out;
    const double lo = std::log10(std::max(shortest, 1));
    const double hi = 6.0;
    for (int i = 0; i < n; ++i) {
        const double e = n == 1 ? lo : lo + (hi - lo) * i / (n - 1);
        // A whole number that the power misses by rounding stays whole.
        out.push_back(static_cast<int>(std::pow(10.0, e) * (1.0 + 1e-12)));
    }
    return out;
}

// Needs at least one step. On a tie the last step wins.
Step pick_top_illumination(const std::vector<Step>& steps) {
    Step best = steps.back();
    if (steps.size() >= 2) {
        const Step& prev = steps[steps.size() - 2];
        if (std::abs(prev.second - kTargetMeanImageValue) <
            std::abs(best.second - kTargetMeanImageValue))
            best = prev;
    }
    return best;
}

int interpolate_exposure(const std::vector<Step>& steps) {
    const Step& cur = steps.back();
    if (steps.size() < 2) return static_cast<int>(cur.first);
    const Step& prev = steps[steps.size() - 2];
    // Steps (100, 600) and (200, 1000) give 100 + 200 / 400 * 100 = 150. The two means must
    // differ, as their difference is the divisor.
    const double e = prev.first + (kTargetMeanImageValue - prev.second) /
                                      (cur.second - prev.second) * (cur.first - prev.first);
    return static_cast<int>(e);
}

}  // namespace acquire::shell::calibration
