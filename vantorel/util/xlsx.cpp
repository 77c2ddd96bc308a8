/*
 * Puts libxlsxwriter behind a few types that turn its error codes and null results into Error. A
 * Workbook makes its sheets and charts and keeps their wrappers in lists, so the references it
 * hands out stay valid while more are added. Cell positions pass through row_of and col_of, and
 * the library's answer through check. A chart needs its series before it is placed, and everything
 * must be in place before close; a workbook destroyed without close is freed and no file is
 * written.
 */
#include "vantorel/util/xlsx.h"

#include <xlsxwriter.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

namespace vantorel::xlsx {

namespace {

void check(lxw_error err, std::string_view what) {
    if (err != LXW_NO_ERROR) throw Error(std::string(what) + ": " + lxw_strerror(err));
}

lxw_row_t row_of(std::size_t row) {
    // Tested before the cast, which could otherwise wrap a large value into a valid row. The
    // message counts from 1 as a spreadsheet does: index 1048576, the first one refused, is
    // reported as row 1048577.
    if (row >= kMaxRows) throw Error("row " + std::to_string(row + 1) + " is beyond the sheet");
    return static_cast<lxw_row_t>(row);
}

lxw_col_t col_of(std::size_t col) {
    if (col >= kMaxColumns)
        throw Error("column " + std::to_string(col + 1) + " is beyond the sheet");
    return static_cast<lxw_col_t>(col);
}

}  // namespace

// ---- Worksheet --------------------------------------------------------------

void Worksheet::write_number(std::size_t row, std::size_t col, double value) {
    // A number cell has no form for NaN or infinity, so these go through write_text, which applies
    // the same position checks.
    if (!std::isfinite(value)) {
        write_text(row, col, kNotANumberText);
        return;
    }
    check(worksheet_write_number(ws_, row_of(row), col_of(col), value, nullptr),
          "writing a number");
}

void Worksheet::write_text(std::size_t row, std::size_t col, std::string_view text) {
    // A string_view need not end in a null character, which the C interface relies on, so the text
    // is copied first.
    const std::string s(text);
    check(worksheet_write_string(ws_, row_of(row), col_of(col), s.c_str(), nullptr),
          "writing a text");
}

void Worksheet::write_number_or_text(std::size_t row, std::size_t col, std::string_view text) {
    write(row, col, number_or_text(text));
}

void Worksheet::write(std::size_t row, std::size_t col, const TableCell& cell) {
    // get_if gives null for an alternative the cell does not hold, so a cell with neither a number
    // nor a text falls through both branches.
    if (const auto* d = std::get_if<double>(&cell))
        write_number(row, col, *d);
    else if (const auto* s = std::get_if<std::string>(&cell))
        write_text(row, col, *s);
}

void Worksheet::set_column_width(std::size_t first_col, std::size_t last_col, double width) {
    check(worksheet_set_column(ws_, col_of(first_col), col_of(last_col), width, nullptr),
          "setting column widths");
}

void Worksheet::protect(const std::string& password) {
    // In libxlsxwriter's options a set flag means "allowed".
    lxw_protection options{};
    options.format_rows = 1;
    options.format_columns = 1;
    options.objects = 1;
    worksheet_protect(ws_, password.c_str(), &options);
}

void Worksheet::insert_chart(std::size_t row, std::size_t col, Chart& chart) {
    if (chart.series_count() == 0) throw Error("a chart without series cannot be placed");
    check(worksheet_insert_chart(ws_, row_of(row), col_of(col), chart.chart_), "placing a chart");
}

// ---- Chart ------------------------------------------------------------------

void Chart::add_series(const ColumnRange& categories, const ColumnRange& values,
                       const std::string& name) {
    // Created without ranges; they are set below from row and column numbers, which spares
    // building range formulas as text.
    lxw_chart_series* s = chart_add_series(chart_, nullptr, nullptr);
    if (!s) throw Error("adding a chart series failed");
    // A list never moves its elements, so this reference and the pointers given to the library
    // survive later additions to texts_. A vector would break them when it grows.
    const std::string& cat_sheet = texts_.emplace_back(categories.sheet->name());
    const std::string& val_sheet = texts_.emplace_back(values.sheet->name());
    chart_series_set_categories(s, cat_sheet.c_str(), row_of(categories.first_row),
                                col_of(categories.col), row_of(categories.last_row),
                                col_of(categories.col));
    chart_series_set_values(s, val_sheet.c_str(), row_of(values.first_row), col_of(values.col),
                            row_of(values.last_row), col_of(values.col));
    chart_series_set_name(s, texts_.emplace_back(name).c_str());
    lxw_chart_line line{};
    line.width = 1.5f;
    chart_series_set_line(s, &line);
    // Counted only after the series is set up; insert_chart decides by this count.
    ++series_;
}

void Chart::set_x_axis_title(const std::string& title) {
    chart_axis_set_name(chart_->x_axis, texts_.emplace_back(title).c_str());
}

void Chart::set_y_axis_title(const std::string& title) {
    chart_axis_set_name(chart_->y_axis, texts_.emplace_back(title).c_str());
}

// ---- Workbook ---------------------------------------------------------------

Workbook::Workbook(const std::string& path, const WorkbookOptions& options)
    : wb_(nullptr), path_(path), tmpdir_(options.tmpdir) {
    lxw_workbook_options o{};
    o.constant_memory = options.constant_memory ? LXW_TRUE : LXW_FALSE;
    // Points into the member, not the caller's options. The destructor frees the workbook in its
    // body, before the members are destroyed, so the pointer outlasts its use.
    o.tmpdir = tmpdir_.empty() ? nullptr : tmpdir_.data();
    wb_ = workbook_new_opt(path.c_str(), &o);
    if (!wb_) throw Error("cannot start a workbook for " + path);
}

Workbook::~Workbook() {
    if (wb_) lxw_workbook_free(wb_);
}

Worksheet& Workbook::add_worksheet(const std::string& name) {
    lxw_worksheet* ws = workbook_add_worksheet(wb_, name.c_str());
    if (!ws) throw Error("cannot add the sheet \"" + name + "\"");
    // The temporary is built here because the constructor is private and open to Workbook as a
    // friend, not to the list.
    return sheets_.emplace_back(Worksheet(ws, name));
}

Chart& Workbook::add_scatter_chart() {
    lxw_chart* c = workbook_add_chart(wb_, LXW_CHART_SCATTER_STRAIGHT_WITH_MARKERS);
    if (!c) throw Error("cannot add a chart");
    return charts_.emplace_back(Chart(c));
}

void Workbook::close() {
    lxw_workbook* wb = wb_;
    wb_ = nullptr;  // workbook_close frees it whatever the outcome
    // Cleared so that a system error added to the message below was set during this close and not
    // by something earlier.
    errno = 0;
    const lxw_error err = workbook_close(wb);
    if (err == LXW_NO_ERROR) return;
    std::string cause = lxw_strerror(err);
    if (errno != 0) cause += std::string(" (") + std::strerror(errno) + ")";
    throw Error(cause);
}

}  // namespace vantorel::xlsx
