// The audit workbook: the report details, then one row per audit entry, on a
// sheet that is always protected.
#include "vantorel/data_export_workbooks.h"
#include "vantorel/util/atomic_write.h"
#include "vantorel/util/xlsx.h"

#include <fmt/format.h>

#include <ctime>
#include <filesystem>
#include <stdexcept>

namespace vantorel::data_export {

namespace fs = std::filesystem;
namespace audit = models::audit_log_db;

namespace {

// Rows are counted from 0. The five detail lines fill rows 0 to 4, so the headings follow them
// directly.
constexpr std::size_t kHeaderRow = 5;      // row 6
// Entry r goes to row 6 + r, which makes the first entry row 7 of the sheet. Another detail line
// would move both constants.
constexpr std::size_t kFirstEntryRow = 6;  // row 7
// Has to agree with the 10 in the return type of audit_entry_cells; the number of display pairs is
// checked against it at run time.
constexpr std::size_t kColumns = 10;

// MM/DD/YYYY HH:MM:SS of `t`, local or UTC.
std::string details_time(std::chrono::system_clock::time_point t, bool utc) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    // The _r calls below fill this caller-owned struct instead of the C library's shared static
    // one.
    std::tm tm{};
    if (utc)
        gmtime_r(&secs, &tm);
    else
        localtime_r(&secs, &tm);
    // tm_mon counts from 0 and tm_year from 1900, so tm_mon 2, tm_mday 5 and tm_year 124 print as
    // 03/05/2024.
    return fmt::format("{:02d}/{:02d}/{:04d} {:02d}:{:02d}:{:02d}", tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Integers become doubles, exact up to 2^53 in magnitude. A value that is no number or text gives
// an empty cell.
TableCell cell_of(const models::Value& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    return {};
}

// Characters (not bytes) of a UTF-8 text.
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: "é" is the bytes C3 A9, of
    // which only C3 counts.
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The sheet and the longest text written into each of its columns.
class FittedSheet {
  public:
    // Keeps a reference, so the worksheet has to outlive this object.
    explicit FittedSheet(xlsx::Worksheet& sheet) : sheet_(sheet) {}
    void put(std::size_t row, std::size_t col, const TableCell& cell) {
        sheet_.write(row, col, cell);
        std::size_t chars = 0;
        if (const auto* d = std::get_if<double>(&cell))
            chars = fmt::format("{}", *d).size();
        else if (const auto* s = std::get_if<std::string>(&cell))
            chars = char_count(*s);
        // Columns may arrive in any order; those skipped over start at length 0.
        if (col >= longest_.size()) longest_.resize(col + 1, 0);
        longest_[col] = std::max(longest_[col], chars);
    }
    // Has to run after the last put(), as it knows only the lengths seen so far. A column with
    // nothing but empty cells keeps its default width.
    void fit_columns() {
        for (std::size_t c = 0; c < longest_.size(); ++c)
            if (longest_[c] > 0) sheet_.set_column_width(c, c, fitted_column_width(longest_[c]));
    }

  private:
    xlsx::Worksheet& sheet_;
    std::vector<std::size_t> longest_;
};

}  // namespace

double fitted_column_width(std::size_t chars) {
    // A character of the default font is about one width unit; one more keeps
    // the text clear of the next column's.
    return static_cast<double>(chars) + 1.0;
}

// Cell c belongs to display pair c, the same order in which the heading row is written, so values
// stay under their headings.
std::array<TableCell, 10> audit_entry_cells(const audit::AuditLogEntry& e) {
    std::array<TableCell, kColumns> cells;
    const auto& pairs = audit::AUDIT_ENTRY_DISPLAY_KEY_PAIRS;
    // Fewer pairs would make pairs[c] run past the end, and more would silently lose columns.
    if (pairs.size() != kColumns) throw std::logic_error("audit columns changed");
    for (std::size_t c = 0; c < kColumns; ++c) {
        const std::string& column = pairs[c].second;
        if (column == "e_sign_reason_id") {
            // The reason as stored: its number.
            if (e.e_sign_reason_id) cells[c] = static_cast<double>(*e.e_sign_reason_id);
            continue;
        }
        cells[c] = cell_of(audit::get_display_value_for_audit_log_entry_column(e, column));
    }
    return cells;
}

void audit_report_write_to_xlsx(const std::string& file_name,
                                const std::vector<audit::AuditLogEntry>& records,
                                const std::string& win_username, const std::string& password,
                                std::chrono::system_clock::time_point now) {
    // The comparison is case-sensitive: "a.XLSX" returns here with neither a file nor an error.
    if (fs::path(file_name).extension() != ".xlsx") return;
    // The callback builds the workbook at the path it is handed, not at file_name.
    util_file_io::write_file_new(file_name, [&](const std::string& tmp) {
        xlsx::Workbook wb(tmp);
        xlsx::Worksheet& ws = wb.add_worksheet(std::string(kAuditSheet));
        FittedSheet sheet(ws);
        sheet.put(0, 0, std::string("Report Details"));
        sheet.put(1, 0, std::string("Created by:"));
        sheet.put(1, 1, win_username);
        sheet.put(2, 0, std::string("Created at (local time):"));
        sheet.put(2, 1, details_time(now, false));
        sheet.put(3, 0, std::string("Created at (UTC):"));
        sheet.put(3, 1, details_time(now, true));
        sheet.put(4, 0, std::string("Number of matching records:"));
        sheet.put(4, 1, std::to_string(records.size()));
        const auto& pairs = audit::AUDIT_ENTRY_DISPLAY_KEY_PAIRS;
        // Uses the first part of each pair as heading, while audit_entry_cells looks up the second
        // part of the same pair.
        for (std::size_t c = 0; c < pairs.size(); ++c)
            sheet.put(kHeaderRow, c, pairs[c].first);
        for (std::size_t r = 0; r < records.size(); ++r) {
            const auto cells = audit_entry_cells(records[r]);
            for (std::size_t c = 0; c < cells.size(); ++c)
                sheet.put(kFirstEntryRow + r, c, cells[c]);
        }
        // The detail labels and values count too, so columns 0 and 1 are at least as wide as those
        // need.
        sheet.fit_columns();
        ws.protect(password);
        wb.close();
    });
}

}  // namespace vantorel::data_export
