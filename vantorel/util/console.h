// Console lines of every program. One thread-safe writer keeps whole lines
// together when several threads print at once, and keeps the analysis side's
// prefixes in one place.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::console {

inline constexpr std::string_view kInfoPrefix = "AA: ";
inline constexpr std::string_view kErrorPrefix = "AA Error: ";
inline constexpr std::string_view kWarningPrefix = "AA Warning: ";

// Writes `line` and a line end as one unit. An empty text prints an empty line.
void print(std::string_view line);

// The analysis side's prefixed lines.
void aa(std::string_view message);          // "AA: " + message
void aa_error(std::string_view message);    // "AA Error: " + message
void aa_warning(std::string_view message);  // "AA Warning: " + message

// Where lines go. The default writes to standard output. Returns the sink that
// was in force, so callers can put it back.
using Sink = std::function<void(std::string_view line)>;
Sink set_sink(Sink sink);

// Collects every console line while it lives (and still lets no line reach
// standard output). Meant for tests; nests, restoring the previous sink.
class Capture {
  public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<std::string> lines() const;
    // All lines joined, each followed by "\n".
    std::string text() const;
    bool contains(std::string_view fragment) const;
    void clear();

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    Sink previous_;
};

}  // namespace vantorel::console
