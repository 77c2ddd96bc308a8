#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include "vantorel/util/util_image_processing.h"

namespace ip = vantorel::util_image_processing;
namespace h5 = vantorel::h5;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A constriction-like scene about (0, 0): two walls closing in to a narrow
// neck and ending at |dx| = 320, and a small mark inside the channel right of
// the neck, so that no mirror image or turn of it looks the same.
double scene(double dx, double dy) {
    if (std::abs(dx) < 320) {
        const double g = 12 + 25 * (1 - std::exp(-(dx / 60) * (dx / 60)));
        const double a = std::abs(dy);
        if (a >= g && a < g + 15) return 1;
    }
    if (dx >= 150 && dx < 170 && dy >= -8 && dy < 0) return 1;
    return 0;
}

// Small deterministic noise in [0, 1).
double noise(int r, int c) {
    std::uint32_t h =
        static_cast<std::uint32_t>(r) * 73856093u ^ static_cast<std::uint32_t>(c) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return (h & 0xffff) / 65536.0;
}

// A rows x columns x 3 camera image of type T; `plane` fills channel 1, the
// other channels hold a decoy (the same plane turned upside down).
template <class T>
h5::NDArray camera_image(int rows, int cols, const std::function<double(int, int)>& plane) {
    std::vector<T> v(static_cast<size_t>(rows) * cols * 3);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const size_t k = (static_cast<size_t>(r) * cols + c) * 3;
            v[k + 1] = static_cast<T>(plane(r, c));
            v[k] = v[k + 2] = static_cast<T>(plane(rows - 1 - r, c));
        }
    return h5::NDArray({hsize_t(rows), hsize_t(cols), 3}, std::move(v));
}

// The binary scene centred at (cx, cy), as 0/1 values.
h5::NDArray binary_scene(int rows, int cols, int cx, int cy) {
    return camera_image<std::uint16_t>(rows, cols,
                                       [=](int r, int c) { return scene(c - cx, r - cy); });
}

// Rows r0 .. r0 + h - 1, columns c0 .. c0 + w - 1 of channel 1, as doubles.
h5::NDArray cut(const h5::NDArray& image, int r0, int c0, int h, int w) {
    const ip::Plane p = ip::color_plane(image, 1);
    std::vector<double> v;
    for (int r = r0; r < r0 + h; ++r)
        for (int c = c0; c < c0 + w; ++c)
            v.push_back(p(r, c));
    return h5::NDArray({hsize_t(h), hsize_t(w)}, std::move(v));
}

}  // namespace

TEST(TemplateMatch, CutOutIsFoundUnturnedAtItsCentre) {
    struct Case {
        int h, w, r0, c0;
    };
    // Even and odd template sizes: the centre is rounded down.
    for (const Case t : {Case{100, 480, 130, 120}, Case{101, 481, 121, 111}}) {
        SCOPED_TRACE(testing::Message() << t.h << " x " << t.w);
        const h5::NDArray image = binary_scene(360, 720, 360, 180);
        const h5::NDArray tmpl = cut(image, t.r0, t.c0, t.h, t.w);
        const ip::RotationSearch s = ip::template_rotation_search(image, tmpl, 1);
        EXPECT_EQ(s.best_angle, 0);
        EXPECT_EQ(s.match.x, t.c0 + t.w / 2);
        EXPECT_EQ(s.match.y, t.r0 + t.h / 2);
        EXPECT_NEAR(s.match.cc, 1.0, 1e-4);
        for (size_t i = 0; i < s.abs_max.size(); ++i) {
            if (ip::RotationSearch::kAngles[i] != 0) {
                EXPECT_LT(s.abs_max[i], 0.95);
            }
        }
        EXPECT_EQ(ip::get_template_match_xycc(image, tmpl, 1), s.match);
    }
}

// The scene turned counter-clockwise (as displayed) by `degrees` about (cx, cy),
// anti-aliased, on a 16-bit background with noise.
h5::NDArray turned_scene(int rows, int cols, int cx, int cy, double degrees) {
    const double a = std::cos(degrees * kPi / 180), b = std::sin(degrees * kPi / 180);
    return camera_image<std::uint16_t>(rows, cols, [=](int r, int c) {
        double cover = 0;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                const double u = c - cx + (j - 1.5) / 4, v = r - cy + (i - 1.5) / 4;
                cover += scene(a * u - b * v, b * u + a * v);
            }
        return 800 + 2400 * cover / 16 + 300 * noise(r, c);
    });
}

TEST(TemplateMatch, TurnedConstrictionIsFoundWithinAPixel) {
    const int rows = 360, cols = 720, cx = 355, cy = 183;
    // The template is cut from the unturned scene by the threshold maker.
    const h5::NDArray tmpl = ip::make_template(turned_scene(rows, cols, cx, cy, 0), {cx, cy}, 1);
    for (const int degrees : {3, -2}) {
        SCOPED_TRACE(degrees);
        const h5::NDArray image = turned_scene(rows, cols, cx, cy, degrees);
        const ip::RotationSearch s = ip::template_rotation_search(image, tmpl, 1);
        EXPECT_EQ(s.best_angle, degrees);
        EXPECT_LE(std::abs(s.match.x - cx), 1);
        EXPECT_LE(std::abs(s.match.y - cy), 1);
        EXPECT_GT(s.match.cc, 0.8);
        // The angles searched on several threads give what one thread gives.
        const ip::RotationSearch seq = ip::template_rotation_search(image, tmpl, 1, false);
        EXPECT_EQ(seq.abs_max, s.abs_max);
        EXPECT_EQ(seq.best_angle, s.best_angle);
        EXPECT_EQ(seq.match, s.match);
    }
}

TEST(TemplateMatch, UpperHalfMatchesTheTopRowsAndMovesDown) {
    const h5::NDArray image = binary_scene(360, 720, 360, 180);
    // 100 rows: rows 0-49 are matched (centre r0 + 25), plus 25. 102 rows: rows
    // 0-50 (centre r0 + 25), plus 25, one row above the full template's centre.
    for (const int h : {100, 102}) {
        SCOPED_TRACE(h);
        const int r0 = 131, c0 = 120;
        const ip::MatchXYCC m =
            ip::get_template_top_half_match_xycc(image, cut(image, r0, c0, h, 480), 1);
        EXPECT_EQ(m.x, c0 + 240);
        EXPECT_EQ(m.y, r0 + 50);
        EXPECT_NEAR(m.cc, 1.0, 1e-4);
    }
    EXPECT_THROW(ip::get_template_top_half_match_xycc(image, cut(image, 0, 0, 1, 480), 1),
                 std::invalid_argument);
}

TEST(TemplateShift, ShiftFromTheNominalOffsets) {
    // 8-bit texture; the image holds it plus multiples of 256, which the
    // conversion drops (only the low 8 bits are kept, nothing is rescaled).
    auto texture = [](int r, int c) { return std::floor(256 * noise(r, c)); };
    struct Case {
        int h, w, x0, y0, dx, dy;
    };
    for (const Case t : {Case{200, 560, 440, 440, 7, -5}, Case{100, 480, 480, 490, -31, 12}}) {
        SCOPED_TRACE(testing::Message() << t.h << " x " << t.w);
        const h5::NDArray image = camera_image<std::uint16_t>(
            1080, 1440, [&](int r, int c) { return texture(r, c) + 256 * ((r + c) % 3); });
        std::vector<double> tv;
        for (int r = 0; r < t.h; ++r)
            for (int c = 0; c < t.w; ++c)
                tv.push_back(texture(t.y0 + t.dy + r, t.x0 + t.dx + c));
        const h5::NDArray tmpl({hsize_t(t.h), hsize_t(t.w)}, std::move(tv));
        const ip::MatchXYCC m = ip::get_template_shift_from_center(image, tmpl, 1);
        EXPECT_EQ(m.x, t.dx);
        EXPECT_EQ(m.y, t.dy);
        EXPECT_NEAR(m.cc, 1.0, 1e-4);
    }
}

TEST(EdgeCoords, OnlyPixelsAtTheMaximumCount) {
    // An L-shaped mark at the plane's maximum, and an earlier copy just below
    // the maximum that must not count.
    const int h = 41, w = 61;
    auto mark = [](int r, int c) { return (r >= 5 && r < 12) || (c >= 10 && c < 16); };
    ip::Plane plane(300, 400);
    for (int r = 0; r < 300; ++r)
        for (int c = 0; c < 400; ++c)
            plane(r, c) = 100 * noise(r, c);
    const int r0 = 200, c0 = 250, d0 = 20;
    std::vector<std::uint8_t> tv;
    int ones = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const bool on = mark(r, c);
            tv.push_back(on ? 1 : 0);
            ones += on;
            if (on) {
                plane(r0 + r, c0 + c) = 1000.0;
                plane(d0 + r, d0 + c) = 999.5;
            }
        }
    const h5::NDArray tmpl({hsize_t(h), hsize_t(w)}, std::move(tv));
    const ip::EdgeXYCC e = ip::get_edge_coords(plane, tmpl);
    EXPECT_DOUBLE_EQ(e.x, c0 + 30.5);
    EXPECT_DOUBLE_EQ(e.y, r0 + 20.5);
    // Unnormalised: the sum over the mark of (1 - mean of the template).
    const double n = h * w;
    EXPECT_NEAR(e.cc, ones - ones * ones / n, 1e-2);
}

TEST(TemplateMatch, FlatPlaneGivesTheCentredPositionWithoutCorrelation) {
    // 300 x 700 image: a 100 x 480 template sits centred at origin (110, 100), a
    // 101 x 481 one at (109, 99).
    const h5::NDArray flat = camera_image<double>(300, 700, [](int, int) { return 1234.5; });
    const ip::Plane flat_plane = ip::color_plane(flat, 1);
    struct Case {
        int h, w;
        ip::MatchXYCC match;
        ip::EdgeXYCC edge;
    };
    for (const Case t : {Case{100, 480, {350, 150, 0.0}, {350.0, 150.0, 0.0}},
                         Case{101, 481, {349, 149, 0.0}, {349.5, 149.5, 0.0}}}) {
        SCOPED_TRACE(t.w);
        const h5::NDArray tmpl = cut(binary_scene(300, 700, 350, 150), 100, 110, t.h, t.w);
        EXPECT_EQ(ip::get_template_match_xycc(flat, tmpl, 1), t.match);
        EXPECT_EQ(ip::get_template_shift_from_center(flat, tmpl, 1), (ip::MatchXYCC{0, 0, 0.0}));
        EXPECT_EQ(ip::get_edge_coords(flat_plane, tmpl), t.edge);
    }
    // Flat only after keeping the low 8 bits.
    const h5::NDArray steps =
        camera_image<std::uint16_t>(300, 700, [](int r, int) { return 256.0 * (1 + r % 2); });
    const h5::NDArray tmpl = cut(binary_scene(300, 700, 350, 150), 100, 110, 100, 480);
    EXPECT_EQ(ip::get_template_shift_from_center(steps, tmpl, 1), (ip::MatchXYCC{0, 0, 0.0}));
}

TEST(TemplateMatch, RefusesWhatCannotBeMatched) {
    const h5::NDArray image = binary_scene(100, 400, 200, 50);
    const h5::NDArray wide({10, 401}, std::vector<std::uint8_t>(10 * 401, 1));
    const h5::NDArray small({10, 40}, std::vector<std::uint8_t>(400, 1));
    EXPECT_THROW(ip::get_template_match_xycc(image, wide, 1), std::invalid_argument);
    EXPECT_THROW(ip::get_template_shift_from_center(image, wide, 1), std::invalid_argument);
    EXPECT_THROW(ip::get_edge_coords(ip::color_plane(image, 1), wide), std::invalid_argument);
    EXPECT_THROW(ip::get_template_match_xycc(image, small, 3), std::invalid_argument);
    const h5::NDArray plane2d({100, 400}, std::vector<std::uint16_t>(40000, 1));
    EXPECT_THROW(ip::get_template_match_xycc(plane2d, small, 0), std::invalid_argument);
}

TEST(ImageHelpers, RebinGivesBlockMeans) {
    ip::Plane img(4, 4);
    for (int k = 0; k < 16; ++k)
        img.data()[k] = k;
    const ip::Plane b = ip::rebin_image(img, 2);
    ASSERT_EQ(b.rows(), 2);
    ASSERT_EQ(b.cols(), 2);
    EXPECT_DOUBLE_EQ(b(0, 0), 2.5);
    EXPECT_DOUBLE_EQ(b(0, 1), 4.5);
    EXPECT_DOUBLE_EQ(b(1, 0), 10.5);
    EXPECT_DOUBLE_EQ(b(1, 1), 12.5);
    EXPECT_THROW(ip::rebin_image(ip::Plane::Zero(3, 4), 2), std::invalid_argument);
}

TEST(ImageHelpers, RotateTurnsCounterClockwiseAboutTheCentre) {
    // 10 x 10: the centre is (x, y) = (5, 5); a pixel 3 to the right of it ends 3
    // above it after a quarter turn. Every channel turns alike; the type stays.
    std::vector<std::uint16_t> v(10 * 10 * 3, 0);
    for (int ch = 0; ch < 3; ++ch)
        v[(5 * 10 + 8) * 3 + ch] = static_cast<std::uint16_t>(1000 + ch);
    const h5::NDArray r = ip::rotate_image(h5::NDArray({10, 10, 3}, v), 90.0);
    const auto& out = r.values<std::uint16_t>();
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(out[(2 * 10 + 5) * 3 + ch], 1000 + ch);
        EXPECT_EQ(out[(5 * 10 + 8) * 3 + ch], 0);
    }
    // Nothing maps into the corners of a plane turned by 45 degrees.
    const h5::NDArray ones({20, 20}, std::vector<double>(400, 1.0));
    const h5::NDArray turned = ip::rotate_image(ones, 45);
    const auto& t = turned.values<double>();
    EXPECT_EQ(t[0], 0.0);
    EXPECT_EQ(t[399], 0.0);
    EXPECT_DOUBLE_EQ(t[10 * 20 + 10], 1.0);
    EXPECT_THROW(ip::rotate_image(h5::NDArray({2, 2}, std::vector<std::int32_t>(4, 0)), 1.0),
                 std::invalid_argument);
}

namespace {

ip::Plane spot_plane(int rows, int cols, double r0, double c0, double width, double height,
                     double offset) {
    ip::Plane p(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            p(r, c) = ip::gaussian({offset, height, r0, c0, width, width}, r, c);
    return p;
}

}  // namespace

TEST(CentroidSpot, FitsTheSpotInImageCoordinates) {
    struct Case {
        double r0, c0;
        int start_row, start_col;
    };
    // Inside the image; near the top-left corner (window cut at the border);
    // near the bottom-right corner.
    for (const Case t :
         {Case{300.3, 500.7, 300, 500}, Case{20.4, 30.6, 20, 30}, Case{370.2, 571.1, 370, 570}}) {
        SCOPED_TRACE(testing::Message() << t.r0 << ", " << t.c0);
        const ip::Plane p = spot_plane(400, 600, t.r0, t.c0, 4.0, 200.0, 10.0);
        std::vector<std::pair<double, double>> marks;
        const auto fit =
            ip::centroid_spot(p, true, [&](double x, double y) { marks.emplace_back(x, y); });
        ASSERT_TRUE(fit.has_value());
        EXPECT_NEAR((*fit)[0], 10.0, 1e-6);
        EXPECT_NEAR((*fit)[1], 200.0, 1e-6);
        EXPECT_NEAR((*fit)[2], t.r0, 1e-6);
        EXPECT_NEAR((*fit)[3], t.c0, 1e-6);
        EXPECT_NEAR(std::abs((*fit)[4]), 4.0, 1e-6);
        EXPECT_NEAR(std::abs((*fit)[5]), 4.0, 1e-6);
        ASSERT_EQ(marks.size(), 1u);
        EXPECT_EQ(marks[0], std::make_pair(double(t.start_col), double(t.start_row)));
    }
    // The marker is drawn only when asked.
    int calls = 0;
    ip::centroid_spot(spot_plane(200, 200, 100, 100, 3, 50, 0), false,
                      [&](double, double) { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(ip::centroid_spot(spot_plane(200, 200, 100, 100, 3, 50, 0), true).has_value());
}

TEST(CentroidSpot, CentreBeforeTheWindowGivesNothing) {
    // A hot pixel starts the window at (100, 100); the broad spot beside it is
    // centred 70 pixels left of (or above) it, 20 before the window's edge.
    for (const bool left : {true, false}) {
        SCOPED_TRACE(left ? "left" : "above");
        ip::Plane p = left ? spot_plane(200, 200, 100, 30, 20, 100, 10)
                           : spot_plane(200, 200, 30, 100, 20, 100, 10);
        p(100, 100) = 500;
        EXPECT_FALSE(ip::centroid_spot(p).has_value());
    }
}

TEST(MakeTemplate, ThresholdAtFortyPercentOfTheWindow) {
    // The window around (300, 120) holds 0 ... 100; outside it, large values
    // that must not count. Both element types keep their type.
    const int x = 300, y = 120;
    auto value = [&](int r, int c) {
        const bool inside = r >= y - 50 && r < y + 50 && c >= x - 240 && c < x + 240;
        return inside ? ((r - y + 50) * 480 + (c - x + 240)) % 101 : 60000;
    };
    const h5::NDArray u16 = camera_image<std::uint16_t>(240, 600, value);
    const h5::NDArray real =
        camera_image<double>(240, 600, [&](int r, int c) { return value(r, c) + 0.5; });
    for (const h5::NDArray* image : {&u16, &real}) {
        const h5::NDArray t = ip::make_template(*image, {x, y}, 1);
        ASSERT_EQ(t.shape, (std::vector<hsize_t>{100, 480}));
        EXPECT_EQ(t.data.index(), image->data.index());
        const std::vector<double> got = t.to_doubles();
        for (int k = 0; k < 100 * 480; ++k)
            ASSERT_EQ(got[k], (k % 101) < 40 ? 0.0 : 1.0) << "value " << k % 101;
    }
    // Without contrast everything is 1.
    const h5::NDArray flat = camera_image<std::uint16_t>(240, 600, [](int, int) { return 7; });
    EXPECT_EQ(ip::make_template(flat, {x, y}, 1).to_doubles(), std::vector<double>(48000, 1.0));
}

TEST(MakeTemplate, WindowsMustLieInsideTheImage) {
    const h5::NDArray image =
        camera_image<std::uint16_t>(240, 600, [](int r, int c) { return r + c; });
    for (const std::array<int, 2> ok : {std::array{240, 50}, std::array{360, 190}})
        EXPECT_NO_THROW(ip::make_template(image, ok, 0));
    for (const std::array<int, 2> bad :
         {std::array{239, 120}, std::array{300, 49}, std::array{361, 120}, std::array{300, 191}}) {
        try {
            ip::make_template(image, bad, 0);
            ADD_FAILURE() << bad[0] << ", " << bad[1];
        } catch (const std::out_of_range& e) {
            EXPECT_NE(std::string(e.what()).find("(" + std::to_string(bad[0]) + ", " +
                                                 std::to_string(bad[1]) + ")"),
                      std::string::npos)
                << e.what();
        }
    }
    EXPECT_NO_THROW(ip::make_model_template(image, {280, 100}, 0));
    EXPECT_THROW(ip::make_model_template(image, {279, 100}, 0), std::out_of_range);
    EXPECT_THROW(ip::make_model_template(image, {280, 141}, 0), std::out_of_range);
}

TEST(MakeModelTemplate, WithoutChangeTheEdgesSitAtRowsZeroAnd104) {
    const h5::NDArray flat = camera_image<std::uint16_t>(300, 700, [](int, int) { return 9; });
    const h5::NDArray t = ip::make_model_template(flat, {350, 150}, 1);
    ASSERT_EQ(t.shape, (std::vector<hsize_t>{200, 560}));
    const auto& v = t.values<double>();
    for (int r = 0; r < 200; ++r)
        for (int c = 0; c < 560; ++c) {
            const bool drawn = (c >= 5 && c < 200) || (c >= 360 && c < 555);
            // The upper band is cut at the top row: rows 0 to 3 remain.
            const bool band = drawn && (r <= 3 || (r >= 101 && r <= 107));
            ASSERT_EQ(v[r * 560 + c], band ? 0.0 : 1.0) << r << ", " << c;
        }
}

TEST(MakeModelTemplate, BandsFollowTheWallEdges) {
    // In window coordinates the channel is 1 from row 30 + c / 50 (a tilted
    // upper wall) down to row 149: the upper edge row is found 4 rows early
    // (26 at column 5, 30 at 200, 33 at 360, 37 at 555), the lower one at 150.
    const int x = 350, y = 150;
    const h5::NDArray image = camera_image<std::uint16_t>(300, 700, [&](int r, int c) {
        const int wr = r - (y - 100), wc = c - (x - 280);
        return (wr >= 30 + wc / 50 && wr < 150) ? 105 : 5;
    });
    const h5::NDArray t = ip::make_model_template(image, {x, y}, 1);
    const auto& v = t.values<double>();
    struct Band {
        int col, upper;
    };
    // Rows truncated from the straight line between the sample columns.
    for (const Band b : {Band{5, 26}, Band{102, 27}, Band{199, 29}, Band{360, 33}, Band{554, 36}}) {
        SCOPED_TRACE(b.col);
        for (int r = 0; r < 200; ++r) {
            const bool band = std::abs(r - b.upper) <= 3 || std::abs(r - 150) <= 3;
            ASSERT_EQ(v[r * 560 + b.col], band ? 0.0 : 1.0) << "row " << r;
        }
    }
    for (const int c : {0, 4, 200, 359, 555, 559})
        for (int r = 0; r < 200; ++r)
            ASSERT_EQ(v[r * 560 + c], 1.0) << r << ", " << c;
}
