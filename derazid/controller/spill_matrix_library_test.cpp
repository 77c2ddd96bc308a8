/*
 * Runs the library against a real SQLite file in a temporary directory. A second program is played
 * by another plain connection or a second controller on the same file. The tests cover the
 * built-in rows, exact values and odd names, and failed writes, after which the connection must
 * hold no open transaction and must accept the next write. The last test converts rows without a
 * database.
 */
#include "derazid/controller/spill_matrix_library.h"

#include "tests/support/fake_db_window.h"
#include "tests/support/test_support.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <memory>
#include <stdexcept>

namespace {

using derazid::kFitcPePecy5Name;
using derazid::kNoCompensationName;
using vantorel::Matrix3;
using vantorel::VtDBController;
using vantorel::models::SpillMatrix;

// The member order matters: db is declared last and so destroyed first, while the host it was
// given and the directory of its file still exist.
class SpillMatrixLibraryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The paths must be set before open(), which hands them to the controller.
        const std::string res = std::string(VANTOREL_SOURCE_DIR) + "/resources";
        paths = {(dir.path() / "db.sqlite3").string(), (dir.path() / "audit_db.sqlite3").string(),
                 res + "/migration_config.toml", res + "/migrations"};
        db = open();
    }
    // Gives an independent controller on the same files at each call, so a test can hold two at
    // once.
    std::unique_ptr<VtDBController> open() {
        return std::make_unique<VtDBController>(&host, std::nullopt, false, true, paths);
    }
    // A second program's connection to the same file.
    std::unique_ptr<SQLite::Database> other() const {
        return vantorel::models::open_database(paths.db_path);
    }
    // The names in the order the controller returns the rows. A row without a name shows as
    // "<null>" instead of dropping out of the comparison.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const SpillMatrix& row : db->get_all_spill_matrices())
            out.push_back(row.name.value_or("<null>"));
        return out;
    }
    // Needs nine values, row by row; the iterator is advanced without a check of the list's
    // length.
    static Matrix3 matrix(std::initializer_list<double> rows) {
        Matrix3 m;
        auto it = rows.begin();
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                m(i, j) = *it++;
        return m;
    }
    // SQLite switches autocommit off between BEGIN and the COMMIT or ROLLBACK, so 0 means that a
    // transaction is still open.
    bool in_transaction() { return sqlite3_get_autocommit(db->session().getHandle()) == 0; }

    vantorel::testing::TempDir dir{"spill"};
    vantorel::testing::FakeDbWindow host;
    VtDBController::Paths paths;
    std::unique_ptr<VtDBController> db;
};

TEST_F(SpillMatrixLibraryTest, BuiltInRowsAreMadeByNameOnly) {
    EXPECT_EQ(derazid::create_default_spill_matrices(*db),
              (std::vector<std::string>{kNoCompensationName, kFitcPePecy5Name}));
    const auto rows = db->get_all_spill_matrices();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(derazid::make_s_matrix_from_db_s_matrix(rows[0]), Matrix3::Identity());
    EXPECT_EQ(derazid::make_s_matrix_from_db_s_matrix(rows[1]),
              matrix({1.0, 0.18, 0.04, 0.009, 1.0, 0.213, 0.005, 0.029, 1.0}));
    // Both names are stored by now, so the second call adds nothing.
    EXPECT_TRUE(derazid::create_default_spill_matrices(*db).empty());

    // Another program changes "No Compensation" and deletes the second one.
    {
        // The inner block closes this connection before the controller is used again.
        auto o = other();
        o->exec("UPDATE spill_matrices SET s12 = 0.5 WHERE name = 'No Compensation'");
        o->exec("DELETE FROM spill_matrices WHERE name = 'FITC-PE-PECY5'");
    }
    // Just the deleted row is made again; the changed one still has its name and is passed over.
    EXPECT_EQ(derazid::create_default_spill_matrices(*db),
              std::vector<std::string>{kFitcPePecy5Name});
    EXPECT_EQ(names(), (std::vector<std::string>{kNoCompensationName, kFitcPePecy5Name}));
    EXPECT_EQ(
        db->get_matching_spill_matrices(std::nullopt, std::string(kNoCompensationName)).front().s12,
        0.5);
}

TEST_F(SpillMatrixLibraryTest, TwoProgramsOnOneFileMakeEachBuiltInOnce) {
    // Opened before the rows exist, so the second controller can learn of them only through its
    // look-up during the call.
    auto second = open();
    derazid::create_default_spill_matrices(*db);
    EXPECT_TRUE(derazid::create_default_spill_matrices(*second).empty());
    EXPECT_EQ(names(), (std::vector<std::string>{kNoCompensationName, kFitcPePecy5Name}));
}

TEST_F(SpillMatrixLibraryTest, WritesKeepExactValuesAndBindNames) {
    // The comparisons below are exact; 0.1234567, 1e-9 and -0.25 would expose rounding, a lost
    // small value or a lost sign.
    const Matrix3 m = matrix({1.0, 0.1234567, 0.0, 1e-9, 1.0, 0.0, 0.0, -0.25, 1.0});
    // A name that would change the statement if it were pasted into the SQL.
    const std::string odd = "x'); DROP TABLE spill_matrices; --";
    derazid::add_spill_matrix(*db, derazid::make_db_matrix_from_s_matrix("A", m));
    derazid::add_spill_matrix(*db, derazid::make_db_matrix_from_s_matrix(odd, m));
    EXPECT_EQ(names(), (std::vector<std::string>{"A", odd}));
    const auto a = db->get_matching_spill_matrices(std::nullopt, std::string("A"));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(derazid::make_s_matrix_from_db_s_matrix(a[0]), m);
    // Both rows hold the values: the look-up by values finds the first.
    EXPECT_EQ(db->get_matching_spill_matrices(m).size(), 2u);

    derazid::overwrite_spill_matrix(*db, a[0].id, Matrix3::Identity());
    EXPECT_EQ(derazid::make_s_matrix_from_db_s_matrix(
                  db->get_matching_spill_matrices(std::nullopt, std::string("A"))[0]),
              Matrix3::Identity());
    // Two rows matched before the overwrite; now just the oddly named one does, which shows that
    // the id confined the change to "A".
    EXPECT_EQ(db->get_matching_spill_matrices(m).size(), 1u);

    // Removing a name that is not stored must neither throw nor touch the other rows.
    derazid::remove_spill_matrix(*db, "missing");
    derazid::remove_spill_matrix(*db, odd);
    EXPECT_EQ(names(), std::vector<std::string>{"A"});
    EXPECT_FALSE(in_transaction());
}

TEST_F(SpillMatrixLibraryTest, FailedWritesRollBackAndLeaveTheConnectionUsable) {
    derazid::create_default_spill_matrices(*db);
    // A name stored meanwhile: the unique name refuses the row.
    EXPECT_THROW(derazid::add_spill_matrix(*db, derazid::make_db_matrix_from_s_matrix(
                                                    kNoCompensationName, Matrix3::Zero())),
                 SQLite::Exception);
    // The exception destroyed the transaction inside add_spill_matrix, and that rolled it back.
    EXPECT_FALSE(in_transaction());

    // Another program holds the write lock past the busy time-out.
    db->session().setBusyTimeout(50);
    auto o = other();
    // Takes the write lock without writing anything and holds it until the ROLLBACK below. With
    // the time-out at 50 ms the blocked calls fail quickly.
    o->exec("BEGIN IMMEDIATE");
    const SpillMatrix row = derazid::make_db_matrix_from_s_matrix("B", Matrix3::Identity());
    EXPECT_THROW(derazid::add_spill_matrix(*db, row), SQLite::Exception);
    EXPECT_THROW(derazid::remove_spill_matrix(*db, kNoCompensationName), SQLite::Exception);
    // Fails although both built-in rows exist and nothing would be added, because the write lock
    // is taken before the look-ups.
    EXPECT_THROW(derazid::create_default_spill_matrices(*db), SQLite::Exception);
    EXPECT_FALSE(in_transaction());
    o->exec("ROLLBACK");

    // The same row and connection as in the blocked try; "B" then appears once, so that try left
    // nothing behind.
    derazid::add_spill_matrix(*db, row);
    EXPECT_EQ(names(), (std::vector<std::string>{kNoCompensationName, kFitcPePecy5Name, "B"}));
}

TEST(SpillMatrixRows, ColumnsAreRowMajorAndAnEmptyColumnReadsAsNaN) {
    SpillMatrix row;
    row.name = "r";
    // Each value spells its own position, 23 being row 2, column 3, so a swapped row and column
    // would show. s33 stays empty for the NaN check.
    row.s11 = 11, row.s12 = 12, row.s13 = 13, row.s21 = 21, row.s22 = 22, row.s23 = 23;
    row.s31 = 31, row.s32 = 32;
    const Matrix3 m = derazid::make_s_matrix_from_db_s_matrix(row);
    EXPECT_EQ(m(0, 1), 12);
    EXPECT_EQ(m(1, 0), 21);
    EXPECT_EQ(m(2, 1), 32);
    EXPECT_TRUE(std::isnan(m(2, 2)));
    const SpillMatrix back = derazid::make_db_matrix_from_s_matrix("n", m);
    EXPECT_EQ(back.s23, 23);
    EXPECT_EQ(back.id, 0);
    EXPECT_EQ(derazid::row_major(m)[5], 23);
}

}  // namespace
