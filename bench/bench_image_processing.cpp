// Camera image paths that autofocus and alignment call repeatedly: the
// constriction match with its rotation search (1080 x 1440 image, 100 x 480
// template) and the laser spot fit on a full plane.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "vantorel/util/util_image_processing.h"

namespace ip = vantorel::util_image_processing;
namespace h5 = vantorel::h5;

namespace {

constexpr int kRows = 1080, kCols = 1440;

double noise(std::uint64_t& s) {
    s = (1664525 * s + 1013904223) % 4294967296ULL;
    return static_cast<double>(s) / 4294967296.0;
}

// A 16-bit camera image: two walls closing in to a neck around the middle,
// turned by 2 degrees, on a noisy background; every channel alike.
const h5::NDArray& camera_image() {
    static const h5::NDArray img = [] {
        const double a = std::cos(2 * M_PI / 180), b = std::sin(2 * M_PI / 180);
        std::vector<std::uint16_t> v(static_cast<std::size_t>(kRows) * kCols * 3);
        std::uint64_t s = 7;
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCols; ++c) {
                const double u = c - 700.0, w = r - 530.0;
                const double dx = a * u - b * w, dy = b * u + a * w;
                const double g = 12 + 25 * (1 - std::exp(-(dx / 60) * (dx / 60)));
                const bool wall = std::abs(dx) < 320 && std::abs(dy) >= g && std::abs(dy) < g + 15;
                const auto val = static_cast<std::uint16_t>((wall ? 3000 : 800) + 300 * noise(s));
                for (int ch = 0; ch < 3; ++ch)
                    v[(static_cast<std::size_t>(r) * kCols + c) * 3 + ch] = val;
            }
        return h5::NDArray({kRows, kCols, 3}, std::move(v));
    }();
    return img;
}

const h5::NDArray& nc_template() {
    static const h5::NDArray t = ip::make_template(camera_image(), {700, 530}, 1);
    return t;
}

void BM_TemplateMatchXYCC(benchmark::State& state) {
    const auto& img = camera_image();
    const auto& t = nc_template();
    for (auto _ : state)
        benchmark::DoNotOptimize(ip::get_template_match_xycc(img, t, 1));
}
BENCHMARK(BM_TemplateMatchXYCC)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same search with the angles one after the other, for comparison.
void BM_TemplateMatchXYCCOneThread(benchmark::State& state) {
    const auto& img = camera_image();
    const auto& t = nc_template();
    for (auto _ : state)
        benchmark::DoNotOptimize(ip::template_rotation_search(img, t, 1, false));
}
BENCHMARK(BM_TemplateMatchXYCCOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CentroidSpot(benchmark::State& state) {
    static const ip::Plane plane = [] {
        ip::Plane p(kRows, kCols);
        std::uint64_t s = 11;
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCols; ++c)
                p(r, c) = ip::gaussian({100, 2000, 612.3, 803.8, 6, 5}, r, c) + 20 * noise(s);
        return p;
    }();
    for (auto _ : state)
        benchmark::DoNotOptimize(ip::centroid_spot(plane));
}
BENCHMARK(BM_CentroidSpot)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
