// The plot buttons of the analysis window on the real window and pages: the
// scatter buttons, the brightness panels, the report plot, the component menu
// of a combined record and the amplitude spectra's check.
#include "derazid/gui/data_view_window.h"
#include "derazid/gui/plot_controller.h"
#include "derazid/gui/processor_sweep.h"
#include "derazid/view/main_view.h"
#include "derazid/view/plotting_frame.h"
#include "derazid/view/threshold_entry_canvas.h"
#include "derazid/view/threshold_options_canvas.h"
#include "tests/support/data_fixtures.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/test_support.h"
#include "vantorel/RefFiles.h"
#include "vantorel/data_keys.h"
#include "vantorel/gui/csd_windows.h"
#include "vantorel/gui/figure_window.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/console.h"
#include "vantorel/util/h5.h"
#include "vantorel/util_file_io_aux.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <qcustomplot.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;
namespace RefFiles = vantorel::RefFiles;
namespace keys = vantorel::keys;
using derazid::DataViewWindow;
using vantorel::DataPtr;
using vantorel::gui::FigureWindow;

namespace {

// Fixture that gives each test a real window over a temporary VANTOREL_ROOT, with scripted dialog
// answers. Members are destroyed in reverse order of declaration, so the window goes before the
// prompts and the directory it works with.
class PlotButtonsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The order matters: the variable is set first, RefFiles is reloaded under it, and only
        // then is the reference directory created and filled.
        root_env_ =
            std::make_unique<vantorel::testing::ScopedEnv>("VANTOREL_ROOT", root_.path().string());
        RefFiles::reload_for_tests();
        fs::create_directories(RefFiles::REFS_DIR());
        {
            vantorel::console::Capture quiet;
            RefFiles::setup_tree();
            RefFiles::copy_ref_file_from_install(RefFiles::DVFiles().at("CartridgeCalLocal"));
        }
        // Installed before the window is built, so that a question asked during start already
        // meets the scripted prompts.
        scoped_prompts_ = std::make_unique<vantorel::gui::ScopedPrompts>(prompts);
        make_window();
    }
    // Replaces the window; the old one is destroyed first, so two never exist at once. An ASSERT
    // here returns only from this helper, so a calling test goes on after a failure.
    void make_window(vantorel::SiteSettings site = {}) {
        window.reset();
        derazid::DataViewServices s;
        // Overwrites any value in the given settings with an address on the local machine, which
        // keeps a test from asking a real server for updates.
        site.set("update_page_url", std::string("https://127.0.0.1:9/"));
        s.site_settings = site;
        window = std::make_unique<DataViewWindow>(derazid::DataViewerArgs{}, std::move(s));
        ASSERT_TRUE(window->started());
        ASSERT_NE(window->plot_controller(), nullptr);
    }
    void TearDown() override {
        for (FigureWindow* f : FigureWindow::all())
            f->close();
        window.reset();
        // Objects handed to deleteLater wait for an event loop that does not run between tests;
        // without this flush they could outlive the fixture.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        scoped_prompts_.reset();
        // The variable is restored before the reload, so that RefFiles does not keep paths into
        // the temporary directory for the next test.
        root_env_.reset();
        RefFiles::reload_for_tests();
    }
    // Builds a statistics record whose events are all distinct and rise steadily. With the default
    // n of 30 the diameters run from 60 to 89, the first fluorescence value from 0.01 to 0.30 and
    // the third from 0.03 to 0.90. The fluor flag switches all three channels together.
    DataPtr stats(const std::string& name, int n = 30, bool fluor = true) {
        std::vector<vantorel::testing::PeakSpec> events;
        for (int i = 0; i < n; ++i) {
            vantorel::testing::PeakSpec s;
            s.arbdia = 60 + i;
            s.fl = {0.01 * (i + 1), 0.02 * (i + 1), 0.03 * (i + 1)};
            s.index = 1000 * i;
            events.push_back(s);
        }
        DataPtr r = vantorel::testing::make_stats_record(name, events);
        r->set(keys::measured_volume, 1e-3);
        r->set(keys::fluor_config, vantorel::BoolArray{fluor, fluor, fluor});
        return r;
    }
    // Replaces the loaded list and makes the last record active unless another is named. The
    // records must not be empty when no active one is given, since back() is then called on them.
    void load(std::vector<DataPtr> records, DataPtr active = nullptr) {
        window->loaded_data_list().assign(records.begin(), records.end());
        window->set_active_data(active ? active : records.back());
        window->updateGUI();
        settle();
    }
    // Events can queue tasks and tasks can post events, so the two are pumped in turn. The count
    // is fixed at five rounds; a longer chain is not waited for.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            window->task_queue().drain();
        }
    }
    derazid::PlottingFrame& page() { return *window->view()->plotting_frame; }

    vantorel::testing::TempDir root_{"vt_plotbtn"};
    std::unique_ptr<vantorel::testing::ScopedEnv> root_env_;
    // Tests add answers to this object after scoped_prompts_ was built from it, so it has to be
    // declared before that scope and outlive it.
    vantorel::testing::FakePrompts prompts;
    std::unique_ptr<vantorel::gui::ScopedPrompts> scoped_prompts_;
    std::unique_ptr<DataViewWindow> window;
    vantorel::console::Capture console;
};

}  // namespace

TEST_F(PlotButtonsTest, ScatterButtonsDrawTheirWindows) {
    load({stats("20240101_0001_ss01.h5")});
    auto* pc = window->plot_controller();
    page().show_thresholds_var.set(false);
    QTest::mouseClick(page().diameter_vs_transit_time_button, Qt::LeftButton);
    ASSERT_TRUE(pc->plot_xy_attr_figure);
    EXPECT_EQ(pc->plot_xy_attr_figure->title(), "Diameter  vs Transit Time ");
    EXPECT_EQ(pc->plot_xy_attr_ax->axis(QCPAxis::atBottom)->label(), "Transit Time (us)");
    // The count after the first figure is a lower bound for the end of the test: opening the other
    // scatters must not drop line tools that already exist.
    const std::size_t tools = pc->qlines_list.size();

    QTest::mouseClick(page().flx_vs_diameter_button, Qt::LeftButton);
    ASSERT_TRUE(pc->flx_vs_diameter_fig);
    // One set of axes per enabled channel, and stats() enabled three.
    EXPECT_EQ(pc->flx_vs_diameter_ax_list.size(), 3u);
    QTest::mouseClick(page().flx_vs_fly_button, Qt::LeftButton);
    ASSERT_TRUE(pc->flx_vs_fly_fig);
    // Three channels form three pairs: 1-2, 1-3 and 2-3.
    EXPECT_EQ(pc->flx_vs_fly_ax_list.size(), 3u);
    EXPECT_GE(pc->qlines_list.size(), tools);
}

TEST_F(PlotButtonsTest, PanelsAndScattersSkipRawRecordsAndFlyNeedsTwoChannels) {
    auto one = stats("20240101_0002_ss01.h5");
    // With a single channel there is no pair to draw, so the channel-against-channel plot must
    // open no figure, while the plot against diameter still gets one set of axes.
    one->set(keys::fluor_config, vantorel::BoolArray{true, false, false});
    load({one});
    auto* pc = window->plot_controller();
    page().show_thresholds_var.set(false);
    window->plot_flx_vs_fly();
    EXPECT_FALSE(pc->flx_vs_fly_fig);
    EXPECT_TRUE(pc->flx_vs_fly_ax_list.empty());
    window->plot_flx_vs_diameter();
    ASSERT_TRUE(pc->flx_vs_diameter_fig);
    EXPECT_EQ(pc->flx_vs_diameter_ax_list.size(), 1u);

    // A record with nothing but its datatype is enough here: the scatter has to give up on the
    // type before it needs peaks, and it reports that by returning null.
    auto raw = std::make_shared<vantorel::VantorelData>();
    raw->set(keys::datatype, std::string("raw"));
    window->set_active_data(raw);
    EXPECT_EQ(pc->plot_scatter(nullptr, nullptr, "pk_width", "x", "pk_arbdia", "y"), nullptr);
}

TEST_F(PlotButtonsTest, ReportPlotInMultiModeWarnsAndDrawsOneListPerRecord) {
    auto a = stats("20240101_0003_ss01.h5");
    auto b = stats("20240101_0004_ss01.h5");
    // The active record is named explicitly, because load() would otherwise take b, the last one.
    load({a, b}, a);
    // Mode 1 is the multi-record mode, which makes the report plot print its warning about the
    // selected file.
    window->plot_controller()->plot_controller_plot_mode_var.set(1);
    auto* entries = page().threshold_options_canvas->threshold_entry_canvas;
    entries->fl1_thresh_min_entry->setText("0.05");
    entries->fl2_thresh_min_entry->setText("0.1");
    entries->fl3_thresh_min_entry->setText("0.2");
    window->make_report_plot();
    EXPECT_TRUE(console.contains(
        "Diff CSD only supports single and combined plotting mode.  Only the selected file will "
        "be plotted."));
    bool found = false;
    // The report is recognised by its four sets of axes and not by a title, so the test does not
    // depend on the title's wording.
    for (FigureWindow* f : FigureWindow::all())
        if (f->axes().size() == 4) found = true;
    EXPECT_TRUE(found);
}

TEST_F(PlotButtonsTest, RawAndPolishedExcludeEachOtherAndOffClosesEveryPlot) {
    load({stats("20240101_0011_ss01.h5")});
    auto* pc = window->plot_controller();
    page().show_thresholds_var.set(false);
    QTest::mouseClick(page().diameter_vs_transit_time_button, Qt::LeftButton);
    // Guards the loop at the end: with no figure open, the check that none is visible would pass
    // without testing anything.
    ASSERT_FALSE(FigureWindow::all().empty());
    pc->plot_controller_plot_polished_var.set(true);
    // Both switches are put on by hand, a state the callback has to resolve. As it is called for
    // Raw, Raw wins and Polished goes off.
    pc->plot_controller_plot_raw_var.set(true);
    window->plot_raw_check_callback(true);
    EXPECT_FALSE(pc->plot_controller_plot_polished_var.get());
    // Polished is already off, so clearing Raw leaves both switches off, the state in which the
    // plots are closed.
    pc->plot_controller_plot_raw_var.set(false);
    window->plot_raw_check_callback(false);
    // Lets a close that was left to the event loop take effect before visibility is read.
    QCoreApplication::processEvents();
    for (FigureWindow* f : FigureWindow::all())
        EXPECT_FALSE(f->isVisible());
}

// The Raw Data and R+D pages' boxes are the controller's switches: a click
// sets the switch, and a switch the controller turns off unticks its box.
TEST_F(PlotButtonsTest, TraceBoxesOfThePagesAreThePlotControllersSwitches) {
    load({stats("20240101_0012_ss01.h5")});
    auto* pc = window->plot_controller();
    // Finds a box by its exact visible text and returns null when there is none, so a changed
    // label fails at the assertion below and not by a crash.
    const auto box = [](QWidget* page, const char* text) -> QCheckBox* {
        for (QCheckBox* b : page->findChildren<QCheckBox*>())
            if (b->text() == QString::fromUtf8(text)) return b;
        return nullptr;
    };
    QWidget* raw_page = window->view()->raw_data_frame_page;
    QWidget* rnd_page = window->view()->r_and_d_frame;
    QCheckBox* raw = box(raw_page, "Raw");
    QCheckBox* polished = box(raw_page, "Polished");
    QCheckBox* marks = box(raw_page, "Mark blockages detected at acquisition");
    QCheckBox* rnd = box(rnd_page, "Show R&D blockages");
    ASSERT_TRUE(raw && polished && marks && rnd);
    // Qt ignores clicks on disabled widgets, so the boxes are enabled by hand whatever the loaded
    // record allows.
    for (QCheckBox* b : {raw, polished, marks, rnd})
        b->setEnabled(true);
    raw_page->show();
    rnd_page->show();

    // This box starts ticked, so the click on it further down switches it off, whereas the click
    // on the R&D box switches that one on.
    EXPECT_TRUE(marks->isChecked());
    EXPECT_TRUE(pc->plot_controller_show_original_blockpos_var.get());
    QTest::mouseClick(polished, Qt::LeftButton);
    EXPECT_TRUE(pc->plot_controller_plot_polished_var.get());
    QTest::mouseClick(raw, Qt::LeftButton);
    EXPECT_TRUE(pc->plot_controller_plot_raw_var.get());
    EXPECT_FALSE(pc->plot_controller_plot_polished_var.get());
    EXPECT_FALSE(polished->isChecked()) << "Raw on unticks Polished";
    // The reverse direction: Raw is on from the previous click, so ticking Polished has to clear
    // both the Raw box and its switch.
    QTest::mouseClick(polished, Qt::LeftButton);
    EXPECT_FALSE(raw->isChecked()) << "Polished on unticks Raw";
    EXPECT_FALSE(pc->plot_controller_plot_raw_var.get());

    QTest::mouseClick(marks, Qt::LeftButton);
    EXPECT_FALSE(pc->plot_controller_show_original_blockpos_var.get());
    QTest::mouseClick(rnd, Qt::LeftButton);
    EXPECT_TRUE(pc->plot_controller_show_rnd_blockpos_var.get());
    // Set by the controller: the boxes follow.
    pc->plot_controller_show_rnd_blockpos_var.set(false);
    // Both switches are on at this point through the clicks above, so clearing them is a real
    // change that the boxes have to follow.
    pc->plot_controller_plot_polished_var.set(false);
    EXPECT_FALSE(rnd->isChecked());
    EXPECT_FALSE(polished->isChecked());
}

TEST_F(PlotButtonsTest, AmplitudeSpectraNeedARawRecord) {
    load({stats("20240101_0005_ss01.h5")});
    // The message alone could come from any one of the four calls; the unchanged figure count
    // shows that none of them opened a window.
    const std::size_t before = FigureWindow::all().size();
    for (int ch = 0; ch < 4; ++ch)
        window->plot_asd_button_callback(ch);
    EXPECT_TRUE(console.contains("Load at least one raw file before plotting ASD."));
    EXPECT_EQ(FigureWindow::all().size(), before);
}

TEST_F(PlotButtonsTest, ComponentMenuRemovesAComponentAndRedrawsMarkedModified) {
    auto s = stats("20240101_0006_ss01.h5");
    // No menu for a statistics record.
    load({s});
    // The menu is a figure window found by its title, so a null result means that no menu was
    // opened for this record.
    window->currently_loaded_context_menu_update_and_show(10, 10);
    EXPECT_EQ(FigureWindow::find("Components of 20240101_0006_ss01.h5"), nullptr);

    auto c1 = stats("20240101_0007_ss01.h5");
    auto c2 = stats("20240101_0008_ss01.h5");
    auto c3 = stats("20240101_0009_ss01.h5");
    auto comb = vantorel::testing::make_comb_record("20240101_cc01.h5", {c1, c2, c3});
    comb->set(keys::fluor_config, vantorel::BoolArray{true, true, true});
    load({comb});
    window->currently_loaded_context_menu_view_callback();
    auto* pc = window->plot_controller();
    ASSERT_TRUE(pc->active_csd_fig);
    ASSERT_TRUE(pc->histAx);
    EXPECT_EQ(vantorel::plot_routines::axes_title(pc->histAx), "Components of 20240101_cc01.h5");

    // The component is picked by its file name, as the menu entry would do it.
    window->csd_context_menu_delete_callback("20240101_0008_ss01.h5");
    settle();
    EXPECT_TRUE(console.contains("Excluding selected file: 20240101_0008_ss01.h5..."));
    // The test's own pointer sees two components left, so the record was changed in place and not
    // replaced by a new one.
    EXPECT_EQ(comb->components().size(), 2u);
    // The figure and its axes are checked again because the redraw may have replaced them. The
    // trailing asterisk in the title marks the unsaved change.
    ASSERT_TRUE(pc->active_csd_fig);
    ASSERT_TRUE(pc->histAx);
    EXPECT_EQ(vantorel::plot_routines::axes_title(pc->histAx), "Components of 20240101_cc01.h5 *");
}

// ---- R+D service commands ------------------------------------------------------------

namespace {

// Pumps the window until the speed test's thread has ended.
bool finish_speed_test(DataViewWindow& w, int ms = 120000) {
    QElapsedTimer t;
    t.start();
    // The sweep hands work to the window through task_queue(), so merely joining its thread could
    // wait for tasks that nobody runs. The loop gives up and returns false after ms milliseconds,
    // two minutes by default; without a speed test it is skipped.
    while (w.speed_test() && w.speed_test()->thread() && w.speed_test()->thread()->is_alive()) {
        if (t.elapsed() > ms) return false;
        w.task_queue().drain();
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    // Work posted just before the thread ended, such as deleting a database row or drawing the
    // plot, may still be queued.
    for (int i = 0; i < 5; ++i) {
        w.task_queue().drain();
        QCoreApplication::processEvents();
    }
    return true;
}

int stats_rows(DataViewWindow& w) {
    SQLite::Statement q(w.db_controller().session(), "SELECT COUNT(*) FROM stats_files");
    // COUNT(*) yields exactly one row, even for an empty table, so a single step is enough.
    q.executeStep();
    return q.getColumn(0).getInt();
}

std::vector<std::string> h5_files(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".h5") out.push_back(e.path().filename().string());
    // Directory iteration has no defined order; sorting lets two listings be compared with ==.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST_F(PlotButtonsTest, SpeedTestRunsOncePerWorkerCountAndLeavesNoFiles) {
    const fs::path dir =
        fs::path(RefFiles::DVFiles().at("speed_test_raw_file_vuzu_only")).parent_path();
    // The files and rows are noted before the run, because each pass saves a statistics file next
    // to the raw one and has to remove it again.
    const auto before = h5_files(dir);
    const int rows_before = stats_rows(*window);
    prompts.answer_box(vantorel::BoxAnswer::yes);
    prompts.answer_check_box(true);
    // Fixes the processor count, so the expected worker counts 1 and 2 do not depend on the
    // machine that runs the test.
    window->speed_test_processors = [] { return 3; };
    window->run_speed_test(true);
    ASSERT_TRUE(finish_speed_test(*window));
    const auto& r = window->speed_test()->result;
    EXPECT_EQ(r.n_cpus_vect, (std::vector<int>{1, 2}));
    EXPECT_EQ(r.dt_vect.size(), 2u);
    EXPECT_EQ(window->speed_test_type_str, "VUZU");
    EXPECT_TRUE(console.contains("No. workers\tTime(s)"));
    EXPECT_EQ(h5_files(dir), before);
    // Rows are deleted by queued tasks, so this holds only after finish_speed_test has drained the
    // queue.
    EXPECT_EQ(stats_rows(*window), rows_before);
    EXPECT_TRUE(window->loaded_data_list().empty());
}

TEST_F(PlotButtonsTest, SpeedTestWithOneProcessorOrADeclinedQuestion) {
    window->speed_test_processors = [] { return 1; };
    window->run_speed_test(false);
    ASSERT_TRUE(finish_speed_test(*window));
    // One processor leaves no worker count to try: the result is empty and no figure opens, yet
    // the table heading is still printed.
    EXPECT_TRUE(window->speed_test()->result.n_cpus_vect.empty());
    EXPECT_TRUE(console.contains("No. workers\tTime(s)"));
    EXPECT_EQ(FigureWindow::all().size(), 0u);

    // Unsaved changes declined: no sweep.
    auto s = stats("20240101_0010_ss01.h5");
    s->set_modified(true);
    load({s});
    prompts.answer_box(vantorel::BoxAnswer::cancel);
    // A new run would build its SpeedTest while the old one is still alive, so the address would
    // differ. An equal pointer shows that the command returned before that.
    auto* previous = window->speed_test();
    window->speed_test_processors = [] { return 3; };
    window->run_speed_test(true);
    EXPECT_EQ(window->speed_test(), previous);
    EXPECT_EQ(window->loaded_data_list().size(), 1u);
}

TEST_F(PlotButtonsTest, ZStackCancelAndConverterTestArguments) {
    // An empty file name is what the dialog returns when it is cancelled.
    prompts.answer_file("");
    window->measure_z_stack_button_callback();
    EXPECT_TRUE(console.contains("AA: No file selected"));

    // The converter test: a stand-in converter records its arguments.
    vantorel::testing::TempDir dev{"vt_devdir"};
    const fs::path conv = dev.path() / "conv.sh";
    // The script writes its argument count and first two arguments, separated by bars, so a wrong
    // number or order of arguments shows up in one comparison.
    vantorel::testing::write_text_file(
        conv, "#!/bin/sh\necho \"$#|$1|$2\" > \"" + (dev.path() / "args.txt").string() + "\"\n");
    ::chmod(conv.c_str(), 0755);
    vantorel::testing::write_text_file(dev.path() / "test_report_template.html",
                                       "<p>{{var}} and {{var}}</p>");
    vantorel::SiteSettings site;
    site.set("developer_folder", dev.path().string());
    site.set("pdf_converter", conv.string());
    // The settings are handed over when the window is built, so a new window is needed for them to
    // apply.
    make_window(site);
    window->viewer_test_button_callback();
    EXPECT_TRUE(console.contains("<p>UPDATE! and UPDATE!</p>"));
    EXPECT_TRUE(console.contains("command was run"));
    QElapsedTimer t;
    t.start();
    // The converter is started detached and nothing reports its end, so the test polls for its
    // output for up to five seconds.
    while (!fs::exists(dev.path() / "args.txt") && t.elapsed() < 5000)
        QThread::msleep(20);
    EXPECT_EQ(vantorel::testing::read_text_file(dev.path() / "args.txt"),
              "2|" + (dev.path() / "test_output_temp.html").string() + "|" +
                  (dev.path() / "test_output.pdf").string() + "\n");
}

TEST_F(PlotButtonsTest, ZStackMeasurementWritesTheBeamAnglePicture) {
    // 41 slices of a Gaussian beam drifting across the image.
    const std::size_t nz = 41, ny = 64, nx = 64;
    std::vector<std::uint8_t> v(nz * ny * nx);
    for (std::size_t k = 0; k < nz; ++k)
        for (std::size_t r = 0; r < ny; ++r)
            for (std::size_t c = 0; c < nx; ++c) {
                // The centre moves 0.1 pixel per slice along the columns, from 30.0 in slice 0 to
                // 34.0 in slice 40, while the row stays at 32.
                const double cx = 30.0 + 0.1 * static_cast<double>(k), cy = 32.0;
                const double d2 = (static_cast<double>(c) - cx) * (static_cast<double>(c) - cx) +
                                  (static_cast<double>(r) - cy) * (static_cast<double>(r) - cy);
                // The variance of 16 gives a sigma of 4 pixels. Values stay between the background
                // of 3 and a peak of 203, so the conversion to 8 bits cannot overflow. The index
                // runs slice, row, column, matching the shape passed to NDArray.
                v[(k * ny + r) * nx + c] =
                    static_cast<std::uint8_t>(3.0 + 200.0 * std::exp(-d2 / (2 * 16.0)));
            }
    std::string path;
    {
        vantorel::console::Capture quiet;
        path = vantorel::util_file_io::save_z_stack(
            vantorel::h5::NDArray({nz, ny, nx}, std::move(v)), "beam");
    }
    prompts.answer_file(path);
    window->measure_z_stack_button_callback();
    // The picture is written beside the input, under its full name with a suffix added.
    EXPECT_TRUE(fs::exists(path + "_beam_angle.png")) << path;
}

TEST_F(PlotButtonsTest, RAndDButtonsReachTheirCommands) {
    auto a = stats("20240101_0012_ss01.h5");
    // Gives the record a value under the name that is chosen in the combo box below.
    a->set("v_high", 0.25);
    load({a});
    QWidget* rnd = window->view()->r_and_d_frame;
    const auto button = [&](const QString& text) -> QPushButton* {
        for (QPushButton* b : rnd->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    };
    QPushButton* vuzu = button("VUZU");
    ASSERT_NE(vuzu, nullptr);
    vuzu->click();
    // With only a statistics record loaded, this message shows that the button reached the
    // spectrum command without a raw file being needed.
    EXPECT_TRUE(console.contains("Load at least one raw file before plotting ASD."));

    auto* box = rnd->findChild<QComboBox*>();
    ASSERT_NE(box, nullptr);
    box->setCurrentText("v_high");
    button("Show Parameter")->click();
    // The title carries the parameter's name, so finding the window also shows that the chosen
    // entry was passed on.
    FigureWindow* fig = FigureWindow::find("Parametric plot: v_high");
    ASSERT_NE(fig, nullptr);
}
