// Hot numeric paths of the noise measurement and the statistics: the power
// spectral density of a long trace, and a median and a percentile of many values.
#include "vantorel/util/pynum.h"
#include "vantorel/util/util_math.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr std::size_t kSamples = 2'000'000;

const std::vector<double>& trace() {
    static const std::vector<double> x = [] {
        std::vector<double> v(kSamples);
        std::uint64_t s = 12345;
        for (std::size_t i = 0; i < v.size(); ++i) {
            s = (1664525 * s + 1013904223) % 4294967296ULL;
            v[i] = static_cast<double>(s) / 4294967296.0 - 0.5 +
                   0.1 * std::sin(0.01 * static_cast<double>(i));
        }
        return v;
    }();
    return x;
}

void BM_Nps(benchmark::State& state) {
    const auto& x = trace();
    for (auto _ : state) {
        auto r = vantorel::util_math::nps(x, 500000.0, 10.0);  // 65536-sample segments
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_Nps)->Unit(benchmark::kMillisecond);

void BM_NpsFullLength(benchmark::State& state) {
    const auto& x = trace();
    for (auto _ : state) {
        auto r = vantorel::util_math::nps(x, 500000.0);  // one 2^20-sample segment
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_NpsFullLength)->Unit(benchmark::kMillisecond);

void BM_Median(benchmark::State& state) {
    const auto& x = trace();
    for (auto _ : state)
        benchmark::DoNotOptimize(vantorel::pynum::median(x));
}
BENCHMARK(BM_Median)->Unit(benchmark::kMillisecond);

void BM_Percentile(benchmark::State& state) {
    const auto& x = trace();
    for (auto _ : state)
        benchmark::DoNotOptimize(vantorel::pynum::percentile(x, 95.0));
}
BENCHMARK(BM_Percentile)->Unit(benchmark::kMillisecond);

}  // namespace
