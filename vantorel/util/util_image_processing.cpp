/*
 * Finds the centre of a light spot by fitting a two-dimensional Gaussian and tracks that centre
 * through a stack of slices. Data flows from one slice copied into a plane, to starting values
 * taken from its intensities, to a least-squares refinement of those values. A plane that yields
 * no usable start or no convergence gives an empty result, so the stack measurement skips that
 * slice and goes on, while a stack of the wrong shape throws. The collected positions are centred
 * on their medians only after the loop, when all the accepted slices are known.
 */
#include "vantorel/util/util_image_processing.h"

#include <fmt/format.h>

#include <cmath>
#include <span>
#include <stdexcept>

#include "vantorel/util/console.h"
#include "vantorel/util/lm_fit.h"
#include "vantorel/util/pynum.h"
#include "vantorel/util/util_hw_params.h"

namespace vantorel::util_image_processing {
namespace {

// Depths in the result come from the slice index times this spacing, so slice 40 lies at 4.0; the
// caller's z axis serves only the length check and the printed lines.
constexpr double kMicronsPerSlice = 0.1;
constexpr std::size_t kSliceStep = 20;

double array_sum(const std::vector<double>& v) {
    return pynum::sum(std::span<const double>(v));
}

// Slice k of an (x, y, slice) stack as an (x, y) plane of doubles.
Plane slice_of(const h5::NDArray& stack, std::size_t k) {
    // The slice index varies fastest in the stack, so (x, y, k) sits at (x * ny + y) * nz + k.
    // With ny = 3 and nz = 5, element (1, 2, 4) has i = 5 and offset 29. The row-major plane takes
    // i unchanged.
    const std::size_t nx = stack.shape[0], ny = stack.shape[1], nz = stack.shape[2];
    Plane p(static_cast<Eigen::Index>(nx), static_cast<Eigen::Index>(ny));
    std::visit(
        [&](const auto& v) {
            double* out = p.data();
            for (std::size_t i = 0; i < nx * ny; ++i)
                out[i] = static_cast<double>(v[i * nz + k]);
        },
        stack.data);
    return p;
}

std::vector<double> minus_median(std::vector<double> v) {
    // When no fit converged the vector is empty and has no median, so it is handed back as it
    // came.
    if (v.empty()) return v;
    const double m = pynum::median(std::span<const double>(v));
    for (double& x : v)
        x -= m;
    return v;
}

}  // namespace

double gaussian(const GaussParams& p, double i, double j) {
    const double a = (p[2] - i) / p[4];
    const double b = (p[3] - j) / p[5];
    return p[0] + p[1] * std::exp(-(a * a + b * b) / 2);
}

GaussParams moments(const Plane& data) {
    const Eigen::Index rows = data.rows(), cols = data.cols();
    const std::size_t n = static_cast<std::size_t>(rows * cols);
    if (n == 0) throw std::domain_error("No data for the Gaussian moments");
    const std::vector<double> flat(data.data(), data.data() + n);
    std::vector<double> weighted(n);

    // A plane that sums to zero makes the centres NaN or infinite; the finiteness test below
    // catches that before they are cast to indices.
    const double total = array_sum(flat);
    for (Eigen::Index r = 0; r < rows; ++r)
        for (Eigen::Index c = 0; c < cols; ++c)
            weighted[static_cast<std::size_t>(r * cols + c)] = static_cast<double>(r) * data(r, c);
    const double r0 = array_sum(weighted) / total;
    for (Eigen::Index r = 0; r < rows; ++r)
        for (Eigen::Index c = 0; c < cols; ++c)
            weighted[static_cast<std::size_t>(r * cols + c)] = static_cast<double>(c) * data(r, c);
    const double c0 = array_sum(weighted) / total;

    // The profile through the centre (index truncated toward zero) and its
    // second moment about the centre.
    auto width = [](const std::vector<double>& profile, double centre) {
        std::vector<double> m2(profile.size());
        for (std::size_t k = 0; k < profile.size(); ++k) {
            const double d = static_cast<double>(k) - centre;
            m2[k] = d * d * profile[k];
        }
        return std::sqrt(std::abs(array_sum(m2)) / array_sum(profile));
    };
    if (!std::isfinite(r0) || !std::isfinite(c0))
        throw std::domain_error("The Gaussian moments have no centre");
    const auto ci = static_cast<Eigen::Index>(std::trunc(c0));
    const auto ri = static_cast<Eigen::Index>(std::trunc(r0));
    // Negative intensities can push the weighted mean off the plane, so the range is tested before
    // the centre is used as an index.
    if (ci < 0 || ci >= cols || ri < 0 || ri >= rows)
        throw std::domain_error("The Gaussian moments' centre lies outside the data");
    std::vector<double> col(static_cast<std::size_t>(rows)), row(static_cast<std::size_t>(cols));
    for (Eigen::Index r = 0; r < rows; ++r)
        col[static_cast<std::size_t>(r)] = data(r, ci);
    for (Eigen::Index c = 0; c < cols; ++c)
        row[static_cast<std::size_t>(c)] = data(ri, c);

    return {data.minCoeff(), data.maxCoeff(), r0, c0, width(col, r0), width(row, c0)};
}

std::optional<GaussParams> fitgaussian(const Plane& data) {
    GaussParams p;
    try {
        p = moments(data);
    } catch (const std::domain_error&) {
        return std::nullopt;
    }
    const Eigen::Index rows = data.rows(), cols = data.cols();
    const std::size_t m = static_cast<std::size_t>(rows * cols);
    // Least squares needs at least as many residuals as parameters: a 2 x 2 plane gives 4 for 6
    // unknowns and is refused.
    if (m < p.size()) return std::nullopt;
    const double* d = data.data();
    auto residuals = [&](const double* q, double* out) {
        const GaussParams g{q[0], q[1], q[2], q[3], q[4], q[5]};
        for (Eigen::Index r = 0; r < rows; ++r)
            for (Eigen::Index c = 0; c < cols; ++c) {
                const std::size_t k = static_cast<std::size_t>(r * cols + c);
                out[k] = gaussian(g, static_cast<double>(r), static_cast<double>(c)) - d[k];
            }
        return true;
    };
    lm_fit::Workspace ws;
    // The solver refines p in place, starting from the moments, so p is the answer only once
    // convergence has been confirmed.
    const lm_fit::Result res = lm_fit::lmdif(lm_fit::ResidualFn(residuals), p, m, {}, ws);
    if (!res.converged()) return std::nullopt;
    return p;
}

LaserZStackResult measure_laser_z_stack(const std::vector<double>& /*x*/,
                                        const std::vector<double>& /*y*/,
                                        const std::vector<double>& z, const h5::NDArray& img_data) {
    if (img_data.shape.size() != 3 || img_data.stored() != img_data.size())
        throw std::invalid_argument("A z-stack is a three-axis array");
    const std::size_t nz = img_data.shape[2];
    if (z.size() != nz) throw std::invalid_argument("The z axis does not match the stack");

    console::print(
        "Finding the beam position at the following z positions in the stack (a "
        "subset of all images):");
    LaserZStackResult out;
    // With 45 slices this tries 0, 20 and 40. A failed fit adds to none of the three vectors,
    // which keeps their entries paired.
    for (std::size_t i = 0; i < nz; i += kSliceStep) {
        console::print(fmt::format("\tz: {:.1f} um", z[i]));
        if (const auto p = fitgaussian(slice_of(img_data, i))) {
            out.x.push_back((*p)[2] * util_hw_params::MICRONS_PER_PIXEL);
            out.y.push_back((*p)[3] * util_hw_params::MICRONS_PER_PIXEL);
            out.z.push_back(static_cast<double>(i) * kMicronsPerSlice);
        }
    }
    // The middle slice is fitted on its own because the sampling may miss it: 45 slices give index
    // 22. An empty stack has no middle slice to read.
    if (nz > 0) {
        if (const auto p = fitgaussian(slice_of(img_data, nz / 2))) {
            out.beam_pixel =
                std::array<std::int64_t, 2>{static_cast<std::int64_t>(pynum::round((*p)[2])),
                                            static_cast<std::int64_t>(pynum::round((*p)[3]))};
        }
    }
    out.x = minus_median(std::move(out.x));
    out.y = minus_median(std::move(out.y));
    out.z = minus_median(std::move(out.z));
    return out;
}

}  // namespace vantorel::util_image_processing
