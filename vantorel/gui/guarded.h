// Every callback that Qt calls (slots, timers, event handlers, posted
// callables) runs guarded: an exception it lets out becomes an "AA Error: "
// console line, and the window that called it keeps working.
#pragma once

#include <exception>
#include <functional>
#include <string_view>
#include <utility>

namespace vantorel::gui {

// Prints the exception in flight (call only inside a catch block).
void report_current_exception() noexcept;

// Runs fn(args...) and reports whatever it throws.
template <class F, class... Args>
void run_guarded(F&& fn, Args&&... args) noexcept {
    try {
        std::forward<F>(fn)(std::forward<Args>(args)...);
    } catch (...) {
        report_current_exception();
    }
}

// A callable that runs `fn` guarded with the arguments it is given; what `fn`
// returns is dropped.
template <class F>
auto guarded(F fn) {
    return [fn = std::move(fn)](auto&&... args) mutable noexcept {
        run_guarded(fn, std::forward<decltype(args)>(args)...);
    };
}

}  // namespace vantorel::gui
