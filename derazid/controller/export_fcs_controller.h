// The FCS export of the analysis window ("FCS Format..."): one FCS 3.1 file
// of the filtered events beside each statistics or combined record of the
// export scope, over the common export flow.
//
// The window's `ExportFCSController` (title "Export FCS", outside back-end
// mode only) is a thin shell: its export_fcs calls export_fcs(flow) below;
// it opens no dialog.
#pragma once

#include "derazid/controller/export_flow.h"

namespace derazid::export_fcs_controller {

// Signature first, a name beside each record ("name.fcs", then
// "name_01.fcs" ...), progress, audit entry "data_export", no protection.
ExportRow fcs_row();

// A record whose TEXT would end beyond the FCS offset limit gets no file (the
// console says why) and the others go on; a file that cannot be written
// stops the run with the "Export Error" box naming it and the files written
// before, and leaves no partial file.
ExportOutcome export_fcs(ExportFlow& flow);

}  // namespace derazid::export_fcs_controller
