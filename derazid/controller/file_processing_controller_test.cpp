/*
 * Tests the controller against an in-memory page, checking both the stored parameters and the
 * state of the entries. The fixture ties a fake frame, a parameter set and the controller
 * together; each test edits the frame or the parameters, calls the controller and looks at the
 * other side. Several tests run in steps where a later call depends on the entry states left by an
 * earlier one.
 */
#include "derazid/controller/file_processing_controller.h"

#include "tests/support/analysis_doubles.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <map>

namespace derazid {
namespace {

using Entry = RawDataFrame::Entry;
using vantorel::testing::FakeAnalysisWindow;

// Stands in for the page by keeping text, editability and validation per entry in a map. Setters
// only record what they are given and do not run validators, so the tests call those directly.
class FakeFrame : public RawDataFrame {
  public:
    struct State {
        std::string text;
        bool editable = true;
        bool validated = false;
    };
    int thresholdSelectMethod() const override { return method; }
    std::string get_text(Entry e) const override { return entries.at(e).text; }
    void set_text(Entry e, const std::string& t) override { entries[e].text = t; }
    bool get_state(Entry e) const override { return entries.at(e).editable; }
    void set_editable(Entry e, bool on) override { entries[e].editable = on; }
    void set_validation(Entry e, bool on) override { entries[e].validated = on; }
    bool use_default_value() const override { return automatic; }

    int method = 0;
    bool automatic = true;
    // The starting state matches the sigma method: its entry is editable and the absolute one is
    // not. At least one must be editable, or update_threshold would treat the controls as disabled
    // and return early.
    std::map<Entry, State> entries{
        {Entry::minSigma, {}}, {Entry::absPkThreshold, {"", false, false}}, {Entry::fitWidth, {}}};
};

// Hands the controller the fake frame and leaves it public, so tests can change the method, the
// "Auto" switch and the entries between calls.
class PageView : public vantorel::testing::RecordingView {
  public:
    RawDataFrame* raw_data_frame() override { return &frame; }
    FakeFrame frame;
};

// Member order matters: window is built from dir, and fpc is given references to view,
// window.queue and params, so it is declared last and destroyed first.
class StatsGenerationRawDataPage : public ::testing::Test {
  protected:
    vantorel::testing::TempDir dir;
    FakeAnalysisWindow window{(dir.path() / "refs").string()};
    PageView view;
    StatsGenerationParameters params;
    FileProcessingController fpc{view, window.queue, params};
};

TEST_F(StatsGenerationRawDataPage, EntryValidation) {
    struct Case {
        std::string text;
        bool accepted;
        double value;
    };
    // The threshold is reset to 42.0 before each case, so an expected 42.0 means nothing was
    // stored. That covers both refused text such as "7.5x" and accepted text with no number in it
    // yet, such as "-".
    const Case abs_cases[] = {
        {"7.5e-", true, 7.5}, {"7.5e-05", true, 7.5e-05}, {"7.5E", true, 7.5},  {"", true, 42.0},
        {"-", true, 42.0},    {"7.5x", false, 42.0},      {"abc", false, 42.0}, {"1e+", true, 1.0},
    };
    for (const auto& c : abs_cases) {
        SCOPED_TRACE(c.text);
        params.set_absThreshold(42.0);
        EXPECT_EQ(fpc.validate_abs_threshold_entry(c.text), c.accepted);
        EXPECT_EQ(params.absThreshold(), c.value);
        // Storing the absolute threshold is expected to set the negative one to the same value.
        EXPECT_EQ(params.absNegThreshold(), c.value);
    }
    // An emptied entry stores nothing: the threshold stays.
    const Case sigma_cases[] = {{"", true, 9.0}, {"4.5", true, 4.5}, {"4.5e", false, 9.0}};
    // Here 9.0 marks an unchanged value. "4.5e" is refused because the sigma check does not trim
    // an exponent, although the absolute check accepts "7.5E".
    for (const auto& c : sigma_cases) {
        SCOPED_TRACE(c.text);
        params.set_minSigma(9.0);
        EXPECT_EQ(fpc.validate_min_sigma_entry(c.text), c.accepted);
        EXPECT_EQ(params.minSigma(), c.value);
    }
}

TEST_F(StatsGenerationRawDataPage, ARunNeedsAPositiveThresholdOfTheChosenMethod) {
    struct Case {
        int method;
        std::string text;
        bool starts;
    };
    // "2.5e-" passes the key-stroke check but must not start a run, since here the text is read
    // whole. Infinity and NaN parse as numbers and so test the finite check, not the parser.
    const Case cases[] = {
        {0, "4.5", true},  {0, "", false},    {0, "0", false},     {0, "-1", false},
        {0, "inf", false}, {0, "nan", false}, {1, "2.5e-5", true}, {1, "2.5e-", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        params.set_minSigma(9.0);
        params.set_absThreshold(42.0);
        view.frame.method = c.method;
        // Only the chosen method's entry is filled; the other stays empty, which shows that it is
        // not consulted.
        view.frame.entries[c.method == 0 ? Entry::minSigma : Entry::absPkThreshold].text = c.text;
        EXPECT_EQ(fpc.store_threshold_for_run(), c.starts);
        const double stored = c.method == 0 ? params.minSigma() : params.absThreshold();
        const double before = c.method == 0 ? 9.0 : 42.0;
        // std::stod is evaluated only for cases that start, so texts such as "" never reach it,
        // where they would throw. Refused cases must still hold the value set before the call.
        EXPECT_EQ(stored, c.starts ? std::stod(c.text) : before);
    }
}

TEST_F(StatsGenerationRawDataPage, ThresholdEntriesFollowTheMethod) {
    auto& e = view.frame.entries;
    // The fixture's parameters are untouched, so the expected texts are the default thresholds in
    // their display formats: one decimal with an upper-case exponent, and one plain decimal.
    fpc.update_threshold();
    EXPECT_EQ(e[Entry::absPkThreshold].text, "7.5E-05");
    EXPECT_EQ(e[Entry::minSigma].text, "3.0");
    EXPECT_TRUE(e[Entry::minSigma].editable && e[Entry::minSigma].validated);
    EXPECT_FALSE(e[Entry::absPkThreshold].editable);

    view.frame.method = 1;
    // Only the method changes. The sigma entry is still editable from the first call, so the
    // update gets past the disabled check and swaps the two.
    fpc.update_threshold();
    EXPECT_TRUE(e[Entry::absPkThreshold].editable && e[Entry::absPkThreshold].validated);
    EXPECT_FALSE(e[Entry::minSigma].editable);

    // Neither editable (controls disabled during a run): both stay read-only.
    e[Entry::absPkThreshold].editable = false;
    // The sigma entry is already read-only from the step before, so locking the absolute one
    // leaves neither editable and the early return is taken. The validation set earlier must also
    // be gone.
    fpc.update_threshold();
    EXPECT_FALSE(e[Entry::minSigma].editable || e[Entry::absPkThreshold].editable);
    EXPECT_FALSE(e[Entry::minSigma].validated || e[Entry::absPkThreshold].validated);
}

TEST_F(StatsGenerationRawDataPage, SaveValuesAndManualFitWidth) {
    auto& e = view.frame.entries;
    // The fake's method is 0 by default, so the sigma entry is the one that counts.
    e[Entry::minSigma].text = "4.0";
    e[Entry::absPkThreshold].text = "1e-4";  // not the chosen method: ignored
    e[Entry::fitWidth].text = "123.45";
    fpc.save_values();
    EXPECT_EQ(params.minSigma(), 4.0);
    // Still the default, which shows that the "1e-4" in the other entry was not read.
    EXPECT_EQ(params.absThreshold(), 7.5e-05);
    EXPECT_EQ(params._fit_width, 123.45);
    // Text that does not parse must leave the 4.0 stored by the previous save.
    e[Entry::minSigma].text = "x";
    fpc.save_values();
    EXPECT_EQ(params.minSigma(), 4.0);

    vantorel::VantorelData raw;
    raw.set(vantorel::keys::datatype, std::string("raw"));
    // The derived width replaces the 123.45 saved above, both in the parameter and in the entry.
    fpc.update_fit_width(&raw);  // "Auto": the default width, read-only
    EXPECT_EQ(e[Entry::fitWidth].text, "400.0");
    EXPECT_FALSE(e[Entry::fitWidth].editable);
    view.frame.automatic = false;
    // Set again because the automatic update has just overwritten it; without this the manual case
    // would start from 400.0.
    params._fit_width = 123.45;
    fpc.update_fit_width(&raw);  // manual: one decimal carried
    EXPECT_EQ(e[Entry::fitWidth].text, "123.5");
    EXPECT_EQ(params._fit_width, 123.5);
    EXPECT_TRUE(e[Entry::fitWidth].editable);
}

}  // namespace
}  // namespace derazid
