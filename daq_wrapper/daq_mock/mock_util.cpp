/*
 * Builds one cycle of a sine, repeats it to the wanted length and, in the second function, turns
 * the volts into unsigned board counts.
 */
#include "daq_wrapper/daq_mock/mock_util.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace vantorel::daq_wrapper::daq_mock {

std::vector<double> sine_wave(double frequency, double peak, std::int64_t sample_count,
                              double sample_rate) {
    if (sample_count <= 0) return {};
    const double L = sample_rate / frequency;
    // At 1000 samples per second and 300 Hz, L is 3.33 and the cycle has 3 points, so the repeated
    // wave starts over slightly early.
    const auto period = static_cast<std::int64_t>(std::floor(L));
    // A period of 0 would also make the modulo below divide by zero.
    if (!(period >= 1)) throw std::invalid_argument("sine_wave: less than one point per cycle");
    std::vector<double> cycle(static_cast<std::size_t>(period));
    for (std::int64_t k = 0; k < period; ++k)
        cycle[static_cast<std::size_t>(k)] =
            peak * std::sin(2 * std::numbers::pi * static_cast<double>(k) / L);
    std::vector<double> out(static_cast<std::size_t>(sample_count));
    for (std::int64_t i = 0; i < sample_count; ++i)
        out[static_cast<std::size_t>(i)] = cycle[static_cast<std::size_t>(i % period)];
    return out;
}

std::vector<std::uint16_t> sine_wave_uint(double frequency, double peak, std::int64_t sample_count,
                                          double sample_rate, int bit_size,
                                          double full_scale_range) {
    const std::vector<double> v = sine_wave(frequency, peak, sample_count, sample_rate);
    const double scale = std::ldexp(1.0, bit_size);
    const auto mid = static_cast<std::int64_t>(scale / 2);
    std::vector<std::uint16_t> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        // nearbyint rounds halves to even in the default rounding mode.
        const auto c = static_cast<std::int64_t>(std::nearbyint(v[i] / full_scale_range * scale));
        // Adding mid moves the signed count into the unsigned range: with the defaults, 2.5 V
        // becomes 16384 + 32768 = 49152 and -5 V becomes 0.
        out[i] = static_cast<std::uint16_t>(c + mid);
    }
    return out;
}

}  // namespace vantorel::daq_wrapper::daq_mock
