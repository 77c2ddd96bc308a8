// The peak-data, key-data and audit workbooks: plain writers over records and
// audit entries; the exports that call them are in derazid/controller.
//
// As every writer of data_export: a full file name in, nothing done when the
// name does not end in ".xlsx", the file written under a temporary name and
// moved into place once complete; a failure throws
// util_file_io::FileWriteError and leaves no file behind. A number a cell
// cannot hold (NaN, infinite) is written as the text "N/A".
//
// Rows and columns below are given as a spreadsheet shows them (A1 is the
// first cell); the code counts from 0.
#pragma once

#include "models/audit_log_db.h"
#include "vantorel/data.h"
#include "vantorel/util/table_cell.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::xlsx {
class Worksheet;
}

namespace vantorel::data_export {

// ---- peak data --------------------------------------------------------------------

inline constexpr std::array<std::string_view, 11> peak_data_headers = {"Time (s)",
                                                                       "Diameter (nm)",
                                                                       "Transit Time (us)",
                                                                       "S/N",
                                                                       "Symmetry",
                                                                       "FL1 Brightness (V)",
                                                                       "FL1 Brightness (ERF)",
                                                                       "FL2 Brightness (V)",
                                                                       "FL2 Brightness (ERF)",
                                                                       "FL3 Brightness (V)",
                                                                       "FL3 Brightness (ERF)"};

inline constexpr std::string_view kPeakEventsSheet = "Particle Events (pks)";
inline constexpr std::string_view kPeakBackgroundSheet = "Bkd Estimate (neg_pks)";

// Events one sheet holds below its header row.
std::size_t peak_data_max_events();

// The eleven columns of one event list, one value per event, in list order.
struct PeakColumns {
    std::array<std::vector<double>, peak_data_headers.size()> columns;
    std::size_t rows() const { return columns[0].size(); }
};

// The columns of the named event list ("filteredPeaks", "filteredNegPeaks",
// ...), read without compensation: time, scaled diameter, transit time, S/N,
// symmetry, then per fluorescence channel its brightness in V and in ERF
// units. A combined record gives its components' events in component order.
PeakColumns compile_peak_columns(const VantorelData& rec, std::string_view pk_list_type);

struct PeakDataValues {
    std::vector<std::string> headers;
    PeakColumns events;      // filteredPeaks
    PeakColumns background;  // filteredNegPeaks
};
PeakDataValues export_peak_data_compile_values(const VantorelData& rec);

// The number of events of the named list (a combined record's summed over its
// components), without reading their values.
std::size_t peak_event_count(const VantorelData& rec, std::string_view pk_list_type);

// Why the record's events do not fit a worksheet (either sheet), naming the
// limit; nothing when they fit. `max_events` is the sheet's capacity.
std::optional<std::string> peak_data_row_limit_error(
    const VantorelData& rec, std::size_t max_events = peak_data_max_events());

// Row 1 the headers, from row 2 one row per event of the record's
// filteredPeaks (event sheet) and filteredNegPeaks (background sheet);
// columns A to E 15 characters wide. Rows are written in order, one sheet
// after the other, as a constant-memory workbook needs.
void export_peak_data_populate_xlsx_sheets(const VantorelData& rec, xlsx::Worksheet& pks_sheet,
                                           xlsx::Worksheet& neg_pks_sheet);

// One peak-data workbook, written in constant-memory mode; prints "AA: Peak
// Data file generated:" and the file name. A record whose events do not fit a
// sheet is refused (std::length_error inside the FileWriteError) before
// anything is written.
void export_peak_data_write_to_xlsx(const std::string& fileName, const VantorelData& datad);

// ---- key data -----------------------------------------------------------------------

inline constexpr std::array<std::string_view, 15> key_data_headers = {
    "File name",
    "Mold Cal Version",
    "Software Version",
    "Mold ID",
    "Mold Class",
    "MC csA",
    "MC dsF",
    "MC Linearizer",
    "P5 Pressure (PSI)",
    "dsR",
    "csR",
    "Linearizer Offset",
    "Leading Edge TT",
    "Mean TT",
    "Noise floor after dsR scaling)"};

inline constexpr std::string_view kKeyDataSheet = "Key data";

using KeyDataRow = std::array<TableCell, key_data_headers.size()>;

// The headers as a list.
std::vector<std::string> build_ov_value_list();
// The record's row: numbers as numbers, texts as texts; a missing or empty
// value, and the two columns without a record key, empty. "P5 Pressure
// (PSI)" is the second set pressure.
KeyDataRow build_ov_value_list(const VantorelData& rec);

// One sheet "Key data": row 1 the headers, from row 2 one row per value list.
void export_for_ov_db(const std::string& filename, const std::vector<std::string>& header_list,
                      const std::vector<KeyDataRow>& value_list_list);

// ---- audit report ---------------------------------------------------------------------

inline constexpr std::string_view kAuditSheet = "Sheet1";

// The ten cells of one entry, in the columns of AUDIT_ENTRY_DISPLAY_KEY_PAIRS:
// the number, both time stamps and the signature time as text, the activity
// and file-type keys, the stored number of the signature reason.
std::array<TableCell, 10> audit_entry_cells(const models::audit_log_db::AuditLogEntry& e);

// The protected audit workbook: report details in A1 to B5 (user, local and
// UTC time of `now`, the entry count as text), the headers in row 6, one row
// per entry from row 7; each column as wide as its longest text. The file is
// moved into place only when no file of its name exists (util_file_io::
// write_file_new): an audit report never replaces a file.
void audit_report_write_to_xlsx(
    const std::string& file_name, const std::vector<models::audit_log_db::AuditLogEntry>& records,
    const std::string& win_username, const std::string& password,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The column width that shows a text of `chars` characters whole.
double fitted_column_width(std::size_t chars);

}  // namespace vantorel::data_export
