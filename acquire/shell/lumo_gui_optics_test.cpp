// The acquisition program's camera, template, stage and laser commands,
// autofocus and align, and the service calibrations, on the simulated
// instrument with scripted optics controllers and scripted prompts.
#include "acquire/gui/view.h"
#include "acquire/instrument_controller.h"
#include "acquire/shell/calibration_steps.h"
#include "acquire/shell/lumo_gui.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/scripted_optics.h"
#include "tests/support/simulated_rig.h"
#include "tests/support/test_support.h"
#include "vantorel/RefFiles.h"
#include "vantorel/gui/figure_window.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/p_sig.h"
#include "vantorel/util/camera_scene.h"
#include "vantorel/util/console.h"
#include "vantorel/util/h5.h"
#include "vantorel/util/hw_wait.h"
#include "vantorel/util/util_fluor_cam.h"
#include "vantorel/util/util_hw_params.h"
#include "vantorel/util_file_io_aux.h"
#include "vantorel/util_file_io_hw_config.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <thread>

namespace acquire::shell {
namespace {

namespace fs = std::filesystem;
namespace RefFiles = vantorel::RefFiles;
namespace h5 = vantorel::h5;
using vantorel::BoxAnswer;
using Spot = OptomechController::LaserSpot;
using HwConfig = vantorel::util_file_io::HwConfig;

// A test sets up the optics and prompt scripts, builds the window with make(), calls a window
// callback, waits with settle(), and then reads the event log, the boxes asked and the config
// file. make() has to come before config(), config_file() and settle(), which go through lumo.
// Scripts may also be set after make(), as long as the sequence has not started.
class LumoGuiOpticsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The variable is set before the reload, so that the reference paths worked out afterwards
        // lie in this test's temporary directory. With the two steps swapped, the directories
        // below would be created under the earlier root.
        root_env_ =
            std::make_unique<vantorel::testing::ScopedEnv>("VANTOREL_ROOT", root_.path().string());
        RefFiles::reload_for_tests();
        fs::create_directories(RefFiles::REFS_DIR());
        {
            // The capture is confined to this block, so the set-up's output is kept quiet and the
            // captures the tests make themselves begin with none of it.
            vantorel::console::Capture quiet;
            RefFiles::setup_tree();
            RefFiles::copy_ref_file_from_install(RefFiles::DVFiles().at("CartridgeCalLocal"));
        }
        scoped_prompts_ = std::make_unique<vantorel::gui::ScopedPrompts>(prompts);
    }
    void TearDown() override {
        // The window goes first, while the scripted prompts, the optics script and the temporary
        // root it works with still exist. The prompts and the environment variable follow in that
        // order.
        lumo.reset();
        // Objects given to deleteLater are destroyed when an event loop gets back to them, and no
        // loop runs between tests. Sending the events here finishes those deletions before the
        // prompts are taken down.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        scoped_prompts_.reset();
        root_env_.reset();
        // This second reload comes after the variable is restored, so that the next user of the
        // reference paths does not get ones inside the temporary directory.
        RefFiles::reload_for_tests();
    }
    // The window on the simulated instrument with `lasers` scripted lasers,
    // or with the package's own optics on the simulated camera.
    LumoGui& make(int lasers = 1, bool scripted = true) {
        optics.lasers = lasers;
        LumoGuiServices s;
        s.exec_args = {"acquire", "-f"};
        vantorel::SiteSettings site;
        // The update page address points at this machine, so a look-up by the window does not go
        // out to the network.
        site.set("update_page_url", std::string("https://127.0.0.1:9/"));
        s.site_settings = site;
        s.start_back_end = [](int, int, int, const vantorel::PipeEnd&, const vantorel::PipeEnd&,
                              std::optional<std::pair<int, int>>) {
            return std::optional<vantorel::ChildProcess>();
        };
        {
            vantorel::console::Capture quiet;
            lumo = std::make_unique<LumoGui>(std::move(s));
        }
        // This is an EXPECT because a fatal ASSERT returns without a value, and so cannot be used
        // in a function that returns a reference.
        EXPECT_TRUE(lumo->init_complete());
        // The window is first built with its own controllers, and the scripted ones take their
        // place afterwards. With scripted set to false the package's own searches and stage
        // arithmetic stay in use, and the members of optics then have no say in the run.
        if (scripted)
            lumo->instrument_controller()->replace_optics_controllers(
                optics.illumination(), optics.optomech(), optics.image_templates(), optics.apd());
        prompts.asked();
        return *lumo;
    }
    // Waits for the runner, then lets the queued window updates run.
    void settle() {
        // A failed ASSERT here leaves settle() but not the test that called it, so the checks
        // after a timeout still run and may fail as a consequence.
        ASSERT_TRUE(lumo->sequence_runner().wait_idle(std::chrono::seconds(20)));
        // Once the runner is idle, the window still has to pick up its results on this thread.
        // Three poll periods with the event loop running give the queued updates and the polling
        // time to reach the widgets.
        QTest::qWait(3 * LumoGui::kPollMs);
    }
    // Gives the box titles in the order asked. Other kinds of prompt, such as file choices, are
    // left out, so an empty result does not mean that nothing was asked.
    std::vector<std::string> titles() const {
        std::vector<std::string> t;
        for (const auto& a : prompts.asked())
            if (a.kind == "box") t.push_back(a.title);
        return t;
    }
    // The first match wins. When a title is asked twice, as in the displacement test with its
    // Cancel and then its OK, this is the message of the earlier box. The fallback text makes a
    // missing box readable in a failed comparison.
    std::string message_of(const std::string& title) const {
        for (const auto& a : prompts.asked())
            if (a.title == title) return a.message;
        return "(not asked)";
    }
    HwConfig config() const { return lumo->instrument_controller()->hw_config_dict(); }
    // Parses the file on disk afresh at each call, so a test can tell a value that was written
    // from one that config() only holds in memory.
    HwConfig config_file() const {
        return HwConfig::parse(
            vantorel::testing::read_text_file(lumo->instrument_controller()->hw_config_filename()));
    }

    // Members are destroyed in reverse order, so the temporary directory, declared first, outlives
    // the others, and the window, declared last, would go first even without TearDown.
    vantorel::testing::TempDir root_{"optics"};
    std::unique_ptr<vantorel::testing::ScopedEnv> root_env_;
    vantorel::testing::SimulatedRig rig;
    vantorel::hw_wait::Recorder no_waits;
    vantorel::testing::FakePrompts prompts;
    std::unique_ptr<vantorel::gui::ScopedPrompts> scoped_prompts_;
    acquire::testing::ScriptedOptics optics;
    std::unique_ptr<LumoGui> lumo;
};

// ---- autofocus and align -------------------------------------------------------------

TEST_F(LumoGuiOpticsTest, AutofocusWithoutAFirstImageCleansUpBeforeAnyMotion) {
    vantorel::console::Capture out;
    LumoGui& w = make();
    // Three different non-zero numbers let the clean-up's return to the start be told apart from a
    // move to 0,0,0.
    optics.displacement = {7, 8, 9};
    // The first image of the run fails, which ends the sequence before its focus search.
    optics.image_script = {false};
    ASSERT_TRUE(w.do_focus_and_NC_align_button_callback());
    settle();
    const auto ev = optics.events();
    // index_of gives a negative number for an event that was not logged. The text move_xyz does
    // not occur in move_to_xyz, so the forced return checked below does not upset the second of
    // these checks.
    EXPECT_LT(optics.index_of("find_focus"), 0);
    EXPECT_LT(optics.index_of("move_xyz"), 0);
    EXPECT_TRUE(optics.has("move_to_xyz 7,8,9 force"));
    EXPECT_EQ(titles(), std::vector<std::string>{"Autofocus & Align"});
    EXPECT_FALSE(w.afanda_running());
    EXPECT_NE(out.text().find("Returning to start position."), std::string::npos);
}

TEST_F(LumoGuiOpticsTest, AutofocusSecondCoarseAttemptGoesOnToTheEnd) {
    vantorel::console::Capture quiet;
    LumoGui& w = make();
    // One failure is scripted. The second attempt finds the list used up and succeeds, so the run
    // goes through to its end.
    optics.focus_results = {{false, "too blurry", 0.0}};
    ASSERT_TRUE(w.do_focus_and_NC_align_button_callback());
    settle();
    // No answers are scripted in this test, and the run still passes the start question and the
    // failure box, so the fake's unscripted answer is one that lets the sequence continue.
    EXPECT_EQ(titles(), (std::vector<std::string>{"Autofocus & Align", "Focus failed",
                                                  "Autofocus & Align complete"}));
    EXPECT_NE(message_of("Focus failed").find("Reason: too blurry"), std::string::npos);
    EXPECT_FALSE(optics.has("move_to_xyz"));  // no clean-up after a completed run
    // The running flag stays set after a completed run and after a pause for a template. It is the
    // aborted, declined and cancelled runs in these tests that clear it.
    EXPECT_TRUE(w.afanda_running());
    EXPECT_TRUE(optics.has("find_focus coarse medium fine"));
    EXPECT_TRUE(optics.has("image 1000"));  // the laser-on-constriction image
    ASSERT_TRUE(w.shown_image());
    // The frames after completion: the stored spot is the last pick, the
    // laser's controls show its state.
    EXPECT_EQ(w.last_pick_xy, (std::array<int, 2>{500, 300}));
    EXPECT_EQ(w.view()->findChild<QLabel*>("last_pick_label")->text(), "Picked (x, y): (500, 300)");
    EXPECT_EQ(w.view()->findChild<QLabel*>("excitation_state_label_0")->text(), "488.0 nm: OFF");
}

TEST_F(LumoGuiOpticsTest, AutofocusWithPlanarMappingTicksTheStayInFocusPlaneBox) {
    vantorel::console::Capture quiet;
    LumoGui& w = make();
    // The mapping switch is read from the template controller during the run, so it is set before
    // the start.
    w.instrument_controller()->image_template_controller().do_planar_mapping_bool = true;
    auto* stay = w.view()->findChild<QCheckBox*>("stay_in_focus_plane_checkbutton");
    ASSERT_NE(stay, nullptr);
    EXPECT_FALSE(stay->isChecked());
    prompts.answer_box(BoxAnswer::ok);
    ASSERT_TRUE(w.do_focus_and_NC_align_button_callback());
    settle();
    EXPECT_TRUE(optics.has("map_plane"));
    EXPECT_TRUE(w.instrument_controller()->optomech_controller().stay_in_focus_plane_bool);
    // The run sets the flag on the stage controller, and the box is expected to follow it once
    // settle() has let the window update. Checking both catches a view that has drifted from its
    // controller.
    EXPECT_TRUE(stay->isChecked());
}

TEST_F(LumoGuiOpticsTest, AutofocusTwoFailedCoarseAttemptsStopWithTheError) {
    vantorel::console::Capture quiet;
    LumoGui& w = make();
    // Two failures in a row use up the coarse attempts. Their reasons differ so that the message
    // below shows which one is quoted: the later one, b.
    optics.focus_results = {{false, "a", 0.0}, {false, "b", 0.0}};
    ASSERT_TRUE(w.do_focus_and_NC_align_button_callback());
    settle();
    EXPECT_EQ(message_of("Aborting autofocus"),
              "Focus failed too many times.\nLatest reason: b\nUse manual control to get closer "
              "to focus, then try again.");
    // The displacement was not scripted here, so the start position the clean-up returns to is
    // 0,0,0.
    EXPECT_TRUE(optics.has("move_to_xyz 0,0,0 force"));
    EXPECT_FALSE(w.afanda_running());
}

// Spots and the questions they raise: stored excitation XY (500, 300),
// BEAM_DIVERGENCE_MAX 3.0.
TEST_F(LumoGuiOpticsTest, AutofocusSpotChecksAskOnlyBeyondTheirLimits) {
    // The stored field is the expected result: the mean of the spots with its fraction cut off.
    // For the first case the mean is ((507.5 + 510.5) / 2, 312) = (509, 312), which is sqrt(9*9 +
    // 12*12) = 15 px from (500, 300), and the two spots are 3.0 px apart, so both values sit
    // exactly on their limits.
    struct Case {
        std::vector<Spot> spots;
        std::vector<std::string> boxes;  // between the start and the end
        std::array<int, 2> stored;
    };
    // In the three-laser case the mean x is (500 + 505 + 500) / 3 = 501.67, cut to 501. That is a
    // shift of under 2 px, so the divergence is the one thing asked about. The single spots have
    // nothing to diverge from, so they can raise no more than the change question.
    const std::vector<Case> cases = {
        // Exactly 15 px away and exactly the maximum divergence: nothing asked.
        {{{true, "", {507.5, 312.0}}, {true, "", {510.5, 312.0}}}, {}, {509, 312}},
        // Cut to whole pixels.
        {{{true, "", {512.9, 300.2}}}, {}, {512, 300}},
        // Three lasers: the first two diverge by 5 px.
        {{{true, "", {500.0, 300.0}}, {true, "", {505.0, 300.0}}, {true, "", {500.0, 300.0}}},
         {"Beam divergence warning"},
         {501, 300}},
        // Moved by 16 px.
        {{{true, "", {516.0, 300.0}}}, {"Change warning"}, {516, 300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored[0]);
        vantorel::console::Capture quiet;
        // Clears the event log and puts the stored excitation spot back to (500, 300). Without it
        // the shift in a later case would be measured from the spot the previous case stored.
        optics = {};
        optics.laser_spots = c.spots;
        prompts.asked();
        LumoGui& w = make(static_cast<int>(c.spots.size()));
        // The list of prompts grows across the cases, so the number asked so far is noted here and
        // that many titles are cut from the front below. The count fits the titles because this
        // test raises nothing but boxes.
        const auto before = prompts.asked().size();
        ASSERT_TRUE(w.do_focus_and_NC_align_button_callback());
        settle();
        auto t = titles();
        t.erase(t.begin(), t.begin() + static_cast<long>(before));
        std::vector<std::string> expected{"Autofocus & Align"};
        expected.insert(expected.end(), c.boxes.begin(), c.boxes.end());
        expected.push_back("Autofocus & Align complete");
        EXPECT_EQ(t, expected);
        // The same whole-pixel mean goes to both stored positions, the excitation spot and the one
        // kept with the electrode.
        EXPECT_EQ(optics.excitation_xy, c.stored);
        EXPECT_EQ(optics.electrode_excitation_xy, c.stored);
        if (c.spots.size() == 3) {
            const std::string m = message_of("Beam divergence warning");
            // The third laser's spot is listed in the message too, although it agrees with the
            // first and is not part of the diverging pair.
            EXPECT_NE(m.find("\n\t637.0 nm excitation XY: (500,300)"), std::string::npos) << m;
            EXPECT_NE(m.find("Divergence (px): 5.0"), std::string::npos) << m;
        }
        // The window's controllers come from optics, so the window is destroyed before the next
        // pass overwrites that object.
        lumo.reset();
    }
}

TEST_F(LumoGuiOpticsTest, AutofocusDeclinedSpotLeavesElectrodeXyZeroAndStoredXyUnchanged) {
    vantorel::console::Capture quiet;
    LumoGui& w = make();
    // This spot lies 100 px from the stored (500, 300), well past the 15 px limit, so the change
    // question is certain to come.
    optics.laser_spots = {{true, "", {600.0, 300.0}}};
    prompts.answer_box(BoxAnswer::ok);      // start
    prompts.answer_box(BoxAnswer::cancel);  // Change warning
    ASSERT_TRUE(w.do_focus_and_NC_align_button_callback());
    settle();
    EXPECT_EQ(optics.electrode_excitation_xy, (std::array<int, 2>{0, 0}));
    EXPECT_EQ(optics.excitation_xy, (std::array<int, 2>{500, 300}));
    // Declining the new spot counts as an abort: the stage is forced back to its start and the
    // completion box does not appear.
    EXPECT_TRUE(optics.has("move_to_xyz 0,0,0 force"));
    EXPECT_EQ(titles(), (std::vector<std::string>{"Autofocus & Align", "Change warning"}));
    EXPECT_FALSE(w.afanda_running());
}

TEST_F(LumoGuiOpticsTest, AutofocusWithoutTemplatePausesAtTheConstrictionForTemplateCreation) {
    vantorel::console::Capture quiet;
    LumoGui& w = make();
    // An empty file name stands for a mold without a template.
    optics.mold_template_fname.reset();
    ASSERT_TRUE(w.do_focus_and_NC_align_button_callback());
    settle();
    EXPECT_EQ(titles(), (std::vector<std::string>{"Autofocus & Align", "Template not found"}));
    // The light comes on after the move from the electrode to the constriction, so the operator
    // sees the place the template is to be cut from.
    EXPECT_GT(optics.index_of("top_on 2.400"), optics.index_of("nc_from_electrode"));
    EXPECT_TRUE(optics.has("template_layout"));
    // A pause is not a failure. The stage stays at the constriction, the light stays on and the
    // run still counts as running, because the completion below has to carry on from just this
    // state.
    EXPECT_FALSE(optics.has("move_to_xyz"));
    EXPECT_TRUE(w.afanda_running());
    EXPECT_EQ(optics.top_state, "ON");

    // The completion resumes at the constriction.
    ASSERT_TRUE(w.complete_autofocus_and_align_button_callback());
    settle();
    EXPECT_EQ(titles().back(), "Autofocus & Align complete");
}

TEST_F(LumoGuiOpticsTest, AutofocusOnTheSimulatedCameraFindsEveryFeature) {
    // The package's searches on the simulated camera's cartridge: focus on
    // the leads, the electrode edge and reference, the laser spot, then the
    // constriction, which the mold has no template for (a pause), and after a
    // template is made the completion puts it on the excitation spot.
    namespace scene = vantorel::camera_scene;
    using vantorel::util_hw_params::STEPS_PER_PIXEL;
    vantorel::console::Capture out;
    LumoGui& w = make(1, false);
    auto& ic = *w.instrument_controller();
    auto& stage = ic.optomech_controller();
    // The image's middle (720, 540) looks at this cartridge point.
    auto looking_at = [&] {
        // A cartridge point p shows at pixel p + d / STEPS_PER_PIXEL, because the cartridge rides
        // on the stage. Solving that for the image's middle gives p = middle - d /
        // STEPS_PER_PIXEL.
        const auto d = stage.get_total_displacement();
        return std::array<double, 2>{720 - d[0] / STEPS_PER_PIXEL, 540 - d[1] / STEPS_PER_PIXEL};
    };
    // Does the same as settle() with a far longer limit, since the package's real image searches
    // run here instead of scripted answers.
    auto wait = [&] {
        ASSERT_TRUE(w.sequence_runner().wait_idle(std::chrono::seconds(180)));
        QTest::qWait(3 * LumoGui::kPollMs);
    };
    ASSERT_TRUE(w.do_focus_and_NC_align_button_callback());
    wait();
    EXPECT_EQ(titles(), (std::vector<std::string>{"Autofocus & Align", "Template not found"}))
        << out.text();
    EXPECT_TRUE(w.afanda_running());
    // The focus search is held to within 8 steps of the scene's focal plane, while the sideways
    // checks below are in image pixels.
    EXPECT_NEAR(stage.get_total_displacement()[2], scene::FOCUS_Z_STEPS, 8);
    // Centred on the electrode (through its reference), then moved to the
    // constriction by the layout's offset.
    EXPECT_NEAR(looking_at()[0], scene::CONSTRICTION[0], 3.0);
    EXPECT_NEAR(looking_at()[1], scene::CONSTRICTION[1], 3.0);
    // The measured 488 nm spot, cut to whole pixels.
    EXPECT_EQ(stage.excitation_xy(), (std::array<int, 2>{722, 537}));

    // The operator's template, cut about the image's middle.
    const auto picked = looking_at();
    auto& templates = ic.image_template_controller();
    const auto image = stage.current_image_data();
    ASSERT_TRUE(image);
    templates.update_nc_template(templates.make_nc_template_from_image(*image, {720, 540}),
                                 std::nullopt);
    ASSERT_TRUE(w.complete_autofocus_and_align_button_callback());
    wait();
    EXPECT_EQ(titles().back(), "Autofocus & Align complete") << out.text();
    // The picked point now shows at the excitation spot.
    const auto d = stage.get_total_displacement();
    // This is looking_at() turned round: the pixel at which the picked cartridge point now
    // appears, compared with the measured spot (722, 537).
    EXPECT_NEAR(picked[0] + d[0] / STEPS_PER_PIXEL, 722, 1.0);
    EXPECT_NEAR(picked[1] + d[1] / STEPS_PER_PIXEL, 537, 1.0);
}

TEST_F(LumoGuiOpticsTest, ALongSpiralSearchAsksOnTheRunnerAndOkGoesOnCancelReturns) {
    // The package's spiral search on the simulated camera, run on the
    // sequence runner's worker as the sequence runs it, with the reference
    // only in its second ring.
    namespace scene = vantorel::camera_scene;
    using vantorel::util_hw_params::STEPS_PER_PIXEL;
    vantorel::console::Capture quiet;
    LumoGui& w = make(1, false);
    auto& ic = *w.instrument_controller();
    auto& stage = ic.optomech_controller();
    // No autofocus run comes first in this test to prepare the light, so the imaging illumination
    // is set up by hand.
    ic.illumination_controller().configure_for_default_imaging(true);
    // The reference 1500 px left of the image's middle (720, 540).
    const std::array<int, 3> far{
        int(std::lround((720 - 1500 - scene::ELECTRODE_REFERENCE[0]) * STEPS_PER_PIXEL)),
        int(std::lround((540 - scene::ELECTRODE_REFERENCE[1]) * STEPS_PER_PIXEL)),
        int(scene::FOCUS_Z_STEPS)};
    const char* kAttention =
        "Feature search taking longer than usual.\n  OK - Continue search.\n  Cancel - Abort "
        "search.";
    struct Case {
        BoxAnswer answer;
        bool found;
    };
    for (const Case c : {Case{BoxAnswer::ok, true}, Case{BoxAnswer::cancel, false}}) {
        SCOPED_TRACE(c.found ? "OK" : "Cancel");
        // Done anew for both cases, because a successful search leaves the stage centred on the
        // reference and the next one would find it at once.
        ASSERT_EQ(stage.move_to_xyz_wrt_global(far, true), (Check{true, ""}));
        prompts.asked();
        const auto before = prompts.count("Attention!");
        prompts.answer_box(c.answer);
        // The starting text tells a search that failed from one that never ran. In the Cancel case
        // the flag alone could not show this, so the check for the word aborted below relies on
        // it.
        Check r{false, "not run"};
        ASSERT_TRUE(w.sequence_runner().start(
            "spiral", [&] { r = stage.spiral_find_electrode_reference_and_center(nullptr); }));
        // The lambda writes r on the runner's thread. Waiting for the runner to be idle comes
        // before reading r here, and also keeps the captured local alive while it is in use.
        settle();
        EXPECT_EQ(r.first, c.found) << r.second;
        // Exactly one question per search: after OK the search does not ask again on its way to
        // the reference.
        ASSERT_EQ(prompts.count("Attention!"), before + 1);
        const auto asked = prompts.asked().back();
        EXPECT_EQ(asked.message, kAttention);
        EXPECT_EQ(asked.buttons, vantorel::BoxButtons::ok_cancel);
        // With Cancel as the default, confirming the box without choosing ends the search instead
        // of prolonging it.
        EXPECT_EQ(asked.default_answer, BoxAnswer::cancel);
        EXPECT_EQ(asked.icon, vantorel::BoxIcon::warning);
        if (c.found) {
            const auto d = stage.get_total_displacement();
            // Centring puts the reference at the image's middle column, so 720 less the
            // displacement in pixels must equal the reference's own x.
            EXPECT_NEAR(720 - d[0] / STEPS_PER_PIXEL, scene::ELECTRODE_REFERENCE[0], 1.5);
        } else {
            EXPECT_NE(r.second.find("aborted"), std::string::npos) << r.second;
            // An aborted search brings the stage back to the very step it began from, hence the
            // exact comparison.
            EXPECT_EQ(stage.get_total_displacement(), far);
        }
    }
}

TEST_F(LumoGuiOpticsTest, NcFromElectrodeMovesTheStageByTheCartridgeLayoutsOffset) {
    namespace scene = vantorel::camera_scene;
    using vantorel::util_hw_params::STEPS_PER_PIXEL;
    vantorel::console::Capture quiet;
    LumoGui& w = make(1, false);
    auto& stage = w.instrument_controller()->optomech_controller();
    // Starting away from zero shows that the button makes a relative move. A move to an absolute
    // position would pass from 0,0,0 and fail from here.
    const std::array<int, 3> start{100, -200, 300};
    ASSERT_EQ(stage.move_to_xyz_wrt_global(start, true), (Check{true, ""}));
    // The button works on this thread and is finished when the click returns, so the displacement
    // can be read without settle().
    QTest::mouseClick(w.view()->findChild<QPushButton*>("go_nc_from_electrode_button"),
                      Qt::LeftButton);
    // The view goes from the electrode's centre to the constriction; the
    // content, riding on the stage, the other way.
    const auto d = stage.get_total_displacement();
    EXPECT_EQ(d[0] - start[0],
              std::lround((scene::ELECTRODE_CENTER[0] - scene::CONSTRICTION[0]) * STEPS_PER_PIXEL));
    EXPECT_EQ(d[1] - start[1],
              std::lround((scene::ELECTRODE_CENTER[1] - scene::CONSTRICTION[1]) * STEPS_PER_PIXEL));
    EXPECT_EQ(d[2], start[2]);
    // Guards the y check above, which would say little if the layout's offset in y came to zero
    // steps.
    EXPECT_NE(d[1], start[1]);
}

TEST_F(LumoGuiOpticsTest, AutofocusCancelledMidRunReturnsToTheStartWithoutABox) {
    vantorel::console::Capture quiet;
    LumoGui& w = make();
    optics.displacement = {1, 2, 3};
    // The hook raises the cancel flag in the middle of the run, as the electrode is centred. The
    // sequence notices it before its laser step, which is why no laser_spot event follows.
    optics.on_event = [&](const std::string& e) {
        if (e == "centre_electrode") w.flags().afanda_cancelled_bool = true;
    };
    ASSERT_TRUE(w.do_focus_and_NC_align_button_callback());
    settle();
    EXPECT_TRUE(optics.has("move_to_xyz 1,2,3 force"));
    EXPECT_FALSE(optics.has("laser_spot"));
    // The operator asked for this stop, so the stage goes back without any box after the start
    // question.
    EXPECT_EQ(titles(), std::vector<std::string>{"Autofocus & Align"});
    EXPECT_FALSE(w.afanda_running());
    EXPECT_FALSE(w.view()->cartridge_init_frame()->autoCancelButt->isEnabled());
}

TEST_F(LumoGuiOpticsTest, AStartWhileTheRunnerIsBusyIsRefusedAndTheViewIsLocked) {
    vantorel::console::Capture quiet;
    LumoGui& w = make();
    // These are atomic because the hook runs on the runner's thread while this thread waits on one
    // and sets the other.
    std::atomic<bool> release{false}, inside{false};
    // Holds the sequence inside its electrode_edge step until release is set, so that the state of
    // a busy window can be examined for as long as needed.
    optics.on_event = [&](const std::string& e) {
        if (e != "electrode_edge") return;
        inside = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    ASSERT_TRUE(w.do_focus_and_NC_align_button_callback());
    // qWaitFor keeps the event loop running while it waits, so the window goes on working as it
    // would for an operator.
    ASSERT_TRUE(QTest::qWaitFor([&] { return inside.load(); }, 10000));
    QTest::qWait(3 * LumoGui::kPollMs);
    auto* start = w.view()->findChild<QPushButton*>("do_focus_and_NC_align_button");
    ASSERT_TRUE(start);
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(w.view()->cartridge_init_frame()->autoCancelButt->isEnabled());
    const auto asked = prompts.asked().size();
    // Both starts are turned down by their return value, and the unchanged prompt count below
    // shows that no box was raised for it.
    EXPECT_FALSE(w.do_focus_and_NC_align_button_callback());
    EXPECT_FALSE(w.calibrate_top_illumination_button_callback());
    EXPECT_EQ(prompts.asked().size(), asked);
    // The cancel control reaches the running sequence.
    QTest::mouseClick(w.view()->cartridge_init_frame()->autoCancelButt, Qt::LeftButton);
    release = true;
    settle();
    EXPECT_TRUE(start->isEnabled());
    EXPECT_TRUE(optics.has("move_to_xyz 0,0,0 force"));
    EXPECT_FALSE(optics.has("laser_spot"));
    EXPECT_FALSE(w.afanda_running());
    EXPECT_EQ(prompts.asked().size(), asked);
}

// ---- image calibrations ------------------------------------------------------------------

TEST_F(LumoGuiOpticsTest, TopIlluminationSweepPicksTheCloserOfTheLastTwoAndWritesAllKeys) {
    vantorel::console::Capture out;
    LumoGui& w = make();
    // The sweep goes up in steps of 0.05 V, giving 500 at 2.40, 790 at 2.45 and 830 at 2.50, where
    // the target of 800 is passed. 790 is 10 away and 830 is 30 away, so 2.45 is picked. The
    // limits 2.44 and 2.48 fall between steps, so rounding in the voltages cannot change which
    // mean is returned.
    optics.image_mean = [](double v, int) { return v < 2.44 ? 500.0 : v < 2.48 ? 790.0 : 830.0; };
    ASSERT_TRUE(w.calibrate_top_illumination_button_callback());
    settle();
    const std::string m = message_of("Top Illumination Calibration");
    EXPECT_NE(out.text().find("Best (Top Illumination Voltage, Mean Image Value) pair:  "
                              "(2.450,790.0)"),
              std::string::npos);
    const auto file = config_file();
    int keys = 0;
    // The result goes to each key whose name contains TOP_ILLUMINATION. The count afterwards keeps
    // the loop from passing when there is no such key at all.
    for (const auto& [k, v] : file.items())
        if (k.find("TOP_ILLUMINATION") != std::string::npos) {
            ++keys;
            // Written as the product 49 * 0.05, the way the step comes about, and not as a typed
            // 2.45.
            EXPECT_DOUBLE_EQ(v.get<double>(), 49 * 0.05) << k;
        }
    EXPECT_GT(keys, 0);
    EXPECT_DOUBLE_EQ(optics.top_voltage, 49 * 0.05);
    EXPECT_EQ(optics.top_state, "OFF");
    EXPECT_FALSE(optics.has("top_on 2.550"));  // the sweep ended at 2.50 V
}

TEST_F(LumoGuiOpticsTest, SweepsThatNeverReachTheTargetRestoreAndWriteNothing) {
    for (const bool exposure : {false, true}) {
        SCOPED_TRACE(exposure);
        vantorel::console::Capture out;
        optics = {};
        LumoGui& w = make();
        // Unusual values for voltage and exposure, so that their return after the sweep can only
        // be a restore and not a default.
        optics.top_voltage = 1.7;
        optics.exposure_us = 12345;
        // The whole text of the file is compared, which would show even a rewrite that leaves the
        // values alone.
        const std::string before =
            vantorel::testing::read_text_file(w.instrument_controller()->hw_config_filename());
        ASSERT_TRUE(exposure ? w.calibrate_camera_int_time_button_callback()
                             : w.calibrate_top_illumination_button_callback());
        settle();
        EXPECT_NE(out.text().find("Mean image value never reached 800.0"), std::string::npos);
        EXPECT_EQ(
            vantorel::testing::read_text_file(w.instrument_controller()->hw_config_filename()),
            before);
        EXPECT_DOUBLE_EQ(optics.top_voltage, 1.7);
        EXPECT_DOUBLE_EQ(optics.exposure_us, 12345);
        EXPECT_EQ(optics.top_state, "OFF");
        lumo.reset();
    }
}

TEST_F(LumoGuiOpticsTest, ACameraFailureMidSweepTurnsTheLightOffRestoresAndSaysSo) {
    vantorel::console::Capture quiet;
    LumoGui& w = make();
    optics.top_voltage = 1.3;
    // Two images succeed and the third fails, so the light is already on and the voltage already
    // changed when the sweep has to stop.
    optics.image_script = {true, true, false};
    ASSERT_TRUE(w.calibrate_top_illumination_button_callback());
    settle();
    EXPECT_EQ(titles().back(), "Top Illumination Calibration");
    // A camera failure is reported in an error box under the calibration's own title, unlike a
    // sweep that does not reach its target, which is looked for in the console text.
    EXPECT_EQ(prompts.asked().back().icon, vantorel::BoxIcon::error);
    EXPECT_EQ(optics.top_state, "OFF");
    EXPECT_DOUBLE_EQ(optics.top_voltage, 1.3);
}

TEST_F(LumoGuiOpticsTest, ExposureSweepInterpolatesToTheTargetAndSetsTheResult) {
    vantorel::console::Capture out;
    LumoGui& w = make();
    optics.exposure_range = {400, 1000000};
    // 400 us gives 700; everything from the second step on 900 (interpolated
    // between 400 and the second exposure), and the check image 800.
    optics.image_mean = [](double, int e) { return e == 400 ? 700.0 : e < 420 ? 800.0 : 900.0; };
    ASSERT_TRUE(w.calibrate_camera_int_time_button_callback());
    settle();
    const auto steps = calibration::exposure_steps(400);
    // The target of 800 lies halfway between 700 and 900, so the result is the middle of 400 us
    // and the second step. It is computed with the same functions the sweep uses, so the test
    // holds even if the spacing of the steps is changed a little.
    const int expected = calibration::interpolate_exposure({{400, 700}, {steps[1], 900}});
    EXPECT_EQ(config_file().at("DEFAULT_CAMERA_INT_TIME").get<int>(), expected);
    // The camera is left at the new exposure as well as having it written to the file.
    EXPECT_DOUBLE_EQ(optics.exposure_us, expected);
    EXPECT_DOUBLE_EQ(optics.top_voltage, 8.0);
    EXPECT_EQ(optics.top_state, "OFF");
    EXPECT_NE(
        prompts.asked().back().message.find(fmt::format("Best exposure time: {} us", expected)),
        std::string::npos);
}

TEST(CalibrationSteps, InterpolationPickAndTimeStamp) {
    using calibration::Step;
    // 400 + (800 - 700) / (900 - 700) * (500 - 400) = 450.
    EXPECT_EQ(calibration::interpolate_exposure({{400, 700}, {500, 900}}), 450);
    EXPECT_EQ(calibration::interpolate_exposure({{64, 950}}), 64);  // first already above
    // 790 misses the target of 800 by 10 and 830 by 30, so the lower voltage wins. With 700 in the
    // next line the miss is 100 against 30, and the higher one does. A single measurement has no
    // neighbour and is returned as it is.
    EXPECT_DOUBLE_EQ(calibration::pick_top_illumination({{2.45, 790}, {2.50, 830}}).first, 2.45);
    EXPECT_DOUBLE_EQ(calibration::pick_top_illumination({{2.45, 700}, {2.50, 830}}).first, 2.50);
    EXPECT_DOUBLE_EQ(calibration::pick_top_illumination({{0.0, 900}}).first, 0.0);
    // 0 to 5.0 V in steps of 0.05 V is 100 intervals and so 101 values, both ends included.
    const auto v = calibration::top_illumination_voltages();
    ASSERT_EQ(v.size(), 101u);
    EXPECT_DOUBLE_EQ(v.back(), 5.0);
    // The sweep starts exactly at the camera's shortest exposure and ends exactly at 1000000 us,
    // with no rounding away from either end.
    const auto e = calibration::exposure_steps(64);
    ASSERT_EQ(e.size(), 100u);
    EXPECT_EQ(e.front(), 64);
    EXPECT_EQ(e.back(), 1000000);

    std::tm t{};
    // In std::tm the months count from 0, so 11 is December, the weekdays count from Sunday as 0,
    // and the years from 1900. The weekday is filled in by hand because time_stamp() is given the
    // struct without any normalising call here.
    t.tm_wday = 2, t.tm_mon = 11, t.tm_mday = 15, t.tm_hour = 6, t.tm_min = 55, t.tm_sec = 15;
    t.tm_year = 2026 - 1900;
    EXPECT_EQ(calibration::time_stamp(t), "Tue_Dec_15_06_55_15_2026");
    // A one-digit day is padded to two places and the padding also turns into an underscore, which
    // gives two in a row.
    t.tm_wday = 6, t.tm_mday = 5;
    EXPECT_EQ(calibration::time_stamp(t), "Sat_Dec__5_06_55_15_2026");
}

// ---- APD scan and DC baseline ----------------------------------------------------------

TEST_F(LumoGuiOpticsTest, ApdScanWritesItsFileAndSavesEveryChannelOnlyOnYes) {
    // The pass without saving comes first. The scan file it finds is therefore its own and shows
    // that the data are written whatever the answer to the save question.
    for (const bool save : {false, true}) {
        SCOPED_TRACE(save);
        vantorel::console::Capture quiet;
        optics = {};
        optics.apd_channels = 3;
        LumoGui& w = make();
        const std::string before =
            vantorel::testing::read_text_file(w.instrument_controller()->hw_config_filename());
        prompts.answer_box(BoxAnswer::ok);
        prompts.answer_box(save ? BoxAnswer::yes : BoxAnswer::no);
        ASSERT_TRUE(w.apd_gain_scan_button_callback());
        settle();
        bool found = false;
        // Just the end of the name is matched, since the part before it is not known to the test.
        for (const auto& f : fs::directory_iterator(RefFiles::Paths().at("DataDir")))
            found |= f.path().string().find("-APD_bias_scan_LED.h5") != std::string::npos;
        EXPECT_TRUE(found);
        const std::string after =
            vantorel::testing::read_text_file(w.instrument_controller()->hw_config_filename());
        if (!save) {
            EXPECT_EQ(after, before);
            // After No the controller keeps its gains of zero, and the config file above is
            // unchanged to the letter.
            EXPECT_EQ(optics.apd_gains, (std::array<double, 3>{0, 0, 0}));
            // The frame is set up again from the controller's gains.
            EXPECT_EQ(w.view()->findChild<QLineEdit*>("apd1_gain_entry")->text(), "0.0");
        } else {
            const auto file = config_file();
            // The keys count the channels from 1. Channel k is expected to hold the fit [k, 0.5],
            // so mixed-up channels would show.
            for (int k = 1; k <= 3; ++k)
                EXPECT_EQ(
                    file.at(fmt::format("APD{}_PARAMS_DICT", k)).at("gain_to_voltage_fit_params"),
                    HwConfig::array({double(k), 0.5}));
            EXPECT_EQ(optics.apd_gains, (std::array<double, 3>{10, 20, 30}));
            EXPECT_EQ(w.view()->findChild<QLineEdit*>("apd3_gain_entry")->text(), "30.0");
        }
        EXPECT_TRUE(optics.has("default_imaging top"));
        lumo.reset();
    }
}

TEST_F(LumoGuiOpticsTest, DcBaselineUsesOneSecondWithoutItsKey) {
    vantorel::console::Capture out;
    LumoGui& w = make();
    ASSERT_TRUE(w.dc_baseline_vs_laser_button_callback());
    settle();
    // The default length has to appear both in the opening message and in the parameters printed
    // for the acquisition.
    EXPECT_NE(out.text().find("Running DC baseline routine with 1s acquisitions"),
              std::string::npos);
    EXPECT_NE(out.text().find("acq_time = 1 s"), std::string::npos);
}

// Rows sense, FL1, FL2, FL3 as 1 kHz sines of the scripted amplitudes.
class FakeScanBoard final : public vantorel::p_sig::ScanBoard {
  public:
    std::vector<std::array<double, 4>> amplitudes;  // one set per scan
    int scans = 0;
    // The total covers all the channels: with low 0 and high 3 it is four times per_channel.
    ScanStart start_data_scan(int low, int high, std::int64_t per_channel, int) override {
        return {1, 1, per_channel * (high - low + 1)};
    }
    vantorel::daq_wrapper::StatusResult get_data_scan_stats() override { return {}; }
    void stop_background_analog_input() override {}
    std::vector<std::vector<double>> format_scan_data(vantorel::daq_wrapper::MemHandle,
                                                      std::int64_t, int, int,
                                                      std::int64_t after) override {
        // One set of amplitudes is used up per call. A scan more than was scripted makes at()
        // throw instead of reading past the end.
        const auto& a = amplitudes.at(static_cast<std::size_t>(scans++));
        std::vector<std::vector<double>> rows(4);
        // The angle advances by 1000 / 200000 of a turn per sample, so a cycle takes 200 samples.
        // The constant 0.1 is an offset that must not show up in the lock-in amplitudes.
        for (std::size_t r = 0; r < 4; ++r)
            for (std::int64_t i = 0; i < after; ++i)
                rows[r].push_back(0.1 + a[r] * std::sin(2 * M_PI * 1000.0 * double(i) / 200000.0));
        return rows;
    }
    void stop_background_analog_output() override {}
};

TEST_F(LumoGuiOpticsTest, CrossTalkRatiosComeFromTheTwoScansLockInAmplitudes) {
    vantorel::console::Capture out;
    // Replaces the waits of p_sig with nothing. The setting is shared by the whole process, so the
    // previous one is put back once the run is over.
    auto previous = vantorel::p_sig::set_sleeper([](double) {});
    LumoGui& w = make();
    FakeScanBoard board;
    // In the first scan FL3 has 0.04 and FL1 0.01, so FL3-->FL1 gives 0.01 / 0.04 = 0.25. In the
    // second FL2 has 0.02 and FL3 0.04, so FL2-->FL3 gives 0.04 / 0.02 = 2.00. The receiving
    // channel is divided by the driving one.
    board.amplitudes = {{0.0, 0.01, 0.0, 0.04}, {0.0, 0.0, 0.02, 0.04}};
    // The window is handed a bare pointer, so the board has to live until the run has ended, which
    // settle() waits for.
    w.set_x_talk_board(&board);
    ASSERT_TRUE(w.measure_daq_x_talk_button_callback());
    settle();
    vantorel::p_sig::set_sleeper(previous);
    EXPECT_EQ(titles(), (std::vector<std::string>{"DAQ X-talk Calibration", "FL3-->FL1",
                                                  "FL2-->FL3", "Reminder!"}));
    EXPECT_NE(out.text().find("X-talk FL3-->FL1 (v_apd3, v_apd1, x-talk %): (0.04, 0.01, 0.25)"),
              std::string::npos)
        << out.text();
    EXPECT_NE(out.text().find("X-talk FL2-->FL3 (v_apd2, v_apd3, x-talk %): (0.02, 0.04, 2.00)"),
              std::string::npos);
    ASSERT_TRUE(w.x_talk_figure());
    EXPECT_EQ(w.x_talk_figure()->axes().size(), 2u);
}

// ---- camera and templates --------------------------------------------------------------

TEST_F(LumoGuiOpticsTest, LoadedImageTakesTheChannelOfAWavelengthPrefix) {
    vantorel::console::Capture quiet;
    LumoGui& w = make();
    const auto img = acquire::testing::ScriptedOptics::flat_image(5.0);
    // A leading 488 selects channel 2, while a name without a wavelength leaves the channel unset
    // and must not inherit the one from the image loaded before it.
    for (const auto& [name, channel] : std::vector<std::pair<std::string, std::optional<int>>>{
             {"488_beam.h5", 2}, {"beam.h5", std::nullopt}}) {
        const std::string file = (root_.path() / name).string();
        vantorel::util_file_io::save_image_to_h5(img, file);
        prompts.answer_file(file);
        w.load_image_button_callback();
        ASSERT_TRUE(w.shown_image()) << name;
        EXPECT_EQ(w.shown_image()->channel, channel) << name;
    }
}

TEST_F(LumoGuiOpticsTest, CaptureWithTheLightOffAndNoStillTakesAnImage) {
    vantorel::console::Capture quiet;
    LumoGui& w = make();
    // No means the light stays off. It does not call off the capture, which is why one image is
    // still shown.
    prompts.answer_box(BoxAnswer::no);
    w.capture_image_button_callback();
    EXPECT_EQ(titles(), std::vector<std::string>{"Illumination OFF"});
    EXPECT_FALSE(optics.has("top_on"));
    EXPECT_EQ(w.images_shown(), 1);
}

TEST_F(LumoGuiOpticsTest, SavingImagesWritesOnlyH5WithAnImageHeld) {
    vantorel::console::Capture out;
    LumoGui& w = make();
    const fs::path dir = RefFiles::Paths().at("DataDir");
    prompts.answer_file((dir / "none.h5").string());
    w.save_image_button_callback();  // nothing held yet
    EXPECT_NE(out.text().find("No stored image to save. Capture an image first."),
              std::string::npos);
    // From here on an image is held, so the next refusal is down to the .png ending alone.
    optics.image = acquire::testing::ScriptedOptics::flat_image(3.0);
    prompts.answer_file((dir / "shot.png").string());
    w.save_image_button_callback();
    prompts.answer_file((dir / "shot.h5").string());
    w.save_image_button_callback();
    EXPECT_FALSE(fs::exists(dir / "none.h5"));
    EXPECT_FALSE(fs::exists(dir / "shot.png"));
    ASSERT_TRUE(fs::exists(dir / "shot.h5"));
    // Reading the file back and comparing it with the scripted image checks the pixels and not
    // just that a file exists.
    EXPECT_EQ(vantorel::util_file_io::load_image_from_h5((dir / "shot.h5").string()),
              *optics.image);
    EXPECT_TRUE(titles().empty());
}

TEST_F(LumoGuiOpticsTest, TemplatesGoToTheMoldDefaultOrAChosenFileWithTheirMoldId) {
    vantorel::console::Capture quiet;
    LumoGui& w = make();
    optics.image = acquire::testing::ScriptedOptics::flat_image(3.0);
    const fs::path dir = RefFiles::Paths().at("NCTemplateFileDir");
    w.view()->findChild<QLineEdit*>(gui::names::moldIDEntry)->setText("M123");
    // Lets the queued handling of the new text finish before the flag is set below.
    QTest::qWait(10);

    w.validation_controller().moldID_validated = true;
    prompts.answer_box(BoxAnswer::no);   // make current?
    prompts.answer_box(BoxAnswer::yes);  // save to the default
    w.make_nc_template_from_image_button_callback();
    // Declining to make the template current does not stop it from being saved. With a validated
    // mold the default file is named after the mold ID.
    EXPECT_EQ(optics.nc_template_fname, (dir / "M123_nc_template.h5").string());
    EXPECT_NE(message_of("New Template").find("Make current template?"), std::string::npos);

    // Without validation the mold's default file is not offered. The second Yes is then for a file
    // of the operator's choice, and the stored mold ID becomes NA.
    w.validation_controller().moldID_validated = false;
    prompts.answer_box(BoxAnswer::yes);
    prompts.answer_box(BoxAnswer::yes);
    prompts.answer_file((root_.path() / "mine.h5").string());
    w.make_nc_template_from_image_button_callback();
    EXPECT_EQ(w.camera_frame_content(), "template");
    EXPECT_FALSE(w.view()->findChild<QLabel*>("template_image_label")->pixmap().isNull());

    // A mold ID that is not a plain name is not taken as validated.
    w.validation_controller().moldID_validated = true;
    // This ID contains path parts and cannot serve as a plain file name in the template directory,
    // so the flag is disregarded and the question is the one for an unvalidated mold.
    w.view()->findChild<QLineEdit*>(gui::names::moldIDEntry)->setText("../evil");
    QTest::qWait(10);
    prompts.answer_box(BoxAnswer::yes);
    prompts.answer_box(BoxAnswer::no);
    w.make_nc_template_from_image_button_callback();
    EXPECT_EQ(prompts.asked().back().message, "Save template to user-specified file?");

    std::string output;
    // The files are read with h5py as well, to check that the attribute and data set names are
    // found by a reader other than the package's own.
    const int rc = vantorel::testing::run_python(
        "-c \"import h5py,sys; a=h5py.File(sys.argv[1]); b=h5py.File(sys.argv[2]); "
        "print(a.attrs['mold_id'], b.attrs['mold_id'], a['template'].shape)\" " +
            (dir / "M123_nc_template.h5").string() + " " + (root_.path() / "mine.h5").string(),
        &output);
    EXPECT_EQ(rc, 0) << output;
    EXPECT_NE(output.find("M123 NA (2, 2)"), std::string::npos) << output;
}

TEST_F(LumoGuiOpticsTest, ArrowMoveOutsideTheAxesMovesNothingButTakesAnImage) {
    vantorel::console::Capture quiet;
    LumoGui& w = make();
    // The arguments are the axis, the direction and the number of steps: axis 1, direction -1 and
    // 25 steps give 0,-25,0. Axis 5 is none of x, y and z, so the move that goes out is all zeros.
    w.arrow_move_xyz_button_callback(1, -1, 25);
    w.arrow_move_xyz_button_callback(5, 1, 25);
    EXPECT_TRUE(optics.has("move_xyz 0,-25,0"));
    EXPECT_TRUE(optics.has("move_xyz 0,0,0"));
    EXPECT_EQ(w.images_shown(), 2);
    EXPECT_EQ(no_waits.waits().back(), 0.25);
}

TEST_F(LumoGuiOpticsTest, DisplacementToConfigAsksWithBothValuesAndStoresWholeNumbers) {
    vantorel::console::Capture quiet;
    LumoGui& w = make();
    optics.displacement = {11, -22, 33};
    // The cancelled attempt comes first, to show that the value is not stored until the question
    // is confirmed. value() with a default also covers a config that has no such key yet.
    prompts.answer_box(BoxAnswer::cancel);
    w.copy_total_displacement_to_config_file_button_callback();
    EXPECT_NE(config().value("HOME_TO_ELECTRODE", HwConfig::array()),
              HwConfig::array({11, -22, 33}));
    prompts.answer_box(BoxAnswer::ok);
    w.copy_total_displacement_to_config_file_button_callback();
    const std::string m = message_of("Confirm write to config file");
    // A position of 0 means the message begins with this text. The current value after the bracket
    // is left open, as it depends on the installed config.
    EXPECT_EQ(m.find("Config file parameter HOME_TO_ELECTRODE will be overwritten:\n\tCurrent "
                     "value: ["),
              0u);
    EXPECT_NE(m.find("\n\tNew value: [11, -22, 33]\nAre you sure?"), std::string::npos);
    EXPECT_EQ(config_file().at("HOME_TO_ELECTRODE"), HwConfig::array({11, -22, 33}));
    EXPECT_TRUE(optics.has("verbose off"));
}

TEST_F(LumoGuiOpticsTest, EveryLaserOnAsksUnderTheOverrideAndCancelLeavesItOff) {
    vantorel::console::Capture quiet;
    LumoGui& w = make();
    w.flags().laser_safe_override_bool = true;
    // Three separate ways of switching the laser on. Each has to ask for itself, so a further one
    // belongs in this list.
    const std::vector<std::function<void()>> ons = {
        [&] { w.excitation_toggle_button_callback(0); },
        [&] { w.excitation_illumination_on_set_button_callback(0); },
        [&] { w.excitation_illumination_on_set_commanded_button_callback(0); },
    };
    for (const auto& on : ons) {
        prompts.answer_box(BoxAnswer::cancel);
        on();
        EXPECT_EQ(optics.laser_state[0], "OFF");
    }
    EXPECT_EQ(prompts.count("Laser Warning"), 3u);
    // Cancel as the default means that confirming the box without choosing leaves the laser off.
    EXPECT_EQ(prompts.asked().back().default_answer, BoxAnswer::cancel);
    prompts.answer_box(BoxAnswer::ok);
    w.excitation_toggle_button_callback(0);
    EXPECT_EQ(optics.laser_state[0], "ON");
    w.excitation_toggle_button_callback(0);  // on: off without a question
    EXPECT_EQ(optics.laser_state[0], "OFF");
    w.flags().laser_safe_override_bool = false;
    w.excitation_toggle_button_callback(0);
    EXPECT_EQ(optics.laser_state[0], "ON");
    // Three cancelled attempts and one confirmed one make four. Neither switching off nor
    // switching on without the override has added a question.
    EXPECT_EQ(prompts.count("Laser Warning"), 4u);
}

TEST_F(LumoGuiOpticsTest, LaserPowerErrorBoxesSpellOutTheValues) {
    vantorel::console::Capture quiet;
    LumoGui& w = make();
    w.requested_laser_power_out_of_range_callback(HwConfig{{"wavelength", 488.0},
                                                           {"power_type", "delivered"},
                                                           {"power", 12.345},
                                                           {"min_power", 0.5},
                                                           {"max_power", 10.0},
                                                           {"equivalent_power_type", "commanded"},
                                                           {"equivalent_power", 20.0},
                                                           {"min_equivalent_power", 1.0},
                                                           {"max_equivalent_power", 15.0}});
    w.laser_power_out_of_spec_callback(
        HwConfig{{"requested_commanded_power", 5.0}, {"laser_measured_power", 2.25}});
    // The callbacks do not have to run on the window's thread, so the boxes are looked for after a
    // few poll periods.
    QTest::qWait(3 * LumoGui::kPollMs);
    // Powers are written with two decimals, 12.345 as 12.35, and the wavelength in the title with
    // one.
    EXPECT_EQ(message_of(" 488.0 nm Laser Power Error"),
              "Requested delivered power outside of allowed range:\n\nRequested delivered power: "
              "12.35\n\tMin: 0.50\n\tMax: 10.00\nRequested equivalent commanded power: "
              "20.00\n\tMin: 1.00\n\tMax: 15.00");
    EXPECT_EQ(message_of("Laser Power Error"),
              "Laser measured power differs from requested:\n\nRequested commanded power: 5.00 "
              "mW\nLaser measured power: 2.25 mW\n\nCheck laser is properly interlocked.");
}

TEST_F(LumoGuiOpticsTest, EditingTheHwConfigKeepsTheWindowLiveAndReloadsWhenTheEditorCloses) {
    vantorel::console::Capture quiet;
    LumoGui& w = make();
    std::atomic<bool> close_editor{false}, editing{false};
    auto previous = vantorel::util_file_io::detail::set_editor_launcher([&](const std::string& f) {
        auto c = HwConfig::parse(vantorel::testing::read_text_file(f));
        c["BEAM_DIVERGENCE_MAX"] = 7.5;
        vantorel::testing::write_text_file(f, c.dump(4));
        editing = true;
        while (!close_editor)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    w.open_hw_config_callback();
    ASSERT_TRUE(QTest::qWaitFor([&] { return editing.load(); }, 10000));
    QTest::qWait(3 * LumoGui::kPollMs);  // the window runs while the editor is open
    // The file already holds 7.5 by now, but the window keeps the old value because the reload
    // belongs to the closing of the editor.
    EXPECT_NE(config().value("BEAM_DIVERGENCE_MAX", 0.0), 7.5);
    close_editor = true;
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return config().value("BEAM_DIVERGENCE_MAX", 0.0) == 7.5; }, 10000));
    vantorel::util_file_io::detail::set_editor_launcher(previous);
}

TEST_F(LumoGuiOpticsTest, ZStackBeamPixelPlusTheCropOffsetReachesThePlot) {
    vantorel::console::Capture quiet;
    LumoGui& w = make();
    const std::size_t slices = 41, rows = 90, cols = 120;
    std::vector<std::uint16_t> data;
    for (std::size_t k = 0; k < slices; ++k) {
        // The beam is narrowest and brightest in slice 20, the middle of the 41. Its width goes
        // from 3.0 there to 3.0 + 0.05 * 20 = 4.0 in the outer slices, and its height from 4000 to
        // 3980, so the best slice is unique.
        const double width = 3.0 + 0.05 * std::abs(double(k) - 20.0);
        const auto plane = vantorel::FluorCamMock::create_gaussian(
            {int(rows), int(cols)}, {width, width}, {60.0, 80.0},
            4000.0 - std::abs(double(k) - 20.0));
        for (std::size_t i = 0; i < rows * cols; ++i)
            data.push_back(static_cast<std::uint16_t>(plane.as_double(i)));
    }
    const std::string file =
        vantorel::util_file_io::save_z_stack(h5::NDArray({slices, rows, cols}, data), "beam");
    std::optional<std::array<std::int64_t, 2>> got;
    std::string got_file;
    // Takes the place of the plot and keeps what it would have been given, so that the result can
    // be compared as numbers.
    w.set_z_stack_plotter([&](const std::string& f, const std::vector<double>&,
                              const std::vector<double>&, const std::vector<double>&,
                              std::optional<std::array<std::int64_t, 2>> pixel) {
        got_file = f;
        got = pixel;
    });
    prompts.answer_file(file);
    w.measure_z_stack_laser_callback();
    EXPECT_EQ(got_file, file);
    ASSERT_TRUE(got);
    // The centre was given to create_gaussian as 60, 80 and arrives here as 80, 60, so the two use
    // opposite axis orders. The pixel counts in the whole plane: a position within a crop, without
    // the crop's offset added, would be smaller.
    EXPECT_EQ(*got, (std::array<std::int64_t, 2>{80, 60}));
    EXPECT_EQ(prompts.asked().back().options.initial_dir, RefFiles::Paths().at("DataDir"));
}

// ---- camera frame, views and the simulated instrument's devices -----------------------

TEST_F(LumoGuiOpticsTest, AClickOnTheCameraImagePicksThePixelUnderIt) {
    vantorel::console::Capture out;
    LumoGui& w = make();
    QTest::mouseClick(
        w.view()->findChild<QPushButton*>("move_last_pick_xy_to_excitation_xy_button"),
        Qt::LeftButton);
    EXPECT_LT(optics.index_of("pick_to_excitation"), 0);  // nothing picked yet
    EXPECT_TRUE(out.contains("No picked point. Click the camera image first."));

    // A full camera image, shown 360 x 270: a quarter of the picture's width
    // is a quarter of the image's.
    w.update_image(acquire::testing::ScriptedOptics::flat_image(1.0, 1080, 1440));
    auto* picture = w.view()->findChild<QLabel*>("camera_image_label");
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(picture->pixmap().size(), QSize(360, 270));
    const struct {
        QPoint at;
        // The picture is a quarter of the image in both directions, 1440 / 360 = 1080 / 270 = 4.
        // So (90, 27) becomes (360, 108), and the last pixel (359, 269) becomes (1436, 1076).
        std::array<int, 2> picked;
    } clicks[] = {{{180, 135}, {720, 540}}, {{90, 27}, {360, 108}}, {{359, 269}, {1436, 1076}}};
    for (const auto& c : clicks) {
        QTest::mouseClick(picture, Qt::LeftButton, {}, c.at);
        EXPECT_EQ(w.last_pick_xy, c.picked) << c.at.x() << "," << c.at.y();
    }
    EXPECT_EQ(w.view()->findChild<QLabel*>("last_pick_label")->text(),
              "Picked (x, y): (1436, 1076)");
    // The picture's columns run from 0 to 359, so x = 360 is the first one outside it. The earlier
    // pick has to survive.
    QTest::mouseClick(picture, Qt::LeftButton, {}, QPoint(360, 100));  // beside the picture
    EXPECT_EQ(w.last_pick_xy, (std::array<int, 2>{1436, 1076}));

    // A picture of a region (the constriction's, after autofocus): the pick
    // is in the whole image.
    w.update_image(acquire::testing::ScriptedOptics::flat_image(1.0, 1080, 1440), std::nullopt,
                   false, LumoGui::Region{100, 200, 480, 360});
    QTest::mouseClick(picture, Qt::LeftButton, {}, QPoint(180, 135));
    EXPECT_EQ(w.last_pick_xy, (std::array<int, 2>{340, 380}));

    // Showing a whole image again has to drop the region, so the same click now means (720, 540).
    w.update_image(acquire::testing::ScriptedOptics::flat_image(1.0, 1080, 1440));
    QTest::mouseClick(picture, Qt::LeftButton, {}, QPoint(180, 135));
    QTest::mouseClick(
        w.view()->findChild<QPushButton*>("move_last_pick_xy_to_excitation_xy_button"),
        Qt::LeftButton);
    EXPECT_TRUE(optics.has("pick_to_excitation 720,540"));
}

TEST_F(LumoGuiOpticsTest, TheViewButtonsToggleTheCameraAndServiceViews) {
    vantorel::console::Capture quiet;
    LumoGui& w = make();
    auto* v = w.view();
    auto* camera = v->frame_named(gui::names::camera_control_frame);
    auto* measurements = v->frame_named(gui::names::image_measurements_frame);
    auto* service = v->frame_named(gui::names::service_util_frame);
    auto* advanced = v->frame_named(gui::names::advanced_util_frame);
    auto* camera_button = v->findChild<QPushButton*>("camera_view_button");
    auto* service_button = v->findChild<QPushButton*>("service_view_button");
    ASSERT_TRUE(camera_button && service_button);
    EXPECT_TRUE(camera_button->parentWidget() == v->frame_named(gui::names::views_frame));

    EXPECT_TRUE(w.camera_view_shown());
    QTest::mouseClick(camera_button, Qt::LeftButton);
    EXPECT_FALSE(w.camera_view_shown());
    // isHidden() reports whether the widget itself was hidden. Unlike isVisible(), it does not
    // depend on the parent window being on the screen.
    EXPECT_TRUE(camera->isHidden() && measurements->isHidden());
    QTest::mouseClick(camera_button, Qt::LeftButton);
    EXPECT_TRUE(!camera->isHidden() && !measurements->isHidden());

    EXPECT_FALSE(v->service_view_shown());  // the R&D panel is closed at start
    QTest::mouseClick(service_button, Qt::LeftButton);
    EXPECT_TRUE(v->service_view_shown());
    // Opening the service view opens the R&D panel with it, but closing the view leaves the panel
    // open, as checked below.
    EXPECT_TRUE(v->r_and_d_shown());
    QTest::mouseClick(service_button, Qt::LeftButton);
    EXPECT_FALSE(v->service_view_shown());
    EXPECT_TRUE(service->isHidden() && advanced->isHidden());
    EXPECT_TRUE(v->r_and_d_shown());  // the bias entries stay
    QTest::mouseClick(service_button, Qt::LeftButton);
    EXPECT_TRUE(!service->isHidden() && !advanced->isHidden());

    // Autofocus shows a hidden camera view before it starts.
    QTest::mouseClick(camera_button, Qt::LeftButton);
    prompts.answer_box(BoxAnswer::ok);
    ASSERT_TRUE(w.do_focus_and_NC_align_button_callback());
    // Checked before settle(), so the view must have been brought back by the callback itself and
    // not later by the run.
    EXPECT_TRUE(w.camera_view_shown());
    settle();
}

TEST_F(LumoGuiOpticsTest, AFailedStageStepShowsItsMessageAndKeepsTheNextButtonShut) {
    vantorel::console::Capture quiet;
    LumoGui& w = make();
    auto* next = w.view()->findChild<QPushButton*>("go_nc_from_home_button");
    w.go_mcl_ship_position_button_callback();  // shuts it
    ASSERT_FALSE(next->isEnabled());
    // One failure is scripted, so the first homing fails and the second, with the list used up,
    // succeeds and opens the button again.
    optics.stage_results = {{false, "Stage homing failed: the stage did not reach home."}};
    w.go_mcl_home_button_callback();
    EXPECT_EQ(message_of("Stage Error"), "Stage homing failed: the stage did not reach home.");
    EXPECT_FALSE(next->isEnabled());
    w.go_mcl_home_button_callback();
    EXPECT_TRUE(next->isEnabled());
    EXPECT_EQ(prompts.count("Stage Error"), 1u);

    // A failed arrow move still takes its image; a refused laser power that
    // the package has already shown gets no second box.
    optics.stage_results = {{false, "Stage move failed (stage error -3)."}};
    const int images = w.images_shown();
    w.arrow_move_xyz_button_callback(0, 1, 10);
    EXPECT_EQ(prompts.count("Stage Error"), 2u);
    EXPECT_EQ(w.images_shown(), images + 1);
    // An empty message marks a refusal that has already been shown, so no box follows. The second
    // refusal carries a text and gets one.
    optics.switch_results = {{false, ""}, {false, "Laser 0 is not connected."}};
    w.excitation_illumination_on_set_button_callback(0);
    EXPECT_EQ(prompts.count("Laser Error"), 0u);
    w.excitation_illumination_on_set_button_callback(0);
    EXPECT_EQ(message_of("Laser Error"), "Laser 0 is not connected.");
    EXPECT_EQ(optics.laser_state[0], "OFF");
}

// The window's own controllers on the simulated instrument: the buttons
// reach the simulated stage and laser.
TEST_F(LumoGuiOpticsTest, OnTheSimulatedInstrumentTheButtonsReachTheStageAndLaser) {
    vantorel::console::Capture quiet;
    LumoGui& w = make(1, false);
    auto& ic = *w.instrument_controller();
    auto* v = w.view();
    // The entry is read when an arrow is clicked: 250 steps give +250 in x for the plus button and
    // -250 in z for the minus button, and y stays 0.
    v->findChild<QLineEdit*>("n_steps_entry")->setText("250");
    QTest::mouseClick(v->findChild<QPushButton*>("x_plus_button"), Qt::LeftButton);
    QTest::mouseClick(v->findChild<QPushButton*>("z_minus_button"), Qt::LeftButton);
    EXPECT_EQ(ic.optomech_controller().get_total_displacement(),
              (std::array<int, 3>{250, 0, -250}));
    QTest::mouseClick(v->findChild<QPushButton*>("go_mcl_home_button"), Qt::LeftButton);
    EXPECT_EQ(ic.optomech_controller().get_total_displacement(), (std::array<int, 3>{0, 0, 0}));

    auto* power = v->findChild<QLineEdit*>("laser_power_entry_0");
    ASSERT_NE(power, nullptr);
    power->setText("12.5");
    // setText() does not emit editingFinished, which Qt sends when the user leaves the field or
    // presses Enter. The signal is sent by hand so that the entry is taken over.
    Q_EMIT power->editingFinished();
    EXPECT_EQ(ic.illumination_controller().laser_power_entries().at(0), 12.5);

    // Under the override the laser asks first; Cancel leaves it off.
    w.flags().laser_safe_override_bool = true;
    auto* on = v->findChild<QPushButton*>("excitation_on_set_button_0");
    prompts.answer_box(BoxAnswer::cancel);
    QTest::mouseClick(on, Qt::LeftButton);
    EXPECT_EQ(ic.illumination_controller().excitation_illumination_state(0), "OFF");
    prompts.answer_box(BoxAnswer::ok);
    QTest::mouseClick(on, Qt::LeftButton);
    EXPECT_EQ(ic.illumination_controller().excitation_illumination_state(0), "ON");
    // Both clicks asked, so a cancelled question does not keep the next attempt from being asked
    // about.
    EXPECT_EQ(prompts.count("Laser Warning"), 2u);
    EXPECT_EQ(prompts.count("Laser Error"), 0u);
    // The controller's state changes with the click, but the label follows through the window's
    // polling, so the wait comes before the label is read.
    QTest::qWait(3 * LumoGui::kPollMs);
    EXPECT_EQ(v->findChild<QLabel*>("excitation_state_label_0")->text(), "488.0 nm: ON");
    QTest::mouseClick(v->findChild<QPushButton*>("excitation_off_button_0"), Qt::LeftButton);
    EXPECT_EQ(ic.illumination_controller().excitation_illumination_state(0), "OFF");
    QTest::qWait(3 * LumoGui::kPollMs);
    EXPECT_EQ(v->findChild<QLabel*>("excitation_state_label_0")->text(), "488.0 nm: OFF");
}

}  // namespace
}  // namespace acquire::shell
