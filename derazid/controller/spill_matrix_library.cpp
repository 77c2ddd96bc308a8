/*
 * Converts between 3 x 3 matrices and table rows, and writes those rows. kCells ties cell k to its
 * column, and both conversions and the INSERT go through it, so they share one order. The public
 * writers open the transaction before their first statement; an exception on the way destroys it
 * uncommitted, which rolls it back. insert_row opens none itself, so one transaction can cover
 * several inserts.
 */
#include "derazid/controller/spill_matrix_library.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <limits>

namespace derazid {

using vantorel::Matrix3;
using vantorel::models::SpillMatrix;

namespace {

// The nine columns in row-major order.
std::optional<double> SpillMatrix::*const kCells[9] = {
    &SpillMatrix::s11, &SpillMatrix::s12, &SpillMatrix::s13, &SpillMatrix::s21, &SpillMatrix::s22,
    &SpillMatrix::s23, &SpillMatrix::s31, &SpillMatrix::s32, &SpillMatrix::s33};

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid. The
// values fill row by row: 0.18 is element (0, 1), 0.009 is (1, 0).
const Matrix3& DEFAULT_FITC_PE_PECY5_S_MATRIX() {
    static const Matrix3 m = [] {
        Matrix3 s;
        s << 1.0, 0.18, 0.04, 0.009, 1.0, 0.213, 0.005, 0.029, 1.0;
        return s;
    }();
    return m;
}

// Cell k goes to row k / 3, column k % 3: k = 5 gives (1, 2), which is s23. An empty column
// becomes NaN rather than 0, so it cannot pass for a real zero.
Matrix3 make_s_matrix_from_db_s_matrix(const SpillMatrix& db_s_matrix) {
    Matrix3 m = Matrix3::Identity();
    for (int k = 0; k < 9; ++k)
        m(k / 3, k % 3) =
            (db_s_matrix.*kCells[k]).value_or(std::numeric_limits<double>::quiet_NaN());
    return m;
}

SpillMatrix make_db_matrix_from_s_matrix(const std::string& name, const Matrix3& s_matrix) {
    SpillMatrix row;
    row.name = name;
    for (int k = 0; k < 9; ++k)
        row.*kCells[k] = s_matrix(k / 3, k % 3);
    return row;
}

// Reads by index, so the result does not depend on the matrix's storage order; element (1, 2)
// lands at position 1 * 3 + 2 = 5.
std::vector<double> row_major(const Matrix3& m) {
    std::vector<double> out;
    out.reserve(9);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out.push_back(m(i, j));
    return out;
}

namespace {

// The caller must hold the transaction and commit it. Placeholder 1 is the name, so cell k binds
// to k + 2: s11 to 2, s33 to 10.
void insert_row(SQLite::Database& db, const SpillMatrix& row) {
    SQLite::Statement st(db,
                         "INSERT INTO spill_matrices (name, s11, s12, s13, s21, s22, s23, s31, "
                         "s32, s33) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    vantorel::models::bind(st, 1, vantorel::models::to_value(row.name));
    for (int k = 0; k < 9; ++k)
        vantorel::models::bind(st, k + 2, vantorel::models::to_value(row.*kCells[k]));
    st.exec();
}

}  // namespace

void add_spill_matrix(vantorel::VtDBController& db, const SpillMatrix& row) {
    // IMMEDIATE takes the write lock at once, so a lock conflict shows here, before a statement
    // has run.
    SQLite::Transaction t(db.session(), SQLite::TransactionBehavior::IMMEDIATE);
    insert_row(db.session(), row);
    t.commit();
}

// An id that no row has is no error: the UPDATE changes nothing and is committed.
void overwrite_spill_matrix(vantorel::VtDBController& db, std::int64_t id,
                            const Matrix3& s_matrix) {
    SQLite::Transaction t(db.session(), SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement st(db.session(),
                         "UPDATE spill_matrices SET s11 = ?, s12 = ?, s13 = ?, s21 = ?, s22 = ?, "
                         "s23 = ?, s31 = ?, s32 = ?, s33 = ? WHERE id = ?");
    // The cells take placeholders 1 to 9 in the order of the SET list; the id is the tenth.
    for (int k = 0; k < 9; ++k)
        st.bind(k + 1, s_matrix(k / 3, k % 3));
    st.bind(10, static_cast<std::int64_t>(id));
    st.exec();
    t.commit();
}

void remove_spill_matrix(vantorel::VtDBController& db, const std::string& name) {
    SQLite::Transaction t(db.session(), SQLite::TransactionBehavior::IMMEDIATE);
    db.delete_row<SpillMatrix>({{"name", name}});
    t.commit();
}

std::vector<std::string> create_default_spill_matrices(vantorel::VtDBController& db) {
    const std::pair<const char*, Matrix3> defaults[] = {
        {kNoCompensationName, Matrix3::Identity()},
        {kFitcPePecy5Name, DEFAULT_FITC_PE_PECY5_S_MATRIX()}};
    std::vector<std::string> made;
    // The look-ups inside the write transaction: a program starting beside
    // this one waits for it and then finds the rows made here.
    SQLite::Transaction t(db.session(), SQLite::TransactionBehavior::IMMEDIATE);
    for (const auto& [name, matrix] : defaults) {
        if (!db.get_matching_spill_matrices(std::nullopt, std::string(name)).empty()) continue;
        insert_row(db.session(), make_db_matrix_from_s_matrix(name, matrix));
        made.emplace_back(name);
    }
    t.commit();
    // Reached only after the commit, so the names returned belong to rows that are stored. If the
    // second insert throws, the first is rolled back too.
    return made;
}

}  // namespace derazid
