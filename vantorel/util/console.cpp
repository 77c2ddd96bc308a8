/*
 * Passes complete lines through print, which gives them to the installed sink or, without one, to
 * standard output. One mutex covers the sink and the output, so the sink can't be swapped during a
 * call. Capture installs a sink that stores lines under a mutex of its own.
 */
#include "vantorel/util/console.h"

#include <cstdio>
#include <utility>

namespace vantorel::console {
namespace {

// A function-local static is built on first use, so printing also works during static
// initialisation.
std::mutex& sink_mutex() {
    static std::mutex m;
    return m;
}

Sink& current_sink() {
    static Sink sink;
    return sink;
}

void write_prefixed(std::string_view prefix, std::string_view message) {
    std::string line;
    line.reserve(prefix.size() + message.size());
    line.append(prefix);
    line.append(message);
    print(line);
}

}  // namespace

void print(std::string_view line) {
    // Held while the sink runs, and not recursive: a sink must not call print or set_sink.
    std::lock_guard lock(sink_mutex());
    if (auto& sink = current_sink()) {
        sink(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void aa(std::string_view message) {
    write_prefixed(kInfoPrefix, message);
}
void aa_error(std::string_view message) {
    write_prefixed(kErrorPrefix, message);
}
void aa_warning(std::string_view message) {
    write_prefixed(kWarningPrefix, message);
}

// An empty sink brings back standard output.
Sink set_sink(Sink sink) {
    std::lock_guard lock(sink_mutex());
    return std::exchange(current_sink(), std::move(sink));
}

Capture::Capture() {
    previous_ = set_sink([this](std::string_view line) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    });
}

Capture::~Capture() {
    // set_sink waits for a running print, so no thread is still using this object's members
    // afterwards. Nested captures must end in reverse order, or a sink of a destroyed one would be
    // restored.
    set_sink(std::move(previous_));
}

std::vector<std::string> Capture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::string Capture::text() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& l : lines_) {
        out += l;
        out += '\n';
    }
    return out;
}

bool Capture::contains(std::string_view fragment) const {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_) {
        if (l.find(fragment) != std::string::npos) return true;
    }
    return false;
}

void Capture::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

}  // namespace vantorel::console
