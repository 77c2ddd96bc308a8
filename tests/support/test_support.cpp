/*
 * Gives tests temporary folders and environment values that are undone by destructors, file and
 * Python helpers, and child processes for code that may crash or run out of space. Both public
 * child runners go through `run_child`, which forks, runs a setup step and then the body, and
 * turns the wait status into a `ChildEnd`. Setup reports its own failures through reserved exit
 * codes, so a test body should avoid returning those.
 */
#include "tests/support/test_support.h"

#include "vantorel/util/atomic_write.h"

#include <hdf5.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantorel::testing {

namespace fs = std::filesystem;

fs::path test_root() {
    const char* root = std::getenv("VANTOREL_ROOT");
    return root ? fs::path(root) : fs::path();
}

TempDir::TempDir(const std::string& prefix) {
    std::string templ = (fs::temp_directory_path() / (prefix + "_XXXXXX")).string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed for " + templ);
    path_ = templ;
}

TempDir::~TempDir() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const std::string& name, const std::string& value) : name_(name) {
    // The old value is copied because setenv may invalidate the pointer getenv returned. `had_`
    // tells a variable that was unset from one that was set but empty.
    if (const char* old = std::getenv(name.c_str())) {
        had_ = true;
        old_ = old;
    }
    setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (had_) {
        setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

fs::path golden_path(const std::string& name) {
    return fs::path(VANTOREL_GOLDEN_DIR) / name;
}

nlohmann::json load_golden_json(const std::string& name) {
    std::ifstream in(golden_path(name));
    if (!in) throw std::runtime_error("missing golden file " + golden_path(name).string());
    return nlohmann::json::parse(in);
}

std::string python() {
    return VANTOREL_PYTHON;
}

int run_python(const std::string& args, std::string* output) {
    // popen hands this line to a shell, so callers must quote arguments themselves; 2>&1 merges
    // both streams into the pipe.
    const std::string cmd = python() + " " + args + " 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return -1;
    std::string out;
    std::array<char, 4096> buf{};
    size_t n;
    // Reading to end of file before pclose keeps a child with much output from blocking on a full
    // pipe.
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0)
        out.append(buf.data(), n);
    const int status = pclose(pipe);
    if (output) *output = out;
    // A death by signal gives -1, the same result as a pipe that could not be opened.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_outside_check(const std::string& script, const std::string& command,
                      const std::filesystem::path& file, const nlohmann::json& spec,
                      std::string* output) {
    const std::filesystem::path spec_path = file.string() + ".spec.json";
    write_text_file(spec_path, spec.dump(1));
    return run_python(std::string(VANTOREL_SOURCE_DIR) + "/tests/python/" + script + " " + command +
                          " '" + file.string() + "' '" + spec_path.string() + "'",
                      output);
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string read_text_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_text_file(const fs::path& p, const std::string& text) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << text;
}

std::vector<std::string> temporary_files_in(const fs::path& folder) {
    std::vector<std::string> out;
    // A folder that cannot be opened gives an empty list instead of an exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (util_file_io::temporary_file_owner(e.path().filename().string()))
            out.push_back(e.path().string());
    return out;
}

std::string ChildEnd::describe() const {
    if (exited) return "exit status " + std::to_string(status);
    return std::string("signal ") + std::to_string(status) + " (" + strsignal(status) + ")";
}

namespace {

// Reserved exit code by which the setup step tells the parent that mounting was refused.
constexpr int kCannotMount = 97;

ChildEnd run_child(const std::function<int()>& setup, const std::function<int()>& body) {
    // Buffered output would otherwise be copied into the child and printed twice, since the child
    // flushes too.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    if (pid == 0) {
        // A nonzero setup code skips the body and becomes the exit status.
        int code = setup();
        if (code == 0) {
            try {
                code = body();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "child: %s\n", e.what());
                code = 99;
            } catch (...) {
                code = 99;
            }
        }
        // `_exit` runs no exit handlers and flushes no stdio buffers, so both the flush and the
        // HDF5 shutdown have to be explicit here.
        std::fflush(nullptr);
        // What the library does at exit, here where a crash can be seen.
        H5close();
        ::_exit(code);
    }
    int status = 0;
    // A signal handled in the parent can interrupt the wait; only that error is retried.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ChildEnd end;
    end.exited = WIFEXITED(status);
    end.status = end.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    return end;
}

}  // namespace

ChildEnd run_in_child(const std::function<int()>& body,
                      std::optional<std::size_t> file_size_limit) {
    return run_child(
        [&] {
            if (!file_size_limit) return 0;
            // By default SIGXFSZ kills the process at the limit; ignored, it lets the write fail
            // with EFBIG so the body can see the error.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(*file_size_limit),
                               static_cast<rlim_t>(*file_size_limit)};
            // 98 marks a limit that could not be set, so the body never runs without it.
            return ::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? 0 : 98;
        },
        body);
}

std::optional<ChildEnd> run_in_child_on_small_disk(const fs::path& folder, std::size_t bytes,
                                                   const std::function<int()>& body) {
    const ChildEnd end = run_child(
        [&] {
            // The new namespace starts with the parent's mount propagation. Making everything
            // under "/" private keeps the tmpfs below from spreading to the rest of the system; it
            // vanishes with the child's namespace.
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return kCannotMount;
            const std::string options = "size=" + std::to_string(bytes);
            if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
                return kCannotMount;
            return 0;
        },
        body);
    // Exit status 97 is read as "cannot mount" even if the body returned it.
    if (end.exited && end.status == kCannotMount) return std::nullopt;
    return end;
}

}  // namespace vantorel::testing
