/*
 * Checks the colour tables, the conversions between names, RGB, hex and HSV, the sorted list, and
 * the picker's grid and text rules. Most expected values are literals, so a changed table entry
 * shows up here. The round-trip and sorting tests instead walk the tables or the sorted list,
 * comparing the conversions with one another. The tests share no state besides the tables and can
 * run in any order.
 */
#include "vantorel/named_colors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>

namespace nc = vantorel::named_colors;

namespace {

// Compares channel by channel within an absolute 1e-12, because the trip through HSV divides and
// multiplies and need not give back the same bits.
void expect_rgb(const nc::RGB& got, const nc::RGB& want, const std::string& what) {
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got[i], want[i], 1e-12) << what << " channel " << i;
}

}  // namespace

TEST(NamedColors, TablesAndDefaultList) {
    EXPECT_EQ(nc::CSS4_COLORS().size(), 148u);
    EXPECT_EQ(nc::BASE_COLORS().size(), 8u);
    EXPECT_EQ(nc::get_default_color_list(),
              (std::vector<std::string>{"b", "g", "r", "c", "m", "y", "k"}));
    // From any table "w" and "white" go, the order stays.
    EXPECT_EQ(
        nc::get_default_color_list({{"white", {1, 1, 1}}, {"red", {1, 0, 0}}, {"w", {1, 1, 1}}}),
        (std::vector<std::string>{"red"}));
    // The default cycle holds seven names, so the eighth and ninth calls wrap round to "b" and
    // "g". at(10) does not depend on those calls: 10 modulo 7 is 3, which is "c".
    auto cycle = nc::get_default_color_cycler();
    std::vector<std::string> seen;
    for (int i = 0; i < 9; ++i)
        seen.push_back(cycle.next());
    EXPECT_EQ(seen, (std::vector<std::string>{"b", "g", "r", "c", "m", "y", "k", "b", "g"}));
    EXPECT_EQ(cycle.at(10), "c");
}

TEST(NamedColors, ConversionsOfKnownNames) {
    // The steelblue row, worked through: channels 70, 130, 180 give a spread of 110 with blue the
    // largest, so hue is (4 - 60/110)/6, the same as (3 + 50/110)/6. Saturation is 110/180 and
    // value 180/255.
    struct Case {
        std::string name;
        std::string hex;
        nc::HSV hsv;
    };
    // Expected values written from the CSS colour table and the hexcone formula.
    const std::vector<Case> cases = {
        {"b", "#0000ff", {2.0 / 3.0, 1.0, 1.0}},
        {"g", "#008000", {1.0 / 3.0, 1.0, 0.5}},
        {"c", "#00bfbf", {0.5, 1.0, 0.75}},
        {"k", "#000000", {0.0, 0.0, 0.0}},
        {"w", "#ffffff", {0.0, 0.0, 1.0}},
        {"red", "#ff0000", {0.0, 1.0, 1.0}},
        {"steelblue", "#4682b4", {(3.0 + 50.0 / 110.0) / 6.0, 110.0 / 180.0, 180.0 / 255.0}},
        {"gray", "#808080", {0.0, 0.0, 128.0 / 255.0}},
        {"grey", "#808080", {0.0, 0.0, 128.0 / 255.0}},
        {"rebeccapurple", "#663399", {0.75, 2.0 / 3.0, 0.6}},
        {"lightgreen", "#90ee90", {1.0 / 3.0, (238.0 - 144.0) / 238.0, 238.0 / 255.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(nc::is_color_like(c.name));
        EXPECT_EQ(nc::to_hex(nc::ColorSpec(c.name)), c.hex);
        // The explicit string_view picks the overload: a plain std::string converts equally well
        // to string_view and to ColorSpec, so the call would be ambiguous.
        const auto hsv = nc::rgb_to_hsv(nc::to_rgb(std::string_view(c.name)));
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(hsv[i], c.hsv[i], 1e-12) << i;
    }
    expect_rgb(nc::to_rgb(std::string_view("SteelBlue")), nc::to_rgb(std::string_view("steelblue")),
               "case");
    expect_rgb(nc::to_rgb(std::string_view("#4682B4")), nc::to_rgb(std::string_view("steelblue")),
               "hex");
    expect_rgb(nc::to_rgb(nc::ColorSpec(nc::RGB{0.1, 0.2, 0.3})), {0.1, 0.2, 0.3}, "triple");
    // "B" must fail although "SteelBlue" passes: case is ignored for CSS names but not for base
    // letters. The other entries cover five digits, a non-hex digit, an unknown word and empty
    // text.
    for (const char* bad : {"notacolor", "B", "#12345", "#12345g", ""})
        EXPECT_THROW(nc::to_rgb(std::string_view(bad)), std::invalid_argument) << bad;
    EXPECT_THROW(nc::to_rgb(nc::ColorSpec(nc::RGB{1.5, 0, 0})), std::invalid_argument);
}

TEST(NamedColors, HsvRoundTripsEveryColour) {
    for (const auto* table : {&nc::BASE_COLORS(), &nc::CSS4_COLORS()})
        for (const auto& [name, rgb] : *table) {
            const auto hsv = nc::rgb_to_hsv(rgb);
            EXPECT_GE(hsv[0], 0.0);
            EXPECT_LT(hsv[0], 1.0);
            expect_rgb(nc::hsv_to_rgb(hsv), rgb, name);
            // Compares hex with hex, not doubles, since rounding to 0..255 loses detail: 0.75
            // becomes 191, which reads back as 191/255.
            EXPECT_EQ(nc::to_hex(nc::to_rgb(std::string_view(nc::to_hex(rgb)))), nc::to_hex(rgb))
                << name;
        }
}

TEST(NamedColors, SupportedListSortedByHsvThenName) {
    const auto names = nc::get_supported_color_list();
    // 148 CSS names plus 8 base letters; the set below shows that no name occurs twice.
    ASSERT_EQ(names.size(), 156u);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    // Black and "k" are the same colour: the name decides.
    EXPECT_EQ(names[0], "black");
    EXPECT_EQ(names[1], "k");
    for (std::size_t i = 1; i < names.size(); ++i) {
        const auto a = nc::rgb_to_hsv(nc::to_rgb(std::string_view(names[i - 1])));
        const auto b = nc::rgb_to_hsv(nc::to_rgb(std::string_view(names[i])));
        // Arrays compare element by element, so a < b orders by hue, then saturation, then value.
        // Checking neighbours is enough to prove the whole order.
        EXPECT_TRUE(a < b || (a == b && names[i - 1] < names[i]))
            << names[i - 1] << " / " << names[i];
    }
}

TEST(NamedColors, PickerNamesAndGrid) {
    const auto names = nc::get_color_picker_names();
    // The 12 dropped names are the eight letters and four "grey" spellings. The 144 left fill
    // exactly four swatch columns of 36 rows.
    EXPECT_EQ(names.size(), 156u - 12u);
    for (const char* gone :
         {"r", "g", "b", "y", "k", "c", "m", "w", "dimgrey", "grey", "darkgrey", "lightgrey"})
        EXPECT_EQ(std::count(names.begin(), names.end(), gone), 0) << gone;
    EXPECT_EQ(std::count(names.begin(), names.end(), "gray"), 1);

    struct Cell {
        std::size_t i;
        int row, column;
    };
    // Swatch columns advance by two because labels sit between them: 143 = 3 * 36 + 35 gives row
    // 35, column 6.
    for (const Cell c :
         {Cell{0, 0, 0}, Cell{35, 35, 0}, Cell{36, 0, 2}, Cell{37, 1, 2}, Cell{143, 35, 6}}) {
        const auto got = nc::color_picker_cell(c.i);
        EXPECT_EQ(got.row, c.row) << c.i;
        EXPECT_EQ(got.column, c.column) << c.i;
    }
}

TEST(NamedColors, AppendToColourListText) {
    struct Case {
        const char* text;
        const char* want;
    };
    // "b,g" stays a single item because only a comma followed by a space separates names.
    for (const Case c :
         {Case{"b, g", "b, g, gold"}, Case{"b, g\n", "b, g, gold"}, Case{",b, g,,", "b, g, gold"},
          Case{"b,g", "b,g, gold"}, Case{"", "gold"}, Case{"\n", "gold"}}) {
        EXPECT_EQ(nc::append_color_to_list_text(c.text, "gold"), c.want) << '"' << c.text << '"';
    }
}
