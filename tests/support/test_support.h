// Helpers shared by the test executables.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::testing {

// The temporary VANTOREL_ROOT that the test main made for this process.
std::filesystem::path test_root();

// A fresh empty folder, removed with everything in it when the object goes.
class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "vt");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
  public:
    ScopedEnv(const std::string& name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// Committed golden values (tests/golden/<name>), made by the Python scripts there.
std::filesystem::path golden_path(const std::string& name);
nlohmann::json load_golden_json(const std::string& name);

// Debian's Python with h5py, NumPy and SciPy, for outside-reader checks.
std::string python();
// Runs `python() + args`; returns the exit status and fills `output` with
// standard output and standard error.
int run_python(const std::string& args, std::string* output = nullptr);

// An outside-reader check: writes `spec` beside `file` (as "<file>.spec.json")
// and runs tests/python/<script> <command> FILE SPEC; returns its exit status
// and fills `output` with what it printed.
int run_outside_check(const std::string& script, const std::string& command,
                      const std::filesystem::path& file, const nlohmann::json& spec,
                      std::string* output = nullptr);

std::string read_text_file(const std::filesystem::path& p);
void write_text_file(const std::filesystem::path& p, const std::string& text);

// The temporary files of our writers (util/atomic_write.h's names) directly
// in `folder`.
std::vector<std::string> temporary_files_in(const std::filesystem::path& folder);

// How a child process ended: its exit status, or the signal that ended it.
struct ChildEnd {
    bool exited = false;
    int status = 0;  // exit status, or the signal number
    bool ok() const { return exited && status == 0; }
    std::string describe() const;
};

// Runs `body` in a forked child and waits for it. The child exits with what
// `body` returns (an exception becomes status 99, its message on standard
// error), after the HDF5 library's own shutdown, so that a crash there shows
// as a signal. With `file_size_limit` (bytes) the child can write no file
// beyond that size: writes past it fail with "File too large", as on a full
// disk, instead of ending the child.
ChildEnd run_in_child(const std::function<int()>& body,
                      std::optional<std::size_t> file_size_limit = std::nullopt);

// As run_in_child, with `folder` (which must exist) replaced, for the child
// alone, by an empty disk of `bytes` (a memory file system in a mount
// namespace of its own): a disk that really fills up. Nothing when the system
// does not let this process mount (the caller skips its test).
std::optional<ChildEnd> run_in_child_on_small_disk(const std::filesystem::path& folder,
                                                   std::size_t bytes,
                                                   const std::function<int()>& body);

}  // namespace vantorel::testing
