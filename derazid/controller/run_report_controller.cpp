/*
 * Runs the PDF run-report export as one request to the shared export flow. Template and logo are
 * loaded once up front, and a failure there ends the call before the flow starts. The request's
 * callbacks then share one form object: reading the form fills it and writing each record uses it,
 * so the form has to be read before the first write. A report that isn't written is thrown as a
 * skip, and the skipped files end up together in one error box.
 */
#include "derazid/controller/run_report_controller.h"

#include "derazid/controller/custom_CSD_controller.h"

#include "vantorel/data_export.h"
#include "vantorel/pdf_converter.h"
#include "vantorel/util/console.h"

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

namespace derazid::run_report_controller {

namespace dx = vantorel::data_export;
namespace console = vantorel::console;
namespace fs = std::filesystem;

ExportRow run_report_row() {
    ExportRow row;
    row.signature = ExportRow::Signature::first;
    row.destination = ExportRow::Destination::beside_each_record;
    row.beside_kind = "run_report";
    row.progress = true;
    row.audit_file_type = "report";
    row.protection = ExportRow::Protection::never;
    return row;
}

vantorel::CustomCSDParameters options_from_form(const nlohmann::ordered_json& form) {
    // The form may leave keys out (they keep their defaults): every key is
    // written out before the options take them.
    CustomCSDParameters o;
    o.init_from_export_parameters_dict(dx::ExportParameters::from_dict(form).to_dict());
    return o;
}

ExportOutcome make_run_reports(ExportFlow& flow, ExportDialog* dialog, const FormReader& read_form,
                               const RunReportServices& services,
                               vantorel::CustomCSDParameters* local_options) {
    vantorel::Prompts& prompts = flow.host().prompts();
    std::shared_ptr<const dx::RunReportResources> resources;
    try {
        // Loaded before the request exists, so a resource error returns a default outcome with no
        // signature asked and no file touched.
        auto r = std::make_shared<dx::RunReportResources>(
            dx::RunReportResources::from_settings(flow.host().site_settings()));
        r->load_template();
        r->load_logo_base64();
        resources = std::move(r);
    } catch (const vantorel::ReportResourceError& e) {
        console::aa_error(fmt::format("No run report can be written: {}", e.what()));
        prompts.show_error(dx::kReportsFailedTitle,
                           fmt::format("No run report can be written:\n{}", e.what()));
        if (dialog) dialog->bring_to_front();
        return {};
    }

    struct RunForm {
        vantorel::CustomCSDParameters options;
        bool background_subtraction = false;
    };
    // Held by shared pointer because the callbacks are made while it is still empty; both must see
    // the values the form fills in later.
    auto run_form = std::make_shared<RunForm>();

    ExportRequest request;
    request.row = run_report_row();
    request.dialog = dialog;
    // The callbacks hold references to this function's arguments, so the request must not be kept
    // after the call returns.
    request.read_form = [&read_form, run_form,
                         local_options]() -> std::optional<nlohmann::ordered_json> {
        auto dict = read_form ? read_form() : std::nullopt;
        if (!dict) return std::nullopt;
        run_form->options = options_from_form(*dict);
        run_form->background_subtraction =
            dx::ExportParameters::from_dict(*dict).background_subtraction;
        // Reached only once the form was given and parsed; a cancelled form leaves the caller's
        // options as they were.
        if (local_options) *local_options = run_form->options;
        return dict;
    };
    request.write = [&services, run_form, resources](const ExportTarget& t) {
        // The row asks for a name beside each record, so a target's first record is the one to
        // report; at() throws if there is none.
        const dx::RecordReport r =
            dx::write_run_report_to(t.path, t.records.at(0), services.moldCalTable,
                                    run_form->options, run_form->background_subtraction,
                                    services.mesf, services.user_name, services.plots, *resources);
        if (!r.written) throw ExportSkipped(r.error);
    };
    request.report_skipped = [&prompts](const std::vector<SkippedFile>& skipped) {
        std::vector<dx::RecordReport> failed;
        for (const auto& s : skipped)
            failed.push_back({s.path, fs::path(s.path).filename().string(), false, s.why});
        prompts.show_error(dx::kReportsFailedTitle, dx::reports_failed_message(failed));
    };
    return flow.run(request);
}

}  // namespace derazid::run_report_controller
