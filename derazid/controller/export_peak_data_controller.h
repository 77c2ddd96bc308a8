// The peak-data export of the analysis window ("Peaks Data..."): one workbook
// of every accepted and background event beside each statistics or combined
// record of the export scope, over the common export flow.
//
// The window's `ExportPeakDataController` (title "Export Peak Data", outside
// back-end mode only) is a thin shell: its export_peak_data calls
// export_peak_data(flow) below; it opens no dialog.
#pragma once

#include "derazid/controller/export_flow.h"

namespace derazid::export_peak_data_controller {

// Signature first, a name beside each record ("_pks.xlsx", then "_01.xlsx"
// ...), progress, audit entry "data_export", no protection.
ExportRow peak_data_row();

// A record whose events do not fit a worksheet is refused with an error line
// naming the limit; the other records go on.
ExportOutcome export_peak_data(ExportFlow& flow);

}  // namespace derazid::export_peak_data_controller
