/*
 * Checks the Gaussian spot fit and the beam search through a z stack against reference numbers
 * read from a JSON file. The helpers turn its stored planes into single planes for the fit tests,
 * or place them in one (x, y, slice) stack for the stack test. Other cases use blank or tiny
 * input, where no fit and no position may come back.
 */
#include "vantorel/util/util_image_processing.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "vantorel/util/console.h"

namespace ip = vantorel::util_image_processing;
namespace h5 = vantorel::h5;

namespace {

// The function-local static parses the file on first use and then shares that one object, so the
// references handed out stay valid for the whole run.
const nlohmann::json& golden() {
    static const nlohmann::json g =
        vantorel::testing::load_golden_json("util_image_processing.json");
    return g;
}

ip::Plane golden_plane(const std::string& slice) {
    const auto& g = golden();
    const auto nx = g["shape"][0].get<Eigen::Index>(), ny = g["shape"][1].get<Eigen::Index>();
    ip::Plane p(nx, ny);
    const auto& v = g["planes"][slice];
    // The flat index k is copied straight across, so the stored list must run in the plane's own
    // memory order, with the second index changing fastest.
    for (Eigen::Index k = 0; k < nx * ny; ++k)
        p.data()[k] = v[static_cast<size_t>(k)].get<double>();
    return p;
}

// A uint8 (x, y, slice) stack holding the golden planes at their slices.
h5::NDArray golden_stack() {
    const auto& g = golden();
    const size_t nx = g["shape"][0], ny = g["shape"][1], nz = g["shape"][2];
    std::vector<std::uint8_t> v(nx * ny * nz, 0);
    for (const auto& [slice, plane] : g["planes"].items()) {
        const size_t k = std::stoul(slice);
        // The slice index changes fastest in the stack, so pixel i of slice k lies at i * nz + k.
        // Slices without a stored plane stay zero.
        for (size_t i = 0; i < nx * ny; ++i)
            v[i * nz + k] = plane[i].get<std::uint8_t>();
    }
    return h5::NDArray({nx, ny, nz}, std::move(v));
}

std::vector<double> z_axis(size_t n) {
    std::vector<double> z(n);
    for (size_t i = 0; i < n; ++i)
        z[i] = static_cast<double>(i) * 0.1;
    return z;
}

// A size mismatch ends only this helper, before the loop could index past the shorter list; the
// calling test carries on.
void expect_near(const std::vector<double>& got, const nlohmann::json& want, double tol) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i].get<double>(), tol) << "item " << i;
}

}  // namespace

TEST(ZStackGaussFit, MomentsAndFitMatchTheReference) {
    for (const char* slice : {"0", "20", "40"}) {
        SCOPED_TRACE(slice);
        const ip::Plane p = golden_plane(slice);
        const ip::GaussParams m = ip::moments(p);
        // Moments are held to 1e-12, the fitted values only to 1e-7.
        expect_near(std::vector<double>(m.begin(), m.end()), golden()["moments"][slice], 1e-12);
        const auto fit = ip::fitgaussian(p);
        ASSERT_TRUE(fit.has_value());
        expect_near(std::vector<double>(fit->begin(), fit->end()), golden()["fits"][slice], 1e-7);
    }
}

TEST(ZStackGaussFit, NoSpotNoFit) {
    EXPECT_FALSE(ip::fitgaussian(ip::Plane::Zero(10, 12)).has_value());
    EXPECT_FALSE(
        ip::fitgaussian(ip::Plane::Ones(1, 3)).has_value());  // fewer points than parameters
    // The model itself: the centre gives offset + height.
    EXPECT_DOUBLE_EQ(ip::gaussian({1, 2, 3, 4, 5, 6}, 3, 4), 3.0);
}

TEST(ZStackMeasure, BeamPositionsThroughTheStack) {
    const h5::NDArray stack = golden_stack();
    // The capture must exist before the measurement starts, since the printed lines are compared
    // below.
    vantorel::console::Capture cap;
    const auto r = ip::measure_laser_z_stack({}, {}, z_axis(stack.shape[2]), stack);
    const auto& want = golden()["measure"];
    expect_near(r.x, want["x"], 1e-7);
    expect_near(r.y, want["y"], 1e-7);
    expect_near(r.z, want["z"], 1e-12);
    ASSERT_TRUE(r.beam_pixel.has_value());
    EXPECT_EQ((*r.beam_pixel)[0], want["beam_pixel"][0].get<std::int64_t>());
    EXPECT_EQ((*r.beam_pixel)[1], want["beam_pixel"][1].get<std::int64_t>());
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{
                               "Finding the beam position at the following z positions in the "
                               "stack (a subset of all images):",
                               "\tz: 0.0 um", "\tz: 2.0 um", "\tz: 4.0 um"}));
}

TEST(ZStackMeasure, EmptySlicesGiveNoPositions) {
    // 101 slices: slices 0, 20, ..., 100 are tried, none holds a beam.
    const size_t nz = 101;
    const h5::NDArray stack({6, 5, nz}, std::vector<std::uint16_t>(6 * 5 * nz, 0));
    vantorel::console::Capture cap;
    const auto r = ip::measure_laser_z_stack({}, {}, z_axis(nz), stack);
    EXPECT_TRUE(r.x.empty() && r.y.empty() && r.z.empty());
    EXPECT_FALSE(r.beam_pixel.has_value());
    // One heading plus six slice lines; the last is slice 100 at 100 * 0.1 = 10.0 um.
    ASSERT_EQ(cap.lines().size(), 7u);
    EXPECT_EQ(cap.lines().back(), "\tz: 10.0 um");

    // A z axis of 3 entries cannot describe 101 slices and must be refused.
    EXPECT_THROW(ip::measure_laser_z_stack({}, {}, z_axis(3), stack), std::invalid_argument);
}
