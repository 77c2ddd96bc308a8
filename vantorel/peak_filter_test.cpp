#include "vantorel/peak_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <unordered_set>

using nlohmann::json;
using vantorel::PeakFilter;
using vantorel::Vertex;

namespace vantorel {
void PrintTo(const Vertex& v, std::ostream* os) {
    auto one = [&](const std::optional<double>& c) {
        if (c) {
            *os << *c;
        } else {
            *os << "None";
        }
    };
    *os << "(";
    one(v.first);
    *os << ", ";
    one(v.second);
    *os << ")";
}
}  // namespace vantorel

namespace {

const auto kNone = std::nullopt;

PeakFilter polygon(std::vector<Vertex> vs, bool log_p1 = false, bool log_p2 = false) {
    return PeakFilter("poly", "fl1_size", "pk_arbdia", std::move(vs), "Polygon", log_p1, log_p2);
}

PeakFilter linear(double lo, double hi, const std::string& name = "lin") {
    return PeakFilter(name, "pk_width", "pk_arbdia", std::vector<Vertex>{{hi, kNone}, {lo, kNone}},
                      "Linear");
}

std::vector<Vertex> from_json_list(const json& list) {
    std::vector<Vertex> vs;
    for (const auto& p : list)
        vs.push_back(vantorel::vertex_from_json(p));
    return vs;
}

}  // namespace

TEST(PeakFilter, SortsLinearAscendingAndPolygonCounterClockwise) {
    const auto lin = linear(10.0, 100.0);
    ASSERT_TRUE(lin.vertices.has_value());
    EXPECT_EQ(*lin.vertices, (std::vector<Vertex>{{10.0, kNone}, {100.0, kNone}}));

    // Linear ties on the first coordinate go by the second.
    const PeakFilter diam("d", "pk_arbdia", "pk_arbdia",
                          std::vector<Vertex>{{50.0, 60.0}, {50.0, 40.0}, {20.0, 20.0}}, "Linear");
    EXPECT_EQ(*diam.vertices, (std::vector<Vertex>{{20.0, 20.0}, {50.0, 40.0}, {50.0, 60.0}}));

    // A square on the diagonals, given clockwise from the top left.
    const auto sq = polygon({{-1.0, 1.0}, {1.0, 1.0}, {1.0, -1.0}, {-1.0, -1.0}});
    EXPECT_EQ(*sq.vertices,
              (std::vector<Vertex>{{-1.0, -1.0}, {1.0, -1.0}, {1.0, 1.0}, {-1.0, 1.0}}));

    // Other types, and a filter without type, keep the given order.
    const std::vector<Vertex> raw{{3.0, 1.0}, {1.0, 2.0}};
    EXPECT_EQ(*PeakFilter("x", "pk_sn", "pk_arbdia", raw, "Ellipse").vertices, raw);
    EXPECT_EQ(*PeakFilter("x", "pk_sn", "pk_arbdia", raw).vertices, raw);
    EXPECT_FALSE(PeakFilter("x", "pk_sn").vertices.has_value());
}

TEST(PeakFilter, PolygonCentroidRoundsDownOnAllIntegerAxes) {
    // Integer corners: the floored centroid (0, 0) gives (1,0) and (0,0) the
    // same angle 0, so they keep their given order, before (0,1) at pi/2.
    const json ints = json::parse("[[0, 1], [1, 0], [0, 0]]");
    const auto floored = polygon(from_json_list(ints));
    EXPECT_EQ(*floored.vertices, (std::vector<Vertex>{{1.0, 0.0}, {0.0, 0.0}, {0.0, 1.0}}));

    // The same values written as reals: the exact centroid (1/3, 1/3).
    const json reals = json::parse("[[0.0, 1.0], [1.0, 0.0], [0.0, 0.0]]");
    const auto exact = polygon(from_json_list(reals));
    EXPECT_EQ(*exact.vertices, (std::vector<Vertex>{{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}}));

    // Equal values compare equal whatever the integer flags.
    EXPECT_EQ(floored, exact);

    // One real coordinate makes only its own axis exact: x = 0.5 / 4 = 0.125,
    // y = floor(5 / 4) = 1. Then (-1, 1) lies at angle pi and comes last; with
    // the exact y of 1.25 it would come first.
    const json mixed = json::parse("[[0.5, 3], [-1, 1], [0, 0], [1, 1]]");
    const auto m = polygon(from_json_list(mixed));
    EXPECT_EQ(*m.vertices, (std::vector<Vertex>{{0.0, 0.0}, {1.0, 1.0}, {0.5, 3.0}, {-1.0, 1.0}}));

    // Negative integer sums round towards minus infinity: x = floor(-1/3) = -1.
    const auto neg =
        polygon({Vertex::integers(-1, 0), Vertex::integers(0, 1), Vertex::integers(0, -1)});
    // About (-1, 0): (-1,0) angle 0, (0,1) pi/4, (0,-1) -pi/4.
    EXPECT_EQ(*neg.vertices, (std::vector<Vertex>{{0.0, -1.0}, {-1.0, 0.0}, {0.0, 1.0}}));
}

TEST(PeakFilter, PolygonWithEmptyCoordinateIsRefused) {
    EXPECT_THROW(polygon({{0.0, 0.0}, {1.0, kNone}, {0.0, 1.0}}), std::invalid_argument);
}

TEST(PeakFilter, PointInsideUnitSquare) {
    const auto sq = polygon({{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}});
    const struct {
        double x, y;
        bool inside;
    } cases[] = {
        {0.5, 0.5, true},   {1.0, 0.5, true},  {0.5, 1.0, true},   {1.0, 1.0, true},
        {0.0, 0.5, false},  {0.5, 0.0, false}, {0.0, 0.0, false},  {1.5, 0.5, false},
        {0.5, -0.1, false}, {0.5, 1.1, false}, {-0.5, 0.5, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sq.point_inside_polygon(c.x, c.y), c.inside) << c.x << ", " << c.y;
        EXPECT_EQ(sq.point_inside_filter(c.x, c.y), c.inside) << c.x << ", " << c.y;
    }
}

TEST(PeakFilter, PointInsideConcaveAndLogPolygons) {
    // An L shape: the notch (1.5, 1.5) is outside.
    const auto l =
        polygon({{0.0, 0.0}, {2.0, 0.0}, {2.0, 1.0}, {1.0, 1.0}, {1.0, 2.0}, {0.0, 2.0}});
    // The vertex centroid (1, 1) is the inner corner; the angle sort keeps the L.
    EXPECT_EQ(l.vertices->at(3), (Vertex{1.0, 1.0}));
    EXPECT_TRUE(l.point_inside_polygon(0.5, 1.5));
    EXPECT_TRUE(l.point_inside_polygon(1.5, 0.5));
    EXPECT_FALSE(l.point_inside_polygon(1.5, 1.5));

    // A log-x square from 1 to 100 by 0 to 1: in log units x runs over [0, 4.6].
    const auto lg = polygon({{1.0, 0.0}, {100.0, 0.0}, {100.0, 1.0}, {1.0, 1.0}}, true, false);
    EXPECT_TRUE(lg.point_inside_polygon(10.0, 0.5));
    EXPECT_TRUE(lg.point_inside_polygon(50.0, 0.5));
    EXPECT_FALSE(lg.point_inside_polygon(0.0, 0.5));
    EXPECT_FALSE(lg.point_inside_polygon(-1.0, 0.5));
    EXPECT_FALSE(lg.point_inside_polygon(200.0, 0.5));

    // With log_p1, a non-positive x is outside whatever the polygon.
    const auto around_zero =
        polygon({{-5.0, -5.0}, {5.0, -5.0}, {5.0, 5.0}, {-5.0, 5.0}}, true, false);
    EXPECT_FALSE(around_zero.point_inside_polygon(0.0, 0.0));
    EXPECT_FALSE(around_zero.point_inside_polygon(-1.0, 0.0));
    const auto log_y = polygon({{0.0, 1.0}, {1.0, 1.0}, {1.0, 10.0}, {0.0, 10.0}}, false, true);
    EXPECT_TRUE(log_y.point_inside_polygon(0.5, 5.0));
    EXPECT_FALSE(log_y.point_inside_polygon(0.5, 0.0));

    // No vertices: nothing is inside.
    const PeakFilter empty("e", "fl1_size", "pk_arbdia", std::vector<Vertex>{}, "Polygon");
    EXPECT_FALSE(empty.point_inside_polygon(0.0, 0.0));
    EXPECT_FALSE(PeakFilter("n", "fl1_size").point_inside_polygon(0.0, 0.0));
}

TEST(PeakFilter, PointInsideLinearFilterIncludesBothBounds) {
    const auto lin = linear(10.0, 100.0);
    EXPECT_TRUE(lin.point_inside_filter(10.0, 0.0));
    EXPECT_TRUE(lin.point_inside_filter(100.0, -5.0));
    EXPECT_TRUE(lin.point_inside_filter(55.0, 1e9));
    EXPECT_FALSE(lin.point_inside_filter(9.999, 0.0));
    EXPECT_FALSE(lin.point_inside_filter(100.001, 0.0));
    const std::vector<Vertex> vs{{0.0, 0.0}, {1.0, 1.0}};
    EXPECT_FALSE(PeakFilter("o", "pk_sn", "pk_arbdia", vs, "Other").point_inside_filter(0.5, 0.5));
}

TEST(PeakFilter, EqualityAndHashIgnoreOrderRepeatsAndLogFlags) {
    const std::vector<Vertex> a{{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}};
    const std::vector<Vertex> b{{1.0, 1.0}, {0.0, 1.0}, {0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}};
    PeakFilter fa("sq", "fl1_size", "pk_arbdia", a, "Polygon", false, false);
    PeakFilter fb("sq", "fl1_size", "pk_arbdia", b, "Polygon", true, true);
    // Bypass the constructor's sort to compare two truly different orders.
    fb.vertices = b;
    EXPECT_EQ(fa, fb);
    const std::hash<PeakFilter> h;
    EXPECT_EQ(h(fa), h(fb));
    std::unordered_set<PeakFilter> set{fa, fb};
    EXPECT_EQ(set.size(), 1u);

    // -0.0 equals 0.0, and an integer vertex its real twin: same hash.
    PeakFilter fz = fa;
    fz.vertices = std::vector<Vertex>{{-0.0, 0.0}, Vertex::integers(1, 0), {1.0, 1.0}, {0.0, 1.0}};
    EXPECT_EQ(fa, fz);
    EXPECT_EQ(h(fa), h(fz));

    // Each identifying field counts.
    auto changed = [&](auto mutate) {
        PeakFilter f = fa;
        mutate(f);
        return f;
    };
    EXPECT_NE(fa, changed([](PeakFilter& f) { f.name = "other"; }));
    EXPECT_NE(fa, changed([](PeakFilter& f) { f.type = "Linear"; }));
    EXPECT_NE(fa, changed([](PeakFilter& f) { f.type = std::nullopt; }));
    EXPECT_NE(fa, changed([](PeakFilter& f) { f.par_1 = "fl2_size"; }));
    EXPECT_NE(fa, changed([](PeakFilter& f) { f.par_2 = "fl2_size"; }));
    EXPECT_NE(fa, changed([](PeakFilter& f) { f.vertices->push_back({2.0, 2.0}); }));
    EXPECT_NE(fa, changed([](PeakFilter& f) { f.vertices->pop_back(); }));

    // Linear filters with empty second coordinates compare by value.
    EXPECT_EQ(linear(10.0, 100.0), linear(10.0, 100.0));
    EXPECT_EQ(h(linear(10.0, 100.0)), h(linear(10.0, 100.0)));
    EXPECT_NE(linear(10.0, 100.0), linear(10.0, 101.0));

    // A filter without vertices equals nothing, not even itself, and has no hash.
    const PeakFilter none("n", "pk_sn");
    EXPECT_NE(none, none);
    EXPECT_NE(none, fa);
    EXPECT_NE(fa, none);
    EXPECT_THROW(h(none), std::invalid_argument);
    // An empty vertex list is a set like any other.
    const PeakFilter e1("e", "pk_sn", "pk_arbdia", std::vector<Vertex>{}, "Linear");
    EXPECT_EQ(e1, e1);
    EXPECT_NO_THROW(h(e1));
}

TEST(PeakFilter, ExtremesAsText) {
    const auto lin = linear(10.0, 100.5);
    EXPECT_EQ(lin.get_min_par_1_as_str(), "10.00");
    EXPECT_EQ(lin.get_max_par_1_as_str(), "100.50");
    EXPECT_FALSE(lin.get_min_par_2_as_str().has_value());
    EXPECT_FALSE(lin.get_max_par_2_as_str().has_value());

    const auto p = polygon({{0.125, -3.0}, {2.0, 7.0}, {1.0, 0.005}});
    EXPECT_EQ(p.get_min_par_1_as_str(), "0.12");  // half to even on the exact binary value
    EXPECT_EQ(p.get_max_par_1_as_str(), "2.00");
    EXPECT_EQ(p.get_min_par_2_as_str(), "-3.00");
    EXPECT_EQ(p.get_max_par_2_as_str(), "7.00");

    EXPECT_FALSE(PeakFilter("n", "pk_sn").get_min_par_1_as_str().has_value());
    const PeakFilter empty("e", "pk_sn", "pk_arbdia", std::vector<Vertex>{}, "Linear");
    EXPECT_FALSE(empty.get_max_par_1_as_str().has_value());
}

TEST(PeakFilter, VertexJsonKeepsIntegersAndEmpties) {
    const json pair = json::parse("[3, 2.5, 99]");
    const Vertex v = vantorel::vertex_from_json(pair);
    EXPECT_EQ(v, (Vertex{3.0, 2.5}));
    EXPECT_TRUE(v.first_is_int);
    EXPECT_FALSE(v.second_is_int);
    EXPECT_EQ(vantorel::vertex_to_json(v).dump(), "[3,2.5]");

    const Vertex lin = vantorel::vertex_from_json(nlohmann::ordered_json::parse("[10.0, null]"));
    EXPECT_EQ(lin, (Vertex{10.0, kNone}));
    EXPECT_EQ(vantorel::vertex_to_json(lin).dump(), "[10.0,null]");

    for (const char* bad : {"[1]", "5", "[\"a\", 1]", "[1, true]"}) {
        EXPECT_THROW(vantorel::vertex_from_json(json::parse(bad)), std::invalid_argument) << bad;
    }
}

TEST(PeakFilter, LegacyLogFlagGuesses) {
    const struct {
        const char* entry;
        bool log_p1, log_p2;
    } cases[] = {
        {R"({"par_1": "fl1_size", "par_2": "pk_arbdia"})", true, false},
        {R"({"par_1": "fl1_size", "par_2": "fl2_size"})", true, true},
        {R"({"par_1": "pk_width", "par_2": "pk_arbdia"})", false, false},
        // Both stored flags win over the guess, even when they contradict it.
        {R"({"par_1": "fl1_size", "par_2": "pk_arbdia", "log_p1": false, "log_p2": true})", false,
         true},
        // One flag alone is not enough: guess.
        {R"({"par_1": "pk_sn", "par_2": "fl3_size", "log_p1": true})", false, true},
    };
    for (const auto& c : cases) {
        const auto entry = json::parse(c.entry);
        EXPECT_EQ(vantorel::get_logxy_from_legacy_peak_filter_dict(entry),
                  std::make_pair(c.log_p1, c.log_p2))
            << c.entry;
        EXPECT_EQ(vantorel::get_logxy_from_legacy_peak_filter_dict(
                      nlohmann::ordered_json::parse(c.entry)),
                  std::make_pair(c.log_p1, c.log_p2))
            << c.entry;
    }

    vantorel::PeakFilterH5Attrs attrs{std::nullopt, std::nullopt, "fl1_size", "pk_arbdia"};
    EXPECT_EQ(vantorel::get_logxy_from_legacy_peak_filter_h5_item(attrs),
              std::make_pair(true, false));
    attrs.log_p1 = false;
    EXPECT_EQ(vantorel::get_logxy_from_legacy_peak_filter_h5_item(attrs),
              std::make_pair(true, false));
    attrs.log_p2 = true;
    EXPECT_EQ(vantorel::get_logxy_from_legacy_peak_filter_h5_item(attrs),
              std::make_pair(false, true));
}
