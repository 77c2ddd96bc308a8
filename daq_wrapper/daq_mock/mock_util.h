// Sine waves of the simulated port signal.
#pragma once

#include <cstdint>
#include <vector>

namespace vantorel::daq_wrapper::daq_mock {

// `sample_count` points of a sine of `peak` volts: one cycle of the whole part
// of L = sample_rate / frequency points (point k = peak * sin(2 pi k / L)),
// repeated from its start.
std::vector<double> sine_wave(double frequency, double peak, std::int64_t sample_count,
                              double sample_rate);

// sine_wave as board counts: each value v becomes v / full_scale_range *
// 2^bit_size rounded to the nearest whole number (halves to the even one),
// plus 2^bit_size / 2, as an unsigned 16-bit value (0 V gives 32768).
std::vector<std::uint16_t> sine_wave_uint(double frequency, double peak, std::int64_t sample_count,
                                          double sample_rate, int bit_size = 16,
                                          double full_scale_range = 10.0);

}  // namespace vantorel::daq_wrapper::daq_mock
