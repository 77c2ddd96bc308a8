/*
 * Pins down how measurement and report files are named, which folders may be used, and how the
 * settings record is loaded, repaired and saved. Tests that touch the disk run on the fixture,
 * which points VANTOREL_ROOT at a temporary directory and makes RefFiles load its paths again from
 * there. The naming tests follow one pattern: ask for a name, create an empty file under it, and
 * ask again to see the number move on. Many tests are tables of cases, in which the expected text
 * is the specification.
 */
#include "vantorel/util_file_io.h"

#include "tests/support/test_support.h"
#include "vantorel/RefFiles.h"
#include "vantorel/util/console.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>

namespace vantorel {
namespace {

namespace fs = std::filesystem;
namespace io = util_file_io;
using ::testing::ElementsAre;
using testing::TempDir;

// Each test gets an empty Vantorel root with its tree.
class UtilFileIoRoot : public ::testing::Test {
  protected:
    // The variable has to be set before RefFiles reloads, and the reload has to come before the
    // tree is set up, or the folders would be made under another root. The capture keeps the
    // set-up's console lines out of the test output.
    void SetUp() override {
        env_ = std::make_unique<testing::ScopedEnv>("VANTOREL_ROOT", root_.path().string());
        RefFiles::reload_for_tests();
        console::Capture quiet;
        RefFiles::setup_tree();
    }
    void TearDown() override {
        // The override ends before the reload; in the other order RefFiles would take its paths
        // from the temporary root again.
        env_.reset();
        RefFiles::reload_for_tests();
    }
    std::string root() const { return root_.path().string(); }
    // An empty file is enough, because the naming code is tested on whether a name is taken and
    // not on content.
    static void touch(const fs::path& p) { testing::write_text_file(p, ""); }

    // Declared before env_, so the directory exists before the variable names it and is destroyed
    // after it.
    TempDir root_{"vt_root"};
    std::unique_ptr<testing::ScopedEnv> env_;
};

// The format receives year, month and day as integers in that order. For 5 January 2024,
// "%04d%02d%02d" gives 20240105 and "%4d_%02d_%02d" gives 2024_01_05. The additions are needed
// because std::tm counts years from 1900 and months from 0.
std::string today(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char buf[32];
    std::snprintf(buf, sizeof buf, format, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return buf;
}
// Taken once at program start and compared with names generated later, so a run has to begin and
// end on the same day.
const std::string kDay = today("%04d%02d%02d");

// Unsets an environment variable for the life of the object.
class UnsetEnv {
  public:
    explicit UnsetEnv(const char* name) : name_(name) {
        // The value is copied before unsetenv, because the pointer getenv returned need not stay
        // valid after the environment changes.
        if (const char* v = std::getenv(name)) old_ = v;
        unsetenv(name);
    }
    ~UnsetEnv() {
        // A variable that was not set before stays unset, while one that was set to an empty text
        // is restored as such.
        if (old_) setenv(name_, old_->c_str(), 1);
    }

  private:
    // Only the pointer is kept, so the name has to outlive the object, as a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

// ---- Version, user name, path rule ---------------------------------------------

TEST(UtilFileIoVersion, DisplayedVersionFromItsParts) {
    struct Case {
        bool prod;
        const char* version;
        std::optional<std::string> revision;
        const char* expected;
    };
    const Case cases[] = {
        {true, "3.7.1.10", "abc1234\n", "3.7.1.10"},
        {false, "3.7.1.10", "abc1234\n", "3.7.1.dev - abc1234\n"},
        {false, "3.7.1.10", std::nullopt, "3.7.1.dev"},
        {false, "3.7", std::nullopt, "3.7.dev"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(io::detail::displayed_version(c.prod, c.version, c.revision), c.expected)
            << c.version;
    }
    EXPECT_EQ(io::get_version(), "0.1.0");  // an installed build
}

TEST(UtilFileIoVersion, UserNameDropsNonAsciiAndFallsBackToEmpty) {
    {
        // The accented letter is two bytes in UTF-8, and both have to go; dropping one would leave
        // a broken character.
        testing::ScopedEnv name("username", "J\xc3\xbcrgen M");
        EXPECT_EQ(io::get_win_username(), "Jrgen M");
    }
    // All three variables have to be absent to reach the fallback, since the test machine normally
    // sets at least one of them.
    UnsetEnv a("username"), b("USERNAME"), c("USER");
    EXPECT_EQ(io::get_win_username(), "");
}

TEST_F(UtilFileIoRoot, GmpPathRule) {
    const std::string data = RefFiles::DATA_DIR();
    const std::string gmp_msg =
        "Invalid path.\nIn GMP mode, all paths must be subfolders of " + data;
    const std::string missing_msg = "Invalid path.\nPath does not exist.";
    fs::create_directories(data + "/2024/run");
    // A sibling of the data folder, tried directly and through "..", so a path has to be resolved
    // before it is compared with the data folder.
    fs::create_directories(root() + "/DataOld");
    TempDir elsewhere("vt_elsewhere");
    // The two links are opposites: link_out lies in the data folder by name but leads out of it
    // and is refused, while link_in lies outside and leads in and is allowed.
    fs::create_symlink(elsewhere.path(), data + "/link_out");
    fs::create_directory_symlink(data + "/2024", root() + "/link_in");

    struct Case {
        int level;
        std::string folder;
        bool allowed;
        std::string message;
    };
    // Level 0 accepts any existing folder, while levels 1 and 2 also demand one at or below the
    // data folder. Existence is decided first: an absent folder and an empty path give the "does
    // not exist" message even at level 1.
    const Case cases[] = {
        {1, data, true, ""},
        {1, data + "/", true, ""},
        {1, data + "/2024/", true, ""},
        {2, data + "/2024/run", true, ""},
        {1, root() + "/link_in", true, ""},  // a link that resolves inside
        {1, root() + "/DataOld", false, gmp_msg},
        {1, data + "/../DataOld", false, gmp_msg},
        {1, data + "/link_out", false, gmp_msg},
        {1, elsewhere.path().string(), false, gmp_msg},
        {1, "/", false, gmp_msg},
        {0, root() + "/DataOld", true, ""},
        {0, elsewhere.path().string(), true, ""},
        {0, data + "/absent", false, missing_msg},
        {1, data + "/absent", false, missing_msg},
        {1, "", false, missing_msg},
    };
    for (const auto& c : cases) {
        const auto [allowed, message] = io::is_allowed_path(c.level, c.folder);
        EXPECT_EQ(allowed, c.allowed) << c.level << " " << c.folder;
        EXPECT_EQ(message, c.message) << c.level << " " << c.folder;
    }
    // A file is not a folder.
    touch(data + "/file.h5");
    EXPECT_FALSE(io::is_allowed_path(0, data + "/file.h5").first);
}

// ---- File types and folders ---------------------------------------------------------

TEST(UtilFileIoTypes, FileTypeByBaseName) {
    struct Case {
        const char* name;
        std::optional<std::string> type;
    };
    // Only the base name decides, with either kind of separator and with an optional prefix. Run
    // numbers may have three or four digits. The extension has to end the name, so a trailing
    // ".bak" makes it unknown.
    const Case cases[] = {
        {"20240105_0003_ss00.h5", "stats"},
        {"/data/2024_01_05/20240105_003_ss12.h5", "stats"},
        {"C:\\Vantorel\\Data\\20240105_003_ss01.pkl", "stats"},
        {"20240105_cc03.h5", "comb"},
        {"mix_20240105_cc104.h5", "comb"},
        {"20240105_003.h5", "raw"},
        {"sample_20240105_0003.h5", "raw"},
        {"20240105_003_0004.h5", "raw"},
        {"20240105_003.h5.bak", std::nullopt},
        {"notes.txt", std::nullopt},
    };
    for (const auto& c : cases) {
        console::Capture cap;
        EXPECT_EQ(io::get_file_type(c.name), c.type) << c.name;
        if (!c.type) {
            // An unknown name must produce exactly this one line, with the name as it was passed
            // in, folder included.
            EXPECT_THAT(cap.lines(), ElementsAre(fmt::format(
                                         "Error, could not recognize file type for {}", c.name)));
        }
    }
}

TEST(UtilFileIoTypes, GetPathKeepsTheSeparator) {
    // The separator stays at the end so that a file name can be appended directly; a name without
    // a folder gives an empty text, not ".".
    EXPECT_EQ(io::getPath("C:\\Vantorel\\Data\\x.h5"), "C:\\Vantorel\\Data\\");
    EXPECT_EQ(io::getPath("/root/Data/x.h5"), "/root/Data/");
    EXPECT_EQ(io::getPath("x.h5"), "");
    EXPECT_EQ(io::getPath("a/b\\c.h5"), "a/b\\");  // the last backslash wins
}

// ---- File names ----------------------------------------------------------------------

TEST_F(UtilFileIoRoot, RawNamesInTheDailyFolder) {
    // The folder's date is written with underscores, the file's date without.
    const std::string daily = RefFiles::DATA_DIR() + "/" + today("%4d_%02d_%02d");
    const auto first = io::get_rawdata_filename_hdf();
    EXPECT_EQ(first.second, kDay + "_000.h5");
    EXPECT_EQ(first.first, daily + "/" + kDay + "_000.h5");
    EXPECT_TRUE(fs::is_directory(daily));  // created on demand

    touch(first.first);
    EXPECT_EQ(io::get_rawdata_filename_hdf().second, kDay + "_001.h5");
    // Each prefix is numbered on its own: _000 is already taken without a prefix, yet "sample"
    // starts at 000. The next line shows that a prefix ending in an underscore does not get a
    // second one.
    EXPECT_EQ(io::get_rawdata_filename_hdf({}, "sample").second, "sample_" + kDay + "_000.h5");
    EXPECT_EQ(io::get_rawdata_filename_hdf({}, "sample_").second, "sample_" + kDay + "_000.h5");

    // The daily acquisition number is used as it is, existing file or not.
    touch(daily + "/" + kDay + "_0012.h5");
    const auto numbered = io::generate_filename("raw", {}, {}, nullptr, "", 12);
    ASSERT_TRUE(numbered);
    EXPECT_EQ(numbered->second, kDay + "_0012.h5");

    // A given folder is created one level deep; deeper fails.
    const std::string given = root() + "/given";
    EXPECT_EQ(io::get_rawdata_filename_hdf(given).first, given + "/" + kDay + "_000.h5");
    EXPECT_THROW(io::get_rawdata_filename_hdf(root() + "/a/b"), fs::filesystem_error);
}

TEST_F(UtilFileIoRoot, DatedKindsNumberFromZero) {
    const std::string data = RefFiles::DATA_DIR();
    struct Case {
        const char* kind;
        std::optional<std::string> basename;
        std::string prefix;
        std::string expected;
    };
    // The base name goes in front of the date and is joined by one underscore, also when it
    // already ends in one. The kind decides the rest, such as "_z" or "_zstack_" before the number
    // and .csv for the baselines.
    const Case cases[] = {
        {"z", {}, "", kDay + "_z000.h5"},
        {"z_stack", "test", "", "test_" + kDay + "_zstack_000.h5"},
        {"dc_baseline", "DC Baseline Data", "", "DC Baseline Data_" + kDay + "_000.csv"},
        {"dc_baseline", "DC_Baseline_RT_run1", "", "DC_Baseline_RT_run1_" + kDay + "_000.csv"},
        {"dc_baseline", "DC_Baseline_RT_", "", "DC_Baseline_RT_" + kDay + "_000.csv"},
    };
    for (const auto& c : cases) {
        const auto named = io::generate_filename(c.kind, {}, c.basename, nullptr, c.prefix);
        ASSERT_TRUE(named) << c.kind;
        EXPECT_EQ(named->second, c.expected) << c.kind;
        // With the first name taken, the same request has to give another one, which shows that
        // each kind looks at the files on disk.
        touch(named->first);
        const auto next = io::generate_filename(c.kind, {}, c.basename, nullptr, c.prefix);
        EXPECT_NE(next->second, named->second) << c.kind;
    }
    // These files go straight into the data folder, unlike raw files, which get a folder for the
    // day.
    EXPECT_EQ(fs::path(io::generate_filename("z_stack", {}, "test")->first).parent_path(), data);
}

TEST_F(UtilFileIoRoot, StatsNamesTakeTheFirstFreeNumberWithoutLimit) {
    const std::string dir = root() + "/stats";
    fs::create_directory(dir);
    // The extension of the raw name is removed before the suffix is added, so the result does not
    // contain ".h5" twice.
    EXPECT_EQ(io::get_ss_pkl_filename(dir, "20240105_0003.h5").second, "20240105_0003_ss00.h5");
    touch(dir + "/20240105_0003_ss00.h5");
    const auto named = io::generate_filename("stats", dir, "20240105_0003.h5");
    EXPECT_EQ(named->second, "20240105_0003_ss01.h5");
    EXPECT_EQ(named->first, dir + "/20240105_0003_ss01.h5");
    // Takes 00 to 99. Two digits are a minimum width and not a limit, so the next name is ss100.
    for (int n = 0; n < 100; ++n)
        touch(dir + fmt::format("/20240105_0003_ss{:02d}.h5", n));
    EXPECT_EQ(io::get_ss_pkl_filename(dir, "20240105_0003.h5").second, "20240105_0003_ss100.h5");
}

TEST_F(UtilFileIoRoot, PlainThenNumberedNames) {
    const std::string dir = root() + "/reports";
    fs::create_directory(dir);
    const std::string base = "20240105_0003_ss00.h5";
    struct Case {
        const char* kind;
        const char* plain;
        const char* first_numbered;
        const char* second_numbered;
    };
    // The plain name comes first, then numbers from 01. For peak_data the "_pks" appears only in
    // the plain name: after ss00_pks.xlsx comes ss00_01.xlsx. The extensions differ between the
    // kinds, so the files one case leaves in the shared folder do not take the names of the next.
    const Case cases[] = {
        {"run_report", "20240105_0003_ss00.pdf", "20240105_0003_ss00_01.pdf",
         "20240105_0003_ss00_02.pdf"},
        {"peak_data", "20240105_0003_ss00_pks.xlsx", "20240105_0003_ss00_01.xlsx",
         "20240105_0003_ss00_02.xlsx"},
        {"fcs", "20240105_0003_ss00.fcs", "20240105_0003_ss00_01.fcs", "20240105_0003_ss00_02.fcs"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(io::generate_filename(c.kind, dir, base)->second, c.plain);
        touch(dir + "/" + c.plain);
        EXPECT_EQ(io::generate_filename(c.kind, dir, base)->second, c.first_numbered);
        touch(dir + "/" + c.first_numbered);
        EXPECT_EQ(io::generate_filename(c.kind, dir, base)->second, c.second_numbered);
    }
}

TEST_F(UtilFileIoRoot, CombinedNamesFollowTheDailyNumberOrTheRecord) {
    const std::string data = RefFiles::DATA_DIR();
    io::LogDict record = io::default_log_dict();

    // A daily number (from the database) wins; the name goes into the record.
    auto named = io::get_cc_pkl_filename({}, &record, "mix", 4);
    EXPECT_EQ(named.second, "mix_" + kDay + "_cc04.h5");
    EXPECT_EQ(named.first, data + "/mix_" + kDay + "_cc04.h5");
    EXPECT_EQ(record["lastCCFileName"], "mix_" + kDay + "_cc04.h5");
    touch(named.first);
    // Here the daily number is only where the search starts: cc04 exists, so cc05 is given. For
    // raw files the daily number is used even when the file exists.
    EXPECT_EQ(io::get_cc_pkl_filename({}, &record, "mix", 4).second, "mix_" + kDay + "_cc05.h5");

    // Without one, the record's last name of today gives the start.
    struct Case {
        io::LogDict last;
        std::string expected;
    };
    // Only an unprefixed name of today counts, and the next number follows it: cc03 leads to cc04.
    // A name from another day, a null, an empty text or a number that cannot be read starts again
    // at 00 instead of failing.
    const Case cases[] = {
        {kDay + "_cc03.h5", kDay + "_cc04.h5"},
        {"20000104_cc07.h5", kDay + "_cc00.h5"},
        {"mix_" + kDay + "_cc03.h5", kDay + "_cc00.h5"},  // a prefixed name starts at 0
        {nullptr, kDay + "_cc00.h5"},
        {"", kDay + "_cc00.h5"},
        {kDay + "_ccxx.h5", kDay + "_cc00.h5"},  // unreadable number
    };
    for (const auto& c : cases) {
        // Has to be set in each round, because the call below writes the new name into the record
        // and the next case would otherwise start from it.
        record["lastCCFileName"] = c.last;
        const auto n = io::generate_filename("comb", {}, {}, &record);
        EXPECT_EQ(n->second, c.expected) << c.last.dump();
        EXPECT_EQ(record["lastCCFileName"], c.expected);
    }
    // Then the first free number from there.
    touch(data + "/" + kDay + "_cc04.h5");
    // The record puts the start at 04, which now exists, so 05 is given. Without a record, as in
    // the last check, the search starts at 00, which is still free.
    record["lastCCFileName"] = kDay + "_cc03.h5";
    EXPECT_EQ(io::get_cc_pkl_filename({}, &record).second, kDay + "_cc05.h5");
    EXPECT_EQ(io::get_cc_pkl_filename().second, kDay + "_cc00.h5");
}

TEST_F(UtilFileIoRoot, UnknownKindsAndPathLikeNamePartsAreRefused) {
    // An unknown kind is reported by an empty result, whereas the calls below throw. Name parts
    // holding a separator could place the file outside the chosen folder, so they are refused and
    // not cleaned up.
    EXPECT_FALSE(io::generate_filename("movie"));
    EXPECT_THROW(io::get_rawdata_filename_hdf({}, "../escape"), std::invalid_argument);
    EXPECT_THROW(io::get_rawdata_filename_hdf({}, "a\\b"), std::invalid_argument);
    EXPECT_THROW(io::get_ss_pkl_filename(root(), "../../20240105_003.h5"), std::invalid_argument);
    EXPECT_THROW(io::generate_filename("stats", root()), std::invalid_argument);  // no base name
}

TEST_F(UtilFileIoRoot, ServiceRoutineNames) {
    const std::string data = RefFiles::DATA_DIR();
    // Numbers are padded to three digits but not cut: 7 gives B007 and 1234 gives B1234. Both
    // folders are made directly under the root, not in the data folder.
    const std::string dx = io::get_or_create_p_controller_dx_directory(7, "SN123");
    EXPECT_EQ(dx, root() + "/B007_SN123");
    EXPECT_TRUE(fs::is_directory(dx));
    const std::string ps = io::get_or_create_p_sensing_directory(1234);
    EXPECT_EQ(ps, root() + "/B1234_PSensing Reports");
    EXPECT_TRUE(fs::is_directory(ps));

    const std::string ts = "2024-01-05_14-03-27";
    EXPECT_EQ(io::get_p_controller_dx_filename(dx, 7, "SN123", ts),
              dx + "/B007_alicat_SN123_" + ts + ".csv");
    EXPECT_EQ(io::get_p_sensing_filename(ps, 12, ts), ps + "/B012_p_sensing_report_" + ts + ".csv");
    EXPECT_EQ(io::get_power_meter_scan_filename(dx, 7, ts),
              dx + "/A007power_meter_scan_" + ts + ".json");
    EXPECT_EQ(io::get_alignment_laser_image_filename(dx, ts), dx + "/Align_laser_" + ts + ".h5");
    EXPECT_EQ(io::get_excitation_laser_image_filename(dx, ts, 488),
              dx + "/488.0 nm Excite_laser_" + ts + ".h5");
    // The wavelength is rounded to one decimal, so 637.96 appears as 638.0 and the whole number
    // 488 as 488.0.
    EXPECT_EQ(io::get_excitation_laser_image_filename(dx, ts, 637.96, true),
              dx + "/638.0 nm Excite_laser_" + ts + "_min_illum.h5");
    // A folder that does not exist gives way to the data folder; nothing is created.
    EXPECT_EQ(io::get_alignment_laser_image_filename(root() + "/absent", ts),
              data + "/Align_laser_" + ts + ".h5");
    EXPECT_FALSE(fs::exists(root() + "/absent"));
    EXPECT_EQ(io::get_nc_template_moldID_fname("101A"), "101A_nc_template.h5");
}

// ---- Settings records ----------------------------------------------------------------

TEST_F(UtilFileIoRoot, MissingOrUnreadableRecordBecomesTheDefaultsAndIsSaved) {
    const std::string path = RefFiles::DVFiles().at("DVLog");
    // Well-formed JSON nested 100000 levels deep. It must end in the defaults like any other
    // unusable content, not exhaust the stack.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    for (const char* content :
         {static_cast<const char*>(nullptr), "\x80\x04garbage", "[1, 2]", deep.c_str()}) {
        // The round before left a saved default record here, which would otherwise be loaded as a
        // good one.
        fs::remove(path);
        if (content) testing::write_text_file(path, content);
        console::Capture cap;
        const io::LogDict record = io::load_log_dict(path);
        const std::string warning =
            "Warning: Loading existing log file (" + path + ") failed. Creating new from default.";
        if (!content) {
            EXPECT_THAT(cap.lines(), ElementsAre(warning));
        } else {
            // The unreadable file is kept beside the new one, named in a line.
            const auto lines = cap.lines();
            ASSERT_FALSE(lines.empty());
            // The kept file's name adds ".bad-", eight digits, six digits and, optionally, a
            // further number, for example DVLog.pkl.bad-20240105-140327-1. The group captures the
            // whole path so that the content can be compared below.
            const std::regex kept("The unreadable file " + path + " was kept as (" + path +
                                  R"(\.bad-\d{8}-\d{6}(-\d+)?)\.)");
            std::smatch m;
            ASSERT_TRUE(std::regex_match(lines[lines.size() - 2], m, kept)) << cap.text();
            EXPECT_EQ(testing::read_text_file(m[1].str()), content);
            EXPECT_EQ(lines.back(), warning);
            fs::remove(m[1].str());
        }
        EXPECT_EQ(record, io::default_log_dict());
        EXPECT_EQ(record["currentPath"], RefFiles::DATA_DIR());
        EXPECT_TRUE(record["lastCCFileName"].is_null());
        EXPECT_EQ(record["dv_fluor_mode"], true);
        // The defaults have to be on disk already when the load returns, without a separate save.
        EXPECT_EQ(io::LogDict::parse(testing::read_text_file(path)), record);
    }
    EXPECT_EQ(io::default_log_dict().begin().key(), "currentDir");
}

TEST_F(UtilFileIoRoot, StartUpCleansTheDataReferenceAndCurrentFolders) {
    const std::string data = RefFiles::DATA_DIR(), refs = RefFiles::REFS_DIR();
    EXPECT_EQ(io::startup_cleanup_folders(), (std::vector<std::string>{data, refs}));
    // A current folder inside the data folder adds nothing, since the data folder is already in
    // the list; only one outside is appended, after the other two.
    EXPECT_EQ(io::startup_cleanup_folders(data + "/20240105"),
              (std::vector<std::string>{data, refs}));
    EXPECT_EQ(io::startup_cleanup_folders("/elsewhere/runs"),
              (std::vector<std::string>{data, refs, "/elsewhere/runs"}));
}

TEST_F(UtilFileIoRoot, MissingKeysAreAddedAndSavedAtOnce) {
    const std::string path = RefFiles::AcqFiles().at("TarnLog");
    // Everything but dv_fluor_mode is present, and "extra" is a key the defaults do not have.
    // Filling the gap must keep the existing values and the unknown key.
    testing::write_text_file(path, R"({"currentPath": "/x/y", "lastCCFileName": "20240105_cc03.h5",
                                      "currentDir": "", "currentSavePrefix": "pre", "extra": 5})");
    console::Capture cap;
    const io::LogDict record = io::load_log_dict(path);
    EXPECT_THAT(cap.lines(), ElementsAre("dv_fluor_mode was added to the log file."));
    EXPECT_EQ(record["dv_fluor_mode"], true);
    EXPECT_EQ(record["currentPath"], "/x/y");
    EXPECT_EQ(record["extra"], 5);
    EXPECT_EQ(io::LogDict::parse(testing::read_text_file(path)), record);
    // The folder for raw data follows the currentPath stored in this record.
    EXPECT_EQ(io::get_rawdata_directory(), "/x/y");

    // A complete record loads without a line and is not rewritten.
    cap.clear();
    // The unchanged write time is the evidence that loading a complete record does not save it
    // again.
    const auto before = fs::last_write_time(path);
    EXPECT_EQ(io::load_log_dict(path), record);
    EXPECT_TRUE(cap.lines().empty());
    EXPECT_EQ(fs::last_write_time(path), before);
}

TEST_F(UtilFileIoRoot, SaveReplacesTheWholeRecordAndLeavesNoTemporaryFile) {
    const std::string path = RefFiles::DVFiles().at("DVLog");
    io::LogDict record = io::default_log_dict();
    // Non-ASCII text in UTF-8, which has to come back byte for byte.
    record["currentPath"] = "/data/\xc3\xa9t\xc3\xa9";
    record["lastCCFileName"] = "20240105_cc03.h5";
    record["dv_fluor_mode"] = false;
    // 0.1 has no exact binary form, so the equality below holds only if enough digits are written
    // to restore the same double.
    record["ratio"] = 0.1;
    console::Capture cap;
    io::save_log_dict_to_file(record, path);
    EXPECT_TRUE(cap.lines().empty());
    // The third argument asks for the confirmation line; the save before it, without the argument,
    // had to stay silent.
    io::save_log_dict_to_file(record, path, true);
    EXPECT_THAT(cap.lines(), ElementsAre("Log dict saved: " + path));

    const io::LogDict back = io::load_log_dict(path);
    EXPECT_EQ(back, record);
    EXPECT_EQ(back["ratio"].get<double>(), 0.1);
    EXPECT_EQ(back.begin().key(), "currentDir");  // key order kept

    // Lists the whole folder, so a leftover temporary file or a ".bad-" copy from the load would
    // show up as an extra name.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(RefFiles::REFS_DIR())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("DVLog.pkl", "nc_templates"));
    // A missing folder is not created on saving; the caller gets an exception instead of a
    // silently lost record.
    EXPECT_THROW(io::save_log_dict_to_file(record, root() + "/absent/DVLog.pkl"),
                 std::runtime_error);
}

}  // namespace
}  // namespace vantorel
