/*
 * Resolves the program's folders and files from the environment and the executable's location,
 * keeps the results in one process-wide State, and runs the start-up steps that create folders and
 * check files. The first call of state() fills that State through build_state, and the accessors
 * hand out references into it. At start-up setup_tree has to come before check_files, because the
 * repairs made by the check write into folders that the tree step creates. Apart from the one-time
 * initialisation of the static there is no locking, so a reload must not run beside readers.
 */
#include "vantorel/RefFiles.h"

#include "vantorel/util/console.h"

#include <fmt/format.h>

#include <pwd.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace vantorel::RefFiles {

namespace fs = std::filesystem;

// ---- KeyTable ----------------------------------------------------------------

KeyTable::KeyTable(std::initializer_list<Entry> entries) {
    // Going through set() means that a key listed twice keeps its first position and takes the
    // last value.
    for (const auto& [k, v] : entries)
        set(k, v);
}

// A linear scan keeps insertion order without a second index; the tables hold a few dozen entries
// at most. Replacing a value leaves the order untouched, while an append may move the storage and
// so invalidate references obtained from at().
void KeyTable::set(const std::string& key, std::string value) {
    for (auto& entry : entries_) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    entries_.emplace_back(key, std::move(value));
}

const std::string& KeyTable::at(const std::string& key) const {
    for (const auto& entry : entries_) {
        if (entry.first == key) return entry.second;
    }
    throw std::out_of_range("no reference-file key " + key);
}

bool KeyTable::contains(const std::string& key) const {
    for (const auto& entry : entries_) {
        if (entry.first == key) return true;
    }
    return false;
}

std::vector<std::string> KeyTable::keys() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& entry : entries_)
        out.push_back(entry.first);
    return out;
}

// ---- Building the tables -----------------------------------------------------

namespace {

// The complete result of one build. Keeping it all in a single object lets a reload replace
// everything with one assignment.
struct State {
    std::string root, data, refs, installer, code, res, images;
    bool prod = false;
    KeyTable paths, dv, acq;
    std::string derazid_process, z_stack_viewer, hid_reg_updater, version_file, html_to_pdf;
};

std::string strip_trailing_separators(std::string p) {
    // The size check keeps a lone "/" intact, while "/srv/vt//" becomes "/srv/vt".
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

// The relative part must not start with a slash: joining an absolute path would drop the folder
// altogether.
std::string join(const std::string& folder, const std::string& relative) {
    return (fs::path(folder) / relative).string();
}

std::string home_dir() {
    // An empty HOME counts as unset, and the user database is asked next. Its record lives in
    // storage owned by the C library, so the folder is copied into the returned string at once.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return fs::current_path().string();
}

std::string vantorel_root() {
    if (const char* root = std::getenv("VANTOREL_ROOT"); root && *root) {
        return strip_trailing_separators(root);
    }
    return join(home_dir(), "Vantorel");
}

fs::path executable_dir() {
    std::error_code ec;
    // The link names the running binary itself, so the result depends neither on the current
    // folder nor on how the program was started. If it can't be read, the current folder stands
    // in.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return fs::current_path();
    return exe.parent_path();
}

// Both tests are needed, because a directory can carry the execute permission too.
bool is_executable_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// The converter on PATH; only absolute PATH entries are searched, so a relative
// entry never makes the current folder a source of programs.
std::string find_on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return "";
    std::string_view rest(path);
    while (true) {
        const auto colon = rest.find(':');
        // Without a further colon the count is npos and the entry is the whole remainder. For
        // "/usr/bin::bin" the entries are "/usr/bin", "" and "bin", of which the first alone is
        // searched.
        const std::string_view entry = rest.substr(0, colon);
        if (!entry.empty() && entry.front() == '/') {
            const fs::path candidate = fs::path(std::string(entry)) / program;
            if (is_executable_file(candidate)) return candidate.string();
        }
        // The loop has to end before the next line: npos + 1 wraps to 0, which would remove
        // nothing and scan the last entry forever.
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return "";
}

// The order of the steps matters. The resource folder decides prod, prod selects the program
// paths, and the two file tables are then filled from those paths and from the directory table.
State build_state() {
    State s;
    s.root = vantorel_root();
    s.data = join(s.root, "Data");
    s.refs = join(s.root, "reffiles");
    s.installer = join(s.root, "installer");
    s.code = join(s.root, "code");

    const fs::path exe_dir = executable_dir();
    s.res = (exe_dir / "resources").string();
    std::error_code ec;
    // The error-code overload turns a missing or unreadable file into false instead of an
    // exception, which selects the development layout.
    s.prod = fs::is_regular_file(fs::path(s.res) / "version.toml", ec);
    s.images = join(s.res, "imagefiles");

    const auto res = [&](const std::string& rel) { return join(s.res, rel); };

    // Table order is creation order, and folders are made one level at a time, so RefFileDir has
    // to stay ahead of NCTemplateFileDir, which lies inside it.
    s.paths = KeyTable{
        {"DataDir", s.data},
        {"DefaultPath", s.data},
        {"RefFileDir", s.refs},
        {"NCTemplateFileDir", join(s.refs, "nc_templates")},
        {"CameraDLLDir", res("reffiles/dlls_camera")},
        {"MCLDLLDir", res("reffiles/dlls_mcl")},
        {"mcc_DLL_dir", res("reffiles/dlls_mcc")},
        {"tl_power_meter_dir", res("reffiles/dlls_tl_power_meter")},
        {"ImageFileDir", s.images},
        {"AdvantechDLLDir", res("reffiles/dlls_advantech")},
        {"TestAcquireFileDir", res("test/data/acquire_testing")},
        {"SpeedTestFileDir", res("test/data/speed_testing")},
        {"FixedResourceFileDir", res("reffiles")},
        {"MigrationFileDir", res("migrations")},
        {"html_dir", res("html")},
    };

    const std::string html_dir = s.paths.at("html_dir");
    // An installed build has the analysis program beside the executable and the helpers directly
    // in the resource folder; otherwise they sit in subfolders of the resources.
    if (s.prod) {
        s.derazid_process = (exe_dir / "Derazid").string();
        s.z_stack_viewer = res("z_stack_viewer");
        s.hid_reg_updater = res("hid_reg_updater");
        s.version_file = res("version.toml");
    } else {
        s.derazid_process = res("derazid/main");
        s.z_stack_viewer = res("vantorel/z_stack_viewer");
        s.hid_reg_updater = res("vantorel/hid_reg_updater");
        s.version_file = res("vantorel/version.toml");
    }
    // A converter on PATH wins over the one in the html folder. The fallback path is not tested
    // here; if nothing is there, check_files reports it through the html_to_pdf_background key.
    s.html_to_pdf = find_on_path("weasyprint");
    if (s.html_to_pdf.empty()) s.html_to_pdf = join(html_dir, "weasyprint");

    const std::string speed_dir = s.paths.at("SpeedTestFileDir");
    const std::string images = s.images;
    const auto img = [&](const std::string& name) { return join(images, name); };
    const std::string cartridge_cal_local = join(s.refs, "MoldCal_2_5.csv");

    // Files that change at run time, such as the databases and logs, are placed under the root's
    // reffiles folder, while icons and other fixed files come from the resources. CartridgeCalURL
    // holds an address and not a path, so code that walks this table must not treat each value as
    // a file.
    s.dv = KeyTable{
        {"DVLog", join(s.refs, "DVLog.pkl")},
        {"PeakFilters", join(s.refs, "PeakFilters.json")},
        {"CartridgeCalLocal", cartridge_cal_local},
        {"CartridgeCalURL", kCartridgeCalURL},
        {"CornerIcon", img("DO Divaz Icons App Favicon.ico")},
        {"FolderIcon", img("icon_folder.gif")},
        {"WarningIcon", img("WarningIcon.gif")},
        {"RefreshIcon", img("refresh-icon.gif")},
        {"DeleteIcon", img("red-x_01.gif")},
        {"moveDownIcon", img("downArrow.gif")},
        {"moveUpIcon", img("upArrow.gif")},
        {"moveRightIcon", img("longRightArrow.gif")},
        {"arrowFromFolderIcon", img("arrowFromFolder_down.gif")},
        {"colorIcon", img("colors.gif")},
        {"database", join(s.refs, "db.sqlite3")},
        {"audit_database", join(s.refs, "audit_db.sqlite3")},
        {"migration_config", res("migration_config.toml")},
        {"vantorelLogo", img("vantorellogo.png")},
        {"z_stack_viewer_background", s.z_stack_viewer},
        {"html_to_pdf_background", s.html_to_pdf},
        {"speed_test_raw_file_fluor", join(speed_dir, "speed_test_fluor_20240105_0001.h5")},
        {"speed_test_raw_file_vuzu_only", join(speed_dir, "speed_test_vuzu_only_20240105_0002.h5")},
    };

    const std::string nc_dir = s.paths.at("NCTemplateFileDir");
    // Shared entries are read back from s.dv so that both programs open the same databases and
    // calibration table. That table must therefore be complete by now; a key missing from it would
    // throw std::out_of_range here.
    s.acq = KeyTable{
        {"TarnLog", join(s.refs, "TarnLog.pkl")},
        {"NCTemplate_default", join(nc_dir, "NC_template_default.h5")},
        {"electrode_template", join(nc_dir, "electrode_template.h5")},
        {"AcquireStartIcon", img("GUI Start Acq Inv LRG.gif")},
        {"AcquirePauseIcon", img("GUI Pause Acq Inv LRG.gif")},
        {"AcquireSingleIcon", img("GUI Single Acq Inv Blue.gif")},
        {"CornerIcon", s.dv.at("CornerIcon")},
        {"DataViewer_Background", s.derazid_process},
        {"z_stack_viewer_background", s.z_stack_viewer},
        {"html_to_pdf_background", s.html_to_pdf},
        {"database", s.dv.at("database")},
        {"audit_database", s.dv.at("audit_database")},
        {"migration_config", s.dv.at("migration_config")},
        {"CartridgeCalLocal", s.dv.at("CartridgeCalLocal")},
        {"hid_reg_updater", s.hid_reg_updater},
        {"fill_monitor_template", img("fill_monitor_template.html")},
        {"optical_config_graphic_1", img("optical-config-1.png")},
        {"optical_config_graphic_2", img("optical-config-2.png")},
        {"optical_config_graphic_3", img("optical-config-3.png")},
        {"optical_config_graphic_4", img("optical-config-4.png")},
        {"support_wizard_qr_code_img", img("support_wizard_qr_code.png")},
    };
    return s;
}

State& state() {
    // Built once, on first use, and the language makes that initialisation thread-safe. A later
    // change of VANTOREL_ROOT or PATH has no effect on the tables until reload_for_tests runs.
    static State s = build_state();
    return s;
}

bool file_exists(const std::string& p) {
    std::error_code ec;
    // Errors count as absent, so a path below an unreadable folder is treated like a missing one.
    // Files and directories are not told apart.
    return fs::exists(p, ec);
}

// Puts `dir` in front of PATH. An empty PATH stays without an empty entry,
// which would otherwise stand for the current folder.
void prepend_to_path(const std::string& dir) {
    // The old value is copied into a new string before setenv replaces the variable, since the
    // pointer may not outlive that call. With "/usr/bin" as the old value and "/a" as dir, PATH
    // becomes "/a:/usr/bin".
    const char* old = std::getenv("PATH");
    const std::string value = (old && *old) ? dir + ":" + old : dir;
    setenv("PATH", value.c_str(), 1);
}

void log_search_dir_noop(const std::string& dir) {
    console::print(
        fmt::format("Library search directories are not used on this platform: {}", dir));
}

}  // namespace

// ---- Accessors -----------------------------------------------------------------

const std::string& ROOT_DIR() {
    return state().root;
}
const std::string& DATA_DIR() {
    return state().data;
}
const std::string& REFS_DIR() {
    return state().refs;
}
const std::string& INSTALLER_DIR() {
    return state().installer;
}
const std::string& CODE_DIR() {
    return state().code;
}
const std::string& RES_DIR() {
    return state().res;
}
const std::string& IMAGES_DIR() {
    return state().images;
}
bool PROD() {
    return state().prod;
}

const KeyTable& Paths() {
    return state().paths;
}
const KeyTable& DVFiles() {
    return state().dv;
}
const KeyTable& AcqFiles() {
    return state().acq;
}

const std::string& get_derazid_background_process() {
    return state().derazid_process;
}
const std::string& get_z_stack_viewer_background_process() {
    return state().z_stack_viewer;
}
const std::string& get_hid_reg_updater_process() {
    return state().hid_reg_updater;
}
const std::string& get_version_file() {
    return state().version_file;
}
const std::string& get_html_to_pdf_background_process() {
    return state().html_to_pdf;
}

std::string find_program_on_path(const std::string& program) {
    return find_on_path(program);
}

void reload_for_tests() {
    // Assigning into the existing object keeps the addresses of its strings and tables, which is
    // what callers of the accessors hold. A string reached through a table's at() lives in that
    // table's storage, which the assignment replaces, so it has to be looked up again after a
    // reload.
    state() = build_state();
}

// ---- Operations ----------------------------------------------------------------

std::string resource_path(const std::string& relative) {
    // Normalising works on the text alone and does not follow symbolic links. An empty argument
    // leaves a trailing slash after the join, which the next line removes.
    fs::path p = fs::absolute(fs::path(RES_DIR()) / relative).lexically_normal();
    return strip_trailing_separators(p.string());
}

std::vector<std::string> get_missing_paths() {
    std::vector<std::string> missing;
    for (const auto& [key, dir] : Paths()) {
        // One missing data folder yields two keys here, DataDir and DefaultPath; create_paths
        // copes with the repeat by testing again before each creation.
        if (!file_exists(dir)) missing.push_back(key);
    }
    return missing;
}

void create_paths(const std::vector<std::string>& keys) {
    for (const auto& key : keys) {
        // A key that is not in the table throws std::out_of_range, and folders made for earlier
        // keys stay in place.
        const std::string& dir = Paths().at(key);
        if (file_exists(dir)) continue;  // DataDir and DefaultPath are one folder
        // The call returns false when the folder has appeared since the test above, so the message
        // is printed just for folders made here.
        if (fs::create_directory(dir)) console::print("Path created: " + dir);
    }
}

void create_new_filters_file() {
    const std::string& path = DVFiles().at("PeakFilters");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "[]";
    // Closing flushes the buffer, so a failed write, for example on a full disk, shows in the
    // stream state tested next.
    out.close();
    if (!out) throw std::runtime_error("Could not write " + path);
}

void setup_tree() {
    console::print("Resource path: " + RES_DIR());
    // The keys arrive in table order, which puts a missing reffiles folder ahead of the
    // nc_templates folder inside it.
    const auto missing = get_missing_paths();
    if (missing.empty()) {
        console::print("Setup Tree:  All required paths exist");
        return;
    }
    create_paths(missing);
}

// Walks one table and sorts each missing file into three cases: created on the spot (peak
// filters), copied from the installation (the two templates), or reported as critical. A repaired
// file leaves no message in the result, just a console line.
CheckResult check_files(const std::string& program) {
    // Keys whose absence is not reported: an address, two log records, the audit database and two
    // helper programs.
    static const std::vector<std::string> skipped = {
        "DataViewer_Background",     "CartridgeCalURL", "TarnLog", "DVLog",
        "z_stack_viewer_background", "audit_database"};
    // The comparison is exact, so any spelling other than "Derazid" gets the acquisition table.
    const KeyTable& table = program == "Derazid" ? DVFiles() : AcqFiles();

    CheckResult result;
    for (const auto& [key, filepath] : table) {
        if (std::find(skipped.begin(), skipped.end(), key) != skipped.end()) continue;
        if (file_exists(filepath)) continue;
        if (key == "CartridgeCalLocal") {
            result.messages.push_back(
                fmt::format("Critical file not found: {}; run Update.", filepath));
            result.critical_error = true;
        } else if (key == "PeakFilters") {
            console::print(
                fmt::format("Could not find peak filters file, new file generated: {}", filepath));
            // An exception from this write leaves check_files, unlike a failed template copy,
            // which is caught below and becomes a message.
            create_new_filters_file();
        } else if (key == "NCTemplate_default" || key == "electrode_template") {
            try {
                copy_ref_file_from_install(filepath);
                console::print(fmt::format("Default file copied from install location: {}", key));
            } catch (const std::exception&) {
                // The copy has printed why; the start-up reports it like any missing file.
                result.messages.push_back(fmt::format("Critical file not found: {}", filepath));
                result.critical_error = true;
            }
        } else {
            result.messages.push_back(fmt::format("Critical file not found: {}", filepath));
            result.critical_error = true;
        }
    }
    return result;
}

// The target's folder must already exist, since copying a file does not create directories.
void copy_ref_file_from_install(const std::string& missing_file) {
    const fs::path missing(missing_file);
    const std::string folder = missing.parent_path().string();
    const fs::path name = missing.filename();

    console::print("");
    console::print(fmt::format("Missing file: {}", missing_file));
    // The test looks for the text "nc_templates" in the parent folder's path, without the file
    // name. A target ".../reffiles/nc_templates/electrode_template.h5" is thus taken from the
    // template folder of the resources.
    const fs::path copy_from_path = folder.find("nc_templates") != std::string::npos
                                        ? fs::path(RES_DIR()) / "reffiles" / "nc_templates"
                                        : fs::path(RES_DIR()) / "reffiles";
    console::print(
        fmt::format("\tLooking for it in source files, here: {}", copy_from_path.string()));
    const fs::path copy_from_file = copy_from_path / name;
    std::error_code ec;
    // Checking the source first gives the user a readable message and leaves the target untouched
    // when there is nothing to copy.
    if (!fs::is_regular_file(copy_from_file, ec)) {
        console::print(fmt::format("\t{} was not found! Contact support for assistance.",
                                   copy_from_file.string()));
        throw fs::filesystem_error("reference file missing from the installation", copy_from_file,
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    }
    console::print("\tFound the resource file to copy!");
    console::print(fmt::format("\tCopying to: {}", missing_file));
    fs::copy_file(copy_from_file, missing, fs::copy_options::overwrite_existing);
    // The copy takes over the source's modification time, which would otherwise be the moment of
    // copying.
    fs::last_write_time(missing, fs::last_write_time(copy_from_file));
}

// A missing driver folder is printed and nothing is thrown, so the caller can't tell the two
// outcomes apart.
void setup_mcc_dll_paths() {
    const std::string& dir = Paths().at("mcc_DLL_dir");
    if (!file_exists(dir)) {
        console::print("Could not find Measurement Computing Drivers, critical error.");
        return;
    }
    log_search_dir_noop(dir);
}

void setup_non_mcc_dll_paths(int hardware_version) {
    if (hardware_version < 10) return;
    // Each call puts its folder at the front, so the last one handled is searched first: PATH ends
    // up with MCLDLLDir, then CameraDLLDir, then the old entries.
    for (const char* key : {"CameraDLLDir", "MCLDLLDir"}) {
        const std::string& dir = Paths().at(key);
        prepend_to_path(dir);
        log_search_dir_noop(dir);
    }
    log_search_dir_noop(Paths().at("tl_power_meter_dir"));
}

}  // namespace vantorel::RefFiles
