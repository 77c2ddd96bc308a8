/*
 * Sorts the vertices of a peak filter, tests points against them, and compares, hashes and
 * converts filters. The constructor runs sort_vertices, which orders Linear bounds by value and
 * Polygon corners by angle about their mean; the range test and the even-odd test then read the
 * vertices in that order. Vertex order and repeats play no part in equality, and the hash follows
 * the same rule so both can serve an unordered container. The JSON helpers are templates behind
 * thin overloads, so json and ordered_json share one implementation.
 */
#include "vantorel/peak_filter.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace vantorel {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Integers up to this size are exact in a double.
constexpr double kMaxExactInt = 9007199254740992.0;  // 2^53

// A total order on coordinates: empty first, then numbers, then NaN.
int coord_rank(const std::optional<double>& c) {
    if (!c) return 0;
    return std::isnan(*c) ? 2 : 1;
}

// Rank settles mixed cases, so NaN against 5.0 compares 2 with 1 without touching the values. Two
// empties or two NaNs are equivalent. A plain < on NaN would break the strict weak ordering that
// std::stable_sort requires.
bool coord_less(const std::optional<double>& a, const std::optional<double>& b) {
    const int ra = coord_rank(a), rb = coord_rank(b);
    if (ra != rb) return ra < rb;
    return ra == 1 && *a < *b;
}

bool vertex_less(const Vertex& a, const Vertex& b) {
    if (coord_less(a.first, b.first)) return true;
    if (coord_less(b.first, a.first)) return false;
    return coord_less(a.second, b.second);
}

// Mean of one axis: floor division when every coordinate is an integer, true
// division otherwise.
double axis_mean(const std::vector<Vertex>& vs, bool first_axis) {
    bool all_int = true;
    for (const auto& v : vs) {
        const double c = first_axis ? *v.first : *v.second;
        const bool is_int = first_axis ? v.first_is_int : v.second_is_int;
        // The negated <= also catches NaN, and infinity exceeds the limit, so neither reaches the
        // cast to long long below, where the conversion would be undefined.
        if (!is_int || !(std::fabs(c) <= kMaxExactInt) || c != std::floor(c)) all_int = false;
    }
    const auto n = static_cast<long long>(vs.size());
    if (all_int) {
        // 128 bits are needed because 1024 coordinates of 2^53 already add up to 2^63, one past
        // the largest long long.
        __int128 sum = 0;
        for (const auto& v : vs)
            sum += static_cast<long long>(first_axis ? *v.first : *v.second);
        __int128 q = sum / n;
        // C++ division truncates towards zero: a sum of -1 over 3 gives q = 0 with remainder -1,
        // and the decrement makes it -1. The count is positive, so the sign of the sum is that of
        // the quotient.
        if ((sum % n != 0) && (sum < 0)) --q;  // round towards minus infinity
        return static_cast<double>(q);
    }
    double sum = 0.0;
    for (const auto& v : vs)
        sum += first_axis ? *v.first : *v.second;
    return sum / static_cast<double>(n);
}

// Lets the polygon test read vertices with an empty coordinate, such as Linear bounds, without
// dereferencing an empty optional.
double coord_or_nan(const std::optional<double>& c) {
    return c ? *c : kNaN;
}

// Whether `v` equals some element of `set`.
bool contains(const std::vector<Vertex>& set, const Vertex& v) {
    return std::any_of(set.begin(), set.end(), [&](const Vertex& w) { return w == v; });
}

std::optional<std::string> extreme_as_str(const std::optional<std::vector<Vertex>>& vertices,
                                          bool first_axis, bool want_min) {
    if (!vertices || vertices->empty()) return std::nullopt;
    std::optional<double> best;
    for (const auto& v : *vertices) {
        const auto& c = first_axis ? v.first : v.second;
        // One empty coordinate voids the whole result, even if an earlier vertex had a number.
        if (!c) return std::nullopt;
        // Replace only on a strict improvement, so a NaN met first stays.
        if (!best || (want_min ? *c < *best : *c > *best)) best = *c;
    }
    // Rounding works on the exact binary value, with ties to even: 0.125 becomes "0.12".
    return fmt::format("{:.2f}", *best);
}

// Python truthiness of a JSON value.
template <class Json>
bool truthy(const Json& j) {
    if (j.is_null()) return false;
    if (j.is_boolean()) return j.template get<bool>();
    // Must come before the is_number test, which also accepts floats: 0.5 read as long long would
    // be 0 and count as false.
    if (j.is_number_float()) return j.template get<double>() != 0.0;
    if (j.is_number()) return j.template get<long long>() != 0;
    if (j.is_string()) return !j.template get_ref<const std::string&>().empty();
    return !j.empty();
}

template <class Json>
std::pair<bool, bool> logxy_from_dict(const Json& entry) {
    if (entry.is_object() && entry.contains("log_p1") && entry.contains("log_p2")) {
        return {truthy(entry.at("log_p1")), truthy(entry.at("log_p2"))};
    }
    // Reached only without both flags, so an entry that has them needs no parameter names. Here a
    // missing name, or one that is not a string, throws from the JSON library.
    const auto& p1 = entry.at("par_1").template get_ref<const std::string&>();
    const auto& p2 = entry.at("par_2").template get_ref<const std::string&>();
    return {p1.find("size") != std::string::npos, p2.find("size") != std::string::npos};
}

template <class Json>
Vertex vertex_from(const Json& pair) {
    if (!pair.is_array() || pair.size() < 2) {
        throw std::invalid_argument("A filter vertex must be a list of two values, got " +
                                    pair.dump());
    }
    Vertex v;
    // A null returns early and leaves the coordinate empty with its flag false. Booleans are not
    // numbers to the JSON library, so true is refused.
    auto take = [&](const Json& j, std::optional<double>& c, bool& is_int) {
        if (j.is_null()) return;
        if (!j.is_number()) {
            throw std::invalid_argument("A filter vertex coordinate must be a number, got " +
                                        j.dump());
        }
        c = j.template get<double>();
        is_int = j.is_number_integer();
    };
    take(pair[0], v.first, v.first_is_int);
    take(pair[1], v.second, v.second_is_int);
    return v;
}

void hash_mix(std::size_t& seed, std::size_t h) {
    seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// Must agree with Vertex equality: values that compare equal need the same hash, and the integer
// flags stay out of it.
std::size_t coord_hash(const std::optional<double>& c) {
    if (!c) return 0x51ed270b27fd1ULL;
    const double v = (*c == 0.0) ? 0.0 : *c;  // -0.0 equals 0.0, so it must hash alike
    return std::hash<double>{}(v);
}

}  // namespace

bool operator<(const Vertex& a, const Vertex& b) {
    return vertex_less(a, b);
}

Vertex Vertex::integers(long long first_value, long long second_value) {
    Vertex v(static_cast<double>(first_value), static_cast<double>(second_value));
    v.first_is_int = true;
    v.second_is_int = true;
    return v;
}

Vertex vertex_from_json(const nlohmann::json& pair) {
    return vertex_from(pair);
}
Vertex vertex_from_json(const nlohmann::ordered_json& pair) {
    return vertex_from(pair);
}

nlohmann::json vertex_to_json(const Vertex& v) {
    auto one = [](const std::optional<double>& c, bool is_int) -> nlohmann::json {
        if (!c) return nullptr;
        // The flag alone is not enough, since the fields are public and a large integer may have
        // been rounded on its way into a double. A flagged 2.5, or a value beyond 2^53, is written
        // as a float.
        if (is_int && std::fabs(*c) <= kMaxExactInt && *c == std::floor(*c)) {
            return static_cast<long long>(*c);
        }
        return *c;
    };
    return nlohmann::json::array({one(v.first, v.first_is_int), one(v.second, v.second_is_int)});
}

PeakFilter::PeakFilter(std::string name_, std::string par_1_, std::string par_2_,
                       std::optional<std::vector<Vertex>> vertices_,
                       std::optional<std::string> type_, bool log_p1_, bool log_p2_)
    : name(std::move(name_)),
      type(std::move(type_)),
      par_1(std::move(par_1_)),
      par_2(std::move(par_2_)),
      vertices(std::move(vertices_)),
      log_p1(log_p1_),
      log_p2(log_p2_) {
    // Runs only here; code that later assigns the public vertices or type must call sort_vertices
    // itself if it needs the order.
    sort_vertices();
}

void PeakFilter::sort_vertices() {
    if (!vertices || !type) return;
    auto& vs = *vertices;
    if (*type == "Linear") {
        std::stable_sort(vs.begin(), vs.end());
    } else if (*type == "Polygon") {
        if (vs.empty()) return;
        // Checked before axis_mean dereferences the coordinates and before anything moves, so a
        // throw leaves the vertices in their given order.
        for (const auto& v : vs) {
            if (!v.first || !v.second) {
                throw std::invalid_argument("Polygon filter '" + name +
                                            "' has a vertex with an empty coordinate");
            }
        }
        const double cx = axis_mean(vs, true);
        const double cy = axis_mean(vs, false);
        // Each angle is computed once and carried with its vertex. Sorting compares angles only,
        // so vertices on the same ray from the centre keep their given order; a vertex on the
        // centre itself gets atan2(0, 0) = 0.
        std::vector<std::pair<double, Vertex>> keyed;
        keyed.reserve(vs.size());
        for (const auto& v : vs)
            keyed.emplace_back(std::atan2(*v.second - cy, *v.first - cx), v);
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return coord_less(a.first, b.first); });
        for (std::size_t i = 0; i < vs.size(); ++i)
            vs[i] = keyed[i].second;
    }
}

bool PeakFilter::point_inside_polygon(double x, double y) const {
    if (!vertices || vertices->empty()) return false;
    const auto& vs = *vertices;
    // Point and vertices are both moved to log units, so the edges are straight lines on the log
    // axes. A non-positive value has no finite logarithm and is outside.
    if (log_p1) {
        if (x <= 0.0) return false;
        x = std::log(x);
    }
    if (log_p2) {
        if (y <= 0.0) return false;
        y = std::log(y);
    }
    auto px = [&](const Vertex& v) {
        const double c = coord_or_nan(v.first);
        return log_p1 ? std::log(c) : c;
    };
    auto py = [&](const Vertex& v) {
        const double c = coord_or_nan(v.second);
        return log_p2 ? std::log(c) : c;
    };
    const std::size_t n = vs.size();
    bool inside = false;
    double p1x = px(vs[0]), p1y = py(vs[0]);
    // Pass 0 pairs the first vertex with itself and can't toggle anything; pass n wraps to it and
    // closes the outline. Four corners thus give edges 0-1, 1-2, 2-3 and 3-0.
    for (std::size_t i = 0; i <= n; ++i) {
        const Vertex& v = vs[i % n];
        const double p2x = px(v), p2y = py(v);
        // The y range is open below and closed above, so a corner shared by two rising edges
        // counts once. A horizontal edge never passes, which keeps p2y - p1y from being zero in
        // the division below.
        if (y > std::min(p1y, p2y) && y <= std::max(p1y, p2y) && x <= std::max(p1x, p2x)) {
            if (p1x == p2x) {
                inside = !inside;
            } else {
                // Where the edge meets the horizontal line through the point: for (0,0) to (2,2)
                // and y = 1 this is 1 * 2 / 2 + 0 = 1. Crossings at or to the right of x count, so
                // in the unit square x = 0 meets both sides and is outside, while x = 1 meets only
                // the right one and is inside.
                const double xints = (y - p1y) * (p2x - p1x) / (p2y - p1y) + p1x;
                if (x <= xints) inside = !inside;
            }
        }
        p1x = p2x;
        p1y = p2y;
    }
    return inside;
}

bool PeakFilter::point_inside_filter(double x, double y) const {
    if (!type) return false;
    if (*type == "Linear") {
        // Relies on the ascending sort to find the lower bound at index 0 and the upper at 1;
        // further vertices and y are ignored.
        if (!vertices || vertices->size() < 2) return false;
        const auto& lo = (*vertices)[0].first;
        const auto& hi = (*vertices)[1].first;
        return lo && hi && *lo <= x && x <= *hi;
    }
    if (*type == "Polygon") return point_inside_polygon(x, y);
    return false;
}

std::optional<std::string> PeakFilter::get_min_par_1_as_str() const {
    return extreme_as_str(vertices, true, true);
}
std::optional<std::string> PeakFilter::get_max_par_1_as_str() const {
    return extreme_as_str(vertices, true, false);
}
std::optional<std::string> PeakFilter::get_min_par_2_as_str() const {
    return extreme_as_str(vertices, false, true);
}
std::optional<std::string> PeakFilter::get_max_par_2_as_str() const {
    return extreme_as_str(vertices, false, false);
}

bool operator==(const PeakFilter& a, const PeakFilter& b) {
    if (!a.vertices || !b.vertices) return false;
    if (a.name != b.name || a.type != b.type || a.par_1 != b.par_1 || a.par_2 != b.par_2) {
        return false;
    }
    // Both directions are needed: {a} lies within {a, b} but not the reverse. List sizes are not
    // compared, so {a, a, b} equals {a, b}.
    for (const auto& v : *a.vertices) {
        if (!contains(*b.vertices, v)) return false;
    }
    for (const auto& v : *b.vertices) {
        if (!contains(*a.vertices, v)) return false;
    }
    return true;
}

std::pair<bool, bool> get_logxy_from_legacy_peak_filter_dict(const nlohmann::json& entry) {
    return logxy_from_dict(entry);
}
std::pair<bool, bool> get_logxy_from_legacy_peak_filter_dict(const nlohmann::ordered_json& entry) {
    return logxy_from_dict(entry);
}

std::pair<bool, bool> get_logxy_from_legacy_peak_filter_h5_item(const PeakFilterH5Attrs& attrs) {
    if (attrs.log_p1 && attrs.log_p2) return {*attrs.log_p1, *attrs.log_p2};
    return {attrs.par_1.find("size") != std::string::npos,
            attrs.par_2.find("size") != std::string::npos};
}

}  // namespace vantorel

std::size_t std::hash<vantorel::PeakFilter>::operator()(const vantorel::PeakFilter& f) const {
    if (!f.vertices) {
        throw std::invalid_argument("Peak filter '" + f.name + "' has no vertices to hash");
    }
    using vantorel::hash_mix;
    std::size_t seed = 0;
    hash_mix(seed, std::hash<std::string>{}(f.name));
    // A missing type gets its own constant. The log flags are left out because equality ignores
    // them, and hashing them would split equal filters.
    hash_mix(seed, f.type ? std::hash<std::string>{}(*f.type) : 0x2545f4914f6cdd1dULL);
    hash_mix(seed, std::hash<std::string>{}(f.par_1));
    hash_mix(seed, std::hash<std::string>{}(f.par_2));
    // A sum over the distinct vertices does not depend on their order or repeats.
    const auto& vs = *f.vertices;
    std::size_t set_hash = 0;
    for (std::size_t i = 0; i < vs.size(); ++i) {
        // Skips a vertex already seen earlier in the list, as adding it twice would give {a, a, b}
        // another hash than its equal {a, b}. The scan is quadratic in the number of vertices.
        if (std::any_of(vs.begin(), vs.begin() + static_cast<std::ptrdiff_t>(i),
                        [&](const vantorel::Vertex& w) { return w == vs[i]; })) {
            continue;
        }
        std::size_t h = vantorel::coord_hash(vs[i].first);
        vantorel::hash_mix(h, vantorel::coord_hash(vs[i].second));
        set_hash += h;
    }
    hash_mix(seed, set_hash);
    return seed;
}
