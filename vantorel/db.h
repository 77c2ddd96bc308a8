// Start-up schema migration of the main database.
#pragma once

#include <string>

namespace vantorel::db {

// Brings the database at `address` ("sqlite:///" + path) up to the newest
// revision of `scripts_dir`, revision by revision from the one recorded in it.
// A database recorded at a revision that the folder does not list, and a new
// or empty database (which init_db creates at the current schema), are left
// alone. A revision that fails stops the migration with a console line naming
// it and the reason; the database keeps the revisions before it.
// A missing configuration file or scripts folder, or a database that cannot
// be opened, throws.
void run_schema_migration(const std::string& config_file, const std::string& scripts_dir,
                          const std::string& address);

// The path behind a "sqlite:///" address. Throws std::invalid_argument for any
// other address.
std::string sqlite_path_from_address(const std::string& address);

}  // namespace vantorel::db
