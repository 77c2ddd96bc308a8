// The peak-data workbook: every accepted and every background event of one
// record, one row each.
#include "vantorel/data_export_workbooks.h"
#include "vantorel/data_keys.h"
#include "vantorel/util/atomic_write.h"
#include "vantorel/util/console.h"
#include "vantorel/util/xlsx.h"
#include "vantorel/vt_peak.h"

#include <fmt/format.h>

#include <filesystem>
#include <stdexcept>

namespace vantorel::data_export {

namespace fs = std::filesystem;

namespace {

// Case-sensitive: a name ending in ".XLSX" does not pass.
bool is_xlsx(const std::string& name) {
    return fs::path(name).extension() == ".xlsx";
}

// (attribute, in ERF units) per column.
struct PeakColumn {
    std::string_view attr;
    bool mesf;
};
// Entry c is the source of heading c in peak_data_headers. The array size follows the headers, so
// a new heading without an entry here would still compile, with an empty attribute name.
constexpr std::array<PeakColumn, peak_data_headers.size()> kColumns = {{
    {"time", false},
    {"pk_arbdia", false},
    {"pk_width", false},
    {"pk_sn", false},
    {"pk_sym", false},
    {"fl1_size", false},
    {"fl1_size", true},
    {"fl2_size", false},
    {"fl2_size", true},
    {"fl3_size", false},
    {"fl3_size", true},
}};

constexpr double kPeakColumnWidth = 15.0;  // columns A to E
constexpr std::size_t kWidthColumns = 5;

// Used for error messages; falls back to rec.str() when statsfname is missing or not a text.
std::string name_of(const VantorelData& rec) {
    if (const auto* v = rec.find(keys::statsfname))
        if (const auto* s = std::get_if<std::string>(v)) return *s;
    return rec.str();
}

// Writes strictly from the top row down and never returns to a row, which suits the
// constant_memory workbook it is used with.
void write_sheet(xlsx::Worksheet& sheet, const PeakColumns& values) {
    sheet.set_column_width(0, kWidthColumns - 1, kPeakColumnWidth);
    for (std::size_t c = 0; c < peak_data_headers.size(); ++c)
        sheet.write_text(0, c, peak_data_headers[c]);
    const std::size_t rows = values.rows();
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t c = 0; c < values.columns.size(); ++c)
            sheet.write_number(i + 1, c, values.columns[c][i]);
}

}  // namespace

// One row of the sheet's maximum is taken by the header.
std::size_t peak_data_max_events() {
    return xlsx::kMaxRows - 1;
}

PeakColumns compile_peak_columns(const VantorelData& rec, std::string_view pk_list_type) {
    PeakColumns out;
    for (std::size_t c = 0; c < kColumns.size(); ++c) {
        // No value means that the record cannot supply such lists; an existing but empty list
        // passes and yields a sheet with its header alone.
        auto values = rec.get_attribute_all_peaks(kColumns[c].attr, pk_list_type, kColumns[c].mesf,
                                                  false, false);
        if (!values)
            throw std::invalid_argument(
                fmt::format("{} is not a statistics or combined record", name_of(rec)));
        out.columns[c] = std::move(*values);
    }
    // write_sheet reads each column up to the common rows(), so a shorter column would be read
    // past its end.
    for (const auto& col : out.columns)
        if (col.size() != out.rows()) throw std::logic_error("peak-data columns of unequal length");
    return out;
}

// Holds the events and the background in memory together, unlike
// export_peak_data_populate_xlsx_sheets, which loads them one after the other.
PeakDataValues export_peak_data_compile_values(const VantorelData& rec) {
    PeakDataValues v;
    v.headers.assign(peak_data_headers.begin(), peak_data_headers.end());
    v.events = compile_peak_columns(rec, keys::filteredPeaks);
    v.background = compile_peak_columns(rec, keys::filteredNegPeaks);
    return v;
}

// Counts without copying any values. A combined record adds up its components recursively,
// skipping null ones: 300 and 200 events give 500. Records of other kinds, and absent lists, count
// 0.
std::size_t peak_event_count(const VantorelData& rec, std::string_view pk_list_type) {
    if (rec.is_stats()) {
        const PeakListPtr l = rec.peaks(pk_list_type);
        return l ? l->size() : 0;
    }
    std::size_t n = 0;
    if (rec.is_comb())
        for (const auto& c : rec.components())
            if (c) n += peak_event_count(*c, pk_list_type);
    return n;
}

std::optional<std::string> peak_data_row_limit_error(const VantorelData& rec,
                                                     std::size_t max_events) {
    const std::size_t events = peak_event_count(rec, keys::filteredPeaks);
    const std::size_t background = peak_event_count(rec, keys::filteredNegPeaks);
    // Each list has a sheet to itself, so the larger one decides, not the sum. With 10 events, 12
    // background events and a limit of 11, the message reports 12 background events.
    const std::size_t n = std::max(events, background);
    if (n <= max_events) return std::nullopt;
    return fmt::format(
        "{} has {} {}, more than the {} rows a worksheet holds below its header; no peak data "
        "file was written for it.",
        name_of(rec), n, events >= background ? "events" : "background events", max_events);
}

void export_peak_data_populate_xlsx_sheets(const VantorelData& rec, xlsx::Worksheet& pks_sheet,
                                           xlsx::Worksheet& neg_pks_sheet) {
    // Checked before any peak values are loaded, because this function can also be called without
    // export_peak_data_write_to_xlsx.
    if (auto err = peak_data_row_limit_error(rec)) throw std::length_error(*err);
    // One list's values at a time: the event sheet's are freed before the
    // background's are read.
    write_sheet(pks_sheet, compile_peak_columns(rec, keys::filteredPeaks));
    write_sheet(neg_pks_sheet, compile_peak_columns(rec, keys::filteredNegPeaks));
}

void export_peak_data_write_to_xlsx(const std::string& fileName, const VantorelData& datad) {
    if (!is_xlsx(fileName)) return;
    // Runs before write_file_replacing, so an oversized record starts no file, and the caller gets
    // a FileWriteError that carries the file name.
    if (auto err = peak_data_row_limit_error(datad))
        throw util_file_io::FileWriteError(fileName, *err);
    util_file_io::write_file_replacing(fileName, [&](const std::string& tmp) {
        xlsx::WorkbookOptions options;
        options.constant_memory = true;
        // Puts the writer's scratch files into the folder of the file being written.
        options.tmpdir = fs::path(tmp).parent_path().string();
        xlsx::Workbook wb(tmp, options);
        xlsx::Worksheet& pks = wb.add_worksheet(std::string(kPeakEventsSheet));
        xlsx::Worksheet& neg = wb.add_worksheet(std::string(kPeakBackgroundSheet));
        export_peak_data_populate_xlsx_sheets(datad, pks, neg);
        wb.close();
    });
    // Reached only when the write ended without an exception.
    console::print("AA: Peak Data file generated:" + fileName);
}

}  // namespace vantorel::data_export
