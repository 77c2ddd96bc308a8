/*
 * Checks the parameter chooser through simulated user choices: which names tick the log boxes,
 * what the two presets select, and how replaced callbacks behave. Both tests fill the lists
 * through configure_fluor_mode first, because a name can be picked only once its box lists it.
 * Results are read back from the widgets, from the tuple and from a record of callback calls.
 */
#include "vantorel/view/peak_parameters_select_canvas.h"

#include "derazid/constants.h"
#include "tests/support/gui/gui_events.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vantorel::testing::user_choose;
using vantorel::view::PeakParametersSelectCanvas;

namespace {

std::vector<std::string> all_parameters() {
    std::vector<std::string> out;
    for (const auto& p : derazid::constants::PEAK_PARAMETERS)
        out.emplace_back(p.label);
    return out;
}

}  // namespace

// Only names with "Brightness" turn an axis's log box on: an integral ("Int")
// does not, although its default scale is logarithmic.
TEST(PeakParametersSelectCanvas, BrightnessNamesTurnTheirLogBoxOn) {
    QWidget top;
    // Declared after its parent, so it is destroyed first and the parent does not try to delete a
    // stack object.
    PeakParametersSelectCanvas c(&top);
    top.show();
    c.configure_fluor_mode(true, all_parameters(), all_parameters());
    struct Case {
        const char* name;
        bool log;
    };
    const Case cases[] = {{"FL3 Int", false},
                          {"FL2 Brightness", true},
                          {"VUZU Diameter", false},
                          {"FL1 Brightness", true},
                          {"FL1 Transit time", false}};
    for (const Case& k : cases) {
        // The box starts in the opposite state, so only a handler that really ran can pass: for
        // "FL2 Brightness" it is cleared first and must end up ticked. Neighbouring cases have
        // different names, which makes each choice a real change.
        c.log_y_check->setChecked(!k.log);
        ASSERT_TRUE(user_choose(c.par1_combo_box, k.name)) << k.name;
        EXPECT_EQ(c.log_y_check_var(), k.log) << "Y " << k.name;
        c.log_x_check->setChecked(!k.log);
        ASSERT_TRUE(user_choose(c.par2_combo_box, k.name)) << k.name;
        EXPECT_EQ(c.log_x_check_var(), k.log) << "X " << k.name;
    }
    // Display names, then Log X, then Log Y.
    ASSERT_TRUE(user_choose(c.par1_combo_box, "FL2 Brightness"));
    ASSERT_TRUE(user_choose(c.par2_combo_box, "VUZU Diameter"));
    const auto t = c.get_par12_logxy_tuple();
    EXPECT_EQ(t.par1, "FL2 Brightness");
    EXPECT_EQ(t.par2, "VUZU Diameter");
    EXPECT_FALSE(t.log_x);
    EXPECT_TRUE(t.log_y);
}

TEST(PeakParametersSelectCanvas, FluorModePresetsAndCallbacks) {
    QWidget top;
    PeakParametersSelectCanvas c(&top);
    top.show();
    EXPECT_EQ(c.y_label->text(), "Parameter 1 (Y):");
    EXPECT_EQ(c.x_label->text(), "Parameter 2 (X):");
    c.configure_fluor_mode(true, all_parameters(), all_parameters());
    EXPECT_EQ(c.par1_combo_box->currentText(), "FL1 Brightness");
    EXPECT_EQ(c.par2_combo_box->currentText(), "VUZU Diameter");
    EXPECT_TRUE(c.log_y_check_var());
    EXPECT_FALSE(c.log_x_check_var());

    // None of the fluorescence names is in this list, so the earlier choice "FL1 Brightness"
    // cannot survive the switch.
    const std::vector<std::string> vuzu{"VUZU Transit time", "VUZU Diameter", "VUZU S/N"};
    c.configure_fluor_mode(false, vuzu, vuzu);
    EXPECT_EQ(c.par1_combo_box->count(), 3);
    EXPECT_EQ(c.par1_combo_box->currentText(), "VUZU Diameter");
    EXPECT_EQ(c.par2_combo_box->currentText(), "VUZU Transit time");
    EXPECT_FALSE(c.log_y_check_var());
    EXPECT_FALSE(c.log_x_check_var());

    // A given change callback replaces only that box's handler.
    std::vector<std::string> calls;
    // The empty second argument leaves parameter 2 with its built-in log rule, which the later
    // "FL3 Brightness" choice relies on.
    c.configure_callbacks([&] { calls.push_back("par1"); }, {}, {}, {},
                          [&] { calls.push_back("plot"); });
    c.update_list_items(std::nullopt, all_parameters());
    ASSERT_TRUE(user_choose(c.par1_combo_box, "VUZU S/N"));
    ASSERT_TRUE(user_choose(c.par2_combo_box, "FL3 Brightness"));
    EXPECT_TRUE(c.log_x_check_var());
    QTest::mouseClick(c.action_button, Qt::LeftButton);
    // Exact equality also shows that refilling the second list and choosing in it recorded
    // nothing.
    EXPECT_EQ(calls, (std::vector<std::string>{"par1", "plot"}));
    EXPECT_EQ(c.par1_combo_box->count(), 3);
    EXPECT_EQ(c.par2_combo_box->currentText(), "FL3 Brightness");
    ASSERT_EQ(c.buttons.size(), 3u);
    EXPECT_EQ(c.buttons[2], c.action_button);
}
