// The FCS kind of the export command: `vt_export fcs FILES...`.
#pragma once

#include <string>
#include <vector>

namespace vantorel::programs {

// `args` are the arguments after "fcs": statistics or combined files. Each
// gets its FCS 3.1 file beside it (name.fcs, then name_01.fcs, ...); files of
// another kind are skipped with a line on standard error. Prints "These files
// generated:" and "- <name>" per file written. Returns 0 when every file given
// was exported or skipped, 1 when one could not be loaded or written, 2 for a
// usage error.
int run_export_fcs(const std::vector<std::string>& args);

}  // namespace vantorel::programs
