// Reals read from files as integers, without the undefined behaviour of a
// cast of a value the integer type cannot hold (not a number, infinite,
// 1e300): such values give nothing, and the caller reports them.
#pragma once

#include <cmath>
#include <concepts>
#include <limits>
#include <optional>

namespace vantorel::num_cast {

// `d` cut toward zero, when the result fits in T.
template <std::integral T>
std::optional<T> truncated(double d) {
    if (!std::isfinite(d)) return std::nullopt;
    const double t = std::trunc(d);
    // The bounds as doubles: the lower one is exact (a power of two), the
    // upper one rounds up to the next power of two, which is out of range.
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    if (t < lo || t >= hi + (std::numeric_limits<T>::digits < 53 ? 1.0 : 0.0)) return std::nullopt;
    return static_cast<T>(t);
}

// `d` when it is a whole number that fits in T.
template <std::integral T>
std::optional<T> whole(double d) {
    if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
    return truncated<T>(d);
}

}  // namespace vantorel::num_cast
