// The one look of every program, in the part that needs no Qt: the style
// names widgets carry (the GUI side's style sheet selects on them, see
// vantorel/gui/styles.h), the plain GUI constants (widths in characters,
// paddings, reliefs, fonts, colours, button texts), the colour of a light
// wavelength (also used for the fluorescence channels of the plots), and the
// brightness-label rule of ERF units.
//
// Colours are colour names or "#rrggbb" texts; fonts are a family, a size in
// points and an optional weight.
#pragma once

#include "vantorel/named_colors.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::styles {

// ---- style names -------------------------------------------------------------
// A style inherits from its name without the first dotted part:
// "Live.EntryStyle.TEntry" from "EntryStyle.TEntry", from "TEntry".
inline constexpr const char* plainEntryStyleName = "EntryStyle.TEntry";
inline constexpr const char* liveEntryStyleName = "Live.EntryStyle.TEntry";
inline constexpr const char* OFFEntryStyleName = "OFF.EntryStyle.TEntry";
inline constexpr const char* ONEntryStyleName = "ON.EntryStyle.TEntry";
inline constexpr const char* IDLEEntryStyleName = "IDLE.EntryStyle.TEntry";
inline constexpr const char* InvalidEntryStyleName = "Invalid.EntryStyle.TEntry";
inline constexpr const char* ValidEntryStyleName = "Valid.EntryStyle.TEntry";
inline constexpr const char* DVFrameStyleName = "DV.TFrame";
inline constexpr const char* DVDebugFrameStyleName = "DVFlatDebug.TFrame";
inline constexpr const char* DVFlatFrameStyleName = "DVFlat.TFrame";
inline constexpr const char* n2FrameStyleName = "n2.TFrame";
inline constexpr const char* DVFileInfoFrameStyleName = "FileInfo.TFrame";
inline constexpr const char* NBFrameStyleName = "NB.TFrame";
inline constexpr const char* NBStyleName = "TNotebook";
inline constexpr const char* NBTabStyleName = "TNotebook.Tab";
inline constexpr const char* DVRightRadio = "rradio.TRadiobutton";
inline constexpr const char* DVCenterRadio = "cradio.TRadiobutton";
inline constexpr const char* DVLeftRadio = "lradio.TRadiobutton";
inline constexpr const char* WrapCenterButton = "center.TButton";
inline constexpr const char* TightImgButton = "white.TButton";
inline constexpr const char* EMStopButton = "emstop.TButton";
inline constexpr const char* SingleAcqButton = "singleacq.TButton";
inline constexpr const char* bluepbar = "blue.Horizontal.TProgressbar";
inline constexpr const char* thin_horizontal_pbar = "Thin.Horizontal.TProgressbar";
inline constexpr std::array<const char*, 4> laser_label_styles{"laser1.TLabel", "laser2.TLabel",
                                                               "laser3.TLabel", "laser4.TLabel"};

// ---- value types of the constants -------------------------------------------------

struct Font {
    const char* family;
    int size;
    const char* weight = "";  // "" or "bold"
};

// Options of a label: width in characters, colours, anchor or justification,
// font.
struct LabelOptions {
    int width;
    const char* background;
    const char* foreground;
    const char* anchor;   // "w", "e", ... or "" when justified
    const char* justify;  // "left", "center", ... or ""
    Font font;
};

// ---- GUI constants -------------------------------------------------------------

inline constexpr int frameTitleWidth = 50;
inline constexpr const char* frameTitleColor = "SteelBlue";
inline constexpr const char* frameTitleTextColor = "white";
inline constexpr int main_window_frameTitleWidth = 32;
inline constexpr int more_window_frameTitleWidth = 22;
inline constexpr int camera_frameTitleWidth = 42;
inline constexpr Font frameTitleFont{"Helvetica", 14};
inline constexpr Font powerLabelOnOffFont{"Helvetica", 19};
inline constexpr Font powerLabelValueFont{"Helvetica", 19};
inline constexpr const char* frameTitleAnchor = "w";
inline constexpr int subframe_padding = 2;
inline constexpr int textEntryWidth = 44;

inline constexpr LabelOptions main_window_frame_title_kwargs{main_window_frameTitleWidth,
                                                             frameTitleColor,
                                                             frameTitleTextColor,
                                                             frameTitleAnchor,
                                                             "",
                                                             frameTitleFont};
inline constexpr LabelOptions more_window_frame_title_kwargs{more_window_frameTitleWidth,
                                                             frameTitleColor,
                                                             frameTitleTextColor,
                                                             frameTitleAnchor,
                                                             "",
                                                             frameTitleFont};
inline constexpr LabelOptions camera_frame_title_kwargs{
    camera_frameTitleWidth, frameTitleColor, frameTitleTextColor, frameTitleAnchor, "",
    frameTitleFont};
inline constexpr LabelOptions power_label_value_on_kwargs{8,  "white", "black",
                                                          "", "left",  powerLabelValueFont};
inline constexpr LabelOptions power_label_value_off_kwargs{8,  "white", "darkgrey",
                                                           "", "left",  powerLabelValueFont};

// Texts of the toggle buttons: what the button offers in each state.
inline constexpr const char* laser_button_off_state_kwargs = "ON";
inline constexpr const char* laser_button_on_state_kwargs = "OFF";
inline constexpr const char* bias_button_off_state_kwargs = "Bias\nON";
inline constexpr const char* bias_button_on_state_kwargs = "Bias\nOFF";
inline constexpr const char* monitors_button_off_state_kwargs = "Monitors\nON";
inline constexpr const char* monitors_button_on_state_kwargs = "Monitors\n  OFF";

inline constexpr const char* senseScaleSensingOffColor = "gray";
inline constexpr const char* senseScaleColor = "palegreen";
inline constexpr const char* senseScaleWarningColor = "Yellow";
inline constexpr const char* senseScaleLimitColor = "Red";
inline constexpr const char* pSigP2ScaleColor = "lightsteelblue";
inline constexpr const char* pSigP6ScaleColor = "steelblue";
inline constexpr const char* pSigP2ScaleOFFColor = "gray";
inline constexpr const char* pSigP6ScaleOFFCOlor = "darkgray";
inline constexpr const char* optional_label_color = "dimgrey";

inline constexpr int framePadding = 2;
inline constexpr const char* frameRelief = "flat";
inline constexpr const char* derazid_frameRelief = "groove";
inline constexpr int n2framePadding = 5;
inline constexpr const char* n2frameRelief = "groove";
inline constexpr int frame_spacer_label_width = 85;
inline constexpr int more_window_frame_sapecer_label_width = 34;
inline constexpr int nbpadding = 0;
inline constexpr int nb_subframe_spacer_label_width = 83;
inline constexpr int nb_spacer_label_width = 58;
inline constexpr int nbframePadding = 25;
inline constexpr const char* nbframeRelief = "flat";
inline constexpr const char* nbtabBkd = "steelblue";
inline constexpr const char* nbtabFgd = "red";
inline constexpr const char* nbtabActive = "blue";
inline constexpr int nbtabPadding = 5;
inline constexpr const char* nbtabSticky = "nsew";
struct TabOptions {
    int padding;
    const char* sticky;
};
inline constexpr TabOptions nbtabkwargs{nbtabPadding, nbtabSticky};
inline constexpr const char* nb_tab_font_family = "helvetica";
inline constexpr int nb_tab_font_size = 8;
inline constexpr Font emStopButtonFont{"Helvetica", 8};

// ---- colours -------------------------------------------------------------------

using named_colors::RGB;

// "lightskyblue" within 5 nm of 488 nm, else "lightcoral" within 5 nm of
// 640 nm, else nothing (exactly 5 nm away is outside).
std::optional<std::string> get_color_for_wavelength(double l);

// A strong display colour for a light wavelength in nm: black outside 380 to
// 750 nm. The hexadecimal form truncates each channel times 255.
RGB wavelength_to_rgb_rich2(double wavelength, double gamma = 0.8, double sat_boost = 1.25,
                            double val_boost = 1.1);
std::string wavelength_to_hex_rich2(double wavelength, double gamma = 0.8, double sat_boost = 1.25,
                                    double val_boost = 1.1);

// The colour itself when its contrast ratio to black (relative luminance as
// for web contrast) reaches `min_ratio`; else the first of 50 steps that scale
// saturation and value together from 1.0 down to 0.5 and reach it; else the
// colour at 0.5.
RGB ensure_contrast_for_black(const RGB& rgb, double min_ratio = 4.5);
std::string ensure_contrast_for_black_hex(const RGB& rgb, double min_ratio = 4.5);

// "#rrggbb" of a triple, each channel times 255 truncated.
std::string truncated_hex(const RGB& rgb);

// ---- brightness units ------------------------------------------------------------

// A brightness axis label in ERF units: the volt units token becomes ERF,
// "(V)" -> "(ERF)", "(V-us)" -> "(ERF-us)"; every other letter V stays
// ("VUZU S/N (V)" -> "VUZU S/N (ERF)").
std::string erf_label(std::string_view label);
// erf_label when `mesf_units` is on, else the label unchanged.
std::string brightness_label(std::string_view label, bool mesf_units);

}  // namespace vantorel::styles
