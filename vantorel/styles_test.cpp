/*
 * Pins the colour and label functions to known results, with most cases placed at or just beside a
 * bound where the outcome changes. RGB triples are compared within a tolerance, while hexadecimal
 * texts must match exactly and so also fix the truncation of channels.
 */
#include "vantorel/styles.h"

#include <gtest/gtest.h>

namespace st = vantorel::styles;
namespace nc = vantorel::named_colors;

namespace {

void expect_rgb(const nc::RGB& got, const nc::RGB& want, const std::string& what,
                double tol = 1e-12) {
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got[i], want[i], tol) << what << " channel " << i;
}

}  // namespace

TEST(Styles, WavelengthColours) {
    struct Case {
        double nm;
        const char* hex;
    };
    // Worked case, 405 nm: red is 35/60 times the fade 0.7375, about 0.430; to the power 0.8 and
    // times 1.1 that is 0.560, or 142 of 255, hence 8e.
    for (const Case c :
         {Case{379, "#000000"}, Case{379.9, "#000000"}, Case{380, "#6b006b"}, Case{405, "#8e00db"},
          Case{450, "#0046ff"}, Case{488, "#00d8be"}, Case{525, "#58bf00"}, Case{561, "#ccc700"},
          Case{575, "#ccac00"}, Case{590, "#cc8e00"}, Case{640, "#ff2000"}, Case{695, "#ca0000"},
          Case{750, "#6b0000"}, Case{750.1, "#000000"}, Case{751, "#000000"}}) {
        EXPECT_EQ(st::wavelength_to_hex_rich2(c.nm), c.hex) << c.nm;
    }
    expect_rgb(st::wavelength_to_rgb_rich2(379.9), {0, 0, 0}, "below");
    expect_rgb(st::wavelength_to_rgb_rich2(750.1), {0, 0, 0}, "above");
    // Continuous across the band bounds that no adjustment band splits.
    for (double bound : {440.0, 580.0, 645.0}) {
        // A step of 1e-9 nm moves a continuous channel far less than the 1e-6 allowed, so only a
        // real jump between two branches fails.
        const auto a = st::wavelength_to_rgb_rich2(bound - 1e-9);
        const auto b = st::wavelength_to_rgb_rich2(bound);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(a[i], b[i], 1e-6) << bound;
    }
    // Bounds of the adjustment bands belong to the band that starts there;
    // 600 nm is still in the 560 to 600 band.
    const auto just_below_500 = st::wavelength_to_rgb_rich2(500.0 - 1e-9);
    const auto at_500 = st::wavelength_to_rgb_rich2(500.0);
    // Green is the largest channel here and equals the HSV value, so it drops from 0.85 to 0.75
    // where the next band starts.
    EXPECT_GT(std::abs(just_below_500[1] - at_500[1]), 0.01);
    const auto at_600 = st::wavelength_to_rgb_rich2(600.0);
    const auto above_600 = st::wavelength_to_rgb_rich2(600.0 + 1e-9);
    // Red equals the HSV value here: 0.8 inside the band, 1.0 just above it.
    EXPECT_GT(std::abs(at_600[0] - above_600[0]), 0.01);
}

TEST(Styles, LaserColoursAndContrast) {
    // 483 and 645 lie exactly 5 nm from their laser line and must give nothing, while 484 and
    // 644.9 are just inside. Changing the strict comparison to "at most 5" would fail both.
    EXPECT_EQ(st::get_color_for_wavelength(483), std::nullopt);
    EXPECT_EQ(st::get_color_for_wavelength(484), "lightskyblue");
    EXPECT_EQ(st::get_color_for_wavelength(488), "lightskyblue");
    EXPECT_EQ(st::get_color_for_wavelength(644.9), "lightcoral");
    EXPECT_EQ(st::get_color_for_wavelength(645), std::nullopt);
    EXPECT_EQ(st::get_color_for_wavelength(561), std::nullopt);

    expect_rgb(st::ensure_contrast_for_black({1, 1, 1}), {1, 1, 1}, "white");
    // Blue starts at a ratio of about 2.44 and no step reaches 4.5, so saturation and value both
    // end at 0.5. The largest channel is then 0.5 and the others 0.5 * (1 - 0.5) = 0.25.
    expect_rgb(st::ensure_contrast_for_black({0, 0, 1}), {0.25, 0.25, 0.5}, "blue");
    // 0.25 * 255 = 63.75 becomes 3f and 127.5 becomes 7f; rounding would give 40 and 80.
    EXPECT_EQ(st::ensure_contrast_for_black_hex({0, 0, 1}), "#3f3f7f");
    // Pure red reaches 4.5 as it is.
    expect_rgb(st::ensure_contrast_for_black({1, 0, 0}), {1, 0, 0}, "red");
    // A lower demand keeps blue.
    expect_rgb(st::ensure_contrast_for_black({0, 0, 1}, 2.0), {0, 0, 1}, "blue at 2");
}

TEST(Styles, ErfLabelsChangeOnlyTheUnitsToken) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Besides the plain tokens, the cases hold a V inside a name, two tokens in one label, a V
    // that does not follow the bracket, a wrong character after "(V", a label that ends right
    // after "(V", and empty text.
    for (const Case c :
         {Case{"FL1 Brightness (V)", "FL1 Brightness (ERF)"},
          Case{"FL2 Int (V-us)", "FL2 Int (ERF-us)"}, Case{"VUZU Int (V-us)", "VUZU Int (ERF-us)"},
          Case{"VUZU Diameter (nm)", "VUZU Diameter (nm)"},
          Case{"FL1 (V) vs FL2 (V)", "FL1 (ERF) vs FL2 (ERF)"},
          Case{"Voltage (mV)", "Voltage (mV)"}, Case{"(Vx)", "(Vx)"}, Case{"(V", "(V"},
          Case{"", ""}}) {
        EXPECT_EQ(st::erf_label(c.in), c.out) << c.in;
    }
    EXPECT_EQ(st::brightness_label("FL1 Brightness (V)", false), "FL1 Brightness (V)");
    EXPECT_EQ(st::brightness_label("FL1 Brightness (V)", true), "FL1 Brightness (ERF)");
}
