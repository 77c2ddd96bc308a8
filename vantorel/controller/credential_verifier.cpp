#include "vantorel/controller/credential_verifier.h"

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace vantorel {

void wipe_secret(std::string& secret) noexcept {
    // Growing to the capacity never reallocates; the new characters are
    // zeros, then every byte is overwritten in a way the compiler keeps.
    secret.resize(secret.capacity());
    if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

namespace {

void free_responses(pam_response* responses, int count) {
    if (!responses) return;
    for (int i = 0; i < count; ++i) {
        if (char* r = responses[i].resp) {
            explicit_bzero(r, std::strlen(r));
            std::free(r);
        }
    }
    std::free(responses);
}

// Answers each password prompt (echo off) with the password. Messages for
// the user get no answer; a prompt with echo on (a user name or some other
// question) has no answer here and ends the conversation with an error.
int conversation(int count, const pam_message** messages, pam_response** out, void* data) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG || !out) return PAM_CONV_ERR;
    const auto& password = *static_cast<const std::string*>(data);
    auto* responses = static_cast<pam_response*>(std::calloc(count, sizeof(pam_response)));
    if (!responses) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
            case PAM_PROMPT_ECHO_OFF: {
                char* copy = static_cast<char*>(std::malloc(password.size() + 1));
                if (!copy) {
                    free_responses(responses, count);
                    return PAM_BUF_ERR;
                }
                std::memcpy(copy, password.c_str(), password.size() + 1);
                responses[i].resp = copy;
                break;
            }
            case PAM_ERROR_MSG:
            case PAM_TEXT_INFO:
                break;
            default:
                free_responses(responses, count);
                return PAM_CONV_ERR;
        }
    }
    *out = responses;
    return PAM_SUCCESS;
}

}  // namespace

PamCredentialVerifier::PamCredentialVerifier(std::string service, std::string confdir)
    : service_(std::move(service)), confdir_(std::move(confdir)) {}

bool PamCredentialVerifier::verify(const std::string& user_name, const std::string& password) {
    if (user_name.empty() || service_.empty()) return false;
    const pam_conv conv{&conversation, const_cast<std::string*>(&password)};
    pam_handle_t* handle = nullptr;
    int status = pam_start_confdir(service_.c_str(), user_name.c_str(), &conv,
                                   confdir_.empty() ? nullptr : confdir_.c_str(), &handle);
    if (status != PAM_SUCCESS || !handle) {
        if (handle) pam_end(handle, status);
        return false;
    }
    const int flags = PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK;
    status = pam_authenticate(handle, flags);
    if (status == PAM_SUCCESS) status = pam_acct_mgmt(handle, flags);
    // pam_end overwrites the password that the modules stored as PAM_AUTHTOK.
    pam_end(handle, status);
    return status == PAM_SUCCESS;
}

}  // namespace vantorel
