// The export and integration-range forms in a settings popup, with real key
// and mouse events and scripted boxes. A test controller records what its
// Export reads.
#include "derazid/view/export_popup_frame.h"

#include "derazid/gui/settings_popup_controller.h"
#include "derazid/view/integration_popup_frame.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/test_support.h"
#include "vantorel/gui/main_window_base.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/py_json.h"
#include "vantorel/view/channel_select_frame.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace fs = std::filesystem;
namespace pj = vantorel::py_json;
using derazid::CsdBinningFrame;
using derazid::ExportPopupFrame;
using derazid::IntegrationPopupFrame;
using vantorel::testing::FakePrompts;
using vantorel::view::FormDict;

namespace {

// A settings popup whose form is built by `make`; its Export records the
// form it reads.
class FormController : public derazid::SettingsPopupController {
  public:
    using Maker = std::function<vantorel::view::PopupFrameABC*(FormController&)>;
    FormController(vantorel::gui::MainWindowBase* w, Maker make_)
        : SettingsPopupController(w, w->root(), "Export"), make(std::move(make_)) {}
    // Each call builds a new form, so tests must fetch widget pointers again after the popup is
    // reopened.
    vantorel::view::PopupFrameABC* get_frame(const derazid::KwDict&) override {
        return make(*this);
    }
    // A refused read is recorded too, as an empty optional. The list's size tells whether Export
    // was pressed, the element whether it gave data.
    void export_pressed() { exports_read.push_back(get_and_verify_data_from_gui()); }

    Maker make;
    std::vector<std::optional<FormDict>> exports_read;
};

// The flag is captured by value because the maker outlives this call. The buttons hold the
// controller by reference, so it has to outlive the form.
FormController::Maker export_form(bool fluor) {
    return [fluor](FormController& c) {
        return new ExportPopupFrame(
            c.popup(), [&c] { c.export_pressed(); }, [&c] { c.cancel_button_callback(); },
            [&c] { c.save_settings(); }, [&c] { c.load_settings(); }, fluor);
    };
}

// Wires the same four actions as export_form, so both forms can be driven by the same steps.
FormController::Maker integration_form() {
    return [](FormController& c) {
        return new IntegrationPopupFrame(
            c.popup(), [&c] { c.export_pressed(); }, [&c] { c.cancel_button_callback(); },
            [&c] { c.save_settings(); }, [&c] { c.load_settings(); });
    };
}

// Members are built top to bottom and destroyed in reverse: the prompts exist before they are
// installed and outlive the window that may use them. Declare the fixture before the controllers,
// so that they go first.
struct Fixture {
    FakePrompts prompts;
    vantorel::gui::ScopedPrompts scoped{prompts};
    vantorel::gui::MainWindowBase win;
    vantorel::testing::TempDir dir{"forms"};
    // The destructor body runs before the members are destroyed, so widgets waiting for deferred
    // deletion go while the window and the prompts still exist.
    ~Fixture() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

// The cast is unchecked. It holds for a controller made with export_form whose popup is open.
ExportPopupFrame* export_frame(FormController& c) {
    return static_cast<ExportPopupFrame*>(c.frame());
}
// Likewise valid only for a controller made with integration_form.
IntegrationPopupFrame* integration_frame(FormController& c) {
    return static_cast<IntegrationPopupFrame*>(c.frame());
}

// A real mouse event takes the same signal path as a user's click, including the RadioVar hook
// that setChecked would skip.
void click(QAbstractButton* b) {
    QTest::mouseClick(b, Qt::LeftButton);
}

// The user replaces the entry's text by typing `text`, key by key.
void retype(QLineEdit* e, const QString& text) {
    // Real key events let the typing rule judge each step, and a read-only entry ignores them, so
    // its old text survives. setText would bypass both.
    e->setFocus();
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Backspace);
    QTest::keyClicks(e, text);
}

// The boxes shown since `from` of them had been shown.
std::vector<std::string> boxes_since(const FakePrompts& p, std::size_t from) {
    const auto all = p.box_lines();
    // The clamp turns a count beyond the end into an empty list instead of an iterator past it.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
}

std::string dumps(const std::optional<FormDict>& d) {
    // A dumped dictionary starts with a brace, so "none" cannot be mistaken for one.
    return d ? pj::dumps(*d) : std::string("none");
}

// Equal-bins spacing appears as 10.0 although the entry shows "10", because entries are read as
// floating-point numbers. The channel flags are false because this form is built without
// fluorescence options.
constexpr const char* kFreshExport =
    R"({"background_subtraction": false, "bin_spacing_mode": 0, )"
    R"("percent_of_center_spacing": 2.0, "equal_bins_spacing": 10.0, )"
    R"("concentration_units_mode": 0, "number_volume_mode": 0, )"
    R"("show_flx": [false, false, false], "threshold_mode": 0})";

}  // namespace

// Compares whole dumped lines, so a changed key order fails just like a changed value.
TEST(ExportForms, FreshFormsReadInTheirKeyOrderAndTheLayoutHasItsSections) {
    Fixture f;
    FormController plain(&f.win, export_form(false));
    plain.open_popup();
    click(export_frame(plain)->export_button);
    // Asserted rather than expected, since the next line indexes the list.
    ASSERT_EQ(plain.exports_read.size(), 1u);
    EXPECT_EQ(dumps(plain.exports_read[0]), kFreshExport);
    ExportPopupFrame* p = export_frame(plain);
    EXPECT_EQ(p->csd_backgrounds_frame->box->title(), "Background Subtraction");
    EXPECT_EQ(p->csd_binning_frame->box->title(), "Binning");
    EXPECT_EQ(p->csd_units_frame->box->title(), "Units");
    // isHidden reports the section's own state and does not depend on whether the window around it
    // is shown.
    EXPECT_TRUE(p->fluor_export_params_frame->isHidden());
    EXPECT_EQ(p->csd_binning_frame->percent_of_center_entry->text(), "2.0");
    EXPECT_EQ(p->csd_binning_frame->equal_bins_entry->text(), "10");
    // Mode 0 is the default, so the equal-bins entry starts read-only without a click.
    EXPECT_TRUE(p->csd_binning_frame->equal_bins_entry->isReadOnly());
    EXPECT_EQ(p->save_settings_button->text(), "Save Settings");
    EXPECT_EQ(p->load_settings_button->text(), "Load Settings");

    // Same window, but with fluorescence options: the section is shown and its channels start
    // ticked.
    FormController fluor(&f.win, export_form(true));
    fluor.open_popup();
    ExportPopupFrame* q = export_frame(fluor);
    EXPECT_FALSE(q->fluor_export_params_frame->isHidden());
    EXPECT_EQ(q->fluor_export_params_frame->box->title(), "Fluorescence Options");
    click(q->export_button);
    const FormDict read = *fluor.exports_read.at(0);
    EXPECT_EQ(pj::dumps(read["show_flx"]), "[true, true, true]");

    // The user's choices are read back.
    click(q->csd_backgrounds_frame->background_subtract_check);
    click(q->csd_units_frame->volume_radio);
    click(q->csd_units_frame->absolute_radio);
    // FL2 started ticked, so this click clears it and the flags read [true, false, true].
    click(q->fluor_export_params_frame->channel_select_frame->show_fl2_check);
    click(q->fluor_export_params_frame->data_file_values_radio);
    click(q->export_button);
    EXPECT_EQ(dumps(fluor.exports_read.at(1)),
              R"({"background_subtraction": true, "bin_spacing_mode": 0, )"
              R"("percent_of_center_spacing": 2.0, "equal_bins_spacing": 10.0, )"
              R"("concentration_units_mode": 1, "number_volume_mode": 1, )"
              R"("show_flx": [true, false, true], "threshold_mode": 1})");

    // The integration form has no binning or channel keys. Its ranges start with one default row,
    // 50 to 300.
    FormController ranges(&f.win, integration_form());
    ranges.open_popup();
    click(integration_frame(ranges)->export_button);
    EXPECT_EQ(dumps(ranges.exports_read.at(0)),
              R"({"background_subtraction": false, "concentration_units_mode": 0, )"
              R"("number_volume_mode": 0, "ranges": [[50.0, 300.0]]})");
}

TEST(ExportForms, KeptFormComesBackAndTheHiddenChannelsWithIt) {
    Fixture f;
    FormController c(&f.win, export_form(false));
    c.open_popup();
    click(export_frame(c)->csd_binning_frame->equal_bins_radio);
    retype(export_frame(c)->csd_binning_frame->equal_bins_entry, "2.5");
    // Cancel reads the form and keeps the answer for the next opening, so the form has to be valid
    // at this point.
    click(export_frame(c)->cancel_button);
    ASSERT_EQ(c.popup(), nullptr);
    c.open_popup();
    // Fetched after reopening, since the earlier form went with its popup.
    CsdBinningFrame* b = export_frame(c)->csd_binning_frame;
    EXPECT_TRUE(b->equal_bins_radio->isChecked());
    EXPECT_EQ(b->equal_bins_entry->text(), "2.5");
    // No radio button was clicked in this popup, so the swapped editability comes from filling the
    // form.
    EXPECT_FALSE(b->equal_bins_entry->isReadOnly());
    EXPECT_TRUE(b->percent_of_center_entry->isReadOnly());
}

TEST(ExportForms, SettingsFileReadsAsPythonsJsonAndLoadsBack) {
    Fixture f;
    FormController c(&f.win, export_form(true));
    c.open_popup();
    ExportPopupFrame* p = export_frame(c);
    click(p->csd_backgrounds_frame->background_subtract_check);
    retype(p->csd_binning_frame->equal_bins_entry, "");  // read-only in mode 0: unchanged
    click(p->csd_binning_frame->equal_bins_radio);
    retype(p->csd_binning_frame->equal_bins_entry, "12.5");
    retype(p->csd_binning_frame->percent_of_center_entry, "");  // read-only now
    // Number is already chosen. Clicking it again must leave the value at 0.
    click(p->csd_units_frame->number_radio);

    const fs::path file = f.dir.path() / "export.json";
    // The answer is set up before the click because the file chooser is answered while the click
    // is being handled.
    f.prompts.answer_file(file.string());
    click(p->save_settings_button);
    ASSERT_TRUE(fs::exists(file)) << vantorel::testing::read_text_file(file);
    const std::string text = vantorel::testing::read_text_file(file);
    // Percent stays 2.0 because the attempt to empty it met a read-only entry. The comparison is
    // exact, so spacing, key order and number spelling count.
    EXPECT_EQ(text, R"({"background_subtraction": true, "bin_spacing_mode": 1, )"
                    R"("percent_of_center_spacing": 2.0, "equal_bins_spacing": 12.5, )"
                    R"("concentration_units_mode": 0, "number_volume_mode": 0, )"
                    R"("show_flx": [true, true, true], "threshold_mode": 0})");
    // Saving must not close the dialog.
    EXPECT_NE(c.popup(), nullptr);

    // Python's json reads the same keys in the same order, and writes the
    // same line.
    const fs::path script = f.dir.path() / "read.py";
    // The script takes the saved file and an output path. It checks key order and exact text, then
    // changes three values, one of them to None, so that the reload below has something new to
    // show.
    vantorel::testing::write_text_file(script, R"PY(
import json, sys
text = open(sys.argv[1]).read()
d = json.loads(text)
assert list(d) == ["background_subtraction", "bin_spacing_mode", "percent_of_center_spacing",
                   "equal_bins_spacing", "concentration_units_mode", "number_volume_mode",
                   "show_flx", "threshold_mode"], list(d)
assert "\n" not in text
assert json.dumps(d) == text, json.dumps(d)
d["percent_of_center_spacing"] = None
d["show_flx"] = [False, True, False]
d["threshold_mode"] = 1
json.dump(d, open(sys.argv[2], "w"))
)PY");
    const fs::path back = f.dir.path() / "back.json";
    std::string out;
    // The script's output is printed on failure, so a failed Python assertion can be read in the
    // test log.
    ASSERT_EQ(vantorel::testing::run_python(
                  script.string() + " " + file.string() + " " + back.string(), &out),
              0)
        << out;

    c.destroy_popup();
    c.open_popup();
    f.prompts.answer_file(back.string());
    click(export_frame(c)->load_settings_button);
    // The earlier pointer belonged to the destroyed popup and must not be used any more.
    p = export_frame(c);
    EXPECT_TRUE(p->csd_backgrounds_frame->background_subtract_check->isChecked());
    EXPECT_TRUE(p->csd_binning_frame->equal_bins_radio->isChecked());
    // Null in the file becomes an empty entry. The form held 2.0 when it was saved, so this value
    // comes from the rewritten file.
    EXPECT_EQ(p->csd_binning_frame->percent_of_center_entry->text(), "");
    EXPECT_EQ(p->csd_binning_frame->equal_bins_entry->text(), "12.5");
    // Mode 1 is chosen, so the empty percent entry does not block the export and reads back as
    // null.
    click(p->export_button);
    EXPECT_EQ(dumps(c.exports_read.at(0)),
              R"({"background_subtraction": true, "bin_spacing_mode": 1, )"
              R"("percent_of_center_spacing": null, "equal_bins_spacing": 12.5, )"
              R"("concentration_units_mode": 0, "number_volume_mode": 0, )"
              R"("show_flx": [false, true, false], "threshold_mode": 1})");
    // Saving, loading and exporting each went through without an error box.
    EXPECT_TRUE(f.prompts.box_lines().empty());
}

// The file has the background and units keys but none for binning. Sections are filled in order,
// so the fill stops at the second one.
TEST(ExportForms, AnIntegrationFileFillsTheExportFormUpToTheBinning) {
    Fixture f;
    const fs::path file = f.dir.path() / "ranges.json";
    vantorel::testing::write_text_file(
        file, R"({"background_subtraction": true, "concentration_units_mode": 1, )"
              R"("number_volume_mode": 0, "ranges": [[60, 70.5]]})");
    FormController c(&f.win, export_form(false));
    c.open_popup();
    f.prompts.answer_file(file.string());
    click(export_frame(c)->load_settings_button);
    // The line starts with a colon because this box has an empty title.
    EXPECT_EQ(f.prompts.box_lines(),
              std::vector<std::string>{": Couldn't Load file: Can't populate gui with data. "
                                       "Missing required key in data dictionary"});
    // The background section comes before the binning section, so it has already taken the file's
    // value.
    EXPECT_TRUE(export_frame(c)->csd_backgrounds_frame->background_subtract_check->isChecked());
    // The file asks for mode 1 (absolute), but the units section comes after the one that failed
    // and keeps its default.
    EXPECT_TRUE(export_frame(c)->csd_units_frame->density_radio->isChecked());

    // Into the integration form it loads whole; a file without ranges leaves
    // the rows as they are.
    FormController r(&f.win, integration_form());
    r.open_popup();
    f.prompts.answer_file(file.string());
    click(integration_frame(r)->load_settings_button);
    auto* ranges = integration_frame(r)->integration_ranges_frame;
    // The file's single range takes the place of the default row instead of being added to it.
    ASSERT_EQ(ranges->range_frames.size(), 1u);
    EXPECT_EQ(ranges->range_frames[0]->min_range_entry->text(), "60");
    EXPECT_EQ(ranges->range_frames[0]->max_range_entry->text(), "70.5");
    const fs::path no_ranges = f.dir.path() / "no_ranges.json";
    vantorel::testing::write_text_file(
        no_ranges, R"({"background_subtraction": false, "concentration_units_mode": 0, )"
                   R"("number_volume_mode": 1, "ranges": null})");
    // Adds a second row at the default 50.0, so that the next load has a row count it could
    // wrongly change.
    click(integration_frame(r)->add_range_button);
    f.prompts.answer_file(no_ranges.string());
    click(integration_frame(r)->load_settings_button);
    // Null ranges pass the key check but leave both rows alone, while the other sections still
    // load.
    ASSERT_EQ(ranges->range_frames.size(), 2u);
    EXPECT_EQ(ranges->range_frames[1]->min_range_entry->text(), "50.0");
    EXPECT_TRUE(integration_frame(r)->csd_units_frame->volume_radio->isChecked());
    // Still the one box from the export form; neither load into the integration form added
    // another.
    EXPECT_EQ(f.prompts.box_lines().size(), 1u);
}

TEST(ExportForms, BinningKeystrokesModesAndTheSpacingRule) {
    Fixture f;
    FormController c(&f.win, export_form(false));
    c.open_popup();
    CsdBinningFrame* b = export_frame(c)->csd_binning_frame;

    // A minus sign or a lone point is refused while typing, key by key.
    const std::pair<const char*, const char*> typed[] = {{"-", ""}, {".", ""}, {"-1", "1"}};
    // For "-1" the minus is refused and the 1 is then accepted on its own, which leaves "1".
    for (const auto& [keys, kept] : typed) {
        retype(b->percent_of_center_entry, keys);
        EXPECT_EQ(b->percent_of_center_entry->text(), kept) << keys;
    }
    // Each prefix has to pass as well: "0", then "0.", then "0.5". A point is accepted once a
    // digit precedes it.
    retype(b->percent_of_center_entry, "0.5");
    EXPECT_EQ(b->percent_of_center_entry->text(), "0.5");

    // The unchosen mode's entry may stay empty: it reads as null.
    click(b->equal_bins_radio);
    retype(b->equal_bins_entry, "7");
    click(b->percent_of_center_radio);
    EXPECT_FALSE(b->percent_of_center_entry->isReadOnly());
    EXPECT_TRUE(b->equal_bins_entry->isReadOnly());
    click(b->equal_bins_radio);
    retype(b->percent_of_center_entry, "9");  // read-only: the typing is ignored
    EXPECT_EQ(b->percent_of_center_entry->text(), "0.5");
    click(b->percent_of_center_radio);
    // Emptied while its mode is still chosen, since the entry turns read-only with the next click.
    // Nothing is judged until Export.
    retype(b->percent_of_center_entry, "");
    click(b->equal_bins_radio);
    click(export_frame(c)->export_button);
    EXPECT_EQ(pj::dumps((*c.exports_read.at(0))["percent_of_center_spacing"]), "null");
    EXPECT_EQ((*c.exports_read.at(0))["equal_bins_spacing"], 7.0);

    // The chosen mode's spacing must be a number above 0, a percentage below
    // 200.
    struct Case {
        int mode;
        const char* text;
        bool accepted;
    };
    // Covers both sides of each limit. 1e3 is 1000 and too large for a percentage, 1e-3 is small
    // but above 0, 200 fails as a percentage and passes as a spacing, and 1e309 overflows a
    // double.
    const Case cases[] = {{0, "", false},     {0, "0", false},    {0, "0.0", false},
                          {0, "199.9", true}, {0, "200", false},  {0, "1e3", false},
                          {0, "1e-3", true},  {1, "", false},     {1, "0", false},
                          {1, "200", true},   {1, "1e308", true}, {1, "1e309", false}};
    for (const Case& k : cases) {
        // Counted anew for each case, so boxes from earlier refusals are not compared again.
        const std::size_t before = f.prompts.box_lines().size();
        click(k.mode == 0 ? b->percent_of_center_radio : b->equal_bins_radio);
        QLineEdit* e = k.mode == 0 ? b->percent_of_center_entry : b->equal_bins_entry;
        e->setText(k.text);  // the program's own text: not validated
        // Cleared so that element 0 belongs to this case's click.
        c.exports_read.clear();
        click(export_frame(c)->export_button);
        ASSERT_EQ(c.exports_read.size(), 1u);
        EXPECT_EQ(c.exports_read[0].has_value(), k.accepted) << k.mode << " " << k.text;
        if (!k.accepted) {
            EXPECT_EQ(boxes_since(f.prompts, before),
                      std::vector<std::string>{"Data Input Error: Bin spacing must be a number "
                                               "above 0 (percent below 200)."})
                << k.mode << " " << k.text;
        }
    }

    // Filling: a stored value the keystroke rule refuses leaves its entry
    // empty; the stored mode's editability follows.
    b->populate_gui_with_data(FormDict::object({{"bin_spacing_mode", 1},
                                                {"percent_of_center_spacing", -3.0},
                                                {"equal_bins_spacing", "abc"}}));
    // -3.0 is a number but negative, and "abc" is no number at all; both leave their entry empty
    // without an error.
    EXPECT_EQ(b->percent_of_center_entry->text(), "");
    EXPECT_EQ(b->equal_bins_entry->text(), "");
    EXPECT_TRUE(b->percent_of_center_entry->isReadOnly());
    EXPECT_FALSE(b->equal_bins_entry->isReadOnly());
}

// Starts from one default row, adds two, removes the first and then exports. The later steps build
// on the state left by the earlier ones.
TEST(ExportForms, RangeRowsNumberFromZeroAndRefuseWhatCannotBeExported) {
    Fixture f;
    FormController c(&f.win, integration_form());
    c.open_popup();
    IntegrationPopupFrame* p = integration_frame(c);
    auto* ranges = p->integration_ranges_frame;
    ASSERT_EQ(ranges->range_frames.size(), 1u);
    EXPECT_EQ(ranges->range_frames[0]->range_label->text(), "Range 0");
    // The Min and Max headers belong to the first row; the rows below hide theirs.
    EXPECT_FALSE(ranges->range_frames[0]->min_label->isHidden());
    EXPECT_EQ(ranges->range_frames[0]->min_range_entry->text(), "50.0");
    EXPECT_EQ(ranges->range_frames[0]->max_range_entry->text(), "300.0");

    click(p->add_range_button);
    click(p->add_range_button);
    ASSERT_EQ(ranges->range_frames.size(), 3u);
    EXPECT_EQ(ranges->range_frames[2]->range_label->text(), "Range 2");
    EXPECT_TRUE(ranges->range_frames[1]->min_label->isHidden());
    retype(ranges->range_frames[1]->min_range_entry, "300");
    retype(ranges->range_frames[1]->max_range_entry, "1000");
    // The minus is refused after the old text was removed, so the entry is empty until it is
    // filled two lines down.
    retype(ranges->range_frames[2]->min_range_entry, "-");  // refused
    retype(ranges->range_frames[2]->max_range_entry, "100");
    retype(ranges->range_frames[2]->min_range_entry, "100");  // min = max

    // Removing row 0: the next row becomes Range 0 with the headers.
    auto* second = ranges->range_frames[1];
    click(ranges->range_frames[0]->remove_range_button);
    // Runs the pending deferred deletions now, so the checks below see the state after the removed
    // row is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(ranges->range_frames.size(), 2u);
    EXPECT_EQ(ranges->range_frames[0], second);
    EXPECT_EQ(second->range_label->text(), "Range 0");
    EXPECT_EQ(second->range_index(), 0);
    // Having become the first row, it has to show the headers it hid before.
    EXPECT_FALSE(second->min_label->isHidden());
    EXPECT_FALSE(second->max_label->isHidden());
    EXPECT_EQ(ranges->range_frames[1]->range_label->text(), "Range 1");
    click(p->export_button);
    // Equal limits are accepted: 100 to 100 exports, and the refusals below begin at 101 to 100.
    EXPECT_EQ(pj::dumps((*c.exports_read.at(0))["ranges"]), "[[300.0, 1000.0], [100.0, 100.0]]");

    struct Refusal {
        std::function<void()> arrange;
        std::string box;
    };
    // The steps build on each other and must run in this order: row 1 gets a minimum of 101 over a
    // maximum of 100, then an empty minimum, and finally the rows are removed. The lambdas run in
    // the loop, not here.
    const std::vector<Refusal> refusals = {
        {[&] { retype(ranges->range_frames[1]->min_range_entry, "101"); },
         "Range Error: Max range values must be greater then min range"},
        {[&] { retype(ranges->range_frames[1]->min_range_entry, ""); },
         "Data Input Error: Error reading data : could not convert string to float: ''"},
        {[&] { ranges->remove_all_ranges(); }, "Range Error: No Ranges to Export"},
    };
    for (const Refusal& r : refusals) {
        r.arrange();
        // Taken after arranging, so the comparison covers the boxes that the export itself shows.
        const std::size_t before = f.prompts.box_lines().size();
        c.exports_read.clear();
        click(p->export_button);
        // Export did read the form, so element 0 exists, but it holds no data.
        EXPECT_FALSE(c.exports_read.at(0).has_value()) << r.box;
        EXPECT_EQ(boxes_since(f.prompts, before), std::vector<std::string>{r.box});
    }

    // The whole form refuses: Cancel keeps the dialog open (the box again)
    // and "Save Export Settings..." writes nothing.
    const std::size_t before = f.prompts.box_lines().size();
    // Counts prompts of each kind, not just boxes, so a file chooser would show up as well.
    const std::size_t asked_before = f.prompts.asked().size();
    click(p->cancel_button);
    EXPECT_NE(c.popup(), nullptr);
    // The refused read also leaves nothing stored for a later opening.
    EXPECT_FALSE(c.session_data);
    const fs::path file = f.dir.path() / "ranges.json";
    // A valid path stands ready, so had the chooser been opened, a file could have been written.
    // Its absence shows that the refusal came first.
    f.prompts.answer_file(file.string());
    click(p->save_settings_button);
    EXPECT_FALSE(fs::exists(file));
    // Two boxes and no file chooser.
    EXPECT_EQ(boxes_since(f.prompts, before),
              (std::vector<std::string>{"Range Error: No Ranges to Export",
                                        "Range Error: No Ranges to Export"}));
    // One prompt for Cancel and one for Save Settings, both of them the error boxes compared
    // above.
    EXPECT_EQ(f.prompts.asked().size(), asked_before + 2);
}
