// Measurement files: reading the traces of a 4-channel raw file of 2,000,000
// samples per channel, and writing and reading a statistics file of 100,000
// events (the table alone, and the whole record with its defaults).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "vantorel/data.h"
#include "vantorel/data_files.h"
#include "vantorel/util/h5.h"
#include "vantorel/util_data.h"
#include "vantorel/util_file_io_raw.h"
#include "vantorel/vt_peak.h"

namespace {

using namespace vantorel;
namespace fs = std::filesystem;

constexpr Eigen::Index kSamples = 2'000'000;
constexpr std::size_t kEvents = 100'000;

// Creating a folder that already exists is not an error, so each benchmark can call this without
// regard to order.
fs::path bench_dir() {
    const fs::path p = fs::temp_directory_path() / "vantorel_bench_files";
    fs::create_directories(p);
    return p;
}

void BM_ReadRawTraces4x2M(benchmark::State& state) {
    const fs::path path = bench_dir() / "20240105_001.h5";
    // Clears a file left behind by an interrupted run; a missing file is not an error.
    fs::remove(path);
    {
        // The inner block frees the record and its 64 MB matrix before the timed loop starts.
        VantorelData rec;
        auto s = std::make_shared<TraceMatrix>(4, kSamples);
        std::mt19937_64 rng(7);
        std::normal_distribution<double> noise(0.0, 1e-4);
        // Samples are drawn channel by channel from one generator, so every channel has different
        // noise around the same level of -0.05.
        for (Eigen::Index c = 0; c < 4; ++c)
            for (Eigen::Index i = 0; i < kSamples; ++i)
                (*s)(c, i) = -0.05 + noise(rng);
        rec.set(keys::samples, s);
        // This is the count per channel, 2,000,000, not the 8,000,000 samples of the whole matrix.
        rec.set(keys::n_samp, std::int64_t{kSamples});
        if (!util_file_io::save_raw_to_h5(rec, path.string()).first) {
            state.SkipWithError("cannot write the raw file");
            return;
        }
    }
    for (auto _ : state) {
        TracesPtr t = util_file_io::get_samples_from_raw_file(path.string());
        benchmark::DoNotOptimize(t->data());
    }
    // 4 channels * 2,000,000 samples * 8 bytes = 64,000,000 bytes per iteration, the size of the
    // traces as doubles in memory whatever the file takes on disk.
    state.SetBytesProcessed(state.iterations() * 4 * kSamples * 8);
    fs::remove(path);
}
BENCHMARK(BM_ReadRawTraces4x2M)->Unit(benchmark::kMillisecond);

// Builds the same record on every call because the seed is fixed; only the stored file name
// varies. Callers do this before their timed loop.
DataPtr stats_record(const std::string& name) {
    std::mt19937 gen(3);
    std::normal_distribution<double> dia(120.0, 30.0), width(35.0, 5.0), sn(15.0, 5.0);
    auto pks = std::make_shared<PeakList>();
    pks->reserve(kEvents);
    for (std::size_t i = 0; i < kEvents; ++i) {
        PeakChannel e;
        e.set_fit_form("gaussian");
        e.index = static_cast<std::int32_t>(i * 50 + 1);
        e.width = width(gen);
        e.sn = sn(gen);
        e.size = 0.01;
        e.arbdia_raw = dia(gen);
        // Every event gets these same four fit parameters; only width, sn, diameter and the other
        // channels' sizes vary.
        const double params[] = {0.01, 0.0, 10.0, 12.0};
        e.set_params(params);
        // The peak is built from the finished channel e, so e has to be complete by now. The loop
        // then fills the sizes of the channels after the first.
        VantorelPeak p(e);
        for (std::size_t c = 1; c < kPeakChannelCount; ++c)
            p.ch[c].size = 0.1 * sn(gen);
        pks->push_back(p);
    }
    auto r = std::make_shared<VantorelData>();
    r->set(keys::datatype, std::string("stats"));
    r->set(keys::filename, std::string("20240105_003.h5"));
    r->set(keys::statsfname, name);
    r->set(keys::date, std::string("20240105"));
    r->set(keys::timestamp_raw, std::string("2024-01-05T14:03:27"));
    r->set(keys::acqtime, 60.0);
    r->set(keys::csA, 2e-06);
    r->set(keys::diameterScalingFactor, 1.0);
    r->set(keys::cartridge_size_range, RealArray{40.0, 400.0});
    r->set(keys::tt_method, std::monostate{});
    r->set(keys::pks, pks);
    // Copies the first 1,000 events into a list of their own, as the next line does again. The
    // iterators are valid only while kEvents is at least 1,000.
    r->set(keys::negpks, std::make_shared<PeakList>(pks->begin(), pks->begin() + 1000));
    r->set(keys::baseline_peaks, std::make_shared<PeakList>(pks->begin(), pks->begin() + 1000));
    r->format_stats_datad(nullptr, keys::kind_stats, LoadMode::load);
    return r;
}

void BM_WriteStatsFile100k(benchmark::State& state) {
    const DataPtr rec = stats_record("20240105_003_ss00.h5");
    const fs::path path = bench_dir() / "20240105_003_ss00.h5";
    for (auto _ : state) {
        if (!save_record_to_h5(*rec, path.string(), keys::kind_stats).first) {
            state.SkipWithError("cannot write the statistics file");
            // SkipWithError does not leave a range-based loop by itself, so the break is needed to
            // stop at the first failure.
            break;
        }
    }
    // Counts the 100,000 events of pks; the 1,000 in each of the two smaller lists are written too
    // but not counted.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kEvents));
    fs::remove(path);
}
BENCHMARK(BM_WriteStatsFile100k)->Unit(benchmark::kMillisecond);

void BM_ReadPeakTable100k(benchmark::State& state) {
    const fs::path path = bench_dir() / "20240105_003_ss00.h5";
    // Each reading benchmark writes its own file, so it can be run alone with a filter and does
    // not depend on the writing benchmark, which removes its file.
    save_record_to_h5(*stats_record(path.filename().string()), path.string(), keys::kind_stats);
    for (auto _ : state) {
        // The file is opened anew in each iteration, so the time includes opening and closing it
        // as well as reading the table.
        h5::File f = h5::File::open(path);
        auto rows = util_data::read_peaks_from_hd5_into_peaks_list(f.dataset("pks"));
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kEvents));
    fs::remove(path);
}
BENCHMARK(BM_ReadPeakTable100k)->Unit(benchmark::kMillisecond);

void BM_LoadStatsRecord100k(benchmark::State& state) {
    const fs::path path = bench_dir() / "20240105_003_ss00.h5";
    save_record_to_h5(*stats_record(path.filename().string()), path.string(), keys::kind_stats);
    for (auto _ : state) {
        // A fresh record each time means nothing loaded earlier is reused; destroying it is part
        // of the measured time.
        VantorelData rec;
        load_stats_record(rec, nullptr, path.string(), keys::kind_stats, LoadMode::load);
        benchmark::DoNotOptimize(rec.size());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kEvents));
    fs::remove(path);
}
BENCHMARK(BM_LoadStatsRecord100k)->Unit(benchmark::kMillisecond);

}  // namespace
