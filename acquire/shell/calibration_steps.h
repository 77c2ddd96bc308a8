// The arithmetic of the image calibrations and the APD scan's file stamp,
// apart from the hardware so that it can be checked on its own.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace acquire::shell::calibration {

inline constexpr double kTargetMeanImageValue = 800.0;
inline constexpr double kExposureCalibrationVolts = 8.0;

// The local time in the classic form ("Tue Dec  5 06:55:15 2026", the day
// padded with a blank) with every blank and colon an underscore.
std::string time_stamp(const std::tm& local);

// 0 to 5 V in 101 steps.
std::vector<double> top_illumination_voltages();
// `n` exposures from `shortest` to 1,000,000 us, logarithmically spaced, cut
// to whole microseconds.
std::vector<int> exposure_steps(int shortest, int n = 100);

// (value, mean) steps of a sweep in the order taken.
using Step = std::pair<double, double>;
// The top-illumination pick once step `last` was the first above the
// target: the previous step when its mean is closer to the target.
Step pick_top_illumination(const std::vector<Step>& steps);
// The exposure interpolated to the target between the last two steps (the
// last one above it), cut to whole microseconds; a first step already above
// the target is taken as it is.
int interpolate_exposure(const std::vector<Step>& steps);

}  // namespace acquire::shell::calibration
