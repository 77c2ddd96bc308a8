/*
 * Tests the path tables, the folder creation, the file check and the driver set-up against
 * temporary root folders. The fixture points VANTOREL_ROOT at an empty folder and rebuilds the
 * process-wide tables before each test, then rebuilds them again afterwards, so no test sees
 * another's root. The resource folder is the real one beside the test executable, so the tests
 * rely on the build having placed the resources there. Console output is captured and compared,
 * which makes the printed wording part of what is tested.
 */
#include "vantorel/RefFiles.h"

#include "tests/support/test_support.h"
#include "vantorel/util/console.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TempDir;
using ::testing::UnorderedElementsAre;

// Each test gets an empty Vantorel root of its own.
class RefFilesFreshRoot : public ::testing::Test {
  protected:
    // The variable has to be set before the reload, because the tables read it just while they are
    // being built.
    void SetUp() override {
        env_ = std::make_unique<testing::ScopedEnv>("VANTOREL_ROOT", root_.path().string());
        RefFiles::reload_for_tests();
    }
    void TearDown() override {
        // The override goes first, so that the reload works from the earlier environment and not
        // from a folder about to be deleted.
        env_.reset();
        RefFiles::reload_for_tests();
    }
    std::string root() const { return root_.path().string(); }

    TempDir root_{"vt_root"};
    std::unique_ptr<testing::ScopedEnv> env_;
};

// Pins the key order as well as the values: folders are created in the order of Paths(), so a
// reordering there changes behaviour.
TEST_F(RefFilesFreshRoot, TablesHaveTheirKeysInOrderAndRootedValues) {
    EXPECT_EQ(RefFiles::DATA_DIR(), root() + "/Data");
    EXPECT_EQ(RefFiles::REFS_DIR(), root() + "/reffiles");
    EXPECT_EQ(RefFiles::INSTALLER_DIR(), root() + "/installer");
    EXPECT_EQ(RefFiles::CODE_DIR(), root() + "/code");

    // Worked out here from the process link, independently of the code under test.
    const fs::path exe_dir = fs::read_symlink("/proc/self/exe").parent_path();
    EXPECT_EQ(RefFiles::RES_DIR(), (exe_dir / "resources").string());
    EXPECT_EQ(RefFiles::IMAGES_DIR(), RefFiles::RES_DIR() + "/imagefiles");
    EXPECT_TRUE(RefFiles::PROD());  // the build copies version.toml beside us

    EXPECT_THAT(
        RefFiles::Paths().keys(),
        ElementsAre("DataDir", "DefaultPath", "RefFileDir", "NCTemplateFileDir", "CameraDLLDir",
                    "MCLDLLDir", "mcc_DLL_dir", "tl_power_meter_dir", "ImageFileDir",
                    "AdvantechDLLDir", "TestAcquireFileDir", "SpeedTestFileDir",
                    "FixedResourceFileDir", "MigrationFileDir", "html_dir"));
    // The sizes and the first and last keys stand in for a full listing, so adding or removing a
    // table entry means updating these numbers.
    EXPECT_EQ(RefFiles::DVFiles().size(), 22u);
    EXPECT_EQ(RefFiles::DVFiles().keys().front(), "DVLog");
    EXPECT_EQ(RefFiles::DVFiles().keys().back(), "speed_test_raw_file_vuzu_only");
    EXPECT_EQ(RefFiles::AcqFiles().size(), 21u);
    EXPECT_EQ(RefFiles::AcqFiles().keys().front(), "TarnLog");
    EXPECT_EQ(RefFiles::AcqFiles().keys().back(), "support_wizard_qr_code_img");

    const auto& p = RefFiles::Paths();
    EXPECT_EQ(p.at("DefaultPath"), p.at("DataDir"));
    EXPECT_EQ(p.at("NCTemplateFileDir"), root() + "/reffiles/nc_templates");
    EXPECT_EQ(p.at("MigrationFileDir"), RefFiles::RES_DIR() + "/migrations");
    EXPECT_EQ(p.at("SpeedTestFileDir"), RefFiles::RES_DIR() + "/test/data/speed_testing");
    EXPECT_EQ(RefFiles::DVFiles().at("migration_config"),
              RefFiles::RES_DIR() + "/migration_config.toml");
    EXPECT_EQ(RefFiles::DVFiles().at("DVLog"), root() + "/reffiles/DVLog.pkl");
    EXPECT_EQ(RefFiles::AcqFiles().at("CartridgeCalLocal"),
              RefFiles::DVFiles().at("CartridgeCalLocal"));
    // This is the installed layout, with the program beside the executable and not in the
    // resources; it holds because PROD() is true in this build.
    EXPECT_EQ(RefFiles::AcqFiles().at("DataViewer_Background"), (exe_dir / "Derazid").string());
    EXPECT_EQ(RefFiles::get_version_file(), RefFiles::RES_DIR() + "/version.toml");
    EXPECT_FALSE(RefFiles::DVFiles().contains("TarnLog"));
    EXPECT_THROW(RefFiles::DVFiles().at("TarnLog"), std::out_of_range);
}

TEST_F(RefFilesFreshRoot, ReloadFollowsTheRootAndKeepsReferences) {
    // Held across both reloads on purpose: the reference has to show each new root without being
    // fetched again.
    const std::string& data = RefFiles::DATA_DIR();
    TempDir other("vt_other");
    {
        // The trailing slash must be stripped from the root, and the inner scope ends the override
        // before the second reload.
        testing::ScopedEnv env("VANTOREL_ROOT", other.path().string() + "/");
        RefFiles::reload_for_tests();
        EXPECT_EQ(data, other.path().string() + "/Data");
    }
    RefFiles::reload_for_tests();
    EXPECT_EQ(data, root() + "/Data");
}

// The fixture's root folder already exists, which the one-level creation needs for Data and
// reffiles.
TEST_F(RefFilesFreshRoot, SetupTreeCreatesTheMissingFoldersOnce) {
    console::Capture cap;
    RefFiles::setup_tree();
    EXPECT_TRUE(fs::is_directory(root() + "/Data"));
    EXPECT_TRUE(fs::is_directory(root() + "/reffiles/nc_templates"));
    const auto lines = cap.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Resource path: " + RefFiles::RES_DIR());
    EXPECT_THAT(lines, ::testing::Contains("Path created: " + root() + "/Data"));
    EXPECT_THAT(lines, ::testing::Contains("Path created: " + root() + "/reffiles/nc_templates"));
    // DataDir and DefaultPath are one folder: created (and reported) once.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Path created: " + root() + "/Data"), 1);
    EXPECT_TRUE(RefFiles::get_missing_paths().empty());

    // Dropping the first run's lines allows an exact comparison: a second run finds nothing to
    // create and prints just two lines.
    cap.clear();
    RefFiles::setup_tree();
    EXPECT_THAT(cap.lines(), ElementsAre("Resource path: " + RefFiles::RES_DIR(),
                                         "Setup Tree:  All required paths exist"));
}

TEST_F(RefFilesFreshRoot, CreatePathsFailsWhenTheParentIsMissing) {
    TempDir other("vt_other");
    // The root itself does not exist here, so creating Data would take two levels. create_paths
    // makes one and has to throw instead of building the parent too.
    testing::ScopedEnv env("VANTOREL_ROOT", other.path().string() + "/absent");
    RefFiles::reload_for_tests();
    EXPECT_EQ(RefFiles::get_missing_paths().front(), "DataDir");
    EXPECT_THROW(RefFiles::create_paths({"DataDir"}), fs::filesystem_error);
}

TEST_F(RefFilesFreshRoot, FirstStartOfTheAnalysisProgram) {
    // The reffiles folder must exist before the check, which writes the new filter file into it.
    // Capturing starts afterwards, to keep the set-up lines out.
    RefFiles::setup_tree();
    console::Capture cap;
    const auto result = RefFiles::check_files("Derazid");
    const std::string filters = RefFiles::DVFiles().at("PeakFilters");
    EXPECT_EQ(testing::read_text_file(filters), "[]");
    EXPECT_TRUE(cap.contains("Could not find peak filters file, new file generated: " + filters));
    // Every resource (icons, logo, converter, speed-test files, migration
    // configuration) is in place; only what the installation and the database
    // bring is missing. The settings record and the audit database are never checked.
    EXPECT_TRUE(result.critical_error);
    // Two files remain: the calibration table, whose message carries the Update hint, and the
    // database, which gets the plain message. The regenerated filter file must not appear.
    EXPECT_THAT(
        result.messages,
        UnorderedElementsAre(
            "Critical file not found: " + RefFiles::REFS_DIR() + "/MoldCal_2_5.csv; run Update.",
            "Critical file not found: " + RefFiles::REFS_DIR() + "/db.sqlite3"));
}

TEST_F(RefFilesFreshRoot, AcquisitionCheckCopiesTemplatesAndSkipsOptionalFiles) {
    RefFiles::setup_tree();
    // The check looks at existence alone, so an empty database and a one-letter table are enough
    // to satisfy it.
    testing::write_text_file(RefFiles::AcqFiles().at("database"), "");
    testing::write_text_file(RefFiles::AcqFiles().at("CartridgeCalLocal"), "x");
    console::Capture cap;
    // Any name other than "Derazid" selects the acquisition table.
    const auto result = RefFiles::check_files("Acquire");
    // TarnLog.pkl, audit_db.sqlite3, the analysis program and the z-stack viewer
    // are all missing and not reported.
    EXPECT_FALSE(result.critical_error);
    EXPECT_THAT(result.messages, ::testing::IsEmpty());
    // Both templates were absent after the tree step, so finding them now proves that the check
    // copied them from the resources.
    for (const char* key : {"NCTemplate_default", "electrode_template"}) {
        EXPECT_TRUE(fs::is_regular_file(RefFiles::AcqFiles().at(key))) << key;
        EXPECT_TRUE(cap.contains(std::string("Default file copied from install location: ") + key));
    }
    EXPECT_FALSE(fs::exists(RefFiles::AcqFiles().at("TarnLog")));

    // With the table missing again, only it is reported, with the Update hint.
    fs::remove(RefFiles::AcqFiles().at("CartridgeCalLocal"));
    // The templates copied by the first check are still there, so this run has nothing to repair
    // and the removed table is the sole message.
    const auto again = RefFiles::check_files("Acquire");
    EXPECT_THAT(again.messages,
                ElementsAre("Critical file not found: " +
                            RefFiles::AcqFiles().at("CartridgeCalLocal") + "; run Update."));
}

TEST_F(RefFilesFreshRoot, CopyFromInstallPicksTheFolderAndKeepsTheTime) {
    RefFiles::setup_tree();
    // This target lies in nc_templates, which makes the copy look in the template folder of the
    // resources.
    const std::string target = RefFiles::AcqFiles().at("electrode_template");
    const std::string source = RefFiles::RES_DIR() + "/reffiles/nc_templates/electrode_template.h5";
    console::Capture cap;
    RefFiles::copy_ref_file_from_install(target);
    // The exact list includes the blank line printed first, which sets the report apart from
    // earlier output.
    EXPECT_THAT(cap.lines(),
                ElementsAre("", "Missing file: " + target,
                            "\tLooking for it in source files, here: " + RefFiles::RES_DIR() +
                                "/reffiles/nc_templates",
                            "\tFound the resource file to copy!", "\tCopying to: " + target));
    EXPECT_EQ(fs::file_size(target), fs::file_size(source));
    // Equal times show that the modification time was carried over after the copy, and was not
    // left at the moment of copying.
    EXPECT_EQ(fs::last_write_time(target), fs::last_write_time(source));

    // Any other file is looked for in reffiles; a missing one fails after its lines.
    cap.clear();
    const std::string missing = RefFiles::REFS_DIR() + "/no_such_table.csv";
    EXPECT_THROW(RefFiles::copy_ref_file_from_install(missing), fs::filesystem_error);
    EXPECT_TRUE(cap.contains("\tLooking for it in source files, here: " + RefFiles::RES_DIR() +
                             "/reffiles"));
    EXPECT_TRUE(cap.contains("\t" + RefFiles::RES_DIR() +
                             "/reffiles/no_such_table.csv was not found! Contact support for "
                             "assistance."));
    // The source is checked before any copying, so a failed attempt leaves no empty or partial
    // target behind.
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(RefFilesFreshRoot, DriverFoldersGoInFrontOfPathFromHardwareVersion10) {
    testing::ScopedEnv path("PATH", "/usr/bin:/bin");
    console::Capture cap;
    // 9 is the last version without driver folders: PATH stays as it was and nothing is printed.
    // 10 is the first that changes it.
    RefFiles::setup_non_mcc_dll_paths(9);
    EXPECT_STREQ(std::getenv("PATH"), "/usr/bin:/bin");
    EXPECT_TRUE(cap.lines().empty());

    RefFiles::setup_non_mcc_dll_paths(10);
    // The camera folder is put in front first and the MCL folder after it, so the MCL folder leads
    // the result.
    EXPECT_EQ(std::string(std::getenv("PATH")), RefFiles::Paths().at("MCLDLLDir") + ":" +
                                                    RefFiles::Paths().at("CameraDLLDir") +
                                                    ":/usr/bin:/bin");
    EXPECT_TRUE(cap.contains("Library search directories are not used on this platform: " +
                             RefFiles::Paths().at("tl_power_meter_dir")));

    // An empty PATH gains no empty entry (which would mean the current folder).
    testing::ScopedEnv empty("PATH", "");
    RefFiles::setup_non_mcc_dll_paths(12);
    EXPECT_EQ(std::string(std::getenv("PATH")),
              RefFiles::Paths().at("MCLDLLDir") + ":" + RefFiles::Paths().at("CameraDLLDir"));
}

TEST_F(RefFilesFreshRoot, MccDriverSetupIsALoggedNoOp) {
    // Makes sure the driver folder exists; without it the function would print its critical-error
    // line instead of the one expected below.
    RefFiles::setup_tree();
    console::Capture cap;
    RefFiles::setup_mcc_dll_paths();
    EXPECT_THAT(cap.lines(), ElementsAre("Library search directories are not used on this "
                                         "platform: " +
                                         RefFiles::Paths().at("mcc_DLL_dir")));
}

// Needs no root of its own, because the resource folder depends on the executable's location and
// not on VANTOREL_ROOT.
TEST(RefFilesResourcePath, JoinsAndNormalises) {
    EXPECT_EQ(RefFiles::resource_path(), RefFiles::RES_DIR());
    // "imagefiles/.." cancels out and leaves "html/", whose trailing slash is then removed.
    EXPECT_EQ(RefFiles::resource_path("imagefiles/../html/"), RefFiles::RES_DIR() + "/html");
}

}  // namespace
}  // namespace vantorel
