// One cell of an exported table or sheet: empty, a number or a text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vantorel {

using TableCell = std::variant<std::monostate, double, std::string>;

// Python's float() of a text: surrounding white space ignored; decimal and
// exponent forms, "inf", "infinity" and "nan" in any case, each with an
// optional sign; single underscores between digits. Nothing for any other text.
std::optional<double> py_float(std::string_view text);

// A number when the text reads as one (py_float), else the text.
TableCell number_or_text(std::string_view text);

}  // namespace vantorel
