/*
 * Exercises the record type VantorelData, its insertion-ordered key map, and the lists of records
 * and file names built on it. Raw records are filled with defaults by format_raw_datad. Stats and
 * comb records come from fixture helpers or from VantorelData::create, which takes its input from
 * an existing record or loads by file type. A comb record derives its values from its component
 * stats records, so the fixture tests change components first and then build or shrink the comb
 * record. Console messages count as part of the behaviour and are compared through a Capture that
 * must exist before the call that prints.
 */
#include "vantorel/data.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>

#include "tests/support/data_fixtures.h"
#include "vantorel/util/console.h"

namespace vantorel {
namespace {

using testing::make_comb_record;
using testing::make_stats_record;
using testing::PeakSpec;

// Holds the keys that the raw tests start from, with only the hardware version left open, so a
// test can remove or add one key and know that this alone caused the change.
std::shared_ptr<VantorelData> raw_record(std::int64_t hw) {
    auto r = std::make_shared<VantorelData>();
    r->set(keys::datatype, std::string("raw"));
    r->set(keys::filename, std::string("20240105_003.h5"));
    r->set(keys::date, std::string("20240105"));
    // Sample count and rate are both integers, and 3 / 2 is chosen so that integer division would
    // give 1 instead of the expected 1.5 for acqtime.
    r->set(keys::n_samp, std::int64_t{3});
    r->set(keys::samprate, std::int64_t{2});
    r->set(keys::cartridgeLotID, std::string("M100"));
    r->set(keys::hardware_version, hw);
    return r;
}

TEST(VantorelData, MapKeepsInsertionOrderAndDistinctNumberTypes) {
    VantorelData d;
    d.set("b", std::int64_t{1});
    d.set("a", 1.0);
    d.set("c", std::string("x"));
    d.set("b", std::int64_t{2});  // keeps its place
    // Erasing also gives up the key's position. Setting "a" again therefore appends it after "c",
    // whereas the second set of "b" changed only the value, which leads to the order b, c, a.
    ASSERT_TRUE(d.erase("a"));
    d.set("a", true);
    std::vector<std::string> order;
    for (const auto& [k, v] : d)
        order.push_back(k);
    EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_TRUE(std::holds_alternative<std::int64_t>(d.at("b")));
    EXPECT_EQ(d.integer("b"), 2);
    // Asking for the wrong type raises the same error as asking for an absent key, so a caller
    // catching MissingKeyError can't tell the two apart.
    EXPECT_THROW(d.text("b"), MissingKeyError);
    EXPECT_THROW(d.at("zzz"), MissingKeyError);
    EXPECT_FALSE(d.erase("zzz"));
}

TEST(VantorelData, RawDefaults) {
    struct Case {
        std::int64_t hw;
        bool fluor;
    };
    // Versions 3 and 4 sit on both sides of the point where fluorescence is switched on, and 0
    // checks that a zero version counts as a record without it.
    for (const Case c : {Case{3, false}, Case{4, true}, Case{0, false}}) {
        auto r = raw_record(c.hw);
        r->format_raw_datad(nullptr);
        EXPECT_EQ(std::get<BoolArray>(r->at(keys::fluor_config)), BoolArray(3, c.fluor)) << c.hw;
        // Without fluorescence the channel keys are absent altogether, not present with empty
        // values.
        EXPECT_EQ(r->contains(keys::fl2_name), c.fluor);
        if (c.fluor) {
            EXPECT_EQ(r->text(keys::fl2_name), "FL2");
            // at() throws on an absent key, so this also proves that fl3_center is stored, as a
            // key that holds no value.
            EXPECT_TRUE(is_none(r->at(keys::fl3_center)));
        }
        // No moldID was set, so the cartridge lot ID "M100" is expected in its place.
        EXPECT_EQ(r->text(keys::moldID), "M100");
        EXPECT_EQ(r->integer(keys::cartridge_box_date), 0);
        // The record's date 20240105 without its first two digits.
        EXPECT_EQ(r->text(keys::cartridge_box_date_alternate), "240105");
        EXPECT_DOUBLE_EQ(r->real(keys::acqtime), 1.5);  // fractional division
        EXPECT_TRUE(std::holds_alternative<double>(r->at(keys::acqtime)));
        EXPECT_EQ(std::get<OptRealArray>(r->at(keys::cartridge_size_range)),
                  (OptRealArray{std::nullopt, std::nullopt}));
        // Parentheses matter here: IntArray(7, 0) is seven zeros, while braces would make a list
        // of the two numbers 7 and 0.
        EXPECT_EQ(std::get<IntArray>(r->at(keys::measuredPs)), IntArray(7, 0));
        EXPECT_FALSE(r->flag(keys::user_marked_good_data));
        EXPECT_EQ(r->integer(keys::fft_noise_measure_span), 990);
        EXPECT_DOUBLE_EQ(r->real(keys::calculated_delivered_power), 0.0);
    }
    // Laser power from the older key; stored values are never overwritten.
    auto r = raw_record(4);
    r->set(keys::excite_power, 12.5);
    // Differs from the lot ID "M100", so a default written over a stored value would show up in
    // the check below.
    r->set(keys::moldID, std::string("M7"));
    r->format_raw_datad(nullptr);
    EXPECT_DOUBLE_EQ(r->real(keys::measured_laser_power), 12.5);
    EXPECT_EQ(r->text(keys::moldID), "M7");
}

// These two keys have no default to fall back on. Each case starts from a new record, so exactly
// one key is missing and the first removal can't hide the second.
TEST(VantorelData, MissingRequiredKeysFail) {
    auto no_lot = raw_record(4);
    no_lot->erase(keys::cartridgeLotID);
    EXPECT_THROW(no_lot->format_raw_datad(nullptr), MissingKeyError);
    auto no_rate = raw_record(4);
    no_rate->erase(keys::samprate);
    EXPECT_THROW(no_rate->format_raw_datad(nullptr), MissingKeyError);
}

TEST(VantorelData, StatsDefaultsAndSelectMode) {
    // The event lists and the filter list are removed from the source, to see which of them a
    // select-mode record goes without and which it fills in.
    auto source = make_stats_record("20240105_003_ss00.h5", {{}});
    source->erase(keys::pks);
    source->erase(keys::negpks);
    source->erase(keys::baseline_peaks);
    source->erase(keys::filteredPeaks);
    source->erase(keys::filteredNegPeaks);
    source->erase(keys::peak_filters);

    VantorelData::Args args;
    args.fname = source->absPath;
    args.ftype = "stats";
    // dd is a bare pointer that owns nothing, so source has to stay alive while create reads from
    // it.
    args.dd = source.get();
    args.mode = LoadMode::select;
    auto sel = VantorelData::create(args);
    EXPECT_EQ(sel->absPath, source->absPath);
    for (auto k : {keys::pks, keys::negpks, keys::baseline_peaks, keys::filteredPeaks,
                   keys::filteredNegPeaks})
        EXPECT_FALSE(sel->contains(k)) << k;
    // Unlike the event lists, the erased filter list comes back as an empty one, so code that asks
    // for the filters of such a record gets a list and not null.
    ASSERT_NE(sel->filters(), nullptr);
    EXPECT_TRUE(sel->filters()->empty());
    EXPECT_EQ(sel->text(keys::instrument_manufacturer), "Vantorel");
    EXPECT_EQ(sel->text(keys::software_version_stats), "NA");
    EXPECT_EQ(std::get<RealArray>(sel->at(keys::mesf_scaling_factors)),
              (RealArray{70.66, 3.29, 1.0}));
    EXPECT_TRUE(sel->matrix(keys::fl_c_matrix)->isIdentity());
    // The automatic thresholds without baseline: size minimum and defaults in V.
    EXPECT_EQ(std::get<RealArray>(sel->at(keys::user_thresholds_v)),
              (RealArray{40.0, 0.1, 0.1, 0.1}));
    // Both have the same absPath, yet they are unequal: comparison goes by the record object and
    // not by its file.
    EXPECT_FALSE(*sel == *source);
}

TEST(VantorelData, ReWrappedRecordSharesEventsAndHasItsOwnIdentity) {
    auto a = make_stats_record("20240105_003_ss00.h5", {{}, {}});
    VantorelData::Args args;
    args.fname = a->absPath;
    args.ftype = "stats";
    args.dd = a.get();
    args.mode = LoadMode::select;
    auto b = VantorelData::create(args);
    EXPECT_EQ(a->peaks(keys::pks), b->peaks(keys::pks));  // shared, not copied
    // With no filter set, both keys refer to the very same list object, so nothing is copied until
    // a filter separates them.
    EXPECT_EQ(a->peaks(keys::pks), a->peaks(keys::filteredPeaks));

    // The same record stands in the list twice, with one of equal path in between, so that lookup
    // by path and lookup by identity give different answers.
    VantorelDataList list{a, b, a};
    // A search by path would stop at a and return 0.
    EXPECT_EQ(list.index_of(*b), 1u);
    // Takes out the first match only: {a, b, a} becomes {b, a}.
    EXPECT_TRUE(list.remove(*a));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], b);
    EXPECT_EQ(list.str(), "['20240105_003_ss00.h5', '20240105_003_ss00.h5']");
}

TEST(VantorelData, ConstructionLoadsByFileType) {
    // Loading needs nothing installed first: the file type picks the loader.
    VantorelData::Args args;
    args.fname = "/x/20240105_003.h5";
    args.ftype = "raw";
    // No record is passed in dd, so create has to load the path, which doesn't exist, and the
    // failure surfaces as an exception instead of an empty record.
    EXPECT_THROW(VantorelData::create(args), std::runtime_error);
    args.fname = "/x/20240105_cc01.h5";
    args.ftype = "comb";
    // Select mode does not spare a comb record from loading when there is no source record to take
    // values from.
    args.mode = LoadMode::select;
    EXPECT_THROW(VantorelData::create(args), std::runtime_error);
    // An empty type picks no loader. The path is still set in args, but the result is an empty
    // record and not an error.
    args.ftype = "";
    EXPECT_TRUE(VantorelData::create(args)->empty());
}

TEST(VantorelData, TextForm) {
    VantorelData d;
    EXPECT_EQ(d.str(), "");
    d.absPath = "/data/2024/20240105_003_ss00.h5";
    EXPECT_EQ(d.str(), "20240105_003_ss00.h5");
    // Backslashes separate folders too, whatever platform the test runs on, so a path stored on
    // Windows gives the same short name elsewhere.
    d.absPath = "C:\\Vantorel\\Data\\20240105_cc01.h5";
    EXPECT_EQ(d.str(), "20240105_cc01.h5");
}

TEST(VantorelDataFileList, SelectsByNamePattern) {
    // One name for each pattern: digits only for raw, "_ss" with a number for stats, "_cc" with a
    // number for comb. The text file must not turn up in any of the results.
    VantorelFileList files{"/d/20240105_003.h5", "/d/20240105_003_ss00.h5", "/d/20240105_cc01.h5",
                           "/d/notes.txt"};
    EXPECT_EQ(files.get_raw_files(), (std::vector<std::string>{"/d/20240105_003.h5"}));
    EXPECT_EQ(files.get_stats_files(), (std::vector<std::string>{"/d/20240105_003_ss00.h5"}));
    EXPECT_EQ(files.get_comb_files(), (std::vector<std::string>{"/d/20240105_cc01.h5"}));
    EXPECT_EQ(files.get_stats_and_comb_files(),
              (std::vector<std::string>{"/d/20240105_003_ss00.h5", "/d/20240105_cc01.h5"}));
}

TEST(VantorelDataList, SelectsByKind) {
    auto s = make_stats_record("20240105_003_ss00.h5", {{}});
    // The component stats record inside the comb record is not an entry of the list itself, so
    // get_stats_data_objects must return s alone.
    auto c =
        make_comb_record("20240105_cc01.h5", {make_stats_record("20240105_004_ss00.h5", {{}})});
    auto r = raw_record(4);
    VantorelDataList list{r, s, c};
    EXPECT_EQ(list.get_raw_data_objects(), (std::vector<DataPtr>{r}));
    EXPECT_EQ(list.get_stats_data_objects(), (std::vector<DataPtr>{s}));
    EXPECT_EQ(list.get_comb_data_objects(), (std::vector<DataPtr>{c}));
    EXPECT_EQ(list.get_stats_and_comb_objects(), (std::vector<DataPtr>{s, c}));
}

// Three components with 1, 2 and 3 events, acquisition times of 10, 20 and 30, and a comb record
// made of them. The uneven numbers let each total reveal which components went into it. SetUp runs
// anew for each test, so a test may alter comps freely.
class VantorelDataComb : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto f1 = testing::linear_filter("keep_all", "pk_width", 0, 1000);
        const auto f2 = testing::linear_filter("wide", "pk_width", 0, 500);
        for (int i = 0; i < 3; ++i) {
            auto c = make_stats_record(fmt::format("20240105_00{}_ss00.h5", i + 3),
                                       std::vector<PeakSpec>(static_cast<std::size_t>(i + 1)));
            c->set(keys::acqtime, 10.0 * (i + 1));
            // Runs backwards through 13:00, 12:00 and 11:00, so the earliest time belongs to the
            // last component and can't be found by taking the first.
            c->set(keys::timestamp_raw, fmt::format("2024-01-05T1{}:00:00", 3 - i));
            c->add_peak_filter(f1);
            // The first component lacks "wide", which leaves "keep_all" as the only filter common
            // to all three.
            if (i != 0) c->add_peak_filter(f2);
            comps.push_back(c);
        }
        comb = make_comb_record("20240105_cc01.h5", comps);
    }
    std::vector<DataPtr> comps;
    DataPtr comb;
};

TEST_F(VantorelDataComb, DefaultsFromComponents) {
    EXPECT_EQ(comb->peaks(keys::pks)->size(), 6u);
    EXPECT_EQ(comb->text(keys::timestamp_raw), "2024-01-05T11:00:00");
    EXPECT_DOUBLE_EQ(comb->real(keys::comp_csRefine), 1.0);
    EXPECT_EQ(std::get<OptRealArray>(comb->at(keys::comp_mesf_refine)),
              (OptRealArray{1.0, 1.0, 1.0}));
    EXPECT_DOUBLE_EQ(comb->real(keys::calPs), 1.0);

    // Refinements that differ leave the component value empty.
    comps[1]->set(keys::csRefine, 1.2345);
    // Only the middle channel differs. Channels are compared one by one, so the outer two keep
    // their common 1.0.
    comps[1]->set(keys::mesf_refine, RealArray{1.0, 2.0, 1.0});
    auto again = make_comb_record("20240105_cc02.h5", comps);
    EXPECT_TRUE(is_none(again->at(keys::comp_csRefine)));
    EXPECT_EQ(std::get<OptRealArray>(again->at(keys::comp_mesf_refine)),
              (OptRealArray{1.0, std::nullopt, 1.0}));
}

TEST_F(VantorelDataComb, DeliveredPower2MissingInALaterComponentWarns) {
    // Two of three components carry the key. A value built from these two alone would misrepresent
    // the whole, so the key must be left out and a warning printed.
    comps[0]->set(keys::calculated_delivered_power2, 4.0);
    comps[1]->set(keys::calculated_delivered_power2, 6.0);
    console::Capture cap;
    auto c = make_comb_record("20240105_cc03.h5", comps);
    EXPECT_FALSE(c->contains(keys::calculated_delivered_power2));
    EXPECT_TRUE(cap.contains(
        "AA Warning:  calculated_delivered_power2 not found in all component files of\n\t "
        "20240105_cc03.h5"));
    // Now complete: 4, 6 and 8 average to 6.0.
    comps[2]->set(keys::calculated_delivered_power2, 8.0);
    EXPECT_DOUBLE_EQ(make_comb_record("x", comps)->real(keys::calculated_delivered_power2), 6.0);
}

TEST_F(VantorelDataComb, RemovingAComponentRecomputesTheRecord) {
    comb->set(keys::baseline_means, std::monostate{});
    comb->set(keys::baseline_stds, std::monostate{});
    comb->remove_component_stats_file("20240105_004_ss00.h5");
    ASSERT_EQ(comb->components().size(), 2u);
    // The remaining components contribute 10 + 30, and likewise 1 + 3 events for the count of 4.
    EXPECT_DOUBLE_EQ(comb->real(keys::acqtime), 40.0);
    EXPECT_EQ(comb->integer(keys::npeaks), 4);
    EXPECT_EQ(std::get<TextArray>(comb->at(keys::statsfnames)),
              (TextArray{"20240105_003_ss00.h5", "20240105_005_ss00.h5"}));
    // "wide" stays out because the first component, which remains, never had it.
    ASSERT_EQ(comb->filters()->size(), 1u);
    EXPECT_EQ(comb->filters()->front().name, "keep_all");
    EXPECT_EQ(comb->peaks(keys::pks)->size(), 4u);
    EXPECT_TRUE(comb->flag(keys::modified));
    EXPECT_TRUE(comb->contains(keys::comb_gen_date));
}

TEST_F(VantorelDataComb, RemovalOfAnUnknownOrTheLastComponentChangesNothing) {
    console::Capture cap;
    comb->remove_component_stats_file("nope.h5");
    // Comparing the complete output proves that the message is printed once and nothing else with
    // it.
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{"***nope.h5 not found in 20240105_cc01.h5"}));
    EXPECT_EQ(comb->components().size(), 3u);

    auto single = make_comb_record("20240105_cc09.h5", {comps[0]});
    // Drops the message of the first removal, so the count of one below concerns the second
    // removal only.
    cap.clear();
    single->remove_component_stats_file("20240105_003_ss00.h5");
    EXPECT_EQ(single->components().size(), 1u);
    EXPECT_FALSE(single->flag(keys::modified));
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_NE(cap.lines()[0].find("AA Warning: "), std::string::npos);
}

TEST(VantorelData, Refinements) {
    auto r = make_stats_record("20240105_003_ss00.h5", std::vector<PeakSpec>(20));
    const double v0 = r->real(keys::measured_volume);
    r->rescale_concentration_by_factor(2.0, 1e9);
    EXPECT_DOUBLE_EQ(r->real(keys::csRefine), 2.0);
    EXPECT_DOUBLE_EQ(r->real(keys::calConc), 1e9);
    // The volume is divided by csRefine, so doubling the concentration halves it.
    EXPECT_DOUBLE_EQ(r->real(keys::measured_volume), v0 / 2.0);
    EXPECT_TRUE(r->flag(keys::modified));

    // Cleared so that the flag checked at the end can't be left over from the concentration
    // change.
    r->set_modified(false);
    r->add_peak_filter(testing::linear_filter("dia", "pk_arbdia", 60, 1000));
    EXPECT_TRUE(r->peaks(keys::filteredPeaks)->empty());  // 50 nm events
    // 50 nm times 1.5 is 75 nm, which lies inside the filter's 60 to 1000. The filtered list has
    // to follow without a separate call, otherwise it would stay empty.
    r->rescale_diameter_by_factor(1.5, 75.0);
    EXPECT_EQ(r->peaks(keys::filteredPeaks)->size(), 20u);  // now 75 nm
    EXPECT_DOUBLE_EQ(r->real(keys::calDiameter), 75.0);
    EXPECT_TRUE(r->flag(keys::modified));
}

TEST(VantorelData, NoSaveKeys) {
    for (auto k : {"histAx", "histFits", "histConcs", "histIntegrals", "d105090s", "absPath",
                   "modified", "pkhist", "plotColor"})
        EXPECT_TRUE(keys::is_nosave_key(k)) << k;
    // The event list is the counterexample: it must survive remove_nosave_keys, or saving would
    // lose the data.
    EXPECT_FALSE(keys::is_nosave_key("pks"));
    auto r = make_stats_record("20240105_003_ss00.h5", {{}});
    r->set(keys::histAx, std::string("axes"));
    r->remove_nosave_keys();
    EXPECT_FALSE(r->contains(keys::histAx));
    EXPECT_FALSE(r->contains(keys::modified));
    EXPECT_TRUE(r->contains(keys::pks));
}

}  // namespace
}  // namespace vantorel
