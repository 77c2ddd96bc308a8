// A scripted signature: answers from a queue (a refusal when it is empty) and
// counts the requests.
#pragma once

#include "vantorel/e_sign.h"

#include <deque>

namespace vantorel::testing {

class FakeESigner : public ESigner {
  public:
    ESignResult e_sign() override {
        ++requests;
        if (answers.empty()) return {};
        ESignResult r = answers.front();
        answers.pop_front();
        return r;
    }
    // A valid signature by `name` for authorship at `time`.
    void sign_as(const std::string& name, std::chrono::system_clock::time_point time) {
        answers.push_back({name, time, std::string("authorship")});
    }
    void refuse() { answers.push_back({}); }

    std::deque<ESignResult> answers;
    int requests = 0;
};

}  // namespace vantorel::testing
