// JSON text in the form Python's json module writes and reads with its
// defaults, so that files and messages read the same on both sides:
//
// - dumps: one line, ", " between items and ": " after keys, every character
//   outside printable ASCII as a \u escape (surrogate pairs above U+FFFF),
//   floats as their shortest round-trip digits (whole values with ".0",
//   exponent form below 1e-4 and from 1e16), non-finite floats as the bare
//   words NaN, Infinity and -Infinity.
// - loads: strict JSON plus those three words; integers stay integers, numbers
//   with a fraction or an exponent become floats; a repeated key keeps its
//   first place and its last value.
// - repr: the text Python's repr() gives for the object loads() makes (for
//   console lines): 1, 2.5, 'a', None, True, [1, 'b'], {'k': nan}.
//
// Objects keep their keys in insertion order (nlohmann::ordered_json).
#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace vantorel::py_json {

using Value = nlohmann::ordered_json;

// A text that is not JSON (the message names the place, as Python's decoder
// does: "Expecting value: line 1 column 5 (char 4)"), or a value that cannot be
// written (text that is not UTF-8).
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::string dumps(const Value& value);
Value loads(std::string_view text);

// Python's repr of a text: single quotes unless the text holds a single quote
// and no double quote; backslash, the quote, tabs and line ends escaped,
// control characters as \xNN; other characters as they are.
std::string repr_str(std::string_view text);

// With `pair_as_tuple`, a two-element list whose first element is a text
// prints as a tuple at the top level: ('update_path', 'Data').
std::string repr(const Value& value, bool pair_as_tuple = false);

// File helpers: the whole file as JSON, and dumps(value) written to `path`
// (replacing it). Failures throw Error with a readable message.
Value load_file(const std::string& path);
void dump_file(const Value& value, const std::string& path);

}  // namespace vantorel::py_json
