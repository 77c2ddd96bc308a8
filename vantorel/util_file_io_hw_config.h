// The instrument's hardware configuration file: one JSON object per instrument
// ("KVX_007_config.json") kept on the instrument's on-board drive, with a copy
// in the reference-files folder for when that drive is absent. Finding,
// loading, bringing old files up to the current key set, saving with a dated
// backup, and opening the file in the desktop's editor for service staff.
//
// On this platform the on-board drive is the folder named by the environment
// variable VANTOREL_ONBOARD (no drive when it is unset); the configuration
// folder lies at Vantorel/on-board/kvx-config below it.
#pragma once

#include <nlohmann/json.hpp>

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantorel::util_file_io {

// Keys are kept sorted, as they are written.
using HwConfig = nlohmann::json;
// Receives the message of a failed save (the acquisition program shows it).
using FailureCallback = std::function<void(const std::string& message)>;

// A configuration that lacks what the key migration needs (the photodiode
// parameter records, HARDWARE_VERSION, INSTRUMENT_NUMBER from version 10).
class HwConfigError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "KVX_{n:03d}_config.json".
std::string get_hw_config_file_name(int instrument_number);

// The on-board configuration folder when it exists, else nothing. Verbose
// prints which it is.
std::optional<std::string> find_onboard_storage_path(bool verbose = true);

// Full path of `file_name` in the on-board folder, else in the reference-files
// folder; nothing when neither holds it.
std::optional<std::string> find_hw_config_file(const std::string& file_name, bool verbose = true);

struct HwConfigLoad {
    std::optional<std::string> path;
    std::optional<HwConfig> config;
    std::string drive;  // the first character of the path, or ""
};

// Without `file_path` the file is named from the instrument number and found.
// An unparsable file, or one the migration cannot work on, gives no
// dictionary. A dictionary the migration changed is saved at once (with a
// dated backup) and returned migrated.
HwConfigLoad load_hw_config_file(int instrument_number,
                                 const std::optional<std::string>& file_path = std::nullopt,
                                 bool verbose = true, const FailureCallback& on_failure = nullptr);

// A migrated copy; `config` is not changed. Prints a line for each change
// that users should know of. Throws HwConfigError when a key it needs is
// missing or of the wrong kind.
HwConfig update_hw_config_dict_to_current_keys(const HwConfig& config);

// Writes the whole dictionary (ASCII, four-blank indent, sorted keys) through
// a temporary file, keeping the old file as a dated backup unless
// `overwrite`. Never throws: a failure is printed and handed to `on_failure`.
// Returns true when the file was written.
bool save_hw_config_dict(const HwConfig& config, const std::string& file_path,
                         bool overwrite = false, const FailureCallback& on_failure = nullptr);

// Saves an unchanged copy as an editing backup, puts every entry on its own
// line, opens the file in the editor and returns once the editor has closed.
void backup_and_edit_hw_config(const std::string& file_path);
// Opens the file in the editor and returns once it has closed (no backup).
void edit_hw_config(const std::string& file_path);

namespace detail {
// The first existing configuration folder below the given drive roots, tried
// in order (the platform gives one root; a Windows PC would give d: to z:).
std::optional<std::filesystem::path> first_onboard_folder(
    const std::vector<std::filesystem::path>& drives);
// The editing layout: every line end removed and one put after each comma
// that lies outside a string value, so the text stays the same JSON.
std::string one_entry_per_line(const std::string& json_text);
// "name_20240105.140322.json" (saving) and "name_Fri_Jan__5_14_03_22_2024.json"
// (editing) for the given local time.
std::string save_backup_name(const std::string& file_path, std::time_t t);
std::string edit_backup_name(const std::string& file_path, std::time_t t);
// Starts the editor with the path as its only argument and waits for it; the
// default runs the desktop's opener without a shell. Tests put a recorder in.
// Returns the previous launcher.
using EditorLauncher = std::function<void(const std::string& file_path)>;
EditorLauncher set_editor_launcher(EditorLauncher launcher);
}  // namespace detail

}  // namespace vantorel::util_file_io
