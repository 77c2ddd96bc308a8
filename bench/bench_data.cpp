// Filtering a combined record of 1,000,000 events: one polygon and one linear
// filter, then the transit-time estimate over the filtered events.
#include <benchmark/benchmark.h>

#include <random>

#include "vantorel/data.h"
#include "vantorel/vt_peak.h"

namespace {

using namespace vantorel;

// Builds one statistics record of n events in memory. The same seed gives the same events, so the
// number kept by the filters can be compared between runs.
DataPtr component(const std::string& name, std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> dia(120.0, 30.0), width(35.0, 5.0), sn(15.0, 5.0);
    // Reserved in full up front, so that half a million appended peaks do not make the list
    // reallocate and copy itself repeatedly.
    auto pks = std::make_shared<PeakList>();
    pks->reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        VantorelPeak p;
        p.ch[0].width = width(gen);
        p.ch[0].sn = sn(gen);
        p.ch[0].index = static_cast<std::int32_t>(i);
        p.set_pk_arbdia(dia(gen));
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
    // An empty value: no transit-time method is chosen for the record.
    r->set(keys::tt_method, std::monostate{});
    r->set(keys::pks, pks);
    r->set(keys::negpks, std::make_shared<PeakList>());
    r->set(keys::baseline_peaks, std::make_shared<PeakList>());
    // Formatting comes last because it works on the fields set above. A field added to this record
    // belongs before this call.
    r->format_stats_datad(nullptr, keys::kind_stats, LoadMode::load);
    return r;
}

DataPtr combined() {
    auto r = std::make_shared<VantorelData>();
    r->set(keys::datatype, std::string("comb"));
    r->set(keys::statsfname, std::string("20240105_cc01.h5"));
    r->set(keys::date, std::string("20240105"));
    // Two halves of 500,000 make up the million events. The different seeds keep the second from
    // being a copy of the first.
    r->set(keys::datads, DataPtrList{component("20240105_003_ss00.h5", 500000, 1),
                                     component("20240105_004_ss00.h5", 500000, 2)});
    // Factors of 1.0 are neutral, so the filter limits below can be read directly against the
    // drawn diameters.
    for (auto k : {keys::dsRefine, keys::csRefine, keys::diameterScalingFactor})
        r->set(k, 1.0);
    r->set(keys::mesf_refine, RealArray{1.0, 1.0, 1.0});
    r->set(keys::mesf_scaling_factors, RealArray{1.0, 1.0, 1.0});
    r->set(keys::cartridge_size_range, RealArray{40.0, 400.0});
    r->set(keys::tt_method, std::monostate{});
    r->format_stats_datad(nullptr, keys::kind_comb, LoadMode::load);
    return r;
}

void BM_FilterCombinedMillion(benchmark::State& state) {
    const DataPtr rec = combined();
    // Vertices are (diameter, width) pairs. At the mean diameter of 120 the outline spans widths
    // from about 22.1 to 47.3, so the mean width of 35 lies well inside it, while events far from
    // both means fall outside.
    const vantorel::PeakFilter poly(
        "gate", "pk_arbdia", "pk_width",
        std::vector<vantorel::Vertex>{{60.0, 20.0}, {200.0, 25.0}, {180.0, 50.0}, {70.0, 45.0}},
        std::string("Polygon"), true, false);
    // A linear filter limits its first quantity alone, so the vertices have no second coordinate.
    // The limits 25 and 45 lie two standard deviations either side of the mean width, which covers
    // about 95% of the drawn widths.
    const vantorel::PeakFilter lin(
        "tt", "pk_width", "pk_arbdia",
        std::vector<vantorel::Vertex>{{25.0, std::nullopt}, {45.0, std::nullopt}},
        std::string("Linear"));
    for (auto _ : state) {
        // Set anew in each pass, so that each one starts from the same two filters.
        rec->set(keys::peak_filters, FilterList{poly, lin});
        rec->apply_peak_filters();  // both filters, then the transit time
        benchmark::DoNotOptimize(rec->real(keys::csMeanTT));
    }
    // Read once after the loop, from the last pass. A changed count means the filters did
    // different work, and the times are then not comparable.
    state.counters["kept"] = static_cast<double>(rec->peaks(keys::filteredPeaks)->size());
}
BENCHMARK(BM_FilterCombinedMillion)->Unit(benchmark::kMillisecond);

}  // namespace
