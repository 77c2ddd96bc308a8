// Colour names of the plots: the one-letter base colours and the CSS named
// colours, conversions to RGB, hexadecimal and HSV, the default colour list and
// cycle, the sorted list of every supported name, and the text rules of the
// colour picker. No Qt here; the picker's window is in vantorel/gui. The
// wavelength colours are in vantorel/styles.h.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vantorel::named_colors {

// Red, green, blue (or hue, saturation, value), each from 0 to 1.
using RGB = std::array<double, 3>;
using HSV = std::array<double, 3>;

// A colour as the plots take it: a name (base letter, CSS name or "#rrggbb")
// or an RGB triple.
using ColorSpec = std::variant<std::string, RGB>;

// A colour table: names with their colours, in the table's order.
using ColorTable = std::vector<std::pair<std::string, RGB>>;

// "b", "g", "r", "c", "m", "y", "k", "w" in this order.
const ColorTable& BASE_COLORS();
// The CSS named colours, alphabetically, with both "gray" and "grey" spellings.
const ColorTable& CSS4_COLORS();

// True when `name` is a base letter, a CSS name (any case) or "#rrggbb".
bool is_color_like(std::string_view name);
// The RGB triple of a name; throws std::invalid_argument for an unknown one.
RGB to_rgb(std::string_view name);
RGB to_rgb(const ColorSpec& color);
// "#rrggbb" in lower case, each channel rounded to the nearest of 0..255.
std::string to_hex(const RGB& rgb);
std::string to_hex(const ColorSpec& color);
// The hexcone conversions; hue as a fraction of a full turn, 0 up to below 1.
HSV rgb_to_hsv(const RGB& rgb);
RGB hsv_to_rgb(const HSV& hsv);

// The table's names in its order without "w" and "white".
std::vector<std::string> get_default_color_list(const ColorTable& table = BASE_COLORS());

// A colour cycle over a list of names: each call of next() gives the next
// name, starting again after the last.
class ColorCycler {
  public:
    ColorCycler() = default;
    explicit ColorCycler(std::vector<std::string> colors) : colors_(std::move(colors)) {}
    const std::vector<std::string>& colors() const { return colors_; }
    // Throws std::logic_error on an empty cycle.
    const std::string& next();
    // The k-th colour of the cycle (k modulo its length).
    const std::string& at(std::size_t k) const;
    void reset() { pos_ = 0; }

  private:
    std::vector<std::string> colors_;
    std::size_t pos_ = 0;
};

ColorCycler get_default_color_cycler(const ColorTable& table = BASE_COLORS());

// Every base and CSS name, sorted by (hue, saturation, value) of its colour,
// equal colours by name.
std::vector<std::string> get_supported_color_list();

// The names of the colour picker's grid: the supported list without the
// one-letter names and "dimgrey", "grey", "darkgrey", "lightgrey".
std::vector<std::string> get_color_picker_names();
inline constexpr int kColorPickerRows = 36;
// Grid cell of the i-th picker name (from 0): its swatch's row and column; the
// name label goes in the column right of it.
struct GridCell {
    int row = 0;
    int column = 0;
};
GridCell color_picker_cell(std::size_t i);

// The picker's append rule on the text of the target field: drop the final line
// end, strip commas at both ends, split at ", ", append `name`, join with ", ".
// An empty field gives just the name.
std::string append_color_to_list_text(std::string_view text, std::string_view name);

}  // namespace vantorel::named_colors
