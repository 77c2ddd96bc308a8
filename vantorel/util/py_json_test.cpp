/*
 * Checks the JSON writer, reader and `repr` against fixed texts, then against a real Python
 * interpreter. Most tests run a table of cases and compare exact strings, because the spelling of
 * a number or an escape is part of what is promised. `sample_form` supplies one mixed object to
 * both round-trip tests, the one inside C++ and the one through Python. The file tests work in a
 * `TempDir`.
 */
#include "vantorel/util/py_json.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pj = vantorel::py_json;
using pj::Value;
using vantorel::testing::TempDir;

namespace {

// NaN is unequal even to itself, so the tests look for it through `std::isnan` or through its
// printed text.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A form with every kind of value a settings file or a pipe message holds.
Value sample_form() {
    Value v = Value::object();
    v["background_subtraction"] = true;
    v["bin_spacing_mode"] = 1;
    v["percent_of_center_spacing"] = 2.5;
    // A whole-valued float has to print as 10.0, because a bare 10 would be read back as an
    // integer.
    v["equal_bins_spacing"] = 10.0;
    v["threshold"] = kNaN;
    v["upper"] = kInf;
    v["lower"] = -kInf;
    // This value and the next fall on the two sides where exponent form starts: 1e-7 is below 1e-4
    // and 1.5e16 is above 1e16.
    v["tiny"] = 1e-7;
    v["huge"] = 1.5e16;
    v["third"] = 1.0 / 3.0;
    v["neg_zero"] = -0.0;
    // This is -(2^53 + 1), which a double cannot hold, so a detour through floating point would
    // change the last digit.
    v["big_int"] = std::int64_t{-9007199254740993};
    // Mixes two-byte characters, quotes, a backslash, a tab, a character above U+FFFF that needs a
    // surrogate pair, and DEL, which is ASCII but not printable.
    v["name"] = "Z\u00fcrich \"\u00b5m\" \\ tab\t \U0001F600 \x7f";
    v["ranges"] = Value::array({Value::array({50.0, 100.0}), Value::array({100, 200})});
    v["empty_list"] = Value::array();
    v["empty_dict"] = Value::object();
    v["nothing"] = nullptr;
    return v;
}

}  // namespace

TEST(PyJson, DumpsInPythonsDefaultForm) {
    struct Case {
        Value v;
        const char* want;
    };
    const Case cases[] = {
        {Value::object({{"a", 1}, {"b", Value::array({true, false, nullptr})}}),
         R"({"a": 1, "b": [true, false, null]})"},
        {Value(1.0), "1.0"},
        {Value(0.1), "0.1"},
        {Value(1e16), "1e+16"},
        {Value(1e-5), "1e-05"},
        {Value(123456789.125), "123456789.125"},
        {Value(-0.0), "-0.0"},
        {Value(kNaN), "NaN"},
        {Value(kInf), "Infinity"},
        {Value(-kInf), "-Infinity"},
        {Value("caf\u00e9 \U0001F600"), R"("caf\u00e9 \ud83d\ude00")"},
        {Value("a\"b\\c\n\r\t\b\f\x01\x7f/"), R"("a\"b\\c\n\r\t\b\f\u0001\u007f/")"},
        {Value::array(), "[]"},
        {Value::object(), "{}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pj::dumps(c.v), c.want) << c.want;
    // Objects keep the order the form gave its keys.
    Value ordered = Value::object();
    ordered["z"] = 1;
    ordered["a"] = 2;
    EXPECT_EQ(pj::dumps(ordered), R"({"z": 1, "a": 2})");
    // The byte 0xff cannot occur in UTF-8, so the writer must refuse it instead of emitting a
    // damaged text.
    EXPECT_THROW(pj::dumps(Value("\xff")), pj::Error);
}

TEST(PyJson, LoadsBackWhatItWrites) {
    const Value v = sample_form();
    const Value back = pj::loads(pj::dumps(v));
    // Compares texts, not values: the form holds a NaN, which would make two equal forms compare
    // as different.
    EXPECT_EQ(pj::dumps(back), pj::dumps(v));
    EXPECT_TRUE(std::isnan(back["threshold"].get<double>()));
    // The library treats 1 and 1.0 as equal, so the number's kind is checked separately from its
    // value.
    EXPECT_TRUE(back["bin_spacing_mode"].is_number_integer());
    EXPECT_TRUE(back["equal_bins_spacing"].is_number_float());
    // -0.0 == 0.0 holds, so just the sign bit shows that the minus survived.
    EXPECT_TRUE(std::signbit(back["neg_zero"].get<double>()));
    EXPECT_EQ(back["name"], v["name"]);
}

TEST(PyJson, LoadsReadsPythonSpellingsAndRefusesOthers) {
    EXPECT_EQ(pj::loads(" [1, 2.0, 1E2, -0, \"\\u00e9\\ud83d\\ude00\\/\"] \n"),
              Value::parse(R"([1, 2.0, 100.0, 0, "é😀/"])"));
    // The comparison above would also accept an integer 100, hence the explicit checks of kind
    // here and for -0.
    EXPECT_TRUE(pj::loads("1E2").is_number_float());
    EXPECT_TRUE(pj::loads("-0").is_number_integer());
    // 2^64 - 1 is the largest value an unsigned 64-bit integer holds; the larger
    // 99999999999999999999 is refused in the table below.
    EXPECT_EQ(pj::loads("18446744073709551615").get<std::uint64_t>(), 18446744073709551615u);
    // A float beyond the range of double becomes infinity, unlike an integer out of range, which
    // is an error.
    EXPECT_EQ(pj::loads("1e400").get<double>(), kInf);
    // A repeated key keeps its first place and its last value.
    EXPECT_EQ(pj::dumps(pj::loads(R"({"a": 1, "b": 2, "a": 3})")), R"({"a": 3, "b": 2})");

    struct Bad {
        const char* text;
        const char* message;
    };
    for (const Bad& b : {
             Bad{"", "Expecting value: line 1 column 1 (char 0)"},
             Bad{"[1,]", "Expecting value: line 1 column 4 (char 3)"},
             Bad{"{\"a\" 1}", "Expecting ':' delimiter: line 1 column 6 (char 5)"},
             Bad{"{'a': 1}",
                 "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
             Bad{"[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)"},
             Bad{"{}\n{}", "Extra data: line 2 column 1 (char 3)"},
             Bad{"\"abc", "Unterminated string starting at: line 1 column 1 (char 0)"},
             Bad{"\"a\tb\"", "Invalid control character at: line 1 column 3 (char 2)"},
             Bad{"\"\\x\"", "Invalid \\escape: line 1 column 2 (char 1)"},
             Bad{"nan", "Expecting value: line 1 column 1 (char 0)"},
             Bad{"01", "Extra data: line 1 column 2 (char 1)"},
             Bad{"99999999999999999999", "Integer out of range: line 1 column 1 (char 0)"},
         }) {
        try {
            pj::loads(b.text);
            // Reached when `loads` returns normally, so a bad text that is accepted fails the
            // test.
            ADD_FAILURE() << "accepted: " << b.text;
        } catch (const pj::Error& e) {
            EXPECT_EQ(std::string(e.what()), b.message) << b.text;
        }
    }
}

TEST(PyJson, ReprAsPythonPrintsTheObject) {
    struct Case {
        Value v;
        bool tuple;
        const char* want;
    };
    // The `tuple` flag changes the brackets just when the first of two elements is a text: [1, 2]
    // stays a list even with the flag set.
    const Case cases[] = {
        {Value(1), false, "1"},
        {Value(2.5), false, "2.5"},
        {Value(kNaN), false, "nan"},
        {Value(-kInf), false, "-inf"},
        {Value("a"), false, "'a'"},
        {Value("it's"), false, "\"it's\""},
        {Value("it's \"x\""), false, R"('it\'s "x"')"},
        {Value("a\\b\n\x01\u00e9"), false, R"('a\\b\n\x01é')"},
        {Value(nullptr), false, "None"},
        {Value(true), false, "True"},
        {Value::array({"update_path", "Data"}), true, "('update_path', 'Data')"},
        {Value::array({"update_path", "Data"}), false, "['update_path', 'Data']"},
        {Value::array({"shut_down", nullptr}), true, "('shut_down', None)"},
        {Value::array({1, 2}), true, "[1, 2]"},
        {Value::object({{"k", Value::array({1.0, false})}}), false, "{'k': [1.0, False]}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pj::repr(c.v, c.tuple), c.want) << c.want;
}

// Python's json reads what this writer writes and writes the very same text;
// and this reader takes what Python writes (NaN among it) back to Python's
// text.
TEST(PyJson, RoundTripsThroughPythonsJsonModule) {
    const TempDir dir("pyjson");
    const auto ours = dir.path() / "ours.json";
    const auto theirs = dir.path() / "theirs.json";
    const auto script = dir.path() / "rt.py";
    // Must come before the script runs, since the script opens this file as its first argument.
    pj::dump_file(sample_form(), ours.string());
    // The raw string passes the backslashes on untouched, so Python itself decodes the escapes.
    // The script checks our text, then writes its own object with awkward values: 0.1 + 0.2 needs
    // 17 digits, 5e-324 is the smallest positive double, and the tuple becomes a list.
    vantorel::testing::write_text_file(script, R"PY(
import json, math, sys
with open(sys.argv[1]) as f:
    text = f.read()
d = json.loads(text)
assert math.isnan(d["threshold"]) and d["upper"] == math.inf and d["lower"] == -math.inf
assert isinstance(d["bin_spacing_mode"], int) and isinstance(d["equal_bins_spacing"], float)
assert d["name"] == "Z\u00fcrich \"\u00b5m\" \\ tab\t \U0001F600 \x7f", d["name"]
assert json.dumps(d) == text, (json.dumps(d), text)
other = {"from": "python", "vals": [float("nan"), 0.1 + 0.2, 1e300, 5e-324, -1.0, 10**18],
         "s": "\u03bc\u00b0C \u2028 \U0010ffff", "nested": {"t": (1, 2)}}
with open(sys.argv[2], "w") as f:
    json.dump(other, f)
)PY");
    std::string output;
    // An `ASSERT`, because the steps below read the file that the script writes last; a failed
    // script shows its output.
    ASSERT_EQ(vantorel::testing::run_python(
                  script.string() + " " + ours.string() + " " + theirs.string(), &output),
              0)
        << output;
    const std::string python_text = vantorel::testing::read_text_file(theirs);
    const Value back = pj::load_file(theirs.string());
    // Equal texts also prove that key order and the split between integers and floats were kept.
    EXPECT_EQ(pj::dumps(back), python_text);
    EXPECT_TRUE(std::isnan(back["vals"][0].get<double>()));
    EXPECT_EQ(back["vals"][1].get<double>(), 0.1 + 0.2);
}

TEST(PyJson, FileErrorsReadAsPythonsOwn) {
    const TempDir dir("pyjson");
    const std::string missing = (dir.path() / "none.json").string();
    try {
        pj::load_file(missing);
        ADD_FAILURE();
    } catch (const pj::Error& e) {
        EXPECT_EQ(std::string(e.what()), "[Errno 2] No such file or directory: '" + missing + "'");
    }
    // The directory "no" is not created, so the file cannot be opened for writing.
    EXPECT_THROW(pj::dump_file(Value(1), (dir.path() / "no" / "x.json").string()), pj::Error);
}
