/*
 * Carries JSON messages as length-prefixed frames over a non-blocking Unix socket, and starts
 * child processes that inherit one end of it. What the socket does not take of a frame waits in
 * out_, which later calls write before anything else. Incoming bytes gather in in_ until
 * whole_frame_length finds a complete frame, which recv cuts out and parses. Once peer_closed_ is
 * set the socket is no longer read, though a whole message already buffered can still be taken.
 */
#include "vantorel/pipe_end.h"

#include "vantorel/util/console.h"

#include <fmt/format.h>

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <system_error>

extern char** environ;

namespace vantorel {

namespace {

// Both flags are added to those already set. O_NONBLOCK belongs to the open socket and is shared
// by its duplicates, including a child's; close-on-exec belongs to this descriptor alone.
void set_flags(int fd) {
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    const int fdfl = ::fcntl(fd, F_GETFD);
    if (fdfl >= 0) ::fcntl(fd, F_SETFD, fdfl | FD_CLOEXEC);
}

// The highest byte goes first: a body of 300 bytes gets the prefix 0, 0, 1, 44. The cast to 32
// bits loses nothing because send checks kMaxFrame beforehand.
std::string frame_of(const std::string& body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    std::string out;
    out.reserve(4 + body.size());
    out.push_back(static_cast<char>((n >> 24) & 0xFF));
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    out.push_back(static_cast<char>((n >> 8) & 0xFF));
    out.push_back(static_cast<char>(n & 0xFF));
    out += body;
    return out;
}

}  // namespace

PipeEnd::PipeEnd(int fd) : fd_(fd) {
    if (fd_ >= 0) set_flags(fd_);
}

PipeEnd::~PipeEnd() {
    close();
}

// The source is left with fd_ at -1, so its destructor closes nothing. Its in_pos_ returns to 0
// because an offset beyond the moved-out in_ would make in_.size() - in_pos_ wrap round.
PipeEnd::PipeEnd(PipeEnd&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      in_(std::move(o.in_)),
      in_pos_(std::exchange(o.in_pos_, 0)),
      out_(std::move(o.out_)),
      peer_closed_(std::exchange(o.peer_closed_, false)) {}

PipeEnd& PipeEnd::operator=(PipeEnd&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = std::exchange(o.fd_, -1);
        in_ = std::move(o.in_);
        in_pos_ = std::exchange(o.in_pos_, 0);
        out_ = std::move(o.out_);
        peer_closed_ = std::exchange(o.peer_closed_, false);
    }
    return *this;
}

std::pair<PipeEnd, PipeEnd> PipeEnd::make_pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::system_error(errno, std::generic_category(), "socketpair");
    return {PipeEnd(fds[0]), PipeEnd(fds[1])};
}

// On refusal the descriptor stays the caller's to close; on success the returned PipeEnd owns it.
std::optional<PipeEnd> PipeEnd::adopt(int fd, std::string* error) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (error) *error = fmt::format("descriptor {} is not open", fd);
        return std::nullopt;
    }
    if (!S_ISSOCK(st.st_mode)) {
        if (error) *error = fmt::format("descriptor {} is not a socket", fd);
        return std::nullopt;
    }
    return PipeEnd(fd);
}

// A second call does nothing, since fd_ is then -1. in_ is kept, so messages that had arrived
// whole can still be taken with recv.
void PipeEnd::close() {
    // The tail of a partly sent frame gets one more try, so the peer is not
    // left with a torn message when the socket has room.
    if (fd_ >= 0 && !out_.empty() && !peer_closed_) write_pending();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    out_.clear();
}

// The descriptor is shut down but not closed: its number stays ours until close(), while the other
// side already sees the end of the stream.
void PipeEnd::broken(std::string_view why) {
    console::aa_error(fmt::format("Pipe: {}", why));
    peer_closed_ = true;
    out_.clear();
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

// ---- sending -------------------------------------------------------------------

bool PipeEnd::write_pending() {
    while (!out_.empty()) {
        // MSG_NOSIGNAL turns a write to a vanished peer into EPIPE; otherwise SIGPIPE would end
        // the process by default.
        const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            out_.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        // EPIPE, ECONNRESET, ...: the peer has gone.
        peer_closed_ = true;
        out_.clear();
        return false;
    }
    return true;
}

bool PipeEnd::flush() {
    if (fd_ < 0) return false;
    return write_pending();
}

bool PipeEnd::send(const Message& message) {
    if (fd_ < 0 || peer_closed_) return false;
    // The old tail must go first, or the new frame's bytes would land inside the unfinished one.
    // On false, none of the new message is kept.
    if (!out_.empty() && !write_pending()) return false;
    std::string body;
    try {
        body = py_json::dumps(message);
    } catch (const py_json::Error& e) {
        console::aa_error(fmt::format("Pipe: message not sent: {}", e.what()));
        return false;
    }
    if (body.size() > kMaxFrame) {
        console::aa_error(fmt::format("Pipe: message of {} bytes not sent", body.size()));
        return false;
    }
    const std::string frame = frame_of(body);
    std::size_t sent = 0;
    while (sent < frame.size()) {
        const ssize_t n =
            ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        peer_closed_ = true;
        return false;
    }
    // Nothing was taken, so the message can be retried. Once any byte has gone the frame counts as
    // accepted: of 50006 bytes with 20000 sent, the last 30006 go to out_ and the result is true,
    // so sending it again would deliver it twice.
    if (sent == 0) return false;
    if (sent < frame.size()) out_ = frame.substr(sent);
    return true;
}

bool PipeEnd::send_pair(std::string_view key, Message value) {
    Message m = Message::array();
    m.push_back(std::string(key));
    m.push_back(std::move(value));
    return send(m);
}

bool PipeEnd::send_line(std::string_view text) {
    return send(Message(std::string(text)));
}

// ---- receiving -----------------------------------------------------------------

std::optional<std::size_t> PipeEnd::whole_frame_length() const {
    // Gives the body length of the frame at in_pos_, or nothing while it is incomplete. A length
    // of 0 is a valid answer, so callers test the optional and not the number.
    const std::size_t avail = in_.size() - in_pos_;
    if (avail < 4) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(in_.data() + in_pos_);
    const std::size_t n = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) |
                          (std::size_t{p[2]} << 8) | std::size_t{p[3]};
    // With 6 bytes buffered and a length of 3, only 2 body bytes are there, so the answer is to
    // keep waiting.
    if (avail - 4 < n) return std::nullopt;
    return n;
}

// Stops as soon as one whole frame is buffered, leaving further data in the socket so that in_
// does not grow with everything a fast sender writes.
void PipeEnd::read_available() {
    if (fd_ < 0 || peer_closed_) return;
    if (!out_.empty()) write_pending();
    char buf[65536];
    while (!whole_frame_length()) {
        // A length that no frame may have means the stream cannot be trusted.
        if (in_.size() - in_pos_ >= 4) {
            const auto* p = reinterpret_cast<const unsigned char*>(in_.data() + in_pos_);
            const std::size_t n = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) |
                                  (std::size_t{p[2]} << 8) | std::size_t{p[3]};
            // whole_frame_length reports an oversized length just like an incomplete one, so
            // without this check the loop would go on gathering its bytes.
            if (n > kMaxFrame) {
                in_.clear();
                in_pos_ = 0;
                broken(fmt::format("incoming message of {} bytes refused; pipe closed", n));
                return;
            }
        }
        const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            if (in_pos_ > 0 && in_pos_ == in_.size()) in_.clear(), in_pos_ = 0;
            in_.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // End of file, or a broken connection.
        peer_closed_ = true;
        if (in_.size() > in_pos_ && !whole_frame_length())
            console::aa_error("Pipe: closed inside a message");
        return;
    }
}

bool PipeEnd::poll() {
    read_available();
    return whole_frame_length().has_value();
}

std::optional<PipeEnd::Message> PipeEnd::recv() {
    read_available();
    const auto n = whole_frame_length();
    if (!n) return std::nullopt;
    const std::string_view body(in_.data() + in_pos_ + 4, *n);
    // Moving on before parsing skips a bad frame for good; otherwise each later call would meet it
    // again.
    in_pos_ += 4 + *n;
    std::optional<Message> out;
    try {
        out = py_json::loads(body);
    } catch (const py_json::Error& e) {
        console::aa_error(fmt::format("Pipe: message dropped, not JSON: {}", e.what()));
    }
    // body points into in_, so trimming waits until parsing is done. Consumed bytes are erased
    // only past 1 MiB, which spares shifting the buffer after each small frame.
    if (in_pos_ == in_.size()) {
        in_.clear();
        in_pos_ = 0;
    } else if (in_pos_ > (1u << 20)) {
        in_.erase(0, in_pos_);
        in_pos_ = 0;
    }
    return out;
}

bool PipeEnd::eof() const {
    return (fd_ < 0 || peer_closed_) && !whole_frame_length();
}

bool is_pair(const PipeEnd::Message& m) {
    return m.is_array() && m.size() == 2 && m[0].is_string();
}

std::string describe(const PipeEnd::Message& m) {
    return py_json::repr(m, true);
}

// ---- child processes ----------------------------------------------------------

void ChildProcess::record(int ws) {
    // An exit code is kept as it is, and a signal is added to 128: SIGKILL, number 9, gives 137.
    if (WIFEXITED(ws))
        status_ = WEXITSTATUS(ws);
    else if (WIFSIGNALED(ws))
        status_ = 128 + WTERMSIG(ws);
}

bool ChildProcess::running() {
    // waitpid with -1 or 0 would take other children, hence the pid check. Once status_ is set the
    // child is reaped and its pid may be reused.
    if (pid_ <= 0 || status_) return false;
    int ws = 0;
    const pid_t r = ::waitpid(pid_, &ws, WNOHANG);
    if (r == 0) return true;
    if (r == pid_) record(ws);
    if (r < 0) status_ = -1;
    return false;
}

int ChildProcess::wait() {
    if (pid_ <= 0) return -1;
    // A status already recorded by running() is returned at once. An interrupted wait is repeated;
    // any other error is stored as -1, which ends the loop.
    while (!status_) {
        int ws = 0;
        const pid_t r = ::waitpid(pid_, &ws, 0);
        if (r == pid_) {
            record(ws);
        } else if (r < 0 && errno != EINTR) {
            status_ = -1;
        }
    }
    return *status_;
}

std::optional<ChildProcess> spawn_with_pipe_end(const std::string& exe,
                                                const std::vector<std::string>& args,
                                                const PipeEnd& child_end, int child_fd,
                                                std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<ChildProcess> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (!child_end.is_open()) return fail("the pipe end is closed");
    if (child_fd < 3) return fail("the child's pipe descriptor must be 3 or above");

    // The source must differ from the target, or dup2 would keep the
    // close-on-exec flag; the copy closes itself at exec.
    int source = child_end.fd();
    int extra = -1;
    if (source == child_fd) {
        extra = ::fcntl(source, F_DUPFD_CLOEXEC, child_fd + 1);
        if (extra < 0) return fail(std::strerror(errno));
        source = extra;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in this order. dup2 comes first because the source may be among
    // the lower descriptors closed next: with child_fd 5 those are 3 and 4, with 3 there are none.
    posix_spawn_file_actions_adddup2(&actions, source, child_fd);
    for (int fd = 3; fd < child_fd; ++fd)
        posix_spawn_file_actions_addclose(&actions, fd);
    // Everything above the pipe end goes, whatever its close-on-exec flag.
    posix_spawn_file_actions_addclosefrom_np(&actions, child_fd + 1);

    std::vector<std::string> argv_text;
    argv_text.reserve(args.size() + 1);
    argv_text.push_back(exe);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (extra >= 0) ::close(extra);
    if (rc != 0) return fail(std::strerror(rc));
    // child_end stays open in this process. The caller has to close it, or its own end will not
    // see end of file when the child exits.
    return ChildProcess(pid);
}

std::optional<ChildProcess> spawn_self_with_pipe_end(const std::vector<std::string>& args,
                                                     const PipeEnd& child_end, int child_fd,
                                                     std::string* error) {
    // The link is followed in the child, which until exec is still this program; the same path
    // also becomes its argv[0].
    return spawn_with_pipe_end("/proc/self/exe", args, child_end, child_fd, error);
}

}  // namespace vantorel
