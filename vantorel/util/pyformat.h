// Python's number formatting on top of fmt: printf-style "%" formatting,
// repr/str of a float, and format specs for floats. Labels, file names and
// exported texts are built with these so that they read exactly as the
// reference output does.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vantorel::pyformat {

// One argument of percent(): a bool, an integer, a float or a text (a text is
// referred to, not copied; it must outlive the call).
class Arg {
  public:
    enum class Kind { Bool, Int, UInt, Float, Str };

    Arg(bool v) : kind_(Kind::Bool), i_(v ? 1 : 0) {}
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) Arg(T v) {
        if constexpr (std::is_signed_v<T>) {
            kind_ = Kind::Int;
            i_ = static_cast<std::int64_t>(v);
        } else {
            kind_ = Kind::UInt;
            u_ = static_cast<std::uint64_t>(v);
        }
    }
    template <std::floating_point T>
    Arg(T v) : kind_(Kind::Float), d_(static_cast<double>(v)) {}
    Arg(std::string_view v) : kind_(Kind::Str), s_(v) {}
    Arg(const char* v) : kind_(Kind::Str), s_(v) {}
    Arg(const std::string& v) : kind_(Kind::Str), s_(v) {}

    Kind kind() const { return kind_; }
    std::int64_t as_int() const { return i_; }
    std::uint64_t as_uint() const { return u_; }
    double as_float() const { return d_; }
    std::string_view as_str() const { return s_; }

  private:
    Kind kind_ = Kind::Int;
    std::int64_t i_ = 0;
    std::uint64_t u_ = 0;
    double d_ = 0.0;
    std::string_view s_;
};

// Python's `fmt % (args...)`: conversions d i f F e E g G s x X and %%, flags
// - + space 0 #, width and precision (length modifiers h l L are ignored).
// Throws std::invalid_argument where Python raises (too few or too many
// arguments, a text for a number, a float for %x, an unknown conversion).
std::string percent_args(std::string_view fmt, std::span<const Arg> args);

template <class... Args>
std::string percent(std::string_view fmt, const Args&... args) {
    const std::array<Arg, sizeof...(Args)> a{Arg(args)...};
    return percent_args(fmt, a);
}

// repr(x) and str(x) of a Python float: the shortest digits that read back as
// x, in exponent form when the exponent is below -4 or at least 16, with ".0"
// on whole values; "inf", "-inf", "nan", "-0.0".
std::string repr(double x);

// format(x, spec) / f"{x:spec}" for a float: [[fill]align][sign][#][0][width]
// [.precision][type] with types e E f F g G % or none. Throws
// std::invalid_argument for a malformed spec or one this module does not
// implement (grouping, "n", "z").
std::string format(std::string_view spec, double x);

// Python float() of a text: blanks around, a sign, digits with single
// underscores between them, a decimal point, an exponent, or the words inf,
// infinity and nan in any letter case. std::invalid_argument otherwise, with
// Python's message ("could not convert string to float: 'x'").
double parse_python_float(std::string_view text);

}  // namespace vantorel::pyformat
