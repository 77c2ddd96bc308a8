// The update and about executables run offscreen and unattended, as a script
// would run them.
#include "tests/support/test_support.h"
#include "tests/support/update_fixtures.h"
#include "vantorel/version.h"

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The folder of the built programs comes in through a compile definition; the executables under
// test and the resource folder used here are taken from it.
const fs::path kBinDir = VANTOREL_BIN_DIR;

struct ProgramRun {
    // The value stays -1 for a program that was killed, crashed or did not start, so it cannot be
    // mistaken for the 0, 1 or 2 that the tests expect.
    int status = -1;
    std::string out;
};

// Runs `program` with `args` offscreen inside the Vantorel root `root`.
ProgramRun run(const fs::path& program, const QStringList& args, const fs::path& root) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("VANTOREL_ROOT", QString::fromStdString(root.string()));
    // A value inherited from the caller's environment must not reach the program: here the
    // unattended run has to come from --screenshot alone.
    env.remove("VANTOREL_UNATTENDED");
    p.setProcessEnvironment(env);
    // What the program writes to standard error stays out of `out`, which some tests compare whole
    // or count lines in.
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(QString::fromStdString(program.string()), args);
    ProgramRun r;
    // False means that a minute has passed or that the program could not be started. The second
    // wait lets the killed process end before `p` is destroyed. ADD_FAILURE marks the test as
    // failed without leaving it, so the caller goes on with status -1 and empty output.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << program << " did not end";
        return r;
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput().toStdString();
    return r;
}

TEST(AboutProgram, PrintsTheTwoLinesOfTheVersionRecord) {
    testing::TempDir dir("about");
    const fs::path record = kBinDir / "resources" / "version.toml";
    // The expected values are read from the build's own record with an explicit path, so the test
    // needs no change when the version or date does.
    const std::string v = version::get_version(record.string());
    const std::string d = version::get_date(record.string());
    const fs::path png = dir.path() / "about.png";
    const ProgramRun r =
        run(kBinDir / "about", {"--screenshot", QString::fromStdString(png.string())},
            dir.path() / "root");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "BOX Vantorel Tools Software: Version: " + v + "\nDate: " + d + "\n");
    EXPECT_FALSE(fs::exists(png));  // no window, no picture
}

TEST(AboutProgram, AnUnreadableVersionRecordGivesTheErrorBoxAndStatusOne) {
    // A copy of the program beside a resource folder of its own.
    struct Case {
        const char* what;
        // With nullopt no version.toml is written at all, while the resource folder still exists.
        // `reason` is a part of the message that must appear, not the whole of it.
        std::optional<std::string> record;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"no record", std::nullopt, "version.toml"},
        {"no date", "version = \"1.2.3\"\n", "\"date\""},
        {"no version", "date = \"2026-01-01\"\n", "\"version\""},
        {"not TOML", "version = \n", "version.toml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir("about");
        fs::create_directories(dir.path() / "resources");
        fs::copy_file(kBinDir / "about", dir.path() / "about");
        if (c.record)
            testing::write_text_file(dir.path() / "resources" / "version.toml", *c.record);
        const ProgramRun r =
            run(dir.path() / "about", {"--screenshot", "unused.png"}, dir.path() / "root");
        EXPECT_EQ(r.status, 1);
        const std::string start =
            "BOX Vantorel Tools Software: Version information could not be read: ";
        // rfind with position 0 can match only at the start, so this is a prefix test. It has to
        // be an ASSERT, because back() below needs output that is not empty.
        ASSERT_EQ(r.out.rfind(start, 0), 0u) << r.out;
        EXPECT_THAT(r.out, HasSubstr(c.reason));
        EXPECT_EQ(r.out.back(), '\n');
        // Together with the check of the last character, this shows that the whole reason stays on
        // one line.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    }
}

TEST(AboutProgram, LinksOnlyQtAndTheVersionReadersLibraries) {
    const ProgramRun r =
        run("readelf", {"-d", QString::fromStdString((kBinDir / "about").string())},
            fs::temp_directory_path());
    ASSERT_EQ(r.status, 0);
    const std::string& needed = r.out;
    // This proves that the output really is the list of needed libraries; on empty output each of
    // the Not checks below would pass. The list holds the program's direct dependencies, not those
    // its libraries pull in.
    ASSERT_THAT(needed, HasSubstr("libQt6Widgets"));
    for (const char* lib : {"hdf5", "sqlite", "SQLiteCpp", "qcustomplot", "tbb", "curl", "xml2",
                            "pam", "opencv", "xlsxwriter", "fftw", "Qt6Network", "Qt6PrintSupport"})
        EXPECT_THAT(needed, ::testing::Not(HasSubstr(lib))) << lib;
}

// A screenshot run against the loopback page: the check, its result, the
// popup in the PNG, status 0.
TEST(UpdateProgram, ScreenshotRunChecksAndWritesThePopup) {
    testing::UpdateWorkspace ws;
    const fs::path root = ws.root() / "vt";
    fs::create_directories(root / "reffiles");
    testing::write_text_file(root / "reffiles" / "MoldCal_2_5.csv",
                             testing::mold_cal_table("2.5.0"));
    ws.put("cal.csv", testing::mold_cal_table("2.6.0"));
    // The root holds table 2.5.0 and the page offers 2.6.0, so the check has an update to find.
    ws.set_page({{"cal", "2.6.0", ws.url("files/cal.csv")}});
    testing::write_text_file(root / "reffiles" / "site_settings.toml",
                             "update_page_url = \"" + ws.url("files/page.html") +
                                 "\"\nupdate_ca_file = \"" + ws.server().ca_file().string() +
                                 "\"\n");
    const fs::path png = ws.root() / "update.png";
    const ProgramRun r =
        run(kBinDir / "update", {"--screenshot", QString::fromStdString(png.string())}, root);
    EXPECT_EQ(r.status, 0) << r.out;
    const auto checking = r.out.find("Checking for updates...\n");
    const auto result = r.out.find("Software and/or calibration updates are available!\n");
    // Both must be found before the positions are compared: npos is the largest value, so a
    // missing result line would still pass the EXPECT_LT.
    ASSERT_NE(checking, std::string::npos) << r.out;
    ASSERT_NE(result, std::string::npos) << r.out;
    EXPECT_LT(checking, result);
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("BOX ")));  // no question on the way out
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("GMP level")));

    // The popup, not the empty root: a window of text and buttons.
    QImage shot(QString::fromStdString(png.string()));
    ASSERT_FALSE(shot.isNull()) << r.out;
    // Pixels with a grey value under 96 count as dark; more than 200 of them are taken as the sign
    // of drawn text.
    int dark = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            dark += qGray(shot.pixel(x, y)) < 96;
    EXPECT_GT(dark, 200);
    EXPECT_GT(shot.width(), shot.height());
    // The database is made in the root, with no audit database beside it.
    EXPECT_TRUE(fs::exists(root / "reffiles" / "db.sqlite3"));
    EXPECT_FALSE(fs::exists(root / "reffiles" / "audit_db.sqlite3"));
}

TEST(UpdateProgram, ScreenshotWithoutItsPathIsRefused) {
    testing::TempDir dir("update");
    const ProgramRun r = run(kBinDir / "update", {"--screenshot"}, dir.path());
    EXPECT_EQ(r.status, 2);
}

}  // namespace
}  // namespace vantorel
