// Reading of comma-separated tables (RFC 4180): the mold calibration table and
// the other instrument tables kept as CSV.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::csv_reader {

using Row = std::vector<std::string>;

// Splits CSV text into rows of cells, separated by ",".
// - A row ends at "\r\n", "\n" or a lone "\r"; a final row needs no line end.
// - A blank line is a row without cells (a line holding only "" is one empty cell).
// - A cell that begins with a double quote is quoted: it may hold commas and line
//   breaks, and "" stands for one double quote. Text after the closing quote, up to
//   the next comma, is kept as it stands; a double quote inside an unquoted cell is
//   an ordinary character.
// - A quoted cell left open at the end of the text runs to the end of the text.
// Cells are kept byte for byte (no trimming, no change of encoding).
std::vector<Row> parse(std::string_view text);

// Reads the file and parses it as above; a UTF-8 byte-order mark at its start
// is skipped. Throws std::runtime_error when the file cannot be opened or read.
std::vector<Row> read_file(const std::filesystem::path& path);

}  // namespace vantorel::csv_reader
