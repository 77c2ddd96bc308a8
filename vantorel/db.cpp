/*
 * Brings the main database to the newest schema revision at start-up. The address becomes a file
 * path, the revision recorded there is compared with the listed ones, and the migrator runs when
 * there is something to build on. A failed revision turns into a console line, while other
 * exceptions reach the caller.
 */
#include "vantorel/db.h"

#include "models/models.h"
#include "vantorel/db_migration.h"
#include "vantorel/util/console.h"

#include <fmt/format.h>

#include <stdexcept>

namespace vantorel::db {

std::string sqlite_path_from_address(const std::string& address) {
    static const std::string prefix = "sqlite:///";
    // Searching at position 0 alone makes this a prefix test. One more slash after the prefix
    // stays in the result and makes the path absolute.
    if (address.rfind(prefix, 0) != 0)
        throw std::invalid_argument("not a SQLite address: " + address);
    return address.substr(prefix.size());
}

void run_schema_migration(const std::string& config_file, const std::string& scripts_dir,
                          const std::string& address) {
    auto config = db_migration::load_config(config_file);
    config.script_location = scripts_dir;
    auto conn = models::open_database(sqlite_path_from_address(address));
    db_migration::Migrator m(*conn, config);
    const auto current = m.current_revision();
    const auto revisions = m.list_revisions();
    // The call of back() below needs at least one revision.
    if (revisions.empty()) return;
    if (current) {
        bool known = false;
        for (const auto& r : revisions)
            known = known || r.id == *current;
        if (!known) return;  // made by a newer installation: work with what is there
    } else {
        // A new or empty file is created at the current schema by init_db.
        bool any = false;
        for (const auto& t : models::main_tables())
            any = any || models::has_table(*conn, t);
        if (!any) return;
    }
    try {
        m.upgrade(revisions.back().id);
    } catch (const db_migration::MigrationError& e) {
        console::aa_error(
            fmt::format("Schema migration stopped at revision {}: {}", e.revision, e.what()));
    }
}

}  // namespace vantorel::db
