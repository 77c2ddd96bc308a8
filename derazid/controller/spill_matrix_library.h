// The library of named fluorescence spill matrices: rows of the table
// spill_matrices of the main database, read and written through the
// database controller's long-lived connection.
//
// A spill matrix S is 3 x 3: row i the dye, column j the channel FLj, S[i][j]
// the fraction of dye i's signal read in channel j; column s<i><j> of a row
// holds S[i-1][j-1]. Each write below runs in one IMMEDIATE transaction: it
// is committed whole or, when anything fails (the file locked by another
// program past the busy time-out, a name stored meanwhile), rolled back and
// the failure thrown; the connection stays usable either way. Names reach
// SQL only as bound parameters.
#pragma once

#include "models/models.h"
#include "vantorel/controller/vt_db_controller.h"
#include "vantorel/data.h"

#include <cstdint>
#include <string>
#include <vector>

namespace derazid {

inline constexpr const char* kNoCompensationName = "No Compensation";
inline constexpr const char* kFitcPePecy5Name = "FITC-PE-PECY5";

// The built-in "FITC-PE-PECY5" matrix.
const vantorel::Matrix3& DEFAULT_FITC_PE_PECY5_S_MATRIX();

// The matrix of a library row (an empty column reads as NaN).
vantorel::Matrix3 make_s_matrix_from_db_s_matrix(const vantorel::models::SpillMatrix& db_s_matrix);
// A new row (id 0, not stored) with the name and the nine elements.
vantorel::models::SpillMatrix make_db_matrix_from_s_matrix(const std::string& name,
                                                           const vantorel::Matrix3& s_matrix);
// The nine elements of a matrix, row-major.
std::vector<double> row_major(const vantorel::Matrix3& m);

// Adds the row (its id is ignored).
void add_spill_matrix(vantorel::VtDBController& db, const vantorel::models::SpillMatrix& row);
// Replaces the nine values of the row with this id.
void overwrite_spill_matrix(vantorel::VtDBController& db, std::int64_t id,
                            const vantorel::Matrix3& s_matrix);
// Deletes the first row with exactly this name; nothing when there is none.
void remove_spill_matrix(vantorel::VtDBController& db, const std::string& name);
// "No Compensation" (the identity), then "FITC-PE-PECY5", each added when no
// row has its name, whatever the values of a row that has it. Returns the
// names added.
std::vector<std::string> create_default_spill_matrices(vantorel::VtDBController& db);

}  // namespace derazid
