// The suite's workbook writer, over libxlsxwriter: every exported workbook is
// written through these few types.
//
// - Cells: numbers, texts, and texts that read as numbers written as numbers.
//   A number a cell cannot hold (NaN, infinite) is written as the text "N/A".
// - Sheet protection with a password, leaving formatting of rows and columns
//   and editing of objects (charts) allowed; every other flag keeps the
//   library's default.
// - Scatter charts of straight lines with markers, series lines 1.5 points wide.
//
// Rows and columns count from 0 (A1 is 0, 0). Every failure throws
// xlsx::Error with the library's message. Closing writes the file; write it to
// a temporary name (util_file_io::write_file_replacing) so that a failure
// leaves nothing behind.
#pragma once

#include "vantorel/util/table_cell.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_chart;

namespace vantorel::xlsx {

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The text written for a number that a cell cannot hold.
inline constexpr std::string_view kNotANumberText = "N/A";

class Chart;

class Worksheet {
  public:
    const std::string& name() const { return name_; }

    // A cell beyond the sheet's last row or column throws Error.
    void write_number(std::size_t row, std::size_t col, double value);
    void write_text(std::size_t row, std::size_t col, std::string_view text);
    // A number when the text reads as one (Python's float()), else the text.
    void write_number_or_text(std::size_t row, std::size_t col, std::string_view text);
    // An empty cell writes nothing.
    void write(std::size_t row, std::size_t col, const TableCell& cell);

    void set_column_width(std::size_t first_col, std::size_t last_col, double width);

    // Protects the sheet with `password`: rows and columns may still be
    // formatted and objects edited.
    void protect(const std::string& password);

    // Places the chart's top left corner on the cell. A chart without series
    // cannot be placed: Error.
    void insert_chart(std::size_t row, std::size_t col, Chart& chart);

  private:
    friend class Workbook;
    Worksheet(lxw_worksheet* ws, std::string name) : ws_(ws), name_(std::move(name)) {}
    lxw_worksheet* ws_;
    std::string name_;
};

// A column range of one sheet: rows first_row to last_row (inclusive).
struct ColumnRange {
    const Worksheet* sheet;
    std::size_t col;
    std::size_t first_row;
    std::size_t last_row;
};

// The sheet's size in libxlsxwriter (and Excel).
inline constexpr std::size_t kMaxRows = 1048576;
inline constexpr std::size_t kMaxColumns = 16384;

class Chart {
  public:
    // One series: x from `categories`, y from `values`, named `name`; line
    // width 1.5.
    void add_series(const ColumnRange& categories, const ColumnRange& values,
                    const std::string& name);
    void set_x_axis_title(const std::string& title);
    void set_y_axis_title(const std::string& title);
    std::size_t series_count() const { return series_; }

  private:
    friend class Workbook;
    friend class Worksheet;
    explicit Chart(lxw_chart* c) : chart_(c) {}
    lxw_chart* chart_;
    std::size_t series_ = 0;
    // Names and titles must outlive the chart until the workbook is closed.
    std::list<std::string> texts_;
};

struct WorkbookOptions {
    // Each row goes to a temporary file as soon as a later row is started, so
    // memory stays flat however many rows a sheet has. Rows must then be
    // written in order, top to bottom (a cell above the current row throws
    // Error); sheets may be written one after the other.
    bool constant_memory = false;
    // Where the library keeps its temporary files; empty: the system's.
    std::string tmpdir;
};

class Workbook {
  public:
    // A new workbook to be written to `path` when closed.
    explicit Workbook(const std::string& path, const WorkbookOptions& options = {});
    ~Workbook();
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    // Sheets in the order added. Names must be unique and valid sheet names.
    Worksheet& add_worksheet(const std::string& name);
    // A scatter chart of straight lines with markers.
    Chart& add_scatter_chart();

    // Writes the file and frees the workbook; Error when writing failed.
    void close();

  private:
    lxw_workbook* wb_;
    std::string path_;
    std::string tmpdir_;  // must outlive the workbook
    std::list<Worksheet> sheets_;
    std::list<Chart> charts_;
};

}  // namespace vantorel::xlsx
