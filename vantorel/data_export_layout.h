// The layout shared by the CSD workbook's "Meta Data" sheet and the CSV and
// link tables: the label column and each record's metadata and filter rows.
// Internal to the data_export sources.
#pragma once

#include "vantorel/data_export.h"

#include <functional>

namespace vantorel::data_export::layout {

// 0-based rows of the label column.
inline constexpr std::size_t kFileNameRow = 0;   // A1
inline constexpr std::size_t kFirstMetaRow = 1;  // A2
inline constexpr std::size_t kFiltersHeadingRow =
    kFirstMetaRow + xlsMetaFields.size() + peakFilterSpacing;           // A48
inline constexpr std::size_t kFirstFilterRow = kFiltersHeadingRow + 2;  // A50
inline constexpr std::size_t kFilterSlotRows = filter_tags.size() + 1;

// The largest number of filters of any record.
std::size_t max_filters(const std::vector<DataPtr>& records);

// The first row after the filter slots of F filters (the CSV's and link
// table's CSD part starts there: row 50 + 6F).
inline std::size_t csd_part_row(std::size_t filters) {
    return kFirstFilterRow + kFilterSlotRows * filters;
}

using Put = std::function<void(std::size_t row, std::size_t col, const TableCell& cell)>;

// The label column, the records' statsfname and metadata (a missing key as
// "N/A"), and their filters; record j in column 1 + step * j. With
// `comma_free` every "," of a vertex text becomes a blank.
void put_metadata(const std::vector<DataPtr>& records, std::size_t step, bool comma_free,
                  const Put& put);

// The record's statsfname, or "N/A" when it has none.
std::string statsfname_of(const VantorelData& rec);

}  // namespace vantorel::data_export::layout
