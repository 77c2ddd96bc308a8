// The audit report of the analysis window ("Audit Report..." of the group "21
// CFR Part 11 Admin", GMP level 1): the audit entries of a date range,
// activity and file type in a protected workbook that never replaces a file.
//
// The window's `AuditReportController` (title "Generate Audit Report") is a
// thin shell over the popup base: its get_frame builds the
// `AuditReportPopupFrame` with "Export" wired to make_audit_report and
// "Cancel" to cancel_button_callback (which closes the dialog without keeping
// the form); make_audit_report keeps the form's map as audit_parameters_dict
// and calls make_audit_report below with itself as the dialog, the form, and
// the sign-in service's win_username.
#pragma once

#include "derazid/controller/export_flow.h"
#include "models/audit_log_db.h"
#include "vantorel/controller/vt_db_controller.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace derazid::audit_report_controller {

// The form's query: the first and last day of one clock (local or UTC), the
// activity and file-type keys; nothing for "Any" or an empty field.
struct AuditQuery {
    std::optional<vantorel::VtDBController::Day> t0_int_tuple_loc, t1_int_tuple_loc;
    std::optional<vantorel::VtDBController::Day> t0_int_tuple_utc, t1_int_tuple_utc;
    std::optional<std::string> activity_type;
    std::optional<std::string> file_type;
    std::optional<std::string> e_sign_name;

    // From the form's map (keys as above; a day is [year, month, day] or
    // null). Throws std::invalid_argument for a value of another kind.
    static AuditQuery from_dict(const nlohmann::ordered_json& dict);
};

// The entries of the query, oldest first. With both days of a clock given,
// those whose time stamp of that clock lies from the first day's midnight to
// the midnight after the last, both included; a last day before the first
// drops the date criterion (console line "Invalid date range, second date
// precedes the first.").
std::vector<vantorel::models::audit_log_db::AuditLogEntry> fetch_audit_entries(
    vantorel::VtDBController& db, AuditQuery query);

// No signature, save dialog (".xlsx" only, an existing file refused), no
// progress, no audit entry, always protected with the site's password.
ExportRow audit_report_row();

using FormReader = std::function<std::optional<nlohmann::ordered_json>()>;

// Form and query; no entry: console line and the "Audit report" error box,
// the dialog brought to the front; save dialog, path rule, "File exists" for
// a chosen file that exists; the workbook, moved into place without
// replacing; the entries printed; completion box and dialog closed, or, when
// it was not written, "Audit report could not be created: <file>", the
// "Export Error" box and the dialog brought to the front.
ExportOutcome make_audit_report(
    ExportFlow& flow, ExportDialog* dialog, const FormReader& read_form,
    const std::string& win_username,
    std::function<std::chrono::system_clock::time_point()> clock = std::chrono::system_clock::now);

}  // namespace derazid::audit_report_controller
