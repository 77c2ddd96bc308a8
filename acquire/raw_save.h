// Saving one finished acquisition as its raw file and its database row, so
// that no row ever lacks its file and no numbered file lacks its row:
//
//   - The record is written, compressed, under a temporary name in the data
//     folder that matches no raw-file pattern (the live back end never picks
//     it up), its "filename" holding the name of today's next number as the
//     database gives it for now.
//   - On the caller's own database connection, add_next_acquisition takes
//     the number in its IMMEDIATE transaction; the naming step rewrites the
//     file's name attributes ("filename" when the number changed, "wafer"
//     which the row's mold gives) and renames the file to
//     "<prefix><YYYYMMDD>_<NNNN>.h5" in the folder, never replacing a file;
//     then the row commits.
//   - A failure before the commit rolls the row back (no number used) and
//     keeps the data under the temporary name; a failed commit renames the
//     file back. Either way an "AA Error: " line names the file that holds
//     the data, and RawSaveError is thrown.
//
// Runs on the acquisition thread; takes no lock. Qt-free.
#pragma once

#include "vantorel/data.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace SQLite {
class Database;
}
namespace vantorel {
class VtDBController;
}

namespace acquire {

// The save failed. kept_fname names the file that holds the data (empty when
// nothing was written).
class RawSaveError : public std::runtime_error {
  public:
    RawSaveError(const std::string& message, std::string kept_fname)
        : std::runtime_error(message), kept_fname_(std::move(kept_fname)) {}
    const std::string& kept_fname() const { return kept_fname_; }

  private:
    std::string kept_fname_;
};

// The file-name prefix of a raw file name (what stands before
// "YYYYMMDD_NNN.h5" or "YYYYMMDD_NNNN.h5" in its base name); empty when the
// name has none or is no raw file name.
std::string raw_file_prefix(const std::string& fname);

// A record written under its temporary name, not numbered yet.
struct PendingRaw {
    std::string tmp_fname;
    std::string folder;
    std::string prefix;
    std::int64_t provisional_number = 0;
};

// Writes `datad` (its "filename" set to the name of
// `provisional_number`) under a new temporary name
// "<folder>/<prefix><YYYYMMDD>_<NNNN>.h5.saving" (".saving-1", ... when taken).
// Throws RawSaveError when the file cannot be written (nothing is left then).
PendingRaw write_pending_raw(vantorel::VantorelData& datad, const std::string& folder,
                             const std::string& prefix, std::int64_t provisional_number);

// Numbers, renames and stores the row on `session`: the full name of the
// numbered file.
std::string place_pending_raw(vantorel::VtDBController& db, SQLite::Database& session,
                              vantorel::VantorelData& datad, const PendingRaw& pending);

// The whole save, the provisional number from `session`.
std::string save_raw_acquisition(vantorel::VtDBController& db, SQLite::Database& session,
                                 vantorel::VantorelData& datad, const std::string& folder,
                                 const std::string& prefix);

}  // namespace acquire
