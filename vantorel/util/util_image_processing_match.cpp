// Template matching, the electrode edge, the laser spot finder and the
// templates cut from camera images (OpenCV core and imgproc underneath).
#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "vantorel/util/util_image_processing.h"

namespace vantorel::util_image_processing {
namespace {

constexpr double kThresholdFraction = 0.4;
constexpr double kModelThresholdFraction = 0.7;
// Reach on either side of the start pixel: rows row - 50 to row + 49, so 100 at most.
constexpr int kSpotHalfWindow = 50;

struct Dims {
    int rows = 0;
    int cols = 0;
};

// Checks the layout and the channel before the raw index arithmetic in for_each_pixel and
// threshold_window, which do no bounds checks of their own. The negative test comes before the
// cast, since a negative channel would turn into a huge unsigned number.
Dims image_dims(const h5::NDArray& image, int channel) {
    if (image.shape.size() != 3 || image.stored() != image.size())
        throw std::invalid_argument("A camera image is an array of rows x columns x channels");
    if (channel < 0 || static_cast<hsize_t>(channel) >= image.shape[2])
        throw std::invalid_argument(
            fmt::format("The image has no colour channel {} (it has {})", channel, image.shape[2]));
    return {static_cast<int>(image.shape[0]), static_cast<int>(image.shape[1])};
}

Dims template_dims(const h5::NDArray& tmpl) {
    if (tmpl.shape.size() != 2 || tmpl.stored() != tmpl.size())
        throw std::invalid_argument("A template is a two-dimensional array");
    if (tmpl.size() == 0) throw std::invalid_argument("The template is empty");
    return {static_cast<int>(tmpl.shape[0]), static_cast<int>(tmpl.shape[1])};
}

// The matching slides the template over positions where it lies wholly inside the image, so at
// least one such position must exist. Equal sizes are allowed and leave exactly one.
void check_fits(Dims image, Dims tmpl) {
    if (tmpl.rows > image.rows || tmpl.cols > image.cols)
        throw std::invalid_argument(
            fmt::format("The {} x {} template is larger than the {} x {} image", tmpl.rows,
                        tmpl.cols, image.rows, image.cols));
}

// The low 8 bits of a whole value; a real is first truncated toward zero.
template <class T>
std::uint8_t low_byte(T v) {
    if constexpr (std::is_integral_v<T>) {
        // Whole values wrap modulo 256: 300 becomes 44 and -1 becomes 255.
        return static_cast<std::uint8_t>(v);
    } else {
        const double t = std::trunc(static_cast<double>(v));
        // Casting NaN, infinity or a value beyond the 64-bit range to an integer is undefined
        // behaviour, so these become 0. The limit lies just under 2^63, about 9.22e18.
        if (!std::isfinite(t) || std::abs(t) >= 9.2e18) return 0;
        return static_cast<std::uint8_t>(static_cast<std::int64_t>(t));
    }
}

// Calls f(k, value) for the k-th pixel (row-major) of one channel.
template <class F>
void for_each_pixel(const h5::NDArray& image, int channel, F&& f) {
    // Channels are interleaved, so pixel k of a channel sits at k * nch + channel: with 3
    // channels, pixel 4 of channel 1 is element 13. Callers must have passed the image through
    // image_dims first.
    const std::size_t nch = image.shape[2];
    const std::size_t n = image.shape[0] * image.shape[1];
    std::visit(
        [&](const auto& v) {
            for (std::size_t k = 0; k < n; ++k)
                f(k, v[k * nch + static_cast<std::size_t>(channel)]);
        },
        image.data);
}

std::pair<double, double> plane_min_max(const h5::NDArray& image, int channel) {
    // Starting from opposite infinities lets the first pixel set both ends. With no pixels the
    // maximum stays below the minimum, and the range test in normalised_u8 then treats the plane
    // as flat.
    double mn = std::numeric_limits<double>::infinity(), mx = -mn;
    for_each_pixel(image, channel, [&](std::size_t, auto v) {
        const double d = static_cast<double>(v);
        mn = std::min(mn, d);
        mx = std::max(mx, d);
    });
    return {mn, mx};
}

// The channel shifted to minimum 0 and scaled by 256 over its range, truncated
// to whole values and the top value 256 held at 255. Empty for a flat plane.
cv::Mat normalised_u8(const h5::NDArray& image, int channel, Dims d) {
    const auto [mn, mx] = plane_min_max(image, channel);
    const double range = mx - mn;
    // Written as a negated comparison so that a NaN range also counts as flat. The empty matrix is
    // the signal that template_rotation_search tests for.
    if (!(range > 0)) return {};
    const double scale = 256.0 / range;
    cv::Mat out(d.rows, d.cols, CV_8U);
    std::uint8_t* p = out.ptr<std::uint8_t>();
    for_each_pixel(image, channel, [&](std::size_t k, auto v) {
        // For a plane from 100 to 612 the scale is 0.5: 100 gives 0, 356 gives 128, and 612 gives
        // 256, which the clamp holds at 255 instead of letting it wrap to 0.
        const double s = std::trunc((static_cast<double>(v) - mn) * scale);
        p[k] = static_cast<std::uint8_t>(std::clamp(s, 0.0, 255.0));
    });
    return out;
}

// The channel as 8-bit values without rescaling.
cv::Mat wrapped_u8(const h5::NDArray& image, int channel, Dims d) {
    cv::Mat out(d.rows, d.cols, CV_8U);
    std::uint8_t* p = out.ptr<std::uint8_t>();
    for_each_pixel(image, channel, [&](std::size_t k, auto v) { p[k] = low_byte(v); });
    return out;
}

// Values are truncated, not rescaled: 0 and 1 pass unchanged, but a real 0.9 becomes 0. The loop
// writes v.size() bytes into a matrix of d, so d must come from template_dims for this same
// template.
cv::Mat template_u8(const h5::NDArray& tmpl, Dims d) {
    cv::Mat out(d.rows, d.cols, CV_8U);
    std::uint8_t* p = out.ptr<std::uint8_t>();
    std::visit(
        [&](const auto& v) {
            for (std::size_t k = 0; k < v.size(); ++k)
                p[k] = low_byte(v[k]);
        },
        tmpl.data);
    return out;
}

bool is_flat(const cv::Mat& m) {
    double mn = 0, mx = 0;
    cv::minMaxLoc(m, &mn, &mx);
    return mn == mx;
}

// The output keeps the input's size, so corners turned past the border are lost and uncovered
// places are filled with 0. On an 8-bit template of 0 and 1 the interpolated values are rounded
// back to whole numbers, so it remains 0 and 1.
cv::Mat rotated(const cv::Mat& m, double angle) {
    const cv::Point2f centre(static_cast<float>(m.cols / 2.0), static_cast<float>(m.rows / 2.0));
    const cv::Mat rot = cv::getRotationMatrix2D(centre, angle, 1.0);
    cv::Mat out;
    cv::warpAffine(m, out, rot, m.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
    return out;
}

// Both extremes of one correlation map with their places. A location is where the template's top
// left corner lies, so callers add half the template size to get a centre.
struct MapExtremes {
    double min = 0, max = 0;
    cv::Point min_loc, max_loc;
    double abs_max() const { return std::max(std::abs(min), std::abs(max)); }
    // Where the absolute map is largest, the first such place in row-major order.
    cv::Point abs_max_loc() const {
        // The largest absolute value must be one of the two extremes, so no second pass over the
        // map is needed. On a tie such as -0.8 at (5, 2) and 0.8 at (1, 3), the lower row wins,
        // here the minimum's.
        const double a = std::abs(min), b = std::abs(max);
        if (a != b) return a > b ? min_loc : max_loc;
        const bool min_first =
            min_loc.y < max_loc.y || (min_loc.y == max_loc.y && min_loc.x < max_loc.x);
        return min_first ? min_loc : max_loc;
    }
};

MapExtremes match(const cv::Mat& image, const cv::Mat& tmpl, int method) {
    cv::Mat res;
    cv::matchTemplate(image, tmpl, res, method);
    MapExtremes e;
    cv::minMaxLoc(res, &e.min, &e.max, &e.min_loc, &e.max_loc);
    return e;
}

// The template's origin when it sits in the middle of the image.
cv::Point centred_origin(Dims image, Dims tmpl) {
    // A 480 x 100 template (columns x rows) in a 640 x 480 image starts at (80, 190).
    return {(image.cols - tmpl.cols) / 2, (image.rows - tmpl.rows) / 2};
}

// The first n rows of a template (a copy).
h5::NDArray template_rows(const h5::NDArray& tmpl, std::size_t n) {
    // Rows are stored one after another, so the first n * cols elements are the first n rows. n
    // must not exceed the template's row count.
    const std::size_t cols = tmpl.shape[1];
    return std::visit(
        [&](const auto& v) {
            using T = typename std::decay_t<decltype(v)>::value_type;
            return h5::NDArray({n, cols}, std::vector<T>(v.begin(), v.begin() + n * cols));
        },
        tmpl.data);
}

// Maps the stored element type to OpenCV's depth code. Types not listed give -1, which
// rotate_image turns into an exception before any matrix is built.
int cv_depth(const h5::ArrayData& data) {
    return std::visit(
        [](const auto& v) -> int {
            using T = typename std::decay_t<decltype(v)>::value_type;
            if constexpr (std::is_same_v<T, std::uint8_t>) return CV_8U;
            if constexpr (std::is_same_v<T, std::uint16_t>) return CV_16U;
            if constexpr (std::is_same_v<T, std::int16_t>) return CV_16S;
            if constexpr (std::is_same_v<T, float>) return CV_32F;
            if constexpr (std::is_same_v<T, double>) return CV_64F;
            return -1;
        },
        data);
}

void check_window(Dims image, int x, int y, int half_rows, int half_cols) {
    // The window is half open, so its end may equal the image size: with 480 rows and a half
    // height of 50, y may run from 50 to 430.
    if (y - half_rows < 0 || y + half_rows > image.rows || x - half_cols < 0 ||
        x + half_cols > image.cols)
        throw std::out_of_range(fmt::format(
            "The {} x {} template window around (x, y) = ({}, {}) does not lie wholly inside "
            "the {} x {} image",
            2 * half_rows, 2 * half_cols, x, y, image.rows, image.cols));
}

// The window of one channel with 0 below `fraction` of its range above its
// minimum and 1 from there up, in the image's element type.
h5::NDArray threshold_window(const h5::NDArray& image, int channel, int row0, int col0, int rows,
                             int cols, double fraction) {
    const std::size_t nch = image.shape[2], icols = image.shape[1];
    return std::visit(
        [&](const auto& v) {
            using T = typename std::decay_t<decltype(v)>::value_type;
            auto at = [&](int r, int c) {
                return static_cast<double>(v[((static_cast<std::size_t>(row0 + r) * icols) +
                                              static_cast<std::size_t>(col0 + c)) *
                                                 nch +
                                             static_cast<std::size_t>(channel)]);
            };
            double mn = std::numeric_limits<double>::infinity(), mx = -mn;
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c) {
                    mn = std::min(mn, at(r, c));
                    mx = std::max(mx, at(r, c));
                }
            // The cut is relative to the window's own range, not the whole image's. With minimum
            // 200, maximum 1200 and fraction 0.4 it is 400, so pixels under 600 become 0. In a
            // window of one constant value the cut is 0, nothing lies below it, and the result is
            // all 1.
            const double cut = fraction * (mx - mn);
            std::vector<T> out(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c)
                    out[static_cast<std::size_t>(r * cols + c)] =
                        (at(r, c) - mn) < cut ? T(0) : T(1);
            return h5::NDArray({static_cast<hsize_t>(rows), static_cast<hsize_t>(cols)},
                               std::move(out));
        },
        image.data);
}

}  // namespace

// ---- Matching ---------------------------------------------------------------------------

RotationSearch template_rotation_search(const h5::NDArray& input_image,
                                        const h5::NDArray& input_template, int image_color_channel,
                                        bool parallel) {
    const Dims id = image_dims(input_image, image_color_channel);
    const Dims td = template_dims(input_template);
    check_fits(id, td);

    RotationSearch out;
    const cv::Mat image = normalised_u8(input_image, image_color_channel, id);
    // A flat plane correlates with nothing, so the search is skipped: abs_max stays at zero for
    // all angles, and the first angle is reported, just as the tie rule below would choose.
    if (image.empty()) {
        const cv::Point o = centred_origin(id, td);
        out.best_angle = RotationSearch::kAngles[0];
        out.match = {o.x + td.cols / 2, o.y + td.rows / 2, 0.0};
        return out;
    }
    const cv::Mat tmpl = template_u8(input_template, td);

    constexpr std::size_t n = RotationSearch::kAngles.size();
    std::array<MapExtremes, n> found;
    // Each run writes only its own slot of found and merely reads the shared image and template,
    // so the threads need no lock and their order cannot affect the outcome.
    auto run = [&](std::size_t i) {
        found[i] = match(image, rotated(tmpl, RotationSearch::kAngles[i]), cv::TM_CCOEFF_NORMED);
    };
    if (parallel)
        tbb::parallel_for(std::size_t{0}, n, run);
    else
        for (std::size_t i = 0; i < n; ++i)
            run(i);

    // In angle order, so that a tie keeps the earliest angle.
    std::size_t best = 0;
    for (std::size_t i = 0; i < n; ++i) {
        out.abs_max[i] = found[i].abs_max();
        // The strict comparison keeps the earlier angle: equal peaks of 0.7 at -2 and 3 degrees
        // give -2.
        if (out.abs_max[i] > out.abs_max[best]) best = i;
    }
    out.best_angle = RotationSearch::kAngles[best];
    // The best angle's signed maximum: the map is the one a second match at that
    // angle would give.
    const MapExtremes& e = found[best];
    // The angle is chosen by absolute strength but the position by signed value. An angle may win
    // through a -0.9 while the match returned is that map's highest value, say 0.6.
    out.match = {e.max_loc.x + td.cols / 2, e.max_loc.y + td.rows / 2, e.max};
    return out;
}

MatchXYCC get_template_match_xycc(const h5::NDArray& input_image, const h5::NDArray& input_template,
                                  int image_color_channel) {
    return template_rotation_search(input_image, input_template, image_color_channel).match;
}

MatchXYCC get_template_top_half_match_xycc(const h5::NDArray& input_image,
                                           const h5::NDArray& input_template,
                                           int image_color_channel) {
    const Dims td = template_dims(input_template);
    // The half height is taken from the full template before the cut, because the shift of y below
    // needs the full height too.
    const std::size_t half = static_cast<std::size_t>(td.rows / 2);
    if (half == 0) throw std::invalid_argument("A one-row template has no upper half");
    MatchXYCC m = get_template_match_xycc(input_image, template_rows(input_template, half),
                                          image_color_channel);
    // The match gives the centre of the upper half; a quarter of the full height moves it to the
    // full template's centre. For 100 rows the half has 50, its centre is row 25, and adding 25
    // gives row 50.
    m.y += td.rows / 4;
    return m;
}

MatchXYCC get_template_shift_from_center(const h5::NDArray& input_image,
                                         const h5::NDArray& input_template,
                                         int image_color_channel) {
    const Dims id = image_dims(input_image, image_color_channel);
    const Dims td = template_dims(input_template);
    check_fits(id, td);
    const cv::Mat image = wrapped_u8(input_image, image_color_channel, id);
    // Flatness is tested after the reduction to 8 bits, so a plane holding only 256 and 512 counts
    // as flat too. The centred position is by definition a shift of (0, 0).
    if (is_flat(image)) return {0, 0, 0.0};
    const cv::Point o = centred_origin(id, td);
    const MapExtremes e = match(image, template_u8(input_template, td), cv::TM_CCOEFF_NORMED);
    const cv::Point loc = e.abs_max_loc();
    // The correlation is returned without its sign, so an inverted match of -0.9 is reported as
    // 0.9. Subtracting two template origins gives the shift directly, with no half sizes needed.
    return {loc.x - o.x, loc.y - o.y, e.abs_max()};
}

EdgeXYCC get_edge_coords(const Plane& input_image, const h5::NDArray& tmplate) {
    const Dims id{static_cast<int>(input_image.rows()), static_cast<int>(input_image.cols())};
    const Dims td = template_dims(tmplate);
    check_fits(id, td);
    // Halves are kept as reals here: a template 101 columns wide adds 50.5, where the integer
    // matches above add 50.
    const double half_w = td.cols / 2.0, half_h = td.rows / 2.0;
    const double mn = input_image.minCoeff(), mx = input_image.maxCoeff();
    const double range = mx - mn;
    if (!(range > 0)) {
        const cv::Point o = centred_origin(id, td);
        return {o.x + half_w, o.y + half_h, 0.0};
    }
    // Only the pixels at the maximum reach 1 after the division.
    cv::Mat image(id.rows, id.cols, CV_8U);
    std::uint8_t* p = image.ptr<std::uint8_t>();
    const double* src = input_image.data();
    for (std::size_t k = 0; k < static_cast<std::size_t>(input_image.size()); ++k)
        p[k] = low_byte((src[k] - mn) / range);
    // This coefficient is not normalised, so it grows with the template's area and contrast and
    // cannot be compared with the -1 to 1 values of the other matches.
    const MapExtremes e = match(image, template_u8(tmplate, td), cv::TM_CCOEFF);
    return {e.max_loc.x + half_w, e.max_loc.y + half_h, e.max};
}

// ---- Image helpers ----------------------------------------------------------------------

Plane color_plane(const h5::NDArray& image, int image_color_channel) {
    // The plane is row-major like the image, so the running pixel number serves as the index on
    // both sides.
    const Dims d = image_dims(image, image_color_channel);
    Plane p(d.rows, d.cols);
    double* out = p.data();
    for_each_pixel(image, image_color_channel,
                   [&](std::size_t k, auto v) { out[k] = static_cast<double>(v); });
    return p;
}

Plane rebin_image(const Plane& img, int factor) {
    // This test must come first, since the remainder by a factor of 0 below would be undefined.
    if (factor < 1) throw std::invalid_argument("The rebinning factor must be at least 1");
    if (img.rows() % factor != 0 || img.cols() % factor != 0)
        throw std::invalid_argument(
            fmt::format("A {} x {} image does not split into {} x {} blocks", img.rows(),
                        img.cols(), factor, factor));
    const Eigen::Index rows = img.rows() / factor, cols = img.cols() / factor;
    const double n = static_cast<double>(factor) * factor;
    Plane out = Plane::Zero(rows, cols);
    // Integer division sends each pixel to its block: with factor 2, rows 4 and 5 both add to row
    // 2. The sums become means in the single division after the loop.
    for (Eigen::Index r = 0; r < img.rows(); ++r)
        for (Eigen::Index c = 0; c < img.cols(); ++c)
            out(r / factor, c / factor) += img(r, c);
    out /= n;
    return out;
}

h5::NDArray rotate_image(const h5::NDArray& image, double angle) {
    if ((image.shape.size() != 2 && image.shape.size() != 3) || image.stored() != image.size())
        throw std::invalid_argument("Only an image of rows x columns (x channels) can be rotated");
    const int channels = image.shape.size() == 3 ? static_cast<int>(image.shape[2]) : 1;
    const int depth = cv_depth(image.data);
    if (depth < 0 || channels < 1 || channels > 4)
        throw std::invalid_argument(
            "Only 8- or 16-bit whole values or reals with up to 4 channels can be rotated");
    const int rows = static_cast<int>(image.shape[0]), cols = static_cast<int>(image.shape[1]);
    // The copy supplies the shape, element type and storage of the result; its pixels are
    // overwritten below.
    h5::NDArray out = image;
    std::visit(
        [&](auto& dst) {
            using T = typename std::decay_t<decltype(dst)>::value_type;
            const auto& src = image.values<T>();
            // OpenCV's constructor wants a mutable pointer even for a matrix that is only read,
            // hence the cast. Neither this matrix nor res owns memory; they are views on the two
            // arrays.
            const cv::Mat in(rows, cols, CV_MAKETYPE(depth, channels), const_cast<T*>(src.data()));
            cv::Mat res(rows, cols, CV_MAKETYPE(depth, channels), dst.data());
            const cv::Mat r = rotated(in, angle);
            // Size and type agree, so copyTo writes into the storage of out. Assigning r to res
            // would merely point res at another buffer and leave out unrotated.
            r.copyTo(res);
        },
        out.data);
    return out;
}

// ---- Laser spot -------------------------------------------------------------------------

std::optional<GaussParams> centroid_spot(const Plane& image, bool oplot,
                                         const SpotMarker& oplot_axis) {
    // Averaging 2 x 2 blocks first keeps one bright pixel from deciding the start so easily. An
    // image with an odd number of rows or columns throws here instead of giving an empty result.
    const Plane binned = rebin_image(image, 2);
    if (binned.size() == 0) return std::nullopt;
    // The first brightest block in row-major order.
    Eigen::Index br = 0, bc = 0;
    double best = binned(0, 0);
    for (Eigen::Index r = 0; r < binned.rows(); ++r)
        for (Eigen::Index c = 0; c < binned.cols(); ++c)
            if (binned(r, c) > best) {
                best = binned(r, c);
                br = r;
                bc = c;
            }
    // Back to full resolution at the block's top left pixel: block (30, 45) starts at row 60,
    // column 90.
    const Eigen::Index row = 2 * br, col = 2 * bc;
    if (oplot && oplot_axis) oplot_axis(static_cast<double>(col), static_cast<double>(row));

    // The window, cut where it passes the image's border.
    const Eigen::Index r0 = std::max<Eigen::Index>(0, row - kSpotHalfWindow);
    // Near a border the window shrinks instead of shifting: in 640 columns, a start at 620 covers
    // columns 570 to 639, so it is 70 wide.
    const Eigen::Index c0 = std::max<Eigen::Index>(0, col - kSpotHalfWindow);
    const Eigen::Index r1 = std::min<Eigen::Index>(image.rows(), row + kSpotHalfWindow);
    const Eigen::Index c1 = std::min<Eigen::Index>(image.cols(), col + kSpotHalfWindow);
    const Plane window = image.block(r0, c0, r1 - r0, c1 - c0);
    auto p = fitgaussian(window);
    // The sign test must precede the offsets, while the centre is still in window coordinates: -3
    // in a window starting at row 40 would otherwise pass as row 37.
    if (!p || (*p)[2] < 0 || (*p)[3] < 0) return std::nullopt;
    (*p)[2] += static_cast<double>(r0);
    (*p)[3] += static_cast<double>(c0);
    return p;
}

// ---- Templates --------------------------------------------------------------------------

h5::NDArray make_template(const h5::NDArray& image, std::array<int, 2> nc_xy_tuple,
                          int image_color_channel) {
    const Dims id = image_dims(image, image_color_channel);
    const auto [x, y] = nc_xy_tuple;
    // The half sizes checked here must stay in step with the origin and the 100 x 480 size passed
    // below, because threshold_window reads without checking bounds.
    check_window(id, x, y, 50, 240);
    return threshold_window(image, image_color_channel, y - 50, x - 240, 100, 480,
                            kThresholdFraction);
}

h5::NDArray make_model_template(const h5::NDArray& image, std::array<int, 2> nc_xy_tuple,
                                int image_color_channel) {
    constexpr int kRows = 200, kCols = 560, kHalf = 100, kStep = 4, kBand = 3;
    const Dims id = image_dims(image, image_color_channel);
    const auto [x, y] = nc_xy_tuple;
    check_window(id, x, y, kRows / 2, kCols / 2);
    // As doubles the pixels are exactly 0 or 1 whatever the image's element type, so the edge
    // search can compare them directly.
    const std::vector<double> bin =
        threshold_window(image, image_color_channel, y - kHalf, x - kCols / 2, kRows, kCols,
                         kModelThresholdFraction)
            .to_doubles();
    auto at = [&](int r, int c) { return bin[static_cast<std::size_t>(r * kCols + c)]; };

    // The walls' edges in a sample column: the first change over 4 rows in the
    // upper half, and in the lower half (counted from row h2 + 4).
    auto upper = [&](int c) {
        // Gives the upper row of the first differing pair: if the value changes at row 34, rows 30
        // and 34 differ first and the result is 30. The highest row read is 103, well inside the
        // 200. A column without a change falls back to row 0.
        for (int r = 0; r < kHalf; ++r)
            if (at(r, c) != at(r + kStep, c)) return r;
        return 0;
    };
    auto lower = [&](int c) {
        // Gives the lower row of the pair, unlike the upper search: a change at row 150 returns
        // 150. The shorter loop makes row 199 the last one read, and without a change the answer
        // is 104.
        for (int r = 0; r < kHalf - kStep; ++r)
            if (at(kHalf + r, c) != at(kHalf + r + kStep, c)) return kHalf + kStep + r;
        return kHalf + kStep;
    };

    std::vector<double> drawing(static_cast<std::size_t>(kRows * kCols), 0.0);
    // A straight segment from (c_a, row_a) over the columns c_a .. c_b - 1, each
    // point widened to a band of 7 rows, cut at the template's top and bottom.
    auto segment = [&](int c_a, double row_a, int c_b, double row_b) {
        // Needs c_b greater than c_a. With edges at row 30 in column 5 and row 69 in column 200
        // the slope is 0.2, so column 105 is centred on row 50 and the band covers rows 47 to 53.
        const double slope = (row_b - row_a) / (c_b - c_a);
        for (int c = c_a; c < c_b; ++c) {
            const int r = static_cast<int>(std::trunc(slope * (c - c_a) + row_a));
            for (int b = std::max(0, r - kBand); b <= std::min(kRows - 1, r + kBand); ++b)
                drawing[static_cast<std::size_t>(b * kCols + c)] = 1.0;
        }
    };
    // Edges are sampled in columns 5, 200, 360 and 555 and joined in pairs. Columns 200 to 359 and
    // the outermost five on either side get no band, so they end up as 1 throughout.
    for (const auto [c_a, c_b] : {std::array<int, 2>{5, 200}, std::array<int, 2>{360, 555}}) {
        segment(c_a, upper(c_a), c_b, upper(c_b));
        segment(c_a, lower(c_a), c_b, lower(c_b));
    }
    // Bands are drawn as 1 on 0 and inverted at the end. Drawing assigns instead of adding, so
    // bands that overlap still invert to exactly 0.
    for (double& v : drawing)
        v = 1.0 - v;
    return h5::NDArray({kRows, kCols}, std::move(drawing));
}

}  // namespace vantorel::util_image_processing
