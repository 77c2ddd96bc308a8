// One tick of the main window's task-queue pump with 50 empty tasks waiting:
// putting them, taking them, posting each to the event loop and the event loop running
// them (the tick itself, then the posted callbacks).
#include "vantorel/gui/main_window_base.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

void BM_PumpTick50EmptyTasks(benchmark::State& state) {
    vantorel::gui::MainWindowBase w;
    for (auto _ : state) {
        // Putting 50 tasks costs under a microsecond; it stays inside the
        // timing rather than pausing the clock, which costs more.
        for (int i = 0; i < 50; ++i)
            w.task_queue().put([] {});
        w.check_task_queue();
        QCoreApplication::sendPostedEvents();
    }
    w.stop_polling();
}
BENCHMARK(BM_PumpTick50EmptyTasks)->Unit(benchmark::kMicrosecond);

}  // namespace
