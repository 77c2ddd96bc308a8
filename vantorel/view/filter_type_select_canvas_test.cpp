/*
 * Drives a FilterTypeSelectCanvas as a user would, through user_choose and mouse clicks, and as
 * the program does, through its setters. The tests cover the log boxes that follow a choice, the
 * replacement of handlers, the lists and presets of the two modes, and the layout with and without
 * the action button. Most start from the Shown fixture; the layout test builds its own canvases.
 */
#include "vantorel/view/filter_type_select_canvas.h"

#include "tests/support/gui/gui_events.h"
#include "vantorel/gui/styles.h"
#include "vantorel/util/console.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vantorel::testing::user_choose;
using vantorel::view::combo_items;
using vantorel::view::FilterTypeSelectCanvas;

namespace {

// A visible canvas in fluorescence mode, so that every filter type can be chosen. `top` comes
// before `canvas` because the canvas takes it as parent and must be destroyed first.
struct Shown {
    QWidget top;
    FilterTypeSelectCanvas canvas{&top};
    Shown() {
        top.show();
        canvas.configure_fluor_mode(true);
    }
};

}  // namespace

// A user's choice sets the two log boxes from the default log scales of the
// type's attributes, whatever they showed before.
TEST(FilterTypeSelectCanvas, UserChoiceSetsTheLogBoxes) {
    struct Case {
        const char* type;
        bool log_y, log_x;
    };
    const Case cases[] = {
        {"VUZU Transit time", false, false}, {"VUZU Diameter", false, false},
        {"VUZU S/N", false, false},          {"VUZU Symmetry", false, false},
        {"VUZU DiffChi", false, false},      {"FL1 Brightness", true, false},
        {"FL2 Brightness", true, false},     {"FL3 Brightness", true, false},
        {"FL1 vs. FL2", true, true},         {"FL2 vs. FL3", true, true},
        {"FL3 vs. FL1", true, true},
    };
    Shown s;
    // Ties the table to the list: a type added to the list without a case here fails.
    ASSERT_EQ(combo_items(s.canvas.filter_type_combo_box).size(), std::size(cases));
    for (const Case& c : cases) {
        // The boxes start as Y off and X on, then as Y on and X off, so each box starts wrong in
        // one of the two passes and cannot pass by being left alone. The second pass also chooses
        // the type already chosen, which must still set the boxes.
        for (bool before : {false, true}) {
            s.canvas.log_y_check->setChecked(before);
            s.canvas.log_x_check->setChecked(!before);
            ASSERT_TRUE(user_choose(s.canvas.filter_type_combo_box, c.type)) << c.type;
            EXPECT_EQ(s.canvas.filter_type_combo_box->currentText(), c.type);
            EXPECT_EQ(s.canvas.log_y_check_var(), c.log_y) << c.type;
            EXPECT_EQ(s.canvas.log_x_check_var(), c.log_x) << c.type;
        }
    }
    // The chosen type's attributes, then Log X, then Log Y.
    ASSERT_TRUE(user_choose(s.canvas.filter_type_combo_box, "FL3 vs. FL1"));
    // The choice has ticked both boxes; unticking Log X makes the two flags differ, so that a swap
    // of them in the result would show.
    QTest::mouseClick(s.canvas.log_x_check, Qt::LeftButton);
    const auto t = s.canvas.get_par12_logxy_tuple();
    EXPECT_EQ(t.par1, "fl3_size");
    EXPECT_EQ(t.par2, "fl1_size");
    EXPECT_FALSE(t.log_x);
    EXPECT_TRUE(t.log_y);
}

TEST(FilterTypeSelectCanvas, ConfiguredCallbacksReplaceTheChoiceHandler) {
    Shown s;
    std::vector<std::string> calls;
    // The third callback, Log Y's, is left empty, so its command stays as it was.
    s.canvas.configure_callbacks([&] { calls.push_back("type"); }, [&] { calls.push_back("x"); },
                                 {}, [&] { calls.push_back("action"); });
    // Log Y starts off, while the default handler would tick it for "FL1 vs. FL2"; a default
    // handler that still ran would thus be seen.
    s.canvas.log_y_check->setChecked(false);
    ASSERT_TRUE(user_choose(s.canvas.filter_type_combo_box, "FL1 vs. FL2"));
    // The new handler runs; the boxes stay as they were.
    EXPECT_FALSE(s.canvas.log_y_check_var());
    EXPECT_FALSE(s.canvas.log_x_check_var());
    QTest::mouseClick(s.canvas.log_x_check, Qt::LeftButton);
    QTest::mouseClick(s.canvas.log_y_check, Qt::LeftButton);  // still the no-effect hook
    QTest::mouseClick(s.canvas.action_button, Qt::LeftButton);
    // Three entries for four user actions: the click on Log Y adds none.
    EXPECT_EQ(calls, (std::vector<std::string>{"type", "x", "action"}));
    // Ticking from the program runs no command.
    s.canvas.log_x_check->setChecked(false);
    EXPECT_EQ(calls.size(), 3u);

    // A handler that fails ends with its console line; the canvas goes on.
    s.canvas.configure_callbacks([] { throw std::runtime_error("no filter library"); });
    vantorel::console::Capture cap;
    ASSERT_TRUE(user_choose(s.canvas.filter_type_combo_box, "VUZU S/N"));
    // The exception must not leave user_choose: its message arrives as one captured line behind
    // "AA Error: ".
    EXPECT_EQ(cap.lines(), std::vector<std::string>{"AA Error: no filter library"});
}

TEST(FilterTypeSelectCanvas, FluorModeListsAndPresetsTheTypes) {
    Shown s;
    auto& c = s.canvas;
    EXPECT_EQ(c.filter_type_combo_box->currentText(), "FL1 Brightness");
    EXPECT_TRUE(c.log_y_check_var());
    EXPECT_FALSE(c.log_x_check_var());
    // Five VUZU types, three brightness types and three channel pairs.
    EXPECT_EQ(combo_items(c.filter_type_combo_box).size(), 11u);

    c.configure_fluor_mode(false);
    EXPECT_EQ(combo_items(c.filter_type_combo_box),
              (std::vector<std::string>{"VUZU Transit time", "VUZU Diameter", "VUZU S/N",
                                        "VUZU Symmetry", "VUZU DiffChi"}));
    EXPECT_EQ(c.filter_type_combo_box->currentText(), "VUZU Transit time");
    EXPECT_FALSE(c.log_y_check_var());
    EXPECT_FALSE(c.log_x_check_var());
    const auto t = c.get_par12_logxy_tuple();
    EXPECT_EQ(t.par1, "pk_width");
    EXPECT_EQ(t.par2, "pk_arbdia");

    // A new list keeps a choice it still holds; none changes nothing.
    c.update_list_items(std::vector<std::string>{"VUZU S/N", "VUZU Transit time"});
    EXPECT_EQ(c.filter_type_combo_box->currentText(), "VUZU Transit time");
    c.update_list_items(std::nullopt);
    EXPECT_EQ(combo_items(c.filter_type_combo_box).size(), 2u);
    c.update_list_items(std::vector<std::string>{"VUZU S/N"});
    // The chosen name is no longer listed, so nothing is chosen; the first entry is not taken in
    // its stead, and the lookup of the type throws.
    EXPECT_EQ(c.filter_type_combo_box->currentIndex(), -1);
    EXPECT_THROW(c.get_par12_logxy_tuple(), std::out_of_range);
    EXPECT_FALSE(c.filter_type_combo_box->isEditable());
}

TEST(FilterTypeSelectCanvas, LayoutWithAndWithoutTheActionButton) {
    QWidget top;
    FilterTypeSelectCanvas with(&top);
    FilterTypeSelectCanvas labelled(&top, true, std::string("Apply"));
    // The canvas still has a button object without the action button shown, so `buttons` holds
    // three entries in both layouts below.
    FilterTypeSelectCanvas without(&top, false);
    top.show();
    // No label was given, so this is the default text.
    EXPECT_EQ(with.action_button->text(), "Plot\nXY");
    EXPECT_EQ(vantorel::styles::style_of(with.action_button), "center.TButton");
    EXPECT_TRUE(with.action_button->isVisible());
    EXPECT_EQ(labelled.action_button->text(), "Apply");
    EXPECT_FALSE(without.action_button->isVisible());
    for (auto* c : {&with, &without}) {
        ASSERT_EQ(c->buttons.size(), 3u);
        EXPECT_EQ(c->buttons[0], c->log_y_check);
        EXPECT_EQ(c->buttons[1], c->log_x_check);
        EXPECT_EQ(c->buttons[2], c->action_button);
        EXPECT_EQ(c->log_y_check->text(), "Log Y");
        EXPECT_EQ(c->log_x_check->text(), "Log X");
        // Log Y above Log X.
        EXPECT_LT(c->log_y_check->y(), c->log_x_check->y());
    }
}
