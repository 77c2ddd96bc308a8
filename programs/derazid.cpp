// The analysis program. Qt takes its own options first; the rest is the
// program's command line (derazid/command_line.h). A wrong switch prints one
// line and ends with status 2 before anything is opened or created.
#include "derazid/command_line.h"
#include "derazid/gui/data_view_window.h"
#include "vantorel/util/console.h"

#include <QApplication>

#include <string>
#include <vector>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    const derazid::ParsedCommandLine parsed = derazid::parse_command_line(args);
    if (!parsed.line) {
        vantorel::console::print(parsed.error);
        return parsed.status;
    }
    derazid::DataViewServices services;
    services.command_line = *parsed.line;
    return derazid::start_data_viewer({}, std::move(services));
}
