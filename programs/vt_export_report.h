// "vt_export report": PDF run reports of statistics and combined files without
// the analysis window, each written beside its file.
//
//   vt_export report [--bg] [--volume] [--abs] [--pct P | --width W]
//                    [--fl CHANNELS] [--data-file-thresholds] [--erf]
//                    [--user NAME] FILES...
//
// CHANNELS is a comma-separated list of 1, 2 and 3 or "none" (default every
// channel, as the combine operation reports). The plots are drawn on Qt's
// offscreen platform. The last lines name the reports written and those that
// failed. Exit status 0 when every report was written, 1 when one was not (or
// the template, logo or converter is missing), 2 for a wrong command line.
#pragma once

#include <string>
#include <vector>

// `args` are the words after "report".
int run_export_report(const std::vector<std::string>& args);
