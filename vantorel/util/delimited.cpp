/*
 * Turns tables of cells into delimited text and puts that text into files. Both write_table and
 * write_lines build the whole text in memory through append_line, which takes each cell's text
 * from cell_text, and then hand it to write_text for the disk. The Format passed down the chain
 * decides the quoting or blanking of texts and the place of delimiters; numbers do not depend on
 * it.
 */
#include "vantorel/util/delimited.h"

#include "vantorel/util/atomic_write.h"
#include "vantorel/util/pyformat.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace vantorel::delimited {

Table::Table(std::size_t rows, std::size_t columns)
    : rows_(rows), columns_(columns), cells_(rows * columns) {}

TableCell& Table::at(std::size_t row, std::size_t column) {
    if (row >= rows_ || column >= columns_)
        throw std::out_of_range("table cell " + std::to_string(row) + ", " +
                                std::to_string(column) + " outside the table");
    // Cells lie row after row: with 3 columns, row 1, column 2 is element 1 * 3 + 2 = 5. Without
    // the column check, column 3 of row 0 would land in row 1.
    return cells_[row * columns_ + column];
}

const TableCell& Table::at(std::size_t row, std::size_t column) const {
    return const_cast<Table*>(this)->at(row, column);
}

std::span<const TableCell> Table::row(std::size_t r) const {
    if (r >= rows_) throw std::out_of_range("table row outside the table");
    // The span points into the table's own cells and must not outlive it.
    return {cells_.data() + r * columns_, columns_};
}

namespace {

std::string text_cell(const std::string& s, const Format& f) {
    if (f.text_rule == TextRule::blank) {
        // Each character is replaced singly, so a CR LF pair becomes two blanks; double quotes
        // stay as they are.
        std::string out = s;
        for (char& c : out)
            if (c == f.delimiter || c == '\r' || c == '\n') c = ' ';
        return out;
    }
    if (s.find_first_of(std::string{f.delimiter, '"', '\r', '\n'}) == std::string::npos) return s;
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace

std::string cell_text(const TableCell& cell, const Format& format) {
    if (const auto* d = std::get_if<double>(&cell)) return pyformat::repr(*d);
    if (const auto* s = std::get_if<std::string>(&cell)) return text_cell(*s, format);
    return {};
}

void append_line(std::string& out, std::span<const TableCell> cells, const Format& format) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (!format.delimiter_after_each_cell && i > 0) out += format.delimiter;
        out += cell_text(cells[i], format);
        if (format.delimiter_after_each_cell) out += format.delimiter;
    }
    out += "\r\n";
}

std::string to_text(const Table& table, const Format& format) {
    std::string out;
    for (std::size_t r = 0; r < table.rows(); ++r)
        append_line(out, table.row(r), format);
    return out;
}

namespace {

void write_text(const std::string& path, const std::string& text) {
    util_file_io::write_file_replacing(path, [&](const std::string& tmp) {
        // Binary mode keeps the CR LF ends as built; text mode on Windows would put another CR
        // before each LF.
        std::FILE* f = std::fopen(tmp.c_str(), "wb");
        if (!f) throw util_file_io::FileWriteError(tmp, std::strerror(errno));
        const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        // Saved before fclose, which can change errno; a failed write is then reported with its
        // own cause.
        const int write_errno = errno;
        const bool closed = std::fclose(f) == 0;
        if (!written || !closed)
            throw util_file_io::FileWriteError(tmp, std::strerror(written ? errno : write_errno));
    });
}

}  // namespace

void write_table(const std::string& path, const Table& table, const Format& format) {
    write_text(path, to_text(table, format));
}

void write_lines(const std::string& path, const std::vector<std::vector<TableCell>>& lines,
                 const Format& format) {
    std::string out;
    for (const auto& line : lines)
        append_line(out, line, format);
    write_text(path, out);
}

}  // namespace vantorel::delimited
