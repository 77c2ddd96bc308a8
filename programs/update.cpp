// The updater: checks the downloads page by hand and installs a newer suite or
// mold calibration table (update/update.h).
//
//   update [-g] [--screenshot PNG]
#include "update/update.h"

#include <QApplication>

#include <iostream>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::vector<std::string> args;
    const QStringList given = QCoreApplication::arguments();
    for (qsizetype i = 1; i < given.size(); ++i)
        args.push_back(given[i].toStdString());
    const auto parsed = vantorel::update::parse_update_command_line(args);
    if (!parsed.line) {
        std::cerr << "update: " << parsed.error << "\n";
        return vantorel::update::kExitBadCommandLine;
    }
    return vantorel::update::run_update(*parsed.line);
}
