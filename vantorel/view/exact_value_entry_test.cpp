/*
 * Checks what an ExactValueEntry reads back after program writes, key presses, setText and clear,
 * and how often it emits written(). A last test covers BoolVar, the yes/no value that several
 * check boxes share.
 */
#include "vantorel/view/exact_value_entry.h"

#include "vantorel/view/bool_var.h"

#include <QCheckBox>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using vantorel::view::BoolVar;
using vantorel::view::ExactValueEntry;

TEST(ExactValueEntry, KeepsTheWrittenDoubleBehindItsThreeDecimals) {
    ExactValueEntry e;
    QSignalSpy written(&e, &ExactValueEntry::written);
    e.set_value(0.1234567);
    EXPECT_EQ(e.text(), QStringLiteral("0.123"));
    EXPECT_EQ(e.value(), 0.1234567);
    EXPECT_TRUE(e.holds_exact_value());
    // Another double with the same text: a write all the same, and the new
    // double is kept.
    e.set_value(0.1230001);
    EXPECT_EQ(e.text(), QStringLiteral("0.123"));
    EXPECT_EQ(e.value(), 0.1230001);
    // One signal came through the text change, the other from set_value itself, since the text
    // stayed "0.123".
    EXPECT_EQ(written.count(), 2);

    struct Case {
        double v;
        const char* text;
    };
    // The double nearest to 0.0005 lies just above the half, so it rounds up to "0.001". As -0.0
    // == 0.0, only the text comparison sees the sign of the last case.
    const Case cases[] = {{1.0, "1.000"},    {0.18, "0.180"},         {-0.0101, "-0.010"},
                          {0.0005, "0.001"}, {1234.5678, "1234.568"}, {-0.0, "-0.000"}};
    for (const Case& c : cases) {
        e.set_value(c.v);
        EXPECT_EQ(e.text().toStdString(), c.text);
        EXPECT_EQ(e.value(), c.v) << c.text;
    }
    // NaN is unequal to itself, so it cannot go in the table above and is checked with isnan.
    e.set_value(std::nan(""));
    EXPECT_EQ(e.text(), QStringLiteral("nan"));
    ASSERT_TRUE(e.value());
    EXPECT_TRUE(std::isnan(*e.value()));
}

TEST(ExactValueEntry, AnyChangeOfTheTextDropsTheKeptDouble) {
    QWidget top;
    auto* e = new ExactValueEntry(&top);
    top.show();
    QSignalSpy written(e, &ExactValueEntry::written);

    // The user types a digit and takes it back: the entry reads as typed.
    e->set_value(0.1234567);
    e->setFocus();
    // Puts the cursor at the end with nothing selected, so that the 4 is appended: "0.123" becomes
    // "0.1234".
    e->end(false);
    QTest::keyClick(e, Qt::Key_4);
    EXPECT_EQ(e->text(), QStringLiteral("0.1234"));
    EXPECT_EQ(e->value(), 0.1234);
    QTest::keyClick(e, Qt::Key_Backspace);
    EXPECT_EQ(e->text(), QStringLiteral("0.123"));
    // The text is again the one set_value showed, but the first key already dropped 0.1234567, so
    // the text is parsed.
    EXPECT_EQ(e->value(), 0.123);
    EXPECT_FALSE(e->holds_exact_value());
    // One each for set_value, the digit and the backspace.
    EXPECT_EQ(written.count(), 3);

    // The program's own setText and clear.
    e->set_value(0.1234567);
    e->setText(QStringLiteral("0.5"));
    EXPECT_EQ(e->value(), 0.5);
    // Goes by way of "0.5" on purpose: setting "0.123" straight after set_value would change no
    // text and so keep the double.
    e->setText(QStringLiteral("0.123"));
    EXPECT_EQ(e->value(), 0.123);
    e->clear();
    EXPECT_FALSE(e->value());
    e->setText(QStringLiteral("abc"));
    EXPECT_FALSE(e->value());
}

TEST(BoolVar, BoundBoxesFollowTheValueAndSetIt) {
    QWidget top;
    auto* a = new QCheckBox(QStringLiteral("a"), &top);
    auto* b = new QCheckBox(QStringLiteral("b"), &top);
    BoolVar var(true);
    QSignalSpy changed(&var, &BoolVar::changed);
    var.bind(a);
    var.bind(b);
    top.show();
    EXPECT_TRUE(a->isChecked());
    EXPECT_TRUE(b->isChecked());

    QTest::mouseClick(a, Qt::LeftButton);
    EXPECT_FALSE(var.get());
    EXPECT_FALSE(b->isChecked());
    var.set(true);
    EXPECT_TRUE(a->isChecked());
    EXPECT_TRUE(b->isChecked());
    var.set(true);
    // The click and the first set(true) count; the second set(true) finds the value already true.
    EXPECT_EQ(changed.count(), 2);

    // A bound box may be deleted before the value: the next set must reach the remaining box
    // without touching this one.
    delete b;
    var.set(false);
    EXPECT_FALSE(a->isChecked());
}
