// Combining 20 statistics records of 100,000 events each: the combined record,
// its file and its database rows (the run report is not part of it).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <filesystem>
#include <random>

#include "derazid/controller/combine_stats.h"
#include "tests/support/analysis_doubles.h"
#include "tests/support/data_fixtures.h"
#include "tests/support/test_support.h"
#include "vantorel/csd_builder.h"
#include "vantorel/util/console.h"

namespace {

namespace fs = std::filesystem;
using namespace vantorel;

std::vector<DataPtr> components(int count, std::size_t events) {
    std::vector<DataPtr> out;
    for (int c = 0; c < count; ++c) {
        // Seeded by the record's number, so the records differ from each other but are the same in
        // every run, which keeps timings comparable.
        std::mt19937 gen(static_cast<unsigned>(c + 1));
        std::normal_distribution<double> dia(120.0, 30.0), width(35.0, 5.0), sn(15.0, 5.0);
        std::vector<testing::PeakSpec> specs(events);
        for (std::size_t i = 0; i < events; ++i) {
            specs[i].width = width(gen);
            specs[i].sn = sn(gen);
            specs[i].arbdia = dia(gen);
            specs[i].index = static_cast<int>(i);
        }
        // Three digits with leading zeros: record 3 becomes "003", giving run_20240105_003_ss00.h5
        // as the statistics file and 20240105_003.h5 as the acquisition it names.
        const std::string n = fmt::format("{:03d}", c);
        DataPtr r = testing::make_stats_record("run_20240105_" + n + "_ss00.h5", specs, {},
                                               {{20.0, 5.0, 40.0}});
        r->set(keys::filename, "20240105_" + n + ".h5");
        r->set(keys::sampleDescription, std::string("beads"));
        out.push_back(r);
    }
    return out;
}

void BM_CombineTwentyStatisticsRecords(benchmark::State& state) {
    // The two million events are drawn once, ahead of the timed loop, so their generation does not
    // count.
    const auto list = components(20, 100000);
    testing::TempDir dir("vt_bench_combine");
    testing::FakeAnalysisWindow window((dir.path() / "refs").string());
    window.db->set_csd_builder(plot_routines::make_db_csd_builder());
    // All passes write to this one folder and to the same window database, so a later pass runs
    // with the output of the earlier ones present.
    const fs::path folder = dir.path() / "out";
    fs::create_directories(folder);
    for (auto _ : state) {
        // Collects the console output of the pass, so that printing to a terminal does not add to
        // the time.
        console::Capture quiet;
        auto result = derazid::combine_stats_records(list, "2024-03-05T12:00:00.000250");
        const auto out =
            derazid::write_combined_file(*window.db, *result.combined, window.mold.get(),
                                         folder.string(), "run", window.log, {});
        // Marks the benchmark as failed with the writer's message; otherwise a pass that wrote no
        // file would look like a fast one.
        if (!out.written) state.SkipWithError(out.error.c_str());
        benchmark::DoNotOptimize(out);
    }
}
// Three passes are fixed here, in place of the library's own choice of a count, because each one
// handles 20 x 100,000 events and writes a file.
BENCHMARK(BM_CombineTwentyStatisticsRecords)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
