// The peak-data workbook of a record of 1,000,000 events (11,000,000 numbers)
// against libxlsxwriter alone writing the same numbers in the same layout, and
// the audit workbook of 100,000 entries.
//
// "peak_MB" is the most memory the process held during the write above what
// it held before (the record's own events, about 770 MB, are not counted):
// the kernel's high-water mark is reset before each write.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <xlsxwriter.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "models/audit_log_db.h"
#include "vantorel/data.h"
#include "vantorel/data_export_workbooks.h"
#include "vantorel/vt_peak.h"

namespace {

using namespace vantorel;
namespace fs = std::filesystem;
namespace dx = data_export;

// Times the export of large workbooks and, for the peak data, the memory it takes. The peak-data
// export and the bare libxlsxwriter loop both draw on one record, built on first use and kept for
// the whole process, and both run inside measured(), so their times and memory counters can be
// compared. The record must exist before measured() starts, or building it would be counted too.
// The audit benchmark makes its own entries and reports time only.
constexpr std::size_t kEvents = 1000000;

// Resident and peak resident memory of the process, in kB.
long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    // The colon makes the match exact on the field name. stol then skips the blanks after it and
    // stops before the unit, so "VmRSS:   1234 kB" gives 1234; a field that is not found gives -1.
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return -1;
}

// Resets the peak to the current resident size; false where the kernel does
// not allow it.
bool reset_peak() {
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = std::fputs("5", f) >= 0;
    // The text may sit in the stdio buffer until fclose, so a refusal by the kernel can show up
    // only there. fclose stands first in the condition so that the file is closed even when fputs
    // failed.
    return std::fclose(f) == 0 && ok;
}

// Runs `write` once per iteration, with the peak memory it added as a counter.
template <class F>
void measured(benchmark::State& state, F&& write) {
    double peak_mb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const bool can_measure = reset_peak();
        const long before = status_kb("VmRSS");
        state.ResumeTiming();
        write();
        state.PauseTiming();
        // Both readings are in kB: 800,000 before and a peak of 851,200 give 50 MB. The largest
        // iteration counts. Without a reset the high-water mark could stem from earlier work, so
        // the counter then stays 0.
        if (can_measure) peak_mb = std::max(peak_mb, (status_kb("VmHWM") - before) / 1024.0);
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = peak_mb;
}

std::string out_file(const std::string& tag) {
    // The process id keeps two runs of the program at the same time from writing to the same file.
    return (fs::temp_directory_path() /
            ("vt_bench_" + tag + "_" + std::to_string(::getpid()) + ".xlsx"))
        .string();
}

const VantorelData& big_record() {
    static const DataPtr rec = [] {
        std::mt19937 gen(7);
        std::normal_distribution<double> dia(120.0, 30.0), width(35.0, 5.0), sn(15.0, 5.0),
            fl(0.5, 0.2);
        auto pks = std::make_shared<PeakList>();
        pks->reserve(kEvents);
        for (std::size_t i = 0; i < kEvents; ++i) {
            VantorelPeak p;
            p.ch[0].width = width(gen);
            p.ch[0].sn = sn(gen);
            // The last index is 999,999 x 50 = 49,999,950, which fits in 32 bits and lies within
            // the 60,000,000 samples of 60 s at 1,000,000 per second.
            p.ch[0].index = static_cast<std::int32_t>(i * 50);
            // A normal distribution also yields negative values, which abs turns into valid sizes
            // here and for the channels below.
            p.set_pk_arbdia(std::abs(dia(gen)));
            for (std::size_t c = 1; c < 4; ++c)
                p.ch[c].size = std::abs(fl(gen));
            pks->push_back(p);
        }
        auto r = std::make_shared<VantorelData>();
        r->set(keys::datatype, std::string("stats"));
        r->set(keys::filename, std::string("20240105_100.h5"));
        r->set(keys::statsfname, std::string("20240105_100_ss00.h5"));
        r->set(keys::date, std::string("20240105"));
        r->set(keys::timestamp_raw, std::string("2024-01-05T14:03:27.512000"));
        r->set(keys::samprate, 1000000.0);
        r->set(keys::acqtime, 60.0);
        r->set(keys::csA, 2e-06);
        r->set(keys::diameterScalingFactor, 1.0);
        r->set(keys::cartridge_size_range, RealArray{40.0, 400.0});
        r->set(keys::tt_method, std::monostate{});
        r->set(keys::pks, pks);
        r->set(keys::negpks, std::make_shared<PeakList>());
        r->set(keys::baseline_peaks, std::make_shared<PeakList>());
        r->format_stats_datad(nullptr, keys::kind_stats, LoadMode::load);
        return r;
    }();
    return *rec;
}

void BM_PeakDataWorkbook1M(benchmark::State& state) {
    const VantorelData& rec = big_record();
    const std::string file = out_file("peaks");
    measured(state, [&] { dx::export_peak_data_write_to_xlsx(file, rec); });
    fs::remove(file);
}
BENCHMARK(BM_PeakDataWorkbook1M)->Iterations(1)->Unit(benchmark::kSecond);

// The same numbers and layout written by the library alone: the values are
// read before the clock starts.
void BM_LibxlsxwriterAlone11M(benchmark::State& state) {
    const dx::PeakColumns cols = dx::compile_peak_columns(big_record(), keys::filteredPeaks);
    const std::string file = out_file("library");
    measured(state, [&] {
        lxw_workbook_options o{};
        // In this mode the library holds only the current row in memory and flushes it when a
        // later row starts, so rows must be written in ascending order: the headers first, then
        // the data.
        o.constant_memory = LXW_TRUE;
        std::string dir = fs::temp_directory_path().string();
        o.tmpdir = dir.data();
        lxw_workbook* wb = workbook_new_opt(file.c_str(), &o);
        lxw_worksheet* pks = workbook_add_worksheet(wb, "Particle Events (pks)");
        lxw_worksheet* neg = workbook_add_worksheet(wb, "Bkd Estimate (neg_pks)");
        for (lxw_worksheet* ws : {pks, neg}) {
            worksheet_set_column(ws, 0, 4, 15.0, nullptr);
            for (lxw_col_t c = 0; c < dx::peak_data_headers.size(); ++c)
                worksheet_write_string(ws, 0, c, std::string(dx::peak_data_headers[c]).c_str(),
                                       nullptr);
        }
        // The values are stored by column but written row by row, as constant memory needs. Event
        // i goes to row i + 1, below the header; the second sheet gets its headers only.
        for (std::size_t i = 0; i < cols.rows(); ++i)
            for (lxw_col_t c = 0; c < cols.columns.size(); ++c)
                worksheet_write_number(pks, static_cast<lxw_row_t>(i + 1), c, cols.columns[c][i],
                                       nullptr);
        if (workbook_close(wb) != LXW_NO_ERROR) state.SkipWithError("workbook_close failed");
    });
    fs::remove(file);
}
BENCHMARK(BM_LibxlsxwriterAlone11M)->Iterations(1)->Unit(benchmark::kSecond);

void BM_AuditWorkbook100k(benchmark::State& state) {
    std::vector<models::audit_log_db::AuditLogEntry> entries(100000);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto& e = entries[i];
        e.id = static_cast<std::int64_t>(i + 1);
        e.time_stamp_utc = "2024-01-05 09:15:00.000250";
        e.time_stamp_loc = "2024-01-05 10:15:00.000250";
        e.activity_type = "create";
        e.file_path = "/home/lab/Vantorel/Data/20240105";
        // The number repeats after 1,000 entries, so the 100,000 rows hold 1,000 distinct file
        // names.
        e.file_name = "20240105_" + std::to_string(i % 1000) + "_ss00_pks.xlsx";
        e.file_type = "data_export";
        e.e_sign_name = "lab.user";
        e.e_sign_time = "2024-01-05 10:14:58.123456";
        e.e_sign_reason_id = 1;
    }
    const std::string file = out_file("audit");
    for (auto _ : state) {
        dx::audit_report_write_to_xlsx(file, entries, "Admin User", "mollusqwirt");
        state.PauseTiming();
        // Removed untimed, so that each iteration creates the file anew.
        fs::remove(file);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AuditWorkbook100k)->Unit(benchmark::kMillisecond);

}  // namespace
