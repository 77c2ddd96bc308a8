/*
 * Writes a workbook of peak data beside each fitting record of the export scope. The request first
 * drops records that exceed the worksheet's row limit, then has a callback write one record per
 * target. The checks run while records are picked, ahead of the writing.
 */
#include "derazid/controller/export_peak_data_controller.h"

#include "vantorel/data_export_workbooks.h"
#include "vantorel/util/console.h"

namespace derazid::export_peak_data_controller {

namespace dx = vantorel::data_export;
using vantorel::DataPtr;

ExportRow peak_data_row() {
    ExportRow row;
    row.signature = ExportRow::Signature::first;
    row.destination = ExportRow::Destination::beside_each_record;
    row.beside_kind = "peak_data";
    row.progress = true;
    row.audit_file_type = "data_export";
    row.protection = ExportRow::Protection::never;
    return row;
}

ExportOutcome export_peak_data(ExportFlow& flow) {
    ExportRequest request;
    request.row = peak_data_row();
    request.pick_records = [&flow]() -> std::optional<std::vector<DataPtr>> {
        std::vector<DataPtr> fit;
        for (auto& r : flow.scope_records()) {
            // A returned value is the error text, so an empty optional means the record fits. Only
            // the oversized record is dropped.
            if (auto err = dx::peak_data_row_limit_error(*r)) {
                vantorel::console::aa_error(*err);
                continue;
            }
            fit.push_back(std::move(r));
        }
        return fit;
    };
    request.write = [](const ExportTarget& t) {
        // Destinations lie beside each record, so a target is expected to carry one record; at(0)
        // throws on an empty list instead of reading past its end.
        dx::export_peak_data_write_to_xlsx(t.path, *t.records.at(0));
    };
    return flow.run(request);
}

}  // namespace derazid::export_peak_data_controller
