// The key-data export of the analysis window (the R&D page's "Export DB
// format..."): one workbook of calibration key values, one row per statistics
// or combined record of the export scope, for an outside database's import.
//
// The window's `ExportForOVDBController` (both modes) is a thin shell without
// a dialog: its export_key_data calls export_key_data(flow) below.
#pragma once

#include "derazid/controller/export_flow.h"

namespace derazid::export_for_ov_db_controller {

// Signature first, save dialog (".xlsx" only), progress, audit entry
// "report", no protection.
ExportRow key_data_row();

// Records that are neither statistics nor combined ones are passed over with a
// console line each. A workbook that could not be written: the console line
// "Failed to write file <name> " and the "Export Error" box in place of the
// completion box.
ExportOutcome export_key_data(ExportFlow& flow);

}  // namespace derazid::export_for_ov_db_controller
