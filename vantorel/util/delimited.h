// The one writer of the suite's delimited text files (comma- and
// tab-separated exports, test reports): UTF-8 text, Windows line ends (CR LF),
// numbers as Python's repr writes them ("30.0", "1e-05", "nan", "inf").
//
// Texts are kept whole: with the quoting rule a text holding the delimiter, a
// double quote, CR or LF is put in double quotes with every inner quote
// doubled; with the blanking rule every delimiter, CR and LF inside a text
// becomes a blank.
#pragma once

#include "vantorel/util/table_cell.h"

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace vantorel::delimited {

enum class TextRule { quote, blank };

struct Format {
    char delimiter = ',';
    TextRule text_rule = TextRule::quote;
    // Every cell followed by the delimiter, the last one too (the export
    // tables), or delimiters between cells only.
    bool delimiter_after_each_cell = true;
};

// The comma-separated and the tab-separated export tables.
inline constexpr Format kCsvTable{',', TextRule::quote, true};
inline constexpr Format kTabTable{'\t', TextRule::blank, true};

// A table of rows x columns cells, every cell empty at first.
class Table {
  public:
    Table(std::size_t rows, std::size_t columns);
    std::size_t rows() const { return rows_; }
    std::size_t columns() const { return columns_; }
    // Row and column from 0. Throws std::out_of_range outside the table.
    TableCell& at(std::size_t row, std::size_t column);
    const TableCell& at(std::size_t row, std::size_t column) const;
    std::span<const TableCell> row(std::size_t r) const;

  private:
    std::size_t rows_, columns_;
    std::vector<TableCell> cells_;
};

// The text of one cell as written (an empty cell gives "").
std::string cell_text(const TableCell& cell, const Format& format);

// One line: the cells' texts with their delimiters and the line end.
void append_line(std::string& out, std::span<const TableCell> cells, const Format& format);

// The whole file's text.
std::string to_text(const Table& table, const Format& format);

// Writes the table to `path` through a temporary file beside it (a previous
// file is replaced only once the new one is complete). Throws
// util_file_io::FileWriteError.
void write_table(const std::string& path, const Table& table, const Format& format);

// Writes lines of differing lengths the same way.
void write_lines(const std::string& path, const std::vector<std::vector<TableCell>>& lines,
                 const Format& format);

}  // namespace vantorel::delimited
