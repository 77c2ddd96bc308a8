// HTTPS transfers of the update service: one GET at a time on the calling
// (worker) thread, through libcurl.
//
// - Only https, for the request and for every redirect; the server's
//   certificate and host name are checked (against `ca_file` when given, else
//   the system's store).
// - An HTTP error status (404, 500, ...) fails the transfer.
// - A connection that is not made within the connect time-out, or a transfer
//   that receives nothing for the stall time-out, fails.
// - The transfer ends soon after `should_stop` turns true (polled at least
//   every 50 ms); a TransferWaker ends the wait at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::update_transfer {

struct TransferOptions {
    std::string ca_file;  // empty: the system's certificate store
    std::chrono::milliseconds connect_timeout{15000};
    std::chrono::milliseconds stall_timeout{30000};
};

// Lets another thread wake a transfer that waits for the network, so that it
// sees its stop request without delay. Shared by the transfer and the waker.
class TransferWaker {
  public:
    TransferWaker();
    ~TransferWaker();
    TransferWaker(const TransferWaker&) = delete;
    TransferWaker& operator=(const TransferWaker&) = delete;
    // Any thread.
    void wake();

    struct Impl;
    Impl& impl() { return *impl_; }

  private:
    std::unique_ptr<Impl> impl_;
};

struct TransferResult {
    bool ok = false;
    bool stopped = false;                         // ended by should_stop
    std::string error;                            // why it failed (empty on success)
    std::uint64_t bytes = 0;                      // body bytes received
    std::optional<std::uint64_t> content_length;  // of the final response
};

// Body chunks in order, with the size the response announced (Content-Length)
// or nothing. Returning false aborts the transfer (as a failure).
using BodySink =
    std::function<bool(const char* data, std::size_t size, std::optional<std::uint64_t> length)>;

// GET `url`. Never throws.
TransferResult https_get(const std::string& url, const TransferOptions& options,
                         const BodySink& sink, const std::function<bool()>& should_stop,
                         TransferWaker* waker = nullptr);

// The whole body as text (same rules).
TransferResult https_get_text(const std::string& url, const TransferOptions& options,
                              std::string& body, const std::function<bool()>& should_stop,
                              TransferWaker* waker = nullptr);

// True when `url` is an absolute https address.
bool is_https_url(const std::string& url);

// The last segment of the address's path (query and fragment ignored),
// percent-decoded; nothing when the address cannot be parsed.
std::optional<std::string> last_path_segment(const std::string& url);

// "https://host/page" -> "host/page".
std::string without_scheme(std::string_view url);

}  // namespace vantorel::update_transfer
