/*
 * Checks the panel by building it on the stack inside a top-level widget, showing that widget and
 * reading the public pointers. One test compares the two forms, one clicks the mode buttons, and
 * one reads the hover tips. The parent is declared first in each test so that the panel is
 * destroyed first and detaches itself; the other way round the parent would delete an object on
 * the stack.
 */
#include "derazid/view/threshold_options_canvas.h"

#include "vantorel/gui/hover_tip.h"
#include "vantorel/gui/styles.h"

#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

using derazid::ThresholdOptionsCanvas;

TEST(ThresholdOptionsCanvas, BackEndFormHasNoDataFileValuesNoApplyRowAndShowsReplot) {
    for (bool back_end : {false, true}) {
        QWidget top;
        ThresholdOptionsCanvas c(&top, back_end);
        // isVisible() is true only when the ancestors are shown too, so the checks below need this
        // first.
        top.show();
        const bool stand_alone = !back_end;
        EXPECT_TRUE(c.threshold_mode_radio_auto->isVisible());
        EXPECT_EQ(c.threshold_mode_radio_data_values->isVisible(), stand_alone);
        EXPECT_TRUE(c.threshold_mode_radio_custom->isVisible());
        EXPECT_EQ(c.apply_to_canvas->isVisible(), stand_alone);
        // Compared with back_end, not stand_alone: Replot is shown in the form that lacks the
        // Apply row.
        EXPECT_EQ(c.threshold_entry_canvas->set_fl_thresholds_button->isVisible(), back_end);
        EXPECT_FALSE(c.threshold_entry_canvas->thresholds_label->isVisible());
        for (const auto& e : c.entries)
            EXPECT_TRUE(e->isVisible());

        // Every widget exists in both forms; the lists hold them in order.
        ASSERT_EQ(c.entries.size(), 3u);
        EXPECT_EQ(c.entries[0], c.threshold_entry_canvas->fl1_thresh_min_entry);
        EXPECT_EQ(c.entries[2], c.threshold_entry_canvas->fl3_thresh_min_entry);
        // The count stays 6 in both forms because hidden buttons are listed as well.
        ASSERT_EQ(c.buttons.size(), 6u);
        EXPECT_EQ(c.buttons[0], c.threshold_mode_radio_auto);
        EXPECT_EQ(c.buttons[1], c.threshold_mode_radio_data_values);
        EXPECT_EQ(c.buttons[2], c.threshold_mode_radio_custom);
        EXPECT_EQ(c.buttons[3], c.threshold_entry_canvas->set_fl_thresholds_button);
        EXPECT_EQ(c.buttons[4], c.apply_to_selected_button);
        EXPECT_EQ(c.buttons[5], c.apply_to_all_button);
    }
}

TEST(ThresholdOptionsCanvas, ModeButtonsAreExclusiveWithTheirModesAsIds) {
    QWidget top;
    // The flag is left at its default, false, so all three mode buttons are visible and can be
    // clicked.
    ThresholdOptionsCanvas c(&top);
    top.show();
    EXPECT_EQ(c.threshold_mode_label->text(), "Threshold Mode:");
    EXPECT_EQ(c.threshold_mode_radio_auto->text(), "Auto");
    EXPECT_EQ(c.threshold_mode_radio_data_values->text(), "Data File Values");
    EXPECT_EQ(c.threshold_mode_radio_custom->text(), "Custom");
    EXPECT_EQ(vantorel::styles::style_of(c.threshold_mode_radio_auto), "cradio.TRadiobutton");
    EXPECT_EQ(c.apply_to_label->text(), "Apply To:");
    EXPECT_EQ(c.apply_to_selected_button->text(), "Selected");
    EXPECT_EQ(c.apply_to_all_button->text(), "All");
    std::vector<int> clicked;
    // idClicked comes from a user's click and not from setChecked(), which is why the test sends
    // mouse events.
    QObject::connect(c.threshold_mode_group, &QButtonGroup::idClicked,
                     [&](int id) { clicked.push_back(id); });
    for (QRadioButton* r : {c.threshold_mode_radio_custom, c.threshold_mode_radio_data_values,
                            c.threshold_mode_radio_auto}) {
        // On the button's text, as a user clicks it.
        QTest::mouseClick(r, Qt::LeftButton, Qt::NoModifier, QPoint(8, r->height() / 2));
        EXPECT_TRUE(r->isChecked()) << r->text().toStdString();
    }
    EXPECT_EQ(clicked, (std::vector<int>{2, 1, 0}));
    // The click on Auto came last, so the exclusive group has cleared Custom, which was clicked
    // first.
    EXPECT_FALSE(c.threshold_mode_radio_custom->isChecked());
    // The entries start disabled (mode 0) until the window configures them.
    EXPECT_FALSE(c.entries[0]->isEnabled());
}

// The Apply buttons explain themselves after the pointer rests on them for
// 250 ms.
TEST(ThresholdOptionsCanvas, ApplyButtonsShowHoverTips) {
    QWidget top;
    ThresholdOptionsCanvas c(&top);
    top.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
    struct Case {
        QPushButton* button;
        const char* text;
    };
    for (const Case& k :
         {Case{c.apply_to_selected_button, "Apply threshold values to selected loaded files"},
          Case{c.apply_to_all_button, "Apply threshold values to all loaded files"}}) {
        // The tip is looked up from its button, so text and delay are read without moving the
        // pointer or waiting.
        auto* tip = vantorel::gui::hover_tip_of(k.button);
        ASSERT_NE(tip, nullptr) << k.text;
        EXPECT_EQ(tip->text(), k.text);
        EXPECT_EQ(tip->delay_ms(), 250);
    }
}
