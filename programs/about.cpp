// The about box: the suite's version and build date (version.toml of the
// resource folder) in one information box.
//
//   about [--screenshot PNG]
//
// With --screenshot the box is printed ("BOX <title>: <text>") instead of
// shown; there is no window to write, so no PNG is made. A version record
// that cannot be read gives an error box with the reason and status 1.
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/version.h"

#include <QApplication>
#include <QWidget>

#include <cstring>
#include <exception>
#include <string>

namespace {

constexpr const char* kTitle = "Vantorel Tools Software";

}  // namespace

int main(int argc, char** argv) {
    bool unattended = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--screenshot") == 0) unattended = true;

    std::string version, date, failure;
    bool read = false;
    try {
        version = vantorel::version::get_version();
        date = vantorel::version::get_date();
        read = true;
    } catch (const std::exception& e) {
        failure = e.what();
    }

    QApplication app(argc, argv);
    QWidget root;  // hidden: only the box is shown
    auto& prompts = vantorel::gui::qt_prompts();
    prompts.set_parent(&root);
    if (unattended) prompts.set_unattended(true);

    if (!read) {
        prompts.show_error(kTitle, "Version information could not be read: " + failure);
        return 1;
    }
    prompts.show_info(kTitle, "Version: " + version + "\nDate: " + date);
    return 0;
}
