// FCS export of a statistics record of 1,000,000 filtered events with three
// fluorescence channels (14 parameters, 56 MB of DATA), against its parts: the
// attribute reads alone and one fwrite of the same number of bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "vantorel/data.h"
#include "vantorel/export_to_fcs.h"
#include "vantorel/util/console.h"
#include "vantorel/vt_peak.h"

namespace {

using namespace vantorel;
namespace fs = std::filesystem;
namespace fcs = export_to_fcs;

// Sets both the length of the peak list and the byte counts reported below, so the rates stay
// right if it is changed.
constexpr std::size_t kEvents = 1'000'000;

// The static pointer keeps the record alive until the program ends, so the returned reference
// stays valid. Both benchmarks that read the record share it, and it is built only once.
const VantorelData& million_events() {
    static const DataPtr rec = [] {
        std::mt19937 gen(7);
        std::normal_distribution<double> dia(120.0, 30.0), width(35.0, 5.0), sn(15.0, 5.0);
        std::lognormal_distribution<double> fl(0.0, 1.0);
        auto pks = std::make_shared<PeakList>();
        pks->reserve(kEvents);
        for (std::size_t i = 0; i < kEvents; ++i) {
            VantorelPeak p;
            p.ch[0].width = width(gen);
            p.ch[0].sn = sn(gen);
            // Size and diameter come from separate draws, so the two are not correlated in this
            // data.
            p.ch[0].size = 0.01 * dia(gen);
            // The largest index is 999,999 * 50 = 49,999,950, well within 32 bits. A much larger
            // event count or spacing would have to be checked against that limit.
            p.ch[0].index = static_cast<std::int32_t>(i * 50);
            p.set_pk_arbdia(dia(gen));
            // Channel 0 is the electrical one filled above; 1 to 3 are fluorescence. The
            // log-normal draw keeps their sizes positive.
            for (std::size_t c = 1; c < 4; ++c) {
                p.ch[c].size = fl(gen);
                p.ch[c].sn = sn(gen);
            }
            pks->push_back(p);
        }
        auto r = std::make_shared<VantorelData>();
        r->absPath = "/data/20240105_003_ss00.h5";
        r->set(keys::datatype, std::string("stats"));
        r->set(keys::filename, std::string("20240105_003.h5"));
        r->set(keys::statsfname, std::string("20240105_003_ss00.h5"));
        r->set(keys::date, std::string("20240105"));
        r->set(keys::timestamp_raw, std::string("2024-01-05T14:03:27.512000"));
        r->set(keys::acqtime, 60.0);
        r->set(keys::csA, 2e-06);
        r->set(keys::hardware_version, std::int64_t{10});
        r->set(keys::diameterScalingFactor, 1.0);
        r->set(keys::cartridge_size_range, RealArray{40.0, 400.0});
        r->set(keys::tt_method, std::monostate{});
        // Three enabled channels match the three filled for each event and the 3 given to
        // createAttributesList below.
        r->set(keys::fluor_config, BoolArray{true, true, true});
        r->set(keys::pks, pks);
        r->set(keys::negpks, std::make_shared<PeakList>());
        r->set(keys::baseline_peaks, std::make_shared<PeakList>());
        r->format_stats_datad(nullptr, keys::kind_stats, LoadMode::load);
        return r;
    }();
    return *rec;
}

// The folder is created on the first call and left in place; the benchmarks remove only their own
// files from it.
fs::path out_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / "vantorel_bench_fcs";
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

void BM_ExportFcs_1M_x14(benchmark::State& state) {
    const VantorelData& rec = million_events();
    const std::string target = (out_dir() / "export.fcs").string();
    console::Capture quiet;
    for (auto _ : state) {
        const auto res = fcs::exportFCS(target, rec);
        if (!res.ok()) state.SkipWithError(res.message.c_str());
    }
    // Per iteration 1,000,000 events * 14 parameters * 4 bytes = 56,000,000 bytes. Only DATA is
    // counted, not the other parts of the file.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kEvents * 14 * 4));
    fs::remove(target);
}
BENCHMARK(BM_ExportFcs_1M_x14)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportFcs_AttributeReads(benchmark::State& state) {
    const VantorelData& rec = million_events();
    // The list of names is made before the loop, so the timing covers only the building of the
    // data.
    const auto names = fcs::createAttributesList(3);
    for (auto _ : state) {
        auto d = fcs::createFCSData(rec, names);
        benchmark::DoNotOptimize(d.largest.data());
    }
}
BENCHMARK(BM_ExportFcs_AttributeReads)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: one fwrite of a ready buffer of the file's size.
void BM_ExportFcs_OneFwriteOfTheSameBytes(benchmark::State& state) {
    const std::string target = (out_dir() / "fwrite.bin").string();
    // 56,000,000 bytes of DATA plus 2,000 for the rest of the file. Filling the buffer here also
    // keeps that cost out of the loop.
    const std::vector<char> bytes(kEvents * 14 * 4 + 2000, 'x');
    for (auto _ : state) {
        // Opening and closing are timed along with the write, and "wb" empties the file each time.
        // Nothing forces the bytes onto the disk, so the time ends once the system has accepted
        // them.
        std::FILE* f = std::fopen(target.c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
            state.SkipWithError("write failed");
        // The test above stops at a failed open without calling fwrite, so f can be null here, and
        // fclose must not be given a null pointer.
        if (f) std::fclose(f);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    fs::remove(target);
}
BENCHMARK(BM_ExportFcs_OneFwriteOfTheSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
