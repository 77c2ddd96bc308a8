// A serial device on a pseudo-terminal: the driver under test opens its port
// on path() (the slave side); a thread on the master side keeps every byte it
// receives and answers each command (bytes up to and including the
// terminator) with what the responder returns.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantorel::testing {

class PtyDevice {
  public:
    using Responder = std::function<std::string(const std::string& command)>;

    // No responder: a device that never answers.
    explicit PtyDevice(Responder responder = {}, char terminator = '\r');
    ~PtyDevice();
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    const std::string& path() const { return path_; }
    // Every byte received so far, in order.
    std::string received() const;
    // The commands received so far, each with its terminator.
    std::vector<std::string> commands() const;
    // Waits until at least `n` bytes have been received; false on time-out.
    bool wait_for_bytes(std::size_t n,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) const;
    // Sends bytes unasked.
    void send(const std::string& bytes);

  private:
    void run();

    Responder responder_;
    char terminator_;
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::string received_;
    std::string pending_;
    std::vector<std::string> commands_;
    std::thread thread_;
};

}  // namespace vantorel::testing
