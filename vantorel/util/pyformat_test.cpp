/*
 * Compares the formatting functions with expected texts from pyformat.json and with a few literal
 * cases. Each golden test loads the JSON anew, turns stored operands into doubles or Arg values
 * through dec_float and decode_args, and compares whole strings, so digits, padding and sign all
 * count. Error cases expect std::invalid_argument instead of a text. The last test goes through
 * the variadic percent(), which covers the conversion of C++ arguments into Arg.
 */
#include "vantorel/util/pyformat.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace pf = vantorel::pyformat;
using vantorel::testing::load_golden_json;

namespace {

// JSON has no literal for infinities or NaN, so these come as strings. A string other than "nan",
// "-nan" and "inf" is read as minus infinity.
double dec_float(const nlohmann::json& v) {
    if (!v.is_string()) return v.get<double>();
    const auto s = v.get<std::string>();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    if (s == "nan") return nan;
    if (s == "-nan") return -nan;
    return s == "inf" ? inf : -inf;
}

// Arguments of the golden cases; texts are kept alive in `texts`.
std::vector<pf::Arg> decode_args(const nlohmann::json& args, std::vector<std::string>& texts) {
    // A text Arg holds a view into its string here. Without the reserve, push_back could
    // reallocate and move short strings, leaving earlier views dangling.
    texts.reserve(args.size());
    std::vector<pf::Arg> out;
    for (const auto& a : args) {
        // The key names the kind of argument. An integer above INT64_MAX, such as
        // 9223372036854775808, is passed unsigned; smaller ones go as signed.
        if (a.contains("b"))
            out.emplace_back(a["b"].get<bool>());
        else if (a.contains("i") && a["i"].is_number_unsigned() &&
                 a["i"].get<std::uint64_t>() > INT64_MAX)
            out.emplace_back(a["i"].get<std::uint64_t>());
        else if (a.contains("i"))
            out.emplace_back(a["i"].get<std::int64_t>());
        else if (a.contains("f"))
            out.emplace_back(dec_float(a["f"]));
        else {
            texts.push_back(a["s"].get<std::string>());
            out.emplace_back(std::string_view(texts.back()));
        }
    }
    return out;
}

}  // namespace

TEST(PyFormat, PercentMatchesPython) {
    const auto golden = load_golden_json("pyformat.json");
    int failures = 0;
    for (const auto& c : golden["percent"]) {
        std::vector<std::string> texts;
        const auto args = decode_args(c["args"], texts);
        const auto fmt = c["fmt"].get<std::string>();
        const std::string got = pf::percent_args(fmt, args);
        EXPECT_EQ(got, c["text"].get<std::string>()) << fmt << " % " << c["args"].dump();
        // The count rises on a mismatch alone, and the 21st one ends the loop.
        if (got != c["text"].get<std::string>() && ++failures > 20) break;
    }
}

TEST(PyFormat, PercentErrorsWherePythonRaises) {
    const auto golden = load_golden_json("pyformat.json");
    for (const auto& c : golden["percent_errors"]) {
        std::vector<std::string> texts;
        const auto args = decode_args(c["args"], texts);
        EXPECT_THROW(pf::percent_args(c["fmt"].get<std::string>(), args), std::invalid_argument)
            << c["fmt"];
    }
}

TEST(PyFormat, FormatSpecMatchesPython) {
    const auto golden = load_golden_json("pyformat.json");
    int failures = 0;
    for (const auto& c : golden["format"]) {
        const auto spec = c["spec"].get<std::string>();
        const double x = dec_float(c["x"]);
        const std::string got = pf::format(spec, x);
        EXPECT_EQ(got, c["text"].get<std::string>())
            << "format(" << c["x"].dump() << ", '" << spec << "')";
        if (got != c["text"].get<std::string>() && ++failures > 20) break;
    }
    // In turn: a point without digits, an integer type, grouping, the "z" flag, the "n" type, and
    // text left over after the type.
    for (const char* bad : {".", "d", ",.2f", "z.1f", "n", ".2fx"})
        EXPECT_THROW(pf::format(bad, 1.0), std::invalid_argument) << bad;
}

TEST(PyFormat, ReprMatchesPython) {
    const auto golden = load_golden_json("pyformat.json");
    for (const auto& c : golden["repr"])
        EXPECT_EQ(pf::repr(dec_float(c["x"])), c["text"].get<std::string>()) << c["x"].dump();
}

TEST(PyFormat, VariadicPercent) {
    EXPECT_EQ(pf::percent("%4d%02d%02d_%03d.h5", 2024, 3, 7, 12), "20240307_012.h5");
    const std::string stem = "20240307_012";
    EXPECT_EQ(pf::percent("%s_ss%02d.h5", stem, 3), "20240307_012_ss03.h5");
    EXPECT_EQ(pf::percent("%s %s %s", "a", 1.0, true), "a 1.0 True");
    // On an integer, precision is a minimum digit count, so 42 is padded to eight digits.
    EXPECT_EQ(pf::percent("%.8i", std::size_t{42}), "00000042");
    EXPECT_EQ(pf::percent("%0.1f%%", 12.34f), "12.3%");
    EXPECT_EQ(pf::percent("plain"), "plain");
    EXPECT_THROW(pf::percent("%d"), std::invalid_argument);
}
