// The back end's own copies into the live set, offscreen: the Thresholds
// page's Apply buttons, the Compensation page's "Apply to all" and the
// removal of one statistics file from the live set's component view.
#include "derazid/controller/back_end/back_end_controller.h"
#include "derazid/gui/plot_controller.h"
#include "derazid/gui/save_spill_matrix_popup_controller.h"
#include "derazid/gui/spill_matrix_controller.h"
#include "derazid/view/back_end/back_end_pages.h"
#include "derazid/view/save_spill_matrix_popup_frame.h"
#include "derazid/view/spill_matrix_frame.h"
#include "derazid/view/threshold_options_canvas.h"
#include "tests/support/data_fixtures.h"
#include "tests/support/gui/back_end_window.h"
#include "vantorel/data_keys.h"
#include "vantorel/gui/figure_window.h"
#include "vantorel/gui/plot_routines.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <tuple>

namespace {

namespace vt = vantorel::testing;
namespace keys = vantorel::keys;
using ::testing::HasSubstr;
using vantorel::DataPtr;
using vantorel::Matrix3;
using vt::BackEndWindowTest;

// A live statistics record of `n` diameters around 100 nm with fluorescence.
DataPtr live_record(const std::string& name, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> d(100.0, 10.0);
    std::vector<vt::PeakSpec> specs;
    for (int i = 0; i < 300; ++i) {
        vt::PeakSpec s;
        s.arbdia = d(gen);
        s.index = i;
        s.fl = {0.5, 0.25, 0.125};
        specs.push_back(s);
    }
    DataPtr r = vt::make_stats_record(name, specs, {specs.front()});
    r->set(keys::fluor_config, vantorel::BoolArray{true, true, true});
    r->set(keys::modified, false);
    return r;
}

class BackEndScalingTest : public BackEndWindowTest {
  protected:
    // The back end with the live set `records` (the last the newest).
    void start(const std::vector<DataPtr>& records) {
        {
            vantorel::console::Capture quiet;
            make();
        }
        derazid::BackEndController& b = back_end();
        for (const DataPtr& r : records)
            b.active_stats_list.push_back(r);
        b.active_stats_single = records.back();
        for (std::size_t i = 0; i < records.size(); ++i)
            b.last_stats_ids.push_back(static_cast<long long>(i + 1));
    }
    derazid::ThresholdOptionsCanvas& thresholds() {
        return *view().live_nb_frame_thresholding->threshold_options_canvas;
    }
    derazid::AAEngineNBFrameCompensation& compensation() {
        return *view().live_nb_frame_compensation;
    }
    // Redraws of the live size distribution and the live scatter so far.
    std::pair<int, int> redraws() {
        return {back_end().live_csd_redraws, back_end().live_scatter_redraws};
    }
};

TEST_F(BackEndScalingTest, ThresholdApplyButtonsReachTheNewestOrEveryLiveRecordAndRedraw) {
    DataPtr a = live_record("20240131_1001_ss00.h5", 1),
            b = live_record("20240131_1002_ss00.h5", 2);
    b->set(keys::mesf_scaling_factors, vantorel::RealArray{35.33, 3.29, 1.0});
    start({a, b});
    derazid::ThresholdOptionsCanvas& t = thresholds();
    // The row is not shown on this page; its buttons act all the same.
    EXPECT_FALSE(t.apply_to_canvas->isVisibleTo(&t));
    t.threshold_mode_radio_custom->click();
    t.threshold_entry_canvas->fl1_thresh_min_entry->setText("100");
    t.threshold_entry_canvas->fl2_thresh_min_entry->setText("10");
    t.threshold_entry_canvas->fl3_thresh_min_entry->setText("1");
    window->mesf_units_var = true;

    const auto before = redraws();
    t.apply_to_selected_button->click();
    // The newest live record only.
    EXPECT_TRUE(b->flag(keys::modified));
    EXPECT_FALSE(a->flag(keys::modified));
    EXPECT_NEAR(b->reals(keys::user_thresholds_v)[1] * b->get_mesf_scaling(0), 100.0, 1e-9);
    EXPECT_EQ(redraws().first, before.first + 1);
    EXPECT_EQ(redraws().second, before.second + 1);

    t.apply_to_all_button->click();
    EXPECT_TRUE(a->flag(keys::modified));
    // The same typed number in ERF gives each record its own volts.
    EXPECT_NE(a->reals(keys::user_thresholds_v)[1], b->reals(keys::user_thresholds_v)[1]);
    EXPECT_NEAR(a->reals(keys::user_thresholds_v)[1] * a->get_mesf_scaling(0), 100.0, 1e-9);
    EXPECT_EQ(redraws().first, before.first + 2);

    // An entry that holds no number changes nothing and draws nothing.
    a->set_modified(false);
    t.threshold_entry_canvas->fl2_thresh_min_entry->setText("x");
    {
        vantorel::console::Capture quiet;
        t.apply_to_all_button->click();
    }
    EXPECT_FALSE(a->flag(keys::modified));
    EXPECT_EQ(redraws().first, before.first + 2);
}

TEST_F(BackEndScalingTest, CompensationPageAppliesToEveryLiveRecordAndKeepsTheMatrix) {
    DataPtr a = live_record("20240131_1001_ss00.h5", 1),
            b = live_record("20240131_1002_ss00.h5", 2);
    start({a, b});
    derazid::SpillMatrixController& spill = *window->spill_matrix_controller();
    derazid::AAEngineNBFrameCompensation& page = compensation();
    // The controller drives this page's widgets; only "Apply to all" is offered.
    ASSERT_EQ(spill.spill_matrix_new_frame.data(), page.spill_matrix_new_frame);
    ASSERT_EQ(spill.action_button_frame.data(), page.spill_matrix_actions_frame);
    derazid::SpillMatrixActionsFrame& actions = *page.spill_matrix_actions_frame;
    EXPECT_FALSE(derazid::placed_in_layout(actions.apply_spill_matrix_to_selected_button));
    EXPECT_TRUE(derazid::placed_in_layout(actions.apply_spill_matrix_to_all_button));
    EXPECT_FALSE(actions.apply_spill_matrix_to_all_button->isEnabled());
    // Placed as the page lays them out: (row, column, column span).
    auto place = [&](QWidget* w) {
        int row = -1, col = -1, rows = 0, cols = 0;
        const int i = page.grid->indexOf(w);
        if (i >= 0) page.grid->getItemPosition(i, &row, &col, &rows, &cols);
        return std::make_tuple(row, col, cols);
    };
    EXPECT_EQ(place(page.show_compensated_data_checkbutton), std::make_tuple(0, 0, 2));
    EXPECT_EQ(place(page.s_matrix_name_canvas), std::make_tuple(1, 0, 1));
    EXPECT_EQ(place(page.spill_matrix_new_frame), std::make_tuple(2, 0, 1));
    EXPECT_EQ(place(page.spill_matrix_actions_frame), std::make_tuple(2, 1, 1));
    EXPECT_EQ(place(page.s_matrix_validated_label), std::make_tuple(3, 0, 1));
    EXPECT_EQ(std::get<0>(place(page.spill_matrix_stored_frame)), -1);
    // The new-matrix editor shows its row labels.
    ASSERT_FALSE(page.spill_matrix_new_frame->lhs_labels.empty());
    EXPECT_TRUE(derazid::placed_in_layout(page.spill_matrix_new_frame->lhs_labels[0]));

    Matrix3 m;
    m << 1.0, 0.2, 0.0, 0.05, 1.0, 0.1, 0.0, 0.0, 1.0;
    page.spill_matrix_new_frame->populate_spill_matrix(m);
    EXPECT_EQ(page.s_matrix_validated_label->text(), derazid::SpillMatrixController::kValidText);
    ASSERT_TRUE(actions.apply_spill_matrix_to_all_button->isEnabled());
    const auto before = redraws();
    actions.apply_spill_matrix_to_all_button->click();
    // Kept for every live record loaded from now on, and in every member.
    EXPECT_EQ(spill.back_end_stored_s_matrix, m);
    for (const DataPtr& r : {a, b}) {
        ASSERT_TRUE(r->matrix(keys::fl_s_matrix));
        EXPECT_EQ(*r->matrix(keys::fl_s_matrix), m);
        EXPECT_TRUE(r->flag(keys::modified));
    }
    EXPECT_EQ(redraws().first, before.first + 1);
    EXPECT_EQ(redraws().second, before.second + 1);

    // "Save..." stores the newest live record's matrix under the name.
    Matrix3 newest;
    newest << 1.0, 0.3, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0;
    b->set_new_fl_s_matrix(newest);
    actions.save_spill_matrix_button->click();
    derazid::SaveSpillMatrixPopupFrame* save =
        spill.save_spill_matrix_popup_controller->save_frame();
    ASSERT_TRUE(save);
    save->name_entry->setText("Live dyes");
    ASSERT_TRUE(save->save_button->isEnabled());
    save->save_button->click();
    const auto rows = window->db_controller().get_matching_spill_matrices(newest);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().name, "Live dyes");

    // "Apply Compensation" drives the flag the live plots read, and redraws.
    ASSERT_TRUE(page.show_compensated_data_checkbutton->isChecked());
    page.show_compensated_data_checkbutton->click();
    EXPECT_FALSE(spill.show_compensated_data_bool_var.get());
    EXPECT_EQ(redraws().first, before.first + 2);
}

TEST_F(BackEndScalingTest, RemovingALiveFileKeepsTheNewestLastAndItsIdAmongTheLoaded) {
    DataPtr a = live_record("20240131_1001_ss00.h5", 1),
            b = live_record("20240131_1002_ss00.h5", 2),
            c = live_record("20240131_1003_ss00.h5", 3);
    start({a, b, c});
    derazid::BackEndController& be = back_end();
    vantorel::console::Capture console;
    EXPECT_TRUE(be.remove_file_from_active_stats_list("20240131_1002_ss00.h5"));
    EXPECT_EQ(be.active_stats_list, (vantorel::VantorelDataList{a, c}));
    EXPECT_EQ(be.active_stats_single, c);
    EXPECT_THAT(console.text(), HasSubstr("active_stats_list has 3 members\n"
                                          "20240131_1002_ss00.h5 removed from active stats list\n"
                                          "active_stats_list has 2 members"));
    // The newest removed: the last one left is the newest.
    EXPECT_TRUE(be.remove_file_from_active_stats_list("20240131_1003_ss00.h5"));
    EXPECT_EQ(be.active_stats_single, a);
    EXPECT_FALSE(be.remove_file_from_active_stats_list("20240131_1009_ss00.h5"));
    EXPECT_THAT(console.text(), HasSubstr("***20240131_1009_ss00.h5 not found."));
    EXPECT_EQ(be.active_stats_list.size(), 1u);
    // The ids stay among those loaded: the live-set tick does not load the
    // removed files again.
    EXPECT_EQ(be.last_stats_ids, (std::vector<long long>{1, 2, 3}));
}

TEST_F(BackEndScalingTest, TheComponentMenuRemovesALiveFileAndRedrawsOrResets) {
    DataPtr a = live_record("20240131_1001_ss00.h5", 1),
            b = live_record("20240131_1002_ss00.h5", 2);
    start({a, b});
    derazid::BackEndController& be = back_end();
    be.component_view_button_callback();
    derazid::PlotController& pc = *window->plot_controller();
    ASSERT_TRUE(pc.active_csd_fig);
    ASSERT_TRUE(pc.active_csd());
    EXPECT_EQ(pc.active_csd()->plot_mode, 1);
    EXPECT_EQ(pc.active_csd()->curves.size(), 2u);

    // The menu's one entry, as a right click on the second curve posts it.
    window->csd_context_menu_update_and_show(100, 100, "Remove 1002", "20240131_1002_ss00.h5");
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Remove 1002");
    const auto before = redraws();
    {
        vantorel::console::Capture quiet;
        menu->actions()[0]->trigger();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_EQ(be.active_stats_list, (vantorel::VantorelDataList{a}));
    EXPECT_EQ(be.active_stats_single, a);
    // The component view drawn again without it, and both live plots.
    ASSERT_TRUE(pc.active_csd());
    EXPECT_EQ(pc.active_csd()->curves.size(), 1u);
    EXPECT_EQ(redraws().first, before.first + 1);
    EXPECT_EQ(redraws().second, before.second + 1);

    // The last one removed: the live set is reset, its ids put aside.
    {
        vantorel::console::Capture quiet;
        window->csd_context_menu_delete_callback("20240131_1001_ss00.h5");
    }
    EXPECT_TRUE(be.active_stats_list.empty());
    EXPECT_FALSE(be.active_stats_single);
    EXPECT_TRUE(be.last_stats_ids.empty());
    EXPECT_EQ(be.stats_ids_ignore_list, (std::vector<long long>{1, 2}));
}

}  // namespace
