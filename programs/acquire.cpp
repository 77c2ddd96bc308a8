// The acquisition program. Qt takes its own options first. Started by itself
// as its live back end ("-b" and the back-end child's switches of
// derazid/command_line.h), it runs the analysis window in back-end mode and
// nothing else. Otherwise: "-f" drives the simulated instrument (its window
// "Mock Instrument" opens), "-g" GMP mode (level from the user's groups),
// "--mock-hw N" the simulated instrument's hardware version.
#include "acquire/shell/lumo_gui.h"
#include "daq_wrapper/daq_wrapper.h"
#include "derazid/command_line.h"
#include "derazid/gui/data_view_window.h"
#include "vantorel/gui/figure_window.h"
#include "vantorel/util/console.h"

#include <QApplication>

#include <algorithm>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);

    if (std::find(args.begin(), args.end(), "-b") != args.end()) {
        const derazid::ParsedCommandLine parsed = derazid::parse_command_line(args);
        if (!parsed.line) {
            vantorel::console::print(parsed.error);
            return parsed.status;
        }
        derazid::DataViewServices services;
        services.command_line = *parsed.line;
        return derazid::start_data_viewer({}, std::move(services));
    }

    vantorel::daq_wrapper::select_daq_library(argc, argv);
    vantorel::gui::set_plot_defaults();
    acquire::shell::LumoGuiServices services;
    services.exec_args.emplace_back(argc > 0 ? argv[0] : "acquire");
    services.exec_args.insert(services.exec_args.end(), args.begin(), args.end());
    acquire::shell::LumoGui window(std::move(services));
    window.start_mainloop();
    return window.exit_status();
}
