/*
 * Writes numbers and text as Python does, through `repr`, %-formatting and format specs for
 * floats, and reads floats from text by Python's rules. The formatters split off the sign first:
 * `float_body` or `integer_digits` yields unsigned digits, and the caller adds sign, prefix and
 * padding, so that zeros can go between sign and digits. Format strings and numbers are scanned
 * left to right with one index that each step moves on, so the order of the steps is the grammar.
 * Refused input ends in `std::invalid_argument`.
 */
#include "vantorel/util/pyformat.h"

#include <fmt/format.h>

#include <locale.h>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace vantorel::pyformat {

namespace {

// `[[noreturn]]` lets callers end a branch with `fail` without returning a dummy value.
[[noreturn]] void fail(const std::string& message) {
    throw std::invalid_argument(message);
}

// Shortest round-trip digits of a finite |x| > 0 with the decimal exponent of
// the first digit.
void shortest_digits(double ax, std::string& digits, int& exp10) {
    char buf[64];
    // Without a precision argument, `to_chars` gives the fewest digits that read back to the same
    // double. 1.5e16 is written as 1.5e+16, which yields the digits "15" and the exponent 16.
    const auto res = std::to_chars(buf, buf + sizeof buf, ax, std::chars_format::scientific);
    const std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    const auto e = s.find('e');
    digits.clear();
    for (const char c : s.substr(0, e)) {
        if (c != '.') digits.push_back(c);
    }
    exp10 = std::stoi(std::string(s.substr(e + 1)));
}

std::string exponent_suffix(int exp10, char e) {
    // At least two exponent digits, as Python prints them: -5 gives e-05, 16 gives e+16 and 300
    // gives e+300.
    return fmt::format("{}{}{:02d}", e, exp10 < 0 ? '-' : '+', exp10 < 0 ? -exp10 : exp10);
}

// repr of a non-negative finite value, without sign.
std::string repr_abs(double ax) {
    if (ax == 0.0) return "0.0";
    std::string d;
    int x;
    shortest_digits(ax, d, x);
    // `x` is the exponent of the first digit, so plain notation covers 0.0001 up to just below
    // 1e16.
    if (x < -4 || x >= 16) {
        std::string out(1, d[0]);
        if (d.size() > 1) out += "." + d.substr(1);
        return out + exponent_suffix(x, 'e');
    }
    // For 0.00025 the digits are "25" and x is -4, so three zeros go after the point.
    if (x < 0) return "0." + std::string(static_cast<std::size_t>(-x - 1), '0') + d;
    const auto int_len = static_cast<std::size_t>(x + 1);
    // The digits end before the point does, so zeros fill the gap: 1200.0 has digits "12" and x =
    // 3, giving "12" + "00" + ".0".
    if (d.size() <= int_len) return d + std::string(int_len - d.size(), '0') + ".0";
    return d.substr(0, int_len) + "." + d.substr(int_len);
}

// The exponent written by fmt's "e" presentation.
int exponent_of(const std::string& e_form) {
    const auto e = e_form.find('e');
    return std::stoi(e_form.substr(e + 1));
}

void strip_trailing_zeros(std::string& s) {
    const auto dot = s.find('.');
    if (dot == std::string::npos) return;
    const auto e = s.find_first_of("eE");
    const std::size_t end = e == std::string::npos ? s.size() : e;
    std::size_t last = end;
    while (last > dot + 1 && s[last - 1] == '0')
        --last;
    if (last == dot + 1) last = dot;
    s.erase(last, end - last);
}

// For the '#' flag, which keeps a point even with no digits after it: 3 becomes "3." and 3e+00
// becomes "3.e+00".
void ensure_point(std::string& s) {
    if (s.find('.') != std::string::npos) return;
    const auto e = s.find_first_of("eE");
    s.insert(e == std::string::npos ? s.size() : e, ".");
}

// The digits of |x| (non-negative or NaN) for one presentation type, without
// sign or padding. 'r' is repr; 'n' is the form of a format spec without a
// type but with a precision (like 'g', with at least one digit after the point).
std::string float_body(double ax, char type, int prec, bool alt) {
    const bool upper = type == 'E' || type == 'F' || type == 'G';
    // Handled before any digit work, as NaN and infinity have no digits or exponent to lay out.
    // Precision and '#' have no effect on them.
    if (std::isnan(ax) || std::isinf(ax)) {
        std::string s = std::isnan(ax) ? "nan" : "inf";
        if (upper) s = std::isnan(ax) ? "NAN" : "INF";
        return type == '%' ? s + "%" : s;
    }
    switch (type) {
        case 'r':
            return repr_abs(ax);
        case 'f':
        case 'F': {
            std::string s = fmt::format("{:.{}f}", ax, prec);
            if (alt) ensure_point(s);
            return s;
        }
        case '%':
            // The recursion adds the sign itself, and a product that overflows comes back as
            // "inf", giving "inf%".
            return float_body(ax * 100.0, 'f', prec, alt) + "%";
        case 'e':
        case 'E': {
            std::string s = fmt::format("{:.{}e}", ax, prec);
            if (alt) ensure_point(s);
            if (upper) s[s.find('e')] = 'E';
            return s;
        }
        default:
            break;
    }
    // 'g', 'G' and the typeless form with a precision ('n' here).
    const int p = prec == 0 ? 1 : prec;
    // The exponent is taken after rounding, because rounding can carry into a new digit. With p =
    // 3, 99.97 becomes 1.00e+02, so x is 2 and not 1, and the fixed form then needs 3 - 1 - 2 = 0
    // decimals and gives 100.
    const std::string e_form = fmt::format("{:.{}e}", ax, p - 1);
    const int x = exponent_of(e_form);
    const bool typeless = type == 'n';
    // The typeless form switches one power of ten earlier, to leave room for a digit after the
    // point. With p = 3, 123.0 has x = 2 and prints as 1.23e+02, while 'g' prints 123.
    const bool use_exp = x < -4 || x >= (typeless ? p - 1 : p);
    // In fixed form x is at most p - 1, so the number of decimals cannot be negative.
    std::string s = use_exp ? e_form : fmt::format("{:.{}f}", ax, p - 1 - x);
    if (alt)
        ensure_point(s);
    else
        strip_trailing_zeros(s);
    // Stripping may have removed the point: 12.0 with p = 3 shrinks to "12" and gets its ".0"
    // back.
    if (typeless && !use_exp && s.find('.') == std::string::npos) s += ".0";
    if (type == 'G' && use_exp) s[s.find('e')] = 'E';
    return s;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "µm" is three bytes but
// two code points. Widths for %s are measured this way.
std::size_t code_points(std::string_view s) {
    std::size_t n = 0;
    for (const char c : s) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

// The first `n` code points of s.
std::string_view first_code_points(std::string_view s, std::size_t n) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            // Cuts just before the lead byte of the next code point, so a multi-byte character is
            // kept whole or dropped whole.
            if (count == n) return s.substr(0, i);
            ++count;
        }
    }
    return s;
}

std::string str_of(const Arg& a) {
    switch (a.kind()) {
        case Arg::Kind::Bool:
            return a.as_int() ? "True" : "False";
        case Arg::Kind::Int:
            return std::to_string(a.as_int());
        case Arg::Kind::UInt:
            return std::to_string(a.as_uint());
        case Arg::Kind::Float:
            return repr(a.as_float());
        case Arg::Kind::Str:
            return std::string(a.as_str());
    }
    return {};
}

// An integer argument as sign and decimal or hex digits.
void integer_digits(const Arg& a, char conv, bool& negative, std::string& digits) {
    const bool hex = conv == 'x' || conv == 'X';
    negative = false;
    switch (a.kind()) {
        case Arg::Kind::Bool:
        case Arg::Kind::Int: {
            const std::int64_t v = a.as_int();
            negative = v < 0;
            const std::uint64_t mag =
                negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
            digits = hex ? fmt::format("{:x}", mag) : fmt::format("{}", mag);
            break;
        }
        case Arg::Kind::UInt:
            digits = hex ? fmt::format("{:x}", a.as_uint()) : fmt::format("{}", a.as_uint());
            break;
        case Arg::Kind::Float: {
            if (hex) fail(fmt::format("%{} format: an integer is required, not float", conv));
            const double d = a.as_float();
            if (std::isnan(d)) fail("cannot convert float NaN to integer");
            if (std::isinf(d)) fail("cannot convert float infinity to integer");
            // Drops the fraction toward zero, so -2.7 gives 2 with a minus. -0.5 becomes -0.0,
            // which is not below zero and so prints as plain 0.
            const double t = std::trunc(d);
            negative = t < 0;
            // Prints the digits from the double itself, not through an integer type, so 1e20 comes
            // out in full although it exceeds 64 bits.
            digits = fmt::format("{:.0f}", std::fabs(t));
            break;
        }
        case Arg::Kind::Str:
            fail(fmt::format("%{} format: a real number is required, not str", conv));
    }
    if (conv == 'X') {
        for (char& c : digits)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
}

// Integers beyond 2^53 may be rounded here, since the float conversions work on a double.
double float_of(const Arg& a) {
    switch (a.kind()) {
        case Arg::Kind::Bool:
        case Arg::Kind::Int:
            return static_cast<double>(a.as_int());
        case Arg::Kind::UInt:
            return static_cast<double>(a.as_uint());
        case Arg::Kind::Float:
            return a.as_float();
        case Arg::Kind::Str:
            break;
    }
    fail("must be real number, not str");
}

struct Flags {
    bool left = false, plus = false, space = false, zero = false, alt = false;
};

// Sign, prefix and body padded to `width` the way %-formatting does it.
std::string pad_number(const Flags& f, bool negative, std::string_view prefix,
                       std::string_view body, std::size_t width) {
    std::string sign = negative ? "-" : (f.plus ? "+" : (f.space ? " " : ""));
    const std::size_t len = sign.size() + prefix.size() + body.size();
    if (len >= width) return sign + std::string(prefix) + std::string(body);
    const std::size_t pad = width - len;
    if (f.left) return sign + std::string(prefix) + std::string(body) + std::string(pad, ' ');
    if (f.zero) return sign + std::string(prefix) + std::string(pad, '0') + std::string(body);
    return std::string(pad, ' ') + sign + std::string(prefix) + std::string(body);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::string repr(double x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    const std::string body = repr_abs(std::fabs(x));
    // `signbit` also catches -0.0, which a test for x < 0 would miss.
    return std::signbit(x) ? "-" + body : body;
}

// Each conversion is read as flags, width, precision, length letters and conversion letter, in
// that order. It takes the next argument, and the number of arguments must match exactly: both too
// few and too many throw.
std::string percent_args(std::string_view fmt, std::span<const Arg> args) {
    std::string out;
    out.reserve(fmt.size() + 16);
    std::size_t next_arg = 0;
    std::size_t i = 0;
    while (i < fmt.size()) {
        const char c = fmt[i];
        if (c != '%') {
            out.push_back(c);
            ++i;
            continue;
        }
        ++i;
        Flags f;
        // Flags may come in any order and may repeat. A '0' met here is a flag, so in "%05d" the
        // width is 5.
        for (; i < fmt.size(); ++i) {
            const char g = fmt[i];
            if (g == '-')
                f.left = true;
            else if (g == '+')
                f.plus = true;
            else if (g == ' ')
                f.space = true;
            else if (g == '0')
                f.zero = true;
            else if (g == '#')
                f.alt = true;
            else
                break;
        }
        if (i < fmt.size() && (fmt[i] == '(' || fmt[i] == '*'))
            fail("mapping keys and '*' are not supported in format strings");
        std::size_t width = 0;
        while (i < fmt.size() && is_digit(fmt[i]))
            width = width * 10 + static_cast<std::size_t>(fmt[i++] - '0');
        // -1 means that no precision was given. A lone point counts as precision 0, so "%.f"
        // prints no decimals.
        int prec = -1;
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            if (i < fmt.size() && fmt[i] == '*') fail("'*' is not supported in format strings");
            prec = 0;
            while (i < fmt.size() && is_digit(fmt[i]))
                prec = prec * 10 + (fmt[i++] - '0');
        }
        // The C length letters are accepted and dropped, as the argument carries its own type:
        // "%ld" acts like "%d".
        while (i < fmt.size() && (fmt[i] == 'h' || fmt[i] == 'l' || fmt[i] == 'L'))
            ++i;
        if (i >= fmt.size()) fail("incomplete format");
        const char conv = fmt[i++];
        // Tested before an argument is fetched, so "%%" uses none up.
        if (conv == '%') {
            out.push_back('%');
            continue;
        }
        if (std::string_view("diuxXeEfFgGs").find(conv) == std::string_view::npos) {
            fail(fmt::format("unsupported format character '{}' (0x{:x}) at index {}", conv,
                             static_cast<unsigned char>(conv), i - 1));
        }
        if (next_arg >= args.size()) fail("not enough arguments for format string");
        const Arg& arg = args[next_arg++];

        if (conv == 's') {
            std::string s = str_of(arg);
            std::string_view v = s;
            // For %s the precision cuts the text before the width is applied: "%5.2s" of "abcd"
            // gives three spaces and "ab".
            if (prec >= 0) v = first_code_points(v, static_cast<std::size_t>(prec));
            const std::size_t n = code_points(v);
            std::string padded;
            if (n >= width) {
                padded = std::string(v);
            } else if (f.left) {
                padded = std::string(v) + std::string(width - n, ' ');
            } else {
                padded = std::string(width - n, ' ') + std::string(v);
            }
            out += padded;
        } else if (conv == 'd' || conv == 'i' || conv == 'u' || conv == 'x' || conv == 'X') {
            bool negative;
            std::string digits;
            integer_digits(arg, conv, negative, digits);
            // For integers the precision is a minimum number of digits. The zeros go in front of
            // the digits before the sign is added, so "%.4d" of -42 gives "-0042".
            if (prec > 0 && digits.size() < static_cast<std::size_t>(prec))
                digits.insert(0, static_cast<std::size_t>(prec) - digits.size(), '0');
            std::string_view prefix;
            if (f.alt && conv == 'x') prefix = "0x";
            if (f.alt && conv == 'X') prefix = "0X";
            out += pad_number(f, negative, prefix, digits, width);
        } else {
            const double d = float_of(arg);
            // The sign bit of a NaN is ignored, so a NaN never gets a minus, though '+' still
            // applies to it.
            const bool negative = std::signbit(d) && !std::isnan(d);
            const char type = conv;
            const std::string body = float_body(std::fabs(d), type, prec < 0 ? 6 : prec, f.alt);
            out += pad_number(f, negative, {}, body, width);
        }
    }
    // Checked at the end, when it is known how many arguments the whole string used.
    if (next_arg < args.size()) fail("not all arguments converted during string formatting");
    return out;
}

// Reads the spec in the fixed order fill and alignment, sign, '#', '0', width, precision, type.
// Whatever remains after the type letter makes the spec invalid.
std::string format(std::string_view spec, double x) {
    std::size_t i = 0;
    char fill = ' ';
    char align = 0;
    bool fill_given = false;
    auto is_align = [](char c) { return c == '<' || c == '>' || c == '=' || c == '^'; };
    // The second character is tested first, so that an alignment sign can itself be the fill:
    // "<>5" fills with '<' and aligns right.
    if (spec.size() >= 2 && is_align(spec[1])) {
        fill = spec[0];
        fill_given = true;
        align = spec[1];
        i = 2;
    } else if (!spec.empty() && is_align(spec[0])) {
        align = spec[0];
        i = 1;
    }
    char sign = '-';
    if (i < spec.size() && (spec[i] == '+' || spec[i] == '-' || spec[i] == ' ')) sign = spec[i++];
    if (i < spec.size() && spec[i] == 'z') fail("format spec option 'z' is not supported");
    bool alt = false;
    if (i < spec.size() && spec[i] == '#') {
        alt = true;
        ++i;
    }
    if (i < spec.size() && spec[i] == '0') {
        // A leading '0' just supplies defaults. "05" means fill '0' and padding after the sign,
        // while "*<05" keeps its own fill and alignment.
        if (!fill_given) fill = '0';
        if (!align) align = '=';
        ++i;
    }
    std::size_t width = 0;
    while (i < spec.size() && is_digit(spec[i]))
        width = width * 10 + static_cast<std::size_t>(spec[i++] - '0');
    if (i < spec.size() && (spec[i] == ',' || spec[i] == '_'))
        fail("digit grouping is not supported");
    int prec = -1;
    if (i < spec.size() && spec[i] == '.') {
        ++i;
        // Unlike in %-formatting, a point without digits is an error here.
        if (i >= spec.size() || !is_digit(spec[i])) fail("Format specifier missing precision");
        prec = 0;
        while (i < spec.size() && is_digit(spec[i]))
            prec = prec * 10 + (spec[i++] - '0');
    }
    char type = 0;
    if (i < spec.size()) type = spec[i++];
    if (i != spec.size())
        fail(fmt::format("Invalid format specifier '{}' for object of type 'float'", spec));
    if (type != 0 && std::string_view("eEfFgG%").find(type) == std::string_view::npos)
        fail(fmt::format("Unknown format code '{}' for object of type 'float'", type));

    char body_type = type;
    // With neither type nor precision the result is the `repr` digits; with a precision alone it
    // is the typeless form of `float_body`.
    if (type == 0) body_type = prec < 0 ? 'r' : 'n';
    const std::string body = float_body(std::fabs(x), body_type, prec < 0 ? 6 : prec, alt);
    const bool negative = std::signbit(x) && !std::isnan(x);
    const std::string sgn = negative ? "-" : (sign == '+' ? "+" : (sign == ' ' ? " " : ""));

    const std::size_t len = sgn.size() + body.size();
    if (len >= width) return sgn + body;
    const std::size_t pad = width - len;
    switch (align ? align : '>') {
        case '<':
            return sgn + body + std::string(pad, fill);
        case '^':
            // When the padding is odd, the extra character goes on the right: 3 splits into 1 and
            // 2.
            return std::string(pad / 2, fill) + sgn + body + std::string(pad - pad / 2, fill);
        case '=':
            return sgn + std::string(pad, fill) + body;
        default:
            return std::string(pad, fill) + sgn + body;
    }
}

namespace {

// Python's str.isspace() over the ASCII range.
bool is_py_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f');
}

// Folds just `a`, so `b` has to be given in lower case. Letters outside ASCII are compared byte
// for byte.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

// Reads digits with single underscores between them from s[i]; appends the
// digits to out. False when there is no digit or an underscore is misplaced.
bool take_digits(std::string_view s, std::size_t& i, std::string& out) {
    if (i >= s.size() || !is_digit(s[i])) return false;
    while (i < s.size()) {
        if (is_digit(s[i])) {
            out.push_back(s[i++]);
        } else if (s[i] == '_' && i + 1 < s.size() && is_digit(s[i + 1])) {
            ++i;
        } else {
            break;
        }
    }
    return true;
}

// Decimal text to double, independent of the process's locale.
double c_locale_strtod(const std::string& text) {
    // Created on the first call and kept for later ones. Under the process's own locale the
    // decimal point might be a comma, and parsing would stop at the '.'.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(text.c_str(), nullptr, c_locale);
}

[[noreturn]] void refuse(std::string_view text) {
    throw std::invalid_argument("could not convert string to float: '" + std::string(text) + "'");
}

}  // namespace

// Trims whitespace, takes the sign, tries the special words, then checks the number piece by piece
// while copying it without underscores into `clean`. Since the grammar is enforced here, forms
// that `strtod` alone would take, such as hexadecimal, do not get through.
double parse_python_float(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && is_py_space(text[b]))
        ++b;
    while (e > b && is_py_space(text[e - 1]))
        --e;
    const std::string_view s = text.substr(b, e - b);

    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const std::string_view word = s.substr(i);
    if (iequals(word, "inf") || iequals(word, "infinity")) {
        const double inf = std::numeric_limits<double>::infinity();
        return negative ? -inf : inf;
    }
    if (iequals(word, "nan")) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // Keeps the sign on the NaN, though `repr` and the formatters do not print it.
        return negative ? -nan : nan;
    }

    std::string clean;
    bool have_int = take_digits(s, i, clean);
    bool have_frac = false;
    if (i < s.size() && s[i] == '.') {
        clean.push_back('.');
        ++i;
        have_frac = take_digits(s, i, clean);
    }
    // Digits on one side of the point are enough: "1." and ".5" pass, "." does not.
    if (!have_int && !have_frac) refuse(text);
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        clean.push_back('e');
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean.push_back(s[i++]);
        // An exponent mark needs at least one digit after it, so "1e" and "1e+" are refused.
        if (!take_digits(s, i, clean)) refuse(text);
    }
    // Catches whatever the steps above did not consume, such as "1.5x" or a trailing underscore.
    if (i != s.size()) refuse(text);
    const double value = c_locale_strtod(clean);
    // The sign was held back from `clean` and is applied last, so "-0" gives -0.0.
    return negative ? -value : value;
}

}  // namespace vantorel::pyformat
