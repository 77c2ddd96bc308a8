/*
 * Describes the FCS export as one row of the common export flow and maps the writer's result
 * status onto that flow: a normal return means written, ExportSkipped leaves out one record, and
 * any other exception ends the run.
 */
#include "derazid/controller/export_fcs_controller.h"

#include "vantorel/export_to_fcs.h"

#include <stdexcept>

namespace derazid::export_fcs_controller {

namespace fcs = vantorel::export_to_fcs;

ExportRow fcs_row() {
    ExportRow row;
    row.signature = ExportRow::Signature::first;
    row.destination = ExportRow::Destination::beside_each_record;
    row.beside_kind = "fcs";
    row.progress = true;
    row.audit_file_type = "data_export";
    row.protection = ExportRow::Protection::never;
    return row;
}

ExportOutcome export_fcs(ExportFlow& flow) {
    ExportRequest request;
    request.row = fcs_row();
    request.write = [](const ExportTarget& t) {
        // With a destination beside each record, the flow puts exactly one record in a target.
        const fcs::FcsExportResult r = fcs::exportFCS(t.path, *t.records.at(0));
        switch (r.status) {
            case fcs::FcsStatus::written:
                return;
            case fcs::FcsStatus::bad_input:
                throw ExportSkipped(std::string(fcs::kBadInputLine));
            case fcs::FcsStatus::failed:
                throw std::runtime_error(r.message);
        }
    };
    return flow.run(request);
}

}  // namespace derazid::export_fcs_controller
