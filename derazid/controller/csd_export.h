// The size-distribution exports of the analysis window ("Size Distribution
// Data..." and the Subtract CSDs dialog's "To Excel"), over the common export
// flow. The export dialog's controller calls these with its form.
#pragma once

#include "derazid/controller/export_flow.h"

#include <functional>
#include <optional>
#include <utility>

namespace derazid::csd_export {

using FormReader = std::function<std::optional<nlohmann::ordered_json>()>;
// The Subtract CSDs dialog's two records (record A, record B), or nothing when
// its form gives none.
using SubtractionReader =
    std::function<std::optional<std::pair<vantorel::DataPtr, vantorel::DataPtr>>()>;

// The rows of the flow: workbook, CSV or link table; the subtracted workbook.
ExportRow csd_row();
ExportRow subtracted_row();

// Form, save dialog (".xlsx", ".csv", ".lum"), path rule, signature, the
// scope's statistics and combined records written, audit entry "data_export",
// dialog closed, completion box.
ExportOutcome export_csd(ExportFlow& flow, ExportDialog* dialog, const FormReader& read_form);

// Form, save dialog (".xlsx"), path rule, signature, the two records of the
// Subtract CSDs dialog written, audit entry "report", dialog closed,
// completion box. Nothing from the Subtract CSDs dialog: nothing is written.
ExportOutcome export_subtracted(ExportFlow& flow, ExportDialog* dialog, const FormReader& read_form,
                                const SubtractionReader& read_subtraction);

}  // namespace derazid::csd_export
