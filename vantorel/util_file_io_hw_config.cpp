/*
 * Finds, loads, migrates, saves and opens for editing an instrument's JSON configuration. A load
 * resolves a path, parses the text, runs the key migration on a copy and, when that copy differs
 * from what was read, passes it to the save routine before returning it. Saving goes through a
 * temporary file and a rename, with the old content kept under a backup name, whereas the editing
 * route copies the text to a backup and then rewrites the file in place. The one piece of shared
 * mutable state is the editor launcher, which is read and replaced under a mutex.
 */
#include "vantorel/util_file_io_hw_config.h"

#include <fmt/format.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <sstream>

#include "vantorel/RefFiles.h"
#include "vantorel/util/atomic_write.h"
#include "vantorel/util/console.h"
#include "vantorel/util/json_nesting.h"
#include "vantorel/util/util_hw_params.h"

// POSIX leaves it to the program to declare this variable; it hands the started editor the same
// environment as this process.
extern char** environ;

namespace vantorel::util_file_io {
namespace fs = std::filesystem;

namespace {

// Kept relative on purpose: joining a root with an absolute path would discard the root.
const fs::path kOnboardSubfolder = fs::path("Vantorel") / "on-board" / "kvx-config";

// The drive roots that may hold the on-board folder, in search order.
std::vector<fs::path> onboard_drives() {
    std::vector<fs::path> drives;
    const char* env = std::getenv("VANTOREL_ONBOARD");
    // A variable that is set but empty counts as unset. An empty root would otherwise turn the
    // search into one relative to the working directory.
    if (env && *env) drives.emplace_back(env);
    return drives;
}

// Uses the reentrant call, which fills a caller-owned struct, so threads do not share a result
// buffer. The fields follow the machine's time zone, and so do the backup names built from them.
struct tm local_time(std::time_t t) {
    struct tm out {};
    localtime_r(&t, &out);
    return out;
}

std::string without_json_suffix(const std::string& path) {
    constexpr std::string_view ext = ".json";
    // The size test comes first because the subtraction is unsigned and would wrap for a path
    // shorter than five characters. The match is case-sensitive, so "a.JSON" comes back unchanged.
    if (path.size() >= ext.size() && path.compare(path.size() - ext.size(), ext.size(), ext) == 0)
        return path.substr(0, path.size() - ext.size());
    return path;
}

// Whole-valued numbers, or texts holding one, as the integer they hold (reals
// cut toward zero). A number outside the range of int is refused.
int as_int(const HwConfig& v, const char* key) {
    auto in_range = [](auto x) {
        return x >= std::numeric_limits<int>::min() && x <= std::numeric_limits<int>::max();
    };
    // Unsigned values have their own branch because comparing one with the negative lower limit
    // would convert that limit to a huge unsigned number. In all three number branches, a value
    // out of range falls through to the throw at the end.
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
            return static_cast<int>(v.get<std::uint64_t>());
    } else if (v.is_number_integer()) {
        if (in_range(v.get<std::int64_t>())) return static_cast<int>(v.get<std::int64_t>());
    } else if (v.is_number_float()) {
        // Cutting comes before the range test, so -3.7 gives -3 and 2147483647.9 still fits as
        // 2147483647. NaN and infinity are stopped by the finite test, since converting them to
        // int is undefined.
        const double t = std::trunc(v.get<double>());
        if (std::isfinite(t) && in_range(t)) return static_cast<int>(t);
    }
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        try {
            size_t used = 0;
            const int n = std::stoi(s, &used);
            // The whole text must be consumed: "12" gives 12, but "12.0" stops after two of its
            // four characters and is refused. Texts that are no number or overflow int make stoi
            // throw, and they end in the same HwConfigError below.
            if (used == s.size()) return n;
        } catch (const std::exception&) {
        }
    }
    throw HwConfigError(fmt::format("{} is not an integer: {}", key, v.dump()));
}

const HwConfig& required(const HwConfig& cfg, const char* key) {
    const auto it = cfg.find(key);
    if (it == cfg.end()) throw HwConfigError(fmt::format("The {} key is missing", key));
    return *it;
}

// Returns a reference into cfg, not a copy, so the caller can edit the record in place. It stays
// valid while other keys are added, because the object is a std::map underneath, but not once this
// key is erased.
HwConfig& required_object(HwConfig& cfg, const char* key) {
    const auto it = cfg.find(key);
    if (it == cfg.end() || !it->is_object())
        throw HwConfigError(fmt::format("The {} record is missing", key));
    return *it;
}

// Writes `text` to `path`, replacing it, and syncs it to the disk; false on
// any failure.
bool write_text(const std::string& path, const std::string& text) {
    // Truncates the target straight away, so a failure part way leaves it incomplete. Callers must
    // therefore write to a spare name or have the old content stored elsewhere first.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the stream's buffer, so an error such as a full disk may show only here. The
    // state is therefore tested after the close, and the sync follows once all data has left the
    // buffer.
    out.close();
    if (out.fail()) return false;
    try {
        sync_file(path);
    } catch (const FileWriteError&) {
        return false;
    }
    return true;
}

// `name`, or, when a file of that name exists (two backups within one
// second), the first free "<name>_N.json", so that no backup replaces an
// earlier one.
std::string unused_backup_name(const std::string& name) {
    std::error_code ec;
    if (!fs::exists(name, ec)) return name;
    const std::string stem = without_json_suffix(name);
    // Numbering starts at 2, the unnumbered file being the first: if "a.json" and "a_2.json"
    // exist, the result is "a_3.json".
    for (int n = 2;; ++n) {
        std::string candidate = fmt::format("{}_{}.json", stem, n);
        if (!fs::exists(candidate, ec)) return candidate;
    }
}

// Keeps the current file's content under `backup` while the file itself stays
// in place: a second name for the same file, or a copy where the file system
// has no hard links.
bool keep_backup(const std::string& file_path, const std::string& backup) {
    // A hard link is enough because the save replaces the file by a rename: the original name then
    // points to the new file, while the backup name still points to the old content. It would not
    // protect against a rewrite in place, which changes the content under both names.
    if (::link(file_path.c_str(), backup.c_str()) == 0) return true;
    std::error_code ec;
    return fs::copy_file(file_path, backup, fs::copy_options::overwrite_existing, ec) && !ec;
}

void add_when_missing(HwConfig& cfg, const char* key, HwConfig value, bool announce = false) {
    // Presence alone decides, so an existing value is kept even when it is null or of another type
    // than the default.
    if (cfg.contains(key)) return;
    cfg[key] = std::move(value);
    if (announce) console::print(fmt::format("\t{} added to hardware config dict.", key));
}

// Replaces a coordinate only when it still equals the old default, so a position set for one
// instrument survives. For ORANGE_FROM_NC, [-10466, -53333, 0] becomes [0, -100000, 0], while
// [-10400, -53333, 0] stays. A missing key gets the new value.
void correct_coordinates(HwConfig& cfg, const char* key, const HwConfig& old_value,
                         const HwConfig& new_value) {
    const auto it = cfg.find(key);
    if (it == cfg.end()) {
        cfg[key] = new_value;
        console::print(fmt::format("\t{} added to hardware config dict.", key));
    } else if (*it == old_value) {
        *it = new_value;
        console::print(fmt::format("\t{} coordinates corrected.", key));
    }
}

// The ordered type keeps insertion order and HwConfig sorts its keys, so they are different types;
// going through text converts between them at every nesting level.
HwConfig from_ordered(const nlohmann::ordered_json& j) {
    return HwConfig::parse(j.dump());
}

std::mutex launcher_mutex;

void spawn_and_wait(const std::string& file_path) {
    // The desktop's default editor for the file, started directly (no shell),
    // with the path as its only argument.
    std::string prog = "xdg-open";
    // The argument list must end with a null pointer. The const_cast only satisfies the signature,
    // as the spawn call does not modify the strings.
    std::vector<char*> argv{prog.data(), const_cast<char*>(file_path.c_str()), nullptr};
    pid_t pid = 0;
    // The spawn call returns the error number itself instead of setting errno, which is why rc
    // goes to strerror.
    const int rc = posix_spawnp(&pid, prog.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        console::print(
            fmt::format("Could not open {} in the editor: {}", file_path, std::strerror(rc)));
        return;
    }
    int status = 0;
    // A signal can interrupt the wait before the child has ended; it is then repeated, so the
    // caller does not resume early and the child is reaped.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Hands out the stored launcher by reference so that it can be both copied and replaced. Hold
// launcher_mutex while using that reference. As a function-local static it is set up on first use,
// whatever the initialization order of other files.
detail::EditorLauncher& launcher() {
    static detail::EditorLauncher l = spawn_and_wait;
    return l;
}

void run_editor(const std::string& file_path) {
    detail::EditorLauncher l;
    {
        // The lock covers only the copy. The launcher runs outside it, so a long editing session
        // does not block set_editor_launcher, and replacing the launcher meanwhile does not
        // disturb the running one. An empty launcher does nothing.
        std::lock_guard lock(launcher_mutex);
        l = launcher();
    }
    if (l) l(file_path);
}

}  // namespace

// ---- Names and places ---------------------------------------------------------------

std::string get_hw_config_file_name(int instrument_number) {
    // The width is a minimum, not a limit: 12 gives "KVX_012_config.json" and 1234 gives
    // "KVX_1234_config.json".
    return fmt::format("KVX_{:03d}_config.json", instrument_number);
}

std::optional<fs::path> detail::first_onboard_folder(const std::vector<fs::path>& drives) {
    for (const auto& d : drives) {
        std::error_code ec;
        const fs::path folder = d / kOnboardSubfolder;
        // With the error code form, a root that cannot be read counts as having no folder and the
        // search moves on, where the other form would throw.
        if (fs::is_directory(folder, ec)) return folder;
    }
    return std::nullopt;
}

std::optional<std::string> find_onboard_storage_path(bool verbose) {
    const auto drives = onboard_drives();
    const auto found = detail::first_onboard_folder(drives);
    if (verbose) {
        if (found) {
            console::print("Onboard path is available: " + found->string());
        } else {
            // The message names the last root tried, or a placeholder when there was none, so
            // users see where the folder is expected.
            const fs::path shown = drives.empty() ? fs::path("<Drive>") / kOnboardSubfolder
                                                  : drives.back() / kOnboardSubfolder;
            console::print("Onboard path not available: " + shown.string());
        }
    }
    if (!found) return std::nullopt;
    return found->string();
}

std::optional<std::string> find_hw_config_file(const std::string& file_name, bool verbose) {
    if (verbose) {
        console::print("");
        console::print("Searching for KVX hardware config file...");
    }
    const fs::path refs = RefFiles::REFS_DIR();
    std::optional<fs::path> found;
    std::error_code ec;
    // An on-board folder without the file does not end the search: found stays empty and the
    // reference folder is tried next. When both hold the file, the on-board one wins.
    if (const auto onboard = find_onboard_storage_path(verbose)) {
        const fs::path candidate = fs::path(*onboard) / file_name;
        if (fs::is_regular_file(candidate, ec)) found = candidate;
    } else if (verbose) {
        console::print("Searching locally in " + refs.string() + "...");
    }
    if (!found) {
        const fs::path candidate = refs / file_name;
        if (fs::is_regular_file(candidate, ec)) found = candidate;
    }
    if (verbose) {
        console::print(found ? "\tFound: " + found->string() : "\t" + file_name + " not found");
    }
    if (!found) return std::nullopt;
    return found->string();
}

// ---- Loading and migration ----------------------------------------------------------

HwConfigLoad load_hw_config_file(int instrument_number, const std::optional<std::string>& file_path,
                                 bool verbose, const FailureCallback& on_failure) {
    HwConfigLoad out;
    // A path given by the caller is not checked here; if it does not exist, opening it fails
    // below. The path stays set in the result after such failures, so a caller can tell "not
    // found" (no path) from "found but unusable" (path without config).
    out.path = file_path ? file_path
                         : find_hw_config_file(get_hw_config_file_name(instrument_number), verbose);
    if (!out.path) return out;
    const std::string& path = *out.path;
    out.drive = path.empty() ? "" : path.substr(0, 1);

    HwConfig cfg;
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error("cannot open");
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        // Runs on the raw text so that too deep nesting is refused before the parser builds
        // anything from it. That refusal is printed even when verbose is off, unlike the other
        // read errors.
        json_nesting::check(text, "The hardware config file " + path);
        cfg = HwConfig::parse(text);
        if (!cfg.is_object()) throw std::runtime_error("not an object");
    } catch (const json_nesting::TooDeep& e) {
        console::print(std::string("\t") + e.what());
        if (verbose) console::print("\tError loading KVX hardware config file.");
        return out;
    } catch (const std::exception&) {
        if (verbose) console::print("\tError loading KVX hardware config file.");
        return out;
    }
    if (verbose) console::print("\tLoaded: " + path);

    HwConfig migrated;
    try {
        migrated = update_hw_config_dict_to_current_keys(cfg);
    } catch (const HwConfigError& e) {
        console::print(
            fmt::format("\tError updating KVX hardware config file {}: {}", path, e.what()));
        return out;
    }
    // A file that is already current compares equal and is not rewritten, so ordinary loads do not
    // pile up backups. The save's result is not needed: if it fails, the caller still gets the
    // migrated configuration, and the next load migrates the file again.
    if (migrated != cfg) save_hw_config_dict(migrated, path, false, on_failure);
    out.config = std::move(migrated);
    return out;
}

// Works on a copy, so an exception part way leaves the caller's configuration as it was. Applying
// it to its own result changes nothing further, because each step tests for a missing key or an
// old value; new steps should keep that property, since the loader saves whenever the result
// differs.
HwConfig update_hw_config_dict_to_current_keys(const HwConfig& config) {
    if (!config.is_object()) throw HwConfigError("The hardware configuration is not an object");
    HwConfig d = config;  // deep copy

    if (const auto it = d.find("HOME_TO_NC_ROUGH"); it != d.end()) {
        // The old key's value wins even if the new key is already present. Adding a key does not
        // invalidate the iterator, and the erase must come after the copy.
        d["HOME_TO_ELECTRODE"] = *it;
        d.erase("HOME_TO_NC_ROUGH");
        console::print(
            "\tKVX config file change:  HOME_TO_NC_ROUGH --> renamed to HOME_TO_ELECTRODE");
    }
    add_when_missing(d, "DEFAULT_TOP_ILLUMINATION_VOLTAGE", 1.0, true);
    add_when_missing(d, "DEFAULT_TOP_ILLUMINATION_VOLTAGE_TEMPLATE_MATCHING", 1.5, true);
    add_when_missing(d, "DEFAULT_TOP_ILLUMINATION_VOLTAGE_TEMPLATE_CREATION", 2.4, true);
    add_when_missing(d, "DEFAULT_TOP_ILLUMINATION_VOLTAGE_TEMPLATE_CREATION_WET", 2.4, true);
    add_when_missing(d, "DEFAULT_TOP_ILLUMINATION_VOLTAGE_TEMPLATE_MATCHING_WET", 1.5, true);

    {
        // All three records are checked before any is changed. APD1 then stands for the group: if
        // it has the fit parameters, the other two are left alone, and if it lacks them, all three
        // are set.
        HwConfig& apd1 = required_object(d, "APD1_PARAMS_DICT");
        required_object(d, "APD2_PARAMS_DICT");
        required_object(d, "APD3_PARAMS_DICT");
        if (!apd1.contains("gain_to_voltage_fit_params")) {
            d["APD1_PARAMS_DICT"]["gain_to_voltage_fit_params"] = HwConfig::array({1, 1, 1});
            d["APD2_PARAMS_DICT"]["gain_to_voltage_fit_params"] = HwConfig::array({2, 2, 2});
            d["APD3_PARAMS_DICT"]["gain_to_voltage_fit_params"] = HwConfig::array({3, 3, 3});
            console::print(
                "\t'gain_to_voltage_fit_params' added to apd_params_dicts in the config dict.");
        }
    }

    correct_coordinates(d, "ORANGE_FROM_NC", HwConfig::array({-10466, -53333, 0}),
                        HwConfig::array({0, -100000, 0}));
    correct_coordinates(d, "PINK_FROM_NC", HwConfig::array({0, -106666, 0}),
                        HwConfig::array({0, 100000, 0}));
    correct_coordinates(d, "GREEN_FROM_NC", HwConfig::array({66666, 53333, 0}),
                        HwConfig::array({100000, 0, 0}));
    add_when_missing(d, "DEFAULT_TOP_ILLUMINATION_ELECTRODE_FOCUS", 4.0);

    // Needed for files of every version, as the default instrument name and the choices below
    // depend on it. A missing or non-integer value ends the migration with HwConfigError.
    const int hw_version = as_int(required(d, "HARDWARE_VERSION"), "HARDWARE_VERSION");
    add_when_missing(d, "INSTRUMENT_NAME", util_hw_params::get_instrument_name(hw_version));
    add_when_missing(d, "INSTRUMENT_MANUFACTURER", "Vantorel");
    // No default is filled in for these two keys, so the notice returns on each migration until
    // they are supplied. Versions below 10 do not get it.
    if ((!d.contains("LASER_POWER_FOR_BEAM_SIZING") || !d.contains("EXPOSURE_FOR_BEAM_SIZING")) &&
        hw_version >= 10) {
        console::print(
            "Missing config values for laser beam size functions. Some functionality "
            "missing.");
    }
    add_when_missing(d, "COMMAND_POWER_FOR_LOCAL_ALIGN", 30);
    add_when_missing(d, "COMMAND_POWER_FOR_ELECTRODE_ALIGN", 10.0);
    add_when_missing(d, "CAMERA_INT_TIME_LASER_ON_ELECTRODE", 500);
    add_when_missing(d, "COMMAND_POWER2_FOR_ELECTRODE_ALIGN", 10);
    add_when_missing(d, "CAMERA_INT_TIME_LASER2_ON_ELECTRODE", 40000);
    add_when_missing(d, "CAMERA_INT_TIME_ALIGNMENT_LASER_ON_ELECTRODE", 40);
    add_when_missing(d, "FILL_MONITOR_MAX_SCALING_FACTORS", HwConfig::array({1.0, 1.0, 1.0, 1.0}));

    // Turns the four single-calibration keys into the first entry of the calibration list. All
    // four must be present: with three of them the list is stored empty and the message is
    // printed. Since LASER_CALS then exists, a saved file is not tried again. The old keys stay in
    // the configuration.
    if (!d.contains("LASER_CALS")) {
        HwConfig cals = HwConfig::array();
        static constexpr std::array<std::pair<const char*, const char*>, 4> legacy{{
            {"time_stamp", "M_B_CAL_DATE"},
            {"laser_wavelength", "EXCITE_WAVELENGTH"},
            {"m_b_meter_vs_laser", "M_B_METER_VS_LASER"},
            {"m_b_commanded_vs_meter", "M_B_COMMANDED_VS_METER"},
        }};
        bool complete = true;
        for (const auto& [field, old_key] : legacy)
            complete = complete && d.contains(old_key);
        if (complete) {
            // Starting from the empty template gives the entry the template's other fields too,
            // not just the ones copied from the old keys.
            HwConfig cal = from_ordered(util_hw_params::EMPTY_LASER_CAL_DICT);
            for (const auto& [field, old_key] : legacy)
                cal[field] = d[old_key];
            cal["laser_serial_number"] = "LEGACY CAL";
            cals.push_back(std::move(cal));
        } else {
            console::print(
                "update_hw_config_dict_to_current_keys:  Error migrating legacy laser "
                "calibration!");
        }
        d["LASER_CALS"] = std::move(cals);
    }

    add_when_missing(d, "PRIMARY_LASER_WAVELENGTH", 488.0);
    add_when_missing(d, "DEFAULT_CAMERA_INT_TIME", 28000);
    add_when_missing(d, "TOP_ILLUMINATION_FOR_LASER_ON_NC", 2.0);
    add_when_missing(d, "CAMERA_INT_TIME_FOR_LASER_ON_NC", 1000);
    add_when_missing(d, "BEAM_DIVERGENCE_MAX", 3.0);

    const bool fluorescence = hw_version >= 10;
    // From version 10 the definitions are looked up by instrument number; version 9, say, gets an
    // empty object. INSTRUMENT_NUMBER is therefore required only from version 10 and only while
    // one of these two keys is missing. Once stored, the configuration's own entry is used and the
    // lookup is skipped.
    if (!d.contains("FLX_CHANNEL_DEFS")) {
        d["FLX_CHANNEL_DEFS"] =
            fluorescence
                ? from_ordered(util_hw_params::get_flx_channel_defs_dict_from_instrument_number(
                      as_int(required(d, "INSTRUMENT_NUMBER"), "INSTRUMENT_NUMBER")))
                : HwConfig::object();
    }
    if (!d.contains("DICHRO_DEFS")) {
        d["DICHRO_DEFS"] =
            fluorescence ? from_ordered(util_hw_params::get_dichro_defs_dict_from_instrument_number(
                               as_int(required(d, "INSTRUMENT_NUMBER"), "INSTRUMENT_NUMBER")))
                         : HwConfig::object();
    }
    return d;
}

// ---- Saving -------------------------------------------------------------------------

std::string detail::save_backup_name(const std::string& file_path, std::time_t t) {
    const struct tm lt = local_time(t);
    // The C library counts years from 1900 and months from 0, so tm_year 124 and tm_mon 0 become
    // "202401". With fixed-width fields, largest unit first, the backups of one file sort by time
    // when listed by name.
    return fmt::format("{}_{:04d}{:02d}{:02d}.{:02d}{:02d}{:02d}.json",
                       without_json_suffix(file_path), lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                       lt.tm_hour, lt.tm_min, lt.tm_sec);
}

std::string detail::edit_backup_name(const std::string& file_path, std::time_t t) {
    // Fixed English names, indexed from Sunday and January as the C library counts them, keep the
    // file names independent of the locale.
    static constexpr std::array<const char*, 7> days{"Sun", "Mon", "Tue", "Wed",
                                                     "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const struct tm lt = local_time(t);
    // The local time as "Fri Jan  5 14:03:22 2024" with blanks and colons as "_".
    return fmt::format("{}_{}_{}_{:_>2d}_{:02d}_{:02d}_{:02d}_{:04d}.json",
                       without_json_suffix(file_path), days[static_cast<size_t>(lt.tm_wday)],
                       months[static_cast<size_t>(lt.tm_mon)], lt.tm_mday, lt.tm_hour, lt.tm_min,
                       lt.tm_sec, lt.tm_year + 1900);
}

bool save_hw_config_dict(const HwConfig& config, const std::string& file_path, bool overwrite,
                         const FailureCallback& on_failure) {
    // Carries the outcome through the stages: each one runs only while this is empty, so the first
    // failure skips the rest and reaches the single reporting block at the end.
    std::string error;
    std::string text;
    try {
        if (!config.is_object()) throw std::runtime_error("The configuration is not an object");
        text = config.dump(4, ' ', true);
        // Checks that each top-level key occurs in the exported text before any file is touched;
        // nested keys are not looked at.
        for (const auto& item : config.items()) {
            if (text.find(item.key()) == std::string::npos) {
                throw std::runtime_error(
                    fmt::format("The {} key is missing from json export", item.key()));
            }
        }
    } catch (const std::exception& e) {
        error = fmt::format("Error writing config data to string.\n{}", e.what());
    }

    // The new text is complete on the disk before it takes the file's name,
    // and the file's name always holds a complete configuration: the old one
    // until the rename, the new one after it.
    const std::string temp_path = without_json_suffix(file_path) + "_temp.json";
    if (error.empty() && !write_text(temp_path, text)) error = "Error writing config data to file.";

    if (error.empty()) {
        std::error_code ec;
        bool ok = true;
        std::string backup;
        // The first save of a new file has nothing to keep, so ok stays true and backup stays
        // empty.
        if (!overwrite && fs::exists(file_path, ec)) {
            backup = unused_backup_name(detail::save_backup_name(file_path, std::time(nullptr)));
            ok = keep_backup(file_path, backup);
        }
        // The rename is skipped when the backup failed, so old content is not replaced without
        // having been kept. A rename works only within one file system, which holds here because
        // the temporary file lies in the same folder as the target.
        ok = ok && ::rename(temp_path.c_str(), file_path.c_str()) == 0;
        if (!ok) {
            error = "Error writing config data to file, File I/O.";
            // The file keeps its content; a backup that shares it would change
            // with the file's next edit.
            if (!backup.empty()) fs::remove(backup, ec);
        }
        if (ok) {
            try {
                // The rename is recorded in the folder, so the folder is synced as well for the
                // change to survive a power loss. A bare file name has no parent path and uses
                // ".". A failure here does not fail the save, as the new file is already in place.
                sync_folder(fs::path(file_path).has_parent_path()
                                ? fs::path(file_path).parent_path().string()
                                : std::string("."));
            } catch (const FileWriteError&) {
            }
        }
    }

    // After a successful rename the temporary name is normally gone already. A failed save skips
    // this block and may leave the temporary file, which the next save truncates and reuses.
    if (error.empty()) {
        std::error_code ec;
        fs::remove(temp_path, ec);  // a missing file is no failure
        if (ec) console::print("Error deleting temp config file.");
    }

    if (error.empty()) return true;
    error += "\nConfig file was not updated, try updating manually";
    console::print(error);
    if (on_failure) on_failure(error);
    return false;
}

// ---- Editing ------------------------------------------------------------------------

std::string detail::one_entry_per_line(const std::string& json_text) {
    std::string out;
    out.reserve(json_text.size() + json_text.size() / 8);
    bool in_string = false;
    bool escaped = false;
    for (const char ch : json_text) {
        // Dropping line ends even inside strings cannot change a value, because valid JSON writes
        // them there as escapes, not as raw characters.
        if (ch == '\n' || ch == '\r') continue;
        out.push_back(ch);
        if (in_string) {
            // The character after a backslash is passed over, so an escaped quote does not end the
            // string and an escaped backslash does not escape the quote that follows it.
            if (escaped) {
                escaped = false;
            } else if (ch == '\\') {
                escaped = true;
            } else if (ch == '"') {
                in_string = false;
            }
        } else if (ch == '"') {
            in_string = true;
        } else if (ch == ',') {
            out.push_back('\n');
        }
    }
    return out;
}

detail::EditorLauncher detail::set_editor_launcher(EditorLauncher l) {
    std::lock_guard lock(launcher_mutex);
    // Swaps under the lock and returns the old launcher, so a caller can put it back later.
    return std::exchange(launcher(), std::move(l));
}

void backup_and_edit_hw_config(const std::string& file_path) {
    // The text is read completely before anything is written, because the same file is truncated
    // further down. It is not parsed, so a file that no longer loads can still be opened for
    // repair. Unlike saving, this routine reports failures by throwing.
    std::ifstream in(file_path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read the hardware config file " + file_path);
    std::ostringstream buf;
    buf << in.rdbuf();
    in.close();
    const std::string text = buf.str();

    const std::string backup =
        unused_backup_name(detail::edit_backup_name(file_path, std::time(nullptr)));
    // The backup is a real copy, not a hard link, because the next step rewrites the file in place
    // and a link would change with it. It must be on the disk first: if that rewrite fails, the
    // backup is what still holds the original text.
    if (!write_text(backup, text))
        throw std::runtime_error("Cannot write the hardware config backup " + backup);
    console::print("Current hardware config backup saved as " + backup);
    if (!write_text(file_path, detail::one_entry_per_line(text)))
        throw std::runtime_error("Cannot rewrite the hardware config file " + file_path);
    console::print(
        "WARNING: Editing hardware config file. Improper configuration will cause the "
        "instrument to cease functioning.");
    run_editor(file_path);
}

// Leaves the file's layout as it is. The edited content is not read back, so a configuration
// already in memory stays as it was until the file is loaded again.
void edit_hw_config(const std::string& file_path) {
    run_editor(file_path);
}

}  // namespace vantorel::util_file_io
