/*
 * Checks an installer against a detached Ed25519 signature and gives a reason for each refusal.
 * The signature, the publisher key and the installer are handled in that order, and the first one
 * that fails ends the check, so a missing signature is reported before a missing key. Signature
 * and installer go through the same read-only mapping, whose owner releases it on every return
 * path.
 */
#include "vantorel/controller/installer_verifier.h"

#include "vantorel/RefFiles.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <array>
#include <memory>

namespace vantorel {

namespace {

// The signature file must have this exact size, which is also the size of the array it is copied
// into.
constexpr std::size_t kSignatureSize = 64;

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The whole file mapped read-only (a regular file, not followed through a
// link).
struct Mapped {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    void* base = MAP_FAILED;
    ~Mapped() {
        if (base != MAP_FAILED) ::munmap(base, size);
    }
};

// Fills `m` or puts the reason for the console into `why`. The descriptor closes on return; a
// mapping stays valid without it until `m` is destroyed.
bool map_file(const std::filesystem::path& p, Mapped& m, std::string& why) {
    Fd f;
    f.fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (f.fd < 0) {
        why = fmt::format("{} could not be opened", p.string());
        return false;
    }
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = fmt::format("{} is not a regular file", p.string());
        return false;
    }
    m.size = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of zero, so an empty file gets a pointer to a static byte. `base`
    // stays MAP_FAILED and the destructor has nothing to unmap.
    if (m.size == 0) {
        static const unsigned char empty = 0;
        m.data = &empty;
        return true;
    }
    m.base = ::mmap(nullptr, m.size, PROT_READ, MAP_PRIVATE, f.fd, 0);
    if (m.base == MAP_FAILED) {
        why = fmt::format("{} could not be read", p.string());
        return false;
    }
    m.data = static_cast<const unsigned char*>(m.base);
    return true;
}

}  // namespace

std::string default_publisher_key_file() {
    return RefFiles::resource_path("keys/update_publisher.pem");
}

PublisherSignatureVerifier::PublisherSignatureVerifier(std::filesystem::path public_key_pem)
    : key_file_(std::move(public_key_pem)) {}

VerifyResult PublisherSignatureVerifier::verify(const std::filesystem::path& installer) const {
    // OpenSSL's error queue of this thread is left empty whatever happens.
    struct ClearErrors {
        ~ClearErrors() { ERR_clear_error(); }
    } clear_errors;
    VerifyResult r;
    const std::filesystem::path sig_file = installer.string() + ".sig";

    // The signature: exactly 64 bytes.
    std::array<unsigned char, kSignatureSize> sig{};
    {
        Mapped m;
        std::string why;
        if (!map_file(sig_file, m, why)) {
            r.reason = fmt::format("no signature: {}", why);
            return r;
        }
        // This test must come before the copy: a longer file would run past the end of `sig`.
        if (m.size != kSignatureSize) {
            r.reason =
                fmt::format("{} is not an Ed25519 signature ({} bytes)", sig_file.string(), m.size);
            return r;
        }
        std::copy(m.data, m.data + m.size, sig.begin());
    }

    // The publisher's public key.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(key_file_.c_str(), "r"), &BIO_free);
    if (!bio) {
        r.reason = fmt::format("the publisher key {} could not be opened", key_file_.string());
        return r;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    if (!key) {
        r.reason = fmt::format("the publisher key {} could not be read", key_file_.string());
        return r;
    }
    // The PEM reader accepts other key types too, and the 64-byte size and the call without a
    // digest below hold for Ed25519.
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
        r.reason = fmt::format("the publisher key {} is not an Ed25519 key", key_file_.string());
        return r;
    }

    Mapped data;
    std::string why;
    if (!map_file(installer, data, why)) {
        r.reason = why;
        return r;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest stays null because Ed25519 does its own hashing. OpenSSL offers it as a one-shot
    // operation without partial updates, which is why the whole installer is mapped.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        r.reason = "the signature check could not be set up";
        return r;
    }
    // The call returns 1 for a match and 0 or a negative number otherwise; comparing with 1 makes
    // an internal error a refusal as well.
    if (EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), data.data, data.size) != 1) {
        r.reason = fmt::format("the signature of {} does not match the publisher key",
                               installer.filename().string());
        return r;
    }
    r.ok = true;
    return r;
}

}  // namespace vantorel
