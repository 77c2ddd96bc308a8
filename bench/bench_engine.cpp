// The analysis engine on synthetic ten-second acquisitions (2,000,000 samples
// per channel at 200,000 samples per second, 5,000 pulses): conditioning of
// every channel, the chunk search with its fits, and both together.
//
// The raw files are written at start-up into a temporary folder by the
// synthetic-acquisition generator of the shared bench folder (found through
// VANTOREL_BENCH_DIR, else ../shared/bench above the executable or the current
// folder). Without it the benchmarks are skipped.
//
// VANTOREL_BENCH_RAW1 / VANTOREL_BENCH_RAW4 name existing files to use in place
// of generated ones; VANTOREL_BENCH_EVENTS=<prefix> writes the events of the
// whole-trace runs to <prefix>_1ch.csv and <prefix>_4ch.csv.
#include "vantorel/data.h"
#include "vantorel/peak_analysis.h"
#include "vantorel/pulse_fit.h"
#include "vantorel/util/h5.h"
#include "vantorel/util_sig_processing.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace sp = vantorel::util_sig_processing;
namespace pa = vantorel::peak_analysis;

fs::path exe_dir() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : p.parent_path();
}

std::optional<fs::path> find_generator() {
    if (const char* d = std::getenv("VANTOREL_BENCH_DIR")) {
        fs::path p = fs::path(d) / "make_raw.py";
        if (fs::exists(p)) return p;
    }
    for (fs::path d : {exe_dir(), fs::current_path()}) {
        for (int up = 0; up < 6 && !d.empty(); ++up) {
            fs::path p = d / ".." / "shared" / "bench" / "make_raw.py";
            if (fs::exists(p)) return fs::weakly_canonical(p);
            if (d == d.parent_path()) break;
            d = d.parent_path();
        }
    }
    return std::nullopt;
}

struct Acquisition {
    std::shared_ptr<vantorel::VantorelData> rec;
    vantorel::TracesPtr raw;
    vantorel::TracesPtr polished;
    std::vector<sp::NoiseMeasure> noise;
    bool ok = false;
    std::string why;
};

double attr_real(const vantorel::h5::File& f, const std::string& key, double def) {
    if (!f.has_attr(key)) return def;
    const auto v = f.attr(key);
    if (auto d = std::get_if<double>(&v)) return *d;
    if (auto i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    return def;
}

Acquisition load(const fs::path& path) {
    Acquisition a;
    auto f = vantorel::h5::File::open(path);
    auto ds = f.dataset("samples");
    const auto shape = ds.shape();
    const auto values = ds.read_doubles();
    const auto rows = static_cast<Eigen::Index>(shape.size() == 2 ? shape[0] : 1);
    const auto cols = static_cast<Eigen::Index>(shape.back());
    a.raw = std::make_shared<vantorel::TraceMatrix>(rows, cols);
    std::copy(values.begin(), values.end(), a.raw->data());
    a.rec = std::make_shared<vantorel::VantorelData>();
    for (const char* k : {"samprate", "v_high", "v_low", "opampgain", "opampgain_fluor"})
        a.rec->set(k, attr_real(f, k, k == std::string("opampgain_fluor") ? 1.0 : 0.0));
    a.rec->set("samples", a.raw);
    a.ok = true;
    return a;
}

std::optional<fs::path> make_file(int channels) {
    if (const char* p = std::getenv(channels == 1 ? "VANTOREL_BENCH_RAW1" : "VANTOREL_BENCH_RAW4"))
        return fs::path(p);
    static std::optional<fs::path> gen = find_generator();
    if (!gen) return std::nullopt;
    static fs::path dir = [] {
        char tmpl[] = "/tmp/vantorel_bench_XXXXXX";
        const char* d = mkdtemp(tmpl);
        return fs::path(d ? d : "/tmp");
    }();
    const fs::path out = dir / fmt::format("c{}", channels);
    const std::string cmd =
        fmt::format("/usr/bin/python3 '{}' --out-dir '{}' --channels {} --quiet > /dev/null",
                    gen->string(), out.string(), channels);
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    return out / "20240131_005.h5";
}

Acquisition& acquisition(int channels) {
    static std::map<int, Acquisition> cache;
    auto it = cache.find(channels);
    if (it != cache.end()) return it->second;
    Acquisition& a = cache[channels];
    const auto path = make_file(channels);
    if (!path) {
        a.why = "no synthetic acquisition (generator not found)";
        return a;
    }
    a = load(*path);
    a.polished = sp::make_polished_samples_from_raw(*a.rec, &a.noise);
    return a;
}

pa::Traces traces_of(const vantorel::TraceMatrix& m) {
    pa::Traces t;
    const auto cols = static_cast<std::size_t>(m.cols());
    for (Eigen::Index r = 0; r < m.rows() && r < 4; ++r)
        t[static_cast<std::size_t>(r)] =
            std::span<const double>(m.data() + static_cast<std::size_t>(r) * cols, cols);
    return t;
}

// Statistics generation's settings for these files: 3 sigma, default fit widths
// (no transit-time estimate in the files: 400 us, 1200 us fluorescence).
pa::SearchParams params_of(const Acquisition& a) {
    pa::SearchParams p;
    p.samprate = a.rec->real("samprate");
    p.threshold = a.noise[0].first + sp::DEFAULT_MIN_SIGMA * a.noise[0].second;
    p.fit_widths = {400.0, 1200.0, 1200.0, 1200.0};
    for (std::size_t c = 0; c < a.noise.size() && c < 4; ++c)
        p.sigmas[c] = a.noise[c].second;
    return p;
}

int workers() {
    if (const char* w = std::getenv("VANTOREL_BENCH_WORKERS")) return std::max(1, std::atoi(w));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void dump(const std::string& path, const pa::Events& ev) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return;
    std::fprintf(f, "list,pk_index,pk_size,pk_width,pk_sn,fl1_size,fl2_size,fl3_size\n");
    auto rows = [&](const char* name, const std::vector<vantorel::VantorelPeak>& l) {
        for (const auto& e : l)
            std::fprintf(f, "%s,%d,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g\n", name, e.pk().index,
                         e.pk().size, e.pk().width, e.pk().sn, e.fl1().size, e.fl2().size,
                         e.fl3().size);
    };
    rows("pks", ev.pos);
    rows("negpks", ev.neg);
    rows("baseline_peaks", ev.base);
    std::fclose(f);
}

void BM_Condition(benchmark::State& state) {
    Acquisition& a = acquisition(static_cast<int>(state.range(0)));
    if (!a.ok) {
        state.SkipWithError(a.why.c_str());
        return;
    }
    for (auto _ : state) {
        auto p = sp::make_polished_samples_from_raw(*a.rec);
        benchmark::DoNotOptimize(p->data());
    }
}
BENCHMARK(BM_Condition)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// One channel's conditioning alone (the sequential part of it).
void BM_ConditionOneChannel(benchmark::State& state) {
    Acquisition& a = acquisition(1);
    if (!a.ok) {
        state.SkipWithError(a.why.c_str());
        return;
    }
    const auto cols = static_cast<std::size_t>(a.raw->cols());
    std::vector<double> out(cols);
    sp::ConditionWork work;
    const auto sc = sp::channel_scaling(*a.rec, false);
    for (auto _ : state) {
        auto nm = sp::condition_trace({a.raw->data(), cols}, sc,
                                      sp::signal_processing_parameters_polished, out, work);
        benchmark::DoNotOptimize(nm);
    }
}
BENCHMARK(BM_ConditionOneChannel)->Unit(benchmark::kMillisecond)->UseRealTime();

// One channel conditioned as statistics generation conditions it: the parts
// of the trace normalised into the filters' buffer as they are read (here
// all at once, on the pool's threads), then the rest of conditioning, the
// low-pass's forward blocks following the high-pass's last pass.
void BM_ConditionOneChannelParted(benchmark::State& state) {
    Acquisition& a = acquisition(1);
    if (!a.ok) {
        state.SkipWithError(a.why.c_str());
        return;
    }
    const auto cols = static_cast<std::size_t>(a.raw->cols());
    constexpr std::size_t kPart = 100'000;  // a stored chunk's samples
    std::vector<double> x(cols);
    sp::ConditionWork work;
    const auto sc = sp::channel_scaling(*a.rec, false);
    const auto& p = sp::signal_processing_parameters_polished;
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(a.raw->data(), a.raw->data() + cols, x.begin());
        state.ResumeTiming();
        sp::begin_parts(work, cols, p);
        tbb::parallel_for(std::size_t{0}, (cols + kPart - 1) / kPart, [&](std::size_t k) {
            sp::condition_part(x, k * kPart, std::min(cols, (k + 1) * kPart), sc, p, work);
        });
        auto nm = sp::condition_parted_trace(x, sc, p, work);
        benchmark::DoNotOptimize(nm);
    }
}
BENCHMARK(BM_ConditionOneChannelParted)->Unit(benchmark::kMillisecond)->UseRealTime();

// The interference notch of the electrical trace alone (one forward and one
// inverse transform of the whole trace).
void BM_Notch(benchmark::State& state) {
    Acquisition& a = acquisition(1);
    if (!a.ok) {
        state.SkipWithError(a.why.c_str());
        return;
    }
    const auto cols = static_cast<std::size_t>(a.raw->cols());
    std::span<const double> x(a.polished->data(), cols);
    std::vector<double> out(cols);
    for (auto _ : state) {
        sp::notch(x, sp::DEFAULT_NOTCH_F_VUZU, sp::DEFAULT_NOTCH_W_VUZU, 200000.0, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Notch)->Unit(benchmark::kMillisecond)->UseRealTime();

// The noise measure (histogram and median) of a polished trace.
void BM_NoiseMeasure(benchmark::State& state) {
    Acquisition& a = acquisition(1);
    if (!a.ok) {
        state.SkipWithError(a.why.c_str());
        return;
    }
    const auto cols = static_cast<std::size_t>(a.raw->cols());
    std::span<const double> x(a.polished->data(), cols);
    for (auto _ : state) {
        auto nm = sp::get_noise_from_hist_no_fit(x);
        benchmark::DoNotOptimize(nm);
    }
}
BENCHMARK(BM_NoiseMeasure)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChunkSearch(benchmark::State& state) {
    Acquisition& a = acquisition(static_cast<int>(state.range(0)));
    if (!a.ok) {
        state.SkipWithError(a.why.c_str());
        return;
    }
    const auto t = traces_of(*a.polished);
    const auto p = params_of(a);
    std::size_t n = 0;
    for (auto _ : state) {
        auto ev = pa::loop_on_sub_tois(t, pa::make_chunks(t[0]->size()), workers(), p, {}, {});
        n = ev.pos.size();
        benchmark::DoNotOptimize(ev);
    }
    state.counters["pks"] = static_cast<double>(n);
}
BENCHMARK(BM_ChunkSearch)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// A single chunk of 20,000 samples, searched on one thread.
void BM_OneChunk(benchmark::State& state) {
    Acquisition& a = acquisition(static_cast<int>(state.range(0)));
    if (!a.ok) {
        state.SkipWithError(a.why.c_str());
        return;
    }
    const auto t = traces_of(*a.polished);
    const auto p = params_of(a);
    const auto ch = pa::make_chunks(t[0]->size());
    pa::Traces c;
    for (std::size_t i = 0; i < 4; ++i)
        if (t[i]) c[i] = t[i]->subspan(ch.starts[50], ch.lengths[50]);
    pa::SearchWork work;
    for (auto _ : state) {
        auto ev = pa::gather_peaks_pos_neg_index(
            c, p, ch.baseline_per_chunk, static_cast<std::int64_t>(ch.starts[50]), work, false);
        benchmark::DoNotOptimize(ev);
    }
}
BENCHMARK(BM_OneChunk)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

// One pulse fit on one thread: an electrical window (80 samples) and a
// fluorescence window (240 samples) of a noisy pulse, as the chunk search
// fits them (the solver with the model and its differences).
std::vector<double> pulse_window(std::size_t M) {
    std::vector<double> w(M);
    const double c = 0.5 * static_cast<double>(M) + 0.3, half = 0.1 * static_cast<double>(M);
    std::uint64_t seed = 12345;
    auto noise = [&] {  // deterministic, about uniform in [-1, 1)
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(seed >> 11) / static_cast<double>(1ull << 52) - 1.0;
    };
    for (std::size_t i = 0; i < M; ++i) {
        const double d = std::fabs(c - static_cast<double>(i));
        w[i] = (static_cast<double>(i) < c ? 1e-3 / (1 + std::pow(d, 1.5) / std::pow(half, 1.5))
                                           : 1e-3 / (1 + d * d / (half * half))) +
               5e-5 * noise();
    }
    return w;
}

void BM_PulseFit(benchmark::State& state) {
    const auto M = static_cast<std::size_t>(state.range(0));
    const std::vector<double> w = pulse_window(M);
    pa::SearchWork work;
    std::size_t found = 0;
    for (auto _ : state) {
        auto e = pa::get_vt_ac2(w, 5e-5, 0, 5.0, work);
        found += e.has_value();
        benchmark::DoNotOptimize(e);
    }
    state.counters["fitted"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PulseFit)->Arg(80)->Arg(240)->Unit(benchmark::kMicrosecond);

// The solver alone in each of its two builds (second argument 0: for any
// x86-64 processor, 1: AVX2), on the windows of BM_PulseFit.
void BM_PulseFitBuild(benchmark::State& state) {
    const auto M = static_cast<std::size_t>(state.range(0));
    const bool avx2 = state.range(1) != 0;
    if (avx2 && !vantorel::pulse_fit::avx2_available()) {
        state.SkipWithError("no AVX2 fit on this processor or build");
        return;
    }
    const std::vector<double> w = pulse_window(M);
    vantorel::pulse_fit::Work work;
    std::vector<double> model(M);
    std::array<double, 36> cov{};
    for (auto _ : state) {
        std::array<double, 6> p{0.0, 0.0, std::ceil((static_cast<double>(M) - 1) / 2), 1, 1, 1};
        const bool ok =
            avx2 ? vantorel::pulse_fit::fit_lorenz2_avx2(w, 5e-5, 1e-4, p, cov, model.data(), work)
                 : vantorel::pulse_fit::fit_lorenz2_generic(w, 5e-5, 1e-4, p, cov, model.data(),
                                                            work);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_PulseFitBuild)
    ->Args({80, 0})
    ->Args({80, 1})
    ->Args({240, 0})
    ->Args({240, 1})
    ->Unit(benchmark::kMicrosecond);

// Conditioning, noise and the pool search of a whole trace (reading excluded).
void BM_WholeTrace(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    Acquisition& a = acquisition(channels);
    if (!a.ok) {
        state.SkipWithError(a.why.c_str());
        return;
    }
    pa::Events last;
    for (auto _ : state) {
        std::vector<sp::NoiseMeasure> noise;
        auto pol = sp::make_polished_samples_from_raw(*a.rec, &noise);
        Acquisition tmp;
        tmp.rec = a.rec;
        tmp.noise = noise;
        last = pa::loop_on_sub_tois(traces_of(*pol),
                                    pa::make_chunks(static_cast<std::size_t>(pol->cols())),
                                    workers(), params_of(tmp), {}, {});
    }
    state.counters["pks"] = static_cast<double>(last.pos.size());
    state.counters["negpks"] = static_cast<double>(last.neg.size());
    state.counters["baseline"] = static_cast<double>(last.base.size());
    if (const char* pre = std::getenv("VANTOREL_BENCH_EVENTS"))
        dump(fmt::format("{}_{}ch.csv", pre, channels), last);
}
BENCHMARK(BM_WholeTrace)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
