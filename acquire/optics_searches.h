// The alignment searches of the optomech and image-template controllers:
// focus, the electrode edge and reference mark (here and by a spiral
// search), the constriction found with the mold's template and moved onto a
// pixel, the excitation lasers' spots, the laser z-stack and the beam size.
// Every search takes images through the optomech controller and moves the
// stage through its relative move (`move_xyz_wrapper`); none keeps state
// between calls but the last laser centroid.
//
// The cartridge layout the searches rely on (where the reference mark lies
// from the electrode edge, the electrode centre and the constriction from
// the reference) is that of vantorel/util/camera_scene.h, whose conventions
// hold here: pixels (x, y) = (column, row), and a stage move of
// (t - p) * STEPS_PER_PIXEL steps brings what the image shows at p to t.
//
// How each search works (all deterministic, results (success, message)):
// - Focus: up to three scans in z around the current height (coarse 21
//   images 200 steps apart, medium 11 images 40 apart, fine 11 images 8
//   apart), each ending at its sharpest image; the sharpness is the mean
//   squared difference of neighbouring pixels of the colour plane after 2 x 2
//   block means. A scan fails when its sharpest image lies at either end of
//   its range, and the coarse scan also when the sharpest image is less than
//   1.25 times as sharp as the least sharp (nothing in view); a failed or
//   cancelled scan returns the stage to the height where the search began.
//   The lights are left as they are and the whole image is used.
// - Electrode edge: the plane's brightest (saturated) pixels matched with a
//   drawn edge (100 x 400, bright above dark, unnormalised correlation); found
//   when the correlation reaches 60 % of a perfect edge's. Not found: the
//   stage moves up by 60 % of the image height, at most 5 times, then back.
//   Found: the edge is moved to the image's middle row. Before a third move
//   the operator is asked whether to go on (`confirm_extended`); no: back.
// - Electrode reference: a drawn notch in the edge (160 x 160) matched with
//   the rotation search; found at a normalised correlation of 0.8 or more (a
//   straight edge without the notch reaches about 0.58). Centring moves it to
//   the image centre, then looks again and corrects once.
// - Focal plane: with the reference centred, medium and fine focus here and
//   with the view moved 300 pixels right and 300 pixels down; the plane
//   through the three (x, y, z) stage positions is kept, and the stage goes
//   back to the first at its focus. Jumping to the plane moves z to the
//   plane's height at the stage's x and y. With the optomech controller's
//   automatic z correction on (`stay_in_focus_plane_bool`), every stage move
//   that changes x or y ends on the plane.
// - Spiral search: the reference looked for here, then at the positions of
//   two square rings around the start, half an image apart, ring by ring
//   (the rotation search only in images where the edge is found); not found:
//   back to the start. When the first ring has not shown it, the operator is
//   asked whether to go on (`confirm_extended`); no: back to the start.
// - Constriction: the current template matched with the rotation search,
//   found at a correlation of 0.85 or more (a template partly in view reaches
//   about 0.8). Putting it in the image looks
//   here, then steps down by half an image height up to 4 times (not found:
//   back to the start; before the third step the operator is asked whether
//   to go on, no: back) and centres it. Moving it onto a pixel corrects up to
//   3 times until it lies within one pixel.
// - Laser spot: the laser alone on (top light and other lasers off), one
//   image, the spot fitted on the laser's colour plane (`centroid_spot`);
//   found when the fit converges with a height of at least 300 counts and
//   widths below 40 pixels. The lights are restored afterwards.
// - Z-stack: the laser alone on, 101 images from 5 micrometres below to 5
//   above the current height, 0.1 micrometre apart (stage steps rounded), each
//   cut to 200 x 200 pixels about the stored excitation spot on the laser's
//   plane, saved as a z-stack file and measured with `measure_laser_z_stack`;
//   the stage returns to its height.
// - Beam size: the fitted spot's widths as 1/e^2 diameters (4 widths) in
//   micrometres.
#pragma once

#include "acquire/sub_controllers.h"
#include "vantorel/util/util_image_processing.h"

#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace acquire::optics_searches {

namespace ip = vantorel::util_image_processing;

// ---- image finders (no hardware) ----------------------------------------------------

// Sharpness of a plane (any size of at least 2 x 2).
double focus_sharpness(const ip::Plane& plane);

// A feature's image position (x, y) and the score it was judged by.
struct Found {
    bool found = false;
    double x = 0.0, y = 0.0;
    double score = 0.0;
};

// The drawn templates (0/1, 8-bit) of the electrode edge and reference mark.
vantorel::h5::NDArray electrode_edge_template();
vantorel::h5::NDArray electrode_reference_template();

// y is the edge line's row (x is not meaningful); score is the correlation
// as a fraction of a perfect edge's.
Found find_electrode_edge(const ip::Plane& plane);
Found find_electrode_reference(const vantorel::h5::NDArray& image, int color_channel);
Found find_constriction(const vantorel::h5::NDArray& image, const vantorel::h5::NDArray& tmpl,
                        int color_channel);

struct SpotFit {
    bool success = false;
    std::string message;
    ip::GaussParams params{};  // centre in image (row, column)
    double x() const { return params[3]; }
    double y() const { return params[2]; }
};
SpotFit find_laser_spot(const ip::Plane& plane);

// ---- searches on the stage and camera --------------------------------------------------

struct BeamSize {
    double x_px = 0, y_px = 0;                    // centre
    double diameter_x_um = 0, diameter_y_um = 0;  // 1/e^2, along columns and rows
};

class OpticsSearches {
  public:
    using Cancel = OptomechController::Cancel;

    // The controllers must outlive the searches. `confirm_extended` is asked
    // when a search runs long (true: go on; empty: always go on).
    OpticsSearches(OptomechController& optomech, IlluminationController& lights, int color_channel,
                   std::function<bool()> confirm_extended = {});

    OptomechController::Focus find_focus(bool coarse, bool medium, bool fine, Cancel cancel);
    Check move_up_to_find_electrode_edge(Cancel cancel);
    Check find_electrode_reference_here_and_center();
    Check spiral_find_electrode_reference_and_center(Cancel cancel);

    // Fixed moves of the cartridge layout.
    void move_nc_to_electrode_reference(bool move_y);
    void move_electrode_reference_to_electrode_center();
    void go_nc_from_electrode();
    // Stops short of the constriction by 600 pixels (out of view) so that
    // put_nc_in_image finds it a step further down.
    void go_down_from_electrode_before_nc_finding();
    // The stage's focal plane: z = z0 + dzdx * (x - x0) + dzdy * (y - y0), steps.
    struct FocusPlane {
        double x0 = 0, y0 = 0, z0 = 0, dzdx = 0, dzdy = 0;
        double z_at(double x, double y) const { return z0 + dzdx * (x - x0) + dzdy * (y - y0); }
    };
    // Maps the plane from here (the reference centred); false (console
    // line) when a focus fails, the stage then back where it was.
    bool map_focus_plane(Cancel cancel);
    std::optional<FocusPlane> focus_plane() const;
    // Moves z onto the mapped plane at the current x and y.
    Check jump_to_focus_plane_this_xy();

    bool put_nc_in_image(const vantorel::h5::NDArray& tmpl, Cancel cancel);
    // Moves the constriction onto `target` (pixels; nothing: the image's
    // middle).
    Check move_nc_to(const vantorel::h5::NDArray& tmpl, std::optional<std::array<double, 2>> target,
                     Cancel cancel);

    OptomechController::LaserSpot check_one_laser_position(int laser_index);
    // Console lines: each laser's spot and their mean; the first laser's
    // spot near the constriction.
    void check_each_laser_position_and_average();
    void check_laser_position_near_nc();
    // The last spot found (nothing before the first).
    std::optional<std::array<double, 2>> last_centroid() const;
    // The z-stack file written, or nothing (console line) when the camera
    // gave no image.
    std::optional<std::string> collect_z_stack(int laser_index);
    std::optional<BeamSize> beamsize_quantification(int laser_index, bool verbose);

  private:
    struct Lights {
        bool top = false;
        std::array<bool, 3> lasers{false, false, false};
    };
    Lights lights_now();
    void only_laser_on(int laser_index);
    void restore(const Lights& l);
    int laser_channel(int laser_index);
    std::optional<vantorel::h5::NDArray> image();
    // Moves the stage so that the image's content shifts by (dx, dy) pixels.
    void shift_px(double dx, double dy);
    void move_z(int dz);
    // Asks `confirm_extended` (true: go on).
    bool go_on_long_search();
    bool cancelled(Cancel cancel) const { return cancel && cancel->load(); }
    std::optional<ip::Plane> spot_plane(int laser_index);
    Check center_reference();

    OptomechController& optomech_;
    IlluminationController& lights_;
    int color_channel_;
    std::function<bool()> confirm_extended_;
    mutable std::mutex mutex_;
    std::optional<std::array<double, 2>> last_centroid_;
    std::optional<FocusPlane> focus_plane_;
};

}  // namespace acquire::optics_searches
