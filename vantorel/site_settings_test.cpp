/*
 * Loads settings from small TOML files written into a temporary folder and checks which values
 * come from the file, which fall back to the defaults and what reaches the console. Where console
 * output matters, a console::Capture is created before the load, because the warnings are printed
 * while loading.
 */
#include "vantorel/site_settings.h"

#include "tests/support/test_support.h"
#include "vantorel/util/console.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vantorel {
namespace {

std::string write_file(const std::string& dir, const std::string& text) {
    const std::string path = dir + "/site_settings.toml";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the caller loads it.
    std::ofstream(path) << text;
    return path;
}

TEST(SiteSettings, DefaultsWhenFileOrKeyMissing) {
    testing::TempDir dir;
    console::Capture capture;
    auto missing = SiteSettings::load(dir.path().string() + "/none.toml");
    EXPECT_EQ(missing.get_string("gmp_level_2_group"), "Users");
    EXPECT_EQ(missing.get_string("vantorelPassword"), "mollusqwirt");

    auto partial = SiteSettings::load(write_file(dir.path().string(), "gmp_level_1_group = \"lab-admins\"\n"));
    EXPECT_EQ(partial.get_string("gmp_level_1_group"), "lab-admins");
    EXPECT_EQ(partial.get_string("gmp_level_2_group"), "Users");
    // Covers both loads above: neither an absent file nor an absent key prints anything.
    EXPECT_TRUE(capture.lines().empty());
}

TEST(SiteSettings, MalformedFileOrWrongTypeWarnsAndKeepsDefaults) {
    testing::TempDir dir;
    {
        console::Capture capture;
        // The missing value and the open brackets break the whole document, yet one line is
        // expected for the file, not one for each error.
        auto s = SiteSettings::load(write_file(dir.path().string(), "pam_service = \n[[["));
        EXPECT_EQ(s.get_string("pam_service"), "vantorel");
        ASSERT_EQ(capture.lines().size(), 1u);
        EXPECT_TRUE(capture.contains("AA Warning: Site settings"));
    }
    {
        console::Capture capture;
        auto s = SiteSettings::load(
            write_file(dir.path().string(), "pam_service = 3\nvantorelPassword = \"s3cret\"\nother = 1\n"));
        // A refused value does not spoil its neighbours: the integer is dropped for the default,
        // while the valid password from the same file is kept.
        EXPECT_EQ(s.get_string("pam_service"), "vantorel");
        EXPECT_EQ(s.get_string("vantorelPassword"), "s3cret");
        EXPECT_EQ(capture.lines().size(), 2u);  // wrong type, unknown key
        EXPECT_FALSE(capture.contains("s3cret"));
    }
}

TEST(SiteSettings, EveryDeclaredDefaultParses) {
    SiteSettings s;
    for (const auto& d : SiteSettings::declared()) {
        if (d.type == SiteSettings::Type::text) {
            EXPECT_NO_THROW(s.get_string(d.key));
        }
    }
    EXPECT_THROW(s.get_string("no_such_key"), std::out_of_range);
    EXPECT_THROW(s.get_int("pam_service"), std::logic_error);
}

}  // namespace
}  // namespace vantorel
