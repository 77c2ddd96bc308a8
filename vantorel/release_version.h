// Dotted release version numbers ("3.7.1.10"): parsing, ordering and the
// normal text form. Missing trailing parts count as zeros, so 3.8 and 3.8.0
// are the same version; the normal form drops leading zeros of each part
// ("03.07" reads back as "3.7") but keeps the number of parts as written.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

class ReleaseVersion {
  public:
    // Nothing unless the text (blanks around it allowed, an optional leading
    // "v") is one or more decimal numbers separated by single dots.
    static std::optional<ReleaseVersion> parse(std::string_view text);

    // The first number.
    std::uint64_t major() const { return parts_.front(); }
    const std::vector<std::uint64_t>& parts() const { return parts_; }
    std::string to_string() const;

    friend std::strong_ordering operator<=>(const ReleaseVersion& a, const ReleaseVersion& b);
    friend bool operator==(const ReleaseVersion& a, const ReleaseVersion& b) {
        return (a <=> b) == 0;
    }

  private:
    explicit ReleaseVersion(std::vector<std::uint64_t> parts) : parts_(std::move(parts)) {}
    std::vector<std::uint64_t> parts_;  // never empty
};

// The normal form, or "unknown" for a version that could not be read.
std::string version_text(const std::optional<ReleaseVersion>& v);

}  // namespace vantorel
