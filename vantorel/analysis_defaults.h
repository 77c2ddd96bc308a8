// The analysis defaults, each named once: the thresholds, the conditioning
// filters' cut-offs and notch, the blockage search, the fit-width limits and
// the automatic fit widths. Conditioning, the event search, the statistics
// parameters and the record's stored fields all read them from here.
#pragma once

namespace vantorel::analysis_defaults {

// Thresholds of the event search.
inline constexpr double DEFAULT_MIN_SIGMA = 3.0;       // multiples of the noise sigma
inline constexpr double DEFAULT_ABS_THRESH = 7.5e-05;  // conditioned-signal units

// Conditioning filters (Hz).
inline constexpr double DEFAULT_HP_CUT = 100;
inline constexpr double DEFAULT_LP_CUT = 49999;
inline constexpr double DEFAULT_HP_CUT_FLUOR = 100;
inline constexpr double DEFAULT_LP_CUT_FLUOR = 49999;
inline constexpr double DEFAULT_NOTCH_F_VUZU = 32300;
inline constexpr double DEFAULT_NOTCH_W_VUZU = 500;

// Blockage search.
inline constexpr double DEFAULT_BLOCKPOS_LP_CUT = 500;
inline constexpr double DEFAULT_BLOCKPOS_GRAD_CUT = 1e-06;

// Widths a fitted pulse may have (us).
inline constexpr double DEFAULT_MIN_FITWIDTH = 5;
inline constexpr double DEFAULT_MAX_FITWIDTH = 500;      // electrical
inline constexpr double DEFAULT_MAX_FITWIDTH_FL = 2500;  // fluorescence

// Automatic fit widths: a multiple of the channel's mean transit time, or the
// fallback width (us) when the record has no transit-time estimate.
inline constexpr int DEFAULT_N_AUTO_TT = 4;         // VUZU
inline constexpr int DEFAULT_N_AUTO_TT_FLUOR = 10;  // each fluorescence channel
inline constexpr double DEFAULT_FIT_WIDTH = 400.0;
inline constexpr double DEFAULT_FIT_WIDTH_FLUOR = 1200.0;

}  // namespace vantorel::analysis_defaults
