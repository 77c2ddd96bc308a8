/*
 * Drives a system serial port with non-blocking descriptors and poll, so that time-outs are kept
 * here and not by the terminal driver. The constructor claims the device name, opens it and sets
 * the line up; after that each transfer fetches the descriptor through fd_checked and loops over
 * partial results, interruptions and waits. Reads return what they have when time runs out, while
 * a write waits until the bytes are taken. The mutex covers the descriptor and the stored rate,
 * not the transfers themselves.
 */
#include "vantorel/util/serial_termios.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace vantorel::serial {

namespace {

using Clock = std::chrono::steady_clock;

// Resolving links gives a link and its target the same key, so one device cannot be claimed under
// two names. If resolving fails, the name is used as given.
std::string registry_key(const std::string& device) {
    std::error_code ec;
    const auto canonical = std::filesystem::weakly_canonical(device, ec);
    return ec ? device : canonical.string();
}

[[noreturn]] void fail(const std::string& what, const std::string& device, int err) {
    throw SerialException(
        fmt::format("{} {}: [Errno {}] {}", what, device, err, std::strerror(err)));
}

speed_t speed_of(int baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        case 460800:
            return B460800;
        case 921600:
            return B921600;
        default:
            // Marks a rate without a speed constant; set_baudrate turns it into an exception.
            return 0;
    }
}

// Milliseconds left until `deadline`, rounded up so a wait never ends early.
int ms_until(Clock::time_point deadline) {
    // Zero tells the read loops that the deadline has passed. With 0.3 ms left the result is 1,
    // where truncation would give 0 and end the read early.
    const auto left = std::chrono::duration<double, std::milli>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::ceil(left));
}

}  // namespace

// The claim is taken before the device is opened. When the body throws, the destructor does not
// run, so each failure path closes the descriptor itself; claim_, already built, is destroyed by
// the language.
TermiosPort::TermiosPort(const std::string& device, double timeout)
    : SerialPort(device, timeout), claim_(registry_key(device)) {
    // O_NONBLOCK keeps the open from waiting for a carrier signal and makes an empty read return
    // at once, leaving the waiting to poll.
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) fail("could not open port", device, errno);
    termios t{};
    if (::ioctl(fd_, TIOCEXCL) != 0 || ::tcgetattr(fd_, &t) != 0) {
        // Saved first, because ::close may overwrite errno.
        const int err = errno;
        ::close(fd_);
        fd_ = -1;
        fail("could not open port", device, err);
    }
    ::cfmakeraw(&t);
    // CLOCAL ignores the modem control lines, so a three-wire cable works; CREAD turns the
    // receiver on.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With both at zero a read returns at once, and a result of 0 means that nothing has arrived
    // yet.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, B9600);
    ::cfsetospeed(&t, B9600);
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
        const int err = errno;
        ::close(fd_);
        fd_ = -1;
        fail("could not configure port", device, err);
    }
}

TermiosPort::~TermiosPort() {
    close();
}

bool TermiosPort::is_open() const {
    std::lock_guard lock(mutex_);
    return fd_ >= 0;
}

int TermiosPort::fd_checked() const {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) throw SerialException("Attempting to use a port that is not open");
    return fd_;
}

int TermiosPort::baudrate() const {
    std::lock_guard lock(mutex_);
    return baud_;
}

void TermiosPort::set_baudrate(int baud) {
    const speed_t speed = speed_of(baud);
    // Checked before the descriptor is touched, so a bad rate leaves the line as it was.
    if (speed == 0) throw SerialException(fmt::format("Invalid baud rate: {}", baud));
    const int fd = fd_checked();
    termios t{};
    if (::tcgetattr(fd, &t) != 0) fail("could not configure port", name(), errno);
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    if (::tcsetattr(fd, TCSANOW, &t) != 0) fail("could not configure port", name(), errno);
    std::lock_guard lock(mutex_);
    // Stored only after the system has accepted the rate, so a failed change leaves baudrate() at
    // the former value.
    baud_ = baud;
}

std::string TermiosPort::read(std::size_t n) {
    const int fd = fd_checked();
    std::string out;
    // One deadline serves the whole call and is not renewed by arriving bytes. With a 1 s time-out
    // and a byte at 0, 0.3, 0.6 and 0.9 s, read(10) returns those four after 1 s.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeout()));
    char buf[256];
    while (out.size() < n) {
        const std::size_t want = std::min(sizeof buf, n - out.size());
        const ssize_t got = ::read(fd, buf, want);
        if (got > 0) {
            out.append(buf, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            fail("read failed on", name(), errno);
        const int wait = ms_until(deadline);
        // Tested after a read has been tried, so even a zero time-out collects the bytes already
        // waiting.
        if (wait <= 0) break;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, wait);
        if (r < 0 && errno != EINTR) fail("read failed on", name(), errno);
        // An error counts only when no input is left; otherwise the loop goes round and fetches
        // the remaining bytes first.
        if (r > 0 && (p.revents & (POLLERR | POLLNVAL)) && !(p.revents & POLLIN))
            throw SerialException(fmt::format("read failed on {}: device error", name()));
        if (r > 0 && (p.revents & POLLHUP) && !(p.revents & POLLIN))
            break;  // nobody at the far end
    }
    return out;
}

std::string TermiosPort::readline() {
    const int fd = fd_checked();
    std::string out;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeout()));
    for (;;) {
        char c;
        // Reading byte by byte leaves whatever follows the LF in the system's queue for the next
        // call.
        const ssize_t got = ::read(fd, &c, 1);
        if (got == 1) {
            out.push_back(c);
            if (c == '\n') break;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            fail("read failed on", name(), errno);
        const int wait = ms_until(deadline);
        if (wait <= 0) break;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, wait);
        if (r < 0 && errno != EINTR) fail("read failed on", name(), errno);
        // Unlike read(), a device error here ends the line quietly and returns the part received
        // so far.
        if (r > 0 && (p.revents & (POLLERR | POLLNVAL | POLLHUP)) && !(p.revents & POLLIN)) break;
    }
    return out;
}

void TermiosPort::write(std::string_view bytes) {
    const int fd = fd_checked();
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            fail("write failed on", name(), errno);
        pollfd p{fd, POLLOUT, 0};
        // No deadline applies: -1 waits until the driver has room again. After an interrupted
        // poll, revents is still 0 and the loop tries again.
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) fail("write failed on", name(), errno);
        if (p.revents & (POLLERR | POLLNVAL | POLLHUP))
            throw SerialException(fmt::format("write failed on {}: device error", name()));
    }
}

void TermiosPort::reset_input_buffer() {
    if (::tcflush(fd_checked(), TCIFLUSH) != 0) fail("flush failed on", name(), errno);
}

void TermiosPort::reset_output_buffer() {
    if (::tcflush(fd_checked(), TCOFLUSH) != 0) fail("flush failed on", name(), errno);
}

void TermiosPort::close() {
    std::lock_guard lock(mutex_);
    // The test lets close() run again from the destructor. Setting -1 keeps a second call from
    // closing a number the system has since given to another file.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // Released after the descriptor is closed, so the next opener in this process does not run
    // into the exclusive hold.
    claim_.release();
}

}  // namespace vantorel::serial
