/*
 * Answers serial commands from state held in memory. Each `respond` trims the command's line
 * ending, takes the model's mutex and tries its patterns in order; a command that only stores a
 * value, or that matches nothing, gets an empty reply. `set_point` and `parameter` read the same
 * state under the same mutex, so a test can check what a driver wrote while another thread is
 * still answering.
 */
#include "tests/support/serial_device_models.h"

#include <fmt/format.h>

#include <cctype>

namespace vantorel::testing {

namespace {

std::string trimmed(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::string PressureModel::respond(const std::string& command) {
    const std::string c = trimmed(command);
    std::lock_guard lock(mutex_);
    if (c == "A") return fmt::format("A +{:06.2f} {:06.2f} +024.00\r", set_point_, set_point_);
    if (c.size() > 1 && c[0] == 'A' && all_digits(c.substr(1))) {
        // Full scale is 64000 counts for 15.0, so "A32000" stores 7.5 and the next poll answers "A
        // +007.50 007.50 +024.00".
        set_point_ = std::stod(c.substr(1)) / 64000.0 * 15.0;
        return {};
    }
    if (c.rfind("*R", 0) == 0 && all_digits(c.substr(2))) {
        const int n = std::stoi(c.substr(2));
        const auto it = registers.find(n);
        if (it == registers.end()) return "A ?\r";
        return fmt::format("A   {:03d} = {}\r", n, it->second);
    }
    if (c.rfind("*W", 0) == 0) {
        const auto eq = c.find('=');
        // "*W20=3" has '=' at index 4, so key 20 gets the text "3"; a write without '=' changes
        // nothing.
        if (eq != std::string::npos) registers[std::stoi(c.substr(2, eq - 2))] = c.substr(eq + 1);
    }
    return {};
}

double PressureModel::set_point() const {
    std::lock_guard lock(mutex_);
    return set_point_;
}

StepperModel::StepperModel()
    : params_{{"B1", "10"}, {"M1", "2800"}, {"N1", "6800"}, {"A1", "2800"}, {"R", "8"}} {}

std::string StepperModel::respond(const std::string& command) {
    const std::string c = trimmed(command);
    std::lock_guard lock(mutex_);
    if (c == "@0$") return identity;
    if (c.rfind("@0V", 0) == 0) {
        const auto it = params_.find(c.substr(3));
        return it == params_.end() ? "?\r\n" : it->second + "\r\n";
    }
    // This form has no underscore, so the general write below would not store it.
    if (c.rfind("@0R", 0) == 0 && all_digits(c.substr(3))) {
        params_["R"] = c.substr(3);
        return {};
    }
    const auto us = c.find('_');
    // "@0B1_20" has its underscore at index 4: the name is the two characters "B1", the value
    // "20". A new name is added to the map.
    if (c.rfind("@0", 0) == 0 && us != std::string::npos)
        params_[c.substr(2, us - 2)] = c.substr(us + 1);
    return {};
}

std::string StepperModel::parameter(const std::string& name) const {
    std::lock_guard lock(mutex_);
    // A name that was neither preset nor written throws std::out_of_range.
    return params_.at(name);
}

}  // namespace vantorel::testing
