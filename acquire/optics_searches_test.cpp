#include "acquire/optics_searches.h"

#include "acquire/optics_controllers.h"
#include "vantorel/RefFiles.h"
#include "vantorel/util/camera_scene.h"
#include "vantorel/util/console.h"
#include "vantorel/util/hw_wait.h"
#include "vantorel/util/serial_sim.h"
#include "vantorel/util/util_fluor_cam.h"
#include "vantorel/util/util_hw_params.h"
#include "vantorel/util/util_laser_coherent.h"
#include "vantorel/util/util_mclmd.h"
#include "vantorel/util_file_io_aux.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

namespace acquire::optics_searches {
namespace {

namespace h5 = vantorel::h5;
namespace scene = vantorel::camera_scene;
using vantorel::util_hw_params::STEPS_PER_PIXEL;

constexpr int kRows = vantorel::FluorCamMock::kRows, kCols = vantorel::FluorCamMock::kColumns;

// The stage displacement (x, y) that shows cartridge point `p` at image pixel `at`.
std::array<double, 3> showing(std::array<double, 2> p, std::array<double, 2> at, double z) {
    return {(at[0] - p[0]) * STEPS_PER_PIXEL, (at[1] - p[1]) * STEPS_PER_PIXEL, z};
}

ip::Plane render(std::array<double, 3> stage, bool top = true, std::array<bool, 3> lasers = {}) {
    scene::SceneState s;
    s.stage_steps = stage;
    s.top_on = top;
    s.laser_on = lasers;
    return scene::render(s, kRows, kCols, 7);
}

h5::NDArray as_image(const ip::Plane& p) {
    std::vector<double> v(static_cast<std::size_t>(p.size()) * 3);
    for (Eigen::Index r = 0; r < p.rows(); ++r)
        for (Eigen::Index c = 0; c < p.cols(); ++c)
            for (int k = 0; k < 3; ++k)
                v[(static_cast<std::size_t>(r) * p.cols() + c) * 3 + k] = p(r, c);
    return h5::NDArray({hsize_t(p.rows()), hsize_t(p.cols()), 3}, std::move(v));
}

const std::array<double, 2> kCentre{kCols / 2.0, kRows / 2.0};

TEST(OpticsFinders, SharpnessPeaksAtTheFocus) {
    const double z = scene::FOCUS_Z_STEPS;
    const double at_focus = focus_sharpness(render({0, 0, z}));
    for (double off : {-400.0, -40.0, 40.0, 400.0})
        EXPECT_LT(focus_sharpness(render({0, 0, z + off})), at_focus) << off;
    // Farther off is less sharp on either side.
    EXPECT_LT(focus_sharpness(render({0, 0, z + 400})), focus_sharpness(render({0, 0, z + 40})));
    EXPECT_LT(focus_sharpness(render({0, 0, z - 400})), focus_sharpness(render({0, 0, z - 40})));
}

TEST(OpticsFinders, ElectrodeEdgeAndReferenceFoundWithinAPixel) {
    const double z = scene::FOCUS_Z_STEPS;
    // The reference shown at (600.0, 400.0): the edge line at row 400.
    const auto at = showing(scene::ELECTRODE_REFERENCE, {600, 400}, z);
    const ip::Plane plane = render(at);
    const Found edge = find_electrode_edge(plane);
    EXPECT_TRUE(edge.found);
    EXPECT_NEAR(edge.y, 400, 1.0);
    const Found ref = find_electrode_reference(as_image(plane), 1);
    EXPECT_TRUE(ref.found) << ref.score;
    EXPECT_NEAR(ref.x, 600, 1.0);
    EXPECT_NEAR(ref.y, 400, 1.0);

    // The edge without its notch (the reference 500 px out of view to the
    // right) is an edge but no reference.
    const ip::Plane plain = render(showing(scene::ELECTRODE_REFERENCE, {1440 + 200, 400}, z));
    EXPECT_TRUE(find_electrode_edge(plain).found);
    const Found none = find_electrode_reference(as_image(plain), 1);
    EXPECT_FALSE(none.found);
    EXPECT_LT(none.score, 0.7);

    // Only leads and plastic in view: no edge.
    EXPECT_FALSE(find_electrode_edge(render({0, 0, z})).found);
}

TEST(OpticsFinders, ConstrictionFoundWithItsTemplateWithinAPixel) {
    const double z = scene::FOCUS_Z_STEPS;
    const h5::NDArray centred = as_image(render(showing(scene::CONSTRICTION, kCentre, z)));
    const h5::NDArray tmpl = ip::make_template(centred, {720, 540}, 1);
    const auto shifted = as_image(render(showing(scene::CONSTRICTION, {431.0, 702.0}, z)));
    const Found nc = find_constriction(shifted, tmpl, 1);
    EXPECT_TRUE(nc.found) << nc.score;
    EXPECT_NEAR(nc.x, 431, 1.0);
    EXPECT_NEAR(nc.y, 702, 1.0);
    // Partly in view at the image's bottom: no match.
    for (double y : {1040.0, 1100.0, 1140.0}) {
        const auto part = as_image(render(showing(scene::CONSTRICTION, {720.0, y}, z)));
        EXPECT_FALSE(find_constriction(part, tmpl, 1).found) << y;
    }
    // The electrode in view instead: not found.
    const auto elsewhere = as_image(render(showing(scene::ELECTRODE_CENTER, kCentre, z)));
    EXPECT_FALSE(find_constriction(elsewhere, tmpl, 1).found);
}

TEST(OpticsFinders, LaserSpotFoundWithinAPixelAndNothingReportsWhy) {
    const double z = scene::FOCUS_Z_STEPS;
    const SpotFit spot = find_laser_spot(render({0, 0, z}, false, {false, true, false}));
    ASSERT_TRUE(spot.success) << spot.message;
    EXPECT_NEAR(spot.x(), scene::LASER_SPOT_XY[1][0], 0.5);
    EXPECT_NEAR(spot.y(), scene::LASER_SPOT_XY[1][1], 0.5);
    EXPECT_NEAR(std::abs(spot.params[4]), scene::LASER_SPOT_SIGMA_PX, 0.3);

    // No laser on: noise alone.
    const SpotFit none = find_laser_spot(render({0, 0, z}, false));
    EXPECT_FALSE(none.success);
    EXPECT_NE(none.message.find("No laser spot found"), std::string::npos) << none.message;
}

// The package's controllers on the simulated camera, which draws the
// cartridge where their stage stands.
struct SimulatedOptics : ::testing::Test {
    void SetUp() override {
        OpticsHardware hw;
        hw.stage = std::make_shared<vantorel::MclMicrodriveMock>();
        hw.lasers.push_back(std::make_shared<vantorel::CoherentLaser>(vantorel::LaserTuple{
            ports.open(vantorel::serial::SimulatedSerialPorts::kLaserPort, 2.0), "Coherent"}));
        hw.top_illumination_output = [](double) {};
        hw.confirm_extended_search = [this] {
            ++extended_asked;
            return extended_answer;
        };
        c = make_optics_controllers(1, std::make_shared<vantorel::FluorCamMock>(), 1,
                                    std::move(hw));
        c.illumination_controller->configure_for_default_imaging(true);
    }
    OptomechController& stage() { return *c.optomech_controller; }
    void go_to(std::array<double, 3> steps) {
        stage().move_to_xyz_wrt_global(
            {int(std::lround(steps[0])), int(std::lround(steps[1])), int(std::lround(steps[2]))},
            true);
    }
    // Where the image centre looks, in cartridge pixels.
    std::array<double, 2> looking_at() {
        const auto d = stage().get_total_displacement();
        return {kCentre[0] - d[0] / STEPS_PER_PIXEL, kCentre[1] - d[1] / STEPS_PER_PIXEL};
    }
    // The operator's answer when a search runs long, and how often asked.
    bool extended_answer = true;
    int extended_asked = 0;
    vantorel::hw_wait::Recorder no_waits;
    vantorel::serial::SimulatedSerialPorts ports{[] { return 10; }};
    vantorel::console::Capture quiet;
    OpticsControllers c;
};

TEST_F(SimulatedOptics, FocusFromAfarEndsAtTheFocalPlaneAndFailsInTheDark) {
    const auto f = stage().find_focus(true, true, true, false, false, nullptr);
    ASSERT_TRUE(f.success) << f.message;
    EXPECT_NEAR(stage().get_total_displacement()[2], scene::FOCUS_Z_STEPS, 8);
    EXPECT_EQ(f.dz, stage().get_total_displacement()[2]);

    // Light off: nothing changes with z, the stage goes back.
    c.illumination_controller->top_illumination_turn_off();
    go_to({0, 0, -300});
    const auto dark = stage().find_focus(true, false, false, false, false, nullptr);
    EXPECT_FALSE(dark.success);
    EXPECT_NE(dark.message.find("No focus found"), std::string::npos) << dark.message;
    EXPECT_EQ(stage().get_total_displacement()[2], -300);

    // Cancelled: back where the search began.
    c.illumination_controller->top_illumination_turn_on_set();
    const std::atomic<bool> cancel{true};
    const auto stopped = stage().find_focus(true, true, true, false, false, &cancel);
    EXPECT_FALSE(stopped.success);
    EXPECT_EQ(stopped.message, "Focus search cancelled.");
    EXPECT_EQ(stage().get_total_displacement()[2], -300);
}

TEST_F(SimulatedOptics, EdgeThenReferenceCentresTheReference) {
    go_to({0, 0, scene::FOCUS_Z_STEPS});
    ASSERT_TRUE(stage().move_up_to_find_electrode_edge(nullptr).first);
    EXPECT_NEAR(looking_at()[1], scene::ELECTRODE.y1, 2.0);
    const auto ref = stage().find_electrode_reference_here_and_center();
    ASSERT_TRUE(ref.first) << ref.second;
    EXPECT_NEAR(looking_at()[0], scene::ELECTRODE_REFERENCE[0], 1.5);
    EXPECT_NEAR(looking_at()[1], scene::ELECTRODE_REFERENCE[1], 1.5);
}

TEST_F(SimulatedOptics, FocalPlaneMappedAtTheReferenceAndJumpedTo) {
    // Not mapped yet: the jump says so and moves nothing.
    go_to({10, 20, 30});
    stage().jump_to_focus_plane_this_xy();
    EXPECT_TRUE(quiet.contains("No focal plane mapped."));
    EXPECT_EQ(stage().get_total_displacement()[2], 30);

    go_to(showing(scene::ELECTRODE_REFERENCE, kCentre, scene::FOCUS_Z_STEPS + 60));
    const auto start = stage().get_total_displacement();
    ASSERT_TRUE(stage().map_focus_plane_from_centered_electrode_reference()) << quiet.text();
    // Back at the start's x and y, at the focus; the flat cartridge gives a
    // level plane.
    const auto mapped = stage().get_total_displacement();
    EXPECT_EQ(mapped[0], start[0]);
    EXPECT_EQ(mapped[1], start[1]);
    EXPECT_NEAR(mapped[2], scene::FOCUS_Z_STEPS, 8);
    go_to({start[0] + 500.0, start[1] - 400.0, 0});
    stage().jump_to_focus_plane_this_xy();
    EXPECT_NEAR(stage().get_total_displacement()[2], scene::FOCUS_Z_STEPS, 8);
}

TEST_F(SimulatedOptics, StayInFocusPlaneSetsZOnXyMovesOnlyWhenOnAndMapped) {
    auto z = [&] { return stage().get_total_displacement()[2]; };
    // The plane's z at the stage's x and y is where the jump goes: a stage on
    // the plane does not move.
    auto on_plane = [&] {
        const int before = z();
        stage().jump_to_focus_plane_this_xy();
        return z() == before;
    };
    stage().stay_in_focus_plane_bool = true;
    // On but nothing mapped: moves go as asked.
    go_to(showing(scene::ELECTRODE_REFERENCE, kCentre, scene::FOCUS_Z_STEPS + 60));
    const int z0 = z();
    ASSERT_EQ(stage().move_xyz_wrapper({100, 0, -50}), (Check{true, ""}));
    EXPECT_EQ(z(), z0 - 50);
    stage().move_xyz_wrapper({-100, 0, 50});

    // Mapped while on (the way back to the first view ends at its focus).
    ASSERT_TRUE(stage().map_focus_plane_from_centered_electrode_reference()) << quiet.text();
    const int mapped = z();
    EXPECT_NEAR(mapped, scene::FOCUS_Z_STEPS, 8);
    // A z-only move goes as asked; an x-y move lands on the plane, its own z
    // dropped.
    stage().move_xyz_wrapper({0, 0, -100});
    EXPECT_EQ(z(), mapped - 100);
    stage().move_xyz_wrapper({500, -400, -100});
    EXPECT_TRUE(on_plane());
    EXPECT_NEAR(z(), mapped, 40);
    stage().move_last_pick_xy_to_excitation_xy({700, 500});
    EXPECT_TRUE(on_plane());
    // An absolute move follows the plane unless its z is forced.
    auto d = stage().get_total_displacement();
    stage().move_to_xyz_wrt_global({d[0] - 300, d[1], d[2] - 200}, false);
    EXPECT_TRUE(on_plane());
    d = stage().get_total_displacement();
    stage().move_to_xyz_wrt_global({d[0] + 300, d[1], d[2] - 200}, true);
    EXPECT_EQ(z(), d[2] - 200);

    // Off: x-y moves keep their z.
    stage().stay_in_focus_plane_bool = false;
    const int low = z();
    stage().move_xyz_wrapper({-500, 400, 0});
    EXPECT_EQ(z(), low);
    EXPECT_FALSE(on_plane());
}

TEST_F(SimulatedOptics, SpiralFindsAReferenceOutOfViewAndGivesUpFarAway) {
    // The reference out of view, 800 px left of the image middle and 300 above.
    go_to(showing(scene::ELECTRODE_REFERENCE, {kCentre[0] - 800, kCentre[1] - 300},
                  scene::FOCUS_Z_STEPS));
    const auto found = stage().spiral_find_electrode_reference_and_center(nullptr);
    ASSERT_TRUE(found.first) << found.second;
    EXPECT_NEAR(looking_at()[0], scene::ELECTRODE_REFERENCE[0], 1.5);
    EXPECT_NEAR(looking_at()[1], scene::ELECTRODE_REFERENCE[1], 1.5);

    // From the constriction the reference is out of reach: back to the start.
    go_to(showing(scene::CONSTRICTION, kCentre, scene::FOCUS_Z_STEPS));
    const auto start = stage().get_total_displacement();
    const auto lost = stage().spiral_find_electrode_reference_and_center(nullptr);
    EXPECT_FALSE(lost.first);
    EXPECT_NE(lost.second.find("spiral search of 25 positions"), std::string::npos) << lost.second;
    EXPECT_EQ(stage().get_total_displacement(), start);
}

TEST_F(SimulatedOptics, SpiralPastItsFirstRingAsksOnceAndGoesOnOnlyOnOk) {
    // Found in the first ring: nothing asked.
    go_to(showing(scene::ELECTRODE_REFERENCE, {kCentre[0] - 800, kCentre[1] - 300},
                  scene::FOCUS_Z_STEPS));
    ASSERT_TRUE(stage().spiral_find_electrode_reference_and_center(nullptr).first);
    EXPECT_EQ(extended_asked, 0);

    // 1500 px left of the image middle only the second ring shows it.
    const auto far =
        showing(scene::ELECTRODE_REFERENCE, {kCentre[0] - 1500, kCentre[1]}, scene::FOCUS_Z_STEPS);
    go_to(far);
    const auto found = stage().spiral_find_electrode_reference_and_center(nullptr);
    ASSERT_TRUE(found.first) << found.second;
    EXPECT_EQ(extended_asked, 1);
    EXPECT_NEAR(looking_at()[0], scene::ELECTRODE_REFERENCE[0], 1.5);
    EXPECT_NEAR(looking_at()[1], scene::ELECTRODE_REFERENCE[1], 1.5);

    // Cancel: no further image, the stage back at the start.
    extended_answer = false;
    go_to(far);
    const auto start = stage().get_total_displacement();
    const auto aborted = stage().spiral_find_electrode_reference_and_center(nullptr);
    EXPECT_FALSE(aborted.first);
    EXPECT_NE(aborted.second.find("aborted"), std::string::npos) << aborted.second;
    EXPECT_EQ(extended_asked, 2);
    EXPECT_EQ(stage().get_total_displacement(), start);
}

TEST_F(SimulatedOptics, EdgeAndConstrictionSearchesAskBeforeTheirThirdStepAndStopOnCancel) {
    go_to(showing(scene::CONSTRICTION, kCentre, scene::FOCUS_Z_STEPS));
    const auto image = stage().get_image_wrapper();
    ASSERT_TRUE(image);
    auto& templates = *c.image_template_controller;
    templates.update_nc_template(templates.make_nc_template_from_image(*image, {720, 540}),
                                 std::nullopt);
    // Starting points from which each search needs three steps: the edge
    // 2000 px above the image's middle, the constriction 1750 px below it.
    struct Case {
        const char* name;
        std::array<double, 3> from;
        std::function<bool()> search;
        std::array<double, 2> finds;  // where the image's middle looks at the end
    };
    const std::vector<Case> cases{
        {"edge",
         showing({scene::ELECTRODE_REFERENCE[0], scene::ELECTRODE.y1},
                 {kCentre[0], kCentre[1] - 2000}, scene::FOCUS_Z_STEPS),
         [&] { return stage().move_up_to_find_electrode_edge(nullptr).first; },
         {scene::ELECTRODE_REFERENCE[0], scene::ELECTRODE.y1}},
        {"constriction",
         showing(scene::CONSTRICTION, {kCentre[0], kCentre[1] + 1750}, scene::FOCUS_Z_STEPS),
         [&] { return templates.put_nc_in_image(nullptr); }, scene::CONSTRICTION},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        extended_asked = 0;
        extended_answer = true;
        go_to(k.from);
        EXPECT_TRUE(k.search());
        EXPECT_EQ(extended_asked, 1);
        EXPECT_NEAR(looking_at()[1], k.finds[1], 2.0);

        extended_answer = false;
        go_to(k.from);
        const auto start = stage().get_total_displacement();
        quiet.clear();
        EXPECT_FALSE(k.search());
        EXPECT_EQ(extended_asked, 2);
        EXPECT_EQ(stage().get_total_displacement(), start);
    }
    EXPECT_TRUE(quiet.contains("Constriction search aborted: the operator stopped it."))
        << quiet.text();
}

TEST_F(SimulatedOptics, ConstrictionFoundBelowTheElectrodeAndMovedOntoTheSpot) {
    // A template cut from an image of the constriction.
    go_to(showing(scene::CONSTRICTION, kCentre, scene::FOCUS_Z_STEPS));
    const auto image = stage().get_image_wrapper();
    ASSERT_TRUE(image);
    auto& templates = *c.image_template_controller;
    templates.update_nc_template(templates.make_nc_template_from_image(*image, {720, 540}),
                                 std::nullopt);

    go_to(showing(scene::ELECTRODE_CENTER, kCentre, scene::FOCUS_Z_STEPS));
    stage().go_down_from_electrode_before_nc_finding();
    ASSERT_TRUE(templates.put_nc_in_image(nullptr));
    EXPECT_NEAR(looking_at()[1], scene::CONSTRICTION[1], 1.5);

    stage().update_excitation_xy({700, 560});
    const auto moved = stage().move_nc_to_excitation_xy(nullptr);
    ASSERT_TRUE(moved.first) << moved.second;
    const auto d = stage().get_total_displacement();
    EXPECT_NEAR(scene::CONSTRICTION[0] + d[0] / STEPS_PER_PIXEL, 700, 1.0);
    EXPECT_NEAR(scene::CONSTRICTION[1] + d[1] / STEPS_PER_PIXEL, 560, 1.0);

    // At the electrode the constriction is not in any of the images below.
    go_to(showing(scene::ELECTRODE_CENTER, kCentre, scene::FOCUS_Z_STEPS));
    const auto start = stage().get_total_displacement();
    EXPECT_FALSE(templates.put_nc_in_image(nullptr));
    EXPECT_EQ(stage().get_total_displacement(), start);
    EXPECT_TRUE(quiet.contains("Constriction not found in 5 images"));
}

TEST_F(SimulatedOptics, LaserSpotsAndBeamSizeLeaveTheLightsAsTheyWere) {
    go_to(showing(scene::ELECTRODE_CENTER, kCentre, scene::FOCUS_Z_STEPS));
    const auto spot = stage().check_one_laser_position(0);
    ASSERT_TRUE(spot.success) << spot.message;
    EXPECT_NEAR(spot.xy[0], scene::LASER_SPOT_XY[0][0], 0.5);
    EXPECT_NEAR(spot.xy[1], scene::LASER_SPOT_XY[0][1], 0.5);
    auto& light = *c.illumination_controller;
    EXPECT_EQ(light.top_illumination_state(), "ON");
    EXPECT_EQ(light.excitation_illumination_state(0), "OFF");
    quiet.clear();
    stage().check_each_laser_position_and_average();
    EXPECT_TRUE(quiet.contains("488.0 nm laser XY: (722.4, 537.7)")) << quiet.text();
    EXPECT_TRUE(quiet.contains("Average excitation XY: (722.4, 537.7)")) << quiet.text();
    stage().copy_last_centroid_to_excitation_xy();
    EXPECT_EQ(stage().excitation_xy(), (std::array<int, 2>{722, 537}));

    stage().beamsize_quantification(0, false, false, false);
    // 4 widths of 3 px at 0.154 um.
    EXPECT_TRUE(quiet.contains("488.0 nm beam: 1/e^2 diameter 1.8")) << quiet.text();
}

TEST_F(SimulatedOptics, DetectionXyTakesTheLastCentroidAndNothingBeforeTheFirst) {
    stage().copy_last_centroid_to_detection_xy();
    EXPECT_TRUE(quiet.contains("No laser centroid measured yet: the detection XY is unchanged."))
        << quiet.text();
    EXPECT_EQ(stage().detection_xy(), std::nullopt);

    go_to(showing(scene::ELECTRODE_CENTER, kCentre, scene::FOCUS_Z_STEPS));
    const auto excitation = stage().excitation_xy();
    ASSERT_TRUE(stage().check_one_laser_position(0).success);
    stage().copy_last_centroid_to_detection_xy();
    // (722.4, 537.7) in whole pixels; the excitation spot is left alone.
    EXPECT_EQ(stage().detection_xy(), (std::array<int, 2>{722, 537}));
    EXPECT_TRUE(quiet.contains("Detection XY set to (722, 537) from the last laser centroid."))
        << quiet.text();
    EXPECT_EQ(stage().excitation_xy(), excitation);
}

TEST_F(SimulatedOptics, ZStackFileMeasuresTheBeamAtTheSpot) {
    std::filesystem::create_directories(vantorel::RefFiles::DATA_DIR());
    go_to(showing(scene::ELECTRODE_CENTER, kCentre, scene::FOCUS_Z_STEPS));
    const auto start = stage().get_total_displacement();
    stage().collect_z_stack(0);
    EXPECT_EQ(stage().get_total_displacement(), start);
    EXPECT_TRUE(quiet.contains("Z-stack file saved as")) << quiet.text();
    // The spot at (722.4, 537.7): pixel (722, 538) of the image.
    EXPECT_TRUE(quiet.contains("(image (722, 538))")) << quiet.text();
}

}  // namespace
}  // namespace acquire::optics_searches
