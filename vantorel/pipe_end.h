// One end of the duplex pipe between the acquisition program and its live
// analysis back end (a child process of the same executable).
//
// The pipe is a Unix stream socket pair. A message is a JSON value in the
// Python form of vantorel/util/py_json.h, sent as one frame: a 4-byte
// big-endian length, then that many bytes of UTF-8 JSON. The protocol's pairs
// travel as two-element lists [key, value], its text lines as JSON strings, and
// "nothing" as null.
//
// Nothing here blocks: poll() and recv() read what has arrived, recv() hands
// out at most one message per call; send() fails at once when the socket
// takes none of the frame or the peer is gone. A frame the socket took only in
// part is finished by later calls (send, flush, poll), so frames never
// interleave.
#pragma once

#include "vantorel/util/py_json.h"

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel {

class PipeEnd {
  public:
    using Message = py_json::Value;

    // Frames above this size are refused on both sides.
    static constexpr std::size_t kMaxFrame = 64u << 20;

    PipeEnd() = default;  // closed
    // Takes ownership of a connected stream socket; makes it non-blocking and
    // close-on-exec.
    explicit PipeEnd(int fd);
    ~PipeEnd();
    PipeEnd(PipeEnd&& other) noexcept;
    PipeEnd& operator=(PipeEnd&& other) noexcept;
    PipeEnd(const PipeEnd&) = delete;
    PipeEnd& operator=(const PipeEnd&) = delete;

    // Both ends of a new pipe; throws std::system_error when the system
    // refuses.
    static std::pair<PipeEnd, PipeEnd> make_pair();
    // An inherited descriptor (the "--pipe-fd" of a child): nothing, with the
    // reason in `error`, when it is not an open socket.
    static std::optional<PipeEnd> adopt(int fd, std::string* error = nullptr);

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void close();

    // ---- sending -----------------------------------------------------------
    // False when the end is closed, the peer has gone, an earlier frame's tail
    // still cannot be written, the socket takes no byte now, or the message
    // cannot be written as JSON. True when the frame went out whole, or in
    // part with the rest kept for later calls.
    bool send(const Message& message);
    bool send_pair(std::string_view key, Message value);
    bool send_line(std::string_view text);
    // Writes what is left of a partly sent frame; true when nothing is left.
    bool flush();
    bool has_pending_output() const { return !out_.empty(); }

    // ---- receiving ---------------------------------------------------------
    // Reads what has arrived; true when a whole message is waiting.
    bool poll();
    // The next whole message, or nothing when none has arrived whole. A frame
    // that is not JSON is dropped with a console line (nothing is returned for
    // it this call).
    std::optional<Message> recv();
    // The peer has closed its end (or the stream broke) and no whole message
    // is left.
    bool eof() const;

  private:
    int fd_ = -1;
    std::string in_;
    std::size_t in_pos_ = 0;
    std::string out_;
    bool peer_closed_ = false;

    void read_available();
    std::optional<std::size_t> whole_frame_length() const;
    bool write_pending();
    void broken(std::string_view why);
};

// A pair message [key, value].
bool is_pair(const PipeEnd::Message& message);
// The console text of a message, as Python prints it: 'Pipe is set up.',
// ('update_path', 'Data'), None.
std::string describe(const PipeEnd::Message& message);

// A child process started by spawn_with_pipe_end.
class ChildProcess {
  public:
    ChildProcess() = default;
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    pid_t pid() const { return pid_; }
    // Whether it still runs (reaps it once it has ended).
    bool running();
    // Waits for the end; the exit status, or 128 + signal number.
    int wait();
    std::optional<int> exit_status() const { return status_; }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    void record(int wstatus);
};

// Starts `exe` with `args` (argv[1...]) and the current environment. The child
// inherits standard input, output and error and, as descriptor `child_fd`,
// the given pipe end; no other descriptor of this process. Nothing, with a
// reason in `error`, when it cannot be started.
std::optional<ChildProcess> spawn_with_pipe_end(const std::string& exe,
                                                const std::vector<std::string>& args,
                                                const PipeEnd& child_end, int child_fd = 3,
                                                std::string* error = nullptr);
// The same with the running executable (/proc/self/exe).
std::optional<ChildProcess> spawn_self_with_pipe_end(const std::vector<std::string>& args,
                                                     const PipeEnd& child_end, int child_fd = 3,
                                                     std::string* error = nullptr);

}  // namespace vantorel
