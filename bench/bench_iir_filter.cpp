// Zero-phase Butterworth filtering of one channel of a ten-second trace
// (2,000,000 samples at 200,000 samples per second), as trace conditioning does.
#include "vantorel/util/iir_filter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <span>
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

// As conditioning runs it: in the caller's padded buffer, with the spare
// buffer that passes split into blocks run through (the 49999 Hz low-pass
// splits; the 100 Hz one runs sequentially). Real time: the split passes run
// on the pool's threads.
void BM_FiltfiltPadded3(benchmark::State& state) {
    const auto c = iir::butter(3, static_cast<double>(state.range(0)) * 1e-6);
    const auto x = trace(2'000'000);
    const std::size_t edge = iir::padlen(c.b, c.a);
    std::vector<double> w(x.size() + 2 * edge), spare(w.size());
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(x.begin(), x.end(), w.begin() + static_cast<std::ptrdiff_t>(edge));
        state.ResumeTiming();
        iir::filtfilt_padded(c.b, c.a, w.data(), x.size(), spare.data());
        benchmark::DoNotOptimize(w.data());
    }
    state.counters["split"] = iir::filtfilt_splits(c.b, c.a, x.size()) ? 1 : 0;
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(x.size()));
}
BENCHMARK(BM_FiltfiltPadded3)->Arg(499990)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One pass of the 49999 Hz low-pass split into blocks, in place (each block
// runs twice) and out of place (once), against the sequential pass.
void BM_SplitPass(benchmark::State& state) {
    const auto c = iir::butter(3, 0.49999);
    const auto x = trace(2'000'000);
    std::vector<double> y(x.size());
    const auto blocks = static_cast<std::size_t>(state.range(0));
    const bool in_place = state.range(1) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (in_place) std::copy(x.begin(), x.end(), y.begin());
        std::vector<double> z(3, 0.0);
        state.ResumeTiming();
        if (blocks == 1)
            iir::lfilter(c.b, c.a, in_place ? std::span<const double>(y) : x, y, z);
        else
            iir::lfilter_split(c.b, c.a, in_place ? std::span<const double>(y) : x, y, z, blocks,
                               1024);
        benchmark::DoNotOptimize(y.data());
    }
}
BENCHMARK(BM_SplitPass)
    ->Args({1, 0})
    ->Args({60, 1})
    ->Args({60, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Design3(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(iir::butter(3, 0.49999));
}
BENCHMARK(BM_Design3);

}  // namespace
