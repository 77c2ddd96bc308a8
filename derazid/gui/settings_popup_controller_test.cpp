/*
 * Drives a small two-field form through its controller and checks what is kept, saved, loaded and
 * shown. FakePrompts stands in for the file choosers and boxes: a test queues a file answer with
 * answer_file, calls the controller, then reads back asked or box_lines. Files go to a temporary
 * folder, and one test runs a Python interpreter to prove that both sides read each other's JSON.
 * Popups are deleted through Qt's deferred deletion, so tests that own a window deliver those
 * events before the window and controller go out of scope.
 */
#include "derazid/gui/settings_popup_controller.h"

#include "tests/support/fake_prompts.h"
#include "tests/support/test_support.h"
#include "vantorel/RefFiles.h"
#include "vantorel/gui/main_window_base.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/console.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pynum.h"
#include "vantorel/view/util_tk.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;
using derazid::SettingsPopupController;
using vantorel::testing::FakePrompts;
using vantorel::view::FormDict;

namespace {

// A form of two fields: a check box and a non-negative number.
class TestPopupFrame : public vantorel::view::PopupFrameABC {
  public:
    explicit TestPopupFrame(QWidget* root) : PopupFrameABC(root) {
        // These keys must match the ones read and written below, since check_required_keys is
        // called before a dictionary is put into the fields.
        DEFAULT_VALUES =
            FormDict::object({{"background_subtraction", false}, {"equal_bins_spacing", 10.0}});
        auto* grid = new QGridLayout(this);
        check = new QCheckBox("Background subtraction", this);
        spacing = new QLineEdit(this);
        vantorel::view::set_positive_float_validation(spacing);
        grid->addWidget(check, 0, 0);
        grid->addWidget(spacing, 1, 0);
        spacing->setText("10.0");
    }
    // Gives nullopt after showing a box when the number can't be parsed, which is how the tests
    // below make a form invalid: an empty field fails, while "nan" parses and passes.
    std::optional<FormDict> get_data_from_gui() override {
        double v;
        try {
            v = vantorel::pynum::parse_python_float(spacing->text().toStdString());
        } catch (const std::invalid_argument&) {
            show_error("Invalid Input", "Bin spacing must be a number.");
            return std::nullopt;
        }
        FormDict d = FormDict::object();
        d["background_subtraction"] = check->isChecked();
        d["equal_bins_spacing"] = v;
        return d;
    }
    void populate_gui_with_data(const FormDict& d) override {
        // Checked before either widget is touched, so a dictionary with a missing key leaves the
        // form as it was.
        check_required_keys(d);
        check->setChecked(d["background_subtraction"].get<bool>());
        // The number goes back as Python's repr, so 2.5 shows as "2.5" and a NaN as "nan".
        spacing->setText(QString::fromStdString(
            vantorel::pyformat::repr(d["equal_bins_spacing"].get<double>())));
    }
    QCheckBox* check;
    QLineEdit* spacing;
};

class TestController : public SettingsPopupController {
  public:
    using SettingsPopupController::SettingsPopupController;
    // Counts its calls and the size of the keyword dictionary, so a test can tell a reused window
    // from a rebuilt one.
    vantorel::view::PopupFrameABC* get_frame(const derazid::KwDict& kw) override {
        ++frames_built;
        last_kw = kw.size();
        return new TestPopupFrame(popup());
    }
    // The cast holds because get_frame builds no other kind of frame; it is for use while a popup
    // is open.
    TestPopupFrame* form() const { return static_cast<TestPopupFrame*>(frame()); }
    int frames_built = 0;
    std::size_t last_kw = 0;
};

// Reports GMP level 1, which turns on the folder restriction that the plain window of Fixture
// doesn't apply to the temporary folder.
class GmpWindow : public vantorel::gui::MainWindowBase {
  public:
    int gmp_level() const override { return 1; }
};

// Member order matters: the prompts are installed before the window and controller are made, and
// are destroyed after them.
struct Fixture {
    FakePrompts prompts;
    vantorel::gui::ScopedPrompts scoped{prompts};
    vantorel::gui::MainWindowBase win;
    TestController ctl{&win, win.root(), "Export"};
    vantorel::testing::TempDir dir{"settings"};
    // The destructor body runs before the members are destroyed, so pending widget deletions are
    // handled while the window and controller still exist.
    ~Fixture() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

}  // namespace

TEST(SettingsPopup, FormIsKeptBetweenOpeningsUnlessInvalidOnClose) {
    Fixture f;
    f.ctl.open_popup({{"title", std::string("Export CSD")}, {"subtracted", true}});
    ASSERT_NE(f.ctl.popup(), nullptr);
    EXPECT_EQ(f.ctl.popup()->windowTitle(), "Export CSD");
    // Both keywords arrive, "title" included, hence 2.
    EXPECT_EQ(f.ctl.last_kw, 2u);
    // Opening again only brings it forward: no new frame, no new title.
    f.ctl.open_popup({{"title", std::string("Other")}});
    EXPECT_EQ(f.ctl.frames_built, 1);
    EXPECT_EQ(f.ctl.title, "Export CSD");

    f.ctl.form()->check->setChecked(true);
    f.ctl.form()->spacing->setText("2.5");
    f.ctl.popup()->close();  // the close box
    EXPECT_EQ(f.ctl.popup(), nullptr);
    // Closing by the window's own box must store the form just as the cancel button does further
    // down.
    ASSERT_TRUE(f.ctl.session_data);
    EXPECT_EQ(vantorel::py_json::dumps(*f.ctl.session_data),
              R"({"background_subtraction": true, "equal_bins_spacing": 2.5})");

    // The next opening puts the form back, under the kept title.
    f.ctl.open_popup();
    EXPECT_EQ(f.ctl.popup()->windowTitle(), "Export CSD");
    EXPECT_TRUE(f.ctl.form()->check->isChecked());
    EXPECT_EQ(f.ctl.form()->spacing->text(), "2.5");

    // Invalid input: the window stays, the kept form is dropped.
    f.ctl.form()->spacing->setText("");
    f.ctl.cancel_button_callback();
    ASSERT_NE(f.ctl.popup(), nullptr);
    EXPECT_FALSE(f.ctl.session_data);
    EXPECT_EQ(f.prompts.box_lines(),
              (std::vector<std::string>{"Invalid Input: Bin spacing must be a number."}));
    f.ctl.form()->spacing->setText("7");
    f.ctl.cancel_button_callback();
    EXPECT_EQ(f.ctl.popup(), nullptr);
    // The typed "7" is stored as a number, not as text.
    EXPECT_EQ((*f.ctl.session_data)["equal_bins_spacing"], 7.0);

    // A controller that keeps nothing closes whatever the form says.
    TestController plain(&f.win, f.win.root(), "Plain");
    // The same empty field that held the window open above must not block closing here, and no
    // form is stored.
    plain.save_session_data = false;
    plain.open_popup();
    plain.form()->spacing->setText("");
    plain.cancel_button_callback();
    EXPECT_EQ(plain.popup(), nullptr);
    EXPECT_FALSE(plain.session_data);
}

TEST(SettingsPopup, ModalOpeningReturnsOnceTheWindowIsGone) {
    Fixture f;
    TestController modal(&f.win, f.win.root(), "Sign in", true);
    // Scheduled before open_popup because that call blocks; the timer fires inside its event loop
    // and closes the window from there.
    QTimer::singleShot(150, [&] {
        ASSERT_NE(modal.popup(), nullptr);
        EXPECT_TRUE(modal.popup()->isModal() ||
                    modal.popup()->windowModality() == Qt::ApplicationModal);
        modal.destroy_popup();
    });
    QElapsedTimer t;
    t.start();
    modal.open_popup();
    // The timer starts a little before the clock does, so the bound is 140 ms and not the full
    // 150.
    EXPECT_GE(t.elapsed(), 140);
    EXPECT_EQ(modal.popup(), nullptr);
}

TEST(SettingsPopup, SavesOnlyJsonNamesInPythonsForm) {
    Fixture f;
    f.ctl.open_popup();
    f.ctl.form()->check->setChecked(true);
    f.ctl.form()->spacing->setText("nan");  // the program's own text, not validated
    // The two names differ only in the case of the extension, so the first must be refused and the
    // second written.
    const fs::path upper = f.dir.path() / "form.JSON";
    const fs::path good = f.dir.path() / "form.json";

    f.prompts.answer_file(upper.string());
    f.ctl.save_settings();
    EXPECT_FALSE(fs::exists(upper));
    // An empty answer becomes the working folder, which has no .json extension, so this call
    // writes no file.
    f.prompts.answer_file("");  // cancelled
    f.ctl.save_settings();
    f.prompts.answer_file(good.string());
    f.ctl.save_settings();
    ASSERT_TRUE(fs::exists(good));
    EXPECT_EQ(vantorel::testing::read_text_file(good),
              R"({"background_subtraction": true, "equal_bins_spacing": NaN})");
    // The window stays open after saving; every chooser starts in the data
    // folder with the JSON type.
    EXPECT_NE(f.ctl.popup(), nullptr);
    // Taken before the load below, so it holds the three save questions alone; refused and
    // cancelled names count as well, since the chooser is shown before the name is tested.
    const auto asked = f.prompts.asked();
    ASSERT_EQ(asked.size(), 3u);
    for (const auto& a : asked) {
        EXPECT_EQ(a.kind, "save");
        EXPECT_EQ(a.options.initial_dir, vantorel::RefFiles::DATA_DIR());
        EXPECT_EQ(a.options.default_extension, ".json");
        ASSERT_EQ(a.options.filetypes.size(), 1u);
        EXPECT_EQ(a.options.filetypes[0].label, "Json Files");
        EXPECT_EQ(a.options.filetypes[0].patterns, "*.json");
    }

    // Python reads it (NaN included) and writes its own; loading that fills
    // the form again.
    const fs::path from_python = f.dir.path() / "python.json";
    const fs::path script = f.dir.path() / "rt.py";
    vantorel::testing::write_text_file(script, R"PY(
import json, math, sys
d = json.load(open(sys.argv[1]))
assert d["background_subtraction"] is True and math.isnan(d["equal_bins_spacing"]), d
d["background_subtraction"] = False
d["extra_key"] = "\u00b5m"
json.dump(d, open(sys.argv[2], "w"))
)PY");
    std::string out;
    ASSERT_EQ(vantorel::testing::run_python(
                  script.string() + " " + good.string() + " " + from_python.string(), &out),
              0)
        << out;
    // Moves the field off "nan", so the value found after loading must have come from the file;
    // the check box likewise has to go from true to false.
    f.ctl.form()->spacing->setText("1");
    f.prompts.answer_file(from_python.string());
    f.ctl.load_settings();
    EXPECT_FALSE(f.ctl.form()->check->isChecked());
    EXPECT_EQ(f.ctl.form()->spacing->text(), "nan");
    EXPECT_TRUE(f.prompts.box_lines().empty());
}

// Builds its own set of objects instead of using Fixture, because the window has to be a
// GmpWindow.
TEST(SettingsPopup, RefusedFolderAndFailedLoadsExplainThemselves) {
    FakePrompts prompts;
    vantorel::gui::ScopedPrompts scoped(prompts);
    GmpWindow win;
    TestController ctl(&win, win.root(), "Export");
    const vantorel::testing::TempDir dir("outside");
    ctl.open_popup();

    // In GMP mode a folder outside the data directory is refused.
    vantorel::console::Capture cap;
    const fs::path outside = dir.path() / "form.json";
    prompts.answer_file(outside.string());
    ctl.save_settings();
    EXPECT_FALSE(fs::exists(outside));
    ASSERT_EQ(prompts.box_lines().size(), 1u);
    // The prompt log holds choosers and boxes alike, so the last entry is the error box that
    // followed the save question.
    EXPECT_EQ(prompts.asked().back().title, "Invalid Path");
    EXPECT_NE(prompts.asked().back().message.find("In GMP mode, all paths must be subfolders of"),
              std::string::npos);
    EXPECT_TRUE(cap.contains("Attempted to set path to: " + dir.path().string()));
    EXPECT_TRUE(cap.contains("Error message: "));

    // Loading makes no folder test; its failures show one box without title.
    struct Case {
        const char* text;
        const char* message;
    };
    // The first text is valid JSON without "equal_bins_spacing", so it fails while filling the
    // form; the second already fails in the parser.
    for (const Case c : {Case{R"({"background_subtraction": true})",
                              "Couldn't Load file: Can't populate gui with data. Missing required "
                              "key in data dictionary"},
                         Case{"not json",
                              "Couldn't Load file: Expecting value: line 1 column 1 "
                              "(char 0)"}}) {
        // Each case overwrites the same file, and the exact message shows which text was read.
        const fs::path p = dir.path() / "bad.json";
        vantorel::testing::write_text_file(p, c.text);
        prompts.answer_file(p.string());
        ctl.load_settings();
        EXPECT_EQ(prompts.asked().back().title, "");
        EXPECT_EQ(prompts.asked().back().message, c.message);
    }
    prompts.answer_file((dir.path() / "missing.json").string());
    ctl.load_settings();
    // rfind with position 0 tests for a prefix, leaving the rest of the system's message open.
    EXPECT_EQ(prompts.asked().back().message.rfind("Couldn't Load file: [Errno 2] No such file", 0),
              0u);
    // A wrong extension reads nothing and says nothing.
    const std::size_t before = prompts.box_lines().size();
    prompts.answer_file((dir.path() / "bad.JSON").string());
    ctl.load_settings();
    EXPECT_EQ(prompts.box_lines().size(), before);
    // Without a Fixture the pending deletions must be delivered by hand, while win and ctl are
    // still alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(SettingsPopup, ExportCompleteListsTheFiles) {
    Fixture f;
    f.ctl.export_complete_popup(f.win.root(), {"a.xlsx", "b.xlsx"});
    EXPECT_EQ(
        f.prompts.box_lines(),
        (std::vector<std::string>{"Export complete!: These files generated:\n- a.xlsx\n- b.xlsx"}));

    // Through the Qt service, unattended: the console line.
    vantorel::gui::ScopedPrompts qt(vantorel::gui::qt_prompts());
    vantorel::gui::qt_prompts().set_unattended(true);
    vantorel::console::Capture cap;
    f.ctl.export_complete_popup(f.win.root(), {"c.pdf"});
    // The flag belongs to the shared service and would otherwise stay set for later tests.
    vantorel::gui::qt_prompts().set_unattended(false);
    EXPECT_EQ(cap.text(), "BOX Export complete!: These files generated:\n- c.pdf\n");
}
