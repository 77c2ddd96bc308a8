// "vt_export report" on statistics files, with the real converter (weasyprint)
// and poppler-utils reading the PDFs as outside readers, and with stand-in
// converters named by the site settings.
#include "programs/vt_export_report.h"

#include "tests/support/report_fixture.h"
#include "vantorel/RefFiles.h"
#include "vantorel/data_export_report.h"
#include "vantorel/data_files.h"
#include "vantorel/data_keys.h"
#include "vantorel/mold_id.h"
#include "vantorel/util/console.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
namespace keys = vantorel::keys;
using json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr double kVolume = 8.13e-8;  // 100 events: 1.23E+09 /mL
// Markup, an ampersand and quotes in one description. The PDF text has to contain it letter for
// letter.
const std::string kEvil = R"(<b>x</b> & "q" <img src="file:///etc/hostname">)";

// Owns a new temporary directory for one scope. mkdtemp overwrites the six X of the template in
// place, which is why it gets the writable data() of the string.
class Folder {
  public:
    Folder() {
        std::string t = (fs::temp_directory_path() / "vt_export_XXXXXX").string();
        if (::mkdtemp(t.data())) path_ = t;
    }
    ~Folder() {
        std::error_code ec;
        // The error_code overload is used because a filesystem error must not be thrown out of a
        // destructor.
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Standard output of a command (its standard error joined) and its exit status.
std::pair<int, std::string> run(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return {-1, out};
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    // pclose waits for the shell and returns a wait status, not an exit code, so the code has to
    // be extracted. A shell ended by a signal gives -1, as a failed popen does.
    const int st = ::pclose(p);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// Single quotes make the shell take blanks and $ in the path literally; the path itself must not
// contain a single quote.
std::string quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

// The temporary stream closes at the end of the statement, so the file is complete and closed
// before a caller reads or runs it.
void write_file(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// A statistics file of the fixture's events with a diameter and a brightness
// filter (two parameter pairs) and the given sample description.
fs::path stats_file(const fs::path& dir, const std::string& description) {
    using vantorel::Vertex;
    auto rec =
        vantorel::testing::make_report_record(dir, vantorel::testing::report_events(), kVolume);
    // The reciprocal of the volume is about 1.23E+07 per event, which for 100 events gives the
    // 1.23E+09 noted at kVolume.
    rec->set(keys::concScalingFactor, 1.0 / kVolume);
    rec->set(keys::csRefine, 1.0);
    rec->set(keys::sampleDescription, description);
    rec->add_peak_filter(
        vantorel::PeakFilter("Dia", "pk_arbdia", "pk_arbdia",
                            std::vector<Vertex>{{20.0, std::nullopt}, {1000.0, std::nullopt}},
                            std::string("Linear")),
        false);
    // The four corners form a rectangle, 0.001 to 1000 by 10 to 1000. Its parameter pair differs
    // from that of the first filter, so the report draws a second filter scatter.
    rec->add_peak_filter(
        vantorel::PeakFilter(
            "FL1 ERF gate", "fl1_size", "pk_arbdia",
            std::vector<Vertex>{{0.001, 10.0}, {0.001, 1000.0}, {1000.0, 1000.0}, {1000.0, 10.0}},
            std::string("Polygon"), true, false),
        false);
    const fs::path path = dir / "20240105_003_ss01.h5";
    const auto [ok, msg] = vantorel::save_record_to_h5(*rec, path.string(), "stats");
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be used
    // in a function that returns a path.
    EXPECT_TRUE(ok) << msg;
    return path;
}

std::vector<std::string> pdfs(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".pdf") out.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, and the tests compare the result with whole lists.
    std::sort(out.begin(), out.end());
    return out;
}

// Rows of `pdfimages -list` that are images (not soft masks).
int image_count(const fs::path& pdf) {
    const auto [rc, out] = run("pdfimages -list " + quoted(pdf));
    EXPECT_EQ(rc, 0) << out;
    std::istringstream lines(out);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string page, num, type;
        words >> page >> num >> type;
        // The third word of a row is its type. The heading has the word "type" there, so it is
        // passed over without special handling.
        if (type == "image") ++n;
    }
    return n;
}

// The text with every run of blanks and line ends as one blank.
std::string one_line(const std::string& text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        const bool ws = c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
        // Only the first blank of a run is written, and none at the start: "a\n  b" becomes "a b".
        // A phrase that the page layout wrapped can then be found with a plain substring search;
        // one blank may remain at the end.
        if (ws && !blank && !out.empty()) out += ' ';
        if (!ws) out += c;
        blank = ws;
    }
    return out;
}

// Returns empty pictures, so that a report context can be built for its texts and numbers without
// drawing a plot.
class NoPictures : public vantorel::data_export::ReportPlots {
  public:
    std::vector<std::uint8_t> csd_image(const vantorel::data_export::ReportCsdImage&) override {
        return {};
    }
    std::vector<std::uint8_t> panel_image(const vantorel::data_export::ReportPanelImage&) override {
        return {};
    }
    std::vector<std::uint8_t> scatter_image(
        const vantorel::data_export::ReportScatterImage&) override {
        return {};
    }
};

// Loads the saved file again and lets the library build and format the values, so the test can
// look for the same strings in the PDF without repeating the numbers and their rounding here.
json expected_context(const fs::path& h5, const fs::path& pdf) {
    const vantorel::MoldCalTable table = vantorel::mold_id::loadCalTable();
    const auto rec = vantorel::VantorelData::create({h5.string(), "stats", &table});
    vantorel::data_export::RunReportInputs in;
    in.fileName = pdf.string();
    in.data = rec;
    in.mold_cal_data =
        table.get_mold_cal(rec->text(keys::moldID), rec->integer(keys::hardware_version),
                           rec->integer(keys::cartridge_box_date));
    NoPictures none;
    return vantorel::data_export::build_run_report_context(in, none);
}

std::string site_settings_path() {
    return (fs::path(vantorel::RefFiles::REFS_DIR()) / "site_settings.toml").string();
}

// Site settings for one scope. The object has to exist before run_export_report is called, since
// the settings are loaded anew on each call, and its destructor removes the file so that later
// cases do not find it. A settings file already at that path is overwritten and then removed.
struct SettingsFile {
    explicit SettingsFile(const std::string& text) {
        fs::create_directories(vantorel::RefFiles::REFS_DIR());
        write_file(site_settings_path(), text);
    }
    ~SettingsFile() {
        std::error_code ec;
        fs::remove(site_settings_path(), ec);
    }
};

TEST(VtExportReport, RealConverterWritesAPdfThatOutsideReadersRead) {
    const Folder dir;
    const fs::path h5 = stats_file(dir.path(), kEvil);
    vantorel::console::Capture cap;
    ASSERT_EQ(run_export_report({"--user", "Dr. Tester", h5.string()}), 0) << cap.text();
    const fs::path pdf = dir.path() / "20240105_003_ss01.pdf";
    ASSERT_TRUE(fs::exists(pdf)) << cap.text();
    EXPECT_TRUE(cap.contains("Write PDF to " + pdf.string()));
    EXPECT_TRUE(cap.contains("- " + pdf.string()));

    const auto [info_rc, info] = run("pdfinfo " + quoted(pdf));
    EXPECT_EQ(info_rc, 0) << info;
    EXPECT_THAT(info, HasSubstr("PDF version"));

    const auto [text_rc, raw_text] = run("pdftotext " + quoted(pdf) + " -");
    EXPECT_EQ(text_rc, 0);
    const std::string text = one_line(raw_text);
    // The numbers of the record as the loader gives it.
    const json ctx = expected_context(h5, pdf);
    // Strings from ctx tie the PDF to the loaded record, and the literal ones to the file name,
    // the --user option and the headings. kEvil at the end shows that the markup was printed and
    // not interpreted.
    for (const std::string& s :
         {std::string("20240105_003_ss01.h5"), std::string("Dr. Tester"), std::string("2-007"),
          ctx["int_csd"].get<std::string>(), ctx["d50_agg"].get<std::string>(),
          ctx["mean_csd"].get<std::string>(), ctx["measured_volume"].get<std::string>() + " nL",
          ctx["flx_vs_diameter_stats"][0][0].get<std::string>(),
          ctx["flx_vs_fly_stats"][0][1].get<std::string>(), std::string("FL1 vs. FL2"),
          std::string("FL1 Brightness (ERF)"), kEvil})
        EXPECT_THAT(text, HasSubstr(s)) << s;
    // Checks the form by itself, since the expected string came from the library too: "1.23E+09"
    // matches and "1.23e9" does not.
    EXPECT_THAT(ctx["int_csd"].get<std::string>(),
                ::testing::MatchesRegex("[0-9][.][0-9][0-9]E[+][0-9][0-9]"));
    // Logo, two CSDs, two brightness panels, one scatter per filter pair: the
    // description's <img> is text, not a picture.
    EXPECT_EQ(image_count(pdf), 7);

    // A second report of the same record gets the next free name.
    ASSERT_EQ(run_export_report({h5.string()}), 0) << cap.text();
    // The unnumbered name sorts first because '.' comes before '_'.
    EXPECT_EQ(pdfs(dir.path()),
              (std::vector<std::string>{"20240105_003_ss01.pdf", "20240105_003_ss01_01.pdf"}));
}

TEST(VtExportReport, NoChannelsNoFluorescencePanels) {
    const Folder dir;
    const fs::path h5 = stats_file(dir.path(), "plain");
    vantorel::console::Capture cap;
    ASSERT_EQ(run_export_report({"--fl", "none", h5.string()}), 0) << cap.text();
    const fs::path pdf = dir.path() / "20240105_003_ss01.pdf";
    // Two fewer than with every channel, as the brightness panels are gone. The scatter of the
    // "FL1 ERF gate" filter stays, because it belongs to the filter and not to the channel choice.
    EXPECT_EQ(image_count(pdf), 5);  // logo, two CSDs, two filter scatters
    const auto [rc, text] = run("pdftotext " + quoted(pdf) + " -");
    EXPECT_THAT(text, Not(HasSubstr("Fluorescence thresholds")));
}

TEST(VtExportReport, FailingConvertersNamedByTheSettingLeaveNoFile) {
    // body is the shell text of a converter that fails in one way, and cause is what the failure
    // list must say after the report's name.
    struct Case {
        const char* name;
        std::string body;
        std::string cause;
    };
    // Three of the four scripts copy their input to the path in their second argument before they
    // fail, so output exists when the failure is noticed and still no PDF may remain. The "ERROR
    // line" script exits with 0, so there the line on standard error has to be enough to fail the
    // report.
    const std::vector<Case> cases = {
        {"exit 1", "cat > \"$2\"; exit 1", "exit status 1"},
        {"no file", "cat > /dev/null", "no PDF was written"},
        {"ERROR line", "cat > \"$2\"; echo 'ERROR: Failed to load image' >&2",
         "ERROR: Failed to load image"},
        {"hung", "cat > \"$2\"; sleep 30",
         "the converter did not finish within 0.5 s and was stopped"},
    };
    for (const Case& c : cases) {
        const Folder dir;
        const fs::path h5 = stats_file(dir.path(), "x");
        const fs::path conv = dir.path() / "conv.sh";
        write_file(conv, "#!/bin/sh\n" + c.body + "\n");
        ::chmod(conv.c_str(), 0755);
        // Half a second against "sleep 30" makes the hung case end early, and the same 0.5 appears
        // in its expected message.
        const SettingsFile settings("pdf_converter = \"" + conv.string() +
                                    "\"\npdf_converter_timeout_s = 0.5\n");
        vantorel::console::Capture cap;
        EXPECT_EQ(run_export_report({h5.string()}), 1) << c.name;
        EXPECT_TRUE(pdfs(dir.path()).empty()) << c.name;
        // Heading and entry are matched as one string, so this report has to be the first in the
        // list.
        EXPECT_TRUE(cap.contains("These reports could not be written:\n- 20240105_003_ss01.pdf: " +
                                 c.cause))
            << c.name << "\n"
            << cap.text();
        EXPECT_TRUE(cap.contains("AA Error: PDF report failed for")) << c.name;
    }
}

TEST(VtExportReport, MissingConverterAndBadCommandLines) {
    const Folder dir;
    const fs::path h5 = stats_file(dir.path(), "x");
    {
        // The enclosing block ends the life of these settings, so the last run of this test uses
        // the regular converter again.
        const SettingsFile settings("pdf_converter = \"no-such-pdf-converter\"\n");
        vantorel::console::Capture cap;
        EXPECT_EQ(run_export_report({h5.string()}), 1);
        EXPECT_TRUE(cap.contains("AA Error: PDF converter not found: no-such-pdf-converter"));
    }
    vantorel::console::Capture cap;
    // In turn: no files, no value, 0 not above 0, 250 not below 200, no channel 4, and an unknown
    // option. Where a file is given it is a good one, so the option alone causes status 2.
    for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                  {"--pct"},
                                                                  {"--pct", "0", h5.string()},
                                                                  {"--pct", "250", h5.string()},
                                                                  {"--fl", "4", h5.string()},
                                                                  {"--what", h5.string()}})
        EXPECT_EQ(run_export_report(args), 2);
    // Covers the missing converter as well, since that run used the same folder.
    EXPECT_TRUE(pdfs(dir.path()).empty());
    // A raw or unknown file is listed as failed; the others are written.
    const fs::path other = dir.path() / "notes.txt";
    write_file(other, "x");
    // The unsuitable file comes first, so the PDF of the second shows that the loop went on, while
    // the status is still 1.
    EXPECT_EQ(run_export_report({other.string(), h5.string()}), 1);
    EXPECT_EQ(pdfs(dir.path()), (std::vector<std::string>{"20240105_003_ss01.pdf"}));
    EXPECT_TRUE(cap.contains("- notes.txt: not a statistics or combined file"));
}

}  // namespace
