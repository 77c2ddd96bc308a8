/*
 * Collects calibration key values from the statistics and combined records of the export scope and
 * writes them to an .xlsx workbook. The row description and two callbacks go into one request, and
 * flow.run drives them: the first callback narrows the scope to usable records, the second turns a
 * target's records into rows and writes them to its path.
 */
#include "derazid/controller/export_for_ov_db_controller.h"

#include "vantorel/data_export_workbooks.h"
#include "vantorel/data_keys.h"
#include "vantorel/util/console.h"

#include <fmt/format.h>

namespace derazid::export_for_ov_db_controller {

namespace dx = vantorel::data_export;
namespace console = vantorel::console;
using vantorel::DataPtr;

namespace {

// Falls back to the record's str() when the filename key is absent or holds something other than a
// string.
std::string filename_of(const vantorel::VantorelData& rec) {
    if (const auto* v = rec.find(vantorel::keys::filename))
        if (const auto* s = std::get_if<std::string>(v)) return *s;
    return rec.str();
}

}  // namespace

ExportRow key_data_row() {
    ExportRow row;
    row.signature = ExportRow::Signature::first;
    row.destination = ExportRow::Destination::save_dialog;
    row.filetypes = {{"Excel Files", "*.xlsx"}};
    row.default_extension = ".xlsx";
    row.accepted_extensions = {".xlsx"};
    row.progress = true;
    row.audit_file_type = "report";
    row.protection = ExportRow::Protection::never;
    return row;
}

ExportOutcome export_key_data(ExportFlow& flow) {
    ExportRequest request;
    request.row = key_data_row();
    request.pick_records = [&flow]() -> std::optional<std::vector<DataPtr>> {
        std::vector<DataPtr> out;
        for (auto& r : flow.scope()) {
            if (r->is_stats() || r->is_comb()) {
                // The move may leave r empty, so r must not be read after this; the other branch
                // can still use it for its message.
                out.push_back(std::move(r));
            } else {
                console::print(fmt::format(
                    "Ignoring {:s} because it is not a stats or combined file.", filename_of(*r)));
            }
        }
        // When every record was passed over this is an empty list, not nullopt.
        return out;
    };
    request.write = [](const ExportTarget& t) {
        std::vector<dx::KeyDataRow> rows;
        rows.reserve(t.records.size());
        for (const auto& r : t.records)
            rows.push_back(dx::build_ov_value_list(*r));
        try {
            dx::export_for_ov_db(t.path, dx::build_ov_value_list(), rows);
        } catch (...) {
            // The rethrow passes the failure on to whoever called the callback; swallowing it here
            // would make a failed write look like a finished one.
            console::print(fmt::format("Failed to write file {} ", t.path));
            throw;
        }
    };
    return flow.run(request);
}

}  // namespace derazid::export_for_ov_db_controller
