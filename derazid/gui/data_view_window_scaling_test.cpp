// Scaling of loaded records in a real analysis window: spill matrix and
// threshold copies, the Manual Scaling copies, the Rescale buttons and
// rescale-all, on records of known diameters.
#include "derazid/controller/back_end/back_end_controller.h"
#include "derazid/controller/mold_refine_states_controller.h"
#include "derazid/controller/save_calibration_popup_controller.h"
#include "derazid/gui/data_view_window.h"
#include "derazid/gui/plot_controller.h"
#include "derazid/gui/spill_matrix_controller.h"
#include "derazid/view/main_view.h"
#include "derazid/view/manual_scaling_frame.h"
#include "derazid/view/plotting_frame.h"
#include "derazid/view/quantification_frame.h"
#include "derazid/view/r_d_frame.h"
#include "derazid/view/save_calibration_popup_frame.h"
#include "derazid/view/select_mold_refine_states_frame.h"
#include "derazid/view/spill_matrix_frame.h"
#include "derazid/view/threshold_options_canvas.h"
#include "tests/support/data_fixtures.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/fake_win_auth.h"
#include "tests/support/test_support.h"
#include "vantorel/RefFiles.h"
#include "vantorel/data_files.h"
#include "vantorel/data_keys.h"
#include "vantorel/gui/csd_windows.h"
#include "vantorel/gui/figure_window.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/gui/range_stat_labels.h"
#include "vantorel/gui/record_views.h"
#include "vantorel/util/console.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/vt_peak.h"

#include <fmt/format.h>
#include <qcustomplot.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

namespace {

namespace fs = std::filesystem;
namespace RefFiles = vantorel::RefFiles;
namespace vt = vantorel::testing;
namespace keys = vantorel::keys;
namespace gui = vantorel::gui;
using derazid::DataViewWindow;
using ::testing::HasSubstr;
using ::testing::Not;
using vantorel::DataPtr;
using vantorel::Matrix3;

// qWait runs the Qt event loop while it waits. Two pump periods plus 30 ms leave room for at least
// one full tick of the window's timer, so queued work is done before a test looks at its result.
void pump() {
    QTest::qWait(2 * DataViewWindow::kPumpPeriodMs + 30);
}

// A mouse click on a disabled widget has no effect, so the button is checked first and named on
// failure. ASSERT_TRUE in a helper leaves only the helper: the failure is recorded, the click is
// skipped and the test goes on.
void click(QWidget* w) {
    ASSERT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    QTest::mouseClick(w, Qt::LeftButton);
}

// A statistics record of `n` diameters around `mean` (sd `sd` of it).
DataPtr sized_record(const std::string& name, double mean, int n = 600, unsigned seed = 11,
                     double sd = 0.1) {
    // A fixed seed gives the same diameters on each call with the same arguments. Tests pass other
    // seeds where two records should have equal means but different events.
    std::mt19937 gen(seed);
    // `sd` is relative to the mean: a mean of 100 with 0.1 gives a standard deviation of 10, and a
    // mean of 300 gives 30.
    std::normal_distribution<double> d(mean, sd * mean);
    std::vector<vt::PeakSpec> specs;
    for (int i = 0; i < n; ++i) {
        vt::PeakSpec s;
        s.arbdia = d(gen);
        s.index = i;
        s.fl = {0.5, 0.25, 0.125};
        specs.push_back(s);
    }
    // The first event is also passed as the second peak list, so `n` must be at least 1; front()
    // on an empty vector is undefined.
    DataPtr r = vt::make_stats_record(name, specs, {specs.front()});
    // Clearing the flag last means that a set `modified` seen later comes from the operation under
    // test, not from building the record.
    r->set(keys::modified, false);
    return r;
}

// Holds only a type, a mold and a file name, and no peaks. Because no scaling key is set here,
// tests can use contains() to prove that a bulk operation left the record alone.
DataPtr raw_record() {
    auto raw = std::make_shared<vantorel::VantorelData>();
    raw->set(keys::datatype, std::string("raw"));
    raw->set(keys::moldID, std::string("M100"));
    raw->set(keys::statsfname, std::string("20240105_003.h5"));
    return raw;
}

// Fixture that runs a whole analysis window on a temporary root. A test calls make() first, then
// load(), and then drives the window through its widgets or its methods. The accessors between
// them dereference `window` and are valid only after make().
class ScalingTest : public ::testing::Test {
  protected:
    // The environment is replaced before RefFiles is reloaded, and the tree is built after that,
    // so the reference files are set up under the temporary root. The prompts are installed last,
    // ahead of any window.
    void SetUp() override {
        root_env_ = std::make_unique<vt::ScopedEnv>("VANTOREL_ROOT", root_.path().string());
        user_env_ = std::make_unique<vt::ScopedEnv>("USER", "tester");
        RefFiles::reload_for_tests();
        fs::create_directories(RefFiles::REFS_DIR());
        {
            vantorel::console::Capture quiet;
            RefFiles::setup_tree();
            RefFiles::copy_ref_file_from_install(RefFiles::DVFiles().at("CartridgeCalLocal"));
        }
        scoped_prompts_ = std::make_unique<gui::ScopedPrompts>(prompts);
    }
    // Tears down in the reverse sense of SetUp: figures and window go while the fake prompts and
    // the temporary root are still in place. The last reload comes after the environment is
    // restored, so that RefFiles does not carry this test's root into the next one.
    void TearDown() override {
        for (gui::FigureWindow* f : gui::FigureWindow::all())
            f->close();
        window.reset();
        // Objects given to deleteLater() are freed only when an event loop handles the request.
        // Sending those events here frees them now, before the prompts and the environment go
        // away.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        scoped_prompts_.reset();
        user_env_.reset();
        root_env_.reset();
        RefFiles::reload_for_tests();
    }

    // `gmp_level` above 0: GMP mode at that level, the login answered.
    DataViewWindow& make(bool back_end = false, int gmp_level = 0) {
        // Builds the arguments and fake services, then the window, which takes both by move. The
        // console is captured during construction only, so a test's own Capture sees nothing of
        // the start.
        derazid::DataViewerArgs args;
        args.b = back_end;
        if (gmp_level > 0) args.gmp_level = gmp_level;
        derazid::DataViewServices s;
        vantorel::SiteSettings site;
        site.set("update_page_url", std::string("https://127.0.0.1:9/"));
        s.site_settings = site;
        vantorel::WinAuthServices auth;
        auto verifier = std::make_shared<vt::FakeCredentialVerifier>();
        verifier->accounts["tester"] = "pw";
        auth.verifier = verifier;
        auth.groups = std::make_shared<vt::FakeGroupDirectory>();
        // Wraps the scripted factory so that a login dialog gets its answer as soon as it exists.
        // The answer has to be pushed after `inner` has run, because `dialogs_.login` is the
        // dialog just made. The password matches the account of "tester", the USER that SetUp
        // sets. The lambda holds `this`, so the fixture must outlive the window.
        auth.make_dialog = [this, inner = dialogs_.factory()](
                               const std::string& title, const std::string& user,
                               const std::string& type, vantorel::AuthClock clock) {
            auto d = inner(title, user, type, std::move(clock));
            if (type == "login") dialogs_.login->script.push_back(vt::DialogStep::Ok("pw"));
            return d;
        };
        s.auth = auth;
        {
            vantorel::console::Capture quiet;
            window = std::make_unique<DataViewWindow>(std::move(args), std::move(s));
        }
        // EXPECT rather than ASSERT, since gtest's fatal assertions can be used only in functions
        // returning void and this one returns the window.
        EXPECT_TRUE(window->started());
        pump();
        return *window;
    }

    DataViewWindow& w() { return *window; }
    derazid::PlotController& pc() { return *window->plot_controller(); }
    derazid::QuantificationFrame& quant() { return *window->view()->quantification_frame; }
    derazid::ManualScalingFrame& manual() {
        return *qobject_cast<derazid::ManualScalingFrame*>(
            quant().manual_scaling_labelframe.data());
    }

    // The records as the loaded list, `active` (default the first) active.
    void load(const std::vector<DataPtr>& records, DataPtr active = nullptr) {
        // Replaces whatever was loaded before. The list shares the test's own record pointers, so
        // changes made by the window are visible through `a` or `b`. `records` must not be empty
        // unless `active` is given. The GUI is refreshed only after the active record is set, so
        // that the pages show the right one.
        w().loaded_data_list().clear();
        for (const auto& r : records)
            w().loaded_data_list().push_back(r);
        w().set_active_data(active ? active : records.front());
        {
            vantorel::console::Capture quiet;
            w().updateGUI();
        }
        pump();
    }

    // The diameter CSD drawn and a Gaussian fit over [lo, hi].
    void fit_diameter(const std::string& lo, const std::string& hi) {
        // The order matters: a CSD must be drawn before a range can be set on it, the manual radio
        // is chosen before the limits are typed, and the fit uses the range that setWindowButt has
        // taken over. Each step is pumped so the next finds its result.
        w().plot_CSD();
        pump();
        quant().select_range_manually_radio->click();
        quant().min_range_entry->setText(QString::fromStdString(lo));
        quant().max_range_entry->setText(QString::fromStdString(hi));
        QTest::mouseClick(quant().setWindowButt, Qt::LeftButton);
        pump();
        vantorel::console::Capture quiet;
        QTest::mouseClick(quant().fitWindowButt, Qt::LeftButton);
        pump();
    }

    derazid::MoldRefineStatesController& states() { return *w().mold_refine_states_controller(); }

    // Writes a user defined state straight into the table, with all three ERF factors 1.0. The
    // parameters come as ds, cs, lin while the columns take lin, cs, ds, so a call with 1.23456,
    // 0.987654, 0.125 stores ds 1.23456, cs 0.987654 and lin 0.125.
    void add_state(const std::string& name, const std::string& mold, double ds, double cs = 1.0,
                   double lin = 0.0) {
        w().db_controller().session().exec(fmt::format(
            "INSERT INTO mold_refine_states (user_defined, name, lin_refine, cs_refine, ds_refine, "
            "fl1_mesf_refine, fl2_mesf_refine, fl3_mesf_refine, mold_id) VALUES "
            "(1, '{}', {}, {}, {}, 1.0, 1.0, 1.0, '{}')",
            name, lin, cs, ds, mold));
    }

    // Takes the mean, parameter 1 of the Gaussian, from the newest fit of this record's view. A
    // record without a view or a fit gives NaN, which makes any EXPECT_NEAR on it fail.
    double last_fit_mean(const DataPtr& r) {
        const gui::RecordView* v = gui::record_views().find(*r);
        if (!v || v->histFits.empty()) return NAN;
        return v->histFits.back()->fit().fitpars[1];
    }

    // Members are destroyed in reverse order, so `window` goes first and the temporary root last.
    // `dialogs_` has to stay above `window`, because the dialog factory that make() hands over
    // refers to it.
    vt::TempDir root_{"vt_scaling"};
    std::unique_ptr<vt::ScopedEnv> root_env_, user_env_;
    vt::FakePrompts prompts;
    std::unique_ptr<gui::ScopedPrompts> scoped_prompts_;
    vt::ScriptedDialogs dialogs_;
    std::unique_ptr<DataViewWindow> window;
};

// ---- spill matrix ---------------------------------------------------------------------------

TEST_F(ScalingTest, SpillMatrixReachesTheTargetsAndPassesRawRecordsOver) {
    make();
    DataPtr a = sized_record("a_ss01.h5", 100), b = sized_record("b_ss01.h5", 100);
    DataPtr raw = raw_record();
    load({a, raw, b});
    derazid::SpillMatrixFrame* grid = w().spill_matrix_controller()->spill_matrix_new_frame;
    Matrix3 m;
    // Filled row by row. The matrix is upper triangular with a unit diagonal, so its determinant
    // is 1 and it can be inverted.
    m << 1.0, 0.2, 0.0, 0.0, 1.0, 0.1, 0.0, 0.0, 1.0;
    grid->populate_spill_matrix(m);

    // With false only the active record, here `a`, takes the matrix; with true every loaded
    // statistics record does. Checking `b` between the two calls proves the difference.
    w().copy_spill_matrix(false);
    EXPECT_TRUE(a->matrix(keys::fl_s_matrix)->isApprox(m, 1e-3));
    EXPECT_TRUE(a->flag(keys::modified));
    EXPECT_FALSE(b->flag(keys::modified));

    w().copy_spill_matrix(true);
    EXPECT_TRUE(b->matrix(keys::fl_s_matrix)->isApprox(m, 1e-3));
    EXPECT_TRUE(b->flag(keys::modified));
    EXPECT_FALSE(raw->contains(keys::fl_s_matrix));
    EXPECT_FALSE(raw->flag(keys::modified));

    // A singular matrix becomes the identity, with its console line.
    Matrix3 singular;
    // The first two rows are equal, so the determinant is 0.
    singular << 1.0, 1.0, 0.0, 1.0, 1.0, 0.0, 0.0, 0.0, 1.0;
    grid->populate_spill_matrix(singular);
    vantorel::console::Capture console;
    w().copy_spill_matrix(false);
    EXPECT_THAT(console.text(), HasSubstr("AA Error: new_fl_s_matrix not invertible!"));
    // Compared exactly: the identity replaces the matrix that `a` got above, instead of the old
    // one being kept.
    EXPECT_EQ(*a->matrix(keys::fl_s_matrix), Matrix3::Identity());
}

// The live record is handed to the back end controller directly and never enters the loaded list,
// so the selected record is one that belongs to the autoanalysis engine.
TEST_F(ScalingTest, TheBackEndRefusesTheSpillMatrixForTheSelectedRecord) {
    make(/*back_end=*/true);
    DataPtr live = sized_record("live_ss01.h5", 100);
    w().back_end_controller()->active_stats_single = live;
    w().back_end_controller()->active_stats_list = {live};
    vantorel::console::Capture console;
    w().copy_spill_matrix(false);
    EXPECT_THAT(console.text(), HasSubstr("AA Warning: Cannot apply spill matrix to active "
                                          "data from the autoanalysis engine."));
    EXPECT_FALSE(live->flag(keys::modified));
    // Holds whether the key is absent or is already the identity; only a matrix other than the
    // identity would show that the copy went through.
    EXPECT_FALSE(live->contains(keys::fl_s_matrix) &&
                 *live->matrix(keys::fl_s_matrix) != Matrix3::Identity());
}

// ---- thresholds --------------------------------------------------------------------------------

TEST_F(ScalingTest, ThresholdButtonsStoreVoltsPerRecordCalibration) {
    make();
    DataPtr a = sized_record("a_ss01.h5", 100), b = sized_record("b_ss01.h5", 100);
    // Gives `b` a calibration of its own, so that one typed ERF number must turn into different
    // volts for `a` and `b`.
    b->set(keys::mesf_scaling_factors, vantorel::RealArray{35.33, 3.29, 1.0});
    DataPtr raw = raw_record();
    load({a, raw, b});
    derazid::ThresholdOptionsCanvas* canvas = w().view()->plotting_frame->threshold_options_canvas;
    canvas->threshold_mode_radio_custom->click();
    pump();
    auto* e = canvas->threshold_entry_canvas;
    e->fl1_thresh_min_entry->setText("100");
    e->fl2_thresh_min_entry->setText("10");
    e->fl3_thresh_min_entry->setText("1");
    // Makes the typed numbers count as ERF instead of volts, so each record divides them by its
    // own scaling.
    w().mesf_units_var = true;

    click(canvas->apply_to_selected_button);
    EXPECT_TRUE(a->flag(keys::modified));
    EXPECT_FALSE(b->flag(keys::modified));
    click(canvas->apply_to_all_button);
    // The stored array has a slot ahead of the fluorescence channels, so fl1 is at index 1 here
    // but is channel 0 for get_mesf_scaling. With a scaling of 40, for example, the typed 100
    // would be stored as 2.5 V, and 2.5 * 40 gives 100 back.
    const auto va = a->reals(keys::user_thresholds_v), vb = b->reals(keys::user_thresholds_v);
    // The same typed number in ERF gives each record its own volts.
    EXPECT_NE(va[1], vb[1]);
    EXPECT_NEAR(va[1] * a->get_mesf_scaling(0), 100.0, 1e-9);
    EXPECT_NEAR(vb[1] * b->get_mesf_scaling(0), 100.0, 1e-9);
    EXPECT_FALSE(raw->contains(keys::user_thresholds_v));

    // An entry that holds no number changes nothing.
    a->set_modified(false);
    // The other two entries still hold valid numbers, yet one unreadable entry stops the whole
    // apply, not just its own channel.
    e->fl2_thresh_min_entry->setText("x");
    {
        vantorel::console::Capture quiet;
        click(canvas->apply_to_all_button);
    }
    EXPECT_FALSE(a->flag(keys::modified));
}

// ---- manual scaling ---------------------------------------------------------------------------

TEST_F(ScalingTest, CopyScalingCopiesEachFactorExactlyWithItsFallbacks) {
    make();
    DataPtr a = sized_record("a_ss01.h5", 100), b = sized_record("b_ss01.h5", 100);
    DataPtr raw = raw_record();
    load({a, raw, b});
    derazid::ManualScalingFrame& m = manual();
    // The exact values the program wrote, not their three decimals.
    m.dsRefineEntry->set_value(1.23456789);
    quant().calDiameterEntry->setText("110");
    // The flags run in the order diameter, concentration, linearizer, fl1, fl2, fl3, and last
    // `all`, which widens the copy from the active record to every loaded one.
    w().copyScaling(/*dia=*/true);
    EXPECT_EQ(a->real(keys::dsRefine), 1.23456789);
    EXPECT_EQ(a->real(keys::calDiameter), 110.0);
    EXPECT_TRUE(a->flag(keys::modified));
    EXPECT_FALSE(b->flag(keys::modified));

    // A diameter target that cannot be read gives 1.0 for both.
    quant().calDiameterEntry->setText("abc");
    {
        vantorel::console::Capture console;
        // The factor entry still holds 1.23456789, but factor and target are stored as a pair:
        // when the target is unreadable both become 1.0, overwriting the 1.23456789 and 110 that
        // `a` got above.
        w().copyScaling(true, false, false, false, false, false, /*all=*/true);
        EXPECT_THAT(console.text(),
                    HasSubstr("AA Error: Could not get dsRefine and calDiamter values from gui: "));
    }
    for (const DataPtr& r : {a, b}) {
        EXPECT_EQ(r->real(keys::dsRefine), 1.0);
        EXPECT_EQ(r->real(keys::calDiameter), 1.0);
    }
    EXPECT_FALSE(raw->flag(keys::modified));

    // Concentration: the volume follows the factor.
    const double volume = a->real(keys::measured_volume);
    // Concentration is a count over a volume, so doubling it for the same events means halving the
    // measured volume. The volume is read before the copy because the copy rewrites it.
    m.csRefineEntry->set_value(2.0);
    quant().concEntry->setText("6E9");
    w().copyScaling(false, true);
    EXPECT_EQ(a->real(keys::csRefine), 2.0);
    EXPECT_EQ(a->real(keys::calConc), 6e9);
    EXPECT_NEAR(a->real(keys::measured_volume), volume / 2.0, 1e-12 * volume);

    // The linearizer offset: events get the mold's linearizer plus it; an
    // offset that cannot be read is 0.0.
    a->set(keys::linearityScalingFactor, 0.5);
    // 0.5 from the mold plus an offset of 0.25 gives 0.75. These values are exact in binary, so
    // the events can be compared with EXPECT_EQ.
    m.pkLinearizerEntry->setText("0.25");
    w().copyScaling(false, false, true);
    EXPECT_EQ(a->real(keys::linRefine), 0.25);
    for (const auto& p : *a->peaks(keys::pks))
        EXPECT_EQ(p.ch[0].linearizing_s, 0.75);
    m.pkLinearizerEntry->setText("");
    {
        vantorel::console::Capture console;
        w().copyScaling(false, false, true);
        EXPECT_THAT(console.text(), HasSubstr("AA Error: Could not get linearizer value from gui"));
    }
    EXPECT_EQ(a->real(keys::linRefine), 0.0);
    // With the offset back at 0.0 the events return to the mold's 0.5, not to 0.75: the sum is
    // formed anew from the mold's value and not added to what the events held. This check reads
    // the second peak list, which the copy must cover as well.
    EXPECT_EQ(a->peaks(keys::negpks)->front().ch[0].linearizing_s, 0.5);

    // ERF factors: a target that cannot be read ends that channel after its
    // factor was stored; nothing falls back.
    m.fl2_mesf_refine_entry->set_value(1.5);
    quant().mesf_reference_entry_fl2->setText("");
    {
        vantorel::console::Capture quiet;
        w().copyScaling(false, false, false, false, true);
    }
    EXPECT_EQ(a->reals(keys::mesf_refine)[1], 1.5);
    // The channel is left half updated: the factor is the new 1.5 while the target keeps its
    // earlier 1.0.
    EXPECT_EQ(a->reals(keys::cal_mesf)[1], 1.0);
}

// Two unusual shapes in one bulk copy: a combined record, whose events live in its components, and
// a record that has no ERF factor array at all.
TEST_F(ScalingTest, CopyScalingOnACombinedRecordAndARecordWithoutErfFactors) {
    make();
    DataPtr c1 = sized_record("c1_ss01.h5", 100), c2 = sized_record("c2_ss01.h5", 120);
    // A decoy: if a component's own linearizer were used, its events would hold 9.125 instead of
    // the expected 0.5 + 0.125 = 0.625.
    c1->set(keys::linearityScalingFactor, 9.0);
    DataPtr comb = vt::make_comb_record("comb_cs01.h5", {c1, c2});
    comb->set(keys::linearityScalingFactor, 0.5);
    comb->set(keys::linRefine, 0.0);
    comb->set(keys::modified, false);
    DataPtr bare = sized_record("bare_ss01.h5", 100);
    bare->erase(keys::mesf_refine);
    load({comb, bare});
    manual().pkLinearizerEntry->setText("0.125");
    w().copyScaling(false, false, true, false, false, false, true);
    // Every component's events get the combined record's linearizer.
    for (const DataPtr& c : {c1, c2})
        for (std::string_view list : {keys::pks, keys::negpks})
            for (const auto& p : *c->peaks(list))
                EXPECT_EQ(p.ch[0].linearizing_s, 0.625);
    EXPECT_TRUE(comb->flag(keys::modified));

    // The bulk copy above included this record, so its flag is cleared to see what the next copy
    // does by itself.
    bare->set_modified(false);
    manual().fl1_mesf_refine_entry->set_value(2.0);
    quant().mesf_reference_entry_fl1->setText("1000");
    w().set_active_data(bare);
    w().copyScaling(false, false, false, true);
    // Without an array to write into, the factor is dropped and no array is created, yet the
    // record still counts as modified.
    EXPECT_FALSE(bare->contains(keys::mesf_refine));
    EXPECT_TRUE(bare->flag(keys::modified));
}

// ---- rescale to the open CSD -----------------------------------------------------------

TEST_F(ScalingTest, RescaleToTheLastFitTwiceGivesASecondFactorNearOne) {
    make();
    DataPtr a = sized_record("a_ss01.h5", 100), b = sized_record("b_ss01.h5", 100, 600, 5);
    load({a, b});
    // Mode 1 plots each record on its own, so a rescale concerns the active record only; mode 2,
    // used in the next test, pools them.
    pc().plot_controller_plot_mode_var.set(1);
    fit_diameter("70", "130");
    const double mean = last_fit_mean(a);
    // The mean is a divisor below, and last_fit_mean returns NaN when the fit failed, so the test
    // stops here in that case.
    ASSERT_TRUE(std::isfinite(mean));
    quant().calDiameterEntry->setText("110");
    click(quant().scaleByHFitButt);
    pump();
    // The factor started at 1.0, so it becomes target over fitted mean: for a mean of 100 that
    // would be 110 / 100 = 1.1.
    EXPECT_NEAR(a->real(keys::dsRefine), 110.0 / mean, 1e-12);
    EXPECT_EQ(a->real(keys::calDiameter), 110.0);
    EXPECT_TRUE(a->flag(keys::modified));
    // Multi mode: the active record alone.
    EXPECT_EQ(b->real(keys::dsRefine), 1.0);
    EXPECT_FALSE(b->flag(keys::modified));
    // The new fit over the rescaled range is the last one.
    EXPECT_NEAR(last_fit_mean(a), 110.0, 1.5);
    const double first = a->real(keys::dsRefine);
    // A rescale multiplies the factor already stored. The last fit is now the one made after the
    // first rescale, with a mean near 110, so the second step is about 110 / 110 and the factor
    // hardly moves. Had the old fit been used again, it would grow by another tenth.
    click(quant().scaleByHFitButt);
    pump();
    EXPECT_NEAR(a->real(keys::dsRefine) / first, 1.0, 0.01);

    // A target of 0 changes nothing.
    quant().calDiameterEntry->setText("0");
    const double before = a->real(keys::dsRefine);
    {
        vantorel::console::Capture console;
        click(quant().scaleByHFitButt);
        EXPECT_THAT(console.text(),
                    HasSubstr("AA: Rescale factor is not usable, nothing changed."));
    }
    EXPECT_EQ(a->real(keys::dsRefine), before);
}

// In combined mode the measurement belongs to the pooled CSD and is kept in `combined_results`,
// not in a record's view. The factor is worked out once from it and then applied to each
// statistics record.
TEST_F(ScalingTest, CombinedModeRescalesEveryRecordByOneFactor) {
    make();
    DataPtr a = sized_record("a_ss01.h5", 100), b = sized_record("b_ss01.h5", 100, 600, 5);
    DataPtr raw = raw_record();
    load({a, raw, b});
    pc().plot_controller_plot_mode_var.set(2);
    w().plot_CSD();
    pump();
    quant().select_range_manually_radio->click();
    // Wide enough for every event: with a mean of 100 and a standard deviation of 10, the lower
    // limit of 40 lies six deviations down.
    quant().min_range_entry->setText("40");
    quant().max_range_entry->setText("400");
    QTest::mouseClick(quant().setWindowButt, Qt::LeftButton);
    pump();
    {
        vantorel::console::Capture quiet;
        QTest::mouseClick(quant().integrateCSDButt, Qt::LeftButton);
    }
    pump();
    // back() on an empty list is undefined, so the test stops here if the integration made no
    // result.
    ASSERT_FALSE(pc().combined_results.histConcs.empty());
    const double measured = pc().combined_results.histConcs.back().conc;
    quant().concEntry->setText("6E9");
    click(quant().scaleByConcButt);
    pump();
    // The tolerance is relative: one part in a billion of the expected factor, target over
    // measured concentration.
    EXPECT_NEAR(a->real(keys::csRefine), 6e9 / measured, 1e-9 * 6e9 / measured);
    EXPECT_EQ(a->real(keys::csRefine), b->real(keys::csRefine));
    EXPECT_TRUE(a->flag(keys::modified) && b->flag(keys::modified));
    EXPECT_FALSE(raw->contains(keys::csRefine));
    // The integral made on the replot is the last one, now at the target.
    EXPECT_NEAR(pc().combined_results.histConcs.back().conc, 6e9, 6e9 * 1e-6);
}

TEST_F(ScalingTest, NoFitOrASubtractedCsdChangesNothing) {
    make();
    DataPtr a = sized_record("a_ss01.h5", 100);
    load({a});
    quant().calDiameterEntry->setText("110");
    quant().concEntry->setText("6E9");
    {
        vantorel::console::Capture console;
        // Both rescales are called directly, without their buttons, and each reports its own
        // missing measurement instead of throwing.
        w().rescale_CSD_last_hFit("pk_arbdia");
        w().rescale_CSD_last_conc();
        EXPECT_THAT(console.text(), HasSubstr("AA: No fit to rescale to"));
        EXPECT_THAT(console.text(), HasSubstr("AA: No concentration measurement yet"));
    }
    fit_diameter("70", "130");
    // Set after a real fit was made, so a missing fit can no longer be the reason for leaving the
    // record alone; only the subtracted flag is.
    pc().active_csd_is_subtracted = true;
    w().rescale_CSD_last_hFit("pk_arbdia");
    EXPECT_EQ(a->real(keys::dsRefine), 1.0);
    EXPECT_FALSE(a->flag(keys::modified));
}

// ---- rescale all --------------------------------------------------------------------------------

TEST_F(ScalingTest, RescaleAllFitsEachRecordAndSkipsWhatItCannotUse) {
    make();
    DataPtr a = sized_record("a_ss01.h5", 100), b = sized_record("b_ss01.h5", 110, 600, 3);
    // A target of 105 is fitted over 0.7 to 1.3 times itself, 73.5 to 136.5 nm. That covers the
    // peaks at 100 and 110, while this one, at 300 with a deviation of 30, starts far above it.
    DataPtr far = sized_record("far_ss01.h5", 300, 600, 4);
    DataPtr raw = raw_record();
    load({a, raw, b, far});
    vantorel::console::Capture console;
    w().rescale_all("105", "6E9", "50", "400");
    for (const DataPtr& r : {a, b}) {
        EXPECT_TRUE(r->flag(keys::modified)) << r->text(keys::statsfname);
        EXPECT_EQ(r->real(keys::calDiameter), 105.0);
        EXPECT_EQ(r->real(keys::calConc), 6e9);
        // The rescaled concentration over the range is the target.
        EXPECT_NEAR(derazid::auto_conc_diameter_csd(r, 50, 400), 6e9, 6e9 * 1e-9);
    }
    EXPECT_THAT(console.text(), HasSubstr("Autofitting a_ss01.h5... success!"));
    // Nothing to fit near 105 nm: skipped, left as it was.
    EXPECT_FALSE(far->flag(keys::modified));
    EXPECT_EQ(far->real(keys::dsRefine), 1.0);
    // The tab stands where "success!" would be: the reason for skipping follows on the same line.
    EXPECT_THAT(console.text(), HasSubstr("Autofitting far_ss01.h5... \t"));
    EXPECT_FALSE(raw->flag(keys::modified));
    // The plot of every record after the rescaling.
    gui::FigureWindow* fig = pc().active_csd_fig;
    ASSERT_TRUE(fig);
    EXPECT_EQ(vantorel::plot_routines::axes_title(pc().histAx).toStdString(),
              "Loaded data after autoscaling\nto 105.0 nm and 6.0E+09/mL on 50.0-400.0 nm");
}

// The fit range is 0.7 to 1.3 times the target. For 125 that is 87.5 to 162.5 nm, around the peak
// at 100; for 150 it is 105 to 195 nm, which leaves the peak's centre out.
TEST_F(ScalingTest, RescaleAllTakesAFitNearItsTargetOnly) {
    make();
    // A narrow peak at 100 nm: 20 % below a target of 125 it is taken; with a
    // target of 150 no event lies in the fit range and the record is skipped.
    struct Case {
        const char* target;
        bool taken;
    };
    for (const Case& c : {Case{"125", true}, Case{"150", false}}) {
        // A new record for each case, since an accepted rescale changes the factors the next case
        // would start from.
        DataPtr r = sized_record("r_ss01.h5", 100, 2000, 9, 0.03);
        load({r});
        vantorel::console::Capture console;
        w().rescale_all(c.target, "6E9", "50", "400");
        EXPECT_EQ(r->flag(keys::modified), c.taken) << c.target << "\n" << console.text();
        if (!c.taken) {
            EXPECT_EQ(r->real(keys::dsRefine), 1.0);
            EXPECT_THAT(console.text(),
                        HasSubstr("Autofitting r_ss01.h5... \tFitting peak in r_ss01.h5 failed on "
                                  "105.0 - 195.0 nm.  Try a different range or rescale manually "
                                  "before export."));
        }
    }

    // Nonsense targets: nothing happens.
    DataPtr r = sized_record("r_ss01.h5", 100);
    load({r});
    // An unreadable diameter target and an empty upper limit each cancel the whole run before a
    // record is touched.
    w().rescale_all("x", "6E9", "50", "400");
    w().rescale_all("100", "6E9", "50", "");
    EXPECT_FALSE(r->flag(keys::modified));
    // A range without events gives no usable factor: the record stays.
    {
        vantorel::console::Capture console;
        // The diameter fit around 100 can succeed here, but the range holds no events to give a
        // concentration. The record must then keep its diameter factor too: both factors are
        // applied or neither is.
        w().rescale_all("100", "6E9", "1000", "2000");
        EXPECT_THAT(console.text(), HasSubstr("is not usable, skipping this one."));
    }
    EXPECT_FALSE(r->flag(keys::modified));
    EXPECT_EQ(r->real(keys::dsRefine), 1.0);
}

// A target of 300 is fitted over 210 to 390 nm, far above the narrow peaks at 100, so each fit
// fails. The run must still end with its plot, and the labels must be placed without a fitted
// curve to start from.
TEST_F(ScalingTest, RescaleAllWithEveryFitFailingStillDrawsItsPlotFromZero) {
    make();
    DataPtr a = sized_record("a_ss01.h5", 100, 600, 1, 0.03);
    DataPtr b = sized_record("b_ss01.h5", 100, 600, 2, 0.03);
    DataPtr raw = raw_record();
    load({a, raw, b});
    {
        vantorel::console::Capture quiet;
        w().rescale_all("300", "6E9", "50", "400");
    }
    for (const DataPtr& r : {a, b}) {
        EXPECT_FALSE(r->flag(keys::modified));
        EXPECT_EQ(r->real(keys::dsRefine), 1.0);
        EXPECT_EQ(r->real(keys::csRefine), 1.0);
    }
    EXPECT_FALSE(raw->flag(keys::modified));
    // The plot of every record and their integrals.
    ASSERT_TRUE(pc().active_csd_fig);
    ASSERT_TRUE(pc().active_csd());
    // The closing plot is in mode 1, one curve for each record, so each one carries an integral of
    // its own.
    EXPECT_EQ(pc().active_csd()->plot_mode, 1);
    for (const DataPtr& r : {a, b}) {
        const gui::RecordView* v = gui::record_views().find(*r);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->histIntegrals.size(), 1u);
    }
    // No fitted curve: the labels' stack starts at 0, the last record's
    // integral (the one with the line) lowest, the first above it.
    const auto& ia = *gui::record_views().find(*a)->histIntegrals.front();
    const auto& ib = *gui::record_views().find(*b)->histIntegrals.front();
    ASSERT_TRUE(ib.hline);
    EXPECT_EQ(ib.hline->start->coords().y(), 0.0);
    EXPECT_FALSE(ia.hline);
    ASSERT_TRUE(ia.label && ib.label);
    const QCPRange yr = pc().histAx->axis(QCPAxis::atLeft)->range();
    // Labels are placed by the height of the axis: the lowest sits at 1 % of it and the next one a
    // twentieth higher. On an axis from 0 to 200 that gives 2 and 12.
    EXPECT_NEAR(ib.label->position->coords().y(), 0.01 * (yr.upper - yr.lower), 1e-12 * yr.upper);
    EXPECT_NEAR(ia.label->position->coords().y() - ib.label->position->coords().y(),
                (yr.upper - yr.lower) / 20.0, 1e-9 * yr.upper);
}

// Pins the acceptance limit: a fitted mean up to and including 30 % from the target is taken,
// anything beyond is refused. Since the mean itself shifts with the target, the targets are
// searched for instead of written down.
TEST_F(ScalingTest, RescaleAllTakesAMeanExactlyThirtyPercentOffAndSkipsOneFurther) {
    make();
    // A narrow peak at 100 nm. The fitted mean depends on the target only
    // through the bins inside the fit range, so a target whose fit mean is
    // `ratio` times it is found in a few steps.
    auto record = [] { return sized_record("r_ss01.h5", 100, 40000, 9, 0.2); };
    // Repeats the fit that rescale_all makes, over 0.7 to 1.3 times the target, on a fresh copy of
    // the record. The fixed seed makes each copy identical, so the same target gives the same
    // mean. A fit that throws and one that returns nothing both become NaN.
    auto mean_for = [&](double target) -> double {
        try {
            const auto fit = derazid::auto_fit_diameter_csd(record(), 0.7 * target, 1.3 * target);
            return fit ? fit->fitpars[1] : NAN;
        } catch (const std::exception&) {
            return NAN;
        }
    };
    auto target_for = [&](double ratio) {
        // Repeats t = mean(t) / ratio until it stands still. For 1.3 it starts at 100 / 1.3, about
        // 76.9, with a fit range of about 53.8 to 100.
        double t = 100.0 / ratio;
        for (int i = 0; i < 20; ++i) {
            const double next = mean_for(t) / ratio;
            // Exact equality is reached because the mean changes only when bins enter or leave the
            // range. NaN never equals itself, so a failed fit runs out the 20 steps and is caught
            // by the isfinite check below.
            if (next == t) break;
            t = next;
        }
        return t;
    };
    struct Case {
        double ratio;  // fitted mean / target
        bool taken;
    };
    for (const Case& c : {Case{1.3, true}, Case{1.301, false}}) {
        const double target = target_for(c.ratio);
        const double mean = mean_for(target);
        ASSERT_TRUE(std::isfinite(mean)) << c.ratio;
        // Checks the search itself before the rule under test: the first target must sit on the
        // limit to rounding, the second clearly past it, or the outcome would prove nothing.
        if (c.taken)
            ASSERT_NEAR(mean - target, 0.3 * target, 1e-12 * target) << c.ratio;
        else
            ASSERT_GT(mean - target, 0.3005 * target) << c.ratio;
        DataPtr r = record();
        load({r});
        vantorel::console::Capture console;
        // Seventeen significant digits bring a double back unchanged from text. With fewer, the
        // parsed target could differ slightly and push the case on the limit to the wrong side.
        w().rescale_all(fmt::format("{:.17g}", target), "6E9", "50", "400");
        EXPECT_EQ(r->flag(keys::modified), c.taken) << c.ratio << "\n" << console.text();
        if (c.taken) {
            EXPECT_NEAR(r->real(keys::dsRefine), target / mean, 1e-12);
            EXPECT_THAT(console.text(), HasSubstr("Autofitting r_ss01.h5... success!"));
        } else {
            EXPECT_EQ(r->real(keys::dsRefine), 1.0);
            EXPECT_THAT(console.text(),
                        HasSubstr("\t*** Auto fit of r_ss01.h5 has mean outside in "));
        }
    }
}

// The saved file is read by Python with h5py instead of the program's own reader, so an error
// shared by writing and reading cannot hide. It needs a Python that has h5py.
TEST_F(ScalingTest, AnOutsideReaderFindsTheExactAppliedFactors) {
    make();
    DataPtr a = sized_record("a_ss01.h5", 100);
    load({a});
    // Through the R+D page's button and targets.
    derazid::RDFrame* rd = w().view()->r_and_d_frame;
    rd->rescale_all_target_diameter_entry->setText("105");
    rd->rescale_all_conc_x1_entry->setText("50");
    QPushButton* button = nullptr;
    // The button is found by its caption, so changing that text breaks this test at the assertion
    // below.
    for (QPushButton* b : rd->findChildren<QPushButton*>())
        if (b->text() == "Autofit & rescale all to:") button = b;
    ASSERT_TRUE(button);
    {
        vantorel::console::Capture quiet;
        // click() triggers the button without mouse events, so the page does not have to be the
        // one on show.
        button->click();
    }
    ASSERT_TRUE(a->flag(keys::modified));
    // The concentration target was not typed in this test; 6e9 is what the page already held.
    EXPECT_EQ(a->real(keys::calConc), 6e9);
    const fs::path file = root_.path() / "a_ss01.h5";
    const auto [ok, why] = vantorel::save_record_to_h5(*a, file.string(), keys::kind_stats);
    ASSERT_TRUE(ok) << why;
    std::string out;
    const int rc = vt::run_python(
        "-c \"import h5py,sys; f=h5py.File(sys.argv[1],'r'); "
        "print(repr(float(f.attrs['dsRefine'])), repr(float(f.attrs['csRefine'])), "
        "repr(float(f.attrs['calDiameter'])))\" " +
            file.string(),
        &out);
    ASSERT_EQ(rc, 0) << out;
    namespace pyf = vantorel::pyformat;
    // Python's repr writes the shortest text that reads back as the same double, so equal text
    // means equal values to the last bit.
    EXPECT_EQ(out, pyf::repr(a->real(keys::dsRefine)) + " " + pyf::repr(a->real(keys::csRefine)) +
                       " 105.0\n");
}

// ---- calibration states ------------------------------------------------------------------

TEST_F(ScalingTest, EveryChangeOfANewEntryIsJudged) {
    make();
    load({sized_record("a_ss01.h5", 100)});
    derazid::ManualScalingFrame& m = manual();
    struct Case {
        const char* text;
        bool kept;
        bool factor_usable;  // diameter factor
        bool offset_usable;  // linearizer offset
    };
    for (const Case& c : {Case{"", true, false, false}, Case{"1.5", true, true, true},
                          Case{"1e-3", true, true, true}, Case{"0", true, false, true},
                          Case{"-1", false, true, true}, Case{".", false, true, true}}) {
        // Each case starts from 2.0, so a refused text must bring back "2.000" and leave the rows
        // enabled. An accepted text stays even when it is unusable: "0" is kept but disables the
        // factor's buttons, while for the offset 0 is a valid value.
        m.dsRefineEntry->set_value(2.0);
        m.pkLinearizerEntry->set_value(2.0);
        pump();
        m.dsRefineEntry->setText(c.text);
        m.pkLinearizerEntry->setText(c.text);
        pump();
        const QString expect = c.kept ? QString(c.text) : QStringLiteral("2.000");
        EXPECT_EQ(m.dsRefineEntry->text(), expect) << c.text;
        EXPECT_EQ(m.pkLinearizerEntry->text(), expect) << c.text;
        EXPECT_EQ(m.copyDiaScalingSelectedButt->isEnabled(), c.factor_usable) << c.text;
        EXPECT_EQ(m.copyDiaScalingButt->isEnabled(), c.factor_usable) << c.text;
        EXPECT_EQ(m.copyPkLinearizerAllButt->isEnabled(), c.offset_usable) << c.text;
    }
    // Keystrokes refused before they reach the entry.
    m.csRefineEntry->clear();
    m.csRefineEntry->setFocus();
    // Typed keys pass the entry's input check one by one, so the minus and the x are dropped and
    // "1.5" remains. setText in the loop above skips that check, which is why those texts are
    // judged afterwards.
    QTest::keyClicks(m.csRefineEntry, "-1.5x");
    EXPECT_EQ(m.csRefineEntry->text(), "1.5");

    // A page refresh empties the entries and disables the rows again.
    w().updateGUI();
    pump();
    EXPECT_TRUE(m.dsRefineEntry->text().isEmpty());
    EXPECT_FALSE(m.copyDiaScalingSelectedButt->isEnabled());
    EXPECT_FALSE(m.copyConcScalingButt->isEnabled());
}

// Follows a state from the database through the entries into the record and back to its displayed
// name. Entries show three decimals but must carry the full value, or neither the exact factors
// nor the name lookup would match.
TEST_F(ScalingTest, ALoadedStateAppliesExactlyAndItsNameShows) {
    make();
    DataPtr a = sized_record("a_ss01.h5", 100);
    load({a});
    add_state("Exact", "M100", 1.23456, 0.987654, 0.125);
    add_state("Other", "M200", 1.1);
    derazid::ManualScalingFrame& m = manual();
    EXPECT_EQ(m.mold_refine_state_name_label->text(), "Custom");

    click(m.load_refine_states_button);
    ASSERT_TRUE(states().select_refine_states_frame);
    derazid::SelectMoldRefineStatesFrame* f = states().select_refine_states_frame;
    // Every mold's states are listed.
    ASSERT_EQ(f->lbox->count(), 2);
    f->lbox->setCurrentRow(0);
    EXPECT_EQ(f->ds_refine_label->text(), "1.23456");
    click(f->load_refine_state_button);
    EXPECT_FALSE(states().load_refine_state_popup);
    pump();
    EXPECT_EQ(m.dsRefineEntry->text(), "1.235");
    EXPECT_TRUE(m.apply_refine_state_all_button->isEnabled());
    EXPECT_TRUE(m.copyDiaScalingButt->isEnabled());

    // Emptying one entry disables its row and the Entire State pair.
    m.csRefineEntry->clear();
    pump();
    EXPECT_FALSE(m.copyConcScalingSelectedButt->isEnabled());
    EXPECT_FALSE(m.apply_refine_state_selected_button->isEnabled());
    EXPECT_TRUE(m.copyDiaScalingSelectedButt->isEnabled());
    // set_value restores the full 0.987654; typing the three decimals shown would give a factor
    // that no stored state has.
    m.csRefineEntry->set_value(0.987654);
    pump();
    ASSERT_TRUE(m.apply_refine_state_selected_button->isEnabled());

    quant().calDiameterEntry->setText("100");
    quant().concEntry->setText("6E9");
    click(m.apply_refine_state_selected_button);
    EXPECT_EQ(a->real(keys::dsRefine), 1.23456);
    EXPECT_EQ(a->real(keys::linRefine), 0.125);
    // The stored factors show at three decimals, named by the full values.
    EXPECT_EQ(m.dsRefineLabel->text(), "1.235");
    EXPECT_EQ(m.mold_refine_state_name_label->text(), "Exact");

    // A state of another mold applied: no name for this mold.
    click(m.load_refine_states_button);
    states().select_refine_states_frame->lbox->setCurrentRow(1);
    click(states().select_refine_states_frame->load_refine_state_button);
    pump();
    click(m.apply_refine_state_all_button);
    // The new factor replaces the old one instead of multiplying it: 1.1, not 1.1 * 1.23456.
    EXPECT_EQ(a->real(keys::dsRefine), 1.1);
    EXPECT_EQ(m.mold_refine_state_name_label->text(), "Custom");
}

TEST_F(ScalingTest, LevelTwoOffersNoSaveStoredState) {
    struct Case {
        int level;
        bool offered;
    };
    for (const Case& c : {Case{1, true}, Case{2, false}}) {
        // The window of the previous level is destroyed before the next one is made, so two never
        // exist side by side.
        window.reset();
        {
            vantorel::console::Capture quiet;
            make(false, c.level);
        }
        ASSERT_EQ(w().gmp_level(), c.level);
        load({sized_record("a_ss01.h5", 100)});
        QPushButton* save = manual().save_refine_state_button;
        // isVisibleTo asks whether the button would show if the frame did. isVisible would also
        // depend on the page being on screen and could be false at both levels.
        EXPECT_EQ(save->isVisibleTo(&manual()), c.offered) << c.level;
        // "Load..." stays at every level.
        EXPECT_TRUE(manual().load_refine_states_button->isVisibleTo(&manual())) << c.level;
    }
}

TEST_F(ScalingTest, SaveStoredStateStoresTheRecordsFactorsAndAsksBeforeOverwriting) {
    make();
    DataPtr a = sized_record("a_ss01.h5", 100);
    load({a});
    add_state("Theirs", "M200", 1.5);
    derazid::ManualScalingFrame& m = manual();
    derazid::SaveCalibrationPopupController& save = *states().save_calibration_popup_controller;
    // Opens the save popup, checks that an empty name cannot be saved, then types the given one.
    // The frame is returned so that the caller can go on typing or save.
    auto type_name = [&](const char* name) {
        click(m.save_refine_state_button);
        derazid::SaveCalibrationPopupFrame* f = save.save_frame();
        EXPECT_TRUE(f);
        EXPECT_FALSE(f->save_button->isEnabled());
        EXPECT_EQ(f->validation_label->text(), "(Specify)");
        f->name_entry->setText(name);
        return f;
    };
    // A name any mold's state bears is refused; letter case counts.
    derazid::SaveCalibrationPopupFrame* f = type_name("Theirs");
    EXPECT_EQ(f->validation_label->text(), "(Already exists)");
    EXPECT_FALSE(f->save_button->isEnabled());
    f->name_entry->setText("theirs");
    EXPECT_EQ(f->validation_label->text(), "(Unique)");
    // A record never scaled stores the defaults.
    click(f->save_button);
    EXPECT_FALSE(save.popup());
    // Looking the row up by mold M100 and the default factors, 1.0 for all but the 0.0 offset,
    // proves what was stored as well as the name.
    auto rows = w().db_controller().get_matching_mold_refine_states("M100", 1.0, 1.0, 0.0,
                                                                    std::vector<double>{1, 1, 1});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().name, "theirs");
    EXPECT_EQ(m.mold_refine_state_name_label->text(), "theirs");

    // The same name for the same mold: No keeps the row, Yes overwrites it.
    a->set(keys::dsRefine, 0.75);
    prompts.answer_box(vantorel::BoxAnswer::no);
    // The callback is called directly because the popup refuses a name that exists. The answer is
    // queued first, as the question is asked during the call.
    states().save_refine_state_callback("theirs");
    EXPECT_EQ(prompts.count("Overwrite Existing?"), 1u);
    // The record now has 0.75 while the kept row still holds 1.0, so a lookup by 0.75 finds
    // nothing until the overwrite is allowed.
    EXPECT_EQ(
        w().db_controller()
            .get_matching_mold_refine_states("M100", 0.75, 1.0, 0.0, std::vector<double>{1, 1, 1})
            .size(),
        0u);
    prompts.answer_box(vantorel::BoxAnswer::yes);
    states().save_refine_state_callback("theirs");
    rows = w().db_controller().get_matching_mold_refine_states("M100", 0.75, 1.0, 0.0,
                                                               std::vector<double>{1, 1, 1});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().name, "theirs");

    // A failed write is rolled back and reported; the connection stays usable.
    w().db_controller().session().exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON mold_refine_states BEGIN "
        "SELECT RAISE(ABORT, 'refused'); END");
    // The trigger makes SQLite abort every insert into the table, so the write fails inside the
    // database and its message "refused" must reach the error box.
    states().save_refine_state_callback("another");
    EXPECT_EQ(prompts.count("Database Error"), 1u);
    EXPECT_THAT(prompts.box_lines().back(),
                HasSubstr("Could not store the calibration state: refused"));
    w().db_controller().session().exec("DROP TRIGGER refuse");
    // Saving the same name again works only if the failed attempt left neither a row nor an open
    // transaction behind.
    states().save_refine_state_callback("another");
    // Found by mold and name: the zeros passed for the factors do not narrow the search, since the
    // stored row has a diameter factor of 0.75.
    EXPECT_EQ(
        w().db_controller()
            .get_matching_mold_refine_states("M100", 0, 0, 0, std::nullopt, std::string("another"))
            .size(),
        1u);
}

}  // namespace
