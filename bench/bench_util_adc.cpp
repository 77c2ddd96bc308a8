// The main ADC board's formatting of a 60 s fluorescence acquisition: five
// scanned channels of 12,000,000 counts each (200 kHz, averaging ratio 1)
// into four rows of 12,000,000 volts, the library buffer freed. Also the
// one-channel electrical acquisition of the same length (5,000,000 counts per
// second averaged over 5). Target: within 0.3 s for the fluorescence case.
#include <benchmark/benchmark.h>

#include "daq_wrapper/daq_mock/board_library.h"
#include "daq_wrapper/daq_mock/mock_instrument_model.h"
#include "daq_wrapper/daq_mock/ul.h"
#include "daq_wrapper/daq_wrapper.h"
#include "vantorel/util/console.h"
#include "vantorel/util/util_adc_usb2527.h"

#include <cstdint>

namespace {

using namespace vantorel;
using daq_wrapper::daq;

constexpr std::int64_t kSamplesPerChannel = 12'000'000;  // 60 s at 200 kHz

// A filled scan buffer, as the board leaves it after the scan.
daq_wrapper::MemHandle scan_buffer(std::int64_t rows, int channels) {
    const daq_wrapper::MemHandle h = daq().win_buf_alloc(rows * channels);
    auto s = daq().buffer_samples(h);
    std::uint16_t v = 12345;
    for (auto& x : s)
        x = v = static_cast<std::uint16_t>(v * 75u + 74u);
    return h;
}

void select_simulated_library() {
    static const bool once = [] {
        const console::Capture quiet;
        const char* argv[] = {"vantorel_bench", "-f"};
        return daq_wrapper::select_daq_library(2, argv);
    }();
    (void)once;
}

void BM_FormatScanDataFluorescence60s(benchmark::State& state) {
    select_simulated_library();
    AdcBoardUSB2527 board(10, "USB-2527");
    for (auto _ : state) {
        state.PauseTiming();
        const auto h = scan_buffer(kSamplesPerChannel, 5);
        state.ResumeTiming();
        TraceMatrix m = board.format_scan_data(h, kSamplesPerChannel, 5, 1, kSamplesPerChannel);
        benchmark::DoNotOptimize(m.data());
        state.PauseTiming();
        m.resize(0, 0);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kSamplesPerChannel * 5);
}
BENCHMARK(BM_FormatScanDataFluorescence60s)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FormatScanDataElectrical60s(benchmark::State& state) {
    select_simulated_library();
    AdcBoardUSB2527 board(10, "USB-2527");
    const std::int64_t total = kSamplesPerChannel * 5;  // one channel at 1 MHz
    for (auto _ : state) {
        state.PauseTiming();
        const auto h = scan_buffer(total, 1);
        state.ResumeTiming();
        TraceMatrix m = board.format_scan_data(h, total, 1, 5, kSamplesPerChannel);
        benchmark::DoNotOptimize(m.data());
        state.PauseTiming();
        m.resize(0, 0);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * total);
}
BENCHMARK(BM_FormatScanDataElectrical60s)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
