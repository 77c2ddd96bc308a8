/*
 * Runs an outside program as a child process, streams HTML into it and decides whether the PDF it
 * leaves behind counts. Settings are resolved to an executable path first, and a converter object
 * then holds just that path and a time limit. Each conversion sets up a scratch folder and three
 * pipes, spawns the child, and lets a second thread write the input while the calling thread
 * drains both outputs. The child is always waited for and the writer joined before the outcome is
 * judged, so the verdict works on complete output.
 */
#include "vantorel/pdf_converter.h"

#include "vantorel/RefFiles.h"
#include "vantorel/site_settings.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

extern char** environ;

namespace vantorel {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Directories can carry the execute bit too, hence the regular-file test. The error_code overload
// makes an unreadable path give false instead of an exception.
bool is_executable_file(const std::string& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// A file descriptor closed when the object goes.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes the descriptor held so far and takes ownership of the new one. Called without an
    // argument it just closes, which is how convert signals end of file on a pipe.
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

struct Pipe {
    Fd read, write;
    bool open() {
        int fds[2];
        // Close-on-exec keeps the pipe ends out of the child except for the copies made by dup2.
        // If the child inherited the write end of its own input, it would never see end of file
        // there.
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read.reset(fds[0]);
        write.reset(fds[1]);
        return true;
    }
};

// A fresh empty folder, removed with its contents when the object goes.
class ScratchFolder {
  public:
    ScratchFolder() {
        std::string templ = (fs::temp_directory_path() / "vt_pdf_XXXXXX").string();
        // mkdtemp replaces the X's in place. On failure path_ stays empty, which is what convert
        // tests and what keeps the destructor from removing anything.
        if (::mkdtemp(templ.data())) path_ = templ;
    }
    ~ScratchFolder() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Feeds the text to the program's standard input, then closes it. The pipe is
// non-blocking so that the thread can give up when asked (a program that
// never reads and never exits is killed at the time-out).
void feed(int fd, std::string_view text, const std::atomic<bool>& stop) {
    // The mask belongs to the calling thread alone and is not restored, so feed is meant for a
    // thread that ends with it, as the writer in convert does.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    // A reader that went away gives EPIPE here, never a signal to the process.
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    // A write may take just a part: with 100 bytes left and 60 accepted, the next call starts at
    // offset 60 and offers 40.
    std::size_t done = 0;
    while (done < text.size() && !stop.load()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The 50 ms limit bounds how long a full pipe can keep the loop from looking at `stop`
            // again.
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 50);
            continue;
        }
        break;  // EPIPE or another error: the program stopped reading
    }
}

// Leading blanks and a trailing carriage return do not matter: "  ERROR: x \r" is returned as
// "ERROR: x". The match is case-sensitive and must be at the start of the trimmed line.
std::string first_error_line(const std::string& err) {
    std::size_t pos = 0;
    while (pos <= err.size()) {
        // find gives npos, the largest value, when no newline follows, so the minimum makes the
        // unterminated last line end at the end of the text.
        const std::size_t end = std::min(err.find('\n', pos), err.size());
        std::string line = err.substr(pos, end - pos);
        const auto first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos) {
            line = line.substr(first);
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.pop_back();
            if (line.rfind("ERROR", 0) == 0) return line;
        }
        if (end == err.size()) break;
        pos = end + 1;
    }
    return {};
}

// Trailing newlines and spaces go first, so "a\nb\n\n" gives "b" and not an empty line; blank text
// gives an empty string.
std::string last_line(const std::string& text) {
    std::string t = text;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' '))
        t.pop_back();
    const auto nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

}  // namespace

// An infinite or NaN time limit becomes 120 s, and zero or a negative one becomes 0.001 s, so the
// deadline arithmetic in convert gets a finite positive number.
PdfConverter::PdfConverter(std::string program, double timeout_s)
    : program_(std::move(program)),
      timeout_s_(std::isfinite(timeout_s) ? std::max(timeout_s, 0.001) : 120.0) {}

std::string PdfConverter::resolve(const std::string& name) {
    if (name.empty()) return {};
    const std::string path =
        name.find('/') != std::string::npos ? name : RefFiles::find_program_on_path(name);
    return is_executable_file(path) ? path : std::string();
}

PdfConverter PdfConverter::from_settings(const SiteSettings& settings) {
    const std::string& setting = settings.get_string("pdf_converter");
    const std::string name =
        setting.empty() ? RefFiles::get_html_to_pdf_background_process() : setting;
    const std::string program = resolve(name);
    // The message carries the name as configured, because `program` is empty at this point.
    if (program.empty())
        throw ReportResourceError(fmt::format("PDF converter not found: {}", name));
    return PdfConverter(program, settings.get_double("pdf_converter_timeout_s"));
}

PdfConversionResult PdfConverter::convert(std::string_view html,
                                          const std::string& pdf_path_in) const {
    PdfConversionResult res;
    // Taken before any set-up, so both the reported seconds and the deadline include the time
    // spent on the folder, the pipes and the spawn.
    const auto t0 = Clock::now();
    std::error_code ec;
    // Must happen before the child starts: it runs in the scratch folder, so a relative name would
    // be written there and deleted with it.
    const std::string pdf_path = fs::absolute(pdf_path_in, ec).string();
    // Every return goes through here, and an empty error text is what means success. Any failure
    // removes the file at pdf_path, even one that was there before the program was started.
    auto finish = [&](std::string error) {
        res.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        res.error = std::move(error);
        res.ok = res.error.empty();
        if (!res.ok) {
            std::error_code rm;
            fs::remove(pdf_path, rm);
        }
        return res;
    };

    const ScratchFolder scratch;
    if (scratch.path().empty())
        return finish(fmt::format("no temporary folder ({})", std::strerror(errno)));
    Pipe in, out, err;
    if (!in.open() || !out.open() || !err.open())
        return finish(fmt::format("no pipe ({})", std::strerror(errno)));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);
    posix_spawn_file_actions_addchdir_np(&actions, scratch.path().c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Blocked and ignored signals survive an exec. The child therefore starts with an empty mask
    // and the default SIGPIPE action, whatever the calling thread had set.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Its own process group, so that a time-out stops its children too.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string arg0 = program_, arg1 = "-", arg2 = pdf_path;
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program_.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself, so `rc` is formatted here and not errno.
    if (rc != 0) return finish(fmt::format("could not start {} ({})", program_, std::strerror(rc)));

    // The parent must drop its copies of the child's ends. While it held a write end, reading the
    // outputs would never reach end of file, and while it held the read end, the writer would
    // never get EPIPE.
    in.read.reset();
    out.write.reset();
    err.write.reset();
    ::fcntl(in.write.get(), F_SETFL, ::fcntl(in.write.get(), F_GETFL) | O_NONBLOCK);

    std::atomic<bool> stop_feeding{false};
    std::thread writer([&] {
        feed(in.write.get(), html, stop_feeding);
        // Closing the pipe tells the program that the HTML is complete. Until the join, `in.write`
        // belongs to this thread and the text behind `html` must stay alive.
        in.write.reset();
    });

    const auto deadline =
        t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_s_));
    bool out_open = true, err_open = true, reaped = false;
    int status = 0;
    char buf[65536];
    while (!reaped) {
        const auto now = Clock::now();
        // Checked at the top of every pass, so a program that keeps printing cannot postpone its
        // time-out. Both kills come before waitpid, because the process number cannot be reused
        // until the child has been reaped.
        if (now >= deadline) {
            res.timed_out = true;
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            reaped = true;
            break;
        }
        // The cast to milliseconds rounds down, so one is added: 0.4 ms left gives a wait of 1,
        // not a busy 0, and 200 ms left is capped at 50.
        const int wait_ms = static_cast<int>(std::clamp<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1, 1,
            50));
        if (out_open || err_open) {
            // Closed pipes are left out, so the position in the array does not tell which pipe it
            // is; the descriptor is compared below instead.
            pollfd fds[2];
            nfds_t n = 0;
            if (out_open) fds[n++] = {out.read.get(), POLLIN, 0};
            if (err_open) fds[n++] = {err.read.get(), POLLIN, 0};
            const int pr = ::poll(fds, n, wait_ms);
            if (pr < 0 && errno != EINTR) break;
            for (nfds_t i = 0; i < n && pr > 0; ++i) {
                // A hang-up can arrive with data still in the pipe, so it leads to a read as well,
                // and the pipe counts as closed only once read returns 0 or a real error.
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const bool is_out = out_open && fds[i].fd == out.read.get();
                const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
                if (got > 0) {
                    (is_out ? res.standard_output : res.standard_error)
                        .append(buf, static_cast<std::size_t>(got));
                } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                    (is_out ? out_open : err_open) = false;
                }
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait_ms, 10)));
        }
        // The child is reaped only after both outputs have ended, so no late output is lost. A
        // grandchild that still holds one of them keeps the loop running, at most until the
        // deadline.
        if (!out_open && !err_open) {
            const pid_t w = ::waitpid(pid, &status, WNOHANG);
            if (w == pid) reaped = true;
        }
    }
    // Reached when poll itself failed and the loop was left with the child still running.
    if (!reaped) {
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // Set before the join, since a surviving grandchild could hold the input pipe open and full,
    // and the writer would then wait without end.
    stop_feeding = true;
    writer.join();

    if (WIFEXITED(status) && !res.timed_out) res.exit_status = WEXITSTATUS(status);

    // The order decides which cause is named. A timed-out program also looks ended by a signal, so
    // the time-out comes first; an "ERROR" line then outranks the status and fails even a run that
    // exited with 0.
    if (res.timed_out)
        return finish(
            fmt::format("the converter did not finish within {} s and was stopped", timeout_s_));
    if (std::string line = first_error_line(res.standard_error); !line.empty()) return finish(line);
    if (WIFSIGNALED(status))
        return finish(fmt::format("the converter was ended by signal {}", WTERMSIG(status)));
    if (res.exit_status != 0) {
        std::string msg = fmt::format("exit status {}", res.exit_status);
        if (const std::string last = last_line(res.standard_error); !last.empty())
            msg += " (" + last + ")";
        return finish(msg);
    }
    std::error_code sz;
    const auto size = fs::file_size(pdf_path, sz);
    if (sz || size == 0) return finish("no PDF was written");
    return finish({});
}

}  // namespace vantorel
