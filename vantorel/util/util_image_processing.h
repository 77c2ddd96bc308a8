// Camera image arithmetic of the optics routines: the 2-D Gaussian model of a
// laser spot, its initial parameters and fit, and the measurement of the
// laser beam's position through a focus stack (z-stack).
#pragma once

#include <Eigen/Core>

#include <array>
#include <cstdint>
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

}  // namespace vantorel::util_image_processing
