/*
 * Resolves colour names and hex strings to RGB values, converts between RGB, hex and HSV, and
 * supplies the colour lists used for cycling and for a picker. Two fixed tables, the one-letter
 * colours and the CSS names, feed a combined map that is built on first use; name queries go
 * through find_color, which tries hex before that map. The list functions derive their order from
 * the tables or from an HSV sort. Colour channels are doubles from 0 to 1 throughout.
 */
#include "vantorel/named_colors.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <tuple>
#include <unordered_map>

namespace vantorel::named_colors {

namespace {

// Takes red from the top byte, green from the middle and blue from the lowest. 0xFFA500 gives 1.0,
// 165/255 or about 0.647, and 0.0.
RGB from_hex24(unsigned v) {
    return {((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0};
}

struct CssEntry {
    const char* name;
    unsigned hex;
};

// Names must be lower case, because find_color lowers its key before the second search. The order
// here becomes the order of CSS4_COLORS and of the colour lists made from it.
constexpr CssEntry kCss[] = {
    {"aliceblue", 0xF0F8FF},
    {"antiquewhite", 0xFAEBD7},
    {"aqua", 0x00FFFF},
    {"aquamarine", 0x7FFFD4},
    {"azure", 0xF0FFFF},
    {"beige", 0xF5F5DC},
    {"bisque", 0xFFE4C4},
    {"black", 0x000000},
    {"blanchedalmond", 0xFFEBCD},
    {"blue", 0x0000FF},
    {"blueviolet", 0x8A2BE2},
    {"brown", 0xA52A2A},
    {"burlywood", 0xDEB887},
    {"cadetblue", 0x5F9EA0},
    {"chartreuse", 0x7FFF00},
    {"chocolate", 0xD2691E},
    {"coral", 0xFF7F50},
    {"cornflowerblue", 0x6495ED},
    {"cornsilk", 0xFFF8DC},
    {"crimson", 0xDC143C},
    {"cyan", 0x00FFFF},
    {"darkblue", 0x00008B},
    {"darkcyan", 0x008B8B},
    {"darkgoldenrod", 0xB8860B},
    {"darkgray", 0xA9A9A9},
    {"darkgreen", 0x006400},
    {"darkgrey", 0xA9A9A9},
    {"darkkhaki", 0xBDB76B},
    {"darkmagenta", 0x8B008B},
    {"darkolivegreen", 0x556B2F},
    {"darkorange", 0xFF8C00},
    {"darkorchid", 0x9932CC},
    {"darkred", 0x8B0000},
    {"darksalmon", 0xE9967A},
    {"darkseagreen", 0x8FBC8F},
    {"darkslateblue", 0x483D8B},
    {"darkslategray", 0x2F4F4F},
    {"darkslategrey", 0x2F4F4F},
    {"darkturquoise", 0x00CED1},
    {"darkviolet", 0x9400D3},
    {"deeppink", 0xFF1493},
    {"deepskyblue", 0x00BFFF},
    {"dimgray", 0x696969},
    {"dimgrey", 0x696969},
    {"dodgerblue", 0x1E90FF},
    {"firebrick", 0xB22222},
    {"floralwhite", 0xFFFAF0},
    {"forestgreen", 0x228B22},
    {"fuchsia", 0xFF00FF},
    {"gainsboro", 0xDCDCDC},
    {"ghostwhite", 0xF8F8FF},
    {"gold", 0xFFD700},
    {"goldenrod", 0xDAA520},
    {"gray", 0x808080},
    {"green", 0x008000},
    {"greenyellow", 0xADFF2F},
    {"grey", 0x808080},
    {"honeydew", 0xF0FFF0},
    {"hotpink", 0xFF69B4},
    {"indianred", 0xCD5C5C},
    {"indigo", 0x4B0082},
    {"ivory", 0xFFFFF0},
    {"khaki", 0xF0E68C},
    {"lavender", 0xE6E6FA},
    {"lavenderblush", 0xFFF0F5},
    {"lawngreen", 0x7CFC00},
    {"lemonchiffon", 0xFFFACD},
    {"lightblue", 0xADD8E6},
    {"lightcoral", 0xF08080},
    {"lightcyan", 0xE0FFFF},
    {"lightgoldenrodyellow", 0xFAFAD2},
    {"lightgray", 0xD3D3D3},
    {"lightgreen", 0x90EE90},
    {"lightgrey", 0xD3D3D3},
    {"lightpink", 0xFFB6C1},
    {"lightsalmon", 0xFFA07A},
    {"lightseagreen", 0x20B2AA},
    {"lightskyblue", 0x87CEFA},
    {"lightslategray", 0x778899},
    {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xB0C4DE},
    {"lightyellow", 0xFFFFE0},
    {"lime", 0x00FF00},
    {"limegreen", 0x32CD32},
    {"linen", 0xFAF0E6},
    {"magenta", 0xFF00FF},
    {"maroon", 0x800000},
    {"mediumaquamarine", 0x66CDAA},
    {"mediumblue", 0x0000CD},
    {"mediumorchid", 0xBA55D3},
    {"mediumpurple", 0x9370DB},
    {"mediumseagreen", 0x3CB371},
    {"mediumslateblue", 0x7B68EE},
    {"mediumspringgreen", 0x00FA9A},
    {"mediumturquoise", 0x48D1CC},
    {"mediumvioletred", 0xC71585},
    {"midnightblue", 0x191970},
    {"mintcream", 0xF5FFFA},
    {"mistyrose", 0xFFE4E1},
    {"moccasin", 0xFFE4B5},
    {"navajowhite", 0xFFDEAD},
    {"navy", 0x000080},
    {"oldlace", 0xFDF5E6},
    {"olive", 0x808000},
    {"olivedrab", 0x6B8E23},
    {"orange", 0xFFA500},
    {"orangered", 0xFF4500},
    {"orchid", 0xDA70D6},
    {"palegoldenrod", 0xEEE8AA},
    {"palegreen", 0x98FB98},
    {"paleturquoise", 0xAFEEEE},
    {"palevioletred", 0xDB7093},
    {"papayawhip", 0xFFEFD5},
    {"peachpuff", 0xFFDAB9},
    {"peru", 0xCD853F},
    {"pink", 0xFFC0CB},
    {"plum", 0xDDA0DD},
    {"powderblue", 0xB0E0E6},
    {"purple", 0x800080},
    {"rebeccapurple", 0x663399},
    {"red", 0xFF0000},
    {"rosybrown", 0xBC8F8F},
    {"royalblue", 0x4169E1},
    {"saddlebrown", 0x8B4513},
    {"salmon", 0xFA8072},
    {"sandybrown", 0xF4A460},
    {"seagreen", 0x2E8B57},
    {"seashell", 0xFFF5EE},
    {"sienna", 0xA0522D},
    {"silver", 0xC0C0C0},
    {"skyblue", 0x87CEEB},
    {"slateblue", 0x6A5ACD},
    {"slategray", 0x708090},
    {"slategrey", 0x708090},
    {"snow", 0xFFFAFA},
    {"springgreen", 0x00FF7F},
    {"steelblue", 0x4682B4},
    {"tan", 0xD2B48C},
    {"teal", 0x008080},
    {"thistle", 0xD8BFD8},
    {"tomato", 0xFF6347},
    {"turquoise", 0x40E0D0},
    {"violet", 0xEE82EE},
    {"wheat", 0xF5DEB3},
    {"white", 0xFFFFFF},
    {"whitesmoke", 0xF5F5F5},
    {"yellow", 0xFFFF00},
    {"yellowgreen", 0x9ACD32},
};

// Merges both tables into one map on the first call; later calls return the same object, so
// references into it stay valid.
const std::unordered_map<std::string, RGB>& lookup() {
    static const std::unordered_map<std::string, RGB> m = [] {
        std::unordered_map<std::string, RGB> out;
        // emplace keeps an existing entry, so if a name occurred in both tables the CSS value
        // would stay.
        for (const auto& [n, c] : CSS4_COLORS())
            out.emplace(n, c);
        // The letters win over nothing: no CSS name is one letter long.
        for (const auto& [n, c] : BASE_COLORS())
            out.emplace(n, c);
        return out;
    }();
    return m;
}

// Returns 0 to 15, or -1 for a character that is not a hex digit, which parse_hex takes as
// failure.
int hex_digit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// Accepts exactly # and six digits; the three-digit short form is refused. out may be null for a
// pure test, and it is written only on success.
bool parse_hex(std::string_view s, RGB* out) {
    if (s.size() != 7 || s[0] != '#') return false;
    unsigned v = 0;
    for (std::size_t i = 1; i < 7; ++i) {
        const int d = hex_digit(s[i]);
        if (d < 0) return false;
        v = v * 16 + static_cast<unsigned>(d);
    }
    if (out) *out = from_hex24(v);
    return true;
}

// Searches in order of strictness: hex, the name as given, then the name in lower case. Like
// parse_hex, it leaves out unchanged on failure and accepts a null pointer.
bool find_color(std::string_view name, RGB* out) {
    if (parse_hex(name, out)) return true;
    const auto& m = lookup();
    std::string key(name);
    auto it = m.find(key);
    // One-letter names are case-sensitive: "Blue" is found as "blue", but "B" is not taken for
    // "b".
    if (it == m.end() && key.size() > 1) {
        // The cast to unsigned char is needed because tolower has undefined behaviour for negative
        // char values, which non-ASCII bytes can be.
        for (char& ch : key)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        it = m.find(key);
    }
    if (it == m.end()) return false;
    if (out) *out = it->second;
    return true;
}

// Removes commas at both ends and leaves those inside: ",red, blue," becomes "red, blue". Spaces
// are not removed, so a comma followed by a space at the end stays. Text made of commas alone
// gives an empty string.
std::string strip_commas(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && s[b] == ',')
        ++b;
    while (e > b && s[e - 1] == ',')
        --e;
    return std::string(s.substr(b, e - b));
}

}  // namespace

// Several of these differ from the CSS colour of similar name: "c" is 0, 0.75, 0.75 while "cyan"
// is 0, 1, 1. The letters are therefore not mere short forms.
const ColorTable& BASE_COLORS() {
    static const ColorTable t = {
        {"b", {0.0, 0.0, 1.0}},   {"g", {0.0, 0.5, 0.0}},   {"r", {1.0, 0.0, 0.0}},
        {"c", {0.0, 0.75, 0.75}}, {"m", {0.75, 0.0, 0.75}}, {"y", {0.75, 0.75, 0.0}},
        {"k", {0.0, 0.0, 0.0}},   {"w", {1.0, 1.0, 1.0}},
    };
    return t;
}

const ColorTable& CSS4_COLORS() {
    static const ColorTable t = [] {
        ColorTable out;
        out.reserve(std::size(kCss));
        for (const auto& e : kCss)
            out.emplace_back(e.name, from_hex24(e.hex));
        return out;
    }();
    return t;
}

bool is_color_like(std::string_view name) {
    return find_color(name, nullptr);
}

RGB to_rgb(std::string_view name) {
    RGB c{};
    // An unknown name throws here; use is_color_like first where a bad name is expected input.
    if (!find_color(name, &c))
        throw std::invalid_argument(fmt::format("'{}' is not a valid color", name));
    return c;
}

RGB to_rgb(const ColorSpec& color) {
    if (const auto* rgb = std::get_if<RGB>(&color)) {
        // The condition is negated rather than written as v < 0 or v > 1 so that NaN, which fails
        // every comparison, is refused too.
        for (double v : *rgb)
            if (!(v >= 0.0 && v <= 1.0))
                throw std::invalid_argument("RGB values must be in the 0-1 range");
        return *rgb;
    }
    // The explicit string_view selects the overload for names; a plain std::string could convert
    // to either parameter type.
    return to_rgb(std::string_view(std::get<std::string>(color)));
}

// Clamps each channel first, so out-of-range input still gives two digits per channel. Rounding
// goes to the nearest value: 0.5 * 255 is 127.5, which becomes 128, so "g" gives #008000.
std::string to_hex(const RGB& rgb) {
    auto ch = [](double v) {
        return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
    };
    return fmt::format("#{:02x}{:02x}{:02x}", ch(rgb[0]), ch(rgb[1]), ch(rgb[2]));
}

// Stricter than the RGB overload: to_rgb throws for a channel outside 0 to 1 before any clamping
// could happen.
std::string to_hex(const ColorSpec& color) {
    return to_hex(to_rgb(color));
}

// Gives hue as a fraction of the circle from 0 up to but not including 1, not in degrees.
HSV rgb_to_hsv(const RGB& rgb) {
    const double r = rgb[0], g = rgb[1], b = rgb[2];
    const double maxc = std::max({r, g, b});
    const double minc = std::min({r, g, b});
    const double v = maxc;
    // Greys have no hue and get 0. Returning here also avoids dividing by zero below, both by the
    // channel spread and, for black, by maxc.
    if (minc == maxc) return {0.0, 0.0, v};
    const double s = (maxc - minc) / maxc;
    const double rc = (maxc - r) / (maxc - minc);
    const double gc = (maxc - g) / (maxc - minc);
    const double bc = (maxc - b) / (maxc - minc);
    double h;
    // The largest channel selects the third of the circle and the other two give the offset in it.
    // For 0, 0.75, 0.75 green is tested first: rc is 1 and bc is 0, so h is 3 and the hue 3/6 =
    // 0.5.
    if (r == maxc)
        h = bc - gc;
    else if (g == maxc)
        h = 2.0 + rc - bc;
    else
        h = 4.0 + gc - rc;
    h = std::fmod(h / 6.0, 1.0);
    // fmod keeps the sign, so reds that lean towards blue come out negative. For 1, 0, 0.5 the
    // value is -0.5/6, about -0.083, which becomes 0.917.
    if (h < 0) h += 1.0;
    return {h, s, v};
}

RGB hsv_to_rgb(const HSV& hsv) {
    const double h = hsv[0], s = hsv[1], v = hsv[2];
    if (s == 0.0) return {v, v, v};
    int i = static_cast<int>(std::floor(h * 6.0));
    // Uses i before it is wrapped below, so f stays between 0 and 1 even for a hue outside 0 to 1.
    // Hue 0.5, saturation 1 and value 0.75 give i = 3 and f = 0, hence 0, 0.75, 0.75.
    const double f = h * 6.0 - i;
    const double p = v * (1.0 - s);
    const double q = v * (1.0 - s * f);
    const double t = v * (1.0 - s * (1.0 - f));
    // The double modulo handles negative hues, since % keeps the sign in C++: -1 becomes 5. A hue
    // of 1.0 gives 6 and wraps to 0, the same as red.
    i = ((i % 6) + 6) % 6;
    switch (i) {
        case 0:
            return {v, t, p};
        case 1:
            return {q, v, p};
        case 2:
            return {p, v, t};
        case 3:
            return {p, q, v};
        case 4:
            return {t, p, v};
        default:
            return {v, p, q};
    }
}

// Leaves out white under both its names and keeps the table order. Near-whites such as "snow" stay
// in.
std::vector<std::string> get_default_color_list(const ColorTable& table) {
    std::vector<std::string> out;
    for (const auto& [name, c] : table)
        if (name != "w" && name != "white") out.push_back(name);
    return out;
}

// Returns the current colour and then advances, starting over after the last. The reference points
// into the cycler's own list, so it must not outlive the cycler.
const std::string& ColorCycler::next() {
    // Must come before the modulo, which would divide by zero for an empty list.
    if (colors_.empty()) throw std::logic_error("empty colour cycle");
    const std::string& c = colors_[pos_ % colors_.size()];
    pos_ = (pos_ + 1) % colors_.size();
    return c;
}

// Reads by index without moving the position used by next(). The index wraps: with 10 colours, 12
// gives the third one.
const std::string& ColorCycler::at(std::size_t k) const {
    if (colors_.empty()) throw std::logic_error("empty colour cycle");
    return colors_[k % colors_.size()];
}

ColorCycler get_default_color_cycler(const ColorTable& table) {
    return ColorCycler(get_default_color_list(table));
}

// Sorted once by hue, then saturation, then value, then name. Greys have hue and saturation 0 and
// so come first, from black to white; names with the same colour, such as "aqua" and "cyan",
// follow each other alphabetically.
std::vector<std::string> get_supported_color_list() {
    static const std::vector<std::string> names = [] {
        std::vector<std::pair<HSV, std::string>> all;
        for (const auto* table : {&BASE_COLORS(), &CSS4_COLORS()})
            for (const auto& [n, c] : *table)
                all.emplace_back(rgb_to_hsv(c), n);
        std::sort(all.begin(), all.end());
        std::vector<std::string> out;
        out.reserve(all.size());
        for (auto& e : all)
            out.push_back(std::move(e.second));
        return out;
    }();
    return names;
}

std::vector<std::string> get_color_picker_names() {
    // Drops the one-letter names and four second spellings of greys. Other double spellings, such
    // as "slategray" and "slategrey", both remain.
    static const std::vector<std::string> excluded = {
        "r", "g", "b", "y", "k", "c", "m", "w", "dimgrey", "grey", "darkgrey", "lightgrey"};
    std::vector<std::string> out;
    for (const auto& n : get_supported_color_list())
        if (std::find(excluded.begin(), excluded.end(), n) == excluded.end()) out.push_back(n);
    return out;
}

// Fills a column from top to bottom before moving on. The second value goes up in steps of two, so
// the odd grid columns stay free: the first index past a full column gives 0 and 2.
GridCell color_picker_cell(std::size_t i) {
    return {static_cast<int>(i % kColorPickerRows), 2 * static_cast<int>(i / kColorPickerRows)};
}

// Rebuilds the list so that the new name follows exactly one separator. "red, blue," with a line
// end plus "green" gives "red, blue, green"; empty text gives just the name. A name already in the
// list is added again.
std::string append_color_to_list_text(std::string_view text, std::string_view name) {
    // The line end has to go first, or a comma before it would not be at the end and strip_commas
    // would leave it.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    const std::string body = strip_commas(text);
    std::vector<std::string> items;
    if (!body.empty()) {
        std::size_t start = 0;
        while (true) {
            // Splits at a comma followed by a space, so "red,blue" remains one item and is written
            // back unchanged.
            const std::size_t at = body.find(", ", start);
            if (at == std::string::npos) {
                items.push_back(body.substr(start));
                break;
            }
            items.push_back(body.substr(start, at - start));
            start = at + 2;
        }
    }
    items.emplace_back(name);
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += items[i];
    }
    return out;
}

}  // namespace vantorel::named_colors
