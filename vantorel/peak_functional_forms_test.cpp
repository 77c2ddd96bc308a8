/*
 * Checks the pulse shapes against stored reference curves and against values that can be worked
 * out by hand, then checks the re-evaluation of stored fits. The re-evaluation tests take their
 * expected curves from the shape functions themselves, so they cover the choice of channel, form
 * and parameter order and rely on the earlier tests for the formulas. Small helpers build the time
 * axis and a record with one fitted channel.
 */
#include "vantorel/peak_functional_forms.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace pff = vantorel::peak_functional_forms;
using vantorel::PeakChannel;
using vantorel::VantorelPeak;

namespace {

std::vector<double> vec(const nlohmann::json& j) {
    return j.get<std::vector<double>>();
}

// The tolerance is relative for expected values above 1 in size and absolute below: with tol
// 1e-14, an expected 200 allows 2e-12 and an expected 0.5 allows 1e-14.
void expect_close(const std::vector<double>& got, const std::vector<double>& want, double tol) {
    // Stops before the loop could index past the shorter vector. It leaves only this helper; the
    // calling test goes on.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i], want[i], tol * std::max(1.0, std::fabs(want[i]))) << "at " << i;
    }
}

// Both ends are included, so n must be at least 2. For -20 to 20 with 75 points the step is 40 /
// 74, about 0.54.
std::vector<double> axis(double from, double to, int n) {
    std::vector<double> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        x[static_cast<std::size_t>(i)] = from + (to - from) * i / (n - 1);
    return x;
}

// A record whose channel `ch` holds a fit of the given form and parameters.
VantorelPeak with_fit(std::size_t ch, std::string_view form, std::vector<double> params) {
    // The other channels keep their default state, which the case "other channel empty" depends
    // on.
    VantorelPeak p;
    p.ch[ch].set_fit_form(form);
    p.ch[ch].set_params(params);
    return p;
}

}  // namespace

TEST(PeakFunctionalForms, FormsMatchReference) {
    const auto g = vantorel::testing::load_golden_json("peak_functional_forms.json");
    const auto x = vec(g["x"]);
    for (const auto& c : g["lorenzfunc2"]) {
        const auto p = vec(c["p"]);
        expect_close(pff::lorenzfunc2(x, p[0], p[1], p[2], p[3], p[4], p[5]), vec(c["y"]), 1e-14);
        // The single-point overload is sampled at index 10, so the reference axis needs at least
        // 11 points.
        EXPECT_NEAR(pff::lorenzfunc2(x[10], p[0], p[1], p[2], p[3], p[4], p[5]), vec(c["y"])[10],
                    1e-14);
    }
    for (const auto& c : g["lorenzfunc"]) {
        const auto p = vec(c["p"]);
        expect_close(pff::lorenzfunc(x, p[0], p[1], p[2], p[3], p[4], p[5]), vec(c["y"]), 1e-14);
    }
    for (const auto& c : g["filtered_exp"]) {
        // Here p[0] is the sample rate and the shape parameters start at p[1].
        const auto p = vec(c["p"]);
        const auto f = pff::make_non_gaussian_function(p[0]);
        // The tolerance is wider than for the closed formulas, since these values also pass
        // through the recursive filter.
        expect_close(f(x, p[1], p[2], p[3], p[4], p[5]), vec(c["y"]), 1e-10);
        expect_close(pff::non_gaussian(x, p[0], p[1], p[2], p[3], p[4], p[5]), vec(c["y"]), 1e-10);
    }
    for (const auto& c : g["gaussian"]) {
        const auto p = vec(c["p"]);
        expect_close(pff::gaussian(x, p[0], p[1], p[2], p[3]), vec(c["y"]), 1e-14);
        // The base p[0] is left out of the call and added afterwards, which must give the same
        // curve as gaussian.
        std::vector<double> zb = pff::gaussian_zerobaseline(x, p[1], p[2], p[3]);
        for (double& v : zb)
            v += p[0];
        expect_close(zb, vec(c["y"]), 1e-14);
    }
}

TEST(PeakFunctionalForms, ShapeFacts) {
    // At the centre "ac_lorentz2" is base + amplitude whatever the slope, and
    // falls to half the amplitude at L^(1/1.5) before and R^(1/2) after it.
    for (double slope : {0.0, 0.3, -7.0}) {
        EXPECT_EQ(pff::lorenzfunc2(5.0, 0.1, slope, 5.0, 2.0, 8.0, 9.0), 2.1);
        EXPECT_NEAR(pff::lorenzfunc2(5.0 - 4.0, 0.0, 0.0, 5.0, 2.0, 8.0, 9.0), 1.0, 1e-12);
        EXPECT_NEAR(pff::lorenzfunc2(5.0 + 3.0, 0.0, 0.0, 5.0, 2.0, 8.0, 9.0), 1.0, 1e-12);
    }
    // The two Lorentzian forms run their slope in opposite directions.
    EXPECT_EQ(pff::lorenzfunc2(6.0, 0.0, 1.0, 5.0, 0.0, 1.0, 1.0), -1.0);
    // This form divides by the amplitude, so a tiny one stands in for zero: the peak term of at
    // most 1e-300 vanishes beside the slope term of 1.
    EXPECT_EQ(pff::lorenzfunc(6.0, 0.0, 1.0, 5.0, 1e-300, 1.0, 1.0), 1.0);
    // At the centre the slope term is 0, leaving 0.5 + 1 / (1 / 3) = 3.5.
    EXPECT_EQ(pff::lorenzfunc(5.0, 0.5, 1.0, 5.0, 3.0, 1.0, 1.0), 3.5);
    // No factor 1/2 in the Gaussian exponent.
    EXPECT_DOUBLE_EQ(pff::gaussian_zerobaseline(3.0, 2.0, 1.0, 2.0), 2.0 * std::exp(-1.0));
    EXPECT_DOUBLE_EQ(pff::gaussian(3.0, 1.0, 2.0, 1.0, 2.0), 1.0 + 2.0 * std::exp(-1.0));

    EXPECT_EQ(pff::fit_form_from_name("ac_lorentz2"), pff::FitForm::ac_lorentz2);
    EXPECT_FALSE(pff::fit_form_from_name("AC_LORENTZ2"));
    // The round trip ties the order of the name array to the indices used by fit_form_name.
    for (auto n : pff::ALLOWED_FIT_FORM_STRINGS)
        EXPECT_EQ(pff::fit_form_name(*pff::fit_form_from_name(n)), n);

    // The low-pass refuses traces too short for its padding and bad cut-offs.
    EXPECT_THROW(pff::lowpass(std::vector<double>(12, 1.0), 200000.0, 40000.0),
                 std::invalid_argument);
    // Half of 80000 Hz equals the cut-off itself, the first rate that is too low.
    EXPECT_THROW(pff::make_non_gaussian_function(80000.0), std::invalid_argument);
    // Thirteen samples are one more than the refused length. A constant trace must come back
    // unchanged, ends included, so this covers both the gain at zero frequency and the padding.
    const auto flat = pff::lowpass(std::vector<double>(13, 1.5), 200000.0, 40000.0);
    for (double v : flat)
        EXPECT_NEAR(v, 1.5, 1e-12);
}

TEST(PeakFunctionalForms, ReEvaluationOfStoredFits) {
    // The 75 points are well above the minimum length that "filtered_exp" needs.
    const auto x = axis(-60.0, 90.0, 75);
    // Order: base, slope, center, amplitude, lwidth, rwidth.
    const std::vector<double> lp = {0.01, 1e-4, 12.5, 0.8, 9.0, 40.0};
    // Order: base, height, center, rwidth, lwidth.
    const std::vector<double> fe = {0.01, 0.9, 10.0, 6.0, 3.0};
    const auto lor2 = pff::lorenzfunc2(x, lp[0], lp[1], lp[2], lp[3], lp[4], lp[5]);
    const auto lor = pff::lorenzfunc(x, lp[0], lp[1], lp[2], lp[3], lp[4], lp[5]);
    const auto fexp = pff::non_gaussian(x, 200000.0, fe[0], fe[1], fe[2], fe[3], fe[4]);
    const std::vector<double> none;

    // ch is where the fit is stored and channel is the name asked for; they disagree on purpose in
    // the last case.
    const struct {
        const char* what;
        const char* channel;
        std::size_t ch;
        const char* form;
        std::vector<double> params;
        const std::vector<double>* want;  // nullptr: nothing
    } cases[] = {
        {"named form", "vuzu", 0, "ac_lorentz2", lp, &lor2},
        {"fl channels", "fl3", 3, "ac_lorentz", lp, &lor},
        {"filtered_exp", "fl1", 1, "filtered_exp", fe, &fexp},
        {"empty name, six", "fl2", 2, "", lp, &lor},
        {"unknown name, six", "vuzu", 0, "lorentz9", lp, &lor},
        {"unknown name, five", "vuzu", 0, "lorentz9", fe, &fexp},
        {"unknown name, four", "vuzu", 0, "lorentz9", {1, 2, 3, 4}, nullptr},
        {"named form, wrong count", "vuzu", 0, "ac_lorentz2", fe, nullptr},
        {"no parameters", "fl2", 2, "ac_lorentz2", none, nullptr},
        {"bad channel", "pk", 0, "ac_lorentz2", lp, nullptr},
        {"other channel empty", "fl1", 0, "ac_lorentz2", lp, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const VantorelPeak p = with_fit(c.ch, c.form, c.params);
        const auto y = pff::get_y_from_fit_pars(c.channel, x, 200000.0, p);
        if (!c.want) {
            EXPECT_FALSE(y);
            continue;
        }
        // Guards the dereference below; a failure here ends the whole test, including the cases
        // still to come.
        ASSERT_TRUE(y);
        expect_close(*y, *c.want, 1e-13);
    }
}

TEST(PeakFunctionalForms, ReplacementsApplyToOneEvaluationOnly) {
    const auto x = axis(-20.0, 20.0, 75);
    const std::vector<double> lp = {0.01, 1e-3, 0.0, 0.8, 9.0, 40.0};
    const VantorelPeak p = with_fit(0, "ac_lorentz2", lp);
    // Each replacement differs from its stored value, so one put in the wrong slot changes the
    // curve. The slope of 0.0 also shows that a zero counts as a given value, not as an absent
    // one.
    const pff::FitOverrides alt{
        .base = 0.5, .slope = 0.0, .center = 3.0, .height = 2.0, .lwidth = 1.0, .rwidth = 4.0};
    const auto y = pff::get_y_from_fit_pars("vuzu", x, 200000.0, p, alt);
    ASSERT_TRUE(y);
    expect_close(*y, pff::lorenzfunc2(x, 0.5, 0.0, 3.0, 2.0, 1.0, 4.0), 1e-15);
    // The stored parameters must be bit-for-bit equal in value and in number after the evaluation.
    const auto kept = p.pk().param_values();
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), lp.begin(), lp.end()));

    // "filtered_exp" takes base, height, centre, rwidth, lwidth; a slope is ignored.
    const std::vector<double> fe = {0.01, 0.9, 10.0, 6.0, 3.0};
    const VantorelPeak q = with_fit(1, "filtered_exp", fe);
    // Base 0.01, height 0.9 and rwidth 6 stay as stored, while center becomes -2 and lwidth 5. A
    // slope of 99 would be plain to see if it were used.
    const auto z = pff::get_y_from_fit_pars("fl1", x, 200000.0, q,
                                            {.slope = 99.0, .center = -2.0, .lwidth = 5.0});
    ASSERT_TRUE(z);
    expect_close(*z, pff::non_gaussian(x, 200000.0, 0.01, 0.9, -2.0, 6.0, 5.0), 1e-15);
}
