/*
 * Checks the CSV reader in two steps: first parse alone, on a table of short texts with the rows
 * each must give, then read_file on real files in a temporary folder. One well-formed file is
 * enough for the second test, because the first has covered the cell rules.
 */
#include "vantorel/util/csv_reader.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace csv = vantorel::csv_reader;
using Rows = std::vector<csv::Row>;

TEST(CsvReader, ParsesRowsAsTheCommonCsvDialectDoes) {
    struct Case {
        std::string text;
        Rows rows;
    };
    // Expected rows agree with Python's csv module (excel dialect) on the same text.
    const std::vector<Case> cases = {
        {"", {}},
        {"a,b,c", {{"a", "b", "c"}}},
        {"a,b\n", {{"a", "b"}}},
        {"a,b\r\nc", {{"a", "b"}, {"c"}}},
        {"a\rb", {{"a"}, {"b"}}},
        {"\n\na", {{}, {}, {"a"}}},
        {"a,b\n\n", {{"a", "b"}, {}}},
        {"a,", {{"a", ""}}},
        {"a,\n,", {{"a", ""}, {"", ""}}},
        {",", {{"", ""}}},
        {" a , b ", {{" a ", " b "}}},
        {"\"a,b\",c", {{"a,b", "c"}}},
        {"\"say \"\"hi\"\"\"", {{"say \"hi\""}}},
        {"\"line1\nline2\",x", {{"line1\nline2", "x"}}},
        {"\"line1\r\nline2\"\r\nnext", {{"line1\r\nline2"}, {"next"}}},
        {"\"ab\"cd,e", {{"abcd", "e"}}},
        {"ab\"c\"d", {{"ab\"c\"d"}}},
        {"\"\"", {{""}}},
        {"\"\"\n", {{""}}},
        {"\"x\"\r\n\"y\"", {{"x"}, {"y"}}},
        {"\"open,\nrest", {{"open,\nrest"}}},
        {"\xc2\xb5s,\xe2\x80\x9cq\xe2\x80\x9d", {{"\xc2\xb5s", "\xe2\x80\x9cq\xe2\x80\x9d"}}},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, and the printed text tells which case
    // failed.
    for (const auto& c : cases)
        EXPECT_EQ(csv::parse(c.text), c.rows) << "text: " << c.text;
}

TEST(CsvReader, ReadsFilesAndReportsUnreadableOnes) {
    vantorel::testing::TempDir dir;
    const auto file = dir.path() / "table.csv";
    vantorel::testing::write_text_file(file, "h1,h2\r\n\"1,2\",x\r\n");
    // The comma inside quotes must stay in its cell, and the final line end must add no third row.
    EXPECT_EQ(csv::read_file(file), (Rows{{"h1", "h2"}, {"1,2", "x"}}));

    EXPECT_THROW(csv::read_file(dir.path() / "missing.csv"), std::runtime_error);
    // A folder exists but holds no text to read, so it must fail like the missing file.
    EXPECT_THROW(csv::read_file(dir.path()), std::runtime_error);
}
