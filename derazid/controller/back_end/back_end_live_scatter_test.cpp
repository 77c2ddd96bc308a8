// The back end's live scatter drawn by the plot controller's live panels, on
// the real back-end window: a redraw for a new file updates the window's
// graphs in place; another scatter type opens its window where the old one was.
#include "derazid/controller/back_end/back_end_controller.h"

#include "derazid/view/back_end/back_end_pages.h"
#include "tests/support/data_fixtures.h"
#include "tests/support/gui/back_end_window.h"
#include "vantorel/data_keys.h"
#include "vantorel/gui/csd_windows.h"
#include "vantorel/gui/figure_window.h"

#include <QComboBox>
#include <QPointer>

#include <gtest/gtest.h>
#include <qcustomplot.h>

namespace keys = vantorel::keys;
using vantorel::testing::BackEndWindowTest;

namespace {

vantorel::DataPtr live_record(int acquisition, int events) {
    std::vector<vantorel::testing::PeakSpec> pks;
    for (int i = 0; i < events; ++i) {
        vantorel::testing::PeakSpec s;
        s.arbdia = 60 + (i * 7) % 40;
        s.fl = {0.01 * (i + 1), 0.02 * (i + 1), 0.03 * (i + 1)};
        s.index = 1000 * i;
        pks.push_back(s);
    }
    auto d = vantorel::testing::make_stats_record(
        "20240131_" + std::to_string(1000 + acquisition) + "_ss00.h5", pks);
    d->set(keys::measured_volume, 1e-3);
    d->set(keys::fluor_config, vantorel::BoolArray{true, true, true});
    return d;
}

class BackEndLiveScatterTest : public BackEndWindowTest {};

}  // namespace

TEST_F(BackEndLiveScatterTest, ANewFileUpdatesTheWindowAnotherTypeOpensANewOne) {
    make();
    derazid::BackEndController& b = back_end();
    derazid::AAEngineNBFrameLiveView& live = *view().live_nb_frame_view;
    ASSERT_TRUE(live.show_live_parameter_bool());
    b.active_stats_list = {live_record(1, 30)};
    b.update_live_parametric_plots();
    ASSERT_TRUE(b.fig_live_par);
    EXPECT_EQ(b.fig_live_par->title(), "Live Scatter: FLx Brightness");
    ASSERT_FALSE(b.ax_live_par.empty());
    const std::size_t panels = b.ax_live_par.size();
    EXPECT_EQ(b.live_parametric_qlines_list.size(), panels);
    QPointer<vantorel::gui::FigureWindow> window = b.fig_live_par.data();
    QPointer<QCPGraph> included = b.ax_live_par[0]->graphs().at(1);
    EXPECT_EQ(included->dataCount(), 30);
    EXPECT_EQ(included->name(), "Included Events");

    // The next file: the same window, panels and graphs, with the pooled set.
    b.active_stats_list.push_back(live_record(2, 25));
    b.update_live_parametric_plots();
    EXPECT_EQ(b.fig_live_par.data(), window.data());
    ASSERT_EQ(b.ax_live_par.size(), panels);
    ASSERT_TRUE(included);
    EXPECT_EQ(b.ax_live_par[0]->graphs().at(1), included.data());
    EXPECT_EQ(included->dataCount(), 55);
    EXPECT_EQ(vantorel::plot_routines::axes_title(b.ax_live_par[0]),
              "Acquisitions 1001 - 1002, 2 total");

    // Another type: the old window goes, the new one opens where it was.
    window->move(40, 60);
    const QPoint at = window->pos();
    QComboBox* box = live.live_parameter_select_dropdown_box;
    box->setCurrentIndex(box->findText("Transit time"));
    Q_EMIT box->textActivated("Transit time");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window);
    ASSERT_TRUE(b.fig_live_par);
    EXPECT_EQ(b.fig_live_par->title(), "Live Scatter: Transit time");
    EXPECT_EQ(b.fig_live_par->pos(), at);
    ASSERT_EQ(b.ax_live_par.size(), 1u);
    EXPECT_EQ(b.ax_live_par[0]->axis(QCPAxis::atBottom)->label(), "Transit time (us)");
    EXPECT_EQ(b.ax_live_par[0]->axis(QCPAxis::atLeft)->label(), "Diameter (nm)");
}
