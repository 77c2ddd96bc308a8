// Recounting the quadrant regions of 1,000,000 included events, as every drag
// step of a quadrant tool does.
#include "vantorel/threshold_stats.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

void BM_QuadrantRecount1M(benchmark::State& state) {
    std::mt19937 rng(7);
    std::lognormal_distribution<double> dist(0.0, 1.0);
    std::vector<double> x(1'000'000), y(1'000'000);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = dist(rng);
        y[i] = dist(rng);
    }
    double X = 1.0;
    for (auto _ : state) {
        X = X > 2.0 ? 0.5 : X + 0.01;  // a new threshold each step
        auto s = vantorel::threshold_stats::region_stats(
            vantorel::threshold_stats::ToolKind::Quadrant, x, y, X, 1.0, 1e-3);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_QuadrantRecount1M)->Unit(benchmark::kMillisecond);

}  // namespace
