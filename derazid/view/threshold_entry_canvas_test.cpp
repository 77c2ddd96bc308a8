/*
 * Drives the threshold row as a user and as the program would, by typing, clicking and calling its
 * methods, then reads back texts, states and positions. The cases cover number formatting, entry
 * states across updates and mode changes, reading with hidden entries, and the layout. For failed
 * input, the Replot click is wrapped by guarded(), and the console output is captured to see the
 * message that results.
 */
#include "derazid/view/threshold_entry_canvas.h"

#include "vantorel/gui/guarded.h"
#include "vantorel/util/console.h"
#include "vantorel/view/util_tk.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using derazid::ThresholdEntryCanvas;
using vantorel::view::widget_state;
using vantorel::view::WidgetState;

namespace {

std::vector<std::string> texts(const ThresholdEntryCanvas& c) {
    return {c.fl1_thresh_min_entry->text().toStdString(),
            c.fl2_thresh_min_entry->text().toStdString(),
            c.fl3_thresh_min_entry->text().toStdString()};
}

std::vector<WidgetState> states(const ThresholdEntryCanvas& c) {
    return {widget_state(c.fl1_thresh_min_entry), widget_state(c.fl2_thresh_min_entry),
            widget_state(c.fl3_thresh_min_entry)};
}

// Replaces the text through key events, as a user would, so the entry has to be enabled. An empty
// text leaves the entry empty.
void type_into(QLineEdit* e, const QString& text) {
    e->setFocus();
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Delete);
    QTest::keyClicks(e, text);
}

}  // namespace

// Three significant digits in the alternate general form: trailing zeros and
// the point are kept, exponent form below 0.0001 and from 1000 up.
TEST(ThresholdEntryCanvas, WritesThresholdsInAlternateGeneralForm) {
    struct Case {
        double value;
        const char* text;
    };
    // The choice between the two forms is made after rounding: 999.5 rounds to 1000 at three
    // digits and so becomes 1.00e+03, while 0.0999999 rounds up to 0.100.
    const Case cases[] = {
        {1, "1.00"},        {0.5, "0.500"},          {100, "100."},
        {1234, "1.23e+03"}, {0.0001234, "0.000123"}, {0.00001, "1.00e-05"},
        {0, "0.00"},        {999.5, "1.00e+03"},     {0.0001, "0.000100"},
        {-2.5, "-2.50"},    {12.345, "12.3"},        {0.0999999, "0.100"},
    };
    QWidget top;
    ThresholdEntryCanvas c(&top);
    c.configure_for_threshold_mode(2);
    for (const Case& k : cases) {
        // The other two entries get fixed values, so a number written to the wrong entry would
        // show.
        c.update_entry_values(std::array<double, 3>{k.value, 0.25, 3});
        EXPECT_EQ(texts(c), (std::vector<std::string>{k.text, "0.250", "3.00"})) << k.value;
    }
}

TEST(ThresholdEntryCanvas, UpdateKeepsEachEntrysState) {
    QWidget top;
    ThresholdEntryCanvas c(&top);
    top.show();
    // A new canvas is in mode 0: entries and Replot disabled and empty.
    EXPECT_EQ(states(c), std::vector<WidgetState>(3, WidgetState::disabled));
    // Replot follows the mode together with the entries.
    EXPECT_FALSE(c.set_fl_thresholds_button->isEnabled());
    EXPECT_EQ(texts(c), std::vector<std::string>(3, ""));

    // On disabled entries the values are written and the entries stay disabled.
    c.update_entry_values(std::array<double, 3>{0.1, 0.2, 0.3});
    EXPECT_EQ(texts(c), (std::vector<std::string>{"0.100", "0.200", "0.300"}));
    EXPECT_EQ(states(c), std::vector<WidgetState>(3, WidgetState::disabled));

    // None empties them, each in the state it had.
    vantorel::view::set_widget_state(c.fl2_thresh_min_entry, WidgetState::normal);
    // The three entries now have three different states, so restoring one common state to them all
    // would fail the check below.
    vantorel::view::set_widget_state(c.fl3_thresh_min_entry, WidgetState::readonly);
    c.update_entry_values(std::nullopt);
    EXPECT_EQ(texts(c), std::vector<std::string>(3, ""));
    EXPECT_EQ(states(c), (std::vector<WidgetState>{WidgetState::disabled, WidgetState::normal,
                                                   WidgetState::readonly}));

    // Mode 1 comes a second time after mode 2, to show that the entries are disabled again and not
    // merely left as they were.
    for (const auto& [mode, want] :
         {std::pair{0, false}, std::pair{1, false}, std::pair{2, true}, std::pair{1, false}}) {
        c.configure_for_threshold_mode(mode);
        for (const auto& e : c.entries)
            EXPECT_EQ(e->isEnabled(), want) << "mode " << mode;
        EXPECT_EQ(c.set_fl_thresholds_button->isEnabled(), want) << "mode " << mode;
    }
}

// A canvas for one channel shows only FL1, yet reads all three entries; one
// without a number stops the command that asked, with its console line.
TEST(ThresholdEntryCanvas, ReadsAllThreeEntriesOrStopsTheAskingCommand) {
    QWidget top;
    // One channel places FL1 only; FL2 and FL3 exist but are hidden.
    ThresholdEntryCanvas c(&top, 1, /*show_label=*/false, /*show_set=*/true);
    top.show();
    EXPECT_TRUE(c.fl1_thresh_min_entry->isVisible());
    EXPECT_FALSE(c.fl2_thresh_min_entry->isVisible());
    EXPECT_FALSE(c.fl3_thresh_min_entry->isVisible());
    EXPECT_FALSE(c.thresholds_label->isVisible());
    EXPECT_TRUE(c.set_fl_thresholds_button->isVisible());
    ASSERT_EQ(c.entries.size(), 3u);
    ASSERT_EQ(c.buttons.size(), 1u);
    EXPECT_EQ(c.buttons[0], c.set_fl_thresholds_button);

    std::vector<std::array<double, 3>> replotted;
    // get_entry_values() throws before push_back runs, so a failed read adds nothing to the list.
    // The guard turns the exception into a console line instead of letting it pass through Qt's
    // signal handling.
    QObject::connect(
        c.set_fl_thresholds_button, &QPushButton::clicked,
        vantorel::gui::guarded([&](bool) { replotted.push_back(c.get_entry_values()); }));
    // A new canvas starts with Replot disabled, and a disabled button would ignore the clicks
    // below.
    c.configure_for_threshold_mode(2);
    c.update_entry_values(std::array<double, 3>{0.01, 0.02, 0.03});
    // Surrounding spaces and exponent form are both accepted, so this reads as 0.015.
    type_into(c.fl1_thresh_min_entry, " 1.5e-2 ");
    QTest::mouseClick(c.set_fl_thresholds_button, Qt::LeftButton);
    ASSERT_EQ(replotted.size(), 1u);
    EXPECT_EQ(replotted[0], (std::array<double, 3>{0.015, 0.02, 0.03}));

    // The hidden FL3 entry empty, then FL1 not a number: nothing replotted.
    for (auto [entry, text, line] :
         {std::tuple{c.fl3_thresh_min_entry, "", "AA Error: The FL3 threshold is not a number: ''"},
          std::tuple{c.fl1_thresh_min_entry, "abc",
                     "AA Error: The FL1 threshold is not a number: 'abc'"}}) {
        // Refills all three entries, so that each pass has exactly one bad entry and the message
        // must name that one.
        c.update_entry_values(std::array<double, 3>{0.01, 0.02, 0.03});
        if (entry == c.fl1_thresh_min_entry)
            type_into(entry, text);
        else
            entry->clear();
        // Starts capturing just before the click, so only output from the click is compared.
        vantorel::console::Capture cap;
        QTest::mouseClick(c.set_fl_thresholds_button, Qt::LeftButton);
        EXPECT_EQ(cap.lines(), std::vector<std::string>{line});
        // Still the single result of the earlier valid click.
        EXPECT_EQ(replotted.size(), 1u);
    }
}

TEST(ThresholdEntryCanvas, LabelsAndPlacesOfTheFullRow) {
    QWidget top;
    ThresholdEntryCanvas c(&top);
    top.show();
    EXPECT_TRUE(c.thresholds_label->isVisible());
    EXPECT_EQ(c.thresholds_label->text(), "Thresholds: ");
    EXPECT_EQ(c.set_fl_thresholds_button->text(), "Replot");
    std::vector<QString> labels;
    // findChildren also returns hidden labels, so the visible ones are picked out.
    for (QLabel* l : c.findChildren<QLabel*>())
        if (l->isVisible()) labels.push_back(l->text());
    EXPECT_EQ(labels, (std::vector<QString>{"Thresholds: ", "FL1+:", "FL2+:", "FL3+:"}));
    // Left to right: FL1, FL2, FL3, Replot.
    EXPECT_LT(c.fl1_thresh_min_entry->x(), c.fl2_thresh_min_entry->x());
    // All three entries and the button are children of the canvas, so their x() values share one
    // origin and can be compared.
    EXPECT_LT(c.fl2_thresh_min_entry->x(), c.fl3_thresh_min_entry->x());
    EXPECT_LT(c.fl3_thresh_min_entry->x(), c.set_fl_thresholds_button->x());
    EXPECT_EQ(c.focusPolicy(), Qt::NoFocus);
}
