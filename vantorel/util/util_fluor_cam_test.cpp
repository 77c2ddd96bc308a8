/*
 * Drives FluorCam against a fake SDK and FluorCamMock on its own, checking images, console text
 * and error state. The fixture shares one FakeCameraWorld between the test and the fake library: a
 * test scripts capture outcomes and refusals there, calls the driver, then reads back the recorded
 * calls, trigger count and settings. FluorCam tests therefore check the order of SDK calls as well
 * as results. The FluorCamMock tests need no world and judge pixel values, by statistics for plain
 * noise and by position for drawn scenes.
 */
#include "vantorel/util/util_fluor_cam.h"

#include "tests/support/fake_camera_sdk.h"
#include "vantorel/util/console.h"
#include "vantorel/util/util_hw_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace vantorel {
namespace {

using testing::FakeCameraSdkLibrary;
using testing::FakeCameraWorld;
using Attempt = FakeCameraWorld::Attempt;

struct CameraFixture : ::testing::Test {
    // The sides differ so that swapped rows and columns show up in the shape checks. With 8
    // columns, pixel (row, column) has the flat index 8 * row + column.
    CameraFixture() {
        world->width = 8;
        world->height = 6;
    }
    // Must stay declared before library, whose initialiser takes this pointer; members are
    // initialised in declaration order.
    std::shared_ptr<FakeCameraWorld> world = std::make_shared<FakeCameraWorld>();
    std::shared_ptr<FakeCameraSdkLibrary> library = std::make_shared<FakeCameraSdkLibrary>(world);
    console::Capture out;
};

TEST_F(CameraFixture, ConstructionArmsTheFirstCameraForSingleFrames) {
    world->serials = {"CS-7", "CS-8"};
    world->exposure_range = {64, 5000000};
    FluorCam cam(library);
    EXPECT_EQ(world->calls, (std::vector<std::string>{"open sdk", "open camera CS-7", "arm 2",
                                                      "open color sdk"}));
    EXPECT_EQ(world->frames_per_trigger, 1);
    EXPECT_EQ(world->poll_timeout_ms, 2000);
    EXPECT_EQ(cam.exposure_time_range(), (std::pair<int, int>{64, 5000000}));
    EXPECT_FALSE(cam.critical_error());
    EXPECT_EQ(cam.err_msg(), "");
    EXPECT_EQ(cam.get_camera_model(), "CS165CU");
}

// A constructor that throws leaves no object to clean up later, so the SDK has to be closed before
// the exception gets out. The second construction proves it: it would be refused if the first
// instance were still open.
TEST_F(CameraFixture, NoCameraFailsConstructionAndClosesTheSdkAgain) {
    world->serials.clear();
    EXPECT_THROW(FluorCam cam(library), std::out_of_range);
    EXPECT_EQ(out.lines(), std::vector<std::string>{"\tError: no cameras detected!"});
    EXPECT_FALSE(world->sdk_open);
    world->serials = {"CS-1"};
    EXPECT_NO_THROW(FluorCam cam(library));
}

TEST_F(CameraFixture, SdkFailuresFailConstructionWithTheCameraError) {
    world->refuse_open_camera = true;
    EXPECT_THROW(FluorCam cam(library), CameraError);
    EXPECT_FALSE(world->sdk_open);
}

TEST_F(CameraFixture, TheSdkAllowsOneOpenInstance) {
    FluorCam first(library);
    EXPECT_THROW(FluorCam second(library), CameraError);
    // The driver that holds the instance keeps working.
    EXPECT_TRUE(first.get_image().has_value());
}

TEST_F(CameraFixture, ACaptureThatSucceedsOnTheThirdAttempt) {
    FluorCam cam(library);
    // One entry is used up per trigger, and a refused trigger counts as well, which is why
    // triggers ends at 3.
    world->attempts = {Attempt::NoFrame, Attempt::TriggerError, Attempt::Frame};
    const auto image = cam.get_image();
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->shape, (std::vector<hsize_t>{6, 8, 3}));
    const auto& v = image->values<std::uint16_t>();
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[3 * 9 + 2], 11);  // pixel (1, 1), third channel: mono 9, plus 2
    EXPECT_EQ(world->triggers, 3);
    EXPECT_EQ(cam.err_msg(), "");
    EXPECT_TRUE(out.contains("Camera error: TLCameraError, could not trigger and get frame."));
    EXPECT_TRUE(out.contains("It took 3 attempts to capture frame"));
    EXPECT_EQ(world->exposure_us, 28000);

    out.clear();
    // The script is exhausted by now, so the fake delivers a frame on the first attempt.
    ASSERT_TRUE(cam.get_image(1000).has_value());
    EXPECT_FALSE(out.contains("attempts"));  // one attempt prints nothing
}

TEST_F(CameraFixture, FiveFailuresGiveTheCriticalStateUntilReinitialized) {
    FluorCam cam(library);
    // Missing frames and SDK errors are mixed to show that both count towards the same limit of
    // five.
    world->attempts = {Attempt::NoFrame, Attempt::FrameError, Attempt::NoFrame,
                       Attempt::TriggerError, Attempt::NoFrame};
    EXPECT_FALSE(cam.get_image().has_value());
    EXPECT_TRUE(cam.critical_error());
    const std::string msg =
        "5 attempts to capture image failed.\nPossible camera connection error, try reset.";
    EXPECT_EQ(cam.err_msg(), msg);
    EXPECT_TRUE(out.contains("Camera Error: " + msg));
    EXPECT_EQ(world->triggers, 5);

    // Asking twice shows that a refusal neither clears the state nor overwrites the stored message
    // with its own text.
    for (int i = 0; i < 2; ++i) {
        out.clear();
        EXPECT_FALSE(cam.get_image().has_value());
        EXPECT_EQ(out.lines(),
                  (std::vector<std::string>{"\nCamera in critical error state--reset connection.",
                                            "Last error message was: " + msg}));
        EXPECT_EQ(world->triggers, 5);  // nothing reaches the camera
    }

    // The SDK instance is still open: initialising again needs the clean-up
    // first, and a refused attempt leaves the driver as it was.
    EXPECT_THROW(cam.reinitialize_camera(), CameraError);
    EXPECT_TRUE(world->sdk_open);
    EXPECT_TRUE(cam.critical_error());
    // Clean-up releases the SDK instance, and only then can the driver open it again. The script
    // has run out too, so the last capture succeeds.
    cam.cleanup_camera();
    cam.reinitialize_camera();
    EXPECT_FALSE(cam.critical_error());
    EXPECT_EQ(cam.err_msg(), "");
    EXPECT_TRUE(cam.get_image().has_value());
}

// The driver compares gain indices, not decibels. The fake starts at the index for 0 dB, so the
// first two captures send nothing; 6.0 dB becomes index 60, which is sent once and skipped when
// asked for again.
TEST_F(CameraFixture, AnUnchangedGainIndexIsNotSent) {
    FluorCam cam(library);
    ASSERT_TRUE(cam.get_image(28000, 0.0).has_value());
    ASSERT_TRUE(cam.get_image().has_value());  // no gain: the default 0 dB
    EXPECT_TRUE(world->gains_set.empty());
    EXPECT_FALSE(out.contains("Camera gain"));

    ASSERT_TRUE(cam.get_image(28000, 6.0).has_value());
    EXPECT_EQ(world->gains_set, std::vector<int>{60});
    EXPECT_TRUE(out.contains("Camera gain was set to 6.0 dB"));
    out.clear();
    ASSERT_TRUE(cam.get_image(28000, 6.0).has_value());
    EXPECT_EQ(world->gains_set, std::vector<int>{60});
    EXPECT_FALSE(out.contains("Camera gain"));
}

TEST_F(CameraFixture, RefusedSettingsAreReportedAndTheCaptureGoesOn) {
    FluorCam cam(library);
    // The fake keeps its old settings when it refuses, so the messages must name the values the
    // camera still holds, 10000 us and 0.0 dB, rather than the ones asked for.
    world->refuse_exposure = true;
    world->refuse_gain = true;
    const auto image = cam.get_image(500, 3.0);
    ASSERT_TRUE(image.has_value());
    EXPECT_TRUE(
        out.contains("Camera error: Could not set exposure time to 500 us.  Will use 10000 us."));
    EXPECT_TRUE(out.contains("Camera error: Could not set gain to 3.0 dB.  Will use 0.0 dB."));
    EXPECT_EQ(cam.err_msg(), "");  // cleared by the good frame

    // Without a frame the last problem is the one the caller sees.
    world->after_script = Attempt::NoFrame;
    EXPECT_FALSE(cam.get_image(500).has_value());
    // rfind with position 0 matches only at the start of the string. The exposure is still refused
    // here, so this also shows the capture failure replacing the earlier exposure message.
    EXPECT_EQ(cam.err_msg().rfind("5 attempts", 0), 0u);
}

TEST_F(CameraFixture, ContinuousModeAndBackToSingleFrames) {
    FluorCam cam(library);
    world->calls.clear();
    // Changing mode disarms first and arms again with the new settings. Zero frames per trigger
    // means unlimited, and a zero time-out makes polling return at once.
    cam.config_ready_for_continuous();
    EXPECT_EQ(world->calls, (std::vector<std::string>{"disarm", "arm 2"}));
    EXPECT_EQ(world->frames_per_trigger, 0);
    EXPECT_EQ(world->poll_timeout_ms, 0);
    cam.start_continuous();  // armed already: only the trigger
    EXPECT_EQ(world->triggers, 1);
    EXPECT_EQ(world->calls.size(), 2u);
    // Stopping disarms the camera, so the next start has to arm it again before triggering; the
    // fake counts triggers apart from calls.
    cam.stop_continuous();
    cam.start_continuous();
    EXPECT_EQ(world->calls, (std::vector<std::string>{"disarm", "arm 2", "disarm", "arm 2"}));
    cam.config_ready_for_single();
    EXPECT_EQ(world->frames_per_trigger, 1);
    EXPECT_EQ(world->poll_timeout_ms, 2000);
}

TEST_F(CameraFixture, CleanUpClosesInOrderAndTheDriverCanBeMadeAgain) {
    {
        FluorCam cam(library);
        world->calls.clear();
        cam.cleanup_camera();
        EXPECT_EQ(world->calls, (std::vector<std::string>{"dispose processor", "close color sdk",
                                                          "close camera", "close sdk"}));
        // Emptied before the scope ends, so that anything recorded afterwards comes from the
        // destructor, which must not close things a second time.
        world->calls.clear();
    }
    EXPECT_TRUE(world->calls.empty());  // nothing left to close
    { FluorCam again(library); }
    EXPECT_FALSE(world->sdk_open);  // a dropped driver gives the instance back
}

TEST_F(CameraFixture, TwentyFourBitForm) {
    FluorCam cam(library);
    testing::FakeCameraWorld& w = *world;
    const CameraFrame frame{w.frame_values(), 1};
    const h5::NDArray image = cam.buffer_to_image_24(frame);
    EXPECT_EQ(image.shape, (std::vector<hsize_t>{6, 8, 3}));
    // Pixel 47 is the last of the 48, and its third channel is the mono value plus 2. The fake's
    // 24-bit form drops four bits, giving 49 >> 4 = 3.
    EXPECT_EQ(image.values<std::uint8_t>()[3 * 47 + 2], (47 + 2) >> 4);
}

TEST(FluorCamPlatform, WithoutTheSdkConstructionFailsWithTheCameraError) {
    try {
        // The default constructor uses the platform library. FAIL() returns from the test, and an
        // exception of another type is not caught here, so it fails the test as well.
        FluorCam cam;
        FAIL() << "a camera without an SDK";
    } catch (const CameraError& e) {
        EXPECT_NE(std::string(e.what()).find(CAMERA_SDK_FILE_NAME), std::string::npos);
    }
}

TEST(FluorCamMock, ImagesOfNoiseAroundOneHundred) {
    console::Capture out;
    FluorCamMock cam;
    EXPECT_EQ(out.lines(), std::vector<std::string>{"Using mock camera"});
    EXPECT_EQ(cam.exposure_time_range(), (std::pair<int, int>{40, 99999}));
    EXPECT_FALSE(cam.critical_error());
    EXPECT_EQ(cam.err_msg(), "");

    const auto image = cam.get_image(123, 4.0);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->shape, (std::vector<hsize_t>{1080, 1440, 3}));
    const auto& v = image->values<double>();
    const double n = static_cast<double>(v.size());
    const double mean = std::accumulate(v.begin(), v.end(), 0.0) / n;
    double var = 0.0, tail = 0.0;
    for (double x : v) {
        var += (x - mean) * (x - mean);
        if (std::abs(x - 100.0) > 3.0) ++tail;
    }
    // With 1080 * 1440 * 3 = 4665600 values the standard error of the mean is about 0.0005, so a
    // limit of 0.005 leaves some ten standard errors of room. The two limits below are similarly
    // wide, so random noise should not trip them.
    EXPECT_NEAR(mean, 100.0, 0.005);
    EXPECT_NEAR(std::sqrt(var / n), 1.0, 0.005);
    EXPECT_NEAR(tail / n, 0.0027, 0.0003);  // the normal's share beyond three sigma

    // Two images differ.
    const auto second = cam.get_image();
    EXPECT_NE(second->values<double>()[0], v[0]);

    // Modes, model and clean-up work without a camera.
    cam.config_ready_for_continuous();
    cam.start_continuous();
    cam.stop_continuous();
    cam.config_ready_for_single();
    EXPECT_EQ(cam.get_camera_model(), "Mock camera");
    cam.cleanup_camera();
    cam.reinitialize_camera();
    EXPECT_TRUE(cam.get_image().has_value());
}

TEST(FluorCamMock, SceneImagesRepeatFollowTheStageAndTheLights) {
    console::Capture quiet;
    camera_scene::SceneState state;
    state.top_on = true;
    state.stage_steps = {0, 0, camera_scene::FOCUS_Z_STEPS};
    auto camera_on = [&state] {
        auto cam = std::make_unique<FluorCamMock>();
        // The source holds a reference, so assigning to state later changes the next image of a
        // camera already made. The state must outlive the cameras.
        cam->set_scene_source([&state] { return state; });
        return cam;
    };
    auto first = camera_on(), second = camera_on();
    const auto a = first->get_image();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->shape, (std::vector<hsize_t>{1080, 1440, 3}));
    // A new camera repeats the same images; the three channels are equal.
    EXPECT_EQ(second->get_image(), a);
    const auto& v = a->values<double>();
    EXPECT_EQ(v[3 * 777 + 1], v[3 * 777 + 2]);

    // A lead at x = 220 shows there; 100 steps of the stage along x carry it
    // 100 / STEPS_PER_PIXEL pixels to the right. Row 540, channel 1.
    auto at = [](const h5::NDArray& img, int c) {
        // Three values per pixel, row by row: column 220 of row 540 is pixel 777820, and its
        // channel 1 is element 2333461.
        return img.values<double>()[(540 * 1440 + c) * 3 + 1];
    };
    EXPECT_GT(at(*a, 220), 2000.0);
    EXPECT_LT(at(*a, 300), 500.0);
    state.stage_steps = {100, 0, camera_scene::FOCUS_Z_STEPS};
    const auto moved = first->get_image();
    // Rounded to a whole column, because the shift in pixels need not be whole.
    const int shifted = 220 + static_cast<int>(std::lround(100 / util_hw_params::STEPS_PER_PIXEL));
    EXPECT_GT(at(*moved, shifted), 2000.0);
    EXPECT_LT(at(*moved, 220), 500.0);

    // Lights off: the dark level; a laser on: its spot.
    state.top_on = false;
    // The stage stays at 100 steps, so shifted is still the column of the lead, which must now be
    // dark.
    state.laser_on = {true, false, false};
    const auto dark = first->get_image();
    EXPECT_LT(at(*dark, shifted), 120.0);
    const auto spot = camera_scene::LASER_SPOT_XY[0];
    // The spot is stored as x, y while the image is indexed by row first, hence element 1 times
    // the width plus element 0.
    const double peak =
        dark->values<double>()[(std::lround(spot[1]) * 1440 + std::lround(spot[0])) * 3];
    EXPECT_GT(peak, 2000.0);
}

TEST(FluorCamMock, GaussianSpot) {
    const h5::NDArray g = FluorCamMock::create_gaussian({5, 7}, {1.0, 2.0}, {2.0, 3.0}, 1000.0);
    EXPECT_EQ(g.shape, (std::vector<hsize_t>{5, 7}));
    const auto& v = g.values<std::uint16_t>();
    EXPECT_EQ(v[2 * 7 + 3], 1000);
    EXPECT_EQ(v[3 * 7 + 3], static_cast<std::uint16_t>(1000 * std::exp(-0.5)));  // one sx down
    EXPECT_EQ(v[2 * 7 + 5], static_cast<std::uint16_t>(1000 * std::exp(-0.5)));  // one sy right
    // The corner is 2 rows and 3 columns from the centre: 2^2 / (2 * 1^2) = 2 and 3^2 / (2 * 2^2)
    // = 1.125. That gives 1000 * exp(-3.125), about 43.9, truncated to 43.
    EXPECT_EQ(v[0], static_cast<std::uint16_t>(1000 * std::exp(-(4 / 2.0 + 9 / 8.0))));
}

}  // namespace
}  // namespace vantorel
