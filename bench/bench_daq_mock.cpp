// The simulated instrument's replay: one recorded acquisition of 200,000
// samples read from its file and written into a library buffer of 1,000,000
// points (one channel scanned at 1 MHz, each sample five times), and the
// conversion to counts alone; also the four-channel replay of 1,000,000
// points (five channels, 200,000 each).
#include <benchmark/benchmark.h>

#include "daq_wrapper/daq_mock/board_library.h"
#include "daq_wrapper/daq_mock/mock_instrument_model.h"
#include "daq_wrapper/daq_mock/synthetic_acquisition.h"
#include "daq_wrapper/recorded_data.h"
#include "vantorel/util/console.h"

#include <filesystem>
#include <string>

namespace {

using namespace vantorel::daq_wrapper;
namespace fs = std::filesystem;

// Points over all scanned channels together, not per channel: five channels share it as 200,000
// each.
constexpr std::int64_t kPoints = 1'000'000;

fs::path recordings(int channels) {
    // The channel count in the name keeps the two replays' recordings apart. Clearing the folder
    // first removes what an interrupted run may have left, so the replay finds just the
    // acquisition written below.
    const fs::path p =
        fs::temp_directory_path() / ("vantorel_bench_mock_" + std::to_string(channels));
    fs::remove_all(p);
    daq_mock::SyntheticOptions o;
    o.channels = channels;
    o.samples = 200000;
    o.pulses = 400;
    o.tail = 2000;
    o.count_grid = true;
    daq_mock::write_synthetic_acquisition(p.string(), o);
    return p;
}

// The rate is per channel. One channel at 1e6 and five scanned channels at 2e5 both come to a
// million points per second, so either replay stands for one second of acquisition.
void replay(benchmark::State& state, int channels, double rate) {
    const fs::path dir = recordings(channels);
    daq_mock::BoardLibrary boards;
    const vantorel::console::Capture quiet;
    daq_mock::MockInstrument instrument(boards, dir.string());
    instrument.config(10, channels);
    // Sized for exactly the points each replay writes, and reused by all passes so that allocation
    // is not timed. It belongs to the board library and is given back there after the loop.
    const MemHandle buf = boards.win_buf_alloc(kPoints);
    for (auto _ : state) {
        instrument.replay_next_file(kPoints, rate, buf);
        benchmark::DoNotOptimize(boards.buffer_samples(buf).data());
    }
    // Makes the report show points per second: a pass of 10 ms would read as 100 million.
    state.SetItemsProcessed(state.iterations() * kPoints);
    boards.win_buf_free(buf);
    fs::remove_all(dir);
}

void BM_ReplayMillionPointsOneChannel(benchmark::State& state) {
    replay(state, 1, 1e6);
}
BENCHMARK(BM_ReplayMillionPointsOneChannel)->Unit(benchmark::kMillisecond);

void BM_ReplayMillionPointsFourChannels(benchmark::State& state) {
    replay(state, 4, 2e5);
}
BENCHMARK(BM_ReplayMillionPointsFourChannels)->Unit(benchmark::kMillisecond);

void BM_CountsFromSamplesMillionPoints(benchmark::State& state) {
    // The trace is synthesized before the loop, so the conversion is timed without it and without
    // any file access.
    const auto rows = daq_mock::make_synthetic_trace([] {
                          daq_mock::SyntheticOptions o;
                          o.samples = 200000;
                          o.pulses = 400;
                          o.tail = 2000;
                          return o;
                      }())
                          .samples;
    for (auto _ : state) {
        // Each of the 200,000 samples is repeated five times for one channel, giving the 1,000,000
        // counts that the item rate below assumes.
        auto counts = recorded_data::get_ad_data_from_samples(*rows, 1, 5);
        benchmark::DoNotOptimize(counts.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_CountsFromSamplesMillionPoints)->Unit(benchmark::kMillisecond);

}  // namespace
