// Start-up of the analysis programs, run on its own: makes the directory tree,
// installs the starting mold calibration table into the reference folder when
// it is missing, removes what killed programs left unfinished in the data and
// reference folders, opens (and when new, creates and migrates) the main database,
// checks the required files, and shows the version.
#include "vantorel/RefFiles.h"
#include "vantorel/controller/vt_db_controller.h"
#include "vantorel/util/console.h"
#include "vantorel/util_file_io.h"
#include "vantorel/version.h"

#include <exception>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace console = vantorel::console;
namespace RefFiles = vantorel::RefFiles;

// The installation's share: the root folder itself and the starting table.
void install_step() {
    fs::create_directories(RefFiles::ROOT_DIR());
    RefFiles::setup_tree();
    const std::string& table = RefFiles::DVFiles().at("CartridgeCalLocal");
    if (!fs::exists(table)) {
        try {
            RefFiles::copy_ref_file_from_install(table);
        } catch (const std::exception&) {
            // The copy printed what it missed; the file check reports the table.
        }
    }
}

// Runs what the database controller posts at once: there is no event loop here.
class StartupHost : public vantorel::DbHost {
  public:
    void post(std::function<void()> task) override { task(); }
};

}  // namespace

int main() {
    try {
        install_step();
        vantorel::util_file_io::remove_stale_temporary_files(
            vantorel::util_file_io::startup_cleanup_folders());
        // As in the programs, the database controller runs before the file
        // check: it creates db.sqlite3 when it is missing.
        StartupHost host;
        vantorel::VtDBController db(&host, std::nullopt, /*init_audit_db=*/false);
        const RefFiles::CheckResult check = RefFiles::check_files("Derazid");
        std::string text;
        for (const auto& message : check.messages) {
            console::print(message);
            text += message + "\n";
        }
        console::print("Version: " + vantorel::util_file_io::get_version());
        console::print("Date: " + vantorel::version::get_date());
        if (check.critical_error) {
            // The error box: its title, then every message with its line end.
            console::print("Missing Reference File(s)");
            text.pop_back();
            console::print(text);
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        console::print(std::string("Start-up failed: ") + e.what());
        return 1;
    }
}
