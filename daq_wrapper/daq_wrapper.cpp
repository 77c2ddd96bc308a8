/*
 * Keeps the process's one choice of board library in two atomics, a pointer and a mode. Selection
 * and the test override write both under one mutex, while daq() and simulated_mode() each read a
 * single atomic without the lock and throw as long as it is unset.
 */
#include "daq_wrapper/daq_wrapper.h"

#include "daq_wrapper/daq_mock/ul.h"
#include "daq_wrapper/platform_library.h"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string_view>

namespace vantorel::daq_wrapper {

namespace {

constexpr int kNotSelected = -1;

std::mutex g_select_mutex;
std::atomic<DaqLibrary*> g_library{nullptr};
std::atomic<int> g_mode{kNotSelected};  // 0 platform, 1 simulated

PlatformLibrary& platform_library() {
    static PlatformLibrary lib;
    return lib;
}

[[noreturn]] void not_selected() {
    throw std::logic_error(
        "the board library has not been selected: call select_daq_library first in main");
}

}  // namespace

bool select_daq_library(int argc, const char* const* argv) {
    bool simulated = false;
    for (int i = 1; i < argc; ++i)
        if (argv[i] != nullptr && std::string_view(argv[i]) == "-f") simulated = true;
    std::lock_guard lock(g_select_mutex);
    const int mode = g_mode;
    if (mode != kNotSelected) {
        // Callers may already hold a reference from daq(), so the binding is not swapped: after a
        // start with "-f", a call without it compares mode 1 with false and throws.
        if ((mode == 1) != simulated)
            throw std::logic_error("the board library was selected already, in the other mode");
        return simulated;
    }
    DaqLibrary* lib = simulated ? static_cast<DaqLibrary*>(&daq_mock::ul::library())
                                : static_cast<DaqLibrary*>(&platform_library());
    // The pointer is stored before the mode, so a thread that sees the mode set here also gets a
    // library from daq().
    g_library = lib;
    g_mode = simulated ? 1 : 0;
    return simulated;
}

DaqLibrary& daq() {
    DaqLibrary* lib = g_library;
    if (lib == nullptr) not_selected();
    return *lib;
}

bool simulated_mode() {
    const int mode = g_mode;
    if (mode == kNotSelected) not_selected();
    return mode == 1;
}

void use_daq_library_for_tests(DaqLibrary* library, bool simulated) {
    std::lock_guard lock(g_select_mutex);
    g_library = library;
    g_mode = library == nullptr ? kNotSelected : (simulated ? 1 : 0);
}

}  // namespace vantorel::daq_wrapper
