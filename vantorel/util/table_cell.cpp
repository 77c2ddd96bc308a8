/*
 * Decides whether a cell's text is a number by Python's rules and converts it. py_float strips
 * white space and sign, settles the named values, removes valid underscores and checks the shape
 * of the rest before std::from_chars does the conversion. number_or_text falls back to the text
 * when that yields nothing.
 */
#include "vantorel/util/table_cell.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace vantorel {

namespace {

bool is_space(char c) {
    // The cast matters: std::isspace is undefined for a negative char, which bytes above 127 may
    // be.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The text without its underscores when each one stands between two digits;
// nothing otherwise.
std::optional<std::string> without_underscores(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '_') {
            out += s[i];
            continue;
        }
        const bool digit_before = i > 0 && std::isdigit(static_cast<unsigned char>(s[i - 1]));
        const bool digit_after =
            i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]));
        // "1_000" becomes "1000", while "_1", "1_", "1__0" and "1_.5" are refused.
        if (!digit_before || !digit_after) return std::nullopt;
    }
    return out;
}

}  // namespace

std::optional<double> py_float(std::string_view text) {
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    if (text.empty()) return std::nullopt;

    bool negative = false;
    std::string_view body = text;
    if (body.front() == '+' || body.front() == '-') {
        // Taken off here because std::from_chars rejects a leading '+'. A second sign, as in
        // "+-1", fails the digit scan below.
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (iequals(body, "inf") || iequals(body, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    if (iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

    // Digits, at most one point, an optional exponent; at least one digit in
    // the mantissa.
    const auto cleaned = without_underscores(body);
    if (!cleaned || cleaned->empty()) return std::nullopt;
    const std::string& s = *cleaned;
    std::size_t i = 0, mantissa_digits = 0;
    // The shape is checked by hand because std::from_chars stops quietly at the first character it
    // cannot use. "5." and ".5" pass; "." and "1e" do not.
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
        ++i, ++mantissa_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
            ++i, ++mantissa_digits;
    }
    if (mantissa_digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
            ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;

    double value = 0.0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
    if (r.ec == std::errc::result_out_of_range) {
        // Python gives inf for an overflow and 0.0 for an underflow.
        const auto e = s.find_first_of("eE");
        // The scan above guarantees a character after the 'e'. So "1e400" gives infinity and
        // "1e-400" gives 0.0.
        const bool big = e == std::string::npos || s[e + 1] != '-';
        value = big ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
        return std::nullopt;
    }
    // Applied last, so it also reaches the range results: "-1e400" gives minus infinity.
    return negative ? -value : value;
}

TableCell number_or_text(std::string_view text) {
    if (auto v = py_float(text)) return *v;
    // The text is kept untrimmed, and an empty one becomes an empty string, not the empty cell.
    return std::string(text);
}

}  // namespace vantorel
