// The camera driver's image paths: one simulated-camera image (calibrations
// take 101 in a row; budget 50 ms each) and the reshape of one raw frame into
// the 48-bit colour image (budget 30 ms), both at the camera's 1080 x 1440.
#include "tests/support/fake_camera_sdk.h"
#include "vantorel/util/console.h"
#include "vantorel/util/util_fluor_cam.h"

#include <benchmark/benchmark.h>

namespace {

using namespace vantorel;

void BM_FluorCamMockImage(benchmark::State& state) {
    console::Capture quiet;
    FluorCamMock cam;
    for (auto _ : state) {
        auto image = cam.get_image();
        benchmark::DoNotOptimize(image->values<double>().data());
    }
}
BENCHMARK(BM_FluorCamMockImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FluorCamBufferToImage(benchmark::State& state) {
    auto world = std::make_shared<testing::FakeCameraWorld>();
    FluorCam cam(std::make_shared<testing::FakeCameraSdkLibrary>(world));
    const CameraFrame frame{world->frame_values(), 1};
    for (auto _ : state) {
        h5::NDArray image = cam.buffer_to_image(frame);
        benchmark::DoNotOptimize(image.values<std::uint16_t>().data());
    }
}
BENCHMARK(BM_FluorCamBufferToImage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
