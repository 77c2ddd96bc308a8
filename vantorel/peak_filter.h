// The in-memory peak filter: a named region of one or two event attributes that
// keeps or drops detected events.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel {

// One vertex: (par_1 value, par_2 value). A coordinate may be empty (the second
// coordinate of a Linear filter's bounds). Each coordinate remembers whether it
// was given as an integer (a JSON integer such as 3 rather than 3.0), since the
// polygon centroid rounds down on an axis whose coordinates are all integers.
// The flags take no part in comparisons, equality or hashing.
struct Vertex {
    std::optional<double> first;
    std::optional<double> second;
    bool first_is_int = false;
    bool second_is_int = false;

    Vertex() = default;
    Vertex(std::optional<double> first_value, std::optional<double> second_value)
        : first(first_value), second(second_value) {}

    // A vertex whose coordinates are flagged as integers.
    static Vertex integers(long long first_value, long long second_value);

    // Values equal, flags ignored (3 equals 3.0).
    friend bool operator==(const Vertex& a, const Vertex& b) {
        return a.first == b.first && a.second == b.second;
    }
    // By first coordinate, then by second; an empty coordinate sorts before any
    // number and NaN after every number, so the order is total.
    friend bool operator<(const Vertex& a, const Vertex& b);
};

// A vertex from a JSON pair: its first two values (null for an empty
// coordinate); integers keep their integer flag. Throws std::invalid_argument
// for anything that is not an array of at least two numbers or nulls.
Vertex vertex_from_json(const nlohmann::json& pair);
Vertex vertex_from_json(const nlohmann::ordered_json& pair);
// A vertex as a JSON pair: null for an empty coordinate, an integer for a
// coordinate flagged as integer (and whole), else a float.
nlohmann::json vertex_to_json(const Vertex& v);

class PeakFilter {
  public:
    std::string name;
    // "Linear" (a range of par_1) or "Polygon" (a region in the plane of par_1
    // and par_2); a filter of any other type, or none, matches and sorts nothing.
    std::optional<std::string> type;
    std::string par_1;
    std::string par_2 = "pk_arbdia";
    // Linear: the two bounds of par_1 as first coordinates; Polygon: the corners
    // in linear data units. Kept in the order sort_vertices gives.
    std::optional<std::vector<Vertex>> vertices;
    bool log_p1 = false;  // the polygon test takes log of the first coordinate
    bool log_p2 = false;  // ... and of the second

    // Stores the fields and sorts the vertices. A Polygon with an empty
    // coordinate has no centroid: std::invalid_argument.
    PeakFilter(std::string name, std::string par_1, std::string par_2 = "pk_arbdia",
               std::optional<std::vector<Vertex>> vertices = std::nullopt,
               std::optional<std::string> type = std::nullopt, bool log_p1 = false,
               bool log_p2 = false);

    // Linear: ascending by (first, second). Polygon: counter-clockwise about the
    // centroid, ascending by angle in (-pi, pi], stable on equal angles. Other
    // types, or no vertices: nothing.
    void sort_vertices();

    // Even-odd test of (x, y) = (par_1 value, par_2 value) against the vertices,
    // on log axes where the flags say so. Points on the bottom or left edge of an
    // axis-parallel rectangle are outside, on the top or right edge inside.
    bool point_inside_polygon(double x, double y) const;
    // Linear: lower <= x <= upper; Polygon: point_inside_polygon; else false.
    bool point_inside_filter(double x, double y) const;

    // Extremes of the vertices' coordinates as "%.2f" text; no value when there
    // is no vertex or a coordinate is empty.
    std::optional<std::string> get_min_par_1_as_str() const;
    std::optional<std::string> get_max_par_1_as_str() const;
    std::optional<std::string> get_min_par_2_as_str() const;
    std::optional<std::string> get_max_par_2_as_str() const;

    // Equal when name, type, par_1, par_2 and the sets of vertices (order and
    // repeats ignored) are equal; log flags are not compared. A filter without
    // vertices equals no filter, itself included.
    friend bool operator==(const PeakFilter& a, const PeakFilter& b);
    friend bool operator!=(const PeakFilter& a, const PeakFilter& b) { return !(a == b); }
};

// (log_p1, log_p2) of a filter library entry: the entry's "log_p1" and "log_p2"
// when it has both, else guessed: an axis is logarithmic when its parameter's
// name contains "size".
std::pair<bool, bool> get_logxy_from_legacy_peak_filter_dict(const nlohmann::json& entry);
std::pair<bool, bool> get_logxy_from_legacy_peak_filter_dict(const nlohmann::ordered_json& entry);

// The attributes of a stored filter data set that the log guess reads.
struct PeakFilterH5Attrs {
    std::optional<bool> log_p1;
    std::optional<bool> log_p2;
    std::string par_1;
    std::string par_2;
};

// The same guess for a filter data set of a statistics or combined file.
std::pair<bool, bool> get_logxy_from_legacy_peak_filter_h5_item(const PeakFilterH5Attrs& attrs);

}  // namespace vantorel

// Hashes name, type, par_1, par_2 and the vertex set, independently of vertex
// order and repeats, so equal filters hash alike. A filter without vertices
// cannot be hashed: std::invalid_argument.
template <>
struct std::hash<vantorel::PeakFilter> {
    std::size_t operator()(const vantorel::PeakFilter& f) const;
};
