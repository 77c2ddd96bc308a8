/*
 * Checks the record of one peak, from construction to saved state. A single-channel electrical fit
 * built by fitted_channel feeds most of the tests, which pass it through the constructor and the
 * adders and read it back through accessors, names or JSON. The rule tested throughout is that a
 * diameter is stored raw and the linearising factor is applied when it is read. The table tests
 * pin the packed row layout and the values worked out again after a row is loaded.
 */
#include "vantorel/vt_peak.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <stdexcept>

using vantorel::kFitParamCapacity;
using vantorel::kNoIndex;
using vantorel::kPeakTableFields;
using vantorel::PeakChannel;
using vantorel::PeakField;
using vantorel::PeakStoredType;
using vantorel::VantorelPeak;

namespace {

// An electrical single-channel fit as peak finding makes it.
PeakChannel fitted_channel(double amplitude, double s = 0.0) {
    // sym, fiterr and chis are not set here, so they keep the defaults of PeakChannel; the tests
    // of the constructor and the adders rely on that.
    PeakChannel c;
    c.set_fit_form("ac_lorentz2");
    c.position = 1.25;
    c.index = 40123;
    // The widths come from the same 9.0 and 16.0 that stand in the last two parameters below:
    // 9^0.667 is about 4.33 and 16^0.5 is 4.
    c.width1 = std::pow(9.0, 0.667);
    c.width2 = std::pow(16.0, 0.5);
    c.width = c.width1 + c.width2;
    c.size = amplitude;
    c.integral = 12.5;
    c.arbdia_raw = std::pow(amplitude, 0.333);
    c.sn = 42.0;
    c.diffchis = 3.5;
    // Slot 2 repeats the position and slot 3 the amplitude. The adder test reads slot 3 to tell
    // which record the parameters came from.
    const double p[] = {0.01, 1e-4, 1.25, amplitude, 9.0, 16.0};
    c.set_params(p);
    c.linearizing_s = s;
    return c;
}

}  // namespace

TEST(VtPeak, DefaultRecord) {
    const VantorelPeak p;
    const PeakChannel& e = p.pk();
    EXPECT_EQ(e.width1, 1.0);
    EXPECT_EQ(e.width2, 1.0);
    EXPECT_EQ(e.sym, 1.0);
    EXPECT_EQ(e.linearizing_s, 0.0);
    EXPECT_TRUE(e.fit_form_text().empty());
    EXPECT_FALSE(e.has_params());
    EXPECT_FALSE(e.has_index());
    // These start as NaN, which compares unequal even to itself, so the test needs isnan and not
    // EXPECT_EQ.
    for (double v : {e.position, e.width, e.size, e.integral, e.arbdia_raw, e.sn, e.fiterr, e.chis,
                     e.diffchis}) {
        EXPECT_TRUE(std::isnan(v));
    }
    // Channels 1 to 3 have other defaults than the electrical one: 0.0 for position, size and
    // diameter, and 1.0 for width and fiterr. Code that looks for NaN to find an unset value works
    // for the electrical channel but not for these fields.
    for (std::size_t i = 1; i < 4; ++i) {
        SCOPED_TRACE(i);
        const PeakChannel& f = p.ch[i];
        EXPECT_TRUE(f.fit_form_text().empty());
        for (double v : {f.position, f.size, f.integral, f.sn, f.arbdia_raw, f.linearizing_s}) {
            EXPECT_EQ(v, 0.0);
        }
        EXPECT_EQ(f.width, 1.0);
        EXPECT_EQ(f.width1, 1.0);
        EXPECT_EQ(f.width2, 1.0);
        EXPECT_EQ(f.sym, 1.0);
        EXPECT_EQ(f.fiterr, 1.0);
        EXPECT_TRUE(std::isnan(f.chis));
        EXPECT_TRUE(std::isnan(f.diffchis));
        EXPECT_FALSE(f.has_params());
        EXPECT_EQ(f.index, kNoIndex);
    }
}

TEST(VtPeak, ConstructorFromElectricalFit) {
    PeakChannel c = fitted_channel(0.8);
    // The constructor replaces this with width2 / width1, here 4 / 4.33, about 0.92.
    c.sym = 123.0;  // never given: recomputed
    const VantorelPeak p(c);
    EXPECT_DOUBLE_EQ(p.pk().sym, 4.0 / std::pow(9.0, 0.667));
    // One index is given to the three fluorescence channels too, though no fluorescence data has
    // been added yet.
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_EQ(p.ch[i].index, 40123);
    EXPECT_EQ(p.pk().fit_form_text(), "ac_lorentz2");

    // The fit form keeps at most the 15 bytes the table stores.
    PeakChannel long_name;
    long_name.set_fit_form("a_much_longer_form_name");
    EXPECT_EQ(long_name.fit_form_text(), "a_much_longer_f");
    // fitted_channel passes six values and is accepted; a seventh throws and is not cut off the
    // way a long form name is.
    EXPECT_THROW(long_name.set_params(std::vector<double>(7, 1.0)), std::length_error);
}

TEST(VtPeak, Linearizer) {
    // Reference values of the polynomial with its decimal exponents.
    const auto golden = vantorel::testing::load_golden_json("peak_functional_forms.json");
    for (const auto& c : golden["linearizer"]) {
        const double v = c["v"], s = c["s"], want = c["y"];
        // The tolerance is absolute up to 1.0 and relative above it: a wanted 0.5 may be off by
        // 1e-15, a wanted 4.0 by 4e-15.
        EXPECT_NEAR(VantorelPeak::linearizer_func(v, s), want, 1e-15 * std::max(1.0, want))
            << v << " " << s;
    }
    EXPECT_NEAR(VantorelPeak::linearizer_func(0.5, 1.0), 0.459, 5e-4);
    EXPECT_NEAR(VantorelPeak::linearizer_func(2.0, 1.0), 0.859, 5e-4);
    // A negative factor gives NaN rather than an exception, so callers have to expect NaN from a
    // diameter read.
    EXPECT_TRUE(std::isnan(VantorelPeak::linearizer_func(1.0, -0.5)));

    // Factor 0 reads back the raw value exactly; the raw value never changes.
    std::mt19937_64 rng(7);
    // The range includes negative diameters, so factor 0 must return the value itself without
    // passing it through a fractional power, which would give NaN.
    std::uniform_real_distribution<double> u(-5.0, 5.0);
    VantorelPeak p;
    for (int i = 0; i < 1000; ++i) {
        const double v = u(rng);
        p.set_pk_arbdia(v);
        p.pk().linearizing_s = 0.0;
        // Exact equality is intended: with factor 0 a read must not add even a rounding error.
        ASSERT_EQ(p.pk_arbdia(), v);
        p.pk().linearizing_s = 1.3;
        ASSERT_EQ(p.pk().arbdia_raw, v);
    }
    // The diameter is set before the factor, and the read still uses the new factor, because
    // nothing linearised is cached.
    p.set_fl2_arbdia(2.0);
    p.fl2().linearizing_s = 1.0;
    EXPECT_NEAR(p.fl2_arbdia(), 0.8587141479667568, 1e-15);
    EXPECT_EQ(p.fl2().arbdia_raw, 2.0);
}

TEST(VtPeak, AddersCopyTheElectricalFit) {
    VantorelPeak target(fitted_channel(0.8, 0.7));
    // The whole state is kept for comparison, so a change to any saved field by a rejected call
    // would show.
    const nlohmann::json before = target.to_state();
    const VantorelPeak src(fitted_channel(2.0, 1.0));
    // 4 is just past the last channel, -1 is below the first and 17 is far outside. A bad channel
    // number is ignored without an exception, and the record stays as it was.
    for (int bad : {4, -1, 17}) {
        target.add_peak_data(bad, src);
        EXPECT_EQ(target.to_state(), before) << bad;
    }

    // A fluorescence adder copies the linearised diameter and takes the factor.
    target.add_fluor_peak_data(src);
    const PeakChannel& f = target.fl1();
    EXPECT_EQ(f.fit_form_text(), "ac_lorentz2");
    EXPECT_EQ(f.index, 40123);
    EXPECT_EQ(f.size, 2.0);
    // With factor 1.0 the value copied is the linearised one, not the source's raw 2^0.333, which
    // is about 1.26.
    EXPECT_EQ(f.arbdia_raw, src.pk_arbdia());
    EXPECT_EQ(f.linearizing_s, 1.0);
    EXPECT_EQ(f.sym, src.pk().width2 / src.pk().width1);
    EXPECT_EQ(f.n_params, 6);
    EXPECT_EQ(f.params[3], 2.0);
    // An untouched fluorescence channel has fiterr 1.0, so NaN here shows that the source's unset
    // value was copied over it.
    EXPECT_TRUE(std::isnan(f.fiterr));

    // With the factor 0 of peak finding's single-channel records the raw
    // diameter goes over unchanged.
    const VantorelPeak plain(fitted_channel(0.3, 0.0));
    target.add_peak_data(3, plain);
    EXPECT_EQ(target.fl3().arbdia_raw, plain.pk().arbdia_raw);

    // The electrical adder leaves the target's own factor.
    target.add_vuzu_peak_data(src);
    // The source has factor 1.0, so 0.7 can only be what the target was built with.
    EXPECT_EQ(target.pk().linearizing_s, 0.7);
    EXPECT_EQ(target.pk().arbdia_raw, src.pk_arbdia());
    // Adding a record to itself reads the source before writing.
    VantorelPeak self(fitted_channel(1.0, 0.0));
    self.add_fl2_peak_data(self);
    // The size of an unfilled channel is 0.0, so 1.0 must have come from the record's own
    // electrical fit.
    EXPECT_EQ(self.fl2().size, 1.0);
}

TEST(VtPeak, AttributesByName) {
    VantorelPeak p(fitted_channel(0.8, 1.0));
    p.fl2().size = 0.25;
    // Here the factor comes before the diameter. Either order works, since the setter keeps 1.5 as
    // it is and the read applies 2.0.
    p.fl3().linearizing_s = 2.0;
    p.set_fl3_arbdia(1.5);
    const struct {
        const char* name;
        double want;
    } cases[] = {
        {"pk_size", 0.8},
        {"pk_int", 12.5},
        {"pk_index", 40123.0},
        {"pk_position", 1.25},
        {"linearizing_s", 1.0},
        {"pk_arbdia", p.pk_arbdia()},
        {"fl2_size", 0.25},
        {"fl3_linearizing_s", 2.0},
        {"fl3_arbdia", VantorelPeak::linearizer_func(1.5, 2.0)},
        {"fl1_fiterr", 1.0},
        {"pk_sym", p.pk().sym},
    };
    for (const auto& c : cases) {
        // resolve turns a name into an accessor that can be applied to a record, while get takes
        // the name on every call. Both must give the same double, also for the integer index.
        const auto a = VantorelPeak::resolve(c.name);
        ASSERT_TRUE(a) << c.name;
        EXPECT_EQ((*a)(p), c.want) << c.name;
        EXPECT_EQ(p.get(c.name), c.want) << c.name;
    }
    // An index of kNoIndex reads as NaN by name, so the sentinel does not reach callers as a
    // number.
    EXPECT_TRUE(std::isnan(VantorelPeak().get("fl1_index")));  // no value

    // The form text and the parameter vector are not single numbers, so they have no attribute.
    // The electrical factor is known as linearizing_s without the prefix that the fluorescence
    // factors carry. An unknown name gives an empty result from resolve and an exception from get.
    for (const char* bad : {"pk_fit_form", "fl1_params", "pk_linearizing_s", "size", "time", ""}) {
        EXPECT_FALSE(VantorelPeak::resolve(bad)) << bad;
        EXPECT_THROW(p.get(bad), std::invalid_argument) << bad;
    }

    // Assigning a diameter stores it raw.
    p.set("pk_arbdia", 0.5);
    EXPECT_EQ(p.pk().arbdia_raw, 0.5);
    // The fixture's factor 1.0 still applies, so the 0.5 just stored reads back as about 0.459.
    EXPECT_NEAR(p.get("pk_arbdia"), 0.45944471141965626, 1e-15);
    p.set("fl2_index", 17);
    EXPECT_EQ(p.fl2().index, 17);
}

TEST(VtPeak, PeakTableLayout) {
    ASSERT_EQ(kPeakTableFields.size(), 64u);
    auto stored_size = [](PeakStoredType t) -> std::size_t {
        switch (t) {
            case PeakStoredType::f64:
                return 8;
            case PeakStoredType::i32:
                return 4;
            case PeakStoredType::str15:
                return 15;
            case PeakStoredType::f64x6:
                return 48;
        }
        // Reached for a type outside the four above; size 0 then makes an offset or the total
        // below disagree.
        return 0;
    };
    // Packed: every field starts where the previous one ends, 684 bytes in all.
    std::size_t at = 0;
    std::set<std::string_view> names;
    for (const auto& f : kPeakTableFields) {
        // The offset is compared before the size is added, so the first field must start at 0.
        EXPECT_EQ(f.stored_offset, at) << f.name;
        at += stored_size(f.type);
        names.insert(f.name);
    }
    EXPECT_EQ(at, vantorel::kPeakRowBytes);
    // The set drops duplicates, so 64 entries prove that no two fields share a name.
    EXPECT_EQ(names.size(), 64u);
    // Each channel takes 16 consecutive fields, starting with its diameter and ending with its
    // factor.
    const std::pair<std::size_t, const char*> spots[] = {
        {0, "pk_arbdia"},      {3, "pk_fit_form"}, {9, "pk_int"},
        {15, "linearizing_s"}, {16, "fl1_arbdia"}, {31, "fl1_linearizing_s"},
        {32, "fl2_arbdia"},    {48, "fl3_arbdia"}, {63, "fl3_linearizing_s"}};
    for (const auto& [i, name] : spots)
        EXPECT_EQ(kPeakTableFields[i].name, name);
    // One channel takes 171 bytes: 13 doubles (104), the form text (15), the index (4) and six
    // parameters (48). The next blocks start at 342 and 513, and four blocks make 684.
    EXPECT_EQ(kPeakTableFields[16].stored_offset, 171u);
    EXPECT_EQ(kPeakTableFields[32].stored_offset, 342u);
    EXPECT_EQ(kPeakTableFields[48].stored_offset, 513u);
    // Four doubles and the 15-byte form text come first: 32 + 15 = 47. The index is therefore
    // unaligned in the row, unlike in memory, which is why stored and memory offsets are kept
    // apart.
    EXPECT_EQ(kPeakTableFields[5].stored_offset, 47u);  // pk_index

    // The memory offsets reach the named member of a record.
    VantorelPeak p;
    const auto* base = reinterpret_cast<const char*>(&p);
    for (const auto& f : kPeakTableFields) {
        const PeakChannel& c = p.ch[f.channel];
        const void* want = nullptr;
        switch (f.field) {
            case PeakField::arbdia:
                want = &c.arbdia_raw;
                break;
            case PeakField::fit_form:
                want = c.fit_form;
                break;
            case PeakField::index:
                want = &c.index;
                break;
            case PeakField::params:
                want = c.params.data();
                break;
            case PeakField::integral:
                want = &c.integral;
                break;
            case PeakField::linearizing_s:
                want = &c.linearizing_s;
                break;
            case PeakField::width2:
                want = &c.width2;
                break;
            default:
                // Continues the outer loop, so the fields not listed above skip the comparison
                // instead of being checked against null.
                continue;
        }
        EXPECT_EQ(base + f.mem_offset, want) << f.name;
    }
}

TEST(VtPeak, CompleteFromTable) {
    VantorelPeak p;
    p.pk().width1 = 2.0;
    p.pk().width2 = 3.0;
    p.pk().sym = 0.0;
    const double lor[] = {1, 2, 3, 4, 5, 6};
    p.pk().params = {1, 2, 3, 4, 5, 6};
    p.fl1().params = {1, 2, 3, 4, 5, NAN};  // a five-parameter form padded with NaN
    // The row has no field for the count, so it is zeroed here and must be found again from the
    // NaN padding.
    p.pk().n_params = p.fl1().n_params = 0;
    p.complete_from_table();
    // width2 / width1 is 3.0 / 2.0; the 0.0 set above is overwritten.
    EXPECT_EQ(p.pk().sym, 1.5);
    EXPECT_EQ(p.pk().n_params, 6);
    EXPECT_EQ(p.fl1().n_params, 5);
    EXPECT_EQ(p.fl2().n_params, 0);  // all NaN: no parameter vector
    EXPECT_EQ(p.pk().param_values()[5], lor[5]);
}

TEST(VtPeak, StateRoundTripAndOlderStates) {
    VantorelPeak p(fitted_channel(0.8, 1.0));
    p.add_fluor_peak_data(VantorelPeak(fitted_channel(0.2, 0.5)));
    // Width2 / width1 would give about 0.92, so 9.0 can survive only if loading leaves sym alone.
    p.pk().sym = 9.0;  // restored unchanged, not recomputed
    const VantorelPeak q = VantorelPeak::from_state(p.to_state());
    EXPECT_EQ(q.to_state(), p.to_state());
    EXPECT_EQ(q.pk().arbdia_raw, p.pk().arbdia_raw);
    EXPECT_EQ(q.fl1().arbdia_raw, p.fl1().arbdia_raw);
    EXPECT_EQ(q.pk().sym, 9.0);
    EXPECT_EQ(q.pk().n_params, 6);
    EXPECT_EQ(q.fl2().index, 40123);

    // Older states kept the electrical diameter under "pk_arbdia".
    for (const char* raw : {"missing", "null"}) {
        nlohmann::json old = p.to_state();
        // Wrapped in a string because comparing two char pointers would compare addresses, not
        // text.
        if (std::string(raw) == "missing") {
            old.erase("_pk_arbdia");
        } else {
            old["_pk_arbdia"] = nullptr;
        }
        old["pk_arbdia"] = 0.93;
        EXPECT_EQ(VantorelPeak::from_state(old).pk().arbdia_raw, 0.93) << raw;
    }
    // No such rule for fluorescence diameters, and a current state wins.
    nlohmann::json cur = p.to_state();
    // Both keys are present now, and the 5.0 under the older one must be ignored.
    cur["pk_arbdia"] = 5.0;
    cur.erase("_fl1_arbdia");
    cur["fl1_arbdia"] = 5.0;
    const VantorelPeak r = VantorelPeak::from_state(cur);
    EXPECT_EQ(r.pk().arbdia_raw, p.pk().arbdia_raw);
    // With its own key gone, the channel gets the default 0.0 and not the 5.0 under the unprefixed
    // key.
    EXPECT_EQ(r.fl1().arbdia_raw, 0.0);
}
