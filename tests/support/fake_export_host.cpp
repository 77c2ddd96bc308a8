/*
 * Builds a database controller on two files in the test's folder and logs progress calls as text.
 */
#include "tests/support/fake_export_host.h"

#include "vantorel/data_keys.h"

namespace vantorel::testing {

FakeExportWindow::FakeExportWindow(const std::filesystem::path& db_dir) {
    const std::string res = std::string(VANTOREL_SOURCE_DIR) + "/resources";
    // db_host is declared before db, so it is constructed first and destroyed after the controller
    // given its address.
    db = std::make_unique<VtDBController>(
        &db_host, std::nullopt, true, false,
        VtDBController::Paths{(db_dir / "db.sqlite3").string(),
                              (db_dir / "audit_db.sqlite3").string(),
                              res + "/migration_config.toml", res + "/migrations"});
}

void FakeExportWindow::post_update_during_stats_saving(const DataPtr& r) {
    progress.push_back(r->text(keys::statsfname));
}

}  // namespace vantorel::testing
