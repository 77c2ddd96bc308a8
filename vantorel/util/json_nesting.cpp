/*
 * Finds the deepest bracket nesting in one pass with a counter instead of recursion, so deep input
 * cannot exhaust the stack here.
 */
#include "vantorel/util/json_nesting.h"

#include <fmt/format.h>

#include <algorithm>

namespace vantorel::json_nesting {

std::size_t depth(std::string_view text) {
    std::size_t level = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (const char c : text) {
        if (in_string) {
            // Whatever follows a backslash is skipped, so an escaped quote does not end the
            // string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                deepest = std::max(deepest, ++level);
                break;
            case ']':
            case '}':
                // A stray closer at level 0 is ignored, as the unsigned counter would wrap to a
                // huge value.
                if (level > 0) --level;
                break;
            default:
                break;
        }
    }
    return deepest;
}

void check(std::string_view text, const std::string& what, std::size_t max_depth) {
    // Exactly max_depth levels still pass.
    if (depth(text) > max_depth)
        throw TooDeep(
            fmt::format("{} is nested more than {} levels deep and is not read.", what, max_depth));
}

}  // namespace vantorel::json_nesting
