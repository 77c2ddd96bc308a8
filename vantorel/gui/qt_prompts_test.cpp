/*
 * Checks QtPrompts both unattended, by comparing console lines and answers, and with real Qt
 * dialogs. A dialog's exec() blocks the test, so a callback is registered with on_next_modal
 * before the question is asked; it inspects the open dialog and closes it by key, click, accept or
 * reject. Tests that ask a question set the unattended flag themselves, so the environment does
 * not decide their outcome. The remaining cases cover the installed service and a question asked
 * from a worker thread.
 */
#include "vantorel/gui/qt_prompts.h"

#include "tests/support/gui/gui_events.h"
#include "tests/support/test_support.h"
#include "vantorel/util/console.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using vantorel::BoxAnswer;
using vantorel::BoxButtons;
using vantorel::BoxIcon;
using vantorel::gui::QtPrompts;

using vantorel::testing::on_next_modal;

TEST(QtPrompts, UnattendedBoxesPrintAndTakeTheirDefault) {
    QtPrompts p;
    p.set_unattended(true);
    // Started before the first box, because the captured lines are later compared as a whole and
    // in order.
    vantorel::console::Capture cap;
    EXPECT_EQ(p.ask(BoxIcon::warning, BoxButtons::ok_cancel, "Attention!",
                    "Are you sure you want to exit?", BoxAnswer::cancel),
              BoxAnswer::cancel);
    // The BOX line expected for this call shows that the inherited ask_yes_no() ends in ask(), and
    // the true result shows that its default is yes.
    EXPECT_TRUE(p.ask_yes_no("Process existing files?", "Two files wait."));
    p.show_message(nullptr, "Export complete!", "These files generated:\n- a.xlsx");
    EXPECT_EQ(cap.lines(),
              (std::vector<std::string>{"BOX Attention!: Are you sure you want to exit?",
                                        "BOX Process existing files?: Two files wait.",
                                        "BOX Export complete!: These files generated:\n- a.xlsx"}));
    vantorel::FileDialogOptions o;
    o.title = "Open";
    // Empty is also what a user's cancel gives, so callers need no separate path for unattended
    // runs.
    EXPECT_EQ(p.ask_open_filename(o), "");
    EXPECT_TRUE(p.ask_open_filenames(o).empty());
    EXPECT_EQ(p.ask_save_filename(o), "");
    EXPECT_EQ(p.ask_directory(o), "");

    // The constructor reads the variable once, so each value needs a new QtPrompts, made after the
    // variable has been set.
    for (const auto& [value, on] : {std::pair{"1", true}, std::pair{"yes", true},
                                    std::pair{"0", false}, std::pair{"", false}}) {
        const vantorel::testing::ScopedEnv env(vantorel::gui::kUnattendedEnv, value);
        EXPECT_EQ(QtPrompts().unattended(), on) << '"' << value << '"';
    }
}

TEST(QtPrompts, BoxesShowIconButtonsAndDefault) {
    QtPrompts p;
    p.set_unattended(false);
    struct Case {
        BoxButtons buttons;
        BoxAnswer default_answer;
        int key;  // Return takes the default, Escape the closing answer
        BoxAnswer want;
    };
    // In the Escape rows the default differs from the wanted answer wherever the box has more than
    // one button, so an Escape that took the default would fail.
    const Case cases[] = {
        {BoxButtons::ok_cancel, BoxAnswer::cancel, Qt::Key_Return, BoxAnswer::cancel},
        {BoxButtons::ok_cancel, BoxAnswer::ok, Qt::Key_Return, BoxAnswer::ok},
        {BoxButtons::ok_cancel, BoxAnswer::ok, Qt::Key_Escape, BoxAnswer::cancel},
        {BoxButtons::yes_no, BoxAnswer::yes, Qt::Key_Escape, BoxAnswer::no},
        {BoxButtons::yes_no_cancel, BoxAnswer::no, Qt::Key_Return, BoxAnswer::no},
        {BoxButtons::yes_no_cancel, BoxAnswer::yes, Qt::Key_Escape, BoxAnswer::cancel},
        {BoxButtons::retry_cancel, BoxAnswer::retry, Qt::Key_Return, BoxAnswer::retry},
        {BoxButtons::ok, BoxAnswer::ok, Qt::Key_Escape, BoxAnswer::ok},
    };
    for (const Case& c : cases) {
        // Copied out in the callback, since the box is a local of ask() and is gone once that
        // returns.
        QString seen_title, seen_text;
        QMessageBox::Icon seen_icon = QMessageBox::NoIcon;
        on_next_modal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            // In a lambda, a failed ASSERT leaves only the lambda; the test body goes on.
            ASSERT_NE(box, nullptr);
            seen_title = box->windowTitle();
            seen_text = box->text();
            seen_icon = box->icon();
            // The key press is what ends exec() and lets ask() return.
            QTest::keyClick(box, static_cast<Qt::Key>(c.key));
        });
        EXPECT_EQ(
            p.ask(BoxIcon::error, c.buttons, "Title <b>", "Line one\nline two", c.default_answer),
            c.want)
            << static_cast<int>(c.buttons) << " key " << c.key;
        EXPECT_EQ(seen_title, "Title <b>");
        EXPECT_EQ(seen_text, "Line one\nline two");
        EXPECT_EQ(seen_icon, QMessageBox::Critical);
    }
    // The close box answers as Escape does.
    on_next_modal([](QWidget* w) { w->close(); });
    // The default is yes, so an answer of no shows that closing the box does not take the default.
    EXPECT_EQ(p.ask(BoxIcon::question, BoxButtons::yes_no, "Q", "?", BoxAnswer::yes),
              BoxAnswer::no);
}

TEST(QtPrompts, MessageBoxIsCentredAndWraps) {
    QtPrompts p;
    p.set_unattended(false);
    QWidget owner;
    // Near the screen's corner, so that a box centred on its owner would be likely to miss the
    // tolerance checked below.
    owner.move(10, 10);
    owner.show();
    // The run of 300 letters has no place to break and is far wider than the 400 pixels allowed,
    // yet the label must still hold the message unchanged.
    const std::string text = "These files generated:\n- " + std::string(300, 'x') + " y";
    QString label_text;
    int label_max = 0;
    QPoint centre_offset;
    on_next_modal([&](QWidget* w) {
        auto* d = qobject_cast<QDialog*>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->windowTitle(), "Export complete!");
        auto* label = d->findChild<QLabel*>();
        ASSERT_NE(label, nullptr);
        label_text = label->text();
        label_max = label->maximumWidth();
        // Geometry has to be read while the dialog is open; it is destroyed before show_message()
        // returns.
        const QRect screen = d->screen()->geometry();
        centre_offset = d->geometry().center() - screen.center();
        auto* ok = d->findChild<QPushButton*>();
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(ok->text(), "OK");
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    p.show_message(&owner, "Export complete!", text, 400);
    EXPECT_EQ(label_text.toStdString(), text);
    EXPECT_EQ(label_max, 400);
    // Two pixels of slack cover rounding: show_message() halves the screen and dialog sizes
    // separately with integer division, and QRect::center() rounds as well.
    EXPECT_LE(std::abs(centre_offset.x()), 2);
    EXPECT_LE(std::abs(centre_offset.y()), 2);
}

TEST(QtPrompts, SaveChooserOffersTheTypesAndAddsTheExtension) {
    QtPrompts p;
    p.set_unattended(false);
    const vantorel::testing::TempDir dir("chooser");
    vantorel::FileDialogOptions o;
    o.title = "Save settings";
    o.initial_dir = dir.path().string();
    o.default_extension = ".json";
    o.filetypes = {{"Json Files", "*.json"}, {"All Files", "*.*"}};
    QStringList filters;
    on_next_modal([&](QWidget* w) {
        auto* d = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(d, nullptr);
        filters = d->nameFilters();
        EXPECT_EQ(d->windowTitle(), "Save settings");
        EXPECT_EQ(d->defaultSuffix(), "json");
        // Chosen without an extension on purpose: the default suffix has to turn "form" into
        // "form.json" on accept.
        d->selectFile(QString::fromStdString((dir.path() / "form").string()));
        // QFileDialog::accept() is protected, so the call goes through the public QDialog one;
        // being virtual, it still runs the file dialog's version.
        static_cast<QDialog*>(d)->accept();
    });
    const std::string got = p.ask_save_filename(o);
    EXPECT_EQ(filters, (QStringList{"Json Files (*.json)", "All Files (*)"}));
    EXPECT_EQ(got, (dir.path() / "form.json").string());

    on_next_modal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    EXPECT_EQ(p.ask_open_filename(o), "");
}

TEST(QtPrompts, InstalledServiceIsTheOneWindowsAsk) {
    QtPrompts other;
    EXPECT_EQ(&vantorel::gui::app_prompts(), &vantorel::gui::qt_prompts());
    {
        // The inner block ends the installation while other is still alive, and the check after it
        // confirms that the earlier state is back.
        vantorel::gui::ScopedPrompts scoped(other);
        EXPECT_EQ(&vantorel::gui::app_prompts(), &other);
    }
    EXPECT_EQ(&vantorel::gui::app_prompts(), &vantorel::gui::qt_prompts());
}

TEST(QtPrompts, CheckBoxQuestionGoesToTheInstalledDialog) {
    QtPrompts p;
    p.set_unattended(false);
    struct Seen {
        std::string title, message, text;
        bool show = false, box_at_first = false;
        bool on_gui_thread = false;
    } seen;
    p.set_check_box_dialog([&](QWidget*, const std::string& title, const std::string& message,
                               bool show, const std::string& text, bool& box) {
        // The incoming value of box is recorded before the next line overwrites it, so both
        // directions of the reference can be checked.
        seen = {title, message, text, show, box, QThread::currentThread() == qApp->thread()};
        box = false;
        return true;
    });
    ASSERT_TRUE(p.has_check_box_dialog());
    // Asked from a worker, the dialog still opens on the GUI thread.
    bool box = true, yes = false;
    // The worker blocks inside ask_with_checkbox() until the main thread has run the dialog.
    std::thread worker([&] {
        yes = p.ask_with_checkbox("Mold ID not found", "Proceed?", true, "Remember?", box);
    });
    QElapsedTimer clock;
    clock.start();
    // Calling join() straight away would deadlock, because the worker waits for this thread to
    // process its queued call. The loop ends once the dialog has run, or after ten seconds.
    while (!seen.on_gui_thread && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // yes and box are written on behalf of the worker, so they are read only after it has
    // finished.
    worker.join();
    EXPECT_TRUE(yes);
    EXPECT_FALSE(box);
    EXPECT_EQ(seen.title, "Mold ID not found");
    EXPECT_EQ(seen.message, "Proceed?");
    EXPECT_EQ(seen.text, "Remember?");
    EXPECT_TRUE(seen.show);
    EXPECT_TRUE(seen.box_at_first);
    EXPECT_TRUE(seen.on_gui_thread);

    // Unattended: the BOX line, the answer of Return (No), the box untouched.
    p.set_unattended(true);
    vantorel::console::Capture cap;
    // Set back to true because the dialog left it false. That dialog is still installed and would
    // clear the box and return true, so the checks below also show that it is not called.
    box = true;
    EXPECT_FALSE(p.ask_with_checkbox("Mold ID not found", "Proceed with default values?", true,
                                     "Remember?", box));
    EXPECT_TRUE(box);
    EXPECT_EQ(cap.lines(),
              std::vector<std::string>{"BOX Mold ID not found: Proceed with default values?"});
}

TEST(QtPrompts, CheckBoxQuestionWithoutDialogIsAYesNoBoxThatDefaultsToNo) {
    QtPrompts p;
    p.set_unattended(false);
    ASSERT_FALSE(p.has_check_box_dialog());
    QString title;
    on_next_modal([&](QWidget* w) {
        title = w->windowTitle();
        // Return takes the default button, so the false result below shows that the default is No.
        QTest::keyClick(w, Qt::Key_Return);
    });
    bool box = true;
    EXPECT_FALSE(p.ask_with_checkbox("Mold ID not found", "Proceed?", true, "Remember?", box));
    EXPECT_EQ(title, "Mold ID not found");
    // The plain box shows no check box, so the caller's value has to come back as it was.
    EXPECT_TRUE(box);
}
