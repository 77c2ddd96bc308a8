/*
 * Exports small hand-made records as workbooks, CSV files and link tables and compares the result
 * with values worked out by hand. Most file tests build records with record() or three_records(),
 * export them into a TempDir, describe the expected cells, row counts and chart ranges in a JSON
 * spec, and hand file and spec to a script through outside_check(), so the writer is not judged by
 * its own code. Other tests call the table, label, parameter and text functions directly. The last
 * ones provoke failed or ignored exports and look at what is left in the folder.
 */
#include "vantorel/data_export.h"

#include <gtest/gtest.h>

#include "tests/support/data_fixtures.h"
#include "tests/support/test_support.h"
#include "vantorel/data_keys.h"
#include "vantorel/util/atomic_write.h"
#include "vantorel/vt_peak.h"

#include <cmath>
#include <filesystem>
#include <limits>

namespace {

namespace fs = std::filesystem;
namespace dx = vantorel::data_export;
namespace keys = vantorel::keys;
using nlohmann::json;
using vantorel::DataPtr;
using vantorel::DataValue;
using vantorel::TableCell;
using vantorel::testing::linear_filter;
using vantorel::testing::make_stats_record;
using vantorel::testing::PeakSpec;
using vantorel::testing::TempDir;

// Holds the characters that can break a table: comma and quotes make a CSV field need quoting, the
// tab is the link table's delimiter, and the line break would end a row.
const std::string kDescription = "beads, \"100 nm\"\tlot 7\nrinsed";

// Sets the diameter alone; the other fields of each PeakSpec keep their defaults, so a test's
// expected numbers depend only on where the events sit.
std::vector<PeakSpec> at_diameters(std::initializer_list<double> d) {
    std::vector<PeakSpec> out;
    for (double x : d)
        out.push_back({.arbdia = x});
    return out;
}

// A statistics record of 1 uL whose events sit on the given diameters.
DataPtr record(const std::string& statsfname, std::initializer_list<double> pks,
               std::initializer_list<double> negpks = {}) {
    DataPtr r = make_stats_record(statsfname, at_diameters(pks), at_diameters(negpks));
    // 1 uL is 1e-3 mL, which makes the expected values round: one event gives 1 / 1e-3 = 1000
    // particles/mL, and in a 10-nm bin 100 per nm.
    r->set(keys::measured_volume, 1e-3);
    // Removed so that the metadata has one key that is really missing, which must show as N/A
    // instead of an empty cell.
    r->erase(keys::cartridgeLotID);
    return r;
}

// The three records of the workbook checks: one with two filters and
// metadata of every kind, one without filters, one without events.
std::vector<DataPtr> three_records() {
    DataPtr a = record("20240105_003_ss00.h5", {50.0, 100.0});
    a->set(keys::sampleDescription, kDescription);
    // A number held as text: the metadata sheet must show it as the number 12.5, whereas "M100"
    // stays text.
    a->set(keys::cartridge_class, std::string("12.5"));
    a->set(keys::calConc, std::numeric_limits<double>::quiet_NaN());
    a->set(keys::setPs, vantorel::RealArray{2.5, 5.0});
    // Both events, at 50 and 100 nm, lie between the limits 10 and 200, so the filter fills its
    // metadata block without changing the counts expected in the CSD.
    a->add_peak_filter(linear_filter("Size", "pk_arbdia", 10.0, 200.0), false);
    a->add_peak_filter(linear_filter("TT", "pk_width", 1.0, 100.0), true);
    a->set(keys::measured_volume, 1e-3);  // filtering recomputes it
    DataPtr b = record("20240105_004_ss00.h5", {70.0});
    // The subtraction label is built from this raw file name, while the record blocks show the
    // statistics file name; the two must differ for the test to tell them apart.
    b->set(keys::filename, std::string("20240105_004.h5"));
    DataPtr c = record("20240105_005_ss00.h5", {});
    return {a, b, c};
}

// Equal bins of 10 nm: bin i runs from 10*i up to but not including 10*(i+1). An event at 50 nm
// falls in bin 5 with centre 55, one at 100 nm in bin 10 with centre 105.
dx::ExportParameters width10() {
    dx::ExportParameters p;
    p.bin_spacing_mode = 1;
    p.equal_bins_spacing = 10.0;
    return p;
}

// A non-zero result of the script fails the test and prints what the script wrote. As an EXPECT it
// lets the test go on, so a second file in the same test is still checked.
void outside_check(const std::string& cmd, const fs::path& file, const json& spec) {
    std::string out;
    EXPECT_EQ(vantorel::testing::run_outside_check("csd_export.py", cmd, file, spec, &out), 0)
        << out;
}

// Marks an expected cell as numeric, so that 12.5 stored as a number is told apart from the text
// "12.5", which a spec gives as a plain string.
json num(double x) {
    return {{"num", x}};
}
const json kNA = {{"na", true}};

// Sorted because directory_iterator gives no fixed order. Folders and stray temporary files are
// listed too, which lets a comparison with the exact list reveal leftovers.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// ---- the workbook, read by openpyxl ----------------------------------------------

TEST(CsdWorkbook, LayoutCellsChartAndProtectionReadBackByAnOutsideReader) {
    TempDir dir;
    const fs::path file = dir.path() / "csd.xlsx";
    const auto recs = three_records();
    dx::export_csd(file, recs, width10(), std::string("mollusqwirt"));
    ASSERT_TRUE(fs::exists(file));
    // The export writes under a temporary name first; the exact list shows that the name is gone
    // once the workbook is in place.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"csd.xlsx"});

    json spec;
    spec["records"] = {"20240105_003_ss00.h5", "20240105_004_ss00.h5", "20240105_005_ss00.h5"};
    // The largest filter count among the records, not their sum: the first has two, the others
    // none, and these show "None" in the first filter row.
    spec["filters"] = 2;
    spec["bkd"] = false;
    // Bins of 10 nm: events at 100 nm end the first record's CSD in bin 10, at
    // 70 nm the second's in bin 7; an empty CSD gives 58 rows.
    spec["rows"] = {11, 8, 58};
    spec["label"] = "Concentration \n(Particles/mL/nm)";
    // A record takes three columns on the metadata sheet (values in B, E, H) and five on the CSD
    // sheet (starting at A, F, K). Bin i stands in CSD row 4 + i: bin 5 in row 9, bin 10 in row
    // 14, and the second record's bin 7 in G11. The empty record's 58 rows end in row 4 + 57 = 61,
    // hence L61. A null means that the cell must be empty, as between two filter blocks.
    spec["cells"] = json::array({
        {"Meta Data", "B2", num(20240105)},  // date: a text that reads as a number
        {"Meta Data", "B5", "stats"},        // datatype
        {"Meta Data", "B8", kDescription},   // sampleDescription, whole
        {"Meta Data", "B9", "M100"},         // moldID: text
        {"Meta Data", "B10", num(12.5)},     // cartridge_class "12.5"
        {"Meta Data", "B11", kNA},           // cartridgeLotID: missing
        {"Meta Data", "B12", num(60.0)},     // acqtime
        {"Meta Data", "B16", kNA},           // calConc: NaN
        {"Meta Data", "B17", "[2.5, 5.0]"},  // setPs: an array as text
        {"Meta Data", "B39", num(1e-3)},     // measured_volume
        {"Meta Data", "B44", num(0.0)},      // linearizing_s, set by the export
        {"Meta Data", "H44", num(0.0)},      // ... without events
        {"Meta Data", "B4", kNA},            // comb_gen_date: not in a stats record
        {"Meta Data", "B50", "Size"},
        {"Meta Data", "B51", "Linear"},
        {"Meta Data", "B52", "pk_arbdia"},
        {"Meta Data", "B53", "pk_arbdia"},
        {"Meta Data", "B54", "[(10.0, None), (200.0, None)]"},
        {"Meta Data", "B55", nullptr},
        {"Meta Data", "B56", "TT"},
        {"Meta Data", "B58", "pk_width"},
        {"Meta Data", "B60", "[(1.0, None), (100.0, None)]"},
        {"Meta Data", "B61", nullptr},
        {"Meta Data", "E50", "None"},
        {"Meta Data", "E51", nullptr},
        {"Meta Data", "H50", "None"},
        {"Meta Data", "C1", nullptr},
        // 1 event in a 10-nm bin of 1 uL: 100 particles/mL/nm.
        {"CSD", "A9", num(55.0)},
        {"CSD", "B9", num(100.0)},
        {"CSD", "A14", num(105.0)},
        {"CSD", "B14", num(100.0)},
        {"CSD", "B13", num(0.0)},
        {"CSD", "G11", num(100.0)},
        {"CSD", "L61", num(0.0)},
    });
    // The chart column is three records times five columns, 15, so it lies to the right of the
    // data. Each series must cover exactly its record's rows: 11 rows from row 4 end at row 14, 8
    // rows at row 11.
    spec["chart"] = {
        {"col", 15},
        {"row", 1},
        {"y_title", "Concentration \n(Particles/mL/nm)"},
        {"series",
         {{{"name", "20240105_003_ss00.h5"}, {"cat", "CSD!$A$4:$A$14"}, {"val", "CSD!$B$4:$B$14"}},
          {{"name", "20240105_004_ss00.h5"}, {"cat", "CSD!$F$4:$F$11"}, {"val", "CSD!$G$4:$G$11"}},
          {{"name", "20240105_005_ss00.h5"},
           {"cat", "CSD!$K$4:$K$61"},
           {"val", "CSD!$L$4:$L$61"}}}}};
    spec["protection"] = "mollusqwirt";
    outside_check("check_xlsx", file, spec);
}

TEST(CsdWorkbook, BackgroundBlocksWithoutFiltersAnotherPasswordOrNone) {
    TempDir dir;
    // Background events reach bin 15, beyond the total's last bin (10).
    std::vector<DataPtr> recs = {record("20240105_003_ss00.h5", {50.0, 100.0}, {150.0}),
                                 record("20240105_004_ss00.h5", {70.0})};
    // Starts from the 10-nm bins and switches on background subtraction, volume weighting and
    // absolute units, which together give the label "Particle Volume" in nm^3/mL with no "/nm".
    dx::ExportParameters p = width10();
    p.background_subtraction = true;
    p.number_volume_mode = 1;
    p.concentration_units_mode = 1;

    json spec;
    spec["records"] = {"20240105_003_ss00.h5", "20240105_004_ss00.h5"};
    // With no filter on any record the block is left out altogether: A50 and B50 must be empty,
    // not "None".
    spec["filters"] = 0;
    spec["bkd"] = true;
    // The second record has no background events: an all-zero background CSD
    // takes its 58 rows.
    spec["rows"] = {16, 58};
    spec["label"] = "Particle Volume \n(nm^3/mL)";
    spec["cells"] = json::array({{"Meta Data", "A50", nullptr}, {"Meta Data", "B50", nullptr}});
    // With background a record takes eleven columns instead of five, so the second starts at L and
    // the chart at 2 * 11 = 22. The first record's 16 rows, bins 0 to 15, fill rows 4 to 19.
    spec["chart"] = {
        {"col", 22},
        {"row", 1},
        {"y_title", "Particle Volume \n(nm^3/mL)"},
        {"series",
         {{{"name", "20240105_003_ss00.h5"}, {"cat", "CSD!$A$4:$A$19"}, {"val", "CSD!$B$4:$B$19"}},
          {{"name", "20240105_004_ss00.h5"},
           {"cat", "CSD!$L$4:$L$61"},
           {"val", "CSD!$M$4:$M$61"}}}}};

    const fs::path changed = dir.path() / "changed.xlsx";
    // A password other than the one used elsewhere shows that the argument reaches the sheet
    // protection and that no fixed password is written.
    dx::export_csd(changed, recs, p, std::string("s3cret, changed"));
    spec["protection"] = "s3cret, changed";
    outside_check("check_xlsx", changed, spec);

    const fs::path open = dir.path() / "open.xlsx";
    // Without a password the workbook must carry no protection at all, which the null in the spec
    // stands for.
    dx::export_csd(open, recs, p, std::nullopt);
    spec["protection"] = nullptr;
    outside_check("check_xlsx", open, spec);
}

TEST(CsdWorkbook, SubtractedWorkbookHasThreeSeriesAndTheFilenameLabel) {
    TempDir dir;
    const auto recs = three_records();
    const fs::path file = dir.path() / "sub.xlsx";
    // Subtracts the second record from the first; both single CSDs are still written before the
    // difference.
    dx::export_subtracted(file, recs[0], recs[1], width10(), std::string("mollusqwirt"));

    json spec;
    spec["records"] = {"20240105_003_ss00.h5", "20240105_004_ss00.h5"};
    spec["filters"] = 2;
    spec["bkd"] = false;
    spec["rows"] = {11, 8};
    spec["label"] = "Concentration \n(Particles/mL/nm)";
    // The label names the records' raw files; the blocks their statistics files.
    const std::string label = "Subtracted: 20240105_003.h5 - 20240105_004.h5";
    // The difference follows two blocks of five columns, so it starts in the 11th, K. It has as
    // many rows as the longer of the two CSDs, 11 against 8.
    spec["subtracted"] = {{"col", 11}, {"rows", 11}, {"label", label}};
    // The difference starts one row higher than the records' blocks: bin i stands in row 3 + i, so
    // bin 5 is L8, bin 7 is L10 and bin 10 is L13. Bin 7 holds an event of the second record only,
    // which gives 0 - 100 = -100; negative values are kept.
    spec["cells"] = json::array({
        {"CSD", "K2", "Diameter"},
        {"CSD", "L8", num(100.0)},    // bin 5: record 1 alone
        {"CSD", "L10", num(-100.0)},  // bin 7: record 2 alone
        {"CSD", "L13", num(100.0)},   // bin 10
        {"Meta Data", "E50", "None"},
    });
    // The third series uses rows 3 to 13 where the first uses 4 to 14. Both cover 11 rows, and the
    // shift must stay in step with the cells above.
    spec["chart"] = {
        {"col", 15},
        {"row", 1},
        {"y_title", "Concentration \n(Particles/mL/nm)"},
        {"series",
         {{{"name", "20240105_003_ss00.h5"}, {"cat", "CSD!$A$4:$A$14"}, {"val", "CSD!$B$4:$B$14"}},
          {{"name", "20240105_004_ss00.h5"}, {"cat", "CSD!$F$4:$F$11"}, {"val", "CSD!$G$4:$G$11"}},
          {{"name", label}, {"cat", "CSD!$K$3:$K$13"}, {"val", "CSD!$L$3:$L$13"}}}}};
    spec["protection"] = "mollusqwirt";
    outside_check("check_xlsx", file, spec);
}

// ---- the CSV and link tables, read by Python's csv module -------------------------

TEST(CsdTables, CsvAndLinkReadBackWithTheCsvModule) {
    TempDir dir;
    auto recs = three_records();
    recs.pop_back();  // two records: two filters and none
    json spec;
    spec["records"] = {"20240105_003_ss00.h5", "20240105_004_ss00.h5"};
    spec["filters"] = 2;
    spec["bkd"] = false;

    const fs::path csv = dir.path() / "csd.csv";
    // A CSV file cannot be protected, so the password given here must have no effect on the
    // export.
    dx::export_csd(csv, recs, width10(), std::string("unused"));
    spec["link"] = false;
    spec["delimiter"] = ",";
    // 48 metadata rows, 7 for each of two filters, 1501 bin rows with two header rows, and one
    // more: 62 + 1503 + 1 = 1566. The height does not depend on the events; cells below a record's
    // last used bin stay empty.
    spec["rows"] = (48 + 7 * 2) + (1501 + 2) + 1;
    spec["cols"] = 5 * 2 + 1;
    spec["rows_per_record"] = {11, 8};
    spec["label"] = "Concentration (Particles/mL/nm)";
    // Each entry is row, column and expected value, counted from 1. Bin 0 stands in row 64 here,
    // so row 74 is bin 10 with centre 105 and row 73 the empty bin 9. Column 7 is the second
    // record's counterpart of column 2. The commas of the vertex text become blanks, which leaves
    // two blanks after "10.0", but the set pressures keep theirs.
    spec["cells"] = json::array({
        {8, 2, kDescription},                                   // one field, whole
        {2, 2, {{"num", 20240105.0}, {"text", "20240105.0"}}},  // numbers as repr
        {11, 2, "N/A"},                                         // a missing key
        {16, 2, "nan"},                                         // a non-finite number
        {17, 2, "[2.5, 5.0]"},
        {54, 2, "[(10.0  None)  (200.0  None)]"},  // the vertex text without commas
        {50, 7, "None"},
        {74, 2, {{"num", 105.0}, {"text", "105.0"}}},
        {74, 3, {{"num", 100.0}, {"text", "100.0"}}},
        {73, 3, {{"num", 0.0}, {"text", "0.0"}}},
    });
    outside_check("check_table", csv, spec);

    const fs::path lum = dir.path() / "csd.lum";
    // Options that would change columns, units and values of a CSV file. The expected link table
    // has five columns per record and plain concentrations all the same.
    dx::ExportParameters ignored;
    ignored.background_subtraction = true;  // the link table ignores the form
    ignored.number_volume_mode = 1;
    dx::export_csd(lum, recs, ignored, std::nullopt);
    spec["link"] = true;
    spec["bkd"] = false;
    spec["delimiter"] = "\t";
    spec["rows"] = (48 + 7 * 2) + 5001 + 1;
    spec["cols"] = 5 * 2 + 1;
    // Unlike the CSV table, a link table has 5000 rows for each record, wherever its last event
    // lies.
    spec["rows_per_record"] = {5000, 5000};
    // Bin 0 stands in row 63 and bins are 1 nm wide, so the event at 50 nm is in row 62 + 1 + 50 =
    // 113 and the one at 70 nm in row 133. Column 3 holds the first record's values and column 8
    // the second's, so row 133 must be zero in column 3.
    spec["cells"] = json::array({
        {8, 2, "beads, \"100 nm\" lot 7 rinsed"},  // tab and line break as blanks
        {54, 2, "[(10.0  None)  (200.0  None)]"},
        // 1 event in a 1-nm bin of 1 uL, times the bin width: 1000 per mL.
        {62 + 1 + 50, 3, {{"num", 1000.0}}},
        {62 + 1 + 70, 8, {{"num", 1000.0}}},
        {62 + 1 + 70, 3, {{"num", 0.0}}},
    });
    outside_check("check_table", lum, spec);
}

// Looks at the table in memory, before any text is written, so an empty cell can be told from an
// empty text and a number from its printed form.
TEST(CsdTables, CsdPartStartsAtRow50WithoutFiltersAndCarriesBackgroundColumns) {
    std::vector<DataPtr> recs = {record("a_ss00.h5", {50.0}, {60.0})};
    dx::ExportParameters p = width10();
    p.background_subtraction = true;
    const auto t = dx::csv_table(recs, p);
    EXPECT_EQ(t.rows(), 48u + 1501 + 2 + 1);
    // Eleven columns for the one record and one closing column. The three groups start at columns
    // 2, 5 and 8, counted from 0, and each is a value with its two errors; the diameter is shared
    // by them.
    EXPECT_EQ(t.columns(), 12u);
    EXPECT_EQ(std::get<std::string>(t.at(47, 0)), "Filters Applied:");
    EXPECT_EQ(t.at(49, 0), TableCell{});  // no tag block
    EXPECT_EQ(std::get<std::string>(t.at(49, 2)), "Total - Background");
    EXPECT_EQ(std::get<std::string>(t.at(49, 5)), "Total CSD");
    EXPECT_EQ(std::get<std::string>(t.at(49, 8)), "Background CSD");
    EXPECT_EQ(std::get<std::string>(t.at(50, 5)), "Concentration (Particles/mL/nm)");
    EXPECT_EQ(std::get<std::string>(t.at(50, 10)), "Pos. Error");
    // Total bin 5 less background bin 6, in rows 52 and 57 (0-based 51 + bin).
    EXPECT_DOUBLE_EQ(std::get<double>(t.at(51 + 5, 2)), 100.0);
    // No total event falls in bin 6 but one background event does: (0 - 1) / 1e-3 mL / 10 nm =
    // -100. The difference is not cut off at zero.
    EXPECT_DOUBLE_EQ(std::get<double>(t.at(51 + 6, 2)), -100.0);
    EXPECT_DOUBLE_EQ(std::get<double>(t.at(51 + 6, 8)), 100.0);
    EXPECT_EQ(t.at(51 + 7, 0), TableCell{});  // rows end after the last non-zero bin
}

// ---- parameters, labels, record texts -------------------------------------------

TEST(ExportParameters, FormMapsGiveTheWritersOptions) {
    // One form as JSON text and the options it must lead to. The edge count together with the
    // second edge is enough to tell which spacing was chosen.
    struct Case {
        const char* form;
        bool bkd, vnorm, abs;
        std::size_t edges;
        double second_edge;
    };
    // Taken from the library instead of written as a number, so the cases check that the default
    // spacing is chosen and do not depend on how many edges it has.
    const std::size_t pct2 = vantorel::vt_hist::get_bin_edges(2.0, std::nullopt).size();
    // Flags arrive as 0 or 1 and the spacing may arrive as text: "25" gives 601 edges, that is 600
    // bins of 25 nm up to 15000 nm. Null and an empty text both count as not filled in.
    const Case cases[] = {
        {"{}", false, false, false, pct2, 10.0},
        {R"({"background_subtraction": 1, "number_volume_mode": 1,
             "concentration_units_mode": 1})",
         true, true, true, pct2, 10.0},
        {R"({"bin_spacing_mode": 1, "equal_bins_spacing": "25"})", false, false, false, 601, 25.0},
        // An empty field of the chosen mode leaves the default edges.
        {R"({"bin_spacing_mode": 0, "percent_of_center_spacing": null})", false, false, false, pct2,
         10.0},
        {R"({"bin_spacing_mode": 1, "equal_bins_spacing": ""})", false, false, false, pct2, 10.0},
    };
    for (const auto& c : cases) {
        const auto o = dx::parse_export_parameters_dict(
            dx::ExportParameters::from_dict(nlohmann::ordered_json::parse(c.form)));
        EXPECT_EQ(o.bkd_sub, c.bkd) << c.form;
        EXPECT_EQ(o.vnorm, c.vnorm) << c.form;
        EXPECT_EQ(o.abs_units, c.abs) << c.form;
        EXPECT_EQ(o.bin_edges.size(), c.edges) << c.form;
        EXPECT_DOUBLE_EQ(o.bin_edges.at(1), c.second_edge) << c.form;
    }
    // A text that is no number is refused, in contrast to an empty field, which falls back to the
    // default edges.
    EXPECT_THROW(dx::ExportParameters::from_dict(
                     nlohmann::ordered_json::parse(R"({"bin_spacing_mode": "wide"})")),
                 std::invalid_argument);
    // A round trip through to_dict() and from_dict() must keep mode and spacing.
    const auto round = dx::ExportParameters::from_dict(width10().to_dict());
    EXPECT_EQ(round.bin_spacing_mode, 1);
    EXPECT_EQ(round.equal_bins_spacing, 10.0);
}

TEST(ExportParameters, ValueLabelsAndHeaders) {
    EXPECT_EQ(dx::get_export_y_label(false, false), "Concentration \n(Particles/mL/nm)");
    EXPECT_EQ(dx::get_export_y_label(false, true), "Concentration \n(Particles/mL)");
    EXPECT_EQ(dx::get_export_y_label(true, false), "Particle Volume \n(nm^3/mL/nm)");
    EXPECT_EQ(dx::get_export_y_label(true, true), "Particle Volume \n(nm^3/mL)");
    // The two functions take their flags in opposite order: get_export_y_label() has volume first
    // and absolute units second, get_export_headers() the reverse. Swapped bools would compile
    // without complaint, hence the named arguments.
    const auto h = dx::get_export_headers(/*abs_units=*/true, /*vnorm=*/false);
    EXPECT_EQ(h[0], "Diameter");
    EXPECT_EQ(h[1], "Concentration \n(Particles/mL)");
    EXPECT_EQ(h[3], "Pos. Error");
}

TEST(ExportTexts, MetadataValuesBecomeNumbersOrTexts) {
    vantorel::VantorelData rec;
    struct Case {
        DataValue value;
        TableCell want;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Blanks around a number are ignored, but an empty text stays a text and does not become zero.
    // Lists print in Python's form, with True, None and quoted texts, and a list of one number
    // counts as that number.
    const Case cases[] = {
        {std::int64_t{1234}, 1234.0},
        {true, 1.0},
        {2.5, 2.5},
        {std::string(" 1e-3 "), 1e-3},
        {std::string("M100"), std::string("M100")},
        {std::string(""), std::string("")},
        {vantorel::RealArray{2.5}, 2.5},  // one element reads as its element
        {vantorel::RealArray{2.5, 5.0}, std::string("[2.5, 5.0]")},
        {vantorel::IntArray{1, 2}, std::string("[1, 2]")},
        {vantorel::BoolArray{true, false}, std::string("[True, False]")},
        {vantorel::TextArray{"a", "b"}, std::string("['a', 'b']")},
        {vantorel::OptRealArray{1.0, std::nullopt}, std::string("[1.0, None]")},
        {std::monostate{}, std::string("None")},
        {1e-05, 1e-05},
    };
    for (const auto& c : cases) {
        rec.set("k", c.value);
        const auto got = dx::meta_value(rec, "k");
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.want) << dx::value_text(c.value);
    }
    // Checked apart from the table because NaN is not equal to itself, so EXPECT_EQ could not
    // pass.
    rec.set("k", nan);
    EXPECT_TRUE(std::isnan(std::get<double>(*dx::meta_value(rec, "k"))));
    // A missing key gives no value at all, whereas a key that holds an empty value gives the text
    // "None"; callers can tell the two apart.
    EXPECT_FALSE(dx::meta_value(rec, "missing"));
    EXPECT_EQ(dx::value_text(vantorel::Matrix3::Identity()),
              "[[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]");
}

TEST(ExportTexts, FilterRows) {
    // The limits are given in descending order on purpose, to show that the vertices come out
    // sorted.
    auto f = linear_filter("Size", "pk_arbdia", 10.0, 2e-05);
    const auto rows = dx::filter_rows(f);
    EXPECT_EQ(rows[0], "Size");
    EXPECT_EQ(rows[1], "Linear");
    EXPECT_EQ(rows[4], "[(2e-05, None), (10.0, None)]");  // sorted, repr numbers
    // A filter with neither type nor vertices must give "None" in both places instead of an empty
    // text or a failure.
    vantorel::PeakFilter untyped("n", "pk_width");
    EXPECT_EQ(dx::filter_rows(untyped)[1], "None");
    EXPECT_EQ(dx::vertices_text(untyped), "None");
}

TEST(ExportTexts, LinearizerEntryComesFromTheFirstEvent) {
    DataPtr a = record("a_ss00.h5", {50.0, 60.0});
    // Only the first event is changed, so a result of 0.5 cannot come from the second one.
    a->peaks(keys::pks)->front().pk().linearizing_s = 0.5;
    DataPtr empty = record("b_ss00.h5", {});
    DataPtr comb = vantorel::testing::make_comb_record("c_cs00.h5", {a, empty});
    DataPtr comb_empty_first = vantorel::testing::make_comb_record("d_cs00.h5", {empty, a});
    for (const auto& r : {a, empty, comb, comb_empty_first})
        dx::set_linearizing_s(*r);
    EXPECT_EQ(a->real("linearizing_s"), 0.5);
    EXPECT_EQ(empty->real("linearizing_s"), 0.0);
    EXPECT_EQ(comb->real("linearizing_s"), 0.5);
    // The first component has no events, and the search does not go on to the next: the entry is 0
    // although a later component holds 0.5.
    EXPECT_EQ(comb_empty_first->real("linearizing_s"), 0.0);
}

// ---- files that cannot be written ------------------------------------------------

TEST(CsdExportFiles, AFailedWriteLeavesNoFileAndKeepsTheOldOne) {
    TempDir dir;
    const auto recs = three_records();
    // A folder where the file should go: nothing written, nothing left behind.
    for (const char* name : {"taken.xlsx", "taken.csv", "taken.lum"}) {
        // A folder of the same name lets the export get as far as moving its file into place and
        // then makes that step fail.
        fs::create_directory(dir.path() / name);
        EXPECT_THROW(dx::export_csd(dir.path() / name, recs, width10(), std::nullopt),
                     vantorel::util_file_io::FileWriteError)
            << name;
    }
    // A workbook too wide for a sheet fails while it is written; the previous
    // file of that name stays as it was.
    const fs::path old = dir.path() / "old.xlsx";
    vantorel::testing::write_text_file(old, "previous");
    // The same record 1500 times. With background it takes eleven columns, 16500 in all, more than
    // the 16384 an xlsx sheet can hold; without background 1500 * 5 = 7500 would fit and nothing
    // would fail.
    std::vector<DataPtr> many(1500, recs[1]);
    dx::ExportParameters p = width10();
    p.background_subtraction = true;
    EXPECT_THROW(dx::export_csd(old, many, p, std::nullopt),
                 vantorel::util_file_io::FileWriteError);
    EXPECT_EQ(vantorel::testing::read_text_file(old), "previous");
    // The exact list holds the old workbook and the three folders made above, so a temporary file
    // left by any of the four failures would show.
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"old.xlsx", "taken.csv", "taken.lum", "taken.xlsx"}));
    // In a missing folder nothing is created either.
    EXPECT_THROW(dx::export_csd(dir.path() / "no" / "x.csv", recs, width10(), std::nullopt),
                 vantorel::util_file_io::FileWriteError);
}

TEST(CsdExportFiles, OtherExtensionsAndRecordsArePassedOver) {
    TempDir dir;
    auto recs = three_records();
    dx::export_csd(dir.path() / "x.txt", recs, width10(), std::nullopt);
    // CSV is a valid ending for export_csd() but not for the subtracted export, which writes
    // workbooks only.
    dx::export_subtracted(dir.path() / "y.csv", recs[0], recs[1], width10(), std::nullopt);
    EXPECT_TRUE(names_in(dir.path()).empty());

    auto raw = std::make_shared<vantorel::VantorelData>();
    raw->set(keys::datatype, std::string("raw"));
    // Placed in front, the raw record moves the three others to positions 1 to 3, the ones the
    // expected table is built from.
    recs.insert(recs.begin(), raw);
    dx::export_csd(dir.path() / "x.csv", recs, width10(), std::nullopt);
    // Compares lengths, not contents: a column block for the raw record would make the file longer
    // than the table of the other three.
    EXPECT_EQ(vantorel::testing::read_text_file(dir.path() / "x.csv").size(),
              vantorel::delimited::to_text(dx::csv_table({recs[1], recs[2], recs[3]}, width10()),
                                           vantorel::delimited::kCsvTable)
                  .size());
    // The export sets this entry on the records it writes, so its absence shows that the raw
    // record was left untouched.
    EXPECT_FALSE(raw->contains("linearizing_s"));
}

}  // namespace
