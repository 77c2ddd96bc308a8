// A guard for JSON read from files: nesting deeper than any file of ours
// has is refused before the text is parsed, since copying, comparing and
// writing a parsed value recurse once per level and a file nested a hundred
// thousand levels deep would overflow the stack.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantorel::json_nesting {

// Deeper than this is refused (our files nest a few levels).
inline constexpr std::size_t kMaxDepth = 100;

class TooDeep : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The deepest nesting of arrays and objects in `text`; brackets inside
// strings do not count. Text that is not JSON still gets a number.
std::size_t depth(std::string_view text);

// Throws TooDeep ("<what> is nested more than <max> levels deep and is not
// read.") when `text` nests deeper than `max_depth`.
void check(std::string_view text, const std::string& what, std::size_t max_depth = kMaxDepth);

}  // namespace vantorel::json_nesting
