// The peak-filter library file with 2,000 filters: reading it (the start of
// the analysis window) and one addition with its rewrite of the whole file.
#include "derazid/controller/peak_filter_library.h"
#include "tests/support/test_support.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using vantorel::PeakFilter;
using vantorel::Vertex;

// Times loading a JSON library of peak filters and adding one filter to it. Both benchmarks first
// write a generated library into a temporary directory of their own, then work on that path
// through PeakFilterLibrary. Reading constructs a new object in each iteration, while adding keeps
// one object and undoes the addition untimed.
constexpr int kFilters = 2000;

// Linear filters of five types and a polygon every tenth.
vantorel::FilterList library_of(int n) {
    static const char* const pars[] = {"pk_width", "pk_sn", "pk_sym", "fl1_size", "pk_arbdia"};
    vantorel::FilterList out;
    for (int i = 0; i < n; ++i) {
        const std::string name = "filter " + std::to_string(i);
        // For 2,000 filters this gives 200 polygons (i = 9, 19, ...) and 1,800 linear ones.
        // Because i % 5 is 4 at each polygon, "pk_arbdia" is the first parameter only at i = 4,
        // 14, 24 and so on.
        if (i % 10 == 9)
            out.emplace_back(name, "fl1_size", "fl2_size",
                             std::vector<Vertex>{{0.1, 0.1}, {1.0 + i, 0.2}, {0.5, 2.0}}, "Polygon",
                             true, true);
        else
            out.emplace_back(
                name, pars[i % 5], "pk_arbdia",
                std::vector<Vertex>{{1.0 + i, std::nullopt}, {100.0 + i, std::nullopt}}, "Linear");
    }
    return out;
}

void BM_PeakFilterLibraryRead(benchmark::State& state) {
    vantorel::testing::TempDir dir;
    const fs::path file = dir.path() / "PeakFilters.json";
    vantorel::testing::write_text_file(file,
                                       derazid::peak_filter_library_text(library_of(kFilters)));
    for (auto _ : state) {
        derazid::PeakFilterLibrary lib(file.string());
        // A wrong count is reported as an error, so that a load which dropped filters does not
        // pass as a fast one.
        if (lib.filters().size() != kFilters) state.SkipWithError("filters lost");
        benchmark::DoNotOptimize(lib.filters().data());
    }
    state.SetLabel("2,000 filters");
}
BENCHMARK(BM_PeakFilterLibraryRead)->Unit(benchmark::kMillisecond);

void BM_PeakFilterLibraryAddAndRewrite(benchmark::State& state) {
    vantorel::testing::TempDir dir;
    const fs::path file = dir.path() / "PeakFilters.json";
    vantorel::testing::write_text_file(file,
                                       derazid::peak_filter_library_text(library_of(kFilters)));
    derazid::PeakFilterLibrary lib(file.string());
    // Numbers the added filters, so that no two iterations add the same name.
    int i = 0;
    for (auto _ : state) {
        lib.add(PeakFilter("added " + std::to_string(i++), "pk_width", "pk_arbdia",
                           std::vector<Vertex>{{10.0, std::nullopt}, {100.0, std::nullopt}},
                           "Linear"));
        state.PauseTiming();
        // Taking one filter off again brings the library back to 2,000 before the next addition,
        // so later iterations do not rewrite a longer file.
        lib.remove(lib.filters().size() - 1);
        state.ResumeTiming();
    }
    state.SetLabel("2,000 filters, the file synced and renamed");
}
BENCHMARK(BM_PeakFilterLibraryAddAndRewrite)->Unit(benchmark::kMillisecond);

}  // namespace
