/*
 * Checks the custom CSD options object without a real window: in-memory doubles stand in for the
 * form, its window and the host program, and the tests type into plain fields and then look at
 * what was stored, shown or asked. Text parsing is tested on free functions first; the fixture
 * tests then go through connecting, reading, saving, loading and resetting. Most of them call
 * connect() first, because reading and refilling the window need a connection. File choosers are
 * answered by queuing a path in the fake prompts before the call that opens one.
 */
#include "derazid/controller/custom_CSD_controller.h"

#include "tests/support/fake_prompts.h"
#include "tests/support/test_support.h"
#include "vantorel/RefFiles.h"
#include "vantorel/util/console.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using derazid::CsdOptionsFields;
using derazid::CustomCSDParameters;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vantorel::testing::FakePrompts;

namespace {

// The options window as the options object sees it: fields the test types
// into, and what the object asked of the window.
class FormDouble : public derazid::CsdOptionsForm, public derazid::CsdOptionsWindow {
  public:
    // Shared by both directions: fill_fields overwrites it and read_fields hands it back, so a
    // test types by assigning to it after connecting; typing earlier would be lost to the first
    // fill.
    CsdOptionsFields fields;
    Actions actions;
    int fills = 0;
    int raised = 0;
    bool destroyed = false;
    std::function<void()> close_handler;

    CsdOptionsFields read_fields() const override { return fields; }
    void fill_fields(const CsdOptionsFields& f) override {
        fields = f;
        // The window's text fields end with a line end.
        fields.labels += "\n";
        fields.colors += "\n";
        ++fills;
    }
    void set_actions(Actions a) override { actions = std::move(a); }
    void set_close_handler(std::function<void()> h) override { close_handler = std::move(h); }
    void bring_to_front() override { ++raised; }
    // Only sets a flag, so the double stays alive and a test can still inspect it after the window
    // has been closed.
    void destroy_window() override { destroyed = true; }
};

class HostDouble : public derazid::CustomCsdHost {
  public:
    FakePrompts fake;
    int level = 0;
    std::string folder;
    // Keeps every value passed to set_v_norm in order, so a test can tell "not called" (empty)
    // from "called with 0".
    std::vector<int> v_norms;
    vantorel::Prompts& prompts() override { return fake; }
    int gmp_level() const override { return level; }
    std::string data_folder() const override { return folder; }
    void set_v_norm(int v) override { v_norms.push_back(v); }
};

class CustomCsdTest : public ::testing::Test {
  protected:
    // Declared before params, which takes its address: members are built in this order and
    // destroyed in reverse, so the host outlives the options object.
    HostDouble host;
    CustomCSDParameters params{&host};
    FormDouble form;
    int closed = 0;
    vantorel::testing::TempDir dir{"csdopts"};

    void connect() {
        // One double is passed as both window and form. The last callback is empty because the
        // options object keeps it without running it.
        params.init_GUI_connection(
            &form, &form, [this] { ++closed; }, [] {});
    }
};

}  // namespace

TEST(CustomCsdFields, TextListsLimitsAndEvenTicks) {
    // Labels: the final line end forms a last, empty label; two commas alone
    // are one empty label.
    EXPECT_THAT(derazid::read_text_list("A,B,\n", true), ElementsAre("A", "B", ""));
    // The pieces are "", "" and "\n". The first two are dropped as empty; the third is not empty
    // when split and becomes the one empty label once trimmed.
    EXPECT_THAT(derazid::read_text_list(",,\n", true), ElementsAre(""));
    // The doubled backslash puts the two characters backslash and n in the text, which turn into a
    // real line break; the real line end at the end is trimmed away.
    EXPECT_THAT(derazid::read_text_list("two\\nlines\n", true), ElementsAre("two\nlines"));
    EXPECT_THAT(derazid::read_number_list("65,,400"), ElementsAre(65.0, 400.0));
    // A piece holding only a blank is not empty, so it is not dropped as in "65,,400" but fails as
    // a number.
    EXPECT_THROW(derazid::read_number_list("65, ,400"), std::invalid_argument);
    // Both ends count among the 5 values, so the step is (400 - 0) / (5 - 1) = 100.
    EXPECT_THAT(derazid::read_tick_list("np.linspace(0, 400, 5)"),
                ElementsAre(0.0, 100.0, 200.0, 300.0, 400.0));
    EXPECT_THAT(derazid::read_tick_list("np.linspace( 0 ,400, num=3 )"),
                ElementsAre(0.0, 200.0, 400.0));
    EXPECT_EQ(derazid::read_tick_list("np.linspace(1, 2)").size(), 50u);
    // With one value there is no step to divide out: the start alone is returned. A count of zero
    // gives an empty list, not an error.
    EXPECT_THAT(derazid::read_tick_list("np.linspace(7, 9, 1)"), ElementsAre(7.0));
    EXPECT_TRUE(derazid::read_tick_list("np.linspace(7, 9, 0)").empty());
    // In turn: a leading blank (so the text does not begin with the name and is tried as a number
    // list), trailing text, a fractional count, a missing stop, a negative count, an unclosed
    // bracket and a longer name.
    for (const char* bad :
         {" np.linspace(0, 400, 5)", "np.linspace(0, 400, 5) + 1", "np.linspace(0, 400, 2.5)",
          "np.linspace(0)", "np.linspace(0, 1, -1)", "np.linspace(0, 400", "np.linspacex(0, 1)"})
        EXPECT_THROW(derazid::read_tick_list(bad), std::invalid_argument) << bad;
    // Whole values keep ".0" and small ones take the exponent form, so each number reads back to
    // the same value.
    EXPECT_EQ(derazid::join_numbers({0.1, 1e-5, 400.0}), "0.1,1e-05,400.0");
}

TEST_F(CustomCsdTest, ReadingTheWindowFollowsTheTable) {
    connect();
    EXPECT_EQ(form.fills, 1);
    // Three empty default labels joined with commas give two commas; the double adds the line end.
    EXPECT_EQ(form.fields.labels, ",,\n");
    EXPECT_EQ(form.fields.colors, "b,g,r,c,m,y,k\n");
    // The blanks around names are trimmed before the colour check, so " navy" is accepted, while
    // the two unknown names are skipped one by one with a console line each.
    form.fields.colors = "b, navy, notacolour,alsonot, r\n";
    form.fields.labels = "A,B,\n";
    form.fields.xlim = "65,,400";
    form.fields.xticks = "np.linspace(0, 400, 5)";
    form.fields.title_string = "Run\\n12";
    vantorel::console::Capture console;
    EXPECT_EQ(params.read_window(), true);
    EXPECT_THAT(params.colorList, ElementsAre("b", "navy", "r"));
    EXPECT_THAT(console.lines(),
                ElementsAre("AA Warning: Color not supported: notacolour is not a supported "
                            "color, will be skipped.",
                            "AA Warning: Color not supported: alsonot is not a supported color, "
                            "will be skipped."));
    EXPECT_THAT(params.labelList, ElementsAre("A", "B", ""));
    EXPECT_THAT(params.xlim, ElementsAre(65.0, 400.0));
    EXPECT_THAT(params.xticks, ElementsAre(0.0, 100.0, 200.0, 300.0, 400.0));
    EXPECT_EQ(params.title_string, "Run\n12");
    // Unsupported colours count as a warning: the read still returns true and no box appears.
    EXPECT_TRUE(host.fake.asked().empty());
}

TEST_F(CustomCsdTest, AFieldThatDoesNotReadStopsThereAndOkKeepsTheWindow) {
    connect();
    // The font size must be a whole number. It is the first field read, so failing here leaves
    // every other option untouched.
    form.fields.font_size = "12.5";
    form.fields.title_string = "new title";
    params._ok_button_callback();
    ASSERT_EQ(host.fake.count(derazid::kReadErrorTitle), 1u);
    EXPECT_THAT(host.fake.box_lines()[0], HasSubstr("'12.5'"));
    EXPECT_EQ(params.font_size, 12);
    EXPECT_EQ(params.title_string, "");  // read after the font size
    EXPECT_TRUE(params.connected());
    EXPECT_FALSE(form.destroyed);

    // A later field: the fields before it keep their new values.
    form.fields.font_size = "14";
    // The blank between the commas is not a number. Font size and title come earlier in the
    // reading order, so they are stored before this field stops the read.
    form.fields.ylim = "0, ,3";
    EXPECT_EQ(params.read_window(), false);
    EXPECT_EQ(params.font_size, 14);
    EXPECT_EQ(params.title_string, "new title");
    EXPECT_TRUE(params.ylim.empty());

    // The close control closes the window all the same.
    form.close_handler();
    EXPECT_TRUE(form.destroyed);
    EXPECT_FALSE(params.connected());
    EXPECT_EQ(closed, 1);
    // Without a connection the result is empty, which is distinct from false for a failed read.
    EXPECT_EQ(params.read_window(), std::nullopt);
}

TEST_F(CustomCsdTest, LabelListIsANewListAndBinEdgesFollowTheMode) {
    // Asking for five labels pads the returned list only; the stored one keeps its three. Asking
    // for fewer than are stored does not shorten the result.
    EXPECT_EQ(params.make_label_list(5), std::vector<std::string>(5));
    EXPECT_EQ(params.labelList.size(), 3u);
    EXPECT_EQ(params.make_label_list(2).size(), 3u);

    // Mode 1 passes on the equal spacing alone and mode 0 the percentage alone, here its default
    // of 2.0.
    params.bin_spacing_mode = 1;
    params.equal_bins_spacing = 10;
    EXPECT_EQ(params.get_custom_bin_edges(),
              vantorel::vt_hist::get_bin_edges(std::nullopt, 10.0, "pk_arbdia"));
    params.bin_spacing_mode = 0;
    EXPECT_EQ(params.get_custom_bin_edges(),
              vantorel::vt_hist::get_bin_edges(2.0, std::nullopt, "pk_arbdia"));
}

TEST_F(CustomCsdTest, SavingRoundTripsInKeyOrderAndRefusesWrongNames) {
    connect();
    // Typed but not yet read: saving reads the open window first, so the file gets the five
    // numbers and not this text.
    form.fields.xticks = "np.linspace(0, 400, 5)";
    form.fields.labels = "first,second\n";
    const fs::path file = dir.path() / "opts.json";

    // The ending is compared with case, so ".JSON" is refused. This runs before the good save,
    // since a file system that ignores case would otherwise find opts.json under this name.
    host.fake.answer_file((dir.path() / "opts.JSON").string());
    params.write_csd_params_to_file();
    EXPECT_FALSE(fs::exists(dir.path() / "opts.JSON"));
    EXPECT_EQ(form.raised, 1);

    host.fake.answer_file(file.string());
    params.write_csd_params_to_file();
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(params.last_saved_file_directory(), dir.path().string());
    EXPECT_EQ(host.fake.asked().back().options.filetypes[0].label, "JSON Files");

    std::string out;
    // Python reads the file as an independent check; its dictionaries keep insertion order, so the
    // joined keys show the order in the file.
    ASSERT_EQ(
        vantorel::testing::run_python("-c \"import json,sys; d=json.load(open(sys.argv[1])); "
                                      "print(','.join(d)); print(d['xticks'], d['labelList'])\" " +
                                          file.string(),
                                      &out),
        0)
        << out;
    EXPECT_THAT(out, HasSubstr("title_string,font_size,logX,logY,show_legend,show_err_bars,"
                               "show_markers,labelList,colorList,xlim,xticks,ylim,yticks,"
                               "percent_of_center_spacing,equal_bins_spacing,bin_spacing_mode,"
                               "concentration_units_mode,number_volume_mode,"
                               "legend_position_mode,show_flx,threshold_mode"));
    EXPECT_THAT(out, HasSubstr("[0.0, 100.0, 200.0, 300.0, 400.0] ['first', 'second']"));

    // Read back into a fresh object.
    CustomCSDParameters other(&host);
    host.fake.answer_file(file.string());
    other.read_csd_params_from_file();
    EXPECT_THAT(other.xticks, ElementsAre(0.0, 100.0, 200.0, 300.0, 400.0));
    EXPECT_THAT(other.labelList, ElementsAre("first", "second"));
    EXPECT_EQ(derazid::DEFAULT_VALUES().size(), 21u);
}

TEST_F(CustomCsdTest, InGmpModeAFolderOutsideTheDataFolderIsRefused) {
    host.level = 1;
    fs::create_directories(vantorel::RefFiles::DATA_DIR());
    host.fake.answer_file((dir.path() / "opts.json").string());
    vantorel::console::Capture console;
    params.write_csd_params_to_file();
    EXPECT_FALSE(fs::exists(dir.path() / "opts.json"));
    ASSERT_EQ(host.fake.count(derazid::kInvalidPathTitle), 1u);
    EXPECT_THAT(console.text(), HasSubstr("Attempted to set path to: "));

    const fs::path inside = fs::path(vantorel::RefFiles::DATA_DIR()) / "gmp_opts.json";
    host.fake.answer_file(inside.string());
    params.write_csd_params_to_file();
    EXPECT_TRUE(fs::exists(inside));
    // The file lies in the data folder and not in the fixture's temporary one, so the test deletes
    // it itself.
    fs::remove(inside);
}

TEST_F(CustomCsdTest, LoadingAppliesTableKeysAndRefusesWrongKinds) {
    connect();
    const fs::path file = dir.path() / "load.json";
    // Each call queues exactly one chooser answer and uses it up, which is why the last step
    // below, with none queued, counts as cancelled.
    auto load = [&](const std::string& text) {
        vantorel::testing::write_text_file(file, text);
        host.fake.answer_file(file.string());
        params.read_csd_params_from_file();
    };
    load(R"({"font_size": 20, "comment": "ignored"})");
    EXPECT_EQ(params.font_size, 20);
    EXPECT_EQ(form.fields.font_size, "20");
    EXPECT_EQ(params.title_string, "");
    EXPECT_EQ(params.last_saved_file_directory(), dir.path().string());

    // Volume shown in the window, the window's normalisation untouched.
    load(R"({"number_volume_mode": 1})");
    EXPECT_EQ(form.fields.number_volume_mode, 1);
    EXPECT_TRUE(host.v_norms.empty());
    form.actions.number_volume(1);
    EXPECT_THAT(host.v_norms, ElementsAre(1));

    // One wrong kind refuses the whole file.
    load(R"({"title_string": "T", "xlim": [1, "2"]})");
    ASSERT_EQ(host.fake.count(derazid::kLoadErrorTitle), 1u);
    EXPECT_THAT(host.fake.box_lines().back(), HasSubstr("xlim"));
    EXPECT_EQ(params.title_string, "");
    EXPECT_TRUE(params.xlim.empty());

    load("not json");
    EXPECT_EQ(host.fake.count(derazid::kLoadErrorTitle), 2u);
    {
        vantorel::console::Capture console;
        // Valid JSON that is not an object takes another path than unparsable text: a console line
        // and no box, so the box count stays at 2.
        load("[1, 2]");
        EXPECT_THAT(console.text(), HasSubstr("does not hold one JSON object"));
    }
    EXPECT_EQ(host.fake.count(derazid::kLoadErrorTitle), 2u);

    // A cancelled chooser changes nothing.
    params.read_csd_params_from_file();
    EXPECT_EQ(params.font_size, 20);
}

TEST_F(CustomCsdTest, ResetAndExportDictionaryStartFromTheDefaults) {
    connect();
    params.title_string = "kept?";
    params.xlim = {1, 2};
    params._reset_to_defaults();
    EXPECT_EQ(params.title_string, "");
    EXPECT_TRUE(params.xlim.empty());
    // One fill came from connecting and the second from the reset, which refreshes the open
    // window.
    EXPECT_EQ(form.fills, 2);

    // These four are outside the seven keys taken from the dictionary, so they must return to
    // their defaults, even the title that the dictionary also holds.
    params.title_string = "T";
    params.labelList = {"x"};
    params.colorList = {"k"};
    params.yticks = {1, 2};
    const auto d = vantorel::py_json::loads(
        R"({"number_volume_mode": 1, "concentration_units_mode": 1, "bin_spacing_mode": 1,
            "percent_of_center_spacing": "3.5", "equal_bins_spacing": 20, "show_flx": [true, false, true],
            "threshold_mode": 1, "title_string": "ignored"})");
    params.init_from_export_parameters_dict(d);
    EXPECT_EQ(params.title_string, "");
    EXPECT_EQ(params.labelList, std::vector<std::string>(3));
    EXPECT_EQ(params.colorList, (std::vector<std::string>{"b", "g", "r", "c", "m", "y", "k"}));
    EXPECT_TRUE(params.yticks.empty());
    EXPECT_EQ(params.number_volume_mode, 1);
    EXPECT_EQ(params.bin_spacing_mode, 1);
    // The dictionary gives this spacing as the text "3.5", which is converted to a number.
    EXPECT_DOUBLE_EQ(params.percent_of_center_spacing, 3.5);
    EXPECT_DOUBLE_EQ(params.equal_bins_spacing, 20);
    EXPECT_THAT(params.show_flx, ElementsAre(true, false, true));
    EXPECT_FALSE(params.last_saved_file_directory());

    EXPECT_THROW(params.init_from_export_parameters_dict(vantorel::py_json::loads("{}")),
                 std::invalid_argument);
}
