/*
 * Fetches https addresses with libcurl and takes such addresses apart. https_get drives one easy
 * handle through a multi handle on the calling thread, which lets its loop check for a stop, watch
 * for a stall and be woken from another thread. The callbacks run inside curl_multi_perform and
 * report back through a Context on the stack, so it needs no lock; only the waker's state is
 * shared between threads and guarded by a mutex. When the loop ends, the handles are released
 * first and then one outcome is chosen in a fixed order.
 */
#include "vantorel/controller/update_transfer.h"

#include <curl/curl.h>

#include <fmt/format.h>
#include <mutex>

namespace vantorel::update_transfer {

namespace {

using Clock = std::chrono::steady_clock;

void global_init() {
    // Both the transfers and the address helpers call this first, possibly from several threads,
    // and call_once lets a single one do the set-up.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Poll interval of the transfer loop: the longest a stop request waits when
// nobody wakes the transfer.
constexpr int kPollMs = 50;

struct Context {
    const BodySink* sink = nullptr;
    const std::function<bool()>* should_stop = nullptr;
    bool stop_seen = false;
    CURL* easy = nullptr;
    Clock::time_point last_activity;
    bool length_read = false;
    std::optional<std::uint64_t> length;
    std::uint64_t bytes = 0;
    bool sink_refused = false;
};

size_t on_body(char* data, size_t size, size_t nmemb, void* user) {
    auto* ctx = static_cast<Context*>(user);
    const size_t n = size * nmemb;
    ctx->last_activity = Clock::now();
    // The announced size is asked for at the first body chunk, when the headers of the response
    // being delivered are in. curl reports -1 for an unknown size, which leaves `length` empty.
    if (!ctx->length_read) {
        ctx->length_read = true;
        curl_off_t cl = -1;
        if (curl_easy_getinfo(ctx->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl) == CURLE_OK &&
            cl >= 0)
            ctx->length = static_cast<std::uint64_t>(cl);
    }
    // A stop ends the transfer within the chunk, not after the many chunks
    // one turn of the transfer loop may read.
    if (*ctx->should_stop && (*ctx->should_stop)()) {
        // Returning 0 makes curl fail with a write error. The flag lets https_get report a stop
        // instead of that error.
        ctx->stop_seen = true;
        return 0;
    }
    // Counted before the sink sees the chunk, so `bytes` includes a chunk the sink refuses.
    ctx->bytes += n;
    if (ctx->sink && !(*ctx->sink)(data, n, ctx->length)) {
        ctx->sink_refused = true;
        return 0;  // aborts with CURLE_WRITE_ERROR
    }
    return n;
}

size_t on_header(char*, size_t size, size_t nmemb, void* user) {
    // Headers count as activity too, so a server that sends them slowly does not run into the
    // stall time-out between them.
    static_cast<Context*>(user)->last_activity = Clock::now();
    return size * nmemb;
}

std::string seconds_text(std::chrono::milliseconds ms) {
    return fmt::format("{:g} s", static_cast<double>(ms.count()) / 1000.0);
}

}  // namespace

struct TransferWaker::Impl {
    std::mutex mutex;
    CURLM* multi = nullptr;
    bool woken = false;
};

// The constructor and destructor are defined here because unique_ptr needs the complete Impl,
// which the header only declares.
TransferWaker::TransferWaker() : impl_(std::make_unique<Impl>()) {}
TransferWaker::~TransferWaker() = default;

void TransferWaker::wake() {
    // The lock is held across the wake-up call, so https_get cannot clean up the multi handle
    // while it is in use here.
    std::lock_guard lock(impl_->mutex);
    impl_->woken = true;
    if (impl_->multi) curl_multi_wakeup(impl_->multi);
}

TransferResult https_get(const std::string& url, const TransferOptions& options,
                         const BodySink& sink, const std::function<bool()>& should_stop,
                         TransferWaker* waker) {
    global_init();
    TransferResult result;
    // Refused before any handle exists. The protocol options below hold the redirects to https as
    // well.
    if (!is_https_url(url)) {
        result.error = fmt::format("not an https address: {}", url);
        return result;
    }

    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    if (!easy || !multi) {
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        result.error = "could not set up the transfer";
        return result;
    }

    Context ctx;
    ctx.sink = &sink;
    ctx.should_stop = &should_stop;
    ctx.easy = easy;
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file.c_str());
    // Makes a status of 400 or above fail the transfer, so an error page does not reach the sink
    // as if it were the file.
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    // Keeps curl from using signals for its time-outs, which would not work well in a program with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &ctx);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &ctx);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    curl_multi_add_handle(multi, easy);

    if (waker) {
        std::lock_guard lock(waker->impl().mutex);
        waker->impl().multi = multi;
    }

    // The stall clock starts once the connection (with its TLS handshake) is
    // made; before that the connect time-out governs.
    bool connected = false;
    bool stalled = false;
    int running = 1;
    while (true) {
        // Runs the callbacks, so the sink is called from here on this thread.
        if (curl_multi_perform(multi, &running) != CURLM_OK) break;
        if (should_stop && should_stop()) {
            result.stopped = true;
            break;
        }
        if (!running) break;
        const auto now = Clock::now();
        if (!connected) {
            curl_off_t app = 0;
            // The value stays 0 until the TLS handshake is done.
            if (curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &app) == CURLE_OK && app > 0) {
                connected = true;
                // `last_activity` starts at the clock's zero point. Without this step the next
                // round could measure the stall from there and give up at once.
                if (ctx.last_activity < now) ctx.last_activity = now;
            }
        } else if (now - ctx.last_activity > options.stall_timeout) {
            stalled = true;
            break;
        }
        // Waits for network activity, a wake-up or the poll interval, whichever comes first.
        curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
    }

    CURLcode code = CURLE_OK;
    bool finished = false;
    int left = 0;
    // `finished` stays false when the loop was left early, as no completion message has been
    // queued then.
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
            code = msg->data.result;
            finished = true;
        }
    }

    if (waker) {
        std::lock_guard lock(waker->impl().mutex);
        // Cleared before the cleanup below, so that a late wake() finds no handle instead of a
        // freed one.
        waker->impl().multi = nullptr;
    }
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);

    result.bytes = ctx.bytes;
    result.content_length = ctx.length;
    // A stop outranks the other outcomes, so a transfer that completed just as the stop came is
    // still reported as stopped. The sink's refusal is tested before the curl code, because curl
    // sees it only as a general write error.
    if (ctx.stop_seen) result.stopped = true;
    if (result.stopped) {
        result.error = "stopped";
    } else if (stalled) {
        result.error = fmt::format("no data received for {}", seconds_text(options.stall_timeout));
    } else if (!finished) {
        result.error = "transfer ended unexpectedly";
    } else if (ctx.sink_refused) {
        result.error = "the received data could not be stored";
    } else if (code != CURLE_OK) {
        result.error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    } else {
        result.ok = true;
    }
    return result;
}

TransferResult https_get_text(const std::string& url, const TransferOptions& options,
                              std::string& body, const std::function<bool()>& should_stop,
                              TransferWaker* waker) {
    // Emptied first, so text from an earlier call does not mix in. After a failure it may hold the
    // part received so far.
    body.clear();
    const BodySink sink = [&body](const char* data, std::size_t n, std::optional<std::uint64_t>) {
        body.append(data, n);
        return true;
    };
    return https_get(url, options, sink, should_stop, waker);
}

namespace {

struct Url {
    // Owns the parser handle. It may be null when memory is short; set() checks for that, so get()
    // is called only after set() has succeeded.
    CURLU* h = curl_url();
    ~Url() { curl_url_cleanup(h); }
    bool set(const std::string& url) {
        return h && curl_url_set(h, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    }
    std::optional<std::string> get(CURLUPart part) {
        char* out = nullptr;
        if (curl_url_get(h, part, &out, 0) != CURLUE_OK || !out) return std::nullopt;
        // curl allocates the text, so it is copied and then given back with curl_free.
        std::string s(out);
        curl_free(out);
        return s;
    }
};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool is_https_url(const std::string& url) {
    global_init();
    Url u;
    // No default scheme is allowed here, so an address such as "host/page" fails to parse.
    if (!u.set(url)) return false;
    const auto scheme = u.get(CURLUPART_SCHEME);
    const auto host = u.get(CURLUPART_HOST);
    return scheme && *scheme == "https" && host && !host->empty();
}

std::optional<std::string> last_path_segment(const std::string& url) {
    global_init();
    Url u;
    if (!u.set(url)) return std::nullopt;
    const auto path = u.get(CURLUPART_PATH);
    if (!path) return std::nullopt;
    // The cut is made before decoding, so an encoded slash stays inside the segment. A path ending
    // in "/" gives an empty text, not nothing.
    const std::string seg = path->substr(path->find_last_of('/') + 1);
    std::string out;
    for (std::size_t i = 0; i < seg.size(); ++i) {
        if (seg[i] != '%') {
            out += seg[i];
            continue;
        }
        // An escape needs two more characters: "%4" at the end is refused, while "%41" gives 4 *
        // 16 + 1 = 65, the letter A.
        if (i + 2 >= seg.size()) return std::nullopt;
        const int hi = hex_value(seg[i + 1]), lo = hex_value(seg[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::string without_scheme(std::string_view url) {
    // An address without "://" is returned unchanged.
    const auto p = url.find("://");
    return std::string(p == std::string_view::npos ? url : url.substr(p + 3));
}

}  // namespace vantorel::update_transfer
