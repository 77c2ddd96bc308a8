/*
 * Drives PdfConverter with small shell scripts in place of a real converter, so that each test
 * controls what the child reads, prints and writes. The scripts get "-" as $1 and the absolute PDF
 * name as $2, and the tests compare their output and files with the returned result. They cover
 * full pipes, the working folder, the time-out and the look-up of the program.
 */
#include "vantorel/pdf_converter.h"

#include "tests/support/test_support.h"
#include "vantorel/site_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::TempDir;

// Writes an executable conv.sh into the folder and returns its path. The name is fixed, so a
// second call for the same folder replaces the first script.
std::string script(const fs::path& dir, const std::string& body) {
    const fs::path p = dir / "conv.sh";
    testing::write_text_file(p, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
    return p.string();
}

TEST(PdfConverter, FeedsLargeInputWhileCollectingLargeOutput) {
    const TempDir dir("vt_conv");
    // Echoes everything to standard output and standard error as it reads, so
    // that all three pipes are full at once.
    const std::string conv =
        script(dir.path(), R"(tee "$2" | tee /dev/stderr; printf 'args:%s|%s' "$1" "$2" >&2)");
    // 4 << 20 is 4,194,304 bytes, far more than a pipe holds by default, so writing all the input
    // before reading any output would block both sides for good.
    std::string html(4 << 20, 'x');
    for (std::size_t i = 0; i < html.size(); i += 97)
        html[i] = '\n';
    const auto r = PdfConverter(conv, 30.0).convert(html, (dir.path() / "a.pdf").string());
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.standard_output, html);
    // Only a part is matched, because standard error also holds a full copy of the input.
    EXPECT_THAT(r.standard_error, HasSubstr("args:-|" + (dir.path() / "a.pdf").string()));
    EXPECT_EQ(fs::file_size(dir.path() / "a.pdf"), html.size());
}

TEST(PdfConverter, RunsInAFreshEmptyFolderWithAnAbsoluteOutputName) {
    const TempDir dir("vt_conv");
    // Prints the working folder and its number of entries, then stores the received output name as
    // the PDF's content, so the file itself shows that the name was absolute.
    const std::string conv =
        script(dir.path(), R"(cat > /dev/null; pwd; ls -A | wc -l; printf '%s' "$2" > "$2")");
    const fs::path old = fs::current_path();
    fs::current_path(dir.path());
    const auto r = PdfConverter(conv, 30.0).convert("<html></html>", "rel.pdf");
    // Restored before the first ASSERT, which would otherwise leave the test early with the
    // process still inside a folder about to be removed.
    fs::current_path(old);
    ASSERT_TRUE(r.ok) << r.error;
    std::istringstream lines(r.standard_output);
    std::string pwd, count;
    std::getline(lines, pwd);
    std::getline(lines, count);
    EXPECT_NE(fs::path(pwd), dir.path());
    EXPECT_EQ(count.find_first_not_of(' '), count.find('0'));  // "0", padded or not
    EXPECT_FALSE(fs::exists(pwd));                             // removed afterwards
    EXPECT_EQ(testing::read_text_file(dir.path() / "rel.pdf"), (dir.path() / "rel.pdf").string());
}

TEST(PdfConverter, AHungConverterAndItsChildrenAreStoppedAtTheTimeOut) {
    const TempDir dir("vt_conv");
    // The partial PDF is written first, so that its removal can be checked. The background sleep
    // inherits the output pipes and is a separate process, which only the kill of the whole group
    // reaches.
    const std::string conv = script(dir.path(), R"(printf x > "$2"; sleep 30 & sleep 30)");
    const auto t0 = std::chrono::steady_clock::now();
    const auto r =
        PdfConverter(conv, 0.3).convert("<html></html>", (dir.path() / "h.pdf").string());
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.exit_status, -1);
    // Well above the 0.3 s limit to allow for a slow machine, yet far below the 30 s of the
    // sleeps.
    EXPECT_LT(s, 5.0);
    EXPECT_FALSE(fs::exists(dir.path() / "h.pdf"));
}

TEST(PdfConverter, ProgramLookUp) {
    const TempDir dir("vt_conv");
    const std::string conv = script(dir.path(), "exit 0");
    EXPECT_EQ(PdfConverter::resolve(conv), conv);
    EXPECT_THAT(PdfConverter::resolve("sh"), ::testing::EndsWith("/sh"));
    EXPECT_EQ(PdfConverter::resolve("no-such-program-here"), "");
    testing::write_text_file(dir.path() / "plain.txt", "x");
    EXPECT_EQ(PdfConverter::resolve((dir.path() / "plain.txt").string()), "");  // not executable
    // A relative PATH entry is never searched.
    {
        const testing::ScopedEnv path("PATH", ".:/usr/bin");
        const fs::path old = fs::current_path();
        fs::current_path(dir.path());
        EXPECT_EQ(PdfConverter::resolve("conv.sh"), "");
        fs::current_path(old);
    }
    SiteSettings settings;
    EXPECT_EQ(settings.get_string("pdf_converter"), "");
    EXPECT_EQ(settings.get_double("pdf_converter_timeout_s"), 120.0);
    settings.set("pdf_converter", conv);
    settings.set("pdf_converter_timeout_s", 7.5);
    const PdfConverter c = PdfConverter::from_settings(settings);
    EXPECT_EQ(c.program(), conv);
    EXPECT_EQ(c.timeout_s(), 7.5);
}

}  // namespace
}  // namespace vantorel
