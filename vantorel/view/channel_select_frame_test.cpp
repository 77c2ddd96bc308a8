/*
 * Checks a ChannelSelectFrame built under a plain parent widget, for several channel
 * configurations. One test walks a table of configurations and compares each box's grid column,
 * visibility, tick, text and place in `buttons`; the other looks at the cells themselves, the
 * label text and style, and a user's click. Both reach the grid through the frame's layout().
 */
#include "vantorel/view/channel_select_frame.h"

#include "vantorel/gui/styles.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <array>

using vantorel::view::ChannelSelectFrame;

namespace {

// The grid column of `w`, or -1 when it is not placed.
int column_of(const ChannelSelectFrame& f, QWidget* w) {
    // The cast is unchecked: the frame's layout must be a QGridLayout.
    auto* grid = static_cast<QGridLayout*>(f.layout());
    // indexOf gives -1 for a widget the layout does not hold, which is how a box that exists but
    // was never placed is told from a placed one.
    const int i = grid->indexOf(w);
    if (i < 0) return -1;
    int row = 0, column = 0, rs = 0, cs = 0;
    grid->getItemPosition(i, &row, &column, &rs, &cs);
    return column;
}

}  // namespace

TEST(ChannelSelectFrame, OnlyConfiguredChannelsArePlacedInTheirOwnColumns) {
    struct Case {
        std::array<bool, 3> config;
        std::array<int, 3> columns;  // -1: not placed
    };
    const Case cases[] = {
        {{true, true, true}, {1, 2, 3}},
        {{true, false, true}, {1, -1, 3}},
        {{false, false, true}, {-1, -1, 3}},
        {{false, false, false}, {-1, -1, -1}},
    };
    for (const Case& c : cases) {
        // Declared before the frame, so the frame is destroyed first and leaves its parent's child
        // list; otherwise the parent would delete an object on the stack.
        QWidget top;
        ChannelSelectFrame f(&top, std::nullopt, c.config);
        top.show();
        QCheckBox* boxes[3] = {f.show_fl1_check, f.show_fl2_check, f.show_fl3_check};
        const bool vars[3] = {f.show_fl1_check_var(), f.show_fl2_check_var(),
                              f.show_fl3_check_var()};
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(column_of(f, boxes[k]), c.columns[k]) << "FL" << k + 1;
            // isVisible() is true only when the parents are shown too, hence the show() above.
            EXPECT_EQ(boxes[k]->isVisible(), c.config[k]) << "FL" << k + 1;
            EXPECT_EQ(vars[k], c.config[k]) << "FL" << k + 1;
            EXPECT_EQ(boxes[k]->text(), QStringLiteral("FL%1").arg(k + 1));
        }
        // The three boxes are the frame's buttons whether placed or not.
        ASSERT_EQ(f.buttons.size(), 3u);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(f.buttons[static_cast<std::size_t>(k)], boxes[k]);
    }
}

TEST(ChannelSelectFrame, WithoutFL2TheMiddleColumnStaysEmpty) {
    QWidget top;
    ChannelSelectFrame f(&top, std::nullopt, {true, false, true});
    top.show();
    auto* grid = static_cast<QGridLayout*>(f.layout());
    EXPECT_EQ(grid->itemAtPosition(0, 0)->widget(), f.show_label);
    // A null item means that the cell is empty, not that it holds a hidden box.
    EXPECT_EQ(grid->itemAtPosition(0, 2), nullptr);
    EXPECT_EQ(f.show_label->text(), "Show: ");
    EXPECT_EQ(vantorel::styles::style_of(&f), "DVFlat.TFrame");
    EXPECT_FALSE(f.show_fl2_check_var());
    // The user's ticks are what owners read.
    QTest::mouseClick(f.show_fl3_check, Qt::LeftButton);
    EXPECT_TRUE(f.show_fl1_check_var());
    EXPECT_FALSE(f.show_fl3_check_var());

    ChannelSelectFrame labelled(&top, std::string("Channels: "));
    EXPECT_EQ(labelled.show_label->text(), "Channels: ");
}
