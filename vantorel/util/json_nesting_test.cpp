/*
 * Pins the counting rules on small texts, then the limit from both sides: far above it and exactly
 * at it.
 */
#include "vantorel/util/json_nesting.h"

#include <gtest/gtest.h>

namespace jn = vantorel::json_nesting;

TEST(JsonNesting, CountsArraysAndObjectsButNotBracketsInStrings) {
    struct Case {
        std::string text;
        std::size_t depth;
    };
    // In the last text the four stray closers leave the level at 0, so the final bracket gives 1,
    // not a negative or wrapped count.
    for (const Case& c :
         {Case{"", 0}, Case{"12", 0}, Case{"{}", 1}, Case{R"({"a": [1, {"b": []}]})", 4},
          Case{R"({"a": "[[[{{{"})", 1}, Case{R"(["\"[", ["]\\"]])", 2}, Case{"]]]][", 1}})
        EXPECT_EQ(jn::depth(c.text), c.depth) << c.text;
}

TEST(JsonNesting, RefusesDeepTextByName) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    try {
        jn::check(deep, "The file x.json");
        FAIL() << "accepted";
    } catch (const jn::TooDeep& e) {
        EXPECT_STREQ(e.what(),
                     "The file x.json is nested more than 100 levels deep and is not read.");
    }
    // 100 levels equal the default limit; one more would throw.
    const std::string ok = std::string(100, '{') + std::string(100, '}');
    EXPECT_NO_THROW(jn::check(ok, "x"));
}
