/*
 * Locates optical features in camera images and drives the stage and lights to bring them into
 * place. Free functions judge one image or colour plane and return a position with a score; the
 * class methods call them in loops that take an image, judge it, then shift the stage and look
 * again. Methods that undo their moves read the stage displacement first and go back by the
 * measured difference, not by summing their own moves. Laser measurements save the light states,
 * switch to one laser, take images and restore the lights. The mapped focal plane and the last
 * laser centroid outlive a call, both guarded by one mutex; the plane must be mapped before a jump
 * onto it can succeed.
 */
#include "acquire/optics_searches.h"

#include "vantorel/util/camera_scene.h"
#include "vantorel/util/console.h"
#include "vantorel/util/util_hw_params.h"
#include "vantorel/util_file_io_aux.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace acquire::optics_searches {

namespace h5 = vantorel::h5;
namespace scene = vantorel::camera_scene;
using vantorel::console::print;
using Focus = OptomechController::Focus;
using LaserSpot = OptomechController::LaserSpot;

namespace {

constexpr int kEdgeRows = 100, kEdgeColumns = 400;
constexpr double kEdgeMinFraction = 0.6;
// Counts moves, not images: five moves mean six images, the last reaching 5 x 0.6 = 3 image
// heights above the start.
constexpr int kEdgeMoves = 5;
// Moves up without the edge after which the search runs long (the operator
// is asked whether to go on).
constexpr int kEdgeUsualMoves = 2;
// Below 1 so that successive views overlap, here by 40 % of the image height; an edge near a
// border then shows up further inside the next view.
constexpr double kEdgeMoveFraction = 0.6;

constexpr int kReferenceSize = 160;
constexpr double kReferenceMinCc = 0.8;
constexpr int kSpiralRings = 2;

constexpr double kNcMinCc = 0.85;
// Steps of half an image height, so four of them take five images and reach two image heights
// down.
constexpr int kNcSearchSteps = 4;
// Steps down without the constriction after which the search runs long.
constexpr int kNcUsualSteps = 2;
constexpr int kNcMoveRounds = 3;
constexpr double kNcShortOfPx = 600;

constexpr double kSpotMinHeight = 300;
constexpr double kSpotMaxWidth = 40;

// Odd, so that the middle slice (index 50) lies exactly at the starting height.
constexpr int kZStackSlices = 101;
constexpr double kZStackStepUm = 0.1;
constexpr int kZStackWindow = 200;

// One z scan: 2 * half + 1 images, `step` motor steps apart, centred on the height where the scan
// starts.
struct FocusScan {
    const char* name;
    int step;
    int half;  // images each side of the start
};
// Each finer scan reaches one step of the scan before it to either side: medium covers 5 x 40 =
// 200 steps, the coarse spacing, and fine 5 x 8 = 40, the medium spacing. Changing one step or
// half width without the others can leave the true focus outside the next scan.
constexpr FocusScan kCoarse{"coarse", 200, 10}, kMedium{"medium", 40, 5}, kFine{"fine", 8, 5};
constexpr double kCoarseMinContrast = 1.25;

int rows_of(const h5::NDArray& image) {
    return image.shape.empty() ? 0 : static_cast<int>(image.shape[0]);
}
int columns_of(const h5::NDArray& image) {
    return image.shape.size() < 2 ? 0 : static_cast<int>(image.shape[1]);
}

// Checked before template matching, so an image smaller than the template counts as not found.
// Only rows and columns are compared; further dimensions such as colour are ignored.
bool fits(const h5::NDArray& image, const h5::NDArray& tmpl) {
    return image.shape.size() >= 2 && tmpl.shape.size() >= 2 && tmpl.shape[0] <= image.shape[0] &&
           tmpl.shape[1] <= image.shape[1];
}

}  // namespace

// ---- image finders ----------------------------------------------------------------------

double focus_sharpness(const ip::Plane& plane) {
    // Odd sizes lose their last row or column so that 2 x 2 blocks tile the plane. A 5 x 7 plane
    // is cut to 4 x 6 and binned to 2 x 3, which gives 4 horizontal and 3 vertical differences to
    // average.
    const Eigen::Index rows = plane.rows() / 2 * 2, cols = plane.cols() / 2 * 2;
    if (rows < 2 || cols < 2) return 0.0;
    const ip::Plane b = ip::rebin_image(plane.topLeftCorner(rows, cols), 2);
    double sum = 0.0;
    std::size_t n = 0;
    if (b.cols() > 1) {
        sum += (b.rightCols(b.cols() - 1) - b.leftCols(b.cols() - 1)).square().sum();
        n += static_cast<std::size_t>(b.rows() * (b.cols() - 1));
    }
    if (b.rows() > 1) {
        sum += (b.bottomRows(b.rows() - 1) - b.topRows(b.rows() - 1)).square().sum();
        n += static_cast<std::size_t>((b.rows() - 1) * b.cols());
    }
    // Dividing by the number of differences keeps the value comparable between image sizes. A 2 x
    // 2 plane bins to a single block with no neighbours and yields 0.
    return n ? sum / static_cast<double>(n) : 0.0;
}

h5::NDArray electrode_edge_template() {
    std::vector<std::uint8_t> v(static_cast<std::size_t>(kEdgeRows) * kEdgeColumns, 0);
    // The values are stored row by row, so filling the first half of the vector sets the upper 50
    // rows to 1 and leaves the lower 50 at 0.
    std::fill(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(kEdgeRows / 2 * kEdgeColumns), 1);
    return h5::NDArray({hsize_t(kEdgeRows), hsize_t(kEdgeColumns)}, std::move(v));
}

h5::NDArray electrode_reference_template() {
    // Electrode above the middle row, plastic below; the notch is drawn to
    // scale about the middle column.
    const int n = kReferenceSize, half = n / 2;
    const int notch_w = static_cast<int>(scene::REFERENCE_NOTCH.x1 - scene::REFERENCE_NOTCH.x0);
    const int notch_h = static_cast<int>(scene::REFERENCE_NOTCH.y1 - scene::REFERENCE_NOTCH.y0);
    std::vector<std::uint8_t> v(static_cast<std::size_t>(n) * n, 0);
    for (int r = 0; r < half; ++r)
        for (int c = 0; c < n; ++c) {
            // Adding 0.5 measures from the pixel's centre, which makes the notch symmetric about
            // the line between columns 79 and 80. A width of 10 would clear columns 75 to 84,
            // exactly ten.
            const bool notch = r >= half - notch_h && std::abs(c - half + 0.5) < notch_w / 2.0;
            v[static_cast<std::size_t>(r) * n + c] = notch ? 0 : 1;
        }
    return h5::NDArray({hsize_t(n), hsize_t(n)}, std::move(v));
}

// Scales the raw correlation by that of a perfect edge, 100 x 400 / 4 = 10000, so a correlation of
// 6000 just meets the 0.6 limit. Planes smaller than the template return a default result, not
// found with score 0.
Found find_electrode_edge(const ip::Plane& plane) {
    if (plane.rows() < kEdgeRows || plane.cols() < kEdgeColumns) return {};
    const auto e = ip::get_edge_coords(plane, electrode_edge_template());
    const double perfect = kEdgeRows * kEdgeColumns / 4.0;
    const double fraction = e.cc / perfect;
    return {fraction >= kEdgeMinFraction, e.x, e.y, fraction};
}

// Position and score are filled in even when the score is too low, because callers quote the score
// in their failure messages; check `found` before using the position.
Found find_electrode_reference(const h5::NDArray& image, int color_channel) {
    const auto tmpl = electrode_reference_template();
    if (!fits(image, tmpl)) return {};
    const auto m = ip::get_template_match_xycc(image, tmpl, color_channel);
    return {m.cc >= kReferenceMinCc, double(m.x), double(m.y), m.cc};
}

Found find_constriction(const h5::NDArray& image, const h5::NDArray& tmpl, int color_channel) {
    if (!fits(image, tmpl)) return {};
    const auto m = ip::get_template_match_xycc(image, tmpl, color_channel);
    return {m.cc >= kNcMinCc, double(m.x), double(m.y), m.cc};
}

// Accepts a fit only after three tests in turn: convergence, height, then both widths. Once the
// fit has converged its parameters are kept even if a later test rejects the spot, so callers must
// go by `success`.
SpotFit find_laser_spot(const ip::Plane& plane) {
    SpotFit out;
    const auto p = ip::centroid_spot(plane);
    if (!p) {
        out.message = "No laser spot found: the spot fit did not converge.";
        return out;
    }
    out.params = *p;
    const double height = (*p)[1], w1 = std::abs((*p)[4]), w2 = std::abs((*p)[5]);
    // Written as a negated comparison so that a NaN height is rejected as well; the width test
    // below works the same way.
    if (!(height >= kSpotMinHeight)) {
        out.message = fmt::format(
            "No laser spot found: the brightest spot is {:.0f} counts above the background "
            "({:.0f} needed).",
            height, kSpotMinHeight);
        return out;
    }
    if (!(w1 < kSpotMaxWidth && w2 < kSpotMaxWidth)) {
        // The width along columns (w2) is printed first, so the message reads x by y.
        out.message = fmt::format(
            "No laser spot found: the fitted spot is {:.1f} x {:.1f} px wide (below {:.0f} "
            "needed).",
            w2, w1, kSpotMaxWidth);
        return out;
    }
    out.success = true;
    return out;
}

// ---- searches ---------------------------------------------------------------------------

OpticsSearches::OpticsSearches(OptomechController& optomech, IlluminationController& lights,
                               int color_channel, std::function<bool()> confirm_extended)
    : optomech_(optomech),
      lights_(lights),
      color_channel_(color_channel),
      confirm_extended_(std::move(confirm_extended)) {}

std::optional<h5::NDArray> OpticsSearches::image() {
    return optomech_.get_image_wrapper();
}

// Rounds each axis to whole motor steps on its own, so the content can end up to half a step off
// the requested shift. Shifts under half a step on both axes send no command at all.
void OpticsSearches::shift_px(double dx, double dy) {
    const int sx = static_cast<int>(std::lround(dx * vantorel::util_hw_params::STEPS_PER_PIXEL));
    const int sy = static_cast<int>(std::lround(dy * vantorel::util_hw_params::STEPS_PER_PIXEL));
    if (sx != 0 || sy != 0) optomech_.move_xyz_wrapper({sx, sy, 0});
}

// The callback is tested first because calling an empty std::function throws.
bool OpticsSearches::go_on_long_search() {
    return !confirm_extended_ || confirm_extended_();
}

void OpticsSearches::move_z(int dz) {
    if (dz != 0) optomech_.move_xyz_wrapper({0, 0, dz});
}

// Runs the chosen scans from coarse to fine, each centred on the height where the one before it
// ended. A failure in a later scan also discards the gains of the earlier ones, as the stage goes
// back to the very first height. On success the third result field is the net z change in steps;
// with no scan chosen that is 0 and the call still succeeds.
Focus OpticsSearches::find_focus(bool coarse, bool medium, bool fine, Cancel cancel) {
    const int z_start = optomech_.get_total_displacement()[2];
    auto back = [&](std::string message) {
        move_z(z_start - optomech_.get_total_displacement()[2]);
        return Focus{false, std::move(message), 0.0};
    };
    std::vector<FocusScan> scans;
    if (coarse) scans.push_back(kCoarse);
    if (medium) scans.push_back(kMedium);
    if (fine) scans.push_back(kFine);
    for (const FocusScan& scan : scans) {
        // Read anew for each scan, since the previous scan has moved the stage to its best height.
        const int z0 = optomech_.get_total_displacement()[2];
        std::vector<double> sharpness;
        // Goes to the bottom of the range first, so all images are then taken while stepping
        // upwards.
        move_z(-scan.half * scan.step);
        for (int k = -scan.half; k <= scan.half; ++k) {
            // The first image belongs to the lower end itself, so 21 coarse images need only 20
            // steps between them.
            if (k > -scan.half) move_z(scan.step);
            if (cancelled(cancel)) return back("Focus search cancelled.");
            const auto img = image();
            if (!img) return back("No image from the camera.");
            sharpness.push_back(focus_sharpness(ip::color_plane(*img, color_channel_)));
        }
        const auto best = std::max_element(sharpness.begin(), sharpness.end());
        // Turns the list index into a signed offset from the scan's centre: index 13 of the coarse
        // scan gives k = 3, that is 600 steps above z0.
        const int k_best = static_cast<int>(best - sharpness.begin()) - scan.half;
        const double least = *std::min_element(sharpness.begin(), sharpness.end());
        // Compares pointers, not text, which works because the scan is a copy of kCoarse and
        // shares its name pointer. If all values are 0 this test passes, but the first entry then
        // counts as the best and the end-of-range test below rejects the scan.
        if (scan.name == kCoarse.name && !(*best >= kCoarseMinContrast * least))
            return back(
                fmt::format("No focus found: the images show no detail from z = {} to {} steps.",
                            z0 - scan.half * scan.step, z0 + scan.half * scan.step));
        // A maximum at either end has a neighbour on one side only, so it can't be told from a
        // slope that keeps rising outside the range.
        if (std::abs(k_best) == scan.half)
            return back(fmt::format(
                "Sharpest {} image at the end of its range (z = {} steps): the focus lies "
                "beyond it.",
                scan.name, z0 + k_best * scan.step));
        // The stage now stands at the top of the range, so this normally moves down: with k_best =
        // 3 in the coarse scan, from z0 + 2000 to z0 + 600, a move of -1400.
        move_z(z0 + k_best * scan.step - optomech_.get_total_displacement()[2]);
    }
    return {true, "", double(optomech_.get_total_displacement()[2] - z_start)};
}

// Alternates between looking and moving up. A found edge is centred in y only and not checked
// again; x stays as it was.
Check OpticsSearches::move_up_to_find_electrode_edge(Cancel cancel) {
    const auto start = optomech_.get_total_displacement();
    // Undoes x and y by the measured displacement and commands no z move.
    auto back = [&](std::string message) {
        const auto now = optomech_.get_total_displacement();
        optomech_.move_xyz_wrapper({start[0] - now[0], start[1] - now[1], 0});
        return Check{false, std::move(message)};
    };
    double moved_px = 0;
    for (int attempt = 0; attempt <= kEdgeMoves; ++attempt) {
        if (cancelled(cancel)) return back("Edge search cancelled.");
        const auto img = image();
        if (!img) return back("No image from the camera.");
        const auto edge = find_electrode_edge(ip::color_plane(*img, color_channel_));
        if (edge.found) {
            // With 1000 rows and the edge at row 300 the content shifts down by 200 pixels, to row
            // 500.
            shift_px(0, rows_of(*img) / 2.0 - edge.y);
            return {true, ""};
        }
        // No image would follow another move, so the loop ends before making one.
        if (attempt == kEdgeMoves) break;
        // Asked once, after three images and two moves have failed to show the edge.
        if (attempt == kEdgeUsualMoves && !go_on_long_search())
            return back("Electrode edge search aborted: the operator stopped it.");
        const double step = kEdgeMoveFraction * rows_of(*img);
        // A positive y shift moves the content down, which takes the view up.
        shift_px(0, step);
        moved_px += step;
    }
    return back(
        fmt::format("Electrode edge not found within {:.0f} pixels above the start.", moved_px));
}

// Looks at most twice: the first shift can be coarse, and the second image corrects what is left
// of it. No image follows the second shift, so its result isn't verified. On failure the stage
// stays where it is, including any shift already made; returning is up to the caller.
Check OpticsSearches::center_reference() {
    for (int round = 0; round < 2; ++round) {
        const auto img = image();
        if (!img) return {false, "No image from the camera."};
        const auto ref = find_electrode_reference(*img, color_channel_);
        if (!ref.found)
            return {false, fmt::format("Electrode reference not found in the image (correlation "
                                       "{:.2f}, {:.2f} needed).",
                                       ref.score, kReferenceMinCc)};
        const double dx = ref.x - columns_of(*img) / 2.0, dy = ref.y - rows_of(*img) / 2.0;
        if (std::hypot(dx, dy) <= 1.0) break;
        shift_px(-dx, -dy);
    }
    return {true, ""};
}

Check OpticsSearches::find_electrode_reference_here_and_center() {
    return center_reference();
}

// Visits the cells in order until one shows both the edge and the reference, then hands over to
// center_reference and returns its result, even a failure, without going back to the start. Every
// other way out of the loop passes through the return move below it.
Check OpticsSearches::spiral_find_electrode_reference_and_center(Cancel cancel) {
    const auto start = optomech_.get_total_displacement();
    auto img = image();
    if (!img) return {false, "No image from the camera."};
    const double step_x = columns_of(*img) / 2.0, step_y = rows_of(*img) / 2.0;
    // Square rings around the start, each walked from its top left corner
    // clockwise.
    std::vector<std::array<int, 2>> cells{{0, 0}};
    // Ring k adds 8k cells, so two rings and the start make 1 + 8 + 16 = 25. Each of the four
    // loops stops one short of its last corner, which the next loop supplies, so no cell is
    // visited twice. Ring 1 runs (-1,-1), (0,-1), (1,-1), (1,0), (1,1), (0,1), (-1,1), (-1,0).
    for (int k = 1; k <= kSpiralRings; ++k) {
        for (int i = -k; i < k; ++i)
            cells.push_back({i, -k});
        for (int j = -k; j < k; ++j)
            cells.push_back({k, j});
        for (int i = k; i > -k; --i)
            cells.push_back({i, k});
        for (int j = k; j > -k; --j)
            cells.push_back({-k, j});
    }
    // The first ring ends before this cell: past it the search runs long.
    const std::size_t first_long_cell = 9;
    // The cell the view is on now. Moves are differences between cells, so this must be updated
    // after every shift or the later positions drift off the grid.
    std::array<int, 2> at{0, 0};
    bool aborted = false;
    for (std::size_t k = 0; k < cells.size(); ++k) {
        const auto& cell = cells[k];
        // Leaves the loop instead of returning, so that the stage is still brought back to the
        // start.
        if (cancelled(cancel)) break;
        if (k == first_long_cell && !go_on_long_search()) {
            aborted = true;
            break;
        }
        // The view moves to the cell: the content the other way.
        shift_px((at[0] - cell[0]) * step_x, (at[1] - cell[1]) * step_y);
        at = cell;
        img = image();
        // The empty image is kept past the loop, where it selects the camera message.
        if (!img) break;
        // The rotation search only where an edge is in view.
        if (find_electrode_edge(ip::color_plane(*img, color_channel_)).found &&
            find_electrode_reference(*img, color_channel_).found)
            return center_reference();
    }
    // Goes back first and only then picks the message, testing for cancellation, the operator's
    // refusal and a missing image in that order.
    const auto now = optomech_.get_total_displacement();
    optomech_.move_xyz_wrapper({start[0] - now[0], start[1] - now[1], 0});
    if (cancelled(cancel)) return {false, "Spiral search cancelled."};
    if (aborted)
        return {false,
                "Electrode reference search aborted: the operator stopped the search after "
                "the first ring."};
    if (!img) return {false, "No image from the camera."};
    return {false, fmt::format("Electrode reference not found in a spiral search of {} positions "
                               "around the start.",
                               cells.size())};
}

// The view moves from one feature of the layout to another: the content
// shifts the other way.
void OpticsSearches::move_nc_to_electrode_reference(bool move_y) {
    // Shifting by constriction minus reference brings the reference to the pixel where the
    // constriction was. Nothing is checked by image, so the result is only as good as the starting
    // position.
    const double dx = scene::CONSTRICTION[0] - scene::ELECTRODE_REFERENCE[0];
    const double dy = scene::CONSTRICTION[1] - scene::ELECTRODE_REFERENCE[1];
    // With move_y false the view keeps its row and travels along x only.
    shift_px(dx, move_y ? dy : 0.0);
}

void OpticsSearches::move_electrode_reference_to_electrode_center() {
    shift_px(scene::ELECTRODE_REFERENCE[0] - scene::ELECTRODE_CENTER[0],
             scene::ELECTRODE_REFERENCE[1] - scene::ELECTRODE_CENTER[1]);
}

void OpticsSearches::go_nc_from_electrode() {
    shift_px(scene::ELECTRODE_CENTER[0] - scene::CONSTRICTION[0],
             scene::ELECTRODE_CENTER[1] - scene::CONSTRICTION[1]);
}

void OpticsSearches::go_down_from_electrode_before_nc_finding() {
    // Same shift as go_nc_from_electrode, except that the added 600 pixels hold the content lower
    // in the image and so end the downward travel early.
    shift_px(scene::ELECTRODE_CENTER[0] - scene::CONSTRICTION[0],
             scene::ELECTRODE_CENTER[1] - scene::CONSTRICTION[1] + kNcShortOfPx);
}

// Focuses at three views that form a right angle, so each slope comes from one pair of points. No
// coarse scan is run, so the height at the start of each focus search must already lie within the
// medium scan's 200 steps of the focus.
bool OpticsSearches::map_focus_plane(Cancel cancel) {
    const auto start = optomech_.get_total_displacement();
    // Content shifts of the three views (the view moves the other way).
    const std::array<std::array<double, 2>, 3> shifts{{{0, 0}, {-300, 0}, {0, -300}}};
    std::array<std::array<double, 3>, 3> points{};
    std::array<double, 2> at{0, 0};
    for (std::size_t k = 0; k < shifts.size(); ++k) {
        // The shifts are given relative to the first view, so the previous one is taken off: from
        // the second view to the third the content moves by (300, -300).
        shift_px(shifts[k][0] - at[0], shifts[k][1] - at[1]);
        at = shifts[k];
        const auto f = find_focus(false, true, true, cancel);
        if (!f.success) {
            print(fmt::format("Focal plane not mapped: {}", f.message));
            // Exactly back, whatever plane the stage may be following.
            optomech_.move_to_xyz_wrt_global(start, true);
            return false;
        }
        const auto d = optomech_.get_total_displacement();
        // Uses the displacement the controller reports, not the requested shift, so the slopes
        // come out in z steps per stage step.
        points[k] = {double(d[0]), double(d[1]), double(d[2])};
    }
    FocusPlane plane;
    plane.x0 = points[0][0];
    plane.y0 = points[0][1];
    plane.z0 = points[0][2];
    // A height change of 30 steps over 600 x steps gives a slope of 0.05. The divisors are the
    // stage travel between the views, so the 300 pixel shifts must never be set to 0.
    plane.dzdx = (points[1][2] - points[0][2]) / (points[1][0] - points[0][0]);
    plane.dzdy = (points[2][2] - points[0][2]) / (points[2][1] - points[0][1]);
    {
        // Held only for the assignment, so readers of the plane don't wait for stage moves.
        std::lock_guard lock(mutex_);
        focus_plane_ = plane;
    }
    optomech_.move_to_xyz_wrt_global({int(plane.x0), int(plane.y0), int(plane.z0)}, true);
    print(fmt::format("Focal plane: z = {:.0f} steps, {:.4f} per x step, {:.4f} per y step",
                      plane.z0, plane.dzdx, plane.dzdy));
    return true;
}

// Hands out a copy made under the lock; a caller keeps a consistent plane even if a new one is
// mapped meanwhile.
std::optional<OpticsSearches::FocusPlane> OpticsSearches::focus_plane() const {
    std::lock_guard lock(mutex_);
    return focus_plane_;
}

Check OpticsSearches::jump_to_focus_plane_this_xy() {
    const auto plane = focus_plane();
    if (!plane) return {false, "No focal plane mapped."};
    const auto d = optomech_.get_total_displacement();
    // The plane gives an absolute height, so the present z is taken off to get a relative move.
    // With z0 = 100, a slope of 0.05 in x and the stage 200 steps from x0 at the same y, the
    // target is 110.
    move_z(static_cast<int>(std::lround(plane->z_at(d[0], d[1]))) - d[2]);
    return {true, ""};
}

// Searches downwards from the current view. A match is centred with a single shift and not looked
// at again, so move_nc_to is the method for a checked position. Failures are printed here and the
// caller learns only false.
bool OpticsSearches::put_nc_in_image(const h5::NDArray& tmpl, Cancel cancel) {
    const auto start = optomech_.get_total_displacement();
    auto back = [&](const std::string& message) {
        print(message);
        const auto now = optomech_.get_total_displacement();
        optomech_.move_xyz_wrapper({start[0] - now[0], start[1] - now[1], 0});
        return false;
    };
    double best = 0;
    for (int step = 0; step <= kNcSearchSteps; ++step) {
        if (cancelled(cancel)) return back("Constriction search cancelled.");
        const auto img = image();
        if (!img) return back("No image from the camera.");
        const auto nc = find_constriction(*img, tmpl, color_channel_);
        // Keeps the highest score of all views, since the final message reports how close the
        // search came.
        best = std::max(best, nc.score);
        if (nc.found) {
            shift_px(columns_of(*img) / 2.0 - nc.x, rows_of(*img) / 2.0 - nc.y);
            return true;
        }
        // Asked after three images and two steps. The second condition keeps the question from
        // being asked when no further step would follow, should the two constants ever be made
        // equal.
        if (step == kNcUsualSteps && step < kNcSearchSteps && !go_on_long_search())
            return back("Constriction search aborted: the operator stopped it.");
        // The view steps down: the content up.
        if (step < kNcSearchSteps) shift_px(0, -rows_of(*img) / 2.0);
    }
    return back(
        fmt::format("Constriction not found in {} images below the electrode (best "
                    "correlation {:.2f}, {:.2f} needed).",
                    kNcSearchSteps + 1, best, kNcMinCc));
}

// Measures, shifts and measures again until the match lies within one pixel of the target. It
// doesn't search: the constriction must be in view from the start, and every failure leaves the
// stage where the last shift put it.
Check OpticsSearches::move_nc_to(const h5::NDArray& tmpl, std::optional<std::array<double, 2>> to,
                                 Cancel cancel) {
    double off = 0;
    std::array<double, 2> target{0, 0};
    // Four images for three moves; the last round only checks the third move.
    for (int round = 0; round <= kNcMoveRounds; ++round) {
        if (cancelled(cancel)) return {false, "Cancelled."};
        const auto img = image();
        if (!img) return {false, "No image from the camera."};
        target = to.value_or(std::array<double, 2>{columns_of(*img) / 2.0, rows_of(*img) / 2.0});
        const auto nc = find_constriction(*img, tmpl, color_channel_);
        if (!nc.found)
            return {false, fmt::format("Constriction not found in the image (correlation {:.2f}, "
                                       "{:.2f} needed).",
                                       nc.score, kNcMinCc)};
        off = std::hypot(nc.x - target[0], nc.y - target[1]);
        if (off <= 1.0) return {true, ""};
        if (round < kNcMoveRounds) shift_px(target[0] - nc.x, target[1] - nc.y);
    }
    return {false, fmt::format("Constriction still {:.1f} px from ({:.0f}, {:.0f}) after {} moves.",
                               off, target[0], target[1], kNcMoveRounds)};
}

// Any state other than "ON" counts as off. The record has room for three lasers, which is why the
// loops below also stop at index 3.
OpticsSearches::Lights OpticsSearches::lights_now() {
    Lights l;
    l.top = lights_.top_illumination_state() == "ON";
    for (int i = 0; i < 3; ++i)
        l.lasers[i] = lights_.excitation_illumination_state(i) == "ON";
    return l;
}

// Sends commands only to lights whose state has to change, so a laser that is already on is left
// alone. Callers take lights_now() beforehand, as this method keeps no record for restore().
void OpticsSearches::only_laser_on(int laser_index) {
    const Lights now = lights_now();
    if (now.top) lights_.top_illumination_turn_off();
    for (int i = 0; i < lights_.number_of_lasers() && i < 3; ++i) {
        if (i == laser_index && !now.lasers[i])
            lights_.excitation_illumination_turn_on_set_commanded(i);
        else if (i != laser_index && now.lasers[i])
            lights_.laser_off(i);
    }
}

// Compares with the present state, not with what only_laser_on did, and so also undoes changes
// made in between.
void OpticsSearches::restore(const Lights& l) {
    const Lights now = lights_now();
    for (int i = 0; i < lights_.number_of_lasers() && i < 3; ++i) {
        if (l.lasers[i] && !now.lasers[i]) lights_.excitation_illumination_turn_on_set_commanded(i);
        if (!l.lasers[i] && now.lasers[i]) lights_.laser_off(i);
    }
    if (l.top && !now.top) lights_.top_illumination_turn_on_set();
}

// Falls back to the searches' own colour channel when the controller names none for this
// wavelength.
int OpticsSearches::laser_channel(int laser_index) {
    return optomech_.get_color_channel_from_wavelength(lights_.laser_wavelength(laser_index))
        .value_or(color_channel_);
}

std::optional<ip::Plane> OpticsSearches::spot_plane(int laser_index) {
    const Lights saved = lights_now();
    only_laser_on(laser_index);
    const auto img = image();
    // Restored before the image is tested, so a camera failure doesn't leave the laser alone on.
    restore(saved);
    if (!img) return std::nullopt;
    return ip::color_plane(*img, laser_channel(laser_index));
}

LaserSpot OpticsSearches::check_one_laser_position(int laser_index) {
    const auto plane = spot_plane(laser_index);
    if (!plane) return {false, "No image from the camera.", {0.0, 0.0}};
    const SpotFit fit = find_laser_spot(*plane);
    if (!fit.success) return {false, fit.message, {0.0, 0.0}};
    // Taken only after the image and the fit, so last_centroid() never waits for the camera. A
    // failed check returns earlier and leaves the previous centroid in place.
    std::lock_guard lock(mutex_);
    last_centroid_ = std::array<double, 2>{fit.x(), fit.y()};
    return {true, "", {fit.x(), fit.y()}};
}

// A laser without a spot is reported and left out of the mean, which divides by the number found;
// with none found no mean is printed.
void OpticsSearches::check_each_laser_position_and_average() {
    std::array<double, 2> sum{0, 0};
    int found = 0;
    for (int i = 0; i < lights_.number_of_lasers() && i < 3; ++i) {
        const double nm = lights_.laser_wavelength(i);
        const auto spot = check_one_laser_position(i);
        if (!spot.success) {
            print(fmt::format("{:.1f} nm laser: {}", nm, spot.message));
            continue;
        }
        print(fmt::format("{:.1f} nm laser XY: ({:.1f}, {:.1f})", nm, spot.xy[0], spot.xy[1]));
        sum[0] += spot.xy[0];
        sum[1] += spot.xy[1];
        ++found;
    }
    if (found)
        print(
            fmt::format("Average excitation XY: ({:.1f}, {:.1f})", sum[0] / found, sum[1] / found));
}

void OpticsSearches::check_laser_position_near_nc() {
    const auto spot = check_one_laser_position(0);
    if (spot.success)
        print(fmt::format("Laser XY near the constriction: ({:.1f}, {:.1f})", spot.xy[0],
                          spot.xy[1]));
    else
        print(spot.message);
}

std::optional<std::array<double, 2>> OpticsSearches::last_centroid() const {
    std::lock_guard lock(mutex_);
    return last_centroid_;
}

// Steps through the heights with one laser on, saves the cropped images, then reads the file back
// and measures that. The path is returned even if no beam is found in the stack; only a missing
// image gives nothing, and then no file is written.
std::optional<std::string> OpticsSearches::collect_z_stack(int laser_index) {
    const double nm = lights_.laser_wavelength(laser_index);
    const int channel = laser_channel(laser_index);
    const auto centre = optomech_.excitation_xy();
    const int z_start = optomech_.get_total_displacement()[2];
    const Lights saved = lights_now();
    only_laser_on(laser_index);
    print(fmt::format("Collecting a {:.1f} nm laser z-stack: {} images {:.1f} um apart.", nm,
                      kZStackSlices, kZStackStepUm));

    std::vector<std::uint16_t> values;
    int r0 = 0, c0 = 0, h = 0, w = 0;
    bool complete = true;
    for (int k = 0; k < kZStackSlices; ++k) {
        // The integer half of 101 is 50, so k = 0, 50 and 100 give -5.0, 0 and +5.0 micrometres.
        const double um = (k - kZStackSlices / 2) * kZStackStepUm;
        // Each target is counted from the starting height, so the rounding to whole steps doesn't
        // add up over the stack.
        const int target =
            z_start +
            static_cast<int>(std::lround(um / vantorel::util_hw_params::MICRONS_PER_STEP));
        move_z(target - optomech_.get_total_displacement()[2]);
        const auto img = image();
        if (!img) {
            // Leaves the loop only, so that the stage height and the lights are still restored
            // below.
            complete = false;
            break;
        }
        const ip::Plane p = ip::color_plane(*img, channel);
        // The window is fixed by the first image and reused for all slices, which keeps them
        // aligned; later images must be at least as large.
        if (k == 0) {
            h = std::min<int>(kZStackWindow, static_cast<int>(p.rows()));
            w = std::min<int>(kZStackWindow, static_cast<int>(p.cols()));
            // The stored spot is (x, y), so its second value sets the row. The window is pushed
            // back inside the image at the borders: with 1000 rows and a spot at row 980, r0 is
            // clamped from 880 to 800.
            r0 = std::clamp(centre[1] - h / 2, 0, static_cast<int>(p.rows()) - h);
            c0 = std::clamp(centre[0] - w / 2, 0, static_cast<int>(p.cols()) - w);
            values.reserve(static_cast<std::size_t>(kZStackSlices) * h * w);
        }
        // Appended row by row and slice by slice, the order the (slices, h, w) shape below relies
        // on. Values are rounded and limited to the 16-bit range, since converting an out-of-range
        // double is undefined.
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                values.push_back(static_cast<std::uint16_t>(
                    std::clamp(std::round(p(r0 + r, c0 + c)), 0.0, 65535.0)));
    }
    move_z(z_start - optomech_.get_total_displacement()[2]);
    restore(saved);
    if (!complete) {
        print("Z-stack not collected: no image from the camera.");
        return std::nullopt;
    }
    const h5::NDArray stack({hsize_t(kZStackSlices), hsize_t(h), hsize_t(w)}, std::move(values));
    const std::string path =
        vantorel::util_file_io::save_z_stack(stack, fmt::format("{:.0f}nm_laser", nm));

    const auto loaded = vantorel::util_file_io::load_z_stack(path, true);
    // Beam pixels are relative to the loaded data. Adding the loaded offsets gives the position in
    // the saved window, and adding c0 and r0 the position in the camera image: pixel (20, 30) with
    // offsets (80, 80), c0 = 400 and r0 = 300 prints as (100, 110) and (500, 410).
    const auto m = ip::measure_laser_z_stack(loaded.x, loaded.y, loaded.z, loaded.stack);
    if (m.beam_pixel)
        print(fmt::format("Beam pixel in the middle image: ({}, {}) (image ({}, {}))",
                          (*m.beam_pixel)[0] + std::int64_t(loaded.x_offset),
                          (*m.beam_pixel)[1] + std::int64_t(loaded.y_offset),
                          (*m.beam_pixel)[0] + std::int64_t(loaded.x_offset) + c0,
                          (*m.beam_pixel)[1] + std::int64_t(loaded.y_offset) + r0));
    else
        print("Beam not found in the middle image of the z-stack.");
    return path;
}

// Takes its own image and fit and doesn't update last_centroid().
std::optional<BeamSize> OpticsSearches::beamsize_quantification(int laser_index, bool verbose) {
    const double nm = lights_.laser_wavelength(laser_index);
    const auto plane = spot_plane(laser_index);
    if (!plane) {
        print("Beam size not measured: no image from the camera.");
        return std::nullopt;
    }
    const SpotFit fit = find_laser_spot(*plane);
    if (!fit.success) {
        print(fmt::format("{:.1f} nm beam size not measured. {}", nm, fit.message));
        return std::nullopt;
    }
    BeamSize b;
    b.x_px = fit.x();
    b.y_px = fit.y();
    // A Gaussian falls to 1/e^2 at two standard deviations from its centre, hence four widths
    // across. The sign of a fitted width carries no meaning, so it is dropped. Parameter 5 is the
    // width along columns (x) and parameter 4 along rows (y).
    b.diameter_x_um = 4.0 * std::abs(fit.params[5]) * vantorel::util_hw_params::MICRONS_PER_PIXEL;
    b.diameter_y_um = 4.0 * std::abs(fit.params[4]) * vantorel::util_hw_params::MICRONS_PER_PIXEL;
    print(fmt::format("{:.1f} nm beam: 1/e^2 diameter {:.2f} um (x) x {:.2f} um (y)", nm,
                      b.diameter_x_um, b.diameter_y_um));
    if (verbose)
        print(fmt::format("\tcentre ({:.1f}, {:.1f}) px, height {:.0f}, offset {:.0f}", b.x_px,
                          b.y_px, fit.params[1], fit.params[0]));
    return b;
}

}  // namespace acquire::optics_searches
