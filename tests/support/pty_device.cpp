/*
 * One background thread plays the device: it polls the master side, cuts the byte stream at the
 * terminator, asks the responder and writes the replies back. Test threads read the received bytes
 * and commands under a mutex, and each arrival wakes those waiting for a byte count. The thread
 * runs from the end of the constructor until the destructor joins it.
 */
#include "tests/support/pty_device.h"

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace vantorel::testing {

PtyDevice::PtyDevice(Responder responder, char terminator)
    : responder_(std::move(responder)), terminator_(terminator) {
    char name[256] = {};
    // Keeping slave_ open here as well stops the master from reporting a hang-up whenever the
    // driver closes its port.
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    path_ = name;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Started last, because run() uses the descriptor and its non-blocking mode at once.
    thread_ = std::thread([this] { run(); });
}

PtyDevice::~PtyDevice() {
    stop_ = true;
    // The join must come before the closes, or the loop could poll a closed descriptor.
    thread_.join();
    ::close(master_);
    ::close(slave_);
}

void PtyDevice::run() {
    char buf[512];
    while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        const ssize_t got = ::read(master_, buf, sizeof buf);
        if (got <= 0) {
            ::usleep(1000);
            continue;
        }
        std::vector<std::string> complete;
        {
            std::lock_guard lock(mutex_);
            // An unfinished command waits in pending_ for the next read: with '\r', "ab\rc" yields
            // "ab\r" and leaves "c".
            pending_.append(buf, static_cast<std::size_t>(got));
            std::size_t at;
            while ((at = pending_.find(terminator_)) != std::string::npos) {
                complete.push_back(pending_.substr(0, at + 1));
                pending_.erase(0, at + 1);
            }
        }
        // The device has acted on the bytes by the time a waiter sees them.
        std::string replies;
        // The mutex is free here, so a responder may call received() or commands(); it sees them
        // without the current bytes.
        if (responder_)
            for (const std::string& c : complete)
                replies += responder_(c);
        {
            std::lock_guard lock(mutex_);
            received_.append(buf, static_cast<std::size_t>(got));
            for (const auto& c : complete)
                commands_.push_back(c);
        }
        cv_.notify_all();
        if (!replies.empty()) send(replies);
    }
}

std::string PtyDevice::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<std::string> PtyDevice::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

bool PtyDevice::wait_for_bytes(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return received_.size() >= n; });
}

void PtyDevice::send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A non-blocking write may take only part of the bytes, so the loop goes on from done and
        // pauses 1 ms when the terminal is full.
        const ssize_t put = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (put > 0)
            done += static_cast<std::size_t>(put);
        else if (put < 0 && errno != EAGAIN && errno != EINTR)
            return;
        else
            ::usleep(1000);
    }
}

}  // namespace vantorel::testing
