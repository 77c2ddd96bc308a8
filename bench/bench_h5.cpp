// File I/O of the raw traces: a 4-channel acquisition of 2,000,000 samples per
// channel, written and read back through the HDF5 layer (gzip 4 + shuffle).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>

#include "vantorel/util/h5.h"

namespace {

// Times writing and reading one HDF5 dataset of doubles, for one and for four channels. Both
// benchmarks build their traces before the timed loop and use the same temporary file, which each
// creates and removes again, so they must not run at the same time. Creating or opening the file
// is part of each measured iteration.
constexpr size_t kSamples = 2'000'000;

vantorel::h5::Matrix make_traces(size_t channels) {
    vantorel::h5::Matrix m{channels, kSamples, std::vector<double>(channels * kSamples)};
    std::mt19937_64 rng(7);
    std::normal_distribution<double> noise(0.0, 1e-4);
    for (size_t c = 0; c < channels; ++c) {
        for (size_t i = 0; i < kSamples; ++i) {
            // Channels lie one after the other, so sample 5 of channel 1 is at index 2,000,005.
            m.data[c * kSamples + i] = -0.05 + noise(rng) + 1e-3 * std::sin(i * 1e-3);
        }
    }
    return m;
}

std::filesystem::path bench_file() {
    return std::filesystem::temp_directory_path() / "vantorel_bench_raw.h5";
}

void BM_WriteRawTraces(benchmark::State& state) {
    const auto traces = make_traces(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        auto f = vantorel::h5::File::create(bench_file());
        f.write_dataset("samples", traces);
        f.close();
    }
    // Counts uncompressed doubles, not bytes on disk: four channels make 4 x 2,000,000 x 8 =
    // 64,000,000 bytes per iteration.
    state.SetBytesProcessed(state.iterations() * traces.data.size() * sizeof(double));
    std::filesystem::remove(bench_file());
}
BENCHMARK(BM_WriteRawTraces)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_ReadRawTraces(benchmark::State& state) {
    const auto traces = make_traces(static_cast<size_t>(state.range(0)));
    {
        // The inner scope ends this handle's life before the timed loop opens the file.
        auto f = vantorel::h5::File::create(bench_file());
        f.write_dataset("samples", traces);
    }
    for (auto _ : state) {
        auto f = vantorel::h5::File::open(bench_file());
        auto v = f.dataset("samples").read_doubles();
        benchmark::DoNotOptimize(v.data());
    }
    state.SetBytesProcessed(state.iterations() * traces.data.size() * sizeof(double));
    std::filesystem::remove(bench_file());
}
BENCHMARK(BM_ReadRawTraces)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
