/*
 * Emits the label column and the metadata and filter rows through the Put callback, so one layout
 * serves different targets. max_filters sizes the block of filter labels, and put_metadata then
 * fills a column for each record against those labels. The record pointers are dereferenced
 * unchecked and must not be null.
 */
#include "vantorel/data_export_layout.h"

#include "vantorel/data_keys.h"
#include "vantorel/util/xlsx.h"

#include <algorithm>

namespace vantorel::data_export::layout {

// Records without a filter list are passed over; no records at all give 0.
std::size_t max_filters(const std::vector<DataPtr>& records) {
    std::size_t f = 0;
    for (const auto& r : records)
        if (const FilterList* fl = r->filters()) f = std::max(f, fl->size());
    return f;
}

std::string statsfname_of(const VantorelData& rec) {
    const DataValue* v = rec.find(keys::statsfname);
    return v ? value_text(*v) : std::string(xlsx::kNotANumberText);
}

void put_metadata(const std::vector<DataPtr>& records, std::size_t step, bool comma_free,
                  const Put& put) {
    const std::size_t filters = max_filters(records);
    put(kFileNameRow, 0, std::string("File Name:"));
    for (std::size_t i = 0; i < xlsMetaFields.size(); ++i)
        put(kFirstMetaRow + i, 0, std::string(xlsMetaFields[i]));
    put(kFiltersHeadingRow, 0, std::string("Filters Applied:"));
    // A slot is one row longer than the tags, which leaves a blank row between filters.
    for (std::size_t k = 0; k < filters; ++k)
        for (std::size_t t = 0; t < filter_tags.size(); ++t)
            put(kFirstFilterRow + kFilterSlotRows * k + t, 0, std::string(filter_tags[t]));

    for (std::size_t j = 0; j < records.size(); ++j) {
        const VantorelData& rec = *records[j];
        // With step 3 the records stand in columns 1, 4 and 7.
        const std::size_t col = 1 + step * j;
        put(kFileNameRow, col, statsfname_of(rec));
        for (std::size_t i = 0; i < xlsMetaFields.size(); ++i) {
            auto cell = meta_value(rec, xlsMetaFields[i]);
            put(kFirstMetaRow + i, col,
                cell ? std::move(*cell) : TableCell(std::string(xlsx::kNotANumberText)));
        }
        // "None" appears only if some other record has filters; otherwise there are no slot labels
        // to put it beside.
        if (filters == 0) continue;
        const FilterList* fl = rec.filters();
        if (!fl || fl->empty()) {
            put(kFirstFilterRow, col, std::string("None"));
            continue;
        }
        for (std::size_t m = 0; m < fl->size(); ++m) {
            auto rows = filter_rows((*fl)[m]);
            // Row 4 of a filter's rows holds the vertex text.
            if (comma_free) std::replace(rows[4].begin(), rows[4].end(), ',', ' ');
            for (std::size_t t = 0; t < rows.size(); ++t)
                put(kFirstFilterRow + kFilterSlotRows * m + t, col, rows[t]);
        }
    }
}

}  // namespace vantorel::data_export::layout
