/*
 * Describes the two size-distribution exports to the common export flow, which does the running.
 * Each export fills a request with its row of settings, the dialog, the form reader and a write
 * function, then hands it to the flow and returns the outcome. The subtracted export also supplies
 * its own pair of records.
 */
#include "derazid/controller/csd_export.h"

#include "vantorel/data_export.h"

namespace derazid::csd_export {

namespace dx = vantorel::data_export;
using vantorel::DataPtr;

ExportRow csd_row() {
    ExportRow row;
    row.signature = ExportRow::Signature::after_destination;
    row.destination = ExportRow::Destination::save_dialog;
    row.filetypes = {
        {"Excel Files", "*.xlsx"}, {"Comma delimited", "*.csv"}, {"Zirivazi LINK", "*.lum"}};
    row.default_extension = ".xlsx";
    // The accepted extensions have to match the file types offered above, or a name chosen in the
    // dialog would be refused.
    row.accepted_extensions = {".xlsx", ".csv", std::string(dx::LINK_extension)};
    row.propose_active_record = true;
    row.progress = false;
    row.audit_file_type = "data_export";
    row.protection = ExportRow::Protection::in_gmp_mode;
    return row;
}

ExportRow subtracted_row() {
    ExportRow row;
    row.signature = ExportRow::Signature::after_destination;
    row.destination = ExportRow::Destination::save_dialog;
    row.filetypes = {{"Excel Files", "*.xlsx"}};
    row.default_extension = ".xlsx";
    row.accepted_extensions = {".xlsx"};
    row.progress = false;
    row.audit_file_type = "report";
    row.protection = ExportRow::Protection::in_gmp_mode;
    return row;
}

ExportOutcome export_csd(ExportFlow& flow, ExportDialog* dialog, const FormReader& read_form) {
    ExportRequest request;
    request.row = csd_row();
    request.dialog = dialog;
    request.read_form = read_form;
    request.write = [](const ExportTarget& t) {
        dx::export_csd(t.path, t.records, dx::ExportParameters::from_dict(t.form), t.password);
    };
    return flow.run(request);
}

ExportOutcome export_subtracted(ExportFlow& flow, ExportDialog* dialog, const FormReader& read_form,
                                const SubtractionReader& read_subtraction) {
    ExportRequest request;
    request.row = subtracted_row();
    request.dialog = dialog;
    request.read_form = read_form;
    // The lambda refers to read_subtraction by reference, which holds because the flow runs before
    // this function returns. A missing reader, no pair or a pair with one empty record gives no
    // records.
    request.pick_records = [&]() -> std::optional<std::vector<DataPtr>> {
        const auto pair = read_subtraction ? read_subtraction() : std::nullopt;
        if (!pair || !pair->first || !pair->second) return std::nullopt;
        return std::vector<DataPtr>{pair->first, pair->second};
    };
    request.write = [](const ExportTarget& t) {
        // The order comes from pick_records: record A is at 0 and record B at 1.
        dx::export_subtracted(t.path, t.records.at(0), t.records.at(1),
                              dx::ExportParameters::from_dict(t.form), t.password);
    };
    return flow.run(request);
}

}  // namespace derazid::csd_export
