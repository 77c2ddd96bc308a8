// File helpers shared by every program: the displayed version, the user name
// and the data-folder rule of GMP mode; the names of every file the programs
// create; typing files by name; the settings records TarnLog.pkl and DVLog.pkl.
// The measurement-file readers and writers and the instrument files of this
// module come in further source files of their own.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/data_keys.h"

namespace vantorel::util_file_io {

// ============================================================================
// Version, user name, path rule
// ============================================================================

// The software version shown in window titles and reports. Installed build:
// "version" of version.toml. From source: the first three dotted parts + ".dev",
// then " - " and the output of `git rev-parse --short HEAD` (line end
// included; callers strip it), or nothing more when git fails.
std::string get_version();

// The signed-in user's name without characters of code 128 and above, or "".
std::string get_win_username();

// (allowed, message) for a folder a user chose or a settings record restored.
// The folder must exist; in GMP mode (level above 0) it must also be the data
// directory or lie below it (both resolved: "..", links).
std::pair<bool, std::string> is_allowed_path(int gmp_level, const std::string& folder);

namespace detail {
// The displayed version from its parts; `revision` is git's output, or nothing
// when the command failed.
std::string displayed_version(bool prod, const std::string& version,
                              const std::optional<std::string>& revision);
}  // namespace detail

// ============================================================================
// Settings records
// ============================================================================

// A settings record: text keys in insertion order, JSON values.
using LogDict = nlohmann::ordered_json;

// Keys of a measurement record that are never written to statistics or
// combined files.
inline constexpr std::array<std::string_view, 7> nosavekeys = {
    keys::histAx,   keys::histFits, keys::histConcs, keys::histIntegrals,
    keys::d105090s, keys::absPath,  keys::modified};

// A fresh copy of the settings record's keys and defaults.
LogDict default_log_dict();

// Reads the record; a missing or unreadable one becomes the defaults. Missing
// keys are added with their defaults; a new or completed record is saved back.
// An unreadable file (not JSON, not an object, nested too deep) is first kept
// aside (set_aside_unreadable_file); when that fails it is not overwritten.
LogDict load_log_dict(const std::string& file_path);

// Renames a file that cannot be read to "<path>.bad-YYYYMMDD-HHMMSS" beside it
// (local time; "-2", "-3" ... added when that name is taken), so that writing
// a new file in its place loses nothing, and prints a console line naming
// both. Returns the new name, or nothing (with a console line) when the
// rename failed.
std::optional<std::string> set_aside_unreadable_file(const std::string& path);

// Writes the whole record, replacing the file atomically (temporary file in the
// same folder, then renamed), so a reader never sees half a record.
void save_log_dict_to_file(const LogDict& log_dict, const std::string& file_path,
                           bool verbose = false);

// "currentPath" of the acquisition program's record, loaded anew.
std::string get_rawdata_directory();

// ============================================================================
// File types and folders
// ============================================================================

// File-name patterns, searched for (not matched) in a file's base name. A name
// is tested as statistics, then combined, then raw. In the statistics and
// combined patterns the dots before "pkl" and "h5" are left unescaped and match
// any character, as names have always been typed; the raw pattern escapes them.
inline constexpr const char* raw_regex = R"((\d{8}_\d{3,4}\.h5$)|(\d{8}_\d{3,4}_\d{3,4}\.h5$))";
inline constexpr const char* stats_regex =
    R"((\d{8}_\d{3}_ss\d{2}.pkl)|(\d{8}_\d{3,4}_ss\d{2}.h5$))";
inline constexpr const char* comb_regex = R"((\d{8}_cc\d{2}.pkl)|(\d{8}_cc\d{2,3}.h5$))";

// The three patterns, compiled once for the whole process.
const std::regex& rawFormat();
const std::regex& statsFormat();
const std::regex& combFormat();

// "stats", "comb" or "raw" by the base name (patterns tested in that order);
// nothing, with a console line, for any other name.
std::optional<std::string> get_file_type(const std::string& fname);

// The folder part with its trailing separator: up to the last "\" when there
// is one, else up to the last "/", else "".
std::string getPath(const std::string& path);

// ============================================================================
// Start-up clean-up
// ============================================================================

// Removes, in each folder and its subfolders (three levels down), the
// temporary files of our writers (util/atomic_write.h's names) whose writing
// process has ended: what a killed or crashed program left behind. A file of
// a process that still runs (this one, the live back end, another program) is
// never touched. Prints one console line per file removed and returns their
// paths.
std::vector<std::string> remove_stale_temporary_files(const std::vector<std::string>& folders);

// The folders the analysis side cleans at start-up: the data directory, the
// reference-files folder and, when given and outside the data directory, the
// data folder the program restores from its settings record.
std::vector<std::string> startup_cleanup_folders(const std::string& current_folder = "");

// ============================================================================
// File names
// ============================================================================
// Every namer returns (full path, short name). Names are chosen, not reserved:
// callers create the file at once. A folder of nothing or "" takes the kind's
// default folder. A non-empty prefix gets a trailing "_". Prefixes and base
// names are names, not paths: one holding "/" or "\" (or being "." or "..")
// throws std::invalid_argument.

using NamedFile = std::pair<std::string, std::string>;
using OptString = std::optional<std::string>;

// Dispatches on kind: "raw", "z", "z_stack", "dc_baseline", "stats", "comb",
// "run_report", "peak_data", "fcs"; nothing for an unknown kind.
std::optional<NamedFile> generate_filename(const std::string& kind, const OptString& folder = {},
                                           const OptString& basename = {},
                                           LogDict* log_dict = nullptr,
                                           const std::string& prefix = "",
                                           std::optional<int> daily_number = {});

// Raw acquisition: today's daily folder by default (created one level when
// missing). First free number, or with a daily acquisition number that number
// in four digits, not checked for existence.
NamedFile get_rawdata_filename_hdf(const OptString& folder = {}, const std::string& prefix = "",
                                   std::optional<int> daily_number = {});
// z file: today's daily folder by default (created when missing); first free.
NamedFile get_Z_filename(const OptString& folder = {}, const std::string& prefix = "");
// Laser z-stack: the data directory by default (created when missing); first free.
NamedFile get_z_stack_filename(const OptString& folder = {}, const std::string& prefix = "");
// DC-baseline table: the data directory by default (created when missing); first free.
NamedFile get_dc_baseline_filename(const OptString& folder = {}, const std::string& prefix = "");
// Statistics file of raw file `basename`: the current folder by default;
// basename minus its last three characters + "_ss" + first free number from 00.
NamedFile get_ss_pkl_filename(const OptString& folder, const std::string& basename);
// Combined file: the data directory by default. Starts at the daily combined
// number when given, else after "lastCCFileName" of today in `log_dict` (else
// 0); then the first free number. Stores the short name in "lastCCFileName".
// `day` (year, month, day) replaces today's local date.
NamedFile get_cc_pkl_filename(const OptString& folder = {}, LogDict* log_dict = nullptr,
                              const std::string& prefix = "", std::optional<int> daily_number = {},
                              std::optional<std::array<int, 3>> day = {});
// Run report, peak data, FCS of the statistics or combined file `basename`:
// the current folder by default; the plain name when free, else "_01", "_02" ...
NamedFile get_run_report_filename(const OptString& folder, const std::string& basename);
NamedFile get_peak_data_filename(const OptString& folder, const std::string& basename);
NamedFile get_fcs_filename(const OptString& folder, const std::string& basename);

// ============================================================================
// Service-routine names
// ============================================================================
// The build number is written with at least three digits. The file namers take
// `folder` when it exists, else the default data folder, and create nothing;
// they return the full path.

std::string get_or_create_p_controller_dx_directory(int build, const std::string& serial);
std::string get_p_controller_dx_filename(const std::string& folder, int build,
                                         const std::string& serial, const std::string& time_stamp);
std::string get_or_create_p_sensing_directory(int build);
std::string get_p_sensing_filename(const std::string& folder, int build,
                                   const std::string& time_stamp);
std::string get_power_meter_scan_filename(const std::string& folder, int build,
                                          const std::string& time_stamp);
std::string get_alignment_laser_image_filename(const std::string& folder,
                                               const std::string& time_stamp);
std::string get_excitation_laser_image_filename(const std::string& folder,
                                                const std::string& time_stamp, double wavelength,
                                                bool min_illum = false);
// Just the name: mold ID + "_nc_template.h5".
std::string get_nc_template_moldID_fname(const std::string& mold_id);

}  // namespace vantorel::util_file_io

// The module's other topics, each in files of its own.
#include "vantorel/util_file_io_aux.h"        // instrument auxiliary files
#include "vantorel/util_file_io_hw_config.h"  // hardware configuration file
#include "vantorel/util_file_io_raw.h"        // raw acquisition files
