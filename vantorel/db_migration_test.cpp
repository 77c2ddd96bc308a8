/*
 * Checks the migration on SQLite files in a temporary folder, using the scripts and configuration
 * from the resources. Starting points include an empty file, an old revision, unmarked tables, an
 * unknown mark and a broken script; the controller or run_schema_migration then does the work and
 * a Migrator reads back the mark. Set-up connections sit in their own blocks, so they are closed
 * before the code under test opens the same file.
 */
#include "vantorel/db_migration.h"

#include "models/models.h"
#include "tests/support/fake_db_window.h"
#include "tests/support/test_support.h"
#include "vantorel/controller/vt_db_controller.h"
#include "vantorel/db.h"
#include "vantorel/util/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const std::string kRes = std::string(VANTOREL_SOURCE_DIR) + "/resources";

// paths() and address() name the same db.sqlite3 in the fixture's folder, so a database prepared
// by hand is the one that the controller or run_schema_migration opens.
class MigrationTest : public ::testing::Test {
  protected:
    VtDBController::Paths paths(const std::string& scripts = kRes + "/migrations") const {
        return {(dir.path() / "db.sqlite3").string(), (dir.path() / "audit_db.sqlite3").string(),
                kRes + "/migration_config.toml", scripts};
    }
    std::string address() const { return "sqlite:///" + (dir.path() / "db.sqlite3").string(); }
    db_migration::Config config(const std::string& scripts = kRes + "/migrations") const {
        // Loads the file and then overrides the folder, as run_schema_migration does.
        auto c = db_migration::load_config(kRes + "/migration_config.toml");
        c.script_location = scripts;
        return c;
    }
    // Columns of every main table, as sets.
    static std::map<std::string, std::set<std::string>> shape(SQLite::Database& db) {
        std::map<std::string, std::set<std::string>> out;
        for (const auto& t : models::main_tables()) {
            const auto cols = models::table_columns(db, t);
            // Sets drop the column order, which may differ: ADD COLUMN appends at the end, while a
            // direct creation can place the column anywhere.
            out[t] = {cols.begin(), cols.end()};
        }
        return out;
    }
    std::string newest() const {
        // A Migrator needs a connection, but listing reads the scripts folder alone, so an
        // in-memory database will do.
        auto db = models::open_database(":memory:");
        return db_migration::Migrator(*db, config()).list_revisions().back().id;
    }

    TempDir dir{"migr"};
};

TEST_F(MigrationTest, RevisionsAreOrderedAndConfigRead) {
    auto db = models::open_database((dir.path() / "x.sqlite3").string());
    db_migration::Migrator m(*db, config());
    const auto revs = m.list_revisions();
    // With a single revision the oldest and the newest would coincide, and the upgrade tests would
    // prove nothing.
    ASSERT_GE(revs.size(), 2u);
    EXPECT_TRUE(std::is_sorted(revs.begin(), revs.end(),
                               [](const auto& a, const auto& b) { return a.id < b.id; }));
    EXPECT_FALSE(m.current_revision());
    EXPECT_THROW(db_migration::load_config(dir.path() / "none.toml"), std::runtime_error);
    EXPECT_THROW(db::sqlite_path_from_address("postgres://x"), std::invalid_argument);
}

TEST_F(MigrationTest, EmptyFileIsCreatedAtNewestRevision) {
    // SQLite takes a zero-length file as an empty database. It has no main table, so the migration
    // leaves it to init_db.
    testing::write_text_file(dir.path() / "db.sqlite3", "");
    console::Capture cap;
    VtDBController c(nullptr, std::nullopt, false, true, paths());
    db_migration::Migrator m(c.session(), config());
    EXPECT_EQ(m.current_revision(), newest());
    EXPECT_TRUE(cap.lines().empty());
    // The newest schema from the revisions equals the one created directly.
    auto fresh = models::open_database((dir.path() / "other.sqlite3").string());
    db_migration::Migrator m2(*fresh, config());
    m2.upgrade(newest());
    EXPECT_EQ(shape(*fresh), shape(c.session()));
}

TEST_F(MigrationTest, OlderRevisionIsUpgradedStepByStep) {
    {
        auto db = models::open_database((dir.path() / "db.sqlite3").string());
        db_migration::Migrator m(*db, config());
        // Stops at the oldest revision, so that later ones are left to run. The row inserted next
        // shows that data survives them.
        m.upgrade(m.list_revisions().front().id);
        db->exec("INSERT INTO acquisitions (file_name, acquisition_number) VALUES ('a.h5', 4)");
        EXPECT_FALSE(models::has_table(*db, "routines"));
    }
    VtDBController c(nullptr, std::nullopt, false, true, paths());
    auto& db = c.session();
    EXPECT_EQ(db_migration::Migrator(db, config()).current_revision(), newest());
    const auto cols = models::table_columns(db, "acquisitions");
    EXPECT_NE(std::find(cols.begin(), cols.end(), "fill_routine_id"), cols.end());
    const auto rs = models::table_columns(db, "mold_refine_states");
    EXPECT_NE(std::find(rs.begin(), rs.end(), "fl3_mesf_refine"), rs.end());
    EXPECT_EQ(db.execAndGet("SELECT acquisition_number FROM acquisitions").getInt64(), 4);
}

TEST_F(MigrationTest, UnrecordedDatabaseRunsEveryRevisionHarmlessly) {
    // A database made before migrations existed (the current tables, no mark).
    {
        auto db = models::open_database((dir.path() / "db.sqlite3").string());
        // Tables without a mark take the path where no revision is recorded but a main table
        // exists, so upgrade starts at the first script. It passes because tables and columns
        // already present are skipped.
        models::create_all(*db);
    }
    db::run_schema_migration(kRes + "/migration_config.toml", kRes + "/migrations", address());
    auto db = models::open_database((dir.path() / "db.sqlite3").string());
    EXPECT_EQ(db_migration::Migrator(*db, config()).current_revision(), newest());
}

TEST_F(MigrationTest, UnknownRevisionAndBackEndLeaveDatabaseAlone) {
    {
        auto db = models::open_database((dir.path() / "db.sqlite3").string());
        db_migration::Migrator m(*db, config());
        m.upgrade(m.list_revisions().front().id);
    }
    {
        // The back end never migrates.
        testing::FakeDbWindow back_end(true);
        VtDBController c(&back_end, std::nullopt, false, true, paths());
        // The mark still equals the first listed revision, so the constructor ran no script.
        EXPECT_EQ(db_migration::Migrator(c.session(), config()).current_revision(),
                  db_migration::Migrator(c.session(), config()).list_revisions().front().id);
    }
    {
        auto db = models::open_database((dir.path() / "db.sqlite3").string());
        // stamp changes the mark alone. The tables stay at the first revision, so the absence of
        // fill_routine_id at the end shows that no script ran.
        db_migration::Migrator(*db, config()).stamp("9999_from_the_future");
    }
    console::Capture cap;
    db::run_schema_migration(kRes + "/migration_config.toml", kRes + "/migrations", address());
    EXPECT_TRUE(cap.lines().empty());
    auto db = models::open_database((dir.path() / "db.sqlite3").string());
    EXPECT_EQ(db_migration::Migrator(*db, config()).current_revision(), "9999_from_the_future");
    const auto cols = models::table_columns(*db, "acquisitions");
    EXPECT_EQ(std::find(cols.begin(), cols.end(), "fill_routine_id"), cols.end());
}

TEST_F(MigrationTest, FailingRevisionStopsUnstampedWithMessage) {
    const fs::path scripts = dir.path() / "scripts";
    fs::copy(kRes + "/migrations", scripts);
    // The temporary connection lives until the end of this statement, which is enough because the
    // list is returned by value.
    const auto revs =
        db_migration::Migrator(*models::open_database(":memory:"), config()).list_revisions();
    // The name sorts last, so the copied revisions run first. Its first statement succeeds and the
    // second fails on the absent table, which puts the rollback to the test.
    testing::write_text_file(scripts / "9000_broken.sql",
                             "CREATE TABLE IF NOT EXISTS half (id INTEGER);\n"
                             "ALTER TABLE no_such_table ADD COLUMN x REAL;\n");
    {
        auto db = models::open_database((dir.path() / "db.sqlite3").string());
        db_migration::Migrator(*db, config()).upgrade(revs.front().id);
    }
    console::Capture cap;
    db::run_schema_migration(kRes + "/migration_config.toml", scripts.string(), address());
    EXPECT_TRUE(cap.contains("AA Error: Schema migration stopped at revision 9000_broken"));
    EXPECT_TRUE(cap.contains("no_such_table"));
    auto db = models::open_database((dir.path() / "db.sqlite3").string());
    db_migration::Migrator m(*db, config(scripts.string()));
    // Earlier revisions were committed one by one, so the mark stands at the last of them.
    EXPECT_EQ(m.current_revision(), revs.back().id);
    EXPECT_FALSE(models::has_table(*db, "half"));  // rolled back with its revision

    // Re-running revisions over a database that has their changes is harmless.
    m.stamp(revs.front().id);
    // The target lies before the broken script, which is in the folder but isn't reached.
    EXPECT_NO_THROW(m.upgrade(revs.back().id));
    EXPECT_EQ(m.current_revision(), revs.back().id);
}

}  // namespace
}  // namespace vantorel
