// The integration-range export of the analysis window ("Integration Range
// Report..." then "Export..."): the concentration of every record of the
// export scope over the diameter ranges of the dialog's form, in one workbook,
// written here through the workbook layer.
//
// The window's `ExportIntegrationRangesController` (title "Integration Range
// Report", both modes) is a thin shell over the popup base: its get_frame
// builds the `IntegrationPopupFrame` with "Export...", "Cancel", "Save Export
// Settings..." and "Load Export Settings..." wired to its
// export_integration_ranges, cancel_button_callback, save_settings and
// load_settings; export_integration_ranges calls export_integration_ranges
// below with itself as the dialog and get_and_verify_data_from_gui as the form.
#pragma once

#include "derazid/controller/export_flow.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace derazid::export_integration_ranges_controller {

// The dialog of this export: its form shows errors over it.
class IntegrationDialog : public ExportDialog {
  public:
    virtual void show_error(const std::string& title, const std::string& message) = 0;
};

// What the export uses of the form: background subtraction, volume mode
// (`number_volume_mode` 1) and the ranges [minimum, maximum] in nm. The
// form's choice of density or absolute units plays no part: integrals are
// always absolute.
struct IntegrationForm {
    bool background_subtraction = false;
    bool volume = false;
    std::vector<std::pair<double, double>> ranges;

    // Nothing, with an "AA Error: " line, for a map without a usable range
    // list (the form has already said why to the user).
    static std::optional<IntegrationForm> from_dict(const nlohmann::ordered_json& dict);
};

struct RangeResult {
    double integral = 0;
    double lower_error = 0;
    double upper_error = 0;
    std::optional<long long> count;  // none for a background-subtracted CSD
};

// One row of the workbook: the record's normalised path and its results per
// range, in form order.
struct IntegrationRow {
    std::string key;
    std::vector<RangeResult> results;
};

// The rows of the records that are not raw ones: the CSD over the default bin
// edges (with the background subtracted when asked) integrated over each
// range. Records whose normalised paths are the same share one row, at the
// first one's place, with the last one's results.
std::vector<IntegrationRow> integration_results(const std::vector<vantorel::DataPtr>& records,
                                                const IntegrationForm& form);

// "50.0 - 300.0 nm".
std::string range_label(const std::pair<double, double>& range);
// The value column's header: "Concentration \n(Particles/mL)" or, in volume
// mode, "Particle Volume \n(nm^3/mL)".
std::string value_header(bool volume);

// One sheet "Integration": row 2 the range labels (column C + 4i), row 3 the
// four headers per range, from row 4 one row per result (column B its key).
void write_integration_workbook(const std::string& path, const IntegrationForm& form,
                                const std::vector<IntegrationRow>& rows);

// Signature after the form, save dialog (".xlsx" only), no progress, audit
// entry "report", no protection.
ExportRow integration_row();

using FormReader = std::function<std::optional<nlohmann::ordered_json>()>;

// Scope; form (nothing or a map without ranges stops before the signature);
// signature; an empty scope: "Data Error" / "No data files are loaded" over
// the dialog; save dialog and path rule; the workbook; audit entry; dialog
// closed; completion box.
ExportOutcome export_integration_ranges(ExportFlow& flow, IntegrationDialog* dialog,
                                        const FormReader& read_form);

}  // namespace derazid::export_integration_ranges_controller
