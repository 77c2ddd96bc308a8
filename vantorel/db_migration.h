// Schema migration of the main database: ordered revision scripts (SQL files
// named "<number>_<slug>.sql" in the scripts folder, oldest first by name), the
// revision recorded in the database, and the four operations on them.
//
// A revision runs in one transaction together with the recording of its id,
// so a revision that fails leaves neither its changes nor its mark. Scripts
// are written to be harmless when their change is already present: tables and
// indexes with IF NOT EXISTS, and an "ALTER TABLE t ADD COLUMN c ..." is
// skipped by the runner when table t already has column c.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantorel::db_migration {

struct Config {
    std::filesystem::path script_location;
    std::string version_table = "schema_revision";
};

// Reads the runner's TOML file (table [migration]: script_location relative
// to the file's folder, version_table). Throws std::runtime_error when the
// file is missing or malformed.
Config load_config(const std::filesystem::path& file);

struct Revision {
    std::string id;  // the script's file name without ".sql"
    std::filesystem::path script;
};

struct MigrationError : std::runtime_error {
    MigrationError(std::string revision, const std::string& what)
        : std::runtime_error(what), revision(std::move(revision)) {}
    std::string revision;
};

class Migrator {
  public:
    Migrator(SQLite::Database& db, Config config);

    // The revisions of the scripts folder, oldest first. Throws when the folder
    // is missing.
    std::vector<Revision> list_revisions() const;
    // The revision recorded in the database; none when it was never migrated.
    std::optional<std::string> current_revision() const;
    // Runs, one transaction each, every revision after the recorded one up to
    // and including `target`. Nothing when the database has already passed
    // it. Throws MigrationError naming the revision that failed (earlier ones
    // stay applied), std::invalid_argument for a target the folder lacks.
    void upgrade(const std::string& target);
    // Records `revision` as current without running anything.
    void stamp(const std::string& revision);

  private:
    void ensure_version_table();
    void run_script(const Revision& r);

    SQLite::Database& db_;
    Config config_;
};

}  // namespace vantorel::db_migration
