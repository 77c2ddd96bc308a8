/*
 * Turns the form's map into an audit query, fetches the matching entries and supplies an export
 * flow with the steps that write them to a workbook. from_dict checks the kinds of the values,
 * fetch_audit_entries drops reversed date ranges before asking the database, and make_audit_report
 * wraps both in callbacks for ExportFlow::run. The fetched entries pass from the form callback to
 * the write callback through a shared vector, so the form has to be read before the write step.
 */
#include "derazid/controller/audit_report_controller.h"

#include "vantorel/data_export_workbooks.h"
#include "vantorel/util/console.h"

#include <fmt/format.h>

#include <memory>
#include <stdexcept>

namespace derazid::audit_report_controller {

namespace dx = vantorel::data_export;
namespace console = vantorel::console;
namespace audit = vantorel::models::audit_log_db;
using Day = vantorel::VtDBController::Day;
using Json = nlohmann::ordered_json;

namespace {

// A missing key and a null both mean no limit. Otherwise the value has to be an array of three
// integers: [2024, 1, 31] becomes the day 2024, 1, 31, while [2024, 1] or [2024, 1, 31.0] throws.
// Only this shape is checked here, not the calendar.
std::optional<Day> day_of(const Json& dict, const char* key) {
    auto it = dict.find(key);
    if (it == dict.end() || it->is_null()) return std::nullopt;
    if (!it->is_array() || it->size() != 3)
        throw std::invalid_argument(fmt::format("audit query {} is not a (year, month, day)", key));
    Day d{};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!(*it)[i].is_number_integer())
            throw std::invalid_argument(
                fmt::format("audit query {} is not a (year, month, day)", key));
        d[i] = (*it)[i].get<int>();
    }
    return d;
}

std::optional<std::string> text_of(const Json& dict, const char* key) {
    auto it = dict.find(key);
    if (it == dict.end() || it->is_null()) return std::nullopt;
    if (!it->is_string())
        throw std::invalid_argument(fmt::format("audit query {} is not a text", key));
    return it->get<std::string>();
}

// Both days given and the last before the first: neither counts.
void drop_reversed(std::optional<Day>& t0, std::optional<Day>& t1) {
    // Equal days pass, so a range of one day is valid. With only one day given there is nothing to
    // compare and it stays as it is.
    if (t0 && t1 && *t1 < *t0) {
        console::print("Invalid date range, second date precedes the first.");
        t0.reset();
        t1.reset();
    }
}

}  // namespace

AuditQuery AuditQuery::from_dict(const Json& dict) {
    if (!dict.is_object()) throw std::invalid_argument("the audit query is not a map");
    AuditQuery q;
    q.t0_int_tuple_loc = day_of(dict, "t0_int_tuple_loc");
    q.t1_int_tuple_loc = day_of(dict, "t1_int_tuple_loc");
    q.t0_int_tuple_utc = day_of(dict, "t0_int_tuple_utc");
    q.t1_int_tuple_utc = day_of(dict, "t1_int_tuple_utc");
    q.activity_type = text_of(dict, "activity_type");
    q.file_type = text_of(dict, "file_type");
    q.e_sign_name = text_of(dict, "e_sign_name");
    return q;
}

// The query is taken by value, so dropping a range leaves the caller's copy alone. The UTC and
// local pairs are checked separately: a reversed local range does not remove a valid UTC one.
std::vector<audit::AuditLogEntry> fetch_audit_entries(vantorel::VtDBController& db, AuditQuery q) {
    drop_reversed(q.t0_int_tuple_utc, q.t1_int_tuple_utc);
    drop_reversed(q.t0_int_tuple_loc, q.t1_int_tuple_loc);
    return db.get_audit_log_records(q.t0_int_tuple_utc, q.t1_int_tuple_utc, q.t0_int_tuple_loc,
                                    q.t1_int_tuple_loc, q.activity_type, q.file_type,
                                    q.e_sign_name);
}

ExportRow audit_report_row() {
    ExportRow row;
    row.signature = ExportRow::Signature::never;
    row.destination = ExportRow::Destination::save_dialog;
    row.filetypes = {{"Excel Files", "*.xlsx"}};
    row.default_extension = ".xlsx";
    row.accepted_extensions = {".xlsx"};
    row.refuse_existing = true;
    row.progress = false;
    row.audit_file_type = std::nullopt;
    row.protection = ExportRow::Protection::always;
    return row;
}

ExportOutcome make_audit_report(ExportFlow& flow, ExportDialog* dialog, const FormReader& read_form,
                                const std::string& win_username,
                                std::function<std::chrono::system_clock::time_point()> clock) {
    // Both callbacks hold this vector: read_form fills it and write reads it. Their other captures
    // are references to locals and parameters, so the flow must be done with the callbacks when
    // run returns.
    auto entries = std::make_shared<std::vector<audit::AuditLogEntry>>();
    ExportHost& host = flow.host();
    auto to_front = [dialog] {
        if (dialog) dialog->bring_to_front();
    };

    ExportRequest request;
    request.row = audit_report_row();
    request.dialog = dialog;
    request.read_form = [&, entries]() -> std::optional<Json> {
        // An unset reader counts like a form that gave nothing: no query is made and no message
        // appears.
        auto dict = read_form ? read_form() : std::nullopt;
        if (!dict) return std::nullopt;
        // Bad form values and database errors both end here in a message box. Returning nothing
        // reports to the flow that there is no form to go on with, and the dialog comes forward
        // for another try.
        try {
            *entries = fetch_audit_entries(host.db_controller(), AuditQuery::from_dict(*dict));
        } catch (const std::exception& e) {
            console::aa_error(std::string("Audit query failed: ") + e.what());
            host.prompts().show_error(
                "Audit report", std::string("The audit entries could not be read.\n") + e.what());
            to_front();
            return std::nullopt;
        }
        if (entries->empty()) {
            console::print("No matching records were found.");
            host.prompts().show_error("Audit report",
                                      "No matching records were found, adjust search criteria.");
            to_front();
            return std::nullopt;
        }
        return dict;
    };
    // The entries are what the report holds; no measurement records.
    request.pick_records = [] { return std::make_optional(std::vector<vantorel::DataPtr>{}); };
    request.write = [&, entries](const ExportTarget& t) {
        auto print_entries = [&] {
            console::print(fmt::format("Printing audit report for {} records...", entries->size()));
            host.db_controller().print_audit_log_entry_records(*entries);
        };
        // The entries are printed whether or not the workbook could be written. The exception is
        // rethrown after that, so that the flow learns of the failure.
        try {
            dx::audit_report_write_to_xlsx(t.path, *entries, win_username, t.password.value_or(""),
                                           clock());
        } catch (...) {
            print_entries();
            console::print(fmt::format("Audit report could not be created: {}", t.path));
            to_front();
            throw;
        }
        print_entries();
    };
    return flow.run(request);
}

}  // namespace derazid::audit_report_controller
