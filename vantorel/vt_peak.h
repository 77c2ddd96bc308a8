// The record of one detected event: the fit of one pulse on the electrical
// channel and, around the same moment, on the fluorescence channels FL1-FL3.
//
// A `VantorelPeak` is a plain, trivially copyable value: peak finding makes
// records on worker threads and hands them over by value, and measurement
// records keep them in contiguous std::vector<VantorelPeak>. Each of the four
// channels holds the same sixteen fields; their stored names are the channel
// prefix ("pk_", "fl1_", "fl2_", "fl3_") plus the field ending, except the
// electrical factor, which is plain "linearizing_s".
//
// "No value" is NaN for a real field, `kNoIndex` for the index, an empty text
// for the fit form and zero parameters for the parameter vector.
//
// The diameter is held raw (`arbdia_raw`); every reader of a diameter goes
// through the linearizer with the channel's factor (`arbdia()`), so a changed
// factor changes every diameter without touching the stored values.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace vantorel {

inline constexpr std::size_t kFitFormCapacity = 15;  // bytes of the stored text
inline constexpr std::size_t kFitParamCapacity = 6;  // floats of the stored array
inline constexpr std::int32_t kNoIndex = std::numeric_limits<std::int32_t>::min();
inline constexpr std::size_t kPeakChannelCount = 4;  // electrical, FL1, FL2, FL3

// One channel's fit. The default values are the electrical channel's defaults;
// `fluorescence_defaults` gives those of a fluorescence channel.
struct PeakChannel {
    // Name of the fitted pulse form, null-padded; the last byte stays 0.
    char fit_form[kFitFormCapacity + 1] = {};
    double position = std::numeric_limits<double>::quiet_NaN();    // us, from the window middle
    std::int32_t index = kNoIndex;                                 // sample of the window middle
    double width = std::numeric_limits<double>::quiet_NaN();       // us, width1 + width2
    double width1 = 1.0;                                           // us, before the centre
    double width2 = 1.0;                                           // us, after the centre
    double sym = 1.0;                                              // width2 / width1
    double size = std::numeric_limits<double>::quiet_NaN();        // fitted amplitude
    double integral = std::numeric_limits<double>::quiet_NaN();    // stored as "int"
    double arbdia_raw = std::numeric_limits<double>::quiet_NaN();  // diameter before linearising
    double sn = std::numeric_limits<double>::quiet_NaN();
    double fiterr = std::numeric_limits<double>::quiet_NaN();
    double chis = std::numeric_limits<double>::quiet_NaN();
    double diffchis = std::numeric_limits<double>::quiet_NaN();
    // Fit parameters; entries from n_params on are NaN.
    std::array<double, kFitParamCapacity> params = {
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
    std::uint8_t n_params = 0;  // 0: no parameter vector
    double linearizing_s = 0.0;

    static PeakChannel fluorescence_defaults(std::int32_t index);

    std::string_view fit_form_text() const;
    // Stores at most kFitFormCapacity bytes, as the peak table does.
    void set_fit_form(std::string_view name);

    bool has_index() const { return index != kNoIndex; }
    bool has_params() const { return n_params > 0; }
    std::span<const double> param_values() const { return {params.data(), n_params}; }
    // Throws std::length_error for more than kFitParamCapacity values.
    void set_params(std::span<const double> values);
    void clear_params();

    // The diameter read through the linearizer with this channel's factor.
    double arbdia() const;
    // Stores the value as the raw diameter.
    void set_arbdia(double value) { arbdia_raw = value; }
    void update_sym() { sym = width2 / width1; }
};

// Field endings of a channel, in the peak table's order.
enum class PeakField : std::uint8_t {
    arbdia,
    chis,
    diffchis,
    fit_form,
    fiterr,
    index,
    params,
    position,
    size,
    integral,  // "int"
    sn,
    sym,
    width,
    width1,
    width2,
    linearizing_s,
};

struct VantorelPeak;

// A numeric field resolved once from its attribute name, for reading many
// records without looking the name up per record. Diameters read linearised
// and are assigned raw; an index without value reads as NaN.
class PeakAttr {
  public:
    double operator()(const VantorelPeak& peak) const;
    void set(VantorelPeak& peak, double value) const;
    std::size_t channel() const { return channel_; }
    PeakField field() const { return field_; }

  private:
    friend struct VantorelPeak;
    PeakAttr(std::uint8_t channel, PeakField field) : channel_(channel), field_(field) {}
    std::uint8_t channel_;
    PeakField field_;
};

struct VantorelPeak {
    // Channel 0 electrical, 1-3 FL1-FL3.
    std::array<PeakChannel, kPeakChannelCount> ch;

    // Every channel at its defaults: the electrical channel mostly without
    // values, each fluorescence channel with empty fit form, zero sizes, widths
    // 1, fit error 1.0 and the electrical index (no value).
    VantorelPeak();
    // The electrical channel as given (its symmetry recomputed); fluorescence
    // channels at their defaults with the electrical index.
    explicit VantorelPeak(const PeakChannel& electrical);

    PeakChannel& pk() { return ch[0]; }
    const PeakChannel& pk() const { return ch[0]; }
    PeakChannel& fl1() { return ch[1]; }
    const PeakChannel& fl1() const { return ch[1]; }
    PeakChannel& fl2() { return ch[2]; }
    const PeakChannel& fl2() const { return ch[2]; }
    PeakChannel& fl3() { return ch[3]; }
    const PeakChannel& fl3() const { return ch[3]; }

    double pk_arbdia() const { return ch[0].arbdia(); }
    double fl1_arbdia() const { return ch[1].arbdia(); }
    double fl2_arbdia() const { return ch[2].arbdia(); }
    double fl3_arbdia() const { return ch[3].arbdia(); }
    void set_pk_arbdia(double v) { ch[0].arbdia_raw = v; }
    void set_fl1_arbdia(double v) { ch[1].arbdia_raw = v; }
    void set_fl2_arbdia(double v) { ch[2].arbdia_raw = v; }
    void set_fl3_arbdia(double v) { ch[3].arbdia_raw = v; }

    // Diameter linearizer: v * c * (1/c + S) with c = (2/3)^0.333, p = s * v^3
    // and S a polynomial in decimal powers of p. Factor 0 returns v exactly;
    // s * v^3 < 0 gives NaN.
    static double linearizer_func(double v, double s);

    // Copies the electrical fit of the single-channel record `src` into channel
    // `channel_index` (0 electrical, 1-3 FL1-FL3); any other index does nothing.
    void add_peak_data(int channel_index, const VantorelPeak& src);
    void add_vuzu_peak_data(const VantorelPeak& src) { add_peak_data(0, src); }
    void add_fluor_peak_data(const VantorelPeak& src) { add_peak_data(1, src); }
    void add_fl2_peak_data(const VantorelPeak& src) { add_peak_data(2, src); }
    void add_fl3_peak_data(const VantorelPeak& src) { add_peak_data(3, src); }

    // Numeric fields by attribute name ("pk_size", "fl2_arbdia", "linearizing_s",
    // ...). `resolve` returns nothing for an unknown name or a non-numeric field
    // (fit form, parameters); `get` and `set` throw std::invalid_argument then.
    static std::optional<PeakAttr> resolve(std::string_view attr);
    double get(std::string_view attr) const;
    void set(std::string_view attr, double value);

    // Finishes a record whose stored fields were filled from a peak-table row:
    // the parameter count from the trailing NaNs, the symmetry recomputed.
    void complete_from_table();

    // By-value state: field name -> value, raw diameters under "_pk_arbdia",
    // "_fl1_arbdia", ...; a value without value is null. Restoring keeps
    // defaults for missing names, and takes an older state's "pk_arbdia" as
    // the raw electrical diameter when "_pk_arbdia" is missing or null.
    nlohmann::json to_state() const;
    static VantorelPeak from_state(const nlohmann::json& state);
};

static_assert(std::is_trivially_copyable_v<VantorelPeak>);
static_assert(std::is_standard_layout_v<VantorelPeak>);

// ---- The peak table ---------------------------------------------------------
// One packed little-endian row of 64 fields per event. `stored_offset` is the
// byte offset in the stored row; `mem_offset` is where the same value lives in
// a VantorelPeak, so that a table can be read into or written from a
// std::vector<VantorelPeak> directly (string of 15 bytes, int32, float64 and an
// array of 6 float64). After reading, call complete_from_table on each record.

enum class PeakStoredType : std::uint8_t { f64, i32, str15, f64x6 };

struct PeakTableField {
    std::string_view name;
    std::size_t stored_offset;
    PeakStoredType type;
    std::size_t mem_offset;
    std::uint8_t channel;
    PeakField field;
};

inline constexpr std::size_t kPeakRowBytes = 684;
inline constexpr std::size_t kPeakBlockBytes = 171;
inline constexpr std::size_t kPeakTableFieldCount = 64;

namespace vt_peak_detail {

struct Ending {
    std::string_view name;
    std::size_t offset;
    PeakStoredType type;
    std::size_t mem_offset;
    PeakField field;
};

inline constexpr std::array<Ending, 16> kEndings = {{
    {"arbdia", 0, PeakStoredType::f64, offsetof(PeakChannel, arbdia_raw), PeakField::arbdia},
    {"chis", 8, PeakStoredType::f64, offsetof(PeakChannel, chis), PeakField::chis},
    {"diffchis", 16, PeakStoredType::f64, offsetof(PeakChannel, diffchis), PeakField::diffchis},
    {"fit_form", 24, PeakStoredType::str15, offsetof(PeakChannel, fit_form), PeakField::fit_form},
    {"fiterr", 39, PeakStoredType::f64, offsetof(PeakChannel, fiterr), PeakField::fiterr},
    {"index", 47, PeakStoredType::i32, offsetof(PeakChannel, index), PeakField::index},
    {"params", 51, PeakStoredType::f64x6, offsetof(PeakChannel, params), PeakField::params},
    {"position", 99, PeakStoredType::f64, offsetof(PeakChannel, position), PeakField::position},
    {"size", 107, PeakStoredType::f64, offsetof(PeakChannel, size), PeakField::size},
    {"int", 115, PeakStoredType::f64, offsetof(PeakChannel, integral), PeakField::integral},
    {"sn", 123, PeakStoredType::f64, offsetof(PeakChannel, sn), PeakField::sn},
    {"sym", 131, PeakStoredType::f64, offsetof(PeakChannel, sym), PeakField::sym},
    {"width", 139, PeakStoredType::f64, offsetof(PeakChannel, width), PeakField::width},
    {"width1", 147, PeakStoredType::f64, offsetof(PeakChannel, width1), PeakField::width1},
    {"width2", 155, PeakStoredType::f64, offsetof(PeakChannel, width2), PeakField::width2},
    {"linearizing_s", 163, PeakStoredType::f64, offsetof(PeakChannel, linearizing_s),
     PeakField::linearizing_s},
}};

inline constexpr std::array<std::string_view, kPeakTableFieldCount> kNames = {
    "pk_arbdia",  "pk_chis",    "pk_diffchis",  "pk_fit_form",
    "pk_fiterr",  "pk_index",   "pk_params",    "pk_position",
    "pk_size",    "pk_int",     "pk_sn",        "pk_sym",
    "pk_width",   "pk_width1",  "pk_width2",    "linearizing_s",
    "fl1_arbdia", "fl1_chis",   "fl1_diffchis", "fl1_fit_form",
    "fl1_fiterr", "fl1_index",  "fl1_params",   "fl1_position",
    "fl1_size",   "fl1_int",    "fl1_sn",       "fl1_sym",
    "fl1_width",  "fl1_width1", "fl1_width2",   "fl1_linearizing_s",
    "fl2_arbdia", "fl2_chis",   "fl2_diffchis", "fl2_fit_form",
    "fl2_fiterr", "fl2_index",  "fl2_params",   "fl2_position",
    "fl2_size",   "fl2_int",    "fl2_sn",       "fl2_sym",
    "fl2_width",  "fl2_width1", "fl2_width2",   "fl2_linearizing_s",
    "fl3_arbdia", "fl3_chis",   "fl3_diffchis", "fl3_fit_form",
    "fl3_fiterr", "fl3_index",  "fl3_params",   "fl3_position",
    "fl3_size",   "fl3_int",    "fl3_sn",       "fl3_sym",
    "fl3_width",  "fl3_width1", "fl3_width2",   "fl3_linearizing_s",
};

constexpr std::array<PeakTableField, kPeakTableFieldCount> make_table() {
    std::array<PeakTableField, kPeakTableFieldCount> t{};
    for (std::size_t c = 0; c < kPeakChannelCount; ++c) {
        for (std::size_t e = 0; e < kEndings.size(); ++e) {
            const Ending& en = kEndings[e];
            t[c * kEndings.size() + e] =
                PeakTableField{kNames[c * kEndings.size() + e],
                               c * kPeakBlockBytes + en.offset,
                               en.type,
                               offsetof(VantorelPeak, ch) + c * sizeof(PeakChannel) + en.mem_offset,
                               static_cast<std::uint8_t>(c),
                               en.field};
        }
    }
    return t;
}

// Every name is its channel's prefix plus the ending, except the electrical
// factor, which has no prefix.
constexpr bool names_consistent() {
    constexpr std::array<std::string_view, kPeakChannelCount> prefixes = {"pk_", "fl1_", "fl2_",
                                                                          "fl3_"};
    for (std::size_t c = 0; c < kPeakChannelCount; ++c) {
        for (std::size_t e = 0; e < kEndings.size(); ++e) {
            const std::string_view name = kNames[c * kEndings.size() + e];
            const std::string_view ending = kEndings[e].name;
            if (c == 0 && kEndings[e].field == PeakField::linearizing_s) {
                if (name != ending) return false;
                continue;
            }
            if (name.size() != prefixes[c].size() + ending.size()) return false;
            if (name.substr(0, prefixes[c].size()) != prefixes[c]) return false;
            if (name.substr(prefixes[c].size()) != ending) return false;
        }
    }
    return true;
}
static_assert(names_consistent());

}  // namespace vt_peak_detail

// The 64 fields of the peak table in stored order.
inline constexpr std::array<PeakTableField, kPeakTableFieldCount> kPeakTableFields =
    vt_peak_detail::make_table();

// The channel prefixes of attribute names: "pk_", "fl1_", "fl2_", "fl3_".
inline constexpr std::array<std::string_view, kPeakChannelCount> kPeakChannelPrefixes = {
    "pk_", "fl1_", "fl2_", "fl3_"};

}  // namespace vantorel
