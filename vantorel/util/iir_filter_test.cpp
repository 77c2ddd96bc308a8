#include "vantorel/util/iir_filter.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace iir = vantorel::iir_filter;
using vantorel::testing::load_golden_json;

namespace {

std::vector<double> vec(const nlohmann::json& j) {
    return j.get<std::vector<double>>();
}

iir::BType btype_of(const nlohmann::json& j) {
    return j.get<std::string>() == "highpass" ? iir::BType::highpass : iir::BType::lowpass;
}

// Largest difference relative to the largest magnitude of the expected values.
double rel_err(const std::vector<double>& got, const std::vector<double>& want) {
    EXPECT_EQ(got.size(), want.size());
    double scale = 0.0;
    double diff = 0.0;
    for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        scale = std::max(scale, std::fabs(want[i]));
        diff = std::max(diff, std::fabs(got[i] - want[i]));
    }
    return scale > 0.0 ? diff / scale : diff;
}

}  // namespace

TEST(IirFilter, ButterMatchesReferenceDesigns) {
    const auto golden = load_golden_json("iir_filter.json");
    ASSERT_FALSE(golden["designs"].empty());
    for (const auto& d : golden["designs"]) {
        SCOPED_TRACE(d.dump().substr(0, 60));
        const auto c =
            iir::butter(d["order"].get<int>(), d["Wn"].get<double>(), btype_of(d["btype"]));
        EXPECT_LT(rel_err(c.b, vec(d["b"])), 1e-12);
        EXPECT_LT(rel_err(c.a, vec(d["a"])), 1e-12);
        // The steady state solves a linear system that is badly conditioned for
        // high orders at low cut-offs; agreement is bounded by its condition.
        const double zi_tol = std::max(1e-11, 100 * d["zi_cond"].get<double>() * 2.2e-16);
        EXPECT_LT(rel_err(iir::lfilter_zi(c.b, c.a), vec(d["zi"])), zi_tol);
    }
}

TEST(IirFilter, FiltfiltMatchesReference) {
    const auto golden = load_golden_json("iir_filter.json");
    std::vector<double> work;
    for (const auto& cs : golden["cases"]) {
        SCOPED_TRACE(cs["order"].dump() + " " + cs["Wn"].dump() +
                     " n=" + std::to_string(cs["x"].size()));
        const auto c =
            iir::butter(cs["order"].get<int>(), cs["Wn"].get<double>(), btype_of(cs["btype"]));
        const auto x = vec(cs["x"]);
        const auto want = vec(cs["filtfilt"]);
        EXPECT_LT(rel_err(iir::filtfilt(c, x), want), 1e-9);

        // Reused work buffer and in-place output give the same result.
        std::vector<double> y = x;
        iir::filtfilt(c.b, c.a, y, y, work);
        EXPECT_LT(rel_err(y, want), 1e-9);
    }
}

TEST(IirFilter, LfilterWithStateAndUnnormalisedDenominator) {
    const auto g = load_golden_json("iir_filter.json")["general"];
    const auto b = vec(g["b"]);
    const auto a = vec(g["a"]);
    const auto x = vec(g["x"]);
    std::vector<double> zi = vec(g["zi"]);
    std::vector<double> y(x.size());
    iir::lfilter(b, a, x, y, zi);
    EXPECT_LT(rel_err(y, vec(g["y"])), 1e-13);
    EXPECT_LT(rel_err(zi, vec(g["zf"])), 1e-13);
    EXPECT_LT(rel_err(iir::lfilter_zi(b, a), vec(g["lfilter_zi"])), 1e-13);
}

TEST(IirFilter, SteadyStateAndZeroPhaseProperties) {
    // A constant passes a low-pass unchanged, and the steady state means no
    // start-up transient at all.
    const auto c = iir::butter(3, 0.1);
    std::vector<double> x(100, 2.5);
    for (double v : iir::filtfilt(c, x))
        EXPECT_NEAR(v, 2.5, 1e-12);
    auto zi = iir::lfilter_zi(c.b, c.a);
    for (double& z : zi)
        z *= 2.5;
    std::vector<double> y(x.size());
    iir::lfilter(c.b, c.a, x, y, zi);
    for (double v : y)
        EXPECT_NEAR(v, 2.5, 1e-12);

    // A symmetric pulse stays centred (zero phase); a high-pass removes a constant.
    std::vector<double> pulse(201);
    for (std::size_t i = 0; i < pulse.size(); ++i) {
        pulse[i] = std::exp(-std::pow((static_cast<double>(i) - 100.0) / 5.0, 2));
    }
    const auto f = iir::filtfilt(iir::butter(3, 0.2), pulse);
    EXPECT_EQ(std::max_element(f.begin(), f.end()) - f.begin(), 100);
    for (std::size_t i = 0; i < 100; ++i)
        EXPECT_NEAR(f[100 - i], f[100 + i], 1e-12);
    for (double v : iir::filtfilt(iir::butter(2, 0.1, iir::BType::highpass), x)) {
        EXPECT_NEAR(v, 0.0, 1e-12);
    }
}

TEST(IirFilter, InvalidArguments) {
    for (double wn : {0.0, 1.0, -0.1, 1.5, std::nan("")}) {
        EXPECT_THROW(iir::butter(3, wn), std::invalid_argument) << wn;
    }
    EXPECT_THROW(iir::butter(-1, 0.5), std::invalid_argument);

    // Order 3 pads 12 samples at each end: 12 samples are too few, 13 suffice.
    const auto c = iir::butter(3, 0.5);
    EXPECT_THROW(iir::filtfilt(c, std::vector<double>(12, 1.0)), std::invalid_argument);
    EXPECT_EQ(iir::filtfilt(c, std::vector<double>(13, 1.0)).size(), 13u);

    const std::vector<double> b{1.0};
    const std::vector<double> a0{0.0, 1.0};
    const std::vector<double> x(5, 1.0);
    EXPECT_THROW(iir::lfilter(b, a0, x), std::invalid_argument);
    std::vector<double> y(4);
    EXPECT_THROW(iir::lfilter(c.b, c.a, x, y), std::invalid_argument);
    std::vector<double> y5(5), bad_zi(2);
    EXPECT_THROW(iir::lfilter(c.b, c.a, x, y5, bad_zi), std::invalid_argument);
}
