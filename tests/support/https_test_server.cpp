/*
 * Runs a Python HTTPS server as a child process and makes the certificate, keys, signatures and
 * zip archives used with it. The server's constructor takes the process-wide certificate, created
 * on first use in the scratch folder, spawns the script and blocks until the child reports its
 * port through a pipe. From then on url() gives usable addresses, and the destructor ends the
 * child. The openssl steps go through run_checked, so a failing tool surfaces as an exception
 * carrying its output.
 */
#include "tests/support/https_test_server.h"

#include <zip.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>

extern char** environ;

namespace vantorel::testing {

namespace fs = std::filesystem;

namespace {

// Wraps a string in single quotes for the shell. An inner quote closes the string, adds an escaped
// quote and opens it again, so it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

struct Scratch {
    fs::path path;
    Scratch() {
        std::string templ = (fs::temp_directory_path() / "vt_update_test_XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so templ must be a writable buffer and holds the
        // real name afterwards.
        if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
        path = templ;
    }
    ~Scratch() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

}  // namespace

std::string run_checked(const std::string& command) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) throw std::runtime_error("could not run " + command);
    std::string out;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0)
        out.append(buf.data(), n);
    const int status = pclose(pipe);
    // A command killed by a signal has no exit code, so it is tested for first and counts as a
    // failure too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("command failed: " + command + "\n" + out);
    return out;
}

const fs::path& update_scratch_dir() {
    // Created on the first call and removed when the process destroys its statics.
    static Scratch scratch;
    return scratch.path;
}

const ThrowawayCert& throwaway_cert() {
    static std::once_flag once;
    static ThrowawayCert cert;
    // If openssl throws, the flag stays unset and the next caller tries again.
    std::call_once(once, [] {
        const fs::path dir = update_scratch_dir() / "cert";
        fs::create_directories(dir);
        cert.cert = dir / "server.pem";
        cert.key = dir / "server.key";
        run_checked(
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
            "-days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost"
            " -keyout " +
            quote(cert.key.string()) + " -out " + quote(cert.cert.string()));
    });
    return cert;
}

HttpsTestServer::HttpsTestServer(fs::path root) : root_(std::move(root)) {
    const ThrowawayCert& cert = throwaway_cert();
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    const std::string python = VANTOREL_PYTHON;
    const std::string script = std::string(VANTOREL_SOURCE_DIR) + "/tests/support/update_server.py";
    // argv stores bare pointers into these strings, so they must live until posix_spawn returns.
    const std::string root_s = root_.string(), cert_s = cert.cert.string(),
                      key_s = cert.key.string();
    std::vector<const char*> argv = {python.c_str(), script.c_str(), "--root",
                                     root_s.c_str(), "--cert",       cert_s.c_str(),
                                     "--key",        key_s.c_str(),  nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, python.c_str(), &actions, nullptr,
                               const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copy of the write end. Otherwise a child that exits early would
    // never show as end of file, and the loop below would wait out the full deadline.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error("could not start the test server");
    }
    pid_ = pid;

    // "PORT <n>" within 20 s.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos) {
        // Each poll gets only the time left, so output arriving in pieces cannot extend the limit:
        // after 3 s, the next wait is at most 17000 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char c[256];
        const ssize_t n = read(out[0], c, sizeof c);
        if (n <= 0) break;
        line.append(c, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (line.rfind("PORT ", 0) != 0) {
        // A constructor that throws gets no destructor call, so the child is killed and reaped
        // here.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("the test server did not start: " + line);
    }
    // Skips the five characters of "PORT "; stoi stops at the newline, so "PORT 8443\n" gives
    // 8443.
    port_ = std::stoi(line.substr(5));
}

HttpsTestServer::~HttpsTestServer() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::string HttpsTestServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

SigningKey make_signing_key(const fs::path& dir, const std::string& name) {
    SigningKey k{dir / (name + ".key"), dir / (name + ".pub.pem")};
    run_checked("openssl genpkey -algorithm ed25519 -out " + quote(k.private_pem.string()));
    run_checked("openssl pkey -in " + quote(k.private_pem.string()) + " -pubout -out " +
                quote(k.public_pem.string()));
    return k;
}

void sign_file(const SigningKey& key, const fs::path& file, const fs::path& signature) {
    // Ed25519 signs the message itself rather than a digest made beforehand, hence -rawin.
    run_checked("openssl pkeyutl -sign -rawin -inkey " + quote(key.private_pem.string()) + " -in " +
                quote(file.string()) + " -out " + quote(signature.string()));
}

// libzip reads the sources only in zip_close, so the members' data and source files must stay
// unchanged until then.
void write_zip(const fs::path& archive, const std::vector<ZipMember>& members) {
    int err = 0;
    zip_t* z = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("zip_open failed for " + archive.string());
    for (const auto& m : members) {
        zip_source_t* src = nullptr;
        if (!m.from_file.empty())
            src = zip_source_file(z, m.from_file.c_str(), 0, -1);
        else
            src = zip_source_buffer(z, m.data.data(), m.data.size(), 0);
        if (!src) {
            zip_discard(z);
            throw std::runtime_error("zip source failed for " + m.name);
        }
        const zip_int64_t idx = zip_file_add(z, m.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (idx < 0) {
            // The archive owns the source only after a successful add; on failure it is still ours
            // to free.
            zip_source_free(src);
            std::string e = zip_strerror(z);
            zip_discard(z);
            throw std::runtime_error("zip_file_add failed for " + m.name + ": " + e);
        }
        const auto i = static_cast<zip_uint64_t>(idx);
        zip_set_file_compression(z, i, ZIP_CM_STORE, 0);
        // Unix modes sit in the upper 16 bits of the external attributes: a regular file's 0100644
        // (0x81A4) is stored as 0x81A40000.
        const zip_uint32_t mode = m.symlink ? (S_IFLNK | 0777) : (S_IFREG | 0644);
        zip_file_set_external_attributes(z, i, 0, ZIP_OPSYS_UNIX, mode << 16);
    }
    if (zip_close(z) != 0) {
        // A failed zip_close leaves the archive open. Its error text is copied first because
        // zip_discard frees it.
        std::string e = zip_strerror(z);
        zip_discard(z);
        throw std::runtime_error("zip_close failed: " + e);
    }
}

}  // namespace vantorel::testing
