// The PDF run reports of the analysis window ("Run Report(s)..." then
// "Export"): one report beside each statistics or combined record of the
// export scope, over the common export flow.
//
// The window's `RunReportController` (title "Make Run Report(s)", both modes)
// is a thin shell over the popup base: its get_frame builds the
// `ExportPopupFrame` (fluorescence options shown in fluorescence mode) wired
// to make_run_reports, cancel_button_callback, save_settings and
// load_settings; make_run_reports calls make_run_reports below with itself as
// the dialog and get_and_verify_data_from_gui as the form.
#pragma once

#include "derazid/controller/export_flow.h"
#include "vantorel/csd_options.h"
#include "vantorel/data_export_report.h"
#include "vantorel/mold_id.h"

#include <functional>
#include <optional>
#include <string>

namespace derazid::run_report_controller {

// Signature first, a name beside each record ("name.pdf", then
// "name_01.pdf" ...), progress, audit entry "report".
ExportRow run_report_row();

// The report options of the form: the defaults, then the number or volume
// mode, the units, the binning mode, both spacings (an empty one keeps its
// default), the channels shown and the threshold mode. Throws
// std::invalid_argument for a value of another kind.
vantorel::CustomCSDParameters options_from_form(const nlohmann::ordered_json& form);

struct RunReportServices {
    const vantorel::MoldCalTable& moldCalTable;
    // Brightness in equivalent-fluorophore units.
    bool mesf = false;
    // The acting user.
    std::string user_name;
    vantorel::data_export::ReportPlots& plots;
};

using FormReader = std::function<std::optional<nlohmann::ordered_json>()>;

// The template, the logo and the converter are checked first: one missing is
// the "Run Report Error" box and nothing else happens. Then signature, scope,
// form (`local_options`, when given, is refilled from it), one report per
// record. A report the converter did not write leaves no file, no audit
// entry and no line in the completion box, and the others go on; after the
// run the "Run Report Error" box lists the reports that failed (with every
// report failed, the dialog stays open and no completion box is shown).
ExportOutcome make_run_reports(ExportFlow& flow, ExportDialog* dialog, const FormReader& read_form,
                               const RunReportServices& services,
                               vantorel::CustomCSDParameters* local_options = nullptr);

}  // namespace derazid::run_report_controller
