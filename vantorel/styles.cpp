/*
 * Computes display colours for light wavelengths, adjusts colours for contrast to black and
 * rewrites the units in brightness labels. A wavelength goes through a piecewise RGB ramp, an edge
 * fade with gamma, then boosts and band corrections in HSV, and comes back as RGB. The hexadecimal
 * variants only pass the RGB result on to truncated_hex. Nothing here keeps state, and channels
 * are fractions from 0 to 1.
 */
#include "vantorel/styles.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace vantorel::styles {

namespace nc = named_colors;

std::optional<std::string> get_color_for_wavelength(double l) {
    if (std::fabs(l - 488.0) < 5.0) return std::string("lightskyblue");
    if (std::fabs(l - 640.0) < 5.0) return std::string("lightcoral");
    return std::nullopt;
}

RGB wavelength_to_rgb_rich2(double w, double gamma, double sat_boost, double val_boost) {
    // Written as a negated range so that NaN, which fails both comparisons, also gives black.
    if (!(w >= 380.0 && w <= 750.0)) return {0.0, 0.0, 0.0};
    double r, g, b;
    // One channel at most ramps in each branch, and neighbours meet at their bounds: at 490 nm
    // both sides give (0, 1, 1).
    if (w < 440.0) {
        r = (440.0 - w) / 60.0, g = 0.0, b = 1.0;
    } else if (w < 490.0) {
        r = 0.0, g = (w - 440.0) / 50.0, b = 1.0;
    } else if (w < 510.0) {
        r = 0.0, g = 1.0, b = (510.0 - w) / 20.0;
    } else if (w < 580.0) {
        r = (w - 510.0) / 70.0, g = 1.0, b = 0.0;
    } else if (w < 645.0) {
        r = 1.0, g = (645.0 - w) / 65.0, b = 0.0;
    } else {
        r = 1.0, g = 0.0, b = 0.0;
    }
    double factor;
    // Dims both ends of the range to 0.3: 380 nm gives 0.3, 400 nm gives 0.65, and 420 nm reaches
    // 1.0.
    if (w < 420.0)
        factor = 0.3 + 0.7 * (w - 380.0) / 40.0;
    else if (w < 645.0)
        factor = 1.0;
    else
        factor = 0.3 + 0.7 * (750.0 - w) / 105.0;
    auto adjust = [&](double c) { return std::pow(c * factor, gamma); };
    nc::HSV hsv = nc::rgb_to_hsv({adjust(r), adjust(g), adjust(b)});
    hsv[1] = std::min(1.0, hsv[1] * sat_boost);
    hsv[2] = std::min(1.0, hsv[2] * val_boost);
    // These cuts come after the clamp to 1.0, so a full value ends at exactly 0.8 in this band;
    // before the clamp, the boost would offset part of the cut. Scaling the hue moves it toward 0,
    // which is red.
    if (w >= 560.0 && w <= 600.0) {
        hsv[0] *= 0.8, hsv[2] *= 0.8;
    } else if (w >= 500.0 && w < 560.0) {
        hsv[0] *= 0.9, hsv[2] *= 0.75;
    } else if (w >= 480.0 && w < 500.0) {
        hsv[0] *= 0.95, hsv[2] *= 0.85;
    }
    return nc::hsv_to_rgb(hsv);
}

std::string truncated_hex(const RGB& c) {
    // The cast drops the fraction, so 0.5 becomes 127 (7f), not 128. Channels must not exceed 1,
    // as 02x sets only a minimum width.
    auto ch = [](double v) { return static_cast<int>(v * 255.0); };
    return fmt::format("#{:02x}{:02x}{:02x}", ch(c[0]), ch(c[1]), ch(c[2]));
}

std::string wavelength_to_hex_rich2(double w, double gamma, double sat_boost, double val_boost) {
    return truncated_hex(wavelength_to_rgb_rich2(w, gamma, sat_boost, val_boost));
}

namespace {

double relative_luminance(const RGB& c) {
    auto lin = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c[0]) + 0.7152 * lin(c[1]) + 0.0722 * lin(c[2]);
}

// Black has luminance 0, so this is (L + 0.05) / 0.05, and a ratio of 4.5 needs L of at least
// 0.175. Pure red (0.2126) gives about 5.25, pure blue (0.0722) about 2.44.
double contrast_to_black(const RGB& c) {
    const double l1 = relative_luminance(c);
    const double l2 = 0.0;
    return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
}

}  // namespace

RGB ensure_contrast_for_black(const RGB& rgb, double min_ratio) {
    if (contrast_to_black(rgb) >= min_ratio) return rgb;
    const nc::HSV hsv = nc::rgb_to_hsv(rgb);
    constexpr int kSteps = 50;
    for (int k = 0; k < kSteps; ++k) {
        // Runs from 1.0 at k = 0 to 0.5 at k = 49; the leading 0.5 keeps the division in floating
        // point.
        const double f = 1.0 - 0.5 * k / (kSteps - 1);
        const RGB c = nc::hsv_to_rgb({hsv[0], hsv[1] * f, hsv[2] * f});
        if (contrast_to_black(c) >= min_ratio) return c;
    }
    // No step reached the ratio, so the returned colour may still lie below min_ratio, as it does
    // for pure blue at 4.5.
    return nc::hsv_to_rgb({hsv[0], hsv[1] * 0.5, hsv[2] * 0.5});
}

std::string ensure_contrast_for_black_hex(const RGB& rgb, double min_ratio) {
    return truncated_hex(ensure_contrast_for_black(rgb, min_ratio));
}

std::string erf_label(std::string_view label) {
    std::string out;
    // Each replaced token grows by two characters, so eight spare ones cover four tokens without
    // reallocating.
    out.reserve(label.size() + 8);
    std::size_t i = 0;
    while (i < label.size()) {
        // The units token opens with "(V" and goes on with ")" or "-".
        if (label.compare(i, 2, "(V") == 0 && i + 2 < label.size() &&
            (label[i + 2] == ')' || label[i + 2] == '-')) {
            out += "(ERF";
            // Skips only "(V"; the following ")" or "-" is copied by the next round, which turns
            // "(V-us)" into "(ERF-us)".
            i += 2;
            continue;
        }
        out.push_back(label[i]);
        ++i;
    }
    return out;
}

std::string brightness_label(std::string_view label, bool mesf_units) {
    return mesf_units ? erf_label(label) : std::string(label);
}

}  // namespace vantorel::styles
