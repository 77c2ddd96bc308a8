/*
 * Checks the pynum functions in two ways. The PyNumGolden tests read expected results from
 * pynum.json, look up each case's input array by name and compare through expect_same and
 * expect_all, which also handle NaN and infinity. The JSON and the arrays are loaded once for the
 * suite and shared by its tests, which just read them. The remaining tests carry their own data:
 * hand-picked edge cases, and a comparison of the edge binner with pn::histogram as the reference.
 */
#include "vantorel/util/pynum.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace pn = vantorel::pynum;
using vantorel::testing::load_golden_json;

namespace {

// JSON numbers cannot be NaN or infinite, so those values come as strings. A string other than
// "nan" or "inf" is read as minus infinity.
double dec(const nlohmann::json& v) {
    if (v.is_string()) {
        const auto s = v.get<std::string>();
        if (s == "nan") return std::numeric_limits<double>::quiet_NaN();
        return s == "inf" ? std::numeric_limits<double>::infinity()
                          : -std::numeric_limits<double>::infinity();
    }
    return v.get<double>();
}

std::vector<double> decl(const nlohmann::json& a) {
    std::vector<double> out;
    for (const auto& v : a)
        out.push_back(dec(v));
    return out;
}

// The golden script's LCG arrays, rebuilt with the same IEEE operations.
std::vector<double> lcg(std::size_t n, std::uint64_t seed, double scale, double offset) {
    std::vector<double> out(n);
    std::uint64_t s = seed;
    for (std::size_t i = 0; i < n; ++i) {
        // s stays below 2^32 and the multiplier below 2^21, so the product fits in 64 bits and the
        // modulo works on the exact value. Seed 1 gives 1015568748 as the first state.
        s = (1664525 * s + 1013904223) % 4294967296ULL;
        // The first term lies in [0, 1), so the values spread over scale around offset. The state
        // 1015568748 with scale 5 and offset 1 gives 0.23646 - 0.5 = -0.26354, then about -0.318.
        // Regrouping these operations could change the last bits, and the exact comparisons would
        // then fail.
        out[i] = (static_cast<double>(s) / 4294967296.0 - 0.5) * scale + offset;
    }
    return out;
}

std::map<std::string, std::vector<double>> golden_arrays(const nlohmann::json& g) {
    std::map<std::string, std::vector<double>> arrays;
    for (const auto& [name, values] : g["arrays"].items())
        arrays[name] = decl(values);
    arrays["normal"] = lcg(3001, 1, 5.0, 1.0);
    arrays["big"] = lcg(40000, 2, 1e3, 0.001);
    // The draws lie in [0, 20), so floor leaves the integers 0 to 19. With 500 draws some must
    // repeat, which gives mode and median real duplicates to deal with.
    auto ints = lcg(500, 3, 20.0, 10.0);
    for (double& v : ints)
        v = std::floor(v);
    arrays["ints"] = ints;
    arrays["empty"] = {};
    return arrays;
}

// Same value, NaN equal to NaN; `rel` 0 asks for identical bits.
void expect_same(double expected, double actual, double rel, const std::string& what) {
    if (std::isnan(expected)) {
        // NaN compares unequal to itself, so it needs this test of its own; an equality check
        // would fail even on the right answer.
        EXPECT_TRUE(std::isnan(actual)) << what << ": " << actual;
    } else if (rel == 0.0 || std::isinf(expected)) {
        // An infinite expectation comes here whatever rel is, because inf - inf is NaN and would
        // fail the tolerance check below. EXPECT_EQ takes -0.0 and 0.0 as equal, so the rounding
        // and division tests check std::signbit as well.
        EXPECT_EQ(actual, expected) << what;
    } else {
        // The allowance scales with the expected value: rel 1e-15 at 2.0 permits 2e-15. At an
        // expected 0 it is 0, and a NaN result fails because the comparison is false.
        EXPECT_LE(std::fabs(actual - expected), rel * std::fabs(expected))
            << what << ": " << actual << " vs " << expected;
    }
}

void expect_all(const std::vector<double>& expected, const std::vector<double>& actual, double rel,
                const std::string& what) {
    // A size mismatch returns from this helper before the loop could index past the shorter
    // vector. The calling test carries on with its next check.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i)
        expect_same(expected[i], actual[i], rel, what + "[" + std::to_string(i) + "]");
}

// GoogleTest builds a new fixture object for each test, so the loaded data sits in static members
// to survive from one test to the next.
class PyNumGolden : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        golden_ = new nlohmann::json(load_golden_json("pynum.json"));
        // Must follow the load above, since the arrays are decoded from *golden_. They are copies
        // and keep no reference into the JSON.
        arrays_ = new std::map<std::string, std::vector<double>>(golden_arrays(*golden_));
    }
    static void TearDownTestSuite() {
        delete golden_;
        delete arrays_;
    }
    static const nlohmann::json& g() { return *golden_; }
    // at() throws on an unknown name, so a golden case that names a missing array fails instead of
    // running on an empty one.
    static const std::vector<double>& arr(const std::string& name) { return arrays_->at(name); }

    static nlohmann::json* golden_;
    static std::map<std::string, std::vector<double>>* arrays_;
};
nlohmann::json* PyNumGolden::golden_ = nullptr;
std::map<std::string, std::vector<double>>* PyNumGolden::arrays_ = nullptr;

}  // namespace

TEST_F(PyNumGolden, HistogramEqualBins) {
    for (const auto& c : g()["hist_bins"]) {
        const std::string what =
            c["data"].get<std::string>() + "/" + std::to_string(c["bins"].get<int>());
        // The explicit std::size_t selects the bin-count overload; the test below passes a vector
        // and gets the given-edges one.
        const auto h = pn::histogram(arr(c["data"]), c["bins"].get<std::size_t>());
        expect_all(decl(c["edges"]), h.edges, 0.0, what + " edges");
        expect_all(decl(c["counts"]), h.counts, 0.0, what + " counts");
    }
}

TEST_F(PyNumGolden, HistogramGivenEdges) {
    for (const auto& c : g()["hist_edges"]) {
        const auto edges = decl(c["edges"]);
        const auto h = pn::histogram(arr(c["data"]), edges);
        expect_all(decl(c["counts"]), h.counts, 0.0, c["data"].get<std::string>() + " counts");
    }
}

TEST_F(PyNumGolden, Reductions) {
    const auto qs = decl(g()["qs"]);
    const auto ps = decl(g()["ps"]);
    for (const auto& [name, r] : g()["reductions"].items()) {
        const auto& a = arr(name);
        // Pairwise summation in NumPy's order gives the same bits.
        expect_same(dec(r["sum"]), pn::sum(a), 0.0, name + " sum");
        expect_same(dec(r["mean"]), pn::mean(a), 0.0, name + " mean");
        // The standard deviation is the one result here with a tolerance: 1e-15 relative, about
        // 4.5 times the double epsilon of 2.2e-16.
        expect_same(dec(r["std"]), pn::std_dev(a), 1e-15, name + " std");
        expect_same(dec(r["median"]), pn::median(a), 0.0, name + " median");
        expect_same(dec(r["mode"]), pn::mode(a), 0.0, name + " mode");
        expect_all(decl(r["quantile"]), pn::quantile(a, qs), 0.0, name + " quantile");
        expect_all(decl(r["percentile"]), pn::percentile(a, ps), 0.0, name + " percentile");
        // The single-value overload is held to the same golden numbers as the list overload above,
        // so the two cannot drift apart. Entry i of the golden list belongs to ps[i].
        for (std::size_t i = 0; i < ps.size(); ++i)
            expect_same(dec(r["percentile"][i]), pn::percentile(a, ps[i]), 0.0,
                        name + " percentile one");
    }
}

TEST_F(PyNumGolden, LinspaceAndGradient) {
    for (const auto& c : g()["linspace"])
        expect_all(decl(c["values"]), pn::linspace(c["start"], c["stop"], c["num"]), 0.0,
                   "linspace");
    for (const auto& c : g()["gradient"])
        expect_all(decl(c["values"]), pn::gradient(arr(c["data"]), c["dx"]), 0.0,
                   "gradient " + c["data"].get<std::string>());
}

TEST_F(PyNumGolden, RoundHalfEven) {
    for (const auto& c : g()["round"]) {
        const double x = c["x"];
        // A null ndigits stands for the call without that argument and goes to the one-argument
        // overload.
        const double r =
            c["ndigits"].is_null() ? pn::round(x) : pn::round(x, c["ndigits"].get<int>());
        const std::string what = "round(" + std::to_string(x) + ", " + c["ndigits"].dump() + ")";
        expect_same(dec(c["value"]), r, 0.0, what);
        // Tells -0.0 from 0.0, which the value check above lets pass as equal.
        EXPECT_EQ(std::signbit(r), c["neg"].get<bool>()) << what;
    }
}

TEST_F(PyNumGolden, FloorDivisionAndModulo) {
    for (const auto& c : g()["div"]) {
        if (c["kind"] == "int") {
            const auto a = c["a"].get<std::int64_t>(), b = c["b"].get<std::int64_t>();
            EXPECT_EQ(pn::floordiv(a, b), c["floordiv"].get<std::int64_t>()) << a << "//" << b;
            EXPECT_EQ(pn::mod(a, b), c["mod"].get<std::int64_t>()) << a << "%" << b;
        } else {
            const double a = dec(c["a"]), b = dec(c["b"]);
            const double fd = pn::floordiv(a, b), m = pn::mod(a, b);
            expect_same(dec(c["floordiv"]), fd, 0.0, "floordiv");
            expect_same(dec(c["mod"]), m, 0.0, "mod");
            // A zero quotient or remainder has a sign too, and the value checks above do not see
            // it.
            EXPECT_EQ(std::signbit(fd), c["floordiv_neg"].get<bool>()) << a << "//" << b;
            EXPECT_EQ(std::signbit(m), c["mod_neg"].get<bool>()) << a << "%" << b;
        }
    }
    EXPECT_THROW(pn::floordiv(1, 0), std::domain_error);
    EXPECT_THROW(pn::mod(1.0, 0.0), std::domain_error);
    // -7 / 2 is -3.5, floored to -4, where C++ division would truncate to -3. Under the usual
    // conversions -7 would first turn into a large unsigned number.
    EXPECT_EQ(pn::floordiv(-7, 2u), -4);  // signed when either operand is
    // -7 - 2 * (-4) = 1: the remainder goes with the floored quotient and takes the divisor's
    // sign, where C++'s % on signed operands gives -1.
    EXPECT_EQ(pn::mod(-7L, 2u), 1);
}

TEST(PyNum, EdgeCasesAndErrors) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> with_nan{1.0, nan, 3.0};
    const std::vector<double> empty;
    EXPECT_TRUE(std::isnan(pn::median(with_nan)));
    EXPECT_TRUE(std::isnan(pn::median(empty)));
    EXPECT_TRUE(std::isnan(pn::quantile(with_nan, 0.5)));
    EXPECT_TRUE(std::isnan(pn::mean(empty)));
    EXPECT_EQ(pn::sum(empty), 0.0);
    // Unlike median and mean, which give NaN for empty input, quantile throws.
    EXPECT_THROW(pn::quantile(empty, 0.5), std::invalid_argument);
    // The fraction is checked even though the NaN in the data would make a valid call return NaN.
    // Quantiles count from 0 to 1, percentiles from 0 to 100.
    EXPECT_THROW(pn::quantile(with_nan, 1.5), std::invalid_argument);
    EXPECT_THROW(pn::percentile(with_nan, -1.0), std::invalid_argument);
    // Equal bins take their range from the data, and a NaN leaves that range undefined. With given
    // edges a NaN is merely not counted, as shown further down.
    EXPECT_THROW(pn::histogram(with_nan, 3), std::invalid_argument);
    EXPECT_THROW(pn::histogram(with_nan, std::size_t{0}), std::invalid_argument);
    const std::vector<double> decreasing{0.0, 2.0, 1.0};
    EXPECT_THROW(pn::histogram(with_nan, decreasing), std::invalid_argument);
    // NaN and values outside given edges are not counted; the last edge is inside.
    const std::vector<double> edges{0.0, 1.0, 3.0};
    const std::vector<double> data{-1.0, 0.0, 1.0, 2.999, 3.0, 3.5, nan};
    // The bins are [0, 1) and [1, 3]. 0.0 falls in the first; 1.0, 2.999 and 3.0 fall in the
    // second; -1.0, 3.5 and NaN fall in neither.
    EXPECT_EQ(pn::histogram(data, edges).counts, (std::vector<double>{1.0, 3.0}));
    EXPECT_THROW(pn::gradient(std::vector<double>{1.0}), std::invalid_argument);
    // Mode: NaN counts as a value above all numbers; smallest on a tie.
    EXPECT_TRUE(std::isnan(pn::mode(std::vector<double>{nan, nan, 3.0})));
    // Each value occurs once, so the tie goes to the smaller, and NaN ranks above 1.0.
    EXPECT_EQ(pn::mode(std::vector<double>{nan, 1.0}), 1.0);
    EXPECT_EQ(pn::mode(std::vector<double>{2.0, 1.0, 2.0, 1.0}), 1.0);
    EXPECT_TRUE(std::isnan(pn::mode(empty)));
    EXPECT_TRUE(pn::linspace(0.0, 1.0, 0).empty());
}

// The table binner must give the searched histogram's counts exactly: values
// on and one ulp either side of every edge, the closed last edge, NaN, the
// infinities and values outside, over edges of every shape the CSDs use and
// a few they do not (negative, repeated, one edge, a table too large).
TEST(PynumEdgeBinner, CountsEqualHistogramOnEdgeCases) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each edge is 1.01 / 0.99, about 1.0202, times the one before, up to the first that reaches
    // limit. first must be positive or the loop would not end.
    auto geometric = [](double first, double limit) {
        std::vector<double> e{0.0, first};
        while (e.back() < limit)
            e.push_back(e.back() * (1 + 0.01) / (1 - 0.01));
        return e;
    };
    std::vector<double> trimmed = geometric(10.0, 15000.0);
    // The edges run 0, 10, 10.202, 10.408, 10.618, so 10.5 keeps them increasing but breaks the
    // constant ratio.
    trimmed[3] = 10.5;
    std::vector<double> linear;
    for (int i = 0; i <= 3000; ++i)
        linear.push_back(5.0 * i);
    const std::map<std::string, std::vector<double>> edge_sets{
        {"geometric", geometric(10.0, 15000.0)},
        {"geometric small", geometric(0.001, 1e7)},
        {"trimmed", trimmed},
        {"linear", linear},
        {"negative and positive", {-3.0, -1.0, -0.0, 0.5, 2.0, 2.0, 7.0}},
        {"all negative", {-5.0, -4.0, -1.0}},
        {"repeated last", {0.0, 1.0, 1.0}},
        {"one bin", {1.0, 2.0}},
        {"one edge", {1.0}},
        {"from a subnormal", {std::numeric_limits<double>::denorm_min(), 1e-300, 1.0, 1e300}},
        {"to infinity", {0.0, 1.0, 10.0, inf}},
    };
    for (const auto& [name, edges] : edge_sets) {
        std::vector<double> data{nan, inf, -inf, 0.0, -0.0, 1e-310, 1e308};
        for (const double e : edges)
            for (const double v :
                 {e, std::nextafter(e, -inf), std::nextafter(e, inf), e * 1.5, e + 0.25, -e})
                data.push_back(v);
        std::uint64_t s = 12345;
        for (int i = 0; i < 20000; ++i) {
            // Unsigned overflow wraps modulo 2^64, which this generator relies on. The fixed seed
            // gives every edge set the same random sequence, so a failure repeats.
            s = s * 6364136223846793005ULL + 1442695040888963407ULL;
            // The top 53 bits divided by 2^53 give an exact double in [0, 1).
            const double u = static_cast<double>(s >> 11) / 9007199254740992.0;
            const double lo = edges.front(), hi = edges.back();
            // Draws reach one unit beyond both ends, so some can fall outside the edges; the
            // single edge 1.0 gets values from 0 to 2. With an infinite last edge the span is
            // infinite too and would yield just infinities or NaN, so values up to 1e6 are used
            // instead.
            data.push_back(std::isfinite(hi - lo) ? lo - 1 + u * (hi - lo + 2) : u * 1e6);
        }
        const auto expected = pn::histogram(data, edges).counts;
        EXPECT_EQ(pn::histogram_counts(data, edges), expected) << name;
        // Counting in two parts into one array adds up to the same.
        const pn::EdgeBinner binner(edges);
        // add_counts adds to what the array holds, so it must start at zero with one element per
        // bin.
        std::vector<double> two(binner.nbins(), 0.0);
        const std::span<const double> all(data);
        binner.add_counts(all.first(data.size() / 2), two);
        binner.add_counts(all.subspan(data.size() / 2), two);
        EXPECT_EQ(two, expected) << name;
    }
    // No edges, decreasing edges and a NaN edge are refused, while a single edge and repeated
    // edges were accepted above.
    EXPECT_THROW(pn::EdgeBinner(std::vector<double>{}), std::invalid_argument);
    EXPECT_THROW(pn::EdgeBinner(std::vector<double>{0.0, 2.0, 1.0}), std::invalid_argument);
    EXPECT_THROW(pn::EdgeBinner(std::vector<double>{0.0, nan, 1.0}), std::invalid_argument);
}
