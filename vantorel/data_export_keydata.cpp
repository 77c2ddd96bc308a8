// The key-data workbook: one row of calibration key values per record, in the
// column set and order of the outside database that imports it.
#include "vantorel/data_export.h"
#include "vantorel/data_export_workbooks.h"
#include "vantorel/data_keys.h"
#include "vantorel/util/atomic_write.h"
#include "vantorel/util/xlsx.h"

#include <filesystem>

namespace vantorel::data_export {

namespace fs = std::filesystem;

namespace {

// The record key of each column; empty: a column that is always empty. The
// set pressure column is filled separately.
constexpr std::array<std::string_view, key_data_headers.size()> kKeyColumns = {
    keys::statsfname,
    keys::cartridgeCalVers,
    keys::software_version_stats,
    keys::moldID,
    keys::cartridge_class,
    keys::csA,
    keys::diameterScalingFactor,
    keys::linearityScalingFactor,
    {},  // the second of setPs
    keys::dsRefine,
    keys::csRefine,
    keys::linRefine,
    {},  // "Leading Edge TT"
    keys::csMeanTT,
    {},  // "Noise floor after dsR scaling)"
};
constexpr std::size_t kSetPressureColumn = 8;

// A number as a number, a text as a text (also one that reads as a number),
// nothing for an empty value; any other value as its printed text.
TableCell cell_of(const DataValue& v) {
    if (is_none(v)) return {};
    if (const auto d = as_real(v)) return *d;
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    return value_text(v);
}

}  // namespace

std::vector<std::string> build_ov_value_list() {
    return {key_data_headers.begin(), key_data_headers.end()};
}

KeyDataRow build_ov_value_list(const VantorelData& rec) {
    KeyDataRow row;
    for (std::size_t c = 0; c < kKeyColumns.size(); ++c) {
        if (kKeyColumns[c].empty()) continue;
        if (const DataValue* v = rec.find(kKeyColumns[c])) row[c] = cell_of(*v);
    }
    if (const DataValue* v = rec.find(keys::setPs))
        if (const auto ps = as_reals(*v); ps && ps->size() >= 2) row[kSetPressureColumn] = (*ps)[1];
    return row;
}

void export_for_ov_db(const std::string& filename, const std::vector<std::string>& header_list,
                      const std::vector<KeyDataRow>& value_list_list) {
    if (fs::path(filename).extension() != ".xlsx") return;
    util_file_io::write_file_replacing(filename, [&](const std::string& tmp) {
        xlsx::Workbook wb(tmp);
        xlsx::Worksheet& sheet = wb.add_worksheet(std::string(kKeyDataSheet));
        for (std::size_t c = 0; c < header_list.size(); ++c)
            sheet.write_text(0, c, header_list[c]);
        for (std::size_t r = 0; r < value_list_list.size(); ++r)
            for (std::size_t c = 0; c < value_list_list[r].size(); ++c)
                sheet.write(r + 1, c, value_list_list[r][c]);
        wb.close();
    });
}

}  // namespace vantorel::data_export
