// A real HTTPS server on the loopback interface for the update service's tests
// and benchmarks (tests/support/update_server.py under Debian's Python), with
// a throwaway certificate made by the openssl tool, plus the signing keys,
// signatures and zip archives those tests need.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vantorel::testing {

// A folder of the test process, removed at exit.
const std::filesystem::path& update_scratch_dir();

// The process's throwaway certificate for 127.0.0.1 (and its key), made once.
struct ThrowawayCert {
    std::filesystem::path cert, key;
};
const ThrowawayCert& throwaway_cert();

class HttpsTestServer {
  public:
    // Serves the files below `root` (see update_server.py for the paths).
    explicit HttpsTestServer(std::filesystem::path root);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    // "https://127.0.0.1:<port>/" + path.
    std::string url(const std::string& path) const;
    int port() const { return port_; }
    const std::filesystem::path& root() const { return root_; }
    // The certificate to trust (update_ca_file).
    std::filesystem::path ca_file() const { return throwaway_cert().cert; }

  private:
    std::filesystem::path root_;
    int pid_ = -1;
    int port_ = 0;
};

// An Ed25519 key pair made by the openssl tool in `dir`.
struct SigningKey {
    std::filesystem::path private_pem, public_pem;
};
SigningKey make_signing_key(const std::filesystem::path& dir, const std::string& name);
// The detached signature of `file` (64 raw bytes) into `signature`.
void sign_file(const SigningKey& key, const std::filesystem::path& file,
               const std::filesystem::path& signature);

// One member of a test archive: its name as stored, and its bytes, a file to
// take them from, or (symlink) the link's target.
struct ZipMember {
    std::string name;
    std::string data;
    std::filesystem::path from_file;
    bool symlink = false;
};
// Writes the archive (members stored uncompressed). Throws on failure.
void write_zip(const std::filesystem::path& archive, const std::vector<ZipMember>& members);

// Runs a command line through /bin/sh; throws with its output when it fails.
std::string run_checked(const std::string& command);

}  // namespace vantorel::testing
