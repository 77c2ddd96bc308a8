// The cartridge as the camera sees it: the layout the optics alignment
// relies on (electrode pad with its reference notch and leads, the fluid
// channel with its constriction, the excitation lasers' spots) and a
// renderer that draws it for the simulated camera from the stage's position,
// the top light and the lasers.
//
// Cartridge coordinates are camera pixels (x right, y down) as seen with the
// stage at its zero displacement. The stage carries the cartridge: with the
// stage displaced by (dx, dy) steps the image pixel (column c, row r) shows
// the cartridge point (c - dx / STEPS_PER_PIXEL, r - dy / STEPS_PER_PIXEL).
// So a stage move of (t - p) * STEPS_PER_PIXEL brings what the image shows at
// p to t. The lasers are fixed to the camera: their spots stay at the same
// pixels.
//
// Focus: the whole cartridge lies in the plane z = FOCUS_Z_STEPS; the blur
// (Gaussian, pixels) grows with the distance from it as
// sqrt(PSF_SIGMA_PX^2 + (BLUR_PX_PER_STEP * dz)^2). Laser spots widen alike.
//
// Brightness (counts, any exposure): a dark level of 100 with noise of
// standard deviation 3; with the top light on the plastic adds 300, the
// channel is 180 darker than the plastic, the leads add 2200 and the
// electrode 5700, which saturates: every value is held within 0 to 4095.
#pragma once

#include "vantorel/util/util_image_processing.h"

#include <array>
#include <cstdint>

namespace vantorel::camera_scene {

inline constexpr double SATURATION = 4095.0;
inline constexpr double DARK_LEVEL = 100.0;
inline constexpr double NOISE_SIGMA = 3.0;
inline constexpr double PLASTIC = 300.0;

inline constexpr double FOCUS_Z_STEPS = 637.0;
inline constexpr double PSF_SIGMA_PX = 0.7;
inline constexpr double BLUR_PX_PER_STEP = 0.05;

// An axis-aligned rectangle [x0, x1) x [y0, y1) in cartridge pixels.
struct Rect {
    double x0, x1, y0, y1;
};

// The electrode pad; its lower edge is the electrode edge.
inline constexpr Rect ELECTRODE{120, 1320, -750, -350};
// The reference mark: a square notch cut into the middle of the lower edge.
inline constexpr Rect REFERENCE_NOTCH{680, 760, -430, -350};
// The reference point: the notch's middle on the edge line.
inline constexpr std::array<double, 2> ELECTRODE_REFERENCE{720, -350};
inline constexpr std::array<double, 2> ELECTRODE_CENTER{720, -550};
// Leads run down from the electrode edge, 16 pixels wide.
inline constexpr std::array<double, 4> LEAD_X{220, 470, 970, 1220};
inline constexpr double LEAD_HALF_WIDTH = 8;
inline constexpr double LEAD_END_Y = 1600;
// The fluid channel: two wide parts joined by the constriction's neck.
inline constexpr Rect CHANNEL_LEFT{20, 620, 2450, 2750};
inline constexpr Rect CHANNEL_RIGHT{820, 1420, 2450, 2750};
inline constexpr Rect CONSTRICTION_NECK{620, 820, 2580, 2620};
inline constexpr std::array<double, 2> CONSTRICTION{720, 2600};

// Where each excitation laser (index 0 to 2) hits, image pixels (x, y).
inline constexpr std::array<std::array<double, 2>, 3> LASER_SPOT_XY{
    {{722.4, 537.7}, {720.9, 539.3}, {719.6, 541.2}}};
inline constexpr double LASER_SPOT_SIGMA_PX = 3.0;
inline constexpr double LASER_SPOT_PEAK = 3000.0;  // in focus

// What the camera looks at when it takes an image.
struct SceneState {
    std::array<double, 3> stage_steps{0, 0, 0};  // total displacement x, y, z
    bool top_on = false;
    std::array<bool, 3> laser_on{false, false, false};
};

// Blur in pixels at a stage height.
double blur_sigma_px(double stage_z_steps);

// One camera plane of `rows` x `columns`; the noise comes from `seed` alone,
// so equal arguments give equal planes.
util_image_processing::Plane render(const SceneState& state, int rows, int columns,
                                    std::uint64_t seed);

}  // namespace vantorel::camera_scene
