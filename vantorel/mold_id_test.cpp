/*
 * Tests the mold calibration table from end to end: CSV text is built in memory, written to a
 * temporary file, loaded into a MoldCalTable, and then checked through its fields, its lookups and
 * the console lines caught by Capture. The helper functions take column names and order from the
 * library's own parameter table, so the generated files follow any change to it. Cell conversion,
 * old ID conversion and the entry patterns are tested directly, without a file. The last two tests
 * load the calibration file in the source tree, once directly and once through the default path
 * and version.
 */
#include "vantorel/mold_id.h"

#include "tests/support/test_support.h"
#include "vantorel/RefFiles.h"
#include "vantorel/util/console.h"
#include "vantorel/util_file_io.h"
#include "vantorel/version.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace mold_id = vantorel::mold_id;
using vantorel::MoldCalTable;
using vantorel::SiMold;
using vantorel::console::Capture;
using Cells = std::map<std::string, std::string>;

namespace {

// Joins the column names in table order. The loader compares this row with what it expects, so
// building it from the same table keeps the valid cases valid when a column is added or moved.
std::string header_line() {
    std::string line;
    for (const auto& p : mold_id::MOLD_PARAMS_AND_TYPING) {
        if (!line.empty()) line += ',';
        line += p.name;
    }
    return line;
}

// One CSV line: the given cells by column name, every other cell empty.
std::string row_line(const Cells& cells) {
    // Walks the columns rather than the given cells, so the order of the map does not matter. A
    // key that matches no column name is not looked up and leaves its intended cell empty.
    std::string line;
    for (std::size_t i = 0; i < mold_id::MOLD_PARAMS_AND_TYPING.size(); ++i) {
        if (i) line += ',';
        const auto it = cells.find(std::string(mold_id::MOLD_PARAMS_AND_TYPING[i].name));
        if (it == cells.end()) continue;
        // A list such as 3,1,2,4 must be quoted to stay one cell; unquoted it would spread over
        // four columns and shift all that follow. Quote characters inside a value are not escaped,
        // so test values must not contain them.
        const bool quote = it->second.find(',') != std::string::npos;
        line += quote ? "\"" + it->second + "\"" : it->second;
    }
    return line;
}

// Source of the fallback values that later tests expect, for example csA 2e-06 and linearizer
// 0.05. Changing a number here means changing those expectations too.
const Cells kDefaultCells = {
    {"MoldID", "Default"},
    {"mold_cal_hw_version", "1"},
    {"mold_cal_date", "200101"},
    {"csA", "2e-06"},
    {"diameterScalingFactor", "300.0"},
    {"linearizer", "0.05"},
    {"cartridgeClass", "VC-400"},
    {"v_low", "-0.5"},
    {"v_high", "0.5"},
    {"dia_min", "50"},
    {"dia_max", "2000"},
    {"tt_min", "5"},
    {"tt_max", "100"},
    {"autoFFPortSetOrder", "3,1,2,4"},
    {"autoFillFastFlowPressures", "4.0,4.0,2.0,2.0"},
    {"autoFillFinalPressures", "1,1,0.5,0.5"},
    {"measurementPressures", "2,2,0,0"},
    {"autoFillDebounceTime", "2.5"},
    // sn, sym, plot_xlim and plot_xticks left empty: no value anywhere.
};

// Builds the cells of one mold row from its three identifying values plus optional extras. Columns
// not mentioned stay empty, which makes the loader fill them from the default row.
Cells mold(const std::string& id, const std::string& gen, const std::string& date,
           Cells extra = {}) {
    // emplace does not overwrite, so an identifying cell already given in extra wins over the
    // argument. As extra is passed by value, the caller's map is untouched.
    extra.emplace("MoldID", id);
    extra.emplace("mold_cal_hw_version", gen);
    extra.emplace("mold_cal_date", date);
    return extra;
}

// Assembles a complete file in the order the loader requires: preamble, header, default row, mold
// rows. The default preamble asks for software 3.5.0, which the 3.7.1 that load() assumes
// satisfies.
std::string table_text(
    const std::vector<Cells>& molds,
    const std::string& preamble = "version,2.5.1\ndate,2024-05-14\nmin software version,3.5.0\n") {
    std::string text = preamble + header_line() + "\n" + row_line(kDefaultCells) + "\n";
    for (const auto& m : molds)
        text += row_line(m) + "\n";
    return text;
}

// Gives each test its own temporary directory and a short way to load a table from text.
class MoldCalFile : public ::testing::Test {
  protected:
    // Uses the same file name on every call, so a second load in one test overwrites the file of
    // the first. Finish any work that reads the file before writing again.
    std::string write(const std::string& text) {
        const auto path = dir_.path() / "MoldCal_2_5.csv";
        vantorel::testing::write_text_file(path, text);
        return path.string();
    }
    // Passing std::nullopt stands for an unknown software version, which is a different case from
    // leaving the argument out.
    MoldCalTable load(const std::string& text,
                      const std::optional<std::string>& software = std::string("3.7.1")) {
        return MoldCalTable(write(text), software);
    }
    vantorel::testing::TempDir dir_;
};

}  // namespace

TEST_F(MoldCalFile, ReadsPreambleDefaultRowAndTypedMoldRows) {
    // Mixes the tolerated irregularities into one valid file: a title row and a blank line before
    // the preamble, a repeated version line where the later 2.5.1 wins over 2.4.0, a surplus third
    // cell after the date, and spaces around numbers.
    const std::string text =
        "Mold calibration table,,\n"
        "\n"
        "version,2.4.0\n"
        "version,2.5.1\n"
        "date,2024-05-14,ignored\n"
        "min software version,3.5.0\n" +
        header_line() + "\n" + row_line(kDefaultCells) + "\n" +
        row_line(mold("012F", "1", " 210315 ",
                      {{"csA", " 1.5e-06 "},
                       {"diameterScalingFactor", "+312.5"},
                       {"plot_xlim_min", "40"},
                       {"plot_xticks", "50, 100 ,200"},
                       {"autoFFPortSetOrder", "2,1"}})) +
        "\n\n" +
        // Fewer cells than columns; the missing ones are empty.
        "037K,1,230210\n" +
        // Cells beyond the 25th are ignored.
        row_line(mold("105Q", "0", "240118", {{"cartridgeClass", "VC-2000"}})) + ",extra,\n";

    // Has to exist before the load, because the version banner is printed while the table is being
    // loaded.
    Capture cap;
    const auto table = mold_id::loadCalTable(write(text), std::string("3.7.1.10"));
    EXPECT_TRUE(table.table_load_successful) << table.load_err_message;
    EXPECT_EQ(table.load_err_message, "");
    EXPECT_EQ(table.version, "2.5.1");
    EXPECT_EQ(table.date, "2024-05-14");
    EXPECT_EQ(table.min_software_version, "3.5.0");
    EXPECT_EQ(table.version_comparison, 1);
    EXPECT_EQ(table.software_version, "3.7.1.10");
    const auto lines = cap.lines();
    // Stops the test before the next line computes size() - 2, which would wrap round to a huge
    // index with fewer than two lines.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "");
    EXPECT_EQ(lines.back(), "Cartridge Calibration Table Version 2.5.1, 2024-05-14");

    ASSERT_TRUE(table.default_mold);
    const SiMold& d = *table.default_mold;
    EXPECT_TRUE(d.complete);
    EXPECT_EQ(d.MoldID, "Default");
    EXPECT_EQ(d.cartridgeClass, "VC-400");
    EXPECT_EQ(d.autoFFPortSetOrder, (std::vector<int>{3, 1, 2, 4}));
    EXPECT_EQ(d.autoFillFinalPressures, (std::vector<double>{1, 1, 0.5, 0.5}));
    // Columns that are empty in the default row too have nothing to fall back on: single values
    // stay unset and lists stay empty.
    EXPECT_FALSE(d.sn_min);
    EXPECT_FALSE(d.plot_xlim_min);
    EXPECT_TRUE(d.plot_xticks.empty());

    ASSERT_EQ(table.molds.size(), 3u);
    const SiMold& a = table.molds[0];
    EXPECT_TRUE(a.complete);
    EXPECT_EQ(a.MoldID, "012F");
    EXPECT_EQ(a.mold_cal_hw_version, 1);
    // Surrounding spaces are dropped before an integer is converted, so " 210315 " gives 210315.
    // The next two values show the same for a decimal number and that a leading plus sign is
    // accepted.
    EXPECT_EQ(a.mold_cal_date, 210315);
    EXPECT_EQ(a.csA, 1.5e-06);
    EXPECT_EQ(a.diameterScalingFactor, 312.5);
    EXPECT_EQ(a.linearizer, 0.05);          // from the default row
    EXPECT_EQ(a.cartridgeClass, "VC-400");  // from the default row
    EXPECT_EQ(a.plot_xlim_min, 40.0);
    EXPECT_FALSE(a.plot_xlim_max);  // empty here and in the default row
    EXPECT_EQ(a.plot_xticks, (std::vector<double>{50, 100, 200}));
    // A list in the mold row replaces the default list as a whole: 2,1 gives two ports, not 2,1
    // followed by the rest of 3,1,2,4.
    EXPECT_EQ(a.autoFFPortSetOrder, (std::vector<int>{2, 1}));
    EXPECT_EQ(a.measurementPressures, (std::vector<double>{2, 2, 0, 0}));

    // This row has three cells, so the other 22 of its 25 columns come from the default row.
    const SiMold& b = table.molds[1];
    EXPECT_EQ(b.MoldID, "037K");
    EXPECT_EQ(b.mold_cal_date, 230210);
    EXPECT_EQ(b.v_high, 0.5);
    EXPECT_EQ(b.autoFillDebounceTime, 2.5);

    EXPECT_EQ(table.molds[2].MoldID, "105Q");
    EXPECT_EQ(table.molds[2].mold_cal_hw_version, 0);
    EXPECT_EQ(table.molds[2].cartridgeClass, "VC-2000");

    // Column access by name, as records copy the row's values.
    EXPECT_EQ(std::get<double>(a.get("csA")), 1.5e-06);
    EXPECT_EQ(std::get<std::string>(a.get("cartridgeClass")), "VC-400");
    EXPECT_EQ(std::get<std::vector<int>>(a.get("autoFFPortSetOrder")), (std::vector<int>{2, 1}));
    // An empty column and an unknown column name both give monostate, so a caller cannot tell a
    // misspelt name from a missing value.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(a.get("plot_xlim_max")));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(a.get("no_such_column")));
}

TEST_F(MoldCalFile, MinimumSoftwareVersionCheck) {
    const std::string with_min = table_text({mold("012F", "1", "210315")});
    const std::string min_3_7_1 =
        table_text({mold("012F", "1", "210315")}, "version,2.5.1\nmin software version,3.7.1\n");
    const std::string min_3_7_1_0 =
        table_text({mold("012F", "1", "210315")}, "version,2.5.1\nmin software version,3.7.1.0\n");
    const std::string without_min =
        table_text({mold("012F", "1", "210315")}, "version,2.5.1\ndate,2024-05-14\n");
    // Holds a pointer to one of the texts above, so those strings must outlive the case list. The
    // comparison value is 1 when the minimum is met, 0 when the software is too old and -1 when
    // the file states no minimum.
    struct Case {
        const std::string* text;
        std::string software;
        int comparison;
        bool loaded;
    };
    const std::vector<Case> cases = {
        {&with_min, "3.7.1.10", 1, true}, {&with_min, "3.4.9", 0, false},
        {&min_3_7_1_0, "3.7.1", 1, true}, {&min_3_7_1, "3.7.1.10", 1, true},
        {&min_3_7_1, "3.7", 0, false},    {&without_min, "3.7.1", -1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.software + " against\n" + c.text->substr(0, 40));
        Capture cap;
        const auto table = load(*c.text, c.software);
        EXPECT_EQ(table.version_comparison, c.comparison);
        EXPECT_EQ(table.table_load_successful, c.loaded);
        // The message is checked just for a met minimum, because a file without one loads but
        // still leaves a notice in load_err_message.
        if (c.comparison == 1) {
            EXPECT_EQ(table.load_err_message, "");
        }
        if (c.loaded) {
            EXPECT_TRUE(table.default_mold);
            EXPECT_EQ(table.molds.size(), 1u);
        } else {
            // Refused: nothing read past the preamble.
            EXPECT_FALSE(table.default_mold);
            EXPECT_TRUE(table.molds.empty());
            EXPECT_TRUE(cap.contains("Error loading cartridge calibration table: Software update"));
        }
    }

    {
        // Pins the full text shown to the user, including the version from the file, which must
        // therefore be read before the load is refused.
        const auto table = load(with_min, std::string("3.4.9"));
        EXPECT_EQ(table.load_err_message,
                  "Software update required for mold calibration file version 2.5.1.\n"
                  "Minimum software version is 3.5.0.\n"
                  "Download at:  " +
                      std::string(mold_id::SOFTWARE_DOWNLOAD_URL));
        // A lookup in a refused table still gives a row that callers see as the fallback.
        Capture cap;
        const SiMold m = table.get_mold_cal(std::string("012F"), 1, 220101);
        EXPECT_EQ(m.MoldID, "Default");
        // complete is what sets this placeholder apart from a real default row: both carry the ID
        // "Default", but here no values were read.
        EXPECT_FALSE(m.complete);
        EXPECT_TRUE(cap.contains("AA Warning: Mold ID not found! Using default values."));
    }
    {
        // A non-empty message does not mean failure: this table loads, as the case list above
        // shows, and the text is a notice. Test table_load_successful instead.
        const auto table = load(without_min, std::string("3.7.1"));
        EXPECT_EQ(table.load_err_message,
                  "Could not compare software version with\ncalibration file requirements (Dev "
                  "environment?)\nProceeding anyway.");
    }
    {
        Capture cap;
        const auto table = load(with_min, std::nullopt);
        // With no software version the comparison is not made at all, so the result stays unset
        // rather than becoming 0 or -1, and the stated minimum of 3.5.0 does not block the load.
        EXPECT_FALSE(table.version_comparison);
        EXPECT_FALSE(table.software_version);
        EXPECT_TRUE(table.table_load_successful);
        EXPECT_TRUE(cap.contains(
            "AA Warning: No knowledge of software version, continuing to read cal file."));
    }
}

// Each case breaks one structural rule of the file and expects its own message, with no mold rows
// kept and the same message printed to the console.
TEST_F(MoldCalFile, ContentErrorsLeaveTheTableUnloaded) {
    std::string renamed = header_line();
    // The column count stays at 25 here, so it is the name comparison that must catch this, not a
    // count check.
    renamed.replace(renamed.find("linearizer"), 10, "linearise");
    const std::string defaults = row_line(kDefaultCells);
    const std::string good = row_line(mold("012F", "1", "210315"));
    const std::string pre = "version,2.5.1\nmin software version,3.5.0\n";
    struct Case {
        std::string what;
        std::string text;
        std::string message;
    };
    // The header must match exactly, with no column renamed, added or removed. The default row
    // must be the very next line, so even a blank line in between is an error. The bad default
    // cell is made by overwriting the last character of the row with an x.
    const std::vector<Case> cases = {
        {"renamed column", pre + renamed + "\n" + defaults + "\n",
         "Content error: Mold cal table headers are not as expected."},
        {"26th column", pre + header_line() + ",extra\n" + defaults + "\n",
         "Content error: Mold cal table headers are not as expected."},
        {"24 columns", pre + header_line().substr(0, header_line().rfind(',')) + "\n" + defaults,
         "Content error: Mold cal table headers are not as expected."},
        {"mold row first", pre + header_line() + "\n" + good + "\n" + defaults + "\n",
         "Content error: Default mold values not in first line as expected."},
        {"blank line before default", pre + header_line() + "\n\n" + defaults + "\n",
         "Content error: Default mold values not in first line as expected."},
        {"ends after header", pre + header_line() + "\n",
         "Content error: Default mold values not in first line as expected."},
        {"bad default cell",
         pre + header_line() + "\n" + defaults.substr(0, defaults.size() - 1) + "x\n" + good + "\n",
         "Content error: Error loading default mold values from cal file."},
        {"no header row", pre + defaults + "\n",
         "Content error: Mold cal table has no header row (first cell \"MoldID\")."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Capture cap;
        const auto table = load(c.text);
        EXPECT_FALSE(table.table_load_successful);
        EXPECT_EQ(table.load_err_message, c.message);
        // Holds also for the cases where a valid 012F row is present: without a usable default
        // row, no mold row is kept.
        EXPECT_TRUE(table.molds.empty());
        EXPECT_TRUE(cap.contains("Error loading cartridge calibration table: " + c.message));
    }

    // A file that cannot be read is reported through the table's fields and does not throw from
    // the constructor. rfind with position 0 is a starts-with test, so the text after the prefix
    // is left open.
    Capture cap;
    const MoldCalTable missing((dir_.path() / "none.csv").string(), std::string("3.7.1"));
    EXPECT_FALSE(missing.table_load_successful);
    EXPECT_EQ(missing.load_err_message.rfind("Could not read mold calibration file: ", 0), 0u);
}

// One row fails on a bad item inside a list, the other because 1.0 is not accepted in an integer
// column.
TEST_F(MoldCalFile, BadMoldRowIsSkippedAndTheOthersStayUsable) {
    const auto table = load(table_text({
        mold("012F", "1", "210315"),
        mold("037K", "1", "230210", {{"plot_xticks", "50,abc,200"}}),
        mold("105Q", "1", "240118"),
        mold("106Q", "1.0", "240118"),
    }));
    // The flag is false although two rows are usable. A caller that must tell this from a total
    // failure has to look at default_mold and molds as well.
    EXPECT_FALSE(table.table_load_successful);
    EXPECT_EQ(table.load_err_message,
              "Content error: At least one moldID in table could not be loaded.");
    ASSERT_TRUE(table.default_mold);
    ASSERT_EQ(table.molds.size(), 2u);
    EXPECT_EQ(table.molds[0].MoldID, "012F");
    EXPECT_EQ(table.molds[1].MoldID, "105Q");
    // The row after the bad one can still be found: its date 240118 is before the box date 250101.
    EXPECT_EQ(table.get_mold_cal(std::string("105Q"), 1, 250101, false).MoldID, "105Q");
}

// A table saved with a UTF-8 byte-order mark (as spreadsheet programs do)
// reads as the same table; a row with a not-a-number value is refused as a
// content error, and so is a default row with one.
TEST_F(MoldCalFile, ByteOrderMarkAndNotANumberValues) {
    // The mark sits directly before the word "version" in the first cell. If it were not removed,
    // that cell would not be recognised and the version would stay empty.
    const std::string text = table_text({mold("012F", "1", "210315")});
    const auto marked = load("\xEF\xBB\xBF" + text);
    EXPECT_TRUE(marked.table_load_successful) << marked.load_err_message;
    EXPECT_EQ(marked.version, "2.5.1");
    EXPECT_EQ(marked.min_software_version, "3.5.0");
    EXPECT_EQ(marked.molds.size(), 1u);

    const auto nan_row = load(
        table_text({mold("012F", "1", "210315", {{"csA", "nan"}}), mold("105Q", "1", "240118")}));
    EXPECT_FALSE(nan_row.table_load_successful);
    EXPECT_EQ(nan_row.load_err_message,
              "Content error: At least one moldID in table could not be loaded.");
    ASSERT_EQ(nan_row.molds.size(), 1u);
    EXPECT_EQ(nan_row.molds[0].MoldID, "105Q");

    // Works on a copy, since kDefaultCells is shared by the other tests.
    Cells defaults = kDefaultCells;
    defaults["diameterScalingFactor"] = "inf";
    // The preamble states no minimum version, which on its own leaves the "could not compare"
    // notice. The exact match below shows that the content error takes its place.
    std::string bad_default = "version,2.5.1\n" + header_line() + "\n" + row_line(defaults) + "\n";
    const auto inf_default = load(bad_default);
    EXPECT_FALSE(inf_default.table_load_successful);
    EXPECT_EQ(inf_default.load_err_message,
              "Content error: Error loading default mold values from cal file.");
}

TEST(MoldId, CellConversion) {
    // Converts a full-width row in which a single named cell is filled, so a failure can come from
    // that cell alone. The result is empty when the row is refused, otherwise a map from column
    // name to value.
    auto with = [](const std::string& column, const std::string& cell) {
        std::vector<std::string> cells(mold_id::kMoldParamCount);
        for (std::size_t i = 0; i < cells.size(); ++i)
            if (mold_id::MOLD_PARAMS_AND_TYPING[i].name == column) cells[i] = cell;
        return mold_id::parse_mold_data_to_dict(cells);
    };
    // Cells that convert, with the value they give.
    EXPECT_EQ(std::get<int>(with("mold_cal_date", " 007 ")->at("mold_cal_date")), 7);
    EXPECT_EQ(std::get<int>(with("mold_cal_hw_version", "-1")->at("mold_cal_hw_version")), -1);
    EXPECT_EQ(std::get<double>(with("csA", "1e-6")->at("csA")), 1e-6);
    EXPECT_EQ(std::get<double>(with("v_low", "-.5")->at("v_low")), -0.5);
    EXPECT_EQ(std::get<double>(with("tt_max", "100")->at("tt_max")), 100.0);
    EXPECT_EQ(std::get<std::string>(with("MoldID", " 12a ")->at("MoldID")), " 12a ");
    EXPECT_EQ(std::get<std::vector<double>>(with("plot_xticks", "5")->at("plot_xticks")),
              (std::vector<double>{5}));
    // An empty cell is valid and means no value, whereas a cell holding one space is refused in
    // the list below.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(with("csA", "")->at("csA")));

    // Cells that make the whole row fail.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"mold_cal_date", "21.5"},
        {"mold_cal_date", "2e5"},
        {"mold_cal_hw_version", "one"},
        {"mold_cal_date", "99999999999"},
        {"csA", "1,5"},
        {"csA", " "},
        {"csA", "+-1"},
        {"csA", "0x10"},
        {"dia_min", "50nm"},
        {"autoFFPortSetOrder", "1,2.5"},
        {"autoFFPortSetOrder", "1,2,"},
        {"measurementPressures", "2,,2"},
        {"plot_xticks", "50;100"},
        // Not-a-number and infinite calibration values are no calibration.
        {"csA", "nan"},
        {"diameterScalingFactor", "NaN"},
        {"linearizer", "inf"},
        {"v_high", "-Infinity"},
        {"csA", "1e400"},
        {"plot_xticks", "50,nan,200"},
        {"measurementPressures", "2,inf"},
    };
    // The refused cells cover fractions and exponents in integer columns, 99999999999, which
    // exceeds a 32-bit int, trailing text, hexadecimal, and lists with an empty item such as
    // "1,2," or "2,,2". 1e400 is beyond the range of a double. One bad item refuses the whole row.
    for (const auto& [column, cell] : bad)
        EXPECT_FALSE(with(column, cell)) << column << " = \"" << cell << "\"";

    // Fewer cells than columns: the rest are empty.
    const auto short_row = mold_id::parse_mold_data_to_dict({"012F", "1"});
    // The map has an entry for every column even though two cells were given, so at() with a valid
    // column name does not throw.
    ASSERT_TRUE(short_row);
    EXPECT_EQ(short_row->size(), mold_id::kMoldParamCount);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(short_row->at("plot_xticks")));
}

TEST_F(MoldCalFile, LookupTakesNewestCalibrationNotAfterTheBoxDate) {
    // The 007F rows are deliberately out of date order, so the lookup cannot rely on file order.
    // The csA values act as tags that tell which row was chosen.
    const auto table = load(table_text({
        mold("007F", "1", "220301", {{"csA", "3"}}),
        mold("007F", "1", "200101", {{"csA", "1"}}),
        mold("007F", "1", "210601", {{"csA", "2"}}),
        mold("007F", "0", "230101", {{"csA", "9"}}),
        mold("020A", "1", "210601", {{"csA", "10"}}),
        mold("020A", "1", "210601", {{"csA", "11"}}),
    }));
    ASSERT_TRUE(table.table_load_successful) << table.load_err_message;

    // Hardware version and box date can each be given as a number or as text, and both forms must
    // find the same row.
    struct Case {
        std::string id;
        mold_id::IntOrText hw;
        mold_id::IntOrText box;
        double csA;  // 0: the default row
    };
    // For box date 211231, the 007F rows of 200101 and 210601 qualify and 220301 is too late, so
    // the newer one, csA 2, is taken. Box date 190101 precedes them all and gets the oldest, csA
    // 1. Hardware versions 10 and 12 use the generation 1 rows. With equal dates, as for 020A, the
    // later row wins when the date qualifies and the first when none does.
    const std::vector<Case> cases = {
        {"007F", 1, 211231, 2},   {"007F", 1, 190101, 1},      {"007F", 1, 220301, 3},
        {"007F", 1, 991231, 3},   {"007F", 12, 211231, 2},     {"007F", "1", " 211231 ", 2},
        {"007F", 0, 240101, 9},   {"007F", 0, 200101, 9},      {"007f", 1, 211231, 0},
        {"E7.2.3", 1, 211231, 2}, {"p7.2.3", "10", 200101, 1}, {"E7.1.1", 1, 211231, 0},
        {"020A", 1, 210601, 11},  {"020A", 1, 200101, 10},     {"999Z", 1, 211231, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const SiMold m = table.get_mold_cal(c.id, c.hw, c.box, false);
        // Translates the marker 0 into the csA of the default row, 2e-06.
        EXPECT_EQ(m.csA, c.csA == 0 ? 2e-06 : c.csA);
        if (c.csA == 0) {
            EXPECT_EQ(m.MoldID, "Default");
        }
        EXPECT_TRUE(m.complete);
    }

    // Generation 0 has no 007F row dated before 2023, but the oldest is still taken;
    // hardware version 0 never sees the generation-1 rows of 020A.
    EXPECT_EQ(table.get_mold_cal(std::string("020A"), 0, 211231, false).MoldID, "Default");
    // A missing ID is handled like an unknown one and gives the default row.
    EXPECT_EQ(table.get_mold_cal(std::nullopt, 1, 211231, false).MoldID, "Default");

    // The last argument false silences the lookup, so the third call adds nothing. The first call
    // prints one line, with the converted ID 007F, and the second prints three: the failed
    // conversion, the warning and the values used.
    Capture cap;
    table.get_mold_cal(std::string("E7.2.3"), 1, "211231");
    table.get_mold_cal(std::string("E7.1.1"), 1, 211231);
    table.get_mold_cal(std::string("007F"), 1, 211231, false);
    EXPECT_EQ(cap.lines(),
              (std::vector<std::string>{
                  "Mold Cal Values: Mold ID = 007F, mold_cal_hw_version = 1, mold_cal_date = "
                  "210601",
                  "AA Error: Failed to convert old moldID to 2021 format.",
                  "AA Warning: Mold ID not found! Using default values.",
                  "Mold Cal Values: Mold ID = Default, mold_cal_hw_version = 1, mold_cal_date = "
                  "200101",
              }));

    // Text that is not an integer, including empty text, is an error by the caller and throws; it
    // does not fall back to the default row as an unknown ID does.
    EXPECT_THROW(table.get_mold_cal(std::string("007F"), 1, "21-12-31"), std::invalid_argument);
    EXPECT_THROW(table.get_mold_cal(std::string("007F"), "", 211231), std::invalid_argument);
}

TEST(MoldId, OldMoldIdConversion) {
    // The first number loses surplus leading zeros and is padded to three digits: 7 gives 007,
    // 0012 gives 012 and 1234 stays. The other two numbers together select the letter, so 2.3
    // gives F. The pair 1.1 has no letter, and 02 is not accepted for 2.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"E7.2.3", "007F"},     {"p7.2.3", "007F"},       {"E0012.5.4", "012X"},
        {"P1234.2.6", "1234Y"}, {"e7.1.1", std::nullopt}, {"E7.02.3", std::nullopt},
    };
    for (const auto& [old_id, expected] : cases) {
        Capture cap;
        EXPECT_EQ(mold_id::convert_old_moldID_to_2021_format(old_id), expected) << old_id;
        if (!expected) {
            EXPECT_EQ(cap.lines(), (std::vector<std::string>{
                                       "AA Error: Failed to convert old moldID to 2021 format."}));
        }
    }
    // These do not have the old form at all and give a different message from an ID whose numbers
    // have no letter. The trailing space in one of them shows that the input is not trimmed.
    for (const std::string id : {"007F", "E7.2", "X7.2.3", "E7.2.3 ", ""}) {
        Capture cap;
        EXPECT_FALSE(mold_id::convert_old_moldID_to_2021_format(id)) << id;
        EXPECT_EQ(cap.lines(),
                  (std::vector<std::string>{"AA Error: mold ID is not in the old format."}));
    }
}

// The COMPLETE patterns accept a finished entry, while the PARTIAL ones must also accept each
// stage on the way to it, beginning with the empty string.
TEST(MoldId, EntryPatterns) {
    struct Case {
        std::string_view pattern;
        std::vector<std::string> accepted;
        std::vector<std::string> rejected;
    };
    // The partial old-format pattern lets the numbers be empty, so "E.." passes, but a third dot
    // as in "E7..2." fails. In the new format the letters I, O and W are refused, and lower case
    // is accepted.
    const std::vector<Case> cases = {
        {mold_id::MOLDID_REGEX_COMPLETE, {"E7.2.3", "p123.4.5"}, {"E7.2", "E.2.3", "X7.2.3", ""}},
        {mold_id::MOLDID_REGEX_PARTIAL,
         {"", "E", "p7", "E7.", "E7.2.", "E..", "E7.2.3"},
         {"7", "E7..2.", "EE", "X7"}},
        {mold_id::NEW_MOLDID_REGEX_COMPLETE,
         {"007F", "123z", "999Y"},
         {"007I", "007o", "007W", "07F", "0007F", "007"}},
        {mold_id::NEW_MOLDID_REGEX_PARTIAL,
         {"", "0", "00", "007", "007F"},
         {"0070", "007I", "F", "007FF"}},
        {mold_id::CARTRIDGE_BOX_DATE_REGEX_COMPLETE, {"211231"}, {"21123", "2112311", "21123a"}},
        {mold_id::CARTRIDGE_BOX_DATE_REGEX_PARTIAL, {"", "2", "211231"}, {"2112311", "2a"}},
    };
    for (const auto& c : cases) {
        // The patterns are string views, which std::regex cannot take directly. regex_match below
        // tests the whole string, so extra characters at either end count as a mismatch.
        const std::regex re{std::string(c.pattern)};
        for (const auto& s : c.accepted)
            EXPECT_TRUE(std::regex_match(s, re)) << c.pattern << " " << s;
        for (const auto& s : c.rejected)
            EXPECT_FALSE(std::regex_match(s, re)) << c.pattern << " " << s;
    }
    // 23 equals the 26 letters less the three refused above.
    EXPECT_EQ(mold_id::NEW_MOLD_ID_COORDINATE_CONVERSION_DICT.size(), 23u);
}

TEST(MoldCalTable, ShippedTableLoadsAndEveryRowIsFound) {
    // The installation's own table must load with the installation's own version.
    const std::string source(VANTOREL_SOURCE_DIR);
    const std::string software = vantorel::version::get_version(source + "/resources/version.toml");
    Capture cap;
    const MoldCalTable table(source + "/resources/reffiles/MoldCal_2_5.csv", software);
    // Fatal on failure, because the checks below rely on a loaded table and dereference its
    // values.
    ASSERT_TRUE(table.table_load_successful) << table.load_err_message;
    EXPECT_EQ(table.version_comparison, 1);
    EXPECT_FALSE(table.version.empty());
    EXPECT_FALSE(table.date.empty());
    ASSERT_TRUE(table.default_mold);
    ASSERT_GE(table.molds.size(), 3u);
    for (const auto& m : table.molds) {
        SCOPED_TRACE(m.MoldID);
        EXPECT_TRUE(std::regex_match(m.MoldID,
                                     std::regex(std::string(mold_id::NEW_MOLDID_REGEX_COMPLETE))));
        // The optionals must be known to hold values before the next lines dereference them.
        ASSERT_TRUE(m.csA && m.diameterScalingFactor && m.linearizer && m.v_low && m.v_high);
        EXPECT_LT(*m.v_low, *m.v_high);
        ASSERT_TRUE(m.plot_xlim_min && m.plot_xlim_max && m.mold_cal_date);
        EXPECT_LT(*m.plot_xlim_min, *m.plot_xlim_max);
        // The two lists must be equally long, one pressure for each port in the order.
        EXPECT_EQ(m.autoFFPortSetOrder.size(), m.autoFillFastFlowPressures.size());
        // Looks each row up by its own date, which must lead back to that row. Rows of generation
        // 0 are asked for with hardware version 0, the others with 3, to show that a higher
        // hardware version still finds them.
        const SiMold found = table.get_mold_cal(m.MoldID, *m.mold_cal_hw_version == 0 ? 0 : 3,
                                                *m.mold_cal_date, false);
        EXPECT_EQ(found.MoldID, m.MoldID);
        EXPECT_EQ(found.mold_cal_date, m.mold_cal_date);
    }
}

TEST(MoldCalTable, LoadsTheReferenceCopyWithTheRunningVersion) {
    namespace fs = std::filesystem;
    const std::string path = vantorel::RefFiles::DVFiles().at("CartridgeCalLocal");
    // copy_file does not create directories, so the parent has to exist first. Overwriting is
    // allowed because a copy left by an earlier run would otherwise raise an error.
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(std::string(VANTOREL_SOURCE_DIR) + "/resources/reffiles/MoldCal_2_5.csv", path,
                  fs::copy_options::overwrite_existing);
    Capture cap;
    // Called without arguments, so both the path and the software version come from the program's
    // own settings.
    const MoldCalTable table = mold_id::loadCalTable();
    EXPECT_EQ(table.calTablefname, path);
    ASSERT_TRUE(table.software_version);
    // The displayed version, without the line end a source build may add.
    std::string displayed = vantorel::util_file_io::get_version();
    while (!displayed.empty() && (displayed.back() == '\n' || displayed.back() == '\r'))
        displayed.pop_back();
    // The table must hold the version without a line end, or this comparison would fail in a
    // source build.
    EXPECT_EQ(*table.software_version, displayed);
    EXPECT_EQ(table.version_comparison, 1);
    EXPECT_TRUE(table.table_load_successful) << table.load_err_message;
}
