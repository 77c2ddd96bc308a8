/*
 * Checks the plot commands and the live scatter panels against small records built in memory, so
 * no data file is opened. The helpers that need no window are compared by return value and by the
 * console text a Capture collects. The drawing tests make real figure windows and read the graphs,
 * labels and axis ranges back from them. The live panel tests work in chains: the figure and axes
 * of one call go into the arguments of the next as fig and old_ax_list, so their steps depend on
 * their order.
 */
#include "derazid/gui/plot_commands.h"
#include "derazid/gui/live_scatter.h"
#include "tests/support/data_fixtures.h"
#include "vantorel/data_keys.h"
#include "vantorel/gui/csd_windows.h"
#include "vantorel/gui/plot_routines.h"
#include "vantorel/util/console.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <random>

namespace keys = vantorel::keys;
namespace pc = derazid::plot_commands;
namespace ls = derazid::live_scatter;
using vantorel::DataPtr;
using vantorel::TraceMatrix;
using vantorel::VantorelData;
using vantorel::gui::FigureWindow;
using vantorel::testing::PeakSpec;

namespace {

// Leaves no window behind for the next test, also when an ASSERT returns early. The tests declare
// it first, so it is destroyed last, after the plotters and results that refer to the windows.
struct CloseAll {
    ~CloseAll() {
        for (FigureWindow* f : FigureWindow::all())
            f->close();
        // No event loop runs between tests, so objects waiting in deleteLater stay alive until
        // their DeferredDelete events are sent by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// Stands in for the samples of a raw file, one row per channel. The seed is fixed, so repeated
// calls with the same size give the same values. Row r lies at 0.01 * r, ten standard deviations
// of the noise above the row before, which keeps the traces apart.
std::shared_ptr<TraceMatrix> noisy_rows(int rows, int n) {
    std::mt19937 gen(3);
    std::normal_distribution<double> nd(0.0, 1e-3);
    auto m = std::make_shared<TraceMatrix>(rows, n);
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < n; ++i)
            (*m)(r, i) = nd(gen) + 0.01 * r;
    return m;
}

// A raw record with the settings filled in and gains of 1, but no samples: those come from the
// plotter's reader, which is asked for absPath. Tests overwrite or erase single entries
// afterwards, as the parametric test does with v_high.
DataPtr raw_record(const std::string& name) {
    auto d = std::make_shared<VantorelData>();
    d->absPath = "/data/" + name;
    d->set(keys::datatype, std::string("raw"));
    d->set(keys::filename, name);
    d->set(keys::samprate, 200000.0);
    d->set("v_high", 0.5);
    d->set("v_low", 0.0);
    d->set("gain", 1.0);
    d->set("opampgain", 1.0);
    d->set(keys::opampgain_fluor, 1.0);
    return d;
}

// Drawn sample lines of a figure (graphs with more than 100 points).
int trace_count(FigureWindow* fig) {
    // The size limit leaves out short graphs, such as a few marker points, while a row of 4096
    // samples passes it. The cast gives null for a plottable that is not a graph, so it is tested
    // before dataCount is read.
    int n = 0;
    for (QCPAxisRect* ax : fig->axes())
        for (QCPAbstractPlottable* p : ax->plottables())
            if (auto* g = qobject_cast<QCPGraph*>(p); g && g->dataCount() > 100) ++n;
    return n;
}

// Events that all differ, so that mixed up values show. events(5, 60) gives diameters 60 to 64,
// FL1 brightness 0.1 to 0.5, FL2 0.2 to 1.0 and indices 0 to 4000 in steps of 1000.
std::vector<PeakSpec> events(int n, double dia, std::array<double, 3> fl = {0.1, 0.2, 0.3}) {
    std::vector<PeakSpec> out;
    for (int i = 0; i < n; ++i) {
        PeakSpec s;
        s.arbdia = dia + i;
        s.fl = {fl[0] * (1 + i), fl[1] * (1 + i), fl[2] * (1 + i)};
        s.index = i * 1000;
        out.push_back(s);
    }
    return out;
}

}  // namespace

// Leading zeros and the directory part do not matter, and the digits after "_ss" are not the
// acquisition. The digits of "_cc01" must not be taken for one either, so such a name yields
// nothing.
TEST(AcquisitionNumbers, FromRawAndStatisticsNamesElseListPosition) {
    struct Case {
        const char* name;
        std::optional<int> number;
    };
    for (const Case& c :
         {Case{"20240101_0012.h5", 12}, Case{"20240101_012.h5", 12},
          Case{"/data/20240101_0007_ss03.h5", 7}, Case{"20240101_123_ss01.pkl", 123},
          Case{"20240101_cc01.h5", std::nullopt}, Case{"notes.h5", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pc::acquisition_number_of_name(c.name), c.number);
    }
    auto comb = vantorel::testing::make_comb_record(
        "20240101_cc01.h5", {vantorel::testing::make_stats_record("20240101_0003_ss01.h5", {})});
    // The combined name carries no number, so index 4 becomes position 5. The raw record below is
    // asked with index 0 and must still give 45, not 1: the name goes before the position.
    EXPECT_EQ(pc::acquisition_number(*comb, 4), 5);
    EXPECT_EQ(pc::acquisition_number(*raw_record("20240101_045.h5"), 0), 45);
}

TEST(ScatterAxes, QuickViewAndSelectorLabelsWithErfUnits) {
    const auto tt = pc::quick_view_axes("VUZU Transit time", false, true, false);
    ASSERT_TRUE(tt);
    EXPECT_EQ(tt->x_attr, "pk_width");
    EXPECT_EQ(tt->x_label, "VUZU Transit time (us)");
    EXPECT_EQ(tt->y_attr, "pk_arbdia");
    EXPECT_EQ(tt->y_label, "VUZU Diameter (nm)");
    EXPECT_TRUE(tt->log_y);

    // The first attribute of the type goes on y and the second on x, the reverse of the reading
    // order. Transit time above is the exception that stays on x.
    const auto fl = pc::quick_view_axes("FL1 vs. FL2", true, true, true);
    ASSERT_TRUE(fl);
    EXPECT_EQ(fl->x_attr, "fl2_size");
    EXPECT_EQ(fl->x_label, "FL2 Brightness (ERF)");
    EXPECT_EQ(fl->y_attr, "fl1_size");
    EXPECT_EQ(fl->y_label, "FL1 Brightness (ERF)");
    // Only the units token changes; a parameter without units keeps its blank.
    const auto sn = pc::quick_view_axes("VUZU S/N", false, false, true);
    EXPECT_EQ(sn->y_label, "VUZU S/N ");
    // In a compound unit the time part stays and ERF replaces just the signal part.
    EXPECT_EQ(pc::attr_label("pk_int", true), "VUZU Int (ERF-us)");

    // The constants are copied because xy_scatter_axes takes its table as a vector.
    const std::vector<derazid::constants::PeakParameter> table(
        derazid::constants::PEAK_PARAMETERS.begin(), derazid::constants::PEAK_PARAMETERS.end());
    const auto xy =
        pc::xy_scatter_axes("FL1 Brightness", "VUZU Diameter", false, true, true, table);
    ASSERT_TRUE(xy);
    EXPECT_EQ(xy->y_attr, "fl1_size");
    EXPECT_EQ(xy->y_label, "FL1 Brightness (ERF)");
    EXPECT_EQ(xy->x_attr, "pk_arbdia");
    // One unknown name is enough for no result, although the other is in the table.
    EXPECT_FALSE(pc::xy_scatter_axes("FL1 Brightness", "nothing", false, false, false, table));
}

// The three records cover a readable value, an entry of the wrong type and a missing entry. The
// last two become 0 instead of being dropped, so x and y keep the same length and each value stays
// beside its acquisition number.
TEST(Parametric, FileExtensionOrListIndexAndFailedValues) {
    auto a = raw_record("20240101_0021.h5");
    a->set("v_high", 0.7);
    auto b = vantorel::testing::make_stats_record("20240101_022_ss01.h5", {});
    b->set("v_high", std::string("not a number"));
    auto c = raw_record("20240101_0023.h5");
    c->erase("v_high");
    vantorel::console::Capture out;
    // The value function is empty here, and the stored number 0.7 then comes back unchanged.
    const auto xy = pc::get_parametric_xy({a, b, c}, "v_high", "v_high", {});
    EXPECT_EQ(xy.x_label, "File Extension");
    EXPECT_EQ(xy.x, (std::vector<double>{21, 22, 23}));
    EXPECT_EQ(xy.y, (std::vector<double>{0.7, 0.0, 0.0}));
    // The message pads the number to four digits, so the file named with "022" is reported as
    // 0022.
    EXPECT_NE(out.text().find("AA Error: Failed to calculate v_high in file 0022"),
              std::string::npos);

    auto comb = vantorel::testing::make_comb_record(
        "20240101_cc01.h5", {vantorel::testing::make_stats_record("20240101_0003_ss01.h5", {})});
    // One combined record switches the whole list to positions: the first record now gets 1, where
    // its own number is 21.
    const auto idx = pc::get_parametric_xy({a, comb}, "v_high", "v_high", {});
    EXPECT_EQ(idx.x_label, "Index in Loaded List");
    EXPECT_EQ(idx.x, (std::vector<double>{1, 2}));
}

TEST(Parametric, PressuresInLegendOrderSkippingRecordsWithout) {
    auto a = raw_record("20240101_0005.h5");
    // Reading k holds the value k, so the order of the series can be read off the numbers further
    // down.
    a->set(keys::measuredPs, vantorel::RealArray{1, 2, 3, 4, 5, 6, 7});
    // The last entry differs from the other six, which shows that supply_v is taken from there.
    a->set(keys::measuredPs_v, vantorel::RealArray{0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.65});
    auto b = raw_record("20240101_0006.h5");
    vantorel::console::Capture out;
    // The record without pressures adds no row and no number, so numbers, supply_v and rows stay
    // aligned with one another.
    const auto p = pc::get_parametric_pressures({a, b});
    EXPECT_EQ(p.numbers, (std::vector<double>{5}));
    EXPECT_EQ(p.supply_v, (std::vector<double>{0.65}));
    EXPECT_NE(out.text().find("AA: Skipping file 0006, measured pressures not found."),
              std::string::npos);
    const auto [series, labels] = pc::pressure_series(p.rows);
    EXPECT_EQ(labels, (std::vector<std::string>{"Port 1", "Port 5", "Port 3", "Port 2", "Port 7",
                                                "Port 6", "Supply P"}));
    std::vector<double> firsts;
    for (const auto& s : series)
        firsts.push_back(s.at(0));
    // One record was kept, so each series has one point. The fifth series holds the fourth
    // reading, the one labelled "Port 7"; labels and series must be reordered together or the
    // legend names the wrong curve.
    EXPECT_EQ(firsts, (std::vector<double>{1, 5, 3, 2, 4, 6, 7}));
}

TEST(FlxPanels, ChannelsFromTheActiveOrTheFirstRecordOfTheList) {
    auto one = vantorel::testing::make_stats_record("20240101_0001_ss01.h5", events(5, 60));
    one->set(keys::fluor_config, vantorel::BoolArray{true, false, false});
    auto all = vantorel::testing::make_stats_record("20240101_0002_ss01.h5", events(5, 60));
    all->set(keys::fluor_config, vantorel::BoolArray{true, true, true});
    auto none = vantorel::testing::make_stats_record("20240101_0003_ss01.h5", events(5, 60));
    none->set(keys::fluor_config, vantorel::BoolArray{false, false, false});
    vantorel::console::Capture out;
    // Single mode: the active record's channels.
    EXPECT_EQ(pc::flx_channels_to_show(all.get(), {one, all}, 0, {true, true, true}),
              (std::array<bool, 3>{true, true, true}));
    // Multi and combined: the first record's, not the active one's.
    for (int mode : {1, 2})
        EXPECT_EQ(pc::flx_channels_to_show(all.get(), {one, all}, mode, {true, true, true}),
                  (std::array<bool, 3>{true, false, false}));
    // Channels that are missing and channels that are not asked for both give nothing, but with
    // different console lines. The capture keeps all text so far, so each search is for its own
    // message.
    EXPECT_FALSE(pc::flx_channels_to_show(none.get(), {none}, 0, {true, true, true}));
    EXPECT_NE(out.text().find("No fluorescence channels found in the dataset."), std::string::npos);
    EXPECT_FALSE(pc::flx_channels_to_show(all.get(), {all}, 0, {false, false, false}));
    EXPECT_NE(out.text().find("No channels selected for plotting."), std::string::npos);
}

// Follows one plotter through a first drawing, a repeated request, a forced one, a changed option
// and a closed window. The plotter's state carries over, so the steps cannot be reordered without
// changing the expected counts.
TEST(RawTrace, DrawsOnceUntilClosedOrForcedAndOnlyTheFileChannels) {
    CloseAll guard;
    auto d = raw_record("20240105_003.h5");
    int reads = 0;
    int rows = 4;
    pc::RawTracePlotter plotter;
    // Replaces the file reader and counts its calls, which shows whether a refused request still
    // loads samples. It captures rows by reference, so the test can change the shape of the file
    // later.
    plotter.reader = [&](const std::string& path) {
        ++reads;
        EXPECT_EQ(path, "/data/20240105_003.h5");
        return noisy_rows(rows, 4096);
    };
    pc::TraceOptions o;
    o.fl = {true, true, true};
    EXPECT_TRUE(plotter.plot(d, o));
    ASSERT_TRUE(plotter.raw_data_figure);
    EXPECT_EQ(plotter.raw_data_figure->title(), "Raw Data");
    EXPECT_EQ(trace_count(plotter.raw_data_figure), 4);
    // Same record, same options: the request is refused before anything is read, so reads stays at
    // 1.
    EXPECT_FALSE(plotter.plot(d, o));
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(plotter.plot(d, o, /*force_update=*/true));
    // A changed option is enough to draw again without force. With the first and the forced
    // drawing that makes three reads.
    o.polished = true;
    EXPECT_TRUE(plotter.plot(d, o));
    EXPECT_EQ(reads, 3);
    // Closing the window lets the same request draw again.
    plotter.raw_data_figure->close();
    // Pending events are handled before the check, so the reset is seen even if the notice of
    // closing arrives through the event queue.
    QCoreApplication::processEvents();
    EXPECT_FALSE(plotter.raw_data_plotted);
    rows = 1;  // an electrical-only file
    // All three channels are still ticked, but the file now has one row, so one trace is drawn and
    // the absent rows are not touched.
    EXPECT_TRUE(plotter.plot(d, o));
    EXPECT_EQ(trace_count(plotter.raw_data_figure), 1);
    // Only raw records are drawn.
    EXPECT_FALSE(
        plotter.plot(vantorel::testing::make_stats_record("20240101_0001_ss01.h5", {}), o, true));
    // Force overrides the check for a repeated request, not the need for a raw record.
    EXPECT_FALSE(plotter.plot(nullptr, o, true));
}

// The defaults are 1e-06 and 500. Reading stops at the first bad text: a bad second text keeps the
// 2e-06 already read, while an empty first text also discards the readable 300.
TEST(RawTrace, BlockageCutsKeepDefaultsFromTheFirstUnreadableText) {
    vantorel::console::Capture out;
    EXPECT_EQ(pc::read_blockpos_cuts("2e-06", "300"), (std::pair<double, double>{2e-06, 300}));
    EXPECT_TRUE(out.text().empty());
    EXPECT_EQ(pc::read_blockpos_cuts("2e-06", "x"), (std::pair<double, double>{2e-06, 500}));
    EXPECT_EQ(pc::read_blockpos_cuts("", "300"), (std::pair<double, double>{1e-06, 500}));
    EXPECT_NE(out.text().find("AA Warning: Could not get grad cut or lp cut for block pos method "
                              "from UI, using defaults."),
              std::string::npos);
}

// ---- live panels ---------------------------------------------------------------------

namespace {

// A statistics record with all three channels and n events. The number is padded by adding 1000
// and cutting the first digit: 12 gives "1012" and then "012", which holds for 0 to 999. Diameters
// start at 60 + acq, so records differ in their data as well as in their names.
DataPtr live_record(int acq, double t0, int n = 20) {
    auto events_ = events(n, 60 + acq);
    auto d = vantorel::testing::make_stats_record(
        "20240101_" + std::to_string(1000 + acq).substr(1) + "_ss01.h5", events_);
    d->set(keys::fluor_config, vantorel::BoolArray{true, true, true});
    (void)t0;
    return d;
}

// The cast avoids comparing Qt's signed size with the unsigned counts in the tests. Plottables of
// all kinds are counted, not just graphs.
std::size_t graphs(QCPAxisRect* ax) {
    return static_cast<std::size_t>(ax->plottables().size());
}

}  // namespace

TEST(LivePanels, TitleHistoryPanelsAndReuse) {
    CloseAll guard;
    ls::LiveArgs a;
    // The numbers are out of order on purpose: the title must show the smallest and largest, 7 and
    // 12, not the first and last, 12 and 9. The total is the number of records, 3, not the span.
    a.data_list = {live_record(12, 0), live_record(7, 0), live_record(9, 0)};
    a.x_attr = "pk_arbdia";
    a.x_attr_label = "Diameter (nm)";
    a.y_attr = "pk_sn";
    a.y_attr_label = "VUZU S/N ";
    a.bkdsubtract = false;
    auto r = ls::rt_plot_scatter(a);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.figure->title(), "Live Scatter");
    ASSERT_EQ(r.axes.size(), 1u);
    EXPECT_EQ(vantorel::plot_routines::axes_title(r.axes[0]), "Acquisitions 7 - 12, 3 total");
    EXPECT_EQ(graphs(r.axes[0]), 2u);

    // History with one record: the newest set drawn over the pooled one in
    // the normal colours.
    a.data_list = {live_record(3, 0)};
    a.show_history = true;
    // Handing back the figure and its axes is what asks for a redraw in the same window.
    a.fig = r.figure;
    a.old_ax_list = r.axes;
    auto h = ls::rt_plot_scatter(a);
    EXPECT_EQ(h.figure.data(), r.figure.data());  // reused
    ASSERT_EQ(h.axes.size(), 1u);
    const auto ps = h.axes[0]->plottables();
    // History doubles the plottables from two to four: the pooled set comes first and the newest
    // set is drawn over it.
    ASSERT_EQ(ps.size(), 4);
    EXPECT_EQ(ps[1]->pen().color(), vantorel::gui::to_qcolor(std::string("steelblue")));
    EXPECT_EQ(ps[3]->pen().color(), vantorel::gui::to_qcolor(std::string("b")));
    // With one record in the list the pool and the newest set are the same events, so both graphs
    // must have the same number of points.
    EXPECT_EQ(static_cast<QCPGraph*>(ps[1])->dataCount(),
              static_cast<QCPGraph*>(ps[3])->dataCount());
}

TEST(LivePanels, BrightnessPanelsHoldLimitsOnlyForTheSameCount) {
    CloseAll guard;
    ls::LiveArgs a;
    a.data_list = {live_record(1, 0), live_record(2, 0)};
    a.x_attr = "pk_arbdia";
    a.x_attr_label = "Diameter (nm)";
    // "flx_size" is not one channel: it is opened up into a panel for each ticked channel, and the
    // "FLx" of the label becomes that channel's name.
    a.y_attr = "flx_size";
    a.y_attr_label = "FLx Brightness (V)";
    a.fl1 = a.fl2 = true;
    a.all_fl_thresholds = std::array<double, 3>{0.5, 0.6, 0.7};
    auto r = ls::rt_plot_scatter(a);
    ASSERT_EQ(r.axes.size(), 2u);
    EXPECT_EQ(r.axes[0]->axis(QCPAxis::atLeft)->label(), "FL1 Brightness (V)");
    EXPECT_EQ(r.axes[1]->axis(QCPAxis::atLeft)->label(), "FL2 Brightness (V)");
    ASSERT_EQ(r.tools.size(), 2u);
    ASSERT_TRUE(r.tools[1]);
    ASSERT_TRUE(r.tools[1]->y);
    // Three thresholds are passed for two panels; the second panel must take the second one, 0.6.
    EXPECT_DOUBLE_EQ(*r.tools[1]->y, 0.6);

    // Plays the part of a user's zoom. The range is far from what the data would give, so finding
    // 0.01 again proves that it was held.
    r.axes[0]->axis(QCPAxis::atLeft)->setRange(0.01, 0.02);
    a.fig = r.figure;
    a.old_ax_list = r.axes;
    a.hold_plot_limits = true;
    auto held = ls::rt_plot_scatter(a);
    ASSERT_EQ(held.axes.size(), 2u);
    EXPECT_DOUBLE_EQ(held.axes[0]->axis(QCPAxis::atLeft)->range().lower, 0.01);
    // A channel more: the held limits are dropped.
    held.axes[0]->axis(QCPAxis::atLeft)->setRange(0.01, 0.02);
    // Two old panels cannot supply limits for three new ones, so holding is given up for all of
    // them, including the first, whose channel did not change.
    a.old_ax_list = held.axes;
    a.fl3 = true;
    auto three = ls::rt_plot_scatter(a);
    ASSERT_EQ(three.axes.size(), 3u);
    EXPECT_NE(three.axes[0]->axis(QCPAxis::atLeft)->range().lower, 0.01);

    // No channel: the window closes, nothing is returned.
    QPointer<FigureWindow> fig = three.figure;
    a.fig = three.figure;
    a.old_ax_list = three.axes;
    a.fl1 = a.fl2 = a.fl3 = false;
    EXPECT_TRUE(ls::rt_plot_scatter(a).empty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    // The QPointer turns null when the window is deleted, so a deleted window and a merely hidden
    // one both count as closed.
    EXPECT_TRUE(!fig || !fig->isVisible());
}

TEST(LivePanels, ColocalizationNeedsTwoPresentChannels) {
    CloseAll guard;
    ls::LiveArgs a;
    a.data_list = {live_record(1, 0), live_record(2, 0)};
    a.log_x = a.log_y = true;
    // Two channels make one pair, with the later channel on x and the earlier on y.
    a.fl1 = a.fl3 = true;
    a.mesf = true;
    auto r = ls::rt_plot_flx_fly_scatter(a);
    ASSERT_EQ(r.axes.size(), 1u);
    EXPECT_EQ(r.figure->title(), "Live Scatter: Colocalization");
    EXPECT_EQ(r.axes[0]->axis(QCPAxis::atBottom)->label(), "FL3 Brightness (ERF)");
    EXPECT_EQ(r.axes[0]->axis(QCPAxis::atLeft)->label(), "FL1 Brightness (ERF)");
    a.fl2 = true;
    a.fig = r.figure;
    a.old_ax_list = r.axes;
    auto three = ls::rt_plot_flx_fly_scatter(a);
    ASSERT_EQ(three.axes.size(), 3u);
    // Three channels make three pairs. The last has FL1 on x, so the later channel is not on x in
    // every panel.
    EXPECT_EQ(three.axes[2]->axis(QCPAxis::atBottom)->label(), "FL1 Brightness (ERF)");
    // The list holds shared pointers, so this changes the record itself. The second record still
    // has three channels, and the empty result shows that the first decides. One channel leaves no
    // pair to draw.
    a.data_list.front()->set(keys::fluor_config, vantorel::BoolArray{true, false, false});
    a.fig = three.figure;
    a.old_ax_list = three.axes;
    EXPECT_TRUE(ls::rt_plot_flx_fly_scatter(a).empty());
}

TEST(LivePanels, TimeSeriesShiftsEveryListByTheEarliestPooledTime) {
    CloseAll guard;
    auto a = live_record(1, 0);
    // The two records start ten seconds apart, which is the shift looked for below.
    a->set(keys::timestamp_raw, std::string("2024-01-05T14:03:27.000"));
    auto b = live_record(2, 0);
    b->set(keys::timestamp_raw, std::string("2024-01-05T14:03:37.000"));
    ls::LiveArgs args;
    args.data_list = {a, b};
    args.x_attr = "time";
    args.x_attr_label = "Time (s)";
    args.y_attr = "pk_sn";
    args.y_attr_label = "VUZU S/N ";
    args.bkdsubtract = false;
    args.show_history = true;
    args.hold_plot_limits = true;  // never held for a time series
    auto r = ls::rt_plot_scatter(args);
    ASSERT_EQ(r.axes.size(), 1u);
    const auto ps = r.axes[0]->plottables();
    ASSERT_EQ(ps.size(), 4);
    // The graph's data is sorted by key, so the first point is the earliest. The graph must not be
    // empty, and the plottable must be a QCPGraph, as the cast is unchecked.
    const auto first_key = [](QCPAbstractPlottable* p) {
        return static_cast<QCPGraph*>(p)->data()->begin()->key;
    };
    EXPECT_NEAR(first_key(ps[0]), 0.0, 1e-9);   // pooled, all events
    // If the newest list were shifted by its own earliest time it would start at 0 and no longer
    // line up with the pooled events.
    EXPECT_NEAR(first_key(ps[2]), 10.0, 1e-9);  // the newest starts 10 s later
    EXPECT_NEAR(first_key(ps[3]), 10.0, 1e-9);
}

// A redraw into the figure of the previous call with the same panels keeps
// the canvas, panels and graphs and gives them the new data (what a new
// figure of the same list shows); a changed layout rebuilds the graphs.
TEST(LivePanels, TheSameLayoutKeepsItsGraphsAChangedOneRebuilds) {
    CloseAll guard;
    ls::LiveArgs a;
    a.data_list = {live_record(1, 0), live_record(2, 0)};
    a.x_attr = "pk_arbdia";
    a.x_attr_label = "Diameter (nm)";
    a.y_attr = "flx_size";
    a.y_attr_label = "FLx Brightness (V)";
    a.fl1 = a.fl2 = true;
    a.bkdsubtract = false;
    a.all_fl_thresholds = std::array<double, 3>{0.5, 0.6, 0.7};
    auto first = ls::rt_plot_scatter(a);
    ASSERT_EQ(first.axes.size(), 2u);
    // QPointers tell a kept object from a rebuilt one: they turn null on deletion, where a plain
    // pointer would dangle or might match a new object at the same address.
    QPointer<QCustomPlot> canvas = first.figure->canvas();
    QPointer<QCPGraph> pooled = first.axes[1]->graphs().at(1);
    const int items = canvas->itemCount();
    ASSERT_GT(items, 0);  // the tools' lines and labels

    // A different event count makes the new data visible in a graph that was kept: 20 + 20 + 35 =
    // 75 points.
    a.data_list.push_back(live_record(3, 0, 35));
    a.fig = first.figure;
    a.old_ax_list = first.axes;
    auto again = ls::rt_plot_scatter(a);
    ASSERT_EQ(again.axes.size(), 2u);
    EXPECT_EQ(again.figure.data(), first.figure.data());
    EXPECT_EQ(again.figure->canvas(), canvas.data());
    EXPECT_EQ(again.axes[1].data(), first.axes[1].data());
    ASSERT_TRUE(pooled);
    EXPECT_EQ(again.axes[1]->graphs().at(1), pooled.data());
    EXPECT_EQ(pooled->dataCount(), 20 + 20 + 35);
    EXPECT_EQ(canvas->itemCount(), items) << "the old tools' artists went";
    ASSERT_TRUE(again.tools[1] && again.tools[1]->y);
    EXPECT_DOUBLE_EQ(*again.tools[1]->y, 0.6);
    // Brightness limits: four decades from the 1 % quantile of the points
    // drawn, as the axes' quantile routine gives it.
    for (const auto& ax : again.axes) {
        // The central 98 % leaves 1 % on either side, so the lower bound is the 1 % quantile. If
        // it were 0.1, the axis would run from 0.1 to 1000.
        const double q =
            vantorel::plot_routines::get_data_quantile_thresholds_from_ax(ax, 0.98, true, true)
                .second[0];
        EXPECT_DOUBLE_EQ(ax->axis(QCPAxis::atLeft)->range().lower, q);
        EXPECT_DOUBLE_EQ(ax->axis(QCPAxis::atLeft)->range().upper, 10000 * q);
    }

    // The same list into a new figure: the same points on every graph.
    ls::LiveArgs fresh = a;
    // Without a figure and old axes there is nothing to reuse. The result is the reference for the
    // updated window: keeping the graphs must not change what they show.
    fresh.fig = nullptr;
    fresh.old_ax_list.reset();
    fresh.fig_title = "Live Scatter: fresh";
    auto other = ls::rt_plot_scatter(fresh);
    ASSERT_NE(other.figure.data(), again.figure.data());
    for (std::size_t p = 0; p < 2; ++p) {
        const auto mine = again.axes[p]->graphs(), theirs = other.axes[p]->graphs();
        ASSERT_EQ(mine.size(), theirs.size());
        for (qsizetype g = 0; g < mine.size(); ++g) {
            // The counts must agree before the points are compared, since the loop indexes both
            // graphs up to the size of the first. Exact equality is right here, as both come from
            // the same calculation on the same list.
            ASSERT_EQ(mine[g]->dataCount(), theirs[g]->dataCount());
            for (int i = 0; i < mine[g]->dataCount(); ++i) {
                EXPECT_EQ(mine[g]->data()->at(i)->key, theirs[g]->data()->at(i)->key);
                EXPECT_EQ(mine[g]->data()->at(i)->value, theirs[g]->data()->at(i)->value);
            }
        }
        EXPECT_EQ(again.axes[p]->axis(QCPAxis::atLeft)->range(),
                  other.axes[p]->axis(QCPAxis::atLeft)->range());
    }

    // History on: other graphs, so the panels are rebuilt in the same window.
    a.fig = again.figure;
    a.old_ax_list = again.axes;
    a.show_history = true;
    auto history = ls::rt_plot_scatter(a);
    EXPECT_EQ(history.figure.data(), first.figure.data());
    // Replaced graphs may still be waiting for deletion; the events are sent first so that the
    // null check tests the rebuild and not its timing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(pooled) << "rebuilt";
    ASSERT_EQ(history.axes.size(), 2u);
    EXPECT_EQ(history.axes[0]->graphs().size(), 4);

    // A channel more: three panels, none of them the old ones.
    QPointer<QCPAxisRect> old_panel = history.axes[0].data();
    // The panel count changes from two to three. The old panel must be gone afterwards, not kept
    // beside the new ones.
    a.fig = history.figure;
    a.old_ax_list = history.axes;
    a.fl3 = true;
    auto three = ls::rt_plot_scatter(a);
    ASSERT_EQ(three.axes.size(), 3u);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(old_panel);
}
