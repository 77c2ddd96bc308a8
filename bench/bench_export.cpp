// The size-distribution exports of 20 records of 100,000 events each (and as
// many background events): the workbook and the CSV with background
// subtraction, and the histograms alone, which are most of their time.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>
#include <random>

#include "vantorel/data.h"
#include "vantorel/data_export.h"
#include "vantorel/vt_peak.h"

namespace {

using namespace vantorel;
namespace fs = std::filesystem;
namespace dx = data_export;

// The caller owns the generator and each call advances it, so consecutive calls with the same
// generator give different lists. Each event takes its three draws in a fixed order (width, sn,
// diameter); reordering them changes the data for a given seed.
PeakListPtr events(std::size_t n, double mean, std::mt19937& gen) {
    std::normal_distribution<double> dia(mean, 30.0), width(35.0, 5.0), sn(15.0, 5.0);
    auto pks = std::make_shared<PeakList>();
    pks->reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        VantorelPeak p;
        p.ch[0].width = width(gen);
        p.ch[0].sn = sn(gen);
        p.ch[0].index = static_cast<std::int32_t>(i);
        // A normal draw can fall below zero: with mean 60 and deviation 30 that is two deviations
        // down, roughly 2% of events. Taking the absolute value folds those back, so -12 becomes
        // 12.
        p.set_pk_arbdia(std::abs(dia(gen)));
        pks->push_back(p);
    }
    return pks;
}

// The records are built on the first call and then shared by the three benchmarks of this file.
// Callers fetch them before their timed loop, which keeps the two million peaks per set of ten
// records out of the measurement.
const std::vector<DataPtr>& records() {
    static const std::vector<DataPtr> recs = [] {
        std::vector<DataPtr> out;
        for (unsigned j = 0; j < 20; ++j) {
            // Seeding with j + 1 makes the records differ from each other yet repeat exactly from
            // run to run.
            std::mt19937 gen(j + 1);
            auto r = std::make_shared<VantorelData>();
            // Gives 100 to 119, so every record has its own file name with a three-digit number.
            const std::string n = std::to_string(100 + j);
            r->set(keys::datatype, std::string("stats"));
            r->set(keys::filename, "20240105_" + n + ".h5");
            r->set(keys::statsfname, "20240105_" + n + "_ss00.h5");
            r->set(keys::date, std::string("20240105"));
            r->set(keys::timestamp_raw, std::string("2024-01-05T14:03:27"));
            r->set(keys::sampleDescription, std::string("beads, 100 nm"));
            r->set(keys::acqtime, 60.0);
            r->set(keys::csA, 2e-06);
            r->set(keys::diameterScalingFactor, 1.0);
            r->set(keys::cartridge_size_range, RealArray{40.0, 400.0});
            r->set(keys::setPs, RealArray{2.5, 5.0});
            r->set(keys::tt_method, std::monostate{});
            r->set(keys::pks, events(100000, 120.0, gen));
            r->set(keys::negpks, events(100000, 60.0, gen));
            r->set(keys::baseline_peaks, std::make_shared<PeakList>());
            // Comes last because the record must already hold its lists and settings.
            r->format_stats_datad(nullptr, keys::kind_stats, LoadMode::load);
            out.push_back(r);
        }
        return out;
    }();
    return recs;
}

dx::ExportParameters with_background() {
    dx::ExportParameters p;
    p.background_subtraction = true;
    return p;
}

// The process id keeps two benchmark processes running at once from writing to the same file.
std::string out_file(const char* ext) {
    return (fs::temp_directory_path() / ("vt_bench_export_" + std::to_string(::getpid()) + ext))
        .string();
}

void BM_CsdWorkbook20x100k(benchmark::State& state) {
    const auto& recs = records();
    const std::string file = out_file(".xlsx");
    // Every iteration exports to the same path, so only the first one starts without an existing
    // file. The removal after the loop is not timed.
    for (auto _ : state)
        dx::export_csd(file, recs, with_background(), std::string("mollusqwirt"));
    fs::remove(file);
}
BENCHMARK(BM_CsdWorkbook20x100k)->Unit(benchmark::kMillisecond);

void BM_CsdCsv20x100k(benchmark::State& state) {
    const auto& recs = records();
    const std::string file = out_file(".csv");
    for (auto _ : state)
        dx::export_csd(file, recs, with_background(), std::nullopt);
    fs::remove(file);
}
BENCHMARK(BM_CsdCsv20x100k)->Unit(benchmark::kMillisecond);

// What the workbook and the CSV each spend on histograms.
void BM_CsdHistograms20x100k(benchmark::State& state) {
    const auto& recs = records();
    // The options are worked out once, outside the loop, so that only the histograms are timed.
    // One iteration covers all 20 records.
    const auto opts = dx::parse_export_parameters_dict(with_background());
    for (auto _ : state)
        for (const auto& r : recs)
            benchmark::DoNotOptimize(dx::record_csds(*r, opts));
}
BENCHMARK(BM_CsdHistograms20x100k)->Unit(benchmark::kMillisecond);

}  // namespace
