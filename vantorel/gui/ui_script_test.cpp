/*
 * Exercises the script runner on a real window inside the test process. Each runner test builds a
 * Window, feeds JSON steps to a UiScript whose failure callback only records the status, and turns
 * the event loop until the script ends or fails. Console output is captured to check messages. The
 * remaining tests cover the parser's refusals and the environment entry point with an empty
 * variable.
 */
#include "vantorel/gui/ui_script.h"

#include "tests/support/test_support.h"
#include "vantorel/gui/main_window_base.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/console.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QIntValidator>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <filesystem>

namespace vantorel::gui {
namespace {

namespace fs = std::filesystem;

// A main window with an entry that takes digits only, a button that prints a
// line, a check box and a list; its close box asks "Attention!".
struct Window {
    // The entry, check box and list get object names, while the button is reachable only by its
    // text, so both ways of finding a widget are used.
    Window() {
        auto* central = new QWidget;
        auto* layout = new QVBoxLayout(central);
        entry = new QLineEdit;
        entry->setObjectName("count_entry");
        entry->setValidator(new QIntValidator(0, 100000, entry));
        // Old content that set_text has to clear: left in place, it would stay mixed with the
        // typed digits.
        entry->setText("77");
        button = new QPushButton("Go");
        // The slot captures `this`, so a Window has to stay where it was built.
        QObject::connect(button, &QPushButton::clicked, [this] {
            ++clicks;
            console::print("Going with " + entry->text().toStdString());
        });
        box = new QCheckBox("Hold");
        box->setObjectName("hold_box");
        list = new QComboBox;
        list->setObjectName("time_list");
        list->addItems({"1.0", "5.0", "10.0"});
        for (QWidget* w : std::initializer_list<QWidget*>{entry, button, box, list})
            layout->addWidget(w);
        base.root()->setCentralWidget(central);
        // The scripts name this window as "KVX Control" and as "KVX"; both are prefixes of the
        // title.
        base.root()->setWindowTitle("KVX Control - 1.2.3");
        base.root()->show();
    }
    MainWindowBase base;
    QLineEdit* entry = nullptr;
    QPushButton* button = nullptr;
    QCheckBox* box = nullptr;
    QComboBox* list = nullptr;
    int clicks = 0;
};

std::vector<UiStep> steps_of(const std::string& json) {
    return parse_ui_script(nlohmann::json::parse(json));
}

// `status` is a reference to the variable the failure callback writes, with a negative value
// meaning no failure so far. qWait() runs the event loop, without which the script's timer would
// never fire.
bool run(UiScript& s, const int& status, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!s.finished() && status < 0 && t.elapsed() < ms)
        QTest::qWait(10);
    return s.finished();
}

class UiScriptTest : public ::testing::Test {
  protected:
    // start() switches the prompts service to unattended, and the script's destructor leaves that
    // switch on; without this reset the setting would carry over into later tests.
    void TearDown() override { qt_prompts().set_unattended(false); }
};

TEST_F(UiScriptTest, EachStepKindActsOnItsWidgetInOrder) {
    testing::TempDir dir("ui_script");
    const fs::path png = dir.path() / "shot.png";
    // Declared ahead of the scripts, which live in the inner block, so they hand back the console
    // sink before the capture ends.
    console::Capture cap;
    Window w;
    int status = -1;
    {
        UiScript s("acquire",
                   steps_of(R"([
        {"program": "acquire", "action": "set_text", "window": "KVX Control",
         "widget": "count_entry", "text": "12a3"},
        {"program": "back_end", "action": "click", "window": "Nowhere", "widget": "Go"},
        {"program": "acquire", "action": "click", "window": "KVX", "widget": "Go"},
        {"program": "acquire", "action": "wait_line", "line": "Going with 123"},
        {"program": "acquire", "action": "check", "window": "KVX", "widget": "Hold"},
        {"program": "acquire", "action": "check", "window": "KVX", "widget": "hold_box"},
        {"program": "acquire", "action": "select", "window": "KVX", "widget": "time_list",
         "text": "10.0"},
        {"program": "acquire", "action": "screenshot", "window": "KVX", "png": ")" +
                            png.string() + R"("}
    ])"),
                   [&](int st) { status = st; });
        // Eight steps are in the JSON and one belongs to back_end. Its window does not exist, so
        // running it by mistake would also stall the script.
        EXPECT_EQ(s.step_count(), 7u);  // the back end's step is not this process's
        s.start();
        ASSERT_TRUE(run(s, status)) << cap.text();
        // Still the initial value, so the failure callback was never called.
        EXPECT_EQ(status, -1);
        // The validator judged each key: the letter never arrived.
        EXPECT_EQ(w.entry->text().toStdString(), "123");
        EXPECT_EQ(w.clicks, 1);
        // Two check steps reach the same box, first by its text and then by its object name. The
        // second finds it checked and does not click, which would have cleared it.
        EXPECT_TRUE(w.box->isChecked());  // checked once, and left so
        EXPECT_EQ(w.list->currentText().toStdString(), "10.0");
        // Loading the file again shows that a readable image was written, not just that a file
        // exists.
        EXPECT_FALSE(QImage(QString::fromStdString(png.string())).isNull());
        EXPECT_TRUE(cap.contains("UI script: 7 steps done."));

        // The close box asks, unattended, and takes the answer given before.
        UiScript closing("acquire", steps_of(R"([
            {"program": "acquire", "action": "answer", "title": "Attention!", "button": "ok"},
            {"program": "acquire", "action": "close", "window": "KVX"}
        ])"),
                         [&](int st) { status = st; });
        // Queues the answer inside start() itself; the close step follows from the timer, so the
        // answer is waiting when the box is asked.
        closing.start();
        ASSERT_TRUE(run(closing, status)) << cap.text();
        // Gives the event loop a further 20 ms after the close before the window's end is checked.
        QTest::qWait(20);
    }
    EXPECT_TRUE(cap.contains("BOX Attention!: Are you sure you want to exit?"));
    EXPECT_FALSE(w.base.root_alive());
}

// Without an answer the box takes its default (Cancel): the window stays.
// An answer serves one box only.
TEST_F(UiScriptTest, AnAnswerServesTheNextBoxOfItsTitleOnce) {
    console::Capture cap;
    Window w;
    int status = -1;
    UiScript s("acquire", steps_of(R"({"steps": [
        {"program": "acquire", "action": "answer", "title": "Attention!", "button": "ok"}
    ]})"),
               [&](int st) { status = st; });
    s.start();  // leading answers are taken at once
    // The only step is a leading answer, so the script is finished when start() returns, with no
    // turn of the event loop.
    EXPECT_TRUE(s.finished());
    // A box with another title must neither get the queued answer nor use it up; the next line
    // still receives it.
    EXPECT_FALSE(app_prompts().ask_ok_cancel("Other", "?", true));
    EXPECT_TRUE(app_prompts().ask_ok_cancel("Attention!", "?", true));
    // The same title again, but its one answer is spent, so the default applies.
    EXPECT_FALSE(app_prompts().ask_ok_cancel("Attention!", "?", true));
    w.base.root()->close();
    QTest::qWait(20);
    EXPECT_TRUE(w.base.root_alive());
}

TEST_F(UiScriptTest, AStepThatCannotBeDoneInTimeEndsWithStatus3) {
    console::Capture cap;
    Window w;
    // The button is still found by its text but stays disabled, so ready() refuses the step at
    // each tick until the 0.3 s are over.
    w.button->setEnabled(false);
    int status = -1;
    bool before = false;
    UiScript s("acquire", steps_of(R"([
        {"program": "acquire", "action": "click", "window": "KVX", "widget": "Go",
         "timeout_s": 0.3}
    ])"),
               [&](int st) { status = st; });
    s.set_before_exit([&] { before = true; });
    s.start();
    // The result is not needed, since a failed step is never counted as done; the loop ends when
    // the callback sets the status. The 5000 ms only bound the wait.
    run(s, status, 5000);
    EXPECT_EQ(status, kUiScriptFailureStatus);
    EXPECT_TRUE(before);
    EXPECT_TRUE(
        cap.contains("AA Error: UI script step 1: click in \"KVX\" on Go not done "
                     "within 0.3 s: the widget is hidden or disabled"))
        << cap.text();
    EXPECT_EQ(w.clicks, 0);
}

TEST(UiScriptParse, RefusesStepsItCannotRun) {
    // Pairs of a script and a fragment of the expected message. The fragments name the field or
    // value at fault, so a refusal for a different reason fails the test.
    const std::pair<const char*, const char*> cases[] = {
        {R"([{"program": "acquire", "action": "fly"}])", "unknown action \"fly\""},
        {R"([{"program": "acquire", "action": "click", "widget": "Go"}])", "\"window\" missing"},
        {R"([{"action": "close", "window": "KVX"}])", "\"program\" missing"},
        {R"([{"program": "acquire", "action": "answer", "title": "A", "button": "maybe"}])",
         "unknown button \"maybe\""},
        {R"([{"program": "acquire", "action": "wait_line", "line": "x", "timeout_s": 0}])",
         "\"timeout_s\" is not a positive number"},
        {R"({"step": []})", "no \"steps\" list"},
        {R"([3])", "step 1: not an object"},
    };
    for (const auto& [json, message] : cases) {
        try {
            parse_ui_script(nlohmann::json::parse(json));
            // Reached only when nothing was thrown. Only std::invalid_argument is caught below, so
            // another exception type also fails the test.
            ADD_FAILURE() << json << " was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos)
                << json << ": " << e.what();
        }
    }
}

TEST(UiScriptEnv, InertWithoutTheVariable) {
    // Sets the variable to an empty text, which must act like an unset one: no script is made and
    // the prompts service is left attended.
    testing::ScopedEnv none(kUiScriptEnv, "");
    EXPECT_EQ(start_ui_script_from_env("acquire"), nullptr);
    EXPECT_FALSE(qt_prompts().unattended());
}

}  // namespace
}  // namespace vantorel::gui
