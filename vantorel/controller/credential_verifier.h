// Password checks of the sign-in service, and the wiping of buffers that held
// a password.
#pragma once

#include <string>

namespace vantorel {

// Overwrites every byte `secret` owns (its spare capacity too, so a moved-from
// short string loses its old characters) and leaves it empty.
void wipe_secret(std::string& secret) noexcept;

class CredentialVerifier {
  public:
    virtual ~CredentialVerifier() = default;
    // True when the system accepts `password` for the account `user_name`
    // and the account may be used now. Anything else (an unknown account, a
    // wrong or empty password, a locked or expired account, a configuration
    // error) is a refusal. An empty user name is always refused. The password
    // is never printed, logged or kept.
    virtual bool verify(const std::string& user_name, const std::string& password) = 0;
};

// The check through PAM: pam_start_confdir with the service, then
// pam_authenticate and pam_acct_mgmt. The conversation answers the password
// prompt with the password and nothing else. Accounts without a password are
// refused (PAM_DISALLOW_NULL_AUTHTOK). A service missing from the
// configuration folder falls back to PAM's "other".
class PamCredentialVerifier : public CredentialVerifier {
  public:
    // `confdir` empty: the system's configuration folder (/etc/pam.d).
    explicit PamCredentialVerifier(std::string service, std::string confdir = "");
    bool verify(const std::string& user_name, const std::string& password) override;

    const std::string& service() const { return service_; }
    const std::string& confdir() const { return confdir_; }

  private:
    std::string service_;
    std::string confdir_;
};

}  // namespace vantorel
