// Main of the GUI benchmarks: a QApplication on the offscreen platform (unless
// a display platform is asked for) inside a temporary VANTOREL_ROOT, then the
// benchmarks.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::string templ = (fs::temp_directory_path() / "vantorel_root_XXXXXX").string();
    if (!mkdtemp(templ.data())) return 2;
    setenv("VANTOREL_ROOT", templ.c_str(), 1);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::error_code ec;
    fs::remove_all(templ, ec);
    return 0;
}
