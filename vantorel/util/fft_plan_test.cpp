/*
 * Checks the cached FFT plans against a transform computed straight from the definition, against
 * small results worked out by hand, and under many threads at once. test_signal supplies
 * repeatable input and naive_rdft the reference spectrum. The tests reach the plans both through
 * the vector helpers rfft and irfft and directly through RealPlan with the caller's own buffers.
 * Plans are shared by the whole process, so a length planned once is found ready by later calls.
 */
#include "vantorel/util/fft_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <thread>
#include <vector>

namespace fp = vantorel::fft_plan;

namespace {

std::vector<double> test_signal(std::size_t n, double phase) {
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i);
        x[i] = std::sin(0.37 * t + phase) + 0.25 * std::cos(1.9 * t) + 0.01 * t;
    }
    return x;
}

// The DFT by its definition, for checking.
std::vector<std::complex<double>> naive_rdft(const std::vector<double>& x) {
    const std::size_t n = x.size();
    std::vector<std::complex<double>> out(n / 2 + 1);
    for (std::size_t k = 0; k < out.size(); ++k) {
        std::complex<double> s = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            // k * j is reduced modulo n because whole turns do not change the factor; the angle
            // stays below one turn, which helps the accuracy of cos and sin. With n = 7, k = 3, j
            // = 5 the product 15 becomes 1.
            const double a =
                -2.0 * std::numbers::pi * static_cast<double>(k * j % n) / static_cast<double>(n);
            s += x[j] * std::complex<double>(std::cos(a), std::sin(a));
        }
        out[k] = s;
    }
    return out;
}

}  // namespace

TEST(FftPlan, RfftMatchesDefinitionAndRoundTrips) {
    for (const std::size_t n : {1u, 2u, 7u, 64u, 100u, 257u, 1024u}) {
        const auto x = test_signal(n, 0.1);
        const auto X = fp::rfft(x);
        const auto ref = naive_rdft(x);
        ASSERT_EQ(X.size(), n / 2 + 1);
        for (std::size_t k = 0; k < X.size(); ++k)
            EXPECT_LT(std::abs(X[k] - ref[k]), 1e-9 * (1.0 + std::abs(ref[k]))) << n << " " << k;
        // n must be passed: 256 and 257 samples both give 129 bins, and irfft(X) alone would
        // assume the even length 256.
        const auto back = fp::irfft(X, n);
        ASSERT_EQ(back.size(), n);
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_NEAR(back[i], x[i], 1e-12) << n << " " << i;
    }
}

TEST(FftPlan, LengthArgumentPadsOrCuts) {
    const std::vector<double> x{1.0, 2.0, 3.0};
    // Padded to 4: [1, 2, 3, 0].
    const auto padded = fp::rfft(x, 4);
    ASSERT_EQ(padded.size(), 3u);
    EXPECT_NEAR(std::abs(padded[0] - std::complex<double>(6.0, 0.0)), 0.0, 1e-12);
    // Bin 1 turns by -i per sample: 1 + 2(-i) + 3(-1) + 0 = -2 - 2i.
    EXPECT_NEAR(std::abs(padded[1] - std::complex<double>(-2.0, -2.0)), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(padded[2] - std::complex<double>(2.0, 0.0)), 0.0, 1e-12);
    // Cut to 2: [1, 2].
    const auto cut = fp::rfft(x, 2);
    EXPECT_NEAR(cut[0].real(), 3.0, 1e-12);
    EXPECT_NEAR(cut[1].real(), -1.0, 1e-12);
    // Like numpy, the inverse ignores the imaginary parts of 0 Hz and Nyquist.
    const std::vector<std::complex<double>> X{{1.0, 5.0}, {2.0, 1.0}, {3.0, 7.0}};
    const auto y = fp::irfft(X, 4);
    // With the end bins taken as 1 and 3, y[0] = (1 + 2 * 2 + 3) / 4 = 2 and y[1] = (1 - 2 - 3) /
    // 4 = -1; the middle bin counts twice, for itself and its mirror.
    const std::vector<double> expected{2.0, -1.0, 0.0, 0.0};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(y[i], expected[i], 1e-12);
    EXPECT_THROW(fp::rfft(x, 0), std::invalid_argument);
}

TEST(FftPlan, CallerBuffersAlignedAndNot) {
    const std::size_t n = 96;
    const auto& plan = fp::RealPlan::get(n);
    EXPECT_EQ(&plan, &fp::RealPlan::get(n));  // made once per length
    const auto x = test_signal(n, 0.7);
    const auto ref = fp::rfft(x);

    fp::RealBuffer in(n);
    fp::ComplexBuffer out(plan.bins());
    std::copy(x.begin(), x.end(), in.data());
    plan.forward(in.data(), out.data());
    // Exact equality can be asked for here: rfft runs the same plan on buffers aligned the same
    // way.
    for (std::size_t k = 0; k < plan.bins(); ++k)
        EXPECT_EQ(out[k], ref[k]);
    EXPECT_EQ(in[5], x[5]);  // the forward transform keeps its input

    // Misaligned buffers (one double in) go through a copy and give the same result.
    std::vector<double> raw(n + 1);
    std::copy(x.begin(), x.end(), raw.begin() + 1);
    std::vector<std::complex<double>> spec(plan.bins() + 1);
    plan.forward(raw.data() + 1, spec.data());
    for (std::size_t k = 0; k < plan.bins(); ++k)
        EXPECT_EQ(spec[k], ref[k]);

    // inverse keeps its input; the result is unscaled.
    std::vector<double> back(n);
    plan.inverse(out.data(), back.data());
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_NEAR(back[i] / static_cast<double>(n), x[i], 1e-12);
    // Must come before inverse_destructive below, which may overwrite out.
    EXPECT_EQ(out[3], ref[3]);
    fp::RealBuffer back2(n);
    plan.inverse_destructive(out.data(), back2.data());
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_NEAR(back2[i], back[i], 1e-12);
}

TEST(FftPlan, ConcurrentPlanningAndExecution) {
    // Many threads plan new lengths and run shared plans at once; every result
    // equals the single-threaded one.
    const std::vector<std::size_t> lengths{128, 200, 333, 512, 1000, 4096, 6000, 8192};
    std::vector<std::vector<std::complex<double>>> expected;
    for (const auto n : lengths)
        expected.push_back(fp::rfft(test_signal(n, 0.0)));
    std::vector<std::thread> threads;
    // One counter per thread, so no lock is needed; they are read only after the joins.
    std::vector<int> bad(16, 0);
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&, t] {
            for (int rep = 0; rep < 10; ++rep) {
                // Threads whose numbers differ by 8 take the same lengths in the same order, so
                // one plan can be run by several at once.
                const std::size_t i = static_cast<std::size_t>(t + rep) % lengths.size();
                const auto X = fp::rfft(test_signal(lengths[i], 0.0));
                if (X != expected[i]) ++bad[static_cast<std::size_t>(t)];
                // A length no other test used, planned concurrently.
                const std::size_t fresh = 3000 + static_cast<std::size_t>(t * 7 + rep);
                const auto y = fp::irfft(fp::rfft(test_signal(fresh, 1.0)), fresh);
                if (std::fabs(y[1] - test_signal(fresh, 1.0)[1]) > 1e-10)
                    ++bad[static_cast<std::size_t>(t)];
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 16; ++t)
        EXPECT_EQ(bad[static_cast<std::size_t>(t)], 0) << t;
}
