// Zero-phase Butterworth filtering of one channel of a ten-second trace
// (2,000,000 samples at 200,000 samples per second), as trace conditioning does.
#include "vantorel/util/iir_filter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

namespace iir = vantorel::iir_filter;

std::vector<double> trace(std::size_t n) {
    std::mt19937_64 rng(3);
    std::normal_distribution<double> noise(0.0, 1e-4);
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = noise(rng) + 2e-5 * std::sin(i / 3000.0);
    return x;
}

// Order 3 at a normalised cut-off (the range argument in millionths).
void BM_Filtfilt3(benchmark::State& state) {
    const auto c = iir::butter(3, static_cast<double>(state.range(0)) * 1e-6);
    const auto x = trace(2'000'000);
    std::vector<double> out(x.size());
    std::vector<double> work;
    for (auto _ : state) {
        iir::filtfilt(c.b, c.a, x, out, work);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(x.size()));
}
// 49999 Hz, 100 Hz, 500 Hz and 40 kHz at 200,000 samples per second.
BENCHMARK(BM_Filtfilt3)
    ->Arg(499990)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(400000)
    ->Unit(benchmark::kMillisecond);

void BM_Design3(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(iir::butter(3, 0.49999));
}
BENCHMARK(BM_Design3);

}  // namespace
