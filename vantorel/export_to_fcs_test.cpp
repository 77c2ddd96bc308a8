/*
 * Builds small statistics records in a temporary folder, exports them and reads the files back
 * through a strict FCS reader, then compares what was read with the record's own values. The
 * expected columns come straight from the record, so an error in the exporter's choice of
 * attributes shows up as a difference. The builder steps (names, ranges, date and time forms,
 * offsets, HEADER) are also called directly with tables of inputs and worked numbers. The last
 * tests turn to the reader itself: they assemble a good file, spoil one item at a time and require
 * the matching complaint, since the file tests are worth no more than the reader behind them.
 */
#include "vantorel/export_to_fcs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/support/data_fixtures.h"
#include "tests/support/fcs_reader.h"
#include "tests/support/test_support.h"
#include "vantorel/util/console.h"
#include "vantorel/util/pyformat.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
namespace fcs = export_to_fcs;
using nlohmann::json;
using testing::passes_strict_fcs_reader;
using testing::PeakSpec;
using testing::TempDir;

// The exported names follow from this one: 20240105_003_ss00.fcs first, then
// 20240105_003_ss00_01.fcs. Changing it means changing the expected names as well.
constexpr const char* kStatsName = "20240105_003_ss00.h5";

// Six events, two of which the diameter filter drops; every parameter varies
// and FL2's signal-to-noise ratio has no finite value.
std::vector<PeakSpec> six_events() {
    // The third value is pk_arbdia, which the filter of record() tests: 80, 120.5, 64 and 310
    // stay, 30 and 2000 go. The first is the width. Its largest value overall, 55.0, belongs to a
    // dropped event, so the largest filtered width is 21.0 and a range of 23.1 proves that the
    // range is taken after filtering.
    return {
        {12.5, 20.0, 80.0, {0.25, 1.5, 0.004}, 1000},
        {30.0, 7.5, 30.0, {2.0, 0.5, 0.01}, 2000},  // dropped: below 40 nm
        {8.125, 45.0, 120.5, {0.031, 3.75, 0.2}, 3000},
        {55.0, 12.0, 2000.0, {1.0, 0.0, 0.05}, 4000},  // dropped: above 1000 nm
        {21.0, 9.0, 64.0, {0.5, 2.25, 0.0}, 5000},
        {0.75, 3.0, 310.0, {4.5, 0.125, 0.3}, 6000},
    };
}

// A statistics record of the given channel count beside `dir`, with the
// instrument keys a generated file has and a diameter filter applied.
DataPtr record(const fs::path& dir, int channels, const std::vector<PeakSpec>& events) {
    DataPtr r = testing::make_stats_record(kStatsName, events);
    r->absPath = (dir / kStatsName).string();
    // Channels are switched on from FL1 upwards: 2 gives true, true, false, and 0 gives three
    // false entries.
    r->set(keys::fluor_config, BoolArray{channels > 0, channels > 1, channels > 2});
    // The three gains differ, so a $PnG taken from the wrong channel fails the comparison.
    r->set(keys::apd_gains, RealArray{40.0, 55.5, 70.0});
    r->set(keys::sampleDescription, std::string("beads 100 nm"));
    r->set(keys::instrument_name, std::string("VT-200"));
    r->set(keys::instrument_number, std::int64_t{17});
    r->set(keys::excite_wavelength, 488.0);
    r->set(keys::calculated_delivered_power, 20.0);
    // These edits make the sizes and signal-to-noise values differ from event to event, so swapped
    // events or columns are noticed. ch[2].sn is deliberately not among them: it is the column
    // without a finite value that the range test of $P11R depends on.
    auto& pks = *r->peaks(keys::pks);
    for (std::size_t i = 0; i < pks.size(); ++i) {
        pks[i].ch[0].size = 0.1 * static_cast<double>(i + 1);
        pks[i].ch[1].sn = 5.0 + static_cast<double>(i);
        pks[i].ch[3].sn = 0.5 * static_cast<double>(i);
    }
    // Added after the edits above, so the filtered events are drawn from the finished values.
    r->add_peak_filter(testing::linear_filter("d", "pk_arbdia", 40.0, 1000.0));
    return r;
}

json keywords_of(const json& read) {
    return read.at("keywords");
}

// The values the file must hold: the record's own, as floats.
std::vector<std::vector<float>> expected_columns(const VantorelData& r,
                                                 const std::vector<std::string>& names) {
    std::vector<std::vector<float>> out;
    for (const auto& n : names) {
        // Two kinds of parameter are not attributes of the record under their own name.
        // pk_diameter_scaled reads pk_arbdia again, and fl2_ERF_scaled becomes "fl2" + "_size"
        // with the erf flag set, so it differs from fl2_size by that flag alone.
        std::string attr = n;
        bool erf = false;
        if (n == "pk_diameter_scaled") attr = "pk_arbdia";
        if (n.ends_with("_ERF_scaled")) {
            attr = n.substr(0, 3) + "_size";
            erf = true;
        }
        std::vector<float> col;
        const auto values = r.get_attribute_all_peaks(attr, keys::filteredPeaks, erf);
        // The file holds 32-bit floats, so the record's doubles are narrowed the same way before
        // they are compared for equality.
        for (double v : values.value())
            col.push_back(static_cast<float>(v));
        out.push_back(col);
    }
    return out;
}

// NaN never equals itself, so two NaNs are matched explicitly; without this a column such as
// fl2_sn could not pass. Infinities of the same sign already compare equal.
bool same_float(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// Checks the file's events against the record and the parameter keywords.
void expect_file_matches_record(const json& read, const VantorelData& r,
                                const std::vector<std::string>& names) {
    // `names` must be in file order and not empty, since position p is checked against $P(p+1) and
    // the first column supplies the event count. The ASSERT lines leave this helper only, not the
    // calling test.
    const json kw = keywords_of(read);
    const auto cols = expected_columns(r, names);
    ASSERT_EQ(read.at("parameters").get<std::size_t>(), names.size());
    ASSERT_EQ(read.at("events").get<std::size_t>(), cols.front().size());
    const json& data = read.at("data");
    for (std::size_t p = 0; p < names.size(); ++p) {
        const std::string P = "$P" + std::to_string(p + 1);
        EXPECT_EQ(kw.at(P + "N"), names[p]);
        std::optional<double> largest;
        for (float v : cols[p])
            if (std::isfinite(v)) largest = std::max(largest.value_or(v), double{v});
        // The file is ordered event by event and the expected values column by column, hence
        // data[e][p] against cols[p][e].
        for (std::size_t e = 0; e < cols[p].size(); ++e)
            EXPECT_TRUE(same_float(testing::fcs_value(data[e][p]), cols[p][e]))
                << names[p] << " event " << e;
        const std::string range = kw.at(P + "R");
        // Zero-based channel index for the flN_size parameters, used for the gain and the
        // calibration factor; -1 for the others. flN_ERF_scaled and flN_sn therefore count as
        // linear parameters without gain or calibration.
        const int ch = names[p] == "fl1_size"   ? 0
                       : names[p] == "fl2_size" ? 1
                       : names[p] == "fl3_size" ? 2
                                                : -1;
        if (ch >= 0) {
            // The display covers four decades ending at the range, so its lower end is range /
            // 10^4: a range of 110.0 gives "Logarithmic,4,0.011". It is computed from the range
            // text in the file, which is already rounded, and not from the largest value.
            EXPECT_EQ(kw.at(P + "D"), "Logarithmic,4," + pyformat::repr(std::stod(range) / 10000));
            EXPECT_EQ(kw.at(P + "G"), pyformat::repr(r.reals(keys::apd_gains)[ch]));
            EXPECT_EQ(kw.at(P + "CALIBRATION"), pyformat::repr(r.get_mesf_scaling(ch)) + ",ERF");
        } else if (names[p] == "pk_arbdia") {
            EXPECT_FALSE(kw.contains(P + "D"));
            EXPECT_EQ(kw.at(P + "CALIBRATION"), "1,nm");
        } else {
            EXPECT_EQ(kw.at(P + "D"), "Linear,0," + range);
            EXPECT_FALSE(kw.contains(P + "G"));
            EXPECT_FALSE(kw.contains(P + "CALIBRATION"));
        }
        // Wavelength and power are expected on the electrical parameters too, not just on the
        // fluorescence ones.
        EXPECT_EQ(kw.at(P + "L"), "488.0");
        EXPECT_EQ(kw.at(P + "O"), "20.0");
    }
    // The numbering must stop at the parameter count; a leftover name one past it would mean that
    // the list and the keywords disagree.
    EXPECT_FALSE(kw.contains("$P" + std::to_string(names.size() + 1) + "N"));
}

// The offsets in the TEXT point right behind the TEXT, counted in bytes.
void expect_data_right_after_text(const fs::path& file) {
    const std::string bytes = testing::read_text_file(file);
    // Characters 18 to 25 of the HEADER hold the offset of the TEXT's last byte, padded with
    // blanks on the left, which stoull skips. Offsets are inclusive, so DATA starts one byte
    // later: a TEXT of 1000 bytes spans 58 to 1057 and DATA begins at 1058.
    const std::uint64_t text_last = std::stoull(bytes.substr(18, 8));
    json read;
    ASSERT_TRUE(passes_strict_fcs_reader(file, &read, false));
    const json kw = keywords_of(read);
    // Without events both offsets are 0 and there is no position to compare.
    if (read.at("events").get<int>() > 0) {
        EXPECT_EQ(std::stoull(kw.at("$BEGINDATA").get<std::string>()), text_last + 1);
    }
}

// ---- files ------------------------------------------------------------------------

TEST(ExportFcs, ChannelCountsGiveFiveToFourteenParametersWithTheRecordsValues) {
    TempDir dir;
    // Written out by hand instead of taken from createAttributesList, so that the names and their
    // order are themselves under test. The index is the channel count.
    const std::vector<std::vector<std::string>> extra{
        {},
        {"fl1_ERF_scaled", "fl1_size", "fl1_sn"},
        {"fl1_ERF_scaled", "fl1_size", "fl1_sn", "fl2_ERF_scaled", "fl2_size", "fl2_sn"},
        {"fl1_ERF_scaled", "fl1_size", "fl1_sn", "fl2_ERF_scaled", "fl2_size", "fl2_sn",
         "fl3_ERF_scaled", "fl3_size", "fl3_sn"},
    };
    for (int channels = 0; channels <= 3; ++channels) {
        SCOPED_TRACE(channels);
        DataPtr r = record(dir.path(), channels, six_events());
        std::vector<std::string> names{"pk_width", "pk_size", "pk_arbdia", "pk_sn",
                                       "pk_diameter_scaled"};
        names.insert(names.end(), extra[channels].begin(), extra[channels].end());
        const fs::path out = dir.path() / ("c" + std::to_string(channels) + ".fcs");
        // Has to exist before the export, because the range lines checked below are printed during
        // it.
        console::Capture console;
        const auto res = fcs::exportFCS(out.string(), *r);
        ASSERT_TRUE(res.ok()) << res.message;
        EXPECT_TRUE(console.contains("AA: pk_width range set to 23.1"));  // 21.0 x 1.1
        json read;
        ASSERT_TRUE(passes_strict_fcs_reader(out, &read));
        EXPECT_EQ(read.at("events"), 4);
        expect_file_matches_record(read, *r, names);
        expect_data_right_after_text(out);
        const json kw = keywords_of(read);
        EXPECT_EQ(kw.at("$DATE"), "05-JAN-2024");
        EXPECT_EQ(kw.at("$BTIM"), "14:03:27");
        EXPECT_EQ(kw.at("$CELLS"), "beads 100 nm");
        EXPECT_EQ(kw.at("$CYT"), "Vantorel VT-200");
        EXPECT_EQ(kw.at("$CYTSN"), "17");
        EXPECT_EQ(kw.at("$VOL"), pyformat::repr(r->real(keys::measured_volume) * 1e6));
        // The temporary name is the target plus ".tmp"; after a successful rename nothing may
        // remain under it.
        EXPECT_FALSE(fs::exists(out.string() + ".tmp"));
        // fl2_sn is the eleventh parameter (five electrical, three for FL1, third of FL2), so it
        // exists from two channels on.
        if (channels >= 2) {
            EXPECT_EQ(kw.at("$P11N"), "fl2_sn");
            EXPECT_EQ(kw.at("$P11R"), "1.0");  // no finite value
        }
    }
}

TEST(ExportFcs, CombinedRecordGivesItsComponentsEventsInOrder) {
    TempDir dir;
    console::Capture quiet;
    DataPtr a = record(dir.path(), 2, six_events());
    DataPtr b = record(dir.path(), 2, {{5.0, 6.0, 90.0, {0.7, 0.8, 0.9}, 10}});
    a->set(keys::dsRefine, 1.25);
    // The filters are run again because dsRefine was changed after they were first applied. The
    // expected event count below is read from the filtered lists for the same reason, and not
    // fixed at a number.
    a->apply_peak_filters();
    DataPtr c = testing::make_comb_record("20240105_cc00.h5", {a, b});
    c->absPath = (dir.path() / "20240105_cc00.h5").string();
    // Set on the combined record itself, since the channel count is read from the record being
    // exported: two true entries give the eleven names compared at the end.
    c->set(keys::fluor_config, BoolArray{true, true, false});
    c->set(keys::apd_gains, RealArray{40.0, 55.5, 70.0});
    c->set(keys::excite_wavelength, 488.0);
    c->set(keys::calculated_delivered_power, 20.0);
    const auto written = fcs::export_fcs_beside_record(*c);
    ASSERT_TRUE(written.result.ok()) << written.result.message;
    EXPECT_EQ(written.short_name, "20240105_cc00.fcs");
    json read;
    ASSERT_TRUE(passes_strict_fcs_reader(written.full_path, &read));
    EXPECT_EQ(read.at("events").get<std::size_t>(),
              a->peaks(keys::filteredPeaks)->size() + b->peaks(keys::filteredPeaks)->size());
    expect_file_matches_record(read, *c, fcs::createAttributesList(2));
}

TEST(ExportFcs, TextValuesNeverBreakTheText) {
    TempDir dir;
    console::Capture quiet;
    // Non-ASCII text and slashes: lengths count bytes and no value holds "/".
    DataPtr slashed = record(dir.path(), 1, six_events());
    // µ, β and ä take two bytes each in UTF-8 and the dash three, nine bytes for four characters.
    // A TEXT length counted in characters would be five short and would place DATA five bytes too
    // early.
    slashed->set(keys::sampleDescription, std::string("Exosomen µ/β – Probe 3/4 (ä)"));
    slashed->set(keys::instrument_name, std::string("VT/200"));
    // A string here, while record() stores an integer: the exporter has to accept both kinds, and
    // the slash rule applies to the string.
    slashed->set(keys::instrument_number, std::string("SN/0042"));
    const fs::path a = dir.path() / "slashed.fcs";
    ASSERT_TRUE(fcs::exportFCS(a.string(), *slashed).ok());
    json read;
    ASSERT_TRUE(passes_strict_fcs_reader(a, &read));
    EXPECT_EQ(keywords_of(read).at("$CELLS"), "Exosomen µ_β – Probe 3_4 (ä)");
    EXPECT_EQ(keywords_of(read).at("$CYT"), "Vantorel VT_200");
    EXPECT_EQ(keywords_of(read).at("$CYTSN"), "SN_0042");
    expect_data_right_after_text(a);

    // Empty values are left out: description, time stamp, date, maker and
    // model; gains of 0 give no $PnG and no brightness calibration.
    DataPtr bare = record(dir.path(), 1, six_events());
    bare->set(keys::sampleDescription, std::string(""));
    // A key that is present but holds no value, unlike the erased keys below; both must lead to
    // the keyword being left out.
    bare->set(keys::timestamp_raw, std::monostate{});
    bare->erase(keys::date);
    // $CYT joins maker and model. With a blank maker and no model the joined text has nothing but
    // blanks, which must count as empty.
    bare->set(keys::instrument_manufacturer, std::string(" "));
    bare->erase(keys::instrument_name);
    bare->erase(keys::instrument_number);
    bare->set(keys::apd_gains, RealArray{0.0, 0.0, 0.0});
    const fs::path b = dir.path() / "bare.fcs";
    ASSERT_TRUE(fcs::exportFCS(b.string(), *bare).ok());
    ASSERT_TRUE(passes_strict_fcs_reader(b, &read, false));
    const json kw = keywords_of(read);
    // $P7 is fl1_size: five electrical parameters, then fl1_ERF_scaled as the sixth.
    for (const char* k : {"$CELLS", "$BTIM", "$DATE", "$CYT", "$P7G", "$P7CALIBRATION"})
        EXPECT_FALSE(kw.contains(k)) << k;
    // Unlike the keywords above, $CYTSN stays in the TEXT without a serial number and then reads
    // "0".
    EXPECT_EQ(kw.at("$CYTSN"), "0");
    // The logarithmic display depends on the range and not on the gain, so it survives gains of 0.
    // The first 14 characters are compared, leaving the range-dependent end open.
    EXPECT_EQ(kw.at("$P7D").get<std::string>().substr(0, 14), "Logarithmic,4,");
}

TEST(ExportFcs, NoEventsGiveAValidFileWithoutData) {
    TempDir dir;
    console::Capture quiet;
    DataPtr r = record(dir.path(), 3, six_events());
    // The widths of six_events() reach 55 at most, so no event passes this second filter. The
    // ASSERT below confirms that before the export is judged.
    r->add_peak_filter(testing::linear_filter("none", "pk_width", 1000.0, 2000.0));
    ASSERT_TRUE(r->peaks(keys::filteredPeaks)->empty());
    const fs::path out = dir.path() / "empty.fcs";
    ASSERT_TRUE(fcs::exportFCS(out.string(), *r).ok());
    json read;
    ASSERT_TRUE(passes_strict_fcs_reader(out, &read));
    const json kw = keywords_of(read);
    EXPECT_EQ(kw.at("$TOT"), "0");
    EXPECT_EQ(kw.at("$PAR"), "14");
    EXPECT_EQ(kw.at("$BEGINDATA"), "0");
    EXPECT_EQ(kw.at("$ENDDATA"), "0");
    // No events means no finite value in any of the 14 columns, and each range falls back to 1.0.
    for (int p = 1; p <= 14; ++p)
        EXPECT_EQ(kw.at("$P" + std::to_string(p) + "R"), "1.0");
    const std::string bytes = testing::read_text_file(out);
    // Characters 26 to 41 are the two DATA fields, eight wide each and right-aligned.
    EXPECT_EQ(bytes.substr(26, 16), "       0       0");
    // The last TEXT offset counts from 0, so adding 1 gives the file size when the file ends with
    // the TEXT.
    EXPECT_EQ(std::stoull(bytes.substr(18, 8)) + 1, bytes.size());
}

TEST(ExportFcs, BesideTheRecordFirstThePlainNameThenNumberedOnes) {
    TempDir dir;
    console::Capture quiet;
    DataPtr r = record(dir.path(), 1, six_events());
    // The order matters: the first file must exist before the second call picks its name,
    // otherwise both would be called the same and exportFCS would replace the first.
    const auto first = fcs::export_fcs_beside_record(*r);
    const auto second = fcs::export_fcs_beside_record(*r);
    ASSERT_TRUE(first.result.ok() && second.result.ok());
    EXPECT_EQ(first.short_name, "20240105_003_ss00.fcs");
    EXPECT_EQ(second.short_name, "20240105_003_ss00_01.fcs");
    EXPECT_EQ(fs::path(second.full_path).parent_path(), dir.path());
    EXPECT_TRUE(passes_strict_fcs_reader(first.full_path));
    EXPECT_TRUE(passes_strict_fcs_reader(second.full_path));

    DataPtr pathless = record(dir.path(), 1, six_events());
    // Without a path there is no folder to write beside; that has to come back as a failed result
    // and not as an exception.
    pathless->absPath.clear();
    EXPECT_EQ(fcs::export_fcs_beside_record(*pathless).result.status, fcs::FcsStatus::failed);
}

TEST(ExportFcs, FailuresLeaveNoFileAndSayWhy) {
    TempDir dir;
    console::Capture quiet;
    DataPtr r = record(dir.path(), 1, six_events());
    struct Case {
        const char* what;
        fs::path target;
        const char* cause;
    };
    // A folder under the target's name lets the temporary file be written beside it but cannot be
    // replaced by renaming a file onto it. The other case has no folder to hold even the temporary
    // file.
    fs::create_directory(dir.path() / "taken.fcs");
    const std::vector<Case> cases{
        {"missing folder", dir.path() / "no_such" / "x.fcs", "No such file or directory"},
        {"a folder of that name", dir.path() / "taken.fcs", "directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto res = fcs::exportFCS(c.target.string(), *r);
        EXPECT_EQ(res.status, fcs::FcsStatus::failed);
        EXPECT_NE(res.message.find(c.target.string()), std::string::npos) << res.message;
        EXPECT_NE(res.message.find(c.cause), std::string::npos) << res.message;
        EXPECT_FALSE(fs::exists(c.target.string() + ".tmp"));
    }
    EXPECT_TRUE(fs::is_directory(dir.path() / "taken.fcs"));

    // Fails earlier than the cases above: a raw record cannot give the parameter values, and
    // exportFCS must turn that exception into a result.
    VantorelData raw;
    raw.set(keys::datatype, std::string("raw"));
    const auto res = fcs::exportFCS((dir.path() / "raw.fcs").string(), raw);
    EXPECT_EQ(res.status, fcs::FcsStatus::failed);
    EXPECT_FALSE(fs::exists(dir.path() / "raw.fcs"));
}

// ---- builder ----------------------------------------------------------------------

TEST(FcsBuilder, ParameterListsAndChannelCounts) {
    EXPECT_EQ(fcs::createAttributesList(0).size(), 5u);
    EXPECT_EQ(fcs::createAttributesList(3).size(), 14u);
    EXPECT_EQ(fcs::createAttributesList(1).back(), "fl1_sn");
    // Index 8 is the ninth name, the first after five electrical and three FL1 names. The call
    // without an argument also covers the default of three channels.
    EXPECT_EQ(fcs::createAttributesList().at(8), "fl2_ERF_scaled");
    struct Case {
        DataValue config;
        int channels;
    };
    // The number of true entries counts, not their position: false, true, true gives 2 just as
    // true, true, false does.
    const std::vector<Case> cases{{BoolArray{true, true, false}, 2},
                                  {BoolArray{false, true, true}, 2},
                                  {BoolArray{false, false, false}, 0},
                                  {std::monostate{}, 0}};
    for (const auto& c : cases) {
        VantorelData r;
        r.set(keys::fluor_config, c.config);
        EXPECT_EQ(fcs::checkDataForFluorescence(r), c.channels);
    }
    EXPECT_EQ(fcs::checkDataForFluorescence(VantorelData{}), 0);
}

TEST(FcsBuilder, RangesArePositiveAndRoundedAsTheTableSays) {
    // 2.0004 is above 1, so it is rounded to 2.0 and gives 2.2, while 1234.5678 becomes 1234.568
    // and gives 1358.0248. 4e-07 rounds to 0 at six decimals and so falls back to 1.0, as 0 and -2
    // do. The final rounding matters for 100.0, because 100 x 1.1 in doubles is slightly more than
    // 110 and would be written with a long tail.
    const std::vector<std::pair<std::optional<double>, std::string>> table{
        {100.0, "110.0"},
        {1.0, "1.0"},
        {0.5, "0.55"},
        {2.0004, "2.2"},
        {0.0, "1.0"},
        {-2.0, "1.0"},
        {4e-07, "1.0"},
        {std::nullopt, "1.0"},
        {55.0, "60.5"},
        {0.0123, "0.01353"},
        {1234.5678, "1358.0248"},
    };
    for (const auto& [m, text] : table)
        EXPECT_EQ(fcs::fcs_range(m), text) << (m ? pyformat::repr(*m) : "none");

    console::Capture console;
    const auto ranges = fcs::get_ranges_for_FCS_parameters({"pk_width", "fl1_sn"}, {100.0, {}});
    EXPECT_EQ(ranges, (std::vector<std::string>{"110.0", "1.0"}));
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"AA: pk_width range set to 110.0",
                                                         "AA: fl1_sn range set to 1.0"}));

    // The largest value is taken over finite values only.
    DataPtr r = testing::make_stats_record(kStatsName, {{10.0}, {20.0}, {30.0}});
    auto& pks = *r->peaks(keys::pks);
    // Widths 20 and 30 become infinity and NaN, which leaves 10. Infinity would otherwise win, and
    // since comparisons with NaN are false, the outcome would depend on where the NaN stands.
    pks[1].ch[0].width = std::numeric_limits<double>::infinity();
    pks[2].ch[0].width = std::numeric_limits<double>::quiet_NaN();
    const auto d = fcs::createFCSData(*r, {"pk_width"});
    EXPECT_EQ(d.largest.at(0), 10.0);
}

TEST(FcsBuilder, DateAndTimeForms) {
    // Eight digits are not enough: 20240230 names no real day and comes back unchanged, as do the
    // dashed form and the seven-digit one.
    const std::vector<std::pair<std::string, std::string>> dates{
        {"20240305", "05-MAR-2024"}, {"20241231", "31-DEC-2024"}, {"2024-03-05", "2024-03-05"},
        {"20240230", "20240230"},    {"2024031", "2024031"},      {"", ""},
    };
    for (const auto& [in, out] : dates)
        EXPECT_EQ(fcs::reformat_date(in), out) << in;
    // The whole stamp has to parse before its time is used. One digit of fraction is enough, no
    // fraction is not, and 30 February spoils a stamp whose time is fine.
    const std::vector<std::pair<std::string, std::string>> times{
        {"2024-01-05T14:03:27.512000", "14:03:27"},
        {"2024-01-05T04:03:07.5", "04:03:07"},
        {"2024-01-05T14:03:27", "2024-01-05T14:03:27"},
        {"2024-01-05 14:03:27.512000", "2024-01-05 14:03:27.512000"},
        {"2024-02-30T14:03:27.512000", "2024-02-30T14:03:27.512000"},
        {"yesterday", "yesterday"},
    };
    for (const auto& [in, out] : times)
        EXPECT_EQ(fcs::reformat_time(in), out) << in;
}

// A TEXT of the given padding whose DATA offsets are resolved for `d` bytes.
fcs::KeywordList padded_keywords(std::size_t pad) {
    // The tests read begin and end as the first and second entry, so this order must stay. One
    // character more than `pad` keeps the last value from being empty when `pad` is 0.
    return {{"$BEGINDATA", "0"}, {"$ENDDATA", "0"}, {"$CELLS", std::string(pad + 1, 'x')}};
}

TEST(FcsBuilder, DataOffsetsSettleWhenTheirDigitsCrossAPowerOfTen) {
    // The offsets depend on the TEXT's length, which includes their own digits. With 9000 bytes of
    // DATA and a pad of 902, begin is 999 and end 9998; a pad of 903 pushes both over a power of
    // ten at once, giving 1002 and 10001.
    for (std::uint64_t d : {std::uint64_t{4}, std::uint64_t{56}, std::uint64_t{9000}}) {
        for (std::size_t boundary : {100u, 1000u, 10000u}) {
            SCOPED_TRACE(fmt::format("d={} around {}", d, boundary));
            int below = 0, above = 0;
            // Begin is 90 + pad + the digits of both offsets, 58 of the 90 being the HEADER. For 4
            // bytes of DATA, pad 4 gives 99 and pad 5 gives 101, so 100 itself is skipped. At
            // 10000 just the first pad of the window stays below, so starting it later would leave
            // that side untested.
            for (std::size_t pad = boundary - 100; pad < boundary - 80; ++pad) {
                auto kw = padded_keywords(pad);
                const std::string text = fcs::resolve_data_offsets(kw, d);
                const std::uint64_t begin = std::stoull(kw[0].second);
                const std::uint64_t end = std::stoull(kw[1].second);
                ASSERT_EQ(text, fcs::encode_text(kw));
                ASSERT_EQ(begin, fcs::kHeaderLength + text.size()) << pad;
                ASSERT_EQ(end, begin + d - 1);
                const std::string header = fcs::createFCSHeader(text.size(), d);
                // HEADER and TEXT state the same offsets separately, one from lengths and one from
                // the settled digits; they must agree.
                ASSERT_EQ(std::stoull(header.substr(26, 8)), begin);
                ASSERT_EQ(std::stoull(header.substr(34, 8)), end);
                ++(begin < boundary ? below : above);
            }
            // The window holds TEXTs on both sides of the extra digit.
            EXPECT_GT(below, 0);
            EXPECT_GT(above, 0);
        }
    }
}

TEST(FcsBuilder, HeaderFieldsAndTheByteLimit) {
    {
        console::Capture console;
        EXPECT_EQ(fcs::createFCSHeader(1000, 4000),
                  "FCS3.1          58    1057    1058    5057       0       0");
        EXPECT_EQ(fcs::createFCSHeader(1000, 0),
                  "FCS3.1          58    1057       0       0       0       0");
        // DATA ending on the last byte the HEADER can hold.
        const std::string h = fcs::createFCSHeader(1000, 99'999'999 - 1058 + 1);
        // An eight-digit end fills its field, so no blank separates it from the begin field before
        // it.
        EXPECT_EQ(h.substr(26, 16), "    105899999999");
        EXPECT_TRUE(console.lines().empty());
    }
    {
        console::Capture console;
        const std::string h = fcs::createFCSHeader(1000, 99'999'999 - 1058 + 2);
        EXPECT_EQ(h.size(), fcs::kHeaderLength);
        // One byte more puts the end at 100,000,000, which needs nine digits. The begin, 1058,
        // would still fit, but both fields become 0 together. The HEADER keeps its 58 characters:
        // ten, then six fields of eight.
        EXPECT_EQ(h.substr(10, 48), "      58    1057       0       0       0       0");
        EXPECT_EQ(console.lines(),
                  (std::vector<std::string>{"AA First byte of DATA segment is outside of byte "
                                            "limit, offsets will be located in TEXT segment",
                                            "AA Last byte of DATA segment is outside of byte "
                                            "limit, offsets will be located in TEXT segment"}));
        // The TEXT keeps both offsets.
        auto kw = padded_keywords(10);
        // The TEXT has no eight-digit limit, so it still carries the true offsets where the HEADER
        // cannot.
        fcs::resolve_data_offsets(kw, 200'000'000);
        EXPECT_EQ(kw[1].second, std::to_string(std::stoull(kw[0].second) + 200'000'000 - 1));
    }
    // Such a TEXT would end at 58 + 99,999,999 - 1 = 100,000,056, beyond the limit.
    EXPECT_THROW(fcs::createFCSHeader(99'999'999, 10), std::length_error);
}

// ---- the strict reader ------------------------------------------------------------

// A small valid file assembled from its parts (1 channel, 3 events, DATA of
// zeros), with hooks that spoil one item at a time.
struct Spoil {
    const char* what;
    // Runs before the offsets are resolved, so they still fit the changed TEXT and the keyword is
    // the one thing wrong.
    std::function<void(fcs::KeywordList&)> keywords;
    // Runs on the encoded TEXT after its offsets are settled but before the HEADER is built from
    // its length.
    std::function<void(std::string&)> text;
    // Runs on the finished bytes, for faults in the HEADER or at the end of the file.
    std::function<void(std::string&)> file;
    // Part of the message the reader must print for this fault.
    const char* finding;
};

// Replaces the value in place, keeping the keyword order, or appends a keyword that is not there.
// Names are compared exactly, including case.
void set_keyword(fcs::KeywordList& kw, const std::string& k, const std::string& v) {
    for (auto& [key, value] : kw)
        if (key == k) {
            value = v;
            return;
        }
    kw.emplace_back(k, v);
}

void erase_keyword(fcs::KeywordList& kw, const std::string& k) {
    std::erase_if(kw, [&](const fcs::Keyword& e) { return e.first == k; });
}

// A null `spoil` gives the good file; an empty hook is skipped.
std::string assemble(const VantorelData& r, const Spoil* spoil) {
    const auto names = fcs::createAttributesList(1);
    console::Capture quiet;
    const auto data = fcs::createFCSData(r, names);
    auto kw = fcs::fcs_keywords(names, data.events,
                                fcs::get_ranges_for_FCS_parameters(names, data.largest), r);
    if (spoil && spoil->keywords) spoil->keywords(kw);
    const std::uint64_t d = data.data_length();
    std::string text = fcs::resolve_data_offsets(kw, d);
    if (spoil && spoil->text) spoil->text(text);
    std::string file = fcs::createFCSHeader(text.size(), d) + text + std::string(d, '\0');
    if (spoil && spoil->file) spoil->file(file);
    return file;
}

// Fields count from 0: 2 is the DATA begin at character 26, 3 the DATA end at 34. `v` may have at
// most eight digits, since a longer number would lengthen the HEADER and shift everything after
// it.
void set_field(std::string& file, int field, std::uint64_t v) {
    file.replace(10 + 8 * field, 8, fmt::format("{:>8}", v));
}

TEST(FcsStrictReader, RejectsEveryFaultItChecks) {
    TempDir dir;
    DataPtr r = record(dir.path(), 1, six_events());
    // Drops the event of 64 nm from the four that record() keeps, leaving 80, 120.5 and 310. The
    // spoiled $TOT of 4 below relies on this count of three.
    r->add_peak_filter(testing::linear_filter("three", "pk_arbdia", 70.0, 1000.0));
    ASSERT_EQ(r->peaks(keys::filteredPeaks)->size(), 3u);
    const fs::path good = dir.path() / "good.fcs";
    // The unspoiled file has to pass first, otherwise a rejection below could come from something
    // other than the spoiled item.
    testing::write_text_file(good, assemble(*r, nullptr));
    ASSERT_TRUE(passes_strict_fcs_reader(good));

    using KW = fcs::KeywordList;
    auto kw = [](std::function<void(KW&)> f) { return f; };
    // $P3 is pk_arbdia and $P7 fl1_size, the two parameters here that carry a calibration. A value
    // of "a/b" splits into two tokens and makes their number odd, and "$cells" beside "$CELLS"
    // shows that the reader ignores case in names.
    const std::vector<Spoil> spoils{
        {"version", {}, {}, [](std::string& f) { f.replace(0, 6, "FCS3.0"); }, "version"},
        {"blanks", {}, {}, [](std::string& f) { f[7] = '0'; }, "four blanks"},
        {"left-aligned",
         {},
         {},
         [](std::string& f) { f.replace(10, 8, "58      "); },
         "right-aligned"},
        {"not UTF-8", kw([](KW& k) { set_keyword(k, "$CELLS", "\xff\xfe"); }), {}, {}, "UTF-8"},
        {"no final delimiter", {}, [](std::string& t) { t.pop_back(); }, {}, "end with"},
        {"empty value", kw([](KW& k) { set_keyword(k, "$CELLS", ""); }), {}, {}, "empty value"},
        {"stray delimiter",
         kw([](KW& k) { set_keyword(k, "$CELLS", "a/b"); }),
         {},
         {},
         "odd token count"},
        {"duplicate",
         kw([](KW& k) { k.emplace_back("$cells", "again"); }),
         {},
         {},
         "duplicate keyword"},
        {"required",
         kw([](KW& k) { erase_keyword(k, "$MODE"); }),
         {},
         {},
         "missing required keyword $MODE"},
        {"parameter", kw([](KW& k) { erase_keyword(k, "$P2R"); }), {}, {}, "missing $P2R"},
        {"integer",
         kw([](KW& k) { set_keyword(k, "$NEXTDATA", "0.0"); }),
         {},
         {},
         "$NEXTDATA '0.0' is not a plain integer"},
        {"byte order",
         kw([](KW& k) { set_keyword(k, "$BYTEORD", "4,3,2,1"); }),
         {},
         {},
         "$BYTEORD"},
        {"data type", kw([](KW& k) { set_keyword(k, "$DATATYPE", "I"); }), {}, {}, "$DATATYPE"},
        {"mode", kw([](KW& k) { set_keyword(k, "$MODE", "C"); }), {}, {}, "$MODE 'C'"},
        {"bits", kw([](KW& k) { set_keyword(k, "$P1B", "16"); }), {}, {}, "$P1B"},
        {"amplification", kw([](KW& k) { set_keyword(k, "$P1E", "0"); }), {}, {}, "$P1E"},
        {"range 0", kw([](KW& k) { set_keyword(k, "$P1R", "0.0"); }), {}, {}, "$P1R"},
        {"range < 0", kw([](KW& k) { set_keyword(k, "$P2R", "-2.2"); }), {}, {}, "$P2R"},
        {"bare Linear", kw([](KW& k) { set_keyword(k, "$P1D", "Linear"); }), {}, {}, "$P1D"},
        {"log from 0",
         kw([](KW& k) { set_keyword(k, "$P7D", "Logarithmic,4,0"); }),
         {},
         {},
         "$P7D"},
        {"calibration",
         kw([](KW& k) { set_keyword(k, "$P3CALIBRATION", "nm"); }),
         {},
         {},
         "$P3CALIBRATION"},
        {"calibration 0",
         kw([](KW& k) { set_keyword(k, "$P7CALIBRATION", "0,ERF"); }),
         {},
         {},
         "$P7CALIBRATION"},
        {"gain 0", kw([](KW& k) { set_keyword(k, "$P7G", "0"); }), {}, {}, "$P7G"},
        {"header differs",
         {},
         {},
         [](std::string& f) { set_field(f, 2, std::stoull(f.substr(26, 8)) + 4); },
         "differ from the TEXT"},
        {"header 0 within the limit",
         {},
         {},
         [](std::string& f) {
             // Two zeros are the right entry for DATA beyond the limit, but this file is tiny, so
             // the reader must not accept them.
             set_field(f, 2, 0);
             set_field(f, 3, 0);
         },
         "differ from the TEXT"},
        {"trailing bytes", {}, {}, [](std::string& f) { f += "0000"; }, "file's last byte"},
        {"event count",
         kw([](KW& k) { set_keyword(k, "$TOT", "4"); }),
         {},
         {},
         "differs from the DATA size"},
    };
    for (const auto& s : spoils) {
        SCOPED_TRACE(s.what);
        const fs::path p = dir.path() / "spoiled.fcs";
        testing::write_text_file(p, assemble(*r, &s));
        const auto read = testing::read_fcs_strictly(p);
        // The status alone would also be 1 for an unrelated fault; searching for the finding ties
        // the rejection to the spoiled item.
        EXPECT_EQ(read.status, 1) << read.output;
        EXPECT_NE(read.output.find(s.finding), std::string::npos) << read.output;
    }
}

TEST(FcsStrictReader, DataBeyondTheByteLimitIsLocatedByTheTextAlone) {
    TempDir dir;
    DataPtr r = record(dir.path(), 1, six_events());
    const auto names = fcs::createAttributesList(1);
    console::Capture quiet;
    const auto data = fcs::createFCSData(*r, names);
    const std::size_t events = 3'200'000;  // 8 x 4 bytes each: 102,400,000 bytes
    const std::uint64_t d = std::uint64_t{events} * names.size() * 4;
    // The event count is passed in separately, so the TEXT can describe 3.2 million events while
    // the ranges come from the four the record really has.
    auto kw = fcs::fcs_keywords(names, events,
                                fcs::get_ranges_for_FCS_parameters(names, data.largest), *r);
    const std::string text = fcs::resolve_data_offsets(kw, d);
    const std::string header = fcs::createFCSHeader(text.size(), d);
    // Sparse files: the DATA is never read.
    auto write = [&](const fs::path& p, const std::string& head) {
        testing::write_text_file(p, head + text);
        // The size has to match exactly, because the reader compares the end of DATA with the
        // file's last byte.
        fs::resize_file(p, head.size() + text.size() + d);
    };
    write(dir.path() / "big.fcs", header);
    EXPECT_TRUE(passes_strict_fcs_reader(dir.path() / "big.fcs", nullptr, false));
    std::string half = header;
    // The begin written here is correct and fits its field, yet the end stays 0. The reader has to
    // insist that both are 0 once DATA passes the limit.
    set_field(half, 2, fcs::kHeaderLength + text.size());
    write(dir.path() / "half.fcs", half);
    const auto read = testing::read_fcs_strictly(dir.path() / "half.fcs", false);
    EXPECT_EQ(read.status, 1);
    EXPECT_NE(read.output.find("not both 0"), std::string::npos) << read.output;
}

}  // namespace
}  // namespace vantorel
