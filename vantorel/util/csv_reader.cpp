/*
 * Turns CSV text into rows of cells with a state machine that reads one character at a time. parse
 * collects a cell in `field`, moves it to `row` at a comma or line end, and moves the row to
 * `rows` at a line end. read_file loads a whole file as bytes, drops a byte-order mark and hands
 * the rest to parse. Malformed quoting raises no error; exceptions come from opening or reading
 * the file.
 */
#include "vantorel/util/csv_reader.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vantorel::csv_reader {

std::vector<Row> parse(std::string_view text) {
    enum class State {
        RowStart,      // nothing of the current row read yet
        FieldStart,    // after a comma
        Unquoted,      // inside an unquoted cell
        Quoted,        // inside a quoted cell
        QuoteInQuoted  // a double quote seen inside a quoted cell
    };

    std::vector<Row> rows;
    Row row;
    std::string field;
    State state = State::RowStart;

    // A moved-from string has an unspecified value, so it is cleared before the next cell uses it.
    auto end_field = [&] {
        row.push_back(std::move(field));
        field.clear();
    };
    auto end_row = [&] {
        rows.push_back(std::move(row));
        row.clear();
    };

    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        const bool line_end = c == '\n' || c == '\r';
        // "\r\n" counts as one line end.
        auto skip_lf = [&] {
            // Moves the loop's own index, so the line feed of "\r\n" doesn't start a second, blank
            // row. A lone "\r" also ends a row.
            if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
        };

        switch (state) {
            case State::RowStart:
            case State::FieldStart:
                // A quote opens a quoted cell only as its first character; in a"b it is kept as
                // text.
                if (c == '"') {
                    state = State::Quoted;
                } else if (c == ',') {
                    end_field();
                    state = State::FieldStart;
                } else if (line_end) {
                    // A blank line has no cells; a line ending after a comma ends
                    // with an empty cell.
                    if (state == State::FieldStart) end_field();
                    end_row();
                    skip_lf();
                    state = State::RowStart;
                } else {
                    field.push_back(c);
                    state = State::Unquoted;
                }
                break;
            case State::Unquoted:
                if (c == ',') {
                    end_field();
                    state = State::FieldStart;
                } else if (line_end) {
                    end_field();
                    end_row();
                    skip_lf();
                    state = State::RowStart;
                } else {
                    field.push_back(c);
                }
                break;
            case State::Quoted:
                if (c == '"') {
                    state = State::QuoteInQuoted;
                } else {
                    // Commas and line ends are plain content here, and "\r\n" inside quotes is
                    // kept as it stands.
                    field.push_back(c);
                }
                break;
            case State::QuoteInQuoted:
                // The quote just seen is either the cell's end or the first half of a doubled one,
                // and this character decides: "b""c" gives b"c.
                if (c == '"') {
                    field.push_back('"');
                    state = State::Quoted;
                } else if (c == ',') {
                    end_field();
                    state = State::FieldStart;
                } else if (line_end) {
                    end_field();
                    end_row();
                    skip_lf();
                    state = State::RowStart;
                } else {
                    // Text after a closing quote joins the cell, so "ab"c gives abc.
                    field.push_back(c);
                    state = State::Unquoted;
                }
                break;
        }
    }
    // Ends a last row that has no line end: "a," gives two cells, the second empty. A quote left
    // open ends with the text, and its cell is kept. After a final line end the state is RowStart,
    // so no extra row appears.
    if (state != State::RowStart) {
        end_field();
        end_row();
    }
    return rows;
}

std::vector<Row> read_file(const std::filesystem::path& path) {
    std::error_code ec;
    // On some systems a directory opens as a stream and fails only when read, so it is refused up
    // front. With the error_code form a missing path gives false here and is reported by the open
    // below.
    if (std::filesystem::is_directory(path, ec))
        throw std::runtime_error(fmt::format("Could not open {:s}", path.string()));
    // Binary mode leaves the line ends untouched for parse to handle.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(fmt::format("Could not open {:s}", path.string()));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error(fmt::format("Could not read {:s}", path.string()));
    // A UTF-8 byte-order mark (spreadsheet programs write one) is no part of
    // the first cell.
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (std::string_view(text).starts_with(kBom)) text.erase(0, kBom.size());
    return parse(text);
}

}  // namespace vantorel::csv_reader
