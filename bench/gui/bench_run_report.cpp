// The PDF run report of a record of 1,000,000 events with three fluorescence
// channels and two peak filters, drawn by the plot windows and written by the
// real converter: one report (with the converter's share), and 20 reports in a
// row (time against 20 single ones, resident memory after the 20th against
// after the first).
#include "vantorel/RefFiles.h"
#include "vantorel/data_export_report.h"
#include "vantorel/data_keys.h"
#include "vantorel/gui/report_plots.h"
#include "vantorel/site_settings.h"
#include "vantorel/vt_peak.h"

#include <QApplication>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>

namespace vantorel {
namespace {

namespace fs = std::filesystem;
namespace de = data_export;
using Clock = std::chrono::steady_clock;

// Writes run reports for one synthetic record and splits their cost by stage. Bench owns what a
// report needs: a temporary folder, the record built here, the calibration table and a TimedPlots,
// which passes each picture request to the Qt routines and adds up the seconds per kind. Its one()
// writes a single report and can be called again and again. One benchmark turns the sums into
// counters, the other compares the first report with the twentieth in time and resident memory.
DataPtr report_record(const fs::path& folder, std::size_t n) {
    auto r = std::make_shared<VantorelData>();
    const std::string name = "20240105_0003_ss01.h5";
    r->absPath = (folder / name).string();
    r->set(keys::datatype, std::string("stats"));
    r->set(keys::filename, std::string("20240105_0003.h5"));
    r->set(keys::statsfname, name);
    r->set(keys::date, std::string("20240105"));
    r->set(keys::n_samp, std::int64_t{60000000});
    r->set(keys::samprate, 1000000.0);
    r->set(keys::moldID, std::string("012F"));
    r->set(keys::hardware_version, std::int64_t{10});
    r->set(keys::instrument_number, std::int64_t{12});
    r->set(keys::cartridge_box_date, std::int64_t{231201});
    r->set(keys::csA, 2e-06);
    r->set(keys::diameterScalingFactor, 1.0);
    r->set(keys::fluor_config, BoolArray{true, true, true});
    std::mt19937 gen(11);
    std::lognormal_distribution<double> dia(std::log(120.0), 0.4);
    std::lognormal_distribution<double> fl(std::log(0.08), 1.0);
    auto pks = std::make_shared<PeakList>();
    pks->reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        VantorelPeak p;
        p.ch[0].size = 1.0;
        p.ch[0].width = 30;
        p.ch[0].sn = 20;
        p.set_pk_arbdia(dia(gen));
        for (std::size_t c = 1; c < 4; ++c)
            p.ch[c].size = fl(gen);
        pks->push_back(p);
    }
    r->set(keys::npeaks, static_cast<std::int64_t>(pks->size()));
    r->set(keys::pks, pks);
    r->set(keys::negpks, std::make_shared<PeakList>());
    r->set(keys::baseline_peaks, std::make_shared<PeakList>());
    r->set(keys::tt_method, std::monostate{});
    r->set(keys::sampleDescription, std::string("bench"));
    r->format_stats_datad(nullptr, keys::kind_stats, LoadMode::load);
    using vantorel::Vertex;
    // A linear filter has limits on one axis only, so the second coordinate of both vertices stays
    // empty. Here it spans diameters from 30 to 2000.
    r->add_peak_filter(
        vantorel::PeakFilter("Dia", "pk_arbdia", "pk_arbdia",
                            std::vector<Vertex>{{30.0, std::nullopt}, {2000.0, std::nullopt}},
                            std::string("Linear")),
        false);
    r->add_peak_filter(
        vantorel::PeakFilter(
            "FL1 gate", "fl1_size", "pk_arbdia",
            std::vector<Vertex>{{0.001, 10.0}, {0.001, 2000.0}, {100.0, 2000.0}, {100.0, 10.0}},
            std::string("Polygon"), true, false),
        false);
    // The full list is stored as the filtered one, so the report sees all n events as accepted,
    // whatever the two filters above would reject.
    r->set(keys::filteredPeaks, pks);
    r->set(keys::filteredNegPeaks, r->peaks(keys::negpks));
    r->set(keys::measured_volume, 1e-3);
    return r;
}

// Processor time of this process, summed over its threads, so it can exceed the wall time. Time
// used by a child process is not included. For example, 2 s and 500,000,000 ns give 2.5.
double cpu_s() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The first two fields of statm are the total and the resident size, both in pages. 25,000
// resident pages of 4096 bytes give 102.4, since a megabyte is 1e6 bytes here. If the file cannot
// be read, the result is 0.
double resident_mb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
}

// The window routines, timed per kind of picture.
class TimedPlots : public de::ReportPlots {
  public:
    plot_routines::QtReportPlots qt;
    double csd_s = 0, panel_s = 0, scatter_s = 0;
    // Runs f and adds its wall time to acc, so a sum grows over all pictures of its kind and over
    // all reports of one Bench. If f throws, acc keeps its old value.
    template <class F>
    static std::vector<std::uint8_t> timed(double& acc, F&& f) {
        const auto t0 = Clock::now();
        auto png = f();
        acc += std::chrono::duration<double>(Clock::now() - t0).count();
        return png;
    }
    std::vector<std::uint8_t> csd_image(const de::ReportCsdImage& r) override {
        return timed(csd_s, [&] { return qt.csd_image(r); });
    }
    std::vector<std::uint8_t> panel_image(const de::ReportPanelImage& r) override {
        return timed(panel_s, [&] { return qt.panel_image(r); });
    }
    std::vector<std::uint8_t> scatter_image(const de::ReportScatterImage& r) override {
        return timed(scatter_s, [&] { return qt.scatter_image(r); });
    }
};

struct Bench {
    fs::path dir;
    DataPtr rec;
    // The table is read when the Bench is created, before the timed loop, so a report pays only
    // for the lookup in one().
    MoldCalTable table{RefFiles::resource_path("reffiles/MoldCal_2_5.csv")};
    de::RunReportResources resources = de::RunReportResources::from_settings(SiteSettings());
    CustomCSDParameters params;
    TimedPlots plots;

    Bench() {
        std::string t = (fs::temp_directory_path() / "vt_bench_report_XXXXXX").string();
        // mkdtemp replaces the six X characters in place, which is why it gets a writable string.
        // dir is set only if the folder was created.
        if (::mkdtemp(t.data())) dir = t;
        // The record's path lies inside dir, so the folder has to exist first. The million events
        // are built once and shared by all reports.
        rec = report_record(dir, 1000000);
    }
    ~Bench() {
        // With an error code the removal does not throw, which matters in a destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // One report; its file is removed again so that every report has the same name.
    de::ReportWriteOutcome one() {
        const std::string pdf = (dir / "20240105_0003_ss01.pdf").string();
        // The mold, version 10 and box date 231201 repeat the values stored in report_record;
        // change them together.
        const auto mold = table.get_mold_cal(std::string("012F"), 10, 231201, false);
        auto out = de::run_report_write_to_pdf(pdf, rec, mold, params, false, false, "bench", plots,
                                               resources);
        // Throwing stops the run, so a failed report cannot pass as a fast one.
        if (!out.written) throw std::runtime_error(out.error);
        fs::remove(pdf);
        return out;
    }
};

void BM_RunReport(benchmark::State& state) {
    Bench b;
    double converter = 0;
    for (auto _ : state)
        converter += b.one().converter_seconds;
    // The sums are divided by the number of iterations, which gives seconds per report if the
    // fixed count of 1 is ever raised.
    const auto avg = benchmark::Counter::kAvgIterations;
    state.counters["converter_s"] = benchmark::Counter(converter, avg);
    state.counters["csd_pictures_s"] = benchmark::Counter(b.plots.csd_s, avg);
    state.counters["panel_pictures_s"] = benchmark::Counter(b.plots.panel_s, avg);
    state.counters["scatter_pictures_s"] = benchmark::Counter(b.plots.scatter_s, avg);
}
BENCHMARK(BM_RunReport)->Unit(benchmark::kSecond)->Iterations(1);

void BM_RunReportsInARow(benchmark::State& state) {
    Bench b;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const double c0 = cpu_s();
        b.one();
        const double first = std::chrono::duration<double>(Clock::now() - t0).count();
        const double first_cpu = cpu_s() - c0;
        // Memory is read after the first report, so the record and whatever the first report
        // leaves allocated belong to the baseline. A ratio near 1 means that the other 19 added
        // little.
        const double mem_first = resident_mb();
        double last = 0, last_cpu = 0;
        // Counting from 1 makes 19 further reports, 20 in all. last and last_cpu are overwritten
        // on each pass and end up holding the twentieth.
        for (int i = 1; i < 20; ++i) {
            const auto ti = Clock::now();
            const double ci = cpu_s();
            b.one();
            last = std::chrono::duration<double>(Clock::now() - ti).count();
            last_cpu = cpu_s() - ci;
        }
        const double all = std::chrono::duration<double>(Clock::now() - t0).count();
        const double mem_last = resident_mb();
        state.counters["first_s"] = first;
        state.counters["last_s"] = last;
        state.counters["first_cpu_s"] = first_cpu;
        state.counters["last_cpu_s"] = last_cpu;
        // If the first report takes 2 s and all twenty take 40 s, this is 20, the value for a
        // steady cost. A higher value means that later reports were slower than the first on
        // average.
        state.counters["time_ratio_20_to_1"] = all / first;
        state.counters["mem_first_MB"] = mem_first;
        state.counters["mem_20th_MB"] = mem_last;
        state.counters["mem_ratio"] = mem_last / mem_first;
    }
}
BENCHMARK(BM_RunReportsInARow)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace vantorel
