/*
 * Builds an image as a sum of brightness contributions per pixel. render turns the stage position
 * into a blur width and an origin, works out for each rectangle one profile across the columns and
 * one down the rows, and then fills the rows in parallel. A blurred rectangle is the product of
 * its two profiles, so no convolution of the image is needed. The profiles are complete before the
 * parallel loop and only read inside it.
 */
#include "vantorel/util/camera_scene.h"

#include "vantorel/util/util_hw_params.h"

#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace vantorel::camera_scene {

namespace {

using util_image_processing::Plane;

// A rectangle's brightness added on top of the plastic.
struct Feature {
    Rect r;
    double amplitude;
};

// Amplitudes add up where rectangles overlap. On the electrode 100 + 300 + 5700 = 6100, and the
// notch's -5700 brings that back to 400, the plastic's level. The leads start at the electrode's
// lower edge, so the two don't add.
std::vector<Feature> features() {
    std::vector<Feature> f{{ELECTRODE, 5700.0}, {REFERENCE_NOTCH, -5700.0}};
    for (double x : LEAD_X)
        f.push_back({{x - LEAD_HALF_WIDTH, x + LEAD_HALF_WIDTH, ELECTRODE.y1, LEAD_END_Y}, 2200.0});
    for (const Rect& r : {CHANNEL_LEFT, CHANNEL_RIGHT, CONSTRICTION_NECK})
        f.push_back({r, -180.0});
    return f;
}

double normal_cdf(double x) {
    return 0.5 * std::erfc(-x / std::sqrt(2.0));
}

// The blurred extent [a, b) sampled at n pixels whose first lies at `origin`.
std::vector<double> blurred_extent(double a, double b, double origin, int n, double sigma) {
    std::vector<double> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double p = origin + i;
        v[i] = normal_cdf((b - p) / sigma) - normal_cdf((a - p) / sigma);
    }
    return v;
}

// A feature dropped here would have added at most 5700 * 1e-6 counts, far below the noise.
bool visible(const std::vector<double>& v) {
    return std::any_of(v.begin(), v.end(), [](double x) { return x > 1e-6; });
}

}  // namespace

double blur_sigma_px(double stage_z_steps) {
    // The sign is lost in the square, so 20 steps either way give a defocus of 1 and a blur of
    // sqrt(0.49 + 1), about 1.22 pixels.
    const double defocus = BLUR_PX_PER_STEP * (stage_z_steps - FOCUS_Z_STEPS);
    return std::sqrt(PSF_SIGMA_PX * PSF_SIGMA_PX + defocus * defocus);
}

Plane render(const SceneState& state, int rows, int columns, std::uint64_t seed) {
    rows = std::max(rows, 0);
    columns = std::max(columns, 0);
    const double sigma = blur_sigma_px(state.stage_steps[2]);
    const double x_origin = -state.stage_steps[0] / util_hw_params::STEPS_PER_PIXEL;
    const double y_origin = -state.stage_steps[1] / util_hw_params::STEPS_PER_PIXEL;

    struct Visible {
        std::vector<double> across, down;
        double amplitude;
    };
    std::vector<Visible> drawn;
    if (state.top_on) {
        for (const Feature& f : features()) {
            auto across = blurred_extent(f.r.x0, f.r.x1, x_origin, columns, sigma);
            auto down = blurred_extent(f.r.y0, f.r.y1, y_origin, rows, sigma);
            if (visible(across) && visible(down))
                drawn.push_back({std::move(across), std::move(down), f.amplitude});
        }
    }
    // The spots widen with the blur, keeping their power.
    const double spot_sigma =
        std::hypot(LASER_SPOT_SIGMA_PX, BLUR_PX_PER_STEP * (state.stage_steps[2] - FOCUS_Z_STEPS));
    // Power goes with peak times sigma squared. 60 steps out of focus, sigma grows from 3 to about
    // 4.24 and the peak halves to 1500.
    const double spot_peak =
        LASER_SPOT_PEAK * (LASER_SPOT_SIGMA_PX / spot_sigma) * (LASER_SPOT_SIGMA_PX / spot_sigma);

    Plane out(rows, columns);
    tbb::parallel_for(0, rows, [&](int r) {
        // Each row has its own generator, seeded from the seed and row number, so the image
        // doesn't depend on how rows are shared among threads.
        std::mt19937_64 rng(seed ^ (0x9e3779b97f4a7c15ULL * static_cast<std::uint64_t>(r + 1)));
        std::normal_distribution<double> noise(0.0, NOISE_SIGMA);
        for (int c = 0; c < columns; ++c) {
            double v = DARK_LEVEL + (state.top_on ? PLASTIC : 0.0);
            for (const Visible& d : drawn)
                v += d.amplitude * d.across[c] * d.down[r];
            for (int i = 0; i < 3; ++i) {
                if (!state.laser_on[i]) continue;
                const double dx = c - LASER_SPOT_XY[i][0], dy = r - LASER_SPOT_XY[i][1];
                const double q = (dx * dx + dy * dy) / (2 * spot_sigma * spot_sigma);
                // Beyond this the factor is below exp(-50), so the exponential is skipped.
                if (q < 50) v += spot_peak * std::exp(-q);
            }
            // Clamping comes after the noise, so saturated areas are flat at 4095.
            out(r, c) = std::clamp(v + noise(rng), 0.0, SATURATION);
        }
    });
    return out;
}

}  // namespace vantorel::camera_scene
