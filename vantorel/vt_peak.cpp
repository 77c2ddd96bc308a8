/*
 * Fills, reads, converts and restores the fit record of one detected event, four channels of equal
 * layout. Access by name goes through one table of fields: a name is resolved to a channel and a
 * field, and real-valued fields are then reached by a member pointer. The same table drives the
 * JSON state in both directions, so writing and reading must agree on the keys. Index, fit form
 * and parameters are no doubles and need their own branch wherever the table is walked. Diameters
 * are written raw and pass the linearizer when read as an attribute.
 */
#include "vantorel/vt_peak.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vantorel {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The real-valued fields reached through a member pointer.
double PeakChannel::*double_member(PeakField f) {
    // Index, fit form and parameters end in the null default, so callers must deal with them
    // before using the result. The diameter maps to its raw member, so a read through this pointer
    // is not linearised.
    switch (f) {
        case PeakField::chis:
            return &PeakChannel::chis;
        case PeakField::diffchis:
            return &PeakChannel::diffchis;
        case PeakField::fiterr:
            return &PeakChannel::fiterr;
        case PeakField::position:
            return &PeakChannel::position;
        case PeakField::size:
            return &PeakChannel::size;
        case PeakField::integral:
            return &PeakChannel::integral;
        case PeakField::sn:
            return &PeakChannel::sn;
        case PeakField::sym:
            return &PeakChannel::sym;
        case PeakField::width:
            return &PeakChannel::width;
        case PeakField::width1:
            return &PeakChannel::width1;
        case PeakField::width2:
            return &PeakChannel::width2;
        case PeakField::linearizing_s:
            return &PeakChannel::linearizing_s;
        case PeakField::arbdia:
            return &PeakChannel::arbdia_raw;
        default:
            return nullptr;
    }
}

nlohmann::json num_or_null(double v) {
    // JSON has no NaN, so a missing number is written as null and num_from turns it back into NaN.
    return std::isnan(v) ? nlohmann::json() : nlohmann::json(v);
}

double num_from(const nlohmann::json& j) {
    return j.is_null() ? kNaN : j.get<double>();
}

}  // namespace

// ---- PeakChannel --------------------------------------------------------------

PeakChannel PeakChannel::fluorescence_defaults(std::int32_t idx) {
    // Fields not set here keep the defaults of the struct: empty fit form, no parameters, NaN for
    // chis and diffchis.
    PeakChannel c;
    c.position = 0.0;
    c.index = idx;
    c.width = 1.0;
    c.width1 = 1.0;
    c.width2 = 1.0;
    c.sym = 1.0;
    c.size = 0.0;
    c.integral = 0.0;
    c.arbdia_raw = 0.0;
    c.sn = 0.0;
    c.fiterr = 1.0;
    c.linearizing_s = 0.0;
    return c;
}

std::string_view PeakChannel::fit_form_text() const {
    // The search stops after 15 bytes, so a name that fills the whole capacity is returned in
    // full.
    const char* end = std::find(fit_form, fit_form + kFitFormCapacity, '\0');
    return {fit_form, static_cast<std::size_t>(end - fit_form)};
}

void PeakChannel::set_fit_form(std::string_view name) {
    // Clearing first removes the tail of a longer earlier name and leaves the last byte 0, which
    // the copy below never reaches.
    std::memset(fit_form, 0, sizeof fit_form);
    std::memcpy(fit_form, name.data(), std::min(name.size(), kFitFormCapacity));
}

void PeakChannel::set_params(std::span<const double> values) {
    // Checked before anything is written, so a throw leaves the old parameters as they were.
    if (values.size() > kFitParamCapacity) {
        throw std::length_error("a fit holds at most " + std::to_string(kFitParamCapacity) +
                                " parameters");
    }
    // Unused entries must be NaN: complete_from_table finds the parameter count from them after a
    // table round trip.
    params.fill(kNaN);
    std::copy(values.begin(), values.end(), params.begin());
    n_params = static_cast<std::uint8_t>(values.size());
}

void PeakChannel::clear_params() {
    params.fill(kNaN);
    n_params = 0;
}

double PeakChannel::arbdia() const {
    return VantorelPeak::linearizer_func(arbdia_raw, linearizing_s);
}

// ---- PeakAttr -----------------------------------------------------------------

double PeakAttr::operator()(const VantorelPeak& peak) const {
    const PeakChannel& c = peak.ch[channel_];
    switch (field_) {
        case PeakField::arbdia:
            return c.arbdia();
        case PeakField::index:
            // A double holds every 32-bit index exactly, so nothing is lost on the way out.
            return c.has_index() ? static_cast<double>(c.index) : kNaN;
        default:
            // The pointer is not null here, because resolve hands out no accessor for fit form or
            // parameters and the index has its own case.
            return c.*double_member(field_);
    }
}

void PeakAttr::set(VantorelPeak& peak, double value) const {
    PeakChannel& c = peak.ch[channel_];
    if (field_ == PeakField::index) {
        // NaN, or a value outside the stored 32-bit range, means no index.
        const bool fits = value > static_cast<double>(kNoIndex) &&
                          value <= static_cast<double>(std::numeric_limits<std::int32_t>::max());
        // The range is tested before the cast because converting a double that does not fit is
        // undefined. The lower bound is exclusive since that value itself means no index;
        // fractions are cut, 7.9 to 7.
        c.index = fits ? static_cast<std::int32_t>(value) : kNoIndex;
        return;
    }
    c.*double_member(field_) = value;  // a diameter is assigned raw
}

// ---- VantorelPeak -------------------------------------------------------------

VantorelPeak::VantorelPeak() : VantorelPeak(PeakChannel{}) {}

VantorelPeak::VantorelPeak(const PeakChannel& electrical) {
    ch[0] = electrical;
    // The symmetry depends on the two widths, so the one in the given channel is replaced by
    // width2 / width1.
    ch[0].update_sym();
    for (std::size_t i = 1; i < kPeakChannelCount; ++i) {
        ch[i] = PeakChannel::fluorescence_defaults(electrical.index);
    }
}

double VantorelPeak::linearizer_func(double v, double s) {
    static const double c = std::pow(2.0 / 3.0, 0.333);
    const double p = s * std::pow(v, 3.0);
    // For v = 100 and s = 1e-6, p is 1 and S is the sum of the coefficients, -0.3046; with c =
    // 0.874 the result is about 73.4. A negative p gives NaN through the fractional powers.
    const double S = 0.0644742 * std::pow(p, 0.333) - 0.665695 * std::pow(p, 0.667) + 0.363483 * p -
                     0.0677352 * std::pow(p, 1.333) + 0.000902824 * (p * p);
    // v * c * (1/c + S) written as v * (1 + c * S), which keeps v exactly for S = 0.
    return v * (1.0 + c * S);
}

void VantorelPeak::add_peak_data(int channel_index, const VantorelPeak& src) {
    if (channel_index < 0 || channel_index >= static_cast<int>(kPeakChannelCount)) return;
    const PeakChannel s = src.ch[0];  // a copy: src may be this record
    PeakChannel& t = ch[static_cast<std::size_t>(channel_index)];
    // Copies the closing zero byte along with the text, so the target stays terminated.
    std::memcpy(t.fit_form, s.fit_form, sizeof t.fit_form);
    t.position = s.position;
    t.index = s.index;
    t.width = s.width;
    t.width1 = s.width1;
    t.width2 = s.width2;
    // Has to follow the width copies; the source's own symmetry is not taken over.
    t.update_sym();
    t.size = s.size;
    t.integral = s.integral;
    t.arbdia_raw = s.arbdia();
    t.sn = s.sn;
    t.fiterr = s.fiterr;
    t.chis = s.chis;
    t.diffchis = s.diffchis;
    t.params = s.params;
    t.n_params = s.n_params;
    if (channel_index > 0) t.linearizing_s = s.linearizing_s;
}

std::optional<PeakAttr> VantorelPeak::resolve(std::string_view attr) {
    // A linear search over 64 names, which is why loops over many records should resolve once and
    // keep the accessor.
    for (const PeakTableField& f : kPeakTableFields) {
        if (f.name != attr) continue;
        if (f.field == PeakField::fit_form || f.field == PeakField::params) return std::nullopt;
        return PeakAttr(f.channel, f.field);
    }
    return std::nullopt;
}

double VantorelPeak::get(std::string_view attr) const {
    const auto a = resolve(attr);
    if (!a) throw std::invalid_argument("VantorelPeak has no numeric field " + std::string(attr));
    return (*a)(*this);
}

void VantorelPeak::set(std::string_view attr, double value) {
    const auto a = resolve(attr);
    if (!a) throw std::invalid_argument("VantorelPeak has no numeric field " + std::string(attr));
    a->set(*this, value);
}

void VantorelPeak::complete_from_table() {
    for (PeakChannel& c : ch) {
        // A table row fills only the 15 text bytes, so the terminator is set here.
        c.fit_form[kFitFormCapacity] = '\0';
        std::size_t n = kFitParamCapacity;
        // Only trailing NaNs are dropped: 1.5, NaN, 0.3, NaN, NaN, NaN gives a count of 3 and
        // keeps the inner NaN. Six NaNs give 0, which means no parameters.
        while (n > 0 && std::isnan(c.params[n - 1]))
            --n;
        c.n_params = static_cast<std::uint8_t>(n);
        c.update_sym();
    }
}

nlohmann::json VantorelPeak::to_state() const {
    nlohmann::json state = nlohmann::json::object();
    for (const PeakTableField& f : kPeakTableFields) {
        const PeakChannel& c = ch[f.channel];
        const std::string key(f.name);
        switch (f.field) {
            case PeakField::fit_form:
                state[key] = std::string(c.fit_form_text());
                break;
            case PeakField::index:
                state[key] = c.has_index() ? nlohmann::json(c.index) : nlohmann::json();
                break;
            case PeakField::params: {
                const auto v = c.param_values();
                // No parameters become null, not an empty array; from_state also takes null as
                // none.
                state[key] = c.has_params()
                                 ? nlohmann::json(std::vector<double>(v.begin(), v.end()))
                                 : nlohmann::json();
                break;
            }
            case PeakField::arbdia:
                // The underscore marks the raw diameter; from_state builds the same key.
                state["_" + key] = num_or_null(c.arbdia_raw);
                break;
            default:
                state[key] = num_or_null(c.*double_member(f.field));
                break;
        }
    }
    return state;
}

VantorelPeak VantorelPeak::from_state(const nlohmann::json& state) {
    // Starts from a default record, so a key missing from the state leaves its default in place.
    VantorelPeak p;
    for (const PeakTableField& f : kPeakTableFields) {
        PeakChannel& c = p.ch[f.channel];
        const std::string key =
            f.field == PeakField::arbdia ? "_" + std::string(f.name) : std::string(f.name);
        const auto it = state.find(key);
        if (it == state.end()) continue;
        const nlohmann::json& v = *it;
        switch (f.field) {
            case PeakField::fit_form:
                c.set_fit_form(v.is_null() ? std::string() : v.get<std::string>());
                break;
            case PeakField::index:
                c.index = v.is_null() ? kNoIndex : v.get<std::int32_t>();
                break;
            case PeakField::params:
                if (v.is_null()) {
                    c.clear_params();
                } else {
                    // Throws std::length_error when the state lists more than six parameters.
                    c.set_params(v.get<std::vector<double>>());
                }
                break;
            default:
                // Also restores the diameters, whose member pointer leads to the raw value. The
                // symmetry is taken as stored, not recomputed from the widths.
                c.*double_member(f.field) = num_from(v);
                break;
        }
    }
    // Older states kept the electrical diameter directly under "pk_arbdia".
    const auto raw = state.find("_pk_arbdia");
    if (raw == state.end() || raw->is_null()) {
        const auto old = state.find("pk_arbdia");
        // If this key is missing as well, the raw diameter stays NaN.
        if (old != state.end()) p.ch[0].arbdia_raw = num_from(*old);
    }
    return p;
}

}  // namespace vantorel
