/*
 * Sends hand-made enter, tool tip and leave events to a button in a shown window and checks when
 * the hover tip appears and goes. The steps share one button and build on each other: the tip is
 * shown, hidden, cancelled before its delay, and last replaced.
 */
#include "vantorel/gui/hover_tip.h"

#include <QElapsedTimer>
#include <QEnterEvent>
#include <QPushButton>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

using vantorel::gui::add_hover_tip;
using vantorel::gui::hover_tip_of;

TEST(HoverTip, ShowsAfterTheDelayAndHidesWhenThePointerLeaves) {
    QWidget top;
    auto* button = new QPushButton("All", &top);
    top.resize(200, 100);
    top.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
    const QString text = "Apply threshold values to all loaded files";
    auto* tip = add_hover_tip(button, text);
    ASSERT_EQ(hover_tip_of(button), tip);
    EXPECT_EQ(tip->delay_ms(), 250);
    EXPECT_EQ(button->toolTip(), text);

    QElapsedTimer clock;
    clock.start();
    QEnterEvent enter(QPointF(5, 5), button->mapTo(&top, QPointF(5, 5)),
                      button->mapToGlobal(QPointF(5, 5)));
    // sendEvent runs the filter before it returns, so the pending timer can be checked at once.
    QApplication::sendEvent(button, &enter);
    EXPECT_TRUE(tip->pending());
    EXPECT_FALSE(QToolTip::isVisible());
    // Qt's own (later) tip is refused: ours alone shows.
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), button->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(button, &help);
    EXPECT_FALSE(QToolTip::isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 5000);
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_EQ(QToolTip::text(), text);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    EXPECT_FALSE(tip->pending());
    QTRY_VERIFY_WITH_TIMEOUT(!QToolTip::isVisible(), 5000);

    // Leaving before the delay shows nothing.
    QApplication::sendEvent(button, &enter);
    QApplication::sendEvent(button, &leave);
    // 400 ms is longer than the 250 ms delay, so a timer left running would have shown the tip by
    // now.
    QTest::qWait(400);
    EXPECT_FALSE(QToolTip::isVisible());

    // A second tip replaces the first.
    auto* again = add_hover_tip(button, "Other");
    EXPECT_EQ(hover_tip_of(button), again);
    // Counting the children shows that the old tip was deleted, not merely passed over by the
    // lookup.
    EXPECT_EQ(button->findChildren<vantorel::gui::HoverTip*>().size(), 1);
}
