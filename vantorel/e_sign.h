// The electronic signature as the exports and reports ask for it in GMP mode.
// The sign-in service implements ESigner; tests use a scripted double
// (tests/support/fake_e_signer.h).
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace vantorel {

// (user, local time of signing, reason key such as "authorship"); every field
// empty when the signature was cancelled or refused.
struct ESignResult {
    std::optional<std::string> name;
    std::optional<std::chrono::system_clock::time_point> time;
    std::optional<std::string> reason;

    // A signature counts only with both a name and a time.
    bool valid() const { return name.has_value() && time.has_value(); }
};

class ESigner {
  public:
    virtual ~ESigner() = default;
    // Asks the user to sign (the service shows its own dialog and messages).
    virtual ESignResult e_sign() = 0;
};

}  // namespace vantorel
