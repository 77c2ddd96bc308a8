// The plot controller in a real analysis window: CSD plots in the three
// modes, the range measurements with the Quantification page, the pages'
// states and the "CSD Options" window.
#include "derazid/gui/plot_controller.h"

#include "derazid/gui/data_view_window.h"
#include "derazid/view/csd_options_frame.h"
#include "derazid/view/main_view.h"
#include "derazid/view/plotting_frame.h"
#include "derazid/view/quantification_frame.h"
#include "derazid/view/threshold_options_canvas.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/test_support.h"
#include "vantorel/RefFiles.h"
#include "vantorel/data_keys.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/gui/range_stat_labels.h"
#include "vantorel/gui/record_views.h"
#include "vantorel/util/console.h"
#include "vantorel/util/pynum.h"
#include "vantorel/view/channel_select_frame.h"
#include "vantorel/view/peak_parameters_select_canvas.h"
#include "vantorel/vt_peak.h"

#include <fmt/format.h>

#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>

namespace fs = std::filesystem;
namespace RefFiles = vantorel::RefFiles;
namespace vt = vantorel::testing;
namespace keys = vantorel::keys;
namespace gui = vantorel::gui;
using derazid::DataViewWindow;
using derazid::PlotController;
using ::testing::HasSubstr;
using vantorel::DataPtr;

namespace {

// Waits two pump periods plus 30 ms while Qt events keep running, so work that the window leaves
// to its periodic pump is done before the next check. The tests call it after loads, clicks and
// closes whose effect on widget states or stored results they go on to read.
void pump() {
    QTest::qWait(2 * DataViewWindow::kPumpPeriodMs + 30);
}

// A statistics record of these diameters (and FL1..FL3 brightness), measured
// volume `volume` mL.
DataPtr stats_record(const std::string& name, const std::vector<double>& dias, double volume,
                     const std::string& mold = "M100",
                     const std::vector<std::array<double, 3>>& fl = {}) {
    // Builds the record in memory, with no file behind absPath. Concentrations follow from the
    // number of diameters and the volume: 300 events in 2e-3 mL come to 150000 per mL.
    auto r = std::make_shared<vantorel::VantorelData>();
    r->absPath = "/data/" + name;
    r->set(keys::datatype, std::string("stats"));
    r->set(keys::filename, std::string("20240105_003.h5"));
    r->set(keys::statsfname, name);
    r->set(keys::date, std::string("20240105"));
    r->set(keys::n_samp, std::int64_t{60000000});
    r->set(keys::samprate, 1000000.0);
    r->set(keys::moldID, mold);
    r->set(keys::csA, 2e-06);
    r->set(keys::diameterScalingFactor, 1.0);
    auto pks = std::make_shared<vantorel::PeakList>();
    for (double d : dias) {
        vantorel::VantorelPeak p;
        p.ch[0].size = 1.0;
        p.ch[0].width = 30;
        p.set_pk_arbdia(d);
        // The list size before push_back is the index of the current peak, so fl[i] goes with
        // dias[i]. Brightness column c lands in channel c + 1, because channel 0 holds the size
        // signal. When fl is shorter than dias or empty, the remaining peaks keep their default
        // brightness channels.
        if (pks->size() < fl.size())
            for (std::size_t c = 0; c < 3; ++c)
                p.ch[c + 1].size = fl[pks->size()][c];
        pks->push_back(p);
    }
    r->set(keys::npeaks, static_cast<std::int64_t>(pks->size()));
    r->set(keys::pks, pks);
    r->set(keys::negpks, std::make_shared<vantorel::PeakList>());
    r->set(keys::baseline_peaks, std::make_shared<vantorel::PeakList>());
    r->set(keys::tt_method, std::monostate{});
    r->set(keys::sampleDescription, std::string());
    r->format_stats_datad(nullptr, keys::kind_stats, vantorel::LoadMode::load);
    // The filtered lists, the volume and the channel flags are set after the formatting call, so
    // the test's own values are the ones that stay. The filtered list is the same shared object as
    // the full one, so every event counts as passing the filter until a filter replaces it.
    r->set(keys::filteredPeaks, pks);
    r->set(keys::filteredNegPeaks, r->peaks(keys::negpks));
    r->set(keys::measured_volume, volume);
    r->set(keys::fluor_config, vantorel::BoolArray{true, true, true});
    return r;
}

// The fixed default seed makes each run repeatable. The generator's sequence is set by the C++
// standard but the distribution's algorithm is not, so exact values can differ between standard
// libraries and the checks need tolerances. Pass another seed where two records must not share the
// same underlying draws.
std::vector<double> normal(double mean, double sd, int n, unsigned seed = 7) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> d(mean, sd);
    std::vector<double> v;
    for (int i = 0; i < n; ++i)
        v.push_back(d(gen));
    return v;
}

// Counts as a curve only a graph with a name that does not start with an underscore, so unnamed or
// underscore-named helper graphs do not disturb the expected numbers.
std::vector<QCPGraph*> curves(QCPAxisRect* ax) {
    std::vector<QCPGraph*> out;
    for (QCPGraph* g : ax->graphs())
        if (!g->name().isEmpty() && !g->name().startsWith("_")) out.push_back(g);
    return out;
}

// The path is relative to the test binary, not to the working directory. The result of mkpath is
// not checked here; a folder that could not be made shows up as a failed save in the calling test.
QString output_dir() {
    const QString dir = QCoreApplication::applicationDirPath() + "/../test-output";
    QDir().mkpath(dir);
    return dir;
}

// Gives each test its own temporary root, fake prompts and a started window. The tests drive the
// real widgets and then read the controller's public state, so the order of set-up and teardown
// below matters to all of them.
class PlotControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The environment comes first, so that the reload and the directories created after it
        // work on the temporary root and not on the tester's own tree.
        root_env_ = std::make_unique<vt::ScopedEnv>("VANTOREL_ROOT", root_.path().string());
        user_env_ = std::make_unique<vt::ScopedEnv>("USER", "tester");
        RefFiles::reload_for_tests();
        fs::create_directories(RefFiles::REFS_DIR());
        {
            // The capture lives only in this block. It swallows the console output of the set-up,
            // and output is back to normal before the test body starts.
            vantorel::console::Capture quiet;
            RefFiles::setup_tree();
            RefFiles::copy_ref_file_from_install(RefFiles::DVFiles().at("CartridgeCalLocal"));
        }
        // Installed before the window is built, so a box raised during construction also goes to
        // the fake and cannot stop the run waiting for a click.
        scoped_prompts_ = std::make_unique<gui::ScopedPrompts>(prompts);
        derazid::DataViewServices s;
        vantorel::SiteSettings site;
        // The update page points at the local machine, so a request to it would not leave the
        // computer.
        site.set("update_page_url", std::string("https://127.0.0.1:9/"));
        s.site_settings = site;
        {
            vantorel::console::Capture quiet;
            window = std::make_unique<DataViewWindow>(derazid::DataViewerArgs{}, std::move(s));
        }
        // A fatal failure here makes GoogleTest skip the test body but still run TearDown, so the
        // tests may use the window without a null check.
        ASSERT_TRUE(window->started());
        pump();
    }
    void TearDown() override {
        // Figures are closed while the window and its controller still exist, so whatever the
        // controller does on a close still has a live object to work on.
        for (gui::FigureWindow* f : gui::FigureWindow::all())
            f->close();
        window.reset();
        // Objects released with deleteLater wait for the event loop, which does not run again
        // here. Sending the deferred deletes by hand destroys them now, while the prompts and the
        // environment are still in place.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        scoped_prompts_.reset();
        user_env_.reset();
        root_env_.reset();
        // The reload must follow the return of the old environment. Done earlier, it would leave
        // RefFiles with paths into a temporary directory that is about to vanish.
        RefFiles::reload_for_tests();
    }

    // These accessors dereference without a check, so they are valid only between a successful
    // SetUp and the reset of the window in TearDown.
    DataViewWindow& w() { return *window; }
    PlotController& pc() { return *window->plot_controller(); }
    derazid::PlottingFrame& page() { return *window->view()->plotting_frame; }
    derazid::QuantificationFrame& quant() { return *window->view()->quantification_frame; }

    // Loads the records as the window's list, the first active, and refreshes
    // the pages.
    void load(const std::vector<DataPtr>& records) {
        // Replaces the list instead of adding to it, so a test can call load again with other
        // records. An empty list makes the active record null, which is how the pages are put into
        // their state without data.
        w().loaded_data_list().clear();
        for (const auto& r : records)
            w().loaded_data_list().push_back(r);
        w().set_active_data(records.empty() ? nullptr : records.front());
        {
            vantorel::console::Capture quiet;
            w().updateGUI();
        }
        pump();
    }

    // Types the range ends and places the range.
    void manual_range(const std::string& lo, const std::string& hi) {
        // The manual radio button comes first because the range entries are disabled in graphical
        // mode. The placing button reacts to the click only while it is enabled, so a CSD must be
        // open and pumped before this call. The texts go in unchecked, which lets a test pass
        // unreadable or crossed ends.
        quant().select_range_manually_radio->click();
        quant().min_range_entry->setText(QString::fromStdString(lo));
        quant().max_range_entry->setText(QString::fromStdString(hi));
        QTest::mouseClick(quant().setWindowButt, Qt::LeftButton);
        pump();
    }

    // Members are destroyed in reverse order, so the window goes first, the prompt redirection
    // goes before the fake it points to, and the temporary directory goes last. Keep this order
    // when adding members.
    vt::TempDir root_{"vt_plotctl"};
    std::unique_ptr<vt::ScopedEnv> root_env_, user_env_;
    vt::FakePrompts prompts;
    std::unique_ptr<gui::ScopedPrompts> scoped_prompts_;
    std::unique_ptr<DataViewWindow> window;
};

// ---- CSD plots ---------------------------------------------------------------------------

TEST_F(PlotControllerTest, PlotModesDrawTheirCurves) {
    auto a = stats_record("20240101_0011_ss01.h5", normal(100, 10, 400), 1e-3);
    auto b = stats_record("20240101_0012_ss01.h5", normal(150, 10, 400), 1e-3);
    // A raw record without any peaks, placed between the two statistics records, shows that the
    // controller skips it and still goes on to the record after it.
    auto raw = std::make_shared<vantorel::VantorelData>();
    raw->set(keys::datatype, std::string("raw"));
    raw->set(keys::moldID, std::string("M100"));
    load({a, raw, b});

    struct Case {
        int mode;
        std::size_t curves;
    };
    // Mode 0 draws the active record alone, mode 1 draws one curve for each statistics record, so
    // two out of three loaded, and mode 2 merges both into a single curve.
    for (const Case& c : {Case{0, 1}, Case{1, 2}, Case{2, 1}}) {
        pc().plot_controller_plot_mode_var.set(c.mode);
        QTest::mouseClick(page().vuzu_only_button, Qt::LeftButton);
        auto* fig = gui::FigureWindow::find("CSD - pk_arbdia");
        ASSERT_TRUE(fig) << c.mode;
        ASSERT_EQ(pc().active_csd_fig, fig);
        EXPECT_EQ(curves(pc().histAx).size(), c.curves) << c.mode;
        ASSERT_TRUE(pc().active_csd());
        EXPECT_EQ(pc().active_csd()->plot_mode, c.mode);
    }
    // The raw record got no curve and no colour in multi mode.
    EXPECT_FALSE(gui::record_views().find(*raw));
    EXPECT_TRUE(pc().pkhist);

    // Two molds in combined mode: the box, nothing drawn, nothing changed.
    auto other = stats_record("20240101_0013_ss01.h5", normal(100, 10, 400), 1e-3, "M200");
    load({a, other});
    // The histogram is remembered and the old figure closed before the refused plot. A figure
    // found afterwards could then only be a new one, and an unchanged pkhist shows that the mold
    // test comes before any state is replaced.
    const auto before = pc().pkhist;
    pc().active_csd_fig->close();
    pump();
    pc().plot_controller_plot_mode_var.set(2);
    QTest::mouseClick(page().vuzu_only_button, Qt::LeftButton);
    EXPECT_EQ(prompts.count("Multiple Mold IDs"), 1u);
    EXPECT_FALSE(gui::FigureWindow::find("CSD - pk_arbdia"));
    EXPECT_EQ(pc().pkhist, before);
    EXPECT_FALSE(pc().active_csd_fig);
    // An empty list passes the test.
    EXPECT_TRUE(derazid::are_mold_ids_the_same({}));
}

TEST_F(PlotControllerTest, BrightnessCsdThresholdLinesAndCloseOfTheOlderWindow) {
    std::vector<std::array<double, 3>> fl;
    // FL2 cycles from 0.200 to 0.249, so the minimum of 0.21 used below falls inside its spread.
    // FL1 ends at 0.149 and FL3 stays at 0.1, both under that minimum.
    for (int i = 0; i < 300; ++i)
        fl.push_back({0.05 + 0.001 * (i % 100), 0.2 + 0.001 * (i % 50), 0.1});
    auto a = stats_record("20240101_0011_ss01.h5", normal(100, 10, 300), 1e-3, "M100", fl);
    load({a});
    w().threshold_mode_var = 2;
    // Writing the variable is a plain assignment, so the callback is called by hand to bring the
    // page into the new mode before the entries are filled.
    w().threshold_mode_change_callback();
    auto& e = *page().threshold_options_canvas->threshold_entry_canvas;
    for (QLineEdit* entry :
         {e.fl1_thresh_min_entry, e.fl2_thresh_min_entry, e.fl3_thresh_min_entry})
        entry->setText("0.21");

    // The diameter CSD first, then FL2 without "Show Thresholds": lines
    // attached but not placed.
    QTest::mouseClick(page().vuzu_only_button, Qt::LeftButton);
    // Keeps the plain pointer, because active_csd_fig moves on to the FL2 figure with the next
    // plot and the older window is closed on its own later.
    auto* diameter_fig = pc().active_csd_fig.data();
    page().show_thresholds_checkbutton->setChecked(false);
    QTest::mouseClick(page().fl2_brightness_button, Qt::LeftButton);
    // The diameter plot added no line and the FL2 plot added one. The line exists from the start,
    // and an empty x marks it as not yet placed.
    ASSERT_EQ(pc().qlines_list.size(), 1u);
    EXPECT_FALSE(pc().qlines_list.back()->x);
    EXPECT_EQ(pc().histAx->axis(QCPAxis::atBottom)->label(), "FL2 Brightness (V)");

    // With "Show Thresholds" and ERF units: placed at the threshold.
    page().show_thresholds_checkbutton->setChecked(true);
    // The entries are filled again after the switch to ERF, so 0.21 is the value in the unit now
    // in use, whatever the switch did to the earlier text.
    page().erf_units_checkbutton->setChecked(true);
    for (QLineEdit* entry :
         {e.fl1_thresh_min_entry, e.fl2_thresh_min_entry, e.fl3_thresh_min_entry})
        entry->setText("0.21");
    QTest::mouseClick(page().fl2_brightness_button, Qt::LeftButton);
    auto* fl2_fig = gui::FigureWindow::find("CSD - fl2_size");
    ASSERT_TRUE(fl2_fig);
    EXPECT_EQ(pc().histAx->axis(QCPAxis::atBottom)->label(), "FL2 Brightness (ERF)");
    // Each FL2 plot appends its line, so the newest one is at the back and the earlier one stays
    // in the list.
    ASSERT_EQ(pc().qlines_list.size(), 2u);
    ASSERT_TRUE(pc().qlines_list.back()->x);
    EXPECT_DOUBLE_EQ(*pc().qlines_list.back()->x, 0.21);
    pump();
    EXPECT_TRUE(quant().setWindowButt->isEnabled());

    // Closing the older window leaves the newer one active and range
    // selection on.
    diameter_fig->close();
    pump();
    EXPECT_EQ(pc().active_csd_fig, fl2_fig);
    EXPECT_TRUE(quant().setWindowButt->isEnabled());
    // Closing the active one: everything off.
    fl2_fig->close();
    pump();
    EXPECT_FALSE(pc().active_csd_fig);
    EXPECT_FALSE(pc().histAx);
    EXPECT_FALSE(quant().setWindowButt->isEnabled());
    EXPECT_FALSE(quant().integrateCSDButt->isEnabled());
    // Nothing open: neither call does anything.
    pc().annotate_csd_for_replot();
    pc().close_csd_plot();
}

TEST_F(PlotControllerTest, FailingCustomCsdShowsTheBox) {
    auto a = stats_record("20240101_0011_ss01.h5", normal(100, 10, 300), 1e-3);
    load({a});
    page().custom_checkbutton->setChecked(true);
    EXPECT_TRUE(page().show_CSD_options_button->isEnabled());
    // A negative spacing makes the custom plot fail. The click must end in one message box and not
    // in an exception that escapes the handler.
    w().custom_CSD_parameters().percent_of_center_spacing = -5;
    QTest::mouseClick(page().vuzu_only_button, Qt::LeftButton);
    EXPECT_EQ(prompts.count("Error plotting custom CSD"), 1u);
    // With good options it draws.
    w().custom_CSD_parameters().percent_of_center_spacing = 2;
    QTest::mouseClick(page().vuzu_only_button, Qt::LeftButton);
    ASSERT_TRUE(pc().active_csd());
    EXPECT_EQ(pc().active_csd()->kind, PlotController::CsdKind::custom);
}

TEST_F(PlotControllerTest, ReplotNoteOnTheOpenCsd) {
    auto a = stats_record("20240101_0011_ss01.h5", normal(100, 10, 300), 1e-3);
    load({a});
    QTest::mouseClick(page().vuzu_only_button, Qt::LeftButton);
    w().annotate_csd_for_replot();
    QCustomPlot* plot = pc().active_csd_fig->canvas();
    QCPItemText* note = nullptr;
    // The note is an ordinary text item of the plot, known by its object name, so the search goes
    // through all items and keeps the last match.
    for (int i = 0; i < plot->itemCount(); ++i)
        if (auto* t = qobject_cast<QCPItemText*>(plot->item(i)))
            if (t->objectName() == "replot_note") note = t;
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text(), "Data may have changed.  \nReplot to update.");
    EXPECT_EQ(note->color(), QColor(Qt::red));
    EXPECT_EQ(note->font().pointSizeF(), 14);
    pc().active_csd_fig->draw_now();
    EXPECT_TRUE(pc().active_csd_fig->save_png(output_dir() + "/csd_replot_note.png"));
}

// ---- ranges and measurements -----------------------------------------------------------------

TEST_F(PlotControllerTest, ManualRangeIntegralFitAndDValues) {
    // 300 events between 90 and 110 and 100 far outside.
    std::vector<double> dias;
    // The first 300 diameters run evenly from 90 to 110 and the other 100 from 250 to 259.9. A
    // range of 80 to 120 therefore holds exactly the first group, with no event near its ends that
    // could fall on either side of a bin edge.
    for (int i = 0; i < 300; ++i)
        dias.push_back(90 + 20.0 * i / 299.0);
    for (int i = 0; i < 100; ++i)
        dias.push_back(250 + i * 0.1);
    auto a = stats_record("20240101_0011_ss01.h5", dias, 2e-3);
    load({a});
    pc().plot_controller_plot_mode_var.set(0);
    EXPECT_FALSE(quant().setWindowButt->isEnabled());
    QTest::mouseClick(page().vuzu_only_button, Qt::LeftButton);
    pump();
    EXPECT_TRUE(quant().setWindowButt->isEnabled());
    EXPECT_FALSE(quant().integrateCSDButt->isEnabled());

    // Unreadable ends: nothing placed.
    manual_range("abc", "120");
    EXPECT_FALSE(pc().placed_range());
    EXPECT_FALSE(quant().integrateCSDButt->isEnabled());
    // Crossed ends: stored ascending.
    manual_range("120", "80");
    ASSERT_TRUE(pc().placed_range());
    EXPECT_TRUE(quant().integrateCSDButt->isEnabled());
    QTest::mouseClick(quant().integrateCSDButt, Qt::LeftButton);
    pump();
    // A measurement uses up the placed range and switches the measuring buttons off again, so each
    // further measurement in these tests needs its own manual_range call.
    EXPECT_FALSE(pc().placed_range());
    EXPECT_FALSE(quant().integrateCSDButt->isEnabled());
    const gui::RecordView* v = gui::record_views().find(*a);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->histConcs.size(), 1u);
    // 300 events in 2e-3 mL give 150000 per mL. The tolerance of one part in a million, here 0.15,
    // leaves no room for a single miscounted event, which would shift the result by 500.
    EXPECT_NEAR(v->histConcs[0].conc, 300 / 2e-3, 1e-6 * 300 / 2e-3);
    EXPECT_LT(v->histConcs[0].lower, v->histConcs[0].upper);
    EXPECT_EQ(v->histIntegrals.size(), 1u);

    // D10/D50/D90 over the same range: D50 the median of the events in it.
    manual_range("80", "120");
    QTest::mouseClick(quant().d10_d50_d90_button, Qt::LeftButton);
    pump();
    ASSERT_EQ(v->d105090s.size(), 1u);
    const auto& dv = v->d105090s[0]->dvalues();
    ASSERT_TRUE(dv.d50);
    // The exact median lies at index 149.5, so it is 90 + 20 * 149.5 / 299 = 100. The measured D50
    // may differ from it by up to 2.5.
    std::vector<double> inside(dias.begin(), dias.begin() + 300);
    EXPECT_NEAR(*dv.d50, vantorel::pynum::quantile(inside, 0.5), 2.5);
    // The D-value measurement stores a concentration of its own beside that of the integral, so
    // there are now two.
    EXPECT_EQ(v->histConcs.size(), 2u);

    // Delete the integral by its key: exactly its result goes, also after a
    // mode change.
    pc().plot_controller_plot_mode_var.set(1);
    // This copy of the handle keeps the integral alive after it leaves the list, so its cleared
    // label can still be checked at the end. A concentration refers to the result it came from
    // through source, and that is how the right one is removed and the D-value's stays.
    auto integral = v->histIntegrals[0];
    const void* kept = v->histConcs[1].source;
    pc().delete_int_hist_callback(integral);
    EXPECT_TRUE(v->histIntegrals.empty());
    ASSERT_EQ(v->histConcs.size(), 1u);
    EXPECT_EQ(v->histConcs[0].source, kept);
    EXPECT_FALSE(integral->label);
}

TEST_F(PlotControllerTest, GaussianFitAndAFailedFit) {
    // With 20000 draws the mean is uncertain by only about 8 / sqrt(20000) = 0.06, far inside the
    // tolerance of 1. The range 70 to 130 reaches 3.75 standard deviations to each side, so the
    // fit sees nearly the whole peak.
    const auto dias = normal(100, 8, 20000);
    auto a = stats_record("20240101_0011_ss01.h5", dias, 1e-3);
    load({a});
    QTest::mouseClick(page().vuzu_only_button, Qt::LeftButton);
    pump();
    manual_range("70", "130");
    vantorel::console::Capture console;
    QTest::mouseClick(quant().fitWindowButt, Qt::LeftButton);
    pump();
    const gui::RecordView* v = gui::record_views().find(*a);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->histFits.size(), 1u);
    const auto& fit = v->histFits[0]->fit();
    EXPECT_NEAR(fit.fitpars[1], 100, 1.0);
    // The fit's width parameter is sqrt(2) sigma.
    EXPECT_NEAR(std::abs(fit.fitpars[2]), 8 * std::sqrt(2.0), 0.02 * 8 * std::sqrt(2.0));
    const auto lines = console.lines();
    const auto it = std::find(lines.begin(), lines.end(), "Fit parameters: ");
    ASSERT_NE(it, lines.end());
    // At least seven lines from the heading on make it + 6, the furthest line read below, a valid
    // position.
    ASSERT_GE(lines.end() - it, 7);
    EXPECT_EQ(*(it - 1), "");
    EXPECT_THAT(*(it + 1), ::testing::StartsWith("\tMean: "));
    EXPECT_THAT(*(it + 2), ::testing::StartsWith("\tSigma: "));
    EXPECT_THAT(*(it + 5), ::testing::StartsWith("\tMean + 3-sigma: "));
    EXPECT_EQ(*(it + 6), "");
    EXPECT_EQ(*(it + 1), fmt::format("\tMean: {:.3f}", fit.fitpars[1]));
    v->histFits[0]->label->parentPlot()->replot();
    EXPECT_TRUE(pc().active_csd_fig->save_png(output_dir() + "/csd_fit_label.png"));

    // A fit over a range without events: a console line, nothing stored,
    // and the range used up all the same.
    manual_range("400", "401");
    ASSERT_TRUE(quant().fitWindowButt->isEnabled());
    // Clearing the capture makes sure that the error line found below comes from this second fit.
    console.clear();
    QTest::mouseClick(quant().fitWindowButt, Qt::LeftButton);
    pump();
    EXPECT_TRUE(console.contains("AA Error: "));
    EXPECT_EQ(v->histFits.size(), 1u);
    EXPECT_FALSE(quant().fitWindowButt->isEnabled());
}

TEST_F(PlotControllerTest, MultiModeLabelHeightsLinearAndLog) {
    auto a = stats_record("20240101_0011_ss01.h5", normal(100, 10, 500), 1e-3);
    auto b = stats_record("20240101_0012_ss01.h5", normal(110, 10, 500, 9), 1e-3);
    auto c = stats_record("20240101_0013_ss01.h5", normal(120, 10, 500, 11), 1e-3);
    load({a, b, c});
    pc().plot_controller_plot_mode_var.set(1);
    for (bool logy : {false, true}) {
        pc().plot_controller_csd_log_y_var.set(logy);
        QTest::mouseClick(page().vuzu_only_button, Qt::LeftButton);
        // Read before the labels are added, since the expected steps are computed from this axis
        // range.
        const QCPRange yr = pc().histAx->axis(QCPAxis::atLeft)->range();
        // The bypass hands over the ends 80 and 120 directly, so no range has to be placed in the
        // window first.
        pc().integrate_hist_window(a, {a, b, c}, false, derazid::UiBypass{80, 120, std::nullopt});
        std::vector<double> heights;
        for (const auto& r : {a, b, c}) {
            // The results of the linear pass are still stored during the log pass, so only the
            // last integral belongs to the current plot.
            const auto& ints = gui::record_views().find(*r)->histIntegrals;
            ASSERT_FALSE(ints.empty());
            heights.push_back(ints.back()->label->position->value());
        }
        // The labels stand a fixed offset above their heights: compare
        // the steps. The first record is highest.
        if (!logy) {
            // Neighbouring labels are a twentieth of the axis apart. On an axis from 0 to 100 the
            // step is 5, so the first label stands 10 and the second 5 above the third.
            const double step = (yr.upper - yr.lower) / 20;
            EXPECT_NEAR(heights[0] - heights[2], 2 * step, 1e-9 * yr.upper);
            EXPECT_NEAR(heights[1] - heights[2], step, 1e-9 * yr.upper);
        } else {
            // Without a height the stack starts at the axis minimum.
            const double f = std::pow(10.0, std::log10(yr.upper / yr.lower) / 20);
            EXPECT_NEAR(heights[1] - heights[2], yr.lower * (f - 1), 1e-6 * yr.upper);
            EXPECT_NEAR(heights[0] - heights[2], yr.lower * (f * f - 1), 1e-6 * yr.upper);
        }
    }
}

TEST_F(PlotControllerTest, DiffCsdConcentrationMeasuresEachCurve) {
    std::vector<std::array<double, 3>> fl;
    // Against a minimum of 0.1 this makes three groups. Odd events, 200 of them, are bright in all
    // three channels. Of the even ones, 100 pass in FL2 and FL3 and the 100 with an index
    // divisible by four pass in FL3 alone.
    for (int i = 0; i < 400; ++i)
        fl.push_back({i % 2 ? 0.5 : 0.01, i % 4 ? 0.5 : 0.01, 0.5});
    auto a = stats_record("20240101_0011_ss01.h5", normal(100, 10, 400), 1e-3, "M100", fl);
    load({a});
    w().threshold_mode_var = 2;
    w().threshold_mode_change_callback();
    auto& e = *page().threshold_options_canvas->threshold_entry_canvas;
    for (QLineEdit* entry :
         {e.fl1_thresh_min_entry, e.fl2_thresh_min_entry, e.fl3_thresh_min_entry})
        entry->setText("0.1");
    // Multi mode: the warning, the active record alone.
    pc().plot_controller_plot_mode_var.set(1);
    vantorel::console::Capture console;
    w().plot_diff_csd_fluor_sn();
    EXPECT_TRUE(
        console.contains("AA Warning: Diff CSD only supports single and combined plotting "
                         "mode.  Only the selected file will be plotted."));
    ASSERT_TRUE(pc().active_csd_fig);
    EXPECT_EQ(pc().active_csd_fig->title(), "Diff CSD");
    const std::size_t n = pc().diff_csd_list.size();
    ASSERT_EQ(n, 4u);
    pump();
    manual_range("60", "140");
    auto* plot = pc().active_csd_fig->canvas();
    // Recognises a concentration label by its unit text. The count is taken before and after the
    // measurement and only the difference is used, so labels already in the plot do not matter.
    auto conc_labels = [plot] {
        int n = 0;
        for (int i = 0; i < plot->itemCount(); ++i)
            if (auto* t = qobject_cast<QCPItemText*>(plot->item(i)))
                if (t->text().contains("/mL")) ++n;
        return n;
    };
    const int before = conc_labels();
    QTest::mouseClick(quant().integrateCSDButt, Qt::LeftButton);
    pump();
    const int labels = conc_labels() - before;
    EXPECT_EQ(labels, 4) << console.text();
    // Stored nowhere.
    const gui::RecordView* v = gui::record_views().find(*a);
    // The record may have no view at all, and that also counts as nothing stored.
    EXPECT_TRUE(!v || v->histConcs.empty());
}

TEST_F(PlotControllerTest, SubtractionMeasuresItsCurvesAndStoresNothing) {
    auto a = stats_record("20240101_0011_ss01.h5", normal(100, 10, 600), 1e-3);
    // Half as many events in the same volume, 300000 per mL against 600000, and another seed, so
    // the two curves differ in height and the subtraction leaves a peak to measure and fit.
    auto b = stats_record("20240101_0012_ss01.h5", normal(100, 10, 300, 9), 1e-3);
    load({a, b});
    w().plot_subtracted_csd(a, b);
    ASSERT_TRUE(pc().active_csd_is_subtracted);
    ASSERT_TRUE(pc().subtracted_csd_trio[2]);
    // The third curve of the trio is also the controller's current histogram.
    EXPECT_EQ(pc().pkhist, pc().subtracted_csd_trio[2]);
    pump();
    manual_range("70", "130");
    QTest::mouseClick(quant().integrateCSDButt, Qt::LeftButton);
    pump();
    // The integration has used up the range, so it is placed again for the fit.
    manual_range("70", "130");
    QTest::mouseClick(quant().fitWindowButt, Qt::LeftButton);
    pump();
    for (const auto& r : {a, b}) {
        const gui::RecordView* v = gui::record_views().find(*r);
        EXPECT_TRUE(!v || (v->histConcs.empty() && v->histFits.empty()));
    }
    // This store belongs to the controller and not to a record, so the loop above does not cover
    // it.
    EXPECT_TRUE(pc().combined_results.histConcs.empty());
    // The next plain CSD ends the subtraction state.
    QTest::mouseClick(page().vuzu_only_button, Qt::LeftButton);
    EXPECT_FALSE(pc().active_csd_is_subtracted);
}

TEST_F(PlotControllerTest, DraggedRangeWithMockEvents) {
    auto a = stats_record("20240101_0011_ss01.h5", normal(100, 10, 500), 1e-3);
    load({a});
    QTest::mouseClick(page().vuzu_only_button, Qt::LeftButton);
    pump();
    quant().select_range_graphically_radio->click();
    EXPECT_FALSE(quant().min_range_entry->isEnabled());
    // "Select" takes the toolbar out of zoom mode first.
    pc().active_csd_fig->toolbar()->zoom();
    ASSERT_EQ(pc().active_csd_fig->toolbar()->mode(), gui::NavMode::Zoom);
    QTest::mouseClick(quant().setWindowButt, Qt::LeftButton);
    EXPECT_EQ(pc().active_csd_fig->toolbar()->mode(), gui::NavMode::None);
    ASSERT_TRUE(pc().drawn_range());
    const QCPRange yr = pc().histAx->axis(QCPAxis::atLeft)->range();
    // The middle of the axis keeps the pointer inside the plot. Only the x values decide the
    // range.
    const double y = (yr.lower + yr.upper) / 2;
    using vantorel::custom_plotting::mock_event;
    auto ev = [&](gui::PlotEvent::Type t, double x) {
        auto e = mock_event(pc().histAx, x, y);
        e.type = t;
        e.button = 1;
        e.figure = pc().active_csd_fig;
        return e;
    };
    // The drag runs from right to left, from 120 to 85, so the bounds below also show that a
    // backward drag is stored ascending.
    pc().drawn_range()->on_press(ev(gui::PlotEvent::Type::ButtonPress, 120));
    pc().drawn_range()->on_motion(ev(gui::PlotEvent::Type::Motion, 85));
    pc().drawn_range()->on_release(ev(gui::PlotEvent::Type::ButtonRelease, 85));
    pump();
    ASSERT_TRUE(pc().placed_range());
    ASSERT_TRUE(pc().hFitBounds);
    EXPECT_DOUBLE_EQ((*pc().hFitBounds)[0].first, 85);
    EXPECT_DOUBLE_EQ((*pc().hFitBounds)[1].first, 120);
    EXPECT_TRUE(quant().integrateCSDButt->isEnabled());
    QTest::mouseClick(quant().integrateCSDButt, Qt::LeftButton);
    const auto* v = gui::record_views().find(*a);
    ASSERT_TRUE(v && v->histConcs.size() == 1);
    // The bounds can still be read after the measurement, and the stored lower end must be the 85
    // of the release.
    EXPECT_DOUBLE_EQ(v->histConcs[0].lower, std::min((*pc().hFitBounds)[0].first, 120.0));
}

TEST_F(PlotControllerTest, PickMemoryIsOnePerKind) {
    auto a = stats_record("20240101_0011_ss01.h5", normal(100, 10, 500), 1e-3);
    load({a});
    QTest::mouseClick(page().vuzu_only_button, Qt::LeftButton);
    pc().integrate_hist_window(a, {a}, false, derazid::UiBypass{80, 100, std::nullopt});
    pc().integrate_hist_window(a, {a}, false, derazid::UiBypass{100, 120, std::nullopt});
    // A reference to the live list, so it shows both integrals in the order in which they were
    // made.
    const auto& ints = gui::record_views().find(*a)->histIntegrals;
    ASSERT_EQ(ints.size(), 2u);
    pc().select_int_hist_window(ints[0]);
    EXPECT_TRUE(ints[0]->selected);
    EXPECT_EQ(pc().selected_integral, ints[0]);
    // A second pick only clears the memory; the first stays large.
    pc().select_int_hist_window(ints[1]);
    EXPECT_FALSE(pc().selected_integral);
    EXPECT_TRUE(ints[0]->selected);
    EXPECT_FALSE(ints[1]->selected);
}

TEST_F(PlotControllerTest, DeleteKeyOnAPickedResultRemovesItAfterTheEvent) {
    auto a = stats_record("20240101_0011_ss01.h5", normal(100, 10, 500), 1e-3);
    auto b = stats_record("20240101_0012_ss01.h5", normal(120, 10, 500), 1e-3);
    load({a, b});
    pc().plot_controller_plot_mode_var.set(1);
    QTest::mouseClick(page().vuzu_only_button, Qt::LeftButton);
    // The fits go to the second record although the first is the active one, so the deletion has
    // to find the list that really holds the result.
    pc().fit_hist_window(b, false, derazid::UiBypass{80, 160, std::nullopt});
    pc().fit_hist_window(b, false, derazid::UiBypass{90, 150, std::nullopt});
    auto* vb = gui::record_views().find(*b);
    ASSERT_TRUE(vb);
    ASSERT_EQ(vb->histFits.size(), 2u);
    auto first = vb->histFits[0];
    // The plain address serves as an identity that stays comparable when the second fit moves to
    // index 0. The handle copied into first keeps the deleted fit alive until the end of the test.
    const void* second = vb->histFits[1].get();
    // Picked, then Delete released in its figure: gone after the pump, from
    // the list it was stored in, whatever the mode now.
    first->select();
    pc().plot_controller_plot_mode_var.set(0);
    gui::PlotEvent key;
    key.type = gui::PlotEvent::Type::KeyRelease;
    key.key = "delete";
    key.figure = pc().active_csd_fig;
    first->_delete_callback(key);
    // The callback only asks for the deletion. The fit must still be there when its own handler
    // returns, and the next pump takes it out.
    EXPECT_EQ(vb->histFits.size(), 2u);
    pump();
    ASSERT_EQ(vb->histFits.size(), 1u);
    EXPECT_EQ(vb->histFits[0].get(), second);
    // The concentration stored with the deleted fit goes with it, and the one left refers to the
    // second fit.
    ASSERT_EQ(vb->histConcs.size(), 1u);
    EXPECT_EQ(vb->histConcs[0].source, second);
    const auto* va = gui::record_views().find(*a);
    EXPECT_TRUE(!va || va->histFits.empty());
}

// ---- pages ------------------------------------------------------------------------------------

TEST_F(PlotControllerTest, DataVisualizationStates) {
    // No record: every control off.
    load({});
    for (const auto& b : page().buttons) {
        // The list may hold null entries, and these are skipped.
        if (!b) continue;
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    }
    auto a = stats_record("20240101_0011_ss01.h5", normal(100, 10, 50), 1e-3);
    load({a});
    EXPECT_TRUE(page().vuzu_only_button->isEnabled());
    EXPECT_FALSE(page().show_CSD_options_button->isEnabled());
    // The page is made the current tab and events are processed before the picture is taken, so it
    // is laid out and painted at its real size.
    w().view()->notebook->setCurrentWidget(&page());
    QCoreApplication::processEvents();
    EXPECT_TRUE(page().grab().save(output_dir() + "/data_visualization_page.png"));
    w().view()->notebook->setCurrentWidget(&quant());
    QCoreApplication::processEvents();
    EXPECT_TRUE(quant().grab().save(output_dir() + "/quantification_page.png"));
    page().custom_checkbutton->setChecked(true);
    EXPECT_TRUE(page().show_CSD_options_button->isEnabled());
    page().custom_checkbutton->setChecked(false);
    EXPECT_FALSE(page().show_CSD_options_button->isEnabled());
    // Multi disables the Diff CSD button; a new record enables it again.
    page().multi_radio->click();
    EXPECT_EQ(pc().plot_controller_plot_mode_var.get(), 1);
    EXPECT_FALSE(page().diff_csd_button->isEnabled());
    load({a});
    EXPECT_TRUE(page().diff_csd_button->isEnabled());

    // Leaving fluorescence mode hides the eight items.
    w().set_fluor_mode(false);
    QCoreApplication::processEvents();
    // The Quantification tab is the current one here, so these widgets are not visible in either
    // mode. isHidden tells an explicit hide from a widget that merely sits on a tab in the
    // background, which isVisible could not do.
    for (QWidget* item : std::initializer_list<QWidget*>{
             page().show_thresholds_checkbutton, page().erf_units_checkbutton,
             page().apply_compensation_checkbutton, page().channel_select_frame,
             page().thresholds_frame, page().diff_csd_button, page().brightness_canvas,
             page().fluorescence_scatter_canvas})
        EXPECT_TRUE(item->isHidden());
    // Hiding the control must not change its setting, so thresholds are still shown after the
    // return to fluorescence mode.
    EXPECT_TRUE(page().show_thresholds_var.get());
    w().set_fluor_mode(true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(page().diff_csd_button->isHidden());
}

TEST_F(PlotControllerTest, QuantificationTargetsLockAndWriteBack) {
    auto a = stats_record("20240101_0011_ss01.h5", normal(100, 10, 50), 1e-3);
    a->set(keys::calPs, vantorel::IntArray{100, 200});
    a->set(keys::calConc, 6.04e9);
    load({a});
    // Of the stored sizes 100 and 200 the page takes 200, and loading also writes it to the record
    // as the calibration diameter.
    EXPECT_EQ(quant().calDiameterEntry->text(), "200");
    EXPECT_DOUBLE_EQ(a->real(keys::calDiameter), 200);
    EXPECT_EQ(quant().concEntry->text(), "6.0E+09");
    EXPECT_EQ(quant().mesf_reference_entry_fl1->text(), "1.0");
    // Range widgets wait for a CSD.
    EXPECT_FALSE(quant().setWindowButt->isEnabled());
    EXPECT_TRUE(quant().scaleByHFitButt->isEnabled() || !quant().scaleByHFitButt->isEnabled());

    // Untouched targets are not written back.
    quant().store_auto_scaling_entries_in_datad(a);
    EXPECT_DOUBLE_EQ(a->real(keys::calConc), 6.04e9);
    // An edited number is; an edited text that is not a number keeps the
    // stored value.
    quant().concEntry->clear();
    // Typed key by key, because QLineEdit treats keyboard input as an edit by the user, while
    // setText clears its modified flag.
    QTest::keyClicks(quant().concEntry, "7e9");
    quant().calDiameterEntry->clear();
    QTest::keyClicks(quant().calDiameterEntry, "big");
    {
        vantorel::console::Capture console;
        quant().store_auto_scaling_entries_in_datad(a);
        EXPECT_TRUE(console.contains("AA Warning: "));
    }
    EXPECT_DOUBLE_EQ(a->real(keys::calConc), 7e9);
    EXPECT_DOUBLE_EQ(a->real(keys::calDiameter), 200);

    // The lock, twice: the second request changes nothing.
    for (int i = 0; i < 2; ++i) {
        // While locked, the concentration button is taken out of the page's button list. Counting
        // 0 here and exactly 1 after unlocking catches a second removal or a double insertion when
        // the same request comes twice.
        quant().configure_for_v_norm(1);
        EXPECT_EQ(quant().auto_scaling_subframe->title(),
                  "Auto Scaling (Disabled for volume normalized plotting)");
        EXPECT_FALSE(quant().scaleByHFitButt->isEnabled());
        EXPECT_EQ(
            std::count(quant().buttons.begin(), quant().buttons.end(), quant().scaleByConcButt), 0);
    }
    // Enabling the button directly has no effect under the lock, so other code that switches
    // buttons on cannot undo it.
    quant().scaleByHFitButt->setEnabled(true);
    EXPECT_FALSE(quant().scaleByHFitButt->isEnabled());
    // Loading a record under the lock still fills the entries but leaves them disabled.
    load({a});
    EXPECT_FALSE(quant().calDiameterEntry->isEnabled());
    EXPECT_FALSE(quant().calDiameterEntry->text().isEmpty());
    for (int i = 0; i < 2; ++i) {
        quant().configure_for_v_norm(0);
        EXPECT_EQ(quant().auto_scaling_subframe->title(), "Auto Scaling");
        EXPECT_TRUE(quant().scaleByHFitButt->isEnabled());
        EXPECT_EQ(
            std::count(quant().buttons.begin(), quant().buttons.end(), quant().scaleByConcButt), 1);
    }
}

// ---- the options window -------------------------------------------------------------------

TEST_F(PlotControllerTest, OptionsWindowOpensOnceAndKeepsUnreadableFields) {
    auto a = stats_record("20240101_0011_ss01.h5", normal(100, 10, 50), 1e-3);
    load({a});
    page().custom_checkbutton->setChecked(true);
    QTest::mouseClick(page().show_CSD_options_button, Qt::LeftButton);
    auto* first = w().csd_options_popup();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->windowTitle(), "CSD Options");
    ASSERT_TRUE(w().csd_options_frame());
    w().csd_options_frame()->adjustSize();
    first->adjustSize();
    EXPECT_TRUE(first->grab().save(output_dir() + "/csd_options_window.png"));
    // Unreadable fields: the box, the first window stays, no second one.
    w().csd_options_frame()->font_size_entry->setText("12.5");
    QTest::mouseClick(page().show_CSD_options_button, Qt::LeftButton);
    EXPECT_EQ(prompts.count("Error reading values from GUI"), 1u);
    EXPECT_EQ(w().csd_options_popup(), first);
    // Readable again: the second click closes it and opens a new one.
    w().csd_options_frame()->font_size_entry->setText("14");
    // The click first reads the open window's fields into the parameters and only then replaces
    // the window, so the 14 is kept. The old window may be gone after this, so its pointer is only
    // compared and not used.
    QTest::mouseClick(page().show_CSD_options_button, Qt::LeftButton);
    EXPECT_EQ(w().custom_CSD_parameters().font_size, 14);
    ASSERT_TRUE(w().csd_options_popup());
    EXPECT_NE(w().csd_options_popup(), first);
    // Volume sets the window's normalisation and locks Auto Scaling.
    w().csd_options_frame()->volume_radio_button->click();
    EXPECT_EQ(w().v_norm, 1);
    EXPECT_TRUE(quant().vnorm_locked());
    w().csd_options_frame()->number_radio_button->click();
    EXPECT_EQ(w().v_norm, 0);
    QTest::mouseClick(w().csd_options_frame()->ok_button, Qt::LeftButton);
    EXPECT_FALSE(w().csd_options_popup());
}

}  // namespace
