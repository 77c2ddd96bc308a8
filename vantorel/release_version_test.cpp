/*
 * Checks parsing, the normal text form and the ordering of versions. Accepted texts are compared
 * with both their shown form and first number, refused ones only for giving nothing, and the
 * ordering cases build their operands through a helper that throws on unreadable text.
 */
#include "vantorel/release_version.h"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

ReleaseVersion v(const char* text) {
    auto r = ReleaseVersion::parse(text);
    if (!r) throw std::invalid_argument(text);
    return *r;
}

TEST(ReleaseVersion, ReadsDottedNumbersAndShowsTheNormalForm) {
    struct Case {
        const char* text;
        const char* shown;
        std::uint64_t major;
    } cases[] = {
        {"3.7.1.10", "3.7.1.10", 3}, {" 2.5.0\n", "2.5.0", 2}, {"03.07", "3.7", 3},
        {"v9.0.0.110", "9.0.0.110", 9}, {"12", "12", 12},
    };
    for (const auto& c : cases) {
        auto r = ReleaseVersion::parse(c.text);
        ASSERT_TRUE(r) << c.text;
        EXPECT_EQ(r->to_string(), c.shown);
        EXPECT_EQ(r->major(), c.major);
    }
    // The 23-digit number has a valid form but overflows 64 bits; "version" loses its leading v as
    // a prefix and then fails at the "e".
    for (const char* bad : {"", "  ", "3.", ".3", "3..7", "3.7b1", "3.7.1.dev", "3,7",
                            "99999999999999999999999.1", "version"})
        EXPECT_FALSE(ReleaseVersion::parse(bad)) << bad;
    EXPECT_EQ(version_text(std::nullopt), "unknown");
    EXPECT_EQ(version_text(v("2.6")), "2.6");
}

TEST(ReleaseVersion, OrdersPartByPartWithTrailingZerosEqual) {
    EXPECT_LT(v("3.7.1.10"), v("3.8.0.1"));
    EXPECT_LT(v("3.7.1.9"), v("3.7.1.10"));  // numbers, not text
    EXPECT_LT(v("3.8.0.1"), v("4.0.0.0"));
    // Equality goes through the ordering, so lists of different length can be equal.
    EXPECT_EQ(v("3.8"), v("3.8.0.0"));
    EXPECT_EQ(v("3.8.0.1"), v("3.8.0.1"));
    EXPECT_GT(v("3.8.0.1"), v("3.8"));
    EXPECT_GT(v("9.0.0.111"), v("9.0.0.110"));
}

}  // namespace
}  // namespace vantorel
