// Where every program finds its folders and files: the fixed directories under
// the Vantorel root, the resource folder beside the executables, the three key
// tables (directories, files of the analysis program, files of the acquisition
// program), the measurement file-name formats, and the start-up steps that make
// the directory tree and check the required files.
//
// On this platform the root is $VANTOREL_ROOT (default ~/Vantorel) and the
// resource folder is <directory of the running executable>/resources.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::RefFiles {

// An insertion-ordered key -> path table. Iteration follows the table order.
class KeyTable {
  public:
    using Entry = std::pair<std::string, std::string>;
    using const_iterator = std::vector<Entry>::const_iterator;

    KeyTable() = default;
    KeyTable(std::initializer_list<Entry> entries);

    // Appends a key (or replaces the value of an existing key in place).
    void set(const std::string& key, std::string value);
    // Throws std::out_of_range for an unknown key.
    const std::string& at(const std::string& key) const;
    bool contains(const std::string& key) const;
    std::vector<std::string> keys() const;
    std::size_t size() const { return entries_.size(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

  private:
    std::vector<Entry> entries_;
};

// ---- Fixed directories (built once per process) ----------------------------
const std::string& ROOT_DIR();       // $VANTOREL_ROOT, default ~/Vantorel
const std::string& DATA_DIR();       // ROOT_DIR/Data
const std::string& REFS_DIR();       // ROOT_DIR/reffiles
const std::string& INSTALLER_DIR();  // ROOT_DIR/installer
const std::string& CODE_DIR();       // ROOT_DIR/code
const std::string& RES_DIR();        // <executable dir>/resources
const std::string& IMAGES_DIR();     // RES_DIR/imagefiles
// True for an installed build: the resource folder holds version.toml.
bool PROD();

// ---- Key tables ------------------------------------------------------------
const KeyTable& Paths();     // directories, in creation order
const KeyTable& DVFiles();   // files of the analysis program
const KeyTable& AcqFiles();  // files of the acquisition program

// Default of the mold calibration table's download address (no program reads it).
inline constexpr const char* kCartridgeCalURL =
    "https://downloads.vantorel.example/reffiles/MoldCal_2_5.csv";

// ---- File-name formats (printf style; local date year, month, day) ---------
inline constexpr const char* SaveDirFormat = "%4d_%02d_%02d";
inline constexpr const char* SaveRawFormat = "%4d%02d%02d_%03d.h5";
inline constexpr const char* SaveRawFormatAcqNum = "%4d%02d%02d_%04d.h5";
inline constexpr const char* SaveStatsFormat = "%s_ss%02d.h5";
inline constexpr const char* SaveCombFormatBase = "%04d%02d%02d";
inline constexpr const char* SaveCombFormatExt = "_cc%02d.h5";
inline constexpr const char* SaveZsFormat = "%4d%02d%02d_z%03d.h5";
inline constexpr const char* SaveZStackFormat = "%4d%02d%02d_zstack_%03d.h5";
inline constexpr const char* SaveDCBaselineFormat = "%4d%02d%02d_%03d.csv";

// ---- Operations ------------------------------------------------------------
// RES_DIR joined with `relative`, made absolute and normalised.
std::string resource_path(const std::string& relative = "");

// Program and file paths named by the tables (fixed while the tables are built).
const std::string& get_derazid_background_process();
const std::string& get_z_stack_viewer_background_process();
const std::string& get_hid_reg_updater_process();
const std::string& get_version_file();
const std::string& get_html_to_pdf_background_process();
// The executable file `program` in the first absolute entry of PATH that has
// it; empty when none has it.
std::string find_program_on_path(const std::string& program);

// Keys of Paths() whose directory does not exist, in table order.
std::vector<std::string> get_missing_paths();
// Creates each directory of the given Paths() keys that is still missing, one
// level (the parent must exist; throws std::filesystem::filesystem_error if not).
void create_paths(const std::vector<std::string>& keys);
// Writes an empty JSON list to the peak-filter library.
void create_new_filters_file();
// Prints the resource folder, then creates the missing directories.
void setup_tree();

struct CheckResult {
    bool critical_error = false;
    std::vector<std::string> messages;
};
// Required-file check for "Derazid" (DVFiles) or any other program (AcqFiles).
CheckResult check_files(const std::string& program);

// Copies the file of the same name from the installation's reffiles folder (or
// its nc_templates folder when the missing file lies in one). Throws
// std::filesystem::filesystem_error when the installation lacks it.
void copy_ref_file_from_install(const std::string& missing_file);

// Library search set-up of the instrument drivers. There is no DLL search path
// here: the PATH part is done, the rest is logged.
void setup_mcc_dll_paths();
void setup_non_mcc_dll_paths(int hardware_version);

// Test only: rebuilds every directory and table from the current environment
// (after a test changed VANTOREL_ROOT). References handed out before stay
// valid and show the new values.
void reload_for_tests();

}  // namespace vantorel::RefFiles
