// Small measurement files in a folder, as the file browser meets them: raw,
// statistics and combined files marked good, marked not good or without the
// mark, legacy ".pkl" files, HDF5 files whose names fit no type, and ".h5"
// files that are not HDF5 at all; and the database rows that tie a raw file
// to its statistics files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::testing {

// The mark "user_marked_good_data": true, false, or none (attribute absent).
using GoodMark = std::optional<bool>;

// A one-channel raw acquisition "20240131_<number:03d>.h5" of `samples`
// samples with a few pulses. Returns its path.
std::string write_raw_file(const std::filesystem::path& folder, int number, GoodMark mark = true,
                           std::int64_t samples = 20000, int channels = 1);
// A statistics file named `name` with `events` events (sizes, widths and
// brightnesses spread over plausible ranges), written as the analysis program
// writes them.
std::string write_stats_file(const std::filesystem::path& folder, const std::string& name,
                             GoodMark mark = true, std::size_t events = 2);
// A combined file named `name` of two components with one event each.
std::string write_comb_file(const std::filesystem::path& folder, const std::string& name,
                            GoodMark mark = true);
// A valid HDF5 file with only the mark (for names that fit no type).
std::string write_plain_h5_file(const std::filesystem::path& folder, const std::string& name,
                                GoodMark mark = true);
// Bytes that are not HDF5, under any name (a legacy ".pkl", a damaged ".h5").
std::string write_not_hdf5_file(const std::filesystem::path& folder, const std::string& name);

// Sets or removes the mark of an HDF5 file.
void set_good_mark(const std::string& file, GoodMark mark);

// An acquisitions row for `raw_file` (its full path, marked as `mark`) and
// one stats_files row per statistics file, in the main database `db_path`.
// Returns the acquisition's identifier.
std::int64_t add_acquisition_rows(const std::filesystem::path& db_path, const std::string& raw_file,
                                  bool mark, const std::vector<std::string>& stats_files);

// What outside readers see: each file's mark through h5py ("True", "False",
// "None" without the attribute) and, with an acquisition, its row's
// user_marked_good_data through sqlite3 ("1", "0"), one per line.
std::vector<std::string> read_marks_outside(const std::vector<std::string>& files,
                                            const std::filesystem::path& db_path = {},
                                            std::optional<std::int64_t> acquisition = {});

}  // namespace vantorel::testing
