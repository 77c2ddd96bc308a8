// File names, file types, settings records, displayed version, user name and
// the GMP folder rule.
#include "vantorel/util_file_io.h"

#include "vantorel/RefFiles.h"
#include "vantorel/util/atomic_write.h"
#include "vantorel/util/console.h"
#include "vantorel/util/json_nesting.h"
#include "vantorel/version.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace vantorel::util_file_io {

namespace fs = std::filesystem;

namespace {

// ---- Small helpers -------------------------------------------------------------

struct Ymd {
    // The full year, and the month counted from 1, as the name formats take them.
    int year, month, day;
};

Ymd today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // The _r form fills the caller's own struct, not one shared between threads. tm counts years
    // from 1900 and months from 0, so 125 and 0 become 2025 and 1.
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// printf-style formatting of the name formats of RefFiles.
template <typename... Args>
std::string cformat(const char* format, Args... args) {
    // The first call writes nothing and returns the length without the closing null; the second
    // fills a string of that length, its null landing on the string's own terminator. The
    // arguments must match the format's conversions in type and order.
    const int n = std::snprintf(nullptr, 0, format, args...);
    if (n < 0) throw std::runtime_error(std::string("bad name format ") + format);
    std::string out(static_cast<size_t>(n), '\0');
    std::snprintf(out.data(), out.size() + 1, format, args...);
    return out;
}

bool exists(const fs::path& p) {
    // The error_code form does not throw for a path that cannot be examined; such a path counts as
    // not existing.
    std::error_code ec;
    return fs::exists(p, ec);
}

std::string join(const std::string& folder, const std::string& name) {
    // The / operator drops the folder when the name is an absolute path, which is one reason
    // prefixes and base names go through check_name_part.
    return (fs::path(folder) / name).string();
}

// Prefixes and base names become part of a file name inside the chosen
// folder; a separator in them would place the file elsewhere.
void check_name_part(const char* what, const std::string& text) {
    // The backslash is refused too, although Linux allows it in names, because getPath and
    // get_file_type split at it.
    if (text.find('/') != std::string::npos || text.find('\\') != std::string::npos) {
        throw std::invalid_argument(
            fmt::format("A file-name {} may not contain a path separator: {}", what, text));
    }
}

std::string normalized_prefix(const std::string& prefix) {
    check_name_part("prefix", prefix);
    // "run" becomes "run_", while "run_" and the empty prefix stay as they are. A second pass
    // changes nothing, which the callers rely on: they normalise first, and dated_first_free does
    // so again.
    if (!prefix.empty() && prefix.back() != '_') return prefix + "_";
    return prefix;
}

// The base name without its last three characters (".h5").
std::string stem3(const std::string& basename) {
    check_name_part("base name", basename);
    // The last three characters go whatever they are: "run.h5" gives "run". A name shorter than
    // three gives an empty stem, where the subtraction would otherwise wrap around.
    return basename.size() >= 3 ? basename.substr(0, basename.size() - 3) : std::string();
}

std::string folder_or(const OptString& folder, const std::string& fallback) {
    // An empty folder counts as none given.
    return (folder && !folder->empty()) ? *folder : fallback;
}

std::string daily_folder() {
    const Ymd t = today();
    return join(RefFiles::Paths().at("DataDir"),
                cformat(RefFiles::SaveDirFormat, t.year, t.month, t.day));
}

// One level: the parent must exist.
void ensure_folder(const std::string& folder) {
    // create_directory makes a single level and throws when the parent is missing. A folder that
    // another process makes after the test is not an error.
    if (!exists(folder)) fs::create_directory(folder);
}

template <typename MakeName>
NamedFile first_free(const std::string& folder, int start, MakeName make_name) {
    // Tries numbers upwards from `start` with no upper limit. It creates nothing, so the name is
    // not reserved: a second call before the file is written gives the same answer.
    for (int n = start;; ++n) {
        std::string name = make_name(n);
        std::string full = join(folder, name);
        if (!exists(full)) return {std::move(full), std::move(name)};
    }
}

NamedFile plain_then_numbered(const std::string& folder, const std::string& stem,
                              const std::string& plain_ext, const std::string& numbered_ext) {
    // The plain name is preferred; only when it is taken do numbered names begin, at 01 and with
    // their own ending.
    std::string plain = stem + plain_ext;
    std::string full = join(folder, plain);
    if (!exists(full)) return {std::move(full), std::move(plain)};
    return first_free(folder, 1,
                      [&](int n) { return stem + "_" + cformat("%02d", n) + numbered_ext; });
}

NamedFile dated_first_free(const std::string& folder, const std::string& prefix,
                           const char* format) {
    // The date is taken once, before the search, so all the candidates carry the same day even
    // around midnight.
    const Ymd t = today();
    const std::string p = normalized_prefix(prefix);
    return first_free(folder, 0,
                      [&](int n) { return p + cformat(format, t.year, t.month, t.day, n); });
}

std::string build3(int build) {
    // Pads to at least three digits: 7 gives "007", while 1234 stays "1234".
    return fmt::format("{:03d}", build);
}

std::string existing_folder_or_default(const std::string& folder) {
    std::error_code ec;
    // An empty, missing or non-folder path falls back to the default path without an error;
    // nothing is created.
    if (!folder.empty() && fs::is_directory(folder, ec)) return folder;
    return RefFiles::Paths().at("DefaultPath");
}

std::string require_basename(const std::string& kind, const OptString& basename) {
    if (!basename) throw std::invalid_argument("File kind " + kind + " needs a base name");
    return *basename;
}

// Output of a command without shell input; nothing when it cannot run or fails.
std::optional<std::string> git_short_revision() {
    // git looks at the current working directory, so the revision is that of the repository the
    // program was started in. Its error output is discarded.
    FILE* pipe = popen("git rev-parse --short HEAD 2>/dev/null", "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    // pclose waits for the command and gives its exit status. git ends with a nonzero status
    // outside a repository, and any text read so far is then dropped.
    const int status = pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

}  // namespace

// ---- Version, user name, path rule -----------------------------------------------

namespace detail {

std::string displayed_version(bool prod, const std::string& version,
                              const std::optional<std::string>& revision) {
    if (prod) return version;
    std::vector<std::string> parts;
    size_t start = 0;
    while (parts.size() < 3) {
        const size_t dot = version.find('.', start);
        // Without a further dot the count is npos, which takes the rest of the text; subtracting
        // `start` from npos is avoided.
        parts.push_back(version.substr(start, dot == std::string::npos ? dot : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    std::string out;
    for (const auto& part : parts)
        out += part + ".";
    out += "dev";
    if (revision) out += " - " + *revision;
    return out;
}

}  // namespace detail

std::string get_version() {
    // A production build shows its version as it is and never starts git.
    if (RefFiles::PROD()) return version::get_version();
    return detail::displayed_version(false, version::get_version(), git_short_revision());
}

std::string get_win_username() {
    // Windows keeps the name in "username" (any letter case); here the login
    // shells set USER.
    const char* name = nullptr;
    // The first variable that is set wins, even when its value is empty.
    for (const char* var : {"username", "USERNAME", "USER"}) {
        name = std::getenv(var);
        if (name) break;
    }
    if (!name) return "";
    std::string out;
    for (const char* c = name; *c; ++c) {
        // Only ASCII is kept. In UTF-8 each byte of any other letter is 128 or more, so such a
        // letter disappears whole. The cast is needed because a plain char may be signed, making
        // those bytes negative.
        if (static_cast<unsigned char>(*c) < 128) out.push_back(*c);
    }
    return out;
}

std::pair<bool, std::string> is_allowed_path(int gmp_level, const std::string& folder) {
    std::error_code ec;
    // Applies at every level; the GMP rule below only narrows the choice further.
    if (folder.empty() || !fs::is_directory(folder, ec)) {
        return {false, "Invalid path.\nPath does not exist."};
    }
    if (gmp_level <= 0) return {true, ""};

    const std::string& data_dir = RefFiles::Paths().at("DataDir");
    const std::pair<bool, std::string> refused{
        false,
        fmt::format("Invalid path.\nIn GMP mode, all paths must be subfolders of {}", data_dir)};
    // Resolves links and "..", so a link inside the data folder that leads elsewhere is judged by
    // where it leads. The data folder goes through the weak form, which accepts a path that does
    // not exist.
    const fs::path path = fs::canonical(folder, ec);
    if (ec) return refused;
    const fs::path data = fs::weakly_canonical(data_dir, ec);
    if (ec) return refused;

    auto p = path.begin();
    // Compares whole path components, not characters: with the data folder /srv/data, /srv/data/a
    // passes and /srv/data2 is refused. The data folder itself passes as well, since all its
    // components match.
    for (auto d = data.begin(); d != data.end(); ++d) {
        if (d->empty()) continue;  // trailing separator
        if (p == path.end() || *p != *d) return refused;
        ++p;
    }
    return {true, ""};
}

// ---- Settings records -----------------------------------------------------------

LogDict default_log_dict() {
    LogDict d = LogDict::object();
    d["currentDir"] = "";
    d["currentPath"] = RefFiles::Paths().at("DefaultPath");
    // Stored as JSON null, which get_cc_pkl_filename does not take for a name, so its numbering
    // starts at 0.
    d["lastCCFileName"] = nullptr;
    d["currentSavePrefix"] = "";
    d["dv_fluor_mode"] = true;
    return d;
}

std::optional<std::string> set_aside_unreadable_file(const std::string& path) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = path + ".bad-" + stamp;
    // The first candidate is the stamped name itself, then the same with -2 up to -99, for files
    // set aside within one second.
    for (int n = 1; n < 100; ++n) {
        const std::string aside = n == 1 ? base : fmt::format("{}-{}", base, n);
        // With RENAME_NOREPLACE the test for an existing target and the rename are one step, so a
        // file kept earlier is never overwritten.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            console::print(fmt::format("The unreadable file {} was kept as {}.", path, aside));
            return aside;
        }
        if (errno == EEXIST) continue;
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without the no-replace rename.
            if (exists(aside)) continue;
            // The plain rename would replace an existing target, hence the test just before it.
            if (::rename(path.c_str(), aside.c_str()) == 0) {
                console::print(fmt::format("The unreadable file {} was kept as {}.", path, aside));
                return aside;
            }
        }
        // Reached on any other error, such as missing permission, where another name would not
        // help. errno still holds the cause for the message below.
        break;
    }
    console::print(
        fmt::format("The unreadable file {} could not be kept aside ({}) and is left as it is.",
                    path, std::strerror(errno)));
    return std::nullopt;
}

LogDict load_log_dict(const std::string& file_path) {
    LogDict record;
    bool loaded = false;
    bool kept_aside = true;  // nothing of value is lost by saving the defaults
    // A missing file skips this block and leaves kept_aside true, so the defaults are written as a
    // new record.
    if (exists(file_path)) {
        try {
            std::ifstream in(file_path, std::ios::binary);
            if (in) {
                const std::string text((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
                // Runs before the parser, so text nested too deeply is refused without being
                // parsed.
                json_nesting::check(text, "The settings record " + file_path);
                record = LogDict::parse(text);
                // Valid JSON that is not an object, such as an array, counts as unreadable,
                // because the code below looks up keys.
                loaded = record.is_object();
            }
        } catch (const json_nesting::TooDeep& e) {
            // This failure prints its own message; other parse errors get only the general warning
            // further down.
            console::print(e.what());
            loaded = false;
        } catch (const std::exception&) {
            loaded = false;
        }
        // The file is moved away before the defaults are saved under its name, so its content is
        // kept. If the move fails, the record is used in memory but not written.
        if (!loaded) kept_aside = set_aside_unreadable_file(file_path).has_value();
    }
    const bool is_new = !loaded;
    if (is_new) {
        console::print(fmt::format(
            "Warning: Loading existing log file ({}) failed. Creating new from default.",
            file_path));
        record = default_log_dict();
    }
    bool added = false;
    const LogDict defaults = default_log_dict();
    // Completes records that lack newer keys. Only the top level is compared, and a key that is
    // present keeps its value whatever its type. A record just made from the defaults lacks none,
    // so nothing is added.
    for (const auto& [key, value] : defaults.items()) {
        if (!record.contains(key)) {
            record[key] = value;
            console::print(fmt::format("{} was added to the log file.", key));
            added = true;
        }
    }
    // An unreadable file that could not be kept aside is not overwritten.
    if ((is_new || added) && kept_aside) save_log_dict_to_file(record, file_path);
    return record;
}

void save_log_dict_to_file(const LogDict& log_dict, const std::string& file_path, bool verbose) {
    // The text is built first, so a failure while dumping leaves every file untouched.
    const std::string text = log_dict.dump(2) + "\n";
    try {
        write_file_replacing(file_path, [&](const std::string& tmp) {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            // Closed before the test because buffered data may only reach the disk now, and a
            // failure of that shows in the stream's state. When errno holds nothing, EIO stands in
            // for the cause.
            out.close();
            if (!out) throw FileWriteError(tmp, std::strerror(errno ? errno : EIO));
        });
    } catch (const FileWriteError& e) {
        // Names the final file, not the temporary one that the inner error carries.
        throw std::runtime_error(fmt::format("Could not save {}: {}", file_path, e.cause()));
    }
    if (verbose) console::print(fmt::format("Log dict saved: {}", file_path));
}

std::string get_rawdata_directory() {
    // More than a read: load_log_dict may create the record or add missing keys and save it.
    const LogDict record = load_log_dict(RefFiles::AcqFiles().at("TarnLog"));
    const auto it = record.find("currentPath");
    // A currentPath that is not a string is passed over in favour of the default path.
    if (it != record.end() && it->is_string()) return it->get<std::string>();
    return RefFiles::Paths().at("DefaultPath");
}

// ---- File types and folders -------------------------------------------------------

const std::regex& rawFormat() {
    // Compiled on the first call and shared by later ones, since building a regex costs far more
    // than using it. The two functions below work the same way.
    static const std::regex re(raw_regex);
    return re;
}

const std::regex& statsFormat() {
    static const std::regex re(stats_regex);
    return re;
}

const std::regex& combFormat() {
    static const std::regex re(comb_regex);
    return re;
}

std::optional<std::string> get_file_type(const std::string& fname) {
    // Only the part after the last separator of either kind is matched, so a folder's name cannot
    // decide the type.
    const size_t sep = fname.find_last_of("/\\");
    const std::string base = sep == std::string::npos ? fname : fname.substr(sep + 1);
    // The order matters for a name that fits more than one pattern: stats is tried before comb,
    // and comb before raw.
    if (std::regex_search(base, statsFormat())) return "stats";
    if (std::regex_search(base, combFormat())) return "comb";
    if (std::regex_search(base, rawFormat())) return "raw";
    console::print(fmt::format("Error, could not recognize file type for {}", fname));
    return std::nullopt;
}

std::string getPath(const std::string& path) {
    // The separator stays in the result: "/d/x.h5" gives "/d/". A slash is looked for only when
    // the path has no backslash, and a bare file name gives an empty text.
    size_t pos = path.rfind('\\');
    if (pos == std::string::npos) pos = path.rfind('/');
    if (pos == std::string::npos) return "";
    return path.substr(0, pos + 1);
}

// ---- Start-up clean-up ------------------------------------------------------------

namespace {

bool process_runs(pid_t pid) {
    // Signal 0 delivers nothing and only tests whether the process exists. EPERM means that it
    // exists but belongs to another user, so it counts as running.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

std::vector<std::string> remove_stale_temporary_files(const std::vector<std::string>& folders) {
    // Counts the folder itself as the first level. Entries there have depth 0, so folders found at
    // depth 2 are not entered.
    constexpr int kDepth = 3;
    std::vector<std::string> removed;
    for (const std::string& folder : folders) {
        std::error_code ec;
        if (folder.empty() || !fs::is_directory(folder, ec)) continue;
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                            ec);
        // An error while moving on ends the walk of this folder only; the next folder still gets
        // its turn.
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code entry;  // an entry that cannot be looked at is passed over
            if (it->is_directory(entry)) {
                if (it.depth() >= kDepth - 1) it.disable_recursion_pending();
                continue;
            }
            const std::string path = it->path().string();
            const std::optional<pid_t> owner = temporary_file_owner(it->path().filename().string());
            // A file goes only if its name carries a process number, it is a regular file and that
            // process has ended. If the number now belongs to another running process, the file
            // stays. Files of this very process stay too.
            if (!owner || !it->is_regular_file(entry) || process_runs(*owner)) continue;
            std::error_code rm;
            // remove gives false when the file is already gone, for instance through another
            // instance cleaning up, and it is then not reported.
            if (fs::remove(it->path(), rm)) {
                console::aa(
                    fmt::format("Removed {}: an unfinished file of process {}, which has ended.",
                                path, *owner));
                removed.push_back(path);
            }
        }
    }
    return removed;
}

std::vector<std::string> startup_cleanup_folders(const std::string& current_folder) {
    const std::string& data = RefFiles::Paths().at("DataDir");
    std::vector<std::string> folders = {data, RefFiles::REFS_DIR()};
    if (!current_folder.empty()) {
        std::error_code ec;
        const fs::path cur = fs::weakly_canonical(current_folder, ec);
        // Relative to /srv/data, /srv/data/a is "a" and /srv/other is "../other", so a leading
        // ".." means outside. The data folder itself gives "." and counts as inside.
        const fs::path rel =
            ec ? fs::path() : cur.lexically_relative(fs::weakly_canonical(data, ec));
        const bool inside = !ec && !rel.empty() && *rel.begin() != "..";
        // A folder inside the data folder is not listed again, as that tree is already searched.
        // One that cannot be resolved is treated as outside and added.
        if (!inside) folders.push_back(current_folder);
    }
    return folders;
}

// ---- File names -------------------------------------------------------------------

NamedFile get_rawdata_filename_hdf(const OptString& folder, const std::string& prefix,
                                   std::optional<int> daily_number) {
    const std::string dir = folder_or(folder, daily_folder());
    // Checked before ensure_folder, so a refused prefix leaves no new folder behind.
    const std::string p = normalized_prefix(prefix);
    ensure_folder(dir);
    // The caller's number settles the name, so no free one is searched for and the same number
    // gives the same name again.
    if (daily_number) {
        const Ymd t = today();
        std::string name =
            p + cformat(RefFiles::SaveRawFormatAcqNum, t.year, t.month, t.day, *daily_number);
        return {join(dir, name), name};
    }
    return dated_first_free(dir, p, RefFiles::SaveRawFormat);
}

NamedFile get_Z_filename(const OptString& folder, const std::string& prefix) {
    // Defaults to the folder of the day, like the raw data, whereas the z-stack and baseline names
    // below default to the data folder itself.
    const std::string dir = folder_or(folder, daily_folder());
    const std::string p = normalized_prefix(prefix);
    ensure_folder(dir);
    return dated_first_free(dir, p, RefFiles::SaveZsFormat);
}

NamedFile get_z_stack_filename(const OptString& folder, const std::string& prefix) {
    const std::string dir = folder_or(folder, RefFiles::Paths().at("DataDir"));
    const std::string p = normalized_prefix(prefix);
    ensure_folder(dir);
    return dated_first_free(dir, p, RefFiles::SaveZStackFormat);
}

NamedFile get_dc_baseline_filename(const OptString& folder, const std::string& prefix) {
    const std::string dir = folder_or(folder, RefFiles::Paths().at("DataDir"));
    const std::string p = normalized_prefix(prefix);
    ensure_folder(dir);
    return dated_first_free(dir, p, RefFiles::SaveDCBaselineFormat);
}

NamedFile get_ss_pkl_filename(const OptString& folder, const std::string& basename) {
    const std::string dir = folder_or(folder, fs::current_path().string());
    // The folder is not created in this function, so it must exist by the time the caller writes.
    // With "run.h5" the stem "run" goes into the format together with a number counted from 0.
    const std::string stem = stem3(basename);
    return first_free(dir, 0,
                      [&](int n) { return cformat(RefFiles::SaveStatsFormat, stem.c_str(), n); });
}

NamedFile get_cc_pkl_filename(const OptString& folder, LogDict* log_dict, const std::string& prefix,
                              std::optional<int> daily_number,
                              std::optional<std::array<int, 3>> day) {
    const std::string dir = folder_or(folder, RefFiles::Paths().at("DataDir"));
    const std::string p = normalized_prefix(prefix);
    // A day given by the caller replaces today both in the name and in the comparison with the
    // last name.
    const Ymd t = day ? Ymd{(*day)[0], (*day)[1], (*day)[2]} : today();
    const std::string date = cformat(RefFiles::SaveCombFormatBase, t.year, t.month, t.day);

    int start = 0;
    // The caller's number comes first, then the number after the last recorded name, then 0. Each
    // is only a starting point: first_free still moves past names that are taken.
    if (daily_number) {
        start = *daily_number;
    } else if (log_dict) {
        const auto it = log_dict->find("lastCCFileName");
        if (it != log_dict->end() && it->is_string()) {
            // The date fills places 0 to 7 and "_cc" places 8 to 10, so the digits sit at 11 and
            // 12; "07" there makes the search start at 8. A recorded name with a prefix does not
            // begin with the date, so it starts at 0 and the search does the rest.
            const std::string last = it->get<std::string>();
            // The two digits after "_cc" of a name of today; anything else starts at 0.
            if (last.size() >= 13 && last.compare(0, 8, date) == 0 &&
                std::isdigit(static_cast<unsigned char>(last[11])) &&
                std::isdigit(static_cast<unsigned char>(last[12]))) {
                start = std::stoi(last.substr(11, 2)) + 1;
            }
        }
    }
    NamedFile named = first_free(
        dir, start, [&](int n) { return p + date + cformat(RefFiles::SaveCombFormatExt, n); });
    // Changes only the record in memory; saving it is left to the caller. The name is stored with
    // its prefix.
    if (log_dict) (*log_dict)["lastCCFileName"] = named.second;
    return named;
}

NamedFile get_run_report_filename(const OptString& folder, const std::string& basename) {
    const std::string dir = folder_or(folder, fs::current_path().string());
    return plain_then_numbered(dir, stem3(basename), ".pdf", ".pdf");
}

NamedFile get_peak_data_filename(const OptString& folder, const std::string& basename) {
    const std::string dir = folder_or(folder, fs::current_path().string());
    // The ending changes with the number: "run.h5" gives "run_pks.xlsx" first, then "run_01.xlsx"
    // and "run_02.xlsx".
    return plain_then_numbered(dir, stem3(basename), "_pks.xlsx", ".xlsx");
}

NamedFile get_fcs_filename(const OptString& folder, const std::string& basename) {
    const std::string dir = folder_or(folder, fs::current_path().string());
    return plain_then_numbered(dir, stem3(basename), ".fcs", ".fcs");
}

std::optional<NamedFile> generate_filename(const std::string& kind, const OptString& folder,
                                           const OptString& basename, LogDict* log_dict,
                                           const std::string& prefix,
                                           std::optional<int> daily_number) {
    if (kind == "raw") return get_rawdata_filename_hdf(folder, prefix, daily_number);
    if (kind == "z") return get_Z_filename(folder, prefix);
    // For z_stack and dc_baseline the base name serves as the prefix and may be missing; the
    // `prefix` argument is not used for them.
    if (kind == "z_stack") return get_z_stack_filename(folder, basename.value_or(""));
    if (kind == "dc_baseline") return get_dc_baseline_filename(folder, basename.value_or(""));
    // Kinds named after an existing file go through require_basename and throw without a base
    // name; an empty one is accepted and gives an empty stem.
    if (kind == "stats") return get_ss_pkl_filename(folder, require_basename(kind, basename));
    if (kind == "comb") return get_cc_pkl_filename(folder, log_dict, prefix, daily_number);
    if (kind == "run_report") {
        return get_run_report_filename(folder, require_basename(kind, basename));
    }
    if (kind == "peak_data") {
        return get_peak_data_filename(folder, require_basename(kind, basename));
    }
    if (kind == "fcs") return get_fcs_filename(folder, require_basename(kind, basename));
    // An unknown kind is answered with no value, not with an exception, so the caller has to test
    // the result.
    return std::nullopt;
}

// ---- Service-routine names ----------------------------------------------------------

std::string get_or_create_p_controller_dx_directory(int build, const std::string& serial) {
    // Build 7 with serial "S1" gives the folder "B007_S1" below the root folder, which must
    // already exist.
    const std::string dir = join(RefFiles::ROOT_DIR(), "B" + build3(build) + "_" + serial);
    ensure_folder(dir);
    return dir;
}

std::string get_p_controller_dx_filename(const std::string& folder, int build,
                                         const std::string& serial, const std::string& time_stamp) {
    // This and the following names are not tested against existing files; the caller's time stamp
    // has to keep them apart.
    return join(existing_folder_or_default(folder),
                "B" + build3(build) + "_alicat_" + serial + "_" + time_stamp + ".csv");
}

std::string get_or_create_p_sensing_directory(int build) {
    const std::string dir = join(RefFiles::ROOT_DIR(), "B" + build3(build) + "_PSensing Reports");
    ensure_folder(dir);
    return dir;
}

std::string get_p_sensing_filename(const std::string& folder, int build,
                                   const std::string& time_stamp) {
    return join(existing_folder_or_default(folder),
                "B" + build3(build) + "_p_sensing_report" + "_" + time_stamp + ".csv");
}

std::string get_power_meter_scan_filename(const std::string& folder, int build,
                                          const std::string& time_stamp) {
    return join(existing_folder_or_default(folder),
                "A" + build3(build) + "power_meter_scan" + "_" + time_stamp + ".json");
}

std::string get_alignment_laser_image_filename(const std::string& folder,
                                               const std::string& time_stamp) {
    return join(existing_folder_or_default(folder), "Align_laser_" + time_stamp + ".h5");
}

std::string get_excitation_laser_image_filename(const std::string& folder,
                                                const std::string& time_stamp, double wavelength,
                                                bool min_illum) {
    // The wavelength is shown with one decimal, so 488 gives a name starting "488.0 nm
    // Excite_laser_".
    std::string name = fmt::format("{:.1f} nm Excite_laser_{}", wavelength, time_stamp);
    if (min_illum) name += "_min_illum";
    return join(existing_folder_or_default(folder), name + ".h5");
}

std::string get_nc_template_moldID_fname(const std::string& mold_id) {
    // Gives the bare file name; joining it to a folder is up to the caller.
    return mold_id + "_nc_template.h5";
}

}  // namespace vantorel::util_file_io
