/*
 * Drives real dialogs with simulated clicks and keys, then checks the answer and check box state
 * they leave. Since exec() blocks, each interaction is registered with on_next_modal beforehand
 * and has to close the dialog itself. The tests cover a table of ways to answer, the look and
 * contents after construction, and the path through the prompts service to the static ask().
 */
#include "vantorel/view/vantorel_dialog_with_checkbox.h"

#include "tests/support/gui/gui_events.h"
#include "vantorel/gui/qt_prompts.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using vantorel::testing::on_next_modal;
using vantorel::view::VantorelDialogWithCheckbox;

namespace {

const std::string kTitle = "Mold ID not found";
const std::string kMessage =
    "Mold ID not found in calibration table. Run Vantorel Tools --> Update to retrieve the most "
    "current version, or download from https://downloads.example/. Proceed with default values?";
const std::string kRemember = "Remember answer for this mold ID?";

}  // namespace

// Every way of answering, with and without the check box: only "Yes" says
// yes; Return answers No wherever the focus is, though "Yes" is drawn as the
// default button.
TEST(VantorelDialogWithCheckbox, OnlyYesAnswersYes) {
    QWidget parent;
    parent.resize(600, 400);
    parent.show();
    // act runs while exec() is blocking; want is the expected process_with_default_mold_id.
    struct Case {
        const char* how;
        std::function<void(VantorelDialogWithCheckbox*)> act;
        bool want;
    };
    const Case cases[] = {
        {"click Yes", [](auto* d) { QTest::mouseClick(d->yes_button(), Qt::LeftButton); }, true},
        {"click No", [](auto* d) { QTest::mouseClick(d->no_button(), Qt::LeftButton); }, false},
        {"space on focused Yes",
         [](auto* d) {
             // Space is not caught by the dialog's event filter, so the focused button handles it
             // as a click.
             d->yes_button()->setFocus();
             QTest::keyClick(d->yes_button(), Qt::Key_Space);
         },
         true},
        {"Return", [](auto*) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); },
         false},
        {"Enter", [](auto* d) { QTest::keyClick(d, Qt::Key_Enter); }, false},
        {"Return on focused Yes",
         [](auto* d) {
             // Same focus as the Space case, but here the event filter sees Return first and
             // answers No before the button can click.
             d->yes_button()->setFocus();
             QTest::keyClick(d->yes_button(), Qt::Key_Return);
         },
         false},
        {"Escape", [](auto*) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); },
         false},
        {"close button", [](auto* d) { d->close(); }, false},
    };
    // Eight ways to answer, with and without the box, make 16 runs, each on a new dialog so that
    // no answer carries over.
    for (bool with_box : {true, false}) {
        for (const Case& c : cases) {
            VantorelDialogWithCheckbox d(&parent, kTitle, kMessage, with_box,
                                         with_box ? kRemember : "");
            // Recorded inside the callback, before act closes the dialog: afterwards the focus has
            // moved on and could not be checked.
            bool drawn_default = false, dialog_focused = false;
            on_next_modal([&](QWidget* w) {
                ASSERT_EQ(w, &d);
                // The focus follows once the window manager has activated
                // the dialog, which may come a little after it is shown.
                (void)QTest::qWaitForWindowActive(&d, 2000);
                drawn_default = d.yes_button()->isDefault() && !d.no_button()->isDefault();
                // Holds because showEvent puts the focus on the dialog itself, not on a button.
                dialog_focused = QApplication::focusWidget() == &d;
                c.act(&d);
            });
            d.exec();
            EXPECT_EQ(d.process_with_default_mold_id, c.want)
                << c.how << (with_box ? " (check box)" : "");
            EXPECT_TRUE(drawn_default) << c.how;
            EXPECT_TRUE(dialog_focused) << c.how;
            EXPECT_FALSE(d.isVisible()) << c.how;
            // No case touches the box, so the value stays 1 whether or not a box is shown.
            EXPECT_EQ(d.check_box_var, 1) << c.how;
        }
    }
}

TEST(VantorelDialogWithCheckbox, ShowsTheMessageAndTheCheckBoxTicked) {
    QWidget parent;
    parent.show();
    // The constructor builds everything, so the contents can be checked before exec().
    VantorelDialogWithCheckbox d(&parent, kTitle, kMessage, true, kRemember);
    EXPECT_EQ(d.windowTitle().toStdString(), kTitle);
    EXPECT_EQ(d.message_label()->text().toStdString(), kMessage);
    EXPECT_TRUE(d.message_label()->wordWrap());
    // The value of kWrapLength, written out so that a change to the constant shows up here.
    EXPECT_EQ(d.message_label()->maximumWidth(), 400);
    EXPECT_TRUE(d.isModal());
    EXPECT_EQ(d.parentWidget(), &parent);
    ASSERT_NE(d.check_box(), nullptr);
    EXPECT_EQ(d.check_box()->text().toStdString(), kRemember);
    EXPECT_TRUE(d.check_box()->isChecked());
    EXPECT_EQ(d.check_box_var, 1);
    EXPECT_EQ(d.yes_button()->text(), "Yes");
    EXPECT_EQ(d.no_button()->text(), "No");

    // Unticked by the user, then "No": the box's choice is kept.
    on_next_modal([&](QWidget*) {
        // Both clicks belong in one callback, since "No" ends exec(). The first sets check_box_var
        // to 0 through toggled, and no() leaves that value alone.
        QTest::mouseClick(d.check_box(), Qt::LeftButton);
        QTest::mouseClick(d.no_button(), Qt::LeftButton);
    });
    d.exec();
    EXPECT_EQ(d.check_box_var, 0);
    EXPECT_FALSE(d.process_with_default_mold_id);

    // Without a box nothing writes check_box_var, so it keeps its initial 1.
    VantorelDialogWithCheckbox plain(&parent, kTitle, kMessage, false);
    EXPECT_EQ(plain.check_box(), nullptr);
    EXPECT_EQ(plain.check_box_var, 1);
}

// Statistics generation asks through the prompts service: with the dialog
// installed, the user's answer and check box come back.
TEST(VantorelDialogWithCheckbox, ServesThePromptsServiceQuestion) {
    // A local service keeps the installed dialog away from the process-wide one.
    vantorel::gui::QtPrompts prompts;
    // The question has to reach the screen here, not be given the unattended answer.
    prompts.set_unattended(false);
    vantorel::view::install_dialog_with_checkbox(&prompts);
    ASSERT_TRUE(prompts.has_check_box_dialog());
    // Copied out during the callback because the dialog is local to ask() and gone once the call
    // returns.
    QString seen_text;
    on_next_modal([&](QWidget* w) {
        // ask() creates the dialog itself, so the callback's argument is the only way to reach it.
        auto* d = qobject_cast<VantorelDialogWithCheckbox*>(w);
        ASSERT_NE(d, nullptr);
        seen_text = d->check_box()->text();
        QTest::mouseClick(d->check_box(), Qt::LeftButton);
        QTest::mouseClick(d->yes_button(), Qt::LeftButton);
    });
    // Starts true, so the box opens ticked and one click unticks it; false afterwards shows that
    // the choice was copied back.
    bool remember = true;
    EXPECT_TRUE(prompts.ask_with_checkbox(kTitle, kMessage, true, kRemember, remember));
    EXPECT_FALSE(remember);
    EXPECT_EQ(seen_text.toStdString(), kRemember);

    // Without the box the flag is left as the caller set it.
    on_next_modal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); });
    // Starts false because check_box_var is 1 in a dialog without a box: if it were copied back,
    // the flag would turn true.
    bool unused = false;
    EXPECT_FALSE(prompts.ask_with_checkbox(kTitle, kMessage, false, "", unused));
    EXPECT_FALSE(unused);
}
