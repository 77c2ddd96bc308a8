/*
 * Checks the new-filter form without a window controller: its initial state, the number text of
 * the bounds, the units for several filter types and the effect of the geometry choice. One frame
 * is carried through all the steps, so later checks start from the state that earlier ones left. A
 * second frame covers the missing ERF switch.
 */
#include "derazid/view/filtering/new_filter_frame.h"

#include "vantorel/view/axis_select_canvas.h"
#include "vantorel/view/filter_type_select_canvas.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

namespace derazid {
namespace {

TEST(NewFilterFrame, ListsBoundsAndUnits) {
    vantorel::TaskQueue queue, data_queue;
    QWidget root;
    // Captured by reference, so the loop below can flip the switch for a frame that already
    // exists.
    bool erf = false;
    NewFilterFrame frame(nullptr, &root, nullptr, queue, data_queue, [&] { return erf; });
    EXPECT_EQ(frame.title(), "New Filter");
    EXPECT_EQ(frame.buttons.size(), 5u);
    EXPECT_EQ(frame.entries.size(), 3u);
    EXPECT_EQ(frame.filter_mode_var(), NewFilterFrame::kLinear);
    // No suffix at all before the first units update, as distinct from the empty suffix expected
    // in the last case.
    EXPECT_FALSE(frame.filter_name_units_suffix);
    EXPECT_FALSE(frame.new_filter_type_select_canvas->action_button->isVisibleTo(&frame));

    // Python's text of a float.
    frame.update_linear_bounds(10, 100.25);
    EXPECT_EQ(frame.min_bound_entry->text(), "10.0");
    EXPECT_EQ(frame.max_bound_entry->text(), "100.25");

    auto* selector = frame.new_filter_type_select_canvas;
    selector->configure_fluor_mode(true);
    struct Case {
        const char* type;
        bool erf;
        const char *min, *max, *suffix;
    };
    // The cases cover one brightness axis in volts, two in ERF, and a type that stays without
    // units although the switch is on.
    for (const Case& c : {Case{"FL1 Brightness", false, "MIN (V)", "MAX (V)", " - V"},
                          Case{"FL3 vs. FL1", true, "MIN (ERF)", "MAX (ERF)", " - ERF"},
                          Case{"VUZU S/N", true, "MIN", "MAX", ""}}) {
        SCOPED_TRACE(c.type);
        ASSERT_TRUE(vantorel::view::choose(selector->filter_type_combo_box, c.type));
        erf = c.erf;
        frame.update_units_labels();
        EXPECT_EQ(frame.min_bound_label->text(), c.min);
        EXPECT_EQ(frame.max_bound_label->text(), c.max);
        EXPECT_EQ(frame.filter_name_units_suffix_label->text(), c.suffix);
        // The comparison holds only if the optional has a value, so the "" case also proves that
        // the suffix was set.
        EXPECT_EQ(frame.filter_name_units_suffix, std::string(c.suffix));
    }

    // Without a switch the units are ERF.
    NewFilterFrame bare(nullptr, &root, nullptr, queue, data_queue);
    bare.new_filter_type_select_canvas->configure_fluor_mode(true);
    // No type is picked here, so the expected units also depend on the selector starting with a
    // brightness type.
    bare.update_units_labels();
    EXPECT_EQ(bare.min_bound_label->text(), "MIN (ERF)");

    // The radio buttons' own command.
    frame.set_filter_mode_var(NewFilterFrame::kPolygon);
    frame.linear_polygon_change_callback();
    EXPECT_FALSE(frame.min_bound_entry->isEnabled());
    frame.set_filter_mode_var(NewFilterFrame::kLinear);
    frame.linear_polygon_change_callback();
    EXPECT_TRUE(frame.max_bound_entry->isEnabled());
}

}  // namespace
}  // namespace derazid
