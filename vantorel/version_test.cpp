/*
 * Checks the version reader on the installed record and on records written to a temporary
 * directory, covering good text, changed files and broken ones.
 */
#include "vantorel/version.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace vantorel {
namespace {

using testing::TempDir;

TEST(Version, InstalledRecordHoldsVersionAndDate) {
    EXPECT_EQ(version::get_version(), "0.1.0");
    EXPECT_EQ(version::get_date().size(), 10u);  // YYYY-MM-DD
}

TEST(Version, ReadsTheRecordAnewAsUtf8Toml) {
    TempDir dir("vt_version");
    const std::string file = (dir.path() / "version.toml").string();
    testing::write_text_file(file,
                             "version = \"3.7.1.10\"\ndate = \"2024-01-05 \xc3\xa9t\xc3\xa9\"\n");
    EXPECT_EQ(version::get_version(file), "3.7.1.10");
    // The escapes are the UTF-8 bytes of an accented letter and must come back unchanged.
    EXPECT_EQ(version::get_date(file), "2024-01-05 \xc3\xa9t\xc3\xa9");
    testing::write_text_file(file, "version = \"3.8.0\"\ndate = \"2024-02-01\"\n");
    // The path is the same but the content is new, so a cached parse would still give 3.7.1.10.
    EXPECT_EQ(version::get_version(file), "3.8.0");
}

TEST(Version, BadRecordsThrowNamingTheFile) {
    TempDir dir("vt_version");
    const std::string file = (dir.path() / "version.toml").string();
    struct Case {
        const char* text;  // nullptr: no file
        const char* what;
    };
    const Case cases[] = {
        {nullptr, "missing file"},
        {"version = [1, 2\n", "not TOML"},
        {"date = \"2024-01-05\"\n", "no version key"},
        {"version = 3.7\ndate = \"x\"\n", "version not text"},
    };
    for (const auto& c : cases) {
        // Clears the previous case's file, so the case without text really finds none. Removing an
        // absent file is no error.
        std::filesystem::remove(file);
        if (c.text) testing::write_text_file(file, c.text);
        try {
            version::get_version(file);
            // Reached only when nothing was thrown; it records the failure and lets the remaining
            // cases run.
            ADD_FAILURE() << c.what << ": no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << c.what;
        }
    }
}

}  // namespace
}  // namespace vantorel
