// Whether a downloaded installer may be started. The suite's standard check is
// the publisher's detached signature: "<installer>.sig", beside the installer
// in the archive, holds the 64-byte Ed25519 signature of the installer's bytes,
// made with the publisher's private key; it must verify against the
// publisher's public key (a PEM file shipped with the suite, its path a site
// setting). A platform with its own code-signature check implements the same
// interface.
#pragma once

#include <filesystem>
#include <string>

namespace vantorel {

struct VerifyResult {
    bool ok = false;
    std::string reason;  // why not, for the console (empty when ok)
};

class InstallerVerifier {
  public:
    virtual ~InstallerVerifier() = default;
    // Any thread; may take a while for a large installer.
    virtual VerifyResult verify(const std::filesystem::path& installer) const = 0;
};

class PublisherSignatureVerifier : public InstallerVerifier {
  public:
    // The key file is read at each check.
    explicit PublisherSignatureVerifier(std::filesystem::path public_key_pem);
    VerifyResult verify(const std::filesystem::path& installer) const override;

    const std::filesystem::path& key_file() const { return key_file_; }

  private:
    std::filesystem::path key_file_;
};

// The publisher key shipped in the resource folder ("keys/update_publisher.pem").
std::string default_publisher_key_file();

}  // namespace vantorel
