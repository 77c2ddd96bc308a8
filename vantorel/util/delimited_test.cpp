/*
 * Checks the delimited text writer from single cells up to files on disk, and at the end the
 * number reader py_float. The first two tests compare exact strings, so a changed delimiter, line
 * end or digit shows at once. The file test works in one temporary folder whose contents build up
 * from step to step: later checks rely on the files written earlier.
 */
#include "vantorel/util/delimited.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "vantorel/util/atomic_write.h"

#include <cmath>
#include <filesystem>
#include <limits>

namespace {

namespace fs = std::filesystem;
namespace delimited = vantorel::delimited;
using vantorel::TableCell;
using vantorel::testing::TempDir;

TEST(Delimited, TextsStayOneFieldUnderEitherRule) {
    struct Case {
        std::string text, csv, tab;
    };
    const Case cases[] = {
        {"plain", "plain", "plain"},
        {"a,b", "\"a,b\"", "a,b"},
        {"say \"hi\"", "\"say \"\"hi\"\"\"", "say \"hi\""},
        {"two\nlines", "\"two\nlines\"", "two lines"},
        {"cr\rlf", "\"cr\rlf\"", "cr lf"},
        {"tab\there", "tab\there", "tab here"},
        {"µm ü", "µm ü", "µm ü"},
        {"", "", ""},
    };
    // Each text goes through both rules: a double quote calls for quoting in the comma-separated
    // form but passes unchanged through blanking.
    for (const auto& c : cases) {
        EXPECT_EQ(delimited::cell_text(c.text, delimited::kCsvTable), c.csv) << c.text;
        EXPECT_EQ(delimited::cell_text(c.text, delimited::kTabTable), c.tab) << c.text;
    }
}

TEST(Delimited, NumbersAsPythonReprAndLinesEndWithTheDelimiter) {
    const double inf = std::numeric_limits<double>::infinity();
    // 0.1 + 0.2 needs 17 digits to read back as the same double, and the cell made with
    // TableCell{} leaves nothing between its two commas.
    const std::vector<TableCell> cells = {30.0, 1e-05,        1e16,        0.1 + 0.2,
                                          -inf, std::nan(""), TableCell{}, std::string("x")};
    std::string line;
    delimited::append_line(line, cells, delimited::kCsvTable);
    EXPECT_EQ(line, "30.0,1e-05,1e+16,0.30000000000000004,-inf,nan,,x,\r\n");

    // Test reports: delimiters between cells only.
    delimited::Format between{',', delimited::TextRule::quote, false};
    line.clear();
    const std::vector<TableCell> report = {std::string("Start Time"), std::string("a, b")};
    delimited::append_line(line, report, between);
    EXPECT_EQ(line, "Start Time,\"a, b\"\r\n");

    delimited::Table t(2, 2);
    t.at(1, 1) = 2.0;
    // Row 0 has two empty cells, each followed by its tab; in row 1 the empty first cell gives one
    // tab before 2.0.
    EXPECT_EQ(delimited::to_text(t, delimited::kTabTable), "\t\t\r\n\t2.0\t\r\n");
    EXPECT_THROW(t.at(2, 0), std::out_of_range);
}

TEST(Delimited, WritingReplacesOnlyWhenCompleteAndLeavesNoTemporaryFile) {
    TempDir dir;
    const fs::path out = dir.path() / "t.csv";
    delimited::Table t(1, 1);
    t.at(0, 0) = std::string("new");
    vantorel::testing::write_text_file(out, "old");
    delimited::write_table(out, t, delimited::kCsvTable);
    EXPECT_EQ(vantorel::testing::read_text_file(out), "new,\r\n");

    // The lines differ in length, one cell and then two, which a Table cannot hold.
    delimited::write_lines(dir.path() / "r.csv", {{std::string("a")}, {1.0, 2.0}},
                           {',', delimited::TextRule::quote, false});
    EXPECT_EQ(vantorel::testing::read_text_file(dir.path() / "r.csv"), "a\r\n1.0,2.0\r\n");

    // A writer that fails: the old file stays, no temporary file is left.
    EXPECT_THROW(vantorel::util_file_io::write_file_replacing(
                     out.string(),
                     [](const std::string& tmp) {
                         vantorel::testing::write_text_file(tmp, "half");
                         // Thrown after half the text is written, as a plain runtime_error; the
                         // caller must still get a FileWriteError.
                         throw std::runtime_error("disk full");
                     }),
                 vantorel::util_file_io::FileWriteError);
    EXPECT_EQ(vantorel::testing::read_text_file(out), "new,\r\n");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path()))
        ++files;
    // Only t.csv and r.csv may remain; a third entry would be a leftover temporary file.
    EXPECT_EQ(files, 2u);

    try {
        fs::create_directory(dir.path() / "d.csv");
        delimited::write_table(dir.path() / "d.csv", t, delimited::kCsvTable);
        FAIL() << "a folder was replaced";
    } catch (const vantorel::util_file_io::FileWriteError& e) {
        // The error must name the target path the caller gave, not the temporary file.
        EXPECT_EQ(e.file(), (dir.path() / "d.csv").string());
        EXPECT_FALSE(e.cause().empty());
    }
    EXPECT_TRUE(fs::is_directory(dir.path() / "d.csv"));
}

TEST(PyFloat, ReadsWhatPythonsFloatReads) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        std::optional<double> want;
    };
    const Case cases[] = {
        {"1", 1.0},
        {" 2.5\n", 2.5},
        {"-1e-3", -1e-3},
        {".5", 0.5},
        {"5.", 5.0},
        {"1_000.5", 1000.5},
        {"+inf", inf},
        {"-Infinity", -inf},
        {"1e400", inf},
        {"1e-400", 0.0},
        {"", std::nullopt},
        {"1e", std::nullopt},
        {"M100", std::nullopt},
        {"1__0", std::nullopt},
        {"_1", std::nullopt},
        {"0x10", std::nullopt},
        {"1,5", std::nullopt},
        {"[2.5]", std::nullopt},
        {".", std::nullopt},
    };
    // The expected values are optionals, so a text that must be refused matches only nullopt, not
    // a number such as 0.0.
    for (const auto& c : cases)
        EXPECT_EQ(vantorel::py_float(c.text), c.want) << c.text;
    // NaN is unequal to itself, so it cannot stand in the table above.
    EXPECT_TRUE(std::isnan(*vantorel::py_float(" NaN ")));
}

}  // namespace
