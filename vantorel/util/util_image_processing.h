// Camera image arithmetic of the optics routines: finding the cartridge's
// constriction by template matching with a small rotation search, the
// electrode edge, threshold and drawn model templates cut from an image, the
// 2-D Gaussian model of a laser spot with its initial parameters and fit, the
// spot finder, and the measurement of the laser beam's position through a
// focus stack (z-stack). Plain functions without state.
//
// Camera images are `h5::NDArray`s of rows x columns x colour channels of any
// numeric element type (16-bit unsigned from the camera, reals from the
// simulated one); a channel index selects one plane. Templates are 2-D arrays
// of 0 and 1 values. Image positions are (x, y) = (column, row); the Gaussian
// works in (row, column) order.
#pragma once

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "vantorel/util/h5.h"

namespace vantorel::util_image_processing {

// A 2-D intensity array indexed (first index, second index).
using Plane = Eigen::Array<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Six Gaussian parameters in this order: offset, height, centre along the
// first index, centre along the second index, width along the first index,
// width along the second index.
using GaussParams = std::array<double, 6>;

// offset + height * exp(-(((c1 - i) / w1)^2 + ((c2 - j) / w2)^2) / 2) at (i, j).
double gaussian(const GaussParams& p, double i, double j);

// Initial parameters from the intensity moments of `data`.
GaussParams moments(const Plane& data);

// Least-squares fit of the model to every element of `data`, started from
// `moments`; nothing when the fit does not converge.
std::optional<GaussParams> fitgaussian(const Plane& data);

struct LaserZStackResult {
    // Beam centres in micrometres (first index x, second index y) and the
    // slice depths, each minus its own median; one entry per converged fit.
    std::vector<double> x, y, z;
    // The middle slice's fitted centre rounded to whole pixels (halves to
    // even), in the coordinates of `img_data`; nothing when that fit fails.
    std::optional<std::array<std::int64_t, 2>> beam_pixel;
};

// Fits the beam on every 20th slice of a loaded z-stack (`img_data` indexed
// x pixel, y pixel, slice; `x`, `y`, `z` its axes in micrometres) and on the
// middle slice. Prints the slices it tries.
LaserZStackResult measure_laser_z_stack(const std::vector<double>& x, const std::vector<double>& y,
                                        const std::vector<double>& z, const h5::NDArray& img_data);

// ---- Template matching ----------------------------------------------------------------
//
// Every matching function returns a location: a weak match shows only in the
// correlation value, which the caller judges. A plane without contrast
// (maximum equal to minimum) matches nowhere: it gives the centred position
// (the template's origin at ((columns - w) / 2, (rows - h) / 2), truncated)
// with correlation 0. A template larger than the image, an empty template or
// a channel the image does not have throws std::invalid_argument.

// The image position of the template's centre and the correlation there.
struct MatchXYCC {
    int x = 0;
    int y = 0;
    double cc = 0.0;
    bool operator==(const MatchXYCC&) const = default;
};

// The constriction: the chosen channel scaled to 8 bits (minimum 0, maximum
// 255), matched with the template turned by -5 ... +4 degrees; the angle with
// the strongest absolute normalised correlation wins (the earliest on a tie),
// and its best signed match is returned.
MatchXYCC get_template_match_xycc(const h5::NDArray& input_image, const h5::NDArray& input_template,
                                  int image_color_channel);

// The same with the template's upper half (rows 0 to h / 2 - 1); the returned
// y is moved down by h / 4 (both rounded down).
MatchXYCC get_template_top_half_match_xycc(const h5::NDArray& input_image,
                                           const h5::NDArray& input_template,
                                           int image_color_channel);

// Shift of the best match (strongest absolute normalised correlation, no
// rotation) from the centred position; the plane is taken as 8-bit values
// without rescaling (the low 8 bits of each whole value). x, y hold the shift.
MatchXYCC get_template_shift_from_center(const h5::NDArray& input_image,
                                         const h5::NDArray& input_template,
                                         int image_color_channel);

struct EdgeXYCC {
    double x = 0.0;
    double y = 0.0;
    double cc = 0.0;
    bool operator==(const EdgeXYCC&) const = default;
};

// The electrode edge on one plane: the pixels at the plane's maximum against
// the template (unnormalised correlation coefficient); the position is the
// best location plus the template's real half sizes.
EdgeXYCC get_edge_coords(const Plane& input_image, const h5::NDArray& tmplate);

// The rotation search behind get_template_match_xycc, with the chosen angle
// and every angle's strongest absolute correlation. The angles run on several
// threads unless `parallel` is false; the result is the same either way.
struct RotationSearch {
    static constexpr std::array<int, 10> kAngles{-5, -4, -3, -2, -1, 0, 1, 2, 3, 4};
    std::array<double, 10> abs_max{};
    int best_angle = 0;
    MatchXYCC match;
};
RotationSearch template_rotation_search(const h5::NDArray& input_image,
                                        const h5::NDArray& input_template, int image_color_channel,
                                        bool parallel = true);

// ---- Image helpers -----------------------------------------------------------------------

// One colour channel of a camera image as a plane of doubles.
Plane color_plane(const h5::NDArray& image, int image_color_channel);

// Means of factor x factor blocks; rows and columns must be multiples of the
// factor (std::invalid_argument otherwise).
Plane rebin_image(const Plane& img, int factor);

// The image (2-D, or rows x columns x up to 4 channels; 8- or 16-bit whole
// values or reals) turned by `angle` degrees about its centre, counter-
// clockwise as displayed, bilinear, same size, 0 where nothing maps.
h5::NDArray rotate_image(const h5::NDArray& image, double angle);

// ---- Laser spot -------------------------------------------------------------------------

// Draws the "+" marker of the spot's start at (x, y) = (column, row) on a plot
// the caller owns (the GUI layer fills it).
using SpotMarker = std::function<void(double x, double y)>;

// The laser spot on one plane: starts at the brightest 2 x 2 block, fits the
// Gaussian on the 100 x 100 window around it (cut at the image's border) and
// gives the parameters with the centre in image coordinates (row, column);
// nothing when the fit fails or its centre lies above or left of the window.
// With `oplot` and a marker the start is marked first.
std::optional<GaussParams> centroid_spot(const Plane& image, bool oplot = false,
                                         const SpotMarker& oplot_axis = {});

// ---- Templates cut from an image -------------------------------------------------------
// nc_xy_tuple is the constriction's (x, y) = (column, row). The window must lie
// wholly inside the image; otherwise std::out_of_range naming the position.

// 100 x 480 window centred there: 0 below 40 % of the window's range above its
// minimum, 1 from there up; the image's element type is kept.
h5::NDArray make_template(const h5::NDArray& image, std::array<int, 2> nc_xy_tuple,
                          int image_color_channel);

// 200 x 560 window centred there, thresholded at 70 %; the walls' edges found
// in four sample columns are drawn as straight 7-row bands of 0 in a template
// of 1 (doubles).
h5::NDArray make_model_template(const h5::NDArray& image, std::array<int, 2> nc_xy_tuple,
                                int image_color_channel);

}  // namespace vantorel::util_image_processing
