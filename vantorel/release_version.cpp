/*
 * Turns version text into a list of 64-bit numbers, orders two such lists, and writes a list back
 * as text. Parsing is one pass that refuses the whole text at the first bad character, so a
 * version object exists only with at least one part.
 */
#include "vantorel/release_version.h"

#include <algorithm>
#include <limits>

namespace vantorel {

std::optional<ReleaseVersion> ReleaseVersion::parse(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    // Blanks go first, so " v3.7" is read, while "v 3.7" fails later at the inner blank.
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;

    std::vector<std::uint64_t> parts;
    std::uint64_t value = 0;
    bool digits = false;
    for (char c : text) {
        if (c == '.') {
            // No digit since the last dot means an empty part, as in ".3" or "3..7".
            if (!digits) return std::nullopt;
            parts.push_back(value);
            value = 0;
            digits = false;
        } else if (c >= '0' && c <= '9') {
            const auto d = static_cast<std::uint64_t>(c - '0');
            // Tested before multiplying, since unsigned arithmetic would wrap silently: at value
            // 1844674407370955161 a further 5 just fits, a 6 is refused.
            if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
            value = value * 10 + d;
            digits = true;
        } else {
            return std::nullopt;
        }
    }
    if (!digits) return std::nullopt;
    parts.push_back(value);
    return ReleaseVersion(std::move(parts));
}

std::string ReleaseVersion::to_string() const {
    std::string s;
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        if (i) s += '.';
        s += std::to_string(parts_[i]);
    }
    return s;
}

std::strong_ordering operator<=>(const ReleaseVersion& a, const ReleaseVersion& b) {
    const std::size_t n = std::max(a.parts_.size(), b.parts_.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t x = i < a.parts_.size() ? a.parts_[i] : 0;
        const std::uint64_t y = i < b.parts_.size() ? b.parts_[i] : 0;
        if (x != y) return x <=> y;
    }
    return std::strong_ordering::equal;
}

std::string version_text(const std::optional<ReleaseVersion>& v) {
    return v ? v->to_string() : std::string("unknown");
}

}  // namespace vantorel
